// The native cost of one emit, by how many listeners hear it: page
// listeners of one web view (the ids are collected and one delivery script
// is built and queued) and native listeners (each is called). The headless
// shell stands in for the web view, so the page's own time is not in these
// figures; bench/channel.py measures a real engine.
#include <benchmark/benchmark.h>

#include "bridge/event_bus.h"
#include "shell/headless/headless_shell.h"

namespace halvora::bridge {
namespace {

struct Page {
  Page() {
    shell::WindowConfig entry;
    entry.label = "main";
    entry.url = "halvora-app://localhost/";
    (void)shell.CreateWindow(entry);
  }

  void Listen(int listeners) {
    for (int i = 0; i < listeners; ++i) {
      Invocation inv;
      inv.body = Json{{"event", "bench:tick"}, {"target", {{"kind", "Any"}}}, {"handler", i}};
      inv.shell = &shell;
      inv.window_label = "main";
      inv.webview_label = "main";
      ReplySink sink([](InvocationReply) {});
      bus.HandleCommand("listen", inv, sink);
    }
  }

  shell::headless::HeadlessShell shell{1};
  EventBus bus{shell};
};

void BM_EmitToPageListeners(benchmark::State& state) {
  Page page;
  page.Listen(static_cast<int>(state.range(0)));
  const Json payload = {{"unread", 3}, {"from", "bench"}};
  auto& view = page.shell.window("main")->webview();
  for (auto _ : state) {
    if (!page.bus.Emit("bench:tick", payload)) state.SkipWithError("emit failed");
    view.ClearEvaluatedScripts();  // an engine frees the script once run
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmitToPageListeners)->Arg(1)->Arg(100)->Arg(1000);

void BM_EmitToNativeListeners(benchmark::State& state) {
  Page page;
  std::int64_t calls = 0;
  for (int i = 0; i < state.range(0); ++i) {
    page.bus.Listen("bench:tick", DeliveryTarget::Any(), [&calls](const Event&) { ++calls; });
  }
  const Json payload = {{"unread", 3}, {"from", "bench"}};
  for (auto _ : state) {
    if (!page.bus.Emit("bench:tick", payload)) state.SkipWithError("emit failed");
  }
  benchmark::DoNotOptimize(calls);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmitToNativeListeners)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace
}  // namespace halvora::bridge

BENCHMARK_MAIN();
