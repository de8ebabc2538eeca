// The basic URL parser of the WHATWG URL Standard, its serializer, and the
// URL API's accessors and setters. The state machine below follows the
// standard's states one for one; comments quote the standard's names.
//
// The parser works on UTF-8 bytes: every character the standard's states
// test is ASCII, and bytes 0x80 and above are in every percent-encode set,
// so treating a multi-byte sequence byte by byte gives the standard's
// result for its code point. Input that is not well-formed UTF-8 is first
// repaired the way a browser's conversion to a USVString does (each
// ill-formed subsequence becomes U+FFFD).

#include "base/url.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "base/url_internal.h"
#include "base/utf.h"

namespace halvora {
namespace {

// The standard's EOF code point: the value c takes once p reaches the input's end. It is negative,
// so it never equals a byte, because bytes are read as unsigned char 0 to 255.
constexpr int kEof = -1;

bool IsAsciiAlpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(int c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(int c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }
// ASCII only; bytes 0x80 and above pass through unchanged.
char ToLower(int c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// Matches only the six special schemes, exactly and in lower case; the scheme state lowers the
// buffer before it is checked here.
bool IsSpecialScheme(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "ws";
    case 3:
      return s == "wss" || s == "ftp";
    case 4:
      return s == "http" || s == "file";
    case 5:
      return s == "https";
    default:
      return false;
  }
}

// "file" is special but gets nullopt like non-special schemes, so the port state never drops a
// port as the default for it.
std::optional<std::uint16_t> DefaultPort(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

// Accepts '|' as well as ':'; IsNormalizedWindowsDriveLetter below accepts only ':'.
bool IsWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && IsAsciiAlpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool IsNormalizedWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && IsAsciiAlpha(static_cast<unsigned char>(s[0])) &&
         s[1] == ':';
}

// "C:" alone and "C:/x", "c|\\x", "C:?q" qualify; "C:x" does not.
bool StartsWithWindowsDriveLetter(std::string_view s) {
  if (s.size() < 2 || !IsWindowsDriveLetter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only `a` is case-folded, so `lower` must already be lower case; "%2E" then matches "%2e".
bool IEquals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
  }
  return true;
}

bool IsSingleDotSegment(std::string_view s) {
  return s == "." || IEquals(s, "%2e");
}

bool IsDoubleDotSegment(std::string_view s) {
  return s == ".." || IEquals(s, ".%2e") || IEquals(s, "%2e.") ||
         IEquals(s, "%2e%2e");
}

// Covers the space (0x20) and every byte below it.
bool IsC0ControlOrSpace(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}
bool IsTabOrNewline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// The end of the run that starts at `p`: the first position at or after
// it whose byte `stops` accepts, or the input's end.
template <typename Stop>
std::ptrdiff_t FindRunEnd(std::string_view in, std::ptrdiff_t p, Stop stops) {
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  while (p < n && !stops(in[static_cast<std::size_t>(p)])) ++p;
  return p;
}

std::string_view Slice(std::string_view in, std::ptrdiff_t from,
                       std::ptrdiff_t to) {
  return in.substr(static_cast<std::size_t>(from),
                   static_cast<std::size_t>(to - from));
}

// Routes a single byte through the shared percent-encoder by viewing it as a one-byte string.
void AppendEncodedByte(std::string& out, int c, PercentEncodeSet set) {
  const char ch = static_cast<char>(c);
  url_internal::AppendPercentEncoded(out, std::string_view(&ch, 1), set);
}

}  // namespace

// Holds the basic URL parser's state machine and writes directly into Url's private fields.
class UrlParser {
 public:
  enum class S {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kHostname,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  // The basic URL parser. Success holds whether the value was taken: false
  // for the plain returns of the scheme state under a state override.
  static Result<bool> Run(std::string_view raw, const Url* base, Url& url,
                          std::optional<S> state_override);

