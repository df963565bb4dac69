/*
 * Exercises the queue, signal, wait group and semaphore through single-threaded checks and through
 * threads that block while the test body closes, cancels, sets or releases. An Error tests true
 * when it holds a failure, so EXPECT_FALSE on a call means it succeeded, while a Result tests true
 * when it holds a value. Error and Result variables written by a thread are read after that thread
 * is joined, often by an inner scope that ends the jthread. Where the order of the two sides
 * matters, WaitUntilQueued fixes it.
 */
#include "base/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "testing/deadline.h"

namespace wendloft::base {
namespace {

using namespace std::chrono_literals;

// A cause of its own, so SameAs shows that the error came from the cancel call and not from the
// queue or semaphore.
const Error kStop = New("stop requested");

// Polls (bounded) until someone waits on s: TryAcquire(0) fails only while a waiter is queued.
bool WaitUntilQueued(Semaphore& s) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (s.TryAcquire(0)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

TEST(Queue, FifoWithinCapacity) {
  Queue<int> q(2);
  EXPECT_EQ(q.Capacity(), 2u);
  EXPECT_FALSE(q.TryPush(1));
  EXPECT_FALSE(q.Push(Background(), 2));
  EXPECT_TRUE(q.TryPush(3).SameAs(ErrQueueFull));
  EXPECT_EQ(q.Size(), 2u);
  EXPECT_EQ(q.TryPop(), 1);
  EXPECT_EQ(q.Pop(Background()).value(), 2);
  EXPECT_EQ(q.TryPop(), std::nullopt);
}

TEST(Queue, BlockedCallsWakeOnTheOtherSide) {
  wendloft::testing::Deadline bound(std::chrono::seconds(60), "the threads of the test");
  // With room for one item, the producer has to wait for the consumer whenever it gets an item
  // ahead.
  Queue<int> q(1);
  std::jthread producer([&] {
    for (int i = 0; i < 100; ++i) ASSERT_FALSE(q.Push(Background(), i));
  });
  for (int i = 0; i < 100; ++i) {
    auto v = q.Pop(Background());
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, i);
  }
}

TEST(Queue, CloseWakesEveryoneAndLeavesItemsToDrain) {
  wendloft::testing::Deadline bound(std::chrono::seconds(60), "the threads of the test");
  Queue<int> full(1);
  ASSERT_FALSE(full.Push(Background(), 1));
  Queue<int> empty(1);
  Error pushErr;
  Result<int> popped = 0;
  {
    std::jthread pusher([&] { pushErr = full.Push(Background(), 2); });
    std::jthread popper([&] { popped = empty.Pop(Background()); });
    // Either order gives ErrQueueClosed: a call already waiting is woken, and a later one finds
    // the queue closed at its first check.
    full.Close();
    empty.Close();
  }
  EXPECT_TRUE(pushErr.SameAs(ErrQueueClosed));
  ASSERT_FALSE(popped);
  EXPECT_TRUE(popped.error().SameAs(ErrQueueClosed));

  EXPECT_TRUE(full.Closed());
  EXPECT_TRUE(full.TryPush(3).SameAs(ErrQueueClosed));
  EXPECT_EQ(full.Pop(Background()).value(), 1) << "queued items drain after Close";
  auto after = full.Pop(Background());
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().SameAs(ErrQueueClosed));
}

TEST(Queue, CancelEndsBlockedCallsAndKeepsTheValue) {
  wendloft::testing::Deadline bound(std::chrono::seconds(60), "the threads of the test");
  Queue<std::unique_ptr<int>> q(1);
  ASSERT_FALSE(q.Push(Background(), std::make_unique<int>(1)));
  auto [ctx, cancel] = WithCancelCause(Background());
  auto mine = std::make_unique<int>(2);
  Error pushErr;
  {
    // std::move only casts here: the pointer leaves mine when the item is put in the queue, which
    // a cancelled push never reaches.
    std::jthread pusher([&, ctx = ctx] { pushErr = q.Push(ctx, std::move(mine)); });
    cancel(kStop);
  }
  EXPECT_TRUE(pushErr.SameAs(kStop));
  ASSERT_NE(mine, nullptr) << "a failed push leaves the value with the caller";

  Queue<int> empty(1);
  auto [popCtx, cancelPop] = WithCancelCause(Background());
  Result<int> popped = 0;
  {
    std::jthread popper([&, popCtx = popCtx] { popped = empty.Pop(popCtx); });
    cancelPop(kStop);
  }
  ASSERT_FALSE(popped);
  EXPECT_TRUE(popped.error().SameAs(kStop));
}

TEST(Queue, EndedContextFailsEvenWhenReady) {
  Queue<int> q(2);
  ASSERT_FALSE(q.TryPush(1));
  auto [ctx, cancel] = WithCancelCause(Background());
  cancel(kStop);
  EXPECT_TRUE(q.Push(ctx, 2).SameAs(kStop));
  auto v = q.Pop(ctx);
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().SameAs(kStop));
  // The one item queued before the cancel is still there: the push added nothing and the pop took
  // nothing.
  EXPECT_EQ(q.Size(), 1u);
}

