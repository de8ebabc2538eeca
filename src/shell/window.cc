/*
 * Each window request runs its backend Impl on the main thread through RunOnMain: at once when
 * called there, otherwise queued while the caller waits for the result, and failing once the event
 * loop has stopped. Arguments are captured by value, so the queued call holds its own copies. The
 * Impl's Result is returned unchanged, so a backend error reaches the caller as is.
 */
#include "shell/window.h"

#include "shell/shell.h"

namespace halvora::shell {

Result<void> Window::Show() {
  return shell_.RunOnMain([this] { return ShowImpl(); });
}
Result<void> Window::Hide() {
  return shell_.RunOnMain([this] { return HideImpl(); });
}
Result<void> Window::Unminimize() {
  return shell_.RunOnMain([this] { return UnminimizeImpl(); });
}
Result<void> Window::SetFocus() {
  return shell_.RunOnMain([this] { return SetFocusImpl(); });
}
Result<void> Window::Minimize() {
  return shell_.RunOnMain([this] { return MinimizeImpl(); });
}
Result<void> Window::Maximize() {
  return shell_.RunOnMain([this] { return MaximizeImpl(); });
}
Result<void> Window::Unmaximize() {
  return shell_.RunOnMain([this] { return UnmaximizeImpl(); });
}
Result<void> Window::SetDecorations(bool decorations) {
  return shell_.RunOnMain(
      [this, decorations] { return SetDecorationsImpl(decorations); });
}
Result<void> Window::SetFullscreen(bool fullscreen) {
  return shell_.RunOnMain(
      [this, fullscreen] { return SetFullscreenImpl(fullscreen); });
}
Result<void> Window::SetPosition(PhysicalPosition position) {
  return shell_.RunOnMain([this, position] { return SetPositionImpl(position); });
}
Result<void> Window::SetInnerSize(PhysicalSize size) {
  return shell_.RunOnMain([this, size] { return SetInnerSizeImpl(size); });
}
Result<WindowState> Window::State() {
  return shell_.RunOnMain([this] { return StateImpl(); });
}

}  // namespace halvora::shell
