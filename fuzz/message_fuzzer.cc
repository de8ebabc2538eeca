// libFuzzer target for the message transport: arbitrary texts, and
// well-formed invocation envelopes with fuzzed fields, go through a
// headless web view to Transports::HandleMessage; the handler answers at
// once, later from a worker, or throws. Beyond the sanitizers' checks it
// traps when:
//   - a text the decoder refused yields anything but exactly one
//     console.error(...) whose argument is a JSON string, or reaches the
//     handler;
//   - a decoded invocation with a wrong invoke key yields anything at all;
//   - one with the right key yields other than exactly one reply, as one
//     window.__HALVORA__.runCallback(...) or one channel delivery, after
//     the workers have answered;
//   - that reply runs another callback than the invocation named, or
//     carries other JSON than the handler sent (through JSON.parse('...')
//     too);
//   - a well-formed envelope is refused, or one nested deeper than
//     kMaxJsonNesting is not.
//
// Input: three flag bytes, then the text. First flag byte, low bit first:
// bit 0, the page is the program's own rather than a remote one; bit 1, the
// text is an envelope built from fields (below) rather than taken as it is;
// bit 2, the access check grants; bit 3, structured replies go to a reply
// channel; bits 4 to 7 choose the handler's answer. For an envelope the
// text is fields separated by NUL bytes: cmd, callback, error, payload (JSON
// if it parses, else a string), invokeKey ("$KEY" for the right one), then
// header name and value pairs (cut down to what a header may be). The
// second flag byte: bit 0, "options" is there; bit 1, it has
// "customProtocolIpcBlocked", bit 2 its value; bit 3, an unknown field is
// there too. The third byte puts the payload inside that many arrays
// (WrapDepth), and the payload first, before the other fields: deep
// enough, that takes more stack than any thread has to parse or copy
// recursively. The second and third bytes matter only for envelopes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_harness.h"

