/*
 * Tests the two ways a page reaches the bridge: HTTP-like requests on the custom scheme and text
 * messages from the webview, plus CallbackScript, which turns a reply into the script the page
 * runs. Scheme requests are checked header by header in a fixed order, and each refusal is a 500
 * plain-text reply that never reaches the app. Accepted requests become an Invocation, and the
 * reply kind picks the response header and content type. Messages that fail to decode yield one
 * console.error script, while replies run window.__HALVORA__.runCallback with the callback or
 * error id, or go to a channel callback when one is set. Both transports share the kMaxJsonNesting
 * cases.
 */
#include "bridge/transports.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge_fixture.h"

namespace halvora::bridge {
namespace {

using testing::BridgeFixture;
using testing::HeaderOf;
using testing::kKey;
using testing::Text;
using ::testing::HasSubstr;

// Removes every header with exactly that name, since the comparison is case-sensitive; used by
// With and to build requests lacking one header.
shell::HeaderList Without(shell::HeaderList headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return h.first == name; });
  return headers;
}

// Drops any existing header of that name before appending, so the result holds exactly one, at the
// end of the list.
shell::HeaderList With(shell::HeaderList headers, std::string name, std::string value) {
  headers = Without(std::move(headers), name);
  headers.emplace_back(std::move(name), std::move(value));
  return headers;
}

