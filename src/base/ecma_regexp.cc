/*
 * Translates ECMAScript regular expressions, in Unicode sets syntax, into PCRE2 patterns and runs
 * them. Translator is a recursive descent parser over decoded code points. It first pre-scans the
 * capturing groups, then writes PCRE2 text in which every capturing group is named "g<number>" and
 * every helper group "e<number>". Translate turns the SyntaxError that ends parsing into a failed
 * Result. Compile compiles the text with the file's limits and looks up the PCRE2 number of each
 * "g" group by name, and Exec uses that map to return captures in ECMAScript group order.
 */
#include "base/ecma_regexp.h"

// Must be defined before pcre2.h is included; the value 8 selects the library's 8-bit, UTF-8
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "base/code_points.h"
#include "base/utf.h"

namespace halvora {
namespace {

// Nesting of groups and classes the translator accepts; PCRE2's own limit
// is raised above what the translation can produce from it.
constexpr int kMaxNesting = 200;
// Allows four PCRE2 parentheses per accepted nesting level plus 50, which is 850.
constexpr std::uint32_t kPcre2ParensLimit = 4 * kMaxNesting + 50;
// Backtracking budget of one match. URL Pattern's own expressions need a few
// hundred steps; this stops a pathological user expression in well under a
// second.
constexpr std::uint32_t kMatchLimit = 2'000'000;
// PCRE2 takes the heap limit in KiB, so this is 64 MiB per match.
constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;
constexpr std::uint64_t kMaxQuantifierBound = 65535;  // PCRE2's limit

// ECMAScript's line terminators and white space (\s).
constexpr std::string_view kLineTerminators = "\\n\\r\\x{2028}\\x{2029}";
constexpr std::string_view kWhiteSpace =
    "\\t\\n\\x{b}\\f\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
    "\\x{202f}\\x{205f}\\x{3000}\\x{feff}";
// kNever matches nothing, because an empty negative lookahead always fails. kAnyCodePoint matches
// any single code point, line terminators included.
constexpr std::string_view kNever = "(?:(?!))";
constexpr std::string_view kAnyCodePoint = "[\\x{0}-\\x{10ffff}]";

// Thrown inside this file only: the translator is a recursive descent
// parser, and the first syntax error ends it.
struct SyntaxError {
  std::string message;
};

// The c < 0x80 test keeps non-ASCII code points from being narrowed to char and matching by
// accident: U+015E would narrow to 0x5E, which is "^".
bool IsSyntaxCharacter(char32_t c) {
  return c < 0x80 &&
         std::string_view("^$\\.*+?()[]{}|").find(static_cast<char>(c)) !=
             std::string_view::npos;
}
bool IsClassSetSyntaxCharacter(char32_t c) {
  return c < 0x80 &&
         std::string_view("()[]{}/-\\|").find(static_cast<char>(c)) !=
             std::string_view::npos;
}
bool IsClassSetReservedPunctuator(char32_t c) {
  return c < 0x80 &&
         std::string_view("&-!#%,:;<=>@`~").find(static_cast<char>(c)) !=
             std::string_view::npos;
}
bool IsClassSetReservedDoublePunctuatorChar(char32_t c) {
  return c < 0x80 &&
         std::string_view("&!#$%*+,.:;<=>?@^`~").find(static_cast<char>(c)) !=
             std::string_view::npos;
}
bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
// Expects a hex digit; any other input falls through to the last branch and gives a meaningless
// value.
int HexValue(char32_t c) {
  if (IsAsciiDigit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}

std::string Hex(char32_t c) {
  // The doubled braces are fmt's escape for literal braces, so '-' becomes "\x{2d}". Writing code
  // points this way means a literal never carries a PCRE2 metacharacter.
  return fmt::format("\\x{{{:x}}}", static_cast<std::uint32_t>(c));
}

// A literal code point outside a class.
std::string Literal(char32_t c) {
  // Only ASCII letters and digits are emitted as themselves, and everything else is written in
  // hex.
  if (IsSurrogate(c)) return std::string(kNever);  // UTF-8 input has none
  if (IsAsciiAlphanumeric(c)) return std::string(1, static_cast<char>(c));
  return Hex(c);
}

// Class items (the inside of a PCRE2 "[...]") for a range of code points,
// leaving out the surrogates that UTF-8 input cannot contain.
std::string RangeItems(char32_t first, char32_t last) {
  std::string out;
  auto add = [&](char32_t a, char32_t b) {
    if (a > b) return;
    out += Hex(a);
    if (b != a) out += "-" + Hex(b);
  };
  // A range reaching across the surrogates is split around them: 0xD000..0xE100 becomes
  // "\x{d000}-\x{d7ff}\x{e000}-\x{e100}". A range lying entirely among the surrogates yields no
  // items.
  if (last < 0xD800 || first > 0xDFFF) {
    add(first, last);
  } else {
    if (first < 0xD800) add(first, 0xD7FF);
    if (last > 0xDFFF) add(0xE000, last);
  }
  return out;
}

// What a class, or one operand of a class, matches.
struct ClassValue {
  // A set of code points written as PCRE2 class items ("a-z\x{2d}\p{L}").
  std::string items;
  // Single-code-point alternatives that class items cannot express.
  std::vector<std::string> single_exprs;
  // Strings of two or more code points (from \q{...}), as expressions,
  // longest first when known.
  std::vector<std::pair<std::size_t, std::string>> strings;
  // Set when a \q{...} contains an empty alternative.
  bool has_empty_string = false;

  [[nodiscard]] bool MayContainStrings() const {
    return has_empty_string || !strings.empty();
  }
  [[nodiscard]] bool IsItemsOnly() const {
    return single_exprs.empty() && !MayContainStrings();
  }
  // An expression matching exactly this value; strings are tried longest
  // first, as ECMAScript does.
  [[nodiscard]] std::string ToExpr() const {
    if (IsItemsOnly())
      return items.empty() ? std::string(kNever) : "[" + items + "]";
    std::vector<std::pair<std::size_t, std::string>> sorted = strings;
    // The sort is stable, so strings of equal length keep their source order.
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> alternatives;
    for (auto& s : sorted) alternatives.push_back(s.second);
    if (!items.empty()) alternatives.push_back("[" + items + "]");
    for (const auto& e : single_exprs) alternatives.push_back(e);
    // The empty alternative goes last, so every longer match is tried before it: [\q{abc|d|}]
    // becomes "(?:(?:abc)|[\x{64}]|)".
    if (has_empty_string) alternatives.emplace_back();
    if (alternatives.empty()) return std::string(kNever);
    std::string out = "(?:";
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
      if (i) out += '|';
      out += alternatives[i];
    }
    return out + ")";
  }
  // A union: the items are concatenated into one set and the other parts are appended.
  void Add(ClassValue other) {
    items += other.items;
    for (auto& e : other.single_exprs) single_exprs.push_back(std::move(e));
    for (auto& s : other.strings) strings.push_back(std::move(s));
    has_empty_string = has_empty_string || other.has_empty_string;
  }
  static ClassValue Single(std::string expr) {
    ClassValue v;
    v.single_exprs.push_back(std::move(expr));
    return v;
  }
  static ClassValue Items(std::string items) {
    ClassValue v;
    v.items = std::move(items);
    return v;
  }
};

// The flags in force at the current position. ParseGroup restores them when a group closes, which
// scopes modifier groups.
struct Flags {
  bool ignore_case = false;
  bool multiline = false;
  bool dot_all = false;
};

class Translator {
 public:
  explicit Translator(std::u32string_view source) : s_(source) {}

