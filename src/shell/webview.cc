#include "shell/webview.h"

#include "shell/shell.h"

namespace halvora::shell {

Result<std::string> WebView::Url() {
  return shell_.RunOnMain([this] { return UrlImpl(); });
}

Result<void> WebView::Evaluate(std::string script) {
  if (shell_.IsMainThread()) return EvaluateImpl(script);
  // Fire and forget: a worker sending a reply must not wait for the page.
  // The view is looked up again when the task runs: by then its window may
  // have been closed.
  Shell& shell = shell_;
  if (!shell.PostToMain([&shell, window = window_label_, view = label_,
                         script = std::move(script)] {
        Window* w = shell.GetWindow(window);
        if (w == nullptr) return;
        for (WebView* v : w->webviews()) {
          if (v->label() == view) (void)v->EvaluateImpl(script);
        }
      })) {
    return Fail("the event loop is gone");
  }
  return {};
}

Result<void> WebView::Navigate(std::string url) {
  return shell_.RunOnMain([this, &url] { return NavigateImpl(url); });
}

}  // namespace halvora::shell
