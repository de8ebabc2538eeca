/*
 * Tests EventBus: how delivery targets select listeners, event-name and argument validation, the
 * listen, emit, emit_to and unlisten commands as a page calls them, window events, close-request
 * vetoing, and native listeners with re-entrant and concurrent emits. EventFixture creates two
 * headless windows and routes their window events into the bus. Call drives the bus's command
 * handler with an Invocation for a given label and flattens the reply into text. Page-side effects
 * are observed by parsing the scripts each web view evaluated: ParseDelivery extracts event,
 * payload and listener ids from a delivery script, and Deliveries returns only those evaluated
 * since the previous look.
 */
#include "bridge/event_bus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "shell/headless/headless_shell.h"

namespace halvora::bridge {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using T = DeliveryTarget;

// One delivery script as the page runs it.
struct Delivery {
  std::string event;
  Json payload;
  // Listener ids in the order the script lists them.
  std::vector<std::uint32_t> ids;
};

std::optional<Delivery> ParseDelivery(const std::string& script) {
  // Captures the quoted event name, the payload text and a comma-separated decimal id list that
  // may be empty. The greedy payload group backs off to the last "}, [" that reaches the end of
  // the script, so payloads containing braces still parse.
  static const std::regex kShape(R"(deliver\(\{event: '([^']*)', payload: (.*)\}, \[([0-9,]*)\]\); \}\)\(\)$)");
  std::smatch m;
  if (!std::regex_search(script, m, kShape)) return std::nullopt;
  // The payload is parsed so that tests compare JSON values rather than formatting.
  Delivery d{m[1], *ParseJson(m[2].str()), {}};
  std::string ids = m[3];
  // For "3,12" the first pass takes 3 (pos 0 up to the comma at 1). The second takes 12 (pos 2 up
  // to the end, where find returns npos and min clamps it to the size). An empty list skips the
  // loop.
  for (std::size_t pos = 0; pos < ids.size();) {
    const std::size_t comma = std::min(ids.find(',', pos), ids.size());
    d.ids.push_back(static_cast<std::uint32_t>(std::stoul(ids.substr(pos, comma - pos))));
    pos = comma + 1;
  }
  return d;
}

// Two windows, "main" and "other", each with its web view, and a bus that
// hears their window events.
struct EventFixture {
  EventFixture() {
    for (const char* label : {"main", "other"}) {
      shell::WindowConfig entry;
      entry.label = label;
      entry.url = "halvora-app://localhost/";
      windows.push_back(static_cast<shell::headless::HeadlessWindow*>(*shell.CreateWindow(entry)));
    }
    // Every shell window event goes to the bus, which is how resizes and close requests reach page
    // listeners in the tests below.
    shell.SetWindowEventSink(
        [this](shell::Window& w, const shell::WindowEvent& e) { bus.OnWindowEvent(w, e); });
  }

  // Runs one command of the event service as the page of `label` calls it;
  // returns the reply, success as JSON text or error as "error: message".
  std::string Call(std::string_view command, Json body, std::string_view label = "main") {
    Invocation inv;
    inv.body = std::move(body);
    inv.shell = &shell;
    inv.window_label = label;
    inv.webview_label = label;
    std::string answer = "<none>";
    // Error replies carry the message as a JSON string. Success replies already hold serialized
    // JSON text, such as "null" or a listener id.
    ReplySink sink([&](InvocationReply r) {
      answer = r.kind == InvocationReply::Kind::kError ? "error: " + r.error.get<std::string>()
                                                       : r.json;
    });
    EXPECT_TRUE(bus.HandleCommand(command, inv, sink));
    return answer;
  }

  // The listen reply is the decimal listener id, parsed back here. An error reply would make stoul
  // throw.
  std::uint32_t ListenIn(std::string_view label, std::string event, const T& target,
                         std::uint32_t handler = 7) {
    const std::string id = Call(
        "listen", {{"event", event}, {"target", DeliveryTargetJson(target)}, {"handler", handler}},
        label);
    return static_cast<std::uint32_t>(std::stoul(id));
  }

  // The deliveries each page got since the last look.
  std::vector<Delivery> Deliveries(std::string_view label) {
    auto& view = shell.window(label)->webview();
    std::vector<Delivery> out;
    const auto& scripts = view.evaluated_scripts();
    // A label not yet in seen starts at 0, so the first look returns everything so far. Tests call
    // this and discard the result after adding listeners, which skips the listener-mirroring
    // scripts.
    for (std::size_t i = seen[std::string(label)]; i < scripts.size(); ++i) {
      if (auto d = ParseDelivery(scripts[i])) out.push_back(std::move(*d));
    }
    seen[std::string(label)] = scripts.size();
    return out;
  }

