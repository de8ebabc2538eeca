#pragma once

#include <functional>
#include <string>

#include "bridge/invocation.h"
#include "bridge/router.h"
#include "shell/webview.h"

namespace halvora::bridge {

// How deeply a page may nest arrays and objects in the JSON it sends
// (a message, or a request body); deeper text is refused unparsed. The
// JSON library builds, copies and writes out values recursively, so a few
// hundred kilobytes of brackets would otherwise exhaust the stack.
inline constexpr std::size_t kMaxJsonNesting = 128;

// Sends a large or structured reply of the message transport through a
// reply channel bound to the page callback; the channel decides between
// evaluating inline and letting the page fetch it.
using ChannelDelivery = std::function<void(shell::WebView& view,
                                           std::uint32_t callback_id,
                                           InvocationReply reply)>;

// The two ways an invocation reaches the program: a POST to the `ipc`
// custom scheme, and a text posted to the web view's message channel. Both
// parse and validate what arrives, hand the invocation to the router, and
// carry its one reply back the way it came.
class Transports {
 public:
  explicit Transports(CommandRouter& router) : router_(router) {}

  // Until reply channels exist every reply of the message transport is
  // evaluated inline.
  void SetChannelDelivery(ChannelDelivery delivery) {
    channel_delivery_ = std::move(delivery);
  }
  void SetChannelFetchCommand(std::string command) {
    channel_fetch_command_ = std::move(command);
  }

  void HandleSchemeRequest(shell::WebView& view, shell::SchemeRequest request,
                           shell::SchemeResponder respond);
  void HandleMessage(shell::WebView& view, const std::string& text,
                     const std::string& page_url);

 private:
  CommandRouter& router_;
  ChannelDelivery channel_delivery_;
  std::string channel_fetch_command_;
};

// The script that runs page callback `id` with `json_value` (JSON text),
// embedding large objects and arrays through JSON.parse.
[[nodiscard]] std::string CallbackScript(std::uint32_t id,
                                         const std::string& json_value);

// Parses a callback or error id header: decimal, one optional "+", at most
// 4294967295.
[[nodiscard]] std::optional<std::uint32_t> ParseCallbackId(std::string_view text);

}  // namespace halvora::bridge
