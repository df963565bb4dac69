/*
 * Converts between time points, RFC 3339 text, Unix counts, local calendar fields and duration
 * strings. The zero time is a special value: FormatRFC3339 writes it as a fixed text, and the Unix
 * conversions map it to 0 and back. Both parsers report bad input through a failed Result, while
 * the conversions from Unix counts clamp what the nanosecond clock cannot hold. Local output goes
 * through ToLocal, which together with FromLocal depends on the time zone of the process.
 */
#include "base/time.h"

#include <cmath>
#include <ctime>
#include <limits>

#include "base/format.h"

namespace wendloft::base {

namespace {
using namespace std::chrono;

struct Civil {
  int y, m, d, hh, mm, ss;
  std::int64_t nanos;
};

Civil SplitUTC(Time t, std::int64_t offset_sec = 0) {
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()) + seconds(offset_sec);
  // Floored to the day, not truncated, so the rest is never negative before 1970: -1 ns gives day
  // -1 and splits into 1969-12-31 23:59:59 with 999999999 nanos.
  auto day = floor<days>(ns);
  auto rest = ns - day;
  year_month_day ymd{sys_days{day}};
  auto h = duration_cast<hours>(rest);
  rest -= h;
  auto m = duration_cast<minutes>(rest);
  rest -= m;
  auto s = duration_cast<seconds>(rest);
  rest -= s;
  return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())),
          int(h.count()), int(m.count()), int(s.count()), rest.count()};
}

std::string TwoDigits(int v) { return Sprintf("%02d", v); }

// Writes v as exactly width digits, zeros first; v is at most width digits long.
void PutDigits(char* at, std::int64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

std::string FormatRFC3339(Time t) {
  if (IsZero(t)) return std::string(kZeroTimeText);
  Civil c = SplitUTC(t);
  if (c.y >= 0 && c.y <= 9999) {
    // Written digit by digit: lists of records format many times.
    char buf[32] = "0000-00-00T00:00:00";
    PutDigits(buf, c.y, 4);
    PutDigits(buf + 5, c.m, 2);
    PutDigits(buf + 8, c.d, 2);
    PutDigits(buf + 11, c.hh, 2);
    PutDigits(buf + 14, c.mm, 2);
    PutDigits(buf + 17, c.ss, 2);
    std::size_t n = 19;
    if (c.nanos) {
      buf[n++] = '.';
      // Nine digits are written and trailing zeros are then cut: 500000000 leaves .5. The trim
      // stops before the point because nanos is not zero here. The longest text is 19 + 1 + 9 + 1
      // = 30 characters, within buf.
      PutDigits(buf + n, c.nanos, 9);
      n += 9;
      while (buf[n - 1] == '0') --n;
    }
    buf[n++] = 'Z';
    return std::string(buf, n);
  }
  std::string out = Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", c.y, c.m, c.d, c.hh, c.mm, c.ss);
  if (c.nanos) {
    std::string frac = Sprintf("%09d", c.nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  out += "Z";
  return out;
}

std::string FormatLocalMillis(Time t) {
  LocalTime lt = ToLocal(t);
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000;
  // The remainder keeps the sign of a time before 1970: -1 ms becomes 999, which fits the second
  // that ToLocal floors to.
  if (ms < 0) ms += 1000;
  std::string out = Sprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", lt.year, lt.month, lt.day,
                            lt.hour, lt.minute, lt.second, ms);
  if (lt.offset_seconds == 0) return out + "Z";
  int off = lt.offset_seconds;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  out += sign;
  out += TwoDigits(off / 3600) + ":" + TwoDigits(off / 60 % 60);
  return out;
}

Result<Time> ParseRFC3339(std::string_view s) {
  auto bad = [&]() { return Fail(Errorf("parsing time %q as RFC 3339: bad format", s)); };
  auto num = [&](size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; i++) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se;
  // The length of at least 20 is tested first and covers the fixed indexes up to 18 as well as the
  // zone letter.
  if (s.size() < 20 || !num(0, 4, y) || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' ||
      !num(8, 2, d) || (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' ||
      !num(14, 2, mi) || s[16] != ':' || !num(17, 2, se))
    return bad();
  size_t i = 19;
  std::int64_t nanos = 0;
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    i++;
    size_t start = i;
    std::int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // The first digit counts 100000000 ns, so .25 gives 250000000; after nine digits scale is 0
      // and further ones are read but ignored.
      if (scale > 0) nanos += (s[i] - '0') * scale;
      scale /= 10;
      i++;
    }
    if (i == start) return bad();
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    i++;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om))
      return bad();
    if (oh > 23 || om > 59) return bad();
    // The offset is how far local time is ahead of UTC, so it is subtracted below: 12:00+02:00
    // becomes 10:00 UTC.
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  if (mo < 1 || mo > 12 || h > 23 || mi > 59 || se > 59)
    return Fail(Errorf("parsing time %q: field out of range", s));
  year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // Catches days that the month lacks, such as 2023-02-29. This runs before the year limits, so an
  // impossible date fails whatever its year.
  if (!ymd.ok()) return Fail(Errorf("parsing time %q: day out of range", s));
  if (y < 1678) return kZeroTime;  // before what a nanosecond clock holds: only the zero time
  // The clock ends during 2262, so 2261 is the last full year; the spare months also leave room
  // for the offset.
  if (y > 2261) return Fail(Errorf("parsing time %q: year out of range", s));
  auto tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} - seconds{offset};
  return Time(duration_cast<Time::duration>(tp.time_since_epoch() + nanoseconds{nanos}));
}

