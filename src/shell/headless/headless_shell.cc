/*
 * Implements the shell's platform hooks in memory for tests. Each window *Impl first records the
 * request name and may return a failure the test primed; otherwise it edits a plain WindowState.
 * Focus, move and resize events go through the shell only when the value actually changes, the way
 * platforms report them. Creating a window or tray, and claiming the instance name, can each be
 * made to fail once, and that failure is used up by the next attempt. The event loop is a
 * MainQueue, and the tray simulates pointer input with fixed geometry.
 */
#include "shell/headless/headless_shell.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace halvora::shell::headless {

// --- HeadlessWebView ---------------------------------------------------------

HeadlessWebView::HeadlessWebView(HeadlessShell& shell,
                                 const WindowConfig& config)
    : WebView(shell, config.label, config.label),
      shell_(shell),
      url_(config.url),
      injected_(shell.injected_scripts()) {}

// No script runs. Each one is kept in order so a test can inspect it, and evaluation never fails.
Result<void> HeadlessWebView::EvaluateImpl(const std::string& script) {
  evaluated_.push_back(script);
  return {};
}

// Only the stored URL changes. No load happens and no event is raised.
Result<void> HeadlessWebView::NavigateImpl(const std::string& url) {
  url_ = url;
  return {};
}

Result<void> HeadlessWebView::FeedSchemeRequest(SchemeRequest request,
                                                SchemeResponder respond) {
  const auto colon = request.uri.find(':');
  if (colon == std::string::npos) return Fail("request URI has no scheme");
  const std::string scheme = request.uri.substr(0, colon);
  // The first handler with a matching name wins, so a later duplicate name is never reached.
  for (const auto& [name, handler] : shell_.scheme_handlers()) {
    if (name == scheme) {
      handler(*this, std::move(request), std::move(respond));
      return {};
    }
  }
  return Fail("no handler for scheme \"" + scheme + "\"");
}

// The current URL goes along with the message as the address of the page that posted it.
Result<void> HeadlessWebView::FeedMessage(const std::string& text) {
  if (!shell_.message_handler()) return Fail("no message handler");
  shell_.message_handler()(*this, text, url_);
  return {};
}

// --- HeadlessInstanceChannel -------------------------------------------------

Result<InstanceClaim> HeadlessInstanceChannel::Claim(std::string_view identifier,
                                                     MessageHandler on_message) {
  // The identifier is stored even when the claim fails, so a test can check what was asked for.
  identifier_ = std::string(identifier);
  // std::exchange clears the primed failure, so it affects only this one claim.
  if (claim_failure_) return Fail(*std::exchange(claim_failure_, std::nullopt));
  // When another copy exists, the claim returns before taking ownership. `owned_` stays false and
  // the handler is dropped.
  switch (other_) {
    case OtherCopy::kAnswering:
      return InstanceClaim::kRunningCopyFound;
    case OtherCopy::kNotAnswering:
      return InstanceClaim::kUnreachable;
    case OtherCopy::kNone:
      break;
  }
  // Only when no other copy exists does this copy become the owner and keep the handler for
  // Deliver.
  owned_ = true;
  on_message_ = std::move(on_message);
  return InstanceClaim::kFirst;
}

Result<void> HeadlessInstanceChannel::Send(std::uint32_t marker,
                                           std::string_view bytes) {
  // Sending works only when the scripted other copy answers. Each message is logged with its
  // marker.
  if (other_ != OtherCopy::kAnswering) return Fail("no running copy to send to");
  sent_.push_back({marker, std::string(bytes)});
  return {};
}

// Counts every call, even one made without ownership. Clearing the handler makes later Deliver
// calls fail.
void HeadlessInstanceChannel::Release() {
  ++releases_;
  owned_ = false;
  on_message_ = nullptr;
}

Result<void> HeadlessInstanceChannel::Deliver(std::uint32_t marker,
                                              std::string_view bytes) {
  if (!owned_ || !on_message_) return Fail("this copy owns no instance name");
  on_message_(marker, bytes);
  return {};
}

