/*
 * Exercises the queue with real threads: order of calls, cancelling, and closing from outside and
 * from within a call. Signals mark progress, and hour-long delays keep a call pending for the
 * length of a test. A shared_ptr's use count shows whether a dropped call was really destroyed.
 */
#include "base/timer_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "base/sync.h"

namespace wendloft::base {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

TEST(TimerQueue, RunsDueCallsInTimeOrder) {
  TimerQueue q;
  std::mutex mu;
  std::vector<int> order;
  Signal last;
  auto record = [&](int n) {
    return [&, n] {
      std::lock_guard lock(mu);
      order.push_back(n);
      if (order.size() == 5) last.Set();
    };
  };
  auto now = Steady::now();
  // The thread is held in a first call while the rest is scheduled.
  Signal gate;
  // An hour in the past sorts ahead of all the others, so this runs first even if the thread wakes
  // late.
  q.Schedule(now - 1h, [&] { gate.Wait(); });
  q.Schedule(now + 3ms, record(5));
  q.Schedule(now - 1s, record(1));
  q.Schedule(now - 1s, record(2));
  q.Schedule(now + 1ms, record(4));
  // Counted from this call's own clock reading, yet still well before now - 1s, so it comes first
  // after the gate.
  q.Schedule(-5s, record(0));
  gate.Set();
  ASSERT_TRUE(last.WaitFor(10s));
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 4, 5}));
}

TEST(TimerQueue, CancelRemovesPendingCall) {
  TimerQueue q;
  auto token = std::make_shared<int>(0);
  TimerQueue::Id id = q.Schedule(1h, [token] { ++*token; });
  ASSERT_NE(id, 0u);
  EXPECT_EQ(q.Pending(), 1u);
  EXPECT_TRUE(q.Cancel(id));
  EXPECT_FALSE(q.Cancel(id));
  EXPECT_EQ(q.Pending(), 0u);
  // The count falls back to 1 when the copy captured by the call is gone.
  EXPECT_EQ(token.use_count(), 1) << "a cancelled call is destroyed";

  Signal ran;
  TimerQueue::Id done = q.Schedule(0s, [&] { ran.Set(); });
  ASSERT_TRUE(ran.WaitFor(10s));
  EXPECT_FALSE(q.Cancel(done)) << "too late once it ran";
}

TEST(TimerQueue, CloseDropsPendingAndRefusesMore) {
  TimerQueue q;
  auto token = std::make_shared<int>(0);
  q.Schedule(1h, [token] { ++*token; });
  q.Close();
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(*token, 0);
  EXPECT_EQ(q.Schedule(0s, [token] { ++*token; }), 0u);
  EXPECT_EQ(token.use_count(), 1);
  q.Close();
}

TEST(TimerQueue, CloseFromItsOwnCall) {
  TimerQueue q;
  Signal closed;
  q.Schedule(0s, [&] {
    // Close can't join its own thread here, so q's destructor does that.
    q.Close();
    closed.Set();
  });
  ASSERT_TRUE(closed.WaitFor(10s));
  EXPECT_EQ(q.Schedule(0s, [] {}), 0u);
}

}  // namespace
}  // namespace wendloft::base
