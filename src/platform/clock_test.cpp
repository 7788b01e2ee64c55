#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "platform/system.h"

namespace platform {
namespace {

using namespace std::chrono;

// Runs each case under a fixed zone and restores the process's zone afterwards. The zones are
// POSIX rule strings, which the Windows clock reads as well, so no zone database needs to be
// installed. The C library follows a change of TZ only after tzset().
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = LookupEnv("TZ"); }
  void TearDown() override {
    if (saved_) {
      (void)SetEnv("TZ", *saved_);
    } else {
      (void)UnsetEnv("TZ");
    }
    resetZone();
  }
  static void useZone(const char* tz) {
    ASSERT_TRUE(SetEnv("TZ", tz).has_value());
    resetZone();
  }
  static void resetZone() {
#ifndef _WIN32
    tzset();
#endif
  }

 private:
  std::optional<std::string> saved_;
};

constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

TimePoint utc(year_month_day day, nanoseconds sinceMidnight) {
  return TimePoint(
      duration_cast<Clock::duration>(sys_days(day).time_since_epoch() + sinceMidnight));
}

TEST_F(ClockTest, FormatsLocalTimeWithFourTruncatedDigitsAndZone) {
  struct Case {
    const char* tz;
    TimePoint time;
    const char* text;
  };
  const Case cases[] = {
      // Summer and winter time of the same zone.
      {kCentralEurope, utc(2021y / August / 16, 7h + 15min + 123400us),
       "2021-08-16 09:15:00.1234 CEST"},
      {kCentralEurope, utc(2021y / January / 5, 23h + 30min), "2021-01-06 00:30:00.0000 CET"},
      // Truncated, never rounded up into the next digit or second.
      {kCentralEurope, utc(2021y / August / 16, 7h + 15min + 59s + 999999999ns),
       "2021-08-16 09:15:59.9999 CEST"},
      {kCentralEurope, utc(2021y / August / 16, 7h + 123499us), "2021-08-16 09:00:00.1234 CEST"},
      // Around the changes: the last Sundays of March (28th) and October (31st) 2021, 01:00 UTC.
      {kCentralEurope, utc(2021y / March / 28, 59min + 59s), "2021-03-28 01:59:59.0000 CET"},
      {kCentralEurope, utc(2021y / March / 28, 1h), "2021-03-28 03:00:00.0000 CEST"},
      {kCentralEurope, utc(2021y / October / 31, 59min + 59s), "2021-10-31 02:59:59.0000 CEST"},
      {kCentralEurope, utc(2021y / October / 31, 1h), "2021-10-31 02:00:00.0000 CET"},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2022y / March / 1, 12h + 5ms), "2022-03-01 07:00:00.0050 EST"},
      // Without dates, daylight saving time follows the United States' rule.
      {"EST5EDT", utc(2022y / July / 1, 12h), "2022-07-01 08:00:00.0000 EDT"},
      // Southern hemisphere: daylight saving time spans the turn of the year.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2022y / January / 10, 0h),
       "2022-01-10 11:00:00.0000 AEDT"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2022y / July / 10, 0h), "2022-07-10 10:00:00.0000 AEST"},
      // Day numbers, an explicit daylight offset, and a quoted name.
      {"<+0330>-3:30<+0430>-4:30,J80/0,J264/0", utc(2020y / June / 1, 0h),
       "2020-06-01 04:30:00.0000 +0430"},
      {"<+0330>-3:30<+0430>-4:30,J80/0,J264/0", utc(2020y / December / 1, 0h),
       "2020-12-01 03:30:00.0000 +0330"},
      {"UTC0", utc(2000y / February / 29, 0h), "2000-02-29 00:00:00.0000 UTC"},
      {"UTC", utc(2000y / February / 29, 0h), "2000-02-29 00:00:00.0000 UTC"},
      {"GMT", utc(2000y / July / 1, 12h), "2000-07-01 12:00:00.0000 GMT"},
      // Before the epoch the fraction still counts from the earlier whole second.
      {"UTC0", utc(1970y / January / 1, -100us), "1969-12-31 23:59:59.9999 UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    useZone(c.tz);
    EXPECT_EQ(FormatLocalTime(c.time), c.text);
    std::string line = "before ";
    AppendLocalTime(line, c.time);
    EXPECT_EQ(line, std::string("before ") + c.text);
  }
}

TEST_F(ClockTest, ANewZoneTakesEffectAtOnceWithinTheSameSecond) {
  const TimePoint time = utc(2021y / August / 16, 7h + 15min + 500ms);
  useZone(kCentralEurope);
  EXPECT_EQ(FormatLocalTime(time), "2021-08-16 09:15:00.5000 CEST");
  useZone("UTC0");
  EXPECT_EQ(FormatLocalTime(time), "2021-08-16 07:15:00.5000 UTC");
  std::string out = "at ";
  AppendLocalTime(out, time + 1ms);
  EXPECT_EQ(out, "at 2021-08-16 07:15:00.5010 UTC");
}

TEST_F(ClockTest, NowFormatsInTheFixedShape) {
  useZone(kCentralEurope);
  const std::string text = FormatLocalTime(Now());
  ASSERT_GE(text.size(), 28u);
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[10], ' ');
  EXPECT_EQ(text[19], '.');
  EXPECT_EQ(text[24], ' ');
  const std::string zone = text.substr(25);
  EXPECT_TRUE(zone == "CET" || zone == "CEST") << text;
}

#ifdef _WIN32
// On Windows a TZ that is no rule string leaves the zone to the system; the C library of a
// POSIX system reads zone database names itself.
TEST_F(ClockTest, WithoutARuleTheSystemZoneIsUsed) {
  // A zone database name, as a Unix shell may pass on, or a broken rule is no rule: the
  // system's zone applies, the same as with no TZ at all.
  for (const char* tz : {"Europe/Berlin", "CET-1CEST,M3.5.0", "XY1", ""}) {
    SCOPED_TRACE(tz);
    if (*tz != '\0') {
      useZone(tz);
    } else {
      ASSERT_TRUE(UnsetEnv("TZ").has_value());
    }
    const std::string text = FormatLocalTime(Now());
    ASSERT_GE(text.size(), 27u) << text;
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text[10], ' ');
    EXPECT_EQ(text[19], '.');
    EXPECT_EQ(text[24], ' ');
    const std::string zone = text.substr(25);
    EXPECT_FALSE(zone.empty()) << text;
    EXPECT_EQ(zone.find(' '), std::string::npos) << text;
    EXPECT_NE(zone, "XY") << text;
  }
}
#endif

}  // namespace
}  // namespace platform
