// libFuzzer target for URL Pattern: construction from a pattern string
// (with and without a base URL) and from an init object, test() and exec()
// with URL strings and init objects, and the ECMAScript regular expression
// translation on its own. Beyond the sanitizers' checks it asserts:
//   - test() and exec() agree;
//   - a pattern rebuilt from its own component pattern strings compiles to
//     the same pattern strings (the normalised form is a fixed point);
//   - a URL with a special scheme matches the pattern made of its own
//     components, escaped.
//
// Input: one flag byte, then fields separated by NUL bytes. Built by
// fuzz/CMakeLists.txt; see fuzz/README.md.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/ecma_regexp.h"
#include "base/url.h"
#include "base/url_pattern.h"
#include "base/url_pattern_parser.h"

namespace {

using halvora::UrlPattern;
using halvora::UrlPatternInit;
using halvora::UrlPatternInput;

[[noreturn]] void Die(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n  %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

std::string Describe(const UrlPattern& p) {
  return p.protocol() + " | " + p.username() + " | " + p.password() + " | " +
         p.hostname() + " | " + p.port() + " | " + p.pathname() + " | " +
         p.search() + " | " + p.hash();
}

void CheckFixedPoint(const UrlPattern& pattern, bool ignore_case) {
  // The init processing takes a trailing ":" off the protocol and a leading
  // "?" or "#" off search and hash: give it one to take.
  UrlPatternInit init{
      pattern.protocol() + ":", pattern.username(),   pattern.password(),
      pattern.hostname(),       pattern.port(),       pattern.pathname(),
      "?" + pattern.search(),   "#" + pattern.hash(), std::nullopt};
  auto again = UrlPattern::Create(init, {.ignore_case = ignore_case});
  if (!again)
    Die("a pattern's own pattern strings do not compile",
        Describe(pattern) + " : " + again.error().message);
  if (Describe(*again) != Describe(pattern)) {
    Die("a pattern's pattern strings are not a fixed point",
        Describe(pattern) + "\n  " + Describe(*again));
  }
}

void Match(const UrlPattern& pattern, const UrlPatternInput& input,
           std::optional<std::string_view> base) {
  auto test = pattern.Test(input, base);
  auto exec = pattern.Exec(input, base);
  if (test.has_value() != exec.has_value())
    Die("test() and exec() disagree on failing", "");
  if (test && *test != exec->has_value()) Die("test() and exec() disagree", "");
}

void CheckUrlMatchesItsOwnPattern(std::string_view text) {
  auto url = halvora::Url::Parse(text);
  if (!url || !url->is_special()) return;
  using halvora::urlpattern::EscapePatternString;
  // The init processing takes one leading "?" or "#" off, and a query or
  // fragment may itself start with one: keep the getters' separator.
  auto separated = [](const std::string& s) {
    return s.empty() ? s : s.substr(0, 1) + EscapePatternString(s.substr(1));
  };
  UrlPatternInit init{EscapePatternString(url->scheme()),
                      EscapePatternString(url->username()),
                      EscapePatternString(url->password()),
                      EscapePatternString(url->hostname()),
                      EscapePatternString(url->port()),
                      EscapePatternString(url->pathname()),
                      separated(url->search()),
                      separated(url->hash()),
                      std::nullopt};
  auto pattern = UrlPattern::Create(init);
  if (!pattern)
    Die("a URL's escaped components do not compile",
        url->href() + " : " + pattern.error().message);
  auto matched = pattern->Test(url->href());
  if (!matched || !*matched)
    Die("a URL does not match its own pattern",
        url->href() + " / " + Describe(*pattern));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1,
                              size - 1);
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (fields.size() < 10) {
    const std::size_t nul = rest.find('\0', start);
    fields.emplace_back(rest.substr(
        start, nul == std::string_view::npos ? rest.npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  fields.resize(10);
  const bool ignore_case = flags & 1;
  const int mode = (flags >> 1) & 3;
  const bool init_input = flags & 8;
  const bool with_base = flags & 16;

  if (mode == 3) {
    // The regular expression translator and matcher alone.
    if (auto re = halvora::EcmaRegExp::Compile(fields[0], ignore_case)) {
      (void)re->Exec(fields[1]);
    }
    CheckUrlMatchesItsOwnPattern(fields[1]);
    return 0;
  }

  halvora::Result<UrlPattern> pattern = halvora::Fail("unset");
  if (mode == 0) {
    pattern = UrlPattern::Create(fields[0], {.ignore_case = ignore_case});
  } else if (mode == 1) {
    pattern = UrlPattern::Create(fields[0], std::string_view(fields[1]),
                                 {.ignore_case = ignore_case});
  } else {
    UrlPatternInit init;
    std::optional<std::string>* slots[] = {
        &init.protocol, &init.username, &init.password,
        &init.hostname, &init.port,     &init.pathname,
        &init.search,   &init.hash,     &init.base_url};
    for (std::size_t i = 0; i < 9; ++i) {
      if (!fields[i].empty() || (flags & 32)) *slots[i] = fields[i];
    }
    pattern = UrlPattern::Create(init, {.ignore_case = ignore_case});
  }
  if (!pattern) return 0;
  CheckFixedPoint(*pattern, ignore_case);

  const std::string& input = fields[mode == 1 ? 2 : 1];
  const std::string& base = fields[mode == 1 ? 3 : 2];
  if (init_input) {
    Match(*pattern, UrlPatternInit{.pathname = input, .base_url = base},
          std::nullopt);
    Match(*pattern, UrlPatternInit{.hostname = input, .search = base},
          std::nullopt);
  } else {
    Match(*pattern, input,
          with_base ? std::optional<std::string_view>(base) : std::nullopt);
  }
  return 0;
}
