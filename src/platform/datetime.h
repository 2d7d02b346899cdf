// Local date-times as day counts.
//
// The service keeps every date-time as a double: the number of days since
// 30 December 1899 (local time), with the time of day as the fraction. Ages
// in seconds are differences times 86400. These are pure functions, safe on
// any thread.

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
