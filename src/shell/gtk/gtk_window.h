/*
 * Declares the GTK and WebKit backends for a window and the one web view it holds.
 * GtkBackendWindow owns a GtkWidget top-level window and a GtkBackendWebView wrapping a
 * WebKitWebView, and it fills in the base class's *Impl hooks for showing, focusing, sizing and
 * state. Static callbacks take the object as their `gpointer self`, the usual GLib signal-handler
 * pattern. The window keeps the last position, size, scale and state flags it has seen, and it
 * tracks an ongoing file drag over the web view in `drag_`.
 */
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/gtk/gtk_shell.h"

namespace halvora::shell::gtk {

// Wraps one WebKitWebView and answers the base WebView's URL, script and navigation requests
// through it.
class GtkBackendWebView final : public WebView {
 public:
  GtkBackendWebView(GtkShell& shell, const WindowConfig& config,
                    WebKitWebView* view);
  ~GtkBackendWebView() override;

  [[nodiscard]] WebKitWebView* widget() const { return view_; }
  // The object behind a WebKit view, if it is one of ours.
  static GtkBackendWebView* From(WebKitWebView* view);

 protected:
  Result<std::string> UrlImpl() override;
  Result<void> EvaluateImpl(const std::string& script) override;
  Result<void> NavigateImpl(const std::string& url) override;

 private:
  // Has the signature of a WebKitUserContentManager script-message handler, with the view object
  // passed back as `self`.
  static void OnScriptMessage(WebKitUserContentManager* manager,
                              WebKitJavascriptResult* result, gpointer self);

  GtkShell& shell_;
  WebKitWebView* view_;
};

class GtkBackendWindow final : public Window {
 public:
  // The constructor is private, so Create is the only way to build a window, and a failure comes
  // back as an error rather than as a half-built object.
  static Result<std::unique_ptr<GtkBackendWindow>> Create(
      GtkShell& shell, const WindowConfig& config);
  ~GtkBackendWindow() override;

  // Each window holds exactly one web view.
  std::vector<WebView*> webviews() override { return {webview_.get()}; }

 protected:
  Result<void> ShowImpl() override;
  Result<void> HideImpl() override;
  Result<void> UnminimizeImpl() override;
  Result<void> SetFocusImpl() override;
  Result<void> MinimizeImpl() override;
  Result<void> MaximizeImpl() override;
  Result<void> UnmaximizeImpl() override;
  Result<void> SetDecorationsImpl(bool decorations) override;
  Result<void> SetFullscreenImpl(bool fullscreen) override;
  Result<void> SetPositionImpl(PhysicalPosition position) override;
  Result<void> SetInnerSizeImpl(PhysicalSize size) override;
  Result<WindowState> StateImpl() override;

 private:
  GtkBackendWindow(GtkShell& shell, const WindowConfig& config);
  [[nodiscard]] int Scale() const;
  void Present();

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean OnFocus(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean OnMap(GtkWidget*, GdkEvent*, gpointer self);
  static void OnScaleFactor(GObject*, GParamSpec*, gpointer self);
  static void OnThemeSetting(GObject*, GParamSpec*, gpointer self);
  static gboolean OnDragMotion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time,
                               gpointer self);
  static void OnDragLeave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
  static gboolean OnDragDrop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time,
                             gpointer self);
  static void OnDragData(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data,
                         guint info, guint time, gpointer self);
  [[nodiscard]] Theme CurrentTheme() const;
  [[nodiscard]] PhysicalPosition DragPosition(gint x, gint y) const;

  GtkShell& shell_;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<GtkBackendWebView> webview_;
  // A GDK window-state bitmask. It starts with no flags set.
  GdkWindowState state_flags_ = GdkWindowState(0);
  PhysicalPosition last_position_{};
  PhysicalSize last_size_{};
  // Starts at 1, which is the scale in use until another is seen.
  int last_scale_ = 1;
  // Focus asked for while the window was not mapped yet: given on map.
  bool focus_on_map_ = false;
  Theme theme_ = Theme::kLight;
  // A drag over the web view. The files are known only once the engine has
  // asked for the dragged data, so "entered" waits for them.
  struct Drag {
    bool active = false;
    bool entered = false;
    bool dropping = false;
    std::vector<std::string> paths;
    PhysicalPosition position;
  } drag_;
  // A GLib source id. GLib never hands out 0 as an id, so 0 here means no pending source.
  guint drag_leave_source_ = 0;
};

}  // namespace halvora::shell::gtk
