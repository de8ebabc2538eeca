#include "desktop/deep_link.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "bridge/invocation.h"
#include "fake_app.h"

namespace halvora::desktop {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Wraps string literals as the optional link list that CurrentLinks returns, so expectations can
// compare directly.
std::optional<std::vector<std::string>> Links(
    std::initializer_list<const char*> links) {
  return std::vector<std::string>(links.begin(), links.end());
}

TEST(HandleCommandLineTest, TakesExactlyOneLinkOfAConfiguredScheme) {
  // Settings naming the single scheme "halvora" under "desktop".
  const Json halvora =
      Json{{"desktop", Json{{"schemes", Json::array({"halvora"})}}}};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::vector<std::string>> current;
    Json settings;
  };
  // A link is taken only when the command line is the program plus exactly one argument, that
  // argument parses as a URL, and its scheme is listed in the settings. The scheme is lower-cased
  // but the rest is kept, and surrounding spaces are trimmed. "desktop" may hold one record or an
  // array of records, any of which may list the scheme.
  const std::vector<Case> cases = {
      {"one link", {"/bin/h", "halvora://x"}, Links({"halvora://x"}), halvora},
      {"a link and another argument",
       {"/bin/h", "halvora://x", "--flag"},
       std::nullopt,
       halvora},
      {"no argument", {"/bin/h"}, std::nullopt, halvora},
      {"an empty command line", {}, std::nullopt, halvora},
      {"another scheme",
       {"/bin/h", "https://example.com/"},
       std::nullopt,
       halvora},
      {"not a URL", {"/bin/h", "not a url"}, std::nullopt, halvora},
      {"the scheme in capitals, delivered in lower case",
       {"/bin/h", "HALVORA://Open/Item?Id=1"},
       Links({"halvora://Open/Item?Id=1"}),
       halvora},
      {"the parser's serialisation",
       {"/bin/h", "  halvora:a b "},
       Links({"halvora:a b"}),
       halvora},
      {"no deep-link entry in the settings",
       {"/bin/h", "halvora://x"},
       std::nullopt,
       Json::object()},
      {"a list of protocol records",
       {"/bin/h", "second:x"},
       Links({"second:x"}),
       Json{{"desktop",
             Json::array({Json{{"schemes", Json::array({"first"})}},
                          Json{{"schemes", Json::array({"second"})}}})}}},
  };
  for (const Case& c : cases) {
    FakeApp app;
    app.settings = {{"deep-link", c.settings}};
    app.arguments = c.args;
    DeepLinkHandler handler;
    // Initialize succeeds even when no link is taken.
    ASSERT_TRUE(handler.Initialize(app)) << c.what;
    EXPECT_EQ(handler.CurrentLinks(), c.current) << c.what;
    if (c.current) {
      // A taken link is emitted once as a JSON array; when none is taken the app gets no call at
      // all.
      EXPECT_THAT(app.calls, ElementsAre("emit deep-link://new-url " +
                                         Json(*c.current).dump()))
          << c.what;
    } else {
      EXPECT_TRUE(app.calls.empty()) << c.what;
    }
  }
}

TEST(HandleCommandLineTest,
     ALaterLinkReplacesTheCurrentOneAndAnIgnoredOneDoesNot) {
  FakeApp app;
  DeepLinkHandler handler;
  ASSERT_TRUE(handler.Initialize(app));
  handler.HandleCommandLine({"/bin/h", "halvora://one"});
  handler.HandleCommandLine({"/bin/h", "halvora://two"});
  handler.HandleCommandLine({"/bin/h", "other://three"});
  EXPECT_EQ(handler.CurrentLinks(), Links({"halvora://two"}));
  EXPECT_THAT(app.calls,
              ElementsAre("emit deep-link://new-url [\"halvora://one\"]",
                          "emit deep-link://new-url [\"halvora://two\"]"));
}

TEST(SchemeTest, OnlyUrlSchemesAreValid) {
  // Valid schemes start with an ASCII letter followed by letters, digits, "+", "-" or ".". An
  // empty name, a leading digit or sign, spaces, slashes, colons, backslashes, bytes outside ASCII
  // and newlines are refused.
  for (const char* good : {"halvora", "a", "web+app", "x-y.z", "H2"}) {
    EXPECT_TRUE(IsValidScheme(good)) << good;
  }
  for (const char* bad : {"", "1abc", "+x", "a b", "../x", "x/y", "x:", "a\\b",
                          "\xC3\xA9t\xC3\xA9", "a\nb"}) {
    EXPECT_FALSE(IsValidScheme(bad)) << bad;
  }
}

