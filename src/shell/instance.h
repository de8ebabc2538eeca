#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace halvora::shell {

// What a claim of the per-user instance name found.
enum class InstanceClaim {
  // This copy owns the name and now receives the messages of later launches.
  kFirst,
  // Another copy owns the name and can be reached: Send() goes to it.
  kRunningCopyFound,
  // Another copy owns the name but cannot be reached (still starting, or on
  // its way out): this launch runs on its own, without owning the name.
  kUnreachable,
};

// The platform's side of "one running copy per user": a name that only one
// process can own at a time, and a channel over which a later launch hands
// one message to the owner and waits until the owner has handled it.
//
// Claim(), Send() and Release() are called on the main thread, Claim() at
// most once.
class InstanceChannel {
 public:
  // One message as it arrived: the sender's marker and its bytes. Runs on
  // the main thread; the sender is told the message was handled once it
  // returns, whatever the marker.
  using MessageHandler =
      std::function<void(std::uint32_t marker, std::string_view bytes)>;

  virtual ~InstanceChannel() = default;

  // Tries to own the name formed from `identifier`. With kFirst, every later
  // message goes to `on_message` until Release(). An error means the
  // platform could not tell (no place for the name, ...); the caller then
  // runs as the first copy.
  [[nodiscard]] virtual Result<InstanceClaim> Claim(
      std::string_view identifier, MessageHandler on_message) = 0;
  // After kRunningCopyFound: sends one message and waits, without a time
  // limit, until the running copy has handled it.
  [[nodiscard]] virtual Result<void> Send(std::uint32_t marker,
                                          std::string_view bytes) = 0;
  // Gives the name up and stops receiving. Harmless when nothing is owned.
  virtual void Release() = 0;
};

}  // namespace halvora::shell
