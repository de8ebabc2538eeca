// Runs the web-platform-tests data of the URL Pattern Standard
// (urlpatterntestdata.json) the way WPT's urlpatterntests.js does, and
// prints one line with the number of cases that pass.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "base/json.h"
#include "base/url.h"
#include "base/url_pattern.h"

#ifndef HALVORA_WPT_DIR
#error "HALVORA_WPT_DIR must name the folder of the WPT data"
#endif

namespace halvora {
namespace {

// Cases that fail for a known reason, by their WPT test name. Each needs a
// comment saying why; a case that starts passing is reported so that it
// can leave the list.
const std::set<std::string> kKnownGaps = {
    // None at present.
};

// Component names in the order the harness walks them. Getter, ResultFor and InitField map each
// name to its member, and any name outside this list falls through to hash in all three.
constexpr const char* kComponents[] = {"protocol", "username", "password",
                                       "hostname", "port",     "pathname",
                                       "search",   "hash"};

// JavaScript strings may hold lone surrogates, JSON escapes them, and a
// C++ JSON parser refuses them. Every URLPattern argument is a USVString,
// whose conversion replaces a lone surrogate with U+FFFD: do that here.
std::string ReplaceLoneSurrogateEscapes(const std::string& text) {
  // Reads the four characters starting at at as one hexadecimal UTF-16 unit; for example "d83D"
  // gives 0xD83D. It gives nullopt when fewer than four characters remain or one is not a hex
  // digit, so a short or malformed escape is copied through unchanged for the JSON parser to
  // judge.
  auto hex4 = [&](std::size_t at) -> std::optional<unsigned> {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char c = text[i];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        return std::nullopt;
    }
    return v;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An ordinary character is copied as is, and so is a backslash that is the last character.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    if (text[i + 1] != 'u') {
      out += text.substr(i, 2);
      ++i;
      continue;
    }
    const auto unit = hex4(i + 2);
    // Units outside D800–DFFF, and escapes that are not four hex digits, are left for the JSON
    // parser.
    if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
      out += text.substr(i, 2);
      ++i;
      continue;
    }
    // A high surrogate (D800–DBFF) needs a second escape right after it. The test i + 11 < size
    // makes sure all twelve characters i..i+11 of the pair exist before they are read.
    if (*unit <= 0xDBFF && i + 11 < text.size() && text[i + 6] == '\\' &&
        text[i + 7] == 'u') {
      const auto trail = hex4(i + 8);
      if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
        out += text.substr(i, 12);
        // Adding 11 here and 1 in the loop moves i past the whole twelve-character pair.
        i += 11;
        continue;
      }
    }
    out += "\\uFFFD";
    i += 5;
  }
  return out;
}

// A JavaScript value converted to the URLPatternInit dictionary.
UrlPatternInit ToInit(const Json& object) {
  // Reads each member the data may set. A key that is absent stays nullopt, so an omitted member
  // stays different from one that is present but empty.
  UrlPatternInit init;
  auto get = [&](const char* key) -> std::optional<std::string> {
    if (!object.contains(key)) return std::nullopt;
    return object[key].get<std::string>();
  };
  init.protocol = get("protocol");
  init.username = get("username");
  init.password = get("password");
  init.hostname = get("hostname");
  init.port = get("port");
  init.pathname = get("pathname");
  init.search = get("search");
  init.hash = get("hash");
  // The JSON spells this member baseURL.
  init.base_url = get("baseURL");
  return init;
}

// A string argument becomes a constructor string. Any other value is read as a URLPatternInit
// object.
UrlPatternInput ToInput(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return ToInit(value);
}

// String(value) for the values the data holds.
std::string ToJsString(const Json& value) {
  // Objects become "[object Object]" and every other non-string becomes its JSON text, so null
  // becomes "null" and 5 becomes "5".
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) return "[object Object]";
  return value.dump();
}

