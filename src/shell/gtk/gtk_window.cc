/*
 * Builds the GTK backend's windows, each a toplevel GtkWindow that holds one WebKit web view, and
 * connects both to the shell. Create applies the WindowConfig and wraps the view in a
 * GtkBackendWebView, which injects the shell's scripts and forwards script messages. It also
 * connects GTK signals whose handlers turn configure, focus, map, scale, theme and drag events
 * into window events through GtkShell::Emit. Custom URI schemes reach
 * GtkShell::HandleSchemeRequest, which calls the matching shell handler and answers through a
 * PendingRequest that finishes the WebKit request on the main thread. Sizes and positions pass
 * between GTK's logical pixels and physical pixels by multiplying or dividing by the integer scale
 * factor.
 */
#include "shell/gtk/gtk_window.h"

#include <gdk/gdkx.h>

#include <atomic>
#include <cmath>

namespace halvora::shell::gtk {
namespace {

// Key under which each WebKitWebView stores its GtkBackendWebView; From reads it.
constexpr char kViewKey[] = "halvora-webview";
// The name pages post messages to: window.webkit.messageHandlers.halvora.
constexpr char kMessageHandlerName[] = "halvora";

// Rows are taken as tightly packed 8-bit RGBA with alpha, width*4 bytes each: a 48 px wide icon
// gives 192-byte rows. The caller owns the returned pixbuf.
GdkPixbuf* PixbufFromRgba(const RgbaImage& image) {
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4));
  // The pixbuf keeps its own reference to the bytes, so the local reference can be dropped.
  g_bytes_unref(bytes);
  return pixbuf;
}

// Reads a request body into memory in 16 KiB chunks. A null stream gives an empty vector, and a
// read error ends the loop with what was read so far.
std::vector<std::uint8_t> ReadAll(GInputStream* stream) {
  std::vector<std::uint8_t> out;
  if (stream == nullptr) return out;
  std::uint8_t buffer[16384];
  for (;;) {
    gsize read = 0;
    if (!g_input_stream_read_all(stream, buffer, sizeof buffer, &read, nullptr,
                                 nullptr) ||
        read == 0) {
      break;
    }
    out.insert(out.end(), buffer, buffer + read);
    // read_all fills the buffer unless the stream ends, so a short chunk means end of stream and
    // saves one more call.
    if (read < sizeof buffer) break;
  }
  return out;
}

// One scheme request in flight. Finished once, on the main thread; if the
// handler drops its responder, the request is released unanswered.
class PendingRequest {
 public:
  // Takes its own reference to the request, so the request stays valid for as long as the handler
  // keeps the responder.
  PendingRequest(GtkShell& shell, WebKitURISchemeRequest* request)
      : shell_(shell), request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  // Off the main thread, the last reference is posted to the loop. On the main thread, or when
  // posting fails, it is dropped here.
  ~PendingRequest() {
    WebKitURISchemeRequest* request = request_;
    if (shell_.IsMainThread() || !shell_.PostToMain([request] { g_object_unref(request); })) {
      g_object_unref(request);
    }
  }

  void Finish(SchemeResponse response) {
    // Only the first Finish counts, even across threads; later responses are discarded.
    if (finished_.exchange(true)) return;
    // A second reference for the task, so the reply can still be sent if this object is destroyed
    // before the task runs.
    WebKitURISchemeRequest* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
    auto finish = [request, response = std::move(response)]() mutable {
      // The body is handed over, not copied: replies may be many megabytes.
      auto* body = new std::vector<std::uint8_t>(std::move(response.body));
      GBytes* bytes = g_bytes_new_with_free_func(
          body->data(), body->size(),
          [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, body);
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(
          stream, static_cast<gint64>(g_bytes_get_size(bytes)));
      webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      // Content-Type goes into the header list: set on its own, it is not
      // visible to scripts once a header list is given.
      for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
      }
      webkit_uri_scheme_response_set_http_headers(reply, headers);
      webkit_uri_scheme_request_finish_with_response(request, reply);
      g_object_unref(reply);
      g_object_unref(stream);
      g_bytes_unref(bytes);
      g_object_unref(request);
    };
    // On the main thread the reply goes out at once; otherwise it waits for the loop.
    if (shell_.IsMainThread()) {
      finish();
    } else if (!shell_.PostToMain(std::move(finish))) {
      g_object_unref(request);  // the loop is gone; the page goes with it
    }
  }

