/*
 * Checks the time and duration functions against fixed texts and against their own counterparts,
 * so that what one writes the other must read back. Parse results are asserted before they are
 * dereferenced, which ends a test at a failed parse. The range tests work at the limits of a
 * 64-bit nanosecond count. The last test changes TZ for the whole process and restores it before
 * it ends.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "base/format.h"

namespace wendloft::base {
namespace {

using namespace std::chrono_literals;

TEST(Time, RFC3339RoundTrips) {
  struct {
    const char* in;
    std::int64_t unix_ms;
    // Differs from the input where there is an offset or a trailing zero: 00:13:20.120+02:00 on
    // the 15th is 22:13:20.12Z on the 14th.
    const char* out;
  } cases[] = {
      {"2023-11-14T22:13:20Z", 1700000000000, "2023-11-14T22:13:20Z"},
      {"2023-11-14T22:13:20.5Z", 1700000000500, "2023-11-14T22:13:20.5Z"},
      {"2023-11-15T00:13:20.120+02:00", 1700000000120, "2023-11-14T22:13:20.12Z"},
      {"2023-11-14T17:13:20-05:00", 1700000000000, "2023-11-14T22:13:20Z"},
      {"0001-01-01T00:00:00Z", 0, "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().Text();
    EXPECT_EQ(UnixMilli(*t), c.unix_ms) << c.in;
    EXPECT_EQ(FormatRFC3339(*t), c.out);
  }
  // One nanosecond is lost in the milliseconds compared above, so it is checked through the text
  // alone.
  auto ns = ParseRFC3339("2023-11-14T22:13:20.000000001Z");
  ASSERT_TRUE(ns);
  EXPECT_EQ(FormatRFC3339(*ns), "2023-11-14T22:13:20.000000001Z");
  // In turn: empty, no time, no zone, month 13, 30 February, a point without digits, and text
  // after the Z.
  for (const char* bad : {"", "2023-11-14", "2023-11-14T22:13:20", "2023-13-01T00:00:00Z",
                          "2023-02-30T00:00:00Z", "2023-11-14T22:13:20.Z", "2023-11-14T22:13:20Zx"})
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
}

TEST(Time, RFC3339WritesEveryDigitAndTrimsTheFraction) {
  // These are already in the written form, UTC with a trimmed fraction, so the output must equal
  // the input exactly.
  const char* exact[] = {
      "1970-01-01T00:00:00.00000001Z", "2000-02-29T12:00:00.1Z", "2023-11-14T22:13:20.123456789Z",
      "2261-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59.9Z", "1700-03-01T00:00:00Z", "2009-10-08T07:06:05.04Z",
  };
  for (const char* text : exact) {
    auto t = ParseRFC3339(text);
    ASSERT_TRUE(t) << text << ": " << t.error().Text();
    EXPECT_EQ(FormatRFC3339(*t), text);
  }
  // Across the times held, at odd fractions: what is written reads back as the same time.
  for (std::int64_t ms = -9000000000000; ms < 9100000000000; ms += 86400000LL * 97 + 3600007) {
    // The remainder is negative for negative ms, so 1000000 is added to keep the extra between 1
    // and 1999999 ns. It fills the digits below the millisecond and may carry into the next one.
    const Time t = FromUnixMilli(ms) + std::chrono::nanoseconds(ms % 1000000 + 1000000);
    auto back = ParseRFC3339(FormatRFC3339(t));
    ASSERT_TRUE(back) << FormatRFC3339(t);
    EXPECT_EQ(*back, t) << FormatRFC3339(t);
  }
}

TEST(Time, UnixMillisKeepZero) {
  EXPECT_EQ(UnixMilli(kZeroTime), 0);
  EXPECT_TRUE(IsZero(FromUnixMilli(0)));
  EXPECT_EQ(UnixMilli(FromUnixMilli(-1500)), -1500);
  EXPECT_EQ(UnixSeconds(FromUnixSeconds(1700000000)), 1700000000);
}

// Huge values are held to the clock's range instead of overflowing.
TEST(Time, UnixMillisAndSecondsClampHugeValues) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(FromUnixMilli(kMax), Time::max());
  EXPECT_EQ(FromUnixMilli(kMin), Time::min());
  // kMax / 1000000 is 9223372036854, the last whole millisecond that fits in 64-bit nanoseconds,
  // so one more has to clamp while the count itself survives below.
  EXPECT_EQ(FromUnixMilli(kMax / 1000000 + 1), Time::max());
  EXPECT_EQ(UnixMilli(FromUnixMilli(kMax / 1000000)), kMax / 1000000);
  EXPECT_EQ(UnixMilli(FromUnixMilli(kMin / 1000000)), kMin / 1000000);
  EXPECT_EQ(FromUnixSeconds(kMax), Time::max());
  EXPECT_EQ(FromUnixSeconds(kMin), Time::min());
  EXPECT_EQ(UnixSeconds(FromUnixSeconds(-9223372036)), -9223372036);
}

// What DurationString writes reads back as the same duration, the extremes included.
TEST(Time, DurationStringParsesBack) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // kMin is included because its magnitude, one more than kMax, has no positive int64 form.
  const std::int64_t cases[] = {kMin, kMin + 1, kMax, kMax - 1, -1, 1, 999, 1000, 1001,
                                999999999, 1000000001, 3600000000000, -5400000000123};
  for (std::int64_t n : cases) {
    std::string s = DurationString(Duration{n});
    auto d = ParseDuration(s);
    ASSERT_TRUE(d) << s;
    EXPECT_EQ(d->count(), n) << s;
  }
  // The largest duration ends in 807 and the smallest in 808, so both texts are one nanosecond out
  // of range.
  EXPECT_FALSE(ParseDuration("2562047h47m16.854775808s"));
  EXPECT_FALSE(ParseDuration("-2562047h47m16.854775809s"));
  EXPECT_FALSE(ParseDuration("9223372036854775807.6ns"));
}

TEST(Time, ParseDuration) {
  struct {
    const char* in;
    Duration want;
  } cases[] = {
      {"0", 0ns}, {"300ms", 300ms}, {"1.5h", 90min}, {"2h45m", 165min},
      {"-1.5s", -1500ms}, {"1µs", 1us}, {"1us", 1us}, {"10ns", 10ns},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_TRUE(d) << c.in;
    EXPECT_EQ(*d, c.want) << c.in;
  }
  // A bare "5" fails for want of a unit, although "0" is accepted without one.
  for (const char* bad : {"", "5", "1x", ".s", "-"}) EXPECT_FALSE(ParseDuration(bad)) << bad;
}

TEST(Time, LocalFormsFollowTZ) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv. Afterwards old just tells
  // whether TZ was set, which keeps an unset TZ apart from an empty one.
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  Time t = FromUnixMilli(1700000000123);  // 23:13:20.123 in Berlin (winter, +01:00)
  // The checks from here to the restore are EXPECTs, so a failing one does not return early and
  // leave TZ changed.
  EXPECT_EQ(FormatLocalMillis(t), "2023-11-14T23:13:20.123+01:00");
  LocalTime lt = ToLocal(t);
  EXPECT_EQ(lt.hour, 23);
  EXPECT_EQ(lt.weekday, 2);
  // FromLocal takes whole seconds, so the result is t without its 123 ms.
  EXPECT_EQ(FromLocal(2023, 11, 14, 23, 13, 20), FromUnixSeconds(1700000000));
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatLocalMillis(t), "2023-11-14T22:13:20.123Z");
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace wendloft::base