  // The pre-scan has to come first, because a backreference may name or number a group that
  // appears later in the pattern.
  std::string Run() {
    PreScanGroups();
    std::string out = ParseDisjunction().text;
    if (!AtEnd()) {
      // ParseDisjunction stops only at the end or at a ")" it did not open.
      Throw("unmatched ')'");
    }
    // Backreferences were resolved against the pre-scan's groups, so a disagreement between that
    // count and the parser's ends the translation.
    if (groups_seen_ != group_names_.size()) Throw("unbalanced groups");
    return out;
  }

  [[nodiscard]] std::size_t group_count() const { return groups_seen_; }

 private:
  // pos_ is an offset in code points, not in bytes.
  [[noreturn]] void Throw(std::string_view what) const {
    throw SyntaxError{
        fmt::format("invalid regular expression: {} at {}", what, pos_)};
  }
  [[nodiscard]] bool AtEnd() const { return pos_ >= s_.size(); }
  [[nodiscard]] char32_t Peek(std::size_t ahead = 0) const {
    // Past the end it returns 0xFFFFFFFF, which is not a code point, so every character comparison
    // fails there without a bounds check.
    return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : char32_t{0xFFFFFFFF};
  }
  bool Eat(char32_t c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  void Expect(char32_t c, std::string_view what) {
    if (!Eat(c)) Throw(what);
  }
  char32_t Next() {
    if (AtEnd()) Throw("unexpected end of pattern");
    return s_[pos_++];
  }

  struct Nesting {
    // Counts the depth of groups, lookarounds and classes together; the destructor lowers it again
    // when the construct ends, whether normally or by a throw.
    explicit Nesting(Translator& t) : t_(t) {
      if (++t_.depth_ > kMaxNesting) t_.Throw("nested too deeply");
    }
    ~Nesting() { --t_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    Translator& t_;
  };

  // Group names and the number of capturing groups are known before the
  // pattern is parsed: a backreference may come before its group.
  void PreScanGroups() {
    // Escaped characters are skipped and class nesting is tracked, so brackets inside classes are
    // not taken for groups. For "(a)(?<x>b)(?:c)(?<=d)" the pre-scan records "" and "x", one entry
    // per capturing group.
    int class_depth = 0;
    for (std::size_t i = 0; i < s_.size(); ++i) {
      const char32_t c = s_[i];
      if (c == '\\') {
        ++i;
        continue;
      }
      if (class_depth > 0) {
        if (c == '[') ++class_depth;
        if (c == ']') --class_depth;
        continue;
      }
      if (c == '[') {
        class_depth = 1;
      } else if (c == '(') {
        if (i + 1 >= s_.size() || s_[i + 1] != '?') {
          group_names_.emplace_back();
        } else if (i + 3 < s_.size() && s_[i + 2] == '<' && s_[i + 3] != '=' &&
                   s_[i + 3] != '!') {
          // ParseGroupName reads from pos_, so pos_ is borrowed for the call and restored
          // afterwards.
          const std::size_t saved = pos_;
          pos_ = i + 3;
          std::u32string name;
          try {
            name = ParseGroupName();
          } catch (const SyntaxError&) {
            name.clear();  // reported when the parser reaches it
          }
          pos_ = saved;
          group_names_.push_back(name);
        }
      }
    }
  }

  // Translated text, and whether it can match the empty string.
  struct Piece {
    // nullable tells ApplyQuantifier whether the piece can match without consuming input.
    std::string text;
    bool nullable = false;
  };

  Piece ParseDisjunction() {
    Piece out = ParseAlternative();
    while (Eat('|')) {
      Piece alternative = ParseAlternative();
      out.text += '|' + alternative.text;
      // A disjunction is nullable as soon as any alternative is.
      out.nullable = out.nullable || alternative.nullable;
    }
    return out;
  }

  Piece ParseAlternative() {
    // An empty alternative matches the empty string; once any term is not nullable, the
    // alternative is not.
    Piece out{"", true};
    while (!AtEnd() && Peek() != '|' && Peek() != ')') {
      Piece term = ParseTerm();
      out.text += term.text;
      out.nullable = out.nullable && term.nullable;
    }
    return out;
  }

  // Assertions and lookarounds take no quantifier, so "^*" or "(?=a)+" is refused rather than
  // translated.
  void RefuseQuantifier() {
    const char32_t c = Peek();
    if (c == '*' || c == '+' || c == '?' || c == '{')
      Throw("nothing to repeat");
  }

  Piece ParseTerm() {
    const char32_t c = Peek();
    if (c == '^') {
      ++pos_;
      RefuseQuantifier();
      // The multiline ^ is spelled out with \A and a lookbehind over ECMAScript's own line
      // terminators, and the m flag is never passed on to PCRE2.
      if (flags_.multiline)
        return {fmt::format("(?:\\A|(?<=[{}]))", kLineTerminators), true};
      return {"\\A", true};
    }
    if (c == '$') {
      ++pos_;
      RefuseQuantifier();
      if (flags_.multiline)
        return {fmt::format("(?=[{}]|\\z)", kLineTerminators), true};
      return {"\\z", true};
    }
    if (c == '\\' && (Peek(1) == 'b' || Peek(1) == 'B')) {
      const bool boundary = Peek(1) == 'b';
      pos_ += 2;
      RefuseQuantifier();
      return {boundary ? "\\b" : "\\B", true};
    }
    if (c == '(' && Peek(1) == '?') {
      std::string_view opener;
      std::size_t length = 0;
      if (Peek(2) == '=') {
        // The lookaround is zero-width and therefore nullable, and it is checked for a following
        // quantifier only after its ")".
        opener = "(?=";
        length = 3;
      } else if (Peek(2) == '!') {
        opener = "(?!";
        length = 3;
      } else if (Peek(2) == '<' && Peek(3) == '=') {
        opener = "(?<=";
        length = 4;
      } else if (Peek(2) == '<' && Peek(3) == '!') {
        opener = "(?<!";
        length = 4;
      }
      if (length) {
        Nesting nesting(*this);
        pos_ += length;
        std::string out(opener);
        out += ParseDisjunction().text;
        Expect(')', "unterminated group");
        out += ')';
        RefuseQuantifier();
        return {out, true};
      }
    }
    Piece atom = ParseAtom();
    return ApplyQuantifier(std::move(atom));
  }

  // Digits of a quantifier bound, saturating.
  std::uint64_t ParseDecimal() {
    std::uint64_t value = 0;
    while (IsAsciiDigit(Peek())) {
      value = std::min<std::uint64_t>(value * 10 + (Next() - '0'), 1ull << 53);
    }
    return value;
  }

  // A quantifier after `atom`, if there is one.
  //
  // ECMAScript refuses an iteration beyond the minimum that matches the
  // empty string (RepeatMatcher's check), PCRE2 takes it: /(a*)?/ on ""
  // leaves the group undefined in JavaScript and sets it to "" in PCRE2.
  // When the atom can match the empty string and the minimum is zero, each
  // iteration is made to fail unless it advanced: a lookahead captures the
  // rest of the input where the iteration starts, and after the atom the
  // rest must no longer be that. (A minimum above zero would need the atom
  // twice; that rarer case keeps PCRE2's behaviour.)
  Piece ApplyQuantifier(Piece atom) {
    std::uint64_t min = 0;
    std::optional<std::uint64_t> max;
    const char32_t c = Peek();
    if (c == '*' || c == '+' || c == '?') {
      ++pos_;
      min = c == '+' ? 1 : 0;
      if (c == '?') max = 1;
    } else if (c == '{') {
      ++pos_;
      if (!IsAsciiDigit(Peek())) Throw("incomplete quantifier");
      min = ParseDecimal();
      max = min;
      if (Eat(','))
        max =
            IsAsciiDigit(Peek()) ? std::optional(ParseDecimal()) : std::nullopt;
      Expect('}', "incomplete quantifier");
      if (max && *max < min) Throw("numbers out of order in {} quantifier");
      if (min > kMaxQuantifierBound || (max && *max > kMaxQuantifierBound)) {
        Throw("quantifier bound above 65535 is not supported");
      }
    } else {
      return atom;
    }
    const bool lazy = Eat('?');
    // The spelling is chosen as follows: {0,} becomes "*", {1,} becomes "+", {0,1} becomes "?",
    // {3} and {3,3} become "{3}", {2,5} stays "{2,5}", and {2,} stays "{2,}".
    std::string quantifier = !max && min == 0       ? "*"
                             : !max && min == 1     ? "+"
                             : max == 1 && min == 0 ? "?"
                             : max == min           ? fmt::format("{{{}}}", min)
                             : max ? fmt::format("{{{},{}}}", min, *max)
                                   : fmt::format("{{{},}}", min);
    if (lazy) quantifier += '?';
    std::string body = atom.text;
    // max != 0 holds for an unbounded max as well as any nonzero one, so only {0} and {0,0} skip
    // the wrapper.
    if (atom.nullable && min == 0 && max != 0) {
      const std::string mark = fmt::format("e{}", ++helper_groups_);
      // The possessive "*+" captures all the remaining input into the helper group, and the
      // negative lookahead then fails if exactly that text still remains after the atom. For
      // /(a*)?/ on "", an empty iteration fails, so "?" takes zero iterations and g1 stays unset.
      body = fmt::format("(?:(?=(?<{0}>{1}*+)){2}(?!\\k<{0}>\\z))", mark,
                         kAnyCodePoint, atom.text);
    }
    // Once quantified, the piece is nullable if the minimum is zero or if the atom itself is
    // nullable.
    return {body + quantifier, min == 0 || atom.nullable};
  }

  Piece ParseAtom() {
    const char32_t c = Peek();
    switch (c) {
      case '.':
        ++pos_;
        // Without the s flag, the dot excludes ECMAScript's four line terminators and nothing
        // else.
        if (flags_.dot_all) return {std::string(kAnyCodePoint)};
        return {fmt::format("[^{}]", kLineTerminators)};
      case '(':
        return ParseGroup();
      case '[': {
        const ClassValue value = ParseClass();
        // A class can match the empty string only through an empty \q{} alternative.
        return {value.ToExpr(), value.has_empty_string};
      }
      case '\\':
        return ParseAtomEscape();
      case '*':
      case '+':
      case '?':
        Throw("nothing to repeat");
      case '{':
      case '}':
      case ']':
        Throw("lone quantifier brackets");
      default:
        ++pos_;
        return {Literal(c)};
    }
  }

  // Capturing groups are named "g<number>" in the translation, so that the
  // helper groups of ApplyQuantifier do not renumber them.
  Piece ParseGroup() {
    // The "g" numbers are given in the order the "(" characters appear, which is ECMAScript's
    // numbering, whether the group is named or not.
    Nesting nesting(*this);
    ++pos_;  // "("
    std::string out;
    const Flags saved = flags_;
    if (Eat('?')) {
      if (Eat(':')) {
        out = "(?:";
      } else if (Eat('<')) {
        const std::u32string name = ParseGroupName();
        // seen_names_ is never pruned, so a name cannot be reused anywhere in the pattern, not
        // even in another alternative.
        for (std::size_t i = 0; i < seen_names_.size(); ++i) {
          if (seen_names_[i] == name) Throw("duplicate capture group name");
        }
        seen_names_.push_back(name);
        out = fmt::format("(?<g{}>", ++groups_seen_);
      } else {
        out = ParseModifiers();
      }
    } else {
      out = fmt::format("(?<g{}>", ++groups_seen_);
    }
    Piece inner = ParseDisjunction();
    Expect(')', "unterminated group");
    // Restoring the flags here confines a modifier group's changes to its own contents.
    flags_ = saved;
    return {out + inner.text + ")", inner.nullable};
  }

  // (?ims-ims: ... ) of ECMAScript 2025.
  std::string ParseModifiers() {
    std::string add;
    std::string remove;
    std::string* into = &add;
    bool dash = false;
    while (!AtEnd() && Peek() != ':') {
      const char32_t c = Next();
      // Only the first '-' switches to the remove list; a second '-' fails the flag check below.
      if (c == '-' && !dash) {
        dash = true;
        into = &remove;
        continue;
      }
      if (c != 'i' && c != 'm' && c != 's') Throw("invalid group");
      const char f = static_cast<char>(c);
      // A flag may appear once across both lists, so "(?i-i:" is refused.
      if (add.find(f) != std::string::npos ||
          remove.find(f) != std::string::npos) {
        Throw("repeated flag in modifiers");
      }
      *into += f;
    }
    Expect(':', "invalid group");
    if (add.empty() && remove.empty()) Throw("invalid group");
    std::string out = "(?";
    for (char f : add) {
      if (f == 'i') out += 'i', flags_.ignore_case = true;
      if (f == 'm') flags_.multiline = true;
      if (f == 's') flags_.dot_all = true;
    }
    if (remove.find('i') != std::string::npos) {
      out += "-i";
      flags_.ignore_case = false;
    }
    if (remove.find('m') != std::string::npos) flags_.multiline = false;
    if (remove.find('s') != std::string::npos) flags_.dot_all = false;
    return out + ":";
  }

  // After "(?<" or "\k<": RegExpIdentifierName ">".
  std::u32string ParseGroupName() {
    std::u32string name;
    while (true) {
      if (AtEnd()) Throw("invalid capture group name");
      char32_t c = Next();
      if (c == '>') break;
      if (c == '\\') {
        if (Next() != 'u') Throw("invalid capture group name");
        c = ParseUnicodeEscapeBody();
      }
      const bool ok = name.empty() ? (c == '$' || c == '_' || IsIdStart(c))
                                   : (c == '$' || c == 0x200C || c == 0x200D ||
                                      IsIdContinue(c));
      if (!ok) Throw("invalid capture group name");
      name += c;
    }
    if (name.empty()) Throw("invalid capture group name");
    return name;
  }

  // After "\u": HHHH, a surrogate pair \uHHHH\uHHHH, or {H...}.
  char32_t ParseUnicodeEscapeBody() {
    if (Eat('{')) {
      std::uint32_t value = 0;
      int digits = 0;
      while (IsAsciiHexDigit(Peek())) {
        value = value * 16 + HexValue(Next());
        ++digits;
        // Checking inside the loop stops an overlong digit run before it can overflow: "{110000}"
        // fails as soon as its last digit is read.
        if (value > 0x10FFFF) Throw("invalid Unicode escape");
      }
      if (digits == 0) Throw("invalid Unicode escape");
      Expect('}', "invalid Unicode escape");
      return value;
    }
    const char32_t lead = ParseHex4();
    if (lead >= 0xD800 && lead <= 0xDBFF && Peek() == '\\' && Peek(1) == 'u') {
      const std::size_t saved = pos_;
      pos_ += 2;
      bool four = true;
      for (int i = 0; i < 4; ++i) four = four && IsAsciiHexDigit(Peek(i));
      if (four) {
        const char32_t trail = ParseHex4();
        if (trail >= 0xDC00 && trail <= 0xDFFF) {
          return 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00);
        }
      }
      // When the escape that follows is not a trail surrogate, the position is rewound so that the
      // escape is parsed on its own.
      pos_ = saved;
    }
    return lead;
  }

  char32_t ParseHex4() {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (!IsAsciiHexDigit(Peek())) Throw("invalid Unicode escape");
      value = value * 16 + HexValue(Next());
    }
    return value;
  }

