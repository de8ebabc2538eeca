/*
 * Tests UrlPattern through its public calls: Create from a string or an init, with or without a
 * base URL, and then Test and Exec. The cases separate three outcomes: an error where the standard
 * throws, a plain non-match, and a regexp that is stopped instead of running without end.
 */
#include <gtest/gtest.h>

#include "base/url_pattern.h"

namespace halvora {
namespace {

// Patterns of the kind the access check gives Remote contexts, and the
// URLs they must (not) admit.
TEST(UrlPatternTest, RemoteContextPatterns) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  // "{*.}?" makes the subdomain optional but requires the host to end in ".example-name.com", so a
  // host that only contains or extends the name fails. The pattern's port is canonicalised, so
  // ":443" on https equals no port. Hosts are compared after lower-casing, while pathnames keep
  // their case. The input URL's "../" is resolved before matching.
  for (const Case& c : std::initializer_list<Case>{
           {"https://{*.}?halvora.com/*", "https://app.halvora.com/x", true},
           {"https://{*.}?halvora.com/*", "https://halvora.com/", true},
           {"https://{*.}?halvora.com/*", "https://halvora.com.evil.test/", false},
           {"https://{*.}?halvora.com/*", "https://evilhalvora.com/", false},
           {"https://{*.}?halvora.com/*", "http://app.halvora.com/", false},
           {"https://{*.}?halvora.com/*", "https://app.halvora.com:8443/", false},
           {"https://{*.}?halvora.com/*", "https://user@app.halvora.com/", true},
           {"https://app.halvora.com/api/*", "https://APP.Halvora.com/api/v1", true},
           {"https://app.halvora.com/api/*", "https://app.halvora.com/api/../admin", false},
           {"https://app.halvora.com/api/*", "https://app.halvora.com/API/v1", false},
           {"https://app.halvora.com:443/", "https://app.halvora.com/", true},
       }) {
    auto pattern = UrlPattern::Create(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().message;
    auto result = pattern->Test(std::string(c.url));
    ASSERT_TRUE(result) << c.url;
    EXPECT_EQ(*result, c.matches) << c.pattern << " on " << c.url;
  }
}

TEST(UrlPatternTest, ExecReportsGroupsAndInputs) {
  // The base URL supplies the protocol and host that the relative pattern string lacks.
  auto pattern = UrlPattern::Create("/books/:id(\\d+)/:rest*", "https://example.com");
  ASSERT_TRUE(pattern) << pattern.error().message;
  EXPECT_TRUE(pattern->has_regexp_groups());
  EXPECT_EQ(pattern->pathname(), "/books/:id(\\d+)/:rest*");
  // Exec echoes both the input and its base in inputs. "/:rest*" may match nothing, so "/books/12"
  // matches and rest is undefined.
  auto result = pattern->Exec(std::string("/books/12"), "https://example.com/x");
  ASSERT_TRUE(result && *result);
  const UrlPatternResult& r = **result;
  ASSERT_EQ(r.inputs.size(), 2u);
  EXPECT_EQ(std::get<std::string>(r.inputs[1]), "https://example.com/x");
  EXPECT_EQ(r.pathname.input, "/books/12");
  EXPECT_EQ(r.pathname.groups.at("id"), "12");
  EXPECT_EQ(r.pathname.groups.at("rest"), std::nullopt);  // undefined
}

TEST(UrlPatternTest, ErrorsWhereTheStandardThrows) {
  // A base URL with an init object, at construction and at matching.
  EXPECT_FALSE(UrlPattern::Create(UrlPatternInit{.pathname = "/a"}, "https://example.com"));
  auto pattern = UrlPattern::Create(UrlPatternInit{.pathname = "/a"});
  ASSERT_TRUE(pattern);
  EXPECT_FALSE(pattern->Test(UrlPatternInit{.pathname = "/a"}, "https://example.com"));
  // A relative pattern string with no base.
  EXPECT_FALSE(UrlPattern::Create("/a"));
  // Inputs that are no URL do not match; they are not errors.
  EXPECT_EQ(pattern->Test(std::string("not a url")), false);
  // The port 99999 cannot be canonicalised, so the init matches nothing instead of raising an
  // error.
  EXPECT_EQ(pattern->Test(UrlPatternInit{.port = "99999"}), false);
}

TEST(UrlPatternTest, HostileRegexpGivesUpInsteadOfHanging) {
  // Nested quantifiers over "a", followed by input that cannot end in 'y', backtrack
  // exponentially. The test expects an error result instead of false.
  auto pattern = UrlPattern::Create(UrlPatternInit{.pathname = "/(x(?:(?:a+)+)+y)"});
  ASSERT_TRUE(pattern) << pattern.error().message;
  auto result = pattern->Test(UrlPatternInit{.pathname = "/x" + std::string(40, 'a') + "!y"});
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace halvora
