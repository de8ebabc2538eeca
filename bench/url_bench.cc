// URL parsing rate over the web-platform-tests inputs of urltestdata.json,
// each with its base, for Halvora's parser and for libcurl's URL API on the
// same inputs. Prints both rates and their ratio at the end.
//
//   build/release/bench/url_bench [--benchmark_repetitions=5]

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/url.h"

#ifndef HALVORA_WPT_DIR
#error "HALVORA_WPT_DIR must name the web-platform-tests data folder"
#endif

namespace {

// One test entry: the input to parse and, when the entry gives one, the base to resolve it
// against; an entry whose base is JSON null has none.
struct Case {
  std::string input;
  std::optional<std::string> base;
};

// Reads the test data on the first call and keeps it for the life of the process. main calls this
// before any benchmark runs, so the file is never read inside a timed loop. A missing file gives
// an empty list, which main reports before exiting with 1.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = [] {
    std::vector<Case> out;
    std::ifstream f(std::filesystem::path(HALVORA_WPT_DIR) /
                    "urltestdata.json");
    if (!f) return out;
    for (const auto& t : nlohmann::json::parse(f)) {
      // Plain strings in the array are skipped; only objects are test entries.
      if (!t.is_object()) continue;
      Case c{t["input"].get<std::string>(), std::nullopt};
      if (!t["base"].is_null()) c.base = t["base"].get<std::string>();
      out.push_back(std::move(c));
    }
    return out;
  }();
  return cases;
}

// Counts the bytes of the inputs only, not the bases, for each benchmark's bytes-per-second
// figure.
std::size_t InputBytes() {
  std::size_t n = 0;
  for (const auto& c : Cases()) n += c.input.size();
  return n;
}

// The bases are parsed once, outside the timed loop, by both libraries.
void HalvoraParse(benchmark::State& state, bool serialize) {
  const auto& cases = Cases();
  // bases[i] lines up with cases[i]. It is empty when the case has no base or when its base fails
  // to parse.
  std::vector<std::optional<halvora::Url>> bases;
  for (const auto& c : cases) {
    if (!c.base) {
      bases.emplace_back();
      continue;
    }
    auto b = halvora::Url::Parse(*c.base);
    bases.emplace_back(b ? std::optional<halvora::Url>(*b) : std::nullopt);
  }
  std::size_t ok = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (cases[i].base && !bases[i]) continue;  // an invalid base: both skip
      auto url =
          halvora::Url::Parse(cases[i].input, bases[i] ? &*bases[i] : nullptr);
      if (url) {
        ++ok;
        if (serialize) benchmark::DoNotOptimize(url->href());
      }
      // Keeps the result, accepted or not, from being optimized away.
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * cases.size()));
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * InputBytes()));
  // Accepted inputs per pass over the list. ok sums over all iterations, so 3 iterations that
  // accepted 1,800 inputs in all give 600.
  state.counters["accepted"] =
      static_cast<double>(ok) / static_cast<double>(state.iterations());
}

void CurlParse(benchmark::State& state, bool serialize) {
  const auto& cases = Cases();
  // CURLU_NON_SUPPORT_SCHEME lets curl accept URLs with schemes it has no support for, such as
  // mailto:, instead of refusing them.
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME;
  std::vector<CURLU*> bases;
  for (const auto& c : cases) {
    if (!c.base) {
      bases.push_back(nullptr);
      continue;
    }
    // A base that curl rejects is freed and stored as null, so its case is skipped the same way as
    // a base Halvora's parser rejects.
    CURLU* b = curl_url();
    if (curl_url_set(b, CURLUPART_URL, c.base->c_str(), flags) != CURLUE_OK) {
      curl_url_cleanup(b);
      b = nullptr;
    }
    bases.push_back(b);
  }
  std::size_t ok = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (cases[i].base && bases[i] == nullptr) continue;
      // With a URL already in the handle, curl resolves the new one against it.
      CURLU* h = bases[i] != nullptr ? curl_url_dup(bases[i]) : curl_url();
      if (curl_url_set(h, CURLUPART_URL, cases[i].input.c_str(), flags) ==
          CURLUE_OK) {
        ++ok;
        if (serialize) {
          char* out = nullptr;
          // Serializing yields a string that curl allocates, so it is freed at once.
          if (curl_url_get(h, CURLUPART_URL, &out, 0) == CURLUE_OK)
            curl_free(out);
        }
      }
      // Each case allocates and frees its own handle inside the timed loop, so that cost is part
      // of curl's figure.
      curl_url_cleanup(h);
    }
  }
  for (CURLU* b : bases) curl_url_cleanup(b);
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * cases.size()));
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * InputBytes()));
  state.counters["accepted"] =
      static_cast<double>(ok) / static_cast<double>(state.iterations());
}

// Each registration is named function/label, for example HalvoraParse/parse. These are the names
// Summary looks up.
BENCHMARK_CAPTURE(HalvoraParse, parse, false);
BENCHMARK_CAPTURE(CurlParse, parse, false);
BENCHMARK_CAPTURE(HalvoraParse, parse_and_serialize, true);
BENCHMARK_CAPTURE(CurlParse, parse_and_serialize, true);

// Remembers each benchmark's URL rate to print the ratios at the end.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  // Prints each run as usual, then stores its items_per_second under its run name. A later run
  // with the same name overwrites an earlier one, and aggregates other than the median are never
  // stored.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // With --benchmark_repetitions the median stands for the runs.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") {
        continue;
      }
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) {
        rates_[run.run_name.str()] = it->second.value;
      }
    }
  }
  // Prints one line per mode when both libraries have a rate. For example, 2,000,000 against
  // 500,000 URLs/s gives a ratio of 4.00x. A mode that is missing for either library, such as one
  // filtered out, is left out.
  void Summary() const {
    for (const char* what : {"parse", "parse_and_serialize"}) {
      const auto h = rates_.find(std::string("HalvoraParse/") + what);
      const auto c = rates_.find(std::string("CurlParse/") + what);
      if (h == rates_.end() || c == rates_.end()) continue;
      std::printf(
          "%-20s halvora %10.0f URLs/s   curl %10.0f URLs/s   ratio %.2fx\n",
          what, h->second, c->second, h->second / c->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (Cases().empty()) {
    std::cerr << "url_bench: no data at " << HALVORA_WPT_DIR
              << "/urltestdata.json\n";
    return 1;
  }
  std::printf(
      "%zu inputs (%zu bytes) from urltestdata.json, each with its base\n",
      Cases().size(), InputBytes());
  // curl's global state is set up before any handle exists and torn down only after the summary.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summary();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
