#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/main_queue.h"
#include "shell/shell.h"

namespace halvora::shell::headless {

class HeadlessShell;

class HeadlessWebView final : public WebView {
 public:
  HeadlessWebView(HeadlessShell& shell, const WindowConfig& config);

  // --- Test controls (main thread) ---
  [[nodiscard]] const std::vector<std::string>& evaluated_scripts() const {
    return evaluated_;
  }
  // Forgets the scripts evaluated so far (for long runs that would
  // otherwise keep every one).
  void ClearEvaluatedScripts() { evaluated_.clear(); }
  [[nodiscard]] const std::vector<InjectedScript>& injected_scripts() const {
    return injected_;
  }
  [[nodiscard]] const std::string& current_url() const { return url_; }
  // Hands `request` to the handler registered for its URI's scheme, as the
  // engine does for a page's fetch. `respond` gets the response, possibly
  // later and from another thread.
  [[nodiscard]] Result<void> FeedSchemeRequest(SchemeRequest request,
                                               SchemeResponder respond);
  // Hands `text` to the message handler, as posted by the current page.
  [[nodiscard]] Result<void> FeedMessage(const std::string& text);

 protected:
  Result<std::string> UrlImpl() override { return url_; }
  Result<void> EvaluateImpl(const std::string& script) override;
  Result<void> NavigateImpl(const std::string& url) override;

 private:
  HeadlessShell& shell_;
  std::string url_;
  std::vector<std::string> evaluated_;
  std::vector<InjectedScript> injected_;
};

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessShell& shell, const WindowConfig& config,
                 WindowState state);

  std::vector<WebView*> webviews() override { return {&webview_}; }

  // --- Test controls (main thread) ---
  [[nodiscard]] HeadlessWebView& webview() { return webview_; }
  [[nodiscard]] const WindowConfig& config() const { return config_; }
  [[nodiscard]] const WindowState& state() const { return state_; }
  // Every request carried out on this window, in order: "show", "hide",
  // "unminimize", "set_focus", "minimize", "maximize", "unmaximize",
  // "set_decorations", "set_fullscreen", "set_position", "set_inner_size".
  // A failing request is recorded too.
  [[nodiscard]] const std::vector<std::string>& requests() const {
    return requests_;
  }
  void ClearRequests() { requests_.clear(); }
  // Makes every later request named `request` fail with `error`.
  void FailRequest(const std::string& request, Error error);
  void ClearFailures() { failures_.clear(); }

 protected:
  Result<void> ShowImpl() override;
  Result<void> HideImpl() override;
  Result<void> UnminimizeImpl() override;
  Result<void> SetFocusImpl() override;
  Result<void> MinimizeImpl() override;
  Result<void> MaximizeImpl() override;
  Result<void> UnmaximizeImpl() override;
  Result<void> SetDecorationsImpl(bool decorations) override;
  Result<void> SetFullscreenImpl(bool fullscreen) override;
  Result<void> SetPositionImpl(PhysicalPosition position) override;
  Result<void> SetInnerSizeImpl(PhysicalSize size) override;
  Result<WindowState> StateImpl() override { return state_; }

 private:
  friend class HeadlessShell;
  // Records `request`; returns its injected failure, if any.
  std::optional<Error> Record(const char* request);
  void SetFocused(bool focused);

  HeadlessShell& shell_;
  WindowConfig config_;
  WindowState state_;
  HeadlessWebView webview_;
  std::vector<std::string> requests_;
  std::map<std::string, Error, std::less<>> failures_;
};

class HeadlessTray final : public Tray {
 public:
  HeadlessTray(HeadlessShell& shell, TrayOptions options);

  // --- Test controls (main thread) ---
  [[nodiscard]] const TrayOptions& options() const { return options_; }
  [[nodiscard]] const std::string& tooltip() const { return options_.tooltip; }
  [[nodiscard]] bool removed() const { return removed_; }
  // How often the menu has popped up.
  [[nodiscard]] int menu_shown() const { return menu_shown_; }
  // A press and release of `button` over the icon: the pointer events as
  // the system reports them, then the menu if that button opens it.
  void Click(MouseButton button);
  // Two clicks in quick succession: press, release, double click, release.
  void DoubleClick(MouseButton button);
  // The user picks `item_id` from the menu.
  void ChooseMenuItem(const std::string& item_id);
  void FailRemoval(std::optional<Error> error) { removal_error_ = std::move(error); }

