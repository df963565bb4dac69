// Times and durations: RFC 3339 texts, the zero time, Unix milliseconds, local civil time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wendloft::base {

using Time = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

// The zero time (unset). Written as "0001-01-01T00:00:00Z".
inline constexpr Time kZeroTime{};
inline bool IsZero(Time t) { return t == kZeroTime; }

inline constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

// RFC 3339 in UTC with the sub-second part trimmed of trailing zeros
// ("2024-05-01T10:00:00.5Z"); the zero time as kZeroTimeText.
std::string FormatRFC3339(Time t);
// RFC 3339 in local time with exactly three fraction digits and the offset
// ("2024-05-01T12:00:00.500+02:00", "Z" for UTC).
std::string FormatLocalMillis(Time t);
// Reads RFC 3339 with an optional fraction (up to 9 digits) and "Z" or an offset.
// kZeroTimeText (and any time before 1970 that cannot be held) reads as the zero time.
Result<Time> ParseRFC3339(std::string_view s);

// Unix milliseconds; the zero time is 0 both ways.
std::int64_t UnixMilli(Time t);
Time FromUnixMilli(std::int64_t ms);
std::int64_t UnixSeconds(Time t);
Time FromUnixSeconds(std::int64_t s);

// Parses "300ms", "1.5h", "2h45m", "-1.5s" ("ns", "us", "µs", "ms", "s", "m", "h").
Result<Duration> ParseDuration(std::string_view s);

// Broken-down local time (uses the TZ environment).
struct LocalTime {
  int year = 1, month = 1, day = 1;  // month 1..12
  int hour = 0, minute = 0, second = 0;
  int weekday = 0;                   // 0 = Sunday
  int offset_seconds = 0;            // east of UTC
};
LocalTime ToLocal(Time t);
// The time of a local wall-clock reading; normalises out-of-range fields as mktime does.
// A reading that falls in a daylight-saving gap moves forward by the gap.
Time FromLocal(int year, int month, int day, int hour, int minute, int second);

}  // namespace wendloft::base
