/*
 * Tests the headless shell that stands in for the windowing platform: its main-thread event loop,
 * window creation and placement, close handling, focus rules, web view routing and the tray. The
 * loop reports ready, runs queued tasks, and after Exit reports exit-requested and exit before Run
 * returns the status. Once the loop has stopped, posting, Exit and RunOnMain all fail. Windows are
 * centred in the primary monitor's work area, with sizes scaled by the monitor's factor, and each
 * window records the requests made to it. Web views route scheme requests and messages to
 * shell-wide handlers, and evaluation from another thread waits in a queue.
 */
#include "shell/headless/headless_shell.h"

#include <atomic>
#include <future>
#include <thread>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvora::shell::headless {
namespace {

using ::testing::ElementsAre;

// Logical size 1200x820 with a 900x600 minimum, centred; the label defaults to "main".
WindowConfig Entry(std::string label = "main") {
  WindowConfig c;
  c.label = std::move(label);
  c.url = "https://app.example.test/";
  c.width = 1200;
  c.height = 820;
  c.min_width = 900;
  c.min_height = 600;
  c.center = true;
  return c;
}

TEST(HeadlessLoopTest, RunsReadyThenQueuedTasksThenStopsWithTheStatus) {
  HeadlessShell shell;
  std::vector<std::string> log;
  // The task asks to exit with 7 and then tries to post, which is already refused.
  ASSERT_TRUE(shell.PostToMain([&] {
    log.push_back("task");
    EXPECT_TRUE(shell.Exit(7));
    // Queued before the loop stopped accepting: refused after the request.
    EXPECT_FALSE(shell.PostToMain([&] { log.push_back("late"); }));
  }));
  const int status = shell.Run([&](RunEvent e) {
    log.push_back(e == RunEvent::kReady           ? "ready"
                  : e == RunEvent::kExitRequested ? "exit-requested"
                                                  : "exit");
  });
  EXPECT_EQ(status, 7);
  EXPECT_THAT(log, ElementsAre("ready", "task", "exit-requested", "exit"));
  // Once Run has returned, both Exit and PostToMain report failure.
  EXPECT_FALSE(shell.Exit(0));
  EXPECT_FALSE(shell.PostToMain([] {}));
}

TEST(HeadlessLoopTest, RunOnMainHopsToTheMainThreadAndFailsOnceTheLoopIsGone) {
  HeadlessShell shell;
  const auto main_id = std::this_thread::get_id();
  std::thread::id ran_on;
  // It starts as a failure so that a success later proves RunOnMain delivered the function's
  // value.
  Result<int> from_worker = Fail("not run");
  std::thread worker([&] {
    // RunOnMain blocks the worker until the main loop runs the function, then returns its Result;
    // the worker's Exit then ends Run.
    from_worker = shell.RunOnMain([&]() -> Result<int> {
      ran_on = std::this_thread::get_id();
      return 5;
    });
    EXPECT_TRUE(shell.Exit(0));
  });
  EXPECT_EQ(shell.Run(nullptr), 0);
  worker.join();
  ASSERT_TRUE(from_worker);
  EXPECT_EQ(*from_worker, 5);
  EXPECT_EQ(ran_on, main_id);

  // After the loop is gone, RunOnMain returns an error rather than waiting, so join completes.
  Result<int> after = 0;
  std::thread late([&] { after = shell.RunOnMain([]() -> Result<int> { return 1; }); });
  late.join();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, "the event loop is gone");
}

TEST(HeadlessWindowTest, CreatesCentredWindowWithItsWebViewAndScripts) {
  HeadlessShell shell;
  // Scripts added before creation are given to the new web view in order, each keeping its
  // top_frame_only flag.
  shell.AddInjectedScript({.source = "bridge()", .top_frame_only = true});
  shell.AddInjectedScript({.source = "events()"});
  auto created = shell.CreateWindow(Entry());
  ASSERT_TRUE(created);
  HeadlessWindow* w = shell.window("main");
  ASSERT_EQ(w, *created);
  const WindowState& s = w->state();
  // Centring gives ((1920-1200)/2, (1040-820)/2) = (360, 110).
  EXPECT_EQ(s.inner_size, (PhysicalSize{1200, 820}));
  EXPECT_EQ(s.outer_position, (PhysicalPosition{360, 110}));  // 1920x1040 area
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.focused);
  EXPECT_EQ(w->webview().label(), "main");
  EXPECT_EQ(w->webview().current_url(), "https://app.example.test/");
  ASSERT_EQ(w->webview().injected_scripts().size(), 2u);
  EXPECT_TRUE(w->webview().injected_scripts()[0].top_frame_only);
  EXPECT_EQ(w->webview().injected_scripts()[1].source, "events()");

  // A second window labelled "main" is refused; an unknown label looks up as nullptr.
  EXPECT_FALSE(shell.CreateWindow(Entry()));  // labels are unique
  EXPECT_EQ(shell.GetWindow("other"), nullptr);
}

