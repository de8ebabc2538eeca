/*
 * Routes each page invocation to the code that answers it. Dispatch first binds the invocation to
 * its calling view and drops it without a reply if the invoke key does not match. It then asks the
 * access policy, unless the call is exempt. Deliver picks the program's handler, or a named
 * service for commands with the "plugin:" prefix, and runs it. Exceptions and commands no handler
 * claims are turned into error replies on the sink.
 */
#include "bridge/router.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>

#include "base/url.h"

namespace halvora::bridge {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

bool CommandRouter::IsLocal(std::string_view url_text) const {
  // A URL that does not parse counts as remote.
  auto url = Url::Parse(url_text);
  if (!url) return false;
  const std::string host = url->hostname();
  // The asset origin itself, which is also the application's base URL.
  if (url->scheme() == config_.asset_scheme && host == config_.asset_host) return true;
  // "<scheme>.localhost" for a scheme the program registered itself.
  constexpr std::string_view kLocalhost = ".localhost";
  if (url->scheme() == config_.asset_scheme && host.size() > kLocalhost.size() &&
      host.ends_with(kLocalhost)) {
    const std::string name = host.substr(0, host.size() - kLocalhost.size());
    for (const auto& scheme : config_.custom_schemes) {
      if (scheme == name) return true;
    }
  }
  return false;
}

void CommandRouter::Dispatch(shell::WebView& view, Invocation invocation,
                             ReplySink sink) {
  // Classified from the URL the transport recorded: the Origin header or the page address.
  const bool local = IsLocal(invocation.url);
  invocation.shell = &view.shell();
  invocation.window_label = view.window_label();
  invocation.webview_label = view.label();

  // An unset matcher rejects every call.
  if (!config_.invoke_key_matches || !config_.invoke_key_matches(invocation.invoke_key)) {
    // No reply at all: a page without the key learns nothing, not even that
    // the command exists. Neither key is written out.
    std::fputs("dropped a page invocation that presented an invalid invoke key\n",
               stderr);
    return;
  }

  const std::string& command = invocation.command;
  const bool bare = !command.starts_with(kPluginPrefix);
  // Local bare commands skip the check only when the program ships no manifest. The fetch command
  // always skips it.
  const bool check_skipped = (local && bare && !config_.has_app_manifest) ||
                             command == config_.channel_fetch_command;
  if (!check_skipped) {
    const AccessQuery query{.command = command,
                            .window_label = view.window_label(),
                            .webview_label = view.label(),
                            .local = local,
                            .url = invocation.url};
    // An unset policy refuses every checked call.
    if (!config_.granted || !config_.granted(query)) {
      sink.Error(fmt::format("Command {} not allowed by ACL", command));
      return;
    }
  }
  Deliver(invocation, sink);
}

void CommandRouter::Deliver(Invocation& invocation, ReplySink& sink) {
  const std::string full = invocation.command;
  CommandHandler* handler = app_commands_;
  std::string command = full;
  if (full.starts_with(kPluginPrefix)) {
    // "plugin:fs|read" targets service "fs" with command "read". "plugin:fs" alone gives an empty
    // command, which the service is still asked to handle.
    const std::string_view rest = std::string_view(full).substr(kPluginPrefix.size());
    const auto bar = rest.find('|');
    const std::string service(rest.substr(0, bar));
    std::string_view part =
        bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    part = part.substr(0, part.find('|'));  // anything after a second "|" is ignored
    command = std::string(part);
    handler = nullptr;
    for (const auto& [name, h] : services_) {
      if (name == service) {
        handler = h;
        break;
      }
    }
    if (handler == nullptr) {
      sink.Error(fmt::format("plugin {} not found", service));
      return;
    }
    // From here the handler sees the short name both as its argument and in the invocation.
    invocation.command = command;
  }
  bool handled = false;
  // The bridge's edge: nothing a handler throws reaches the event loop.
  try {
    // With no program handler set, every bare command ends as not found.
    handled = handler != nullptr && handler->HandleCommand(command, invocation, sink);
  } catch (const std::exception& e) {
    sink.Error(e.what());
    return;
  } catch (...) {
    sink.Error("command failed");
    return;
  }
  // For plugin calls the message names the short command, not the full one.
  if (!handled) sink.Error(fmt::format("Command {} not found", command));
}

}  // namespace halvora::bridge
