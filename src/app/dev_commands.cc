/*
 * Implements the development-only commands. dev_echo answers at once. dev_stream checks its
 * arguments on the calling thread, then hands the reply to a worker task that sends the generated
 * messages and finishes it.
 */
#include "app/dev_commands.h"

#include <algorithm>
#include <cstring>

#include "bridge/args.h"
#include "shell/shell.h"

namespace halvora::app {
namespace {

// Message `index` of a stream: a recognisable pattern, so that the page can
// check every byte of it.
bridge::InvocationReply StreamMessage(std::size_t size, bool raw, std::int64_t index) {
  // Filled a period at a time: the benchmarks time the channel, not this.
  const auto fill = [](auto* out, std::size_t n, std::size_t period, std::size_t start, auto at) {
    // Writes one period, then doubles the filled prefix by copying it onto itself. Each copy lands
    // at a multiple of period, so the pattern never breaks. Example: n=10 and period=4 write 4,
    // copy 4 (8 done), then copy 2.
    for (std::size_t i = 0; i < std::min(n, period); ++i) out[i] = at((i + start) % period);
    for (std::size_t done = period; done < n; done *= 2) {
      std::memcpy(out + done, out, std::min(done, n - done) * sizeof(*out));
    }
  };
  const auto start = static_cast<std::size_t>(index);
  if (raw) {
    std::vector<std::uint8_t> bytes(size);
    fill(bytes.data(), size, 251, start, [](std::size_t k) { return static_cast<std::uint8_t>(k); });
    return bridge::InvocationReply::Raw(std::move(bytes));
  }
  bridge::InvocationReply reply;
  // size counts the whole JSON string with its quotes, and is at least 2. Example: size 5 at index
  // 1 gives "bcd", quotes included.
  reply.json.assign(std::max<std::size_t>(size, 2), '"');
  fill(reply.json.data() + 1, reply.json.size() - 2, 26, start,
       [](std::size_t k) { return static_cast<char>('a' + k); });
  return reply;
}

}  // namespace

bool DevCommands::HandleCommand(std::string_view command, bridge::Invocation& invocation,
                                bridge::ReplySink& sink) {
  if (command == "dev_echo") {
    if (invocation.is_raw()) {
      sink.Reply(bridge::InvocationReply::Raw(
          std::get<std::vector<std::uint8_t>>(std::move(invocation.body))));
    } else {
      sink.Ok(std::get<Json>(invocation.body));
    }
    return true;
  }
  // Any other command goes to the next handler. With none, false reports the command as unhandled.
  if (command != "dev_stream") return next_ != nullptr && next_->HandleCommand(command, invocation, sink);

  auto channel = bridge::ArgChannel(invocation, "dev_stream", "channel", hub_);
  auto count = bridge::ArgInt64(invocation, "dev_stream", "count");
  auto size = bridge::ArgInt64(invocation, "dev_stream", "size");
  auto raw = bridge::ArgOptionalJson(invocation, "dev_stream", "raw");
  // All four arguments are read first, and then the first failure in argument order is reported.
  for (const Error* e : {channel ? nullptr : &channel.error(), count ? nullptr : &count.error(),
                         size ? nullptr : &size.error(), raw ? nullptr : &raw.error()}) {
    if (e != nullptr) {
      sink.Error(e->message);
      return true;
    }
  }
  // Only a JSON true selects raw bytes. A missing, false or non-boolean value gives JSON strings.
  const bool as_raw = raw->has_value() && (*raw)->is_boolean() && (*raw)->get<bool>();
  // Sent from a worker, as services send their progress.
  auto reply = std::make_shared<bridge::ReplySink>(std::move(sink));
  const bool posted = invocation.shell->workers().Post(
      [channel = std::move(*channel), n = *count, bytes = static_cast<std::size_t>(*size), as_raw,
       reply]() mutable {
        for (std::int64_t i = 0; i < n; ++i) {
          // The first failed send ends the stream with its error. A count of zero or less replies
          // null at once.
          if (auto sent = channel.Send(StreamMessage(bytes, as_raw, i)); !sent) {
            return reply->Error(sent.error().message);
          }
        }
        reply->Ok();
      });
  if (!posted) reply->Error("the program is shutting down");
  return true;
}

}  // namespace halvora::app
