/*
 * Tests the startup path: invoke-key generation, filling the bridge script template,
 * PrepareBuilder's service list and hooks, building the context on a large-stack thread, and
 * Application::Build and Run on a headless shell. RecordingService appends to a shared log from
 * each hook, so the log shows the order in which services are initialised, told of windows and
 * told of exit. Harness pairs that log with a raw pointer to the HeadlessShell that stays usable
 * after ownership moves into the application. Fatal paths end the process, so they run as
 * threadsafe death tests that match the exact stderr text and kFatalExitStatus.
 */
#include "app/startup.h"

#include <cstdlib>
#include <memory>
#include <set>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/deployment.h"
#include "app/fatal.h"
#include "app/main_window.h"
#include "app/page_script.h"
#include "base/z85.h"
#include "shell/headless/headless_shell.h"

namespace halvora::app {
namespace {

using shell::headless::HeadlessShell;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

class RecordingService final : public shell::Service {
 public:
  // Initialize logs first and only then fails when fail_ is set, so a failing service still shows
  // in the log.
  RecordingService(std::string name, std::vector<std::string>& log,
                   std::optional<Error> fail = std::nullopt)
      : name_(std::move(name)), log_(log), fail_(std::move(fail)) {}
  std::string_view name() const override { return name_; }
  std::vector<shell::InjectedScript> PageScripts() const override {
    // Each service contributes one comment script holding its name, so the order of injected
    // scripts can be read off.
    return {{.source = "/*" + name_ + "*/"}};
  }
  Result<void> Initialize(shell::AppHandle&) override {
    log_.push_back("init:" + name_);
    if (fail_) return Fail(*fail_);
    return {};
  }
  void OnWindowCreated(shell::AppHandle&, shell::Window& w) override {
    log_.push_back("window:" + name_ + ":" + w.label());
  }
  void OnExit(shell::AppHandle&) override { log_.push_back("exit:" + name_); }

