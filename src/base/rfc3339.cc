/*
 * Converts between RFC 3339 date-time text, the DateTime record and Unix seconds. Parsing reads
 * the fixed grammar with a Reader that records only its first error, then checks field ranges.
 * Writing checks the same ranges first, so no invalid text is produced. DaysFromCivil and
 * CivilFromDays convert between dates and day counts for the leap-second test, UnixSeconds and
 * FromUnix.
 */
#include "base/rfc3339.h"

#include <optional>
#include <fmt/format.h>

namespace halvora {
namespace {

constexpr int kMinutesPerDay = 24 * 60;
constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
constexpr std::int64_t kMinUnixSeconds = -62167219200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kMaxUnixSeconds = 253402300799;  // 9999-12-31T23:59:59Z

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
std::int64_t DaysFromCivil(int y, int m, int d) {
  // Moving January and February to the end of the previous year puts the leap day last. era counts
  // 400-year cycles of 146097 days, rounded down for negative years. Tracing 1970-01-01 gives era
  // 4 and doe 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil: day 0 gives 1970-01-01, and negative days work through the same
// floored era.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe =
      (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Rounds toward negative infinity, unlike '/'. FloorDiv(-1, 1440) is -1, so the minute before
// midnight on 1970-01-01 UTC belongs to day -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// RFC 3339 section 5.7: "60" only at the end of a month, at 23:59:60 UTC;
// in other zones the point is shifted by the offset.
bool IsLeapSecondPoint(const DateTime& t) {
  // Subtracting the offset turns local minutes into UTC minutes. For example,
  // 2017-01-01T00:59:60+01:00 is 23:59 UTC on 2016-12-31, the last day of its month, so it passes.
  const std::int64_t utc_minutes =
      DaysFromCivil(t.year, t.month, t.day) * kMinutesPerDay + t.hour * 60 +
      t.minute - t.offset_minutes;
  const std::int64_t utc_day = FloorDiv(utc_minutes, kMinutesPerDay);
  if (utc_minutes - utc_day * kMinutesPerDay != kMinutesPerDay - 1)
    return false;
  int y = 0, m = 0, d = 0;
  CivilFromDays(utc_day, y, m, d);
  return d == DaysInMonth(y, m);
}

// The range checks shared by the parser and the writer; the message names
// the first field out of range.
Result<void> Check(const DateTime& t) {
  auto out_of_range = [](std::string_view field, std::int64_t value) {
    return Fail(fmt::format("{} {} is out of range", field, value));
  };
  // Order matters here. DaysInMonth indexes by month, so month is checked before day. The
  // leap-second test needs a valid date and offset, so second is checked last.
  if (t.year < 0 || t.year > 9999) return out_of_range("year", t.year);
  if (t.month < 1 || t.month > 12) return out_of_range("month", t.month);
  if (t.day < 1 || t.day > DaysInMonth(t.year, t.month)) {
    return Fail(fmt::format("day {} is out of range for {:04}-{:02}", t.day,
                            t.year, t.month));
  }
  if (t.hour < 0 || t.hour > 23) return out_of_range("hour", t.hour);
  if (t.minute < 0 || t.minute > 59) return out_of_range("minute", t.minute);
  if (t.nanosecond > 999'999'999)
    return out_of_range("nanosecond", t.nanosecond);
  // The offset must stay under one day in magnitude, which is the parser's limit of 23:59.
  if (t.offset_minutes <= -kMinutesPerDay ||
      t.offset_minutes >= kMinutesPerDay) {
    return out_of_range("offset", t.offset_minutes);
  }
  // unknown_local_offset is the "-00:00" form, which exists only with offset 0.
  if (t.unknown_local_offset && t.offset_minutes != 0) {
    return Fail("an unknown local offset must be written with offset 0");
  }
  if (t.second < 0 || t.second > 60) return out_of_range("second", t.second);
  if (t.second == 60 && !IsLeapSecondPoint(t)) {
    return Fail(
        "second 60 is not a leap second: a leap second is 23:59:60 UTC on "
        "the last day of a month");
  }
  return {};
}

// Reads the fixed grammar left to right. The first mismatch is kept and
// every later read does nothing, so the parser can read on and look once.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  [[nodiscard]] bool AtEnd() const { return pos_ == text_.size(); }
  [[nodiscard]] bool failed() const { return error_.has_value(); }
  [[nodiscard]] const Error& error() const { return *error_; }
  [[nodiscard]] bool NextIs(char c) const {
    return !failed() && !AtEnd() && text_[pos_] == c;
  }
  [[nodiscard]] bool NextIsDigit() const {
    return !failed() && !AtEnd() && text_[pos_] >= '0' && text_[pos_] <= '9';
  }

  // When a digit is missing, the error points to where the field began and the value is 0.
  int Digits(int count, std::string_view what) {
    int value = 0;
    const std::size_t start = pos_;
    for (int i = 0; i < count && !failed(); ++i) {
      if (!NextIsDigit()) {
        Expect(count == 1 ? fmt::format("a digit of {}", what)
                          : fmt::format("{} digits of {}", count, what),
               start);
        return 0;
      }
      value = value * 10 + (text_[pos_++] - '0');
    }
    return value;
  }

  // One character of `accepted` (e.g. "Tt"); '\0' after a mismatch.
  char OneOf(std::string_view accepted, std::string_view what) {
    if (failed()) return '\0';
    if (AtEnd() || accepted.find(text_[pos_]) == accepted.npos) {
      Expect(what, pos_);
      return '\0';
    }
    return text_[pos_++];
  }

  void ExpectEnd() {
    if (!failed() && !AtEnd()) Expect("the end", pos_);
  }

 private:
  // `what` was expected at offset `at`; the reading stopped at pos_.
  void Expect(std::string_view what, std::size_t at) {
    // For "2024-" this gives "expected 2 digits of the month at offset 5, found the end".
    error_ = Error(fmt::format("expected {} at offset {}{}", what, at,
                               AtEnd() ? ", found the end" : ""));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::optional<Error> error_;
};

Result<DateTime> Parse(std::string_view text) {
  Reader in(text);
  DateTime t;
  // After a failure each read returns 0 or '\0' without moving, so every field is read and the
  // error is checked only once, after ExpectEnd.
  t.year = in.Digits(4, "the year");
  in.OneOf("-", "\"-\"");
  t.month = in.Digits(2, "the month");
  in.OneOf("-", "\"-\"");
  t.day = in.Digits(2, "the day");
  in.OneOf("Tt", "\"T\"");
  t.hour = in.Digits(2, "the hour");
  in.OneOf(":", "\":\"");
  t.minute = in.Digits(2, "the minute");
  in.OneOf(":", "\":\"");
  t.second = in.Digits(2, "the second");
  // ".5" gives 500000000. ".1234567891" gives 123456789, because extra digits are cut off, not
  // rounded.
  if (in.NextIs('.')) {
    in.OneOf(".", "\".\"");
    // "." 1*DIGIT; digits past the ninth are dropped.
    std::uint32_t nanos =
        static_cast<std::uint32_t>(in.Digits(1, "the fraction"));
    int kept = 1;
    while (in.NextIsDigit()) {
      const auto digit =
          static_cast<std::uint32_t>(in.Digits(1, "the fraction"));
      if (kept < 9) {
        nanos = nanos * 10 + digit;
        ++kept;
      }
    }
    for (; kept < 9; ++kept) nanos *= 10;
    t.nanosecond = nanos;
  }
  // 'Z' or 'z' leaves both offset parts at 0.
  const char zone = in.OneOf("Zz+-", "\"Z\", \"+\" or \"-\"");
  int off_hour = 0;
  int off_minute = 0;
  if (zone == '+' || zone == '-') {
    off_hour = in.Digits(2, "the offset's hour");
    in.OneOf(":", "\":\"");
    off_minute = in.Digits(2, "the offset's minute");
  }
  in.ExpectEnd();
  if (in.failed()) return Fail(in.error());

  // The grammar guarantees only two digits, so the ranges are checked here.
  if (off_hour > 23)
    return Fail(fmt::format("offset hour {} is out of range", off_hour));
  if (off_minute > 59)
    return Fail(fmt::format("offset minute {} is out of range", off_minute));
  const int offset = off_hour * 60 + off_minute;
  t.offset_minutes = zone == '-' ? -offset : offset;
  // "-00:00" marks an unknown local offset, while "+00:00" means the same as "Z".
  t.unknown_local_offset = zone == '-' && offset == 0;
  if (auto ok = Check(t); !ok) return Fail(ok.error());
  return t;
}

}  // namespace

Result<DateTime> DateTime::ParseRfc3339(std::string_view text) {
  auto t = Parse(text);
  if (!t) return Fail(t.error().WithContext("invalid RFC 3339 date-time"));
  return t;
}

Result<std::string> DateTime::ToRfc3339() const {
  if (auto ok = Check(*this); !ok) {
    return Fail(ok.error().WithContext("cannot write the date-time"));
  }
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year,
                                month, day, hour, minute, second);
  if (nanosecond != 0) {
    // Trailing zeros are trimmed, so 500000000 is written as ".5". A zero nanosecond writes no
    // fraction.
    std::string frac = fmt::format("{:09}", nanosecond);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  // With offset 0 and an unknown local offset, the sign comes out '-', because '+' is used only
  // for positive offsets, so it is written "-00:00".
  if (offset_minutes == 0 && !unknown_local_offset) {
    out += 'Z';
  } else {
    const int abs = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    out += fmt::format("{}{:02}:{:02}", offset_minutes > 0 ? '+' : '-',
                       abs / 60, abs % 60);
  }
  return out;
}

// A second of 60 counts as the first second of the next minute, so 23:59:60Z and the next day's
// 00:00:00Z give the same number.
std::int64_t DateTime::UnixSeconds() const {
  return DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 +
         minute * 60 + second - std::int64_t{offset_minutes} * 60;
}

Result<DateTime> DateTime::FromUnix(std::int64_t unix_seconds,
                                    std::uint32_t nanosecond,
                                    int offset_minutes) {
  if (nanosecond > 999'999'999) {
    return Fail(fmt::format("nanosecond {} is out of range", nanosecond));
  }
  if (offset_minutes <= -kMinutesPerDay || offset_minutes >= kMinutesPerDay) {
    return Fail(fmt::format("offset {} is out of range", offset_minutes));
  }
  // local holds the wall-clock seconds, and it must fall within the years 0000 to 9999.
  // FromUnix(0, 0, 60) gives 1970-01-01T01:00:00+01:00.
  const std::int64_t local = unix_seconds + std::int64_t{offset_minutes} * 60;
  if (unix_seconds < kMinUnixSeconds - kSecondsPerDay ||
      unix_seconds > kMaxUnixSeconds + kSecondsPerDay ||
      local < kMinUnixSeconds || local > kMaxUnixSeconds) {
    return Fail(fmt::format(
        "Unix time {} at offset {} is outside the years 0000 to 9999",
        unix_seconds, offset_minutes));
  }
  DateTime t;
  // Floor division keeps secs within 0 to 86399 for times before 1970.
  const std::int64_t days = FloorDiv(local, kSecondsPerDay);
  const std::int64_t secs = local - days * kSecondsPerDay;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(secs / 3600);
  t.minute = static_cast<int>(secs / 60 % 60);
  // second stays within 0 to 59, so FromUnix never produces a leap second.
  t.second = static_cast<int>(secs % 60);
  t.nanosecond = nanosecond;
  t.offset_minutes = offset_minutes;
  return t;
}

}  // namespace halvora
