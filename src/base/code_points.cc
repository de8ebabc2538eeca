#include "base/code_points.h"

#include <algorithm>
#include <cstdint>

#include "base/utf.h"

namespace halvora {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "base/unicode_identifier_tables.inc"

template <std::size_t N>
bool InRanges(const CodePointRange (&ranges)[N], char32_t c) {
  const auto* it = std::upper_bound(
      std::begin(ranges), std::end(ranges), c,
      [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return it != std::begin(ranges) && c <= (it - 1)->last;
}

}  // namespace

std::u32string DecodeUtf8Lossy(std::string_view utf8) {
  std::string clean;
  if (!IsValidUtf8(utf8)) {
    clean = Utf8Lossy(utf8);
    utf8 = clean;
  }
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = length == 1   ? lead
                  : length == 2 ? lead & 0x1F
                  : length == 3 ? lead & 0x0F
                                : lead & 0x07;
    for (int k = 1; k < length; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    out += cp;
    i += length;
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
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

std::string EncodeUtf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) AppendUtf8(out, c);
  return out;
}

bool IsIdStart(char32_t c) { return InRanges(kIdStart, c); }
bool IsIdContinue(char32_t c) { return InRanges(kIdContinue, c); }

}  // namespace halvora
