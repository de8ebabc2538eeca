#pragma once

#include <memory>

#include "bridge/reply_channel.h"
#include "bridge/router.h"

namespace halvora::app {

// Commands of development builds only, for the end-to-end tests and the
// benchmarks: they move large values through the bridge the way a real
// service would. Unknown names go to the program's own handler.
//   dev_echo: replies with its arguments (JSON or bytes) unchanged.
//   dev_stream { channel, count, size, raw }: sends `count` messages of
//     `size` bytes (a JSON string, or raw bytes) over the channel from the
//     worker pool, then replies null.
class DevCommands final : public bridge::CommandHandler {
 public:
  DevCommands(bridge::CommandHandler* next, std::shared_ptr<bridge::ChannelHub> hub)
      : next_(next), hub_(std::move(hub)) {}
  bool HandleCommand(std::string_view command, bridge::Invocation& invocation,
                     bridge::ReplySink& sink) override;

 private:
  bridge::CommandHandler* next_;
  std::shared_ptr<bridge::ChannelHub> hub_;
};

}  // namespace halvora::app
