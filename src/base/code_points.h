#pragma once

#include <string>
#include <string_view>

namespace halvora {

// Code-point level helpers for the parsers that the web standards define
// over code points (URL Pattern, ECMAScript regular expressions).

// Decodes UTF-8 into code points; each ill-formed subpart becomes U+FFFD,
// the way a USVString conversion treats lone surrogates.
[[nodiscard]] std::u32string DecodeUtf8Lossy(std::string_view utf8);
// Encodes code points as UTF-8; surrogates and values past U+10FFFF become
// U+FFFD.
[[nodiscard]] std::string EncodeUtf8(std::u32string_view code_points);
void AppendUtf8(std::string& out, char32_t code_point);

// The ID_Start and ID_Continue properties of Unicode (UAX #31), as
// ECMAScript identifiers and URL Pattern group names use them.
[[nodiscard]] bool IsIdStart(char32_t c);
[[nodiscard]] bool IsIdContinue(char32_t c);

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
