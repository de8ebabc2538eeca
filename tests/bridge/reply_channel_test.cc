/*
 * Tests ReplyChannel, ChannelHub and ChannelFetchService. Replies reach a page either as an
 * evaluated callback script or, from a size limit on, as a stored body that the page fetches back
 * once through the channel fetch command. Indexed channels number their messages and send an end
 * marker when the last copy goes, and channel arguments are parsed from strings. ChannelFixture
 * replaces the BridgeFixture router with one that holds only the real fetch service under the
 * channel service name and refuses every grant, then builds new Transports over it. Fetch sends
 * the fetch command over the ipc scheme from a remote origin, as the page would.
 */
#include "bridge/reply_channel.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "bridge_fixture.h"

namespace halvora::bridge {
namespace {

using testing::BridgeFixture;
using testing::HeaderOf;
using testing::Text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kFetch[] = "plugin:__halvora-channel|fetch";

struct ChannelFixture {
  ChannelFixture() {
    // Must equal the router's channel_fetch_command, so that the scripts the channel writes invoke
    // the command the router sends to the fetch service.
    hub->fetch_command = kFetch;
    // The real fetch service, ahead of the fixture's recording one.
    f.router = std::make_unique<CommandRouter>(Config());
    f.router->AddService("__halvora-channel", &fetch);
    // Replaced after the router because it holds a reference to it. The shell handlers reach the
    // new transports through f.
    f.transports = std::make_unique<Transports>(*f.router);
  }

  static RouterConfig Config() {
    RouterConfig config;
    config.asset_scheme = "halvora-app";
    config.invoke_key_matches = [](std::string_view k) { return k == testing::kKey; };
    // Refuses everything, yet the fetches below from a remote origin are expected to succeed.
    config.granted = [](const AccessQuery&) { return false; };
    config.channel_fetch_command = kFetch;
    return config;
  }

  ReplyChannel Channel(ReplyChannel::Kind kind, std::uint32_t id = 12) {
    return ReplyChannel(hub, {.shell = &f.shell, .window_label = "main", .webview_label = "main",
                              .callback_id = id},
                        kind);
  }

  // A fetch as the page sends it, from the remote web app's origin.
  shell::SchemeResponse Fetch(std::string channel_id) {
    auto headers = BridgeFixture::GoodHeaders("https://app.halvora.com");
    // An empty id sends no header, to test the missing-header reply.
    if (!channel_id.empty()) headers.emplace_back("Halvora-Channel-Id", channel_id);
    // The command is percent-encoded in the URI path, and the body is the JSON null.
    auto r = f.Send(BridgeFixture::Post("plugin%3A__halvora-channel%7Cfetch", headers, "null"));
    EXPECT_TRUE(r);
    return r ? *r : shell::SchemeResponse{};
  }