TEST(SchemeTest, TheExecLineQuotesAndEscapesByTheDesktopEntryRules) {
  // The path is quoted only when it holds a space or a character needing an escape. "%" is doubled
  // without quoting, and %u is where the desktop passes the link.
  EXPECT_EQ(XdgExecLine("/usr/bin/halvora"), "/usr/bin/halvora %u");
  EXPECT_EQ(XdgExecLine("/opt/my apps/halvora"), "\"/opt/my apps/halvora\" %u");
  EXPECT_EQ(XdgExecLine("/opt/100%/h"), "/opt/100%%/h %u");
  // '"' and '$' take a backslash inside the quotes, and the string value
  // doubles every backslash.
  EXPECT_EQ(XdgExecLine("/a\"b$c"), "\"/a\\\\\"b\\\\$c\" %u");
  // A backslash alone also forces quoting; escaped once inside the quotes and doubled again, one
  // backslash becomes four.
  EXPECT_EQ(XdgExecLine("/a\\b"), "\"/a\\\\\\\\b\" %u");
  // The entry file name joins the app id, the scheme and "handler.desktop" with hyphens.
  EXPECT_EQ(XdgEntryFileName("com.halvora.desktop", "halvora"),
            "com.halvora.desktop-halvora-handler.desktop");
}

// Points the XDG folders at a fresh temporary folder for one test.
class XdgFolders {
 public:
  // mkdtemp replaces the XXXXXX in name and creates the folder. The three variables are set for
  // the whole process, overriding earlier values, so the registry looks only inside this tree.
  XdgFolders() {
    char name[] = "/tmp/halvora-xdg-XXXXXX";
    root_ = mkdtemp(name);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ / "system").c_str(), 1);
  }
  // Removal errors go into ignored, so cleanup neither throws nor fails the test.
  ~XdgFolders() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // The path where registering "halvora" for app id com.halvora.desktop is expected to write its
  // entry.
  fs::path entry() const {
    return root_ /
           "data/applications/com.halvora.desktop-halvora-handler.desktop";
  }
  fs::path list() const { return root_ / "config/mimeapps.list"; }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Reads the whole file into a string; a file that cannot be opened yields an empty string.
