/*
 * Routes named events to page listeners and to native callbacks. Page listeners live as records
 * here and as a mirror object inside each page. Every emit builds a selector over listener targets
 * and goes through Deliver. Deliver queues one script per web view naming the selected listener
 * ids, then calls the matching native listeners. Page records sit under pages_mutex_, and native
 * listeners and changes to them run under native_mutex_. Work that finds the native lock held is
 * queued in pending_, and the holder runs it before letting go. Page and native listeners draw
 * their ids from one shared counter.
 */
#include "bridge/event_bus.h"

#include <fmt/format.h>


#include "base/code_points.h"
#include "bridge/args.h"
#include "shell/shell.h"

namespace halvora::bridge {
namespace {

using Kind = DeliveryTarget::Kind;

// Reported under the key `event` when IsValidEventName rejects a name.
constexpr std::string_view kNameRule =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
// The page's mirror of its listeners, and the function that delivers to
// them; the injected event script defines the latter.
constexpr std::string_view kListenersObject = "__internal_unstable_listeners_object_id__";
constexpr std::string_view kDeliveryFunction = "__internal_unstable_listeners_function_id__";

// One table serves both directions: ParseDeliveryTarget maps names to kinds and DeliveryTargetJson
// maps kinds to names, so both use the same spelling.
constexpr std::pair<Kind, std::string_view> kKindNames[] = {
    {Kind::kAny, "Any"},         {Kind::kAnyLabel, "AnyLabel"},
    {Kind::kApp, "App"},         {Kind::kWindow, "Window"},
    {Kind::kWebview, "Webview"}, {Kind::kWebviewWindow, "WebviewWindow"},
};

// The kinds that carry a label: AnyLabel, Window, Webview and WebviewWindow.
bool Labelled(Kind kind) { return kind != Kind::kAny && kind != Kind::kApp; }

Result<std::string> EventArg(const Invocation& invocation, std::string_view command) {
  auto name = ArgString(invocation, command, "event");
  if (!name) return Fail(name.error());
  // An empty name passes, since the character check has nothing to reject.
  if (!IsValidEventName(*name)) return Fail(ArgError(command, "event", kNameRule));
  return name;
}

Result<DeliveryTarget> TargetArg(const Invocation& invocation, std::string_view command) {
  auto json = ArgJson(invocation, command, "target");
  if (!json) return Fail(json.error());
  auto target = ParseDeliveryTarget(*json);
  // Parse errors carry no key of their own, so they are reworded here under `target`, e.g.
  // "invalid args `target` for command `listen`: missing field `label`".
  if (!target) return Fail(ArgError(command, "target", target.error().message));
  return target;
}

}  // namespace

Result<DeliveryTarget> ParseDeliveryTarget(const Json& json) {
  if (!json.is_object()) {
    return Fail(fmt::format("invalid type: {}, expected a delivery target", DescribeJsonValue(json)));
  }
  auto kind = json.find("kind");
  if (kind == json.end()) return Fail("missing field `kind`");
  if (!kind->is_string()) {
    return Fail(fmt::format("invalid type: {}, expected a string", DescribeJsonValue(*kind)));
  }
  const std::string name = kind->get<std::string>();
  for (const auto& [k, text] : kKindNames) {
    if (name != text) continue;
    // Fields other than kind and label are ignored, and so is a label given with Any or App.
    DeliveryTarget target{k, {}};
    if (!Labelled(k)) return target;
    auto label = json.find("label");
    if (label == json.end()) return Fail("missing field `label`");
    if (!label->is_string()) {
      return Fail(fmt::format("invalid type: {}, expected a string", DescribeJsonValue(*label)));
    }
    target.label = label->get<std::string>();
    return target;
  }
  // Reached only when no table name matched exactly, so "window" in lower case ends here.
  return Fail(fmt::format(
      "unknown variant `{}`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
      "`WebviewWindow`",
      name));
}

Json DeliveryTargetJson(const DeliveryTarget& target) {
  Json out = Json::object();
  for (const auto& [k, text] : kKindNames) {
    // Each kind has exactly one row, so exactly one name is written.
    if (k == target.kind) out["kind"] = text;
  }
  if (Labelled(target.kind)) out["label"] = target.label;
  return out;
}

bool TargetSelects(const DeliveryTarget& emitted, const DeliveryTarget& listener) {
  // Any on either side matches everything: an Any listener hears every emit, and an Any emit
  // reaches every listener of the event.
  if (emitted.kind == Kind::kAny || listener.kind == Kind::kAny) return true;
  const bool same_label = listener.label == emitted.label;
  switch (emitted.kind) {
    case Kind::kAnyLabel:
      // AnyLabel("main") reaches Window("main"), Webview("main"), WebviewWindow("main") and
      // AnyLabel("main") listeners, but not App or Window("other").
      return Labelled(listener.kind) && same_label;
    case Kind::kWindow:
    case Kind::kWebview:
    case Kind::kWebviewWindow:
      // A Window("main") emit reaches Window("main") and AnyLabel("main") listeners, but not
      // Webview("main") or WebviewWindow("main").
      return (listener.kind == emitted.kind || listener.kind == Kind::kAnyLabel) && same_label;
    case Kind::kApp:
      return listener.kind == Kind::kApp;
    case Kind::kAny:
      break;
  }
  // Reached only through the kAny case, which the first check has already accepted.
  return true;
}

bool IsValidEventName(std::string_view name) {
  // Each decoded code point must be a separator or alphanumeric; the first one that is neither
  // rejects the whole name.
  for (char32_t c : DecodeUtf8Lossy(name)) {
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    // U+FFFD from a broken sequence is neither letter nor digit.
    if (!IsUnicodeAlphanumeric(c)) return false;
  }
  return true;
}

Result<void> EventBus::Emit(std::string_view event, const Json& payload) {
  // Selects every listener of the event, whatever its target.
  return Deliver(event, payload, [](const DeliveryTarget&) { return true; });
}

Result<void> EventBus::EmitTo(const DeliveryTarget& target, std::string_view event,
                              const Json& payload) {
  // The target is copied into the selector because a queued delivery may run after the caller's
  // target is gone.
  return Deliver(event, payload,
                 [target](const DeliveryTarget& listener) { return TargetSelects(target, listener); });
}

Result<void> EventBus::EmitToWindow(std::string_view window_label, std::string_view event,
                                    const Json& payload) {
  // Unlike EmitTo with a Window target, this leaves out AnyLabel and Webview listeners with that
  // label; WebviewWindow ones are included.
  return Deliver(event, payload, [label = std::string(window_label)](const DeliveryTarget& l) {
    return l.kind == Kind::kAny ||
           ((l.kind == Kind::kWindow || l.kind == Kind::kWebviewWindow) && l.label == label);
  });
}

Result<void> EventBus::Deliver(std::string_view event, const Json& payload,
                               const Selector& selects) {
  // Pages first, then native listeners. When the native lock is taken (an
  // emit from inside a native listener) the whole emit waits its turn, so
  // that it cannot overtake the emit being delivered; only then is the
  // payload copied, and nothing is reported back.
  std::unique_lock lock = TryNativeLock();
  if (!lock.owns_lock()) {
    // The name becomes an owned string and the selector is copied, because the caller's view and
    // references may be gone by the time the holder runs this.
    Queue([this, name = std::string(event), payload, selects] {
      if (DeliverToPages(name, payload, selects)) CallNative(name, payload, selects);
    });
    return {};
  }
  Result<void> result = DeliverToPages(event, payload, selects);
  // Native listeners are skipped when a page script could not be queued, and the page error is
  // returned.
  if (result) CallNative(event, payload, selects);
  // Runs whatever other threads or listeners queued during this delivery before the lock is
  // released.
  DrainAndUnlock(lock);
  return result;
}

Result<void> EventBus::DeliverToPages(std::string_view event, const Json& payload,
                                      const Selector& selects) {
  std::string payload_text;
  // Held across the whole loop, so a listen or unlisten cannot change a page's records while its
  // ids are gathered.
  std::lock_guard lock(pages_mutex_);
  for (const auto& [webview_label, page] : pages_) {
    auto it = page.by_event.find(event);
    if (it == page.by_event.end() || it->second.empty()) continue;
    // Serialised at most once per emit, and only when some page has listeners for the event.
    if (payload_text.empty()) payload_text = ToJsonText(payload);
    std::string ids;
    for (const PageListener& l : it->second) {
      // A page with listeners for the event still gets a script when none of them is selected; the
      // script then passes an empty id list.
      if (!selects(l.target)) continue;
      if (!ids.empty()) ids += ',';
      ids += std::to_string(l.id);
    }
    // The event name goes into the script as it is; names arriving from pages have already passed
    // IsValidEventName in EventArg.
    std::string script = fmt::format(
        "(function () {{ const deliver = window['{}']; if (typeof deliver === 'function') "
        "deliver({{event: '{}', payload: {}}}, [{}]); }})()",
        kDeliveryFunction, event, payload_text, ids);
    // The first page whose script cannot be queued stops the loop, so pages after it in label
    // order get nothing.
    if (auto queued = shell_.EvaluateIn(page.window_label, webview_label, std::move(script));
        !queued) {
      return queued;
    }
  }
  return {};
}

void EventBus::CallNative(std::string_view event, const Json& payload,
                          const Selector& selects) {
  std::optional<Event> delivered;  // built once, for the first listener
  // Listeners may call Listen or Unlisten. Because this thread owns the native lock, those calls
  // are queued instead of changing native_ while it is being iterated.
  for (const NativeListener& l : native_) {
    if (l.event != event || !selects(l.target)) continue;
    // Only the id changes between listeners, so each sees the shared name and payload with its own
    // id.
    if (!delivered) delivered.emplace(Event{std::string(event), payload, 0});
    delivered->id = l.id;
    l.listener(*delivered);
  }
}

std::unique_lock<std::mutex> EventBus::TryNativeLock() {
  // A listener calling back into the bus: its own thread holds the lock.
  if (native_owner_.load() == std::this_thread::get_id()) return {};
  // try_to_lock never blocks: when another thread holds the lock, the caller queues its work
  // instead of waiting.
  std::unique_lock lock(native_mutex_, std::try_to_lock);
  // The owner is recorded so a reentrant call from this thread is caught by the check above
  // instead of blocking on the mutex.
  if (lock.owns_lock()) native_owner_ = std::this_thread::get_id();
  return lock;
}

void EventBus::Queue(std::function<void()> op) {
  std::lock_guard pending(pending_mutex_);
  pending_.push_back(std::move(op));
}

void EventBus::DrainAndUnlock(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard pending(pending_mutex_);
      // Swapping takes the whole batch and releases pending_mutex_ before running it. Queued work
      // may therefore queue more, which the next pass picks up.
      batch.swap(pending_);
    }
    if (!batch.empty()) {
      // Queued work runs with the native lock still held and this thread still recorded as its
      // owner.
      for (const auto& queued : batch) queued();
      continue;
    }
    native_owner_ = std::thread::id();
    lock.unlock();
    // Something queued between the last look and the unlock would wait
    // for the next caller: look once more, and carry it out if the lock
    // is still free.
    std::lock_guard pending(pending_mutex_);
    // pending_mutex_ stays held from the emptiness check through try_lock, so nothing can be
    // queued in between. If another thread now holds the lock, that thread is left to drain.
    if (pending_.empty() || !lock.try_lock()) return;
    native_owner_ = std::this_thread::get_id();
  }
}

