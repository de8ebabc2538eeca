#pragma once

#include <string_view>

namespace halvora::app {

// Exit status of a process ended by Fatal().
inline constexpr int kFatalExitStatus = 70;

// Ends the process at once for a fault that cannot be handled: writes
// `message` as one line to standard error and exits without running exit
// hooks, destructors or atexit handlers, so nothing half-built is saved.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace halvora::app
