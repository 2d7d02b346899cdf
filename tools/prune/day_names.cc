/*
 * Decides which ShotsDir entries are dated day directories and which of them are old enough to
 * remove, without touching the file system. DayNumberOf validates an eight-digit name as a
 * Gregorian date and turns it into a day number. PlanPrune compares each name's day number with
 * today's to split the entries into those to remove and those left alone with a reason.
 */
#include "prune/day_names.h"

#include <algorithm>

namespace deriredi::prune {
namespace {

// Gregorian rule: for example 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must already be 1 to 12, because it indexes kDays directly.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a valid Gregorian date (the civil-from-days
// algorithm run backwards, in eras of 400 years).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Counting the year from March puts February's leap day at the end of the year, so January and
  // February belong to the year before.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // Worked example, 1970-01-01: the year becomes 1969, era 4, year_of_era 369, day_of_year 306,
  // day_of_era 135080; 4*146097 + 135080 = 719468, minus 719468 gives 0.
  return era * 146097 + day_of_era - 719468;
}

int Digits(std::string_view text) {
  int value = 0;
  // Does no checking, so callers pass only all-digit text.
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

std::string_view KindText(DirEntry::Kind kind) {
  switch (kind) {
    case DirEntry::Kind::kSymlink:
      return "a symbolic link, not a directory";
    case DirEntry::Kind::kFile:
      return "a file, not a directory";
    default:
      return "not a directory";
  }
}

}  // namespace

std::optional<int64_t> DayNumberOf(std::string_view name) {
  if (name.size() != 8 || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const int year = Digits(name.substr(0, 4));
  const int month = Digits(name.substr(4, 2));
  const int day = Digits(name.substr(6, 2));
  // The month range is tested before DaysInMonth because DaysInMonth indexes its table by month;
  // year 0000 and, for example, 20260230 are rejected here.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  return DaysFromCivil(year, month, day);
}

PrunePlan PlanPrune(const std::vector<DirEntry>& entries, int64_t today, int keep_days) {
  PrunePlan plan;
  for (const DirEntry& entry : entries) {
    // Names that are not eight digits are skipped silently, so only day-like names ever appear in
    // plan.left.
    const bool digits = entry.name.size() == 8 && entry.name.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) continue;
    const std::optional<int64_t> day = DayNumberOf(entry.name);
    if (!day) {
      plan.left.emplace_back(entry.name, "not a valid date");
    } else if (entry.kind != DirEntry::Kind::kDirectory) {
      plan.left.emplace_back(entry.name, KindText(entry.kind));
    } else if (today - *day > keep_days) {
      plan.remove.push_back(entry.name);
    }
  }
  // Eight-digit names sort like their dates.
  std::sort(plan.remove.begin(), plan.remove.end());
  // The pairs sort by name first, so the report is in date order.
  std::sort(plan.left.begin(), plan.left.end());
  return plan;
}

}  // namespace deriredi::prune