 private:
  std::string name_;
  // log_ is a reference, so the vector must outlive the service.
  std::vector<std::string>& log_;
  std::optional<Error> fail_;
};

std::vector<std::string> Names(const Builder& b) {
  std::vector<std::string> out;
  // Names come back in the builder's registration order.
  for (const auto& s : b.services()) out.emplace_back(s->name());
  return out;
}

TEST(InvokeKeyTest, TwentyZ85CharactersAndDifferentEachRun) {
  std::set<std::string> keys;
  // Eight keys all landing in the set means no key repeated within the run. Twenty Z85 characters
  // encode 16 bytes, at 5 characters per 4 bytes.
  for (int i = 0; i < 8; ++i) {
    InvokeKey key = InvokeKey::Generate().value();
    ASSERT_EQ(key.text().size(), 20u);
    for (char c : key.text()) {
      EXPECT_NE(kZ85Alphabet.find(c), std::string_view::npos) << c;
    }
    EXPECT_TRUE(key.Matches(key.text()));
    keys.emplace(key.text());
  }
  EXPECT_EQ(keys.size(), 8u);
}

TEST(InvokeKeyTest, MatchesOnlyTheExactKey) {
  InvokeKey key = InvokeKey::Generate().value();
  std::string other(key.text());
  // Swapping the last character between '0' and '1' makes a string that differs in exactly one
  // position, whatever that character was.
  other.back() = other.back() == '0' ? '1' : '0';
  EXPECT_FALSE(key.Matches(other));
  // A prefix, an extension and the empty string are all refused, so the length must match as well.
  EXPECT_FALSE(key.Matches(key.text().substr(0, 19)));
  EXPECT_FALSE(key.Matches(std::string(key.text()) + "x"));
  EXPECT_FALSE(key.Matches(""));
}

TEST(BridgeScriptTest, FillsEveryPlaceholderEveryTimeAsJsonLiterals) {
  // encode_payload is inserted as raw code, while the other three values become JSON string
  // literals with quotes and backslashes escaped. The key placeholder appears twice, and both
  // copies are replaced.
  const std::string filled = FillBridgeScript(
      "a=__HALVORA_ENCODE_PAYLOAD__;b=__HALVORA_OS_NAME__;"
      "c=__HALVORA_CHANNEL_FETCH_COMMAND__;d=__HALVORA_INVOKE_KEY__;"
      "e=__HALVORA_INVOKE_KEY__",
      {.encode_payload = "(x) => x",
       .os_name = "linux",
       .channel_fetch_command = "plugin:x|fetch",
       .invoke_key = "k\"</script>\\"});
  EXPECT_EQ(filled,
            "a=(x) => x;b=\"linux\";c=\"plugin:x|fetch\";"
            "d=\"k\\\"</script>\\\\\";e=\"k\\\"</script>\\\\\"");
}

TEST(BridgeScriptTest, TheBuiltScriptCarriesTheKeyAndNoPlaceholder) {
  // A fixed 20-character key stands in for a generated one so the script can be searched for it.
  const std::string script = MakeBridgeScript("0123456789abcdefghij");
  EXPECT_THAT(script, HasSubstr("\"0123456789abcdefghij\""));
  EXPECT_THAT(script, HasSubstr("\"linux\""));
  EXPECT_THAT(script, HasSubstr(std::string("\"") +
                                std::string(kChannelFetchCommand) + "\""));
  // A placeholder is __HALVORA_NAME__; the bridge's global __HALVORA__ is not.
  EXPECT_THAT(script,
              ::testing::Not(::testing::ContainsRegex("__HALVORA_[A-Z][A-Z_]*__")));
}

TEST(BuilderTest, PrepareRegistersTheSixServicesInOrderAndTheHooks) {
  Builder builder = PrepareBuilder();
  // The six services of PrepareBuilder, checked in registration order.
  EXPECT_THAT(Names(builder),
              ElementsAre("single-instance", "window-state", "notification",
                          "updater", "deep-link", "global-shortcut"));
  EXPECT_EQ(builder.window_event_listener_count(), 1u);
  EXPECT_TRUE(builder.has_setup_step());
  EXPECT_NE(builder.command_handler(), nullptr);
  EXPECT_THAT(builder.bridge_script(), HasSubstr(std::string(builder.invoke_key().text())));
}

TEST(BuilderTest, ARepeatedNameReplacesTheEarlierServiceAtTheEnd) {
  std::vector<std::string> log;
  Builder builder = PrepareBuilder();
  // Registering "updater" again removes the earlier one and appends the new service at the end.
  // The dynamic_cast confirms the last service is the replacement.
  builder.RegisterService(std::make_unique<RecordingService>("updater", log));
  EXPECT_THAT(Names(builder),
              ElementsAre("single-instance", "window-state", "notification",
                          "deep-link", "global-shortcut", "updater"));
  EXPECT_NE(dynamic_cast<RecordingService*>(builder.services().back().get()), nullptr);
}

// Death tests re-run the binary for each case instead of forking a process
// that has threads (the shell's workers) running.
class BuilderDeathTest : public ::testing::Test {
 protected:
  // SetUp sets the style for every test in this fixture, and StartupDeathTest shares it through
  // the alias.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
using StartupDeathTest = BuilderDeathTest;

TEST_F(BuilderDeathTest, AReservedServiceNameStopsTheProgram) {
  // Both reserved names end the process with the fatal status and a message beginning "valid
  // plugin".
  for (const char* reserved : {"core", "shell"}) {
    std::vector<std::string> log;
    EXPECT_EXIT(
        {
          Builder builder = PrepareBuilder();
          builder.RegisterService(std::make_unique<RecordingService>(reserved, log));
        },
        ExitedWithCode(kFatalExitStatus), "^valid plugin")
        << reserved;
  }
}

TEST(StartupTest, TheContextIsBuiltOnAnEightMebibyteStack) {
  // 8 × 1024 × 1024 = 8,388,608 bytes.
  EXPECT_EQ(kContextStackBytes, 8'388'608u);
  auto context = BuildContextOnThread(kContextStackBytes);
  // Two layers are checked: the outer result, and the context held inside it.
  ASSERT_TRUE(context);
  ASSERT_TRUE(*context);
  EXPECT_EQ((*context)->config.product_name, "Halvora");
  EXPECT_EQ((*context)->policy.catalogue().size(), 15u);
}

// Builds an application on a headless shell with recording services.
struct Harness {
  std::vector<std::string> log;
  HeadlessShell* shell = nullptr;

