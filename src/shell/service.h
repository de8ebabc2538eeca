#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/shell.h"

namespace halvora::shell {

class Service;

// What a service may ask of the running application.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  [[nodiscard]] virtual Shell& shell() = 0;
  // Asks the application to end with `status` (see Shell::Exit).
  virtual bool Exit(int status) = 0;
  // The compiled-in settings of the named service, or nullptr.
  [[nodiscard]] virtual const Json* ServiceSettings(
      std::string_view name) const = 0;
  // Brings the main window to the front from wherever it is.
  virtual void ShowMainWindow() = 0;
  // The program's icon, for windows and the tray.
  [[nodiscard]] virtual const std::optional<RgbaImage>& DefaultWindowIcon()
      const = 0;
  // For when Exit() cannot be delivered because the loop is gone: runs the
  // exit clean-up now and ends the process with `status`.
  [[noreturn]] virtual void CleanUpAndExit(int status) = 0;
  // Emits the named event to every page and native listener that listens
  // for it. Callable from any thread. A program without an event bus (as in
  // some tests) delivers nothing.
  [[nodiscard]] virtual Result<void> EmitEvent(std::string_view /*name*/,
                                               const Json& /*payload*/) {
    return {};
  }
  // The process's command line, the program's path first.
  [[nodiscard]] virtual const std::vector<std::string>& Arguments() const {
    static const std::vector<std::string> kNone;
    return kNone;
  }
  // The application identifier ("com.example.app"), which names the
  // program's per-user system objects.
  [[nodiscard]] virtual std::string_view Identifier() const { return {}; }
  // The registered service of that name, or nullptr.
  [[nodiscard]] virtual Service* FindService(std::string_view /*name*/) {
    return nullptr;
  }
};

// A named unit of the program with hooks into the application's life:
// started in registration order once the application is built, told of
// each window created, and stopped at exit.
class Service {
 public:
  virtual ~Service() = default;

  [[nodiscard]] virtual std::string_view name() const = 0;

  // Scripts this service injects into every page.
  [[nodiscard]] virtual std::vector<InjectedScript> PageScripts() const {
    return {};
  }
  // Start-up. An error here ends start-up.
  [[nodiscard]] virtual Result<void> Initialize(AppHandle& /*app*/) {
    return {};
  }
  virtual void OnWindowCreated(AppHandle& /*app*/, Window& /*window*/) {}
  virtual void OnExit(AppHandle& /*app*/) {}
};

}  // namespace halvora::shell
