// The tracker against a loopback collector on a fake clock. "Nothing was sent" is read by
// queueing a marker event last: the sender sends in order, so what is not before the
// marker was never sent.
#include "analytics/analytics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "testing/fake_clock.h"
#include "testing/http_server.h"
#include "testing/zone.h"

namespace wendloft::analytics {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Polls cond until it holds or the bound passes.
bool waitUntil(std::chrono::milliseconds bound, const std::function<bool()>& cond) {
  // Real time is measured here, as the fixture's own clock moves only by Advance. cond is tested
  // at least once, even with a bound of zero.
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// 2026-03-02 23:30:00 UTC.
constexpr auto kLate = std::chrono::system_clock::time_point(std::chrono::seconds(1772494200));

// Ties a tracker on a fake clock to a loopback server. A test calls make, then run to start the
// sender; hits queued between the two wait. What arrives is taken in portions by sentBefore, and
// seen_ remembers how many requests earlier portions used up, markers included.
class Collector : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(http.Start());
    http.Handle("/api/send", [this](const testing::Request&) {
      const int n = ++answered;
      // n counts from 1, so a failAt of 0 refuses nothing.
      if (n == failAt) return testing::Reply{.status = 500, .headers = {}, .body = "no"};
      return testing::Reply{.status = 200, .headers = {}, .body = n == 1 ? R"({"cache":"tok1"})" : "{}"};
    });
  }
  void TearDown() override {
    // The sender must have ended before the server closes and the members its callbacks read are
    // destroyed.
    stop();
    http.Close();
  }
  std::shared_ptr<Tracker> make() {
    t = Tracker::New({.Endpoint = http.URL("/api/send"),
                      .Website = "site-1",
                      .Version = "1.2.3",
                      .Enabled =
                          [this] {
                            // Event asks on the test's thread and Run on the sender's, hence the
                            // atomics.
                            ++asked;
                            return on.load();
                          },
                      .Language = [] { return std::string("zh-CN"); },
                      .Proxy = {},
                      .Clock = &clock,
                      .Hostname = "app.test",
                      .HTTP = {}});
    return t;
  }
  void run() {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    // The thread holds its own reference to the tracker. Run knows nothing of the jthread's stop
    // token and ends only through ctx.
    sender_ = std::jthread([t = t, ctx] { t->Run(ctx); });
  }
  void stop() {
    if (sender_.joinable()) {
      // Without the cancel the join would wait for ever.
      cancel_();
      sender_.join();
    }
  }
  // The hits sent up to and including a marker queued now, the marker left out.
  std::vector<testing::Request> sentBefore() {
    // A fresh number for each marker, so that one from an earlier call cannot end the wait.
    const std::string mark = "marker-" + std::to_string(++markers_);
    t->Event(mark);
    std::vector<testing::Request> got;
    EXPECT_TRUE(waitUntil(30s, [&] {
      got = http.Requests("/api/send");
      return !got.empty() && json::parse(got.back().body)["payload"].value("name", "") == mark;
    }));
    got.pop_back();
    std::vector<testing::Request> out(got.begin() + static_cast<std::ptrdiff_t>(seen_), got.end());
    // After a launch the server holds the view, "launch" and the marker: got has 2 left, seen_
    // becomes 3, and the next portion starts past the marker.
    seen_ = got.size() + 1;
    return out;
  }
  // Waits until n more hits than those taken by sentBefore have arrived.
  bool arrived(std::size_t n) {
    return waitUntil(30s, [&] { return http.RequestCount("/api/send") >= seen_ + n; });
  }
  static std::vector<std::string> names(const std::vector<testing::Request>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs) out.push_back(json::parse(r.body)["payload"].value("name", "(view)"));
    return out;
  }

  // The day is a local date, so the zone is fixed: kLate is half an hour before midnight in UTC.
  testing::Zone zone{"UTC"};
  testing::HttpServer http;
  testing::FakeClock clock{kLate};
  std::atomic<bool> on{true};
  std::atomic<int> asked{0};  // how often Enabled was asked
  std::atomic<int> answered{0};
  int failAt = 0;
  std::shared_ptr<Tracker> t;

 private:
  base::CancelFunc cancel_;
  std::jthread sender_;
  int markers_ = 0;
  std::size_t seen_ = 0;
};

