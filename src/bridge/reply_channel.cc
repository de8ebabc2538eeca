/*
 * Streams native messages to one page callback by evaluating script in the calling view. Small
 * JSON and raw bodies are written straight into the script. Larger ones are stored in the hub's
 * ChannelDataQueue under a data id, and the page is told to invoke the fetch command with that id
 * in a header; ChannelFetchService answers that command by taking the body out again. Indexed
 * channels number each message from an atomic counter shared by all copies. When the last copy's
 * State is destroyed, an end marker goes out carrying that count. ArgChannel builds such a channel
 * from a "__CHANNEL__:<id>" argument.
 */
#include "bridge/reply_channel.h"

#include <fmt/format.h>

#include <atomic>

#include "bridge/args.h"
#include "bridge/transports.h"
#include "shell/shell.h"

namespace halvora::bridge {
namespace {

// Renders the bytes as a script array literal of decimals, so {1, 255} gives "[1,255]". The
// reserve allows up to three digits and a comma per byte.
std::string ByteArray(const std::vector<std::uint8_t>& bytes) {
  std::string out = "[";
  out.reserve(bytes.size() * 4 + 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(bytes[i]);
  }
  out += ']';
  return out;
}

}  // namespace

std::uint32_t ChannelDataQueue::Store(InvocationReply body) {
  std::lock_guard lock(mutex_);
  // Once the counter wraps, insert_or_assign replaces any body still waiting under a reused id
  // instead of failing.
  const std::uint32_t id = next_id_++;  // wraps at 2^32
  bodies_.insert_or_assign(id, std::move(body));
  return id;
}

std::optional<InvocationReply> ChannelDataQueue::Take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = bodies_.find(id);
  if (it == bodies_.end()) return std::nullopt;
  // The entry is erased as it is taken, so a second fetch of the same id gets nullopt.
  InvocationReply body = std::move(it->second);
  bodies_.erase(it);
  return body;
}

struct ReplyChannel::State {
  State(std::shared_ptr<ChannelHub> h, ChannelTarget t, Kind k)
      : hub(std::move(h)), target(std::move(t)), kind(k) {}

  // The last copy of an indexed channel tells the page how many messages
  // there were, so that it can hand over the last ones still in flight and
  // let go of its callback.
  ~State() {
    // Plain channels carry a single reply and need no end marker. For indexed ones the index sent
    // is the number of messages: after indices 0, 1 and 2 it sends index 3.
    if (kind != Kind::kIndexed) return;
    (void)Evaluate(fmt::format("window.__HALVORA__.runCallback({}, {{end: true, index: {}}})",
                               target.callback_id, next_index.load()));
  }

  // Every script goes to the view named by the target's labels through the shell; the channel
  // holds no view pointer.
  Result<void> Evaluate(std::string script) const {
    return target.shell->EvaluateIn(target.window_label, target.webview_label,
                                    std::move(script));
  }

  // The call that hands `value` (script text) to the page callback.
  [[nodiscard]] std::string Deliver(std::string_view value,
                                    std::optional<std::uint64_t> index) const {
    // Indexed messages are wrapped so the page can order them. Callback 7, value 42 and index 2
    // give runCallback(7, {message: 42, index: 2}); plain ones pass the value itself.
    if (index) {
      return fmt::format("window.__HALVORA__.runCallback({}, {{message: {}, index: {}}})",
                         target.callback_id, value, *index);
    }
    return fmt::format("window.__HALVORA__.runCallback({}, {})", target.callback_id, value);
  }

  std::shared_ptr<ChannelHub> hub;
  ChannelTarget target;
  Kind kind;
  std::atomic<std::uint64_t> next_index{0};
};

// All copies share this State, so they share one index counter, and the end marker fires only when
// the last copy goes.
ReplyChannel::ReplyChannel(std::shared_ptr<ChannelHub> hub, ChannelTarget target, Kind kind)
    : state_(std::make_shared<State>(std::move(hub), std::move(target), kind)) {}

std::uint32_t ReplyChannel::id() const { return state_->target.callback_id; }
ReplyChannel::Kind ReplyChannel::kind() const { return state_->kind; }

