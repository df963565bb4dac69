#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "engine/httpdl/test_support.h"
#include "testing/fake_clock.h"
#include "testing/pacing_relay.h"

namespace wendloft::httpdl {
namespace {

using testing::PacingRelay;

TEST_F(TransferTest, FarSlowerConnectionIsReplacedAtOnce) {
  const std::int64_t size = 24 * kMiB, seg = size / 4;
  const Body body = Body::Generated(15, size);
  srv_.Serve("/slow.bin", {.body = body});
  PacingRelay relay(srv_.Port());
  ASSERT_NE(relay.Port(), 0);
  relay.SetDefaultRate(1 << 20);
  relay.SetRate(seg, 10 << 10);  // the second segment's first request crawls at 10 KiB/s
  // A back-off would hold the new request for an hour.
  auto client = NewClient({.Backoff = {.Base = 1h, .Max = 1h, .Attempts = 8}, .MonitorTick = 100ms});
  const std::string url = relay.URL("/slow.bin");
  auto t = client->Start(base::Background(), Request{.URL = url, .Path = In("slow.bin"), .Connections = 4});
  ASSERT_TRUE(t) << t.error().Text();
  auto replaced = [&] {
    for (std::int64_t s : relay.Starts())
      if (s > seg && s < seg + kMiB) return true;
    return false;
  };
  ASSERT_TRUE(testing::WaitUntil(replaced, 10s));
  auto snap = (*t)->Snapshot();
  ASSERT_EQ(snap.Segments.size(), 4u);  // replaced, not split
  relay.SetDefaultRate(0);
  relay.ClearRates();
  ASSERT_TRUE((*t)->Done().WaitFor(20s));
  ASSERT_FALSE((*t)->Wait()) << (*t)->Wait().Text();
  EXPECT_EQ(Sha(In("slow.bin")), body.Sha256());
  auto starts = relay.Starts();
  EXPECT_EQ(std::count(starts.begin(), starts.end(), seg), 1);
}

// Moves the fake clock one step at a time while `more` holds, only when at
// least `waiters` timers are pending (the monitor's tick, and a worker's wait
// when it must be in one), so that time does not pass under a worker reading.
// Each step also lets a little real time pass, so that a request just sent
// reaches the server before many steps of fake time go by.
void DriveClock(testing::FakeClock& clock, std::size_t waiters, std::chrono::nanoseconds step,
                const std::function<bool()>& more) {
  auto give_up = std::chrono::steady_clock::now() + 20s;
  while (more() && std::chrono::steady_clock::now() < give_up) {
    if (clock.BlockUntilWaiters(waiters, 5ms)) clock.Advance(step);
    std::this_thread::sleep_for(2ms);
  }
}

TEST_F(TransferTest, StalledConnectionIsRetriedToCompletion) {
  const Body body = Body::Generated(13, kMiB);
  srv_.Serve("/stall.bin", {.body = body, .script = {Outcome{}, Outcome{.stall_after = 300 << 10, .stall = 60s}}});
  testing::FakeClock clock;
  auto client = NewClient({.Backoff = kDefaultBackoff, .Clock = &clock});
  auto t = client->Start(base::Background(), Request{.URL = srv_.URL("/stall.bin"), .Path = In("stall.bin"), .Connections = 1});
  ASSERT_TRUE(t) << t.error().Text();
  // The first full buffer is stored; then nothing comes.
  ASSERT_TRUE(testing::WaitUntil([&] { return (*t)->Snapshot().Downloaded >= 256 << 10; }, 10s));
  // Time passes until the watchdog has cut the request and the back-off has passed.
  DriveClock(clock, 1, 1s, [&] { return srv_.RequestCount("/stall.bin") < 3; });
  ASSERT_TRUE((*t)->Done().WaitFor(10s));
  ASSERT_FALSE((*t)->Wait()) << (*t)->Wait().Text();
  EXPECT_EQ(Sha(In("stall.bin")), body.Sha256());
  auto starts = RangeStarts(srv_, "/stall.bin");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_GE(starts[1], 256 << 10);  // the bytes stored before the stall are kept
  EXPECT_GE(clock.Now() - testing::FakeClock::kStart, kDefaultStallTimeout);
}

// Waiting for speed-limit tokens longer than the stall timeout is no stall.
TEST_F(TransferTest, TokenWaitsDoNotCountAsStalls) {
  const Body body = Body::Generated(14, 24 << 10);
  srv_.Serve("/slowlimit.bin", {.body = body});
  testing::FakeClock clock;
  auto client = NewClient({.StallTimeout = 2s, .Clock = &clock});
  // 1000 B/s: each read of 4096 bytes waits about 4 s for its tokens.
  auto t = client->Start(base::Background(), Request{.URL = srv_.URL("/slowlimit.bin"), .Path = In("limit.bin"),
                                                     .Connections = 1, .Limit = 1000});
  ASSERT_TRUE(t) << t.error().Text();
  DriveClock(clock, 2, 500ms, [&] { return !(*t)->Done().IsSet(); });
  ASSERT_TRUE((*t)->Done().WaitFor(10s));
  ASSERT_FALSE((*t)->Wait()) << (*t)->Wait().Text();
  EXPECT_EQ(Sha(In("limit.bin")), body.Sha256());
  EXPECT_EQ(RangeStarts(srv_, "/slowlimit.bin").size(), 1u);  // never reconnected
  EXPECT_GE(clock.Now() - testing::FakeClock::kStart, 15s);
}

}  // namespace
}  // namespace wendloft::httpdl
