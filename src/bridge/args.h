#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bridge/invocation.h"

namespace halvora::bridge {

// Reads the arguments of a command the one way every handler does. Errors
// come back worded for the page:
//   invalid args `KEY` for command `COMMAND`: REASON
// where COMMAND is the handler's own command name (no "plugin:" prefix).

// Words an argument error: "invalid args `KEY` for command `COMMAND`: REASON".
[[nodiscard]] Error ArgError(std::string_view command, std::string_view key,
                             std::string_view reason);

// A required signed 64-bit integer: a JSON number with no fraction or
// exponent, within range.
[[nodiscard]] Result<std::int64_t> ArgInt64(const Invocation& invocation,
                                            std::string_view command,
                                            std::string_view key);
// A required unsigned 32-bit integer (ids of callbacks and listeners).
[[nodiscard]] Result<std::uint32_t> ArgUint32(const Invocation& invocation,
                                              std::string_view command,
                                              std::string_view key);
// A required string.
[[nodiscard]] Result<std::string> ArgString(const Invocation& invocation,
                                            std::string_view command,
                                            std::string_view key);
// A required value of any JSON type.
[[nodiscard]] Result<Json> ArgJson(const Invocation& invocation,
                                   std::string_view command,
                                   std::string_view key);
// An optional value: absent or null gives nothing.
[[nodiscard]] Result<std::optional<Json>> ArgOptionalJson(
    const Invocation& invocation, std::string_view command,
    std::string_view key);

// How the argument decoder describes a JSON value in its messages, e.g.
// `string "x"`, `floating point 5.0`.
[[nodiscard]] std::string DescribeJsonValue(const Json& value);

}  // namespace halvora::bridge
