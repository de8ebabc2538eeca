/*
 * Tests Glob::Compile and Glob::Matches against tables of patterns, each listing texts that must
 * match and texts that must not. Check compiles every pattern, requires success and the pattern
 * kept verbatim, then probes each listed text. The cases cover literals, "*" and "?", bracket
 * sets, backslash escapes and bytes outside UTF-8, and the last test pins the exact message for
 * each pattern that fails to compile.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "base/glob.h"

namespace halvora {
namespace {

// One pattern with the texts it must match and those it must miss; either list may be empty.
struct Case {
  const char* pattern;
  std::initializer_list<const char*> matches;
  std::initializer_list<const char*> misses;
};

void Check(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    auto glob = Glob::Compile(c.pattern);
    // ASSERT returns from Check at the first pattern that fails to compile, leaving the rest of
    // that table unchecked.
    ASSERT_TRUE(glob) << c.pattern << ": " << glob.error().message;
    EXPECT_EQ(glob->pattern(), c.pattern);
    for (const char* text : c.matches) {
      EXPECT_TRUE(glob->Matches(text)) << c.pattern << " should match " << text;
    }
    for (const char* text : c.misses) {
      EXPECT_FALSE(glob->Matches(text))
          << c.pattern << " should not match " << text;
    }
  }
}

TEST(GlobTest, LiteralsMatchTheWholeLabelExactly) {
  Check({
      {"main", {"main"}, {"Main", "main2", "mai", "xmain", ""}},
      {"", {""}, {"a"}},
      {"settings]", {"settings]"}, {"settings"}},
  });
}

TEST(GlobTest, StarTakesAnyRunAndQuestionMarkOneCharacter) {
  Check({
      {"*", {"", "main", "a*b", "with/slash"}, {}},
      {"**", {"", "main"}, {}},
      {"main-*", {"main-", "main-1", "main-x-y"}, {"main", "other-1"}},
      {"*-settings", {"-settings", "app-settings"}, {"app-settings2"}},
      {"a*b*c", {"abc", "abbbc", "abcbc", "axbxcxbxc"}, {"ac", "abcx", "acb"}},
      {"a**b", {"ab", "axxb"}, {"a"}},
      {"?", {"a", "?", "\u00e9", "\U0001F600"}, {"", "ab", "e\u0301"}},
      {"win?ow-*", {"window-1", "winnow-"}, {"winow-1"}},
      {"caf?", {"caf\u00e9", "cafe"}, {"caf\u00e9s"}},
  });
}

TEST(GlobTest, BracketsMatchOneCharacterOfASet) {
  Check({
      {"[abc]", {"a", "c"}, {"d", "", "ab", "A"}},
      {"[a-z]x", {"ax", "mx", "zx"}, {"Ax", "-x", "x"}},
      {"[a-cx-z0-9]", {"b", "y", "5"}, {"d", "w", "-"}},
      {"[!a-z]", {"A", "0", "\u00e9"}, {"a", "q", ""}},
      // "]" first is a member; "-" first or last is itself.
      {"[]]", {"]"}, {"["}},
      {"[!]]", {"a", "["}, {"]"}},
      {"[]a-]", {"]", "a", "-"}, {"b"}},
      {"[-a]", {"-", "a"}, {"b"}},
      {"[!-]", {"a"}, {"-"}},
      // After a range, a "-" before another member is itself.
      {"[a-c-e]", {"b", "-", "e"}, {"d"}},
      // Metacharacters are plain inside brackets.
      {"[*?[]", {"*", "?", "["}, {"a"}},
      // Ranges go by code point.
      {"[\u03b1-\u03c9]", {"\u03bb"}, {"a", "\u0391"}},
  });
}

TEST(GlobTest, BackslashEscapesOneCharacter) {
  Check({
      {"\\*", {"*"}, {"a", ""}},
      {"a\\?", {"a?"}, {"ab"}},
      {"\\[x]", {"[x]"}, {"x"}},
      {"\\\\", {"\\"}, {"\\\\"}},
      {"\\a", {"a"}, {"\\a"}},
      {"[\\]x]", {"]", "x"}, {"\\"}},
      {"[a\\-z]", {"a", "-", "z"}, {"b"}},
      {"[\\!a]", {"!", "a"}, {"b"}},
  });
}

// A byte that is not part of valid UTF-8 counts as one character, so "?" takes "\xff" but not
// "\xff\xfe", and the cut-off sequence "\xe2\x82" matches only itself, not the full three-byte
// "\xe2\x82\xac".
TEST(GlobTest, BytesOutsideUtf8AreCharactersOfTheirOwn) {
  Check({
      {"?", {"\xff"}, {"\xff\xfe"}},
      {"a\xff", {"a\xff"}, {"a\xfe", "a\u00ff"}},
      {"*\xe2\x82", {"x\xe2\x82"}, {"x\xe2\x82\xac"}},
  });
}

TEST(GlobTest, RefusesPatternsThatDoNotCompile) {
  struct Bad {
    const char* pattern;
    const char* reason;
  };
  for (const Bad& b : {
           Bad{"[abc", "unclosed \"[\" at character 0"},
           Bad{"main-[", "unclosed \"[\" at character 5"},
           Bad{"[]", "unclosed \"[\" at character 0"},
           Bad{"[!]", "unclosed \"[\" at character 0"},
           Bad{"\u00e9[a-", "unclosed \"[\" at character 1"},
           Bad{"main\\", "trailing backslash"},
           Bad{"[a\\", "trailing backslash"},
           Bad{"[z-a]", "range 'z'-'a' is reversed"},
       }) {
    auto glob = Glob::Compile(b.pattern);
    ASSERT_FALSE(glob) << b.pattern;
    EXPECT_EQ(glob.error().message, std::string("invalid glob pattern \"") +
                                        b.pattern + "\": " + b.reason);
  }
}

}  // namespace
}  // namespace halvora