// --- HeadlessWindow ----------------------------------------------------------

HeadlessWindow::HeadlessWindow(HeadlessShell& shell, const WindowConfig& config,
                               WindowState state)
    : Window(shell, config.label),
      shell_(shell),
      config_(config),
      state_(state),
      webview_(shell, config) {}

// A later error for the same name replaces the earlier one. The failure lasts until ClearFailures.
void HeadlessWindow::FailRequest(const std::string& request, Error error) {
  failures_.insert_or_assign(request, std::move(error));
}

// The request is logged before the failure lookup, so failing requests appear in requests() too.
std::optional<Error> HeadlessWindow::Record(const char* request) {
  requests_.emplace_back(request);
  if (auto it = failures_.find(request); it != failures_.end()) return it->second;
  return std::nullopt;
}

// Emits Focused only on a real change, so repeated calls produce no duplicate events.
void HeadlessWindow::SetFocused(bool focused) {
  if (state_.focused == focused) return;
  state_.focused = focused;
  shell_.Emit(*this, window_event::Focused{focused});
}

Result<void> HeadlessWindow::ShowImpl() {
  if (auto e = Record("show")) return Fail(*e);
  state_.visible = true;
  return {};
}

// Hiding also drops focus, which emits Focused{false} if the window had it.
Result<void> HeadlessWindow::HideImpl() {
  if (auto e = Record("hide")) return Fail(*e);
  state_.visible = false;
  SetFocused(false);
  return {};
}

Result<void> HeadlessWindow::UnminimizeImpl() {
  if (auto e = Record("unminimize")) return Fail(*e);
  state_.minimized = false;
  return {};
}

Result<void> HeadlessWindow::SetFocusImpl() {
  if (auto e = Record("set_focus")) return Fail(*e);
  // Like the real platforms: a hidden or minimised window cannot take the
  // foreground, and focusing the focused window changes nothing.
  if (!state_.visible || state_.minimized || state_.focused) return {};
  // Unfocuses every other window first, then focuses this one.
  shell_.FocusChanged(*this);
  return {};
}

// Minimising drops focus, as hiding does.
Result<void> HeadlessWindow::MinimizeImpl() {
  if (auto e = Record("minimize")) return Fail(*e);
  state_.minimized = true;
  SetFocused(false);
  return {};
}

// Only the flag changes. No size change and no event follow.
Result<void> HeadlessWindow::MaximizeImpl() {
  if (auto e = Record("maximize")) return Fail(*e);
  state_.maximized = true;
  return {};
}

Result<void> HeadlessWindow::UnmaximizeImpl() {
  if (auto e = Record("unmaximize")) return Fail(*e);
  state_.maximized = false;
  return {};
}

Result<void> HeadlessWindow::SetDecorationsImpl(bool decorations) {
  if (auto e = Record("set_decorations")) return Fail(*e);
  state_.decorated = decorations;
  return {};
}

Result<void> HeadlessWindow::SetFullscreenImpl(bool fullscreen) {
  if (auto e = Record("set_fullscreen")) return Fail(*e);
  state_.fullscreen = fullscreen;
  return {};
}

// Moving to the current position emits no Moved event.
Result<void> HeadlessWindow::SetPositionImpl(PhysicalPosition position) {
  if (auto e = Record("set_position")) return Fail(*e);
  if (state_.outer_position == position) return {};
  state_.outer_position = position;
  shell_.Emit(*this, window_event::Moved{position});
  return {};
}

Result<void> HeadlessWindow::SetInnerSizeImpl(PhysicalSize size) {
  if (auto e = Record("set_inner_size")) return Fail(*e);
  const double scale = state_.scale_factor;
  // The minimum size holds whatever is asked, as on the real platforms.
  if (config_.min_width) {
    // The minimum is logical, so it is scaled and rounded. With min_width 400 at scale 1.5 the
    // floor is 600, and a 500-wide request becomes 600.
    size.width = std::max(size.width, static_cast<std::uint32_t>(std::lround(*config_.min_width * scale)));
  }
  if (config_.min_height) {
    size.height = std::max(size.height, static_cast<std::uint32_t>(std::lround(*config_.min_height * scale)));
  }
  // Compared after clamping, so a request that clamps to the current size emits nothing.
  if (state_.inner_size == size) return {};
  state_.inner_size = size;
  state_.outer_size = size;  // no frame in memory
  shell_.Emit(*this, window_event::Resized{size});
  return {};
}

