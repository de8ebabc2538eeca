/*
 * Tests DateTime's RFC 3339 parser and writer, its conversion to and from Unix seconds, and the
 * rules both directions enforce. Parsed fields are compared member by member, writing must give
 * back the same text or a normalised form, and failures are checked by their full messages. Second
 * 60 is accepted only where a leap second can fall, and writing refuses fields the parser would
 * not produce.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/rfc3339.h"

namespace halvora {
namespace {

// Folds success and failure into one string, "parsed" or the error message, so both outcomes
// compare with EXPECT_EQ.
std::string Error(std::string_view text) {
  auto r = DateTime::ParseRfc3339(text);
  return r ? "parsed" : r.error().message;
}

// Unix seconds count UTC: for "1996-12-19T16:39:57-08:00" the -480 minutes are taken back out,
// giving 1996-12-20T00:39:57Z, which is 851042397.
TEST(Rfc3339Test, ReadsAndWritesTheRfcsExamples) {
  // RFC 3339 section 5.8, each written back as it was given.
  struct Case {
    const char* text;
    DateTime fields;
    std::int64_t unix_seconds;
  };
  for (const Case& c : {
           Case{"1985-04-12T23:20:50.52Z",
                {.year = 1985,
                .month = 4,
                .day = 12,
                .hour = 23,
                .minute = 20,
                .second = 50,
                .nanosecond = 520'000'000},
                482196050},
           Case{"1996-12-19T16:39:57-08:00",
                {.year = 1996,
                .month = 12,
                .day = 19,
                .hour = 16,
                .minute = 39,
                .second = 57,
                .offset_minutes = -480},
                851042397},
           // The leap second at the end of 1990, in UTC and at -08:00; Unix
           // time has no leap seconds, so it is 1991-01-01T00:00:00Z.
           Case{"1990-12-31T23:59:60Z",
                {.year = 1990,
                .month = 12,
                .day = 31,
                .hour = 23,
                .minute = 59,
                .second = 60},
                662688000},
           Case{"1990-12-31T15:59:60-08:00",
                {.year = 1990,
                .month = 12,
                .day = 31,
                .hour = 15,
                .minute = 59,
                .second = 60,
                .offset_minutes = -480},
                662688000},
           Case{"1937-01-01T12:00:27.87+00:20",
                {.year = 1937,
                .month = 1,
                .day = 1,
                .hour = 12,
                .minute = 0,
                .second = 27,
                .nanosecond = 870'000'000,
                .offset_minutes = 20},
                -1041337173},
       }) {
    auto t = DateTime::ParseRfc3339(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message;
    EXPECT_EQ(*t, c.fields) << c.text;
    // ToRfc3339 returns a Result because fields built by hand may be invalid; these parsed ones
    // write back unchanged.
    EXPECT_EQ(t->ToRfc3339().value(), c.text);
    // UnixSeconds gives whole seconds, leaving the fraction in nanosecond; "+00:20" puts
    // 1937-01-01T12:00:27 local at 11:40:27 UTC.
    EXPECT_EQ(t->UnixSeconds(), c.unix_seconds) << c.text;
  }
}

// Fraction digits past the ninth are cut, not rounded: .123456789987 becomes .123456789. 2000 is
// divisible by 400, so its February 29 parses, unlike 1900's below.
TEST(Rfc3339Test, NormalisesWhatItWrites) {
  struct Case {
    const char* text;
    const char* written;
  };
  for (const Case& c : {
           // Lower-case "t" and "z" (section 5.6, NOTE).
           Case{"1985-04-12t23:20:50.52z", "1985-04-12T23:20:50.52Z"},
           // A zero offset is written "Z"; "-00:00" (section 4.3) stays.
           Case{"1985-04-12T23:20:50+00:00", "1985-04-12T23:20:50Z"},
           Case{"1985-04-12T23:20:50-00:00", "1985-04-12T23:20:50-00:00"},
           // Fractions: trailing zeros dropped, digits past nanoseconds cut.
           Case{"1985-04-12T23:20:50.520000Z", "1985-04-12T23:20:50.52Z"},
           Case{"1985-04-12T23:20:50.000Z", "1985-04-12T23:20:50Z"},
           Case{"1985-04-12T23:20:50.123456789987Z",
                "1985-04-12T23:20:50.123456789Z"},
           Case{"1985-04-12T23:20:50.000000001+14:00",
                "1985-04-12T23:20:50.000000001+14:00"},
           // The edges of the calendar.
           Case{"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
           Case{"9999-12-31T23:59:59.999999999-23:59",
                "9999-12-31T23:59:59.999999999-23:59"},
           Case{"2000-02-29T12:00:00Z", "2000-02-29T12:00:00Z"},
       }) {
    auto t = DateTime::ParseRfc3339(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message;
    EXPECT_EQ(t->ToRfc3339().value(), c.written) << c.text;
  }
  // Only "-00:00" sets unknown_local_offset; "+00:00" gives the same zero offset without it, which
  // is why the two are written differently.
  EXPECT_TRUE(DateTime::ParseRfc3339("1985-04-12T23:20:50-00:00")
                  ->unknown_local_offset);
  EXPECT_FALSE(DateTime::ParseRfc3339("1985-04-12T23:20:50+00:00")
                   ->unknown_local_offset);
}

// The check works on the UTC time: "1991-01-01T05:29:60+05:30" minus 5:30 is 1990-12-31T23:59:60Z
// and passes, while "-00:01" turns 23:59:60 into 1991-01-01T00:00:60Z and "-07:00" gives 22:59:60
// UTC, both refused. A month's last day qualifies even if no leap second ever fell there.
TEST(Rfc3339Test, AcceptsSecond60OnlyAtTheLeapSecondPoint) {
  // Section 5.7: at the end of a month, 23:59:60 UTC, shifted by the offset.
  for (const char* leap :
       {"2016-12-31T23:59:60.5Z", "1972-06-30T23:59:60Z",
        "2000-03-31T23:59:60Z",       // a month no leap second has used yet
        "1991-01-01T05:29:60+05:30",  // local date is the next day
        "2016-12-31t23:59:60z"}) {
    EXPECT_EQ(Error(leap), "parsed") << leap;
  }
  for (const char* not_leap :
       {"1990-12-30T23:59:60Z", "1990-12-31T23:58:60Z", "1990-12-31T22:59:60Z",
        "1990-12-31T23:59:60+01:00", "1990-12-31T15:59:60-07:00",
        "1990-12-31T23:59:60-00:01"}) {
    EXPECT_EQ(
        Error(not_leap),
        "invalid RFC 3339 date-time: second 60 is not a leap second: a leap "
        "second is 23:59:60 UTC on the last day of a month")
        << not_leap;
  }
}

// Offsets are byte positions where reading stopped, with ", found the end" added when the text ran
// out there. A comma is not read as a fraction separator, so at offset 19 the parser expects the
// zone.
TEST(Rfc3339Test, RefusesWhatTheGrammarDoesNot) {
  struct Case {
    const char* text;
    const char* message;  // after "invalid RFC 3339 date-time: "
  };
  for (const Case& c : {
           // Shape.
           Case{"", "expected 4 digits of the year at offset 0, found the end"},
           Case{"85-04-12T23:20:50Z",
                "expected 4 digits of the year at offset 0"},
           Case{"1985-04-1",
                "expected 2 digits of the day at offset 8, found the end"},
           Case{"1985-4-12T23:20:50Z",
                "expected 2 digits of the month at offset 5"},
           Case{"1985-04-12", "expected \"T\" at offset 10, found the end"},
           Case{"1985-04-12 23:20:50Z", "expected \"T\" at offset 10"},
           Case{"1985-04-12T23:20Z", "expected \":\" at offset 16"},
           Case{"1985-04-12T23:20:50",
                "expected \"Z\", \"+\" or \"-\" at offset 19, found the end"},
           Case{"1985-04-12T23:20:50.Z",
                "expected a digit of the fraction at offset 20"},
           Case{"1985-04-12T23:20:50,52Z",
                "expected \"Z\", \"+\" or \"-\" at offset 19"},
           Case{"1985-04-12T23:20:50+0100", "expected \":\" at offset 22"},
           Case{"1985-04-12T23:20:50+01",
                "expected \":\" at offset 22, found the end"},
           Case{"1985-04-12T23:20:50Z ", "expected the end at offset 20"},
           Case{"+1985-04-12T23:20:50Z",
                "expected 4 digits of the year at offset 0"},
           // Ranges.
           Case{"1985-00-12T23:20:50Z", "month 0 is out of range"},
           Case{"1985-13-12T23:20:50Z", "month 13 is out of range"},
           Case{"1985-04-00T23:20:50Z", "day 0 is out of range for 1985-04"},
           Case{"1985-04-31T23:20:50Z", "day 31 is out of range for 1985-04"},
           Case{"1900-02-29T23:20:50Z", "day 29 is out of range for 1900-02"},
           Case{"1985-04-12T24:00:00Z", "hour 24 is out of range"},
           Case{"1985-04-12T23:60:50Z", "minute 60 is out of range"},
           Case{"1985-04-12T23:20:61Z", "second 61 is out of range"},
           Case{"1985-04-12T23:20:50+24:00", "offset hour 24 is out of range"},
           Case{"1985-04-12T23:20:50-01:60",
                "offset minute 60 is out of range"},
       }) {
    EXPECT_EQ(Error(c.text),
              std::string("invalid RFC 3339 date-time: ") + c.message)
        << c.text;
  }
}

// 253402300799 is 9999-12-31T23:59:59Z, the last second that can be written; at offset +1 minute
// its local time falls in year 10000 and fails, while -60 stays in 9999. -62167219200 is
// 0000-01-01T00:00:00Z, the first.
TEST(Rfc3339Test, ConvertsFromUnixTime) {
  EXPECT_EQ(DateTime::FromUnix(0).value().ToRfc3339().value(),
            "1970-01-01T00:00:00Z");
  EXPECT_EQ(DateTime::FromUnix(851042397, 0, -480).value(),
            DateTime::ParseRfc3339("1996-12-19T16:39:57-08:00").value());
  EXPECT_EQ(DateTime::FromUnix(-1041337173, 870'000'000, 20)
                .value()
                .ToRfc3339()
                .value(),
            "1937-01-01T12:00:27.87+00:20");
  EXPECT_EQ(DateTime::FromUnix(-62167219200).value().ToRfc3339().value(),
            "0000-01-01T00:00:00Z");
  EXPECT_EQ(
      DateTime::FromUnix(253402300799, 0, -60).value().ToRfc3339().value(),
      "9999-12-31T22:59:59-01:00");
  EXPECT_FALSE(DateTime::FromUnix(253402300800));
  EXPECT_FALSE(DateTime::FromUnix(253402300799, 0, 1));
  EXPECT_FALSE(DateTime::FromUnix(-62167219201));
  // A nanosecond of one billion and an offset of 24 hours are outside their ranges and are
  // refused.
  EXPECT_FALSE(DateTime::FromUnix(0, 1'000'000'000));
  EXPECT_FALSE(DateTime::FromUnix(0, 0, 24 * 60));
}

// A nonzero offset with unknown_local_offset cannot be written, since that flag appears in text
// only as "-00:00".
TEST(Rfc3339Test, WritesOnlyValidValues) {
  for (const DateTime& bad :
       {DateTime{.year = 10000}, DateTime{.year = -1},
        DateTime{.month = 2, .day = 30}, DateTime{.nanosecond = 1'000'000'000},
        DateTime{.offset_minutes = 1440},
        DateTime{.offset_minutes = 60, .unknown_local_offset = true},
        DateTime{.hour = 23, .minute = 59, .second = 60}}) {
    EXPECT_FALSE(bad.ToRfc3339())
        << bad.year << "-" << bad.month << "-" << bad.day;
  }
  // 1969-12-31 never had a leap second, yet 23:59:60Z on a month's last day is written, matching
  // the parser's rule.
  EXPECT_EQ((DateTime{.year = 1969,
                      .month = 12,
                      .day = 31,
                      .hour = 23,
                      .minute = 59,
                      .second = 60}
                 .ToRfc3339()
                 .value()),
            "1969-12-31T23:59:60Z");
}

}  // namespace
}  // namespace halvora