void EventBus::WithNativeLock(std::function<void()> op) {
  std::unique_lock lock = TryNativeLock();
  // A queued op runs later on the thread that holds the lock, after this call has returned.
  if (!lock.owns_lock()) return Queue(std::move(op));
  op();
  DrainAndUnlock(lock);
}

std::uint32_t EventBus::Listen(std::string event, DeliveryTarget target, Listener listener) {
  // The id is taken before registering, so the caller gets it even while the registration is still
  // queued.
  const std::uint32_t id = next_id_.fetch_add(1);
  WithNativeLock([this, id, event = std::move(event), target = std::move(target),
                  listener = std::move(listener)] {
    native_.push_back({id, event, target, listener});
  });
  return id;
}

void EventBus::Unlisten(std::uint32_t id) {
  // An unknown id removes nothing.
  WithNativeLock([this, id] { std::erase_if(native_, [id](const auto& l) { return l.id == id; }); });
}

bool EventBus::PageHandlesClose(std::string_view window_label) {
  std::lock_guard lock(pages_mutex_);
  for (const auto& [webview_label, page] : pages_) {
    // Only close-request listeners targeting exactly Window or WebviewWindow with this label
    // count, not Any or AnyLabel ones. The page holding them may belong to any window.
    auto it = page.by_event.find(window_events::kCloseRequested);
    if (it == page.by_event.end()) continue;
    for (const PageListener& l : it->second) {
      if ((l.target.kind == Kind::kWindow || l.target.kind == Kind::kWebviewWindow) &&
          l.target.label == window_label) {
        return true;
      }
    }
  }
  return false;
}

