// The command bridge as its two fuzz targets drive it: one headless shell
// for the whole run, a fresh main window for each input, a router whose
// access check the input decides, and one handler whose answer the input
// chooses (at once, later from a worker, or by throwing). The harness
// records what the router and the handler saw and sent, so that each
// target can check what reached the page against it.

#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "bridge/invocation.h"
#include "bridge/router.h"
#include "bridge/transports.h"
#include "shell/headless/headless_shell.h"

namespace halvora::bridge::fuzzing {

// The key the router accepts. Inputs write "$KEY" where they mean it.
inline constexpr char kKey[] = "0123456789abcdefghij";
inline constexpr std::string_view kKeyPlaceholder = "$KEY";
inline constexpr std::string_view kLocalPage = "halvora-app://localhost/";
inline constexpr std::string_view kRemotePage = "http://127.0.0.1:47800/";
inline constexpr std::string_view kChannelFetch =
    "plugin:__halvora-channel|fetch";

[[noreturn]] inline void Die(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "%.*s\n  %.*s\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(detail.size()), detail.data());
  __builtin_trap();
}

inline void Check(bool ok, std::string_view what,
                  std::string_view detail = {}) {
  if (!ok) Die(what, detail);
}

// How the handler answers whatever command reaches it.
enum class Behaviour : std::uint8_t {
  kOkNull,
  kEcho,        // the arguments back: JSON as JSON, bytes as bytes
  kEchoPadded,  // the arguments inside an object too large to embed literally
  kRaw,
  kError,
  kThrow,
  kThrowNonStandard,
  kUnknown,  // not its command: the router answers
  kLaterEcho,
  kLaterRaw,
  kLaterError,
  kReplyThenThrow,
  kHandOffThenThrow,  // a worker replies; the handler throws meanwhile
  kCount,
};

inline Behaviour BehaviourOf(std::uint8_t byte) {
  return static_cast<Behaviour>(byte %
                                static_cast<std::uint8_t>(Behaviour::kCount));
}

// What the handler got and what it sent, for one input. Workers write here,
// hence the lock.
struct Record {
  int handler_calls = 0;
  std::uint32_t callback_id = 0;
  std::uint32_t error_id = 0;
  std::optional<InvocationReply> sent;
  int key_checks = 0;
  bool key_matched = false;
};

class Bridge;

class FuzzHandler final : public CommandHandler {
 public:
  explicit FuzzHandler(Bridge& bridge) : bridge_(bridge) {}
  bool HandleCommand(std::string_view command, Invocation& invocation,
                     ReplySink& sink) override;

 private:
  void Send(ReplySink& sink, InvocationReply reply);
  void Later(ReplySink& sink, InvocationReply reply);

  Bridge& bridge_;
};

class Bridge {
 public:
  Bridge() : shell_(2), handler_(*this) {
    RouterConfig config;
    config.asset_scheme = "halvora-app";
    config.custom_schemes = {"ipc", "halvora-app"};
    config.invoke_key_matches = [this](std::string_view presented) {
      std::lock_guard lock(mutex_);
      ++record_.key_checks;
      record_.key_matched = presented == kKey;
      return record_.key_matched;
    };
    config.granted = [this](const AccessQuery&) { return grant_; };
    config.channel_fetch_command = std::string(kChannelFetch);
    router_ = std::make_unique<CommandRouter>(std::move(config));
    router_->SetAppCommands(&handler_);
    router_->AddService("svc", &handler_);
    router_->AddService("__halvora-channel", &handler_);
    transports_ = std::make_unique<Transports>(*router_);
    transports_->SetChannelFetchCommand(std::string(kChannelFetch));
    shell_.RegisterSchemeHandler(
        "ipc", [this](shell::WebView& view, shell::SchemeRequest request,
                      shell::SchemeResponder respond) {
          transports_->HandleSchemeRequest(view, std::move(request),
                                           std::move(respond));
        });
    shell_.SetMessageHandler([this](shell::WebView& view,
                                    const std::string& text,
                                    const std::string& url) {
      transports_->HandleMessage(view, text, url);
    });
  }

