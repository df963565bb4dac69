/*
 * Checks FakeClock on its own and under the sleeps and context deadlines of the base library.
 * Tests with sleeping threads first wait in real time, through BlockUntilWaiters, until the
 * sleepers have filed their timers; advancing earlier would make those timers due later than the
 * test expects. The number of pending timers also shows whether a cancelled or dropped sleep or
 * context has cleaned up after itself.
 */
#include "testing/fake_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/sync.h"
#include "testing/deadline.h"

namespace wendloft::testing {
namespace {

using namespace std::chrono_literals;
using base::Background;
using base::Error;
using base::Signal;

const Error kPaused = base::New("task paused");
inline const base::ContextKey<int> kNum;

TEST(FakeClock, TimeMovesOnlyWhenTold) {
  FakeClock clock;
  EXPECT_EQ(clock.Now(), FakeClock::kStart);
  auto steady = clock.Steady();
  clock.Advance(90s);
  EXPECT_EQ(clock.Now(), FakeClock::kStart + 90s);
  EXPECT_EQ(clock.Steady(), steady + 90s);
  EXPECT_EQ(clock.Since(FakeClock::kStart), 90s);

  clock.Set(FakeClock::kStart - 1h);
  EXPECT_EQ(clock.Now(), FakeClock::kStart - 1h);
  EXPECT_EQ(clock.Steady(), steady + 90s) << "the monotonic reading never goes back";
  // The wall time stands an hour before kStart, so this is a jump forward of one hour, and the
  // steady reading gains it on top of the earlier 90 seconds.
  clock.Set(FakeClock::kStart);
  EXPECT_EQ(clock.Steady(), steady + 1h + 90s);
  clock.Advance(-5s);
  EXPECT_EQ(clock.Now(), FakeClock::kStart);
}

TEST(FakeClock, TimersFireInOrderInsideAdvance) {
  FakeClock clock;
  std::vector<std::string> fired;
  // Makes a callback that notes its name and the whole seconds since kStart at the moment it
  // fires, such as "a@1".
  auto record = [&](std::string name) {
    return
        [&, name] { fired.push_back(name + "@" + std::to_string((clock.Now() - FakeClock::kStart) / 1s)); };
  };
  clock.AfterFunc(3s, record("c"));
  clock.AfterFunc(1s, record("a"));
  clock.AfterFunc(2s, record("b1"));
  clock.AfterFunc(2s, record("b2"));
  base::Timer stopped = clock.AfterFunc(2s, record("never"));
  clock.AfterFunc(0s, record("now"));
  // A timer made while firing comes due within the same Advance.
  clock.AfterFunc(1s, [&] { clock.AfterFunc(1500ms, record("chained")); });
  EXPECT_TRUE(stopped.Stop());
  EXPECT_FALSE(stopped.Stop());
  // Seven timers were made and one stopped; the chained one does not exist yet.
  EXPECT_EQ(clock.Waiters(), 6u);
  EXPECT_TRUE(fired.empty());

  clock.Advance(0s);
  EXPECT_EQ(fired, (std::vector<std::string>{"now@0"}));
  // Stops at 1.999s, just short of b1 and b2. The timer at 1s that records nothing has fired too
  // and filed "chained" for 1s + 1.5s = 2.5s.
  clock.Advance(1999ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"now@0", "a@1"}));
  clock.Advance(1001ms);
  // "chained" fires at 2.5s, which the whole-second division cuts to 2, so it stands after b2 and
  // before c.
  EXPECT_EQ(fired, (std::vector<std::string>{"now@0", "a@1", "b1@2", "b2@2", "chained@2", "c@3"}));
  EXPECT_EQ(clock.Now(), FakeClock::kStart + 3s);
  EXPECT_EQ(clock.Waiters(), 0u);
}

TEST(FakeClock, SetForwardFiresDueTimers) {
  FakeClock clock;
  int calls = 0;
  clock.AfterFunc(10min, [&] { ++calls; });
  clock.Set(FakeClock::kStart + 9min);
  EXPECT_EQ(calls, 0);
  clock.Set(FakeClock::kStart + 10min);
  EXPECT_EQ(calls, 1);
}

TEST(FakeClock, BlockUntilWaitersIsBounded) {
  FakeClock clock;
  // Zero waiters are there from the start, so even a zero timeout succeeds.
  EXPECT_TRUE(clock.BlockUntilWaiters(0, 0s));
  EXPECT_FALSE(clock.BlockUntilWaiters(1, 1ms));
}

