#pragma once

#include <string>
#include <string_view>

namespace halvora::app {

// The operating system's name as pages see it.
#if defined(_WIN32)
inline constexpr std::string_view kOsName = "windows";
#else
inline constexpr std::string_view kOsName = "linux";
#endif

// The command a page calls to collect a large reply from a reply channel.
// Its service name is reserved for the bridge itself.
inline constexpr std::string_view kChannelServiceName = "__halvora-channel";
inline constexpr std::string_view kChannelFetchCommand =
    "plugin:__halvora-channel|fetch";
// The service of the event commands ("plugin:event|listen" and so on).
inline constexpr std::string_view kEventServiceName = "event";

// Values filled into the bridge script's placeholders.
struct BridgeScriptValues {
  std::string_view encode_payload;  // script text, inserted as is
  std::string_view os_name;
  std::string_view channel_fetch_command;
  std::string_view invoke_key;
};

// Fills the bridge template by plain text substitution of every occurrence
// of each placeholder. All values but the first are written as JSON string
// literals, so no value can break out of its place in the script.
[[nodiscard]] std::string FillBridgeScript(std::string_view script_template,
                                           const BridgeScriptValues& values);

// The page side of events: the delivery function that native emits call,
// and the unregister function the client library calls.
[[nodiscard]] std::string_view EventScript();

// The finished bridge script of this build, for the given invoke key.
[[nodiscard]] std::string MakeBridgeScript(std::string_view invoke_key);

}  // namespace halvora::app