  static S FromPublic(Url::State s) {
    switch (s) {
      case Url::State::kSchemeStart:
        return S::kSchemeStart;
      case Url::State::kHost:
        return S::kHost;
      case Url::State::kHostname:
        return S::kHostname;
      case Url::State::kPort:
        return S::kPort;
      case Url::State::kPathStart:
        return S::kPathStart;
      case Url::State::kOpaquePath:
        return S::kOpaquePath;
      case Url::State::kQuery:
        return S::kQuery;
      case Url::State::kFragment:
        return S::kFragment;
    }
    // Reached only for a value outside the enumerators, since every case above returns.
    return S::kSchemeStart;
  }

 private:
  static void ShortenPath(Url& url) {
    if (url.scheme_ == "file" && url.path_.size() == 1 &&
        IsNormalizedWindowsDriveLetter(url.path_[0])) {
      return;
    }
    if (!url.path_.empty()) url.path_.pop_back();
  }

  static bool IncludesCredentials(const Url& url) {
    return !url.username_.empty() || !url.password_.empty();
  }
};

Result<bool> UrlParser::Run(std::string_view raw, const Url* base, Url& url,
                            std::optional<S> state_override) {
  // Scalar values only: repair ill-formed UTF-8.
  std::string repaired;
  // repaired lives until Run returns, so raw can keep viewing it.
  if (!IsValidUtf8(raw)) {
    repaired = Utf8Lossy(raw);
    raw = repaired;
  }
  // Without a given url, strip leading and trailing C0 controls and spaces.
  if (!state_override) {
    // Setters (state override) pass their value without this stripping.
    while (!raw.empty() && IsC0ControlOrSpace(raw.front()))
      raw.remove_prefix(1);
    while (!raw.empty() && IsC0ControlOrSpace(raw.back())) raw.remove_suffix(1);
  }
  // Remove all ASCII tabs and newlines.
  std::string cleaned;
  std::string_view in = raw;
  // Copies only when a tab or newline is present; otherwise `in` views raw directly.
  if (std::any_of(raw.begin(), raw.end(), IsTabOrNewline)) {
    cleaned.reserve(raw.size());
    for (char c : raw) {
      if (!IsTabOrNewline(c)) cleaned.push_back(c);
    }
    in = cleaned;
  }

  S state = state_override.value_or(S::kSchemeStart);
  const bool overridden = state_override.has_value();
  // Accumulates, one at a time, the scheme, the authority text, the host, the port digits, a path
  // segment or the raw query.
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  // Starts from the URL's current scheme, because setter runs begin in later states and never pass
  // through the scheme state.
  bool special = IsSpecialScheme(url.scheme_);
  const auto n = static_cast<std::ptrdiff_t>(in.size());

  // Looks at the byte after c, the standard's "remaining" string.
  auto remaining_starts_with = [&](std::ptrdiff_t p, char ch) {
    return p + 1 < n && in[static_cast<std::size_t>(p + 1)] == ch;
  };
  auto rest_from = [&](std::ptrdiff_t p) {
    return p >= n ? std::string_view() : in.substr(static_cast<std::size_t>(p));
  };

  // A state that sets --p makes the next iteration reread the same byte in its new state. At p ==
  // n, c is kEof, and that iteration still runs through the current state.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c =
        p < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(p)])
              : kEof;
    switch (state) {
      case S::kSchemeStart:
        if (IsAsciiAlpha(c)) {
          buffer.push_back(ToLower(c));
          state = S::kScheme;
        } else if (!overridden) {
          state = S::kNoScheme;
          // Lets the no-scheme state see this same first byte again.
          --p;
        } else {
          return Fail("invalid-scheme: a scheme starts with an ASCII letter");
        }
        break;

      case S::kScheme:
        if (IsAsciiAlnum(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ToLower(c));
        } else if (c == ':') {
          if (overridden) {
            const bool buffer_special = IsSpecialScheme(buffer);
            // Returning false means the value was not taken; Taken turns that into an error for
            // SetProtocol.
            if (special != buffer_special) return false;
            if ((IncludesCredentials(url) || url.port_) && buffer == "file")
              return false;
            if (url.scheme_ == "file" && url.host_ && url.host_->empty())
              return false;
          }
          url.scheme_ = buffer;
          special = IsSpecialScheme(url.scheme_);
          if (overridden) {
            if (url.port_ && url.port_ == DefaultPort(url.scheme_))
              url.port_.reset();
            return true;
          }
          buffer.clear();
          if (url.scheme_ == "file") {
            state = S::kFile;
          } else if (special && base != nullptr &&
                     base->scheme_ == url.scheme_) {
            state = S::kSpecialRelativeOrAuthority;
          } else if (special) {
            state = S::kSpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = S::kPathOrAuthority;
            ++p;
          } else {
            url.opaque_path_.emplace();
            state = S::kOpaquePath;
          }
        } else if (!overridden) {
          buffer.clear();
          state = S::kNoScheme;
          // The loop's ++p brings p back to 0, so the whole input is reread as relative.
          p = -1;  // start over from the first code point
        } else {
          return Fail(
              "invalid-scheme: a scheme has only ASCII letters, digits, '+', "
              "'-' and '.'");
        }
        break;

      case S::kNoScheme:
        // An opaque-path base can resolve only a fragment-only reference such as "#x".
        if (base == nullptr || (base->has_opaque_path() && c != '#')) {
          return Fail(
              "missing-scheme-non-relative-URL: a relative URL needs a base "
              "URL that can be one");
        } else if (base->has_opaque_path() && c == '#') {
          url.scheme_ = base->scheme_;
          special = IsSpecialScheme(url.scheme_);
          url.path_ = base->path_;
          url.opaque_path_ = base->opaque_path_;
          url.query_ = base->query_;
          url.fragment_.emplace();
          state = S::kFragment;
        } else if (base->scheme_ != "file") {
          state = S::kRelative;
          --p;
        } else {
          state = S::kFile;
          --p;
        }
        break;

      case S::kSpecialRelativeOrAuthority:
        // Consumes both slashes: ++p here plus the loop's own step.
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = S::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = S::kRelative;
          --p;
        }
        break;

