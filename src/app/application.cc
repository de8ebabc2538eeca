#include "app/application.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

#include "app/fatal.h"
#include "app/main_window.h"

namespace halvora::app {

Builder::Builder(InvokeKey invoke_key, std::string bridge_script)
    : invoke_key_(std::move(invoke_key)),
      bridge_script_(std::move(bridge_script)) {}

void Builder::RegisterService(std::unique_ptr<shell::Service> service) {
  const std::string_view name = service->name();
  for (std::string_view reserved : kReservedServiceNames) {
    if (name == reserved) {
      Fatal(fmt::format(
          "valid plugin names exclude the reserved names \"core\" and "
          "\"shell\": cannot register \"{}\"",
          name));
    }
  }
  std::erase_if(services_, [&](const auto& s) { return s->name() == name; });
  services_.push_back(std::move(service));
}

Application::Application(Builder builder, Context context,
                         std::unique_ptr<shell::Shell> shell)
    : context_(std::move(context)),
      shell_(std::move(shell)),
      invoke_key_(std::move(builder.invoke_key_)),
      services_(std::move(builder.services_)),
      setup_(std::move(builder.setup_)),
      listeners_(std::move(builder.listeners_)),
      command_handler_(std::move(builder.command_handler_)) {
  shell_->SetAppIdentifier(context_.config.identifier);
  shell_->SetDefaultWindowIcon(context_.config.default_window_icon);
  // The bridge goes first so that every later script can call into it; it
  // holds the invoke key, so top-level frames only.
  shell_->AddInjectedScript({.source = std::move(builder.bridge_script_),
                             .top_frame_only = true});
  for (const auto& service : services_) {
    for (auto& script : service->PageScripts()) {
      shell_->AddInjectedScript(std::move(script));
    }
  }
  shell_->SetWindowEventSink(
      [this](shell::Window& window, const shell::WindowEvent& event) {
        for (const auto& listener : listeners_) listener(window, event);
      });
}

Application::~Application() {
  // Windows and trays call back into the listeners while they go away.
  if (shell_) shell_->SetWindowEventSink(nullptr);
}

Result<std::unique_ptr<Application>> Application::Build(
    Builder builder, Context context, std::unique_ptr<shell::Shell> shell) {
  if (!shell) return Fail("no shell");
  std::unique_ptr<Application> app(
      new Application(std::move(builder), std::move(context), std::move(shell)));
  for (const auto& service : app->services_) {
    if (auto started = service->Initialize(*app); !started) {
      return Fail(fmt::format("service \"{}\" failed to start: {}",
                              service->name(), started.error().message));
    }
  }
  return app;
}

bool Application::Exit(int status) { return shell_->Exit(status); }

void Application::OnReady() {
  for (const auto& entry : context_.config.windows) {
    if (!entry.create) continue;
    auto window = shell_->CreateWindow(entry);
    if (!window) Fatal("Failed to setup app: " + window.error().message);
    for (const auto& service : services_) {
      service->OnWindowCreated(*this, **window);
    }
  }
  if (setup_) {
    if (auto done = setup_(*this); !done) {
      Fatal("Failed to setup app: error encountered during setup hook: " +
            done.error().message);
    }
  }
}

int Application::Run() {
  const int status = shell_->Run([this](shell::RunEvent event) {
    if (event == shell::RunEvent::kReady) OnReady();
  });
  RunExitCleanUp();
  return status;
}

void Application::RunExitCleanUp() {
  for (const auto& service : services_) service->OnExit(*this);
  shell_->Cleanup();
}

void Application::ShowMainWindow() { app::ShowMainWindow(*this); }

void Application::CleanUpAndExit(int status) {
  RunExitCleanUp();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace halvora::app
