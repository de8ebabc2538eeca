#include "base/ecma_regexp.h"

#include <gtest/gtest.h>

namespace halvora {
namespace {

// Patterns the "v" flag refuses, each for a rule that PCRE2 alone would not
// enforce (or enforces differently).
TEST(EcmaRegExpTest, RefusesWhatTheVFlagGrammarRefuses) {
  for (const char* pattern : {
           "\\m",        // identity escape of a non-syntax character
           "(?R)",       // PCRE recursion is no ECMAScript group
           "\\H",        // PCRE's horizontal space class
           "a{2,1}",     // numbers out of order
           "{",          // lone brace
           "a]",         // lone bracket
           "(?=a)*",     // quantified lookahead
           "\\2(a)",     // backreference past the last group
           "\\k<x>(a)",  // unknown group name
           "(?<x>a)(?<x>b)",
           "[a-]",        // "-" must be escaped in a class
           "[a-z--b]",    // a range is not an operand of "--"
           "[ab&&c]",     // union mixed with intersection
           "[^\\q{ab}]",  // negated class that may contain strings
           "[(]",         // class set syntax character
           "[!!]",        // reserved double punctuator
           "\\01",        // \0 followed by a digit
           "\\u{110000}",
           "\\p{Letter=x}",
           "\\P{RGI_Emoji}",
           "a**",
           "(",
           ")",
       }) {
    EXPECT_FALSE(EcmaRegExp::Compile(pattern)) << pattern;
  }
}

struct MatchCase {
  const char* pattern;
  const char* subject;
  bool matches;
  const char* group1;  // nullptr: undefined (or no group)
};

TEST(EcmaRegExpTest, MatchesLikeECMAScript) {
  for (const MatchCase& c : std::initializer_list<MatchCase>{
           {"^([[a-z]--a])$", "z", true, "z"},
           {"^([[a-z]--a])$", "a", false, nullptr},
           {"^([\\d&&[0-1]])$", "0", true, "0"},
           {"^([\\d&&[0-1]])$", "3", false, nullptr},
           {"^[\\q{abc|d}]$", "abc", true, nullptr},
           {"^(a)?b\\1$", "b", true,
            nullptr},                         // unset backreference matches ""
           {"^.$", "\n", false, nullptr},     // "." skips line terminators
           {"^.$", "\u00e9", true, nullptr},  // one code point, not a byte
           {"^\\s$", "\u3000", true, nullptr},  // ECMAScript white space
           {"^[^]$", "x", true, nullptr},
           {"^[]$", "", false, nullptr},
           {"^a$", "a\n", false, nullptr},  // "$" is the very end
           {"^(?<x>a)\\k<x>$", "aa", true, "a"},
           {"^(?i:a)b$", "Ab", true, nullptr},
           {"^\\u{1F600}$", "\U0001F600", true, nullptr},
           {"^\\uD83D\\uDE00$", "\U0001F600", true, nullptr},
           {"^[^\\/]+?$", "a/b", false, nullptr},
           // An optional iteration may not match the empty string: the
           // group stays undefined (URL Pattern's "*{}**?" on "foobar").
           {"^(.*)(.*)?$", "foobar", true, "foobar"},
           {"^(a*)?$", "", true, nullptr},
           {"^(a*)?$", "aa", true, "aa"},
           {"^(?:(x*))*(y)\\2$", "yy", true, nullptr},  // \2 is still (y)
       }) {
    auto re = EcmaRegExp::Compile(c.pattern);
    ASSERT_TRUE(re) << c.pattern << ": " << re.error().message;
    auto m = re->Exec(c.subject);
    ASSERT_TRUE(m) << c.pattern;
    EXPECT_EQ(m->has_value(), c.matches) << c.pattern << " on " << c.subject;
    if (m->has_value() && (*m)->size() > 1) {
      EXPECT_EQ((**m)[1],
                c.group1 ? std::optional<std::string>(c.group1) : std::nullopt)
          << c.pattern;
    }
  }
}

TEST(EcmaRegExpTest, EmptyOptionalIterationLeavesTheGroupUndefined) {
  auto re = EcmaRegExp::Compile("^(.*)(.*)?$");
  ASSERT_TRUE(re);
  EXPECT_EQ(re->group_count(), 2u);
  auto m = re->Exec("foobar");
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((**m)[1], "foobar");
  EXPECT_EQ((**m)[2], std::nullopt);
}

TEST(EcmaRegExpTest, IgnoreCase) {
  auto re = EcmaRegExp::Compile("^/foo/bar$", true);
  ASSERT_TRUE(re);
  EXPECT_TRUE(re->Exec("/FOO/Bar").value().has_value());
}

TEST(EcmaRegExpTest, PathologicalBacktrackingGivesUpInsteadOfHanging) {
  auto re = EcmaRegExp::Compile("^(a+)+$");
  ASSERT_TRUE(re);
  auto m = re->Exec(std::string(40, 'a') + "b");
  EXPECT_FALSE(m);
}

}  // namespace
}  // namespace halvora
