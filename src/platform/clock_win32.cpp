// Windows implementation of clock.h.
//
// The local zone is the system's, with its rules for the year in question. A TZ variable that
// holds a POSIX zone rule ("CET-1CEST,M3.5.0,M10.5.0/3", "UTC0") overrides it, as it does on
// POSIX systems, so that a zone can be fixed for one program the same way on every platform; the
// rule is read here rather than by the C runtime, which knows only part of the form. "UTC" and
// "GMT" count as rules too. Any other TZ value, such as a zone database name that a Unix shell
// may pass on, is left aside.
#include "platform/clock_win32.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/clock.h"
#include "platform/system.h"
#include "platform/unicode_win32.h"

namespace platform {

namespace {

struct ZoneNames {
  const wchar_t* key;
  const char* standard;
  const char* daylight;
};

constexpr ZoneNames kZoneNames[] = {
    {L"UTC", "UTC", "UTC"},
    {L"GMT Standard Time", "GMT", "BST"},
    {L"Greenwich Standard Time", "GMT", "GMT"},
    {L"W. Europe Standard Time", "CET", "CEST"},
    {L"Central Europe Standard Time", "CET", "CEST"},
    {L"Central European Standard Time", "CET", "CEST"},
    {L"Romance Standard Time", "CET", "CEST"},
    {L"E. Europe Standard Time", "EET", "EEST"},
    {L"FLE Standard Time", "EET", "EEST"},
    {L"GTB Standard Time", "EET", "EEST"},
    {L"Russian Standard Time", "MSK", "MSK"},
    {L"Israel Standard Time", "IST", "IDT"},
    {L"South Africa Standard Time", "SAST", "SAST"},
    {L"India Standard Time", "IST", "IST"},
    {L"China Standard Time", "CST", "CST"},
    {L"Tokyo Standard Time", "JST", "JST"},
    {L"Korea Standard Time", "KST", "KST"},
    {L"W. Australia Standard Time", "AWST", "AWST"},
    {L"AUS Central Standard Time", "ACST", "ACST"},
    {L"Cen. Australia Standard Time", "ACST", "ACDT"},
    {L"E. Australia Standard Time", "AEST", "AEST"},
    {L"AUS Eastern Standard Time", "AEST", "AEDT"},
    {L"New Zealand Standard Time", "NZST", "NZDT"},
    {L"Newfoundland Standard Time", "NST", "NDT"},
    {L"Atlantic Standard Time", "AST", "ADT"},
    {L"Eastern Standard Time", "EST", "EDT"},
    {L"Central Standard Time", "CST", "CDT"},
    {L"Mountain Standard Time", "MST", "MDT"},
    {L"US Mountain Standard Time", "MST", "MST"},
    {L"Pacific Standard Time", "PST", "PDT"},
    {L"Alaskan Standard Time", "AKST", "AKDT"},
    {L"Hawaiian Standard Time", "HST", "HST"},
};

/// 100-nanosecond ticks between 1601-01-01 (the start of Windows' file time) and 1970-01-01.
constexpr long long kFileTimeAtUnixEpoch = 116444736000000000LL;

struct LocalTime {
  std::tm fields{};
  std::string zone;
};

LocalTime utcTime(std::chrono::sys_seconds seconds) {
  using namespace std::chrono;
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> clock{seconds - day};
  LocalTime result;
  result.fields.tm_year = static_cast<int>(date.year()) - 1900;
  result.fields.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  result.fields.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  result.fields.tm_hour = static_cast<int>(clock.hours().count());
  result.fields.tm_min = static_cast<int>(clock.minutes().count());
  result.fields.tm_sec = static_cast<int>(clock.seconds().count());
  result.zone = "UTC";
  return result;
}

std::optional<LocalTime> systemLocalTime(std::time_t whole) {
  // Seconds from 1601 to 30827, the range of Windows' SYSTEMTIME.
  constexpr long long kFirst = -11644473600LL;
  constexpr long long kLast = 910692730085LL;
  if (whole < kFirst || whole > kLast) return std::nullopt;
  ULARGE_INTEGER ticks{};
  ticks.QuadPart =
      static_cast<ULONGLONG>(static_cast<long long>(whole) * 10000000LL + kFileTimeAtUnixEpoch);
  const FILETIME fileTime{ticks.LowPart, ticks.HighPart};
  SYSTEMTIME utc{};
  if (!::FileTimeToSystemTime(&fileTime, &utc)) return std::nullopt;

  DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
  if (::GetDynamicTimeZoneInformation(&dynamic) == TIME_ZONE_ID_INVALID) return std::nullopt;
  // The rules of that year: zones change their offsets and daylight saving dates over time.
  TIME_ZONE_INFORMATION zone{};
  if (!::GetTimeZoneInformationForYear(utc.wYear, &dynamic, &zone)) return std::nullopt;
  SYSTEMTIME local{};
  if (!::SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) return std::nullopt;
  FILETIME localFileTime{};
  if (!::SystemTimeToFileTime(&local, &localFileTime)) return std::nullopt;
  ULARGE_INTEGER localTicks{};
  localTicks.LowPart = localFileTime.dwLowDateTime;
  localTicks.HighPart = localFileTime.dwHighDateTime;
  const long long offsetMinutes =
      (static_cast<long long>(localTicks.QuadPart) - static_cast<long long>(ticks.QuadPart)) /
      600000000LL;
  const bool daylight = zone.DaylightBias != 0 && offsetMinutes != -(zone.Bias + zone.StandardBias);

  LocalTime result;
  result.fields.tm_year = local.wYear - 1900;
  result.fields.tm_mon = local.wMonth - 1;
  result.fields.tm_mday = local.wDay;
  result.fields.tm_hour = local.wHour;
  result.fields.tm_min = local.wMinute;
  result.fields.tm_sec = local.wSecond;
  result.zone =
      zoneAbbreviation(dynamic.TimeZoneKeyName, daylight, static_cast<int>(offsetMinutes));
  return result;
}

/// A day of the year on which daylight saving time starts or ends, and the local time of day.
struct Transition {
  enum class Kind { Julian1, Julian0, MonthWeekDay };
  Kind kind = Kind::MonthWeekDay;
  int day = 0;    ///< Julian1: 1..365, February 29 never counted; Julian0: 0..365; else 0..6
  int month = 0;  ///< MonthWeekDay: 1..12
  int week = 0;   ///< MonthWeekDay: 1..5, 5 being the last
  long seconds = 2 * 3600;
};

/// A POSIX zone rule: standard time, and optionally daylight saving time with its dates.
struct ZoneRule {
  std::string standardName;
  long standardOffset = 0;  ///< seconds east of UTC
  bool hasDaylight = false;
  std::string daylightName;
  long daylightOffset = 0;
  Transition start;
  Transition end;
};

class RuleReader {
 public:
  explicit RuleReader(std::string_view text) : text_(text) {}
  bool AtEnd() const { return at_ == text_.size(); }
  bool Take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  /// A zone name: three or more letters, or anything but '>' inside '<' and '>'.
  std::optional<std::string> Name() {
    const size_t begin = at_;
    if (Take('<')) {
      while (at_ < text_.size() && text_[at_] != '>') ++at_;
      std::string name(text_.substr(begin + 1, at_ - begin - 1));
      if (!Take('>') || name.size() < 3) return std::nullopt;
      return name;
    }
    while (at_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[at_]))) ++at_;
    if (at_ - begin < 3) return std::nullopt;
    return std::string(text_.substr(begin, at_ - begin));
  }

