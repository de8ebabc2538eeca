/*
 * Builds the application's tray with a two-item menu and the default window icon, and routes its
 * menu choices and pointer clicks to the main window or to exit.
 */
#include "desktop/tray.h"

namespace halvora::desktop {

Result<void> InstallTray(shell::AppHandle& app) {
  shell::TrayOptions options;
  options.id = std::string(kTrayId);
  options.tooltip = std::string(kTrayTooltip);
  options.menu.items = {
      {.id = std::string(kShowItemId), .text = "Open Halvora", .enabled = true},
      {.id = std::string(kQuitItemId), .text = "Quit", .enabled = true}};
  options.icon = app.DefaultWindowIcon();
  options.menu_on_left_click = true;
  options.menu_on_right_click = true;
  // The callbacks hold `app` by reference, so the handle must outlive the tray.
  options.on_menu = [&app](const std::string& id) { HandleTrayMenu(app, id); };
  options.on_pointer = [&app](const shell::TrayEvent& e) {
    HandleTrayPointer(app, e);
  };
  auto tray = app.shell().CreateTray(std::move(options));
  if (!tray) return Fail(std::move(tray.error()));
  return {};
}

void HandleTrayMenu(shell::AppHandle& app, const std::string& item_id) {
  if (item_id == kShowItemId) {
    app.ShowMainWindow();
  } else if (item_id == kQuitItemId) {
    // When a normal exit cannot be started, the clean-up-and-exit path ends the program directly.
    if (!app.Exit(0)) app.CleanUpAndExit(0);
  }
}

void HandleTrayPointer(shell::AppHandle& app, const shell::TrayEvent& event) {
  if (event.kind == shell::TrayEvent::Kind::kClick &&
      event.button == shell::MouseButton::kLeft) {
    app.ShowMainWindow();
  }
}

}  // namespace halvora::desktop
