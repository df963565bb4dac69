#include "core/event/bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/sync.h"

namespace wendloft::event {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 20s;

Event task(int n) { return Event{.Kind = Kind::TaskProgress, .TaskID = std::to_string(n)}; }

// What one subscriber received, with a gate that can hold its callback on the first event.
struct Recorder {
  std::mutex mu;
  std::vector<Event> got;
  base::Signal entered;  // the callback is inside its first call
  base::Signal release;  // lets the first call go on
  bool hold = false;
  std::function<void(const Event&)> also;  // run after recording, outside mu

  void operator()(const Event& e) {
    bool first;
    {
      std::lock_guard lock(mu);
      first = got.empty();
      got.push_back(e);
    }
    if (first && hold) {
      entered.Set();
      EXPECT_TRUE(release.WaitFor(kWait));
    }
    if (also) also(e);
  }
  std::vector<Event> Got() {
    std::lock_guard lock(mu);
    return got;
  }
  std::function<void(const Event&)> Fn() {
    return [this](const Event& e) { (*this)(e); };
  }
};

// Waits until the recorder holds the event or the time is up.
bool WaitFor(Recorder& r, const Event& want) {
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& e : r.Got())
      if (e == want) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(Bus, PublishWithoutSubscribersDoesNothing) {
  Bus b;
  b.Publish(task(1));
}

TEST(Bus, DeliversInOrderAndCancelDrainsTheQueue) {
  Bus b;
  Recorder r;
  auto cancel = b.Subscribe(r.Fn());
  for (int i = 1; i <= 100; ++i) b.Publish(task(i));
  cancel();  // events queued before cancel arrive before it returns
  auto got = r.Got();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], task(i + 1));
}

// A subscriber held on the first of 300 events gets 1..257 and one Resync; a second
// overflow after that gives a second Resync. One that keeps up never gets one.
TEST(Bus, OverflowGivesOneResyncEachTime) {
  Bus b;
  Recorder slow, fast;
  slow.hold = true;
  base::Signal entered2, release2;
  slow.also = [&](const Event& e) {
    if (e == task(1000)) {
      entered2.Set();
      EXPECT_TRUE(release2.WaitFor(kWait));
    }
  };
  auto stopSlow = b.Subscribe(slow.Fn());
  auto stopFast = b.Subscribe(fast.Fn());

  b.Publish(task(1));
  ASSERT_TRUE(slow.entered.WaitFor(kWait));
  for (int i = 2; i <= 300; ++i) {
    b.Publish(task(i));
    // The fast one keeps up: wait for each event before the next.
    ASSERT_TRUE(WaitFor(fast, task(i)));
  }
  slow.release.Set();
  ASSERT_TRUE(WaitFor(slow, Event{.Kind = Kind::Resync}));
  stopFast();
  for (const auto& e : fast.Got()) EXPECT_NE(e.Kind, Kind::Resync);
  EXPECT_EQ(fast.Got().size(), 300u);

  // The second round: the callback holds on event 1000 while 1001..1300 arrive.
  b.Publish(task(1000));
  ASSERT_TRUE(entered2.WaitFor(kWait));
  for (int i = 1001; i <= 1300; ++i) b.Publish(task(i));
  release2.Set();
  stopSlow();

  std::vector<Event> want;
  for (int i = 1; i <= 257; ++i) want.push_back(task(i));
  want.push_back(Event{.Kind = Kind::Resync});
  for (int i = 1000; i <= 1256; ++i) want.push_back(task(i));
  want.push_back(Event{.Kind = Kind::Resync});
  EXPECT_EQ(slow.Got(), want);
}

// Under steady traffic the queue never empties; the Resync still comes once the events
// that fit before the loss are out.
TEST(Bus, ResyncArrivesUnderSteadyTraffic) {
  Bus b;
  Recorder r;
  r.hold = true;
  std::atomic<int> next{10'000};
  std::atomic<bool> resynced{false};
  // Each delivered event publishes one more, so the queue stays full behind it.
  r.also = [&](const Event& e) {
    if (e.Kind == Kind::Resync) resynced = true;
    if (!resynced && next < 12'000) b.Publish(task(next++));
  };
  auto cancel = b.Subscribe(r.Fn());
  b.Publish(task(1));
  ASSERT_TRUE(r.entered.WaitFor(kWait));
  for (int i = 2; i <= 300; ++i) b.Publish(task(i));
  r.release.Set();
  ASSERT_TRUE(WaitFor(r, Event{.Kind = Kind::Resync}));
  cancel();
  auto got = r.Got();
  // 1..257 came first, in order, then the Resync (the events published meanwhile were lost).
  ASSERT_GE(got.size(), 258u);
  for (int i = 0; i < 257; ++i) EXPECT_EQ(got[i], task(i + 1));
  EXPECT_EQ(got[257].Kind, Kind::Resync);
}

TEST(Bus, CancelTwiceAndNothingAfterCancel) {
  Bus b;
  std::atomic<int> calls{0};
  auto cancel = b.Subscribe([&](const Event&) { ++calls; });
  b.Publish(task(1));
  cancel();
  const int seen = calls;
  EXPECT_EQ(seen, 1);
  cancel();
  b.Publish(task(2));
  EXPECT_EQ(calls, seen);

  // Concurrent cancels of a subscriber that is inside its callback all return after it.
  base::Signal in, out;
  std::atomic<bool> returned{false};
  auto cancel2 = b.Subscribe([&](const Event&) {
    in.Set();
    EXPECT_TRUE(out.WaitFor(kWait));
    EXPECT_FALSE(returned.load());
  });
  b.Publish(task(3));
  ASSERT_TRUE(in.WaitFor(kWait));
  std::jthread a([&] { cancel2(); returned = true; });
  std::jthread c([&] { cancel2(); returned = true; });
  out.Set();
  a.join();
  c.join();
  EXPECT_TRUE(returned);
}

TEST(Bus, CallbackMayPublishAndBusEndsOpenSubscriptions) {
  Recorder r;
  {
    Bus b;
    r.also = [&](const Event& e) {
      if (e == task(1)) b.Publish(task(2));
    };
    b.Subscribe(r.Fn());
    b.Publish(task(1));
    ASSERT_TRUE(WaitFor(r, task(2)));
  }  // the bus ends the subscription and joins its thread
  EXPECT_EQ(r.Got().size(), 2u);
}

}  // namespace
}  // namespace wendloft::event
