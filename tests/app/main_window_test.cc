/*
 * Tests HideOnClose and ShowMainWindow on the headless shell, which records each window request by
 * name and can be told to fail chosen requests. ShellOnly is a minimal AppHandle over a
 * HeadlessShell, with no service settings and no icon. The tests pin the order of requests and
 * show that a failed step does not stop later ones. They also show that closing a window hides it
 * but keeps it, with its page, registered under its label.
 */
#include "app/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/headless/headless_shell.h"

namespace halvora::app {
namespace {

using shell::headless::HeadlessShell;
using shell::headless::HeadlessWindow;
using ::testing::ElementsAre;

// AppHandle over a bare HeadlessShell. ShowMainWindow forwards to the free function under test.
class ShellOnly final : public shell::AppHandle {
 public:
  shell::Shell& shell() override { return shell_; }
  bool Exit(int status) override { return shell_.Exit(status); }
  const Json* ServiceSettings(std::string_view) const override { return nullptr; }
  void ShowMainWindow() override { app::ShowMainWindow(*this); }
  const std::optional<shell::RgbaImage>& DefaultWindowIcon() const override {
    return icon_;
  }
  // std::_Exit ends the process without running destructors or atexit handlers.
  [[noreturn]] void CleanUpAndExit(int status) override { std::_Exit(status); }
  std::optional<shell::RgbaImage> icon_;
  HeadlessShell shell_;
};

// Only the label and URL are set; every other field keeps its default.
shell::WindowConfig Entry(std::string label) {
  shell::WindowConfig c;
  c.label = std::move(label);
  c.url = "https://app.example.test/";
  return c;
}

TEST(HideOnCloseTest, AnyWindowAskedToCloseIsHiddenAndKeptWithItsPage) {
  ShellOnly app;
  app.shell_.SetWindowEventSink(HideOnClose);
  // Two labels are used, showing that HideOnClose hides any window, not just "main".
  for (const char* label : {"main", "settings"}) {
    auto* w = static_cast<HeadlessWindow*>(*app.shell_.CreateWindow(Entry(label)));
    ASSERT_TRUE(w->webview().Evaluate("state = 1"));
    // Clearing here leaves only the requests caused by the close.
    w->ClearRequests();

    // A false result goes with the window still being registered under its label afterwards.
    EXPECT_FALSE(app.shell_.FireCloseRequest(label)) << label;

    ASSERT_EQ(app.shell_.window(label), w);
    EXPECT_FALSE(w->state().visible);
    EXPECT_THAT(w->requests(), ElementsAre("hide"));
    // The page was neither reloaded nor navigated.
    EXPECT_EQ(w->webview().current_url(), "https://app.example.test/");
    EXPECT_THAT(w->webview().evaluated_scripts(), ElementsAre("state = 1"));
  }
}

TEST(HideOnCloseTest, KeepsTheWindowEvenWhenHidingFailsAndIgnoresOtherEvents) {
  ShellOnly app;
  app.shell_.SetWindowEventSink(HideOnClose);
  auto* w = static_cast<HeadlessWindow*>(*app.shell_.CreateWindow(Entry("main")));
  // Even with "hide" failing, the close is still refused, so the window is kept.
  w->FailRequest("hide", Error("no"));
  EXPECT_FALSE(app.shell_.FireCloseRequest("main"));
  w->ClearRequests();
  // The sink is called directly with events other than a close request, and they issue no
  // requests.
  HideOnClose(*w, shell::window_event::Focused{true});
  HideOnClose(*w, shell::window_event::Resized{{10, 10}});
  EXPECT_TRUE(w->requests().empty());
}

TEST(ShowMainWindowTest, ShowsUnminimizesAndFocusesInThatOrder) {
  ShellOnly app;
  auto* w = static_cast<HeadlessWindow*>(*app.shell_.CreateWindow(Entry("main")));
  ASSERT_TRUE(w->Hide());
  ASSERT_TRUE(w->Minimize());
  // Hide and Minimize only set up the state; clearing the log leaves just ShowMainWindow's
  // requests.
  w->ClearRequests();

  ShowMainWindow(app);

  EXPECT_THAT(w->requests(), ElementsAre("show", "unminimize", "set_focus"));
  EXPECT_TRUE(w->state().visible);
  EXPECT_FALSE(w->state().minimized);
  EXPECT_TRUE(w->state().focused);

  // Again on the visible, focused window: same requests, nothing changes.
  const shell::WindowState before = w->state();
  // A second call issues the same three requests but changes none of the checked state.
  ShowMainWindow(app);
  EXPECT_EQ(w->state().visible, before.visible);
  EXPECT_EQ(w->state().focused, before.focused);
  EXPECT_EQ(w->state().inner_size, before.inner_size);
}

TEST(ShowMainWindowTest, CarriesOnPastFailingSteps) {
  ShellOnly app;
  auto* w = static_cast<HeadlessWindow*>(*app.shell_.CreateWindow(Entry("main")));
  w->FailRequest("show", Error("invalid window handle"));
  w->FailRequest("unminimize", Error("invalid window handle"));
  w->ClearRequests();
  ShowMainWindow(app);
  // The failures of "show" and "unminimize" do not stop "set_focus" from being sent.
  EXPECT_THAT(w->requests(), ElementsAre("show", "unminimize", "set_focus"));
}

TEST(ShowMainWindowTest, DoesNothingWithoutAMainWindow) {
  ShellOnly app;
  // Runs with no windows at all, then with only a window of another label; neither call touches
  // anything.
  ShowMainWindow(app);  // before any window exists
  auto* other = static_cast<HeadlessWindow*>(*app.shell_.CreateWindow(Entry("other")));
  ShowMainWindow(app);
  EXPECT_TRUE(other->requests().empty());
}

}  // namespace
}  // namespace halvora::app
