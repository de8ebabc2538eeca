#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/gtk_instance.h"
#include "shell/main_queue.h"
#include "shell/shell.h"

// Platform types stay out of this header: only this folder's sources see
// GTK and WebKit.
typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace halvora::shell::gtk {

// The Linux desktop: GTK3 windows, WebKitGTK web views, the tray over D-Bus
// (or the older XEmbed tray), all on the GLib main loop.
class GtkShell final : public Shell {
 public:
  GtkShell();
  ~GtkShell() override;

  int Run(RunEventHandler on_event) override;
  bool Exit(int status) override;
  bool PostToMain(Task task) override;
  [[nodiscard]] bool IsMainThread() const override;
  InstanceChannel& instance_channel() override { return instance_; }

  // For this backend's windows and trays.
  using Shell::HandleCloseRequest;
  void Emit(Window& window, const WindowEvent& event) {
    EmitWindowEvent(window, event);
  }
  // The web context shared by all web views, created on first use.
  [[nodiscard]] Result<WebKitWebContext*> WebContext();
  using Shell::message_handler;
  using Shell::scheme_handlers;
  using Shell::injected_scripts;
  using Shell::default_window_icon;

 protected:
  Result<std::unique_ptr<Window>> CreateWindowImpl(
      const WindowConfig& config) override;
  Result<std::unique_ptr<Tray>> CreateTrayImpl(TrayOptions options) override;
  Result<std::vector<Monitor>> AvailableMonitorsImpl() override;

 private:
  void HandleSchemeRequest(WebKitURISchemeRequest* request);
  static int DrainQueue(void* self);

  MainQueue queue_;
  GtkInstanceChannel instance_;
  // Written before the loop runs, read by Exit() from any thread.
  std::atomic<GMainLoop*> loop_ = nullptr;

  // Why GTK could not start (no display), reported when a window is asked
  // for so that start-up fails through its usual path.
  std::optional<Error> init_error_;
  bool initialized_ = false;
  WebKitWebContext* web_context_ = nullptr;
};

}  // namespace halvora::shell::gtk
