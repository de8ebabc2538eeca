#pragma once

#include <string>
#include <string_view>

#include "base/utf.h"

namespace halvora {

// Code-point level helpers for the parsers that the web standards define
// over code points (URL Pattern, ECMAScript regular expressions).

// UTF-8 to code points and back: DecodeUtf8Lossy, EncodeUtf8, AppendUtf8.

// The ID_Start and ID_Continue properties of Unicode (UAX #31), as
// ECMAScript identifiers and URL Pattern group names use them.
[[nodiscard]] bool IsIdStart(char32_t c);
[[nodiscard]] bool IsIdContinue(char32_t c);

// Letters and digits of any script: the Alphabetic property, or a numeric
// general category (Nd, Nl, No).
[[nodiscard]] bool IsUnicodeAlphanumeric(char32_t c);

[[nodiscard]] inline bool IsAsciiDigit(char32_t c) {
  return c >= '0' && c <= '9';
}
[[nodiscard]] inline bool IsAsciiHexDigit(char32_t c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
[[nodiscard]] inline bool IsAsciiAlpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
[[nodiscard]] inline bool IsAsciiAlphanumeric(char32_t c) {
  return IsAsciiAlpha(c) || IsAsciiDigit(c);
}

}  // namespace halvora
