/*
 * Tests the single-instance hand-off. HandOffMessage joins the working directory and the arguments
 * with bars and ends the text with one NUL, and ParseHandOffMessage splits that text back up to
 * the first NUL. InstanceGuard::Initialize claims a name through the headless channel using the
 * app identifier. The first copy owns the name and passes hand-offs to its callback. A later copy
 * whose peer answers sends its command line and ends through CleanUpAndExit. OnSecondInstance
 * gives the arguments to the deep-link service and then shows the window.
 */
#include "desktop/single_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/deep_link.h"
#include "fake_app.h"

namespace halvora::desktop {
namespace {

using shell::headless::HeadlessInstanceChannel;
using ::testing::ElementsAre;
using namespace std::string_literals;

// Bad UTF-8 is handled per field: a bad directory is dropped whole, while in an argument only the
// bad bytes change. In "a\xC3(b", \xC3 opens a two-byte sequence but '(' cannot continue it, so
// only \xC3 becomes EF BF BD. With no arguments the bar after the directory is still written.
TEST(HandOffMessageTest, WritesTheDirectoryAndTheArgumentsJoinedAndOneNul) {
  struct Case {
    const char* what;
    std::string cwd;
    std::vector<std::string> args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"program and link",
       "/home/u",
       {"/usr/bin/halvora", "halvora://x"},
       "/home/u|/usr/bin/halvora|halvora://x\0"s},
      {"program only", "/", {"/usr/bin/halvora"}, "/|/usr/bin/halvora\0"s},
      {"empty arguments are kept", "/d", {"p", "", "x"}, "/d|p||x\0"s},
      {"a working directory that is not UTF-8 is sent empty",
       "/h\xFF",
       {"p"},
       "|p\0"s},
      {"an argument that is not UTF-8 is sent with U+FFFD",
       "/d",
       {"p", "a\xC3(b"},
       "/d|p|a\xEF\xBF\xBD(b\0"s},
      {"no arguments at all", "/d", {}, "/d|\0"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HandOffMessage(c.cwd, c.args), c.text) << c.what;
  }
}

TEST(HandOffMessageTest, ParsingSplitsAtEveryBarUpToTheFirstNul) {
  struct Case {
    const char* what;
    std::string bytes;
    HandOff expected;
  };
  // A truncated sequence such as "\xE2\x82" becomes a single U+FFFD, not one per byte.
  const std::vector<Case> cases = {
      {"the usual message",
       "/home/u|/usr/bin/halvora|halvora://x\0"s,
       {"/home/u", {"/usr/bin/halvora", "halvora://x"}}},
      {"a bar inside an argument splits it",
       "/d|p|a|b\0"s,
       {"/d", {"p", "a", "b"}}},
      {"bytes after the first NUL are ignored", "/d|p\0|q\0"s, {"/d", {"p"}}},
      {"no NUL: everything counts", "/d|p", {"/d", {"p"}}},
      {"empty pieces are kept", "||\0"s, {"", {"", ""}}},
      {"nothing but the directory", "/d\0"s, {"/d", {}}},
      {"an empty message", "", {"", {}}},
      {"invalid UTF-8 becomes U+FFFD",
       "/d\xFF|\xE2\x82|ok\0"s,
       {"/d\xEF\xBF\xBD", {"\xEF\xBF\xBD", "ok"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseHandOffMessage(c.bytes), c.expected) << c.what;
  }
  // What a later launch writes, the running copy reads back.
  const std::vector<std::string> args = {"/usr/bin/halvora", "halvora://x?a=1"};
  // The round trip holds only for arguments without a bar or NUL, since parsing splits at every
  // bar and stops at the first NUL.
  EXPECT_EQ(ParseHandOffMessage(HandOffMessage("/tmp", args)),
            (HandOff{"/tmp", args}));
}

struct Recorded {
  std::vector<std::string> args;
  std::string cwd;
};

// The callback keeps a reference to out, so the vector must outlive the guard that holds it.
SecondInstanceCallback Recorder(std::vector<Recorded>& out) {
  return [&out](shell::AppHandle&, const std::vector<std::string>& args,
                const std::string& cwd) {
    out.push_back({args, cwd});
  };
}

TEST(ClaimInstanceTest, TheFirstCopyOwnsTheNameAndHandsHandOffsToItsCallback) {
  FakeApp app;
  std::vector<Recorded> received;
  InstanceGuard guard(Recorder(received));
  ASSERT_TRUE(guard.Initialize(app));
  HeadlessInstanceChannel& channel = app.shell_.instance_channel();
  EXPECT_TRUE(channel.owned());
  EXPECT_EQ(channel.identifier(), "com.halvora.desktop");

  ASSERT_TRUE(channel.Deliver(kHandOffMarker, "/w|/bin/h|halvora://y\0"s));
  // Another marker is answered but not read.
  ASSERT_TRUE(channel.Deliver(1543, "/w|/bin/h|halvora://z\0"s));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_THAT(received[0].args, ElementsAre("/bin/h", "halvora://y"));
  EXPECT_EQ(received[0].cwd, "/w");

  // OnExit gives up ownership exactly once and makes no calls on the app.
  guard.OnExit(app);
  EXPECT_FALSE(channel.owned());
  EXPECT_EQ(channel.releases(), 1);
  EXPECT_TRUE(app.calls.empty());
}

TEST(ClaimInstanceTest,
     AnUnreachableRunningCopyOrAnUndecidedClaimLetsTheLaunchStart) {
  // The loop covers both paths: a claim that errors, and a running copy that does not answer. In
  // each, Initialize still succeeds, nothing is sent, no name is owned and the app is neither
  // exited nor shown.
  for (bool fail : {false, true}) {
    FakeApp app;
    app.arguments = {"/bin/h", "halvora://x"};
    if (fail) {
      app.shell_.instance_channel().FailClaim(Error("no runtime folder"));
    } else {
      app.shell_.instance_channel().SetOtherCopy(
          HeadlessInstanceChannel::OtherCopy::kNotAnswering);
    }
    std::vector<Recorded> received;
    InstanceGuard guard(Recorder(received));
    ASSERT_TRUE(guard.Initialize(app));  // returned: this launch goes on
    EXPECT_TRUE(app.shell_.instance_channel().sent().empty());
    EXPECT_FALSE(app.shell_.instance_channel().owned());
    EXPECT_TRUE(app.calls.empty());
  }
}

// A later launch while a running copy answers.
void LaterLaunch() {
  FakeApp app;
  app.arguments = {"/bin/h", "halvora://x"};
  app.shell_.instance_channel().SetOtherCopy(
      HeadlessInstanceChannel::OtherCopy::kAnswering);
  // No callback is given, since this copy only sends.
  InstanceGuard guard;
  (void)guard.Initialize(app);
  // Reaching this line fails the death test, because the expected stderr must end at "cleaned up".
  std::fputs("still running\n", stderr);
}

TEST(ClaimInstanceDeathTest,
     ALaterLaunchHandsItsCommandLineOverAndEndsWithZero) {
  // The threadsafe style re-runs the test binary for the child rather than forking the current,
  // threaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // [^|]* accepts whatever working directory the child has. The trailing NUL is absent because %s
  // stops printing at it.
  EXPECT_EXIT(LaterLaunch(), ::testing::ExitedWithCode(0),
              "^sent 1542 \\[[^|]*\\|/bin/h\\|halvora://x\\]\ncleaned up\n$");
}

TEST(OnSecondInstanceTest,
     GivesTheArgumentsToTheDeepLinkServiceThenShowsTheWindow) {
  FakeApp app;
  // Initialized against FakeApp's default settings, which list the halvora scheme.
  app.services.push_back(std::make_unique<DeepLinkHandler>());
  ASSERT_TRUE(app.services.back()->Initialize(app));
  // Only the link reaches the event payload, not the program path, and the show request comes
  // after the emit.
  OnSecondInstance(app, {"/bin/h", "halvora://y"}, "/w");
  EXPECT_THAT(
      app.calls,
      ElementsAre("emit deep-link://new-url [\"halvora://y\"]", "show"));

  // No link: the window still comes to the front.
  app.calls.clear();
  // With no link argument, no event is emitted.
  OnSecondInstance(app, {"/bin/h"}, "/w");
  EXPECT_THAT(app.calls, ElementsAre("show"));

  // No deep-link service at all.
  FakeApp bare;
  // With no deep-link service to find, the window is still shown.
  OnSecondInstance(bare, {"/bin/h", "halvora://y"}, "");
  EXPECT_THAT(bare.calls, ElementsAre("show"));
}

}  // namespace
}  // namespace halvora::desktop
