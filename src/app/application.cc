#include "app/application.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

#include "app/fatal.h"
#include "app/main_window.h"
#include "app/page_script.h"
#if defined(HALVORA_DEV_ASSETS)
#include "app/dev_commands.h"
#endif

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
      command_handler_(std::move(builder.command_handler_)),
      arguments_(std::move(builder.arguments_)) {
  shell_->SetAppIdentifier(context_.config.identifier);
  shell_->SetDefaultWindowIcon(context_.config.default_window_icon);
  // The bridge goes first so that every later script can call into it; it
  // holds the invoke key, so top-level frames only.
  shell_->AddInjectedScript({.source = std::move(builder.bridge_script_),
                             .top_frame_only = true});
  // The event script calls into the bridge, so it is a top-frame script
  // too.
  shell_->AddInjectedScript({.source = std::string(EventScript()), .top_frame_only = true});
  for (const auto& service : services_) {
    for (auto& script : service->PageScripts()) {
      shell_->AddInjectedScript(std::move(script));
    }
  }
  InstallBridge();
  shell_->SetWindowEventSink(
      [this](shell::Window& window, const shell::WindowEvent& event) {
        // Pages hear of the event first; the program's own handling (the
        // main window hides on close) does not depend on what they decide.
        events_->OnWindowEvent(window, event);
        for (const auto& listener : listeners_) listener(window, event);
      });
}

void Application::InstallBridge() {
  bridge::RouterConfig config;
  config.asset_scheme = std::string(kAssetScheme);
  config.custom_schemes = {std::string(kIpcScheme), std::string(kAssetScheme)};
  config.invoke_key_matches = [this](std::string_view presented) {
    return invoke_key_.Matches(presented);
  };
  config.granted = [this](const bridge::AccessQuery& q) {
    const auto origin = q.local ? bridge::CallOrigin::Local()
                                : bridge::CallOrigin::Remote(std::string(q.url));
    return !context_.policy.Resolve(q.command, q.window_label, q.webview_label, origin)
                .empty();
  };
  config.has_app_manifest = context_.policy.has_app_manifest();
  config.channel_fetch_command = std::string(kChannelFetchCommand);
  router_ = std::make_unique<bridge::CommandRouter>(std::move(config));
  channels_ = std::make_shared<bridge::ChannelHub>();
  channels_->fetch_command = std::string(kChannelFetchCommand);
#if defined(HALVORA_DEV_ASSETS)
  dev_commands_ = std::make_unique<DevCommands>(command_handler_.get(), channels_);
  router_->SetAppCommands(dev_commands_.get());
#else
  router_->SetAppCommands(command_handler_.get());
#endif
  events_ = std::make_unique<bridge::EventBus>(*shell_);
  channel_fetch_ = std::make_unique<bridge::ChannelFetchService>(channels_);
  router_->AddService(std::string(kEventServiceName), events_.get());
  router_->AddService(std::string(kChannelServiceName), channel_fetch_.get());
  for (const auto& service : services_) {
    if (auto* handler = dynamic_cast<CommandHandler*>(service.get())) {
      router_->AddService(std::string(service->name()), handler);
    }
  }
  transports_ = std::make_unique<bridge::Transports>(*router_);
  transports_->SetChannelFetchCommand(std::string(kChannelFetchCommand));
  // Large and structured replies of the message transport travel through
  // a one-reply channel, which lets the page fetch what is too large to
  // evaluate.
  transports_->SetChannelDelivery(
      [channels = channels_](shell::WebView& view, std::uint32_t callback_id,
                             bridge::InvocationReply reply) {
        bridge::ReplyChannel channel(channels,
                                     {.shell = &view.shell(),
                                      .window_label = view.window_label(),
                                      .webview_label = view.label(),
                                      .callback_id = callback_id},
                                     bridge::ReplyChannel::Kind::kPlain);
        (void)channel.Send(std::move(reply));
      });
  shell_->RegisterSchemeHandler(
      std::string(kIpcScheme),
      [this](shell::WebView& view, shell::SchemeRequest request,
             shell::SchemeResponder respond) {
        transports_->HandleSchemeRequest(view, std::move(request), std::move(respond));
      });
  shell_->RegisterSchemeHandler(
      std::string(kAssetScheme),
      [this](shell::WebView&, shell::SchemeRequest request,
             shell::SchemeResponder respond) {
        ServeAsset(context_.assets, request, respond);
      });
  shell_->SetMessageHandler([this](shell::WebView& view, const std::string& text,
                                   const std::string& page_url) {
    transports_->HandleMessage(view, text, page_url);
  });
}

void ServeAsset(const AssetTable& assets, const shell::SchemeRequest& request,
                const shell::SchemeResponder& respond) {
  std::string path = request.Path();
  if (path == "/") path = "/index.html";
  shell::SchemeResponse response;
  if (const Asset* asset = assets.Find(path)) {
    response.status = 200;
    response.headers.emplace_back("Content-Type", std::string(asset->mime_type));
    response.body.assign(asset->bytes.begin(), asset->bytes.end());
  } else {
    response.status = 404;
    response.headers.emplace_back("Content-Type", "text/plain");
    const std::string_view text = "not found";
    response.body.assign(text.begin(), text.end());
  }
  respond(std::move(response));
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
    AnnounceWindow(**window);
  }
  if (setup_) {
    if (auto done = setup_(*this); !done) {
      Fatal("Failed to setup app: error encountered during setup hook: " +
            done.error().message);
    }
  }
}

void Application::AnnounceWindow(shell::Window& window) {
  const auto app = bridge::DeliveryTarget::App();
  (void)events_->EmitTo(app, bridge::window_events::kWindowCreated,
                        Json{{"label", window.label()}});
  for (shell::WebView* view : window.webviews()) {
    (void)events_->EmitTo(app, bridge::window_events::kWebviewCreated,
                          Json{{"label", view->label()}, {"windowLabel", window.label()}});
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

shell::Service* Application::FindService(std::string_view name) {
  for (const auto& service : services_) {
    if (service->name() == name) return service.get();
  }
  return nullptr;
}

void Application::CleanUpAndExit(int status) {
  RunExitCleanUp();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace halvora::app
