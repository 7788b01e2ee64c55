#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <type_traits>

#include "platform/clock.h"

namespace platform {
namespace {

void put2(char* out, int v) {
  out[0] = static_cast<char>('0' + v / 10 % 10);
  out[1] = static_cast<char>('0' + v % 10);
}

void put4(char* out, int v) {
  put2(out, v / 100 % 100);
  put2(out + 2, v % 100);
}

// The text of one whole second in the local zone. Every event of a run takes the time text,
// often many in one second, so each thread keeps the last second it formatted. localtime_r
// follows a change of TZ only after tzset(), which replaces the zone names or the offset; the
// cache is keyed by those too, so it never shows a stale abbreviation. The per-thread copy is
// trivially destructible, so nothing of it is torn down as a thread ends; a zone text too long
// for its buffer is handed over anew on each call instead of kept.
struct SecondText {
  std::time_t second = 0;
  const char* names[2] = {nullptr, nullptr};
  long offset = 0;
  bool valid = false;
  char date[20] = {};  // "YYYY-MM-DD HH:MM:SS"
  char zone[64] = {};
  std::size_t zoneSize = 0;
};
static_assert(std::is_trivially_destructible_v<SecondText>);

// The C library fills its zone data (tzname, timezone, the names tm_zone points to) lazily,
// under a lock of its own that race detectors cannot see. Every touch of that data here holds
// this one lock, so each thread reads it complete.
std::mutex& zoneDataLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

// Whether `cache` holds `whole` formatted under the zone data as it stands. The zone data is
// only compared, never followed, so it is read without the lock; atomic loads keep that read
// clean for race detectors. This keeps threads that format many times a second (the log
// listeners) from meeting on the lock for every text.
bool cacheHolds(const SecondText& cache, std::time_t whole) {
  return cache.valid && cache.second == whole &&
         cache.names[0] == std::atomic_ref(tzname[0]).load(std::memory_order_relaxed) &&
         cache.names[1] == std::atomic_ref(tzname[1]).load(std::memory_order_relaxed) &&
         cache.offset == std::atomic_ref(timezone).load(std::memory_order_relaxed);
}

const SecondText& secondText(std::time_t whole, std::string& longZone) {
  thread_local SecondText cache;
  if (cacheHolds(cache, whole)) return cache;
  std::lock_guard guard(zoneDataLock());
  if (cacheHolds(cache, whole)) return cache;

  std::tm local{};
  const char* zone = "";
  if (localtime_r(&whole, &local) != nullptr && local.tm_zone != nullptr) zone = local.tm_zone;
  char* d = cache.date;
  put4(d, local.tm_year + 1900);
  d[4] = '-';
  put2(d + 5, local.tm_mon + 1);
  d[7] = '-';
  put2(d + 8, local.tm_mday);
  d[10] = ' ';
  put2(d + 11, local.tm_hour);
  d[13] = ':';
  put2(d + 14, local.tm_min);
  d[16] = ':';
  put2(d + 17, local.tm_sec);
  const std::size_t zoneSize = std::strlen(zone);
  if (zoneSize > sizeof cache.zone) {
    longZone = zone;
    cache.valid = false;
    return cache;
  }
  std::memcpy(cache.zone, zone, zoneSize);
  cache.zoneSize = zoneSize;
  cache.second = whole;
  cache.names[0] = tzname[0];
  cache.names[1] = tzname[1];
  cache.offset = timezone;
  cache.valid = true;
  return cache;
}

}  // namespace

TimePoint Now() {
  return Clock::now();
}

std::string FormatLocalTime(TimePoint time) {
  std::string text;
  AppendLocalTime(text, time);
  return text;
}

void AppendLocalTime(std::string& out, TimePoint time) {
  using namespace std::chrono;
  // floor, not a cast: a time before the epoch must still truncate toward the earlier second.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto tenThousandths = duration_cast<microseconds>(time - seconds).count() / 100;
  std::string longZone;
  const SecondText& s = secondText(Clock::to_time_t(seconds), longZone);

  char text[25];
  std::memcpy(text, s.date, 19);
  text[19] = '.';
  put4(text + 20, static_cast<int>(tenThousandths));
  text[24] = ' ';
  out.append(text, sizeof text);
  if (s.valid) {
    out.append(s.zone, s.zoneSize);
  } else {
    out += longZone;
  }
}

}  // namespace platform
