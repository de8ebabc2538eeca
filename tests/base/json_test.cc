/*
 * Tests ParseJson and ToJsonText: object keys keep their input order, malformed text fails with a
 * "parse error" message, and invalid UTF-8 in a string is written as a replacement character
 * rather than throwing.
 */
#include <gtest/gtest.h>

#include "base/json.h"

namespace halvora {
namespace {

TEST(JsonTest, ParsesAndKeepsKeyOrder) {
  auto v = ParseJson(R"({"z":1,"a":[true,null],"m":"x"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(ToJsonText(*v), R"({"z":1,"a":[true,null],"m":"x"})");
}

TEST(JsonTest, ReportsWhereBadTextFails) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "nul"}) {
    auto v = ParseJson(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_NE(v.error().message.find("parse error"), std::string::npos) << bad;
  }
}

TEST(JsonTest, WritesInvalidUtf8AsReplacementInsteadOfThrowing) {
  // "\xEF\xBF\xBD" is the UTF-8 form of U+FFFD, standing in for the lone "\xFF" byte.
  Json v = std::string("a\xFF" "b");
  EXPECT_EQ(ToJsonText(v), "\"a\xEF\xBF\xBD" "b\"");
}

}  // namespace
}  // namespace halvora
