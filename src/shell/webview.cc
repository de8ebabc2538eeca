/*
 * Provides the case-insensitive header lookup, URI path extraction for scheme requests, and the
 * web view's thread hops to its backend.
 */
#include "shell/webview.h"

#include <strings.h>

#include "shell/shell.h"

namespace halvora::shell {

const std::string* FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return &value;
    }
  }
  return nullptr;
}

std::string SchemeRequest::Path() const {
  std::string_view path = uri;
  if (auto scheme_end = path.find("://"); scheme_end != std::string_view::npos) {
    const auto slash = path.find('/', scheme_end + 3);
    path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(path.empty() ? "/" : path);
}

Result<std::string> WebView::Url() {
  return shell_.RunOnMain([this] { return UrlImpl(); });
}

Result<void> WebView::Evaluate(std::string script) {
  // On the main thread, the script runs at once. Otherwise, it is queued and success returns
  // before it runs.
  if (shell_.IsMainThread()) return EvaluateImpl(script);
  // Looked up again on the main thread: by then the window may be closed.
  return shell_.EvaluateIn(window_label_, label_, std::move(script));
}

Result<void> WebView::Navigate(std::string url) {
  return shell_.RunOnMain([this, &url] { return NavigateImpl(url); });
}

}  // namespace halvora::shell
