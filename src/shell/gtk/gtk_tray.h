#pragma once

#include <memory>

#include "shell/gtk/gtk_shell.h"

namespace halvora::shell::gtk {

// A tray icon: a StatusNotifierItem on the session bus when a watcher is
// there to show it, otherwise an XEmbed icon in the system tray.
[[nodiscard]] Result<std::unique_ptr<Tray>> CreateGtkTray(GtkShell& shell,
                                                          TrayOptions options);

}  // namespace halvora::shell::gtk
