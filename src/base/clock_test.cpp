/*
 * Checks the real clock against the system clocks, its timers' firing and stopping, and its
 * context-aware sleep.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include "base/sync.h"

namespace wendloft::base {
namespace {

using namespace std::chrono_literals;

TEST(RealClock, ReadsTheSystemClocks) {
  Clock& c = RealClock();
  EXPECT_EQ(&c, &RealClock());
  auto before = std::chrono::system_clock::now();
  auto now = c.Now();
  EXPECT_LE(before, now);
  EXPECT_LT(now - before, 10s);
  auto s1 = c.Steady();
  EXPECT_LE(s1, c.Steady());
  EXPECT_GE(c.Since(before), 0s);
}

TEST(RealClock, TimersFireAndStop) {
  Clock& c = RealClock();
  Signal fired;
  Timer soon = c.AfterFunc(1ms, [&] { fired.Set(); });
  ASSERT_TRUE(fired.WaitFor(10s));
  // Stop() is also false while the call is still running, so this does not depend on the callback
  // having returned.
  EXPECT_FALSE(soon.Stop()) << "already ran";

  bool ran = false;
  Timer later = c.AfterFunc(1h, [&] { ran = true; });
  EXPECT_TRUE(later.Stop());
  EXPECT_FALSE(later.Stop());
  EXPECT_FALSE(ran);
  EXPECT_FALSE(Timer{}.Stop());
}

TEST(RealClock, SleepOnTheClock) {
  EXPECT_FALSE(RealClock().Sleep(Background(), 1ms));
  auto [ctx, cancel] = WithCancel(Background());
  // Cancelled beforehand, so the hour-long sleep below returns at once.
  cancel();
  EXPECT_TRUE(RealClock().Sleep(ctx, 1h).SameAs(ErrCanceled));
}

}  // namespace
}  // namespace wendloft::base