// new URLPattern(...args), with the bindings' overload resolution: two
// arguments are (input, options) when the second is an object, three are
// (input, baseURL, options), and a non-object options is a TypeError.
Result<UrlPattern> Construct(const Json& args) {
  // With no arguments the pattern is built from its defaults, which makes every component "*".
  if (args.empty()) return UrlPattern::Create();
  const UrlPatternInput input = ToInput(args[0]);
  if (args.size() == 1) return UrlPattern::Create(input);
  // Only ignoreCase is read from the options object, and anything that is not an object is refused
  // as a TypeError.
  auto options_from = [](const Json& v) -> Result<UrlPatternOptions> {
    if (!v.is_object()) return Fail("TypeError: options is not an object");
    UrlPatternOptions o;
    if (v.contains("ignoreCase")) o.ignore_case = v["ignoreCase"].get<bool>();
    return o;
  };
  // With two arguments the type of the second picks the overload. An object is options, and
  // anything else is stringified and used as the base URL, so null becomes the base "null".
  if (args.size() == 2) {
    if (args[1].is_object()) {
      auto options = options_from(args[1]);
      if (!options) return Fail(options.error());
      return UrlPattern::Create(input, *options);
    }
    return UrlPattern::Create(input, ToJsString(args[1]));
  }
  // With three or more arguments the second is the base URL and the third must be options.
  // Arguments after the third are ignored.
  auto options = options_from(args[2]);
  if (!options) return Fail(options.error());
  return UrlPattern::Create(input, ToJsString(args[1]), *options);
}

// Calls f the way test() or exec() would be called with zero, one or two inputs; no inputs means
// an empty init. f receives either std::nullopt or an optional<string_view>, so it must be generic
// in its second parameter, and all three calls must return one type for the deduced return type to
// compile.
template <typename F>
auto CallWithInputs(const Json& inputs, F&& f) {
  if (inputs.empty()) return f(UrlPatternInit{}, std::nullopt);
  if (inputs.size() == 1) return f(ToInput(inputs[0]), std::nullopt);
  return f(ToInput(inputs[0]), std::optional<std::string_view>(
                                   inputs[1].get_ref<const std::string&>()));
}

// Returns a reference into the pattern, so the result is valid only while p lives.
const std::string& Getter(const UrlPattern& p, std::string_view component) {
  if (component == "protocol") return p.protocol();
  if (component == "username") return p.username();
  if (component == "password") return p.password();
  if (component == "hostname") return p.hostname();
  if (component == "port") return p.port();
  if (component == "pathname") return p.pathname();
  if (component == "search") return p.search();
  return p.hash();
}

const UrlPatternComponentResult& ResultFor(const UrlPatternResult& r,
                                           std::string_view component) {
  if (component == "protocol") return r.protocol;
  if (component == "username") return r.username;
  if (component == "password") return r.password;
  if (component == "hostname") return r.hostname;
  if (component == "port") return r.port;
  if (component == "pathname") return r.pathname;
  if (component == "search") return r.search;
  return r.hash;
}

// Returns a copy of the optional field, so an unset field compares equal to nullopt.
std::optional<std::string> InitField(const UrlPatternInit& init,
                                     std::string_view component) {
  if (component == "protocol") return init.protocol;
  if (component == "username") return init.username;
  if (component == "password") return init.password;
  if (component == "hostname") return init.hostname;
  if (component == "port") return init.port;
  if (component == "pathname") return init.pathname;
  if (component == "search") return init.search;
  return init.hash;
}

// What a URL object's getter returns, for the harness's default
// expectations.
std::string UrlGetter(const Url& url, std::string_view component) {
  if (component == "protocol") return url.protocol();
  if (component == "username") return url.username();
  if (component == "password") return url.password();
  if (component == "hostname") return url.hostname();
  if (component == "port") return url.port();
  if (component == "pathname") return url.pathname();
  if (component == "search") return url.search();
  return url.hash();
}

// Tells whether the array entry[list] holds component. An entry without that key counts as not
// holding it.
bool Contains(const Json& entry, const char* list, std::string_view component) {
  if (!entry.contains(list)) return false;
  for (const Json& c : entry[list]) {
    if (c.get<std::string>() == component) return true;
  }
  return false;
}

