#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/invocation.h"
#include "shell/webview.h"

namespace halvora {
class Url;
}

namespace halvora::bridge {

// Handles the commands of one service, or the program's own. Answers false,
// without replying, for a command it does not know.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual bool HandleCommand(std::string_view command, Invocation& invocation,
                             ReplySink& sink) = 0;
};

// What the access check is asked for one invocation.
struct AccessQuery {
  std::string_view command;  // the full name as the page gave it
  std::string_view window_label;
  std::string_view webview_label;
  bool local = false;
  std::string_view url;  // the caller, for remote pages
};

struct RouterConfig {
  // The program's own asset origin: its pages are local.
  std::string asset_scheme;
  std::string asset_host = "localhost";
  // Custom schemes registered for the web views ("ipc", the asset scheme).
  std::vector<std::string> custom_schemes;
  std::function<bool(std::string_view presented)> invoke_key_matches;
  // Whether the access policy grants the call.
  std::function<bool(const AccessQuery&)> granted;
  // Whether the program ships an access manifest for its own commands.
  bool has_app_manifest = false;
  // Never refused: pages must always be able to collect large replies.
  std::string channel_fetch_command;
};

// The native end of the page bridge: classifies the caller, checks the
// invoke key and the access policy, and delivers each invocation to the
// service or program handler that owns it.
class CommandRouter {
 public:
  explicit CommandRouter(RouterConfig config) : config_(std::move(config)) {}

  void SetAppCommands(CommandHandler* handler) { app_commands_ = handler; }
  // Services are searched in the order added.
  void AddService(std::string name, CommandHandler* handler) {
    services_.emplace_back(std::move(name), handler);
  }

  void Dispatch(shell::WebView& view, Invocation invocation, ReplySink sink);

  // A page of the program's own (served from its asset origin) rather than
  // a remote one.
  [[nodiscard]] bool IsLocal(std::string_view url) const;

 private:
  void Deliver(Invocation& invocation, ReplySink& sink);

  RouterConfig config_;
  CommandHandler* app_commands_ = nullptr;
  std::vector<std::pair<std::string, CommandHandler*>> services_;
};

}  // namespace halvora::bridge
