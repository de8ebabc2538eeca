// libFuzzer target for the URL parser: parsing with and without a base,
// every accessor, the setters, and domain to ASCII. Beyond the sanitizers'
// checks it asserts the standard's round trip: a URL's serialization parses
// again to the same serialization.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.h"

namespace {

void Check(bool ok, const char* what, std::string_view a, std::string_view b) {
  if (ok) return;
  std::fprintf(stderr, "%s\n  first:  %.*s\n  second: %.*s\n", what,
               static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()),
               b.data());
  std::abort();
}

void Touch(const halvora::Url& url) {
  const std::string href = url.href();
  auto again = halvora::Url::Parse(href);
  Check(again.has_value(), "the serialization does not parse", href, "");
  Check(again->href() == href, "the serialization does not round-trip", href,
        again->href());
  const std::size_t total = url.origin().size() + url.protocol().size() +
                            url.username().size() + url.password().size() +
                            url.host().size() + url.hostname().size() +
                            url.port().size() + url.pathname().size() +
                            url.search().size() + url.hash().size();
  Check(total >= url.protocol().size(), "unreachable", "", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto url = halvora::Url::Parse(input)) Touch(*url);

  static const auto* const kBases = [] {
    static halvora::Url bases[] = {
        *halvora::Url::Parse("https://user:pass@example.com:8080/a/b/c?q#f"),
        *halvora::Url::Parse("file:///C:/dir/file"),
        *halvora::Url::Parse("foo://host/a/b"),
        *halvora::Url::Parse("sc:opaque?q"),
    };
    return bases;
  }();
  const halvora::Url& base = kBases[size % 4];
  if (auto url = halvora::Url::Parse(input, &base)) Touch(*url);

  (void)halvora::DomainToAscii(input, false);
  (void)halvora::DomainToAscii(input, true);

  // Every setter on a copy of the base, then the round trip again.
  for (int i = 0; i < 10; ++i) {
    halvora::Url url = base;
    switch (i) {
      case 0:
        (void)url.SetProtocol(input);
        break;
      case 1:
        (void)url.SetUsername(input);
        break;
      case 2:
        (void)url.SetPassword(input);
        break;
      case 3:
        (void)url.SetHost(input);
        break;
      case 4:
        (void)url.SetHostname(input);
        break;
      case 5:
        (void)url.SetPort(input);
        break;
      case 6:
        (void)url.SetPathname(input);
        break;
      case 7:
        (void)url.SetSearch(input);
        break;
      case 8:
        (void)url.SetHash(input);
        break;
      case 9:
        (void)url.SetHref(input);
        break;
    }
    Touch(url);
  }
  return 0;
}
