/*
 * Tests the bridge router through the fixture's custom-scheme and message transports. It covers
 * which page origins count as local, how a wrong invoke key is dropped, and which replies the
 * access check and command lookup produce. The Call helper sends one POST built from the fixture's
 * good headers, swapping in a chosen key, and reduces the reply to its body text. Each access case
 * builds a fresh fixture, so one case's grant flag and recorded calls cannot leak into the next.
 * The last test checks ArgInt64, which turns one key of a JSON body into a 64-bit integer or a
 * message naming the command and key.
 */
#include "bridge/router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/args.h"
#include "bridge_fixture.h"

namespace halvora::bridge {
namespace {

using testing::BridgeFixture;
using testing::kKey;
using testing::Text;
using ::testing::ElementsAre;

// Sends `command` over the custom scheme from `origin`; the reply text, or
// "<no reply>".
std::string Call(BridgeFixture& f, std::string command, std::string origin,
                 std::string key = kKey) {
  // Only the invoke key header is replaced; every other header stays as GoodHeaders builds it for
  // the given origin, so a test can vary the key alone.
  auto headers = BridgeFixture::GoodHeaders(std::move(origin));
  for (auto& [name, value] : headers) {
    if (name == "Halvora-Invoke-Key") value = key;
  }
  auto r = f.Send(BridgeFixture::Post(std::move(command), headers, "{}"));
  // An empty result from Send means the transport sent nothing back, which the tests compare as
  // the literal "<no reply>".
  return r ? Text(r->body) : "<no reply>";
}

TEST(RouterTest, ClassifiesLocalAndRemoteCallers) {
  BridgeFixture f;
  struct Case {
    const char* url;
    bool local;
  };
  // Local means the halvora-app scheme with host localhost or ipc.localhost, whatever the path,
  // query or fragment. Other subdomains, other schemes on localhost and loopback addresses are
  // remote, and text that does not parse as a URL is never local.
  for (const Case& c : {Case{"halvora-app://localhost", true},
                        Case{"halvora-app://localhost/index.html?x#y", true},
                        Case{"halvora-app://ipc.localhost/", true},
                        Case{"halvora-app://other.localhost/", false},
                        Case{"halvora-app://example.com/", false},
                        Case{"http://127.0.0.1:47800/", false},
                        Case{"https://app.halvora.com/", false},
                        Case{"http://localhost/", false},
                        Case{"not a url", false}}) {
    EXPECT_EQ(f.router->IsLocal(c.url), c.local) << c.url;
  }
}

TEST(RouterTest, AWrongInvokeKeyGetsNoReplyOnEitherTransport) {
  BridgeFixture f;
  ::testing::internal::CaptureStderr();
  // The scheme transport is tried first, then the message transport gets the same command with
  // another wrong key. Neither may evaluate a script or reach the app, and the logged reason must
  // contain neither the expected key nor the one sent.
  EXPECT_EQ(Call(f, "set_badge", "halvora-app://localhost", "wrong-key-wrong-key!"),
            "<no reply>");
  ASSERT_TRUE(f.window->webview().FeedMessage(
      R"({"cmd":"set_badge","callback":1,"error":2,"payload":{},"invokeKey":"nope"})"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(f.Evaluated().empty());
  EXPECT_TRUE(f.app.seen.empty());
  EXPECT_THAT(err, ::testing::HasSubstr("invalid invoke key"));
  EXPECT_EQ(err.find(kKey), std::string::npos);
  EXPECT_EQ(err.find("nope"), std::string::npos);
}

TEST(RouterTest, AccessCheckAndDeliveryAnswerAsThePageExpects) {
  struct Case {
    const char* command;
    const char* origin;
    bool grant;
    const char* reply;
  };
  // Each row names the command, the page origin, whether the fixture grants every access query,
  // and the exact JSON reply text the page receives. Unknown plugins and unknown commands are
  // reported only after a grant, so without one a remote page gets the ACL refusal whatever the
  // name.
  const std::vector<Case> cases = {
      // Local pages reach the program's own commands without a grant.
      {"ok", "halvora-app://localhost", false, "null"},
      {"unknown", "halvora-app://localhost", false, "\"Command unknown not found\""},
      // Remote pages need one, for bare names too.
      {"set_badge", "http://127.0.0.1:47800", false, "\"Command set_badge not allowed by ACL\""},
      {"plugin:nosuch|x", "http://127.0.0.1:47800", false,
       "\"Command plugin:nosuch|x not allowed by ACL\""},
      {"plugin:nosuch|x", "http://127.0.0.1:47800", true, "\"plugin nosuch not found\""},
      {"plugin:svc|unknown", "http://127.0.0.1:47800", true, "\"Command unknown not found\""},
      {"plugin:svc|ok|ignored", "https://app.halvora.com", true, "null"},
      {"plugin:svc|throws", "halvora-app://localhost", true, "\"boom\""},
      // Service commands from local pages are checked too.
      {"plugin:svc|ok", "halvora-app://localhost", false, "\"Command plugin:svc|ok not allowed by ACL\""},
      // The channel fetch is never refused.
      {"plugin:__halvora-channel|fetch", "https://app.halvora.com", false, "null"},
  };
  for (const Case& c : cases) {
    BridgeFixture f;
    f.grant_all = c.grant;
    EXPECT_EQ(Call(f, c.command, c.origin), c.reply) << c.command << " from " << c.origin;
  }
}

TEST(RouterTest, TheAccessQueryNamesTheViewAndTheHandlerSeesTheCommandPart) {
  BridgeFixture f;
  f.grant_all = true;
  // The access query is recorded as the whole command, plugin prefix included, followed by
  // "remote". The service handler receives only "ok" and the window and webview labels of the
  // calling view, both "main" here.
  EXPECT_EQ(Call(f, "plugin:svc|ok", "http://127.0.0.1:47800"), "null");
  EXPECT_THAT(f.queries, ElementsAre("plugin:svc|ok remote"));
  ASSERT_EQ(f.service.seen.size(), 1u);
  EXPECT_EQ(f.service.seen[0].command, "ok");
  EXPECT_EQ(f.service.seen[0].window_label, "main");
  EXPECT_EQ(f.service.seen[0].webview_label, "main");
}

TEST(ArgsTest, Int64DecodingAcceptsWholeNumbersOnly) {
  struct Case {
    const char* body;
    std::optional<std::int64_t> value;
    const char* error;
  };
  // 2^63 is refused as an out-of-range integer, while 2^64 is reported as a floating point, as its
  // 1.8446744073709552e+19 shows. Whole-valued floats such as 5.0 or 1e2 (shown as 100.0) are
  // refused by type, not converted.
  const std::vector<Case> cases = {
      {R"({"count":12})", 12, ""},
      {R"({"count":-9223372036854775808})", INT64_MIN, ""},
      {R"({"count":9223372036854775807})", INT64_MAX, ""},
      {R"({})", std::nullopt,
       "invalid args `count` for command `set_badge`: command set_badge missing required key count"},
      {R"({"count":5.0})", std::nullopt,
       "invalid args `count` for command `set_badge`: invalid type: floating point `5.0`, expected i64"},
      {R"({"count":1e2})", std::nullopt,
       "invalid args `count` for command `set_badge`: invalid type: floating point `100.0`, expected i64"},
      {R"({"count":18446744073709551616})", std::nullopt,
       "invalid args `count` for command `set_badge`: invalid type: floating point `1.8446744073709552e+19`, expected i64"},
      {R"({"count":9223372036854775808})", std::nullopt,
       "invalid args `count` for command `set_badge`: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"count":"3"})", std::nullopt,
       "invalid args `count` for command `set_badge`: invalid type: string \"3\", expected i64"},
      {R"({"count":true})", std::nullopt,
       "invalid args `count` for command `set_badge`: invalid type: boolean `true`, expected i64"},
      {R"({"count":null})", std::nullopt,
       "invalid args `count` for command `set_badge`: invalid type: null, expected i64"},
      {R"({"count":[]})", std::nullopt,
       "invalid args `count` for command `set_badge`: invalid type: sequence, expected i64"},
      {R"({"count":{}})", std::nullopt,
       "invalid args `count` for command `set_badge`: invalid type: map, expected i64"},
  };
  for (const Case& c : cases) {
    Invocation inv;
    inv.body = ParseJson(c.body).value();
    auto r = ArgInt64(inv, "set_badge", "count");
    if (c.value) {
      ASSERT_TRUE(r) << c.body << ": " << r.error().message;
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // A body holding bytes instead of JSON is refused with its own message rather than being treated
  // as a missing key.
  Invocation raw;
  raw.body = std::vector<std::uint8_t>{1};
  EXPECT_EQ(ArgInt64(raw, "set_badge", "count").error().message,
            "invalid args `count` for command `set_badge`: command set_badge expected a value "
            "for key count but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace halvora::bridge
