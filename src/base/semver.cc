/*
 * Parses Semantic Versioning strings into SemVer, writes them back, and orders them. Parse cuts
 * the build metadata off at the first '+', then the pre-release at the first '-' of what remains,
 * and then checks the three-number core. ParseIdentifiers and ParseNumber apply the rules for each
 * part. ComparePrecedence ignores build metadata and CompareBuildMetadata orders only that
 * metadata. CompareWithBuildMetadata chains the two into the total order that IsUpdateDue uses
 * when downgrades are not allowed.
 */
#include "base/semver.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace halvora {
namespace {

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsIdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty or non-digit text fails first, so from_chars can then fail only by overflow, for values
// above 18446744073709551615.
Result<std::uint64_t> ParseNumber(std::string_view s, std::string_view what) {
  if (!IsDigits(s)) {
    return Fail(fmt::format("invalid {} version number \"{}\"", what, s));
  }
  // A lone "0" is allowed; "00" and "07" fail.
  if (s.size() > 1 && s[0] == '0') {
    return Fail(fmt::format("{} version number \"{}\" has a leading zero",
                            what, s));
  }
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) {
    return Fail(fmt::format("{} version number \"{}\" is too large", what, s));
  }
  return value;
}

// Splits on every '.', so an empty string, a leading, trailing or doubled dot each yields an empty
// identifier and fails. With numeric_rules, only all-digit identifiers are checked for leading
// zeros: "0a" passes and "01" fails.
Result<std::vector<std::string>> ParseIdentifiers(std::string_view s,
                                                  bool numeric_rules,
                                                  std::string_view what) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    const std::string_view id = s.substr(start, dot == s.npos ? s.npos : dot - start);
    if (id.empty()) return Fail(fmt::format("empty {} identifier", what));
    for (char c : id) {
      if (!IsIdentifierChar(c)) {
        return Fail(fmt::format("invalid character '{}' in {}", c, what));
      }
    }
    if (numeric_rules && IsDigits(id) && id.size() > 1 && id[0] == '0') {
      return Fail(fmt::format(
          "numeric {} identifier \"{}\" has a leading zero", what, id));
    }
    out.emplace_back(id);
    if (dot == s.npos) break;
    start = dot + 1;
  }
  return out;
}

std::string Join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace

Result<SemVer> SemVer::Parse(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // The '+' is split off before the '-' because build metadata may hold hyphens: in "1.0.0+a-b"
  // the first '-' lies inside the metadata. The pre-release may hold hyphens too, since the core
  // has none: "1.0.0-rc-1" gives the single identifier "rc-1".
  if (auto plus = rest.find('+'); plus != rest.npos) {
    // Build identifiers skip the leading-zero rule, so "+001" is accepted.
    auto build = ParseIdentifiers(rest.substr(plus + 1), false, "build metadata");
    if (!build) return Fail(build.error());
    v.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != rest.npos) {
    auto pre = ParseIdentifiers(rest.substr(dash + 1), true, "pre-release");
    if (!pre) return Fail(pre.error());
    v.pre_release = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  const auto dot1 = rest.find('.');
  const auto dot2 = dot1 == rest.npos ? rest.npos : rest.find('.', dot1 + 1);
  if (dot2 == rest.npos || rest.find('.', dot2 + 1) != rest.npos) {
    return Fail(fmt::format(
        "invalid version \"{}\": expected MAJOR.MINOR.PATCH", text));
  }
  auto major = ParseNumber(rest.substr(0, dot1), "major");
  if (!major) return Fail(major.error());
  auto minor = ParseNumber(rest.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
  if (!minor) return Fail(minor.error());
  auto patch = ParseNumber(rest.substr(dot2 + 1), "patch");
  if (!patch) return Fail(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::ToString() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) out += "-" + Join(pre_release);
  if (!build.empty()) out += "+" + Join(build);
  return out;
}

std::strong_ordering ComparePrecedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without pre-release identifiers ranks above one with them.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // bool compares false below true, so the side whose list is empty ranks higher: 1.0.0-alpha
    // against 1.0.0 gives less, and two empty lists give equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool xn = IsDigits(x);
    const bool yn = IsDigits(y);
    if (xn && yn) {
      // No leading zeros, so a longer numeral is a larger number.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      // Numeric identifiers rank below alphanumeric ones.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal, the longer list ranks higher, so "alpha" is below
  // "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

std::strong_ordering CompareBuildMetadata(const std::vector<std::string>& a,
                                          const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view x = a[i];
    const std::string_view y = b[i];
    const bool xn = IsDigits(x);
    const bool yn = IsDigits(y);
    if (xn && yn) {
      // By value: without leading zeros, a longer numeral is a larger
      // number; then more leading zeros rank higher.
      const std::string_view xv =
          x.substr(std::min(x.find_first_not_of('0'), x.size()));
      const std::string_view yv =
          y.substr(std::min(y.find_first_not_of('0'), y.size()));
      if (auto c = xv.size() <=> yv.size(); c != 0) return c;
      if (auto c = xv <=> yv; c != 0) return c;
      if (auto c = x.size() <=> y.size(); c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  return a.size() <=> b.size();
}

std::strong_ordering CompareWithBuildMetadata(const SemVer& a,
                                              const SemVer& b) {
  if (auto c = ComparePrecedence(a, b); c != 0) return c;
  return CompareBuildMetadata(a.build, b.build);
}

bool IsUpdateDue(const SemVer& current, const SemVer& release,
                 bool allow_downgrades) {
  // Uses operator==, so a difference in any part, build metadata included, makes a release due.
  if (allow_downgrades) return release != current;
  return CompareWithBuildMetadata(release, current) > 0;
}

}  // namespace halvora
