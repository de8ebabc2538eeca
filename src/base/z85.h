#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace halvora {

// The Z85 alphabet (ZeroMQ RFC 32), in digit order.
inline constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    ".-:+=^!/*?&<>()[]{}@%$#";

// Encodes `bytes` as Z85: every 4 bytes, read big-endian, become 5
// characters, most significant digit first. The length must be a multiple
// of 4.
[[nodiscard]] Result<std::string> Z85Encode(std::span<const std::uint8_t> bytes);

}  // namespace halvora