// Consumers whose contexts end at random points: nothing is lost or taken twice.
TEST(Queue, ItemsSurviveRacingCancels) {
  wendloft::testing::Deadline bound(std::chrono::seconds(60), "the threads of the test");
  Queue<int> q(4);
  Queue<CancelFunc> cancels(64);
  constexpr int kItems = 1000;
  std::atomic<int> sum{0}, count{0};
  std::jthread canceller([&] {
    while (auto f = cancels.Pop(Background())) (*f)();
  });
  {
    std::vector<std::jthread> consumers;
    for (int c = 0; c < 4; ++c) {
      consumers.emplace_back([&] {
        for (;;) {
          // Each pop gets its own context, whose cancel function is offered to the canceller; when
          // that queue is full the offer is dropped and the consumer's own cancel still ends the
          // context.
          auto [ctx, cancel] = WithCancel(Background());
          (void)cancels.TryPush(cancel);
          auto v = q.Pop(ctx);
          cancel();
          // Only a closed and drained queue ends the loop; a pop that failed through its cancel is
          // tried again with a fresh context.
          if (!v && Is(v.error(), ErrQueueClosed)) return;
          if (v) {
            sum += *v;
            ++count;
          }
        }
      });
    }
    for (int i = 1; i <= kItems; ++i) EXPECT_FALSE(q.Push(Background(), i));
    q.Close();
  }
  // Without this the canceller would wait in Pop forever and its join at the end of the test would
  // hang.
  cancels.Close();
  EXPECT_EQ(count, kItems);
  // 1 + 2 + ... + 1000 = 500500, so a lost or doubled item shows in the count or the sum.
  EXPECT_EQ(sum, kItems * (kItems + 1) / 2);
}

TEST(Signal, SetOnceAndWait) {
  wendloft::testing::Deadline bound(std::chrono::seconds(60), "the threads of the test");
  Signal s;
  EXPECT_FALSE(s.IsSet());
  EXPECT_FALSE(s.WaitFor(1ms));
  std::jthread setter([&] { EXPECT_TRUE(s.Set()); });
  s.Wait();
  setter.join();
  EXPECT_FALSE(s.Set()) << "only the first Set reports it";
  EXPECT_TRUE(s.WaitUntil(std::chrono::steady_clock::now()));
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  EXPECT_FALSE(s.Wait(ctx)) << "a set signal wins over an ended context";
}

TEST(Signal, WaitWithContext) {
  wendloft::testing::Deadline bound(std::chrono::seconds(60), "the threads of the test");
  Signal s;
  auto [ctx, cancel] = WithCancelCause(Background());
  Error err;
  {
    std::jthread waiter([&, ctx = ctx] { err = s.Wait(ctx); });
    cancel(kStop);
  }
  EXPECT_TRUE(err.SameAs(kStop));

  Signal later;
  auto [ctx2, cancel2] = WithCancel(Background());
  // Starts as a failure, so the check below proves that Wait returned an empty error.
  Error err2 = kStop;
  {
    std::jthread waiter([&, ctx2 = ctx2] { err2 = later.Wait(ctx2); });
    later.Set();
  }
  EXPECT_FALSE(err2);
  cancel2();
}

TEST(WaitGroup, WaitsForAll) {
  wendloft::testing::Deadline bound(std::chrono::seconds(60), "the threads of the test");
  WaitGroup wg;
  std::atomic<int> done{0};
  std::vector<std::jthread> workers;
  // Counted before the threads start; otherwise Wait could see zero and return before any worker
  // had run.
  wg.Add(3);
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&] {
      // Raised before Done, so once the count is zero all three increments have happened.
      ++done;
      wg.Done();
    });
  wg.Wait();
  EXPECT_EQ(done, 3);
  EXPECT_FALSE(wg.Wait(Background()));
}