namespace {

using halvora::Json;
using halvora::ParseJson;
using halvora::ToJsonText;
using halvora::bridge::InvocationReply;
using halvora::bridge::kMaxJsonNesting;
using halvora::bridge::fuzzing::ArgumentJson;
using halvora::bridge::fuzzing::BehaviourOf;
using halvora::bridge::fuzzing::Bridge;
using halvora::bridge::fuzzing::Check;
using halvora::bridge::fuzzing::Depth;
using halvora::bridge::fuzzing::ExpectedJson;
using halvora::bridge::fuzzing::Fields;
using halvora::bridge::fuzzing::kLocalPage;
using halvora::bridge::fuzzing::kRemotePage;
using halvora::bridge::fuzzing::WithKey;
using halvora::bridge::fuzzing::WrapDepth;
using halvora::bridge::fuzzing::Wrapped;
namespace shell = halvora::shell;

constexpr std::string_view kRunCallback = "window.__HALVORA__.runCallback(";
constexpr std::string_view kConsoleError = "console.error(";

// Any digits, wrapped into 32 bits: a valid id whatever the input.
std::uint32_t Id(std::string_view field) {
  std::uint32_t id = 0;
  for (char c : field) {
    if (c >= '0' && c <= '9')
      id = id * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return id;
}

std::string Token(std::string_view field) {
  std::string out;
  for (char c : field) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
        (c >= 'A' && c <= 'Z') ||
        std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (ok) out += c;
  }
  return out.empty() ? "x" : out;
}

std::string HeaderValue(std::string_view field) {
  std::string out;
  for (char c : field) {
    const auto u = static_cast<unsigned char>(c);
    if (u == '\t' || (u >= 32 && u != 127)) out += c;
  }
  return out;
}

// An invocation envelope built from fields, and how deeply it nests.
struct Built {
  std::string text;
  std::size_t nesting = 0;
};

Built Envelope(std::uint8_t flags, std::size_t wrap, std::string_view text) {
  const auto fields = Fields(text);
  const auto field = [&](std::size_t i) {
    return i < fields.size() ? fields[i] : std::string_view();
  };
  Json envelope = Json::object();
  envelope["cmd"] = std::string(field(0));
  envelope["callback"] = Id(field(1));
  envelope["error"] = Id(field(2));
  auto parsed = ParseJson(field(3));
  const Json payload =
      parsed ? std::move(*parsed) : Json(std::string(field(3)));
  Built built{.nesting = 1 + wrap + Depth(payload)};
  envelope["invokeKey"] = WithKey(field(4));
  if (flags & 0x01) {
    Json options = Json::object();
    Json headers = Json::object();
    for (std::size_t i = 5; i < fields.size(); i += 2) {
      headers[Token(fields[i])] = HeaderValue(field(i + 1));
    }
    options["headers"] = std::move(headers);
    if (flags & 0x02) options["customProtocolIpcBlocked"] = (flags & 0x04) != 0;
    envelope["options"] = std::move(options);
    built.nesting = std::max<std::size_t>(built.nesting, 3);
  }
  if (flags & 0x08) envelope["unknown"] = Json::array({1, 2});
  // Spliced in as text: a value that deep cannot be built or written out
  // recursively here either.
  built.text = "{\"payload\":" + Wrapped(ToJsonText(payload), wrap) + "," +
               ToJsonText(envelope).substr(1);
  return built;
}

struct Delivery {
  std::uint32_t id;
  InvocationReply reply;
};

Bridge* bridge = nullptr;
std::vector<Delivery>* deliveries = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bridge = new Bridge();  // lives for the whole run, like the program's
  deliveries = new std::vector<Delivery>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t flags = data[0];
  const bool local = (flags & 0x01) != 0;
  const bool structured = (flags & 0x02) != 0;
  const bool grant = (flags & 0x04) != 0;
  const bool channels = (flags & 0x08) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 3,
                              size - 3);
  const Built built =
      structured ? Envelope(data[1], WrapDepth(data[2]), rest) : Built();
  const std::string text = structured ? built.text : std::string(rest);
  const bool well_formed = structured && built.nesting <= kMaxJsonNesting;
  const bool too_deep = structured && built.nesting > kMaxJsonNesting;

  deliveries->clear();
  if (channels) {
    bridge->transports().SetChannelDelivery(
        [](shell::WebView&, std::uint32_t id, InvocationReply reply) {
          deliveries->push_back({id, std::move(reply)});
        });
  } else {
    bridge->transports().SetChannelDelivery({});
  }
  auto& view = bridge->Open(local ? kLocalPage : kRemotePage,
                            BehaviourOf(flags >> 4), grant);
  Check(view.FeedMessage(text).has_value(), "no message handler");
  bridge->Settle();
  const auto record = bridge->record();
  const std::vector<std::string> scripts = view.evaluated_scripts();
  bridge->Close();

  Check(record.key_checks <= 1, "the invoke key was checked twice");
  Check(record.handler_calls <= 1, "the handler ran twice");
  Check(!too_deep || record.key_checks == 0,
        "an envelope nested too deep was decoded");
  if (record.key_checks == 0) {
    Check(!well_formed, "a well-formed envelope was refused", text);
    Check(scripts.size() == 1 && deliveries->empty(),
          "a refused text did not yield exactly one evaluation", text);
    const std::string& script = scripts[0];
    Check(script.starts_with(kConsoleError) && script.ends_with(")"),
          "a refused text did not go to the console", script);
    auto message = ParseJson(std::string_view(script).substr(
        kConsoleError.size(), script.size() - kConsoleError.size() - 1));
    Check(message && message->is_string(),
          "the console message is no JSON string", script);
    return 0;
  }
  if (!record.key_matched) {
    Check(scripts.empty() && deliveries->empty(),
          "a wrong invoke key got a reply", text);
    Check(record.handler_calls == 0, "a wrong invoke key reached the handler");
    return 0;
  }
  Check(scripts.size() + deliveries->size() == 1,
        "an invocation did not get exactly one reply", text);
  if (!deliveries->empty()) {
    const Delivery& d = deliveries->front();
    Check(d.reply.kind != InvocationReply::Kind::kError,
          "an error went to a reply channel");
    if (record.sent) {
      Check(d.id == record.callback_id, "a channel reply for another callback");
      Check(ExpectedJson(d.reply) == ExpectedJson(*record.sent),
            "a channel reply came changed");
    }
    return 0;
  }
  const std::string& script = scripts[0];
  Check(script.starts_with(kRunCallback) && script.ends_with(")"),
        "a reply is no runCallback", script);
  const std::string_view call = std::string_view(script).substr(
      kRunCallback.size(), script.size() - kRunCallback.size() - 1);
  const auto comma = call.find(", ");
  Check(comma != std::string_view::npos, "a runCallback without an argument",
        script);
  const std::string id(call.substr(0, comma));
  const std::string argument = ArgumentJson(call.substr(comma + 2));
  Check(ParseJson(argument).has_value(), "a runCallback argument is no JSON",
        script);
  if (record.handler_calls == 1) {
    const bool error = record.sent
                           ? record.sent->kind == InvocationReply::Kind::kError
                           : true;  // the router's answer for it
    const std::uint32_t expected = error ? record.error_id : record.callback_id;
    Check(id == std::to_string(expected), "a reply ran another callback",
          script);
  }
  if (record.sent) {
    Check(argument == ExpectedJson(*record.sent), "a reply came changed",
          script);
  }
  return 0;
}