  // After "\": a CharacterEscape (or, in a class, a reserved punctuator or
  // \b).
  char32_t ParseCharacterEscape(bool in_class) {
    const char32_t c = Next();
    switch (c) {
      case 'f':
        return 0x0C;
      case 'n':
        return 0x0A;
      case 'r':
        return 0x0D;
      case 't':
        return 0x09;
      case 'v':
        return 0x0B;
      case 'c': {
        const char32_t letter = Peek();
        if (!IsAsciiAlpha(letter)) Throw("invalid escape");
        ++pos_;
        // The control letter's value modulo 32: 'J' (74) gives 10, which is a line feed.
        return letter % 32;
      }
      case '0':
        // \0 followed by a digit is refused, because octal escapes are not allowed.
        if (IsAsciiDigit(Peek())) Throw("invalid decimal escape");
        return 0;
      case 'x': {
        if (!IsAsciiHexDigit(Peek()) || !IsAsciiHexDigit(Peek(1)))
          Throw("invalid escape");
        const int hi = HexValue(Next());
        return static_cast<char32_t>(hi * 16 + HexValue(Next()));
      }
      case 'u':
        return ParseUnicodeEscapeBody();
      default:
        break;
    }
    // Identity escapes are allowed only for syntax characters and '/'; inside a class the reserved
    // punctuators are allowed too, and \b there means backspace.
    if (IsSyntaxCharacter(c) || c == '/') return c;
    if (in_class && IsClassSetReservedPunctuator(c)) return c;
    if (in_class && c == 'b') return 0x08;
    Throw("invalid escape");
  }

