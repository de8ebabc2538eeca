#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace halvora {

// A date and time of day as RFC 3339 writes it ("date-time" of section
// 5.6): a civil date of the proleptic Gregorian calendar in years 0000 to
// 9999, a local time of day with nanoseconds, and the offset of that local
// time from UTC.
struct DateTime {
  int year = 1970;
  int month = 1;   // 1 to 12
  int day = 1;     // 1 to the length of the month
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 59, or 60 for a leap second (23:59:60 UTC on the
                   // last day of a month)
  std::uint32_t nanosecond = 0;  // 0 to 999'999'999
  // Local time minus UTC, in minutes: -1439 to 1439. "+05:30" is 330.
  int offset_minutes = 0;
  // "-00:00" (RFC 3339 section 4.3): the time is known in UTC but the local
  // offset is not. Only with offset_minutes 0; "Z" and "+00:00" leave it
  // false.
  bool unknown_local_offset = false;

  // Parses a date-time strictly by the grammar of RFC 3339 section 5.6 and
  // the restrictions of section 5.7: "T" and "Z" may be lower case; the
  // separator must be "T" or "t" (no space); the fraction of a second has
  // one or more digits, of which the first nine are kept; second 60 is a
  // leap second and allowed only where it falls on 23:59:60 UTC on the last
  // day of a month.
  [[nodiscard]] static Result<DateTime> ParseRfc3339(std::string_view text);

  // Writes the value as an RFC 3339 date-time with upper-case "T", the
  // fraction only when it is not zero and without trailing zeros, and the
  // offset as "Z" when it is zero ("-00:00" when unknown_local_offset).
  // Fails when a field is out of its range.
  [[nodiscard]] Result<std::string> ToRfc3339() const;

  // The value as Unix time: whole seconds since 1970-01-01T00:00:00Z, not
  // counting leap seconds, so a leap second 23:59:60 gives the same second
  // as the following 00:00:00. `nanosecond` is the fraction. Expects a
  // valid value.
  [[nodiscard]] std::int64_t UnixSeconds() const;

  // The date-time of Unix time `unix_seconds` (plus `nanosecond`), written
  // with local time at `offset_minutes` from UTC. Fails when the local date
  // falls outside the years 0000 to 9999 or an argument is out of range.
  [[nodiscard]] static Result<DateTime> FromUnix(std::int64_t unix_seconds,
                                                 std::uint32_t nanosecond = 0,
                                                 int offset_minutes = 0);

  // Identical in every field: the same instant written with two different
  // offsets is two different values.
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

}  // namespace halvora
