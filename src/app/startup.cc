/*
 * Runs the program's start-up in two stages. PrepareBuilder draws the invoke key, builds the
 * bridge script from it, registers one service per name in kServiceOrder, and installs the tray
 * setup step, the close-to-hide window listener and the command handler. RunApplication builds the
 * compiled-in context on a thread with a stack of its own, builds the Application from the
 * builder, that context and the shell, and runs its loop. Main chains the two stages. Any failure
 * along the way goes to Fatal, so the callers only ever see an exit status.
 */
#include "app/startup.h"

#include <fmt/format.h>

#include "app/fatal.h"
#include "app/app_commands.h"
#include "app/main_window.h"
#include "app/page_script.h"
#include "base/thread.h"
#include "desktop/deep_link.h"
#include "desktop/single_instance.h"
#include "desktop/tray.h"

namespace halvora::app {
namespace {

// Stands in for a service whose subsystem is not built yet, so that the
// registration order and names already hold.
class PlaceholderService final : public shell::Service {
 public:
  // The view is kept, not copied; the names passed in come from kServiceOrder, which has static
  // storage.
  explicit PlaceholderService(std::string_view name) : name_(name) {}
  [[nodiscard]] std::string_view name() const override { return name_; }

 private:
  std::string_view name_;
};



}  // namespace

Builder PrepareBuilder(std::vector<std::string> arguments) {
  // The key has to exist before the script, because the script carries the key's text.
  auto key = InvokeKey::Generate();
  if (!key) Fatal("unable to draw the invoke key: " + key.error().message);
  // MakeBridgeScript returns its own string, so moving the key into the builder afterwards leaves
  // the script's copy of the key intact.
  std::string script = MakeBridgeScript(key->text());
  Builder builder(std::move(*key), std::move(script));
  // Only two names get real services and every other name gets a placeholder, so one service is
  // registered per entry and the registration order follows kServiceOrder exactly.
  for (std::string_view name : kServiceOrder) {
    if (name == desktop::kSingleInstanceServiceName) {
      builder.RegisterService(std::make_unique<desktop::InstanceGuard>());
    } else if (name == desktop::kDeepLinkServiceName) {
      builder.RegisterService(std::make_unique<desktop::DeepLinkHandler>());
    } else {
      builder.RegisterService(std::make_unique<PlaceholderService>(name));
    }
  }
  builder.SetArguments(std::move(arguments));
  // Tray installation is deferred to a setup step that receives the built Application.
  builder.SetSetupStep([](Application& app) { return desktop::InstallTray(app); });
  // Installed once for the builder, so closing any window hides it rather than destroying it.
  builder.AddWindowEventListener(HideOnClose);
  builder.SetCommandHandler(std::make_unique<AppCommands>());
  return builder;
}

// The outer result reports whether the thread could be created, and the inner one whether
// BuildContext succeeded.
Result<Result<Context>> BuildContextOnThread(std::size_t stack_bytes) {
  return RunOnNewThreadFor<Result<Context>>("generate-context", stack_bytes,
                                            BuildContext);
}

int RunApplication(Builder builder, std::unique_ptr<shell::Shell> shell,
                   std::size_t context_stack_bytes) {
  auto built = BuildContextOnThread(context_stack_bytes);
  if (!built) {
    Fatal("unable to create thread with 8MiB stack: " + built.error().message);
  }
  // The compiled-in texts failed to parse: a fault of the build itself.
  if (!*built) Fatal("invalid compiled-in configuration: " + built->error().message);
  auto app = Application::Build(std::move(builder), std::move(**built),
                                std::move(shell));
  if (!app) Fatal("error while running Halvora desktop: " + app.error().message);
  // The loop's return value becomes the process exit status.
  return (*app)->Run();
}

int Main(std::unique_ptr<shell::Shell> shell, std::vector<std::string> arguments) {
  // The context thread gets the default kContextStackBytes here.
  return RunApplication(PrepareBuilder(std::move(arguments)), std::move(shell));
}

}  // namespace halvora::app