  shell::headless::HeadlessShell shell;
  std::vector<shell::headless::HeadlessWindow*> windows;
  EventBus bus{shell};
  std::map<std::string, std::size_t> seen;
};

TEST(EventBusTest, TargetsSelectListenersByTheTable) {
  const std::vector<T> listeners = {T::Any(),           T::AnyLabel("main"), T::App(),
                                    T::Window("main"),  T::Webview("main"),  T::WebviewWindow("main"),
                                    T::Window("other")};
  // Which of the listeners above each emit target reaches, in order.
  const std::vector<std::pair<T, std::string>> cases = {
      {T::Any(), "1111111"},
      {T::AnyLabel("main"), "1101110"},
      {T::Window("main"), "1101000"},
      {T::Webview("main"), "1100100"},
      {T::WebviewWindow("main"), "1100010"},
      {T::App(), "1010000"},
      {T::AnyLabel("other"), "1000001"},
  };
  for (const auto& [emitted, expected] : cases) {
    std::string got;
    // The emitted target comes first and the listener's target second.
    for (const T& l : listeners) got += TargetSelects(emitted, l) ? '1' : '0';
    EXPECT_EQ(got, expected) << ToJsonText(DeliveryTargetJson(emitted));
  }
}

TEST(EventBusTest, EventNamesFollowTheRule) {
  // Includes the empty name and several multibyte UTF-8 names.
  for (const char* good : {"", "deep-link://new-url", "ns:item_1/x-y", "\xC3\xA9t\xC3\xA9", "\xD9\xA3"}) {
    EXPECT_TRUE(IsValidEventName(good)) << good;
  }
  for (const char* bad : {"a b", "a'b", "a.b", "a\\b", "\xE2\x80\xA8", "\xFF"}) {
    EXPECT_FALSE(IsValidEventName(bad)) << bad;
  }
  EventFixture f;
  EXPECT_EQ(f.Call("listen", {{"event", "a b"}, {"target", {{"kind", "Any"}}}, {"handler", 1}}),
            "error: invalid args `event` for command `listen`: Event name must include only "
            "alphanumeric characters, `-`, `/`, `:` and `_`.");
  EXPECT_EQ(f.Call("emit", {{"event", "a b"}}),
            "error: invalid args `event` for command `emit`: Event name must include only "
            "alphanumeric characters, `-`, `/`, `:` and `_`.");
  // Both commands are rejected before anything is mirrored or delivered to the page.
  EXPECT_THAT(f.shell.window("main")->webview().evaluated_scripts(), IsEmpty());
}

TEST(EventBusTest, BadTargetsAndIdsAreArgumentErrors) {
  EventFixture f;
  // Covers an unknown target kind, a labelled kind without its label, a handler outside u32 and a
  // missing handler. Each message follows the "invalid args `name` for command `cmd`:" shape.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"event", "e"}, {"target", {{"kind", "Nope"}}}, {"handler", 1}},
       "error: invalid args `target` for command `listen`: unknown variant `Nope`, expected one "
       "of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`"},
      {{{"event", "e"}, {"target", {{"kind", "Window"}}}, {"handler", 1}},
       "error: invalid args `target` for command `listen`: missing field `label`"},
      {{{"event", "e"}, {"target", {{"kind", "Any"}}}, {"handler", -1}},
       "error: invalid args `handler` for command `listen`: invalid value: integer `-1`, "
       "expected u32"},
      {{{"event", "e"}, {"target", {{"kind", "Any"}}}},
       "error: invalid args `handler` for command `listen`: command listen missing required key "
       "handler"},
  };
  for (const auto& [body, error] : cases) EXPECT_EQ(f.Call("listen", body), error);
  // emit_to needs a target object, not a bare label string.
  EXPECT_EQ(f.Call("emit_to", {{"event", "e"}, {"target", "main"}}),
            "error: invalid args `target` for command `emit_to`: invalid type: string \"main\", "
            "expected a delivery target");
}

TEST(EventBusTest, ListenMirrorsTheListenerInThePageAndRepliesWithItsId) {
  EventFixture f;
  const std::string first = f.Call(
      "listen", {{"event", "ns:x"}, {"target", {{"kind", "Window"}, {"label", "main"}}}, {"handler", 99}});
  const std::string second =
      f.Call("listen", {{"event", "ns:x"}, {"target", {{"kind", "Any"}}}, {"handler", 100}});
  // Listener ids start at 0 and grow by one with each listen on the bus.
  EXPECT_EQ(first, "0");
  EXPECT_EQ(second, "1");
  const auto& scripts = f.shell.window("main")->webview().evaluated_scripts();
  ASSERT_EQ(scripts.size(), 2u);
  // The first mirror script also sets up the page's listeners object before defining the listener
  // with its target and handler id.
  EXPECT_THAT(scripts[0], HasSubstr("'__internal_unstable_listeners_object_id__'"));
  EXPECT_THAT(scripts[0], HasSubstr(
      R"(define(listeners['ns:x'], 0, {target: {"kind":"Window","label":"main"}, handlerId: 99}, true))"));
}

