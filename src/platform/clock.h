// The wall clock and the text form of a point in time in the local zone.
#pragma once

#include <chrono>
#include <string>

namespace platform {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

/// The current time.
TimePoint Now();

/// The local time of `time` as "YYYY-MM-DD HH:MM:SS.ffff ZZZ": exactly four fractional digits,
/// truncated (never rounded), a blank and the abbreviation of the zone in effect at that moment
/// (for example "2021-08-16 09:15:00.1234 CEST"). The local zone follows TZ; a change of TZ
/// takes effect after tzset().
std::string FormatLocalTime(TimePoint time);
/// Appends FormatLocalTime(time) to `out`, for callers that build longer texts.
void AppendLocalTime(std::string& out, TimePoint time);

}  // namespace platform
