/*
 * Answers code-point class questions for the parsers. The identifier properties are looked up by
 * binary search in sorted tables of inclusive ranges from an included table file, and the wider
 * alphanumeric test defers to ICU outside ASCII.
 */
#include "base/code_points.h"

#include <unicode/uchar.h>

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

// Requires the ranges to be sorted and non-overlapping. upper_bound finds the first range that
// starts after c, so only the range before it can contain c. With ranges 0x41-0x5A and 0x61-0x7A,
// the code point 0x60 lands before the second range and fails the check against 0x5A.
template <std::size_t N>
bool InRanges(const CodePointRange (&ranges)[N], char32_t c) {
  const auto* it = std::upper_bound(
      std::begin(ranges), std::end(ranges), c,
      [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return it != std::begin(ranges) && c <= (it - 1)->last;
}

}  // namespace


bool IsIdStart(char32_t c) { return InRanges(kIdStart, c); }
bool IsIdContinue(char32_t c) { return InRanges(kIdContinue, c); }

}  // namespace halvora

namespace halvora {

bool IsUnicodeAlphanumeric(char32_t c) {
  // ASCII is answered without calling ICU.
  if (c < 0x80) return IsAsciiAlphanumeric(c);
  const auto cp = static_cast<UChar32>(c);
  // The Alphabetic property already covers letters, so only the numeric categories remain to be
  // tested below.
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

}  // namespace halvora
