#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/router.h"

namespace halvora::app {

// The tooltip that shows `count` unread items: "Halvora — 3 unread", or the
// plain product name for zero or less.
[[nodiscard]] std::string BadgeTooltip(std::int64_t count);

// The program's own commands, those without a service prefix: only
// "set_badge", which puts the unread count into the tray's tooltip.
class AppCommands final : public bridge::CommandHandler {
 public:
  bool HandleCommand(std::string_view command, bridge::Invocation& invocation,
                     bridge::ReplySink& sink) override;
};

}  // namespace halvora::app
