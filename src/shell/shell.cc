/*
 * Keeps the portable state behind the platform backends: scheme handlers, the message handler,
 * injected scripts, the window-event sink, and the windows and trays it owns. Creation and queries
 * that must run on the main thread go through RunOnMain, while the backend's Impl methods do the
 * platform work. Windows and trays are handed out as raw pointers into owned storage; a window is
 * freed when its close goes through, and everything is freed in Cleanup.
 */
#include "shell/shell.h"

#include <algorithm>
#include <cstdio>

namespace halvora::shell {

Shell::Shell(std::size_t worker_threads)
    : workers_(worker_threads, "halvora-worker") {}

Shell::~Shell() = default;

void Shell::RegisterSchemeHandler(std::string scheme, SchemeHandler handler) {
  scheme_handlers_.emplace_back(std::move(scheme), std::move(handler));
}

void Shell::SetMessageHandler(MessageHandler handler) {
  message_handler_ = std::move(handler);
}

void Shell::AddInjectedScript(InjectedScript script) {
  injected_scripts_.push_back(std::move(script));
}

void Shell::SetWindowEventSink(WindowEventSink sink) {
  window_event_sink_ = std::move(sink);
}

Result<Window*> Shell::CreateWindow(const WindowConfig& config) {
  // The duplicate check and the insert both run on the main thread, so two callers with one label
  // cannot both pass. Capturing `config` by reference works because RunOnMain waits for the
  // result.
  return RunOnMain([&]() -> Result<Window*> {
    if (std::any_of(windows_.begin(), windows_.end(),
                    [&](const auto& w) { return w->label() == config.label; })) {
      return Fail("a window with label \"" + config.label + "\" already exists");
    }
    auto window = CreateWindowImpl(config);
    if (!window) return Fail(std::move(window.error()));
    windows_.push_back(std::move(*window));
    return windows_.back().get();
  });
}

Window* Shell::GetWindow(std::string_view label) {
  for (const auto& w : windows_) {
    if (w->label() != label) continue;
    for (WebView* view : w->webviews()) {
      // Returns at once without looking at later windows, since labels are kept unique by
      // CreateWindow.
      if (view->label() != label) return nullptr;
    }
    return w.get();
  }
  return nullptr;
}

std::vector<Window*> Shell::Windows() {
  std::vector<Window*> out;
  out.reserve(windows_.size());
  for (const auto& w : windows_) out.push_back(w.get());
  return out;
}

WebView* Shell::FindWebView(std::string_view window_label,
                            std::string_view webview_label) {
  Window* w = GetWindow(window_label);
  if (w == nullptr) return nullptr;
  for (WebView* v : w->webviews()) {
    if (v->label() == webview_label) return v;
  }
  return nullptr;
}

Result<void> Shell::EvaluateIn(std::string window_label, std::string webview_label,
                               std::string script) {
  if (IsMainThread()) {
    WebView* view = FindWebView(window_label, webview_label);
    // A web view that is already gone counts as success, as in the posted path below.
    return view == nullptr ? Result<void>() : view->Evaluate(std::move(script));
  }
  // Fire and forget: a worker sending a reply must not wait for the page.
  if (!PostToMain([this, window = std::move(window_label), label = std::move(webview_label),
                   script = std::move(script)]() mutable {
        if (WebView* view = FindWebView(window, label)) (void)view->Evaluate(std::move(script));
      })) {
    return Fail("the event loop is gone");
  }
  return {};
}

Result<std::vector<Monitor>> Shell::AvailableMonitors() {
  return RunOnMain([this] { return AvailableMonitorsImpl(); });
}

Result<Tray*> Shell::CreateTray(TrayOptions options) {
  return RunOnMain([&]() -> Result<Tray*> {
    if (GetTray(options.id) != nullptr) {
      return Fail("a tray with id \"" + options.id + "\" already exists");
    }
    auto tray = CreateTrayImpl(std::move(options));
    if (!tray) return Fail(std::move(tray.error()));
    trays_.push_back(std::move(*tray));
    return trays_.back().get();
  });
}

Tray* Shell::GetTray(std::string_view id) {
  for (const auto& t : trays_) {
    if (t->id() == id) return t.get();
  }
  return nullptr;
}

void Shell::Cleanup() {
  for (const auto& tray : trays_) {
    if (!tray->Remove()) std::fputs("Error removing system tray icon\n", stderr);
  }
  trays_.clear();
  windows_.clear();
  workers_.Shutdown();
}

void Shell::EmitWindowEvent(Window& window, const WindowEvent& event) {
  if (window_event_sink_) window_event_sink_(window, event);
}

bool Shell::HandleCloseRequest(Window& window) {
  window_event::CloseRequested close;
  EmitWindowEvent(window, close);
  // A listener that prevented the request keeps the window; nothing is destroyed and no Destroyed
  // event is sent.
  if (close.request.prevented()) return false;
  EmitWindowEvent(window, window_event::Destroyed{});
  // The erase frees the window itself, so `window` must not be used after this line.
  std::erase_if(windows_, [&](const auto& w) { return w.get() == &window; });
  return true;
}

}  // namespace halvora::shell