void EventBus::OnWindowEvent(shell::Window& window, const shell::WindowEvent& event) {
  namespace we = shell::window_event;
  const std::string& label = window.label();
  const auto size_json = [](shell::PhysicalSize s) {
    return Json{{"width", s.width}, {"height", s.height}};
  };
  const auto position_json = [](shell::PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; };
  // Delivery errors are dropped, so a failing page script does not stop window handling.
  const auto emit = [&](std::string_view name, const Json& payload) {
    (void)EmitToWindow(label, name, payload);
  };
  if (const auto* e = std::get_if<we::Resized>(&event)) {
    emit(window_events::kResized, size_json(e->size));
  } else if (const auto* e = std::get_if<we::Moved>(&event)) {
    emit(window_events::kMoved, position_json(e->position));
  } else if (const auto* e = std::get_if<we::CloseRequested>(&event)) {
    // The close is prevented before the event is emitted, so the decision stands whether or not
    // the page's script runs.
    if (PageHandlesClose(label)) {
      shell::CloseRequest request = e->request;  // shares the shell's decision
      request.Prevent();
    }
    emit(window_events::kCloseRequested, nullptr);
  } else if (std::holds_alternative<we::Destroyed>(event)) {
    // Emitted before the window's page records are forgotten, so a delivery carried out right away
    // still finds them.
    emit(window_events::kDestroyed, nullptr);
    for (shell::WebView* view : window.webviews()) ForgetWebview(view->label());
  } else if (const auto* e = std::get_if<we::Focused>(&event)) {
    emit(e->focused ? window_events::kFocus : window_events::kBlur, nullptr);
  } else if (const auto* e = std::get_if<we::ScaleFactorChanged>(&event)) {
    emit(window_events::kScaleFactorChanged,
         Json{{"scaleFactor", e->scale_factor}, {"size", size_json(e->new_inner_size)}});
  } else if (const auto* e = std::get_if<we::DragDrop>(&event)) {
    using DragKind = we::DragDrop::Kind;
    // A leave carries null. Enter, over and drop carry the paths and the position, e.g. {"paths":
    // [...], "position": {"x": 10, "y": 20}}.
    if (e->kind == DragKind::kLeave) {
      emit(window_events::kDragLeave, nullptr);
    } else {
      const std::string_view name = e->kind == DragKind::kEnter  ? window_events::kDragEnter
                                    : e->kind == DragKind::kOver ? window_events::kDragOver
                                                                 : window_events::kDragDrop;
      emit(name, Json{{"paths", e->paths}, {"position", position_json(e->position)}});
    }
  } else if (const auto* e = std::get_if<we::ThemeChanged>(&event)) {
    // Any theme other than dark is reported as "light".
    emit(window_events::kThemeChanged, e->theme == shell::Theme::kDark ? "dark" : "light");
  }
}