 private:
  GtkShell& shell_;
  WebKitURISchemeRequest* request_;
  std::atomic<bool> finished_ = false;
};

}  // namespace

// --- Scheme requests ---------------------------------------------------------

void GtkShell::HandleSchemeRequest(WebKitURISchemeRequest* request) {
  const std::string scheme = webkit_uri_scheme_request_get_scheme(request);
  GtkBackendWebView* view =
      GtkBackendWebView::From(webkit_uri_scheme_request_get_web_view(request));
  const SchemeHandler* handler = nullptr;
  // The loop does not stop at a match, so if two entries share a scheme, the later one wins.
  for (const auto& [name, h] : scheme_handlers()) {
    if (name == scheme) handler = &h;
  }
  // Requests from views this backend did not wrap, or for schemes with no handler, fail at once
  // with not found and never reach a handler.
  if (view == nullptr || handler == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no handler");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  SchemeRequest req;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A missing method is reported as GET.
  req.method = method != nullptr ? method : "GET";
  req.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      req.headers.emplace_back(name, value);
    }
  }
  // The body is read synchronously, before the handler sees the request.
  req.body = ReadAll(webkit_uri_scheme_request_get_http_body(request));
  // Every copy of the responder shares this object. The request is answered by the first Finish
  // and released when the last copy is destroyed.
  auto pending = std::make_shared<PendingRequest>(*this, request);
  (*handler)(*view, std::move(req), [pending](SchemeResponse response) {
    pending->Finish(std::move(response));
  });
}

// --- GtkBackendWebView -------------------------------------------------------