// Runs one entry; returns "" when it passes, else what went wrong.
std::string RunCase(const Json& entry) {
  // The pattern is built before the expectations are read, so a constructor that is expected to
  // fail is checked first.
  const Json& args = entry["pattern"];
  auto pattern = Construct(args);
  // When expected_obj is missing it becomes an empty object, so every component falls through to
  // the defaults below.
  const Json expected_obj = entry.value("expected_obj", Json::object());
  if (expected_obj.is_string() && expected_obj.get<std::string>() == "error") {
    return pattern ? "constructor succeeded, expected an error" : "";
  }
  // From here on an expected success must have a pattern.
  if (!pattern) return "constructor failed: " + pattern.error().message;

  // The component pattern strings, defaulted the way the harness does.
  static const std::map<std::string, std::vector<std::string>> kEarlier = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  // The base comes from the init's baseURL when that is non-empty, or else from a string second
  // argument. A base that fails to parse leaves none, and the defaults then fall to "*".
  std::optional<Url> base_url;
  if (!args.empty() && args[0].is_object() && args[0].contains("baseURL") &&
      !args[0]["baseURL"].get<std::string>().empty()) {
    auto u = Url::Parse(args[0]["baseURL"].get<std::string>());
    if (u) base_url = *u;
  } else if (args.size() > 1 && args[1].is_string()) {
    auto u = Url::Parse(args[1].get<std::string>());
    if (u) base_url = *u;
  }
  // The branches are tried in priority order. An explicit expectation comes first, then a forced
  // empty value, then the init's own non-empty value, then "*" when an earlier component is set,
  // then the base URL's value, and "*" last.
  for (const char* component : kComponents) {
    std::string expected;
    if (expected_obj.contains(component)) {
      expected = expected_obj[component].get<std::string>();
    } else if (Contains(entry, "exactly_empty_components", component)) {
      expected = "";
    } else if (!args.empty() && args[0].is_object() &&
               args[0].contains(component) &&
               !args[0][component].get<std::string>().empty()) {
      // A value the init sets to an empty string skips this branch and falls through to the later
      // defaults.
      expected = args[0][component].get<std::string>();
    } else if (!args.empty() && args[0].is_object() &&
               std::any_of(
                   kEarlier.at(component).begin(), kEarlier.at(component).end(),
                   [&](const std::string& c) { return args[0].contains(c); })) {
      // For example, the init {pathname: "/foo"} gives search and hash "*", because pathname comes
      // before them.
      expected = "*";
    } else if (base_url && std::string_view(component) != "username" &&
               std::string_view(component) != "password") {
      expected = UrlGetter(*base_url, component);
      const std::string_view c = component;
      if (c == "protocol") {
        expected.pop_back();
      } else if ((c == "search" || c == "hash") && !expected.empty()) {
        expected.erase(0, 1);
      }
    } else {
      expected = "*";
    }
    if (Getter(*pattern, component) != expected) {
      return std::string("pattern.") + component + " is '" +
             Getter(*pattern, component) + "', expected '" + expected + "'";
    }
  }

  // With no inputs the calls below match an empty init.
  const Json& inputs = entry.value("inputs", Json::array());
  const Json& expected_match = entry["expected_match"];
  // Both test() and exec() run before expected_match is looked at, so an expected error is checked
  // against both calls.
  auto test = CallWithInputs(inputs, [&](const UrlPatternInput& in, auto base) {
    return pattern->Test(in, base);
  });
  auto exec = CallWithInputs(inputs, [&](const UrlPatternInput& in, auto base) {
    return pattern->Exec(in, base);
  });
  if (expected_match.is_string() &&
      expected_match.get<std::string>() == "error") {
    if (test) return "test() succeeded, expected an error";
    if (exec) return "exec() succeeded, expected an error";
    return "";
  }
  if (!test) return "test() failed: " + test.error().message;
  if (!exec) return "exec() failed: " + exec.error().message;
  // Any expected_match that is not null, object or otherwise, means test() must return true.
  const bool expected_truthy = !expected_match.is_null();
  if (*test != expected_truthy)
    return std::string("test() returned ") + (*test ? "true" : "false");
  // A non-object expectation, in practice null, requires exec() to return no result.
  if (!expected_match.is_object()) {
    return exec->has_value() ? "exec() matched, expected null" : "";
  }
  if (!exec->has_value()) return "exec() returned null";
  const UrlPatternResult& result = **exec;

  // expected_match.inputs, when present, replaces the echo of the call's arguments. This covers
  // cases where the harness expects other inputs back.
  const Json& expected_inputs =
      expected_match.contains("inputs") ? expected_match["inputs"] : inputs;
  if (result.inputs.size() != expected_inputs.size())
    return "exec().inputs has the wrong length";
  for (std::size_t i = 0; i < result.inputs.size(); ++i) {
    const Json& want = expected_inputs[i];
    // A string input must come back as the same string. An init input is compared component by
    // component, with an absent JSON member meaning nullopt. baseURL is not part of kComponents,
    // so it is not compared here.
    if (const auto* s = std::get_if<std::string>(&result.inputs[i])) {
      if (!want.is_string() || want.get<std::string>() != *s)
        return "exec().inputs differ";
      continue;
    }
    const auto& init = std::get<UrlPatternInit>(result.inputs[i]);
    for (const char* component : kComponents) {
      std::optional<std::string> w;
      if (want.is_object() && want.contains(component))
        w = want[component].get<std::string>();
      if (InitField(init, component) != w) return "exec().inputs differ";
    }
  }

  // With no explicit expectation a component must match the empty string with the single group "0"
  // set to "". When the component is listed in exactly_empty_components it must instead have an
  // empty input and no groups.
  for (const char* component : kComponents) {
    UrlPatternComponentResult expected;
    if (expected_match.contains(component)) {
      const Json& e = expected_match[component];
      expected.input = e["input"].get<std::string>();
      for (const auto& [key, value] : e["groups"].items()) {
        // A JSON null stands for an undefined group and maps to nullopt.
        expected.groups[key] =
            value.is_null()
                ? std::nullopt
                : std::optional<std::string>(value.get<std::string>());
      }
    } else if (!Contains(entry, "exactly_empty_components", component)) {
      expected.groups["0"] = "";
    }
    const UrlPatternComponentResult& got = ResultFor(result, component);
    if (got != expected) {
      std::ostringstream why;
      why << "exec()." << component << " is {input: '" << got.input
          << "', groups:";
      // Groups that are nullopt print as "undefined", so the message reads like the JavaScript
      // result.
      for (const auto& [k, v] : got.groups)
        why << " " << k << "=" << v.value_or("undefined");
      why << "}, expected {input: '" << expected.input << "', groups:";
      for (const auto& [k, v] : expected.groups)
        why << " " << k << "=" << v.value_or("undefined");
      why << "}";
      return why.str();
    }
  }
  return "";
}

