#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "app/application.h"
#include "shell/shell.h"

namespace halvora::app {

// The names of the services, in the order they are registered.
inline constexpr std::string_view kServiceOrder[] = {
    "single-instance", "window-state", "notification",
    "updater",         "deep-link",    "global-shortcut"};

// Stack of the thread that builds the compiled-in context.
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// The first start-up steps: draws the invoke key, fills the bridge script,
// registers the services in their fixed order and installs the program's
// hooks, and keeps the process's command line (`arguments`, the program's
// path first) for the services that read it. Ends the process if the kernel
// gives no random bytes.
[[nodiscard]] Builder PrepareBuilder(std::vector<std::string> arguments = {});

// Builds the context on a thread of its own with a stack of `stack_bytes`
// and waits for it. Fails only when the thread cannot be created.
[[nodiscard]] Result<Result<Context>> BuildContextOnThread(
    std::size_t stack_bytes);

// The rest of start-up and the whole run: builds the context and the
// application, runs the loop, and returns the exit status. Every failure
// on the way ends the process with its message.
[[nodiscard]] int RunApplication(Builder builder,
                                 std::unique_ptr<shell::Shell> shell,
                                 std::size_t context_stack_bytes =
                                     kContextStackBytes);

// The program: PrepareBuilder, then RunApplication on `shell`.
[[nodiscard]] int Main(std::unique_ptr<shell::Shell> shell,
                       std::vector<std::string> arguments = {});

}  // namespace halvora::app
