#include "app/dev_commands.h"

#include "bridge/args.h"
#include "shell/shell.h"

namespace halvora::app {
namespace {

// Message `index` of a stream: a recognisable pattern, so that the page can
// check every byte of it.
bridge::InvocationReply StreamMessage(std::size_t size, bool raw, std::int64_t index) {
  if (raw) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i + index) % 251);
    return bridge::InvocationReply::Raw(std::move(bytes));
  }
  std::string text(size < 2 ? 0 : size - 2, 'a');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i + index) % 26);
  bridge::InvocationReply reply;
  reply.json = "\"" + text + "\"";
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
  if (command != "dev_stream") return next_ != nullptr && next_->HandleCommand(command, invocation, sink);

  auto channel = bridge::ArgChannel(invocation, "dev_stream", "channel", hub_);
  auto count = bridge::ArgInt64(invocation, "dev_stream", "count");
  auto size = bridge::ArgInt64(invocation, "dev_stream", "size");
  auto raw = bridge::ArgOptionalJson(invocation, "dev_stream", "raw");
  for (const Error* e : {channel ? nullptr : &channel.error(), count ? nullptr : &count.error(),
                         size ? nullptr : &size.error(), raw ? nullptr : &raw.error()}) {
    if (e != nullptr) {
      sink.Error(e->message);
      return true;
    }
  }
  const bool as_raw = raw->has_value() && (*raw)->is_boolean() && (*raw)->get<bool>();
  // Sent from a worker, as services send their progress.
  auto reply = std::make_shared<bridge::ReplySink>(std::move(sink));
  const bool posted = invocation.shell->workers().Post(
      [channel = std::move(*channel), n = *count, bytes = static_cast<std::size_t>(*size), as_raw,
       reply]() mutable {
        for (std::int64_t i = 0; i < n; ++i) {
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