  // \d \D \s \S \w \W \p{..} \P{..}, after the backslash, as a class value.
  std::optional<ClassValue> MaybeClassEscape() {
    const char32_t c = Peek();
    switch (c) {
      case 'd':
        ++pos_;
        // \d and \w are written as explicit ASCII ranges, and \s as ECMAScript's own white-space
        // list.
        return ClassValue::Items("0-9");
      case 'D':
        ++pos_;
        return ClassValue::Items(
            "\\D");  // PCRE2's \D is ASCII, like ECMAScript's
      case 'w':
        ++pos_;
        return ClassValue::Items("A-Za-z0-9_");
      case 'W':
        ++pos_;
        return ClassValue::Items("\\W");
      case 's':
        ++pos_;
        return ClassValue::Items(std::string(kWhiteSpace));
      case 'S':
        ++pos_;
        // The negation of ECMAScript's white space cannot be a class item, so \S becomes a
        // standalone expression rather than items.
        return ClassValue::Single(fmt::format("[^{}]", kWhiteSpace));
      case 'p':
      case 'P':
        ++pos_;
        return ParseProperty(c == 'P');
      default:
        return std::nullopt;
    }
  }

  ClassValue ParseProperty(bool negated) {
    // Accepts \p{Name} or \p{Name=Value}, where both parts are ASCII letters, digits or '_'; the
    // match is case-sensitive.
    Expect('{', "invalid property name");
    std::string name;
    std::string value;
    std::string* into = &name;
    while (true) {
      const char32_t c = Next();
      if (c == '}') break;
      if (c == '=' && into == &name) {
        into = &value;
        continue;
      }
      if (!IsAsciiAlphanumeric(c) && c != '_') Throw("invalid property name");
      *into += static_cast<char>(c);
    }
    if (name.empty() || (into == &value && value.empty()))
      Throw("invalid property name");
    std::string pcre;
    if (into == &value) {
      if (name == "General_Category" || name == "gc") {
        pcre = GeneralCategory(value);
      } else if (name == "Script" || name == "sc") {
        // Script values are passed through unchecked, leaving PCRE2's compile to accept or refuse
        // them.
        pcre = "sc:" + value;
      } else if (name == "Script_Extensions" || name == "scx") {
        pcre = "scx:" + value;
      } else {
        Throw("invalid property name");
      }
      if (pcre.empty()) Throw("invalid property name");
    } else if (!(pcre = GeneralCategory(name)).empty()) {
    } else if (name == "Any") {
      // \P{Any} matches nothing at all.
      return negated ? ClassValue::Single(std::string(kNever))
                     : ClassValue::Items(RangeItems(0, 0x10FFFF));
    } else if (name == "ASCII") {
      return negated ? ClassValue::Items("\\x{80}-\\x{10ffff}")
                     : ClassValue::Items("\\x{0}-\\x{7f}");
    } else if (name == "Assigned") {
      // Assigned is everything outside the Cn category.
      return ClassValue::Items(negated ? "\\p{Cn}" : "\\P{Cn}");
    } else if (IsStringProperty(name)) {
      Throw("properties of strings are not supported");
    } else if (IsBinaryProperty(name)) {
      pcre = name;
    } else {
      Throw("invalid property name");
    }
    return ClassValue::Items(
        fmt::format("\\{}{{{}}}", negated ? 'P' : 'p', pcre));
  }