std::int64_t UnixMilli(Time t) {
  if (IsZero(t)) return 0;
  // Floor rounds toward the past, so 1 ns before 1970 gives -1 and not 0, which stands for the
  // zero time.
  return floor<milliseconds>(t.time_since_epoch()).count();
}

namespace {

// n units of Per nanoseconds as a time, held to the range of the nanosecond clock.
template <std::int64_t Per>
Time ClampedTime(std::int64_t n) {
  // The bounds are divided in advance so that n * Per cannot overflow: with a Per of 1000000000,
  // kMax is 9223372036 and one second more gives Time::max().
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / Per;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min() / Per;
  if (n > kMax) return Time::max();
  if (n < kMin) return Time::min();
  return Time(Time::duration{n * Per});
}

}  // namespace

Time FromUnixMilli(std::int64_t ms) {
  if (ms == 0) return kZeroTime;
  return ClampedTime<1000000>(ms);
}

std::int64_t UnixSeconds(Time t) {
  if (IsZero(t)) return 0;
  return floor<seconds>(t.time_since_epoch()).count();
}

Time FromUnixSeconds(std::int64_t s) {
  if (s == 0) return kZeroTime;
  return ClampedTime<1000000000>(s);
}

// Sums pairs of number and unit as nanoseconds: 1h30m is 3600e9 + 1800e9 = 5400e9. Only a bare 0,
// signed or not, may go without a unit.
Result<Duration> ParseDuration(std::string_view orig) {
  auto bad = [&]() { return Fail(Errorf("time: invalid duration %q", orig)); };
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration{0};
  if (s.empty()) return bad();
  long double total = 0;
  // 2^63 - 1 ns, or 2^63 ns for a negative duration
  const long double limit = neg ? 9223372036854775808.0L : 9223372036854775807.0L;
  while (!s.empty()) {
    size_t i = 0;
    long double v = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      i++;
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      i++;
      long double scale = 0.1L;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v += (s[i] - '0') * scale;
        scale /= 10;
        i++;
        digits = true;
      }
    }
    if (!digits) return bad();
    size_t u = i;
    while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) u++;
    std::string_view unit = s.substr(i, u - i);
    if (unit.empty()) return Fail(Errorf("time: missing unit in duration %q", orig));
    long double mult;
    if (unit == "ns") mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") mult = 1e3L;
    else if (unit == "ms") mult = 1e6L;
    else if (unit == "s") mult = 1e9L;
    else if (unit == "m") mult = 60e9L;
    else if (unit == "h") mult = 3600e9L;
    else return Fail(Errorf("time: unknown unit %q in duration %q", unit, orig));
    total += v * mult;
    // Tested after each pair, so a huge number is refused before the cast to an integer; the
    // negated form would also refuse NaN.
    if (!(total <= limit)) return bad();
    s.remove_prefix(u);
  }
  // Halves round away from zero, since the sign is applied last: 1.5ns gives 2 and -1.5ns gives
  // -2.
  long double rounded = std::floor(total + 0.5L);
  if (rounded > limit) return bad();
  // -2^63 ns, the most negative duration, has no positive counterpart.
  auto n = static_cast<std::uint64_t>(rounded);
  return Duration{neg ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n)};
}

LocalTime ToLocal(Time t) {
  std::time_t tt = system_clock::to_time_t(floor<seconds>(t));
  std::tm tm{};
  localtime_r(&tt, &tm);
  LocalTime lt;
  // std::tm counts years from 1900 and months from 0.
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.weekday = tm.tm_wday;
  lt.offset_seconds = static_cast<int>(tm.tm_gmtoff);
  return lt;
}

Time FromLocal(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value makes mktime work out whether daylight saving time applies; mktime also
  // carries fields out of range, so January 32 becomes February 1.
  tm.tm_isdst = -1;
  std::time_t tt = mktime(&tm);
  return system_clock::from_time_t(tt);
}

}  // namespace wendloft::base
