// libFuzzer target for the custom-scheme transport: arbitrary requests to
// "ipc:" go through a headless web view to Transports::HandleSchemeRequest,
// and the handler answers at once, later from a worker, or throws. Beyond
// the sanitizers' checks it traps when:
//   - the responder is called more than once;
//   - no response comes although the router never dropped the request for
//     a wrong invoke key, or one comes although it did;
//   - a status is other than 200, 405 or 500, or a response lacks
//     "Access-Control-Allow-Origin: *";
//   - OPTIONS is not answered 200, another method than POST not 405, or a
//     request refused before the router not 500;
//   - a request the router accepted gets other than what its handler sent
//     (or, without one, an error reply);
//   - a well-formed request built with the right key never reaches the
//     router.
//
// It also checks that a JSON body nested deeper than kMaxJsonNesting is
// refused before the router, and that one within it, well-formed, is not.
//
// Input: a flag byte, a nesting byte, then fields separated by NUL bytes:
// method, path, header name and value pairs, and the body last. A header
// value "$KEY" stands for the right invoke key; a one-byte header name from
// \x01 to \x05 for one of the bridge's own headers. Flags, low bit first:
// four bits choose the handler's answer; the access check grants; the
// bridge's good headers follow the input's (which, coming first, win); the
// good Origin is the program's own page rather than a remote one; the path
// is taken as the whole URI after "ipc:" rather than after
// "ipc://localhost/". A nesting byte other than 0 puts the body inside that
// many arrays (WrapDepth), in an object with a key after it:
// {"deep":[[...body...]],"after":1}. Deep enough, that takes more stack
// than any thread has to parse or copy recursively.

#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_harness.h"