GtkBackendWebView::GtkBackendWebView(GtkShell& shell, const WindowConfig& config,
                                     WebKitWebView* view)
    : WebView(shell, config.label, config.label), shell_(shell), view_(view) {
  // Lets From map a WebKit view back to this wrapper. The destructor clears it, so later lookups
  // return null.
  g_object_set_data(G_OBJECT(view_), kViewKey, this);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  // Scripts are taken from the shell once, at creation. Each runs at document start, in the top
  // frame or in every frame as the script asks.
  for (const InjectedScript& script : shell.injected_scripts()) {
    WebKitUserScript* user_script = webkit_user_script_new(
        script.source.c_str(),
        script.top_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                              : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  // The detail after :: must equal kMessageHandlerName, or this handler never fires.
  g_signal_connect(content, "script-message-received::halvora",
                   G_CALLBACK(OnScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(content,
                                                              kMessageHandlerName);
}

GtkBackendWebView::~GtkBackendWebView() {
  // Disconnects by this pointer, so messages that arrive after destruction do not reach a freed
  // wrapper.
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  g_signal_handlers_disconnect_by_data(content, this);
  g_object_set_data(G_OBJECT(view_), kViewKey, nullptr);
}

// Returns null for a null view or for one without a wrapper.
GtkBackendWebView* GtkBackendWebView::From(WebKitWebView* view) {
  if (view == nullptr) return nullptr;
  return static_cast<GtkBackendWebView*>(g_object_get_data(G_OBJECT(view), kViewKey));
}

void GtkBackendWebView::OnScriptMessage(WebKitUserContentManager*,
                                        WebKitJavascriptResult* result,
                                        gpointer self) {
  auto* view = static_cast<GtkBackendWebView*>(self);
  // With no shell message handler, messages are dropped before they are converted.
  if (!view->shell_.message_handler()) return;
  // The JavaScript value is converted to its string form, so a non-string message arrives as its
  // JavaScript string conversion.
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const char* uri = webkit_web_view_get_uri(view->view_);
  view->shell_.message_handler()(*view, text != nullptr ? text : "",
                                 uri != nullptr ? uri : "");
  g_free(text);
}

Result<std::string> GtkBackendWebView::UrlImpl() {
  const char* uri = webkit_web_view_get_uri(view_);
  // Before any page has loaded, the URL is empty rather than an error.
  return std::string(uri != nullptr ? uri : "");
}

Result<void> GtkBackendWebView::EvaluateImpl(const std::string& script) {
  // Fire and forget: with no callback, script results and errors are not reported, and this always
  // succeeds.
  webkit_web_view_evaluate_javascript(view_, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

Result<void> GtkBackendWebView::NavigateImpl(const std::string& url) {
  // Loading is asynchronous; success here only means the load was requested.
  webkit_web_view_load_uri(view_, url.c_str());
  return {};
}

// --- GtkBackendWindow --------------------------------------------------------

GtkBackendWindow::GtkBackendWindow(GtkShell& shell, const WindowConfig& config)
    : Window(shell, config.label), shell_(shell) {}

Result<std::unique_ptr<GtkBackendWindow>> GtkBackendWindow::Create(
    GtkShell& shell, const WindowConfig& config) {
  // The shared web context is fetched first, so a backend that could not start fails here before
  // any widget exists.
  auto context = shell.WebContext();
  if (!context) return Fail(std::move(context.error()));
  std::unique_ptr<GtkBackendWindow> w(new GtkBackendWindow(shell, config));

  w->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Sinks the floating toplevel so this object holds its own reference. The destructor destroys
  // the widget and then drops that reference.
  g_object_ref_sink(w->window_);
  GtkWindow* win = GTK_WINDOW(w->window_);
  gtk_window_set_title(win, config.title.c_str());
  // Sizes are rounded to whole logical pixels: 799.6 by 600.4 gives 800 by 600.
  gtk_window_set_default_size(win, static_cast<int>(std::lround(config.width)),
                              static_cast<int>(std::lround(config.height)));
  // A minimum is set when either bound is given; a missing bound becomes 0.
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(config.min_width.value_or(0)));
    hints.min_height = static_cast<int>(std::lround(config.min_height.value_or(0)));
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(win, config.resizable);
  gtk_window_set_decorated(win, config.decorations);
  gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar);
  gtk_window_set_keep_above(win, config.always_on_top);
  gtk_window_set_accept_focus(win, config.focusable);
  // Centering wins over an explicit position, and a position needs both x and y.
  if (config.center) {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  } else if (config.x && config.y) {
    gtk_window_move(win, static_cast<int>(*config.x), static_cast<int>(*config.y));
  }
  if (const auto& icon = shell.default_window_icon()) {
    GdkPixbuf* pixbuf = PixbufFromRgba(*icon);
    gtk_window_set_icon(win, pixbuf);
    g_object_unref(pixbuf);
  }

  // Each window gets its own content manager, so injected scripts and the message handler belong
  // to one view. The view keeps the manager after the local reference is dropped.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  // Developer tools stay off unless devtools is set to true.
  if (config.devtools.value_or(false)) {
    webkit_settings_set_enable_developer_extras(settings, TRUE);
  }
  if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
  gtk_container_add(GTK_CONTAINER(w->window_), GTK_WIDGET(view));
  w->webview_ = std::make_unique<GtkBackendWebView>(shell, config, view);

  // Every window handler gets the raw pointer as its data; the destructor disconnects them by that
  // pointer.
  g_signal_connect(w->window_, "delete-event", G_CALLBACK(OnDelete), w.get());
  g_signal_connect(w->window_, "configure-event", G_CALLBACK(OnConfigure), w.get());
  g_signal_connect(w->window_, "window-state-event", G_CALLBACK(OnWindowState), w.get());
  g_signal_connect(w->window_, "focus-in-event", G_CALLBACK(OnFocus), w.get());
  g_signal_connect(w->window_, "focus-out-event", G_CALLBACK(OnFocus), w.get());
  g_signal_connect(w->window_, "map-event", G_CALLBACK(OnMap), w.get());
  g_signal_connect(w->window_, "notify::scale-factor", G_CALLBACK(OnScaleFactor), w.get());
  // The GTK settings object is global and outlives windows, which is why the destructor must
  // disconnect these two handlers.
  GtkSettings* settings_object = gtk_settings_get_default();
  g_signal_connect(settings_object, "notify::gtk-application-prefer-dark-theme",
                   G_CALLBACK(OnThemeSetting), w.get());
  g_signal_connect(settings_object, "notify::gtk-theme-name", G_CALLBACK(OnThemeSetting), w.get());
  // The initial theme is recorded, so OnThemeSetting emits only on a real change.
  w->theme_ = w->CurrentTheme();
  if (config.drag_drop_enabled) {
    // Connected ahead of the engine's own handlers, which still run: the
    // page keeps its own drag and drop.
    g_signal_connect(view, "drag-motion", G_CALLBACK(OnDragMotion), w.get());
    g_signal_connect(view, "drag-leave", G_CALLBACK(OnDragLeave), w.get());
    g_signal_connect(view, "drag-drop", G_CALLBACK(OnDragDrop), w.get());
    g_signal_connect(view, "drag-data-received", G_CALLBACK(OnDragData), w.get());
  }

  if (config.maximized) gtk_window_maximize(win);
  if (config.fullscreen) gtk_window_fullscreen(win);
  // The page starts loading before the window is shown.
  webkit_web_view_load_uri(view, config.url.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (config.visible) {
    gtk_widget_show(w->window_);
    // Focus waits for the map-event, which OnMap handles.
    if (config.focus) w->focus_on_map_ = true;
  }
  return w;
}

GtkBackendWindow::~GtkBackendWindow() {
  if (window_ == nullptr) return;
  // A pending deferred drag leave would call back into this object, so it is removed first.
  // Handlers on the global settings, the view and the window are disconnected for the same reason.
  if (drag_leave_source_ != 0) g_source_remove(drag_leave_source_);
  g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), this);
  if (webview_) g_signal_handlers_disconnect_by_data(webview_->widget(), this);
  g_signal_handlers_disconnect_by_data(window_, this);
  // The web view wrapper is destroyed before the widget, since its destructor still uses the
  // view's content manager.
  webview_.reset();
  // Destroys the widget, then drops the reference taken by ref_sink in Create.
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

// GTK's integer factor between logical and physical pixels.
int GtkBackendWindow::Scale() const { return gtk_widget_get_scale_factor(window_); }

void GtkBackendWindow::Present() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  // Outside X11 the request falls back to the current time.
  guint32 time = GDK_CURRENT_TIME;
  // A re-shown window is mapped but not raised by the window manager unless
  // the request carries a real server timestamp.
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    time = gdk_x11_get_server_time(gdk_window);
  }
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
}

gboolean GtkBackendWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkBackendWindow*>(self);
  // The window is ours to destroy; when no listener keeps it, the shell
  // destroys this object, so nothing here may touch `w` afterwards.
  w->shell_.HandleCloseRequest(*w);
  // TRUE stops GTK's default handling, so GTK does not destroy the widget itself.
  return TRUE;
}

gboolean GtkBackendWindow::OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* w = static_cast<GtkBackendWindow*>(self);
  // Configure fires for many reasons. last_position_ and last_size_ limit Moved and Resized to
  // real changes, measured in physical units.
  auto state = w->StateImpl();
  if (!state) return FALSE;
  if (state->outer_position != w->last_position_) {
    w->last_position_ = state->outer_position;
    w->shell_.Emit(*w, window_event::Moved{state->outer_position});
  }
  if (state->inner_size != w->last_size_) {
    w->last_size_ = state->inner_size;
    w->shell_.Emit(*w, window_event::Resized{state->inner_size});
  }
  // FALSE lets GTK's own configure handling continue.
  return FALSE;
}