// --- HeadlessTray ------------------------------------------------------------

HeadlessTray::HeadlessTray(HeadlessShell& shell, TrayOptions options)
    : Tray(shell, options.id), options_(std::move(options)) {}

Result<void> HeadlessTray::SetTooltipImpl(const std::string& tooltip) {
  options_.tooltip = tooltip;
  return {};
}

// A primed error leaves `removed_` false. It keeps failing until FailRemoval(std::nullopt).
Result<void> HeadlessTray::RemoveImpl() {
  if (removal_error_) return Fail(*removal_error_);
  removed_ = true;
  return {};
}

// Without an on_pointer handler, nothing is reported. The icon is a fixed 32x32 rect, and the
// pointer sits at its centre: 1800+16 = 1816 and 1040+16 = 1056.
void HeadlessTray::Pointer(TrayEvent::Kind kind, MouseButton button,
                           MouseButtonState state) {
  if (!options_.on_pointer) return;
  TrayEvent event{.kind = kind, .button = button, .button_state = state};
  event.id = id();
  event.rect = {{1800, 1040}, {32, 32}};
  event.x = 1816;
  event.y = 1056;
  options_.on_pointer(event);
}

// A press then a release. Only the release can open the menu, and only for a button the options
// enable.
void HeadlessTray::Click(MouseButton button) {
  Pointer(TrayEvent::Kind::kClick, button, MouseButtonState::kDown);
  Pointer(TrayEvent::Kind::kClick, button, MouseButtonState::kUp);
  // The menu opens on the release, after the handler has seen it.
  if ((button == MouseButton::kLeft && options_.menu_on_left_click) ||
      (button == MouseButton::kRight && options_.menu_on_right_click)) {
    ++menu_shown_;
  }
}

// The full click comes first, so the menu counts at most once. Then a double-click press and a
// click-kind release follow.
void HeadlessTray::DoubleClick(MouseButton button) {
  Click(button);
  Pointer(TrayEvent::Kind::kDoubleClick, button, MouseButtonState::kDown);
  Pointer(TrayEvent::Kind::kClick, button, MouseButtonState::kUp);
}

void HeadlessTray::ChooseMenuItem(const std::string& item_id) {
  if (options_.on_menu) options_.on_menu(item_id);
}

// --- HeadlessShell -----------------------------------------------------------

HeadlessShell::HeadlessShell(std::size_t worker_threads)
    : Shell(worker_threads) {
  // The work area is 40 px shorter than the monitor, leaving a strip along the bottom.
  monitors_.push_back(Monitor{.name = "headless-0",
                              .rect = {{0, 0}, {1920, 1080}},
                              .work_area = {{0, 0}, {1920, 1040}},
                              .scale_factor = 1.0});
}

HeadlessShell::~HeadlessShell() {
  // Workers may still post to the loop; stop them before the queue goes.
  Cleanup();
}

// Marks this thread as main before kReady, so handlers see IsMainThread() as true. The loop runs
// tasks until RunNextOrWait returns false. The events then come in the order kExitRequested, then
// kExit, and the status returned is the one from Stop.
int HeadlessShell::Run(RunEventHandler on_event) {
  queue_.SetMainThread();
  if (on_event) on_event(RunEvent::kReady);
  while (queue_.RunNextOrWait()) {
  }
  if (on_event) on_event(RunEvent::kExitRequested);
  const int status = queue_.Stop();
  if (on_event) on_event(RunEvent::kExit);
  return status;
}

bool HeadlessShell::Exit(int status) { return queue_.RequestExit(status); }

