// The user's regional date, time and number formats.
//
// Time stamps and elapsed seconds are shown the way the operator's own
// system shows dates, times and decimals, so that log lines read naturally
// beside the system's other logs. The formats come from the C library's
// locale (LC_TIME and LC_NUMERIC): the
// locale's date format (D_FMT) becomes the short date, its time format
// (T_FMT, or T_FMT_AMPM when T_FMT asks for it) the long time, its radix
// character the decimal separator. The mapping is done once, by the pure
// function ParseRegionalFormats, so that it can be tested without the
// locale being installed; formatting is then pure as well.
//
// The long time is always hour, separator, two-digit minutes, separator,
// two-digit seconds and, on a 12-hour clock, the AM/PM marker before or
// after as the locale places it. Time zone conversions (%Z, %z) are dropped.

#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/datetime.h"

namespace deriredi {

// What the locale says, as the C library reports it.
struct LocaleTimeInfo {
  std::string date_format = "%m/%d/%y";       // D_FMT
  std::string time_format = "%H:%M:%S";       // T_FMT
  std::string time_format_ampm = "%I:%M:%S %p";  // T_FMT_AMPM
  std::string am = "AM";
  std::string pm = "PM";
  std::string decimal_point = ".";            // RADIXCHAR
  std::array<std::string, 12> month_names{};  // MON_1..MON_12
  std::array<std::string, 12> month_abbrevs{};  // ABMON_1..ABMON_12
  std::array<std::string, 7> day_names{};     // DAY_1 (Sunday)..DAY_7
  std::array<std::string, 7> day_abbrevs{};   // ABDAY_1..ABDAY_7
};

// One piece of a date or time format.
struct FormatToken {
  enum class Kind {
    kLiteral,      // text, as it stands
    kDay,          // day of month
    kMonth,        // month number
    kYear2,        // two-digit year
    kYear4,        // four-digit year
    kMonthName,
    kMonthAbbrev,
    kDayName,
    kDayAbbrev,
    kHour24,
    kHour12,
    kMinute,       // always two digits
    kSecond,       // always two digits
    kAmPm,
  };
  Kind kind = Kind::kLiteral;
  bool pad = true;     // leading zero (numbers only)
  std::string text;    // the literal text
  bool operator==(const FormatToken&) const = default;
};

struct RegionalFormats {
  std::vector<FormatToken> short_date;
  std::vector<FormatToken> long_time;
  std::string am = "AM";
  std::string pm = "PM";
  std::string decimal_separator = ".";
  std::array<std::string, 12> month_names{};
  std::array<std::string, 12> month_abbrevs{};
  std::array<std::string, 7> day_names{};
  std::array<std::string, 7> day_abbrevs{};
};

// Maps the locale's formats to ours. Unknown conversions are left out.
RegionalFormats ParseRegionalFormats(const LocaleTimeInfo& info);

// The formats of the C locale: "12/31/26" and "23:59:59".
const RegionalFormats& CLocaleFormats();

std::string FormatShortDate(const RegionalFormats& formats, const LocalTime& time);
std::string FormatLongTime(const RegionalFormats& formats, const LocalTime& time);

}  // namespace deriredi