gboolean GtkBackendWindow::OnWindowState(GtkWidget*, GdkEventWindowState* event,
                                         gpointer self) {
  // Cached for StateImpl and SetFocusImpl, which read maximized, minimized and fullscreen from it.
  static_cast<GtkBackendWindow*>(self)->state_flags_ = event->new_window_state;
  return FALSE;
}

gboolean GtkBackendWindow::OnFocus(GtkWidget*, GdkEventFocus* event, gpointer self) {
  auto* w = static_cast<GtkBackendWindow*>(self);
  // Both focus-in and focus-out call this; the in field tells which one it is.
  w->shell_.Emit(*w, window_event::Focused{event->in != 0});
  return FALSE;
}

gboolean GtkBackendWindow::OnMap(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkBackendWindow*>(self);
  // One-shot flag, set by Create or SetFocusImpl when focus was asked for before the window was
  // mapped.
  if (w->focus_on_map_) {
    w->focus_on_map_ = false;
    w->Present();
  }
  return FALSE;
}

void GtkBackendWindow::OnScaleFactor(GObject*, GParamSpec*, gpointer self) {
  auto* w = static_cast<GtkBackendWindow*>(self);
  // Emits only when the factor changes, and reports the inner size in the new physical units: 800
  // by 600 logical at factor 2 gives 1600 by 1200.
  const int scale = w->Scale();
  if (scale == w->last_scale_) return;
  w->last_scale_ = scale;
  auto state = w->StateImpl();
  w->shell_.Emit(*w, window_event::ScaleFactorChanged{
                         static_cast<double>(scale),
                         state ? state->inner_size : PhysicalSize{}});
}