  BridgeFixture f;
  std::shared_ptr<ChannelHub> hub = std::make_shared<ChannelHub>();
  ChannelFetchService fetch{hub};
};

// Returns a JSON string exactly size bytes long, quotes included. For example, 4 gives "jj" in
// quotes. size must be at least 2.
std::string JsonOfSize(std::size_t size) {
  return "\"" + std::string(size - 2, 'j') + "\"";
}

TEST(ReplyChannelTest, SmallMessagesAreEvaluatedAndLargeOnesFetchedOnce) {
  ChannelFixture c;
  auto plain = c.Channel(ReplyChannel::Kind::kPlain);
  InvocationReply json_8191;
  json_8191.json = JsonOfSize(8191);
  InvocationReply json_8192;
  json_8192.json = JsonOfSize(8192);
  // Sits on each side of the limits: 8191 bytes of JSON are evaluated and 8192 stored, 1023 raw
  // bytes evaluated and 1024 stored.
  ASSERT_TRUE(plain.Send(json_8191));
  ASSERT_TRUE(plain.Send(json_8192));
  ASSERT_TRUE(plain.Send(InvocationReply::Raw(std::vector<std::uint8_t>(1023, 7))));
  ASSERT_TRUE(plain.Send(InvocationReply::Raw(std::vector<std::uint8_t>(1024, 9))));

  const auto& scripts = c.f.Evaluated();
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_EQ(scripts[0], "window.__HALVORA__.runCallback(12, " + json_8191.json + ")");
  // A stored reply becomes a script that fetches it by channel id and passes the value to callback
  // 12. Ids start at 0 and are shared by JSON and raw bodies, so the raw one gets 1.
  EXPECT_EQ(scripts[1],
            "window.__HALVORA__.invoke(\"plugin:__halvora-channel|fetch\", null, {headers: "
            "{\"Halvora-Channel-Id\": \"0\"}}).then((value) => { "
            "window.__HALVORA__.runCallback(12, value); }, (error) => console.error(error))");
  EXPECT_THAT(scripts[2], StartsWith("window.__HALVORA__.runCallback(12, new Uint8Array([7,7,"));
  EXPECT_THAT(scripts[2], HasSubstr("]).buffer)"));
  EXPECT_THAT(scripts[3], HasSubstr("{\"Halvora-Channel-Id\": \"1\"}"));

  // Each stored body comes back once, from any page, with its own type.
  auto first = c.Fetch("0");
  EXPECT_EQ(HeaderOf(first, "Halvora-Response"), "ok");
  EXPECT_EQ(HeaderOf(first, "Content-Type"), "application/json");
  EXPECT_EQ(Text(first.body), json_8192.json);
  auto raw = c.Fetch("1");
  EXPECT_EQ(HeaderOf(raw, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(raw.body, std::vector<std::uint8_t>(1024, 9));
  EXPECT_EQ(Text(c.Fetch("0").body), "\"data not found\"");
  EXPECT_EQ(Text(c.Fetch("abc").body), "\"missing channel id header\"");
  EXPECT_EQ(Text(c.Fetch("").body), "\"missing channel id header\"");
}

TEST(ReplyChannelTest, IndexedMessagesCarryTheirIndexAndTheLastCopyTellsTheCount) {
  ChannelFixture c;
  {
    auto channel = c.Channel(ReplyChannel::Kind::kIndexed, 5);
    // Copies share the index counter, so messages from channel and copy are numbered 0, 1 and 2 in
    // send order.
    auto copy = channel;
    ASSERT_TRUE(channel.SendJson(Json{{"a", 1}}));
    ASSERT_TRUE(copy.SendJson("x"));
    InvocationReply big;
    big.json = JsonOfSize(9000);
    ASSERT_TRUE(channel.Send(big));
    // The end marker waits until both channel and copy are destroyed, and its index is the number
    // of messages sent, here 3.
    EXPECT_EQ(c.f.Evaluated().size(), 3u);  // no close while a copy lives
  }
  const auto& s = c.f.Evaluated();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], R"(window.__HALVORA__.runCallback(5, {message: {"a":1}, index: 0}))");
  EXPECT_EQ(s[1], R"(window.__HALVORA__.runCallback(5, {message: "x", index: 1}))");
  EXPECT_THAT(s[2], HasSubstr("window.__HALVORA__.runCallback(5, {message: value, index: 2})"));
  EXPECT_EQ(s[3], "window.__HALVORA__.runCallback(5, {end: true, index: 3})");
}

TEST(ReplyChannelTest, ConcurrentSendersGetDistinctIndices) {
  ChannelFixture c;
  {
    auto channel = c.Channel(ReplyChannel::Kind::kIndexed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // Each thread holds its own copy, so the end marker is sent only after every thread's copy
      // is gone.
      threads.emplace_back([channel]() mutable {
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(channel.SendJson(i));
      });
    }
    for (auto& t : threads) t.join();
  }
  // Lets the shell finish any queued work before the scripts are counted.
  c.f.shell.RunUntilIdle();
  std::set<std::string> tails;
  for (const auto& script : c.f.Evaluated()) {
    const auto at = script.find("index: ");
    ASSERT_NE(at, std::string::npos) << script;
    tails.insert(script.substr(at));
  }
  // 4 threads times 50 messages give indices 0 to 199, and the end marker takes 200.
  EXPECT_EQ(tails.size(), 201u);  // 200 distinct message indices and the close
  EXPECT_TRUE(tails.contains("index: 199})"));
  EXPECT_TRUE(tails.contains("index: 200})"));
  EXPECT_FALSE(tails.contains("index: 201})"));
}

TEST(ReplyChannelTest, ChannelArgumentsNeedThePrefixAndADecimalId) {
  ChannelFixture c;
  const auto arg = [&](Json value) {
    Invocation inv;
    inv.body = Json{{"onEvent", std::move(value)}};
    inv.shell = &c.f.shell;
    inv.window_label = "main";
    inv.webview_label = "main";
    return ArgChannel(inv, "download", "onEvent", c.hub);
  };
  auto good = arg("__CHANNEL__:12");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->id(), 12u);
  EXPECT_EQ(good->kind(), ReplyChannel::Kind::kIndexed);
  // Refused: no prefix, an empty id, a sign, 2^32 (one past the u32 range) and trailing
  // characters.
  for (const char* bad : {"12", "__CHANNEL__:", "__CHANNEL__:+1", "__CHANNEL__:4294967296",
                          "__CHANNEL__:1x"}) {
    auto refused = arg(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message,
              fmt::format("invalid args `onEvent` for command `download`: invalid channel value "
                          "`{}`, expected a string in the `__CHANNEL__:ID` format",
                          bad));
  }
  // A non-string gets a type error instead of the format error.
  EXPECT_THAT(arg(12).error().message, HasSubstr("invalid type: integer `12`, expected a string"));
}

TEST(ReplyChannelTest, MessageTransportRepliesTravelThroughPlainChannels) {
  ChannelFixture c;
  c.f.transports->SetChannelFetchCommand(kFetch);
  // Replies to message-transport invocations go through this hook into a plain channel for the
  // calling web view.
  c.f.transports->SetChannelDelivery([&](shell::WebView& view, std::uint32_t id,
                                         InvocationReply reply) {
    ReplyChannel channel(c.hub, {.shell = &view.shell(), .window_label = view.window_label(),
                                 .webview_label = view.label(), .callback_id = id},
                         ReplyChannel::Kind::kPlain);
    ASSERT_TRUE(channel.Send(std::move(reply)));
  });
  // Stores 2000 raw bytes, above the raw limit, under channel id 0.
  ReplyChannel(c.hub, {.shell = &c.f.shell, .window_label = "main", .webview_label = "main"},
               ReplyChannel::Kind::kPlain)
      .Send(InvocationReply::Raw(std::vector<std::uint8_t>(2000, 1)))
      .value();
  // The fetch itself, on the message transport, is answered inline.
  const std::string message = fmt::format(
      R"({{"cmd":"{}","callback":3,"error":4,"payload":null,"invokeKey":"{}",)"
      R"("options":{{"headers":{{"Halvora-Channel-Id":"0"}}}}}})",
      kFetch, testing::kKey);
  ASSERT_TRUE(c.f.window->webview().FeedMessage(message));
  // The stored bytes reach callback 3 directly as a JSON array rather than being stored again.
  EXPECT_THAT(c.f.Evaluated().back(), StartsWith("window.__HALVORA__.runCallback(3, [1,1,1,"));
}

}  // namespace
}  // namespace halvora::bridge
