#include "platform/datetime.h"

#include <cmath>

namespace deriredi {
namespace {

constexpr int64_t kMsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (m <= 2));
  *month = m;
  *day = d;
}

// A constant expression, so that date-times computed while other files'
// statics are initialised already see the right origin.
constexpr int64_t kOriginDays = DaysFromCivil(1899, 12, 30);

}  // namespace

DateTime EncodeDateTime(const LocalTime& t) {
  const int64_t days = DaysFromCivil(t.year, t.month, t.day) - kOriginDays;
  const int64_t ms = ((static_cast<int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
  return static_cast<double>(days) + static_cast<double>(ms) / kMsPerDay;
}

LocalTime DecodeDateTime(DateTime value) {
  int64_t total_ms = std::llround(value * kMsPerDay);
  if (total_ms < 0) total_ms = 0;
  const int64_t days = total_ms / kMsPerDay;
  int64_t ms = total_ms % kMsPerDay;
  LocalTime t;
  CivilFromDays(days + kOriginDays, &t.year, &t.month, &t.day);
  t.weekday = static_cast<int>((days + 6) % 7);  // the origin was a Saturday
  t.millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  t.second = static_cast<int>(ms % 60);
  ms /= 60;
  t.minute = static_cast<int>(ms % 60);
  t.hour = static_cast<int>(ms / 60);
  return t;
}

int64_t SecondsBetween(DateTime earlier, DateTime later) {
  // Rounded to whole milliseconds first: a day count cannot hold an exact
  // second, and 26 s must not come out as 25.999999.
  const int64_t ms = std::llround((later - earlier) * kMsPerDay);
  return ms / 1000;
}

}  // namespace deriredi