TEST(HeadlessWindowTest, CentresOnAScaledPrimaryMonitorAndKeepsTheMinimumSize) {
  HeadlessShell shell;
  shell.SetMonitors({Monitor{.name = "hidpi",
                             .rect = {{0, 0}, {3840, 2160}},
                             .work_area = {{0, 0}, {3840, 2160}},
                             .scale_factor = 2.0}});
  auto w = shell.CreateWindow(Entry());
  ASSERT_TRUE(w);
  auto state = (*w)->State();
  ASSERT_TRUE(state);
  // At scale 2, 1200x820 becomes 2400x1640, and centring gives ((3840-2400)/2, (2160-1640)/2) =
  // (720, 260).
  EXPECT_EQ(state->inner_size, (PhysicalSize{2400, 1640}));
  EXPECT_EQ(state->outer_position, (PhysicalPosition{720, 260}));
  // 100x100 is below the 900x600 minimum, so the size is raised to 900x600 scaled: 1800x1200.
  ASSERT_TRUE((*w)->SetInnerSize({100, 100}));
  EXPECT_EQ((*w)->State()->inner_size, (PhysicalSize{1800, 1200}));
}

TEST(HeadlessWindowTest, CloseRequestDestroysUnlessAListenerPreventsIt) {
  HeadlessShell shell;
  std::vector<std::string> events;
  bool keep = true;
  shell.SetWindowEventSink([&](Window& w, const WindowEvent& e) {
    if (auto* close = std::get_if<window_event::CloseRequested>(&e)) {
      events.push_back("close:" + w.label());
      if (keep) {
        // Preventing through a copy still keeps the window open, so copies of a CloseRequest share
        // one prevented state.
        CloseRequest r = close->request;
        r.Prevent();
      }
    } else if (std::holds_alternative<window_event::Destroyed>(e)) {
      events.push_back("destroyed:" + w.label());
    }
  });
  ASSERT_TRUE(shell.CreateWindow(Entry()));
  // FireCloseRequest returns whether the window was destroyed.
  EXPECT_FALSE(shell.FireCloseRequest("main"));
  EXPECT_NE(shell.window("main"), nullptr);
  keep = false;
  EXPECT_TRUE(shell.FireCloseRequest("main"));
  EXPECT_EQ(shell.window("main"), nullptr);
  // Destroyed follows only the close that nobody prevented.
  EXPECT_THAT(events, ElementsAre("close:main", "close:main", "destroyed:main"));
}

TEST(HeadlessWindowTest, FocusOnlyTakesOnAVisibleRestoredWindow) {
  HeadlessShell shell;
  WindowConfig hidden = Entry();
  hidden.visible = false;
  // SetFocus succeeds as a request but takes effect only when the window is visible and not
  // minimized.
  HeadlessWindow* w = static_cast<HeadlessWindow*>(*shell.CreateWindow(hidden));
  ASSERT_TRUE(w->SetFocus());
  EXPECT_FALSE(w->state().focused);
  ASSERT_TRUE(w->Show());
  ASSERT_TRUE(w->Minimize());
  ASSERT_TRUE(w->SetFocus());
  EXPECT_FALSE(w->state().focused);
  ASSERT_TRUE(w->Unminimize());
  ASSERT_TRUE(w->SetFocus());
  EXPECT_TRUE(w->state().focused);

  // Only the next "show" fails, and it is still logged, as the final entry below shows.
  w->FailRequest("show", Error("window handle is invalid"));
  auto shown = w->Show();
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().message, "window handle is invalid");
  EXPECT_THAT(w->requests(), ElementsAre("set_focus", "show", "minimize",
                                         "set_focus", "unminimize",
                                         "set_focus", "show"));
}

