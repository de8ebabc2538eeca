/*
 * Turns URL Pattern Standard text into tokens, parts, regular expressions and normalised pattern
 * strings. Tokenizer splits a string of code points into tokens, and PatternParser turns one
 * component's tokens into Parts, passing fixed text through an encoding callback.
 * GenerateRegularExpressionAndNameList and GeneratePatternString turn those Parts into an anchored
 * ECMAScript expression and a normalised pattern string, and CompileComponent runs this chain for
 * one component. ConstructorStringParser walks a lenient tokenization of a whole pattern string
 * with a state machine, cutting it into the components of a UrlPatternInit. Each token's index is
 * a code-point offset into the same u32 input the parsers keep.
 */
#include "base/url_pattern_parser.h"

#include <utility>

#include "base/code_points.h"

namespace halvora::urlpattern {
namespace {

// The expression a bare "*" stands for. AddPart and the generators compare against it to recognise
// full-wildcard parts.
constexpr std::string_view kFullWildcardRegexpValue = ".*";

bool IsAscii(char32_t c) { return c < 0x80; }

// First code point of a UTF-8 string (U+FFFD for ill-formed input).
std::optional<char32_t> FirstCodePoint(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // Decodes at most four bytes, the longest UTF-8 sequence, since only the first code point is
  // needed.
  const std::u32string cps =
      DecodeUtf8Lossy(s.substr(0, std::min<std::size_t>(4, s.size())));
  return cps.empty() ? std::nullopt : std::optional<char32_t>(cps[0]);
}

// --- Tokenizer ---------------------------------------------------------------

class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy)
      : input_(input), policy_(policy) {}

  // `index_` marks the start of the current token and `next_index_` is the read cursor. Each
  // branch emits exactly one token (or an error), and that moves `index_` past the token.
  Result<std::vector<Token>> Run() {
    while (index_ < input_.size()) {
      SeekAndGetNextCodePoint(index_);
      if (code_point_ == '*') {
        AddTokenWithDefaultPositionAndLength(TokenType::kAsterisk);
        continue;
      }
      if (code_point_ == '+' || code_point_ == '?') {
        AddTokenWithDefaultPositionAndLength(TokenType::kOtherModifier);
        continue;
      }
      if (code_point_ == '\\') {
        // A backslash in the last position has nothing to escape. It fails in strict mode and
        // becomes an invalid-char token in lenient mode.
        if (index_ == input_.size() - 1) {
          if (auto r = ProcessTokenizingError(next_index_, index_); !r)
            return Fail(r.error());
          continue;
        }
        // The escaped-char token's value is the one code point after the backslash, without the
        // backslash.
        const std::size_t escaped_index = next_index_;
        GetNextCodePoint();
        AddTokenWithDefaultLength(TokenType::kEscapedChar, next_index_,
                                  escaped_index);
        continue;
      }
      if (code_point_ == '{') {
        AddTokenWithDefaultPositionAndLength(TokenType::kOpen);
        continue;
      }
      if (code_point_ == '}') {
        AddTokenWithDefaultPositionAndLength(TokenType::kClose);
        continue;
      }
      if (code_point_ == ':') {
        // The first name code point must be an ID start, '$' or '_'; later ones may be ID
        // continue, '$', ZWNJ or ZWJ. Example: ":id/" gives the name "id", and the scan stops at
        // '/'.
        std::size_t name_position = next_index_;
        const std::size_t name_start = name_position;
        while (name_position < input_.size()) {
          SeekAndGetNextCodePoint(name_position);
          const bool first = name_position == name_start;
          if (!IsValidNameCodePoint(code_point_, first)) break;
          name_position = next_index_;
        }
        // A ':' with no valid name after it. In lenient mode the ':' alone becomes an invalid-char
        // token.
        if (name_position <= name_start) {
          if (auto r = ProcessTokenizingError(name_start, index_); !r)
            return Fail(r.error());
          continue;
        }
        AddTokenWithDefaultLength(TokenType::kName, name_position, name_start);
        continue;
      }
      if (code_point_ == '(') {
        // Scans to the matching ')' while tracking nesting. Non-ASCII code points fail, and every
        // inner '(' must start a "(?" construct. Example: "(a(?:b))" passes, while "(a(b))" fails.
        std::size_t depth = 1;
        std::size_t regexp_position = next_index_;
        const std::size_t regexp_start = regexp_position;
        bool error = false;
        while (regexp_position < input_.size()) {
          SeekAndGetNextCodePoint(regexp_position);
          // A '?' first would turn the capturing group later wrapped around this value into
          // another construct, so it is refused.
          if (!IsAscii(code_point_) ||
              (regexp_position == regexp_start && code_point_ == '?')) {
            if (auto r = ProcessTokenizingError(regexp_start, index_); !r)
              return Fail(r.error());
            error = true;
            break;
          }
          if (code_point_ == '\\') {
            if (regexp_position == input_.size() - 1) {
              if (auto r = ProcessTokenizingError(regexp_start, index_); !r) {
                return Fail(r.error());
              }
              error = true;
              break;
            }
            // The escaped code point is consumed along with the backslash, so an escaped ')' or
            // '(' does not change the depth.
            GetNextCodePoint();
            if (!IsAscii(code_point_)) {
              if (auto r = ProcessTokenizingError(regexp_start, index_); !r) {
                return Fail(r.error());
              }
              error = true;
              break;
            }
            regexp_position = next_index_;
            continue;
          }
          if (code_point_ == ')') {
            --depth;
            if (depth == 0) {
              regexp_position = next_index_;
              break;
            }
          } else if (code_point_ == '(') {
            ++depth;
            if (regexp_position == input_.size() - 1) {
              if (auto r = ProcessTokenizingError(regexp_start, index_); !r) {
                return Fail(r.error());
              }
              error = true;
              break;
            }
            const std::size_t temporary_position = next_index_;
            GetNextCodePoint();
            if (code_point_ != '?') {
              if (auto r = ProcessTokenizingError(regexp_start, index_); !r) {
                return Fail(r.error());
              }
              error = true;
              break;
            }
            // Steps back so the '?' is scanned as an ordinary code point on the next round.
            next_index_ = temporary_position;
          }
          regexp_position = next_index_;
        }
        if (error) continue;
        if (depth != 0) {
          if (auto r = ProcessTokenizingError(regexp_start, index_); !r)
            return Fail(r.error());
          continue;
        }
        // The closing ')' is left out. Example: for "(ab)", regexp_start is 1 and regexp_position
        // ends at 4, so the length is 4 - 1 - 1 = 2 and the value is "ab". "()" gives 0 and is
        // rejected.
        const std::size_t regexp_length = regexp_position - regexp_start - 1;
        if (regexp_length == 0) {
          if (auto r = ProcessTokenizingError(regexp_start, index_); !r)
            return Fail(r.error());
          continue;
        }
        AddToken(TokenType::kRegexp, regexp_position, regexp_start,
                 regexp_length);
        continue;
      }
      AddTokenWithDefaultPositionAndLength(TokenType::kChar);
    }
    // The end token sits at the input length and is always last. SafeToken and the parsers' final
    // ConsumeRequired rely on this.
    AddTokenWithDefaultLength(TokenType::kEnd, index_, index_);
    return std::move(tokens_);
  }

