/*
 * Turns the two page transports into Invocations and carries their replies back.
 * HandleSchemeRequest reads a POST on the custom scheme: the command comes from the path, the key,
 * origin and callback ids from headers, and the body is taken as bytes or JSON according to the
 * content type. Its sink answers with an HTTP response whose response header says ok or error.
 * HandleMessage decodes a posted JSON message. Its sink may be called from any thread; it finds
 * the view again on the main thread and runs a callback script there, or passes suitable replies
 * to channel_delivery_. Both transports go through router_.Dispatch, which decides whether any
 * reply is sent at all.
 */
#include "bridge/transports.h"

#include <fmt/format.h>
#include <strings.h>

#include "base/media_type.h"
#include "base/url.h"
#include "base/utf.h"
#include "shell/shell.h"

namespace halvora::bridge {
namespace {

constexpr std::size_t kJsonParseThreshold = 10240;
// Script strings this long are beyond what engines accept.
constexpr std::size_t kMaxScriptString = (std::size_t{1} << 30) - 2;


// Visible ASCII or tab: what a header value must be to be read as text.
bool IsVisibleAscii(std::string_view s) {
  // A tab is allowed; any other control byte or any non-ASCII byte makes the value unreadable as
  // text.
  for (unsigned char c : s) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

shell::SchemeResponse TextResponse(int status, std::string_view body) {
  shell::SchemeResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain");
  r.body = Bytes(body);
  return r;
}

void AddCors(shell::SchemeResponse& r) {
  // Every scheme response carries these, errors and preflight included, so a page on any origin
  // can read the response header.
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  r.headers.emplace_back("Access-Control-Expose-Headers", std::string(kResponseHeader));
}

Result<std::uint32_t> CallbackHeader(const shell::HeaderList& headers,
                                     std::string_view name, std::string_view what) {
  // A missing value, a non-text value and a non-numeric value each get their own message. A
  // leading plus is accepted by ParseCallbackId.
  const std::string* value = shell::FindHeader(headers, name);
  if (value == nullptr) return Fail(fmt::format("missing {} header", name));
  if (!IsVisibleAscii(*value)) {
    return Fail(fmt::format("{} header value must be a string", what));
  }
  auto id = ParseCallbackId(*value);
  if (!id) return Fail(fmt::format("{} header value must be a numeric string", what));
  return *id;
}

std::string EscapeSingleQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  // The result is meant for a single-quoted script literal: a quote becomes \' and a newline
  // becomes the two characters \n. All other bytes, multibyte UTF-8 included, are copied through
  // unchanged.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // U+2028 and U+2029 end a line inside older engines' string literals.
        if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
          out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// The decoder's position at the end of `text`, as the JSON reader words it.
std::string EndPosition(std::string_view text) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format(" at line {} column {}", line, column);
}

// Where `text` first opens more than kMaxJsonNesting arrays and objects
// at once, outside strings; nothing when it never does. Whatever else is
// wrong with the text is the parser's to find.
std::optional<std::size_t> TooDeepAt(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skipping the escaped character keeps an escaped quote from ending the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonNesting) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

// Parses JSON a page sent. Nesting is checked first, on the text: building
// the value (an object copies its members as it grows) and every later
// copy or serialization of it recurse once per level.
Result<Json> ParsePageJson(std::string_view text) {
  if (auto at = TooDeepAt(text)) {
    // The position reported is that of the bracket that went one level too deep.
    return Fail(fmt::format("JSON nested more than {} levels deep", kMaxJsonNesting) +
                EndPosition(text.substr(0, *at + 1)));
  }
  return ParseJson(text);
}

bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    // HTTP token characters are letters, digits and the listed symbols; an empty name is not a
    // token.
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                        std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool IsHeaderValue(std::string_view value) {
  for (unsigned char c : value) {
    // CR, LF, NUL, every other control byte except tab, and DEL are rejected, so a value cannot
    // break the header line.
    if (c == '\r' || c == '\n' || c == '\0' || (c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

Result<std::uint32_t> U32Field(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return Fail(fmt::format("missing field `{}`", name));
  // Any non-negative integer JSON number passes this check; floats and negatives fail as the wrong
  // type. A value above 4294967295, such as 4294967296, fails with the value message instead.
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
    return Fail(fmt::format("invalid type for field `{}`, expected u32", name));
  }
  const auto v = it->get<std::uint64_t>();
  if (v > 0xFFFFFFFFu) return Fail(fmt::format("invalid value for field `{}`, expected u32", name));
  return static_cast<std::uint32_t>(v);
}

struct DecodedMessage {
  Invocation invocation;
  bool custom_protocol_blocked = false;
};

Result<DecodedMessage> DecodeMessage(const std::string& text) {
  auto parsed = ParsePageJson(text);
  if (!parsed) return Fail(parsed.error());
  const Json& m = *parsed;
  if (!m.is_object()) return Fail("invalid type: expected an invocation object" + EndPosition(text));
  DecodedMessage out;
  Invocation& inv = out.invocation;
  auto cmd = m.find("cmd");
  if (cmd == m.end()) return Fail("missing field `cmd`" + EndPosition(text));
  if (!cmd->is_string()) return Fail("invalid type for field `cmd`, expected a string" + EndPosition(text));
  inv.command = cmd->get<std::string>();
  auto callback = U32Field(m, "callback");
  if (!callback) return Fail(callback.error().message + EndPosition(text));
  auto error = U32Field(m, "error");
  if (!error) return Fail(error.error().message + EndPosition(text));
  inv.callback_id = *callback;
  inv.error_id = *error;
  auto payload = m.find("payload");
  if (payload == m.end()) return Fail("missing field `payload`" + EndPosition(text));
  // The payload may be any JSON value, null included.
  inv.body = *payload;
  auto key = m.find(std::string(kInvokeKeyField));
  if (key == m.end()) return Fail(fmt::format("missing field `{}`", kInvokeKeyField) + EndPosition(text));
  if (!key->is_string()) {
    return Fail(fmt::format("invalid type for field `{}`, expected a string", kInvokeKeyField) +
                EndPosition(text));
  }
  inv.invoke_key = key->get<std::string>();
  // A null options or headers field counts as absent.
  if (auto options = m.find("options"); options != m.end() && !options->is_null()) {
    if (!options->is_object()) return Fail("invalid type for field `options`, expected a map" + EndPosition(text));
    if (auto headers = options->find("headers"); headers != options->end() && !headers->is_null()) {
      if (!headers->is_object()) return Fail("invalid type for field `headers`, expected a map" + EndPosition(text));
      for (const auto& [name, value] : headers->items()) {
        // A non-string value is rendered as JSON only to word the error, because any non-string
        // header value fails.
        const std::string value_text = value.is_string() ? value.get<std::string>() : ToJsonText(value);
        if (!value.is_string() || !IsToken(name) || !IsHeaderValue(value_text)) {
          return Fail(fmt::format("invalid header `{}` `{}`", name, value_text) + EndPosition(text));
        }
        inv.headers.emplace_back(name, value_text);
      }
    }
    if (auto blocked = options->find("customProtocolIpcBlocked");
        blocked != options->end() && !blocked->is_null()) {
      if (!blocked->is_boolean()) {
        return Fail("invalid type for field `customProtocolIpcBlocked`, expected a boolean" +
                    EndPosition(text));
      }
      out.custom_protocol_blocked = blocked->get<bool>();
    }
  }
  return out;
}

}  // namespace

// Takes one optional leading plus, then 1 to 10 decimal digits that fit in 32 bits. "4294967295"
// parses, while "4294967296" and "-1" do not. The length cap keeps the running value well within
// 64 bits.
std::optional<std::uint32_t> ParseCallbackId(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::string CallbackScript(std::uint32_t id, const std::string& json_value) {
  std::string argument = json_value;
  // Only large object or array texts are candidates; scalars and short texts always stay as
  // literals.
  if (json_value.size() > kJsonParseThreshold &&
      (json_value.front() == '{' || json_value.front() == '[')) {
    std::string escaped = EscapeSingleQuoted(json_value);
    // The page's JSON parser is much faster than the script parser on large
    // literals.
    if (escaped.size() < kMaxScriptString) argument = "JSON.parse('" + escaped + "')";
  }
  return fmt::format("window.__HALVORA__.runCallback({}, {})", id, argument);
}

void Transports::HandleSchemeRequest(shell::WebView& view, shell::SchemeRequest request,
                                     shell::SchemeResponder respond) {
  const auto finish = [&respond](shell::SchemeResponse r) {
    AddCors(r);
    respond(std::move(r));
  };
  // Preflight requests are answered at once, allowing any request header, before any key or origin
  // is checked.
  if (request.method == "OPTIONS") {
    shell::SchemeResponse r;
    r.status = 200;
    r.headers.emplace_back("Access-Control-Allow-Headers", "*");
    return finish(std::move(r));
  }
  // Every other method is refused with 405, still carrying the CORS headers.
  if (request.method != "POST") {
    return finish(TextResponse(405, "only POST and OPTIONS are allowed"));
  }
  const auto fail = [&](std::string_view message) { finish(TextResponse(500, message)); };

  Invocation inv;
  // The command: the path without its leading "/", percent-decoded.
  inv.command = Utf8Lossy(PercentDecode(request.Path().substr(1)));

  const std::string* content_type = shell::FindHeader(request.headers, "Content-Type");
  // Without a readable Content-Type the body is taken as bytes.
  std::string essence = "application/octet-stream";
  // A Content-Type that is not visible ASCII is ignored, not refused; one that is readable but
  // does not parse fails the request.
  if (content_type != nullptr && IsVisibleAscii(*content_type)) {
    auto parsed = MediaType::Parse(*content_type);
    if (!parsed) return fail("unknown content type");
    essence = parsed->Essence();
  }

  const std::string* key = shell::FindHeader(request.headers, kInvokeKeyHeader);
  if (key == nullptr) return fail(fmt::format("missing {} header", kInvokeKeyHeader));
  if (!IsVisibleAscii(*key)) return fail("invoke key header value must be a string");
  inv.invoke_key = *key;

  const std::string* origin = shell::FindHeader(request.headers, "Origin");
  if (origin == nullptr) return fail("missing Origin header");
  if (!IsVisibleAscii(*origin)) return fail("Origin header value must be a string");
  auto origin_url = Url::Parse(*origin);
  if (!origin_url) return fail("Origin header is not a valid URL");
  // The caller is recorded as the normalized Origin, which the router later classifies with
  // IsLocal.
  inv.url = origin_url->href();

  auto callback = CallbackHeader(request.headers, kCallbackHeader, "callback");
  if (!callback) return fail(callback.error().message);
  inv.callback_id = *callback;
  auto error = CallbackHeader(request.headers, kErrorHeader, "error");
  if (!error) return fail(error.error().message);
  inv.error_id = *error;

  // Only these two essences are accepted. The comparison uses the parsed essence, not the raw
  // header text.
  if (essence == "application/octet-stream") {
    inv.body = std::move(request.body);
  } else if (essence == "application/json") {
    if (request.body.empty()) {
      // An empty JSON body means an empty argument object.
      inv.body = Json::object();
    } else {
      auto body = ParsePageJson(std::string_view(
          reinterpret_cast<const char*>(request.body.data()), request.body.size()));
      if (!body) return fail(body.error().message);
      inv.body = std::move(*body);
    }
  } else {
    // This branch is reached only with a readable Content-Type, since without one the essence
    // stays octet-stream.
    return fail(fmt::format("content type {} is not implemented", *content_type));
  }
  // The request headers travel with the invocation so handlers can read them, such as the
  // channel-id header of a fetch.
  inv.headers = std::move(request.headers);

  // The responder moves into the sink, so the HTTP response goes out only when a handler replies.
  ReplySink sink([respond = std::move(respond)](InvocationReply reply) {
    shell::SchemeResponse r;
    r.status = 200;
    switch (reply.kind) {
      case InvocationReply::Kind::kJson:
        r.headers.emplace_back(std::string(kResponseHeader), "ok");
        r.headers.emplace_back("Content-Type", "application/json");
        r.body = Bytes(reply.json);
        break;
      case InvocationReply::Kind::kRaw:
        r.headers.emplace_back(std::string(kResponseHeader), "ok");
        r.headers.emplace_back("Content-Type", "application/octet-stream");
        r.body = std::move(reply.bytes);
        break;
      // Errors still use status 200; the page tells them apart by the response header.
      case InvocationReply::Kind::kError:
        r.headers.emplace_back(std::string(kResponseHeader), "error");
        r.headers.emplace_back("Content-Type", "application/json");
        r.body = Bytes(ToJsonText(reply.error));
        break;
    }
    AddCors(r);
    respond(std::move(r));
  });
  router_.Dispatch(view, std::move(inv), std::move(sink));
}

void Transports::HandleMessage(shell::WebView& view, const std::string& text,
                               const std::string& page_url) {
  auto decoded = DecodeMessage(text);
  if (!decoded) {
    // The page has no callback to run for a message it could not name; its
    // console is the only place to tell.
    (void)view.Evaluate("console.error(" + ToJsonText(Json(decoded.error().message)) + ")");
    return;
  }
  Invocation inv = std::move(decoded->invocation);
  // Message callers are identified by the page's address rather than by an Origin header.
  inv.url = page_url;
  const bool blocked = decoded->custom_protocol_blocked;
  // Replies to the fetch command itself never go back through channel delivery, since they are the
  // data a channel asked for.
  const bool fetch_command = inv.command == channel_fetch_command_;
  const std::uint32_t callback = inv.callback_id;
  const std::uint32_t error = inv.error_id;
  // Runs on the main thread with the calling view, if it still exists.
  auto deliver = [callback, error, blocked, fetch_command,
                  delivery = channel_delivery_](shell::WebView& target,
                                                InvocationReply reply) {
    switch (reply.kind) {
      case InvocationReply::Kind::kError:
        (void)target.Evaluate(CallbackScript(error, ToJsonText(reply.error)));
        return;
      case InvocationReply::Kind::kJson:
        // Only non-empty object or array JSON goes to channel delivery, and only when the page has
        // not reported the custom scheme blocked. Scalars are always evaluated inline.
        if (delivery && !fetch_command && !blocked && !reply.json.empty() &&
            (reply.json.front() == '{' || reply.json.front() == '[')) {
          return delivery(target, callback, std::move(reply));
        }
        (void)target.Evaluate(CallbackScript(callback, reply.json));
        return;
      case InvocationReply::Kind::kRaw:
        if (delivery && !fetch_command && !blocked) {
          return delivery(target, callback, std::move(reply));
        }
        (void)target.Evaluate(CallbackScript(callback, ToJsonText(Json(reply.bytes))));
        return;
    }
  };
  // A reply may come from a worker long after the message: the view is
  // found again by its labels on the main thread, and a view that has gone
  // away gets nothing.
  shell::Shell& shell = view.shell();
  // The view is captured by its labels, not by pointer. The shell is captured by reference, so it
  // has to outlive any reply still pending.
  ReplySink sink([&shell, window = view.window_label(), label = view.label(),
                  deliver](InvocationReply reply) {
    auto on_main = [&shell, window, label, deliver, reply = std::move(reply)]() mutable {
      if (shell::WebView* v = shell.FindWebView(window, label)) deliver(*v, std::move(reply));
    };
    // On the main thread the reply runs at once; otherwise it is posted there, and a failed post
    // is ignored, so that reply is lost.
    if (shell.IsMainThread()) {
      on_main();
    } else {
      (void)shell.PostToMain(std::move(on_main));
    }
  });
  router_.Dispatch(view, std::move(inv), std::move(sink));
}

}  // namespace halvora::bridge
