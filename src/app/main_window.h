#pragma once

#include <string_view>

#include "shell/service.h"
#include "shell/window.h"

namespace halvora::app {

inline constexpr std::string_view kMainWindowLabel = "main";

// Brings the main window back from wherever it is (hidden, minimised,
// behind other windows): show, unminimise, focus, in that order, each step
// whatever the one before did. Errors are dropped: there is no one to tell.
// Does nothing when there is no main window yet.
void ShowMainWindow(shell::AppHandle& app);

// The window-event listener that makes closing a window hide it: the window
// and its page stay alive and untouched. Any window, whatever its label.
void HideOnClose(shell::Window& window, const shell::WindowEvent& event);

}  // namespace halvora::app
