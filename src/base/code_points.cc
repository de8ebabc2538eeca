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


bool IsIdStart(char32_t c) { return InRanges(kIdStart, c); }
bool IsIdContinue(char32_t c) { return InRanges(kIdContinue, c); }

}  // namespace halvora