TEST(FakeClock, SleepersWakeOnlyOnAdvanceInOrder) {
  Deadline deadline(60s);
  FakeClock clock;
  constexpr int kSleepers = 3;
  // Declared before the threads, which are joined first on leaving the test and so never write to
  // destroyed signals or errors.
  Signal woke[kSleepers];
  Error errs[kSleepers];
  std::vector<std::jthread> sleepers;
  for (int i = 0; i < kSleepers; ++i)
    sleepers.emplace_back([&, i] {
      // The sleeps last 1s, 2s and 3s from the same reading, since the clock stands still until
      // all three timers are pending.
      errs[i] = base::Sleep(Background(), clock, (i + 1) * 1s);
      woke[i].Set();
    });
  ASSERT_TRUE(clock.BlockUntilWaiters(kSleepers, 10s));

  for (int i = 0; i < kSleepers; ++i) {
    SCOPED_TRACE(i);
    // Each round moves the clock one second in two steps: 999ms must wake nobody, and the last
    // millisecond wakes exactly sleeper i.
    clock.Advance(999ms);
    EXPECT_EQ(clock.Waiters(), static_cast<std::size_t>(kSleepers - i)) << "nobody is due yet";
    for (int j = i; j < kSleepers; ++j) EXPECT_FALSE(woke[j].IsSet());
    clock.Advance(1ms);
    // Advance fires the timer, but the sleeping thread still needs real time to run on. It writes
    // errs[i] before setting the signal, so the error can be read after this wait.
    ASSERT_TRUE(woke[i].WaitFor(10s));
    EXPECT_FALSE(errs[i]);
    for (int j = i + 1; j < kSleepers; ++j) EXPECT_FALSE(woke[j].IsSet()) << "later sleepers stay";
  }
}

TEST(FakeClock, SleepEndsWithCauseAndStopsItsTimer) {
  Deadline deadline(60s);
  FakeClock clock;
  auto [ctx, cancel] = base::WithCancelCause(Background());
  Error err;
  // The thread gets its own copy of the context. Its result is read after join, so err needs no
  // lock.
  std::jthread sleeper([&, ctx = ctx] { err = clock.Sleep(ctx, 1h); });
  ASSERT_TRUE(clock.BlockUntilWaiters(1, 10s));
  cancel(kPaused);
  sleeper.join();
  // The sleep reports the cause given to cancel, not a general cancellation error.
  EXPECT_TRUE(err.SameAs(kPaused));
  EXPECT_EQ(clock.Waiters(), 0u);
}

TEST(FakeClock, DeadlineContexts) {
  FakeClock clock;
  struct Case {
    const char* name;
    Error cause;
    Error want;
  };
  // Without a cause of its own, the context reports the deadline error as its cause; Err gives the
  // deadline error in both cases.
  const Case cases[] = {{"plain", {}, base::ErrDeadlineExceeded}, {"with cause", kPaused, kPaused}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read anew for each case, because the case before has moved the clock by 10 seconds.
    auto start = clock.Now();
    auto [ctx, cancel] = base::WithTimeoutCause(Background(), clock, 10s, c.cause);
    ASSERT_EQ(ctx.Deadline(), start + 10s);
    EXPECT_EQ(clock.Waiters(), 1u);
    clock.Advance(9s);
    EXPECT_FALSE(ctx.Done().IsSet());
    clock.Advance(1s);
    EXPECT_TRUE(ctx.Done().IsSet());
    EXPECT_TRUE(ctx.Err().SameAs(base::ErrDeadlineExceeded));
    EXPECT_TRUE(ctx.Cause().SameAs(c.want));
    cancel();
  }
}

TEST(FakeClock, CancelOrDropStopsTheDeadlineTimer) {
  FakeClock clock;
  auto [parent, cancelParent] = base::WithCancel(Background());
  {
    auto [ctx, cancel] = base::WithDeadline(parent, clock, clock.Now() + 1h);
    EXPECT_EQ(clock.Waiters(), 1u);
    cancel();
    EXPECT_EQ(clock.Waiters(), 0u);
    EXPECT_TRUE(ctx.Err().SameAs(base::ErrCanceled));
  }
  {
    // The value layer puts another context between the parent and the deadline, so dropping is
    // tested through a longer chain.
    auto [ctx, cancel] = base::WithTimeout(base::WithValue(parent, kNum, 1), clock, 1h);
    EXPECT_EQ(clock.Waiters(), 1u);
  }  // dropped without cancel: nothing could observe it, so its timer goes
  EXPECT_EQ(clock.Waiters(), 0u);
  {
    auto [ctx, cancel] = base::WithTimeout(parent, clock, 1h);
    base::AfterFunc(ctx, [] {});
  }  // a pending callback keeps it until the deadline
  EXPECT_EQ(clock.Waiters(), 1u);
  // Cancelling the parent ends the child that the callback kept alive, and its timer goes without
  // the clock moving.
  cancelParent();
  EXPECT_EQ(clock.Waiters(), 0u);
}

}  // namespace
}  // namespace wendloft::testing
