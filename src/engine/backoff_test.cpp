/*
 * Checks the bounds of the retry delay and the ways a wait can end. Delays are random, so they are
 * sampled and held against a range. The waits run on a fake clock, so that an hour costs no real
 * time.
 */
#include "engine/backoff.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/sync.h"
#include "testing/deadline.h"
#include "testing/fake_clock.h"

namespace wendloft::engine {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

const base::Error kPaused = base::New("task paused");

TEST(Backoff, DelaysGrowToTheCapWithJitter) {
  const Backoff b{.Base = 1s, .Max = 30s, .Attempts = 8};
  struct Case {
    int attempt;
    nanoseconds floor;
    nanoseconds lo, hi;  // [lo, hi)
  };
  // Attempt 5 doubles 1s four times to 16s, so 12.8s to 19.2s with jitter. Attempt 6 would be 32s
  // and is capped at 30s first. A floor of 45s beats any jittered 1s.
  const Case cases[] = {
      {1, 0s, 800ms, 1200ms},  {2, 0s, 1600ms, 2400ms}, {5, 0s, 12800ms, 19200ms},
      {6, 0s, 24s, 36s},       {7, 0s, 24s, 36s},       {40, 0s, 24s, 36s},
      {1, 45s, 45s, 45s + 1ns}, {3, 2s, 3200ms, 4800ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attempt);
    for (int i = 0; i < 200; i++) {
      nanoseconds d = b.Delay(c.attempt, c.floor);
      ASSERT_GE(d, c.lo);
      ASSERT_LT(d, c.hi);
    }
  }
}

TEST(Backoff, OverflowingShiftTakesTheCap) {
  // 1e15 ns shifted by 16 is about 6.6e19, beyond the 9.2e18 an int64 holds.
  const Backoff b{.Base = nanoseconds(1'000'000'000'000'000), .Max = 30s, .Attempts = 8};
  nanoseconds d = b.Delay(17, 0s);
  EXPECT_GE(d, 24s);
  EXPECT_LT(d, 36s);
  EXPECT_GE((Backoff{.Base = 0s, .Max = 10s}.Delay(1, 0s)), 8s);
}

TEST(Sleep, EndsWithTheCause) {
  testing::Deadline deadline(60s);
  testing::FakeClock clock;
  // Already cancelled: at once.
  auto [done_ctx, cancel_done] = base::WithCancelCause(base::Background());
  cancel_done(kPaused);
  EXPECT_TRUE(base::Is(engine::Sleep(done_ctx, clock, 1h), kPaused));
  EXPECT_TRUE(base::Is(engine::Sleep(done_ctx, 1h), kPaused));

  // Cancelled while waiting: before the duration passes.
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  base::Error err;
  base::Signal finished;
  std::jthread sleeper([&] {
    err = engine::Sleep(ctx, clock, 1h);
    finished.Set();
  });
  // Without this the cancel could come before the wait begins, and only the case above would be
  // tested again.
  ASSERT_TRUE(clock.BlockUntilWaiters(1, 5s));
  cancel(kPaused);
  ASSERT_TRUE(finished.WaitFor(5s));
  EXPECT_TRUE(base::Is(err, kPaused));

  // The full wait passes without error.
  base::Signal slept;
  std::jthread full([&] {
    err = engine::Sleep(base::Background(), clock, 2s);
    slept.Set();
  });
  // The waiter must be registered first: time advanced earlier would not count towards its 2s.
  ASSERT_TRUE(clock.BlockUntilWaiters(1, 5s));
  clock.Advance(2s);
  ASSERT_TRUE(slept.WaitFor(5s));
  EXPECT_FALSE(err);
}

}  // namespace
}  // namespace wendloft::engine
