/*
 * Checks the configuration that BuildContext assembles: identity fields, the single window entry,
 * security settings, service settings with the updater key, the access policy, the bundled page
 * and the default icon. Each test gets a fresh Context from the fixture. Several expected counts
 * switch on deployment::kDevGrants, so the same assertions hold for builds with and without
 * development grants. A local base64 decoder unpacks the updater key text so its two-line layout
 * and embedded key id can be checked.
 */
#include "app/config.h"

#include <string>

#include <gtest/gtest.h>

#include "app/context.h"
#include "app/deployment.h"

namespace halvora::app {
namespace {

// Only for reading the compiled-in key back in this test.
std::string DecodeBase64(std::string_view in) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  // Each alphabet symbol adds 6 bits to buffer, and a byte is emitted whenever 8 or more bits are
  // pending. For example, "Zg==" holds 12 bits after two symbols, so one byte ('f') is emitted and
  // the 4 leftover bits are dropped at '='.
  for (char c : in) {
    // Decoding stops at the first '=', so padding and anything after it are ignored.
    if (c == '=') break;
    const auto v = kAlphabet.find(c);
    // Any other character outside the alphabet, including a newline, turns the whole result into
    // "<invalid>", which then fails the caller's later assertions.
    if (v == std::string_view::npos) return "<invalid>";
    // buffer is never cleared. Unsigned wraparound discards old high bits, and the 0xFF mask below
    // reads only the 8 bits just above the pending ones.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

class ConfigTest : public ::testing::Test {
 protected:
  // Assumes BuildContext succeeds. config_ must be declared after context_, because it binds to a
  // member of context_ and members initialise in declaration order.
  Context context_ = BuildContext().value();
  const AppConfig& config_ = context_.config;
};

TEST_F(ConfigTest, Identity) {
  EXPECT_EQ(config_.product_name, "Halvora");
  EXPECT_EQ(config_.identifier, "com.halvora.desktop");
  EXPECT_EQ(config_.package_description, "Halvora desktop");
  EXPECT_EQ(config_.program_file_name, "halvora-desktop");
  EXPECT_FALSE(config_.program_file_name_override);
  EXPECT_EQ(config_.version, SemVer::Parse("0.1.0").value());
  // Precedence follows semantic-version rules, so 0.1.0 ranks below both the next patch and the
  // next minor release.
  EXPECT_EQ(ComparePrecedence(config_.version, SemVer::Parse("0.1.1").value()),
            std::strong_ordering::less);
  EXPECT_EQ(ComparePrecedence(config_.version, SemVer::Parse("0.2.0").value()),
            std::strong_ordering::less);
  EXPECT_EQ(context_.package.name, "Halvora");
  EXPECT_EQ(context_.package.version, "0.1.0");
}

TEST_F(ConfigTest, TheOneWindowEntry) {
  ASSERT_EQ(config_.windows.size(), 1u);
  const shell::WindowConfig& w = config_.windows[0];
  // WindowEntry returns a pointer to the stored element itself, not to a copy.
  EXPECT_EQ(config_.WindowEntry("main"), &w);
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, std::string(deployment::kWebAppOrigin) + "/");
  EXPECT_EQ(w.title, "Halvora");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 820);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  // No size limit or fixed position is set; the window is centred instead.
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.decorations && w.shadow && w.visible && w.focus && w.focusable);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent);
  EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.skip_taskbar ||
               w.content_protected || w.visible_on_all_workspaces);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_FALSE(w.incognito || w.javascript_disabled || w.use_https_scheme ||
               w.browser_extensions_enabled);
  EXPECT_TRUE(w.allow_link_preview && w.general_autofill_enabled);
  // These optionals are all unset, so the web view keeps its own defaults for them.
  EXPECT_FALSE(w.devtools || w.theme || w.user_agent || w.proxy_url ||
               w.data_directory);
}

TEST_F(ConfigTest, SecurityAddsNothingToPages) {
  const SecurityConfig& s = config_.security;
  // None of the optional page additions is enabled, and the bridge uses the plain pattern.
  EXPECT_FALSE(s.content_security_policy);
  EXPECT_FALSE(s.freeze_prototype || s.global_api_object || s.asset_protocol);
  EXPECT_EQ(s.pattern, BridgePattern::kPlain);
}

TEST_F(ConfigTest, ServiceSettingsHoldExactlyDeepLinkThenUpdater) {
  // service_settings is an ordered list of name/JSON pairs, and the order is checked as well as
  // the contents.
  ASSERT_EQ(config_.service_settings.size(), 2u);
  EXPECT_EQ(config_.service_settings[0].first, "deep-link");
  EXPECT_EQ(config_.service_settings[1].first, "updater");
  EXPECT_EQ(ToJsonText(*config_.ServiceSettings("deep-link")),
            R"({"desktop":{"schemes":["halvora"]}})");
  // A name that has no entry yields nullptr, not an empty object.
  EXPECT_EQ(config_.ServiceSettings("notification"), nullptr);

  const Json& updater = *config_.ServiceSettings("updater");
  ASSERT_TRUE(updater.is_object());
  EXPECT_EQ(updater.size(), 2u);
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater["endpoints"][0];
  EXPECT_EQ(endpoint, std::string(deployment::kReleaseOrigin) + "/desktop/latest.json");
  // The free function and the updater's single endpoint must agree.
  EXPECT_EQ(ReleaseManifestUrl(), endpoint);
  EXPECT_TRUE(updater.at("pubkey").is_string());
}

