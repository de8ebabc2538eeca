#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include "shell/gtk/gtk_tray.h"
#include "shell/gtk/gtk_window.h"

namespace halvora::shell::gtk {

GtkShell::GtkShell() : Shell(4) {}

GtkShell::~GtkShell() {
  Cleanup();
  if (web_context_ != nullptr) g_object_unref(web_context_);
  if (GMainLoop* loop = loop_.load()) g_main_loop_unref(loop);
}

int GtkShell::Run(RunEventHandler on_event) {
  queue_.SetMainThread();
  GError* error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::string reason = error != nullptr ? error->message : "cannot open display";
    if (error != nullptr) g_error_free(error);
    // Report through window creation, like every other set-up failure.
    init_error_ = Error("failed to initialise GTK: " + reason);
  } else {
    initialized_ = true;
  }
  loop_ = g_main_loop_new(nullptr, FALSE);
  if (on_event) on_event(RunEvent::kReady);
  if (!queue_.exit_requested()) g_main_loop_run(loop_.load());
  // Tasks that were queued before the exit request still run.
  queue_.RunAll();
  if (on_event) on_event(RunEvent::kExitRequested);
  const int status = queue_.Stop();
  if (on_event) on_event(RunEvent::kExit);
  return status;
}

bool GtkShell::Exit(int status) {
  if (!queue_.RequestExit(status)) return false;
  // Quit from inside the loop: a quit issued before the loop starts
  // running would be lost. Before the loop exists, Run() sees the request.
  if (GMainLoop* loop = loop_.load()) {
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer l) {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(loop), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
  }
  return true;
}

bool GtkShell::PostToMain(Task task) {
  bool was_empty = false;
  if (!queue_.Post(std::move(task), &was_empty)) return false;
  // One idle source drains everything queued until it runs.
  if (was_empty) g_idle_add_full(G_PRIORITY_DEFAULT, DrainQueue, this, nullptr);
  return true;
}

int GtkShell::DrainQueue(void* self) {
  static_cast<GtkShell*>(self)->queue_.RunAll();
  return G_SOURCE_REMOVE;
}

bool GtkShell::IsMainThread() const { return queue_.IsMainThread(); }

Result<WebKitWebContext*> GtkShell::WebContext() {
  if (web_context_ != nullptr) return web_context_;
  const std::string base = std::string(g_get_user_data_dir()) + "/" +
                           (app_identifier().empty() ? "halvora" : app_identifier());
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" +
                            (app_identifier().empty() ? "halvora" : app_identifier());
  // Cookies and storage live under the user's data folder so that the web
  // app stays signed in between runs.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (base + "/webview").c_str(),
      "base-cache-directory", (cache + "/webview").c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Web content runs in a bubblewrap sandbox; must be set before the first
  // web process starts.
  webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  webkit_cookie_manager_set_persistent_storage(
      webkit_web_context_get_cookie_manager(web_context_),
      (base + "/webview/cookies.sqlite").c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  for (const auto& [scheme, handler] : scheme_handlers()) {
    webkit_web_context_register_uri_scheme(
        web_context_, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
          static_cast<GtkShell*>(self)->HandleSchemeRequest(request);
        },
        this, nullptr);
    // Secure, so that https pages may call it without a mixed-content
    // block; CORS-enabled, so that cross-origin pages may read replies.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  return web_context_;
}

Result<std::unique_ptr<Window>> GtkShell::CreateWindowImpl(
    const WindowConfig& config) {
  if (!initialized_) {
    return Fail(init_error_.value_or(Error("GTK is not initialised")));
  }
  auto window = GtkBackendWindow::Create(*this, config);
  if (!window) return Fail(std::move(window.error()));
  return std::unique_ptr<Window>(std::move(*window));
}

Result<std::unique_ptr<Tray>> GtkShell::CreateTrayImpl(TrayOptions options) {
  if (!initialized_) return Fail(init_error_.value_or(Error("GTK is not initialised")));
  return CreateGtkTray(*this, std::move(options));
}

Result<std::vector<Monitor>> GtkShell::AvailableMonitorsImpl() {
  if (!initialized_) return Fail(init_error_.value_or(Error("GTK is not initialised")));
  GdkDisplay* display = gdk_display_get_default();
  std::vector<Monitor> out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    const int scale = gdk_monitor_get_scale_factor(m);
    GdkRectangle g;
    GdkRectangle w;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    const char* model = gdk_monitor_get_model(m);
    const auto physical = [scale](const GdkRectangle& r) {
      return PhysicalRect{{r.x * scale, r.y * scale},
                          {static_cast<std::uint32_t>(r.width * scale),
                           static_cast<std::uint32_t>(r.height * scale)}};
    };
    out.push_back(Monitor{.name = model != nullptr ? model : "",
                          .rect = physical(g),
                          .work_area = physical(w),
                          .scale_factor = static_cast<double>(scale)});
  }
  return out;
}

}  // namespace halvora::shell::gtk
