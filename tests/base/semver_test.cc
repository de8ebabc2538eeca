#include <gtest/gtest.h>

#include "base/semver.h"

namespace halvora {
namespace {

SemVer V(const char* text) { return SemVer::Parse(text).value(); }

TEST(SemVerTest, ParsesAndNormalises) {
  SemVer v = V("0.1.0");
  EXPECT_EQ(v.major, 0u);
  EXPECT_EQ(v.minor, 1u);
  EXPECT_EQ(v.patch, 0u);
  EXPECT_TRUE(v.pre_release.empty());
  EXPECT_TRUE(v.build.empty());
  EXPECT_EQ(V("1.2.3-rc.1+build.05").ToString(), "1.2.3-rc.1+build.05");
}

TEST(SemVerTest, RefusesWhatTheStandardForbids) {
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3",
                          "1.2.03", "v1.2.3", "1.2.3-", "1.2.3-01",
                          "1.2.3-a..b", "1.2.3+", "1.2.3+a_b", " 1.2.3",
                          "1.2.-3", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(SemVer::Parse(bad)) << bad;
  }
}

TEST(SemVerTest, OrdersByPrecedence) {
  // The standard's own example chain, each lower than the next.
  const char* chain[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta",       "1.0.0-beta.2",  "1.0.0-beta.11",
                         "1.0.0-rc.1",       "1.0.0",         "1.0.1",
                         "1.1.0",            "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_EQ(ComparePrecedence(V(chain[i]), V(chain[i + 1])),
              std::strong_ordering::less)
        << chain[i] << " < " << chain[i + 1];
    EXPECT_EQ(ComparePrecedence(V(chain[i + 1]), V(chain[i])),
              std::strong_ordering::greater);
  }
  EXPECT_EQ(ComparePrecedence(V("1.0.0+a"), V("1.0.0+b")),
            std::strong_ordering::equal);
  EXPECT_FALSE(V("1.0.0+a") == V("1.0.0+b"));
}

}  // namespace
}  // namespace halvora
