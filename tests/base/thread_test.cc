/*
 * Tests RunOnNewThreadFor and RunOnNewThread: the body runs on a thread with the requested stack
 * size and name and its return value comes back, and a thread that cannot be created is reported
 * as an OS error.
 */
#include <pthread.h>

#include <string>

#include <gtest/gtest.h>

#include "base/thread.h"

namespace halvora {
namespace {

TEST(RunOnNewThreadTest, RunsWithTheRequestedStackAndNameAndReturnsTheValue) {
  std::size_t stack = 0;
  char name[16] = {};
  auto result = RunOnNewThreadFor<int>("generate-context", 8 * 1024 * 1024, [&] {
    pthread_attr_t attr;
    // pthread_getattr_np, a GNU extension, reads the running thread's actual attributes, so the
    // size checked is the one the thread got.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    return 42;
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 42);
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(std::string(name), "generate-contex");  // the kernel keeps 15
}

TEST(RunOnNewThreadTest, ReportsAThreadThatCannotBeCreated) {
  // A stack larger than the address space cannot be mapped.
  auto result = RunOnNewThread("huge", std::size_t{1} << 60, [] {});
  // A stack of 2^60 bytes cannot be mapped, so creation fails and the error carries the OS error
  // text.
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("(os error"), std::string::npos);
}

}  // namespace
}  // namespace halvora
