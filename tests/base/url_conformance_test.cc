// Runs the web-platform-tests data of the WHATWG URL Standard
// (../shared/conformance/wpt) through Url and DomainToAscii. Prints one
// line per file with the count of passing cases, and fails when a case
// outside the known gaps below fails. Skips when the data is absent.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/url.h"

#ifndef HALVORA_WPT_DIR
#error "HALVORA_WPT_DIR must name the web-platform-tests data folder"
#endif

namespace halvora {
namespace {

using nlohmann::json;
using std::string_view_literals::operator""sv;

// The forbidden domain code points other than the C0 controls.
constexpr std::string_view kForbiddenDomain = "\0\t\n\r #/:<>?@[\\]^|%\x7f"sv;

// Known gaps: cases that are expected to fail, each with its reason.
// The key is "<file>: <case name>" as the failure report prints it.
const std::set<std::string>& KnownGaps() {
  static const std::set<std::string> gaps = {
      // percent-encoding.json checks the query's encoding under a
      // document's legacy encoding; this parser is UTF-8 only (the URL
      // Standard's encoding override exists only for HTML documents).
      "percent-encoding.json: \"\u2020\" query with big5",
      "percent-encoding.json: \"\u2020\" query with euc-kr",
      "percent-encoding.json: \"\u2020\" query with windows-1252",
      "percent-encoding.json: \"\\u000eA\" query with iso-2022-jp",
      "percent-encoding.json: \"\u203e\\\\\" query with iso-2022-jp",
      "percent-encoding.json: \"\ue5e5\" query with gb18030",
      "percent-encoding.json: \"\u2212\" query with shift_jis",
      "percent-encoding.json: \"\u00a2\" query with iso-8859-2",
  };
  return gaps;
}

std::filesystem::path DataDir() { return HALVORA_WPT_DIR; }

json Load(const std::string& name) {
  std::ifstream f(DataDir() / name);
  return json::parse(f);
}

// Collects the failures of one file and prints its summary line.
class Tally {
 public:
  explicit Tally(std::string file) : file_(std::move(file)) {}

  void Check(const std::string& name, bool ok, const std::string& detail) {
    ++total_;
    if (ok) {
      ++passed_;
      return;
    }
    const std::string key = file_ + ": " + name;
    if (KnownGaps().contains(key)) {
      ++known_;
      gaps_hit_.insert(key);
      return;
    }
    unexpected_.push_back(key + "\n    " + detail);
  }

  void Finish() {
    std::cout << file_ << ": " << passed_ << "/" << total_ << " passed";
    if (known_ > 0) std::cout << " (" << known_ << " known gaps)";
    std::cout << "\n";
    for (const auto& u : unexpected_) ADD_FAILURE() << u;
    for (const auto& gap : KnownGaps()) {
      if (gap.starts_with(file_ + ": ") && !gaps_hit_.contains(gap)) {
        ADD_FAILURE() << "known gap no longer fails, remove it from the list: "
                      << gap;
      }
    }
  }

