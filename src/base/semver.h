#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace halvora {

// A Semantic Versioning 2.0.0 version, parsed strictly: no "v" prefix, no
// leading zeros in numeric identifiers, no empty identifiers.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;        // dot-separated identifiers

  [[nodiscard]] static Result<SemVer> Parse(std::string_view text);

  // The normalised text, e.g. "1.2.3-rc.1+build.5".
  [[nodiscard]] std::string ToString() const;

  // Identical in every part, build metadata included.
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Precedence as the standard defines it: build metadata is not looked at,
// so 1.0.0+a and 1.0.0+b compare equivalent.
[[nodiscard]] std::strong_ordering ComparePrecedence(const SemVer& a,
                                                     const SemVer& b);

}  // namespace halvora
