#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "shell/webview.h"

namespace halvora::bridge {

// Names of the headers and fields both ends of the bridge use. The page
// script and the client library spell them the same way.
inline constexpr std::string_view kCallbackHeader = "Halvora-Callback";
inline constexpr std::string_view kErrorHeader = "Halvora-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Halvora-Invoke-Key";
inline constexpr std::string_view kChannelIdHeader = "Halvora-Channel-Id";
inline constexpr std::string_view kResponseHeader = "Halvora-Response";
inline constexpr std::string_view kInvokeKeyField = "invokeKey";

// The arguments of one call: a JSON value (as a rule an object keyed by
// argument name) or raw bytes.
using InvocationBody = std::variant<Json, std::vector<std::uint8_t>>;

// One command call from a page, as either transport parsed it.
struct Invocation {
  std::string command;
  std::uint32_t callback_id = 0;
  std::uint32_t error_id = 0;
  std::string url;  // the caller: Origin header, or the page's address
  InvocationBody body = Json::object();
  shell::HeaderList headers;
  std::string invoke_key;
  // Where it came from, filled in by the router: handlers reach the
  // platform and find the calling view by these.
  shell::Shell* shell = nullptr;
  std::string window_label;
  std::string webview_label;

  [[nodiscard]] bool is_raw() const {
    return std::holds_alternative<std::vector<std::uint8_t>>(body);
  }
  // The value of the first header of that name (case-insensitive), if any.
  [[nodiscard]] const std::string* Header(std::string_view name) const;
};

// What a command answers: JSON text or bytes on success, a JSON value
// (as a rule a message string) on failure.
struct InvocationReply {
  enum class Kind { kJson, kRaw, kError } kind = Kind::kJson;
  std::string json;                // kJson: the JSON text
  std::vector<std::uint8_t> bytes;  // kRaw
  Json error;                      // kError

  static InvocationReply Ok(const Json& value);
  static InvocationReply Raw(std::vector<std::uint8_t> bytes);
  static InvocationReply Err(Json error);
};

// Delivers the one reply of one invocation over the transport it came by.
// Move-only; the first reply consumes it; dropping it sends nothing. May be
// used from any thread.
class ReplySink {
 public:
  using Deliver = std::function<void(InvocationReply)>;

  ReplySink() = default;
  explicit ReplySink(Deliver deliver) : deliver_(std::move(deliver)) {}
  // A moved-from sink is spent: whatever the library does with a moved-from
  // std::function, it must never reply a second time.
  ReplySink(ReplySink&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  ReplySink& operator=(ReplySink&& other) noexcept {
    deliver_ = std::exchange(other.deliver_, nullptr);
    return *this;
  }
  ReplySink(const ReplySink&) = delete;
  ReplySink& operator=(const ReplySink&) = delete;

  void Reply(InvocationReply reply);
  void Ok(const Json& value = nullptr) { Reply(InvocationReply::Ok(value)); }
  void Error(std::string message) { Reply(InvocationReply::Err(Json(std::move(message)))); }
  [[nodiscard]] bool used() const { return !deliver_; }

 private:
  Deliver deliver_;
};

}  // namespace halvora::bridge