TEST(HeadlessWebViewTest, RoutesSchemeRequestsAndMessagesAndQueuesEvaluation) {
  HeadlessShell shell;
  std::string seen_message;
  std::string seen_url;
  // The responder may be called later from another thread; the test waits on a promise for it. The
  // task copies the label, request and responder, so it needs nothing from the handler's frame.
  shell.RegisterSchemeHandler("ipc", [&](WebView& view, SchemeRequest req,
                                         SchemeResponder respond) {
    // Answer later, from a worker, as a slow command would.
    (void)shell.workers().Post([label = view.label(), req, respond] {
      SchemeResponse r;
      r.status = 200;
      r.body.assign(req.body.begin(), req.body.end());
      r.headers.emplace_back("X-View", label);
      respond(std::move(r));
    });
  });
  shell.SetMessageHandler([&](WebView&, const std::string& text,
                              const std::string& url) {
    seen_message = text;
    seen_url = url;
  });
  auto* w = static_cast<HeadlessWindow*>(*shell.CreateWindow(Entry()));
  HeadlessWebView& view = w->webview();

  std::promise<SchemeResponse> got;
  ASSERT_TRUE(view.FeedSchemeRequest(
      {.method = "POST", .uri = "ipc://localhost/set_badge", .body = {'4', '2'}},
      [&](SchemeResponse r) { got.set_value(std::move(r)); }));
  SchemeResponse r = got.get_future().get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "42");
  EXPECT_THAT(r.headers, ElementsAre(std::pair<std::string, std::string>("X-View", "main")));
  // A scheme with no registered handler is rejected with false.
  EXPECT_FALSE(view.FeedSchemeRequest({.uri = "other://x"}, [](SchemeResponse) {}));

  ASSERT_TRUE(view.FeedMessage("{\"cmd\":1}"));
  EXPECT_EQ(seen_message, "{\"cmd\":1}");
  // The message handler also gets the view's current URL.
  EXPECT_EQ(seen_url, "https://app.example.test/");

  // Evaluate from another thread returns true but only queues the script until RunUntilIdle drains
  // it.
  std::thread worker([&] { EXPECT_TRUE(view.Evaluate("window.x = 1")); });
  worker.join();
  EXPECT_TRUE(view.evaluated_scripts().empty());  // queued, not yet run
  shell.RunUntilIdle();
  EXPECT_THAT(view.evaluated_scripts(), ElementsAre("window.x = 1"));
}

TEST(HeadlessTrayTest, ReportsPointerEventsBeforeTheMenuAndRemovesAtCleanup) {
  HeadlessShell shell;
  std::vector<std::string> log;
  TrayOptions options;
  options.id = "main";
  options.tooltip = "Halvora";
  options.menu.items = {{.id = "show", .text = "Open"}, {.id = "quit", .text = "Quit"}};
  options.on_menu = [&](const std::string& id) { log.push_back("menu:" + id); };
  // Every pointer event carries the tray's id, which the handler checks.
  options.on_pointer = [&](const TrayEvent& e) {
    if (e.kind == TrayEvent::Kind::kClick) {
      log.push_back(std::string(e.button == MouseButton::kLeft ? "left" : "right") +
                    (e.button_state == MouseButtonState::kDown ? "-down" : "-up"));
    } else if (e.kind == TrayEvent::Kind::kDoubleClick) {
      log.push_back("double");
    }
    EXPECT_EQ(e.id, "main");
  };
  ASSERT_TRUE(shell.CreateTray(std::move(options)));
  HeadlessTray* tray = shell.tray("main");
  ASSERT_NE(tray, nullptr);
  // Click gives down then up; DoubleClick(kRight) gives down, up, double, up; the menu choice is
  // logged after these.
  tray->Click(MouseButton::kLeft);
  tray->DoubleClick(MouseButton::kRight);
  tray->ChooseMenuItem("quit");
  EXPECT_THAT(log, ElementsAre("left-down", "left-up", "right-down", "right-up",
                               "double", "right-up", "menu:quit"));
  // The menu was shown twice during this sequence.
  EXPECT_EQ(tray->menu_shown(), 2);
  ASSERT_TRUE(tray->SetTooltip("Halvora - 3 unread"));
  EXPECT_EQ(tray->tooltip(), "Halvora - 3 unread");

  // The removal error is written to stderr, yet Cleanup still drops the tray from the shell.
  tray->FailRemoval(Error("refused"));
  testing::internal::CaptureStderr();
  shell.Cleanup();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error removing system tray icon\n");
  EXPECT_EQ(shell.GetTray("main"), nullptr);
}

}  // namespace
}  // namespace halvora::shell::headless