      case S::kPathOrAuthority:
        if (c == '/') {
          state = S::kAuthority;
        } else {
          state = S::kPath;
          --p;
        }
        break;

      case S::kRelative:
        // Every branch of the relative state takes the base's scheme.
        url.scheme_ = base->scheme_;
        special = IsSpecialScheme(url.scheme_);
        if (c == '/' || (special && c == '\\')) {
          state = S::kRelativeSlash;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = S::kQuery;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = S::kFragment;
          } else if (c != kEof) {
            url.query_.reset();
            ShortenPath(url);
            state = S::kPath;
            --p;
          }
        }
        break;

      case S::kRelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = S::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = S::kAuthority;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = S::kPath;
          --p;
        }
        break;

      case S::kSpecialAuthoritySlashes:
        // Either way the next state skips any further slashes; --p makes it reread c.
        state = S::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(p, '/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case S::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = S::kAuthority;
          --p;
        }
        break;

      case S::kAuthority:
        if (c == '@') {
          // A later '@' means the previous one belonged to the credentials, so it is put back as
          // "%40". With "a@b@h" the username becomes "a" and then "a%40b".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first ':' splits the username from the password; later colons go into the
            // password through the userinfo encoder.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            AppendEncodedByte(
                password_token_seen ? url.password_ : url.username_,
                static_cast<unsigned char>(b), PercentEncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) {
            return Fail("host-missing: credentials without a host");
          }
          // Rewinds to the first byte of the buffered text so the host state rereads it. For
          // "h/x", c is '/' at p 1; p becomes 1 - 2 = -1, and the loop's ++p gives 0, which is
          // 'h'.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = S::kHost;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case S::kHost:
      case S::kHostname:
        // File URLs take their host through the file-host state, which maps "localhost" to an
        // empty host.
        if (overridden && url.scheme_ == "file") {
          --p;
          state = S::kFileHost;
        } else if (c == ':' && !inside_brackets) {
          if (buffer.empty())
            return Fail("host-missing: a port without a host");
          // Makes SetHostname fail on "h:1" instead of also setting the port.
          if (state_override == S::kHostname) {
            return Fail("host-invalid-code-point: a hostname has no port");
          }
          // The second argument is true for non-special schemes, whose hosts are parsed as opaque
          // hosts.
          auto host = url_internal::ParseHost(buffer, !special);
          if (!host) return Fail(std::move(host.error()));
          url.host_ = std::move(*host);
          buffer.clear();
          state = S::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (special && c == '\\')) {
          // Lets the path-start state see the terminator.
          --p;
          if (special && buffer.empty()) {
            return Fail("host-missing: a special URL needs a host");
          }
          if (overridden && buffer.empty() &&
              (IncludesCredentials(url) || url.port_)) {
            return Fail(
                "host-missing: a URL with credentials or a port needs a host");
          }
          auto host = url_internal::ParseHost(buffer, !special);
          if (!host) return Fail(std::move(host.error()));
          url.host_ = std::move(*host);
          buffer.clear();
          state = S::kPathStart;
          // SetHost and SetHostname end here; the path is left untouched.
          if (overridden) return true;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case S::kPort:
        if (IsAsciiDigit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (special && c == '\\') || overridden) {
          if (!buffer.empty()) {
            // Leading zeros are dropped and all zeros become "0", so "000080" is read as 80.
            std::size_t first = buffer.find_first_not_of('0');
            std::string_view digits =
                first == std::string::npos
                    ? std::string_view("0")
                    : std::string_view(buffer).substr(first);
            // More than five significant digits fail before the sum is built, so `value` stays
            // below 1000000 and cannot overflow.
            if (digits.size() > 5)
              return Fail("port-out-of-range: the port is above 65535");
            unsigned value = 0;
            for (char d : digits)
              value = value * 10 + static_cast<unsigned>(d - '0');
            if (value > 65535)
              return Fail("port-out-of-range: the port is above 65535");
            const auto port = static_cast<std::uint16_t>(value);
            if (DefaultPort(url.scheme_) == port) {
              url.port_.reset();
            } else {
              url.port_ = port;
            }
            buffer.clear();
            // Under override, digits followed by anything stop the run: SetPort("8x") sets 8.
            if (overridden) return true;
          }
          // Under override with no digits, such as SetPort("x"), the run fails.
          if (overridden) return Fail("port-invalid: the port is not a number");
          state = S::kPathStart;
          --p;
        } else {
          return Fail("port-invalid: the port is not a number");
        }
        break;

      case S::kFile:
        url.scheme_ = "file";
        special = true;
        // File URLs start with an empty host; the branches below may replace it with the base's
        // host.
        url.host_.emplace();
        if (c == '/' || c == '\\') {
          state = S::kFileSlash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = S::kQuery;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = S::kFragment;
          } else if (c != kEof) {
            url.query_.reset();
            // A reference that starts with a drive letter, such as "C:/x", replaces the base path
            // instead of resolving against it.
            if (!StartsWithWindowsDriveLetter(rest_from(p))) {
              ShortenPath(url);
            } else {
              url.path_.clear();
            }
            state = S::kPath;
            --p;
          }
        } else {
          state = S::kPath;
          --p;
        }
        break;

      case S::kFileSlash:
        if (c == '/' || c == '\\') {
          state = S::kFileHost;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (!StartsWithWindowsDriveLetter(rest_from(p)) &&
                !base->path_.empty() &&
                IsNormalizedWindowsDriveLetter(base->path_[0])) {
              url.path_.push_back(base->path_[0]);
            }
          }
          state = S::kPath;
          --p;
        }
        break;

      case S::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (!overridden && IsWindowsDriveLetter(buffer)) {
            state = S::kPath;  // the buffer is the path's first segment
          } else if (buffer.empty()) {
            url.host_.emplace();
            if (overridden) return true;
            state = S::kPathStart;
          } else {
            auto host = url_internal::ParseHost(buffer, !special);
            if (!host) return Fail(std::move(host.error()));
            if (*host == "localhost") host->clear();
            url.host_ = std::move(*host);
            if (overridden) return true;
            buffer.clear();
            state = S::kPathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case S::kPathStart:
        // Special URLs consume one leading '/' or '\\' here; any other byte is reread as the start
        // of the first segment.
        if (special) {
          state = S::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (!overridden && c == '?') {
          url.query_.emplace();
          state = S::kQuery;
        } else if (!overridden && c == '#') {
          url.fragment_.emplace();
          state = S::kFragment;
        } else if (c != kEof) {
          state = S::kPath;
          if (c != '/') --p;
        } else if (overridden && !url.host_) {
          url.path_.emplace_back();
        }
        break;

      case S::kPath:
        if (c == kEof || c == '/' || (special && c == '\\') ||
            (!overridden && (c == '?' || c == '#'))) {
          const bool slash = c == '/' || (special && c == '\\');
          // ".." pops a segment, and at the end of input it leaves an empty one: "/a/b/.." gives
          // ["a"] and then ["a", ""], which serializes as "/a/".
          if (IsDoubleDotSegment(buffer)) {
            ShortenPath(url);
            if (!slash) url.path_.emplace_back();
          } else if (IsSingleDotSegment(buffer)) {
            // "/a/." likewise becomes ["a", ""], so the trailing slash is kept.
            if (!slash) url.path_.emplace_back();
          } else {
            if (url.scheme_ == "file" && url.path_.empty() &&
                IsWindowsDriveLetter(buffer)) {
              buffer[1] = ':';
            }
            url.path_.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query_.emplace();
            state = S::kQuery;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = S::kFragment;
          }
        } else {
          // A run of code points that end nothing, taken at once.
          const std::ptrdiff_t end = FindRunEnd(in, p, [&](char ch) {
            return ch == '/' || (special && ch == '\\') ||
                   (!overridden && (ch == '?' || ch == '#'));
          });
          url_internal::AppendPercentEncoded(buffer, Slice(in, p, end),
                                             PercentEncodeSet::kPath);
          p = end - 1;
        }
        break;

      case S::kOpaquePath:
        // The scheme state creates the opaque path, but a run that starts in this state by
        // override may not have one yet.
        if (!url.opaque_path_) url.opaque_path_.emplace();
        if (c == '?') {
          url.query_.emplace();
          state = S::kQuery;
        } else if (c == '#') {
          url.fragment_.emplace();
          state = S::kFragment;
        } else if (c == ' ') {
          // A space directly before '?' or '#' is written as "%20"; any other space is kept as is.
          // So "a b?c" keeps "a b", and "a ?c" gives "a%20".
          if (remaining_starts_with(p, '?') || remaining_starts_with(p, '#')) {
            *url.opaque_path_ += "%20";
          } else {
            url.opaque_path_->push_back(' ');
          }
        } else if (c != kEof) {
          // The run stops at spaces so that the branch above handles each one.
          const std::ptrdiff_t end = FindRunEnd(in, p, [](char ch) {
            return ch == '?' || ch == '#' || ch == ' ';
          });
          url_internal::AppendPercentEncoded(*url.opaque_path_,
                                             Slice(in, p, end),
                                             PercentEncodeSet::kC0Control);
          p = end - 1;
        }
        break;

      case S::kQuery:
        // The query is buffered raw and encoded once at its end. Under override '#' does not end
        // it, so SetSearch("a#b") keeps "a#b" in the query, passed through the query encoder.
        if ((!overridden && c == '#') || c == kEof) {
          if (!url.query_) url.query_.emplace();
          // Appends to any text already in the query, which is why SetSearch empties the query
          // before the run.
          url_internal::AppendPercentEncoded(
              *url.query_, buffer,
              special ? PercentEncodeSet::kSpecialQuery
                      : PercentEncodeSet::kQuery);
          buffer.clear();
          if (c == '#') {
            url.fragment_.emplace();
            state = S::kFragment;
          }
        } else {
          const std::ptrdiff_t end = FindRunEnd(
              in, p, [&](char ch) { return !overridden && ch == '#'; });
          buffer.append(Slice(in, p, end));
          p = end - 1;
        }
        break;

      case S::kFragment:
        if (!url.fragment_) url.fragment_.emplace();
        // The fragment takes everything to the end in one step, so the next iteration is the EOF
        // one.
        if (c != kEof) {
          // Everything to the end belongs to the fragment.
          url_internal::AppendPercentEncoded(*url.fragment_, Slice(in, p, n),
                                             PercentEncodeSet::kFragment);
          p = n - 1;
        }
        break;
    }
    // Ends only after the EOF iteration. A state that rewound with --p at EOF leaves p at n - 1,
    // so the loop reruns EOF in the new state.
    if (p >= n) break;
  }
  return true;
}

