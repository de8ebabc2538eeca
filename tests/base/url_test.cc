// Focused tests of the URL parser, each table aimed at a rule that is easy
// to get wrong. The web-platform-tests data runs in url_conformance_test.cc.

#include "base/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/url_internal.h"

namespace halvora {
namespace {

struct HrefCase {
  const char* input;
  const char* base;      // nullptr: no base
  const char* expected;  // nullptr: must fail
};

// With a base the two-argument Parse is used. The trace labels every failure with its input.
void ExpectHrefs(const std::vector<HrefCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("input: ") + c.input);
    auto url = c.base ? Url::Parse(c.input, std::string_view(c.base))
                      : Url::Parse(c.input);
    if (c.expected == nullptr) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    } else {
      ASSERT_TRUE(url.has_value()) << url.error().message;
      EXPECT_EQ(url->href(), c.expected);
    }
  }
}

TEST(Url, Ipv4NumberForms) {
  ExpectHrefs({
      {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
      {"http://0177.0.0.1/", nullptr, "http://127.0.0.1/"},
      {"http://2130706433/", nullptr, "http://127.0.0.1/"},
      {"http://127.1/", nullptr, "http://127.0.0.1/"},
      {"http://127.65535/", nullptr, "http://127.0.255.255/"},
      {"http://127.65536/", nullptr, "http://127.1.0.0/"},
      {"http://127.16777215/", nullptr, "http://127.255.255.255/"},
      {"http://127.16777216/", nullptr,
       nullptr},  // last part beyond its 3 bytes
      {"http://0x/", nullptr, "http://0.0.0.0/"},  // "0x" alone is zero
      {"http://1.2.3.4./", nullptr, "http://1.2.3.4/"},
      {"http://1.2.3.4.5/", nullptr, nullptr},  // five parts
      {"http://256.0.0.1/", nullptr, nullptr},  // non-last part above 255
      {"http://4294967295/", nullptr, "http://255.255.255.255/"},
      {"http://4294967296/", nullptr, nullptr},
      {"http://99999999999999999999999/", nullptr, nullptr},  // no wrap-around
      {"http://09.1/", nullptr, nullptr},      // 9 is no octal digit
      {"http://1.2.3.09/", nullptr, nullptr},  // ends in a number: must be IPv4
      {"http://1.2.3.09x/", nullptr,
       "http://1.2.3.09x/"},  // does not: a domain
      {"http://foo.0x1g/", nullptr,
       "http://foo.0x1g/"},  // not a number: a domain
      {"http://%30%78%37%66.1/", nullptr,
       "http://127.0.0.1/"},  // decoded first
      {"foo://0x7f.1/", nullptr,
       "foo://0x7f.1/"},  // opaque hosts stay as they are
  });
}

TEST(Url, Ipv6) {
  ExpectHrefs({
      {"http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", nullptr,
       "http://[1:0:0:2::3]/"},  // longest run
      {"http://[1:0:0:2:0:0:3:4]/", nullptr,
       "http://[1::2:0:0:3:4]/"},  // first of equals
      {"http://[1:0:2:3:4:5:6:7]/", nullptr,
       "http://[1:0:2:3:4:5:6:7]/"},  // no single 0
      {"http://[::]/", nullptr, "http://[::]/"},
      {"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
      {"http://[ABCD::]/", nullptr, "http://[abcd::]/"},
      {"http://[::1::]/", nullptr, nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
      {"http://[1:2:3:4:5:6:7]/", nullptr, nullptr},
      {"http://[::1.2.3]/", nullptr, nullptr},
      {"http://[::01.2.3.4]/", nullptr, nullptr},  // leading zero in IPv4 part
      {"http://[::1/", nullptr, nullptr},
      {"http://[:1]/", nullptr, nullptr},
      {"http://[1:]/", nullptr, nullptr},
      {"http://[12345::]/", nullptr, nullptr},
  });
}

TEST(Url, PathDotSegments) {
  // "%2e" counts as a dot in either case, and ".." at the root stays at the root. When a path
  // without a host would start with "//", "/." is kept or added in front, so the serialisation is
  // not read as an authority.
  ExpectHrefs({
      {"http://h/a/b/../c", nullptr, "http://h/a/c"},
      {"http://h/a/b/./c", nullptr, "http://h/a/b/c"},
      {"http://h/a/%2e%2E/c", nullptr, "http://h/c"},
      {"http://h/a/.%2e", nullptr, "http://h/"},
      {"http://h/../../..", nullptr, "http://h/"},
      {"http://h/a/..?q", nullptr, "http://h/?q"},
      {"http://h/a\\..\\b", nullptr,
       "http://h/b"},  // backslash is a slash here
      {"foo://h/a\\..\\b", nullptr, "foo://h/a\\..\\b"},  // but not here
      {"../x", "http://h/a/b/c", "http://h/a/x"},
      {"file:///C:/../..", nullptr, "file:///C:/"},  // a drive letter stays
      {"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
      {"web+demo:/..//p", nullptr, "web+demo:/.//p"},
  });
}

TEST(Url, SchemesHostsAndFailures) {
  // The default port and leading zeros are dropped, and an overflowing port fails. In userinfo the
  // last '@' ends it, and earlier '@' or ':' characters are percent-encoded. An empty input
  // against a base keeps the base's query but drops its fragment. C0 controls and spaces are
  // trimmed from both ends, and tabs and newlines are removed anywhere.
  ExpectHrefs({
      {"HTTPS://EXAMPLE.com:443/", nullptr, "https://example.com/"},
      {"https://example.com:0443/", nullptr, "https://example.com/"},
      {"https://example.com:65536/", nullptr, nullptr},
      {"https://example.com:99999999999999999999/", nullptr, nullptr},
      {"https://exa mple.com/", nullptr, nullptr},
      {"https://exa%20mple.com/", nullptr, nullptr},
      {"https://bücher.de/", nullptr, "https://xn--bcher-kva.de/"},
      {"https://xn--bcher-kva.de/", nullptr, "https://xn--bcher-kva.de/"},
      {"https://\xE2\x80\x8B/", nullptr, nullptr},  // maps to the empty host
      {"https://a\xFF.com/", nullptr, nullptr},     // bad UTF-8 becomes U+FFFD
      {"http://user:pa:ss@h/", nullptr, "http://user:pa%3Ass@h/"},
      {"http://a@b@h/", nullptr, "http://a%40b@h/"},
      {"http://@h/", nullptr, "http://h/"},
      {"http://user@/", nullptr, nullptr},
      {"mailto:someone@example.com", nullptr, "mailto:someone@example.com"},
      {"relative", nullptr, nullptr},
      {"relative", "mailto:x", nullptr},  // an opaque path is no base
      {"#frag", "mailto:x", "mailto:x#frag"},
      {"", "https://h/p?q#f", "https://h/p?q"},
      {"\x01 https://h/ \x1F", nullptr, "https://h/"},
      {"ht\ttp://h\n/p\r", nullptr, "http://h/p"},
  });
}

TEST(Url, Origins) {
  struct Case {
    const char* input;
    const char* origin;
  };
  // Schemes with a tuple origin show the host and any non-default port. A blob URL takes its inner
  // URL's origin when that is http(s). file, data and non-special schemes give the opaque "null".
  const Case cases[] = {
      {"https://app.halvora.com/x", "https://app.halvora.com"},
      {"https://app.halvora.com:8443/x", "https://app.halvora.com:8443"},
      {"HTTP://[::1]:80/", "http://[::1]"},
      {"blob:https://a.b:1/uuid", "https://a.b:1"},
      {"blob:file:///x", "null"},
      {"file:///C:/x", "null"},
      {"halvora://open/x", "null"},
      {"data:text/plain,x", "null"},
  };
  for (const auto& c : cases) {
    auto url = Url::Parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->origin(), c.origin) << c.input;
  }
}

TEST(Url, SettersReportWhetherTheValueWasTaken) {
  struct Case {
    const char* href;
    const char* setter;
    const char* value;
    bool taken;
    const char* after;
  };
  // A refused value leaves the href unchanged, but a setter may apply part of its value.
  // "8080stuff" keeps the leading digits. "example.com:" changes the host, then fails on the empty
  // port and keeps 81. Changing a special scheme to a non-special one, or the reverse, is refused.
  const Case cases[] = {
      {"https://h/p", "protocol", "wss", true, "wss://h/p"},
      {"https://h/p", "protocol", "foo", false,
       "https://h/p"},  // special to non-special
      {"foo://h/p", "protocol", "http", false, "foo://h/p"},
      {"https://h:8080/p", "protocol", "http", true, "http://h:8080/p"},
      {"https://h:80/p", "protocol", "http", true,
       "http://h/p"},  // default port dropped
      {"https://u@h/p", "protocol", "file", false, "https://u@h/p"},
      {"https://h/p", "protocol", "1x", false, "https://h/p"},
      {"https://h/p", "username", "a b", true, "https://a%20b@h/p"},
      {"file:///p", "username", "u", false, "file:///p"},
      {"https://h/p", "password", "p@ss", true, "https://:p%40ss@h/p"},
      {"https://h/p", "host", "example.com:81", true,
       "https://example.com:81/p"},
      {"https://h/p", "host", "exa mple", false, "https://h/p"},
      {"https://h:81/p", "host", "example.com:", false,
       "https://example.com:81/p"},
      {"https://h/p", "hostname", "example.com:81", false, "https://h/p"},
      {"https://h/p", "hostname", "[::1]", true, "https://[::1]/p"},
      {"mailto:x", "hostname", "h", false, "mailto:x"},
      {"https://h/p", "port", "8080", true, "https://h:8080/p"},
      {"https://h/p", "port", "8080stuff", true, "https://h:8080/p"},
      {"https://h/p", "port", "stuff", false, "https://h/p"},
      {"https://h/p", "port", "65536", false, "https://h/p"},
      {"https://h:1/p", "port", "", true, "https://h/p"},
      {"https://h/p", "port", "443", true, "https://h/p"},
      {"file:///p", "port", "1", false, "file:///p"},
      {"https://h/p", "pathname", "/a/../b c", true, "https://h/b%20c"},
      {"https://h/p", "pathname", "x?y#z", true, "https://h/x%3Fy%23z"},
      {"mailto:x", "pathname", "y", false, "mailto:x"},
      {"https://h/p", "search", "?a b#c", true, "https://h/p?a%20b%23c"},
      {"https://h/p?q", "search", "", true, "https://h/p"},
      {"https://h/p", "hash", "#a b", true, "https://h/p#a%20b"},
      {"https://h/p", "href", "not a url", false, "https://h/p"},
      {"https://h/p", "href", "halvora://x", true, "halvora://x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.href) + " " + c.setter + " = " + c.value);
    auto url = Url::Parse(c.href);
    ASSERT_TRUE(url.has_value());
    const std::string s = c.setter;
    const std::string_view v = c.value;
    // Any setter name not listed falls through to SetHref.
    Result<void> r = s == "protocol"   ? url->SetProtocol(v)
                     : s == "username" ? url->SetUsername(v)
                     : s == "password" ? url->SetPassword(v)
                     : s == "host"     ? url->SetHost(v)
                     : s == "hostname" ? url->SetHostname(v)
                     : s == "port"     ? url->SetPort(v)
                     : s == "pathname" ? url->SetPathname(v)
                     : s == "search"   ? url->SetSearch(v)
                     : s == "hash"     ? url->SetHash(v)
                                       : url->SetHref(v);
    EXPECT_EQ(r.has_value(), c.taken) << (r ? "" : r.error().message);
    EXPECT_EQ(url->href(), c.after);
  }
}

TEST(Url, StateOverrideForUrlPattern) {
  // The URL Pattern standard canonicalises parts on a dummy URL.
  Url port = Url::Dummy("https");
  EXPECT_TRUE(
      port.ParseWithStateOverride("443", Url::State::kPort).has_value());
  EXPECT_EQ(port.port(), "");  // the default port
  EXPECT_TRUE(
      port.ParseWithStateOverride("8080", Url::State::kPort).has_value());
  EXPECT_EQ(port.port(), "8080");
  EXPECT_FALSE(port.ParseWithStateOverride("x", Url::State::kPort).has_value());

  Url host = Url::Dummy();
  EXPECT_TRUE(host.ParseWithStateOverride("EXAMPLE.com", Url::State::kHostname)
                  .has_value());
  EXPECT_EQ(host.hostname(), "EXAMPLE.com");  // non-special: an opaque host
  Url special_host = Url::Dummy("https");
  EXPECT_TRUE(
      special_host.ParseWithStateOverride("EXAMPLE.com", Url::State::kHostname)
          .has_value());
  EXPECT_EQ(special_host.hostname(), "example.com");

  Url path = Url::Dummy("https");
  EXPECT_TRUE(
      path.ParseWithStateOverride("/a/./b/../c d", Url::State::kPathStart)
          .has_value());
  EXPECT_EQ(path.pathname(), "/a/c%20d");

  // A default-constructed Url is enough for the scheme state. A scheme must begin with an ASCII
  // letter, so "1x:" is refused.
  Url protocol;
  EXPECT_TRUE(
      protocol.ParseWithStateOverride("web+x:", Url::State::kSchemeStart)
          .has_value());
  EXPECT_EQ(protocol.protocol(), "web+x:");
  EXPECT_FALSE(protocol.ParseWithStateOverride("1x:", Url::State::kSchemeStart)
                   .has_value());
}

TEST(Url, PercentEncodeSetsAndDecode) {
  struct Case {
    PercentEncodeSet set;
    const char* input;
    const char* expected;
  };
  // Each set escapes the characters listed in its case. Ill-formed UTF-8 is first replaced by
  // U+FFFD, whose bytes EF BF BD are then encoded.
  const Case cases[] = {
      {PercentEncodeSet::kC0Control, "a b\x7F\xC3\xA9", "a b%7F%C3%A9"},
      {PercentEncodeSet::kFragment, " \"<>`#", "%20%22%3C%3E%60#"},
      {PercentEncodeSet::kQuery, " \"#<>'", "%20%22%23%3C%3E'"},
      {PercentEncodeSet::kSpecialQuery, "'", "%27"},
      {PercentEncodeSet::kPath, "?^`{}|", "%3F%5E%60%7B%7D|"},
      {PercentEncodeSet::kUserinfo, "/:;=@[\\]^|",
       "%2F%3A%3B%3D%40%5B%5C%5D%5E%7C"},
      {PercentEncodeSet::kComponent, "$%&+,", "%24%25%26%2B%2C"},
      {PercentEncodeSet::kApplicationXWwwFormUrlencoded, "!'()~*-._",
       "%21%27%28%29%7E*-._"},
      {PercentEncodeSet::kC0Control, "\xFF", "%EF%BF%BD"},  // ill-formed UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PercentEncode(c.input, c.set), c.expected) << c.input;
  }
  // Hex digits are accepted in either case, so "%4a" is 'J'. A '%' without two hex digits after
  // it, as in "%zz", "%4" or a lone "%", is kept as is.
  EXPECT_EQ(PercentDecode("%41%4a%zz%4"), "AJ%zz%4");
  EXPECT_EQ(PercentDecode("%"), "%");
  EXPECT_EQ(PercentDecode("%C3%A9"), "\xC3\xA9");
}

TEST(Url, DomainToAscii) {
  struct Case {
    std::string input;
    bool be_strict;
    std::optional<std::string> expected;
  };
  // Strict mode adds the checks these cases show: an underscore, an empty label or a 63+ label is
  // refused, while a trailing dot is still allowed. Empty input fails in either mode.
  const std::vector<Case> cases = {
      {"Example.COM", false, "example.com"},
      {"b\xC3\xBC"
       "cher.de",
       false, "xn--bcher-kva.de"},
      {"\xE2\x80\x8D.example", false, std::nullopt},  // CheckJoiners
      {"\xD9\x8A"
       "a",
       false, std::nullopt},                 // CheckBidi
      {"-x.\xC3\x9F", false, "-x.xn--zca"},  // CheckHyphens=false
      {"xn--zca.\xC3\x9F", false, "xn--zca.xn--zca"},
      {"xn--a.\xC3\x9F", false, std::nullopt},  // bad Punycode
      {"a_b.com", false, "a_b.com"},
      {"a_b.com", true, std::nullopt},  // STD3 rules when strict
      {"example.com.", true, "example.com."},
      {"a..b", true, std::nullopt},                // empty label when strict
      {std::string(64, 'a'), true, std::nullopt},  // label over 63
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = DomainToAscii(c.input, c.be_strict);
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error().message;
      EXPECT_EQ(*r, *c.expected) << c.input;
    } else {
      EXPECT_FALSE(r.has_value()) << c.input << " gave " << *r;
    }
  }
}

TEST(Url, Punycode) {
  struct Case {
    std::u32string decoded;
    std::string encoded;
  };
  const Case cases[] = {
      {U"b\u00FCcher", "bcher-kva"},
      {U"\u00DF", "zca"},
      {U"\u2665", "g6h"},
      {U"\U0001F600", "e28h"},
  };
  // Each case is encoded, and then its encoding is decoded back to the original. Decode takes code
  // points, so the ASCII encoding is widened one character at a time.
  for (const auto& c : cases) {
    std::string enc;
    ASSERT_TRUE(url_internal::PunycodeEncode(c.decoded, enc));
    EXPECT_EQ(enc, c.encoded);
    std::u32string dec;
    std::u32string in(c.encoded.begin(), c.encoded.end());
    ASSERT_TRUE(url_internal::PunycodeDecode(in, dec));
    EXPECT_EQ(dec, c.decoded);
  }
  std::u32string dec;
  // Overflow and out-of-range code points fail instead of wrapping.
  EXPECT_FALSE(url_internal::PunycodeDecode(U"99999999999999", dec));
  // '!' is not a Punycode digit.
  EXPECT_FALSE(url_internal::PunycodeDecode(U"a!", dec));
}

}  // namespace
}  // namespace halvora
