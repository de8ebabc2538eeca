/*
 * Builds and matches URL patterns. Create turns a pattern string (through ParseConstructorString)
 * or an init object into a UrlPatternInit. ProcessInit fills that init from the base URL, and
 * every component still absent becomes "*". Create then compiles each of the eight components,
 * with a canonicalising callback, into a shared Component. Exec brings the input to the same
 * canonical form, through ProcessInit for an init object or through the URL parser for a string,
 * and runs each component's regular expression in Index order. The Canonicalize* helpers run the
 * URL parser on a dummy URL and read one component back, so pattern text and matched input agree
 * in spelling.
 */
#include "base/url_pattern.h"

#include <utility>

#include "base/code_points.h"
#include "base/url.h"
#include "base/url_pattern_parser.h"

namespace halvora {
namespace {

using urlpattern::Component;
using urlpattern::Options;

// Slots of the Components array. Exec's `values` and `out` arrays list the components in this same
// order, so reordering these names would pair each regular expression with the wrong input.
enum Index {
  kProtocol,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash
};

// --- Canonicalisation
// ---------------------------------------------------------- Each runs the URL
// parser the way the standard says; where the URL API's setter is that exact
// algorithm on a special dummy URL, the setter is used.

// "create a dummy URL": the basic URL parser on "https://dummy.invalid/".
Result<Url> DummyUrl() {
  // Parsed once, on the first call. Each caller gets its own copy by value, so the setters used
  // below never change the shared record.
  static const Result<Url> dummy = Url::Parse("https://dummy.invalid/");
  if (!dummy) return Fail(dummy.error().WithContext("URL Pattern dummy URL"));
  return *dummy;
}

// Turns a URL-parser error into a message naming the component and its raw value, for example
// "invalid port 'x': " followed by the parser's message.
Error Invalid(std::string_view component, std::string_view value,
              const Error& why) {
  return Error("invalid " + std::string(component) + " '" + std::string(value) +
               "': " + why.message);
}

// "value followed by '://dummy.test'" through the basic URL parser: no
// state override, whose restrictions only suit the protocol setter.
Result<std::string> CanonicalizeProtocol(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = Url::Parse(std::string(value) + "://dummy.test");
  if (!url) return Fail(Invalid("protocol", value, url.error()));
  return url->scheme();
}

// Sets the username on a fresh copy of the dummy URL and reads back the form the URL record
// stores.
Result<std::string> CanonicalizeUsername(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = DummyUrl();
  if (!url) return Fail(url.error());
  if (auto r = url->SetUsername(value); !r)
    return Fail(Invalid("username", value, r.error()));
  return url->username();
}

// Same path as the username: the setter runs on a copy of the dummy URL, and the password getter
// gives the result.
Result<std::string> CanonicalizePassword(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = DummyUrl();
  if (!url) return Fail(url.error());
  if (auto r = url->SetPassword(value); !r)
    return Fail(Invalid("password", value, r.error()));
  return url->password();
}

// The basic URL parser with the hostname state as state override on the
// dummy URL, which is the hostname setter.
Result<std::string> CanonicalizeHostname(std::string_view value) {
  // The hostname getter gives the canonical host the setter produced, for example after IDNA
  // processing inside the URL parser.
  if (value.empty()) return std::string();
  auto url = DummyUrl();
  if (!url) return Fail(url.error());
  if (auto r = url->SetHostname(value); !r)
    return Fail(Invalid("hostname", value, r.error()));
  return url->hostname();
}

// Used for hostname patterns that start with '['. The URL parser is not run; only hex digits,
// brackets and ':' pass, and ASCII upper case is lowered. Example: "[::AB]" gives "[::ab]", while
// "[::g]" fails.
Result<std::string> CanonicalizeIPv6Hostname(std::string_view value) {
  std::string result;
  for (char c : value) {
    if (!IsAsciiHexDigit(static_cast<unsigned char>(c)) && c != '[' &&
        c != ']' && c != ':') {
      return Fail("invalid IPv6 hostname '" + std::string(value) + "'");
    }
    result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return result;
}

// The port state with a state override, on a new URL record whose scheme
// is `protocol` (set directly: the protocol setter would refuse to switch
// between special and other schemes).
Result<std::string> CanonicalizePort(
    std::string_view value,
    std::optional<std::string_view> protocol = std::nullopt) {
  if (value.empty()) return std::string();
  // With no protocol, the dummy record gets an empty scheme. Create's port callback calls this
  // with the value alone, so pattern ports are canonicalised without a scheme.
  Url url = Url::Dummy(protocol.value_or(""));
  if (auto r = url.ParseWithStateOverride(value, Url::State::kPort); !r) {
    return Fail(Invalid("port", value, r.error()));
  }
  return url.port();
}

// "/-" in front of a relative value keeps the path parser from treating its
// first segment specially; it comes off again afterwards.
Result<std::string> CanonicalizePathname(std::string_view value) {
  if (value.empty()) return std::string();
  // A value that already starts with '/' needs no marker. Example: "foo/bar" becomes "/-foo/bar",
  // the setter gives "/-foo/bar", and removing two characters leaves "foo/bar". The size check
  // keeps substr in range if the result is shorter than the marker.
  const bool leading_slash = value.front() == '/';
  const std::string modified = (leading_slash ? "" : "/-") + std::string(value);
  auto url = DummyUrl();
  if (!url) return Fail(url.error());
  if (auto r = url->SetPathname(modified); !r) {
    return Fail(Invalid("pathname", value, r.error()));
  }
  std::string result = url->pathname();
  if (!leading_slash)
    result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

// The opaque path state with a state override, on a new URL record (no
// setter reaches it: the pathname setter ignores URLs with an opaque path).
Result<std::string> CanonicalizeOpaquePathname(std::string_view value) {
  if (value.empty()) return std::string();
  Url url = Url::Dummy();
  // The new record takes no base URL and no scheme, so the text is taken as one opaque path, not
  // split into segments.
  if (auto r = url.ParseWithStateOverride(value, Url::State::kOpaquePath); !r) {
    return Fail(Invalid("pathname", value, r.error()));
  }
  return url.pathname();
}

// The search and hash setters drop one leading "?" or "#", which the
// standard's algorithm does not: one is put in front for them to take.
Result<std::string> CanonicalizeSearch(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = DummyUrl();
  if (!url) return Fail(url.error());
  // Example: "q=1" is set as "?q=1", search() returns "?q=1", and removing the '?' gives "q=1".
  // Without the added '?', a value that itself begins with '?' would lose that character.
  if (auto r = url->SetSearch("?" + std::string(value)); !r) {
    return Fail(Invalid("search", value, r.error()));
  }
  std::string result = url->search();
  if (!result.empty() && result.front() == '?') result.erase(0, 1);
  return result;
}

Result<std::string> CanonicalizeHash(std::string_view value) {
  if (value.empty()) return std::string();
  auto url = DummyUrl();
  if (!url) return Fail(url.error());
  if (auto r = url->SetHash("#" + std::string(value)); !r) {
    return Fail(Invalid("hash", value, r.error()));
  }
  // The same round trip as for search, with '#'.
  std::string result = url->hash();
  if (!result.empty() && result.front() == '#') result.erase(0, 1);
  return result;
}

// --- Processing a URLPatternInit
// -------------------------------------------------

enum class InitType { kPattern, kUrl };

// In a pattern, text taken from a base URL must match literally. Escaping its pattern syntax
// keeps, for example, "a+b" from turning '+' into a modifier, by making it "a\+b".
std::string ProcessBaseUrlString(std::string_view input, InitType type) {
  if (type != InitType::kPattern) return std::string(input);
  return urlpattern::EscapePatternString(input);
}

// For patterns, "\/" and "{/" also count as absolute, because they start with an escaped or
// grouped slash. Inputs count as absolute only with a plain '/'.
bool IsAbsolutePathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::kUrl) return false;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

std::string Without(std::string_view value, char prefix) {
  if (!value.empty() && value.front() == prefix) value.remove_prefix(1);
  return std::string(value);
}

// "process a URLPatternInit". For the type "url" every component starts as
// the empty string (what match passes in); for "pattern" they start absent.
Result<UrlPatternInit> ProcessInit(const UrlPatternInit& init, InitType type) {
  UrlPatternInit result;
  if (type == InitType::kUrl) {
    result.protocol = result.username = result.password = result.hostname = "";
    result.port = result.pathname = result.search = result.hash = "";
  }
  std::optional<Url> base_url;
  if (init.base_url) {
    auto parsed = Url::Parse(*init.base_url);
    if (!parsed) {
      return Fail("invalid base URL '" + *init.base_url +
                  "': " + parsed.error().message);
    }
    base_url = std::move(*parsed);
    const Url& base = *base_url;
    if (!init.protocol)
      result.protocol = ProcessBaseUrlString(base.scheme(), type);
    // Username and password come from the base only when matching input. In a pattern they stay
    // absent, so Create turns them into "*".
    if (type != InitType::kPattern && !init.protocol && !init.hostname &&
        !init.port && !init.username) {
      result.username = ProcessBaseUrlString(base.username(), type);
    }
    if (type != InitType::kPattern && !init.protocol && !init.hostname &&
        !init.port && !init.username && !init.password) {
      result.password = ProcessBaseUrlString(base.password(), type);
    }
    if (!init.protocol && !init.hostname) {
      result.hostname = ProcessBaseUrlString(base.hostname(), type);
    }
    if (!init.protocol && !init.hostname && !init.port)
      result.port = base.port();
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      result.pathname = ProcessBaseUrlString(base.pathname(), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname &&
        !init.search) {
      result.search = ProcessBaseUrlString(Without(base.search(), '?'), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname &&
        !init.search && !init.hash) {
      result.hash = ProcessBaseUrlString(Without(base.hash(), '#'), type);
    }
  }
  const bool pattern = type == InitType::kPattern;
  if (init.protocol) {
    std::string stripped = *init.protocol;
    // A single trailing ':' is dropped, so "https:" and "https" give the same protocol.
    if (stripped.ends_with(':')) stripped.pop_back();
    if (pattern) {
      result.protocol = stripped;
    } else {
      auto c = CanonicalizeProtocol(stripped);
      if (!c) return Fail(c.error());
      result.protocol = *c;
    }
  }
  if (init.username) {
    if (pattern) {
      result.username = *init.username;
    } else {
      auto c = CanonicalizeUsername(*init.username);
      if (!c) return Fail(c.error());
      result.username = *c;
    }
  }
  if (init.password) {
    if (pattern) {
      result.password = *init.password;
    } else {
      auto c = CanonicalizePassword(*init.password);
      if (!c) return Fail(c.error());
      result.password = *c;
    }
  }
  if (init.hostname) {
    if (pattern) {
      result.hostname = *init.hostname;
    } else {
      auto c = CanonicalizeHostname(*init.hostname);
      if (!c) return Fail(c.error());
      result.hostname = *c;
    }
  }
  // Read after the protocol is settled, whether it was given or taken from the base, so that port
  // and pathname canonicalisation see the scheme in effect.
  const std::string result_protocol = result.protocol.value_or("");
  if (init.port) {
    if (pattern) {
      result.port = *init.port;
    } else {
      auto c = CanonicalizePort(*init.port, result_protocol);
      if (!c) return Fail(c.error());
      result.port = *c;
    }
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // A relative pathname is resolved against the base's directory. Example: base path "/a/b" and
    // pathname "c" give "/a/c". In a pattern the base path is escaped first, so its characters
    // stay literal.
    if (base_url && !base_url->has_opaque_path() &&
        !IsAbsolutePathname(pathname, type)) {
      const std::string base_path =
          ProcessBaseUrlString(base_url->pathname(), type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos)
        pathname = base_path.substr(0, slash + 1) + pathname;
    }
    if (pattern) {
      result.pathname = pathname;
    } else {
      // A special scheme, or no scheme at all, gets the segmented path canonicaliser. Any other
      // scheme gets the opaque one.
      auto c = (urlpattern::IsSpecialScheme(result_protocol) ||
                result_protocol.empty())
                   ? CanonicalizePathname(pathname)
                   : CanonicalizeOpaquePathname(pathname);
      if (!c) return Fail(c.error());
      result.pathname = *c;
    }
  }
  if (init.search) {
    const std::string stripped = Without(*init.search, '?');
    if (pattern) {
      result.search = stripped;
    } else {
      auto c = CanonicalizeSearch(stripped);
      if (!c) return Fail(c.error());
      result.search = *c;
    }
  }
  if (init.hash) {
    const std::string stripped = Without(*init.hash, '#');
    if (pattern) {
      result.hash = stripped;
    } else {
      auto c = CanonicalizeHash(stripped);
      if (!c) return Fail(c.error());
      result.hash = *c;
    }
  }
  return result;
}

// "hostname pattern is an IPv6 address".
bool HostnamePatternIsIPv6(std::string_view input) {
  // True for "[", and for "\[" or "{[" (an escaped or grouped bracket), looking at code points,
  // not bytes.
  const std::u32string cps = DecodeUtf8Lossy(input);
  if (cps.size() < 2) return false;
  return cps[0] == '[' || ((cps[0] == '{' || cps[0] == '\\') && cps[1] == '[');
}

Result<std::shared_ptr<const Component>> Compile(
    std::string_view component, std::string_view input,
    const urlpattern::EncodingCallback& encode, const Options& options) {
  // Errors gain the component name and the pattern text as context. The result goes into a
  // shared_ptr, so copies of a UrlPattern share one compiled expression.
  auto compiled = urlpattern::CompileComponent(input, encode, options);
  if (!compiled) {
    return Fail(compiled.error().WithContext(
        std::string(component) + " pattern '" + std::string(input) + "'"));
  }
  return std::make_shared<const Component>(std::move(*compiled));
}

Result<bool> ProtocolPatternMatchesSpecialScheme(std::string_view protocol) {
  // Compiles a protocol pattern on its own, so the constructor-string parser can learn whether it
  // would match a special scheme before the whole pattern is built.
  auto component = urlpattern::CompileComponent(protocol, CanonicalizeProtocol,
                                                urlpattern::DefaultOptions());
  if (!component) return Fail(component.error());
  return urlpattern::ProtocolComponentMatchesSpecialScheme(*component);
}

UrlPatternComponentResult ComponentMatchResult(
    const Component& component, std::string input,
    const EcmaRegExp::Captures& captures) {
  // Example: pathname pattern "/:id" on input "/42" gives captures ["/42", "42"] and names ["id"],
  // so groups is {"id": "42"}. Capture 0, the whole match, is skipped.
  UrlPatternComponentResult result;
  result.input = std::move(input);
  // One group per name: a custom regular expression may hold capturing
  // groups of its own, which come after the part's group and are not
  // reported.
  for (std::size_t i = 0;
       i < component.group_names.size() && i + 1 < captures.size(); ++i) {
    result.groups[component.group_names[i]] = captures[i + 1];
  }
  return result;
}

}  // namespace

Result<UrlPattern> UrlPattern::Create(const UrlPatternInput& input,
                                      UrlPatternOptions options) {
  return Create(input, std::nullopt, options);
}

Result<UrlPattern> UrlPattern::Create(const UrlPatternInput& input,
                                      std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
  UrlPatternInit init;
  if (const auto* text = std::get_if<std::string>(&input)) {
    // The text is split into components with the lenient tokenizer. The callback lets the parser
    // decide whether authority slashes and a default pathname of "/" apply.
    auto parsed = urlpattern::ParseConstructorString(
        *text, ProtocolPatternMatchesSpecialScheme);
    if (!parsed) return Fail(parsed.error());
    init = std::move(*parsed);
    // A string with no protocol can only be completed from a base URL.
    if (!base_url && !init.protocol) {
      return Fail("invalid URL pattern '" + *text +
                  "': a relative pattern needs a base URL");
    }
    if (base_url) init.base_url = std::string(*base_url);
  } else {
    if (base_url)
      return Fail("a base URL cannot be given with a URL pattern init object");
    init = std::get<UrlPatternInit>(input);
  }
  // Pattern mode keeps given components as written. They are canonicalised later, piece by piece,
  // by the callbacks given to Compile.
  auto processed = ProcessInit(init, InitType::kPattern);
  if (!processed) return Fail(processed.error());
  UrlPatternInit& p = *processed;
  // Any component still absent after ProcessInit matches anything.
  for (auto* field : {&p.protocol, &p.username, &p.password, &p.hostname,
                      &p.port, &p.pathname, &p.search, &p.hash}) {
    if (!*field) *field = "*";
  }
  // Example: protocol "https" with port "443" becomes port "", matching parsed URLs, where the URL
  // parser leaves out a scheme's default port.
  if (urlpattern::IsSpecialScheme(*p.protocol) &&
      *p.port == urlpattern::DefaultPort(*p.protocol)) {
    p.port = "";
  }

  Components c;
  auto protocol = Compile("protocol", *p.protocol, CanonicalizeProtocol,
                          urlpattern::DefaultOptions());
  if (!protocol) return Fail(protocol.error());
  c[kProtocol] = std::move(*protocol);
  auto username = Compile("username", *p.username, CanonicalizeUsername,
                          urlpattern::DefaultOptions());
  if (!username) return Fail(username.error());
  c[kUsername] = std::move(*username);
  auto password = Compile("password", *p.password, CanonicalizePassword,
                          urlpattern::DefaultOptions());
  if (!password) return Fail(password.error());
  c[kPassword] = std::move(*password);
  auto hostname =
      HostnamePatternIsIPv6(*p.hostname)
          ? Compile("hostname", *p.hostname, CanonicalizeIPv6Hostname,
                    urlpattern::HostnameOptions())
          : Compile("hostname", *p.hostname, CanonicalizeHostname,
                    urlpattern::HostnameOptions());
  if (!hostname) return Fail(hostname.error());
  c[kHostname] = std::move(*hostname);
  // Wrapped in a lambda because CanonicalizePort takes a second, defaulted parameter and so does
  // not fit the one-argument callback directly.
  auto port = Compile(
      "port", *p.port, [](std::string_view v) { return CanonicalizePort(v); },
      urlpattern::DefaultOptions());
  if (!port) return Fail(port.error());
  c[kPort] = std::move(*port);

  // ignore_case reaches only pathname, search and hash. The components above were compiled without
  // it.
  Options compile_options = urlpattern::DefaultOptions();
  compile_options.ignore_case = options.ignore_case;
  // The compiled protocol decides the pathname's form. Example: "*" or "http{s}?" matches a
  // special scheme, so the pathname is split at '/' with '/' as the group prefix.
  auto special =
      urlpattern::ProtocolComponentMatchesSpecialScheme(*c[kProtocol]);
  if (!special) return Fail(special.error());
  Result<std::shared_ptr<const Component>> pathname;
  if (*special) {
    Options path_options = urlpattern::PathnameOptions();
    path_options.ignore_case = options.ignore_case;
    pathname =
        Compile("pathname", *p.pathname, CanonicalizePathname, path_options);
  } else {
    pathname = Compile("pathname", *p.pathname, CanonicalizeOpaquePathname,
                       compile_options);
  }
  if (!pathname) return Fail(pathname.error());
  c[kPathname] = std::move(*pathname);
  auto search =
      Compile("search", *p.search, CanonicalizeSearch, compile_options);
  if (!search) return Fail(search.error());
  c[kSearch] = std::move(*search);
  auto hash = Compile("hash", *p.hash, CanonicalizeHash, compile_options);
  if (!hash) return Fail(hash.error());
  c[kHash] = std::move(*hash);
  return UrlPattern(std::move(c));
}

Result<std::optional<UrlPatternResult>> UrlPattern::Exec(
    const UrlPatternInput& input,
    std::optional<std::string_view> base_url) const {
  std::array<std::string, 8> values;
  UrlPatternResult result;
  // `inputs` holds the input first and, for a string with a base, the base string second.
  result.inputs.push_back(input);
  if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
    if (base_url)
      return Fail("a base URL cannot be given with a URL pattern init object");
    auto applied = ProcessInit(*init, InitType::kUrl);
    // An input whose components cannot be canonicalised is no match, not an error.
    if (!applied) return std::optional<UrlPatternResult>();
    values = {*applied->protocol, *applied->username, *applied->password,
              *applied->hostname, *applied->port,     *applied->pathname,
              *applied->search,   *applied->hash};
  } else {
    std::optional<Url> base;
    if (base_url) {
      auto parsed = Url::Parse(*base_url);
      // An unparseable base or input likewise gives "no match".
      if (!parsed) return std::optional<UrlPatternResult>();
      base = std::move(*parsed);
      result.inputs.emplace_back(std::string(*base_url));
    }
    auto url =
        Url::Parse(std::get<std::string>(input), base ? &*base : nullptr);
    if (!url) return std::optional<UrlPatternResult>();
    // Search and hash lose their leading '?' and '#', because the patterns were compiled without
    // them.
    values = {url->scheme(),
              url->username(),
              url->password(),
              url->hostname(),
              url->port(),
              url->pathname(),
              Without(url->search(), '?'),
              Without(url->hash(), '#')};
  }
  std::array<EcmaRegExp::Captures, 8> captures;
  // Stops at the first component that does not match. A regular expression that gives up turns
  // into an error.
  for (std::size_t i = 0; i < 8; ++i) {
    auto match = components_[i]->regexp.Exec(values[i]);
    if (!match) return Fail(match.error());
    if (!*match) return std::optional<UrlPatternResult>();
    captures[i] = std::move(**match);
  }
  UrlPatternComponentResult* out[8] = {
      &result.protocol, &result.username, &result.password, &result.hostname,
      &result.port,     &result.pathname, &result.search,   &result.hash};
  // `values` is moved into the results here, and not read again afterwards.
  for (std::size_t i = 0; i < 8; ++i) {
    *out[i] = ComponentMatchResult(*components_[i], std::move(values[i]),
                                   captures[i]);
  }
  return std::optional<UrlPatternResult>(std::move(result));
}

Result<bool> UrlPattern::Test(const UrlPatternInput& input,
                              std::optional<std::string_view> base_url) const {
  auto result = Exec(input, base_url);
  if (!result) return Fail(result.error());
  // Errors pass through. Otherwise the result is whether Exec produced a match.
  return result->has_value();
}

const std::string& UrlPattern::protocol() const {
  return components_[kProtocol]->pattern_string;
}
const std::string& UrlPattern::username() const {
  return components_[kUsername]->pattern_string;
}
const std::string& UrlPattern::password() const {
  return components_[kPassword]->pattern_string;
}
const std::string& UrlPattern::hostname() const {
  return components_[kHostname]->pattern_string;
}
const std::string& UrlPattern::port() const {
  return components_[kPort]->pattern_string;
}
const std::string& UrlPattern::pathname() const {
  return components_[kPathname]->pattern_string;
}
const std::string& UrlPattern::search() const {
  return components_[kSearch]->pattern_string;
}
const std::string& UrlPattern::hash() const {
  return components_[kHash]->pattern_string;
}

// True when at least one component had a part written as a custom "(...)" regular expression.
bool UrlPattern::has_regexp_groups() const {
  for (const auto& c : components_) {
    if (c->has_regexp_groups) return true;
  }
  return false;
}

}  // namespace halvora