 private:
  std::string file_;
  int total_ = 0;
  int passed_ = 0;
  int known_ = 0;
  std::vector<std::string> unexpected_;
  std::set<std::string> gaps_hit_;
};

#define SKIP_WITHOUT_DATA()                                                  \
  do {                                                                       \
    if (!std::filesystem::is_directory(DataDir())) {                         \
      GTEST_SKIP() << "conformance data not found at " << DataDir().string() \
                   << " (it lives in ../shared/conformance/wpt beside the "  \
                      "repository); skipping";                               \
    }                                                                        \
  } while (false)

std::string Describe(const Url& u) {
  return "href=" + json(u.href()).dump() +
         " origin=" + json(u.origin()).dump() +
         " protocol=" + json(u.protocol()).dump() +
         " username=" + json(u.username()).dump() +
         " password=" + json(u.password()).dump() +
         " host=" + json(u.host()).dump() +
         " hostname=" + json(u.hostname()).dump() +
         " port=" + json(u.port()).dump() +
         " pathname=" + json(u.pathname()).dump() +
         " search=" + json(u.search()).dump() +
         " hash=" + json(u.hash()).dump();
}

TEST(UrlConformance, UrlTestData) {
  SKIP_WITHOUT_DATA();
  Tally tally("urltestdata.json");
  for (const auto& t : Load("urltestdata.json")) {
    if (t.is_string()) continue;  // comments
    const std::string input = t["input"];
    const json& base = t["base"];
    const std::string name = json(input).dump() + " against " +
                             (base.is_null() ? "no base" : base.dump());
    Result<Url> url = base.is_null()
                          ? Url::Parse(input)
                          : Url::Parse(input, base.get<std::string>());
    if (t.value("failure", false)) {
      tally.Check(name, !url.has_value(),
                  url ? "parsed but should fail: " + Describe(*url) : "");
      // The data marks inputs that must also fail as a base for others.
      continue;
    }
    if (!url) {
      tally.Check(name, false, "failed: " + url.error().message);
      continue;
    }
    bool ok = url->href() == t["href"].get<std::string>() &&
              url->protocol() == t["protocol"].get<std::string>() &&
              url->username() == t["username"].get<std::string>() &&
              url->password() == t["password"].get<std::string>() &&
              url->host() == t["host"].get<std::string>() &&
              url->hostname() == t["hostname"].get<std::string>() &&
              url->port() == t["port"].get<std::string>() &&
              url->pathname() == t["pathname"].get<std::string>() &&
              url->search() == t["search"].get<std::string>() &&
              url->hash() == t["hash"].get<std::string>();
    if (t.contains("origin"))
      ok = ok && url->origin() == t["origin"].get<std::string>();
    // The serialization must parse again to itself.
    if (ok) {
      auto again = Url::Parse(url->href());
      ok = again && again->href() == url->href();
    }
    tally.Check(name, ok, "got " + Describe(*url) + "\n    want " + t.dump());
  }
  tally.Finish();
}

TEST(UrlConformance, ToAscii) {
  SKIP_WITHOUT_DATA();
  Tally tally("toascii.json");
  for (const auto& t : Load("toascii.json")) {
    if (t.is_string()) continue;
    const std::string input = t["input"];
    const json& output = t["output"];
    const std::string quoted = json(input).dump();

    // DomainToAscii itself. Cases tagged urlStandardOnly fail only because
    // the URL host parser forbids a code point in the result, so for them a
    // result with a forbidden domain code point also counts as failing.
    auto ascii = DomainToAscii(input);
    bool ascii_failed = !ascii.has_value();
    if (!ascii_failed && t.value("urlStandardOnly", false)) {
      ascii_failed =
          ascii->find_first_of(kForbiddenDomain) != std::string::npos ||
          std::any_of(ascii->begin(), ascii->end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20;
          });
    }
    if (output.is_null()) {
      tally.Check(quoted + " DomainToAscii", ascii_failed,
                  ascii ? "got " + *ascii + ", want failure" : "");
    } else {
      tally.Check(quoted + " DomainToAscii",
                  ascii && *ascii == output.get<std::string>(),
                  ascii ? "got " + *ascii + ", want " + output.dump()
                        : "failed: " + ascii.error().message);
    }

    // new URL("https://" + input + "/x")
    auto url = Url::Parse("https://" + input + "/x");
    if (output.is_null()) {
      tally.Check(quoted + " URL", !url.has_value(),
                  url ? "got " + url->href() : "");
    } else {
      const std::string want = output.get<std::string>();
      tally.Check(
          quoted + " URL",
          url && url->host() == want && url->hostname() == want &&
              url->pathname() == "/x" &&
              url->href() == "https://" + want + "/x",
          url ? "got " + Describe(*url) : "failed: " + url.error().message);
    }

    // The host and hostname setters on https://x/x.
    for (const bool hostname : {false, true}) {
      auto u = Url::Parse("https://x/x");
      ASSERT_TRUE(u.has_value());
      auto r = hostname ? u->SetHostname(input) : u->SetHost(input);
      const std::string want =
          output.is_null() ? "x" : output.get<std::string>();
      const bool reported_right =
          output.is_null() ? !r.has_value() : r.has_value();
      tally.Check(quoted + (hostname ? " hostname setter" : " host setter"),
                  u->host() == want && u->hostname() == want && reported_right,
                  "got host " + u->host() + ", want " + want);
    }
  }
  tally.Finish();
}

TEST(UrlConformance, PercentEncoding) {
  SKIP_WITHOUT_DATA();
  Tally tally("percent-encoding.json");
  // The test page is <a href="https://doesnotmatter.invalid/?{input}#{input}">
  // in a document of each encoding: the fragment is always UTF-8, the query
  // follows the document's encoding.
  for (const auto& t : Load("percent-encoding.json")) {
    if (t.is_string()) continue;
    const std::string input = t["input"];
    const std::string quoted = json(input).dump();
    auto url =
        Url::Parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    const std::string utf8 = t["output"]["utf-8"];
    for (const auto& [encoding, expected] : t["output"].items()) {
      const std::string name = quoted + " query with " + encoding;
      tally.Check(name,
                  url && url->hash() == "#" + utf8 &&
                      url->search() == "?" + expected.get<std::string>(),
                  url ? "got search " + url->search() + " hash " + url->hash()
                      : "failed: " + url.error().message);
    }
  }
  tally.Finish();
}

}  // namespace
}  // namespace halvora
