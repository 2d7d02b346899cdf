/*
 * Checks that `ParseRegionalFormats` turns a locale's strftime-style patterns into formats from
 * which `FormatShortDate` and `FormatLongTime` produce the locale's date and time text. It also
 * checks that the decimal separator and the built-in C locale formats come out right. A table of
 * `FormatCase` rows covers composite conversions such as %T, %r, %D and %F, the - and 0 flags,
 * zone fields that are dropped, seconds added to formats without them, and fallback to the C
 * locale when formats are empty or unusable. The last test checks the real locale path: de_DE and
 * en_US are built with localedef, and each locale setting is run in a death-test child whose
 * standard error output the parent matches.
 */
#include "platform/regional_formats.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/report.h"
#include "platform/env.h"
#include "testutil/fake_env.h"

namespace deriredi {
namespace {

using testing::MakeLocalTime;

// What glibc reports for a few real locales (nl_langinfo).
LocaleTimeInfo Info(std::string date, std::string time, std::string ampm = "%I:%M:%S %p", std::string am = "AM",
                    std::string pm = "PM") {
  // The default 12-hour pattern and AM/PM markers mean a row that passes only date and time can
  // still expand %r or %p.
  LocaleTimeInfo info;
  info.date_format = std::move(date);
  info.time_format = std::move(time);
  info.time_format_ampm = std::move(ampm);
  info.am = std::move(am);
  info.pm = std::move(pm);
  return info;
}

LocaleTimeInfo C() { return Info("%m/%d/%y", "%H:%M:%S"); }
// The empty 12-hour pattern and markers leave German with no way to write a 12-hour clock.
LocaleTimeInfo German() { return Info("%d.%m.%Y", "%T", "", "", ""); }
LocaleTimeInfo UnitedStates() { return Info("%m/%d/%Y", "%r"); }
// The 12-hour pattern is present, but `time_format` is %T, so British output must stay 24-hour;
// the row using this checks that the mere presence of an AM/PM format does not switch the clock.
LocaleTimeInfo Britain() { return Info("%d/%m/%y", "%T", "%l:%M:%S %P %Z", "am", "pm"); }
// The literals between conversions are multibyte UTF-8 sequences that must pass through byte for
// byte.
LocaleTimeInfo Japan() {
  return Info("%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "%H\xE6\x99\x82%M\xE5\x88\x86%S\xE7\xA7\x92",
              "%p%I\xE6\x99\x82%M\xE5\x88\x86%S\xE7\xA7\x92", "\xE5\x8D\x88\xE5\x89\x8D", "\xE5\x8D\x88\xE5\xBE\x8C");
}
// Only the names the name rows read are filled in. 31 December 2026 is a Thursday: month index 11
// with January at 0, and day index 4 counting Sunday as 0.
LocaleTimeInfo WithNames(LocaleTimeInfo info) {
  info.month_names[11] = "December";
  info.month_abbrevs[0] = "Jan";
  info.month_abbrevs[11] = "Dec";
  info.day_names[4] = "Thursday";
  info.day_abbrevs[4] = "Thu";
  return info;
}

// `date` and `long_time` are the exact strings expected from `FormatShortDate` and
// `FormatLongTime` for `time` under `info`.
struct FormatCase {
  const char* name;  // the fault the row guards against
  LocaleTimeInfo info;
  LocalTime time;
  std::string date;
  std::string long_time;
};

// 23:59:59 checks the 12-hour conversion, for example 23 becomes 11 PM, and two-digit fields.
// `kMorning`, at 07:08:09 on 5 January, checks padding of single-digit day, month and time fields.
const LocalTime kLastSecond = MakeLocalTime(2026, 12, 31, 23, 59, 59);
const LocalTime kMorning = MakeLocalTime(2026, 1, 5, 7, 8, 9);

class RegionalFormatsTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RegionalFormatsTable, FormatsDateAndTime) {
  const FormatCase& row = GetParam();
  // The formats are parsed once per row, and both the date and the time are produced from the same
  // parsed result.
  const RegionalFormats formats = ParseRegionalFormats(row.info);
  EXPECT_EQ(FormatShortDate(formats, row.time), row.date);
  EXPECT_EQ(FormatLongTime(formats, row.time), row.long_time);
}

// Makes a failing row print as its name instead of the whole `LocaleTimeInfo`.
void PrintTo(const FormatCase& row, std::ostream* out) { *out << row.name; }

// The 12-hour rows fix the boundaries: hour 0 prints as 12 AM, hour 12 as 12 PM and 11:59:59 stays
// AM. The fallback rows, with empty formats, a bare %H, or %p with no markers, must all give the C
// locale's 24-hour time.
INSTANTIATE_TEST_SUITE_P(
    Locales, RegionalFormatsTable,
    ::testing::Values(
        FormatCase{"CLocaleIsTwoDigitYearAnd24Hour", C(), kLastSecond, "12/31/26", "23:59:59"},
        FormatCase{"CLocalePadsSingleDigits", C(), kMorning, "01/05/26", "07:08:09"},
        FormatCase{"GermanPercentTIsExpanded", German(), kLastSecond, "31.12.2026", "23:59:59"},
        FormatCase{"GermanMorningKeepsLeadingZeros", German(), kMorning, "05.01.2026", "07:08:09"},
        FormatCase{"UsPercentRUsesTheAmPmFormat", UnitedStates(), kLastSecond, "12/31/2026", "11:59:59 PM"},
        FormatCase{"UsMidnightHourIsTwelveAm", UnitedStates(), MakeLocalTime(2026, 12, 31, 0, 0, 5), "12/31/2026",
                   "12:00:05 AM"},
        FormatCase{"UsNoonIsTwelvePm", UnitedStates(), MakeLocalTime(2026, 12, 31, 12, 0, 0), "12/31/2026", "12:00:00 PM"},
        FormatCase{"UsLastMorningSecondIsStillAm", UnitedStates(), MakeLocalTime(2026, 12, 31, 11, 59, 59), "12/31/2026",
                   "11:59:59 AM"},
        FormatCase{"UsMorningHourIsZeroPadded", UnitedStates(), kMorning, "01/05/2026", "07:08:09 AM"},
        FormatCase{"BritishDayFirstAnd24HourDespiteAmPmFormat", Britain(), kLastSecond, "31/12/26", "23:59:59"},
        FormatCase{"MinusFlagDropsLeadingZeros", Info("%-d/%-m/%y", "%-H:%M:%S"), kMorning, "5/1/26", "7:08:09"},
        FormatCase{"MinusFlagOnYearDropsItsZero", Info("%d/%m/%-y", "%T"), MakeLocalTime(2007, 3, 4, 5, 6, 7), "04/03/7",
                   "05:06:07"},
        FormatCase{"LowerCaseMarkerAndUnpaddedHourWithZoneDropped",
                   Info("%d/%m/%y", "%l:%M:%S %P %Z", "", "AM", "PM"), kMorning, "05/01/26", "7:08:09 am"},
        FormatCase{"LowerCaseMarkerAfterNoon", Info("%d/%m/%y", "%l:%M:%S %P %Z", "", "AM", "PM"), kLastSecond,
                   "31/12/26", "11:59:59 pm"},
        FormatCase{"ZoneBetweenFieldsLeavesOneBlank", Info("%m/%d/%y", "%I:%M:%S %Z %p"), kLastSecond, "12/31/26",
                   "11:59:59 PM"},
        FormatCase{"ZoneInFrontLeavesNoBlank", Info("%Z %m/%d/%y", "%z %H:%M:%S"), kLastSecond, "12/31/26",
                   "23:59:59"},
        // Its 12-hour format is longer than a short string kept in place.
        FormatCase{"JapaneseLiteralsAndMarkerInFront",
                   [] {
                     // Setting `time_format` to %r makes the long time use the Japanese 12-hour
                     // pattern, where the marker comes before the hour.
                     LocaleTimeInfo info = Japan();
                     info.time_format = "%r";
                     return info;
                   }(),
                   kLastSecond, "2026\xE5\xB9\xB4" "12\xE6\x9C\x88" "31\xE6\x97\xA5",
                   "\xE5\x8D\x88\xE5\xBE\x8C" "11\xE6\x99\x82" "59\xE5\x88\x86" "59\xE7\xA7\x92"},
        FormatCase{"Japanese24HourLiterals", Japan(), kMorning, "2026\xE5\xB9\xB4" "01\xE6\x9C\x88" "05\xE6\x97\xA5",
                   "07\xE6\x99\x82" "08\xE5\x88\x86" "09\xE7\xA7\x92"},
        FormatCase{"TimeWithoutSecondsGetsThem", Info("%m/%d/%y", "%H:%M"), kLastSecond, "12/31/26", "23:59:59"},
        FormatCase{"SecondsTakeTheLocaleSeparator", Info("%d.%m.%Y", "%H.%M"), kMorning, "05.01.2026", "07.08.09"},
        FormatCase{"TwelveHourWithoutSecondsKeepsTheMarker", Info("%m/%d/%y", "%I:%M %p"), kLastSecond, "12/31/26",
                   "11:59:59 PM"},
        FormatCase{"PercentRWithoutSecondsGetsThem", Info("%m/%d/%y", "%R"), kMorning, "01/05/26", "07:08:09"},
        FormatCase{"EmptyFormatsFallBackToTheCLocale", Info("", ""), kLastSecond, "12/31/26", "23:59:59"},
        FormatCase{"HourWithoutMinutesFallsBackToFullTime", Info("%d.%m.%Y", "%H"), kMorning, "05.01.2026",
                   "07:08:09"},
        FormatCase{"SpacePaddedDayAndHourLoseTheirBlank", Info("%e.%m.%Y", "%k:%M:%S"), kMorning, "5.01.2026",
                   "7:08:09"},
        FormatCase{"ZeroFlagPadsWithZeros", Info("%0e.%m.%Y", "%0k:%M:%S"), kMorning, "05.01.2026", "07:08:09"},
        FormatCase{"TwelveHourWithoutMarkersReads24Hour", Info("%m/%d/%y", "%I:%M:%S %p", "", "", ""), kLastSecond,
                   "12/31/26", "23:59:59"},
        FormatCase{"CompositeDateD", Info("%D", "%T"), kLastSecond, "12/31/26", "23:59:59"},
        FormatCase{"CompositeDateF", Info("%F", "%T"), kMorning, "2026-01-05", "07:08:09"},
        FormatCase{"NamesOfMonthsAndDays", WithNames(Info("%a %d %b %Y", "%T")), kLastSecond, "Thu 31 Dec 2026",
                   "23:59:59"},
        FormatCase{"LongNamesOfMonthsAndDays", WithNames(Info("%A %e %B %Y", "%T")), kLastSecond,
                   "Thursday 31 December 2026", "23:59:59"},
        FormatCase{"EraModifiersAreIgnored", Info("%Ey/%Om/%Od", "%OH:%OM:%OS"), kMorning, "26/01/05", "07:08:09"},
        FormatCase{"LiteralPercentAndTab", Info("%d%%%m", "%H%t%M%t%S"), kMorning, "05%01", "07\t08\t09"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// The expected strings are the C locale's output, so a format that names itself ends in the
// fallback instead of expanding forever.
TEST(RegionalFormatsTest, FormatsThatReferToThemselvesEnd) {
  // %x inside the date format and %X inside the time format would recurse.
  const RegionalFormats formats = ParseRegionalFormats(Info("%x", "%X"));
  EXPECT_EQ(FormatShortDate(formats, kLastSecond), "12/31/26");
  EXPECT_EQ(FormatLongTime(formats, kLastSecond), "23:59:59");
}

// An empty decimal point from the locale must give "." rather than an empty separator.
TEST(RegionalFormatsTest, DecimalSeparatorComesFromTheLocale) {
  LocaleTimeInfo info = German();
  info.decimal_point = ",";
  EXPECT_EQ(ParseRegionalFormats(info).decimal_separator, ",");
  info.decimal_point = "";
  EXPECT_EQ(ParseRegionalFormats(info).decimal_separator, ".");
}

// Besides the same date and time output as a parsed C locale, the built-in formats carry month
// abbreviations, which `C()` leaves unset.
TEST(RegionalFormatsTest, CLocaleFormatsMatchTheParsedCLocale) {
  const RegionalFormats& formats = CLocaleFormats();
  EXPECT_EQ(FormatShortDate(formats, kLastSecond), "12/31/26");
  EXPECT_EQ(FormatLongTime(formats, kLastSecond), "23:59:59");
  EXPECT_EQ(formats.decimal_separator, ".");
  EXPECT_EQ(formats.month_abbrevs[11], "Dec");
}

// --- The real locale path ----------------------------------------------------
//
// The locales are compiled into a temporary directory with localedef, and a
// child process (a re-run of this test program) is started with LOCPATH
// pointing there, so that its DefaultEnv reads them through the C library.

class ScopedEnvironmentVariable {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object; every caller here
  // passes a string literal. The old value is saved so the destructor can put it back.
  ScopedEnvironmentVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // Declared in a loop, these objects are destroyed at the end of each iteration, so every row
  // starts from the outer settings again.
  ~ScopedEnvironmentVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The output name dir/name.UTF-8 is what the C library looks up under LOCPATH for a locale such as
// de_DE.UTF-8. The output is discarded, and only exit status 0 counts as success.
bool BuildLocale(const std::string& dir, const std::string& name) {
  const std::string command =
      "localedef -i " + name + " -f UTF-8 '" + dir + "/" + name + ".UTF-8' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// In the child: the time stamp and decimal separator that the real Env
// formats for 31 December 2026, 23:59:59, on standard error.
void PrintDefaultFormats() {
  // The formats come from the real `DefaultEnv`, so they reflect the locale environment the child
  // inherited.
  const RegionalFormats& formats = DefaultEnv()->Formats();
  const DateTime last_second = EncodeDateTime(kLastSecond);
  // Writes the result as "<stamp|sep>", for example "<[12/31/26 23:59:59] |.>" in the C locale.
  // The time stamp ends with a blank after the closing bracket.
  std::fprintf(stderr, "<%s|%s>", FormatTimeStamp(formats, last_second).c_str(), formats.decimal_separator.c_str());
  std::fflush(stderr);
  // `_Exit` skips stdio flushing and exit handlers, hence the explicit flush before it; the parent
  // expects exit code 0.
  std::_Exit(0);
}

struct LocaleCase {
  const char* name;  // the fault the row guards against
  const char* all;   // LC_ALL ("" leaves the categories to LC_TIME and LC_NUMERIC)
  const char* time;
  const char* numeric;
  // Backslashes in the patterns are regex escapes for the brackets, the bar and the dot.
  const char* expected;  // a pattern for "<" + stamp + "|" + decimal separator + ">"
};

TEST(RealLocaleTest, DefaultEnvReadsTheUsersLocale) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The test is skipped rather than failed when the tool is missing.
  if (std::system("command -v localedef >/dev/null 2>&1") != 0) GTEST_SKIP() << "localedef is not installed";
  // Each child re-runs this test up to its own check; it takes the locales
  // that the parent built instead of building them again.
  std::optional<testing::ScopedTempDir> dir;
  std::string locales;
  // A child finds the directory the parent built in this variable. It never creates a
  // `ScopedTempDir` of its own, so it neither rebuilds the locales nor removes the parent's
  // directory.
  if (const char* built = getenv("DERIREDI_TEST_LOCALES")) {
    locales = built;
  } else {
    dir.emplace();
    locales = dir->path();
    // Both locales are needed, because the mixed-category rows use one for time and the other for
    // numbers.
    if (!BuildLocale(locales, "de_DE") || !BuildLocale(locales, "en_US")) {
      GTEST_SKIP() << "localedef cannot build de_DE and en_US (are the locale sources installed?)";
    }
  }
  // Exported here so that every child started below inherits it.
  ScopedEnvironmentVariable built("DERIREDI_TEST_LOCALES", locales);

  // An empty `LC_ALL` lets `LC_TIME` and `LC_NUMERIC` decide separately. The unknown xx_XX locale
  // checks fallback: for time alone it gives the C stamp while numbers keep German's comma, and
  // under `LC_ALL` it gives the C locale throughout.
  const LocaleCase cases[] = {
      {"CLocaleGivesTheClassicStamp", "C", "", "", "^<\\[12/31/26 23:59:59\\] \\|\\.>$"},
      {"GermanGivesDayFirstDateAndComma", "de_DE.UTF-8", "", "", "^<\\[31\\.12\\.2026 23:59:59\\] \\|,>$"},
      {"UsGivesTwelveHourClock", "en_US.UTF-8", "", "", "^<\\[12/31/2026 11:59:59 PM\\] \\|\\.>$"},
      {"TimeAndNumbersFollowTheirOwnCategories", "", "en_US.UTF-8", "de_DE.UTF-8",
       "^<\\[12/31/2026 11:59:59 PM\\] \\|,>$"},
      {"MissingTimeLocaleKeepsTheNumbersLocale", "", "xx_XX.UTF-8", "de_DE.UTF-8",
       "^<\\[12/31/26 23:59:59\\] \\|,>$"},
      {"MissingLocaleFallsBackToTheCLocale", "xx_XX.UTF-8", "", "", "^<\\[12/31/26 23:59:59\\] \\|\\.>$"},
  };
  // `LANG=C` keeps any category that is not set from falling back to the real user's locale.
  ScopedEnvironmentVariable locpath("LOCPATH", locales);
  ScopedEnvironmentVariable lang("LANG", "C");
  for (const LocaleCase& row : cases) {
    SCOPED_TRACE(row.name);
    // The variable is set to an empty string rather than unset; an empty `LC_ALL` is treated as
    // not set when the locale is chosen.
    ScopedEnvironmentVariable all("LC_ALL", row.all);
    ScopedEnvironmentVariable time("LC_TIME", row.time);
    ScopedEnvironmentVariable numeric("LC_NUMERIC", row.numeric);
    EXPECT_EXIT(PrintDefaultFormats(), ::testing::ExitedWithCode(0), row.expected);
  }
}

}  // namespace
}  // namespace deriredi
