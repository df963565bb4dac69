// The scheduler with the real HTTP engine against a loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/httpdl/client.h"
#include "engine/httpdl/http_engine.h"
#include "core/scheduler/fixture.h"
#include "core/scheduler/scheduler.h"
#include "model/codes.h"
#include "testing/body.h"
#include "testing/http_server.h"

namespace wendloft::scheduler {
namespace {

using namespace std::chrono_literals;

// Checks pred about every 5 ms and gives up after 120 s. pred runs before the deadline is looked
// at, so a condition that already holds returns true at once. A false return means time ran out,
// which is why callers wrap it in ASSERT_TRUE.
bool Until(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Answers ranges of generated files itself, slowly, and notes how many requests it
// answers at once. A request counts from its arrival until its answer is made.
class countingFiles {
 public:
  // 49152 bytes, so the last valid offset in a range is 49151.
  static constexpr std::uint64_t kSize = 48 * 1024;

  // Registers /f/0 to /f/n-1, each with its own seed so that a mixed-up download shows in the
  // hash. Call it before a download starts: the handlers read bodies_ without a lock, and
  // push_back may move its elements.
  void Serve(testing::HttpServer& srv, int n) {
    for (int i = 0; i < n; ++i) {
      bodies_.push_back(testing::Body::Generated(1000 + i, kSize));
      // The handler keeps the index, not a reference to the body, because the vector may
      // reallocate on later rounds. It also keeps this, so the object must outlive the requests.
      srv.Handle("/f/" + std::to_string(i), [this, i](const testing::Request& req) { return answer(i, req); });
    }
  }
  std::string Sha(int i) const { return bodies_[i].Sha256(); }
  int Most() const { return most_.load(); }

 private:
  testing::Reply answer(int i, const testing::Request& req) {
    // The server may run handlers on several threads. The value returned by the increment is this
    // request's own view of how many are active.
    const int now = ++active_;
    int seen = most_.load();
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends as soon
    // as another thread has stored a value at least as large as now.
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(15ms);  // the throttle
    testing::Reply out{.headers = {{"ETag", "\"v" + std::to_string(i) + "\""}, {"Accept-Ranges", "bytes"}}};
    std::uint64_t from = 0, to = kSize - 1;
    // For "bytes=100-199" spec is "100-199", giving from 100 and to 199. For "bytes=100-" nothing
    // follows the dash, so to stays at 49151. Without the header the whole file is sent.
    if (auto range = testing::FindHeader(req.headers, "Range"); range && range->starts_with("bytes=")) {
      const std::string spec = range->substr(6);
      const auto dash = spec.find('-');
      from = std::stoull(spec.substr(0, dash));
      if (dash + 1 < spec.size()) to = std::min<std::uint64_t>(std::stoull(spec.substr(dash + 1)), kSize - 1);
      out.status = 206;
      out.headers.push_back(
          {"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(kSize)});
    }
    // Both ends of the range are inclusive, hence the + 1: 100 to 199 is 100 bytes.
    out.body = bodies_[i].Bytes(from, to - from + 1);
    --active_;
    return out;
  }

  std::vector<testing::Body> bodies_;
  std::atomic<int> active_{0};
  std::atomic<int> most_{0};
};

// Runs transfers for real, so unlike the base fixture it neither holds the scheduler nor gives it
// the fake clock.
class HTTPRunTest : public SchedulerTest {
 protected:
  // hold and tune must be set before Open(), which reads both while it builds the scheduler.
  void SetUp() override {
    ASSERT_FALSE(srv.Start({.threads = 8}));
    hold = false;
    tune = [this](Options& o) {
      auto client = httpdl::New(httpdl::Options{
          .Proxy = [](const base::URL&) -> base::Result<std::optional<base::URL>> { return std::nullopt; }});
      o.Engines = {{"http", std::make_shared<httpdl::Engine>(client)}};
      // Three tasks with one connection each give the limit of three requests that the first test
      // checks.
      o.MaxActive = 3;
      o.Connections = 1;
      // Open() has already filled in the fake clock, which moves only when a test advances it.
      // Real transfers need time that passes.
      o.Clock = &base::RealClock();
    };
    Open();
  }
  // The scheduler closes first, so that no transfer is still talking to the server when it goes
  // away.
  void TearDown() override {
    Shut();
    srv.Close();
  }

  model::Task Task(const std::string& id, const std::string& dir) {
    model::Task t = NewTask(id);
    t.SaveDir = dir;
    return t;
  }

  testing::HttpServer srv;
};

TEST_F(HTTPRunTest, FiftyLinksAtMostThreeAtOnceAllComplete) {
  constexpr int kLinks = 50;
  countingFiles files;
  files.Serve(srv, kLinks);
  const std::string out = dir.Join("out").string();
  for (int i = 0; i < kLinks; ++i) {
    const std::string id = "t" + std::to_string(i);
    model::Resource r = HTTP(srv.URL("/f/" + std::to_string(i)));
    r.Filename = "file-" + std::to_string(i) + ".bin";
    ASSERT_TRUE(s->Add(Task(id, out), {r}));
  }
  // A failed task also ends the wait, so the assertion below reports its error code at once
  // instead of the wait running into its time limit.
  ASSERT_TRUE(Until([&] {
    for (const auto& t : s->Tasks())
      if (t.Status != model::kStatusCompleted && t.Status != model::kStatusFailed) return false;
    return true;
  }));
  for (int i = 0; i < kLinks; ++i) {
    const model::Task t = *s->Task("t" + std::to_string(i));
    ASSERT_EQ(t.Status, model::kStatusCompleted) << t.ID << ": " << (t.Err ? t.Err->Code : "");
    EXPECT_EQ(t.Path, out + "/file-" + std::to_string(i) + ".bin");
    auto sha = testing::FileSha256(t.Path);
    ASSERT_TRUE(sha) << sha.error().Text();
    EXPECT_EQ(*sha, files.Sha(i)) << t.ID;
  }
  EXPECT_LE(files.Most(), 3);
}

// The body is 4 MiB at 512 KiB/s, about eight seconds of transfer. Closing once 256 KiB are sent,
// after about half a second, lands well inside it.
TEST_F(HTTPRunTest, ClosedInTheMiddleItResumesWithARange) {
  constexpr std::uint64_t kSize = 4 << 20;
  const testing::Body body = testing::Body::Generated(77, kSize);
  srv.Serve("/big.iso", {.body = body, .etag = "\"big\"", .rate = 512 * 1024});
  const std::string out = dir.Join("out").string();
  model::Resource r = HTTP(srv.URL("/big.iso"));
  ASSERT_TRUE(s->Add(Task("tbig", out), {r}));
  ASSERT_TRUE(Until([&] { return srv.BytesSent("/big.iso") >= 256 * 1024; }));

  Shut();
  auto stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  // Closing leaves the task marked as downloading, and that is the state the next Open() restores
  // it from.
  EXPECT_EQ(stored[0].Task.Status, model::kStatusDownloading);
  // Counted after Shut(), so requests from this index on belong to the second run.
  const std::size_t before = srv.Requests("/big.iso").size();

  // The body and the ETag stay the same, so the file still counts as unchanged and the partial
  // data can be continued.
  srv.Serve("/big.iso", {.body = body, .etag = "\"big\""});  // full speed from here on
  Open();
  ASSERT_TRUE(Until([&] {
    auto t = s->Task("tbig");
    return t && (t->Status == model::kStatusCompleted || t->Status == model::kStatusFailed);
  }));
  const model::Task t = *s->Task("tbig");
  ASSERT_EQ(t.Status, model::kStatusCompleted) << (t.Err ? t.Err->Code : "");
  auto sha = testing::FileSha256(t.Path);
  ASSERT_TRUE(sha) << sha.error().Text();
  EXPECT_EQ(*sha, body.Sha256());

  // The second run asked only for what was missing.
  bool resumed = false;
  const auto reqs = srv.Requests("/big.iso");
  for (std::size_t i = before; i < reqs.size(); ++i) {
    auto range = testing::FindHeader(reqs[i].headers, "Range");
    // A range that starts at zero proves nothing about resuming, and "bytes=0-0" asks for a single
    // byte. Something like "bytes=262144-" is what counts.
    if (range && *range != "bytes=0-0" && !range->starts_with("bytes=0-")) resumed = true;
    EXPECT_NE(range.value_or(""), "bytes=0-") << "fetched again from the start";
  }
  EXPECT_TRUE(resumed);
}

// A server without ranges that always sends less than it announces: each start uses up the
// engine's tries, the scheduler retries on its schedule, and then the task stays failed.
TEST_F(HTTPRunTest, ShortBodiesEndFailedAfterTheRetries) {
  // SetUp() has already opened a scheduler with other options. It must be closed and opened again
  // for the new tune to apply.
  Shut();
  tune = [this](Options& o) {
    auto client = httpdl::New(httpdl::Options{
        .Proxy = [](const base::URL&) -> base::Result<std::optional<base::URL>> { return std::nullopt; },
        .Backoff = {.Base = 1ms, .Max = 1ms, .Attempts = 2}});
    o.Engines = {{"http", std::make_shared<httpdl::Engine>(client)}};
    o.Clock = &base::RealClock();
    o.Retries = 2;
    o.RetryDelay = [](int) { return std::chrono::nanoseconds(20ms); };
  };
  Open();
  srv.Serve("/short.bin", {.body = testing::Body::Generated(5, 64 * 1024), .ranges = false,
                           .always = {.cut_after = 1000}});
  ASSERT_TRUE(s->Add(Task("tshort", dir.Join("out").string()), {HTTP(srv.URL("/short.bin"))}));
  ASSERT_TRUE(Until([&] {
    auto t = s->Task("tshort");
    // Failed alone is not enough: a task with RetryAt set still has a retry due, and counting
    // requests then would come out short of nine.
    return t && t->Status == model::kStatusFailed && !t->RetryAt;
  }));
  const std::size_t n = srv.Requests("/short.bin").size();
  // Three starts (the first and two retries), each the probe and the engine's two tries.
  EXPECT_EQ(n, 9u);
  auto t = s->Task("tshort");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Err->Code, model::code::kNetFailed);
}

}  // namespace
}  // namespace wendloft::scheduler
