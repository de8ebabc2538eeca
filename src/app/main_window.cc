#include "app/main_window.h"

#include <variant>

namespace halvora::app {

void ShowMainWindow(shell::AppHandle& app) {
  shell::Window* window = app.shell().GetWindow(kMainWindowLabel);
  if (window == nullptr) return;
  // Focus only takes on a visible, restored window, hence this order.
  (void)window->Show();
  (void)window->Unminimize();
  (void)window->SetFocus();
}

void HideOnClose(shell::Window& window, const shell::WindowEvent& event) {
  const auto* close = std::get_if<shell::window_event::CloseRequested>(&event);
  if (close == nullptr) return;
  (void)window.Hide();
  // The handle shares its state with the shell's copy.
  shell::CloseRequest request = close->request;
  request.Prevent();
}

}  // namespace halvora::app
