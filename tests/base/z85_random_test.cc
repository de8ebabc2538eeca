/*
 * Checks Z85Encode on a fixed vector, on all-zero and all-ones groups, on empty input, and on a
 * length that is not divisible by four. Also checks that SecureRandomBytes fills 16-byte buffers
 * with output that differs between calls and accepts a zero-length buffer.
 */
#include <array>
#include <cstdint>
#include <set>

#include <gtest/gtest.h>

#include "base/random.h"
#include "base/z85.h"

namespace halvora {
namespace {

TEST(Z85Test, EncodesTheReferenceVector) {
  const std::array<std::uint8_t, 8> bytes = {0x86, 0x4F, 0xD2, 0x6F,
                                             0xB5, 0x59, 0xF7, 0x5B};
  // Eight bytes form two 4-byte groups, and each group becomes five characters, so the output has
  // ten.
  EXPECT_EQ(Z85Encode(bytes).value(), "HelloWorld");
}

TEST(Z85Test, EncodesExtremesAndEmpty) {
  const std::array<std::uint8_t, 8> bytes = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  // 0xFFFFFFFF = 84*85^4 + ... : the largest group is "%nSc0".
  EXPECT_EQ(Z85Encode(bytes).value(), "00000%nSc0");
  // An empty input is a multiple of four and encodes to an empty string.
  EXPECT_EQ(Z85Encode({}).value(), "");
}

TEST(Z85Test, RefusesLengthsThatAreNotMultiplesOfFour) {
  // Five bytes leave one byte over, so the whole call fails; only a phrase of the message is
  // checked.
  const std::array<std::uint8_t, 5> bytes{};
  auto r = Z85Encode(bytes);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("multiple of 4"), std::string::npos);
}

TEST(SecureRandomTest, FillsBuffersOfAnySizeAndDiffers) {
  std::set<std::array<std::uint8_t, 16>> seen;
  for (int i = 0; i < 4; ++i) {
    std::array<std::uint8_t, 16> buf{};
    ASSERT_TRUE(SecureRandomBytes(buf));
    seen.insert(buf);
  }
  // Any repeated 16-byte value would shrink the set below four.
  EXPECT_EQ(seen.size(), 4u);
  std::array<std::uint8_t, 0> none{};
  // A zero-length buffer still counts as success.
  EXPECT_TRUE(SecureRandomBytes(none));
}

}  // namespace
}  // namespace halvora