TEST(WaitGroup, WaitWithContextEnds) {
  wendloft::testing::Deadline bound(std::chrono::seconds(60), "the threads of the test");
  WaitGroup wg;
  wg.Add();
  auto [ctx, cancel] = WithCancelCause(Background());
  Error err;
  {
    std::jthread waiter([&, ctx = ctx] { err = wg.Wait(ctx); });
    cancel(kStop);
  }
  EXPECT_TRUE(err.SameAs(kStop));
  wg.Done();
  EXPECT_FALSE(wg.Wait(ctx)) << "a zero count wins over an ended context";
}

TEST(Semaphore, TryAcquireAndRelease) {
  Semaphore s(3);
  EXPECT_TRUE(s.TryAcquire(2));
  // Only 3 - 2 = 1 unit is free, so two are refused and the single one below fits.
  EXPECT_FALSE(s.TryAcquire(2));
  EXPECT_TRUE(s.TryAcquire());
  EXPECT_EQ(s.Available(), 0);
  s.Release(3);
  EXPECT_EQ(s.Available(), 3);
  EXPECT_FALSE(s.Acquire(Background(), 3));
  s.Release(3);
}

TEST(Semaphore, RequestsAboveCapacityFail) {
  Semaphore s(2);
  EXPECT_TRUE(s.Acquire(Background(), 3));
  EXPECT_TRUE(s.Acquire(Background(), -1));
  EXPECT_EQ(s.Available(), 2);
}

TEST(Semaphore, AcquireCancelledTakesNothing) {
  wendloft::testing::Deadline bound(std::chrono::seconds(60), "the threads of the test");
  Semaphore s(2);
  ASSERT_TRUE(s.TryAcquire(2));
  auto [ctx, cancel] = WithCancelCause(Background());
  Error err;
  {
    std::jthread waiter([&, ctx = ctx] { err = s.Acquire(ctx, 1); });
    cancel(kStop);
  }
  EXPECT_TRUE(err.SameAs(kStop));
  s.Release(2);
  EXPECT_EQ(s.Available(), 2);
  EXPECT_TRUE(s.Acquire(ctx).SameAs(kStop)) << "an ended context fails even with room";
}

TEST(Semaphore, WaitersAreServedInOrder) {
  wendloft::testing::Deadline bound(std::chrono::seconds(60), "the threads of the test");
  Semaphore s(3);
  ASSERT_TRUE(s.TryAcquire(3));
  Error bigErr = kStop;
  std::jthread big([&] { bigErr = s.Acquire(Background(), 3); });
  // The big request must be in line before the release, or TryAcquire(1) below could find no
  // waiter and take the unit.
  ASSERT_TRUE(WaitUntilQueued(s));
  s.Release(1);
  EXPECT_FALSE(s.TryAcquire(1)) << "a free unit is held for the head of the line";
  s.Release(2);
  big.join();
  EXPECT_FALSE(bigErr);
  EXPECT_EQ(s.Available(), 0);
  s.Release(3);
}

TEST(Semaphore, CancelledHeadLetsTheNextThrough) {
  wendloft::testing::Deadline bound(std::chrono::seconds(60), "the threads of the test");
  Semaphore s(2);
  ASSERT_TRUE(s.TryAcquire(2));
  auto [ctx, cancel] = WithCancel(Background());
  Error headErr;
  std::jthread head([&, ctx = ctx] { headErr = s.Acquire(ctx, 2); });
  ASSERT_TRUE(WaitUntilQueued(s));
  s.Release(1);
  EXPECT_FALSE(s.TryAcquire(1)) << "the free unit is held for the head";
  Error nextErr = kStop;
  std::jthread next([&] { nextErr = s.Acquire(Background(), 1); });
  // Ending the head removes its entry and notifies, so the request for 1 gets the free unit
  // whether it was queued already or arrives later; 1 still held + 1 taken leaves 0 of 2
  // available.
  cancel();
  head.join();
  next.join();
  EXPECT_TRUE(headErr.SameAs(ErrCanceled));
  EXPECT_FALSE(nextErr);
  EXPECT_EQ(s.Available(), 0);
}

}  // namespace
}  // namespace wendloft::base
