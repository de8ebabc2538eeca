#include <gtest/gtest.h>

#include <compare>
#include <initializer_list>

#include "base/semver.h"

namespace halvora {
namespace {

SemVer V(const char* text) { return SemVer::Parse(text).value(); }

// Each version ranks strictly below the next under `compare`, and every
// pair is ordered the way their positions are.
template <typename Compare>
void ExpectAscending(std::initializer_list<const char*> chain,
                     Compare compare) {
  const std::vector<const char*> v(chain);
  for (std::size_t i = 0; i < v.size(); ++i) {
    for (std::size_t j = 0; j < v.size(); ++j) {
      EXPECT_EQ(compare(V(v[i]), V(v[j])), i <=> j) << v[i] << " vs " << v[j];
    }
  }
}

TEST(SemVerTest, ParsesAndNormalises) {
  SemVer v = V("0.1.0");
  EXPECT_EQ(v.major, 0u);
  EXPECT_EQ(v.minor, 1u);
  EXPECT_EQ(v.patch, 0u);
  EXPECT_TRUE(v.pre_release.empty());
  EXPECT_TRUE(v.build.empty());
  // The standard's examples of pre-release (item 9) and build metadata
  // (item 10) versions.
  for (const char* text :
       {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
        "1.0.0-x-y-z.--", "1.0.0-alpha+001", "1.0.0+20130313144700",
        "1.0.0-beta+exp.sha.5114f85", "1.0.0+21AF26D3----117B344092BD",
        "1.2.3-rc.1+build.05"}) {
    auto parsed = SemVer::Parse(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
    EXPECT_EQ(parsed->ToString(), text);
  }
  EXPECT_EQ(V("1.0.0-x-y-z.--").pre_release,
            (std::vector<std::string>{"x-y-z", "--"}));
  EXPECT_EQ(V("1.0.0-beta+exp.sha.5114f85").build,
            (std::vector<std::string>{"exp", "sha", "5114f85"}));
}

TEST(SemVerTest, RefusesWhatTheStandardForbids) {
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3",
        "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3+a_b", " 1.2.3",
        "1.2.-3", "99999999999999999999.0.0", "1.2.3-+b", "1.2.3+b+c",
        "1.2.3-\xc3\xa9"}) {
    EXPECT_FALSE(SemVer::Parse(bad)) << bad;
  }
}

TEST(SemVerTest, OrdersByPrecedence) {
  // Item 11 of the standard: its two example chains, merged.
  ExpectAscending({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                   "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                   "1.0.0", "2.0.0", "2.1.0", "2.1.1"},
                  ComparePrecedence);
  // Numbers compare as numbers; alphanumerics by ASCII ("Z" < "a").
  ExpectAscending({"1.0.0-2", "1.0.0-10", "1.0.0-Z", "1.0.0-a", "1.0.0-a.0"},
                  ComparePrecedence);
  ExpectAscending({"9.9.9", "10.0.0", "10.0.10", "18446744073709551615.0.0"},
                  ComparePrecedence);
  // Build metadata does not count for precedence (item 10).
  EXPECT_EQ(ComparePrecedence(V("1.0.0+a"), V("1.0.0+b")),
            std::strong_ordering::equal);
  EXPECT_EQ(ComparePrecedence(V("1.0.0-rc.1+x"), V("1.0.0-rc.1")),
            std::strong_ordering::equal);
  EXPECT_FALSE(V("1.0.0+a") == V("1.0.0+b"));
}

TEST(SemVerTest, BreaksPrecedenceTiesByBuildMetadata) {
  // The release check's tie-break: numeric identifiers by value, then more leading
  // zeros higher; below alphanumeric ones, which compare bytewise; a list
  // below a longer one that it begins.
  ExpectAscending({"1.0.0", "1.0.0+0", "1.0.0+00", "1.0.0+1", "1.0.0+01",
                   "1.0.0+001", "1.0.0+2", "1.0.0+10", "1.0.0+10.0", "1.0.0+1a",
                   "1.0.0+A", "1.0.0+a", "1.0.0+a.1", "1.0.0+a.b", "1.0.0+b"},
                  CompareWithBuildMetadata);
  // Precedence comes first: build metadata only breaks ties.
  ExpectAscending({"1.0.0-rc.1+zzz", "1.0.0", "1.0.0+1", "1.0.1+0"},
                  CompareWithBuildMetadata);
  EXPECT_EQ(CompareBuildMetadata({}, {}), std::strong_ordering::equal);
  EXPECT_EQ(CompareBuildMetadata({"exp", "5114f85"}, {"exp", "5114f85"}),
            std::strong_ordering::equal);
}

TEST(SemVerTest, DecidesWhetherAnUpdateIsDue) {
  struct Case {
    const char* current;
    const char* release;
    bool due;                  // without allowDowngrades
    bool due_with_downgrades;  // with allowDowngrades
  };
  for (const Case& c : {
           // The release check's cases for the running 0.1.0.
           Case{"0.1.0", "0.2.0", true, true},
           Case{"0.1.0", "0.1.0", false, false},
           Case{"0.1.0", "0.0.9", false, true},
           Case{"0.1.0", "0.1.0+1", true, true},
           // Pre-releases.
           Case{"0.1.0", "0.1.0-rc.1", false, true},
           Case{"0.1.0-rc.1", "0.1.0", true, true},
           Case{"0.1.0-rc.1", "0.1.0-rc.2", true, true},
           // Build metadata alone, either way.
           Case{"0.1.0+2", "0.1.0+1", false, true},
           Case{"0.1.0+1", "0.1.0+01", true, true},
           Case{"0.1.0+1", "0.1.0", false, true},
           Case{"0.1.0+exp", "0.1.0+exp", false, false},
       }) {
    EXPECT_EQ(IsUpdateDue(V(c.current), V(c.release), false), c.due)
        << c.current << " -> " << c.release;
    EXPECT_EQ(IsUpdateDue(V(c.current), V(c.release), true),
              c.due_with_downgrades)
        << c.current << " -> " << c.release << " allowing downgrades";
  }
}

}  // namespace
}  // namespace halvora