void EventBus::ForgetWebview(std::string_view webview_label) {
  std::lock_guard lock(pages_mutex_);
  // An unknown label is ignored.
  if (auto it = pages_.find(webview_label); it != pages_.end()) pages_.erase(it);
}

bool EventBus::HandleCommand(std::string_view command, Invocation& invocation,
                             ReplySink& sink) {
  if (command == "listen") {
    Listen(invocation, sink);
  } else if (command == "unlisten") {
    Unlisten(invocation, sink);
  } else if (command == "emit") {
    EmitCommand(invocation, sink, false);
  } else if (command == "emit_to") {
    EmitCommand(invocation, sink, true);
  } else {
    // Any other command name returns false without touching the sink.
    return false;
  }
  return true;
}

void EventBus::Listen(Invocation& invocation, ReplySink& sink) {
  // Arguments are checked in the order event, target, handler, and only the first failure is
  // reported.
  auto event = EventArg(invocation, "listen");
  if (!event) return sink.Error(event.error().message);
  auto target = TargetArg(invocation, "listen");
  if (!target) return sink.Error(target.error().message);
  auto handler = ArgUint32(invocation, "listen", "handler");
  if (!handler) return sink.Error(handler.error().message);

  // Drawn from the same counter that native listeners use, so page and native listeners share one
  // id sequence.
  const std::uint32_t id = next_id_.fetch_add(1);
  // The page's mirror: one non-enumerable, prototype-less object per event
  // under the registry object, one configurable property per listener.
  std::string script = fmt::format(
      "(function () {{ const define = (o, k, v, c) => Object.defineProperty(o, k, "
      "{{value: v, configurable: c, enumerable: false, writable: false}}); "
      "if (!Object.prototype.hasOwnProperty.call(window, '{0}')) "
      "define(window, '{0}', Object.create(null), false); "
      "const listeners = window['{0}']; "
      "if (!Object.prototype.hasOwnProperty.call(listeners, '{1}')) "
      "define(listeners, '{1}', Object.create(null), false); "
      "define(listeners['{1}'], {2}, {{target: {3}, handlerId: {4}}}, true); }})()",
      kListenersObject, *event, id, ToJsonText(DeliveryTargetJson(*target)), *handler);
  {
    // Held across queuing the script and adding the record, so any emit's delivery script is
    // queued after the page's mirror entry exists.
    std::lock_guard lock(pages_mutex_);
    if (auto queued = invocation.shell->EvaluateIn(invocation.window_label,
                                                   invocation.webview_label, std::move(script));
        !queued) {
      // No record is kept when the script cannot be queued.
      return sink.Error(queued.error().message);
    }
    PageListeners& page = pages_[invocation.webview_label];
    // Each listen overwrites the web view's window label, so delivery uses the latest one.
    page.window_label = invocation.window_label;
    page.by_event[*event].push_back({id, std::move(*target)});
  }
  sink.Ok(id);
}