// ------------------------------------------------------------------ Url ---

Result<Url> Url::Parse(std::string_view input, const Url* base) {
  // A fresh Url, so a failed parse never leaves half-filled fields with the caller.
  Url url;
  auto r = UrlParser::Run(input, base, url, std::nullopt);
  if (!r) return Fail(r.error().WithContext("invalid URL"));
  return url;
}

Result<Url> Url::Parse(std::string_view input, std::string_view base) {
  // The base itself is parsed without a base, so it must be absolute.
  auto b = Parse(base, nullptr);
  if (!b) return Fail(b.error().WithContext("invalid base"));
  // The parser copies whatever it needs from the base into the new Url, so the result keeps no
  // pointer to this local.
  return Parse(input, &*b);
}

bool Url::is_special() const { return IsSpecialScheme(scheme_); }

// True for a null host, an empty host, or the file scheme.
bool Url::cannot_have_credentials_or_port() const {
  return !host_ || host_->empty() || scheme_ == "file";
}

void Url::SerializePath(std::string& out) const {
  // An opaque path is written verbatim. Otherwise each segment gets a leading '/', so an empty
  // path writes nothing and ["a", ""] writes "/a/".
  if (opaque_path_) {
    out += *opaque_path_;
    return;
  }
  for (const auto& segment : path_) {
    out.push_back('/');
    out += segment;
  }
}

