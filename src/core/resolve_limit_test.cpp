#include "core/resolve_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace wendloft::core {
namespace {

TEST(ResolveHostTest, Keys) {
  struct Case {
    const char* link;
    const char* want;
  };
  const Case cases[] = {
      {"https://www.example.org:8443/a", "example.org"},
      {"http://example.org/b", "example.org"},
      {"magnet:?xt=urn:btih:aa", "magnet:?xt=urn:btih:aa"},
      {"not a link", "not a link"},
  };
  for (const auto& tc : cases) EXPECT_EQ(resolveHost(tc.link), tc.want) << tc.link;
}

// Nine resolutions wait for their slots: of one host at most three hold one at once,
// of nine hosts at most eight. Each holder waits at a gate that opens once the limit
// is reached, so a limit that let more through would show in the highest count.
TEST(ResolveLimitTest, AtMostThreePerHostAndEightInAll) {
  struct Case {
    const char* name;
    bool oneHost;
    int limit;
  };
  for (const Case& tc : {Case{"one host", true, 3}, Case{"nine hosts", false, 8}}) {
    SCOPED_TRACE(tc.name);
    resolveLimit lim;
    std::mutex mu;
    std::condition_variable cv;
    int cur = 0, most = 0, done = 0;
    base::Signal gate;
    std::vector<std::jthread> threads;
    for (int i = 0; i < 9; ++i) {
      const std::string link = tc.oneHost ? "https://a.test/" + std::to_string(i)
                                          : "https://h" + std::to_string(i) + ".test/x";
      threads.emplace_back([&, link] {
        auto release = lim.acquire(base::Background(), link);
        ASSERT_TRUE(release);
        {
          std::lock_guard lock(mu);
          most = std::max(most, ++cur);
        }
        cv.notify_all();
        gate.Wait();
        {
          std::lock_guard lock(mu);
          --cur;
          ++done;
        }
        (*release)();
        cv.notify_all();
      });
    }
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return cur == tc.limit; }));
    }
    gate.Set();
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done == 9; }));
    }
    threads.clear();
    EXPECT_EQ(most, tc.limit);
  }
}

// A caller whose context ends while it waits gets the cause and takes no slot.
TEST(ResolveLimitTest, AnEndedWaitTakesNoSlot) {
  resolveLimit lim;
  auto [ended, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_FALSE(lim.acquire(ended, "https://a.test/1"));
  std::vector<std::function<void()>> held;
  for (int i = 0; i < 3; ++i) {
    auto r = lim.acquire(base::Background(), "https://a.test/" + std::to_string(i));
    ASSERT_TRUE(r);
    held.push_back(std::move(*r));
  }
  for (auto& release : held) release();
}

}  // namespace
}  // namespace wendloft::core
