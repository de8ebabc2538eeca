#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace halvora {

// An ECMAScript regular expression created with the "v" flag (Unicode sets
// mode) and, when asked, "i": what RegExpCreate(pattern, "v" or "vi")
// builds, which is what the URL Pattern Standard compiles its components
// into.
//
// The pattern is checked against the ECMAScript grammar for the "v" flag,
// early errors included (an unknown escape such as \m, a lone "{", a
// quantified lookahead, a backreference to a group that does not exist, a
// negated class that may contain strings are all errors), then translated
// into an equivalent PCRE2 pattern that PCRE2 matches over code points.
// The translation spells out what the two dialects disagree on: "." never
// matches a line terminator, \s is ECMAScript's white space, "^" and "$"
// anchor at the ends of the input, a backreference to a group that did not
// take part matches the empty string, and class set operations (nested
// classes, "--", "&&", \q{...}) become lookaheads.
//
// Known differences from a JavaScript engine, none of which the URL Pattern
// test data exercises: captures inside a repeated group keep their value
// from an earlier iteration instead of being reset; a lookbehind must have
// a bounded length (PCRE2 10.42); a quantifier bound above 65535 is
// refused; "--" and "&&" refuse operands that contain strings; the
// properties of strings (\p{RGI_Emoji}, ...) are refused.
class EcmaRegExp {
 public:
  // A capture of RegExpBuiltinExec: nullopt for a group that did not take
  // part in the match (undefined in JavaScript).
  using Captures = std::vector<std::optional<std::string>>;

  [[nodiscard]] static Result<EcmaRegExp> Compile(std::string_view pattern,
                                                  bool ignore_case = false);

  // RegExpBuiltinExec from index 0: the captures ([0] is the whole match)
  // of the first match, or nullopt when there is none. Ill-formed UTF-8 in
  // `subject` is read as U+FFFD. An error means the match gave up: it
  // exceeded the backtracking limit that keeps a hostile pattern from
  // running for ever.
  [[nodiscard]] Result<std::optional<Captures>> Exec(
      std::string_view subject) const;

  // Number of capturing groups in the pattern.
  [[nodiscard]] std::size_t group_count() const;
  // The translated PCRE2 pattern, for diagnostics.
  [[nodiscard]] const std::string& translated() const;

 private:
  struct Compiled;
  explicit EcmaRegExp(std::shared_ptr<const Compiled> compiled)
      : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

// The translation step alone: the PCRE2 pattern for an ECMAScript pattern
// with the "v" flag, or the syntax error.
[[nodiscard]] Result<std::string> TranslateEcmaRegExp(std::string_view pattern);

}  // namespace halvora
