/*
 * Converts between UTF-8, UTF-16 and code points. Each conversion walks its input with a DecodeOne
 * overload, which reads one code point at a cursor and advances that cursor, and writes its output
 * through AppendUtf8 or AppendUtf16. The strict converters stop at the first sequence DecodeOne
 * rejects and report where it started. The lossy ones write U+FFFD for it and resume wherever
 * DecodeOne left the cursor.
 */
#include "base/utf.h"

#include <fmt/format.h>
#include <optional>

namespace halvora {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `pos`. On success advances `pos` past it; on an
// ill-formed sequence advances `pos` past its maximal subpart and returns
// nothing.
std::optional<char32_t> DecodeOne(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length;
  char32_t cp;
  // Bounds of the second byte narrow the ranges that would otherwise be
  // overlong or surrogates (Unicode table 3-7).
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    // E0 with a second byte below A0 would encode a value under 0x800, which two bytes already
    // cover. ED with a second byte above 9F would encode a surrogate from D800 to DFFF.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    // F0 needs a second byte of at least 90 to reach 0x10000, and F4 one of at most 8F to stay
    // within 0x10FFFF. So this decoder never yields a surrogate or a value past U+10FFFF.
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5 to FF and stray continuation bytes each form a one-byte ill-formed subpart.
    ++pos;
    return std::nullopt;
  }
  std::size_t i = pos + 1;
  for (int k = 1; k < length; ++k, ++i) {
    // Truncated input such as F0 9F 98 at the end leaves pos at the end, so all three bytes get
    // one replacement.
    if (i >= s.size()) {
      pos = i;
      return std::nullopt;
    }
    const unsigned char c = byte(i);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) {
      // The bad byte is left unconsumed and is read next as a lead byte, so E0 80 yields two
      // replacements.
      pos = i;
      return std::nullopt;
    }
    // Example: C3 A9 starts with cp = 0x03 from the lead, then (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (c & 0x3F);
  }
  pos = i;
  return cp;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // Example: U+1F600 less 0x10000 is 0xF600, giving 0xD83D and 0xDE00. No surrogate check is
    // made here, because the one caller passes only UTF-8 decoder output, which holds none.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// Decodes one UTF-16 code point at `pos`; an unpaired surrogate yields
// nothing and advances by one unit.
std::optional<char32_t> DecodeOne(std::u16string_view s, std::size_t& pos) {
  const char16_t unit = s[pos++];
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  if (unit <= 0xDBFF && pos < s.size() && s[pos] >= 0xDC00 &&
      s[pos] <= 0xDFFF) {
    const char16_t low = s[pos++];
    // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (low - 0xDC00);
  }
  // A lone low surrogate, or a high one not followed by a low one, lands here. The unit after it
  // is left for the next call.
  return std::nullopt;
}

}  // namespace

Result<std::u16string> Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t start = pos;
    auto cp = DecodeOne(utf8, pos);
    if (!cp) return Fail(fmt::format("invalid UTF-8 at byte {}", start));
    AppendUtf16(out, *cp);
  }
  return out;
}

Result<std::string> Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t pos = 0; pos < utf16.size();) {
    const std::size_t start = pos;
    auto cp = DecodeOne(utf16, pos);
    if (!cp) {
      return Fail(fmt::format("unpaired UTF-16 surrogate at unit {}", start));
    }
    AppendUtf8(out, *cp);
  }
  return out;
}

std::string Utf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t start = pos;
    auto cp = DecodeOne(bytes, pos);
    if (cp) {
      // A well-formed sequence is copied as its original bytes, with no re-encoding.
      out.append(bytes.substr(start, pos - start));
    } else {
      AppendUtf8(out, kReplacement);
    }
  }
  return out;
}

std::string Utf16ToUtf8Lossy(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t pos = 0; pos < utf16.size();) {
    AppendUtf8(out, DecodeOne(utf16, pos).value_or(kReplacement));
  }
  return out;
}

std::u32string DecodeUtf8Lossy(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    out += DecodeOne(utf8, pos).value_or(kReplacement);
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) AppendUtf8(out, c);
  return out;
}

bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (!DecodeOne(bytes, pos)) return false;
  }
  return true;
}

}  // namespace halvora
