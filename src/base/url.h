#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace halvora {

// A URL as the WHATWG URL Standard defines it: the record the basic URL
// parser produces, its serializer, and the API's accessors and setters.
// This is the program's one judge of addresses (Origin headers, deep links,
// endpoints, download URLs, proxies).
class Url {
 public:
  // The basic URL parser with an optional base. Invalid input is an error
  // whose message names the kind of failure; it never crashes.
  [[nodiscard]] static Result<Url> Parse(std::string_view input,
                                         const Url* base = nullptr);
  [[nodiscard]] static Result<Url> Parse(std::string_view input,
                                         std::string_view base);

  // Accessors of the URL API, with the API's exact results.
  [[nodiscard]] std::string href() const;      // the serialization
  [[nodiscard]] std::string origin() const;    // "null" for opaque origins
  [[nodiscard]] std::string protocol() const;  // scheme + ":"
  [[nodiscard]] std::string username() const;
  [[nodiscard]] std::string password() const;
  [[nodiscard]] std::string host() const;      // host[:port]
  [[nodiscard]] std::string hostname() const;
  [[nodiscard]] std::string port() const;      // "" when none
  [[nodiscard]] std::string pathname() const;
  [[nodiscard]] std::string search() const;    // "" or "?..."
  [[nodiscard]] std::string hash() const;      // "" or "#..."

  // The record's own fields.
  [[nodiscard]] const std::string& scheme() const { return scheme_; }
  [[nodiscard]] std::optional<std::uint16_t> port_number() const { return port_; }
  [[nodiscard]] bool is_special() const;
  [[nodiscard]] bool has_opaque_path() const { return opaque_path_.has_value(); }
  [[nodiscard]] bool has_host() const { return host_.has_value(); }

  // Setters of the URL API. Each runs the standard's algorithm (the basic
  // URL parser with a state override where the standard uses one) and
  // reports whether the value was taken; the API itself ignores that
  // answer, but the URL Pattern canonicalisation needs it.
  [[nodiscard]] Result<void> SetHref(std::string_view value);
  [[nodiscard]] Result<void> SetProtocol(std::string_view value);
  [[nodiscard]] Result<void> SetUsername(std::string_view value);
  [[nodiscard]] Result<void> SetPassword(std::string_view value);
  [[nodiscard]] Result<void> SetHost(std::string_view value);
  [[nodiscard]] Result<void> SetHostname(std::string_view value);
  [[nodiscard]] Result<void> SetPort(std::string_view value);
  [[nodiscard]] Result<void> SetPathname(std::string_view value);
  [[nodiscard]] Result<void> SetSearch(std::string_view value);
  [[nodiscard]] Result<void> SetHash(std::string_view value);
  // An error from a setter means the value was not taken: it failed to
  // parse, or the standard's algorithm returned before taking it (a port on
  // a URL that cannot have one, a protocol that would turn a special scheme
  // into a non-special one, a host on a URL with an opaque path). As in the
  // standard, a failure can follow a partial change: the host setter given
  // "example.com:" sets the host, then fails on the empty port.

  // The states the basic URL parser can be started in by a state override.
  enum class State {
    kSchemeStart,
    kHost,
    kHostname,
    kPort,
    kPathStart,
    kOpaquePath,
    kQuery,
    kFragment,
  };
  // Runs the basic URL parser on `input` with this URL as url and `state`
  // as state override, as the setters and the URL Pattern standard's
  // canonicalisation do. An error means the parser returned failure; a
  // plain return, even one that left the URL unchanged, is success. Tabs and
  // newlines are removed from `input` first, as the parser does.
  [[nodiscard]] Result<void> ParseWithStateOverride(std::string_view input,
                                                    State state);
  // A URL record with nothing set but its scheme, which is taken as given
  // (the URL Pattern standard's "dummy URL"). Its href is not a valid URL.
  [[nodiscard]] static Url Dummy(std::string_view scheme = {});

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class UrlParser;

  [[nodiscard]] bool cannot_have_credentials_or_port() const;
  void SerializePath(std::string& out) const;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialized host
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The percent-encode sets of the URL Standard.
enum class PercentEncodeSet {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
  kApplicationXWwwFormUrlencoded,
};

// UTF-8 percent-encodes `input` with `set`.
[[nodiscard]] std::string PercentEncode(std::string_view input,
                                        PercentEncodeSet set);
// Percent-decodes bytes ("%41" -> "A"; malformed escapes stay as they are).
[[nodiscard]] std::string PercentDecode(std::string_view input);

// "domain to ASCII" of the URL Standard (UTS #46 with its parameters).
[[nodiscard]] Result<std::string> DomainToAscii(std::string_view domain,
                                                bool be_strict = false);

}  // namespace halvora