  std::optional<long> Number(long max) {
    const size_t begin = at_;
    long value = 0;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
      value = value * 10 + (text_[at_] - '0');
      if (value > max) return std::nullopt;
      ++at_;
    }
    if (at_ == begin) return std::nullopt;
    return value;
  }

  /// [+|-]hh[:mm[:ss]] in seconds, the sign applied.
  std::optional<long> Duration(long maxHours) {
    long sign = 1;
    if (Take('-')) {
      sign = -1;
    } else {
      Take('+');
    }
    const auto hours = Number(maxHours);
    if (!hours) return std::nullopt;
    long seconds = *hours * 3600;
    if (Take(':')) {
      const auto minutes = Number(59);
      if (!minutes) return std::nullopt;
      seconds += *minutes * 60;
      if (Take(':')) {
        const auto rest = Number(59);
        if (!rest) return std::nullopt;
        seconds += *rest;
      }
    }
    return sign * seconds;
  }

  std::optional<Transition> Date() {
    Transition t;
    if (Take('J')) {
      const auto day = Number(365);
      if (!day || *day < 1) return std::nullopt;
      t.kind = Transition::Kind::Julian1;
      t.day = static_cast<int>(*day);
    } else if (Take('M')) {
      const auto month = Number(12);
      if (!month || *month < 1 || !Take('.')) return std::nullopt;
      const auto week = Number(5);
      if (!week || *week < 1 || !Take('.')) return std::nullopt;
      const auto day = Number(6);
      if (!day) return std::nullopt;
      t.month = static_cast<int>(*month);
      t.week = static_cast<int>(*week);
      t.day = static_cast<int>(*day);
    } else {
      const auto day = Number(365);
      if (!day) return std::nullopt;
      t.kind = Transition::Kind::Julian0;
      t.day = static_cast<int>(*day);
    }
    if (Take('/')) {
      const auto time = Duration(167);
      if (!time) return std::nullopt;
      t.seconds = *time;
    }
    return t;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

/// The rule in `text`, or nullopt when `text` is not a complete POSIX zone rule.
std::optional<ZoneRule> parseZoneRule(std::string_view text) {
  // The two zone database names that need no database.
  if (text == "UTC" || text == "GMT") {
    ZoneRule fixed;
    fixed.standardName = std::string(text);
    return fixed;
  }
  RuleReader reader(text);
  ZoneRule rule;
  auto name = reader.Name();
  if (!name) return std::nullopt;
  rule.standardName = std::move(*name);
  // POSIX counts offsets west of UTC: "CET-1" is one hour east.
  auto offset = reader.Duration(24);
  if (!offset) return std::nullopt;
  rule.standardOffset = -*offset;
  if (reader.AtEnd()) return rule;

  name = reader.Name();
  if (!name) return std::nullopt;
  rule.hasDaylight = true;
  rule.daylightName = std::move(*name);
  rule.daylightOffset = rule.standardOffset + 3600;
  if (!reader.AtEnd() && reader.Peek() != ',') {
    offset = reader.Duration(24);
    if (!offset) return std::nullopt;
    rule.daylightOffset = -*offset;
  }
  if (reader.AtEnd()) {
    // No dates: the rule in force in the United States, as the C libraries assume.
    rule.start = Transition{Transition::Kind::MonthWeekDay, 0, 3, 2};
    rule.end = Transition{Transition::Kind::MonthWeekDay, 0, 11, 1};
    return rule;
  }
  if (!reader.Take(',')) return std::nullopt;
  auto start = reader.Date();
  if (!start || !reader.Take(',')) return std::nullopt;
  auto end = reader.Date();
  if (!end || !reader.AtEnd()) return std::nullopt;
  rule.start = *start;
  rule.end = *end;
  return rule;
}

/// The start of the transition's day in `year`, counted as if it were UTC.
std::chrono::sys_seconds transitionDay(std::chrono::year year, const Transition& t) {
  using namespace std::chrono;
  sys_days day;
  switch (t.kind) {
    case Transition::Kind::Julian1:
      day = sys_days{year / January / 1} + days{t.day - 1};
      if (year.is_leap() && t.day >= 60) day += days{1};
      break;
    case Transition::Kind::Julian0:
      day = sys_days{year / January / 1} + days{t.day};
      break;
    case Transition::Kind::MonthWeekDay: {
      const auto month = std::chrono::month{static_cast<unsigned>(t.month)};
      const sys_days first{year / month / 1};
      const unsigned wanted = static_cast<unsigned>(t.day);
      const unsigned firstWeekday = weekday{first}.c_encoding();
      day = first + days{(wanted + 7 - firstWeekday) % 7} + weeks{t.week - 1};
      const sys_days last{year / month / std::chrono::last};
      while (day > last) day -= weeks{1};
      break;
    }
  }
  return sys_seconds{day};
}

LocalTime ruleLocalTime(const ZoneRule& rule, std::chrono::sys_seconds utc) {
  using namespace std::chrono;
  long offset = rule.standardOffset;
  std::string zone = rule.standardName;
  if (rule.hasDaylight) {
    const year_month_day localDate{floor<days>(utc + seconds{rule.standardOffset})};
    // The start is given in standard time, the end in daylight saving time.
    const sys_seconds start = transitionDay(localDate.year(), rule.start) +
                              seconds{rule.start.seconds} - seconds{rule.standardOffset};
    const sys_seconds end = transitionDay(localDate.year(), rule.end) + seconds{rule.end.seconds} -
                            seconds{rule.daylightOffset};
    // In the southern hemisphere daylight saving time spans the turn of the year.
    const bool daylight = start < end ? (utc >= start && utc < end) : !(utc >= end && utc < start);
    if (daylight) {
      offset = rule.daylightOffset;
      zone = rule.daylightName;
    }
  }
  LocalTime local = utcTime(utc + seconds{offset});
  local.zone = std::move(zone);
  return local;
}

}  // namespace

