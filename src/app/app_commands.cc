#include "app/app_commands.h"

#include <fmt/format.h>

#include "bridge/args.h"
#include "desktop/tray.h"
#include "shell/shell.h"

namespace halvora::app {

std::string BadgeTooltip(std::int64_t count) {
  if (count <= 0) return "Halvora";
  return fmt::format("Halvora \u2014 {} unread", count);
}

bool AppCommands::HandleCommand(std::string_view command,
                                bridge::Invocation& invocation,
                                bridge::ReplySink& sink) {
  if (command != "set_badge") return false;
  auto count = bridge::ArgInt64(invocation, "set_badge", "count");
  if (!count) {
    sink.Error(count.error().message);
    return true;
  }
  if (invocation.shell != nullptr) {
    if (shell::Tray* tray = invocation.shell->GetTray(desktop::kTrayId)) {
      // The page is not told when the tray cannot show it.
      (void)tray->SetTooltip(BadgeTooltip(*count));
    }
  }
  sink.Ok();
  return true;
}

}  // namespace halvora::app
