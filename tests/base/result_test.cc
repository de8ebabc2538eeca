/*
 * Tests Result: a function returns either a plain value or Fail(message, code), and
 * Error::FromErrno appends the system's text and the error number to the given context.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "base/result.h"

namespace halvora {
namespace {

Result<int> Half(int n) {
  if (n % 2 != 0) return Fail("odd", 7);
  return n / 2;
}

TEST(ResultTest, CarriesValueOrErrorWithCode) {
  EXPECT_EQ(Half(8).value(), 4);
  auto odd = Half(3);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message, "odd");
  EXPECT_EQ(odd.error().code, 7);
}

TEST(ResultTest, OsErrorsCarryTheSystemMessageAndNumber) {
  Error e = Error::FromErrno("open /nope", ENOENT);
  EXPECT_EQ(e.message, "open /nope: No such file or directory (os error 2)");
  EXPECT_EQ(e.code, ENOENT);
}

}  // namespace
}  // namespace halvora
