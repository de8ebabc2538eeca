// The baseline for the round-trip benchmark (bench/roundtrip.py): the least
// a GTK + WebKitGTK program needs to answer a page over each of the engine's
// two ways back to native code.
//
//   - The `ipc` custom scheme: every request is answered at once with the
//     JSON text "null"; for bench/channel.py, a request for /bytes/N or
//     /json/N is answered with N bytes of the pattern the Halvora side
//     sends (raw bytes, or a JSON string N bytes long with its quotes).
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
#include <string_view>
#include <tuple>

namespace {

constexpr char kScheme[] = "ipc";
constexpr char kMessageHandler[] = "bare";
constexpr char kReplyBody[] = "null";

constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

// The body a path asks for: N bytes after "/bytes/" or "/json/", built
// once per size; the static "null" otherwise.
std::string_view BodyFor(std::string_view path, const char** content_type) {
  static std::string bytes;
  static std::string json;
  for (auto [prefix, out, is_json] : {std::tuple{std::string_view("/bytes/"), &bytes, false},
                                      std::tuple{std::string_view("/json/"), &json, true}}) {
    if (!path.starts_with(prefix)) continue;
    const std::size_t size = std::strtoull(std::string(path.substr(prefix.size())).c_str(), nullptr, 10);
    if (size < 2 || size > kMaxBody) break;
    if (out->size() != size) {
      out->resize(size);
      for (std::size_t i = 0; i < size; ++i) {
        (*out)[i] = is_json ? static_cast<char>('a' + (i - 1) % 26)
                            : static_cast<char>(static_cast<unsigned char>(i % 251));
      }
      if (is_json) out->front() = out->back() = '"';
    }
    *content_type = is_json ? "application/json" : "application/octet-stream";
    return *out;
  }
  *content_type = "application/json";
  return {kReplyBody, sizeof kReplyBody - 1};
}

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* content_type = nullptr;
  const std::string_view body = BodyFor(webkit_uri_scheme_request_get_path(request), &content_type);
  // A static body: nothing to copy or free per request.
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(),
                                                             static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page is on http://127.0.0.1, another origin: without this header it
  // may not read the reply. Content-Type goes into the list, where scripts
  // can see it.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Content-Type", content_type);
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