  static std::string GeneralCategory(std::string_view v) {
    static constexpr std::array<std::array<std::string_view, 3>, 38> kTable = {{
        {"L", "Letter", ""},
        {"LC", "Cased_Letter", ""},
        {"Lu", "Uppercase_Letter", ""},
        {"Ll", "Lowercase_Letter", ""},
        {"Lt", "Titlecase_Letter", ""},
        {"Lm", "Modifier_Letter", ""},
        {"Lo", "Other_Letter", ""},
        {"M", "Mark", "Combining_Mark"},
        {"Mn", "Nonspacing_Mark", ""},
        {"Mc", "Spacing_Mark", ""},
        {"Me", "Enclosing_Mark", ""},
        {"N", "Number", ""},
        {"Nd", "Decimal_Number", "digit"},
        {"Nl", "Letter_Number", ""},
        {"No", "Other_Number", ""},
        {"P", "Punctuation", "punct"},
        {"Pc", "Connector_Punctuation", ""},
        {"Pd", "Dash_Punctuation", ""},
        {"Ps", "Open_Punctuation", ""},
        {"Pe", "Close_Punctuation", ""},
        {"Pi", "Initial_Punctuation", ""},
        {"Pf", "Final_Punctuation", ""},
        {"Po", "Other_Punctuation", ""},
        {"S", "Symbol", ""},
        {"Sm", "Math_Symbol", ""},
        {"Sc", "Currency_Symbol", ""},
        {"Sk", "Modifier_Symbol", ""},
        {"So", "Other_Symbol", ""},
        {"Z", "Separator", ""},
        {"Zs", "Space_Separator", ""},
        {"Zl", "Line_Separator", ""},
        {"Zp", "Paragraph_Separator", ""},
        {"C", "Other", ""},
        {"Cc", "Control", "cntrl"},
        {"Cf", "Format", ""},
        {"Cs", "Surrogate", ""},
        {"Co", "Private_Use", ""},
        {"Cn", "Unassigned", ""},
    }};
    // Each row lists a short name, a long name and an optional alias. The result is always the
    // short name, except that LC becomes PCRE2's "L&".
    for (const auto& row : kTable) {
      if (v == row[0] || v == row[1] || (!row[2].empty() && v == row[2])) {
        return std::string(row[0] == "LC" ? "L&" : row[0]);
      }
    }
    return {};
  }

