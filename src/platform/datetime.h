// Local date-times as day counts.
//
// A date-time shown or stored by the service is one double: whole days
// since 30 December 1899 in local time, the time of day as the fraction.
// One number carries the date for the day directory and the time for the
// time stamps, and comparing two of them needs no calendar. Ages and
// intervals are not measured on it (local time jumps at daylight-saving
// changes); they use Env::MonotonicMs(). Pure functions, safe on any thread.

#pragma once

#include <cstdint>

namespace deriredi {

using DateTime = double;

constexpr double kSecondsPerDay = 86400.0;

// A broken-down local date and time.
struct LocalTime {
  int year = 1899;
  int month = 12;  // 1..12
  int day = 30;    // 1..31
  int hour = 0;    // 0..23
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int weekday = 6;  // 0 = Sunday .. 6 = Saturday (derived, ignored by EncodeDateTime)
};

// Day count of a broken-down time (its weekday is ignored).
DateTime EncodeDateTime(const LocalTime& time);

// Broken-down time of a day count, rounded to the nearest millisecond (a
// value a hair below midnight rounds up into the next day, never to a
// second 60). Dates before the origin are clamped to it.
LocalTime DecodeDateTime(DateTime value);

// Whole seconds from `earlier` to `later`, truncated toward zero.
int64_t SecondsBetween(DateTime earlier, DateTime later);

}  // namespace deriredi