  Builder MakeBuilder(std::optional<Error> fail_second = std::nullopt) {
    Builder builder = PrepareBuilder();
    // "first" and "second" are appended after the six prepared services; an error passed in makes
    // the second one's Initialize fail.
    builder.RegisterService(std::make_unique<RecordingService>("first", log));
    builder.RegisterService(
        std::make_unique<RecordingService>("second", log, fail_second));
    return builder;
  }
  std::unique_ptr<HeadlessShell> MakeShell() {
    auto s = std::make_unique<HeadlessShell>();
    // The raw pointer is kept before the unique_ptr is moved into the application.
    shell = s.get();
    return s;
  }
};

TEST(StartupTest, RunsServicesWindowsAndExitInOrderAndReturnsTheStatus) {
  Harness h;
  Builder builder = h.MakeBuilder();
  const std::string key(builder.invoke_key().text());
  auto shell = h.MakeShell();
  bool checked = false;
  // The task is queued before Build and runs once the application is running. At that point the
  // main window already exists with its scripts injected.
  ASSERT_TRUE(shell->PostToMain([&] {
    auto* main = h.shell->window("main");
    ASSERT_NE(main, nullptr);
    const auto& scripts = main->webview().injected_scripts();
    // The bridge first, top frame only; then each service's scripts in order.
    ASSERT_GE(scripts.size(), 3u);
    EXPECT_TRUE(scripts[0].top_frame_only);
    EXPECT_THAT(scripts[0].source, HasSubstr(key));
    // The two recording services' scripts come last, after the bridge script at index 0 and the
    // prepared services' scripts.
    EXPECT_EQ(scripts[scripts.size() - 2].source, "/*first*/");
    EXPECT_EQ(scripts.back().source, "/*second*/");
    EXPECT_TRUE(main->state().visible);
    // Closing hides; the program keeps running.
    EXPECT_FALSE(h.shell->FireCloseRequest("main"));
    EXPECT_FALSE(main->state().visible);
    checked = true;
    h.log.push_back("exit requested");
    // The status passed to Exit becomes the return value of Run below.
    EXPECT_TRUE(h.shell->Exit(3));
  }));
  auto app = Application::Build(std::move(builder), BuildContext().value(),
                                std::move(shell));
  ASSERT_TRUE(app);
  EXPECT_EQ((*app)->policy().AllowEntries("plugin:window|show")->size(),
            deployment::kDevGrants ? 2u : 1u);
  EXPECT_EQ((*app)->Run(), 3);
  EXPECT_TRUE(checked);
  // All services are initialised before any is told of the window, and exit hooks run only after
  // the exit request. Each phase follows registration order.
  EXPECT_THAT(h.log, ElementsAre("init:first", "init:second",
                                 "window:first:main", "window:second:main",
                                 "exit requested", "exit:first", "exit:second"));
}

TEST_F(StartupDeathTest, TheExitStatusReachesTheProcess) {
  EXPECT_EXIT(
      {
        auto shell = std::make_unique<HeadlessShell>();
        (void)shell->PostToMain([s = shell.get()] { (void)s->Exit(42); });
        std::exit(Main(std::move(shell)));
      },
      ExitedWithCode(42), "");
}

TEST_F(StartupDeathTest, EachStartupFailureStopsWithItsMessage) {
  EXPECT_EXIT(
      {
        Harness h;
        (void)RunApplication(h.MakeBuilder(), h.MakeShell(), std::size_t{1} << 60);
      },
      ExitedWithCode(kFatalExitStatus),
      "^unable to create thread with 8MiB stack: .*\\(os error [0-9]+\\)\n$");

  EXPECT_EXIT(
      {
        Harness h;
        (void)RunApplication(h.MakeBuilder(Error("disk full")), h.MakeShell());
      },
      ExitedWithCode(kFatalExitStatus),
      "^error while running Halvora desktop: service \"second\" failed to "
      "start: disk full\n$");

  EXPECT_EXIT(
      {
        Harness h;
        auto shell = h.MakeShell();
        shell->FailNextWindowCreation(Error("cannot open display"));
        (void)RunApplication(h.MakeBuilder(), std::move(shell));
      },
      ExitedWithCode(kFatalExitStatus),
      "^Failed to setup app: cannot open display\n$");

  EXPECT_EXIT(
      {
        Harness h;
        Builder builder = h.MakeBuilder();
        builder.SetSetupStep([](Application&) -> Result<void> {
          // A failing setup step is wrapped in a second prefix inside the same setup message.
          return Fail("no tray host");
        });
        (void)RunApplication(std::move(builder), h.MakeShell());
      },
      ExitedWithCode(kFatalExitStatus),
      "^Failed to setup app: error encountered during setup hook: no tray "
      "host\n$");
}

TEST_F(StartupDeathTest, AFailedStartRunsNoExitHook) {
  // The failing service's siblings would print "exit:" if hooks ran.
  EXPECT_EXIT(
      {
        std::vector<std::string> log;
        Builder builder = PrepareBuilder();
        struct Loud final : shell::Service {
          std::string_view name() const override { return "loud"; }
          // The pattern is anchored at both ends, so this line appearing on stderr would fail the
          // match, showing that no exit hook runs after a failed start.
          void OnExit(shell::AppHandle&) override { std::fputs("exit hook ran\n", stderr); }
        };
        builder.RegisterService(std::make_unique<Loud>());
        builder.SetSetupStep([](Application&) -> Result<void> { return Fail("x"); });
        (void)RunApplication(std::move(builder), std::make_unique<HeadlessShell>());
      },
      ExitedWithCode(kFatalExitStatus),
      "^Failed to setup app: error encountered during setup hook: x\n$");
}

}  // namespace
}  // namespace halvora::app