// Reads the whole file and repairs lone surrogate escapes before parsing, because the parser would
// otherwise refuse the data. Entries that are not objects are skipped and not counted in the
// total.
TEST(UrlPatternConformanceTest, UrlPatternTestData) {
  const std::filesystem::path path =
      std::filesystem::path(HALVORA_WPT_DIR) / "urlpatterntestdata.json";
  std::ifstream file(path);
  // A missing data folder makes the test skip instead of fail.
  if (!file)
    GTEST_SKIP() << "urlpatterntestdata.json not found at " << path
                 << ": skipped";
  std::stringstream buffer;
  buffer << file.rdbuf();
  auto data = ParseJson(ReplaceLoneSurrogateEscapes(buffer.str()));
  ASSERT_TRUE(data) << data.error().message;
  ASSERT_TRUE(data->is_array());

  int passed = 0;
  int total = 0;
  std::vector<std::string> unexpected;
  for (const Json& entry : *data) {
    if (!entry.is_object()) continue;
    ++total;
    // The WPT test name.
    const std::string name =
        "Pattern: " + ToJsonText(entry["pattern"]) +
        " Inputs: " + ToJsonText(entry.value("inputs", Json()));
    std::string failure;
    // An exception thrown while reading one entry becomes that entry's failure, so one malformed
    // entry cannot stop the rest from running.
    try {
      failure = RunCase(entry);
    } catch (const std::exception& e) {
      failure = std::string("malformed entry: ") + e.what();
    }
    if (failure.empty()) {
      ++passed;
      // A listed case that now passes is printed, not failed, so the list can be trimmed.
      if (kKnownGaps.contains(name)) {
        std::cout << "known gap now passes, remove it from the list: " << name
                  << "\n";
      }
    } else if (kKnownGaps.contains(name)) {
      std::cout << "known gap: " << name << ": " << failure << "\n";
    } else {
      unexpected.push_back(name + ": " + failure);
    }
  }
  std::cout << "urlpatterntestdata.json: " << passed << "/" << total
            << " passed" << std::endl;
  // Every unexpected failure is reported after the summary line, each as its own non-fatal
  // failure, so one failing case does not hide the others.
  for (const std::string& u : unexpected) ADD_FAILURE() << u;
}

}  // namespace
}  // namespace halvora
