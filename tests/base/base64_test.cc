#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"

namespace halvora {
namespace {

std::string Decoded(std::string_view text) {
  auto r = Base64Decode(text);
  if (!r) return "error: " + r.error().message;
  return std::string(r->begin(), r->end());
}

TEST(Base64Test, Rfc4648TestVectorsRoundTrip) {
  // RFC 4648 section 10.
  struct Case {
    const char* data;
    const char* encoded;
  };
  for (const Case& c :
       {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="},
        Case{"foo", "Zm9v"}, Case{"foob", "Zm9vYg=="},
        Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(Base64Encode(std::string_view(c.data)), c.encoded) << c.data;
    EXPECT_EQ(Decoded(c.encoded), c.data) << c.encoded;
  }
}

TEST(Base64Test, UsesTheStandardAlphabetOverAllByteValues) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string encoded = Base64Encode(all);
  EXPECT_EQ(encoded.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(encoded.substr(encoded.size() - 12), "+fr7/P3+/w==");
  EXPECT_EQ(Decoded(encoded), all);
  EXPECT_EQ(Base64Encode(std::string_view("\xfb\xff\xbf")), "+/+/");
  EXPECT_EQ(Decoded("-_-_"),
            "error: Invalid symbol 45, offset 0.");  // base64url
}

TEST(Base64Test, ReportsTheVerificationStepsMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  for (const Case& c : {
           // A byte outside the alphabet, wherever it is.
           Case{"Zm9v!mFy", "Invalid symbol 33, offset 4."},
           Case{"Zm 9v", "Invalid symbol 32, offset 2."},
           Case{"Zm9v\n", "Invalid symbol 10, offset 4."},
           // Past the padding quad, the padding itself is the first fault.
           Case{"Zm9vYg==\r\n", "Invalid symbol 61, offset 6."},
           Case{"Zm9vY\xc3\xa9==", "Invalid symbol 195, offset 5."},
           // A trailing stray byte at length 4n+1 is found before an earlier
           // one.
           Case{"Zm!vYmFy\n", "Invalid symbol 10, offset 8."},
           // "=" where no padding can be: inside a full quad, as the first or
           // second byte of the last quad, or followed by a symbol.
           Case{"Zg==Zm8=", "Invalid symbol 61, offset 2."},
           Case{"Zm9vY===", "Invalid symbol 61, offset 5."},
           Case{"====", "Invalid symbol 61, offset 0."},
           Case{"Zm9v=", "Invalid symbol 61, offset 4."},
           Case{"Zg=a", "Invalid symbol 61, offset 2."},
           // A last quad of a single symbol.
           Case{"Z", "Invalid input length: 1."},
           Case{"Zm9vY", "Invalid input length: 5."},
           // Non-canonical: the unused low bits of the last symbol are set.
           Case{"Zh==", "Invalid last symbol 104, offset 1."},
           Case{"Zm9=", "Invalid last symbol 57, offset 2."},
           Case{"Zm9vYmF=", "Invalid last symbol 70, offset 6."},
           // Missing or surplus padding.
           Case{"Zg", "Invalid padding"},
           Case{"Zg=", "Invalid padding"},
           Case{"Zm8", "Invalid padding"},
           Case{"Zm9vYmE", "Invalid padding"},
       }) {
    EXPECT_EQ(Decoded(c.text), std::string("error: ") + c.message) << c.text;
  }
}

}  // namespace
}  // namespace halvora
