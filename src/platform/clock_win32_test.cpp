#include "platform/clock_win32.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(ZoneAbbreviationTest, KnownZonesByNameOthersByOffset) {
  struct Case {
    const wchar_t* key;
    bool daylight;
    int offset;
    const char* abbreviation;
  };
  const Case cases[] = {
      {L"W. Europe Standard Time", false, 60, "CET"},
      {L"W. Europe Standard Time", true, 120, "CEST"},
      {L"GMT Standard Time", true, 60, "BST"},
      {L"Pacific Standard Time", false, -480, "PST"},
      {L"Pacific Standard Time", true, -420, "PDT"},
      {L"UTC", false, 0, "UTC"},
      {L"Arabic Standard Time", false, 180, "+03"},
      {L"Nepal Standard Time", false, 345, "+0545"},
      {L"Marquesas Standard Time", false, -570, "-0930"},
      {L"UTC-11", false, -660, "-11"},
      {L"", false, 0, "+00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.abbreviation);
    EXPECT_EQ(zoneAbbreviation(c.key, c.daylight, c.offset), c.abbreviation);
  }
}

}  // namespace
}  // namespace platform