std::string zoneAbbreviation(std::wstring_view keyName, bool daylight, int offsetMinutes) {
  for (const ZoneNames& names : kZoneNames) {
    if (keyName == names.key) return daylight ? names.daylight : names.standard;
  }
  const char sign = offsetMinutes < 0 ? '-' : '+';
  const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char text[16];
  if (magnitude % 60 == 0) {
    std::snprintf(text, sizeof text, "%c%02d", sign, magnitude / 60);
  } else {
    std::snprintf(text, sizeof text, "%c%02d%02d", sign, magnitude / 60, magnitude % 60);
  }
  return text;
}

TimePoint Now() {
  return Clock::now();
}

namespace {

/// The text of one second of local time, "YYYY-MM-DD HH:MM:SS." and the zone, kept per thread:
/// the system's zone takes hundreds of microseconds to read under Wine (tens on Windows), and the
/// log listeners format many times a second. A new second, or another TZ, is converted anew.
///
/// The per-thread copy is trivially destructible on purpose: the C runtime's emulated thread
/// storage may be released before destructors registered for thread exit run, so a per-thread
/// object with a destructor would be torn down from freed memory as each thread ends. A TZ value
/// or a zone text too long for the fixed buffers is converted on each call instead of kept.
struct SecondText {
  bool valid = false;
  std::time_t second = 0;
  char tz[128] = {};
  std::size_t tzSize = 0;
  char head[24] = {};
  std::size_t headSize = 0;
  char zone[64] = {};
  std::size_t zoneSize = 0;
};
static_assert(std::is_trivially_destructible_v<SecondText>);

/// Copies `text` into `buffer` when it fits; false when it does not.
template <std::size_t N>
bool keep(char (&buffer)[N], std::size_t& size, std::string_view text) {
  if (text.size() > N) return false;
  std::memcpy(buffer, text.data(), text.size());
  size = text.size();
  return true;
}

/// Appends the text of `seconds` up to and including the "." before the fraction to `out`, and
/// hands back the zone text: a view into the per-thread copy, or into `longZone` when the zone
/// or the TZ value is too long to be kept.
std::string_view appendSecondText(std::string& out, std::chrono::sys_seconds seconds,
                                  std::string& longZone) {
  thread_local SecondText cache;
  const std::time_t whole = Clock::to_time_t(seconds);
  const std::string tz = LookupEnv("TZ").value_or(std::string());
  if (cache.valid && cache.second == whole && std::string_view(cache.tz, cache.tzSize) == tz) {
    out.append(cache.head, cache.headSize);
    return {cache.zone, cache.zoneSize};
  }

  std::optional<LocalTime> local;
  if (!tz.empty()) {
    if (const std::optional<ZoneRule> rule = parseZoneRule(tz))
      local = ruleLocalTime(*rule, seconds);
  }
  if (!local) local = systemLocalTime(whole);
  // Outside what the system converts (before 1601, after 30827): shown as UTC.
  if (!local) local = utcTime(seconds);

  char text[32];
  const int size =
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.",
                    local->fields.tm_year + 1900, local->fields.tm_mon + 1, local->fields.tm_mday,
                    local->fields.tm_hour, local->fields.tm_min, local->fields.tm_sec);
  const std::string_view head(text, size > 0 ? std::min<std::size_t>(size, sizeof text - 1) : 0);
  out += head;
  cache.valid = keep(cache.tz, cache.tzSize, tz) && keep(cache.head, cache.headSize, head) &&
                keep(cache.zone, cache.zoneSize, local->zone);
  cache.second = whole;
  if (cache.valid) return {cache.zone, cache.zoneSize};
  longZone = std::move(local->zone);
  return longZone;
}

}  // namespace

void AppendLocalTime(std::string& out, TimePoint time) {
  using namespace std::chrono;
  // floor, not a cast: a time before the epoch must still truncate toward the earlier second.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto tenThousandths =
      static_cast<int>(duration_cast<microseconds>(time - seconds).count() / 100);
  std::string longZone;
  const std::string_view zone = appendSecondText(out, seconds, longZone);
  const char digits[4] = {static_cast<char>('0' + tenThousandths / 1000),
                          static_cast<char>('0' + tenThousandths / 100 % 10),
                          static_cast<char>('0' + tenThousandths / 10 % 10),
                          static_cast<char>('0' + tenThousandths % 10)};
  out.append(digits, 4);
  out += ' ';
  out += zone;
}

std::string FormatLocalTime(TimePoint time) {
  std::string out;
  out.reserve(32);
  AppendLocalTime(out, time);
  return out;
}

}  // namespace platform