  // Starts an input: a new main window showing `page_url`, nothing recorded.
  shell::headless::HeadlessWebView& Open(std::string_view page_url,
                                         Behaviour behaviour, bool grant) {
    {
      std::lock_guard lock(mutex_);
      record_ = Record();
    }
    behaviour_ = behaviour;
    grant_ = grant;
    shell::WindowConfig config;
    config.label = "main";
    config.url = std::string(page_url);
    auto window = shell_.CreateWindow(config);
    Check(window.has_value(), "cannot create the main window");
    window_ = static_cast<shell::headless::HeadlessWindow*>(*window);
    return window_->webview();
  }

  // Waits for every reply handed to a worker and runs what they queued on
  // the main thread, until neither has anything left.
  void Settle() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return in_flight_ == 0; });
      }
      if (shell_.RunUntilIdle() == 0) {
        std::lock_guard lock(mutex_);
        if (in_flight_ == 0) return;
      }
    }
  }

  void Close() {
    Check(shell_.FireCloseRequest("main"), "cannot close the main window");
    window_ = nullptr;
  }

  Record record() {
    std::lock_guard lock(mutex_);
    return record_;
  }

  shell::headless::HeadlessShell& shell() { return shell_; }
  Transports& transports() { return *transports_; }

 private:
  friend class FuzzHandler;

  shell::headless::HeadlessShell shell_;
  FuzzHandler handler_;
  std::unique_ptr<CommandRouter> router_;
  std::unique_ptr<Transports> transports_;
  shell::headless::HeadlessWindow* window_ = nullptr;
  Behaviour behaviour_ = Behaviour::kOkNull;
  bool grant_ = false;

  std::mutex mutex_;
  std::condition_variable idle_;
  int in_flight_ = 0;
  Record record_;
};

inline Json EchoValue(const Invocation& invocation) {
  if (invocation.is_raw())
    return Json(std::get<std::vector<std::uint8_t>>(invocation.body));
  return std::get<Json>(invocation.body);
}

inline InvocationReply Echo(const Invocation& invocation) {
  if (invocation.is_raw()) {
    return InvocationReply::Raw(
        std::get<std::vector<std::uint8_t>>(invocation.body));
  }
  return InvocationReply::Ok(std::get<Json>(invocation.body));
}

inline bool FuzzHandler::HandleCommand(std::string_view, Invocation& invocation,
                                       ReplySink& sink) {
  {
    std::lock_guard lock(bridge_.mutex_);
    ++bridge_.record_.handler_calls;
    bridge_.record_.callback_id = invocation.callback_id;
    bridge_.record_.error_id = invocation.error_id;
  }
  switch (bridge_.behaviour_) {
    case Behaviour::kOkNull:
      Send(sink, InvocationReply::Ok(nullptr));
      return true;
    case Behaviour::kEcho:
      Send(sink, Echo(invocation));
      return true;
    case Behaviour::kEchoPadded:
      Send(sink, InvocationReply::Ok(Json{{"pad", std::string(10240, ' ')},
                                          {"echo", EchoValue(invocation)}}));
      return true;
    case Behaviour::kRaw:
      Send(sink, InvocationReply::Raw({0, 1, 0xFF}));
      return true;
    case Behaviour::kError:
      Send(sink,
           InvocationReply::Err(Json{{"message", "refused"}, {"code", 7}}));
      return true;
    case Behaviour::kThrow:
      throw std::runtime_error("handler failed");
    case Behaviour::kThrowNonStandard:
      throw 7;
    case Behaviour::kUnknown:
      return false;
    case Behaviour::kLaterEcho:
      Later(sink, Echo(invocation));
      return true;
    case Behaviour::kLaterRaw:
      Later(sink, InvocationReply::Raw({}));
      return true;
    case Behaviour::kLaterError:
      Later(sink, InvocationReply::Err(Json("later")));
      return true;
    case Behaviour::kReplyThenThrow:
      Send(sink, InvocationReply::Ok(Json::array({1, "two"})));
      throw std::runtime_error("after the reply");
    case Behaviour::kHandOffThenThrow:
      Later(sink, InvocationReply::Ok(true));
      throw std::logic_error("after handing the reply off");
    case Behaviour::kCount:
      break;
  }
  return false;
}