TEST(SchemeTransportTest, OptionsAndOtherMethodsNeverReachTheRouter) {
  BridgeFixture f;
  // Preflight: OPTIONS gets an empty 200 with permissive CORS headers and exposes Halvora-Response
  // so page scripts may read the reply kind.
  auto options = f.Send({.method = "OPTIONS", .uri = "ipc://localhost/set_badge"});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 200);
  EXPECT_TRUE(options->body.empty());
  EXPECT_EQ(HeaderOf(*options, "Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(HeaderOf(*options, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(HeaderOf(*options, "Access-Control-Expose-Headers"), "Halvora-Response");

  // Any other method is refused with 405, still carries Allow-Origin, and never reaches the app.
  auto get = f.Send({.method = "GET", .uri = "ipc://localhost/set_badge"});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(Text(get->body), "only POST and OPTIONS are allowed");
  EXPECT_EQ(HeaderOf(*get, "Access-Control-Allow-Origin"), "*");
  EXPECT_TRUE(f.app.seen.empty());
}

TEST(SchemeTransportTest, RefusesMalformedRequestsInOrderWithTheirMessages) {
  const shell::HeaderList good = BridgeFixture::GoodHeaders();
  struct Case {
    shell::HeaderList headers;
    std::string body;
    std::string message;
  };
  // Rows follow the order in which the transport checks a request: content type syntax, invoke
  // key, Origin, callback id, error id, then whether the type is supported. Each row breaks one
  // header of an otherwise good request, so its message shows which check ran first. An empty
  // callback, a lone "+", a minus sign and 4294967296 (one past the 32-bit range) are refused,
  // though "+7" is accepted further down.
  const std::vector<Case> cases = {
      {With(good, "Content-Type", "no slash"), "", "unknown content type"},
      {Without(good, "Halvora-Invoke-Key"), "", "missing Halvora-Invoke-Key header"},
      {With(good, "Halvora-Invoke-Key", "k\x01"), "", "invoke key header value must be a string"},
      {Without(good, "Origin"), "", "missing Origin header"},
      {With(good, "Origin", "http://a\x7f"), "", "Origin header value must be a string"},
      {With(good, "Origin", "not a url"), "", "Origin header is not a valid URL"},
      {Without(good, "Halvora-Callback"), "", "missing Halvora-Callback header"},
      {With(good, "Halvora-Callback", "\x80"), "", "callback header value must be a string"},
      {With(good, "Halvora-Callback", ""), "", "callback header value must be a numeric string"},
      {With(good, "Halvora-Callback", "+"), "", "callback header value must be a numeric string"},
      {With(good, "Halvora-Callback", "-1"), "", "callback header value must be a numeric string"},
      {With(good, "Halvora-Callback", "4294967296"), "", "callback header value must be a numeric string"},
      {Without(good, "Halvora-Error"), "", "missing Halvora-Error header"},
      {With(good, "Halvora-Error", "1e3"), "", "error header value must be a numeric string"},
      {With(good, "Content-Type", "text/html"), "", "content type text/html is not implemented"},
      // The headers are checked before the type is refused.
      {Without(With(good, "Content-Type", "text/html"), "Origin"), "", "missing Origin header"},
  };
  for (const Case& c : cases) {
    BridgeFixture f;
    auto r = f.Send(BridgeFixture::Post("set_badge", c.headers, c.body));
    ASSERT_TRUE(r) << c.message;
    EXPECT_EQ(r->status, 500) << c.message;
    EXPECT_EQ(Text(r->body), c.message);
    EXPECT_EQ(HeaderOf(*r, "Halvora-Response"), "<none>");
    EXPECT_EQ(HeaderOf(*r, "Content-Type"), "text/plain");
    EXPECT_EQ(HeaderOf(*r, "Access-Control-Allow-Origin"), "*");
    EXPECT_TRUE(f.app.seen.empty());
  }

  BridgeFixture f;
  // Valid headers with a truncated JSON body still fail with 500, and the message includes the
  // parser's "parse error".
  auto bad_json = f.Send(BridgeFixture::Post("set_badge", good, "{\"count\":"));
  ASSERT_TRUE(bad_json);
  EXPECT_EQ(bad_json->status, 500);
  EXPECT_THAT(Text(bad_json->body), HasSubstr("parse error"));
}

// JSON nested up to the limit is taken; deeper is refused before it is
// parsed. A million levels, with a member after them, used to exhaust the
// stack while parsing.
struct NestingCase {
  // The count of nested arrays inside the top-level object, so the deepest level is arrays + 1.
  std::size_t arrays;  // inside one object: one level more
  bool accepted;
};
// With kMaxJsonNesting - 1 arrays the deepest level is exactly kMaxJsonNesting and is taken, while
// one more array goes one level over. The million-level row must give the very same message as the
// one-over row.
const NestingCase kNestingCases[] = {
    {kMaxJsonNesting - 1, true},
    {kMaxJsonNesting, false},
    {1'000'000, false},
};

// Balanced brackets, depth opening and then depth closing, so the only thing wrong with the body
// is its depth.
std::string Arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The refusal, naming the bracket that went one level too deep.
std::string TooDeep(std::size_t column) {
  // Columns count from 1. After an n-character prefix, the k-th bracket sits at column n + k and
  // at level k + 1 inside the object. For example, with the 8-character prefix {"deep": the
  // kMaxJsonNesting-th bracket is at column 8 + kMaxJsonNesting and level kMaxJsonNesting + 1, the
  // first level too deep.
  return fmt::format("JSON nested more than {} levels deep at line 1 column {}",
                     kMaxJsonNesting, column);
}

TEST(SchemeTransportTest, RefusesBodiesNestedTooDeep) {
  constexpr std::string_view kOpen = R"({"deep":)";
  for (const NestingCase& c : kNestingCases) {
    BridgeFixture f;
    auto r = f.Send(BridgeFixture::Post(
        "set_badge", BridgeFixture::GoodHeaders(),
        std::string(kOpen) + Arrays(c.arrays) + R"(,"after":1})"));
    ASSERT_TRUE(r) << c.arrays;
    if (c.accepted) {
      EXPECT_EQ(r->status, 200) << c.arrays;
      EXPECT_EQ(f.app.seen.size(), 1u) << c.arrays;
    } else {
      EXPECT_EQ(r->status, 500) << c.arrays;
      // Both refused rows expect the same column, which shows the check stops at the first bracket
      // over the limit rather than reading on.
      EXPECT_EQ(Text(r->body), TooDeep(kOpen.size() + kMaxJsonNesting)) << c.arrays;
      EXPECT_TRUE(f.app.seen.empty()) << c.arrays;
    }
  }
}

TEST(SchemeTransportTest, ParsesWhatIsValidAndRepliesByKind) {
  BridgeFixture f;
  // No Content-Type: raw bytes. "+7": a callback id of 7.
  auto r = f.Send(BridgeFixture::Post(
      "set%5Fbadge",
      With(Without(BridgeFixture::GoodHeaders(), "Content-Type"), "Halvora-Callback", "+7"),
      "\x01\x02"));
  ASSERT_TRUE(r);
  ASSERT_EQ(f.app.seen.size(), 1u);
  const Invocation& inv = f.app.seen[0];
  // The path's %5F is percent-decoded, so the command arrives as set_badge. The error id 12 and
  // the url come from the default headers, and without a Content-Type the body is kept as raw
  // bytes.
  EXPECT_EQ(inv.command, "set_badge");
  EXPECT_EQ(inv.callback_id, 7u);
  EXPECT_EQ(inv.error_id, 12u);
  EXPECT_TRUE(inv.is_raw());
  EXPECT_EQ(inv.url, "halvora-app://localhost");
  EXPECT_EQ(r->status, 200);
  // An ok reply from the app gives 200 with Halvora-Response "ok", a JSON content type and "null"
  // as the body.
  EXPECT_EQ(HeaderOf(*r, "Halvora-Response"), "ok");
  EXPECT_EQ(HeaderOf(*r, "Content-Type"), "application/json");
  EXPECT_EQ(Text(r->body), "null");

  // JSON with an empty body is an empty object.
  f.Send(BridgeFixture::Post("raw", BridgeFixture::GoodHeaders()));
  ASSERT_EQ(f.app.seen.size(), 2u);
  EXPECT_EQ(std::get<Json>(f.app.seen[1].body), Json::object());

  // A raw reply is sent back as bytes with an octet-stream type instead of JSON.
  auto raw = f.Send(BridgeFixture::Post("raw", BridgeFixture::GoodHeaders(), "{}"));
  EXPECT_EQ(HeaderOf(*raw, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(raw->body, (std::vector<std::uint8_t>{1, 2, 3}));

  // A failed command is still HTTP 200. Only Halvora-Response "error" marks the failure, and the
  // error value is the JSON body.
  auto failed = f.Send(BridgeFixture::Post("fail", BridgeFixture::GoodHeaders(), "{}"));
  EXPECT_EQ(failed->status, 200);
  EXPECT_EQ(HeaderOf(*failed, "Halvora-Response"), "error");
  EXPECT_EQ(HeaderOf(*failed, "Content-Type"), "application/json");
  EXPECT_EQ(Text(failed->body), "\"it failed\"");
}

// Builds a well-formed message with callback 5, error 6, an empty payload and the right key. The
// extra text is spliced in just before the closing brace, so it must start with a comma.
std::string Message(std::string_view cmd, std::string extra = "") {
  return std::string(R"({"cmd":")") + std::string(cmd) +
         R"(","callback":5,"error":6,"payload":{},"invokeKey":")" + kKey + "\"" + extra + "}";
}

TEST(MessageTransportTest, UndecodableTextGoesToTheConsoleAndNothingElse) {
  struct Case {
    std::string text;
    std::string message_part;
  };
  // Each row damages one field: a missing field, a callback outside 0..4294967295, or an options
  // header whose name or value is refused. Only part of the message is compared, since the rest is
  // the decoder's wording.
  const std::vector<Case> cases = {
      {"not json", "parse error"},
      {R"({"callback":5,"error":6,"payload":{},"invokeKey":"x"})", "missing field `cmd`"},
      {R"({"cmd":"a","callback":-1,"error":6,"payload":{},"invokeKey":"x"})", "`callback`"},
      {R"({"cmd":"a","callback":4294967296,"error":6,"payload":{},"invokeKey":"x"})", "`callback`"},
      {R"({"cmd":"a","callback":5,"error":6,"invokeKey":"x"})", "missing field `payload`"},
      {R"({"cmd":"a","callback":5,"error":6,"payload":{}})", "missing field `invokeKey`"},
      {Message("a", R"(,"options":{"headers":{"a b":"x"}})"), "invalid header `a b` `x`"},
      {Message("a", R"(,"options":{"headers":{"a":"x\ny"}})"), "invalid header `a` `x\ny`"},
  };
  for (const Case& c : cases) {
    BridgeFixture f;
    ASSERT_TRUE(f.window->webview().FeedMessage(c.text));
    ASSERT_EQ(f.Evaluated().size(), 1u) << c.text;
    EXPECT_TRUE(f.Evaluated()[0].starts_with("console.error(")) << f.Evaluated()[0];
    // "console.error(" is 14 characters, so the slice drops it and the final ")". What remains is
    // the JSON string literal of the message, which is parsed back before matching.
    auto message = ParseJson(f.Evaluated()[0].substr(14, f.Evaluated()[0].size() - 15));
    ASSERT_TRUE(message) << f.Evaluated()[0];
    EXPECT_THAT(message->get<std::string>(), HasSubstr(c.message_part));
    EXPECT_TRUE(f.app.seen.empty());
  }
}

TEST(MessageTransportTest, RefusesPayloadsNestedTooDeep) {
  constexpr std::string_view kOpen = R"({"payload":)";
  for (const NestingCase& c : kNestingCases) {
    BridgeFixture f;
    f.grant_all = true;  // the page is a remote one
    // The payload comes first in the object, so the column in the refusal counts from the
    // 11-character {"payload": prefix, just as for the scheme body.
    const std::string text = std::string(kOpen) + Arrays(c.arrays) +
                             R"(,"cmd":"ok","callback":5,"error":6,"invokeKey":")" + kKey +
                             "\"}";
    ASSERT_TRUE(f.window->webview().FeedMessage(text));
    ASSERT_EQ(f.Evaluated().size(), 1u) << c.arrays;
    if (c.accepted) {
      EXPECT_EQ(f.Evaluated()[0], "window.__HALVORA__.runCallback(5, null)") << c.arrays;
      EXPECT_EQ(f.app.seen.size(), 1u) << c.arrays;
    } else {
      EXPECT_EQ(f.Evaluated()[0],
                "console.error(\"" + TooDeep(kOpen.size() + kMaxJsonNesting) + "\")");
      EXPECT_TRUE(f.app.seen.empty()) << c.arrays;
    }
  }
}

TEST(MessageTransportTest, RepliesRunPageCallbacksAndBigObjectsGoThroughJsonParse) {
  BridgeFixture f;
  f.grant_all = true;  // the page is a remote one
  auto& view = f.window->webview();
  // A header name given as "X-A" in the options is found again under "x-a", and the url is the
  // fixture's remote page.
  ASSERT_TRUE(view.FeedMessage(Message("ok", R"(,"options":{"headers":{"X-A":"1"}})")));
  ASSERT_EQ(f.app.seen.size(), 1u);
  EXPECT_EQ(f.app.seen[0].url, "http://127.0.0.1:47800/");
  EXPECT_EQ(*f.app.seen[0].Header("x-a"), "1");
  ASSERT_TRUE(view.FeedMessage(Message("fail")));
  ASSERT_TRUE(view.FeedMessage(Message("raw")));
  ASSERT_TRUE(view.FeedMessage(Message("big")));
  // One script per message: ok runs callback 5 with null, fail runs error id 6 with its message,
  // raw is rendered as a JSON array of its bytes, and big is wrapped in JSON.parse.
  ASSERT_EQ(f.Evaluated().size(), 4u);
  EXPECT_EQ(f.Evaluated()[0], "window.__HALVORA__.runCallback(5, null)");
  EXPECT_EQ(f.Evaluated()[1], "window.__HALVORA__.runCallback(6, \"it failed\")");
  EXPECT_EQ(f.Evaluated()[2], "window.__HALVORA__.runCallback(5, [1,2,3])");
  EXPECT_TRUE(f.Evaluated()[3].starts_with("window.__HALVORA__.runCallback(5, JSON.parse('{"));
}

TEST(MessageTransportTest, StructuredRepliesUseChannelsUnlessTheSchemeIsBlocked) {
  BridgeFixture f;
  f.grant_all = true;
  std::vector<std::string> delivered;
  // When set, the channel delivery records the callback id and either the JSON text or "raw" for
  // each reply that goes through it.
  f.transports->SetChannelDelivery(
      [&](shell::WebView&, std::uint32_t id, InvocationReply r) {
        delivered.push_back(std::to_string(id) + ":" +
                            (r.kind == InvocationReply::Kind::kRaw ? "raw" : r.json));
      });
  auto& view = f.window->webview();
  ASSERT_TRUE(view.FeedMessage(Message("object")));
  ASSERT_TRUE(view.FeedMessage(Message("raw")));
  ASSERT_TRUE(view.FeedMessage(Message("ok")));  // null: inline
  ASSERT_TRUE(view.FeedMessage(Message("object", R"(,"options":{"customProtocolIpcBlocked":true})")));
  // Object and raw replies went through the channel, while null stays inline. With
  // customProtocolIpcBlocked set, the object reply is evaluated inline too.
  EXPECT_EQ(delivered, (std::vector<std::string>{"5:{\"a\":1}", "5:raw"}));
  EXPECT_EQ(f.Evaluated(),
            (std::vector<std::string>{"window.__HALVORA__.runCallback(5, null)",
                                      "window.__HALVORA__.runCallback(5, {\"a\":1})"}));
}

TEST(CallbackScriptTest, EmbedsLargeObjectsSafelyThroughJsonParse) {
  // A quote, an escaped backslash and a raw U+2028 inside a string value.
  std::string big = "{\"s\":\"it's \\\\ a\u2028line" + std::string(10240, 'x') + "\"}";
  // The value is over 10240 characters, large enough to be embedded through JSON.parse inside a
  // single-quoted JavaScript string.
  const std::string script = CallbackScript(1, big);
  EXPECT_TRUE(script.starts_with("window.__HALVORA__.runCallback(1, JSON.parse('{"));
  EXPECT_THAT(script, HasSubstr(R"(it\'s \\\\ a\u2028line)"));
  // Small values and scalars stay literal.
  EXPECT_EQ(CallbackScript(2, "[1]"), "window.__HALVORA__.runCallback(2, [1])");
  // A 20000-character string still stays literal, so size alone does not bring in JSON.parse for a
  // scalar.
  EXPECT_EQ(CallbackScript(3, "\"" + std::string(20000, 'y') + "\"").find("JSON.parse"),
            std::string::npos);
}

}  // namespace
}  // namespace halvora::bridge
