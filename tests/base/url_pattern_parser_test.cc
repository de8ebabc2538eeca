/*
 * Unit tests for the URL pattern tokenizer, the pattern-string parser with its string and regexp
 * generators, the constructor-string parser and the component compiler. Canonicalisation is
 * replaced by the identity function, so each expected string shows only the parser's own output.
 * TokenTypes turns a token list into one character per token for short comparisons. MatchesSpecial
 * compiles a protocol pattern and asks whether it matches a special scheme; this is the callback
 * ParseConstructorString uses to decide, for example, whether an empty path becomes "/".
 */
#include "base/url_pattern_parser.h"

#include <gtest/gtest.h>

#include "base/code_points.h"

namespace halvora::urlpattern {
namespace {

// Canonicalisation stands aside in these tests: fixed text is kept as is.
Result<std::string> Identity(std::string_view v) { return std::string(v); }

// A protocol that fails to compile passes its error on, so ParseConstructorString fails as well.
Result<bool> MatchesSpecial(std::string_view protocol) {
  auto c = CompileComponent(protocol, Identity, DefaultOptions());
  if (!c) return Fail(c.error());
  return ProtocolComponentMatchesSpecialScheme(*c);
}

// For example, "/:id(\\d+)?" becomes "cNRm$": '/' is a char, ":id" a name, "(\d+)" a regexp, '?' a
// modifier, and the end token.
std::string TokenTypes(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    switch (t.type) {
      case TokenType::kOpen:
        out += '{';
        break;
      case TokenType::kClose:
        out += '}';
        break;
      case TokenType::kRegexp:
        out += 'R';
        break;
      case TokenType::kName:
        out += 'N';
        break;
      case TokenType::kChar:
        out += 'c';
        break;
      case TokenType::kEscapedChar:
        out += 'e';
        break;
      case TokenType::kOtherModifier:
        out += 'm';
        break;
      case TokenType::kAsterisk:
        out += '*';
        break;
      case TokenType::kEnd:
        out += '$';
        break;
      case TokenType::kInvalidChar:
        out += '!';
        break;
    }
  }
  return out;
}

TEST(UrlPatternTokenizerTest, Tokens) {
  struct Case {
    const char* input;
    const char* strict;  // nullptr: strict tokenizing fails
    const char* lenient;
  };
  // Strict tokenizing fails on the first bad construct. Lenient tokenizing emits an invalid-char
  // token there and goes on: in "(a(b))" the outer '(' becomes '!', then 'a' is a char, "(b)" a
  // regexp and ')' a char.
  for (const Case& c : std::initializer_list<Case>{
           {"/:id(\\d+)?", "cNRm$", "cNRm$"},
           {"{a\\:b}*", "{cec}*$", "{cec}*$"},
           {"(caf\u00e9)", nullptr, "!ccccc$"},  // regexp must be ASCII
           {"(a(b))", nullptr, "!cRc$"},         // capturing group inside
           {"(?a)", nullptr, "!mcc$"},           // "(?" cannot start it
           {"()", nullptr, "!c$"},               // empty
           {"a\\", nullptr, "c!$"},              // trailing backslash
           {":", nullptr, "!$"},                 // no name
           {":\u3400x+", "Nm$", "Nm$"},          // ID_Start / ID_Continue
           {":a\U000E0100b", "N$", "N$"},        // ID_Continue outside the BMP
       }) {
    // The tokenizer works on code points, so the UTF-8 test text is decoded first.
    const std::u32string input = DecodeUtf8Lossy(c.input);
    auto strict = Tokenize(input, TokenizePolicy::kStrict);
    if (c.strict) {
      ASSERT_TRUE(strict) << c.input;
      EXPECT_EQ(TokenTypes(*strict), c.strict) << c.input;
    } else {
      EXPECT_FALSE(strict) << c.input;
    }
    auto lenient = Tokenize(input, TokenizePolicy::kLenient);
    ASSERT_TRUE(lenient) << c.input;
    EXPECT_EQ(TokenTypes(*lenient), c.lenient) << c.input;
  }
}

TEST(UrlPatternParserTest, PatternStringAndRegexp) {
  struct Case {
    const char* input;
    Options options;
    const char* pattern_string;
    const char* regexp;
  };
  // The regenerated string is a normalised form, not always the input. "(.*)" becomes "*", and
  // ":a\\b" becomes "{:a}b" so that the plain 'b' is not read as part of the name. DefaultOptions
  // has no delimiter, so a name there matches "[^]+?".
  for (const Case& c : std::initializer_list<Case>{
           {"/foo/:bar", PathnameOptions(), "/foo/:bar",
            "^\\/foo(?:\\/([^\\/]+?))$"},
           {"/foo/(.*)", PathnameOptions(), "/foo/*", "^\\/foo(?:\\/(.*))$"},
           {"/foo/:bar*", PathnameOptions(), "/foo/:bar*",
            "^\\/foo(?:\\/((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*))?$"},
           {"*{}**?", PathnameOptions(), "*(.*)?", "^(.*)(.*)?$"},
           {"{*.}?example.com", HostnameOptions(), "{*.}?example.com",
            "^(?:(.*)\\.)?example\\.com$"},
           {":foo(baz)bar", DefaultOptions(), ":foo(baz)bar", "^(baz)bar$"},
           {"/:name.html", PathnameOptions(), "/:name.html",
            "^(?:\\/([^\\/]+?))\\.html$"},
           {":a\\b", DefaultOptions(), "{:a}b", "^([^]+?)b$"},
           {"/foo/([^\\/]+?)", PathnameOptions(), "/foo/([^\\/]+?)",
            "^\\/foo(?:\\/([^\\/]+?))$"},
       }) {
    auto parts = ParsePatternString(c.input, c.options, Identity);
    ASSERT_TRUE(parts) << c.input << ": " << parts.error().message;
    // Both outputs come from the same parts list, so a parser change shows up in both.
    EXPECT_EQ(GeneratePatternString(*parts, c.options), c.pattern_string)
        << c.input;
    EXPECT_EQ(GenerateRegularExpressionAndNameList(*parts, c.options).regexp,
              c.regexp)
        << c.input;
  }
}

TEST(UrlPatternParserTest, RefusedPatterns) {
  // Refused inputs are a repeated group name, unbalanced braces, an unclosed regexp group, a stray
  // '?' after plain text and nested braces.
  for (const char* input :
       {"/:id/:id", "{a", "a}", "(a", "/foo?bar", "{{a}}"}) {
    EXPECT_FALSE(ParsePatternString(input, PathnameOptions(), Identity))
        << input;
  }
}

TEST(UrlPatternParserTest, ConstructorString) {
  struct Case {
    const char* input;
    UrlPatternInit expected;
  };
  // Fields the string never reaches stay nullopt: "?bar#baz" sets only search and hash. When an
  // authority is present, port becomes "" even if no port is written, and for the special scheme
  // https an empty path becomes "/".
  for (const Case& c : std::initializer_list<Case>{
           {"https://example.com:8080/foo?bar#baz",
            {.protocol = "https",
            .hostname = "example.com",
            .port = "8080",
            .pathname = "/foo",
            .search = "bar",
            .hash = "baz"}},
           {"http{s}?://{*.}?example.com/:product/:endpoint",
            {.protocol = "http{s}?",
            .hostname = "{*.}?example.com",
            .port = "",
            .pathname = "/:product/:endpoint"}},
           {"https://:user::pass@example.com",
            {.protocol = "https",
            .username = ":user",
            .password = ":pass",
            .hostname = "example.com",
            .port = ""}},
           {"http://[\\:\\:1]:8080/",
            {.protocol = "http",
            .hostname = "[\\:\\:1]",
            .port = "8080",
            .pathname = "/"}},
           {"data\\:foo\\:bar@example.com",
            {.protocol = "data",
            .hostname = "",
            .port = "",
            .pathname = "foo\\:bar@example.com"}},
           {"?bar#baz", {.search = "bar", .hash = "baz"}},
           {"/foo", {.pathname = "/foo"}},
           {"https://example.com?q",
            {.protocol = "https",
            .hostname = "example.com",
            .port = "",
            .pathname = "/",
            .search = "q"}},
       }) {
    auto init = ParseConstructorString(c.input, MatchesSpecial);
    ASSERT_TRUE(init) << c.input << ": " << init.error().message;
    EXPECT_EQ(init->protocol, c.expected.protocol) << c.input;
    EXPECT_EQ(init->username, c.expected.username) << c.input;
    EXPECT_EQ(init->password, c.expected.password) << c.input;
    EXPECT_EQ(init->hostname, c.expected.hostname) << c.input;
    EXPECT_EQ(init->port, c.expected.port) << c.input;
    EXPECT_EQ(init->pathname, c.expected.pathname) << c.input;
    EXPECT_EQ(init->search, c.expected.search) << c.input;
    EXPECT_EQ(init->hash, c.expected.hash) << c.input;
  }
}

// The named group ":foo" has a custom regexp with a named capture inside it, and "(\\d+)" is an
// unnamed group that takes the name "0". Custom regexps set has_regexp_groups. Exec on "/a" leaves
// out the optional second segment, and capture 1 holds "a".
TEST(UrlPatternParserTest, ComponentMatchingWithNamedAndRegexpGroups) {
  auto c =
      CompileComponent("/:foo((?<x>a))/(\\d+)?", Identity, PathnameOptions());
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_TRUE(c->has_regexp_groups);
  EXPECT_EQ(c->group_names, (std::vector<std::string>{"foo", "0"}));
  auto m = c->regexp.Exec("/a");
  // Both levels must hold: the outer result is not an error, and the inner optional holds a match.
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((**m)[1], "a");
}

}  // namespace
}  // namespace halvora::urlpattern
