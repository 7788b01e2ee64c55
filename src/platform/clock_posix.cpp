#include <cstdio>
#include <ctime>

#include "platform/clock.h"

namespace platform {

TimePoint Now() {
  return Clock::now();
}

std::string FormatLocalTime(TimePoint time) {
  using namespace std::chrono;
  // floor, not a cast: a time before the epoch must still truncate toward the earlier second.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto tenThousandths = duration_cast<microseconds>(time - seconds).count() / 100;
  const std::time_t whole = Clock::to_time_t(seconds);

  std::tm local{};
  const char* zone = "";
  if (localtime_r(&whole, &local) != nullptr && local.tm_zone != nullptr) zone = local.tm_zone;

  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%04d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(tenThousandths));
  return std::string(text) + zone;
}

}  // namespace platform
