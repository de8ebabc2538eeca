#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace halvora {

// Strict conversions between UTF-8 and UTF-16. Overlong forms, surrogate
// code points in UTF-8, truncated sequences and unpaired surrogates in
// UTF-16 are errors that name the offending offset.
[[nodiscard]] Result<std::u16string> Utf8ToUtf16(std::string_view utf8);
[[nodiscard]] Result<std::string> Utf16ToUtf8(std::u16string_view utf16);

// Lossy forms: every ill-formed sequence becomes U+FFFD, one replacement per
// maximal ill-formed subpart (the rule web browsers use), so "\xF0\x9F\x98"
// becomes one U+FFFD and "\xC0\xAF" becomes two.
[[nodiscard]] std::string Utf8Lossy(std::string_view bytes);
[[nodiscard]] std::string Utf16ToUtf8Lossy(std::u16string_view utf16);

// Decodes UTF-8 into code points, each ill-formed subpart becoming U+FFFD
// as above: what the parsers that work on code points (URL Pattern,
// regular expressions, domain names) read.
[[nodiscard]] std::u32string DecodeUtf8Lossy(std::string_view utf8);
// Encodes code points as UTF-8; surrogates and values past U+10FFFF become
// U+FFFD.
[[nodiscard]] std::string EncodeUtf8(std::u32string_view code_points);
void AppendUtf8(std::string& out, char32_t code_point);

// True when `bytes` is well-formed UTF-8.
[[nodiscard]] bool IsValidUtf8(std::string_view bytes);

}  // namespace halvora
