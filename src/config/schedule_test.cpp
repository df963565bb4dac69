/*
 * Checks the weekly speed schedule against real clock changes: which span holds a moment, which
 * limit is in force and until when, and which periods are refused. The tests that read local time
 * share a fixture that sets the process to Berlin time, since both the expected and the computed
 * times go through the local zone. The check of a period's fields needs no clock and runs without
 * it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "config/settings.h"

namespace wendloft::config {
namespace {

using namespace std::chrono_literals;

// Runs the test in the time zone of Berlin and puts the zone back afterwards.
class BerlinTime : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text is copied before setenv, which may make the pointer from getenv invalid.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    // Keeps an unset variable apart from an empty one, so that TearDown can restore either.
    had_ = std::getenv("TZ") != nullptr;
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take up the changed variable; TearDown needs the same call after putting
    // it back.
    tzset();
  }
  void TearDown() override {
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static base::Time Local(int y, int mo, int d, int h, int mi) { return base::FromLocal(y, mo, d, h, mi, 0); }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST_F(BerlinTime, OvernightPeriodInLocalTime) {
  // Runs from minute 1320 on Monday to minute 360 on Tuesday.
  SpeedPeriod monday_night{.Days = {1}, .From = 22 * 60, .To = 6 * 60, .Limit = 100};
  // Weeks before (CET) and after (CEST) the change of 31 March 2024, and the autumn one.
  struct {
    int month, monday;
  } weeks[] = {{3, 25}, {4, 1}, {10, 21}, {10, 28}};
  for (const auto& w : weeks) {
    // 03:00 on Tuesday lies in the period that began the day before, so only the look at the
    // previous day can find it.
    auto span = monday_night.Span(Local(2024, w.month, w.monday + 1, 3, 0));
    ASSERT_TRUE(span) << w.month << "/" << w.monday;
    EXPECT_EQ(span->first, Local(2024, w.month, w.monday, 22, 0));
    EXPECT_EQ(span->second, Local(2024, w.month, w.monday + 1, 6, 0));
    // Neither night contains a clock change, so the real length equals the eight hours on the
    // clock.
    EXPECT_EQ(span->second - span->first, 8h);
    EXPECT_FALSE(monday_night.Span(Local(2024, w.month, w.monday + 1, 7, 0)));
    EXPECT_FALSE(monday_night.Span(Local(2024, w.month, w.monday + 1, 6, 0))) << "the end is not inside";
    EXPECT_TRUE(monday_night.Span(Local(2024, w.month, w.monday, 22, 0))) << "the start is inside";
    EXPECT_FALSE(monday_night.Span(Local(2024, w.month, w.monday, 21, 59)));
  }
  // Tuesday 03:00 in UTC differs by an hour between the two weeks; the local reading is what counts.
  EXPECT_EQ(base::ToLocal(Local(2024, 3, 26, 3, 0)).offset_seconds, 3600);
  EXPECT_EQ(base::ToLocal(Local(2024, 4, 2, 3, 0)).offset_seconds, 7200);

  // A night that spans the change itself is an hour shorter (spring) or longer (autumn).
  SpeedPeriod saturday_night{.Days = {6}, .From = 22 * 60, .To = 6 * 60};
  // The clock jumps from 02:00 to 03:00 this night. The end is still 06:00 local time, which
  // leaves seven real hours; adding eight hours to the start would give 07:00.
  auto spring = saturday_night.Span(Local(2024, 3, 31, 4, 0));
  ASSERT_TRUE(spring);
  EXPECT_EQ(spring->second, Local(2024, 3, 31, 6, 0));
  EXPECT_EQ(spring->second - spring->first, 7h);
  // Here the hour from 02:00 to 03:00 comes twice, so the same clock times span nine hours.
  auto autumn = saturday_night.Span(Local(2024, 10, 27, 4, 0));
  ASSERT_TRUE(autumn);
  EXPECT_EQ(autumn->second - autumn->first, 9h);
}

TEST_F(BerlinTime, SpanEdges) {
  // Minute 1440 is the midnight that ends Wednesday. It is the end of the span and so no longer
  // inside.
  SpeedPeriod to_midnight{.Days = {3}, .From = 20 * 60, .To = 1440};
  auto s = to_midnight.Span(Local(2024, 5, 1, 23, 0));  // a Wednesday
  ASSERT_TRUE(s);
  EXPECT_EQ(s->second, Local(2024, 5, 2, 0, 0));
  EXPECT_FALSE(to_midnight.Span(Local(2024, 5, 2, 0, 0)));

  // Covers the whole day, so only Off can keep the span from being found.
  SpeedPeriod off{.Days = {3}, .From = 0, .To = 1440, .Off = true};
  EXPECT_FALSE(off.Span(Local(2024, 5, 1, 12, 0)));

  SpeedPeriod weekdays{.Days = {1, 2, 3, 4, 5}, .From = 9 * 60, .To = 17 * 60};
  EXPECT_TRUE(weekdays.Span(Local(2024, 5, 3, 12, 0)));   // Friday
  EXPECT_FALSE(weekdays.Span(Local(2024, 5, 4, 12, 0)));  // Saturday
}

// The periods overlap on purpose, so that their order in the list matters.
TEST_F(BerlinTime, LimitTakesTheFirstPeriodInForce) {
  Settings s = Defaults("/d");
  s.SpeedLimit = 5;
  s.SpeedSchedule = {{.Days = {3}, .From = 8 * 60, .To = 10 * 60, .Limit = 1, .Off = true},
                     {.Days = {3}, .From = 8 * 60, .To = 12 * 60, .Limit = 2},
                     {.Days = {3}, .From = 9 * 60, .To = 18 * 60, .Limit = 3}};
  // At 09:30 all three cover the time; the first is off, so the second gives the limit 2 until its
  // own end at 12:00.
  auto [limit, until] = s.Limit(Local(2024, 5, 1, 9, 30));
  EXPECT_EQ(limit, 2);
  EXPECT_EQ(until, Local(2024, 5, 1, 12, 0));
  // The second period is over by 13:00, which leaves the third.
  std::tie(limit, until) = s.Limit(Local(2024, 5, 1, 13, 0));
  EXPECT_EQ(limit, 3);
  // After 18:00 no period holds, so the general limit of 5 returns with a zero time.
  std::tie(limit, until) = s.Limit(Local(2024, 5, 1, 19, 0));
  EXPECT_EQ(limit, 5);
  EXPECT_TRUE(base::IsZero(until));
}

// Each faulty period breaks one rule, so its message shows which check caught it. The first case,
// 1320 to 360, passes because a period may cross midnight.
TEST(SpeedPeriod, Check) {
  struct {
    SpeedPeriod p;
    const char* want;
  } cases[] = {
      {{.Days = {1}, .From = 1320, .To = 360}, "<nil>"},
      {{.Days = {}, .From = 0, .To = 60}, "config: a speed period of no day"},
      {{.Days = {1}, .From = 1440, .To = 60}, "config: a speed period from 1440 to 60, want minutes of a day"},
      {{.Days = {1}, .From = 0, .To = 1441}, "config: a speed period from 0 to 1441, want minutes of a day"},
      {{.Days = {1}, .From = -1, .To = 60}, "config: a speed period from -1 to 60, want minutes of a day"},
      {{.Days = {1}, .From = 60, .To = 60}, "config: a speed period of no time"},
      {{.Days = {1}, .From = 0, .To = 60, .Limit = -1}, "config: a negative speed limit"},
      {{.Days = {1, 1}, .From = 0, .To = 60}, "config: the days [Monday Monday] of a speed period"},
      {{.Days = {0, 7}, .From = 0, .To = 60}, "config: the days [Sunday %!Weekday(7)] of a speed period"},
      {{.Days = {0, 1, 2, 3, 4, 5, 6}, .From = 0, .To = 1440}, "<nil>"},
  };
  for (const auto& c : cases) {
    base::Error e = c.p.Check();
    EXPECT_EQ(e ? e.Text() : "<nil>", c.want);
  }
}

}  // namespace
}  // namespace wendloft::config