Result<void> ReplyChannel::Send(InvocationReply body) {
  State& s = *state_;
  // Taken before the message is built, so that concurrent senders get
  // distinct indices in the order they got here.
  std::optional<std::uint64_t> index;
  if (s.kind == Kind::kIndexed) index = s.next_index.fetch_add(1);

  // An error body is turned into a JSON success holding its error value, so the page receives it
  // as an ordinary message.
  if (body.kind == InvocationReply::Kind::kError) {
    body = InvocationReply::Ok(body.error);
  }
  // Both limits are strict: a JSON text of exactly 8192 bytes is already stored rather than
  // inlined, and raw bodies switch at 1024 bytes.
  if (body.kind == InvocationReply::Kind::kJson && body.json.size() < kInlineJsonLimit) {
    return s.Evaluate(s.Deliver(body.json, index));
  }
  if (body.kind == InvocationReply::Kind::kRaw && body.bytes.size() < kInlineRawLimit) {
    return s.Evaluate(s.Deliver("new Uint8Array(" + ByteArray(body.bytes) + ").buffer", index));
  }
  // Too large to evaluate: the page collects it over the custom scheme,
  // where it arrives as a request body the page reads as JSON or bytes.
  const std::uint32_t data_id = s.hub->queue.Store(std::move(body));
  // The data id travels as a decimal string in the channel-id header. The fetched value then
  // reaches the callback with the index taken above, even though the fetch completes later.
  const std::string fetch = fmt::format(
      "window.__HALVORA__.invoke({}, null, {{headers: {{{}: {}}}}})",
      ToJsonText(Json(s.hub->fetch_command)), ToJsonText(Json(kChannelIdHeader)),
      ToJsonText(Json(std::to_string(data_id))));
  // A failed fetch is only logged to the page console, and the message with that index never
  // reaches the callback.
  return s.Evaluate(fmt::format("{}.then((value) => {{ {}; }}, (error) => console.error(error))",
                                fetch, s.Deliver("value", index)));
}

Result<std::uint32_t> ParseChannelValue(std::string_view value) {
  if (value.starts_with(kChannelPrefix)) {
    std::string_view digits = value.substr(kChannelPrefix.size());
    // A plus sign is refused here even though ParseCallbackId would accept one, and so is an empty
    // remainder. "__CHANNEL__:12" gives 12, while "__CHANNEL__:+12" fails.
    if (!digits.empty() && !digits.starts_with('+')) {
      if (auto id = ParseCallbackId(digits)) return *id;
    }
  }
  return Fail(fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format",
                          value, kChannelPrefix));
}

Result<ReplyChannel> ArgChannel(const Invocation& invocation, std::string_view command,
                                std::string_view key, std::shared_ptr<ChannelHub> hub) {
  // An error about the argument's type comes from ArgString unchanged; a parse error is reworded
  // by ArgError with the command and key.
  auto text = ArgString(invocation, command, key);
  if (!text) return Fail(text.error());
  auto id = ParseChannelValue(*text);
  if (!id) return Fail(ArgError(command, key, id.error().message));
  // The channel is bound to the view the invocation came from, and is always indexed.
  return ReplyChannel(std::move(hub),
                      {.shell = invocation.shell,
                       .window_label = invocation.window_label,
                       .webview_label = invocation.webview_label,
                       .callback_id = *id},
                      ReplyChannel::Kind::kIndexed);
}

bool ChannelFetchService::HandleCommand(std::string_view command, Invocation& invocation,
                                        ReplySink& sink) {
  // Any other command returns false without replying, so the router reports it as not found.
  if (command != "fetch") return false;
  const std::string* header = invocation.Header(kChannelIdHeader);
  std::optional<std::uint32_t> id;
  // A missing header, a leading plus and a non-numeric value all get the same error.
  if (header != nullptr && !header->starts_with('+')) id = ParseCallbackId(*header);
  if (!id) {
    sink.Error("missing channel id header");
    return true;
  }
  auto body = hub_->queue.Take(*id);
  if (!body) {
    sink.Error("data not found");
    return true;
  }
  // The stored reply goes back unchanged, so a raw body returns as bytes and a JSON body as JSON
  // text.
  sink.Reply(std::move(*body));
  return true;
}

}  // namespace halvora::bridge
