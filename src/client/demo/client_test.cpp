/*
 * Exercises the demo client through its public calls: the sample tasks it starts with, what a tick
 * does to them, speed limits, settings, tool updates and subscriptions. Most tests change
 * something, advance the fake clock with tick() and then read the tasks back, so times and speeds
 * can be compared exactly. The last ones run callbacks and clock loops on other threads, ordered
 * by a mutex, a condition variable and joins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "client/demo/fixture_test.h"
#include "model/codes.h"
#include "testing/deadline.h"

namespace wendloft::demo {
namespace {

using std::chrono::seconds;

// For a task that is not a torrent this total must equal Downloaded; without segments it is 0.
std::int64_t sumDone(const model::Task& t) {
  std::int64_t sum = 0;
  for (const auto& s : t.Segments) sum += s.Done;
  return sum;
}

std::int64_t held(const model::Task& t) { return std::ranges::count(t.Pieces.cells, model::kPieceHave); }

TEST_F(DemoTest, SamplesRightAfterNew) {
  EXPECT_EQ(ids(), (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10"}));
  auto o = c->Overview();
  EXPECT_EQ(o.Running, 4);
  EXPECT_EQ(o.Active, 3);
  EXPECT_EQ(o.Paused, 1);
  // The total is 31 * kMiB: 31 * 1,048,576 = 32,505,856.
  EXPECT_EQ(o.Speed, 32'505'856);
  EXPECT_EQ(o.SecretStore, "keyring");
  EXPECT_EQ(o.FreeSpace, 442'381'631'488);
  EXPECT_EQ(o.NodeName, "MacBook Pro");
  EXPECT_FALSE(o.SpeedLimitUntil.has_value());

  for (const auto& t : c->Tasks()) {
    SCOPED_TRACE(t.ID);
    EXPECT_EQ(t.SampledAt, clock.Now());
    EXPECT_EQ(t.Path, "/home/demo/Downloads/" + t.Name);
    if (t.Kind == model::kKindTorrent) {
      // Torrent progress is checked on a fixed map of 192 pieces, the other kinds on the sum of
      // their segments.
      EXPECT_EQ(t.Pieces.size(), 192u);
      EXPECT_TRUE(t.Input.starts_with("magnet:?xt=urn:btih:"));
      EXPECT_TRUE(t.URL.empty());
    } else {
      EXPECT_EQ(t.Downloaded, sumDone(t));
      EXPECT_TRUE(t.Input.starts_with("https://" + t.Source + "/download/"));
    }
    // Only downloading samples start with a speed history. It holds 60 entries, newest at the
    // back, so the last one must match the current speed.
    EXPECT_EQ(t.History.size(), t.Status == model::kStatusDownloading ? 60u : 0u);
    if (!t.History.empty()) {
      EXPECT_EQ(t.History.back(), t.Speed);
    }
    if (t.Status == model::kStatusCompleted) {
      EXPECT_EQ(t.Downloaded, t.Size);
      EXPECT_TRUE(t.FinishedAt.has_value());
    }
  }
  auto t2 = task("t2");
  // The name is percent-encoded byte by byte as UTF-8, so one Chinese character takes three
  // escapes and a space becomes %20, not a plus sign.
  EXPECT_EQ(t2.Input, "https://bilibili.com/download/%E6%B5%81%E6%B5%AA%E5%9C%B0%E7%90%83%202%204K%20HDR.mkv");
  EXPECT_EQ(task("t3").Input,
            "magnet:?xt=urn:btih:43519d14444904f6015e1a0d92018068fb0a49fa&dn=ubuntu-26.04-desktop-amd64.iso");
  EXPECT_EQ(task("t4").Input, "https://huggingface.co/download/wikitext-103%20%C2%B7%20dataset");
  EXPECT_EQ(task("t10").Err->Code, "http.link_expired");
  EXPECT_EQ(task("t6").FinishedAt, clock.Now() - std::chrono::minutes(12));
  auto t1 = task("t1");
  EXPECT_TRUE(t1.URL.ends_with("%2BzQ4wR6uT1x%3D"));
  EXPECT_EQ(t1.Header.at("Referer"), "https://code.visualstudio.com/download");
  EXPECT_EQ(t1.Proxy->URL, "socks5://127.0.0.1:7890");
}

TEST_F(DemoTest, QueuedTaskStartsOnlyWithRoom) {
  const auto t5 = task("t5");
  // The three downloading samples fill every slot, so this tick must leave t5 in the queue.
  tick();
  EXPECT_EQ(task("t5").Status, "queued");
  // An empty error converts to false, so ASSERT_FALSE on a call means that it succeeded. Pausing
  // t1 frees the slot t5 needs.
  ASSERT_FALSE(c->Pause("t1"));
  tick();
  auto started = task("t5");
  EXPECT_EQ(started.Status, "downloading");
  EXPECT_EQ(started.Speed, 4 * kMiB);
  EXPECT_EQ(started.Connections, 8);
  // It keeps the layout it was given at start-up.
  ASSERT_EQ(started.Segments.size(), t5.Segments.size());
  for (size_t i = 0; i < t5.Segments.size(); ++i) EXPECT_EQ(started.Segments[i].Start, t5.Segments[i].Start);
  EXPECT_EQ(c->Overview().Active, 3);
}

TEST_F(DemoTest, TickKeepsProgressConsistent) {
  for (int i = 0; i < 5; ++i) tick();
  for (const auto& t : c->Tasks()) {
    SCOPED_TRACE(t.ID);
    EXPECT_EQ(t.SampledAt, clock.Now());
    if (t.Status != model::kStatusDownloading) continue;
    EXPECT_GE(t.Speed, kMiB);
    EXPECT_EQ(t.History.back(), t.Speed);
    if (t.Kind == model::kKindTorrent) {
      // The cast cuts off the fraction, so a piece counts only once progress covers all of it: at
      // 0.999, 191.8 gives 191 pieces.
      EXPECT_EQ(held(t), static_cast<std::int64_t>(t.Fraction() * 192));
    } else {
      EXPECT_EQ(t.Downloaded, sumDone(t));
    }
  }
}

TEST_F(DemoTest, GlobalLimitSharesTheSpeed) {
  c->SetSpeedLimit(kMiB);
  EXPECT_EQ(c->Settings().SpeedLimit, kMiB);
  tick();
  std::int64_t sum = 0;
  for (const auto& t : c->Tasks()) {
    if (t.Status != model::kStatusDownloading) continue;
    // However small its share, a downloading task keeps a speed of at least 1.
    EXPECT_GE(t.Speed, 1);
    sum += t.Speed;
  }
  EXPECT_LE(sum, kMiB);
  // Whole-number shares may each lose less than one byte per second, and three tasks are
  // downloading. Three equal shares, for example, would be 349,525 each and add up to 1,048,575,
  // one below the limit.
  EXPECT_GT(sum, kMiB - 3);
  // A negative limit is stored as 0, not rejected.
  c->SetSpeedLimit(-5);
  EXPECT_EQ(c->Settings().SpeedLimit, 0);
  EXPECT_EQ(c->Overview().SpeedLimit, 0);
}

TEST_F(DemoTest, TaskFilledCompletesOnTheTick) {
  ASSERT_FALSE(c->Tweak("t1", [](model::Task& t) {
    // Leaves at most 1000 bytes open in each segment, which one tick easily covers. The max keeps
    // Done from going negative in a short segment: a length of 600 gives 0, not -400. Downloaded
    // is not touched here, so the tick has to bring it up to Size itself.
    for (auto& s : t.Segments) s.Done = std::max<std::int64_t>(0, s.Len() - 1000);
  }));
  tick();
  auto t = task("t1");
  EXPECT_EQ(t.Status, "completed");
  EXPECT_EQ(t.Downloaded, t.Size);
  EXPECT_EQ(t.Speed, 0);
  EXPECT_EQ(t.Connections, 0);
  EXPECT_EQ(t.FinishedAt, clock.Now());
  for (const auto& s : t.Segments) EXPECT_EQ(s.Speed, 0);
}

TEST_F(DemoTest, SpeedPeriodInForce) {
  auto s = c->Settings();
  // All seven days from minute 0 to 1440 (24 * 60) cover the whole week, so the period applies
  // whatever day and hour the fake clock shows.
  s.SpeedSchedule = {{.Days = {0, 1, 2, 3, 4, 5, 6}, .From = 0, .To = 1440, .Limit = 2 * kMiB}};
  ASSERT_FALSE(c->SetSettings(s));
  // No tick comes in between: the overview must show the limit in force as soon as the settings
  // are stored.
  auto o = c->Overview();
  EXPECT_EQ(o.SpeedLimit, 2 * kMiB);
  ASSERT_TRUE(o.SpeedLimitUntil.has_value());
  EXPECT_GT(*o.SpeedLimitUntil, clock.Now());
  // A period that is off stays in the list but no longer counts, so the plain SpeedLimit applies
  // and there is no end time to report.
  s.SpeedSchedule[0].Off = true;
  s.SpeedLimit = 3 * kMiB;
  ASSERT_FALSE(c->SetSettings(s));
  o = c->Overview();
  EXPECT_EQ(o.SpeedLimit, 3 * kMiB);
  EXPECT_FALSE(o.SpeedLimitUntil.has_value());
}

TEST_F(DemoTest, InvalidSettingsChangeNothing) {
  auto s = c->Settings();
  s.MaxActive = -1;
  told = 0;
  auto err = c->SetSettings(s);
  EXPECT_EQ(model::CodeOf(err), "settings.invalid");
  EXPECT_EQ(told, 0);
  // Still the default, so the rejected copy with -1 was not stored even in part.
  EXPECT_EQ(c->Settings().MaxActive, config::Defaults("x").MaxActive);
  EXPECT_EQ(c->Settings().SaveDir, "/home/demo/Downloads");
}

TEST_F(DemoTest, UnknownTaskTellsNobody) {
  told = 0;
  auto err = c->Tweak("x", [](model::Task& t) { t.Name = "changed"; });
  EXPECT_EQ(model::CodeOf(err), "task.not_found");
  EXPECT_EQ(model::ErrorOf(err)->Params.at("ID").Text(), "x");
  EXPECT_EQ(told, 0);
  // The same edit on a known ID gives exactly one notification, which shows that the zero above is
  // not just a silent counter.
  ASSERT_FALSE(c->Tweak("t2", [](model::Task& t) { t.Name = "changed"; }));
  EXPECT_EQ(told, 1);
  EXPECT_EQ(task("t2").Name, "changed");
}

TEST_F(DemoTest, ToolUpdates) {
  // The first program is one that gets updated below, at an older version; the second matches no
  // tool and must stay not ready.
  model::Extension video{.ID = "ext.tube", .Programs = {{.Name = "yt-dlp", .Version = "2026.09.27"}, {.Name = "other"}}};
  c->AddPlugin(video);
  struct Case {
    std::string name;
    std::string version;  // empty: fails
  } cases[] = {{"yt-dlp", "2026.10.14"}, {"ffmpeg", "7.1.2"}, {"aria2c", ""}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    auto [tool, err] = c->UpdateTool(ctx, cs.name, [&](std::int64_t d, std::int64_t t) { seen.emplace_back(d, t); });
    // The failing tool reports the same four steps up to 30 MiB, so its error comes only after the
    // full progress.
    EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                        {0, 30 * kMiB}, {10 * kMiB, 30 * kMiB}, {20 * kMiB, 30 * kMiB}, {30 * kMiB, 30 * kMiB}}));
    if (cs.version.empty()) {
      EXPECT_EQ(model::CodeOf(err), "tool.unavailable");
      EXPECT_EQ(model::ErrorOf(err)->Params.at("Tool").Text(), cs.name);
      continue;
    }
    ASSERT_FALSE(err);
    EXPECT_EQ(tool.Version, cs.version);
  }
  auto tools = c->Tools();
  // Only the two successful updates are listed; the failed one leaves no entry.
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].Version, "2026.10.14");
  auto plugins = c->Extensions();
  auto programs = plugins.back().Programs;
  // Updating a tool also marks the program of that name in an added plugin as ready and gives it
  // the new version.
  EXPECT_TRUE(programs[0].Ready);
  EXPECT_EQ(programs[0].Version, "2026.10.14");
  EXPECT_FALSE(programs[1].Ready);
  // The shipped plugin's own programs follow too.
  ASSERT_EQ(plugins.front().ID, "official.yt-dlp");
  EXPECT_EQ(plugins.front().Programs.at(0).Version, "2026.10.14");
  EXPECT_EQ(plugins.front().Programs.at(1).Version, "7.1.2");
}

TEST_F(DemoTest, SameSeedSameData) {
  testing::FakeClock other_clock;
  // Equal data needs the same seed and the same times, so this client has its own clock, moved one
  // second per round just as tick() moves the fixture's.
  auto other = New(other_clock, 42);
  for (int i = 0; i < 3; ++i) {
    tick();
    other_clock.Advance(seconds(1));
    other->Tick(other_clock.Now());
  }
  auto mine = c->Tasks();
  auto theirs = other->Tasks();
  ASSERT_EQ(mine.size(), theirs.size());
  for (size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(model::ToJSON(mine[i]), model::ToJSON(theirs[i])) << mine[i].ID;
}

TEST_F(DemoTest, SubscribersRunOutsideTheLock) {
  testing::Deadline deadline(std::chrono::seconds(60), "a subscriber that reads the client");
  std::vector<std::size_t> seen;
  // The callback calls back into the client. If subscribers were called with the client's lock
  // held, these reads would wait forever, hence the deadline.
  auto cancel = c->Subscribe([&] {
    seen.push_back(c->Tasks().size());
    (void)c->Overview();
  });
  tick();
  ASSERT_FALSE(c->Remove("t9", false));
  // The second value is 9 because the callback runs after the removal and sees its result.
  // Subscribing alone makes no call.
  EXPECT_EQ(seen, (std::vector<std::size_t>{10, 9}));
  cancel();
  // Cancelling a second time must do nothing.
  cancel();
  tick();
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(DemoTest, SubscriberMayEndItsOwnSubscription) {
  testing::Deadline deadline(std::chrono::seconds(60), "a subscriber that cancels itself");
  int calls = 0;
  // Declared before Subscribe so that the callback can capture it by reference; it is assigned
  // before the first tick can call it.
  client::Cancel cancel;
  cancel = c->Subscribe([&] {
    ++calls;
    cancel();
  });
  tick();
  tick();
  EXPECT_EQ(calls, 1);
}

TEST_F(DemoTest, CancelWaitsForACallInProgress) {
  testing::Deadline deadline(std::chrono::seconds(120), "a cancel beside a running callback");
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, open = false;
  // Atomic because the canceller reads it without taking mu.
  std::atomic<bool> finished{false};
  auto cancel = c->Subscribe([&] {
    std::unique_lock lock(mu);
    inside = true;
    cv.notify_all();
    // Waiting releases mu, so the test thread can see inside and later set open while this
    // callback is still running.
    cv.wait(lock, [&] { return open; });
    finished = true;
  });
  std::jthread ticker([&] { c->Tick(clock.Now()); });
  {
    std::unique_lock lock(mu);
    // The callback must have started before cancel is called; otherwise cancel could end the
    // subscription first and have nothing to wait for.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return inside; }));
  }
  bool finished_at_return = false;
  std::jthread canceller([&] {
    cancel();
    // Records whether the callback had ended at the moment cancel returned. A plain bool is
    // enough, as it is read only after the join.
    finished_at_return = finished;
  });
  // Gives a cancel that does not wait the time to return early; the outcome never depends on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  canceller.join();
  ticker.join();
  EXPECT_TRUE(finished_at_return);
}

TEST(DemoSubscribe, CancelAfterTheClientIsGone) {
  testing::FakeClock clock;
  auto c = New(clock, 1);
  auto cancel = c->Subscribe([] {});
  // The cancel function outlives its client here and must still be callable.
  c.reset();
  cancel();
}

TEST_F(DemoTest, ClockThreadTicksUntilTheContextEnds) {
  testing::Deadline deadline(std::chrono::seconds(120), "the demo clock thread");
  std::mutex mu;
  std::condition_variable cv;
  int ticks = 0;
  auto cancel_sub = c->Subscribe([&] {
    std::lock_guard lock(mu);
    ++ticks;
    cv.notify_all();
  });
  auto [run_ctx, stop] = base::WithCancel(base::Background());
  std::jthread clock_thread([&, run_ctx = run_ctx] { c->Run(run_ctx); });
  const auto start = clock.Now();
  for (int i = 1; i <= 2; ++i) {
    // The clock must not move until the loop is waiting on it, or the loop would start its wait
    // from the later time and miss this tick.
    ASSERT_TRUE(clock.BlockUntilWaiters(1, std::chrono::seconds(60)));
    clock.Advance(seconds(1));
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return ticks >= i; }));
  }
  // A reader on this thread while the clock thread changes the tasks.
  EXPECT_EQ(task("t1").SampledAt, start + seconds(2));
  // Run must return once its context ends, or the join below would never finish.
  stop();
  clock_thread.join();
  // The callback uses locals of this test, so it has to be gone before they are.
  cancel_sub();
}

}  // namespace
}  // namespace wendloft::demo