TEST_F(Collector, LaunchSendsAViewThenLaunchAndTheCacheTokenAfter) {
  make();
  run();
  t->Launch();
  const auto sent = sentBefore();
  ASSERT_EQ(sent.size(), 2u);
  // The whole text is compared, so the order of the keys counts as well; a view has neither name
  // nor data.
  EXPECT_EQ(sent[0].body, R"({"type":"event","payload":{"website":"site-1","hostname":"app.test","url":"/",)"
                          R"("title":"Wendloft","language":"zh-CN","browser":"Wendloft"}})");
  const auto launch = json::parse(sent[1].body)["payload"];
  EXPECT_EQ(launch["name"], "launch");
  EXPECT_EQ(launch["data"]["version"], "1.2.3");
  EXPECT_EQ(launch["data"]["os"], "linux");
  EXPECT_TRUE(launch["data"]["arch"] == "amd64" || launch["data"]["arch"] == "arm64");
  EXPECT_EQ(testing::FindHeader(sent[0].headers, "Content-Type"), "application/json");
  EXPECT_EQ(testing::FindHeader(sent[0].headers, "User-Agent"), t->UserAgent());
  EXPECT_NE(t->UserAgent().find("(X11; Linux "), std::string::npos);
  EXPECT_TRUE(t->UserAgent().ends_with(" Wendloft/1.2.3"));
  // The first answer gave a token: every later request carries it.
  EXPECT_EQ(testing::FindHeader(sent[0].headers, "X-Umami-Cache"), std::nullopt);
  // Hits go out one at a time, so the first answer has been read before the second request is
  // built.
  EXPECT_EQ(testing::FindHeader(sent[1].headers, "X-Umami-Cache"), "tok1");
}

TEST_F(Collector, SwitchedOffNothingIsSentQueuedHitsIncluded) {
  make();
  t->Event("queued-before");
  on = false;
  t->Event("queued-while-off");
  run();
  // Asked at both queueings and once more by the sender for the hit it took.
  ASSERT_TRUE(waitUntil(30s, [&] { return asked.load() >= 3; }));
  // The marker has to pass Enabled like any hit, so the switch goes back on for it.
  on = true;
  EXPECT_TRUE(sentBefore().empty());
}

TEST_F(Collector, TheQueueHoldsSixtyFourAndARefusedHitIsLost) {
  make();
  // With no sender yet, e0 to e63 fill the queue and e64 is dropped.
  for (int i = 0; i < 65; ++i) t->Event("e" + std::to_string(i));
  failAt = 3;
  run();
  ASSERT_TRUE(arrived(64));  // the queue has room again for the marker
  const auto sent = sentBefore();
  // The refused hit still reached the server, so it is among the 64.
  ASSERT_EQ(sent.size(), 64u);
  EXPECT_EQ(names(sent).back(), "e63");
  EXPECT_EQ(answered.load(), 65);  // the 64 and the marker; "e2" was refused and not sent again
}

TEST_F(Collector, PastMidnightTheNextTickSendsAPageView) {
  make();
  run();
  t->Launch();
  EXPECT_EQ(names(sentBefore()), (std::vector<std::string>{"(view)", "launch"}));
  clock.Advance(20min);  // 23:50, nothing due
  EXPECT_TRUE(sentBefore().empty());
  clock.Advance(40min);  // the tick at 00:30 of a new day
  // Waiting for the view first keeps the marker from being queued ahead of it.
  ASSERT_TRUE(arrived(1));
  EXPECT_EQ(names(sentBefore()), (std::vector<std::string>{"(view)"}));
  // That tick falls at 01:30, one hour after the timer was armed again.
  clock.Advance(1h);  // the same day: no view
  EXPECT_TRUE(sentBefore().empty());
}

model::Task task(std::string id, std::string status, std::string batch = {}) {
  model::Task t;
  t.ID = std::move(id);
  t.Status = std::move(status);
  t.BatchID = std::move(batch);
  t.Origin = "gui";
  t.Kind = "video";
  t.HandlerID = "builtin/direct";
  return t;
}

