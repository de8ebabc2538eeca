#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "base/worker_pool.h"
#include "shell/instance.h"
#include "shell/tray.h"
#include "shell/types.h"
#include "shell/webview.h"
#include "shell/window.h"

namespace halvora::shell {

enum class RunEvent {
  kReady,          // the loop runs; windows may be created now
  kExitRequested,  // Exit() was called; the loop stops after this
  kExit,           // the loop has stopped; Run() returns next
};

// The platform: event loop, windows and their web views, tray, and the
// worker pool. One backend class per platform derives from it; the portable
// code sees only this interface.
//
// Threading: the thread that calls Run() is the main thread. Windows, web
// views and trays are touched only there; their public requests hop to it
// by themselves. Everything else here may be called from any thread unless
// it says otherwise.
class Shell {
 public:
  using Task = std::function<void()>;
  using WindowEventSink = std::function<void(Window&, const WindowEvent&)>;
  using RunEventHandler = std::function<void(RunEvent)>;

  explicit Shell(std::size_t worker_threads);
  virtual ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // --- Event loop -----------------------------------------------------------

  // Runs the loop on the calling thread until Exit(); returns its status.
  [[nodiscard]] virtual int Run(RunEventHandler on_event) = 0;
  // Asks the loop to stop with `status`. False when the loop has already
  // stopped, so that the caller can clean up by itself.
  virtual bool Exit(int status) = 0;
  // Queues `task` for the main thread. False, with the task dropped, when
  // the loop has stopped.
  virtual bool PostToMain(Task task) = 0;
  [[nodiscard]] virtual bool IsMainThread() const = 0;

  // Runs `fn` (returning a Result) on the main thread and waits for its
  // result; at once when already there. Fails when the loop has stopped or
  // stops before running it.
  template <typename F>
  [[nodiscard]] std::invoke_result_t<F&> RunOnMain(F&& fn);

  // The shell's pool for asynchronous work.
  [[nodiscard]] WorkerPool& workers() { return workers_; }

  // The per-user instance name and the hand-off channel of later launches.
  [[nodiscard]] virtual InstanceChannel& instance_channel() = 0;

  // --- Web views (set up before the first window is created) ----------------

  void RegisterSchemeHandler(std::string scheme, SchemeHandler handler);
  void SetMessageHandler(MessageHandler handler);
  // Injected into every page of every web view created afterwards, in the
  // order added.
  void AddInjectedScript(InjectedScript script);
  // Receives every event of every window, on the main thread.
  void SetWindowEventSink(WindowEventSink sink);
  // The icon of windows created afterwards.
  void SetDefaultWindowIcon(std::optional<RgbaImage> icon) {
    default_window_icon_ = std::move(icon);
  }
  // Names the program's per-user folders (browsing data and the like).
  void SetAppIdentifier(std::string identifier) {
    app_identifier_ = std::move(identifier);
  }

  // --- Windows (main thread) ------------------------------------------------

  [[nodiscard]] Result<Window*> CreateWindow(const WindowConfig& config);
  // The window of that label, provided each of its web views carries the
  // same label; nothing otherwise.
  [[nodiscard]] Window* GetWindow(std::string_view label);
  [[nodiscard]] std::vector<Window*> Windows();
  // The web view `webview_label` of window `window_label`, if both exist.
  [[nodiscard]] WebView* FindWebView(std::string_view window_label,
                                     std::string_view webview_label);

  // Runs `script` in that web view if it still exists (when the script
  // runs, not when it is asked for). Callable from any thread; returns once
  // the script is queued. Fails only when the loop has stopped.
  [[nodiscard]] Result<void> EvaluateIn(std::string window_label,
                                        std::string webview_label,
                                        std::string script);
  [[nodiscard]] Result<std::vector<Monitor>> AvailableMonitors();

  // --- Tray (main thread) ---------------------------------------------------

  [[nodiscard]] Result<Tray*> CreateTray(TrayOptions options);
  [[nodiscard]] Tray* GetTray(std::string_view id);

  // The shell's part of the exit: removes every tray icon ("Error removing
  // system tray icon" on standard error when one cannot be removed), closes
  // the windows and stops the worker pool. Call after Run() returned.
  void Cleanup();

 protected:
  virtual Result<std::unique_ptr<Window>> CreateWindowImpl(
      const WindowConfig& config) = 0;
  virtual Result<std::unique_ptr<Tray>> CreateTrayImpl(TrayOptions options) = 0;
  virtual Result<std::vector<Monitor>> AvailableMonitorsImpl() = 0;

  // For backends: hands an event of `window` to the sink.
  void EmitWindowEvent(Window& window, const WindowEvent& event);
  // For backends, when the user or the system asks to close `window`: emits
  // the close request and, unless a listener prevented it, emits Destroyed
  // and destroys the window. Returns true when the window was destroyed.
  bool HandleCloseRequest(Window& window);

  [[nodiscard]] const std::vector<std::pair<std::string, SchemeHandler>>&
  scheme_handlers() const {
    return scheme_handlers_;
  }
  [[nodiscard]] const MessageHandler& message_handler() const {
    return message_handler_;
  }
  [[nodiscard]] const std::vector<InjectedScript>& injected_scripts() const {
    return injected_scripts_;
  }
  [[nodiscard]] const std::optional<RgbaImage>& default_window_icon() const {
    return default_window_icon_;
  }
  [[nodiscard]] const std::string& app_identifier() const {
    return app_identifier_;
  }

 private:
  WorkerPool workers_;
  std::vector<std::pair<std::string, SchemeHandler>> scheme_handlers_;
  MessageHandler message_handler_;
  std::vector<InjectedScript> injected_scripts_;
  WindowEventSink window_event_sink_;
  std::optional<RgbaImage> default_window_icon_;
  std::string app_identifier_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::unique_ptr<Tray>> trays_;
};

template <typename F>
std::invoke_result_t<F&> Shell::RunOnMain(F&& fn) {
  using R = std::invoke_result_t<F&>;
  if (IsMainThread()) return fn();
  // The promise is shared with the task: if the loop drops the task unrun,
  // the promise dies with it and the wait below ends with broken_promise
  // instead of hanging.
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> result = promise->get_future();
  if (!PostToMain([promise, &fn] { promise->set_value(fn()); })) {
    return Fail("the event loop is gone");
  }
  promise.reset();
  try {
    return result.get();
  } catch (const std::future_error&) {
    return Fail("the event loop stopped before the request ran");
  }
}

}  // namespace halvora::shell
