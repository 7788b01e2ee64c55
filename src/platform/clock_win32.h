// Internal to the Windows implementation of clock.h; declared here for its tests.
#pragma once

#include <string>
#include <string_view>

namespace platform {

/// The abbreviation of a Windows time zone, given its registry key name (the English name that
/// every Windows uses, such as "W. Europe Standard Time"), whether daylight saving time is in
/// effect, and the offset from UTC in effect, in minutes east of UTC.
///
/// Windows names its zones but has no abbreviations for them. Well-known zones get the
/// abbreviations in common use ("CET" and "CEST" for "W. Europe Standard Time"); every other zone
/// gets its offset the way the zone database writes unnamed zones: "+03", "-0930", "+0545".
std::string zoneAbbreviation(std::wstring_view keyName, bool daylight, int offsetMinutes);

}  // namespace platform
