#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "bridge/router.h"
#include "shell/window.h"

namespace halvora::shell {
class Shell;
}

namespace halvora::bridge {

// What an emitter addresses, or what a listener listens to.
struct DeliveryTarget {
  enum class Kind { kAny, kAnyLabel, kApp, kWindow, kWebview, kWebviewWindow };
  Kind kind = Kind::kAny;
  std::string label;  // the labelled kinds only

  static DeliveryTarget Any() { return {}; }
  static DeliveryTarget App() { return {Kind::kApp, {}}; }
  static DeliveryTarget AnyLabel(std::string l) { return {Kind::kAnyLabel, std::move(l)}; }
  static DeliveryTarget Window(std::string l) { return {Kind::kWindow, std::move(l)}; }
  static DeliveryTarget Webview(std::string l) { return {Kind::kWebview, std::move(l)}; }
  static DeliveryTarget WebviewWindow(std::string l) {
    return {Kind::kWebviewWindow, std::move(l)};
  }
  friend bool operator==(const DeliveryTarget&, const DeliveryTarget&) = default;
};

// {"kind": "Window", "label": "main"} and the like.
[[nodiscard]] Result<DeliveryTarget> ParseDeliveryTarget(const Json& json);
[[nodiscard]] Json DeliveryTargetJson(const DeliveryTarget& target);

// Whether a listener with target `listener` receives an emit to `emitted`.
[[nodiscard]] bool TargetSelects(const DeliveryTarget& emitted,
                                 const DeliveryTarget& listener);

// Letters and digits of any script, "-", "/", ":" and "_": such a name can
// stand in a single-quoted script string and as a property name unescaped.
[[nodiscard]] bool IsValidEventName(std::string_view name);

// Names of the events the window layer emits to one window.
namespace window_events {
inline constexpr std::string_view kResized = "halvora://resize";
inline constexpr std::string_view kMoved = "halvora://move";
inline constexpr std::string_view kCloseRequested = "halvora://close-requested";
inline constexpr std::string_view kDestroyed = "halvora://destroyed";
inline constexpr std::string_view kFocus = "halvora://focus";
inline constexpr std::string_view kBlur = "halvora://blur";
inline constexpr std::string_view kScaleFactorChanged = "halvora://scale-change";
inline constexpr std::string_view kDragEnter = "halvora://drag-enter";
inline constexpr std::string_view kDragOver = "halvora://drag-over";
inline constexpr std::string_view kDragDrop = "halvora://drag-drop";
inline constexpr std::string_view kDragLeave = "halvora://drag-leave";
inline constexpr std::string_view kThemeChanged = "halvora://theme-changed";
inline constexpr std::string_view kWindowCreated = "halvora://window-created";
inline constexpr std::string_view kWebviewCreated = "halvora://webview-created";
}  // namespace window_events

// One event as a native listener receives it.
struct Event {
  std::string name;
  Json payload;
  std::uint32_t id = 0;  // the listener's id
};

// Carries named events from native code to pages and between pages: the
// `event` service's commands (listen, unlisten, emit, emit_to), native
// emits and native listeners.
//
// Any thread may use it. Page listener records sit under one lock, held
// while an emit collects ids and queues its page scripts; native listeners
// under another, held while they are called. A native listen, unlisten or
// emit that finds that second lock taken (from inside a listener, say) is
// queued and carried out once the current listeners have run.
class EventBus final : public CommandHandler {
 public:
  using Listener = std::function<void(const Event&)>;

  explicit EventBus(shell::Shell& shell) : shell_(shell) {}

  // To every listener of `event`, pages first, then native listeners.
  [[nodiscard]] Result<void> Emit(std::string_view event, const Json& payload);
  [[nodiscard]] Result<void> EmitTo(const DeliveryTarget& target,
                                    std::string_view event, const Json& payload);
  // A built-in window event: to listeners of Any, or of Window or
  // WebviewWindow with that window's label.
  [[nodiscard]] Result<void> EmitToWindow(std::string_view window_label,
                                          std::string_view event,
                                          const Json& payload);

  // A native listener; returns its id, which Unlisten takes.
  std::uint32_t Listen(std::string event, DeliveryTarget target, Listener listener);
  void Unlisten(std::uint32_t id);

  // Whether a page listens for the close request of that window itself
  // (target Window or WebviewWindow with its label): the page then decides
  // whether the window closes.
  [[nodiscard]] bool PageHandlesClose(std::string_view window_label);
  // Announces an event of `window` to its listeners under the names in
  // window_events; a close request is prevented when a page handles it.
  // Main thread.
  void OnWindowEvent(shell::Window& window, const shell::WindowEvent& event);
  // Forgets the page listeners of a web view that is gone.
  void ForgetWebview(std::string_view webview_label);

  // The `event` service.
  bool HandleCommand(std::string_view command, Invocation& invocation,
                     ReplySink& sink) override;

 private:
  using Selector = std::function<bool(const DeliveryTarget& listener)>;
  struct PageListener {
    std::uint32_t id;
    DeliveryTarget target;
  };
  struct PageListeners {
    std::string window_label;
    std::map<std::string, std::vector<PageListener>, std::less<>> by_event;
  };
  struct NativeListener {
    std::uint32_t id;
    std::string event;
    DeliveryTarget target;
    Listener listener;
  };

  Result<void> Deliver(std::string_view event, const Json& payload,
                       const Selector& selects);
  Result<void> DeliverToPages(std::string_view event, const Json& payload,
                              const Selector& selects);
  void CallNative(std::string_view event, const Json& payload,
                  const Selector& selects);
  // The native lock, owned; not owned when it is taken, by another thread
  // or further up this thread's stack (a listener calling back).
  std::unique_lock<std::mutex> TryNativeLock();
  // Work that found the native lock taken, for its holder to carry out.
  void Queue(std::function<void()> op);
  // Carries out what was queued while `lock` was held, then lets it go.
  void DrainAndUnlock(std::unique_lock<std::mutex>& lock);
  // Runs `op` with the native lock held, or queues it.
  void WithNativeLock(std::function<void()> op);

  void Listen(Invocation& invocation, ReplySink& sink);
  void Unlisten(Invocation& invocation, ReplySink& sink);
  void EmitCommand(Invocation& invocation, ReplySink& sink, bool targeted);

  shell::Shell& shell_;
  std::atomic<std::uint32_t> next_id_{0};

  std::mutex pages_mutex_;
  // By web view label.
  std::map<std::string, PageListeners, std::less<>> pages_;

  std::mutex native_mutex_;
  std::atomic<std::thread::id> native_owner_;
  std::vector<NativeListener> native_;
  std::mutex pending_mutex_;
  std::vector<std::function<void()>> pending_;
};

}  // namespace halvora::bridge