  static bool IsStringProperty(std::string_view name) {
    for (std::string_view p :
         {"Basic_Emoji", "Emoji_Keycap_Sequence", "RGI_Emoji_Modifier_Sequence",
          "RGI_Emoji_Flag_Sequence", "RGI_Emoji_Tag_Sequence",
          "RGI_Emoji_ZWJ_Sequence", "RGI_Emoji"}) {
      if (name == p) return true;
    }
    return false;
  }

  static bool IsBinaryProperty(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "ASCII_Hex_Digit",
        "AHex",
        "Alphabetic",
        "Alpha",
        "Bidi_Control",
        "Bidi_C",
        "Bidi_Mirrored",
        "Bidi_M",
        "Case_Ignorable",
        "CI",
        "Cased",
        "Changes_When_Casefolded",
        "CWCF",
        "Changes_When_Casemapped",
        "CWCM",
        "Changes_When_Lowercased",
        "CWL",
        "Changes_When_NFKC_Casefolded",
        "CWKCF",
        "Changes_When_Titlecased",
        "CWT",
        "Changes_When_Uppercased",
        "CWU",
        "Dash",
        "Default_Ignorable_Code_Point",
        "DI",
        "Deprecated",
        "Dep",
        "Diacritic",
        "Dia",
        "Emoji",
        "Emoji_Component",
        "EComp",
        "Emoji_Modifier",
        "EMod",
        "Emoji_Modifier_Base",
        "EBase",
        "Emoji_Presentation",
        "EPres",
        "Extended_Pictographic",
        "ExtPict",
        "Extender",
        "Ext",
        "Grapheme_Base",
        "Gr_Base",
        "Grapheme_Extend",
        "Gr_Ext",
        "Hex_Digit",
        "Hex",
        "IDS_Binary_Operator",
        "IDSB",
        "IDS_Trinary_Operator",
        "IDST",
        "ID_Continue",
        "IDC",
        "ID_Start",
        "IDS",
        "Ideographic",
        "Ideo",
        "Join_Control",
        "Join_C",
        "Logical_Order_Exception",
        "LOE",
        "Lowercase",
        "Lower",
        "Math",
        "Noncharacter_Code_Point",
        "NChar",
        "Pattern_Syntax",
        "Pat_Syn",
        "Pattern_White_Space",
        "Pat_WS",
        "Quotation_Mark",
        "QMark",
        "Radical",
        "Regional_Indicator",
        "RI",
        "Sentence_Terminal",
        "STerm",
        "Soft_Dotted",
        "SD",
        "Terminal_Punctuation",
        "Term",
        "Unified_Ideograph",
        "UIdeo",
        "Uppercase",
        "Upper",
        "Variation_Selector",
        "VS",
        "White_Space",
        "space",
        "XID_Continue",
        "XIDC",
        "XID_Start",
        "XIDS"};
    // A binary property name is passed to PCRE2 exactly as written, alias or long form.
    return std::find(std::begin(kNames), std::end(kNames), name) !=
           std::end(kNames);
  }

  Piece ParseAtomEscape() {
    ++pos_;  // "\"
    if (AtEnd()) Throw("\\ at end of pattern");
    const char32_t c = Peek();
    if (c >= '1' && c <= '9') {
      const std::uint64_t n = ParseDecimal();
      // n is checked against the pre-scan's count, so a reference to a later group is accepted. It
      // counts as nullable because, with PCRE2_MATCH_UNSET_BACKREF, a reference to an unset group
      // matches the empty string.
      if (n > group_names_.size()) Throw("invalid escape (no such group)");
      return {fmt::format("\\k<g{}>", n), true};
    }
    if (c == 'k') {
      ++pos_;
      Expect('<', "invalid named reference");
      const std::u32string name = ParseGroupName();
      // A name resolves to the first group carrying it. Unnamed groups hold "" and never match,
      // because names are never empty.
      for (std::size_t i = 0; i < group_names_.size(); ++i) {
        if (group_names_[i] == name)
          return {fmt::format("\\k<g{}>", i + 1), true};
      }
      Throw("invalid named capture referenced");
    }
    if (auto cls = MaybeClassEscape()) return {cls->ToExpr()};
    return {Literal(ParseCharacterEscape(false))};
  }

