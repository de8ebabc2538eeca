#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "bridge/invocation.h"
#include "bridge/router.h"

namespace halvora::shell {
class Shell;
}

namespace halvora::bridge {

// Messages below these sizes are evaluated in the page directly; larger ones
// are stored and fetched by the page over the custom scheme, because
// evaluating large literals is slow.
inline constexpr std::size_t kInlineJsonLimit = 8192;
inline constexpr std::size_t kInlineRawLimit = 1024;

// How a page passes a channel as a command argument: this prefix and the
// decimal callback id.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Bodies waiting for the page to fetch them, by data id. A body is handed
// out at most once; one never fetched stays until the program ends.
class ChannelDataQueue {
 public:
  // Stores a JSON or raw body under the next data id (0 first, wrapping
  // at 2^32) and returns the id.
  std::uint32_t Store(InvocationReply body);
  // Removes and returns the body stored under `id`, if any.
  std::optional<InvocationReply> Take(std::uint32_t id);

 private:
  std::mutex mutex_;
  std::uint32_t next_id_ = 0;
  std::unordered_map<std::uint32_t, InvocationReply> bodies_;
};

// What every channel of one program shares: where large bodies wait, and
// the command name the page fetches them with.
struct ChannelHub {
  std::string fetch_command;
  ChannelDataQueue queue;
};

// Where a channel's messages go: a page callback in one web view.
struct ChannelTarget {
  shell::Shell* shell = nullptr;
  std::string window_label;
  std::string webview_label;
  std::uint32_t callback_id = 0;
};

// A native-to-page stream of messages through one page callback. Copies
// share one channel; an `Indexed` channel tells the page how many messages
// it sent once its last copy is gone. Any thread may send.
class ReplyChannel {
 public:
  enum class Kind {
    kIndexed,  // passed by a page as a command argument; messages carry an index
    kPlain,    // the one reply of a message-transport invocation
  };

  ReplyChannel(std::shared_ptr<ChannelHub> hub, ChannelTarget target, Kind kind);

  // Delivers one message: a JSON or raw success (an error body is a
  // programming error and is sent as its JSON value). Fails only when the
  // page's evaluation cannot be queued.
  [[nodiscard]] Result<void> Send(InvocationReply body);
  [[nodiscard]] Result<void> SendJson(const Json& value) {
    return Send(InvocationReply::Ok(value));
  }

  [[nodiscard]] std::uint32_t id() const;
  [[nodiscard]] Kind kind() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Reads a channel argument ("__CHANNEL__:<id>") under `key`, bound to the
// calling web view. Errors are worded like every other argument error.
[[nodiscard]] Result<ReplyChannel> ArgChannel(const Invocation& invocation,
                                              std::string_view command,
                                              std::string_view key,
                                              std::shared_ptr<ChannelHub> hub);
// The channel decoder's own message, for a string `value`: "invalid
// channel value `...`, expected a string in the `__CHANNEL__:ID` format".
[[nodiscard]] Result<std::uint32_t> ParseChannelValue(std::string_view value);

// The reply-channel service: its one command, "fetch", hands a stored body
// to the page that was told to collect it. The access check never refuses
// it.
class ChannelFetchService final : public CommandHandler {
 public:
  explicit ChannelFetchService(std::shared_ptr<ChannelHub> hub)
      : hub_(std::move(hub)) {}
  bool HandleCommand(std::string_view command, Invocation& invocation,
                     ReplySink& sink) override;

 private:
  std::shared_ptr<ChannelHub> hub_;
};

}  // namespace halvora::bridge
