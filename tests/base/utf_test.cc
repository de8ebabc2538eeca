/*
 * Checks the UTF-8 and UTF-16 converters: a round trip through characters of each UTF-8 length,
 * strict conversions that refuse ill-formed input and report the byte offset where it starts, and
 * lossy conversions that put U+FFFD in place of bad input.
 */
#include <gtest/gtest.h>

#include "base/utf.h"

namespace halvora {
namespace {

TEST(UtfTest, RoundTripsAcrossAllLengths) {
  const std::string text = "a\u00e9\u20ac\U0001F600z";  // 1, 2, 3, 4 bytes
  auto utf16 = Utf8ToUtf16(text);
  ASSERT_TRUE(utf16);
  EXPECT_EQ(*utf16, u"a\u00e9\u20ac\U0001F600z");
  // Five code points give six UTF-16 units.
  EXPECT_EQ(utf16->size(), 6u);  // the emoji is a surrogate pair
  EXPECT_EQ(Utf16ToUtf8(*utf16).value(), text);
}

TEST(UtfTest, StrictConversionsRefuseIllFormedInput) {
  struct Case {
    const char* bytes;
    std::size_t offset;
  };
  for (const Case& c : {Case{"ab\xC0\xAF", 2},           // overlong "/"
                        Case{"\xED\xA0\x80", 0},         // UTF-8 surrogate
                        Case{"x\xF0\x9F\x98", 1},        // truncated
                        Case{"\xF4\x90\x80\x80", 0},     // above U+10FFFF
                        Case{"\x80", 0}}) {              // lone continuation
    auto r = Utf8ToUtf16(c.bytes);
    ASSERT_FALSE(r) << c.bytes;
    // The offset is where the bad sequence begins, not where it is detected: "ab" is valid, so the
    // overlong pair fails at 2, and the truncated sequence after "x" fails at 1, not at its end.
    EXPECT_EQ(r.error().message, "invalid UTF-8 at byte " + std::to_string(c.offset));
    // IsValidUtf8 must agree with the strict converter on every case.
    EXPECT_FALSE(IsValidUtf8(c.bytes));
  }
  // A lone high surrogate at the end of the input has no partner.
  EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t{0xD800})));
  // A low surrogate that no high surrogate comes before is refused even when valid text follows.
  EXPECT_FALSE(Utf16ToUtf8(std::u16string{char16_t{0xDC00}, u'a'}));
}

TEST(UtfTest, LossyReplacesEachMaximalSubpart) {
  // The literal is split because a hex escape takes every following hex digit, so "\x98b" would
  // become one escape.
  EXPECT_EQ(Utf8Lossy("a\xF0\x9F\x98" "b"), "a\uFFFD" "b");
  // The truncated sequence above collapses into one replacement, but here each of the two bytes
  // becomes its own replacement character.
  EXPECT_EQ(Utf8Lossy("\xC0\xAF"), "\uFFFD\uFFFD");
  EXPECT_EQ(Utf8Lossy("ok\u00e9"), "ok\u00e9");
  EXPECT_EQ(Utf16ToUtf8Lossy(std::u16string{u'a', char16_t{0xD800}, u'b'}),
            "a\uFFFD" "b");
}

}  // namespace
}  // namespace halvora
