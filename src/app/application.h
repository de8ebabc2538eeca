#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "app/invoke_key.h"
#include "base/result.h"
#include "bridge/event_bus.h"
#include "bridge/reply_channel.h"
#include "bridge/router.h"
#include "bridge/transports.h"
#include "shell/service.h"
#include "shell/shell.h"

namespace halvora::app {

class Application;

// The program's set-up step, run once the loop is ready and the configured
// windows exist.
using SetupStep = std::function<Result<void>(Application&)>;
// Sees every event of every window, on the main thread.
using WindowEventListener =
    std::function<void(shell::Window&, const shell::WindowEvent&)>;

using bridge::CommandHandler;

// The scheme of the program's own asset origin ("halvora-app://localhost"):
// pages served from it are local pages.
inline constexpr std::string_view kAssetScheme = "halvora-app";
// The custom scheme of the command transport.
inline constexpr std::string_view kIpcScheme = "ipc";

// The names no service may take: the namespaces of the built-in commands.
inline constexpr std::string_view kReservedServiceNames[] = {"core", "shell"};

// Collects what start-up decides before the application exists: the invoke
// key, the bridge script, the services in order, and the program's hooks.
class Builder {
 public:
  Builder(InvokeKey invoke_key, std::string bridge_script);

  // Appends `service`. A service of the same name already registered is
  // removed first, so the newer one ends up last. A reserved name is a
  // programming error and ends the process.
  void RegisterService(std::unique_ptr<shell::Service> service);
  void SetSetupStep(SetupStep step) { setup_ = std::move(step); }
  void AddWindowEventListener(WindowEventListener listener) {
    listeners_.push_back(std::move(listener));
  }
  void SetCommandHandler(std::unique_ptr<CommandHandler> handler) {
    command_handler_ = std::move(handler);
  }
  // The process's command line, the program's path first, for the services
  // that read it.
  void SetArguments(std::vector<std::string> arguments) {
    arguments_ = std::move(arguments);
  }

  [[nodiscard]] const std::vector<std::unique_ptr<shell::Service>>& services()
      const {
    return services_;
  }
  [[nodiscard]] const InvokeKey& invoke_key() const { return invoke_key_; }
  [[nodiscard]] const std::string& bridge_script() const {
    return bridge_script_;
  }
  [[nodiscard]] std::size_t window_event_listener_count() const {
    return listeners_.size();
  }
  [[nodiscard]] bool has_setup_step() const { return bool(setup_); }
  [[nodiscard]] const CommandHandler* command_handler() const {
    return command_handler_.get();
  }

 private:
  friend class Application;
  InvokeKey invoke_key_;
  std::string bridge_script_;
  std::vector<std::unique_ptr<shell::Service>> services_;
  SetupStep setup_;
  std::vector<WindowEventListener> listeners_;
  std::unique_ptr<CommandHandler> command_handler_;
  std::vector<std::string> arguments_;
};

// The running program: owns the shell (event loop, windows, tray), the
// services, the configuration and the hooks.
class Application final : public shell::AppHandle {
 public:
  // Builds the application on the calling thread, which becomes the main
  // thread: installs the page scripts and the window-event listeners, then
  // starts every service in registration order. A service that fails to
  // start fails the build, naming the service.
  [[nodiscard]] static Result<std::unique_ptr<Application>> Build(
      Builder builder, Context context, std::unique_ptr<shell::Shell> shell);

  ~Application() override;

  // Runs the event loop until exit is requested. At its ready event creates
  // the configured windows and runs the set-up step; a failure of either
  // ends the process ("Failed to setup app: ..."). After the loop: every
  // service's exit hook in order, then the shell's clean-up. Returns the
  // requested exit status.
  [[nodiscard]] int Run();

  // shell::AppHandle
  shell::Shell& shell() override { return *shell_; }
  bool Exit(int status) override;
  [[nodiscard]] const Json* ServiceSettings(std::string_view name) const override {
    return context_.config.ServiceSettings(name);
  }
  void ShowMainWindow() override;
  [[nodiscard]] const std::optional<shell::RgbaImage>& DefaultWindowIcon()
      const override {
    return context_.config.default_window_icon;
  }
  [[noreturn]] void CleanUpAndExit(int status) override;
  [[nodiscard]] const std::vector<std::string>& Arguments() const override {
    return arguments_;
  }
  [[nodiscard]] std::string_view Identifier() const override {
    return context_.config.identifier;
  }
  [[nodiscard]] shell::Service* FindService(std::string_view name) override;
  [[nodiscard]] Result<void> EmitEvent(std::string_view name,
                                       const Json& payload) override {
    return events_->Emit(name, payload);
  }

  [[nodiscard]] bridge::EventBus& events() { return *events_; }
  // What reply channels share: the queue of bodies waiting to be fetched.
  [[nodiscard]] const std::shared_ptr<bridge::ChannelHub>& channels() const {
    return channels_;
  }
  [[nodiscard]] const AppConfig& config() const { return context_.config; }
  [[nodiscard]] const Context& context() const { return context_; }
  // Immutable for the whole run, so any thread may read it without a lock.
  [[nodiscard]] const bridge::AccessPolicy& policy() const {
    return context_.policy;
  }
  [[nodiscard]] const InvokeKey& invoke_key() const { return invoke_key_; }
  [[nodiscard]] const std::vector<std::unique_ptr<shell::Service>>& services()
      const {
    return services_;
  }
  [[nodiscard]] CommandHandler* command_handler() const {
    return command_handler_.get();
  }

 private:
  Application(Builder builder, Context context,
              std::unique_ptr<shell::Shell> shell);
  void OnReady();
  // Tells native listeners of a window and its web views, once created.
  void AnnounceWindow(shell::Window& window);
  // Every service's exit hook in order, then the shell's clean-up.
  void RunExitCleanUp();
  // The command bridge: router, transports, and the schemes they serve.
  void InstallBridge();

  Context context_;
  std::unique_ptr<shell::Shell> shell_;
  InvokeKey invoke_key_;
  std::vector<std::unique_ptr<shell::Service>> services_;
  SetupStep setup_;
  std::vector<WindowEventListener> listeners_;
  std::unique_ptr<CommandHandler> command_handler_;
  std::vector<std::string> arguments_;
  std::shared_ptr<bridge::ChannelHub> channels_;
  std::unique_ptr<bridge::EventBus> events_;
  std::unique_ptr<bridge::ChannelFetchService> channel_fetch_;
  // Development builds: the end-to-end tests' commands, ahead of ours.
  std::unique_ptr<CommandHandler> dev_commands_;
  std::unique_ptr<bridge::CommandRouter> router_;
  std::unique_ptr<bridge::Transports> transports_;
};

// Answers a request to the asset scheme from the packaged front end.
void ServeAsset(const AssetTable& assets, const shell::SchemeRequest& request,
                const shell::SchemeResponder& respond);

}  // namespace halvora::app
