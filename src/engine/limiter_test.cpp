#include "engine/limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "testing/deadline.h"
#include "testing/fake_clock.h"
#include "testing/process.h"
#include "testing/recording_clock.h"

namespace wendloft::engine {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

const base::Error kPaused = base::New("task paused");

using testing::RecordingClock;

struct Outcome {
  nanoseconds elapsed{};  // clock time the call took
  base::Error err;
};

// Runs fn on a thread of its own; whenever it sleeps on the clock, moves the clock by
// exactly the wait it asked for. A wait that does not end within 20 s of real time
// ends the test run.
template <class F>
Outcome Drive(RecordingClock& clock, F fn) {
  testing::Deadline deadline(20s, "the driven wait");
  auto start = clock.Steady();
  base::Signal done;
  base::Error err;
  std::jthread worker([&] {
    err = fn();
    done.Set();
  });
  while (!done.IsSet()) {
    if (clock.fake.BlockUntilWaiters(1, 1ms)) clock.fake.Advance(clock.Waits().back());
  }
  worker.join();
  return {clock.Steady() - start, err};
}

TEST(Limiter, LimitsBurstsAndChunks) {
  struct Case {
    std::int64_t set;
    std::int64_t limit;
    std::int64_t burst;
    int chunk;
  };
  const Case cases[] = {
      {-5, 0, 65536, 65536},          {0, 0, 65536, 65536},          {1000, 1000, 4096, 4096},
      {40'000, 40'000, 4096, 4096},   {50'000, 50'000, 5000, 5000},  {100'000, 100'000, 10'000, 10'000},
      {1 << 20, 1 << 20, 65536, 65536}, {5'000'000, 5'000'000, 65536, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    testing::FakeClock clock;
    auto l = NewLimiter(c.set, clock);
    EXPECT_EQ(l->Limit(), c.limit);
    EXPECT_EQ(l->Rate().Burst(), c.burst);
    EXPECT_EQ(l->Chunk(), c.chunk);
    EXPECT_EQ(l->Rate().Rate(), c.limit == 0 ? TokenBucket::kInf : static_cast<double>(c.limit));
  }
}

TEST(Limiter, RemovingTheLimitKeepsTheBurst) {
  testing::FakeClock clock;
  auto l = NewLimiter(50'000, clock);
  l->SetLimit(0);
  EXPECT_EQ(l->Limit(), 0);
  EXPECT_EQ(l->Rate().Burst(), 5000);
  EXPECT_EQ(l->Rate().Rate(), TokenBucket::kInf);
  EXPECT_EQ(l->Chunk(), 65536);
  // Unlimited: any amount passes at once, larger than the burst too.
  EXPECT_FALSE(l->Wait(base::Background(), 10'000'000));
  EXPECT_EQ(clock.Waiters(), 0u);
}

TEST(Limiter, PassedCountsWhatWaitLetThrough) {
  testing::FakeClock clock;
  auto l = NewLimiter(0, clock);
  ASSERT_FALSE(l->Wait(base::Background(), 1000));
  EXPECT_EQ(l->Passed(), 1000);
  l->SetLimit(100'000);  // a full bucket of 10 000
  ASSERT_FALSE(l->Wait(base::Background(), 10'000));
  EXPECT_EQ(l->Passed(), 11'000);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_TRUE(l->Wait(ctx, 5000));
  EXPECT_EQ(l->Passed(), 11'000);
}

TEST(Limiter, WaitingCountsTheCallsThatWaitNow) {
  RecordingClock clock;
  auto l = NewLimiter(100'000, clock);  // a full bucket of 10 000
  ASSERT_FALSE(l->Wait(base::Background(), 10'000));
  EXPECT_EQ(l->Waiting(), 0);
  base::Error err;
  std::jthread worker([&] { err = l->Wait(base::Background(), 10'000); });
  ASSERT_TRUE(clock.fake.BlockUntilWaiters(1, 20s));
  EXPECT_EQ(l->Waiting(), 1);
  clock.fake.Advance(clock.Waits().back());
  worker.join();
  EXPECT_FALSE(err);
  EXPECT_EQ(l->Waiting(), 0);
}

// Bytes moved by one that cannot wait are counted and taken at once: the debt delays
// the waits after them.
TEST(Limiter, ChargeTakesAtOnceAndDelaysTheNextWaits) {
  testing::FakeClock clock;
  auto l = NewLimiter(100'000, clock);  // a full bucket of 10 000
  l->Charge(30'000);
  EXPECT_EQ(l->Passed(), 30'000);
  EXPECT_DOUBLE_EQ(l->Rate().Tokens(), -20'000);
  clock.Advance(200ms);
  EXPECT_DOUBLE_EQ(l->Rate().Tokens(), 0);
  l->Charge(0);
  l->Charge(-5);
  EXPECT_EQ(l->Passed(), 30'000);
  // Unlimited: counted, nothing taken.
  l->SetLimit(0);
  l->Charge(1'000'000);
  EXPECT_EQ(l->Passed(), 1'030'000);
  EXPECT_DOUBLE_EQ(l->Rate().Tokens(), static_cast<double>(l->Rate().Burst()));
}

TEST(Limiters, ChunkAndLimited) {
  testing::FakeClock clock;
  auto off = NewLimiter(0, clock);
  auto global = NewLimiter(200'000, clock);
  auto slow = NewLimiter(1000, clock);
  struct Case {
    const char* name;
    Limiters list;
    int chunk;
    bool limited;
  };
  const Case cases[] = {
      {"empty", Limiters{}, 65536, false},
      {"missing entries", Limiters{nullptr, nullptr}, 65536, false},
      {"own off, global 200000", Limiters{off, global}, 20'000, true},
      {"smallest wins", Limiters{slow, global}, 4096, true},
      {"own missing", Limiters{nullptr, global}, 20'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.list.Chunk(), c.chunk);
    EXPECT_EQ(c.list.Limited(), c.limited);
  }
  EXPECT_FALSE((Limiters{nullptr, off}.Wait(base::Background(), 1 << 20)));
  EXPECT_EQ(clock.Waiters(), 0u);
}

TEST(Limiters, GlobalLimitPacesOnClockTime) {
  // Own limit off, global 2 MB/s: 6 MB in reads of the chunk size take about 3 s.
  RecordingClock clock;
  Limiters list{NewLimiter(0, clock), NewLimiter(2'000'000, clock)};
  Outcome run = Drive(clock, [&]() -> base::Error {
    std::int64_t left = 6'000'000;
    while (left > 0) {
      std::int64_t n = std::min<std::int64_t>(list.Chunk(), left);
      if (base::Error err = list.Wait(base::Background(), n)) return err;
      left -= n;
    }
    return {};
  });
  ASSERT_FALSE(run.err) << run.err.Text();
  EXPECT_GE(run.elapsed, 2700ms);
  EXPECT_LE(run.elapsed, 3300ms);
}

TEST(Limiter, LargeWaitsGoInPortionsOfTheBurst) {
  struct Case {
    std::int64_t limit;
    std::int64_t portion;
  };
  for (const Case& c : {Case{100'000, 10'000}, Case{10'000, 4096}}) {
    SCOPED_TRACE(c.limit);
    RecordingClock clock;
    auto l = NewLimiter(c.limit, clock);
    Outcome run = Drive(clock, [&] { return l->Wait(base::Background(), 1'000'000); });
    ASSERT_FALSE(run.err) << run.err.Text();
    // The first portion comes from the full bucket; each later one waits for its own tokens.
    std::vector<nanoseconds> waits = clock.Waits();
    std::int64_t portions = (1'000'000 + c.portion - 1) / c.portion;
    EXPECT_EQ(static_cast<std::int64_t>(waits.size()), portions - 1);
    auto each = nanoseconds(c.portion * 1'000'000'000 / c.limit);
    for (size_t i = 0; i + 1 < waits.size(); i++) EXPECT_NEAR(waits[i].count(), each.count(), 1000) << i;
    EXPECT_NEAR(std::chrono::duration<double>(run.elapsed).count(),
                static_cast<double>(1'000'000 - c.portion) / static_cast<double>(c.limit), 1e-3);
  }
}

TEST(Limiter, CancelledWaitReturnsTheCause) {
  testing::Deadline deadline(20s);
  testing::FakeClock clock;
  auto l = NewLimiter(100'000, clock);
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  base::Error err;
  base::Signal done;
  std::jthread worker([&] {
    err = l->Wait(ctx, 1'000'000);
    done.Set();
  });
  ASSERT_TRUE(clock.BlockUntilWaiters(1, 5s));
  clock.Advance(300ms);  // a few portions pass, then it waits again
  ASSERT_TRUE(clock.BlockUntilWaiters(1, 5s));
  cancel(kPaused);
  ASSERT_TRUE(done.WaitFor(5s));
  EXPECT_TRUE(base::Is(err, kPaused)) << err.Text();
  // Only the portion it was waiting for comes back: those that passed are spent.
  EXPECT_NEAR(l->Rate().Tokens(), 0, 1e-6);
  // A context that has ended fails at once, even with tokens on hand.
  clock.Advance(1s);
  EXPECT_TRUE(base::Is(l->Wait(ctx, 10), kPaused));
}

TEST(Limiters, OwnLimiterIsWaitedOnFirst) {
  testing::Deadline deadline(20s);
  RecordingClock clock;
  auto own = NewLimiter(10'000, clock);       // burst 4096
  auto global = NewLimiter(100'000, clock);  // burst 10000
  Limiters list{own, global};
  std::atomic<double> global_while_own_waits{-1};
  base::Signal done;
  base::Error err;
  std::jthread worker([&] {
    err = list.Wait(base::Background(), 8192);
    done.Set();
  });
  // The second portion of the own limiter has to wait; the global one is untouched meanwhile.
  ASSERT_TRUE(clock.fake.BlockUntilWaiters(1, 5s));
  global_while_own_waits = global->Rate().Tokens();
  clock.fake.Advance(clock.Waits().back());
  ASSERT_TRUE(done.WaitFor(5s));
  ASSERT_FALSE(err);
  EXPECT_EQ(global_while_own_waits.load(), 10'000);
  EXPECT_NEAR(global->Rate().Tokens(), 10'000 - 8192, 1e-6);
  EXPECT_EQ(clock.Waits().size(), 1u);
}

TEST(TokenBucket, CancelledReservationGivesItsTokensBack) {
  testing::FakeClock clock;
  TokenBucket bucket(clock, 1000, 1000);
  ASSERT_FALSE(bucket.WaitN(base::Background(), 1000));
  EXPECT_TRUE(base::Is(bucket.WaitN(base::Background(), 1001), ErrExceedsBurst));
  EXPECT_EQ(bucket.Tokens(), 0);  // the refused wait took nothing
}

// At 1000 tokens a second from an empty bucket, wait A takes 500 (due at 500 ms), then
// wait B 300 (due at 800 ms). A cancelled wait gives back what no later wait counts on,
// no more: the tokens after it and the wait of a fresh request of 100 show it.
TEST(TokenBucket, CancelledWaitGivesBackExactlyWhatItTook) {
  struct Case {
    const char* name;
    bool second;                   // B waits too
    enum { kA, kB, kBThenA } cancel;
    std::chrono::milliseconds at;  // clock time of the cancel
    double tokens;                 // right after it
    std::chrono::milliseconds next;  // the wait of a request of 100 then
  };
  const Case cases[] = {
      {"alone, at once", false, Case::kA, 0ms, 0, 100ms},
      {"alone, partway", false, Case::kA, 200ms, 200, 0ms},
      {"first of two", true, Case::kA, 0ms, -600, 700ms},
      {"first of two, partway", true, Case::kA, 200ms, -400, 500ms},
      {"last of two", true, Case::kB, 0ms, -500, 600ms},
      {"last of two, after the first is due", true, Case::kB, 600ms, 100, 0ms},
      {"both, the last first", true, Case::kBThenA, 0ms, 0, 100ms},
      {"both, the last first, partway", true, Case::kBThenA, 200ms, 200, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Deadline deadline(20s, c.name);
    RecordingClock clock;
    TokenBucket bucket(clock, 1000, 1000);
    ASSERT_FALSE(bucket.WaitN(base::Background(), 1000));
    auto [ctxA, cancelA] = base::WithCancelCause(base::Background());
    auto [ctxB, cancelB] = base::WithCancelCause(base::Background());
    base::Error errA, errB;
    base::Signal doneA, doneB;
    std::jthread a([&, ctx = ctxA] {
      errA = bucket.WaitN(ctx, 500);
      doneA.Set();
    });
    ASSERT_TRUE(clock.fake.BlockUntilWaiters(1, 5s));
    std::jthread b;
    if (c.second) {
      b = std::jthread([&, ctx = ctxB] {
        errB = bucket.WaitN(ctx, 300);
        doneB.Set();
      });
      ASSERT_TRUE(clock.fake.BlockUntilWaiters(2, 5s));
    } else {
      doneB.Set();
    }
    clock.fake.Advance(c.at);
    if (c.cancel != Case::kA) {
      ASSERT_TRUE(c.at < 500ms || doneA.WaitFor(5s));
      cancelB(kPaused);
      ASSERT_TRUE(doneB.WaitFor(5s));
      EXPECT_TRUE(base::Is(errB, kPaused));
    }
    if (c.cancel != Case::kB) {
      cancelA(kPaused);
      ASSERT_TRUE(doneA.WaitFor(5s));
      EXPECT_TRUE(base::Is(errA, kPaused));
    }
    EXPECT_NEAR(bucket.Tokens(), c.tokens, 1e-6);
    const std::size_t before = clock.Waits().size();
    base::Signal doneNext;
    std::jthread next([&] {
      EXPECT_FALSE(bucket.WaitN(base::Background(), 100));
      doneNext.Set();
    });
    if (c.next > 0ms) {
      ASSERT_TRUE(testing::WaitUntil([&] { return clock.Waits().size() > before; }, 5s));
      EXPECT_EQ(clock.Waits().back(), c.next);
    }
    // Let everything still waiting finish.
    while (!(doneA.IsSet() && doneB.IsSet() && doneNext.IsSet())) clock.fake.Advance(100ms);
  }
}

}  // namespace
}  // namespace wendloft::engine