std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates any missing parent folders first. The stream is a temporary, so it is flushed and closed
// at the end of the statement.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(XdgSchemeRegistryTest,
     RegisterWritesTheEntryAndTheDefaultAndKeepsOtherLines) {
  XdgFolders xdg;
  std::string program = "/opt/halvora/halvora-desktop";
  // The callback reads program by reference on each call, so changing the variable later changes
  // the path the registry compares against.
  auto registry = MakeXdgSchemeRegistry(
      "com.halvora.desktop", [&] { return Result<std::string>(program); });
  // The starting list holds a foreign default for the scheme above another type's default, and the
  // same association under Added Associations.
  Write(xdg.list(),
        "[Default Applications]\n"
        "text/html=browser.desktop\n"
        "x-scheme-handler/halvora=other.desktop;\n"
        "\n"
        "[Added Associations]\n"
        "x-scheme-handler/halvora=other.desktop;\n");
  ASSERT_TRUE(registry->Register("halvora"));
  EXPECT_EQ(Read(xdg.entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Halvora\n"
            "NoDisplay=true\n"
            "MimeType=x-scheme-handler/halvora;\n"
            "Exec=/opt/halvora/halvora-desktop %u\n");
  // The scheme's default line is replaced and placed first in its section, other defaults keep
  // their order, and Added Associations is left as it was.
  EXPECT_EQ(
      Read(xdg.list()),
      "[Default Applications]\n"
      "x-scheme-handler/halvora=com.halvora.desktop-halvora-handler.desktop;\n"
      "text/html=browser.desktop\n"
      "\n"
      "[Added Associations]\n"
      "x-scheme-handler/halvora=other.desktop;\n");
  EXPECT_EQ(registry->IsRegistered("halvora"), true);
  // Registering again changes nothing.
  ASSERT_TRUE(registry->Register("halvora"));
  EXPECT_THAT(
      Read(xdg.list()),
      HasSubstr("[Default Applications]\n"
                "x-scheme-handler/halvora=com.halvora.desktop-halvora-handler."
                "desktop;\ntext/html"));
  // A moved program is no longer the registered one.
  program = "/usr/bin/halvora-desktop";
  // The files are unchanged, yet the answer turns false once the program path differs from the one
  // in the entry's Exec line.
  EXPECT_EQ(registry->IsRegistered("halvora"), false);

  // Unregistering deletes the entry and only its own default line, keeping the foreign
  // association.
  ASSERT_TRUE(registry->Unregister("halvora"));
  EXPECT_FALSE(fs::exists(xdg.entry()));
  EXPECT_EQ(Read(xdg.list()),
            "[Default Applications]\n"
            "text/html=browser.desktop\n"
            "\n"
            "[Added Associations]\n"
            "x-scheme-handler/halvora=other.desktop;\n");
  EXPECT_EQ(registry->IsRegistered("halvora"), false);
  // Nothing left to remove is no error.
  EXPECT_TRUE(registry->Unregister("halvora"));
}

TEST(XdgSchemeRegistryTest, StartsFromNoFilesAndLeavesAnotherProgramsDefault) {
  XdgFolders xdg;
  auto registry = MakeXdgSchemeRegistry(
      "com.halvora.desktop", [] { return Result<std::string>("/bin/h"); });
  EXPECT_EQ(registry->IsRegistered("halvora"), false);
  ASSERT_TRUE(registry->Register("halvora"));
  // With no list beforehand, registering creates one holding just the default section with a
  // single line.
  EXPECT_EQ(Read(xdg.list()),
            "[Default Applications]\n"
            "x-scheme-handler/"
            "halvora=com.halvora.desktop-halvora-handler.desktop;\n");
  // The user has since chosen another program: unregistering leaves it.
  Write(xdg.list(),
        "[Default Applications]\nx-scheme-handler/halvora=other.desktop\n");
  // The foreign entry goes under XDG_DATA_DIRS, not the user's data folder, so it must be found
  // through the system search path.
  Write(xdg.root() / "system/applications/other.desktop",
        "[Desktop Entry]\nExec=/bin/h %u\n");
  // Another entry that runs this very program counts as registered.
  EXPECT_EQ(registry->IsRegistered("halvora"), true);
  ASSERT_TRUE(registry->Unregister("halvora"));
  EXPECT_EQ(Read(xdg.list()),
            "[Default Applications]\nx-scheme-handler/halvora=other.desktop\n");
  // A default that names a missing entry is not registered.
  fs::remove(xdg.root() / "system/applications/other.desktop");
  EXPECT_EQ(registry->IsRegistered("halvora"), false);
}

TEST(XdgSchemeRegistryTest, FileSystemErrorsCarryTheSystemMessage) {
  XdgFolders xdg;
  // The configuration folder is a file: nothing can be written below it.
  Write(xdg.root() / "config", "not a folder");
  auto registry = MakeXdgSchemeRegistry(
      "com.halvora.desktop", [] { return Result<std::string>("/bin/h"); });
  // The failure carries the system text followed by "(os error N)".
  auto registered = registry->Register("halvora");
  ASSERT_FALSE(registered);
  EXPECT_THAT(registered.error().message,
              MatchesRegex(".*\\(os error [0-9]+\\)"));

  // When finding the program itself fails, Register returns that error with its errno text and
  // number.
  auto failing = MakeXdgSchemeRegistry(
      "com.halvora.desktop",
      []() -> Result<std::string> { return Fail(Error::FromErrno(ENOENT)); });
  auto answer = failing->Register("halvora");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "No such file or directory (os error 2)");
}

// A registry that records what reaches it.
class RecordingRegistry final : public SchemeRegistry {
 public:
  // Keeps a reference only, so the log must outlive the registry.
  explicit RecordingRegistry(std::vector<std::string>& log) : log_(log) {}
  // Register always fails with EACCES, Unregister always succeeds and IsRegistered always answers
  // true, giving the command test one result of each kind.
  Result<void> Register(std::string_view s) override {
    log_.push_back("register " + std::string(s));
    return Fail(Error::FromErrno(EACCES));
  }
  Result<void> Unregister(std::string_view s) override {
    log_.push_back("unregister " + std::string(s));
    return {};
  }
  Result<bool> IsRegistered(std::string_view s) override {
    log_.push_back("is_registered " + std::string(s));
    return true;
  }