 protected:
  Result<void> SetTooltipImpl(const std::string& tooltip) override;
  Result<void> RemoveImpl() override;

 private:
  void Pointer(TrayEvent::Kind kind, MouseButton button,
               MouseButtonState state);

  TrayOptions options_;
  bool removed_ = false;
  int menu_shown_ = 0;
  std::optional<Error> removal_error_;
};

// The instance name in memory. By default no other copy exists, so a claim
// makes this copy the first; tests script the other copy and play the part
// of later launches.
class HeadlessInstanceChannel final : public InstanceChannel {
 public:
  // The other copy a claim may find.
  enum class OtherCopy { kNone, kAnswering, kNotAnswering };
  struct SentMessage {
    std::uint32_t marker;
    std::string bytes;
  };

  Result<InstanceClaim> Claim(std::string_view identifier,
                              MessageHandler on_message) override;
  Result<void> Send(std::uint32_t marker, std::string_view bytes) override;
  void Release() override;

  // --- Test controls (main thread) ---
  void SetOtherCopy(OtherCopy other) { other_ = other; }
  void FailClaim(Error error) { claim_failure_ = std::move(error); }
  // A later launch hands `bytes` over: runs the handler now, as the running
  // copy's main thread would. Fails when this copy owns no name.
  [[nodiscard]] Result<void> Deliver(std::uint32_t marker,
                                     std::string_view bytes);
  [[nodiscard]] bool owned() const { return owned_; }
  [[nodiscard]] const std::string& identifier() const { return identifier_; }
  [[nodiscard]] const std::vector<SentMessage>& sent() const { return sent_; }
  [[nodiscard]] int releases() const { return releases_; }

 private:
  OtherCopy other_ = OtherCopy::kNone;
  std::optional<Error> claim_failure_;
  std::string identifier_;
  MessageHandler on_message_;
  bool owned_ = false;
  std::vector<SentMessage> sent_;
  int releases_ = 0;
};

// An in-memory platform for tests: no display, no engine. The event loop is
// a task queue; windows, web views and the tray are records that test code
// can inspect and drive.
class HeadlessShell final : public Shell {
 public:
  explicit HeadlessShell(std::size_t worker_threads = 2);
  ~HeadlessShell() override;

  int Run(RunEventHandler on_event) override;
  bool Exit(int status) override;
  bool PostToMain(Task task) override;
  [[nodiscard]] bool IsMainThread() const override;
  HeadlessInstanceChannel& instance_channel() override { return instance_; }

  // --- Test controls (main thread) ---

  // Runs queued main-thread tasks, including those they queue, until the
  // queue is empty. Returns how many ran.
  std::size_t RunUntilIdle();
  // The monitors windows are placed on; the first is the primary one. The
  // default is one 1920x1080 monitor at scale 1.
  void SetMonitors(std::vector<Monitor> monitors);
  // Makes the next window or tray creation fail with `error`.
  void FailNextWindowCreation(Error error) { window_failure_ = std::move(error); }
  void FailNextTrayCreation(Error error) { tray_failure_ = std::move(error); }
  // The user asks to close the window (close button, Alt+F4). Returns true
  // when the window was destroyed, false when a listener kept it.
  bool FireCloseRequest(std::string_view label);
  [[nodiscard]] HeadlessWindow* window(std::string_view label);
  [[nodiscard]] HeadlessTray* tray(std::string_view id);
  [[nodiscard]] bool exit_requested() const;

 protected:
  Result<std::unique_ptr<Window>> CreateWindowImpl(
      const WindowConfig& config) override;
  Result<std::unique_ptr<Tray>> CreateTrayImpl(TrayOptions options) override;
  Result<std::vector<Monitor>> AvailableMonitorsImpl() override {
    return monitors_;
  }

 private:
  friend class HeadlessWindow;
  friend class HeadlessWebView;
  void Emit(Window& window, const WindowEvent& event) {
    EmitWindowEvent(window, event);
  }
  void FocusChanged(HeadlessWindow& focused);

  MainQueue queue_;
  HeadlessInstanceChannel instance_;

  std::vector<Monitor> monitors_;
  std::optional<Error> window_failure_;
  std::optional<Error> tray_failure_;
};

}  // namespace halvora::shell::headless
