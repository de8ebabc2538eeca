/*
 * Builds the program's compiled-in configuration: identity, the one start-up window, the default
 * icon and settings by service. BuildAppConfig fails only when the version text does not parse or
 * the compiled-in web app origin fails the shape check. The lookups on AppConfig scan their
 * vectors in order and return the first match.
 */
#include "app/config.h"

#include "app/deployment.h"
#include "app/icon.h"

namespace halvora::app {
namespace {

shell::WindowConfig MainWindowEntry() {
  shell::WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = WebAppUrl();
  w.title = "Halvora";
  w.width = 1200;
  w.height = 820;
  w.min_width = 900;
  w.min_height = 600;
  w.center = true;
  // Every other key keeps the shell's default; spelled out where the choice
  // matters to the product.
  w.visible = true;
  w.focus = true;
  w.decorations = true;
  w.drag_drop_enabled = true;
  w.zoom_hotkeys_enabled = false;
  w.incognito = false;  // browsing data survives restarts
  w.use_https_scheme = false;
  return w;
}

// Deliberately small: the full URL parser validates addresses elsewhere;
// here a compiled-in origin only has to be an absolute http(s) origin.
bool LooksLikeOrigin(std::string_view origin) {
  std::string_view rest;
  if (origin.starts_with("https://")) {
    rest = origin.substr(8);
  } else if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else {
    return false;
  }
  return !rest.empty() && rest.find_first_of("/?#@ \\") == rest.npos;
}

}  // namespace

std::string WebAppUrl() { return std::string(deployment::kWebAppOrigin) + "/"; }

std::string ReleaseManifestUrl() {
  return std::string(deployment::kReleaseOrigin) + "/desktop/latest.json";
}

const Json* AppConfig::ServiceSettings(std::string_view service) const {
  // A linear scan, so with duplicate names the first entry wins.
  for (const auto& [name, value] : service_settings) {
    if (name == service) return &value;
  }
  return nullptr;
}

const shell::WindowConfig* AppConfig::WindowEntry(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

Result<AppConfig> BuildAppConfig() {
  AppConfig c;
  c.product_name = "Halvora";
  c.version_text = "0.1.0";
  auto version = SemVer::Parse(c.version_text);
  if (!version) return Fail(version.error().WithContext("invalid version"));
  c.version = std::move(*version);
  c.identifier = "com.halvora.desktop";
  c.package_description = "Halvora desktop";
  c.program_file_name = "halvora-desktop";

  // The origin is checked before the window entry is built, because that entry's url is derived
  // from it.
  if (!LooksLikeOrigin(deployment::kWebAppOrigin)) {
    return Fail("invalid web app address \"" +
                std::string(deployment::kWebAppOrigin) + "\"");
  }
  c.windows.push_back(MainWindowEntry());

  c.default_window_icon = DefaultWindowIcon();

  // Deep-link gets {"desktop":{"schemes":["halvora"]}}. The updater gets one endpoint, the release
  // manifest URL, and the compiled-in public key.
  c.service_settings.emplace_back(
      "deep-link", Json{{"desktop", Json{{"schemes", Json::array({"halvora"})}}}});
  c.service_settings.emplace_back(
      "updater", Json{{"endpoints", Json::array({ReleaseManifestUrl()})},
                      {"pubkey", std::string(deployment::kUpdatePublicKey)}});
  return c;
}

}  // namespace halvora::app
