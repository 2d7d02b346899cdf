#include "platform/datetime.h"

#include <gtest/gtest.h>

#include "testutil/fake_env.h"

namespace deriredi {
namespace {

using testing::MakeLocalTime;

// Decoded while the program's statics are initialised, before main runs.
const LocalTime kDecodedBeforeMain = DecodeDateTime(2.0);

TEST(DateTimeTest, DecodingWorksWhileStaticsAreInitialised) {
  EXPECT_EQ(kDecodedBeforeMain.year, 1900);
  EXPECT_EQ(kDecodedBeforeMain.month, 1);
  EXPECT_EQ(kDecodedBeforeMain.day, 1);
}

TEST(DateTimeTest, DayCountHasItsOriginOn30December1899) {
  EXPECT_EQ(EncodeDateTime(MakeLocalTime(1899, 12, 30, 0, 0, 0)), 0.0);
  EXPECT_EQ(EncodeDateTime(MakeLocalTime(1900, 1, 1, 0, 0, 0)), 2.0);
  EXPECT_EQ(EncodeDateTime(MakeLocalTime(2000, 1, 1, 12, 0, 0)), 36526.5);
}

TEST(DateTimeTest, DecodingRoundTripsToTheMillisecond) {
  const LocalTime cases[] = {MakeLocalTime(2026, 12, 31, 23, 59, 59, 999), MakeLocalTime(2024, 2, 29, 0, 0, 0),
                             MakeLocalTime(2026, 1, 1, 0, 0, 0, 1), MakeLocalTime(2038, 1, 19, 3, 14, 7, 500)};
  for (const LocalTime& t : cases) {
    const LocalTime back = DecodeDateTime(EncodeDateTime(t));
    EXPECT_EQ(back.year, t.year);
    EXPECT_EQ(back.month, t.month);
    EXPECT_EQ(back.day, t.day);
    EXPECT_EQ(back.hour, t.hour);
    EXPECT_EQ(back.minute, t.minute);
    EXPECT_EQ(back.second, t.second);
    EXPECT_EQ(back.millisecond, t.millisecond);
  }
  EXPECT_EQ(DecodeDateTime(EncodeDateTime(MakeLocalTime(2026, 12, 12, 0, 0, 0))).weekday, 6);  // a Saturday
}

TEST(DateTimeTest, SecondsBetweenIsExactForWholeSeconds) {
  const DateTime start = EncodeDateTime(MakeLocalTime(2026, 12, 12, 21, 17, 3, 123));
  for (int seconds : {0, 1, 25, 26, 45, 46, 100, 140, 86400}) {
    EXPECT_EQ(SecondsBetween(start, start + seconds / kSecondsPerDay), seconds);
  }
  EXPECT_EQ(SecondsBetween(start, start + 25.999 / kSecondsPerDay), 25);
}

}  // namespace
}  // namespace deriredi