TEST_F(ConfigTest, UpdateKeyIsAMinisignPublicKeyFile) {
  const std::string pubkey = config_.ServiceSettings("updater")->at("pubkey");
  // The key text's length is checked before it is decoded.
  EXPECT_EQ(pubkey.size(), 152u);
  const std::string file = DecodeBase64(pubkey);
  const auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string comment = file.substr(0, newline);
  const std::string prefix = "untrusted comment: minisign public key ";
  ASSERT_TRUE(comment.starts_with(prefix)) << comment;
  const std::string key_id_hex = comment.substr(prefix.size());
  EXPECT_EQ(key_id_hex.size(), 16u);

  // After the comment line, the rest of the file is the base64 key line plus its newline.
  std::string key_line = file.substr(newline + 1);
  ASSERT_TRUE(key_line.ends_with("\n"));
  // The newline is dropped because DecodeBase64 returns "<invalid>" on '\n'.
  key_line.pop_back();
  const std::string key = DecodeBase64(key_line);
  ASSERT_EQ(key.size(), 42u);  // "Ed", 8-byte key id, 32-byte Ed25519 key
  EXPECT_EQ(key.substr(0, 2), "Ed");
  // The comment shows the key id as a little-endian number in hex.
  std::string shown;
  // Bytes 2 to 9 hold the id; reading them from index 7 down prints the most significant byte
  // first. For example, id bytes 01 02 ... 08 show as "0807060504030201".
  for (int i = 7; i >= 0; --i) {
    char byte[3];
    // The cast to unsigned char stops bytes of 0x80 and above from sign-extending; %02X gives two
    // uppercase hex digits.
    std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(key[2 + i]));
    shown += byte;
  }
  EXPECT_EQ(shown, key_id_hex);
}

TEST_F(ConfigTest, TheAccessPolicyIsTheProfilesOwn) {
  const bridge::AccessPolicy& policy = context_.policy;
  EXPECT_EQ(policy.catalogue().size(), 15u);
  // Both counts depend on whether development grants are compiled in.
  EXPECT_EQ(policy.allow_table().size(), deployment::kDevGrants ? 126u : 120u);
  std::size_t remote_entries = 0;
  for (const auto& [command, entries] : policy.allow_table()) {
    // is_remote() counts as 0 or 1 for each entry under every command.
    for (const auto& entry : entries) remote_entries += entry.is_remote();
  }
  // Without development grants, no allow entry is remote.
  EXPECT_EQ(remote_entries, deployment::kDevGrants ? 126u : 0u);
  EXPECT_FALSE(policy.has_app_manifest());
  // Resolve returns an empty list when nothing permits the command for that window, web view and
  // origin. Here "show" is granted to the main window from a local origin, while "close" is not.
  EXPECT_FALSE(policy
                   .Resolve("plugin:window|show", "main", "main",
                            bridge::CallOrigin::Local())
                   .empty());
  EXPECT_TRUE(policy
                  .Resolve("plugin:window|close", "main", "main",
                           bridge::CallOrigin::Local())
                  .empty());
}

TEST_F(ConfigTest, PlaceholderPageIsTheOnlyAsset) {
  // Development builds add the end-to-end tests' local page.
  ASSERT_EQ(context_.assets.entries().size(), deployment::kDevGrants ? 2u : 1u);
  // entries() keeps order, and the placeholder page comes first.
  EXPECT_EQ(context_.assets.entries()[0].first, "/index.html");
  const Asset* page = context_.assets.Find("/index.html");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->mime_type, "text/html");
  EXPECT_EQ(page->bytes.size(), 862u);
  for (const char* part :
       {"<html lang=\"en\">", "<title>Halvora</title>", "height: 100%",
        "background: #f6faf7", "color: #121b14",
        "font-family: -apple-system, Segoe UI, Roboto, sans-serif",
        "width: 40px", "height: 40px", "border-radius: 11px",
        "background: #0f9d58", "margin-bottom: 12px",
        "<p>Connecting to Halvora\u2026</p>"}) {
    // Only fragments of the page are checked, not its exact bytes.
    EXPECT_NE(page->bytes.find(part), std::string_view::npos) << part;
  }
  // Find matches exact paths only; an unknown path gives nullptr.
  EXPECT_EQ(context_.assets.Find("/other.html"), nullptr);
}

TEST_F(ConfigTest, DefaultIconIs32By32Rgba) {
  ASSERT_TRUE(config_.default_window_icon);
  const shell::RgbaImage& icon = *config_.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 RGBA bytes = 4096.
  ASSERT_EQ(icon.pixels.size(), 4096u);
  // Pixels are row-major. For example, (16, 2) has its alpha byte at (2·32+16)·4+3 = 323.
  const auto alpha = [&](int x, int y) { return icon.pixels[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);      // rounded corner: transparent
  EXPECT_EQ(alpha(16, 2), 255);   // body: opaque
  // This reads the red channel of the pixel at x 10, y 16, at byte (16·32+10)·4 = 2088.
  EXPECT_EQ(icon.pixels[(16 * 32 + 10) * 4], 255);  // the letter is white
}

}  // namespace
}  // namespace halvora::app
