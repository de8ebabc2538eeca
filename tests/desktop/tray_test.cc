/*
 * Tests InstallTray against the headless shell: the tray it creates under id "main", its two-item
 * menu, tooltip and icon, and how pointer and menu events turn into FakeApp calls. Each table case
 * installs a fresh tray on a new FakeApp, so only that case's recorded calls are compared. The
 * death test covers Quit when Exit reports that the loop is gone, which ends in CleanUpAndExit
 * with status 0.
 */
#include "desktop/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_app.h"
#include "shell/headless/headless_shell.h"

namespace halvora::desktop {
namespace {

using shell::MouseButton;
using shell::headless::HeadlessShell;
using shell::headless::HeadlessTray;
using ::testing::ElementsAre;

TEST(TrayTest, InstallsTheTwoItemMenuWithTheIconAndTooltip) {
  FakeApp app;
  ASSERT_TRUE(InstallTray(app));
  HeadlessTray* tray = app.shell_.tray("main");
  ASSERT_NE(tray, nullptr);
  const shell::TrayOptions& o = tray->options();
  EXPECT_EQ(o.tooltip, "Halvora");
  ASSERT_EQ(o.menu.items.size(), 2u);
  EXPECT_EQ(o.menu.items[0].id, "show");
  EXPECT_EQ(o.menu.items[0].text, "Open Halvora");
  EXPECT_EQ(o.menu.items[1].id, "quit");
  EXPECT_EQ(o.menu.items[1].text, "Quit");
  for (const auto& item : o.menu.items) {
    EXPECT_TRUE(item.enabled);
    EXPECT_FALSE(item.accelerator);
  }
  // The tray icon is the app's DefaultWindowIcon.
  EXPECT_EQ(o.icon, app.icon);
  EXPECT_TRUE(o.menu_on_left_click);
  EXPECT_TRUE(o.menu_on_right_click);
}

TEST(TrayTest, NoIconIsNoErrorAndACreationFailureIsReturned) {
  FakeApp app;
  // With no icon the tray is still created, just without an icon.
  app.icon.reset();
  ASSERT_TRUE(InstallTray(app));
  EXPECT_FALSE(app.shell_.tray("main")->options().icon);

  FakeApp failing;
  // The creation error comes back to the caller with its message unchanged.
  failing.shell_.FailNextTrayCreation(Error("no tray host"));
  auto r = InstallTray(failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no tray host");
}

TEST(TrayTest, PointerAndMenuEventsDoWhatTheUserExpects) {
  struct Case {
    const char* what;
    std::function<void(HeadlessTray&)> act;
    std::vector<std::string> calls;
  };
  // A headless Click reports a press and a release, and each one shows the window. A double click
  // reports press, release, double, release; that makes three shows, because the double event
  // itself shows nothing.
  const std::vector<Case> cases = {
      {"left click shows on press and on release",
       [](HeadlessTray& t) { t.Click(MouseButton::kLeft); }, {"show", "show"}},
      {"right click shows nothing", [](HeadlessTray& t) { t.Click(MouseButton::kRight); }, {}},
      {"middle click shows nothing", [](HeadlessTray& t) { t.Click(MouseButton::kMiddle); }, {}},
      {"a double click shows through its clicks only",
       [](HeadlessTray& t) { t.DoubleClick(MouseButton::kLeft); },
       {"show", "show", "show"}},
      {"Open Halvora", [](HeadlessTray& t) { t.ChooseMenuItem("show"); }, {"show"}},
      {"Quit", [](HeadlessTray& t) { t.ChooseMenuItem("quit"); }, {"exit 0"}},
      {"unknown ids", [](HeadlessTray& t) {
         // Ids match exactly, so a case change, a trailing space or an empty id does nothing.
         t.ChooseMenuItem("Show");
         t.ChooseMenuItem("quit ");
         t.ChooseMenuItem("");
       }, {}},
  };
  for (const Case& c : cases) {
    FakeApp app;
    ASSERT_TRUE(InstallTray(app));
    c.act(*app.shell_.tray("main"));
    EXPECT_EQ(app.calls, c.calls) << c.what;
  }
}

TEST(TrayDeathTest, QuitWithTheLoopGoneCleansUpAndEndsWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With exit_delivers false the Exit request is refused, and the "cleaned up" line can only come
  // from CleanUpAndExit.
  EXPECT_EXIT(
      {
        FakeApp app;
        app.exit_delivers = false;
        (void)InstallTray(app);
        app.shell_.tray("main")->ChooseMenuItem("quit");
      },
      ::testing::ExitedWithCode(0), "cleaned up");
}

}  // namespace
}  // namespace halvora::desktop
