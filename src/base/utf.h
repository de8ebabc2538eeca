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

// True when `bytes` is well-formed UTF-8.
[[nodiscard]] bool IsValidUtf8(std::string_view bytes);

}  // namespace halvora
