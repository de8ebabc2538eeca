#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "shell/types.h"

namespace halvora::shell {

class Shell;
class WebView;

// The reply handle of a close request: a listener that calls Prevent()
// keeps the window open. Shared so that every listener sees one decision.
class CloseRequest {
 public:
  void Prevent() { *prevented_ = true; }
  [[nodiscard]] bool prevented() const { return *prevented_; }

 private:
  std::shared_ptr<bool> prevented_ = std::make_shared<bool>(false);
};

namespace window_event {
struct Resized {
  PhysicalSize size;
};
struct Moved {
  PhysicalPosition position;
};
struct CloseRequested {
  CloseRequest request;
};
struct Destroyed {};
struct Focused {
  bool focused;
};
struct ScaleFactorChanged {
  double scale_factor;
  PhysicalSize new_inner_size;
};
struct DragDrop {
  enum class Kind { kEnter, kOver, kDrop, kLeave } kind;
  std::vector<std::string> paths;  // for kEnter and kDrop
  PhysicalPosition position;
};
struct ThemeChanged {
  Theme theme;
};
}  // namespace window_event

using WindowEvent =
    std::variant<window_event::Resized, window_event::Moved,
                 window_event::CloseRequested, window_event::Destroyed,
                 window_event::Focused, window_event::ScaleFactorChanged,
                 window_event::DragDrop, window_event::ThemeChanged>;

// A snapshot of a window's geometry and flags, read in one request.
struct WindowState {
  PhysicalSize inner_size;
  PhysicalPosition outer_position;
  PhysicalSize outer_size;
  double scale_factor = 1.0;
  bool maximized = false;
  bool minimized = false;
  bool visible = false;
  bool decorated = true;
  bool fullscreen = false;
  bool focused = false;
};

// A top-level window. Every public request is carried out on the main
// thread: at once when called there, otherwise queued to it and waited for.
// Backends implement the *Impl hooks, which always run on the main thread.
class Window {
 public:
  Window(Shell& shell, std::string label)
      : shell_(shell), label_(std::move(label)) {}
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] Shell& shell() const { return shell_; }

  [[nodiscard]] Result<void> Show();
  [[nodiscard]] Result<void> Hide();
  [[nodiscard]] Result<void> Unminimize();
  // Brings the window to the foreground; does nothing when the window is
  // hidden, minimised or already focused.
  [[nodiscard]] Result<void> SetFocus();
  [[nodiscard]] Result<void> Minimize();
  [[nodiscard]] Result<void> Maximize();
  [[nodiscard]] Result<void> Unmaximize();
  [[nodiscard]] Result<void> SetDecorations(bool decorations);
  [[nodiscard]] Result<void> SetFullscreen(bool fullscreen);
  [[nodiscard]] Result<void> SetPosition(PhysicalPosition position);
  [[nodiscard]] Result<void> SetInnerSize(PhysicalSize size);
  [[nodiscard]] Result<WindowState> State();

  // The web views this window holds (one in this program).
  [[nodiscard]] virtual std::vector<WebView*> webviews() = 0;

 protected:
  virtual Result<void> ShowImpl() = 0;
  virtual Result<void> HideImpl() = 0;
  virtual Result<void> UnminimizeImpl() = 0;
  virtual Result<void> SetFocusImpl() = 0;
  virtual Result<void> MinimizeImpl() = 0;
  virtual Result<void> MaximizeImpl() = 0;
  virtual Result<void> UnmaximizeImpl() = 0;
  virtual Result<void> SetDecorationsImpl(bool decorations) = 0;
  virtual Result<void> SetFullscreenImpl(bool fullscreen) = 0;
  virtual Result<void> SetPositionImpl(PhysicalPosition position) = 0;
  virtual Result<void> SetInnerSizeImpl(PhysicalSize size) = 0;
  virtual Result<WindowState> StateImpl() = 0;

 private:
  Shell& shell_;
  std::string label_;
};

}  // namespace halvora::shell