TEST(EventBusTest, EmitReachesEveryListenerOfTheEventWithOneScriptPerPage) {
  EventFixture f;
  const auto a = f.ListenIn("main", "e", T::Window("main"));
  const auto b = f.ListenIn("main", "e", T::Any());
  const auto c = f.ListenIn("other", "e", T::Webview("other"));
  // A listener for another event, which must not appear in the id lists.
  f.ListenIn("other", "unrelated", T::Any());
  f.Deliveries("main");
  f.Deliveries("other");

  // Emitted from other, yet reaching main's listeners as well. The command replies null.
  EXPECT_EQ(f.Call("emit", {{"event", "e"}}, "other"), "null");
  auto main = f.Deliveries("main");
  ASSERT_EQ(main.size(), 1u);
  EXPECT_EQ(main[0].event, "e");
  EXPECT_EQ(main[0].payload, nullptr);  // no payload given
  // A page gets one script listing all of its matching ids, in listen order.
  EXPECT_THAT(main[0].ids, ElementsAre(a, b));
  auto other = f.Deliveries("other");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_THAT(other[0].ids, ElementsAre(c));

  // With no listener for the event, no page gets a script at all, unlike emit_to below.
  EXPECT_EQ(f.Call("emit", {{"event", "nobody"}, {"payload", 1}}), "null");
  EXPECT_THAT(f.Deliveries("main"), IsEmpty());
  EXPECT_THAT(f.Deliveries("other"), IsEmpty());

  // After unlisten (of a known and an unknown id) only b is left.
  EXPECT_EQ(f.Call("unlisten", {{"event", "e"}, {"eventId", a}}), "null");
  // Unlistening an unknown id is not an error.
  EXPECT_EQ(f.Call("unlisten", {{"event", "e"}, {"eventId", 12345}}), "null");
  ASSERT_TRUE(f.bus.Emit("e", Json{{"n", 1}}));
  main = f.Deliveries("main");
  ASSERT_EQ(main.size(), 1u);
  EXPECT_EQ(main[0].payload, (Json{{"n", 1}}));
  EXPECT_THAT(main[0].ids, ElementsAre(b));
}

// The expected ids follow the selection table. For App only Any listeners match, so other gets an
// empty list.
TEST(EventBusTest, EmitToSelectsByTargetAndPagesWithNoneSelectedGetAnEmptyList) {
  EventFixture f;
  const auto window = f.ListenIn("main", "e", T::Window("main"));
  const auto any = f.ListenIn("main", "e", T::Any());
  const auto webview_window = f.ListenIn("main", "e", T::WebviewWindow("main"));
  const auto any_label = f.ListenIn("other", "e", T::AnyLabel("main"));
  f.Deliveries("main");
  f.Deliveries("other");

  struct Case {
    Json target;
    std::vector<std::uint32_t> main;
    std::vector<std::uint32_t> other;
  };
  const std::vector<Case> cases = {
      {{{"kind", "AnyLabel"}, {"label", "main"}}, {window, any, webview_window}, {any_label}},
      {{{"kind", "Window"}, {"label", "main"}}, {window, any}, {any_label}},
      {{{"kind", "WebviewWindow"}, {"label", "main"}}, {any, webview_window}, {any_label}},
      {{{"kind", "Webview"}, {"label", "main"}}, {any}, {any_label}},
      {{{"kind", "App"}}, {any}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.Call("emit_to", {{"target", c.target}, {"event", "e"}, {"payload", "p"}}), "null");
    auto main = f.Deliveries("main");
    auto other = f.Deliveries("other");
    // Each page gets exactly one script, even when its id list is empty.
    ASSERT_EQ(main.size(), 1u);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(main[0].ids, c.main) << ToJsonText(c.target);
    EXPECT_EQ(other[0].ids, c.other) << ToJsonText(c.target);
  }
}