 private:
  // No bounds check. Each caller makes sure `next_index_` is below the input size first.
  void GetNextCodePoint() {
    code_point_ = input_[next_index_];
    ++next_index_;
  }
  void SeekAndGetNextCodePoint(std::size_t index) {
    next_index_ = index;
    GetNextCodePoint();
  }
  // The token's index is `index_`, the start of the whole token (the ':' of a name, the '(' of a
  // regexp), while its value may start later.
  void AddToken(TokenType type, std::size_t next_position,
                std::size_t value_position, std::size_t value_length) {
    tokens_.push_back(Token{
        type, index_, EncodeUtf8(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void AddTokenWithDefaultLength(TokenType type, std::size_t next_position,
                                 std::size_t value_position) {
    AddToken(type, next_position, value_position,
             next_position - value_position);
  }
  void AddTokenWithDefaultPositionAndLength(TokenType type) {
    AddTokenWithDefaultLength(type, next_index_, index_);
  }
  // Strict mode fails with the offending code point and its offset. Lenient mode records an
  // invalid-char token spanning value_position up to next_position and goes on.
  Result<void> ProcessTokenizingError(std::size_t next_position,
                                      std::size_t value_position) {
    if (policy_ == TokenizePolicy::kStrict) {
      return Fail("invalid pattern: unexpected '" +
                  EncodeUtf8(input_.substr(value_position, 1)) + "' at " +
                  std::to_string(value_position));
    }
    AddTokenWithDefaultLength(TokenType::kInvalidChar, next_position,
                              value_position);
    return {};
  }

  std::u32string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
};

// --- Pattern parser
// ------------------------------------------------------------

class PatternParser {
 public:
  // `encode_` and `options_` are kept as references, so the objects passed in must outlive the
  // parser. ParsePatternString builds the parser and runs it in one expression.
  PatternParser(std::vector<Token> tokens, const Options& options,
                const EncodingCallback& encode)
      : tokens_(std::move(tokens)),
        encode_(encode),
        segment_wildcard_regexp_(GenerateSegmentWildcardRegexp(options)),
        options_(options) {}

  // Each round takes one of four shapes: an optional char, then a name or regexp or wildcard, then
  // an optional modifier; a plain or escaped char added to the pending fixed text; a "{...}"
  // group; or otherwise a flush of the pending text followed by a required end token.
  Result<std::vector<Part>> Run() {
    while (index_ < tokens_.size()) {
      const Token* char_token = TryConsume(TokenType::kChar);
      const Token* name_token = TryConsume(TokenType::kName);
      const Token* regexp_or_wildcard_token =
          TryConsumeRegexpOrWildcard(name_token);
      if (name_token || regexp_or_wildcard_token) {
        std::string prefix;
        if (char_token) prefix = char_token->value;
        // Only the options' prefix code point can be a part's prefix. With pathname options,
        // "/:id" gets prefix "/", while "-:id" puts "-" into the fixed text before the part.
        if (!prefix.empty() && prefix != options_.prefix_code_point) {
          pending_fixed_value_ += prefix;
          prefix.clear();
        }
        // Flushing first keeps the fixed text before this part in the order of `parts_`.
        if (auto r = MaybeAddPartFromPendingFixedValue(); !r)
          return Fail(r.error());
        const Token* modifier_token = TryConsumeModifier();
        if (auto r = AddPart(prefix, name_token, regexp_or_wildcard_token, "",
                             modifier_token);
            !r) {
          return Fail(r.error());
        }
        continue;
      }
      const Token* fixed_token = char_token;
      if (!fixed_token) fixed_token = TryConsume(TokenType::kEscapedChar);
      if (fixed_token) {
        pending_fixed_value_ += fixed_token->value;
        continue;
      }
      // Example: "{/:id}?" gives prefix "/", name "id", empty suffix and modifier '?'. Plain and
      // escaped chars on both sides of the name become prefix and suffix.
      if (TryConsume(TokenType::kOpen)) {
        const std::string prefix = ConsumeText();
        name_token = TryConsume(TokenType::kName);
        regexp_or_wildcard_token = TryConsumeRegexpOrWildcard(name_token);
        const std::string suffix = ConsumeText();
        if (auto r = ConsumeRequired(TokenType::kClose); !r)
          return Fail(r.error());
        const Token* modifier_token = TryConsumeModifier();
        if (auto r = AddPart(prefix, name_token, regexp_or_wildcard_token,
                             suffix, modifier_token);
            !r) {
          return Fail(r.error());
        }
        continue;
      }
      if (auto r = MaybeAddPartFromPendingFixedValue(); !r)
        return Fail(r.error());
      // Any other token here, such as a stray '}' or a lone modifier, is an error. Consuming the
      // end token puts `index_` at the size, which ends the loop.
      if (auto r = ConsumeRequired(TokenType::kEnd); !r) return Fail(r.error());
    }
    return std::move(parts_);
  }

 private:
  // Returns a pointer into `tokens_`. It stays valid because the vector is not changed after
  // construction.
  const Token* TryConsume(TokenType type) {
    if (index_ >= tokens_.size()) return nullptr;
    const Token& next = tokens_[index_];
    if (next.type != type) return nullptr;
    ++index_;
    return &next;
  }
  const Token* TryConsumeModifier() {
    if (const Token* t = TryConsume(TokenType::kOtherModifier)) return t;
    return TryConsume(TokenType::kAsterisk);
  }
  const Token* TryConsumeRegexpOrWildcard(const Token* name_token) {
    const Token* token = TryConsume(TokenType::kRegexp);
    // After a name, '*' is not taken as a wildcard, so in ":id*" it becomes the zero-or-more
    // modifier.
    if (!name_token && !token) token = TryConsume(TokenType::kAsterisk);
    return token;
  }
  Result<void> ConsumeRequired(TokenType type) {
    if (!TryConsume(type)) {
      const Token& t = tokens_[index_];
      return Fail("invalid pattern: unexpected " +
                  (t.type == TokenType::kEnd ? std::string("end")
                                             : "'" + t.value + "'") +
                  " at " + std::to_string(t.index));
    }
    return {};
  }
  std::string ConsumeText() {
    std::string result;
    while (true) {
      const Token* token = TryConsume(TokenType::kChar);
      if (!token) token = TryConsume(TokenType::kEscapedChar);
      if (!token) break;
      result += token->value;
    }
    return result;
  }
  Result<void> MaybeAddPartFromPendingFixedValue() {
    if (pending_fixed_value_.empty()) return {};
    // The fixed text is canonicalised through the component's callback before it becomes a part.
    // If encoding fails, the pending text is kept and the error returned.
    auto encoded = encode_(pending_fixed_value_);
    if (!encoded) return Fail(encoded.error());
    pending_fixed_value_.clear();
    parts_.push_back(
        Part{PartType::kFixedText, std::move(*encoded), PartModifier::kNone});
    return {};
  }
  Result<void> AddPart(const std::string& prefix, const Token* name_token,
                       const Token* regexp_or_wildcard_token,
                       const std::string& suffix, const Token* modifier_token) {
    PartModifier modifier = PartModifier::kNone;
    if (modifier_token) {
      if (modifier_token->value == "?") modifier = PartModifier::kOptional;
      if (modifier_token->value == "*") modifier = PartModifier::kZeroOrMore;
      if (modifier_token->value == "+") modifier = PartModifier::kOneOrMore;
    }
    // A group with only text and no modifier, such as "{abc}", is plain text and joins the pending
    // fixed text.
    if (!name_token && !regexp_or_wildcard_token &&
        modifier == PartModifier::kNone) {
      pending_fixed_value_ += prefix;
      return {};
    }
    if (auto r = MaybeAddPartFromPendingFixedValue(); !r) return r;
    // Text with a modifier, such as "{abc}?", becomes a fixed-text part carrying that modifier. An
    // empty group with a modifier adds nothing.
    if (!name_token && !regexp_or_wildcard_token) {
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded) return Fail(encoded.error());
      parts_.push_back(
          Part{PartType::kFixedText, std::move(*encoded), modifier});
      return {};
    }
    std::string regexp_value;
    if (!regexp_or_wildcard_token) {
      regexp_value = segment_wildcard_regexp_;
    } else if (regexp_or_wildcard_token->type == TokenType::kAsterisk) {
      regexp_value = kFullWildcardRegexpValue;
    } else {
      regexp_value = regexp_or_wildcard_token->value;
    }
    PartType type = PartType::kRegexp;
    // A custom expression spelled exactly like a wildcard becomes that wildcard. With pathname
    // options, "([^\/]+?)" is a segment wildcard and "(.*)" a full wildcard. The value is cleared
    // and regenerated from the options later.
    if (regexp_value == segment_wildcard_regexp_) {
      type = PartType::kSegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexpValue) {
      type = PartType::kFullWildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token) {
      name = name_token->value;
    } else if (regexp_or_wildcard_token) {
      // Unnamed groups are numbered from 0 in order of appearance, giving the names "0", "1", and
      // so on.
      name = std::to_string(next_numeric_name_++);
    }
    for (const Part& p : parts_) {
      // ":a/:a" fails here. Every group name must be unique within a component.
      if (p.name == name)
        return Fail("invalid pattern: duplicate group name '" + name + "'");
    }
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return Fail(encoded_prefix.error());
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return Fail(encoded_suffix.error());
    parts_.push_back(Part{type, std::move(regexp_value), modifier,
                          std::move(name), std::move(*encoded_prefix),
                          std::move(*encoded_suffix)});
    return {};
  }

  std::vector<Token> tokens_;
  const EncodingCallback& encode_;
  std::string segment_wildcard_regexp_;
  const Options& options_;
  std::vector<Part> parts_;
  std::string pending_fixed_value_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};

std::string_view ModifierString(PartModifier m) {
  switch (m) {
    case PartModifier::kZeroOrMore:
      return "*";
    case PartModifier::kOptional:
      return "?";
    case PartModifier::kOneOrMore:
      return "+";
    case PartModifier::kNone:
      break;
  }
  return "";
}

// --- Constructor string parser
// ---------------------------------------------------

enum class State {
  kInit,
  kProtocol,
  kAuthority,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kDone,
};

class ConstructorStringParser {
 public:
  ConstructorStringParser(
      std::u32string input, std::vector<Token> tokens,
      const std::function<Result<bool>(std::string_view)>& matches_special)
      : input_(std::move(input)),
        tokens_(std::move(tokens)),
        matches_special_(matches_special) {}

  // `token_increment_` is reset to 1 each round. ChangeState and Rewind set it to 0, so either a
  // skip count is applied or the same token is examined again in the new state.
  Result<UrlPatternInit> Run() {
    while (token_index_ < tokens_.size()) {
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::kEnd) {
        if (state_ == State::kInit) {
          // No ':' marked a protocol, so the string is relative and is scanned again from the
          // start. Example: "/foo?x" becomes a pathname up to '?', then a search.
          Rewind();
          if (IsHashPrefix()) {
            ChangeState(State::kHash, 1);
          } else if (IsSearchPrefix()) {
            ChangeState(State::kSearch, 1);
          } else {
            ChangeState(State::kPathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::kAuthority) {
          RewindAndSetState(State::kHostname);
          token_index_ += token_increment_;
          continue;
        }
        // Entering kDone stores the text of the current component, which runs up to the end token.
        ChangeState(State::kDone, 0);
        break;
      }
      if (IsGroupOpen()) {
        // Tokens inside "{...}" never cause a state change, so a ':' or '/' in a group stays part
        // of the current component.
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (IsGroupClose()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case State::kInit:
          // The first ':' outside a group marks a protocol, so scanning goes back to the start to
          // collect it as one.
          if (IsProtocolSuffix()) RewindAndSetState(State::kProtocol);
          break;
        case State::kProtocol:
          if (IsProtocolSuffix()) {
            auto special = ComputeProtocolMatchesSpecialSchemeFlag();
            if (!special) return Fail(special.error());
            State next_state = State::kPathname;
            std::size_t skip = 1;
            // After "https:", "//" moves to the authority skipping all three tokens of "://".
            // Without slashes, a protocol that matches a special scheme still enters the
            // authority, skipping only ':'; any other protocol goes to the pathname.
            if (NextIsAuthoritySlashes()) {
              next_state = State::kAuthority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next_state = State::kAuthority;
            }
            ChangeState(next_state, skip);
          }
          break;
        case State::kAuthority:
          // An '@' before any '/', '?' or '#' means credentials come first, so the authority is
          // scanned again as a username.
          if (IsIdentityTerminator()) {
            RewindAndSetState(State::kUsername);
          } else if (IsPathnameStart() || IsSearchPrefix() || IsHashPrefix()) {
            RewindAndSetState(State::kHostname);
          }
          break;
        case State::kUsername:
          if (IsPasswordPrefix()) {
            ChangeState(State::kPassword, 1);
          } else if (IsIdentityTerminator()) {
            ChangeState(State::kHostname, 1);
          }
          break;
        case State::kPassword:
          if (IsIdentityTerminator()) ChangeState(State::kHostname, 1);
          break;
        case State::kHostname:
          // Brackets are counted so that the colons inside an IPv6 literal such as "[::1]" are not
          // taken as the port prefix.
          if (IsIPv6Open()) {
            ++hostname_ipv6_bracket_depth_;
          } else if (IsIPv6Close()) {
            if (hostname_ipv6_bracket_depth_ > 0)
              --hostname_ipv6_bracket_depth_;
          } else if (IsPortPrefix() && hostname_ipv6_bracket_depth_ == 0) {
            ChangeState(State::kPort, 1);
          } else if (IsPathnameStart()) {
            // A skip of 0 keeps the '/' as the first character of the pathname.
            ChangeState(State::kPathname, 0);
          } else if (IsSearchPrefix()) {
            ChangeState(State::kSearch, 1);
          } else if (IsHashPrefix()) {
            ChangeState(State::kHash, 1);
          }
          break;
        case State::kPort:
          if (IsPathnameStart()) {
            ChangeState(State::kPathname, 0);
          } else if (IsSearchPrefix()) {
            ChangeState(State::kSearch, 1);
          } else if (IsHashPrefix()) {
            ChangeState(State::kHash, 1);
          }
          break;
        case State::kPathname:
          if (IsSearchPrefix()) {
            ChangeState(State::kSearch, 1);
          } else if (IsHashPrefix()) {
            ChangeState(State::kHash, 1);
          }
          break;
        case State::kSearch:
          if (IsHashPrefix()) ChangeState(State::kHash, 1);
          break;
        case State::kHash:
        case State::kDone:
          break;
      }
      token_index_ += token_increment_;
    }
    // A pattern that names a host but no port gets an empty port, so it does not match URLs that
    // carry an explicit port.
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

 private:
  // The Init, Authority and Done states have no field and return nullptr, and ChangeState never
  // writes through it for them.
  std::optional<std::string>* Field(State s) {
    switch (s) {
      case State::kProtocol:
        return &result_.protocol;
      case State::kUsername:
        return &result_.username;
      case State::kPassword:
        return &result_.password;
      case State::kHostname:
        return &result_.hostname;
      case State::kPort:
        return &result_.port;
      case State::kPathname:
        return &result_.pathname;
      case State::kSearch:
        return &result_.search;
      case State::kHash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }

  void ChangeState(State new_state, std::size_t skip) {
    if (state_ != State::kInit && state_ != State::kAuthority &&
        state_ != State::kDone) {
      *Field(state_) = MakeComponentString();
    }
    if (state_ != State::kInit && new_state != State::kDone) {
      const bool before_hostname =
          state_ == State::kProtocol || state_ == State::kAuthority ||
          state_ == State::kUsername || state_ == State::kPassword;
      if (before_hostname &&
          (new_state == State::kPort || new_state == State::kPathname ||
           new_state == State::kSearch || new_state == State::kHash) &&
          !result_.hostname) {
        result_.hostname = "";
      }
      const bool before_pathname = before_hostname ||
                                   state_ == State::kHostname ||
                                   state_ == State::kPort;
      if (before_pathname &&
          (new_state == State::kSearch || new_state == State::kHash) &&
          !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      const bool before_search = before_pathname || state_ == State::kPathname;
      if (before_search && new_state == State::kHash && !result_.search)
        result_.search = "";
    }
    state_ = new_state;
    token_index_ += skip;
    // The next component begins after the skipped tokens. For "://" with a skip of 3, it starts at
    // the first host token.
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void Rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void RewindAndSetState(State s) {
    Rewind();
    state_ = s;
  }

  const Token& SafeToken(std::size_t index) const {
    if (index < tokens_.size()) return tokens_[index];
    // An index past the end maps to the end token, so lookahead such as token_index_ + 2 never
    // leaves the vector.
    return tokens_.back();  // the end token
  }
  bool IsNonSpecialPatternChar(std::size_t index,
                               std::string_view value) const {
    const Token& token = SafeToken(index);
    // Only literal tokens count: plain, escaped or invalid chars. A ':' that begins a name, or a
    // '?' modifier, does not.
    if (token.value != value) return false;
    return token.type == TokenType::kChar ||
           token.type == TokenType::kEscapedChar ||
           token.type == TokenType::kInvalidChar;
  }
  bool IsProtocolSuffix() const {
    return IsNonSpecialPatternChar(token_index_, ":");
  }
  bool NextIsAuthoritySlashes() const {
    return IsNonSpecialPatternChar(token_index_ + 1, "/") &&
           IsNonSpecialPatternChar(token_index_ + 2, "/");
  }
  bool IsIdentityTerminator() const {
    return IsNonSpecialPatternChar(token_index_, "@");
  }
  bool IsPasswordPrefix() const {
    return IsNonSpecialPatternChar(token_index_, ":");
  }
  bool IsPortPrefix() const {
    return IsNonSpecialPatternChar(token_index_, ":");
  }
  bool IsPathnameStart() const {
    return IsNonSpecialPatternChar(token_index_, "/");
  }
  bool IsSearchPrefix() const {
    // A '?' that the tokenizer made a modifier still starts the search, unless the token before it
    // is a name, regexp, '}' or '*', which the '?' would modify. Example: "/a?x" starts a search
    // at '?', while "/:id?" keeps '?' as the modifier of id.
    if (IsNonSpecialPatternChar(token_index_, "?")) return true;
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const Token& previous = SafeToken(token_index_ - 1);
    return !(previous.type == TokenType::kName ||
             previous.type == TokenType::kRegexp ||
             previous.type == TokenType::kClose ||
             previous.type == TokenType::kAsterisk);
  }
  bool IsHashPrefix() const {
    return IsNonSpecialPatternChar(token_index_, "#");
  }
  bool IsGroupOpen() const {
    return tokens_[token_index_].type == TokenType::kOpen;
  }
  bool IsGroupClose() const {
    return tokens_[token_index_].type == TokenType::kClose;
  }
  bool IsIPv6Open() const { return IsNonSpecialPatternChar(token_index_, "["); }
  bool IsIPv6Close() const {
    return IsNonSpecialPatternChar(token_index_, "]");
  }

  std::string MakeComponentString() const {
    const Token& token = tokens_[token_index_];
    // Text from the component's first token to the current token, cut from the code points by
    // their token indices and re-encoded as UTF-8.
    const std::size_t start = SafeToken(component_start_).index;
    const std::size_t end = token.index;
    if (end <= start) return "";
    return EncodeUtf8(std::u32string_view(input_).substr(start, end - start));
  }

  Result<void> ComputeProtocolMatchesSpecialSchemeFlag() {
    auto matches = matches_special_(MakeComponentString());
    if (!matches) return Fail(matches.error());
    // The flag is only ever set to true. It later decides the authority step and the default "/"
    // pathname.
    if (*matches) protocol_matches_special_scheme_ = true;
    return {};
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  // Held by reference. ParseConstructorString passes its own parameter and runs the parser in the
  // same expression.
  const std::function<Result<bool>(std::string_view)>& matches_special_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  std::size_t hostname_ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::kInit;
};

}  // namespace

Result<std::vector<Token>> Tokenize(std::u32string_view input,
                                    TokenizePolicy policy) {
  return Tokenizer(input, policy).Run();
}

bool IsValidNameCodePoint(char32_t c, bool first) {
  // The tests for the first and the following code points of a group name, shared by the tokenizer
  // and GeneratePatternString.
  if (first) return c == '$' || c == '_' || IsIdStart(c);
  return c == '$' || c == 0x200C || c == 0x200D || IsIdContinue(c);
}

// Per the URL Pattern Standard, hostname uses '.' as the segment delimiter with no prefix, and
// pathname uses '/' as both the delimiter and the group prefix.
Options DefaultOptions() { return Options{"", "", false}; }
Options HostnameOptions() { return Options{".", "", false}; }
Options PathnameOptions() { return Options{"/", "/", false}; }

std::string EscapeRegexpString(std::string_view input) {
  std::string result;
  for (char c : input) {
    // Works byte by byte. UTF-8 bytes are never in the escaped set, so multibyte text passes
    // through unchanged.
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos)
      result += '\\';
    result += c;
  }
  return result;
}

std::string EscapePatternString(std::string_view input) {
  std::string result;
  for (char c : input) {
    // Escapes the characters that pattern syntax would otherwise treat as special. Example: "a:b"
    // becomes "a\:b", so it does not read back as a name.
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos)
      result += '\\';
    result += c;
  }
  return result;
}

std::string GenerateSegmentWildcardRegexp(const Options& options) {
  // Example: delimiter "/" gives "[^\/]+?", one or more non-slash characters matched lazily. An
  // empty delimiter gives "[^]+?", which in ECMAScript matches any code units.
  return "[^" + EscapeRegexpString(options.delimiter_code_point) + "]+?";
}

Result<std::vector<Part>> ParsePatternString(std::string_view input,
                                             const Options& options,
                                             const EncodingCallback& encode) {
  // Pattern text from the caller is tokenized strictly, so any tokenizing error fails the compile.
  auto tokens = Tokenize(DecodeUtf8Lossy(input), TokenizePolicy::kStrict);
  if (!tokens) return Fail(tokens.error());
  return PatternParser(std::move(*tokens), options, encode).Run();
}

RegexpAndNames GenerateRegularExpressionAndNameList(
    const std::vector<Part>& parts, const Options& options) {
  RegexpAndNames out;
  std::string& result = out.regexp;
  // The expression is anchored at both ends, so a component must match its whole value.
  result = "^";
  for (const Part& part : parts) {
    if (part.type == PartType::kFixedText) {
      if (part.modifier == PartModifier::kNone) {
        result += EscapeRegexpString(part.value);
      } else {
        result += "(?:" + EscapeRegexpString(part.value) + ")";
        result += ModifierString(part.modifier);
      }
      continue;
    }
    out.names.push_back(part.name);
    std::string regexp_value = part.value;
    if (part.type == PartType::kSegmentWildcard) {
      regexp_value = GenerateSegmentWildcardRegexp(options);
    } else if (part.type == PartType::kFullWildcard) {
      regexp_value = kFullWildcardRegexpValue;
    }
    // With no prefix or suffix, the whole repetition goes inside one capturing group, so a single
    // capture holds every repeat. Example: "((?:x)+)".
    if (part.prefix.empty() && part.suffix.empty()) {
      if (part.modifier == PartModifier::kNone ||
          part.modifier == PartModifier::kOptional) {
        result += "(" + regexp_value + ")";
        result += ModifierString(part.modifier);
      } else {
        result += "((?:" + regexp_value + ")";
        result += ModifierString(part.modifier);
        result += ")";
      }
      continue;
    }
    if (part.modifier == PartModifier::kNone ||
        part.modifier == PartModifier::kOptional) {
      // Example: "/:id?" with pathname options gives "(?:\/([^\/]+?))?", where the optional group
      // takes the prefix along with the value.
      result += "(?:" + EscapeRegexpString(part.prefix) + "(" + regexp_value +
                ")" + EscapeRegexpString(part.suffix) + ")";
      result += ModifierString(part.modifier);
      continue;
    }
    // Repeats are joined with suffix and prefix in between but captured as one group. Example:
    // "/:id+" gives "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", and '*' adds a trailing '?' to allow
    // zero repeats.
    result += "(?:" + EscapeRegexpString(part.prefix) + "((?:" + regexp_value +
              ")(?:" + EscapeRegexpString(part.suffix) +
              EscapeRegexpString(part.prefix) + "(?:" + regexp_value + "))*)" +
              EscapeRegexpString(part.suffix) + ")";
    if (part.modifier == PartModifier::kZeroOrMore) result += "?";
  }
  result += "$";
  return out;
}

std::string GeneratePatternString(const std::vector<Part>& parts,
                                  const Options& options) {
  std::string result;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::kFixedText) {
      if (part.modifier == PartModifier::kNone) {
        result += EscapePatternString(part.value);
        continue;
      }
      result += "{" + EscapePatternString(part.value) + "}";
      result += ModifierString(part.modifier);
      continue;
    }
    // Numeric names were generated for unnamed groups and are never written out.
    const bool custom_name = !part.name.empty() && !IsAsciiDigit(part.name[0]);
    bool needs_grouping =
        !part.suffix.empty() ||
        (!part.prefix.empty() && part.prefix != options.prefix_code_point);
    // A named segment wildcard followed by text that could continue its name, or by an unnamed
    // group, would read back differently. Example: ":foo" then "bar" is written "{:foo}bar".
    if (!needs_grouping && custom_name &&
        part.type == PartType::kSegmentWildcard &&
        part.modifier == PartModifier::kNone && next && next->prefix.empty() &&
        next->suffix.empty()) {
      if (next->type == PartType::kFixedText) {
        const auto first = FirstCodePoint(next->value);
        if (first && IsValidNameCodePoint(*first, false)) needs_grouping = true;
      } else if (!next->name.empty() && IsAsciiDigit(next->name[0])) {
        needs_grouping = true;
      }
    }
    // Without braces, "foo/" followed by ":id" would read back with '/' as the part's prefix, so
    // "foo/{:id}" is written.
    if (!needs_grouping && part.prefix.empty() && previous &&
        previous->type == PartType::kFixedText && !previous->value.empty() &&
        !options.prefix_code_point.empty() &&
        previous->value.ends_with(options.prefix_code_point)) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += EscapePatternString(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::kRegexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::kSegmentWildcard && !custom_name) {
      result += "(" + GenerateSegmentWildcardRegexp(options) + ")";
    } else if (part.type == PartType::kFullWildcard) {
      // A bare "*" right after a name or regexp would be read back as a modifier, so "(.*)" is
      // written there instead.
      if (!custom_name &&
          (!previous || previous->type == PartType::kFixedText ||
           previous->modifier != PartModifier::kNone || needs_grouping ||
           !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(" + std::string(kFullWildcardRegexpValue) + ")";
      }
    }
    if (part.type == PartType::kSegmentWildcard && custom_name &&
        !part.suffix.empty()) {
      const auto first = FirstCodePoint(part.suffix);
      // A suffix whose first code point could continue the name is escaped. Example: name "foo"
      // with suffix "bar" gives "{:foo\bar}".
      if (first && IsValidNameCodePoint(*first, false)) result += "\\";
    }
    result += EscapePatternString(part.suffix);
    if (needs_grouping) result += "}";
    result += ModifierString(part.modifier);
  }
  return result;
}

Result<Component> CompileComponent(std::string_view input,
                                   const EncodingCallback& encode,
                                   const Options& options) {
  // Parse, generate the expression, compile it with the case option, then normalise the pattern
  // text. Any failure stops the chain.
  auto parts = ParsePatternString(input, options, encode);
  if (!parts) return Fail(parts.error());
  RegexpAndNames generated =
      GenerateRegularExpressionAndNameList(*parts, options);
  auto regexp = EcmaRegExp::Compile(generated.regexp, options.ignore_case);
  if (!regexp) return Fail(regexp.error());
  Component component{GeneratePatternString(*parts, options),
                      std::move(*regexp), std::move(generated.names), false};
  // has_regexp_groups is set only by parts written as custom expressions, not by wildcards.
  for (const Part& p : *parts) {
    if (p.type == PartType::kRegexp) component.has_regexp_groups = true;
  }
  return component;
}

bool IsSpecialScheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" ||
         scheme == "https" || scheme == "ws" || scheme == "wss";
}

std::string_view DefaultPort(std::string_view scheme) {
  // "file" and non-special schemes have no default port and get "".
  if (scheme == "ftp") return "21";
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return "";
}

Result<bool> ProtocolComponentMatchesSpecialScheme(const Component& protocol) {
  // True as soon as the compiled protocol expression matches one of the six special schemes, tried
  // in order. A regexp error stops the search.
  for (std::string_view scheme :
       {"ftp", "file", "http", "https", "ws", "wss"}) {
    auto match = protocol.regexp.Exec(scheme);
    if (!match) return Fail(match.error());
    if (*match) return true;
  }
  return false;
}

Result<UrlPatternInit> ParseConstructorString(
    std::string_view input, const std::function<Result<bool>(std::string_view)>&
                                protocol_matches_special_scheme) {
  std::u32string code_points = DecodeUtf8Lossy(input);
  // Lenient tokenization, so characters the strict tokenizer refuses still become tokens and can
  // land in some component. The code points are moved into the parser, and the token indices point
  // into them.
  auto tokens = Tokenize(code_points, TokenizePolicy::kLenient);
  if (!tokens) return Fail(tokens.error());
  return ConstructorStringParser(std::move(code_points), std::move(*tokens),
                                 protocol_matches_special_scheme)
      .Run();
}

}  // namespace halvora::urlpattern
