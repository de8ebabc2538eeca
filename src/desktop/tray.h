#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/service.h"
#include "shell/tray.h"

namespace halvora::desktop {

// The application keeps its one tray under this id.
inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "Halvora";
inline constexpr std::string_view kShowItemId = "show";
inline constexpr std::string_view kQuitItemId = "quit";

// The set-up step: builds the two-item menu ("Open Halvora", "Quit") and the
// tray icon, in that order. The first failure is returned and ends set-up.
[[nodiscard]] Result<void> InstallTray(shell::AppHandle& app);

// "show" brings the main window back; "quit" ends the program with status 0.
// Any other id does nothing.
void HandleTrayMenu(shell::AppHandle& app, const std::string& item_id);

// A left click, on press and again on release, brings the main window back;
// every other pointer event is ignored.
void HandleTrayPointer(shell::AppHandle& app, const shell::TrayEvent& event);

}  // namespace halvora::desktop