Theme GtkBackendWindow::CurrentTheme() const {
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
               "gtk-theme-name", &name, nullptr);
  std::string theme_name = name != nullptr ? name : "";
  g_free(name);
  // Dark variants of a theme are named "<theme>-dark" or "<theme>:dark".
  const bool dark_name = theme_name.size() > 5 &&
                         (theme_name.ends_with("-dark") || theme_name.ends_with(":dark"));
  return prefer_dark || dark_name ? Theme::kDark : Theme::kLight;
}

// Both watched settings call this; it emits only when the computed theme differs from the last
// one.
void GtkBackendWindow::OnThemeSetting(GObject*, GParamSpec*, gpointer self) {
  auto* w = static_cast<GtkBackendWindow*>(self);
  const Theme theme = w->CurrentTheme();
  if (theme == w->theme_) return;
  w->theme_ = theme;
  w->shell_.Emit(*w, window_event::ThemeChanged{theme});
}

// Converts logical drag coordinates to physical: (10, 20) at scale 2 gives (20, 40).
PhysicalPosition GtkBackendWindow::DragPosition(gint x, gint y) const {
  const int scale = Scale();
  return {x * scale, y * scale};
}

gboolean GtkBackendWindow::OnDragMotion(GtkWidget*, GdkDragContext*, gint x, gint y, guint,
                                        gpointer self) {
  auto* w = static_cast<GtkBackendWindow*>(self);
  // A motion cancels a pending deferred leave.
  if (w->drag_leave_source_ != 0) {
    // Left and came back before the leave was reported: one drag still.
    g_source_remove(w->drag_leave_source_);
    w->drag_leave_source_ = 0;
  }
  Drag& d = w->drag_;
  d.position = w->DragPosition(x, y);
  // The first motion of a drag starts a fresh record, dropping any paths or flags left over from
  // before.
  if (!d.active) d = Drag{.active = true, .position = d.position};
  // Over is sent only after OnDragData has sent Enter, so listeners always see Enter first.
  if (d.entered) w->shell_.Emit(*w, window_event::DragDrop{window_event::DragDrop::Kind::kOver,
                                                            d.paths, d.position});
  return FALSE;
}

void GtkBackendWindow::OnDragLeave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
  auto* w = static_cast<GtkBackendWindow*>(self);
  // A drop is announced by a leave first: wait a turn of the loop to see
  // which one this is.
  if (w->drag_leave_source_ != 0) return;
  // GTK emits drag-leave just before drag-drop. The idle runs after drag-drop has set dropping, so
  // a drop is not reported as a leave.
  w->drag_leave_source_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* win = static_cast<GtkBackendWindow*>(data);
        win->drag_leave_source_ = 0;
        // When no drop follows, the record is reset, and Leave is sent only if Enter was sent.
        if (!win->drag_.dropping) {
          const bool entered = win->drag_.entered;
          win->drag_ = Drag{};
          if (entered) {
            win->shell_.Emit(*win, window_event::DragDrop{window_event::DragDrop::Kind::kLeave,
                                                          {}, {}});
          }
        }
        return G_SOURCE_REMOVE;
      },
      w);
}

gboolean GtkBackendWindow::OnDragDrop(GtkWidget*, GdkDragContext*, gint x, gint y, guint,
                                      gpointer self) {
  auto* w = static_cast<GtkBackendWindow*>(self);
  // Marks the drop for the pending idle and for OnDragData; returning FALSE lets the engine's own
  // handler run too.
  w->drag_.dropping = true;
  w->drag_.position = w->DragPosition(x, y);
  return FALSE;
}

void GtkBackendWindow::OnDragData(GtkWidget*, GdkDragContext*, gint x, gint y,
                                  GtkSelectionData* data, guint, guint, gpointer self) {
  auto* w = static_cast<GtkBackendWindow*>(self);
  Drag& d = w->drag_;
  // Paths are replaced only when the data carries URIs. URIs that are not local files yield no
  // path and are skipped.
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    d.paths.clear();
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        d.paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  using Kind = window_event::DragDrop::Kind;
  // A drop ends the drag. The values are copied out because the record is reset before Emit.
  if (d.dropping) {
    const auto paths = d.paths;
    const auto position = d.position;
    d = Drag{};
    w->shell_.Emit(*w, window_event::DragDrop{Kind::kDrop, paths, position});
  } else if (d.active && !d.entered) {
    d.entered = true;
    d.position = w->DragPosition(x, y);
    w->shell_.Emit(*w, window_event::DragDrop{Kind::kEnter, d.paths, d.position});
  }
}

