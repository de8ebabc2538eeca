#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace halvora::shell {

class Shell;

// A script run in every page before the page's own scripts.
struct InjectedScript {
  std::string source;
  // Top-level frames only: scripts holding secrets must not reach frames of
  // other origins.
  bool top_frame_only = false;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name`, compared without regard to
// case as HTTP does; nullptr when there is none.
[[nodiscard]] const std::string* FindHeader(const HeaderList& headers,
                                            std::string_view name);

// A request to a custom URI scheme, as the web engine hands it over.
struct SchemeRequest {
  std::string method;
  std::string uri;
  HeaderList headers;
  std::vector<std::uint8_t> body;

  // The URI's path, without query or fragment, still percent-encoded: "/"
  // when the URI names none.
  [[nodiscard]] std::string Path() const;
};

struct SchemeResponse {
  int status = 200;
  HeaderList headers;
  std::vector<std::uint8_t> body;
};

// Completes a scheme request. Call exactly once, from any thread.
using SchemeResponder = std::function<void(SchemeResponse)>;

class WebView;

// Runs on the main thread for each request to a registered scheme.
using SchemeHandler =
    std::function<void(WebView& view, SchemeRequest request,
                       SchemeResponder respond)>;

// Runs on the main thread for each text a page posts to the program, with
// the address of the page that posted it.
using MessageHandler = std::function<void(
    WebView& view, const std::string& text, const std::string& page_url)>;

// A web view. Its label equals its window's in this program.
class WebView {
 public:
  WebView(Shell& shell, std::string label, std::string window_label)
      : shell_(shell),
        label_(std::move(label)),
        window_label_(std::move(window_label)) {}
  virtual ~WebView() = default;
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] const std::string& window_label() const { return window_label_; }
  [[nodiscard]] Shell& shell() const { return shell_; }

  // The address of the page shown now.
  [[nodiscard]] Result<std::string> Url();
  // Runs `script` in the top frame of the current page. Callable from any
  // thread; returns once the script is queued, not when it has run.
  [[nodiscard]] Result<void> Evaluate(std::string script);
  [[nodiscard]] Result<void> Navigate(std::string url);

 protected:
  virtual Result<std::string> UrlImpl() = 0;
  virtual Result<void> EvaluateImpl(const std::string& script) = 0;
  virtual Result<void> NavigateImpl(const std::string& url) = 0;

 private:
  Shell& shell_;
  std::string label_;
  std::string window_label_;
};

}  // namespace halvora::shell
