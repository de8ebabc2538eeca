/*
 * Reads the configured link schemes at start-up, takes a URL argument of one of them as the
 * current link, and answers the pages' deep-link commands. Initialize stores the app handle, makes
 * the desktop registry when none was given, fills schemes_ from the "desktop" settings and then
 * examines the process's own command line. HandleCommandLine stores the link under links_mutex_
 * and emits kNewUrlEvent; "get_current" reads it back through CurrentLinks. The registry commands
 * validate and lower-case the scheme, then call the registry on the worker pool through RunAsync,
 * which also carries the reply.
 */
#include "desktop/deep_link.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/code_points.h"
#include "base/json.h"
#include "base/url.h"
#include "bridge/args.h"

namespace halvora::desktop {
namespace {

// The schemes of one protocol record, {"schemes": [...]}.
void AddSchemes(const Json& record, std::vector<std::string>& out) {
  // Records that are not objects, that lack "schemes" or whose "schemes" is not an array add
  // nothing, and non-string entries are skipped, so bad settings never fail start-up.
  if (!record.is_object()) return;
  const auto found = record.find("schemes");
  if (found == record.end() || !found->is_array()) return;
  for (const Json& scheme : *found) {
    if (scheme.is_string()) out.push_back(scheme.get<std::string>());
  }
}

}  // namespace

bool IsValidScheme(std::string_view scheme) {
  // For example "web+app" passes, while "1app" fails on its first character and "" fails at once.
  if (scheme.empty() || !IsAsciiAlpha(static_cast<unsigned char>(scheme.front()))) return false;
  return std::ranges::all_of(scheme, [](unsigned char c) {
    return IsAsciiAlphanumeric(c) || c == '+' || c == '-' || c == '.';
  });
}

DeepLinkHandler::DeepLinkHandler(std::unique_ptr<SchemeRegistry> registry)
    : registry_(std::move(registry)) {}

Result<void> DeepLinkHandler::Initialize(shell::AppHandle& app) {
  app_ = &app;
  if (!registry_)
    registry_ = MakeXdgSchemeRegistry(std::string(app.Identifier()));
  // The entry for desktop systems is one protocol record or a list of them.
  if (const Json* settings = app.ServiceSettings(kDeepLinkServiceName);
      settings != nullptr && settings->is_object()) {
    if (const auto desktop = settings->find("desktop");
        desktop != settings->end()) {
      std::vector<std::string> schemes;
      if (desktop->is_array()) {
        for (const Json& record : *desktop) AddSchemes(record, schemes);
      } else {
        AddSchemes(*desktop, schemes);
      }
      // Set even when no record yields a scheme, so command lines are then examined but match
      // nothing.
      schemes_ = std::move(schemes);
    }
  }
  HandleCommandLine(app.Arguments());
  return {};
}

void DeepLinkHandler::HandleCommandLine(
    const std::vector<std::string>& arguments) {
  if (!schemes_ || arguments.size() != 2) return;
  auto url = Url::Parse(arguments[1]);
  if (!url) return;
  // The parser has lower-cased the scheme; the configured names are
  // compared exactly.
  if (std::ranges::find(*schemes_, url->scheme()) == schemes_->end()) return;
  std::string link = url->href();
  {
    // HandleCommandLine can run on a hand-off from a later launch while "get_current" reads on a
    // worker thread, so both sides take this lock.
    std::lock_guard lock(links_mutex_);
    // Replaces any earlier link, which keeps the list at one element.
    current_links_ = std::vector<std::string>{link};
  }
  // At start-up no page exists yet; pages ask with "get_current" instead.
  if (app_ != nullptr) (void)app_->EmitEvent(kNewUrlEvent, Json::array({link}));
}

std::optional<std::vector<std::string>> DeepLinkHandler::CurrentLinks() const {
  std::lock_guard lock(links_mutex_);
  return current_links_;
}

void DeepLinkHandler::RunAsync(bridge::ReplySink& sink,
                               std::function<void(bridge::ReplySink&)> task) {
  if (app_ == nullptr) {
    sink.Error("the deep-link service has not started");
    return;
  }
  // The pool's tasks must be copyable; the sink is not.
  auto shared = std::make_shared<bridge::ReplySink>(std::move(sink));
  // If the pool refuses the task and nothing has replied yet, the page still gets an error instead
  // of waiting forever.
  const bool posted = app_->shell().workers().Post(
      [shared, task = std::move(task)] { task(*shared); });
  if (!posted && !shared->used()) shared->Error("the program is shutting down");
}

bool DeepLinkHandler::HandleCommand(std::string_view command,
                                    bridge::Invocation& invocation,
                                    bridge::ReplySink& sink) {
  if (command == "get_current") {
    RunAsync(sink, [this](bridge::ReplySink& reply) {
      const auto links = CurrentLinks();
      // Before any link is accepted the reply is JSON null, not an empty array.
      reply.Ok(links ? Json(*links) : Json(nullptr));
    });
    return true;
  }
  if (command != "register" && command != "unregister" &&
      command != "is_registered") {
    // Commands not handled here are declined by returning false.
    return false;
  }
  auto protocol = bridge::ArgString(invocation, command, "protocol");
  if (!protocol) {
    sink.Error(protocol.error().message);
    return true;
  }
  // The scheme becomes part of a file name and a settings key: refuse
  // anything that is not a scheme before it comes near the disk.
  if (!IsValidScheme(*protocol)) {
    sink.Error(
        fmt::format("invalid URL scheme `{}`: a scheme is an ASCII letter "
                    "followed by ASCII letters, digits, \"+\", \"-\" or \".\"",
                    *protocol));
    return true;
  }
  // Schemes are case-insensitive; links arrive with theirs in lower case.
  std::string scheme = std::move(*protocol);
  // Only ASCII letters need folding, since IsValidScheme has already refused everything else:
  // "Web+App" becomes "web+app".
  std::ranges::transform(scheme, scheme.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // A local copy of the shared pointer lets the worker task keep the registry alive for its whole
  // run.
  std::shared_ptr<SchemeRegistry> registry = registry_;
  if (!registry) {
    sink.Error("the deep-link service has not started");
    return true;
  }
  const std::string name(command);
  // The command view is copied into a string first because the task runs later on another thread.
  RunAsync(sink, [registry, scheme, name](bridge::ReplySink& reply) {
    if (name == "is_registered") {
      auto registered = registry->IsRegistered(scheme);
      if (registered)
        reply.Ok(*registered);
      else
        reply.Error(registered.error().message);
      return;
    }
    auto done = name == "register" ? registry->Register(scheme)
                                   : registry->Unregister(scheme);
    if (done)
      reply.Ok();
    else
      reply.Error(done.error().message);
  });
  return true;
}

}  // namespace halvora::desktop
