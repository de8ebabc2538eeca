// The baseline for the round-trip benchmark (bench/roundtrip.py): the least
// a GTK + WebKitGTK program needs to answer a page over each of the engine's
// two ways back to native code.
//
//   - The `ipc` custom scheme: every request is answered at once with the
//     JSON text "null".
//   - The script message handler `bare`: a message is the decimal id of a
//     page callback, answered by evaluating window.__bareReply(id, null).
//
// The web context is set up the way Halvora sets up its own (sandboxed web
// process; the scheme registered as secure and CORS-enabled), so that the
// benchmark compares the bridge with the engine, not two engine settings.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

constexpr char kScheme[] = "ipc";
constexpr char kMessageHandler[] = "bare";
constexpr char kReplyBody[] = "null";

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  // A static body: nothing to copy or free per request.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(kReplyBody, sizeof kReplyBody - 1, nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, sizeof kReplyBody - 1);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page is on http://127.0.0.1, another origin: without this header it
  // may not read the reply. Content-Type goes into the list, where scripts
  // can see it.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Content-Type", "application/json");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                     gpointer view) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  // The id is parsed, never pasted: the page's text does not become script.
  errno = 0;
  char* end = nullptr;
  const unsigned long id = text != nullptr ? std::strtoul(text, &end, 10) : 0;
  const bool valid = text != nullptr && end != text && *end == '\0' && errno == 0;
  g_free(text);
  if (!valid) return;
  const std::string script = "window.__bareReply(" + std::to_string(id) + ", null)";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: %s URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, kScheme, OnSchemeRequest, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_signal_connect(content, "script-message-received::bare", G_CALLBACK(OnScriptMessage),
                   view);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