bool HeadlessShell::PostToMain(Task task) { return queue_.Post(std::move(task)); }

bool HeadlessShell::IsMainThread() const { return queue_.IsMainThread(); }

bool HeadlessShell::exit_requested() const { return queue_.exit_requested(); }

// Runs only what is queued, without waiting.
std::size_t HeadlessShell::RunUntilIdle() { return queue_.RunAll(); }

void HeadlessShell::SetMonitors(std::vector<Monitor> monitors) {
  monitors_ = std::move(monitors);
}

// An unknown label returns false, the same as a close that a listener refused.
bool HeadlessShell::FireCloseRequest(std::string_view label) {
  HeadlessWindow* w = window(label);
  return w != nullptr && HandleCloseRequest(*w);
}

// The cast holds because CreateWindowImpl builds only HeadlessWindow objects.
HeadlessWindow* HeadlessShell::window(std::string_view label) {
  return static_cast<HeadlessWindow*>(GetWindow(label));
}

HeadlessTray* HeadlessShell::tray(std::string_view id) {
  return static_cast<HeadlessTray*>(GetTray(id));
}

// Focused{false} events for the other windows are emitted before this window's Focused{true}.
void HeadlessShell::FocusChanged(HeadlessWindow& focused) {
  for (Window* w : Windows()) {
    if (w != &focused) static_cast<HeadlessWindow*>(w)->SetFocused(false);
  }
  focused.SetFocused(true);
}

Result<std::unique_ptr<Window>> HeadlessShell::CreateWindowImpl(
    const WindowConfig& config) {
  // The primed error is moved out and reset, so only this one creation fails.
  if (window_failure_) {
    Error e = std::move(*window_failure_);
    window_failure_.reset();
    return Fail(std::move(e));
  }
  // With no monitors, a default Monitor is used as the primary one.
  const Monitor primary = monitors_.empty() ? Monitor{} : monitors_.front();
  const double scale = primary.scale_factor;
  WindowState state;
  state.scale_factor = scale;
  // Logical size to physical: 800x600 at scale 1.25 gives 1000x750.
  state.inner_size = {static_cast<std::uint32_t>(std::lround(config.width * scale)),
                      static_cast<std::uint32_t>(std::lround(config.height * scale))};
  state.outer_size = state.inner_size;
  // Centres within the primary work area. With 1920x1040 and a window of 800x600, the position is
  // ((1920-800)/2, (1040-600)/2) = (560, 220). The signed casts let a window larger than the area
  // get a negative offset.
  if (config.center) {
    const PhysicalRect& area = primary.work_area;
    state.outer_position = {
        area.position.x + (static_cast<std::int32_t>(area.size.width) -
                           static_cast<std::int32_t>(state.outer_size.width)) / 2,
        area.position.y + (static_cast<std::int32_t>(area.size.height) -
                           static_cast<std::int32_t>(state.outer_size.height)) / 2};
  } else if (config.x && config.y) {
    // Both x and y are needed. Otherwise the position stays at its default.
    state.outer_position = {static_cast<std::int32_t>(std::lround(*config.x * scale)),
                            static_cast<std::int32_t>(std::lround(*config.y * scale))};
  }
  state.maximized = config.maximized;
  state.fullscreen = config.fullscreen;
  state.decorated = config.decorations;
  state.visible = config.visible;
  auto window = std::make_unique<HeadlessWindow>(*this, config, state);
  // Focus is given only to a window that starts visible and asks for it, and it takes focus from
  // any other window.
  if (config.visible && config.focus) FocusChanged(*window);
  return window;
}

// The same one-shot failure as window creation.
Result<std::unique_ptr<Tray>> HeadlessShell::CreateTrayImpl(TrayOptions options) {
  if (tray_failure_) {
    Error e = std::move(*tray_failure_);
    tray_failure_.reset();
    return Fail(std::move(e));
  }
  return std::make_unique<HeadlessTray>(*this, std::move(options));
}

}  // namespace halvora::shell::headless