TEST(EventBusTest, WindowEventsReachTheirWindowButNotAnyLabelListeners) {
  EventFixture f;
  // A resize of main should reach Window main, WebviewWindow main and Any, but neither AnyLabel
  // main nor Window other.
  const std::string resize(window_events::kResized);
  const auto window = f.ListenIn("main", resize, T::Window("main"));
  const auto webview_window = f.ListenIn("main", resize, T::WebviewWindow("main"));
  f.ListenIn("main", resize, T::AnyLabel("main"));
  f.ListenIn("main", resize, T::Window("other"));
  const auto any = f.ListenIn("main", resize, T::Any());
  f.Deliveries("main");

  // Resizing through the shell raises the window event that the sink hands to the bus, with width
  // and height as payload.
  ASSERT_TRUE(f.shell.window("main")->SetInnerSize({640, 480}));
  auto got = f.Deliveries("main");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, (Json{{"width", 640}, {"height", 480}}));
  EXPECT_THAT(got[0].ids, ElementsAre(window, webview_window, any));
}

TEST(EventBusTest, APageListeningForItsWindowsCloseKeepsItOpen) {
  EventFixture f;
  const std::string close(window_events::kCloseRequested);
  // An AnyLabel listener hears of it but does not decide.
  f.ListenIn("other", close, T::AnyLabel("other"));
  // A true result means the window closed, which the null lookup below confirms.
  EXPECT_TRUE(f.shell.FireCloseRequest("other"));
  EXPECT_EQ(f.shell.window("other"), nullptr);

  const auto id = f.ListenIn("main", close, T::Window("main"));
  f.Deliveries("main");
  // A Window listener on main makes the request return false and keeps the window, while the page
  // still receives the event.
  EXPECT_FALSE(f.shell.FireCloseRequest("main"));
  ASSERT_NE(f.shell.window("main"), nullptr);
  auto got = f.Deliveries("main");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, close);
  EXPECT_THAT(got[0].ids, ElementsAre(id));

  // Once the page lets go, the window closes.
  EXPECT_EQ(f.Call("unlisten", {{"event", close}, {"eventId", id}}), "null");
  EXPECT_TRUE(f.shell.FireCloseRequest("main"));
}

TEST(EventBusTest, NativeListenersRunAfterPagesAndTheirOwnEmitsWaitTheirTurn) {
  EventFixture f;
  f.ListenIn("main", "x", T::Any());
  std::vector<std::string> log;
  // Counts main's evaluated scripts: one listen mirror and then, during an emit, the page
  // delivery.
  const auto scripts = [&] { return f.shell.window("main")->webview().evaluated_scripts().size(); };
  f.bus.Listen("x", T::Any(), [&](const Event& e) {
    log.push_back("A " + e.name + " pages=" + std::to_string(scripts()));
    // Both wait until the current listeners of "x" have run.
    ASSERT_TRUE(f.bus.Emit("y", 2));
    f.bus.Listen("x", T::Any(), [&](const Event& e2) { log.push_back("late " + e2.name); });
  });
  f.bus.Listen("x", T::App(), [&](const Event& e) { log.push_back("B " + ToJsonText(e.payload)); });
  f.bus.Listen("y", T::Any(), [&](const Event& e) { log.push_back("C " + ToJsonText(e.payload)); });
  f.bus.Listen("x", T::Window("main"), [&](const Event&) { log.push_back("W"); });

  // pages=2 shows pages are served before native listeners. App reaches A (Any) and B (App) but
  // not W. The y that A emits runs only after them, and the listener A adds is not called for this
  // emit.
  ASSERT_TRUE(f.bus.EmitTo(T::App(), "x", 1));
  EXPECT_THAT(log, ElementsAre("A x pages=2", "B 1", "C 2"));
  log.clear();
  ASSERT_TRUE(f.bus.Emit("x", 3));
  // A plain emit also reaches W and the late listener added during the first emit. The one A adds
  // now does not run, and y again waits until the end.
  EXPECT_THAT(log, ElementsAre("A x pages=3", "B 3", "W", "late x", "C 2"));
}

// Four threads times 250 emits times three listeners give 3000 calls. An echo is emitted when the
// previous count is 0, 50, up to 2950, which is 60 times, or (3000 + 49) / 50.
TEST(EventBusTest, ConcurrentEmitsReachEveryNativeListenerOnce) {
  EventFixture f;
  std::atomic<int> calls{0};
  for (int i = 0; i < 3; ++i) {
    f.bus.Listen("tick", T::Any(), [&](const Event&) {
      // Re-entry from a listener, on whatever thread it runs.
      if (calls.fetch_add(1) % 50 == 0) (void)f.bus.Emit("echo", nullptr);
    });
  }
  std::atomic<int> echoes{0};
  f.bus.Listen("echo", T::Any(), [&](const Event&) { echoes.fetch_add(1); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) ASSERT_TRUE(f.bus.Emit("tick", i));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 4 * 250 * 3);
  EXPECT_EQ(echoes.load(), (4 * 250 * 3 + 49) / 50);
}

}  // namespace
}  // namespace halvora::bridge