std::string Url::href() const {
  std::string out;
  // Only a size estimate; the string grows as needed.
  out.reserve(scheme_.size() + 3 + (host_ ? host_->size() : 0) + 16);
  out += scheme_;
  out.push_back(':');
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += *host_;
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    out += "/.";
  }
  SerializePath(out);
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL's origin is that of the URL in its path, and only when that URL is http or https.
    auto inner = Parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) {
      return inner->origin();
    }
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss" || scheme_ == "ftp") {
    // host() appends the port only when one is stored, and the parser has already dropped default
    // ports.
    return scheme_ + "://" + host();
  }
  return "null";
}

std::string Url::protocol() const { return scheme_ + ":"; }
std::string Url::username() const { return username_; }
std::string Url::password() const { return password_; }

std::string Url::host() const {
  // A null host and an empty host both give the empty string.
  if (!host_) return {};
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const { return host_.value_or(std::string()); }

std::string Url::port() const {
  return port_ ? std::to_string(*port_) : std::string();
}

std::string Url::pathname() const {
  std::string out;
  SerializePath(out);
  return out;
}

std::string Url::search() const {
  // An empty query gives "" just as a missing one does, although href still writes a bare "?".
  if (!query_ || query_->empty()) return {};
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return "#" + *fragment_;
}

namespace {

// Turns a run that finished without taking the value into an error whose text is `what`.
Result<void> Taken(Result<bool> r, std::string_view what) {
  if (!r) return Fail(std::move(r.error()));
  if (!*r) return Fail(std::string(what));
  return {};
}

}  // namespace

Result<void> Url::SetHref(std::string_view value) {
  // Parses without a base; on failure *this is left unchanged.
  auto parsed = Parse(value);
  if (!parsed) return Fail(std::move(parsed.error()));
  *this = std::move(*parsed);
  return {};
}

Result<void> Url::SetProtocol(std::string_view value) {
  std::string input(value);
  // The trailing ':' gives the scheme state its terminator. "https:x" becomes "https:x:", and the
  // run returns at the first ':'.
  input.push_back(':');
  return Taken(
      UrlParser::Run(input, nullptr, *this, UrlParser::S::kSchemeStart),
      "the scheme cannot change between special and non-special, "
      "nor to \"file\" with credentials or a port, nor from \"file\" "
      "with an empty host");
}

Result<void> Url::SetUsername(std::string_view value) {
  // Credentials need a non-empty host and a scheme other than "file".
  if (cannot_have_credentials_or_port()) {
    return Fail("this URL cannot have a username");
  }
  username_ = PercentEncode(value, PercentEncodeSet::kUserinfo);
  return {};
}

Result<void> Url::SetPassword(std::string_view value) {
  if (cannot_have_credentials_or_port()) {
    return Fail("this URL cannot have a password");
  }
  password_ = PercentEncode(value, PercentEncodeSet::kUserinfo);
  return {};
}

Result<void> Url::SetHost(std::string_view value) {
  // An opaque-path URL has no authority to write into.
  if (opaque_path_) return Fail("a URL with an opaque path has no host to set");
  return Taken(UrlParser::Run(value, nullptr, *this, UrlParser::S::kHost), "");
}

Result<void> Url::SetHostname(std::string_view value) {
  if (opaque_path_) return Fail("a URL with an opaque path has no host to set");
  return Taken(UrlParser::Run(value, nullptr, *this, UrlParser::S::kHostname),
               "");
}

Result<void> Url::SetPort(std::string_view value) {
  if (cannot_have_credentials_or_port())
    return Fail("this URL cannot have a port");
  // An empty value clears the port instead of failing in the port state.
  if (value.empty()) {
    port_.reset();
    return {};
  }
  return Taken(UrlParser::Run(value, nullptr, *this, UrlParser::S::kPort), "");
}

Result<void> Url::SetPathname(std::string_view value) {
  if (opaque_path_) return Fail("a URL with an opaque path keeps its path");
  // Cleared first because the path state only appends segments.
  path_.clear();
  return Taken(UrlParser::Run(value, nullptr, *this, UrlParser::S::kPathStart),
               "");
}

Result<void> Url::SetSearch(std::string_view value) {
  if (value.empty()) {
    query_.reset();
    return {};
  }
  // One leading '?' is dropped. The query is reset to empty because the query state appends to it.
  if (value.front() == '?') value.remove_prefix(1);
  query_.emplace();
  return Taken(UrlParser::Run(value, nullptr, *this, UrlParser::S::kQuery), "");
}

Result<void> Url::SetHash(std::string_view value) {
  if (value.empty()) {
    fragment_.reset();
    return {};
  }
  if (value.front() == '#') value.remove_prefix(1);
  // As with the query: one leading '#' is dropped, and the fragment is emptied because the
  // fragment state appends to it.
  fragment_.emplace();
  return Taken(UrlParser::Run(value, nullptr, *this, UrlParser::S::kFragment),
               "");
}

Result<void> Url::ParseWithStateOverride(std::string_view input, State state) {
  // Only errors are passed on; a run that returned without taking the value counts as success
  // here, unlike in the setters.
  auto r = UrlParser::Run(input, nullptr, *this, UrlParser::FromPublic(state));
  if (!r) return Fail(std::move(r.error()));
  return {};
}

Url Url::Dummy(std::string_view scheme) {
  // Sets only the scheme, so the URL has no host and an empty path.
  Url url;
  url.scheme_ = std::string(scheme);
  return url;
}

}  // namespace halvora
