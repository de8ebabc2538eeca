#pragma once

// The parts of the URL Pattern Standard that need no URL parser: the
// tokenizer, the pattern parser, the regular expression and pattern string
// generation, component compilation, and the constructor string parser.
// url_pattern.h is the interface; this header is for it and for tests.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ecma_regexp.h"
#include "base/result.h"
#include "base/url_pattern.h"

namespace halvora::urlpattern {

enum class TokenType {
  kOpen,
  kClose,
  kRegexp,
  kName,
  kChar,
  kEscapedChar,
  kOtherModifier,
  kAsterisk,
  kEnd,
  kInvalidChar,
};

struct Token {
  TokenType type = TokenType::kInvalidChar;
  std::size_t index = 0;  // in code points
  std::string value;      // UTF-8

  friend bool operator==(const Token&, const Token&) = default;
};

enum class TokenizePolicy { kStrict, kLenient };

// "tokenize": a strict tokenizer fails on the first tokenizing error, a
// lenient one turns it into an invalid-char token.
[[nodiscard]] Result<std::vector<Token>> Tokenize(std::u32string_view input,
                                                  TokenizePolicy policy);

enum class PartType { kFixedText, kRegexp, kSegmentWildcard, kFullWildcard };
enum class PartModifier { kNone, kOptional, kZeroOrMore, kOneOrMore };

struct Part {
  PartType type = PartType::kFixedText;
  std::string value;
  PartModifier modifier = PartModifier::kNone;
  std::string name;
  std::string prefix;
  std::string suffix;

  friend bool operator==(const Part&, const Part&) = default;
};

struct Options {
  std::string delimiter_code_point;  // "" or one code point
  std::string prefix_code_point;     // "" or one code point
  bool ignore_case = false;
};

[[nodiscard]] Options DefaultOptions();
[[nodiscard]] Options HostnameOptions();
[[nodiscard]] Options PathnameOptions();

// Canonicalises a piece of fixed text of a component; fails on text the
// component cannot hold.
using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

[[nodiscard]] Result<std::vector<Part>> ParsePatternString(
    std::string_view input, const Options& options,
    const EncodingCallback& encode);

struct RegexpAndNames {
  std::string regexp;
  std::vector<std::string> names;
};
[[nodiscard]] RegexpAndNames GenerateRegularExpressionAndNameList(
    const std::vector<Part>& parts, const Options& options);
[[nodiscard]] std::string GeneratePatternString(const std::vector<Part>& parts,
                                                const Options& options);
[[nodiscard]] std::string GenerateSegmentWildcardRegexp(const Options& options);
[[nodiscard]] std::string EscapePatternString(std::string_view input);
[[nodiscard]] std::string EscapeRegexpString(std::string_view input);
[[nodiscard]] bool IsValidNameCodePoint(char32_t c, bool first);

struct Component {
  std::string pattern_string;
  EcmaRegExp regexp;
  std::vector<std::string> group_names;
  bool has_regexp_groups = false;
};

[[nodiscard]] Result<Component> CompileComponent(std::string_view input,
                                                 const EncodingCallback& encode,
                                                 const Options& options);

[[nodiscard]] bool IsSpecialScheme(std::string_view scheme);
// The special scheme's default port, "" for other schemes.
[[nodiscard]] std::string_view DefaultPort(std::string_view scheme);

// "protocol component matches a special scheme".
[[nodiscard]] Result<bool> ProtocolComponentMatchesSpecialScheme(
    const Component& protocol);

// "parse a constructor string". `protocol_matches_special_scheme` compiles
// a protocol pattern (with protocol canonicalisation) and answers whether
// it matches a special scheme.
[[nodiscard]] Result<UrlPatternInit> ParseConstructorString(
    std::string_view input, const std::function<Result<bool>(std::string_view)>&
                                protocol_matches_special_scheme);

}  // namespace halvora::urlpattern