inline void FuzzHandler::Send(ReplySink& sink, InvocationReply reply) {
  {
    std::lock_guard lock(bridge_.mutex_);
    bridge_.record_.sent = reply;
  }
  sink.Reply(std::move(reply));
}

inline void FuzzHandler::Later(ReplySink& sink, InvocationReply reply) {
  {
    std::lock_guard lock(bridge_.mutex_);
    bridge_.record_.sent = reply;
    ++bridge_.in_flight_;
  }
  // The pool takes copyable tasks; the sink is move-only.
  auto shared = std::make_shared<ReplySink>(std::move(sink));
  const bool posted =
      bridge_.shell_.workers().Post([this, shared, reply]() mutable {
        shared->Reply(std::move(reply));
        std::lock_guard lock(bridge_.mutex_);
        --bridge_.in_flight_;
        bridge_.idle_.notify_all();
      });
  Check(posted, "the worker pool refused a reply");
}

// Splits `data` at NUL bytes.
inline std::vector<std::string_view> Fields(std::string_view data) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto nul = data.find('\0');
    out.push_back(data.substr(0, nul));
    if (nul == std::string_view::npos) return out;
    data.remove_prefix(nul + 1);
  }
}

// How many arrays a byte wraps around a value: 0 to 199 as they are, then
// steps of 4096 up to about 230,000, deep enough to exhaust any stack that
// recursion over the value would use.
inline std::size_t WrapDepth(std::uint8_t byte) {
  return byte < 200 ? byte : std::size_t{byte - 199u} * 4096;
}

// `text` inside `depth` arrays.
inline std::string Wrapped(std::string_view text, std::size_t depth) {
  return std::string(depth, '[') + std::string(text) + std::string(depth, ']');
}

// How deeply arrays and objects nest in `value` (a scalar: 0). Recursive:
// only for the values an input of a few kilobytes spells out.
inline std::size_t Depth(const Json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, Depth(item));
  return deepest + 1;
}

inline std::string WithKey(std::string_view value) {
  return value == kKeyPlaceholder ? std::string(kKey) : std::string(value);
}

// Undoes the escapes of a single-quoted script string that CallbackScript
// writes: \\, \', \n, \r and \uXXXX for line and paragraph separators.
inline std::optional<std::string> UnescapeSingleQuoted(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' || c == '\n' || c == '\r')
      return std::nullopt;  // ends the literal
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case '\'':
        out += '\'';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'u':
        if (text.substr(i + 1, 4) == "2028") {
          out += "\u2028";
        } else if (text.substr(i + 1, 4) == "2029") {
          out += "\u2029";
        } else {
          return std::nullopt;
        }
        i += 4;
        break;
      default:
        return std::nullopt;
    }
  }
  // A raw separator would have ended the literal in older engines.
  if (text.find("\u2028") != std::string_view::npos ||
      text.find("\u2029") != std::string_view::npos) {
    return std::nullopt;
  }
  return out;
}

// The JSON text a runCallback argument stands for: itself, or what the
// JSON.parse('...') wrapped around it reads.
inline std::string ArgumentJson(std::string_view argument) {
  constexpr std::string_view kOpen = "JSON.parse('";
  constexpr std::string_view kClose = "')";
  if (!argument.starts_with(kOpen)) return std::string(argument);
  Check(argument.ends_with(kClose) &&
            argument.size() >= kOpen.size() + kClose.size(),
        "an unterminated JSON.parse argument", argument);
  auto inner = UnescapeSingleQuoted(argument.substr(
      kOpen.size(), argument.size() - kOpen.size() - kClose.size()));
  Check(inner.has_value(),
        "a JSON.parse argument that is no single script string", argument);
  return *inner;
}

// The JSON text the page must get for `reply`.
inline std::string ExpectedJson(const InvocationReply& reply) {
  switch (reply.kind) {
    case InvocationReply::Kind::kJson:
      return reply.json;
    case InvocationReply::Kind::kRaw:
      return ToJsonText(Json(reply.bytes));
    case InvocationReply::Kind::kError:
      return ToJsonText(reply.error);
  }
  return {};
}

}  // namespace halvora::bridge::fuzzing
