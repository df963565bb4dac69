#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "core/handler/fake_test.h"
#include "core/handler/handler.h"
#include "model/error.h"

namespace wendloft::handler {
namespace {

using namespace std::chrono_literals;
using testing::FakeDesc;

// A method that calls back into the registry from Match and Resolve.
class Reentrant : public testing::Fake {
 public:
  Reentrant(FakeDesc desc, std::function<void()> on_match, std::function<void()> on_resolve)
      : Fake(std::move(desc)), on_match_(std::move(on_match)), on_resolve_(std::move(on_resolve)) {}

  std::optional<Precision> Match(std::string_view input) const override {
    if (on_match_) on_match_();
    return Fake::Match(input);
  }
  base::Result<std::vector<model::Resource>> Resolve(const base::Context& ctx, const Request& req) const override {
    if (on_resolve_) on_resolve_();
    return Fake::Resolve(ctx, req);
  }

 private:
  std::function<void()> on_match_;
  std::function<void()> on_resolve_;
};

// Runs body on a thread of its own; a body that does not end in time (a deadlock)
// fails the test and ends the process instead of hanging it.
void WithinTime(std::chrono::seconds limit, const std::function<void()>& body) {
  base::Signal done;
  std::thread worker([&] {
    struct SetOnExit {
      base::Signal& s;
      ~SetOnExit() { s.Set(); }
    } guard{done};
    body();  // a failed ASSERT returns early; the guard still tells
  });
  if (!done.WaitFor(limit)) {
    ADD_FAILURE() << "still running after " << limit.count() << "s: a deadlock";
    std::abort();
  }
  worker.join();
}

TEST(Concurrency, MethodsMayCallBackIntoTheRegistry) {
  WithinTime(30s, [] {
    Registry r;
    ASSERT_FALSE(r.Register(std::make_shared<testing::EssentialFake>(FakeDesc{.ID = "builtin/direct"})));
    auto reentrant = std::make_shared<Reentrant>(
        FakeDesc{.ID = "p.r/m", .Badge = "community", .Prec = 3},
        [&r] {
          // A write from inside a ranking.
          (void)r.SetEnabled("p.other/m", !r.Enabled("p.other/m"));
        },
        [&r] {
          // The method's own group goes while it resolves.
          r.Unregister("p.r");
        });
    ASSERT_FALSE(r.RegisterGroup("p.r", {reentrant}));

    auto got = r.Candidates("https://a.example/", "");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].ID, "p.r/m");
    EXPECT_EQ(r.Disabled(), std::vector<std::string>{"p.other/m"});

    auto res = r.ResolveResult(base::Context{}, "p.r/m", Request{.Input = "https://a.example/"});
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->Resources->size(), 1u);
    EXPECT_EQ(r.Handlers().size(), 1u);  // only builtin/direct is left
  });
}

// Eight readers rank and resolve while a writer replaces, unregisters and switches
// plugin groups. The built-in group never changes, so every reader must always see it.
TEST(Concurrency, ReadersWhileGroupsChange) {
  constexpr int kReaders = 8;
  constexpr int kGroups = 4;
  constexpr auto kRun = 5s;  // a loop limit only

  Registry r;
  r.Alias("builtin/yt-dlp", "p.g0/m");
  ASSERT_FALSE(r.RegisterGroup("builtin", {std::make_shared<testing::EssentialFake>(FakeDesc{.ID = "builtin/direct"}),
                                           std::make_shared<testing::EssentialFake>(FakeDesc{.ID = "builtin/advanced"})}));
  auto group = [&r](int g, int generation) {
    std::string owner = "p.g" + std::to_string(g);
    std::vector<std::shared_ptr<const Handler>> hs;
    hs.push_back(std::make_shared<testing::NarrowFake>(
        FakeDesc{.ID = owner + "/m", .Badge = generation % 2 ? "community" : "dev", .Prec = 2}));
    // Calls back into the registry from Match while writers are busy.
    hs.push_back(std::make_shared<Reentrant>(FakeDesc{.ID = owner + "/r", .Badge = "ai", .Prec = 3},
                                             [&r] { (void)r.Enabled("builtin/direct"); }, nullptr));
    return hs;
  };

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  auto fail = [&failures](const std::string& what) {
    if (failures.fetch_add(1) < 10) ADD_FAILURE() << what;
  };

  WithinTime(120s, [&] {
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
      readers.emplace_back([&, t] {
        int i = 0;
        do {
          std::string preferred = "builtin/yt-dlp";
          auto got = r.Candidates("https://a.example/" + std::to_string(i), i % 2 ? preferred : "");
          std::set<std::string> ids;
          for (const auto& h : got) {
            if (!ids.insert(h.ID).second) fail("a method listed twice: " + h.ID);
          }
          if (!ids.contains("builtin/direct") || !ids.contains("builtin/advanced")) fail("a built-in method missing");
          auto res = r.ResolveResult(base::Context{}, "builtin/direct", Request{.Input = "https://a.example/f"});
          if (!res) fail("builtin/direct: " + res.error().Text());
          std::string plugin = "p.g" + std::to_string((t + i) % kGroups) + "/m";
          auto pres = r.ResolveResult(base::Context{}, plugin, Request{.Input = "https://a.example/f"});
          if (!pres && !model::HasCode(pres.error(), "handler.none")) fail(plugin + ": " + pres.error().Text());
          if (r.Handlers().size() < 2) fail("Handlers lost the built-in group");
          (void)r.Name(plugin);
          (void)r.Disabled();
          ++i;
        } while (!stop.load());
      });
    }

    auto until = std::chrono::steady_clock::now() + kRun;
    for (int gen = 0; std::chrono::steady_clock::now() < until; ++gen) {
      int g = gen % kGroups;
      std::string owner = "p.g" + std::to_string(g);
      if (auto err = r.Replace(owner, group(g, gen))) fail("replace: " + err.Text());
      // Another group claiming the same IDs changes nothing.
      if (!base::Is(r.RegisterGroup("p.thief", group(g, gen)), ErrDuplicateID)) fail("a duplicate was taken");
      (void)r.SetEnabled(owner + "/m", gen % 3 != 0);
      if (!r.SetEnabled("builtin/direct", false)) fail("builtin/direct was switched off");
      if (gen % 5 == 0) r.SetDisabled({"p.g1/m", "builtin/advanced"});
      if (gen % 7 == 0) r.Alias("builtin/yt-dlp", "p.g" + std::to_string((g + 1) % kGroups) + "/m");
      if (gen % 2 == 1) r.Unregister("p.g" + std::to_string((g + 2) % kGroups));
    }
    stop.store(true);
    for (auto& th : readers) th.join();
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(r.Enabled("builtin/direct"));
  EXPECT_TRUE(r.Enabled("builtin/advanced"));
}

}  // namespace
}  // namespace wendloft::handler