TEST_F(Collector, ObserverSendsChangesOnlyAndNothingThatNamesATask) {
  make();
  run();
  Tasks obs(t);
  // Everything a task could name is marked: none of it may leave.
  auto marked = [](model::Task x) {
    x.ID = "MARK-" + x.ID;
    if (!x.BatchID.empty()) x.BatchID = "MARK-" + x.BatchID;
    x.URL = "https://MARK.example/MARK";
    x.Name = "MARK.mp4";
    x.Path = "/home/MARK/MARK.mp4";
    x.HandlerName = "MARK method";
    return x;
  };
  auto retrying = task("t5", "failed");
  // Any value here means a retry is ahead, so this failure gives no task_fail.
  retrying.RetryAt = base::Time{};
  auto failed = task("t6", "failed");
  failed.Err = model::Error{.Code = "net.failed", .Params = {}, .Err = {}};
  auto plugin = task("t3", "queued");
  plugin.HandlerID = "MARK.plugin/MARK";
  plugin.Origin = "extension";

  // The first list is only the starting point, so even the completed t2 gives no event.
  obs.Observe({marked(task("t1", "downloading")), marked(task("t2", "completed"))});
  EXPECT_TRUE(sentBefore().empty());

  std::vector<model::Task> next = {
      task("t1", "completed"),        task("t2", "completed"),     task("b1", "queued", "b"),
      task("b2", "queued", "b"),      task("b3", "queued", "b"),   plugin,
      task("t4", "completed"),        retrying,                    failed,
  };
  // next[4] is b3, the last task of the batch, whose origin the batch_add event takes.
  next[4].Origin = "api";
  for (auto& x : next) x = marked(x);
  obs.Observe(next);
  const auto sent = sentBefore();
  // In list order: t1 finishes; t2 is unchanged; b1 to b3 wait for the batch event; t3 is added;
  // t4 is added and done; t5 is added; t6 is added and fails. The batch comes after the loop.
  EXPECT_EQ(names(sent), (std::vector<std::string>{"task_done", "task_add", "task_add", "task_done", "task_add",
                                                   "task_add", "task_fail", "batch_add"}));
  std::vector<json> data;
  for (const auto& r : sent) data.push_back(json::parse(r.body)["payload"]["data"]);
  EXPECT_EQ(data[0], json({{"method", "direct"}, {"kind", "video"}}));
  EXPECT_EQ(data[1], json({{"method", "extension"}, {"origin", "extension"}, {"kind", "video"}}));
  EXPECT_EQ(data[6], json({{"method", "direct"}, {"code", "net.failed"}}));
  EXPECT_EQ(data[7], json({{"count", 3}, {"origin", "api"}}));
  for (const auto& r : sent) {
    EXPECT_EQ(r.body.find("MARK"), std::string::npos) << r.body;
    for (const auto& [k, v] : r.headers) EXPECT_EQ(v.find("MARK"), std::string::npos) << k;
    const auto payload = json::parse(r.body)["payload"];
    // A closed list of keys: a field added to the payload fails here until it is listed.
    for (const auto& [k, v] : payload.items()) {
      EXPECT_TRUE(k == "website" || k == "hostname" || k == "url" || k == "title" || k == "language" || k == "name" ||
                  k == "data" || k == "browser")
          << k;
    }
  }

  // The retried task runs again and then fails with no retry ahead; the batch is known now.
  next[7].Status = "downloading";
  // Downloading gives no event of its own; it makes the next failure a change of status.
  next[7].RetryAt.reset();
  obs.Observe(next);
  next[7].Status = "failed";
  next[7].Err = model::Error{.Code = {}, .Params = {}, .Err = {}};
  obs.Observe(next);
  const auto later = sentBefore();
  ASSERT_EQ(names(later), std::vector<std::string>{"task_fail"});
  EXPECT_EQ(json::parse(later[0].body)["payload"]["data"]["code"], "unknown");
}

// "builtin/" stands for a prefix without a name, which is no built-in method.
TEST(Analytics, MethodFamilies) {
  const std::pair<const char*, const char*> cases[] = {
      {"builtin/direct", "direct"}, {"builtin/bt", "bt"},           {"official.yt-dlp/video", "yt-dlp"},
      {"builtin/", "extension"},    {"acme.tube/video", "extension"}, {"", "unknown"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(MethodOf(id), want) << id;
}

TEST(Analytics, WhenTheyRun) {
  struct Case {
    bool packaged, demo;
    const char* env;
    bool runs;
  };
  // Demo mode wins over a packaged build, "1" wins over both, and other values change nothing.
  const Case cases[] = {
      {true, false, nullptr, true}, {false, false, nullptr, false}, {true, true, nullptr, false},
      {false, true, "1", true},     {false, false, "true", false},  {true, true, "0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Runs(c.packaged, c.demo, c.env), c.runs) << c.packaged << c.demo << (c.env ? c.env : "-");
  }
}

TEST(Analytics, NoAddressNoTracker) {
  // New falls back to the build's endpoint, so null can be expected only where that is empty.
  if (!BuiltinEndpoint().empty()) GTEST_SKIP() << "this build names a collector";
  EXPECT_EQ(Tracker::New({}), nullptr);
}

}  // namespace
}  // namespace wendloft::analytics