namespace {

using halvora::Json;
using halvora::ParseJson;
using halvora::bridge::InvocationReply;
using halvora::bridge::kMaxJsonNesting;
using halvora::bridge::fuzzing::BehaviourOf;
using halvora::bridge::fuzzing::Bridge;
using halvora::bridge::fuzzing::Check;
using halvora::bridge::fuzzing::Depth;
using halvora::bridge::fuzzing::ExpectedJson;
using halvora::bridge::fuzzing::Fields;
using halvora::bridge::fuzzing::kKey;
using halvora::bridge::fuzzing::kLocalPage;
using halvora::bridge::fuzzing::kRemotePage;
using halvora::bridge::fuzzing::WithKey;
using halvora::bridge::fuzzing::WrapDepth;
using halvora::bridge::fuzzing::Wrapped;
namespace shell = halvora::shell;

constexpr std::string_view kBridgeHeaders[] = {
    "Content-Type", "Origin", "Halvora-Callback", "Halvora-Error",
    "Halvora-Invoke-Key"};

std::string HeaderName(std::string_view field) {
  if (field.size() == 1 && field[0] >= 1 && field[0] <= 5) {
    return std::string(kBridgeHeaders[field[0] - 1]);
  }
  return std::string(field);
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

const std::string* Find(const shell::HeaderList& headers,
                        std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Collects the responses of one request; workers answer too.
struct Responses {
  std::mutex mutex;
  int calls = 0;
  shell::SchemeResponse last;
};

Bridge* bridge = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bridge = new Bridge();  // lives for the whole run, like the program's
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const bool grant = (flags & 0x10) != 0;
  const bool good_headers = (flags & 0x20) != 0;
  const bool local_origin = (flags & 0x40) != 0;
  const bool whole_uri = (flags & 0x80) != 0;
  const std::size_t wrap = WrapDepth(data[1]);
  const auto fields = Fields(
      std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));

  shell::SchemeRequest request;
  request.method = std::string(fields[0]);
  const std::string_view path =
      fields.size() > 1 ? fields[1] : std::string_view();
  request.uri = whole_uri ? "ipc:" + std::string(path)
                          : "ipc://localhost/" + std::string(path);
  std::string_view inner;
  if (fields.size() > 2) {
    inner = fields.back();
    for (std::size_t i = 2; i + 1 < fields.size(); i += 2) {
      request.headers.emplace_back(
          HeaderName(fields[i]),
          i + 2 < fields.size() ? WithKey(fields[i + 1]) : "");
    }
  }
  const std::string body =
      wrap == 0 ? std::string(inner)
                : "{\"deep\":" + Wrapped(inner, wrap) + ",\"after\":1}";
  request.body.assign(body.begin(), body.end());

  // Whether the request is well-formed by construction: the good headers
  // decide every bridge header and the body fits the content type. The
  // body's nesting comes from its parts: the input spells out only the
  // inner part.
  bool headers_decided = good_headers && request.method == "POST";
  const bool json = !body.empty() && (body[0] == '{' || body[0] == '[');
  auto parsed_inner = json ? ParseJson(inner) : halvora::Result<Json>(Json());
  const std::size_t nesting =
      !parsed_inner ? 0 : (wrap == 0 ? 0 : 1 + wrap) + Depth(*parsed_inner);
  if (good_headers) {
    for (const auto& header : request.headers) {
      for (std::string_view own : kBridgeHeaders) {
        if (SameName(header.first, own)) headers_decided = false;
      }
    }
    request.headers.emplace_back(
        "Content-Type", json ? "application/json" : "application/octet-stream");
    request.headers.emplace_back("Origin", local_origin
                                               ? "halvora-app://localhost"
                                               : "http://127.0.0.1:47800");
    request.headers.emplace_back("Halvora-Callback", "17");
    request.headers.emplace_back("Halvora-Error", "+18");
    request.headers.emplace_back("Halvora-Invoke-Key", kKey);
  }
  const bool well_formed =
      headers_decided &&
      (!json || (parsed_inner && nesting <= kMaxJsonNesting));
  const bool too_deep =
      headers_decided && json && parsed_inner && nesting > kMaxJsonNesting;
  const std::string method = request.method;

  auto& view = bridge->Open(local_origin ? kLocalPage : kRemotePage,
                            BehaviourOf(flags), grant);
  auto responses = std::make_shared<Responses>();
  auto fed = view.FeedSchemeRequest(
      std::move(request), [responses](shell::SchemeResponse r) {
        std::lock_guard lock(responses->mutex);
        Check(++responses->calls == 1, "the responder was called twice");
        responses->last = std::move(r);
      });
  Check(fed.has_value(), "the ipc scheme has no handler");
  bridge->Settle();
  const auto record = bridge->record();
  bridge->Close();

  std::lock_guard lock(responses->mutex);
  Check(record.key_checks <= 1, "the invoke key was checked twice");
  Check(record.handler_calls <= 1, "the handler ran twice");
  const bool dropped = record.key_checks == 1 && !record.key_matched;
  if (dropped) {
    Check(responses->calls == 0,
          "a request with a wrong invoke key got a response");
    Check(record.handler_calls == 0,
          "a request with a wrong invoke key reached the handler");
    return 0;
  }
  Check(responses->calls == 1, "a request got no response", method);
  if (well_formed)
    Check(record.key_checks == 1,
          "a well-formed request never reached the router");
  if (too_deep)
    Check(record.key_checks == 0, "a body nested too deep reached the router");

  const shell::SchemeResponse& r = responses->last;
  Check(r.status == 200 || r.status == 405 || r.status == 500,
        "an unexpected status", std::to_string(r.status));
  const std::string* cors = Find(r.headers, "Access-Control-Allow-Origin");
  Check(cors != nullptr && *cors == "*",
        "a response without Access-Control-Allow-Origin: *");
  const std::string* outcome = Find(r.headers, "Halvora-Response");
  if (method == "OPTIONS") {
    Check(r.status == 200 && outcome == nullptr,
          "OPTIONS was not answered 200");
  } else if (method != "POST") {
    Check(r.status == 405 && outcome == nullptr,
          "a method other than POST was not refused");
  } else if (record.key_checks == 0) {
    Check(r.status == 500 && outcome == nullptr,
          "a malformed request was not refused with 500");
    Check(record.handler_calls == 0, "a malformed request reached the handler");
  } else {
    Check(r.status == 200 && outcome != nullptr,
          "an accepted request got no reply");
    const std::string body_text(r.body.begin(), r.body.end());
    const std::string* type = Find(r.headers, "Content-Type");
    Check(type != nullptr, "a reply without a Content-Type");
    if (record.sent) {
      const InvocationReply& sent = *record.sent;
      switch (sent.kind) {
        case InvocationReply::Kind::kJson:
          Check(*outcome == "ok" && *type == "application/json" &&
                    body_text == sent.json,
                "a JSON reply came back changed", body_text);
          break;
        case InvocationReply::Kind::kRaw:
          Check(*outcome == "ok" && *type == "application/octet-stream" &&
                    r.body == sent.bytes,
                "a raw reply came back changed");
          break;
        case InvocationReply::Kind::kError:
          Check(*outcome == "error" && body_text == ExpectedJson(sent),
                "an error reply came back changed", body_text);
          break;
      }
    } else {
      // The router answered for the handler: refused, unknown or thrown.
      Check(*outcome == "error",
            "a request the handler never answered succeeded");
      auto message = ParseJson(body_text);
      Check(message && message->is_string(),
            "the router's error is no JSON string", body_text);
    }
  }
  return 0;
}