void EventBus::Unlisten(Invocation& invocation, ReplySink& sink) {
  auto event = EventArg(invocation, "unlisten");
  if (!event) return sink.Error(event.error().message);
  auto id = ArgUint32(invocation, "unlisten", "eventId");
  if (!id) return sink.Error(id.error().message);
  {
    std::lock_guard lock(pages_mutex_);
    if (auto page = pages_.find(invocation.webview_label); page != pages_.end()) {
      if (auto list = page->second.by_event.find(*event); list != page->second.by_event.end()) {
        // Matches by id within that event and web view, and only the record here is removed; no
        // script goes to the page. A missing page, event or id still replies Ok.
        std::erase_if(list->second, [&](const PageListener& l) { return l.id == *id; });
        // Empty lists are dropped, keeping the map to events that still have listeners.
        if (list->second.empty()) page->second.by_event.erase(list);
      }
    }
  }
  sink.Ok();
}

void EventBus::EmitCommand(Invocation& invocation, ReplySink& sink, bool targeted) {
  const std::string_view command = targeted ? "emit_to" : "emit";
  DeliveryTarget target;
  if (targeted) {
    // For emit_to the target is read first, so a bad target is reported before a bad event name.
    auto parsed = TargetArg(invocation, command);
    if (!parsed) return sink.Error(parsed.error().message);
    target = std::move(*parsed);
  }
  auto event = EventArg(invocation, command);
  if (!event) return sink.Error(event.error().message);
  auto payload = ArgOptionalJson(invocation, command, "payload");
  if (!payload) return sink.Error(payload.error().message);
  // A missing or null payload is delivered as JSON null.
  const Json value = payload->value_or(Json(nullptr));
  // A delivery queued behind a busy native lock returns success here, so Ok then means queued
  // rather than delivered.
  auto sent = targeted ? EmitTo(target, *event, value) : Emit(*event, value);
  if (!sent) return sink.Error(sent.error().message);
  sink.Ok();
}

}  // namespace halvora::bridge
