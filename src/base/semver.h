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

// The order of build metadata that the release check uses as its final tie-break: identifiers
// compared one by one; identifiers made only of digits compare as numbers,
// leading zeros ignored, and when still equal the one with more leading
// zeros ranks higher (0 < 00 < 1 < 01 < 001 < 2 < 10); they rank below
// identifiers with other characters, which compare bytewise; a shorter list
// ranks below a longer one that it begins (so no metadata ranks lowest).
// Equal only for identical lists.
[[nodiscard]] std::strong_ordering CompareBuildMetadata(
    const std::vector<std::string>& a, const std::vector<std::string>& b);

// Precedence, then build metadata as the tie-break: a total order that is
// equal only for identical versions (operator==).
[[nodiscard]] std::strong_ordering CompareWithBuildMetadata(const SemVer& a,
                                                            const SemVer& b);

// The release check's decision: whether `release` is an update for the running `current`.
// Without `allow_downgrades` (the check's `allowDowngrades` argument) it is
// one when it ranks above `current` by CompareWithBuildMetadata, so
// 0.1.0+1 is an update for 0.1.0; with it, when it differs from `current`
// in any part, build metadata included, so an older release is one too.
[[nodiscard]] bool IsUpdateDue(const SemVer& current, const SemVer& release,
                               bool allow_downgrades);

}  // namespace halvora
