#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/media_type.h"

namespace halvora {
namespace {

using namespace std::string_view_literals;

struct Case {
  std::string_view input;
  std::string_view serialized;  // empty: parsing fails
};

// Parses each input and compares the serialization; a serialization parses
// back to the same record.
void Check(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    auto media = MediaType::Parse(c.input);
    if (c.serialized.empty()) {
      EXPECT_FALSE(media) << c.input << " parsed as " << media->ToString();
      continue;
    }
    ASSERT_TRUE(media) << c.input << ": " << media.error().message;
    EXPECT_EQ(media->ToString(), c.serialized) << c.input;
    EXPECT_EQ(MediaType::Parse(media->ToString()).value(), *media) << c.input;
  }
}

TEST(MediaTypeTest, ParsesTheStandardsExample) {
  // MIME Sniffing Standard, section 4.4: what follows the quoted string is
  // ignored.
  auto media = MediaType::Parse(R"(text/html;charset="shift_jis"iso-2022-jp)");
  ASSERT_TRUE(media);
  EXPECT_EQ(media->type, "text");
  EXPECT_EQ(media->subtype, "html");
  EXPECT_EQ(media->Essence(), "text/html");
  EXPECT_EQ(media->Parameter("charset"), "shift_jis");
  EXPECT_EQ(media->Parameter("iso-2022-jp"), std::nullopt);
  EXPECT_EQ(media->ToString(), "text/html;charset=shift_jis");
}

TEST(MediaTypeTest, NormalisesTypeSubtypeAndNames) {
  Check({
      {"application/json", "application/json"},
      {"TEXT/HTML;CHARSET=GBK",
       "text/html;charset=GBK"},  // values keep their case
      {" \t\r\ntext/html\n ", "text/html"},
      {"text/html ;charset=gbk", "text/html;charset=gbk"},
      {"text/html\t;\tcharset=gbk", "text/html;charset=gbk"},
      {"text/html;", "text/html"},
      {"*/*", "*/*"},
      {"x/x;Charset=a;CHARSET=b", "x/x;charset=a"},
  });
}

TEST(MediaTypeTest, FailsWithoutATokenTypeAndSubtype) {
  Check({
      {"", ""},
      {" \t", ""},
      {"text", ""},
      {"text/", ""},
      {"/html", ""},
      {"text/;charset=gbk", ""},
      {"text /html", ""},
      {"text/ html", ""},
      {"text/html/x", ""},
      {"te(xt/html", ""},
      {"text/html(;doesnot=matter", ""},
      {"\x0btext/html", ""},  // only tab, LF, CR and space are HTTP whitespace
      {"\xc3\xa9/x", ""},
      {"te\0xt/html"sv, ""},
  });
}

TEST(MediaTypeTest, KeepsTheFirstValidParameterOfEachName) {
  Check({
      {"text/html;charset=gbk;charset=windows-1255", "text/html;charset=gbk"},
      {"text/html; charset=gbk", "text/html;charset=gbk"},
      {"text/html;charset=gbk ;format=flowed",
       "text/html;charset=gbk;format=flowed"},
      // No "=", an empty name or value, or a name that is not a token: the
      // parameter is skipped and a later one of the same name may count.
      {"text/html;charset", "text/html"},
      {"text/html;charset;charset=gbk", "text/html;charset=gbk"},
      {"text/html;charset=;charset=GBK", "text/html;charset=GBK"},
      {"text/html;=gbk", "text/html"},
      {"text/html;;;charset=gbk", "text/html;charset=gbk"},
      {"text/html;';charset=gbk", "text/html;charset=gbk"},
      {"text/html;charset =gbk", "text/html"},
      {"text/html;ch@rset=gbk", "text/html"},
      // A value that is not a token is kept and written quoted.
      {"text/html;charset= gbk", R"(text/html;charset=" gbk")"},
      {"text/html;charset=();charset=GBK", R"x(text/html;charset="()")x"},
  });
}

TEST(MediaTypeTest, ReadsQuotedStringsAndQuotesOnOutput) {
  Check({
      {R"(text/html;charset="gbk")", "text/html;charset=gbk"},
      {R"(text/html;charset="gbk)", "text/html;charset=gbk"},
      {R"(text/html;charset="\g\b\k")", "text/html;charset=gbk"},
      {R"(text/html;charset=gbk")", R"(text/html;charset="gbk\"")"},
      {R"(text/html;charset="a;b";x=y)", R"(text/html;charset="a;b";x=y)"},
      {R"(text/html;charset="\"")", R"(text/html;charset="\"")"},
      // A quoted value may be empty, unlike an unquoted one.
      {R"(text/html;charset="";charset=GBK)", R"(text/html;charset="")"},
      {R"(text/html;charset=")", R"(text/html;charset="")"},
      // A backslash at the very end is itself.
      {R"(text/html;charset="\)", R"(text/html;charset="\\")"},
  });
}

TEST(MediaTypeTest, DropsValuesWithBytesOutsideQuotedStringTokens) {
  Check({
      {"x/x;x=\x7f;y=z", "x/x;y=z"},
      {"x/x;x=\"\x7f\"", "x/x"},
      {"x/x;x=\0;bonus=x"sv, "x/x;bonus=x"},
      {"x/x;\0=x;bonus=x"sv, "x/x;bonus=x"},
      {"x/x;x=a\x1f", "x/x"},
      // Tab and U+0080 to U+00FF are allowed in values, and quoted.
      {"x/x;x=a\tb", "x/x;x=\"a\tb\""},
      {"x/x;x=\x80", "x/x;x=\"\x80\""},
      {"x/x;x=\"\xff\"", "x/x;x=\"\xff\""},
      // ... but never in names.
      {"x/x;\xe9=x", "x/x"},
  });
}

}  // namespace
}  // namespace halvora