  // "[" ... "]" in Unicode sets mode.
  ClassValue ParseClass() {
    Nesting nesting(*this);
    ++pos_;  // "["
    const bool negated = Eat('^');
    ClassValue contents = ParseClassContents();
    Expect(']', "unterminated character class");
    if (!negated) return contents;
    // A negated class must be a plain set of code points.
    if (contents.MayContainStrings())
      Throw("negated character class may contain strings");
    if (contents.IsItemsOnly()) {
      if (contents.items.empty())
        return ClassValue::Items(RangeItems(0, 0x10FFFF));
      return ClassValue::Single("[^" + contents.items + "]");
    }
    // A mixed class is negated by lookahead, so [^\p{L}\S] becomes "(?:(?!(?:[\p{L}]|[^<white
    // space>]))[\x{0}-\x{10ffff}])".
    return ClassValue::Single(
        fmt::format("(?:(?!{}){})", contents.ToExpr(), kAnyCodePoint));
  }

  bool AtDouble(char32_t c) const { return Peek() == c && Peek(1) == c; }

  // The contents are either a union or a chain of one operator, "--" or "&&", and the first
  // operand of such a chain may not be a range. [\p{L}--[a-z]] becomes
  // "(?:(?![\x{61}-\x{7a}])[\p{L}])": each later operand becomes a lookahead, negative for
  // subtraction, in front of the first operand.
  ClassValue ParseClassContents() {
    if (Peek() == ']') return {};
    bool was_range = false;
    ClassValue first = ParseClassOperandOrRange(true, &was_range);
    if (AtDouble('-') || AtDouble('&')) {
      if (was_range) Throw("invalid set operation in character class");
      const char32_t op = Peek();
      std::vector<ClassValue> operands;
      operands.push_back(std::move(first));
      while (AtDouble(op)) {
        pos_ += 2;
        // "&&&" is refused.
        if (op == '&' && Peek() == '&')
          Throw("invalid set operation in character class");
        operands.push_back(ParseClassOperandOrRange(false, nullptr));
      }
      // The chain has to run up to "]", which refuses mixed operators such as [a--b&&c].
      if (Peek() != ']') Throw("invalid set operation in character class");
      for (const auto& o : operands) {
        if (o.MayContainStrings()) {
          Throw("set operations on classes with strings are not supported");
        }
      }
      std::string out = "(?:";
      for (std::size_t i = 1; i < operands.size(); ++i) {
        out += (op == '&' ? "(?=" : "(?!") + operands[i].ToExpr() + ")";
      }
      out += operands[0].ToExpr() + ")";
      return ClassValue::Single(out);
    }
    ClassValue result = std::move(first);
    while (!AtEnd() && Peek() != ']') {
      if (AtDouble('-') || AtDouble('&'))
        Throw("invalid set operation in character class");
      result.Add(ParseClassOperandOrRange(true, nullptr));
    }
    return result;
  }

  ClassValue ParseClassOperandOrRange(bool allow_range, bool* was_range) {
    if (AtEnd()) Throw("unterminated character class");
    if (Peek() == '[') return ParseClass();
    if (Peek() == '\\') {
      ++pos_;
      if (Eat('q')) return ParseClassStrings();
      if (auto cls = MaybeClassEscape()) return *cls;
      // When what follows is not a class escape, the backslash is put back so that
      // ParseClassSetCharacter reads the character escape.
      --pos_;
    }
    const char32_t first = ParseClassSetCharacter();
    // "a--" is not a range; the "--" is left for the caller to read as subtraction.
    if (allow_range && Peek() == '-' && Peek(1) != '-') {
      ++pos_;
      // A range end cannot be a nested class or a class escape.
      if (AtEnd() || Peek() == '[' ||
          (Peek() == '\\' && std::u32string_view(U"dDsSwWpPq").find(Peek(1)) !=
                                 std::u32string_view::npos)) {
        Throw("invalid character class range");
      }
      const char32_t last = ParseClassSetCharacter();
      if (last < first) Throw("range out of order in character class");
      if (was_range) *was_range = true;
      return ClassValue::Items(RangeItems(first, last));
    }
    return ClassValue::Items(RangeItems(first, first));
  }

  char32_t ParseClassSetCharacter() {
    if (AtEnd()) Throw("unterminated character class");
    const char32_t c = Peek();
    if (c == '\\') {
      ++pos_;
      return ParseCharacterEscape(true);
    }
    // In a class, the syntax characters have to be escaped, and a doubled reserved punctuator is
    // refused.
    if (IsClassSetSyntaxCharacter(c))
      Throw("invalid character in character class");
    if (IsClassSetReservedDoublePunctuatorChar(c) && Peek(1) == c) {
      Throw("invalid set operation in character class");
    }
    ++pos_;
    return c;
  }

  // After "\q": "{" ClassString ("|" ClassString)* "}".
  ClassValue ParseClassStrings() {
    Expect('{', "invalid escape");
    ClassValue out;
    while (true) {
      std::u32string str;
      while (!AtEnd() && Peek() != '|' && Peek() != '}')
        str += ParseClassSetCharacter();
      // The empty string sets a flag, a single code point becomes a class item, and anything
      // longer becomes a string expression recorded with its length, so that ToExpr can order it.
      if (str.empty()) {
        out.has_empty_string = true;
      } else if (str.size() == 1) {
        out.items += RangeItems(str[0], str[0]);
      } else {
        std::string expr = "(?:";
        for (char32_t c : str) expr += Literal(c);
        out.strings.emplace_back(str.size(), expr + ")");
      }
      if (Eat('}')) break;
      Expect('|', "unterminated class string disjunction");
    }
    return out;
  }