 private:
  std::vector<std::string>& log_;
};

// Calls `command` with `body` and waits for its reply, which may come from
// a worker.
bridge::InvocationReply Call(DeepLinkHandler& handler,
                             const std::string& command, Json body) {
  // The sink fulfils the promise by reference, which stays valid because this function waits on
  // the future before returning.
  std::promise<bridge::InvocationReply> promise;
  auto reply = promise.get_future();
  bridge::Invocation invocation;
  invocation.command = command;
  invocation.body = std::move(body);
  bridge::ReplySink sink(
      [&](bridge::InvocationReply r) { promise.set_value(std::move(r)); });
  // A false return means the handler does not own the command and the sink is never called, so the
  // helper returns its own "unknown" error instead of waiting forever.
  if (!handler.HandleCommand(command, invocation, sink)) {
    bridge::InvocationReply unknown;
    unknown.kind = bridge::InvocationReply::Kind::kError;
    unknown.error = "unknown";
    return unknown;
  }
  return reply.get();
}

// Errors are shown as "error: " plus the error string; other replies as their JSON text.
std::string Outcome(const bridge::InvocationReply& reply) {
  if (reply.kind == bridge::InvocationReply::Kind::kError) {
    return "error: " + reply.error.get<std::string>();
  }
  return reply.json;
}

TEST(DeepLinkCommandsTest, AnswerPagesAndRefuseBadArgumentsBeforeTheDisk) {
  FakeApp app;
  std::vector<std::string> log;
  DeepLinkHandler handler(std::make_unique<RecordingRegistry>(log));
  ASSERT_TRUE(handler.Initialize(app));

  // Before any link arrives, get_current answers null.
  EXPECT_EQ(Outcome(Call(handler, "get_current", Json::object())), "null");
  handler.HandleCommandLine({"/bin/h", "halvora://x"});
  EXPECT_EQ(Outcome(Call(handler, "get_current", Json::object())),
            "[\"halvora://x\"]");
  // Reading does not clear it.
  EXPECT_EQ(Outcome(Call(handler, "get_current", Json::object())),
            "[\"halvora://x\"]");

  // The scheme is lower-cased before it reaches the registry, as the log's "halvora" shows.
  EXPECT_EQ(
      Outcome(Call(handler, "is_registered", Json{{"protocol", "Halvora"}})),
      "true");
  EXPECT_EQ(Outcome(Call(handler, "unregister", Json{{"protocol", "halvora"}})),
            "null");
  // The registry's EACCES failure reaches the page as its system message.
  EXPECT_EQ(Outcome(Call(handler, "register", Json{{"protocol", "halvora"}})),
            "error: Permission denied (os error 13)");
  EXPECT_THAT(log, ElementsAre("is_registered halvora", "unregister halvora",
                               "register halvora"));

  log.clear();
  // For each command, a missing key, a non-string value and each malformed scheme are refused. The
  // log stays empty, so none of these reaches the registry.
  for (const char* command : {"register", "unregister", "is_registered"}) {
    EXPECT_EQ(
        Outcome(Call(handler, command, Json::object())),
        fmt::format(
            "error: invalid args `protocol` for command `{0}`: command {0} "
            "missing required key protocol",
            command));
    EXPECT_THAT(Outcome(Call(handler, command, Json{{"protocol", 5}})),
                HasSubstr("invalid args `protocol` for command"));
    for (const char* bad : {"", "../../x", "x/y", "a b", "1x", "x\ny"}) {
      EXPECT_THAT(Outcome(Call(handler, command, Json{{"protocol", bad}})),
                  HasSubstr("error: invalid URL scheme"))
          << command << " " << bad;
    }
  }
  EXPECT_TRUE(log.empty());
  // A name the handler does not own makes HandleCommand return false.
  EXPECT_EQ(Outcome(Call(handler, "get_currents", Json::object())),
            "error: unknown");
}

}  // namespace
}  // namespace halvora::desktop
