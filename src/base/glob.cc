#include "base/glob.h"

#include <fmt/format.h>

namespace halvora {
namespace {

// Characters that no well-formed UTF-8 decodes to (lone surrogates) stand
// for the bytes that are not part of well-formed UTF-8.
constexpr char32_t kStrayByteBase = 0xDC00;

// The text as characters: code points of well-formed UTF-8 sequences, and
// kStrayByteBase + byte for every other byte.
std::u32string Decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b < 0x80) {
      out += static_cast<char32_t>(b);
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07, min = 0x10000;
    }
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (ok && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
      out += cp;
      i += len;
    } else {
      out += kStrayByteBase + b;
      ++i;
    }
  }
  return out;
}

std::string Describe(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return fmt::format("'{}'", static_cast<char>(c));
  return fmt::format("U+{:04X}", static_cast<std::uint32_t>(c));
}

}  // namespace

Result<Glob> Glob::Compile(std::string_view pattern) {
  const std::u32string p = Decode(pattern);
  auto error = [&](std::string_view what) {
    return Fail(fmt::format("invalid glob pattern \"{}\": {}", pattern, what));
  };
  Glob glob;
  glob.pattern_ = pattern;
  std::size_t i = 0;
  while (i < p.size()) {
    const char32_t c = p[i];
    Token token{.kind = Token::Kind::kLiteral};
    if (c == U'*') {
      while (i < p.size() && p[i] == U'*') ++i;
      token.kind = Token::Kind::kAnyRun;
    } else if (c == U'?') {
      token.kind = Token::Kind::kAnyOne;
      ++i;
    } else if (c == U'\\') {
      if (i + 1 == p.size()) return error("trailing backslash");
      token.literal = p[i + 1];
      i += 2;
    } else if (c == U'[') {
      const std::size_t open = i;
      token.kind = Token::Kind::kSet;
      ++i;
      if (i < p.size() && p[i] == U'!') {
        token.negated = true;
        ++i;
      }
      // The members: a "]" in first place is a member; "\" escapes.
      std::vector<char32_t> members;  // a range is first, '-' marker, last
      std::vector<bool> escaped;
      bool closed = false;
      for (bool first = true; i < p.size(); first = false) {
        if (p[i] == U']' && !first) {
          closed = true;
          ++i;
          break;
        }
        if (p[i] == U'\\') {
          if (i + 1 == p.size()) return error("trailing backslash");
          members.push_back(p[i + 1]);
          escaped.push_back(true);
          i += 2;
        } else {
          members.push_back(p[i]);
          escaped.push_back(false);
          ++i;
        }
      }
      if (!closed) {
        return error(fmt::format("unclosed \"[\" at character {}", open));
      }
      // "x-y" is a range when the "-" is unescaped and has a member on each
      // side; any other "-" is itself.
      for (std::size_t k = 0; k < members.size();) {
        if (k + 2 < members.size() && members[k + 1] == U'-' &&
            !escaped[k + 1]) {
          if (members[k + 2] < members[k]) {
            return error(fmt::format("range {}-{} is reversed",
                                     Describe(members[k]),
                                     Describe(members[k + 2])));
          }
          token.ranges.push_back({members[k], members[k + 2]});
          k += 3;
        } else {
          token.ranges.push_back({members[k], members[k]});
          ++k;
        }
      }
    } else {
      token.literal = c;
      ++i;
    }
    glob.tokens_.push_back(std::move(token));
  }
  return glob;
}

bool Glob::MatchesOne(const Token& token, char32_t c) const {
  switch (token.kind) {
    case Token::Kind::kLiteral:
      return c == token.literal;
    case Token::Kind::kAnyOne:
      return true;
    case Token::Kind::kSet: {
      bool in = false;
      for (const Range& r : token.ranges) {
        if (c >= r.first && c <= r.last) {
          in = true;
          break;
        }
      }
      return in != token.negated;
    }
    case Token::Kind::kAnyRun:
      break;
  }
  return false;
}

bool Glob::Matches(std::string_view text_utf8) const {
  const std::u32string text = Decode(text_utf8);
  // Every token but "*" takes exactly one character, so on a mismatch it is
  // enough to let the latest "*" take one character more (O(n*m) at worst).
  std::size_t t = 0;
  std::size_t k = 0;
  std::size_t star = tokens_.size();  // none yet
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (k < tokens_.size() && tokens_[k].kind == Token::Kind::kAnyRun) {
      star = k++;
      star_text = t;
    } else if (k < tokens_.size() && MatchesOne(tokens_[k], text[t])) {
      ++k;
      ++t;
    } else if (star != tokens_.size()) {
      k = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (k < tokens_.size() && tokens_[k].kind == Token::Kind::kAnyRun) ++k;
  return k == tokens_.size();
}

}  // namespace halvora
