#include "demo_node.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "testing/deadline.h"
#include "testing/fake_clock.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::desktop {
namespace {

TEST(DemoNode, OnlyOneTurnsDemoModeOn) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {nullptr, false}, {"", false}, {"0", false}, {"true", false}, {"1 ", false}};
  for (const auto& c : cases) EXPECT_EQ(DemoMode(c.value), c.on) << (c.value ? c.value : "(unset)");
}

TEST(DemoNode, ClockRunsOnItsOwnThreadUntilClosed) {
  testing::Deadline deadline(std::chrono::seconds(120), "the demo node's clock thread");
  testing::FakeClock clock;
  auto node = OpenDemo(clock, 7);
  ASSERT_TRUE(node.client);
  ASSERT_TRUE(node.events);
  node.events->Suspend();
  node.events->NetworkChanged();

  std::mutex mu;
  std::condition_variable cv;
  int ticks = 0;
  auto cancel = node.client->Subscribe([&] {
    std::lock_guard lock(mu);
    ++ticks;
    cv.notify_all();
  });
  const auto before = node.client->Task("t1")->Downloaded;
  ASSERT_TRUE(clock.BlockUntilWaiters(1, std::chrono::seconds(60)));
  clock.Advance(std::chrono::seconds(1));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return ticks >= 1; }));
  }
  EXPECT_GT(node.client->Task("t1")->Downloaded, before);

  node.close();
  node.close();
  // The clock thread has ended: nothing waits on the clock and time no longer moves the tasks.
  EXPECT_EQ(clock.Waiters(), 0u);
  const auto stopped = node.client->Task("t1")->Downloaded;
  clock.Advance(std::chrono::seconds(5));
  EXPECT_EQ(node.client->Task("t1")->Downloaded, stopped);
  cancel();
}

TEST(DemoNode, ProgramInDemoModeQuitsOnRequest) {
  testing::TempDir dir;
  const auto out = dir.Join("out.txt");
  auto proc = testing::Process::Spawn({"/usr/bin/env", "WEND_DEMO=1", WENDLOFT_EXE, "--background"}, {.output = out});
  ASSERT_TRUE(proc.has_value()) << proc.error().Text();
  auto ready = [&] {
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find("demo mode") != std::string::npos;
  };
  ASSERT_TRUE(testing::WaitUntil(ready, std::chrono::seconds(60)));
  ASSERT_EQ(kill((*proc)->Pid(), SIGTERM), 0);
  EXPECT_EQ((*proc)->Wait(std::chrono::seconds(60)), 0);
}

}  // namespace
}  // namespace wendloft::desktop