  std::u32string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  Flags flags_;
  std::vector<std::u32string> group_names_;  // by group number - 1; "" unnamed
  // Names of the groups parsed so far, used only for the duplicate-name check.
  std::vector<std::u32string> seen_names_;
  // Numbers the "g" groups in source order and gives the count that Compile maps.
  std::size_t groups_seen_ = 0;
  // Numbers the "e" helper groups, kept apart from the "g" numbering.
  std::size_t helper_groups_ = 0;
};

struct Translation {
  std::string text;
  std::size_t group_count = 0;
};

Result<Translation> Translate(std::string_view pattern) {
  // The pattern is decoded to code points before parsing, so every parser step works on whole code
  // points.
  const std::u32string source = DecodeUtf8Lossy(pattern);
  try {
    Translator translator(source);
    std::string text = translator.Run();
    return Translation{std::move(text), translator.group_count()};
  } catch (const SyntaxError& e) {
    return Fail(e.message);
  }
}

}  // namespace

Result<std::string> TranslateEcmaRegExp(std::string_view pattern) {
  auto t = Translate(pattern);
  // The same translation as Compile uses, returned without being compiled.
  if (!t) return Fail(t.error());
  return std::move(t->text);
}

// Reached through a shared pointer and never copied. The destructor frees both PCRE2 objects,
// which are null until they are created; the PCRE2 free functions do nothing for null, so a
// Compiled dropped on an early return in Compile frees only what it holds.
struct EcmaRegExp::Compiled {
  std::string translated;
  pcre2_code* code = nullptr;
  pcre2_match_context* match_context = nullptr;
  // The PCRE2 group number of each ECMAScript group ([0] is the match).
  std::vector<std::uint32_t> group_numbers;

  Compiled() = default;
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  ~Compiled() {
    pcre2_match_context_free(match_context);
    pcre2_code_free(code);
  }
};

Result<EcmaRegExp> EcmaRegExp::Compile(std::string_view pattern,
                                       bool ignore_case) {
  auto translated = Translate(pattern);
  if (!translated) return Fail(translated.error());
  auto compiled = std::make_shared<Compiled>();
  compiled->translated = std::move(translated->text);

  // The compile context is needed only for pcre2_compile and is freed right after, whatever the
  // outcome.
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (!context) return Fail("out of memory compiling a regular expression");
  pcre2_set_parens_nest_limit(context, kPcre2ParensLimit);
  // The translated text is plain ASCII, so no UTF check is needed. MATCH_UNSET_BACKREF makes a
  // reference to an unset group match the empty string, as ECMAScript does, and \C is forbidden.
  std::uint32_t options = PCRE2_UTF | PCRE2_NO_UTF_CHECK |
                          PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;
  // Case-insensitive matching for the whole pattern; a "(?-i:" group in the pattern can still
  // switch it off locally.
  if (ignore_case) options |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  compiled->code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(compiled->translated.data()),
                    compiled->translated.size(), options, &error_code,
                    &error_offset, context);
  pcre2_compile_context_free(context);
  if (!compiled->code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error_code, buffer, sizeof buffer);
    return Fail(fmt::format("invalid regular expression: {}",
                            reinterpret_cast<const char*>(buffer)));
  }
  compiled->group_numbers.push_back(0);
  // Helper groups take PCRE2 numbers as well, so the numbering differs: for /(a*)?(b)/, e1 opens
  // first and the map becomes {0, 2, 3}.
  for (std::size_t i = 1; i <= translated->group_count; ++i) {
    const std::string name = fmt::format("g{}", i);
    const int number = pcre2_substring_number_from_name(
        compiled->code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
    if (number <= 0)
      return Fail("invalid regular expression: lost group " +
                  std::to_string(i));
    compiled->group_numbers.push_back(static_cast<std::uint32_t>(number));
  }
  // The match context carries the match and heap limits used by every Exec.
  compiled->match_context = pcre2_match_context_create(nullptr);
  if (!compiled->match_context)
    return Fail("out of memory compiling a regular expression");
  pcre2_set_match_limit(compiled->match_context, kMatchLimit);
  pcre2_set_heap_limit(compiled->match_context, kHeapLimitKiB);
  return EcmaRegExp(std::move(compiled));
}

Result<std::optional<EcmaRegExp::Captures>> EcmaRegExp::Exec(
    std::string_view subject) const {
  std::string clean;
  // Matching runs with PCRE2_NO_UTF_CHECK, so invalid input is first replaced by a lossy copy.
  // clean is declared outside the if, so that subject does not outlive the text it views.
  if (!IsValidUtf8(subject)) {
    clean = Utf8Lossy(subject);
    subject = clean;
  }
  // The match data is sized from the pattern and freed on every return.
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(compiled_->code, nullptr),
      &pcre2_match_data_free);
  if (!data) return Fail("out of memory matching a regular expression");
  const int rc =
      pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                  subject.size(), 0, PCRE2_NO_UTF_CHECK, data.get(),
                  compiled_->match_context);
  // No match is an empty optional, not an error. Other negative codes, such as hitting the match
  // limit, become failures.
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Captures>();
  if (rc < 0) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(rc, buffer, sizeof buffer);
    return Fail(fmt::format("regular expression match gave up: {}",
                            reinterpret_cast<const char*>(buffer)));
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  Captures captures(compiled_->group_numbers.size());
  for (std::size_t i = 0; i < captures.size(); ++i) {
    const std::uint32_t n = compiled_->group_numbers[i];
    // rc counts the pairs up to the highest group set; the rest are unset.
    if (static_cast<int>(n) >= rc) continue;
    const PCRE2_SIZE start = ovector[2 * n];
    const PCRE2_SIZE end = ovector[2 * n + 1];
    if (start == PCRE2_UNSET || end < start) continue;
    // Captures are copies taken from the subject that was matched, which is the lossy copy when
    // one was made.
    captures[i] = std::string(subject.substr(start, end - start));
  }
  return std::optional<Captures>(std::move(captures));
}

// Excludes entry 0, which is the whole match.
std::size_t EcmaRegExp::group_count() const {
  return compiled_->group_numbers.size() - 1;
}
const std::string& EcmaRegExp::translated() const {
  return compiled_->translated;
}

}  // namespace halvora
