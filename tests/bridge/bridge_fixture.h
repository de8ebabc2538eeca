/*
 * Test scaffolding for the bridge. It builds a headless shell with one window labelled main, a
 * CommandRouter with three RecordingHandler instances (for app commands, the svc service and the
 * channel service), and Transports that receive both the window's ipc scheme requests and its
 * posted messages. The router's grant callback logs every access query into queries and answers
 * with grant_all, so a test controls permission by setting that field before it sends. Send pushes
 * a request through the window's web view and captures the response. Post and GoodHeaders build
 * requests that carry the key the router's matcher accepts and an origin on the configured asset
 * scheme.
 */
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/router.h"
#include "bridge/transports.h"
#include "shell/headless/headless_shell.h"

namespace halvora::bridge::testing {

// Invoke key the fixture's router accepts. GoodHeaders sends it, and any other value fails
// invoke_key_matches.
inline constexpr char kKey[] = "0123456789abcdefghij";

// A handler that records what reaches it and answers as told.
class RecordingHandler final : public CommandHandler {
 public:
  // Returning false for "unknown" leaves the command unhandled. Every other command is recorded
  // before it answers, so seen also holds commands that fail or throw.
  bool HandleCommand(std::string_view command, Invocation& invocation,
                     ReplySink& sink) override {
    if (command == "unknown") return false;
    seen.push_back(invocation);
    // Stores the name in the copy so tests can check which command each recorded invocation was
    // for.
    seen.back().command = std::string(command);
    if (command == "raw") {
      sink.Reply(InvocationReply::Raw({1, 2, 3}));
    } else if (command == "fail") {
      sink.Error("it failed");
    } else if (command == "big") {
      Json big = Json::object();
      // 20000 characters, well above the 8192-byte JSON size that the reply channel tests show
      // being fetched rather than evaluated.
      big["text"] = std::string(20000, 'x');
      sink.Ok(big);
    } else if (command == "object") {
      sink.Ok(Json{{"a", 1}});
    } else if (command == "throws") {
      // Throws after being recorded, so tests can see how an exception escaping a handler is
      // turned into a reply.
      throw std::runtime_error("boom");
    } else {
      sink.Ok();
    }
    return true;
  }
  std::vector<Invocation> seen;
};

// A headless main window wired to a router and both transports.
struct BridgeFixture {
  // The router is built before Transports, which takes a reference to it. The shell handlers
  // capture this and look up transports on every call, so router and transports can be replaced
  // together after construction, as ChannelFixture does.
  BridgeFixture() {
    RouterConfig config;
    config.asset_scheme = "halvora-app";
    config.custom_schemes = {"ipc", "halvora-app"};
    config.invoke_key_matches = [](std::string_view k) { return k == kKey; };
    // Logs each query as the command followed by local or remote. It answers with grant_all as it
    // stands at call time, so a test may flip it after construction.
    config.granted = [this](const AccessQuery& q) {
      queries.push_back(std::string(q.command) + (q.local ? " local" : " remote"));
      return grant_all;
    };
    // The fetch command is set both here and on the transports below, so the router and the
    // transport agree on which command is a channel fetch.
    config.channel_fetch_command = "plugin:__halvora-channel|fetch";
    router = std::make_unique<CommandRouter>(std::move(config));
    router->SetAppCommands(&app);
    router->AddService("svc", &service);
    router->AddService("__halvora-channel", &channel);
    transports = std::make_unique<Transports>(*router);
    transports->SetChannelFetchCommand("plugin:__halvora-channel|fetch");
    shell.RegisterSchemeHandler("ipc", [this](shell::WebView& v, shell::SchemeRequest r,
                                              shell::SchemeResponder respond) {
      transports->HandleSchemeRequest(v, std::move(r), std::move(respond));
    });
    shell.SetMessageHandler([this](shell::WebView& v, const std::string& text,
                                   const std::string& url) {
      transports->HandleMessage(v, text, url);
    });
    shell::WindowConfig entry;
    entry.label = "main";
    entry.url = "http://127.0.0.1:47800/";
    // CreateWindow's result is dereferenced without a check, and the static_cast relies on the
    // headless shell creating HeadlessWindow objects.
    window = static_cast<shell::headless::HeadlessWindow*>(*shell.CreateWindow(entry));
  }

  // Sends a POST (or `method`) and returns the response, if one came.
  std::optional<shell::SchemeResponse> Send(shell::SchemeRequest request) {
    std::optional<shell::SchemeResponse> response;
    // The responder is expected to run during FeedSchemeRequest. If it does not, the returned
    // optional stays empty.
    EXPECT_TRUE(window->webview().FeedSchemeRequest(
        std::move(request), [&](shell::SchemeResponse r) { response = std::move(r); }));
    return response;
  }

  // The command is placed in the URI path as given, so callers percent-encode characters such as :
  // and |, as ChannelFixture::Fetch does.
  static shell::SchemeRequest Post(std::string command, shell::HeaderList headers,
                                   std::string body = "") {
    return {.method = "POST",
            .uri = "ipc://localhost/" + command,
            .headers = std::move(headers),
            .body = {body.begin(), body.end()}};
  }

  // Callback id 11 and error id 12 are what the reply scripts will name. Tests pass another origin
  // to exercise remote pages.
  static shell::HeaderList GoodHeaders(std::string origin = "halvora-app://localhost") {
    return {{"Content-Type", "application/json"},
            {"Halvora-Callback", "11"},
            {"Halvora-Error", "12"},
            {"Halvora-Invoke-Key", kKey},
            {"Origin", std::move(origin)}};
  }

  const std::vector<std::string>& Evaluated() { return window->webview().evaluated_scripts(); }

  shell::headless::HeadlessShell shell;
  shell::headless::HeadlessWindow* window = nullptr;
  RecordingHandler app;
  RecordingHandler service;
  RecordingHandler channel;
  std::unique_ptr<CommandRouter> router;
  std::unique_ptr<Transports> transports;
  // False by default, so every permission query is refused unless a test sets it.
  bool grant_all = false;
  std::vector<std::string> queries;
};

inline std::string Text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

inline std::string HeaderOf(const shell::SchemeResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "<none>";
}

}  // namespace halvora::bridge::testing
