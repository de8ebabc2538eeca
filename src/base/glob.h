#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace halvora {

// A glob pattern over window and web-view labels, matched
// against the whole label, character by character (Unicode code points of
// UTF-8 text; a byte that is not part of well-formed UTF-8 counts as one
// character of its own, equal only to the same byte).
//
//   *        any run of characters, the empty one too; labels have no
//            separators, so nothing stops it, and "**" means the same as "*"
//   ?        any one character
//   [...]    one character of the set: single characters and ranges "a-z"
//            (both ends included, by code point); "-" first or last is
//            itself; "]" right after "[" or "[!" is itself, not the end
//   [!...]   one character not in the set
//   \c       the character c itself, outside and inside brackets
//
// Everything else matches itself, case-sensitively. Compiling fails for an
// unclosed "[", a trailing "\" and a range whose end is below its start.
class Glob {
 public:
  [[nodiscard]] static Result<Glob> Compile(std::string_view pattern);

  [[nodiscard]] bool Matches(std::string_view text) const;

  [[nodiscard]] const std::string& pattern() const { return pattern_; }

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Token {
    enum class Kind { kLiteral, kAnyOne, kAnyRun, kSet } kind;
    char32_t literal = 0;
    bool negated = false;
    std::vector<Range> ranges;
  };

  [[nodiscard]] bool MatchesOne(const Token& token, char32_t c) const;

  std::string pattern_;
  std::vector<Token> tokens_;
};

}  // namespace halvora