Result<void> GtkBackendWindow::ShowImpl() {
  gtk_widget_show(window_);
  return {};
}

Result<void> GtkBackendWindow::HideImpl() {
  gtk_widget_hide(window_);
  return {};
}

Result<void> GtkBackendWindow::UnminimizeImpl() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Result<void> GtkBackendWindow::SetFocusImpl() {
  // Nothing happens when the window is hidden, minimized or already active. A window that is shown
  // but not yet mapped defers focus to OnMap instead.
  if (!gtk_widget_get_visible(window_) ||
      (state_flags_ & GDK_WINDOW_STATE_ICONIFIED) != 0 ||
      gtk_window_is_active(GTK_WINDOW(window_))) {
    // Shown a moment ago and not mapped yet: focus it once it is.
    if (gtk_widget_get_visible(window_) && !gtk_widget_get_mapped(window_)) {
      focus_on_map_ = true;
    }
    return {};
  }
  // A visible, inactive window that is not yet mapped defers focus the same way.
  if (!gtk_widget_get_mapped(window_)) {
    focus_on_map_ = true;
    return {};
  }
  Present();
  return {};
}

Result<void> GtkBackendWindow::MinimizeImpl() {
  gtk_window_iconify(GTK_WINDOW(window_));
  return {};
}

Result<void> GtkBackendWindow::MaximizeImpl() {
  gtk_window_maximize(GTK_WINDOW(window_));
  return {};
}

Result<void> GtkBackendWindow::UnmaximizeImpl() {
  gtk_window_unmaximize(GTK_WINDOW(window_));
  return {};
}

Result<void> GtkBackendWindow::SetDecorationsImpl(bool decorations) {
  gtk_window_set_decorated(GTK_WINDOW(window_), decorations);
  return {};
}

Result<void> GtkBackendWindow::SetFullscreenImpl(bool fullscreen) {
  if (fullscreen) {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
  return {};
}

Result<void> GtkBackendWindow::SetPositionImpl(PhysicalPosition position) {
  const int scale = Scale();
  // Physical to logical by integer division: (1001, 500) at scale 2 becomes (500, 250), and the
  // odd pixel is dropped.
  gtk_window_move(GTK_WINDOW(window_), position.x / scale, position.y / scale);
  return {};
}

Result<void> GtkBackendWindow::SetInnerSizeImpl(PhysicalSize size) {
  const int scale = Scale();
  // Same conversion as SetPositionImpl, with width and height narrowed to int first.
  gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(size.width) / scale,
                    static_cast<int>(size.height) / scale);
  return {};
}

Result<WindowState> GtkBackendWindow::StateImpl() {
  // Every size and position comes out in physical pixels.
  const int scale = Scale();
  WindowState s;
  s.scale_factor = scale;
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  s.inner_size = {static_cast<std::uint32_t>(width * scale),
                  static_cast<std::uint32_t>(height * scale)};
  // Until the widget has a GdkWindow, the outer size falls back to the inner size and the position
  // keeps its default.
  s.outer_size = s.inner_size;
  if (GdkWindow* gdk_window = gtk_widget_get_window(window_)) {
    GdkRectangle frame;
    // Frame extents include the window manager's decorations, so the outer box can be larger than
    // the inner size.
    gdk_window_get_frame_extents(gdk_window, &frame);
    s.outer_position = {frame.x * scale, frame.y * scale};
    s.outer_size = {static_cast<std::uint32_t>(frame.width * scale),
                    static_cast<std::uint32_t>(frame.height * scale)};
  }
  // These come from flags cached by OnWindowState, so they reflect the last window-state-event
  // received.
  s.maximized = (state_flags_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  s.minimized = (state_flags_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.fullscreen = (state_flags_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // Visible means GTK's shown flag, not whether the window is mapped on screen.
  s.visible = gtk_widget_get_visible(window_);
  s.decorated = gtk_window_get_decorated(GTK_WINDOW(window_));
  s.focused = gtk_window_is_active(GTK_WINDOW(window_));
  return s;
}

}  // namespace halvora::shell::gtk
