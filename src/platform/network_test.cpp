/*
 * Checks the network key, the change detector built on it and the blocking watch loop against an
 * interface list that the test replaces between calls, then looks once at the machine's real
 * interfaces. The key tests compare text, and the state tests look at whether a swap of the list
 * is reported once. The watch test runs the loop on a second thread under a fake clock and waits
 * until it sleeps on that clock before each look at the callback count.
 */
#include "platform/network.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "testing/deadline.h"
#include "testing/fake_clock.h"

namespace wendloft::platform {
namespace {

using namespace std::chrono_literals;

// An interface list that the test changes while a watcher reads it.
class FakeInterfaces {
 public:
  void Set(base::Result<std::vector<Interface>> list) {
    std::lock_guard lock(mu_);
    list_ = std::move(list);
  }
  // The lister holds a pointer to this object, which must outlive it. It returns a copy made under
  // the lock, so a later Set shows at the next call.
  InterfaceLister Lister() {
    return [this]() {
      std::lock_guard lock(mu_);
      return list_;
    };
  }

 private:
  std::mutex mu_;
  base::Result<std::vector<Interface>> list_ = std::vector<Interface>{};
};

const Interface kLoopback{.Name = "lo", .Up = true, .Loopback = true, .Addrs = {"127.0.0.1/8", "::1/128"}};
const Interface kWired{.Name = "eth0", .Up = true, .Loopback = false, .Addrs = {"192.168.1.20/24", "fe80::1/64"}};

TEST(NetworkKey, ActiveInterfacesSorted) {
  FakeInterfaces f;
  f.Set(std::vector<Interface>{
      Interface{.Name = "wlan0", .Up = true, .Loopback = false, .Addrs = {"10.0.0.5/8"}},
      kLoopback,
      kWired,
      Interface{.Name = "eth1", .Up = false, .Loopback = false, .Addrs = {"172.16.0.1/12"}},
      Interface{.Name = "tun0", .Up = true, .Loopback = false, .Addrs = {}},
  });
  // lo is a loopback, eth1 is down and tun0 has no address, so none of them adds to the key. Byte
  // order puts eth0 before wlan0 although wlan0 is listed first.
  EXPECT_EQ(NetworkKey(f.Lister()), "eth0=192.168.1.20/24,eth0=fe80::1/64,wlan0=10.0.0.5/8");
  f.Set(base::Fail(base::New("no list")));
  EXPECT_EQ(NetworkKey(f.Lister()), "");
}

TEST(NetworkState, ChangesAreReportedOnce) {
  FakeInterfaces f;
  f.Set(std::vector<Interface>{kLoopback, kWired});
  NetworkState state(f.Lister());
  EXPECT_FALSE(state.Changed());

  Interface more = kWired;
  more.Addrs.push_back("192.168.1.21/24");
  f.Set(std::vector<Interface>{kLoopback, more});
  EXPECT_TRUE(state.Changed());
  EXPECT_FALSE(state.Changed());

  Interface down = more;
  down.Up = false;
  // With eth0 down only the loopback is left and the key is "", the same as for a failing list.
  // The list therefore goes back up before the failure below, which would otherwise be no change.
  f.Set(std::vector<Interface>{kLoopback, down});
  EXPECT_TRUE(state.Changed());

  // A failing list is a key of its own: the change to it and back both count.
  f.Set(std::vector<Interface>{kLoopback, more});
  EXPECT_TRUE(state.Changed());
  f.Set(base::Fail(base::New("no list")));
  EXPECT_TRUE(state.Changed());
  EXPECT_FALSE(state.Changed());
  f.Set(std::vector<Interface>{kLoopback, more});
  EXPECT_TRUE(state.Changed());

  // Loopback addresses do not count.
  Interface lo = kLoopback;
  lo.Addrs.push_back("127.0.0.2/8");
  f.Set(std::vector<Interface>{lo, more});
  EXPECT_FALSE(state.Changed());
}

TEST(WatchNetwork, GainedAddressCallsOnceAtTheNextTick) {
  wendloft::testing::Deadline bound(std::chrono::seconds(60), "the threads of the test");
  wendloft::testing::FakeClock clock;
  FakeInterfaces f;
  f.Set(std::vector<Interface>{kLoopback, kWired});
  std::atomic<int> calls{0};
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Declared last, so it is joined before the clock, the list and the counter it refers to are
  // destroyed.
  std::jthread watcher([&, ctx = ctx] {
    WatchNetwork(ctx, 5s, [&] { ++calls; }, {.clock = &clock, .list = f.Lister()});
  });

  ASSERT_TRUE(clock.BlockUntilWaiters(1, 5s));
  clock.Advance(5s);  // no change
  ASSERT_TRUE(clock.BlockUntilWaiters(1, 5s));
  EXPECT_EQ(calls, 0);

  Interface more = kWired;
  more.Addrs.push_back("10.1.1.1/16");
  f.Set(std::vector<Interface>{kLoopback, more});
  // 5 s + 4 s = 9 s, one short of the second tick at 10 s.
  clock.Advance(4s);  // not yet a tick
  ASSERT_TRUE(clock.BlockUntilWaiters(1, 5s));
  EXPECT_EQ(calls, 0);
  clock.Advance(1s);
  ASSERT_TRUE(clock.BlockUntilWaiters(1, 5s));
  EXPECT_EQ(calls, 1);
  clock.Advance(5s);
  clock.Advance(5s);
  ASSERT_TRUE(clock.BlockUntilWaiters(1, 5s));
  EXPECT_EQ(calls, 1);

  cancel();
  watcher.join();
  EXPECT_EQ(calls, 1);
}

TEST(SystemInterfaces, ListsTheLoopback) {
  auto list = SystemInterfaces();
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  bool loopback = false;
  for (const Interface& i : *list) {
    if (i.Loopback) {
      loopback = true;
      EXPECT_TRUE(i.Up) << i.Name;
    }
  }
  EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace wendloft::platform
