#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace platform {
namespace {

using namespace std::chrono;

// Runs each case under a fixed zone and restores the process's zone afterwards. The zones are
// POSIX rule strings, so no zone database needs to be installed.
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void useZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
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
      {"EST5EDT,M3.2.0,M11.1.0", utc(2022y / March / 1, 12h + 5ms), "2022-03-01 07:00:00.0050 EST"},
      {"UTC0", utc(2000y / February / 29, 0h), "2000-02-29 00:00:00.0000 UTC"},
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

}  // namespace
}  // namespace platform
