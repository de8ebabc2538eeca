#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace halvora {

// Base64 with the standard alphabet of RFC 4648 section 4 ("A-Z", "a-z",
// "0-9", "+", "/") and "=" padding.
//
// Encoding always pads. Decoding is strict: padding is required and must be
// canonical, no whitespace or other byte is skipped, and the final symbol
// may not carry bits that the decoded data does not use. Failures carry the
// messages the update verification reports, with byte values and offsets in decimal:
//
//   "Invalid symbol {byte}, offset {offset}."       a byte outside the
//       alphabet, or an "=" where padding cannot be (offset of the first "="
//       of a padding run that is followed by a symbol)
//   "Invalid input length: {length}."               a last quad with a single
//       symbol; {length} counts the symbols up to and including it
//   "Invalid last symbol {byte}, offset {offset}."  a non-canonical last
//       symbol whose unused low bits are not zero
//   "Invalid padding"                               missing or surplus "="
//
// When the input has several faults, one is reported, in this order of
// preference: a stray byte at the very end of an input of length 4n+1 (it
// catches a trailing newline), then the first invalid byte, then the faults
// of the last quad.
[[nodiscard]] std::string Base64Encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string Base64Encode(std::string_view bytes);

[[nodiscard]] Result<std::vector<std::uint8_t>> Base64Decode(
    std::string_view text);

}  // namespace halvora
