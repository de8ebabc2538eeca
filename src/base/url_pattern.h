#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace halvora {

// The URLPatternInit dictionary: a pattern (or an input to match) given
// component by component. A component left out is a wildcard in a pattern
// and empty in an input; `base_url` fills in the components before the
// first one given.
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
  std::optional<std::string> base_url;

  friend bool operator==(const UrlPatternInit&,
                         const UrlPatternInit&) = default;
};

struct UrlPatternOptions {
  // Pathname, search and hash match without regard to case.
  bool ignore_case = false;
};

// A pattern or an input: a URL string (with an optional base given beside
// it) or an init object.
using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

struct UrlPatternComponentResult {
  std::string input;
  // Group name ("0", "1", ... for unnamed groups) to what it matched; a
  // group that took no part in the match (an optional one) is nullopt, the
  // standard's undefined.
  std::map<std::string, std::optional<std::string>> groups;

  friend bool operator==(const UrlPatternComponentResult&,
                         const UrlPatternComponentResult&) = default;
};

struct UrlPatternResult {
  // What was matched: the input, and the base URL string when one was given.
  std::vector<UrlPatternInput> inputs;
  UrlPatternComponentResult protocol;
  UrlPatternComponentResult username;
  UrlPatternComponentResult password;
  UrlPatternComponentResult hostname;
  UrlPatternComponentResult port;
  UrlPatternComponentResult pathname;
  UrlPatternComponentResult search;
  UrlPatternComponentResult hash;
};

namespace urlpattern {
struct Component;
}

// A URL pattern as the WHATWG URL Pattern Standard defines it: eight
// component patterns (protocol, username, password, hostname, port,
// pathname, search, hash), each compiled into an ECMAScript regular
// expression, matched against URLs after the URL parser has canonicalised
// them. A value: copies share the compiled expressions, and every method is
// const and safe to call from several threads.
class UrlPattern {
 public:
  // new URLPattern(input, baseURL, options). A base URL with an init
  // object is an error, as is a pattern string that names no protocol and
  // has no base.
  [[nodiscard]] static Result<UrlPattern> Create(
      const UrlPatternInput& input, std::optional<std::string_view> base_url,
      UrlPatternOptions options = {});
  // new URLPattern(input, options).
  [[nodiscard]] static Result<UrlPattern> Create(
      const UrlPatternInput& input = UrlPatternInit{},
      UrlPatternOptions options = {});

  // test() and exec(). An input that is not a URL, or whose components
  // cannot be canonicalised, does not match. Errors: a base URL given with
  // an init object (the standard's TypeError), and a regular expression
  // that gave up (see EcmaRegExp::Exec).
  [[nodiscard]] Result<bool> Test(
      const UrlPatternInput& input = UrlPatternInit{},
      std::optional<std::string_view> base_url = std::nullopt) const;
  [[nodiscard]] Result<std::optional<UrlPatternResult>> Exec(
      const UrlPatternInput& input = UrlPatternInit{},
      std::optional<std::string_view> base_url = std::nullopt) const;

  // The component pattern strings, normalised (the API's getters).
  [[nodiscard]] const std::string& protocol() const;
  [[nodiscard]] const std::string& username() const;
  [[nodiscard]] const std::string& password() const;
  [[nodiscard]] const std::string& hostname() const;
  [[nodiscard]] const std::string& port() const;
  [[nodiscard]] const std::string& pathname() const;
  [[nodiscard]] const std::string& search() const;
  [[nodiscard]] const std::string& hash() const;
  // True when some component uses a custom regular expression group.
  [[nodiscard]] bool has_regexp_groups() const;

 private:
  using Components =
      std::array<std::shared_ptr<const urlpattern::Component>, 8>;
  explicit UrlPattern(Components components)
      : components_(std::move(components)) {}
  Components components_;
};

}  // namespace halvora
