/*
 * Runs batch intake against a node opened on a temporary directory, with an in-memory secret store
 * and BitTorrent switched off. Tests of intake alone keep the node suspended, so tasks stay as
 * they were queued and can be compared exactly. Tests of later resolution let it run on the real
 * clock, register a method of their own in the node's registry and download from a local HTTP
 * server. Those methods record how they were called, and the tests poll the node's tasks until
 * they reach the expected state. Stored batches and tasks must be seeded before the node is
 * opened.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/builtin_parts.h"
#include "core/handler/handler.h"
#include "core/node.h"
#include "model/codes.h"
#include "model/error.h"
#include "secret/secret.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "testing/deadline.h"
#include "testing/fake_clock.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace wendloft::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Code(const std::optional<model::Error>& e) { return e ? e->Code : "<none>"; }
std::string Code(const base::Error& err) { return model::CodeOf(err); }

// Waits, bounded, for a condition that must come true.
template <typename F>
bool Eventually(F f, std::chrono::seconds bound = 90s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last try after the bound, for a condition that came true during the final sleep.
  return f();
}

// A site's method for links under "/slow/": its resolutions wait until the test
// opens the gate, counting how many wait at once; each gives the file the server serves.
class gatedMethod final : public handler::Handler {
 public:
  explicit gatedMethod(std::string file) : file_(std::move(file)) {}
  model::Handler Info() const override { return {.ID = "test.gate/slow", .Name = "Gate"}; }
  // Claims a link by its path alone, so the tests can vary the host freely.
  std::optional<handler::Precision> Match(std::string_view input) const override {
    if (input.find("/slow/") == std::string_view::npos) return std::nullopt;
    return handler::kPrecisionSite;
  }
  base::Result<std::vector<model::Resource>> Resolve(const base::Context& ctx,
                                                     const handler::Request& req) const override {
    {
      // The count rises on entry and falls once the gate opens or the context ends. The wait is
      // cut into 20 ms pieces because ending the context does not signal cv_.
      std::unique_lock lock(mu_);
      ++inside_;
      // The peak is taken while the lock is held, right after the count rose, so no overlap is
      // missed.
      most_ = std::max(most_, inside_);
      cv_.notify_all();
      while (!open_ && !ctx.Done().IsSet()) cv_.wait_for(lock, 20ms);
      --inside_;
      // Noted after the wait, so resolutions still held at the gate are not in the list.
      cookies_.push_back(req.Cookies.size());
    }
    if (ctx.Done().IsSet()) return base::Fail(ctx.Cause());
    // The same file for every link; the tasks differ by the name given with the item.
    return std::vector<model::Resource>{{.URL = file_, .Protocol = "http"}};
  }

  int Inside() const {
    std::lock_guard lock(mu_);
    return inside_;
  }
  int Most() const {
    std::lock_guard lock(mu_);
    return most_;
  }
  // How many cookies each finished resolution was given.
  std::vector<std::size_t> Cookies() const {
    std::lock_guard lock(mu_);
    return cookies_;
  }
  // There is no way to close the gate again, so later resolutions pass straight through.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::string file_;
  // Mutable, like the counters, because the handler interface makes Resolve const.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable int inside_ = 0;
  mutable int most_ = 0;
  mutable std::vector<std::size_t> cookies_;
  bool open_ = false;
};

// Fixture that owns the directory, the clock and the node. A test fills settings, seedBatches and
// seed first and then calls Open, which writes them to the database the node will read.
class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = config::Defaults(dir.Join("downloads").string());
    // More than the nine tasks of the slot test, so there the resolution slots set the limit and
    // not the number of active downloads.
    settings.MaxActive = 10;
  }
  void TearDown() override {
    // A test may have closed and reset the node itself; then nothing is left to do here.
    if (node) {
      EXPECT_FALSE(node->Close());
    }
  }

  // Opens the node with the real methods (less BitTorrent); held unless running.
  void Open(bool running = false, base::Clock* clock = nullptr) {
    // The database is filled through a store of its own, which is closed before the node opens the
    // same file.
    fs::create_directories(dir.Join("data"));
    {
      auto st = store::Open(dir.Join("data/wendloft.db").string());
      ASSERT_TRUE(st) << st.error().Text();
      // Stored up front, so that the node starts with the settings of the test.
      ASSERT_FALSE((*st)->SetSetting(base::Background(), kSettingsKey, ToJSON(settings)));
      for (const auto& b : seedBatches) ASSERT_FALSE((*st)->SaveBatch(base::Background(), b));
      for (const auto& r : seed) ASSERT_FALSE((*st)->SaveTask(base::Background(), r));
      ASSERT_FALSE((*st)->Close());
    }
    // Without a clock from the caller, time comes from the fake one and stands still unless a test
    // moves it.
    auto c = core::Open(NodeOptions{.Dir = dir.Join("data").string(),
                                    .SaveDir = dir.Join("downloads").string(),
                                    .Secrets = secret::NewMemory(),
                                    .NodeName = "batch",
                                    .Now = clock ? clock : &fake,
                                    .NoBT = true});
    ASSERT_TRUE(c) << c.error().Text();
    node = std::move(*c);
    // Suspended before the test submits anything, so its tasks stay queued.
    if (!running) node->Suspend();
  }

  // The cast to a reference throws if the node was built with other handler parts, so a wrong
  // setup shows at once.
  handler::Registry& Registry() { return dynamic_cast<RealHandlers&>(node->HandlerParts()).Registry(); }

  // For submissions that must succeed as a whole. Failures of single items are left in the result
  // for the test to look at.
  model::BatchResult Submit(model::BatchSubmission sub) {
    auto r = node->SubmitBatch(base::Background(), sub);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : model::BatchResult{};
  }

  static std::vector<model::Submission> Items(std::initializer_list<std::string> inputs) {
    std::vector<model::Submission> out;
    for (const auto& i : inputs) out.push_back({.Input = i});
    return out;
  }

  wendloft::testing::TempDir dir;
  wendloft::testing::FakeClock fake;
  config::Settings settings;
  std::vector<model::Batch> seedBatches;
  std::vector<store::Record> seed;
  // Declared last and so destroyed first: the node uses the files in dir and holds a pointer to
  // fake, and both must outlive it.
  std::unique_ptr<Core> node;
};

// Covers the duplicate key, made of method and trimmed link, and what an unresolved task already
// knows from its link alone.
TEST_F(BatchTest, DuplicatesAreSkippedPerMethodAndLink) {
  Open();
  const std::string a = "http://127.0.0.1:9/files/a.zip", b = "http://127.0.0.1:9/files/b.zip";
  // The second item equals the first once trimmed, so three items give two tasks and one failure.
  auto r = Submit({.Items = Items({a, "  " + a + " ", b})});
  ASSERT_EQ(r.Tasks->size(), 2u);
  EXPECT_EQ((*r.Tasks)[0].Input, a);
  EXPECT_EQ((*r.Tasks)[1].Input, b);
  ASSERT_EQ(r.Failed->size(), 1u);
  // The failure shows the input as typed, with its spaces, so that the user can find it again.
  EXPECT_EQ((*r.Failed)[0].Input, "  " + a + " ");
  EXPECT_EQ(Code((*r.Failed)[0].Error), model::code::kInputDuplicate);
  for (const auto& t : *r.Tasks) {
    EXPECT_EQ(t.BatchID, r.Batch.ID);
    EXPECT_EQ(t.Status, model::kStatusQueued);
    // The node is held, so no resolution has run; name, kind and source below were read from the
    // link.
    EXPECT_TRUE(t.Unresolved);
    EXPECT_EQ(t.HandlerID, "builtin/direct");
    EXPECT_EQ(t.Origin, "gui");
  }
  EXPECT_EQ((*r.Tasks)[0].Name, "a.zip");
  EXPECT_EQ((*r.Tasks)[0].Kind, "archive");
  EXPECT_EQ((*r.Tasks)[0].Source, "127.0.0.1");
  EXPECT_EQ(r.Batch.Total, 2);
  // Queued tasks count as running in the sums: both are still waiting here.
  EXPECT_EQ(r.Batch.Running, 2);
  EXPECT_EQ(r.Batch.Origin, "gui");

  // The same link with two methods is no duplicate.
  const auto cands = node->Candidates(a);
  // Two methods must accept the link for this part to test anything. Link a is also in the first
  // batch already, which shows that duplicates are looked for within one submission only.
  ASSERT_GE(cands.size(), 2u);
  auto two = Submit({.Items = std::vector<model::Submission>{{.Input = a, .Handler = cands[0].ID},
                                                             {.Input = a, .Handler = cands[1].ID}}});
  EXPECT_EQ(two.Tasks->size(), 2u);
  EXPECT_TRUE(two.Failed->empty());
}

// Seven items, two good and five bad, each bad one for a reason of its own. Tasks and failures
// must both keep the order of the input.
TEST_F(BatchTest, ItemFailuresStandBesideTheTasks) {
  Open();
  auto r = Submit({.Items = std::vector<model::Submission>{
                       {.Input = "http://127.0.0.1:9/ok.bin"},
                       {.Input = " \t"},
                       {.Input = "gopher://x/y"},
                       {.Input = "http://127.0.0.1:9/named.bin", .Handler = "builtin/ftp"},
                       {.Input = "http://127.0.0.1:9/h.bin", .Header = {{"Bad Name", "x"}}},
                       {.Resource = model::Resource{.URL = "ftp://host/a", .Protocol = "http"}},
                       {.Resource = model::Resource{.URL = "http://127.0.0.1:9/ready.bin", .Protocol = "http"},
                        .Name = "given.bin"},
                   }});
  ASSERT_EQ(r.Tasks->size(), 2u);
  EXPECT_EQ((*r.Tasks)[0].Input, "http://127.0.0.1:9/ok.bin");
  const model::Task& ready = (*r.Tasks)[1];
  // A ready resource without a named method gets this one, and its task is resolved from the
  // start.
  EXPECT_EQ(ready.HandlerID, "resource");
  // The name given with the item wins over the one in the URL, ready.bin.
  EXPECT_EQ(ready.Name, "given.bin");
  EXPECT_FALSE(ready.Unresolved);
  // The third row is an http link with the FTP method named; the last is a resource whose ftp URL
  // does not fit its protocol http. For a resource the input reported is its URL.
  struct Want {
    std::string input;
    std::string_view code;
  } want[] = {
      {" \t", model::code::kInputEmpty},
      {"gopher://x/y", model::code::kHandlerNone},
      {"http://127.0.0.1:9/named.bin", model::code::kHandlerNone},
      {"http://127.0.0.1:9/h.bin", model::code::kTaskBadHeader},
      {"ftp://host/a", model::code::kHandlerNone},
  };
  ASSERT_EQ(r.Failed->size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ((*r.Failed)[i].Input, want[i].input);
    EXPECT_EQ(Code((*r.Failed)[i].Error), want[i].code) << want[i].input;
  }
}

// The batch record is stored before the items are checked, so it has to be removed again when none
// of them passes.
TEST_F(BatchTest, ABatchWithoutTasksLeavesNothingBehind) {
  Open();
  auto r = Submit({.Items = Items({"gopher://a", "gopher://b"})});
  EXPECT_TRUE(r.Tasks->empty());
  EXPECT_EQ(r.Failed->size(), 2u);
  // Still the default value: the batch is filled in only when there is a task.
  EXPECT_EQ(r.Batch.ID, "");
  EXPECT_TRUE(node->Batches().empty());
  // Asks the store as well, because the table in memory could be empty while the record is still
  // in the database.
  auto stored = node->Store().Batches(base::Background());
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->empty());
}

// Covers the first status of a task, the subfolder of a batch and the refusals of a whole batch.
TEST_F(BatchTest, StatusFolderAndRefusals) {
  Open();
  const std::string root = settings.SaveDir;
  // An hour ahead of the fake clock, so the start time is not reached during the test.
  const base::Time at = fake.Now() + std::chrono::hours(1);
  // Pausing alone gives a paused task, but with a start time it stays queued. The agent case also
  // asks for a pause, to show that confirmation goes first.
  struct Case {
    std::string what;
    model::BatchSubmission sub;
    std::string status;
  } cases[] = {
      {"paused", {.Paused = true}, std::string(model::kStatusPaused)},
      {"paused with a start time", {.Paused = true, .StartAt = at}, std::string(model::kStatusQueued)},
      {"agent", {.Paused = true, .Origin = "mcp"}, std::string(model::kStatusPendingConfirm)},
      {"plain", {}, std::string(model::kStatusQueued)},
  };
  int n = 0;
  for (auto& c : cases) {
    // A new link for each case, numbered by n.
    c.sub.Items = Items({"http://127.0.0.1:9/" + std::to_string(++n) + ".bin"});
    auto r = Submit(c.sub);
    ASSERT_EQ(r.Tasks->size(), 1u) << c.what << " " << (r.Failed->empty() ? "" : Code(r.Failed->front().Error));
    EXPECT_EQ((*r.Tasks)[0].Status, c.status) << c.what;
    EXPECT_EQ((*r.Tasks)[0].StartAt, c.sub.StartAt) << c.what;
  }

  // The spaces around the folder name are trimmed before it is joined to the download folder.
  auto in = Submit({.Items = Items({"http://127.0.0.1:9/x.bin"}), .Folder = " x "});
  ASSERT_EQ(in.Tasks->size(), 1u);
  EXPECT_EQ((*in.Tasks)[0].SaveDir, (fs::path(root) / "x").string());
  EXPECT_EQ(in.Batch.SaveDir, (fs::path(root) / "x").string());

  // One byte over the limit of 200.
  const std::string longName(201, 'n');
  // The single space matters: it is not empty, so it is taken as a folder name, and only trimming
  // makes it empty. A truly empty Folder means no subfolder and is accepted.
  for (const std::string& folder : std::vector<std::string>{" ", ".", "..", "a/b", "a\\b", longName}) {
    auto r = node->SubmitBatch(base::Background(), {.Items = Items({"http://127.0.0.1:9/y.bin"}), .Folder = folder});
    ASSERT_FALSE(r) << folder;
    EXPECT_EQ(Code(r.error()), model::code::kTaskSaveDir) << folder;
    // The parameter holds the untrimmed name, here a space for the first case.
    EXPECT_EQ(model::ErrorOf(r.error())->Params.at("Dir").Text(), folder);
  }
  // The folder is tested before the items.
  auto none = node->SubmitBatch(base::Background(), {.Folder = "a/b"});
  EXPECT_EQ(Code(none.error()), model::code::kTaskSaveDir);
  // A missing list and an empty one are the same error.
  EXPECT_EQ(Code(node->SubmitBatch(base::Background(), {}).error()), model::code::kInputEmpty);
  EXPECT_EQ(Code(node->SubmitBatch(base::Background(), {.Items = std::vector<model::Submission>{}}).error()),
            model::code::kInputEmpty);
  // A save folder outside the download folder is refused with the same code as a bad subfolder
  // name.
  EXPECT_EQ(Code(node->SubmitBatch(base::Background(),
                                   {.Items = Items({"http://127.0.0.1:9/z"}), .SaveDir = "/srv", .Origin = "cli"})
                     .error()),
            model::code::kTaskSaveDir);
}

// A batch record the database refuses: "internal", and neither a task nor a batch is left.
TEST_F(BatchTest, ARefusedBatchRecordAddsNothing) {
  Open();
  {
    // A second connection to the database of the open node. The trigger makes each insert into
    // batches fail, while other tables keep working.
    auto raw = store::sql::Conn::Open(dir.Join("data/wendloft.db").string());
    ASSERT_TRUE(raw) << raw.error().Text();
    ASSERT_FALSE(raw->Exec("CREATE TRIGGER refuse BEFORE INSERT ON batches BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  auto r = node->SubmitBatch(base::Background(), {.Items = Items({"http://127.0.0.1:9/a.bin"})});
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), model::code::kInternal);
  // Holds because the record is written before any task is built or put in the scheduler.
  EXPECT_TRUE(node->Tasks().empty());
  EXPECT_TRUE(node->Batches().empty());
}

// Covers the order of the list, the sums of a batch and the rule that a batch without tasks is not
// shown.
TEST_F(BatchTest, BatchesOldestFirstWithTheirSums) {
  const base::Time t0 = fake.Now();
  // Two stored batches: the later one has the smaller ID.
  seedBatches = {{.ID = "tz-early", .Origin = "cli", .CreatedAt = t0 - 2h, .SaveDir = "/d"},
                 {.ID = "ta-late", .Origin = "gui", .CreatedAt = t0 - 1h, .SaveDir = "/d"},
                 {.ID = "tm-empty", .Origin = "gui", .CreatedAt = t0 - 3h, .SaveDir = "/d"}};
  // Makes a stored task that is already resolved, with one resource of the same size.
  auto rec = [](std::string id, std::string batch, std::string status, std::int64_t size, std::int64_t done) {
    store::Record r;
    r.Task = {.ID = std::move(id), .Input = "http://127.0.0.1:9/" + batch, .HandlerID = "builtin/direct",
              .Origin = "gui", .Status = std::move(status), .Size = size, .Downloaded = done,
              .BatchID = std::move(batch)};
    r.Resources = {{.URL = "http://127.0.0.1:9/f", .Protocol = "http", .Size = size}};
    return r;
  };
  // Three different statuses, so that each count of a batch can be told apart.
  seed = {rec("t1", "tz-early", "completed", 100, 100), rec("t2", "tz-early", "paused", 100, 50),
          rec("t3", "ta-late", "failed", 10, 0)};
  Open();
  // Two made now, at the same time: by ID.
  auto b1 = Submit({.Items = Items({"http://127.0.0.1:9/1"})});
  auto b2 = Submit({.Items = Items({"http://127.0.0.1:9/2"})});
  std::vector<std::string> same = {b1.Batch.ID, b2.Batch.ID};
  std::sort(same.begin(), same.end());

  std::vector<std::string> ids;
  for (const auto& b : node->Batches()) ids.push_back(b.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"tz-early", "ta-late", same[0], same[1]}));

  auto early = node->Batch("tz-early");
  ASSERT_TRUE(early);
  EXPECT_EQ(early->Origin, "cli");
  EXPECT_EQ(early->Total, 2);
  EXPECT_EQ(early->Completed, 1);
  EXPECT_EQ(early->Paused, 1);
  // Sizes 100 + 100 make 200, downloaded 100 + 50 make 150, and 150 / 200 is 0.75.
  EXPECT_EQ(early->Size, 200);
  EXPECT_EQ(early->Downloaded, 150);
  EXPECT_DOUBLE_EQ(early->Progress, 0.75);
  EXPECT_EQ(node->Batch("ta-late")->Failed, 1);
  EXPECT_FALSE(node->Batch("tm-empty"));
  EXPECT_FALSE(node->Batch("nope"));

  // A batch whose last task went is no longer listed.
  ASSERT_FALSE(node->Remove("t3", false));
  EXPECT_FALSE(node->Batch("ta-late"));
}

// Nine unresolved tasks that all run at once resolve within the slots: 3 for one host,
// 8 in all.
TEST_F(BatchTest, LaterResolutionsWaitForSlots) {
  // Shared by both cases, while the node is opened anew for each.
  wendloft::testing::HttpServer server;
  ASSERT_FALSE(server.Start());
  server.Serve("/file.bin", {.body = wendloft::testing::Body::Fixed("payload")});
  struct Case {
    std::string what;
    bool oneHost;
    int most;
  } cases[] = {{"one host", true, 3}, {"nine hosts", false, 8}};
  // On one host the limit per host holds: 3 resolve and 6 wait. With nine hosts each has one task,
  // so the total of 8 holds and one task waits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Bounds the whole case, beyond the bounds of the single waits.
    wendloft::testing::Deadline deadline(std::chrono::minutes(5), c.what);
    Open(true, &base::RealClock());
    // Registered after the node is open but before the submission, which needs the method among
    // the candidates of its links.
    auto method = std::make_shared<gatedMethod>(server.URL("/file.bin"));
    ASSERT_FALSE(Registry().RegisterGroup("test.gate", {method}));
    std::vector<model::Submission> items;
    for (int i = 0; i < 9; ++i) {
      // The host decides which slots a task competes for.
      const std::string host = c.oneHost ? "www.same.test" : "host" + std::to_string(i) + ".test";
      items.push_back({.Input = "http://" + host + "/slow/" + std::to_string(i), .Handler = "test.gate/slow",
                       .Name = "f" + std::to_string(i) + ".bin",
                       .Cookies = {{.Name = "sid", .Value = "1", .Domain = host}}});
    }
    auto r = Submit({.Items = items});
    ASSERT_EQ(r.Tasks->size(), 9u);

    // Every task is started; those beyond the slots wait for one.
    ASSERT_TRUE(Eventually([&] {
      auto ts = node->Tasks();
      return method->Inside() == c.most && std::all_of(ts.begin(), ts.end(), [](const model::Task& t) {
               return t.Status == model::kStatusDownloading;
             });
    }));
    method->Open();
    ASSERT_TRUE(Eventually([&] {
      auto ts = node->Tasks();
      return std::all_of(ts.begin(), ts.end(), [](const model::Task& t) { return t.Status == model::kStatusCompleted; });
    }));
    // Read after all nine are done, so it also covers those that got a slot only when another was
    // given back.
    EXPECT_EQ(method->Most(), c.most);
    // Each resolution had the cookie that came with its item.
    EXPECT_EQ(method->Cookies(), std::vector<std::size_t>(9, 1));
    for (const auto& t : node->Tasks()) EXPECT_FALSE(t.Unresolved) << t.ID;
    // The next case opens a node in the same directory, so this one is closed and its data
    // removed. The reset also keeps TearDown from closing it twice if the test ends here.
    ASSERT_FALSE(node->Close());
    node.reset();
    fs::remove_all(dir.Join("data"));
    fs::remove_all(dir.Join("downloads"));
  }
}


// A site's method for links under "/scripted/" that answers each resolution with the
// next outcome of its script (a failure, or the resources), noting the cookies it was
// given each time.
class scriptedMethod final : public handler::Handler {
 public:
  struct Outcome {
    std::vector<model::Resource> resources{};  // empty: the resolution fails
  };
  explicit scriptedMethod(std::vector<Outcome> script) : script_(std::move(script)) {}
  model::Handler Info() const override { return {.ID = "test.script/x", .Name = "Script"}; }
  std::optional<handler::Precision> Match(std::string_view input) const override {
    if (input.find("/scripted/") == std::string_view::npos) return std::nullopt;
    return handler::kPrecisionSite;
  }
  base::Result<std::vector<model::Resource>> Resolve(const base::Context&, const handler::Request& req) const override {
    std::lock_guard lock(mu_);
    // Noted before the outcome is chosen, so failed resolutions are in the list too.
    cookies_.push_back(req.Cookies.size());
    // Running past the end fails, so an unexpected extra resolution shows up as a failed task.
    if (calls_ >= script_.size()) return base::Fail(base::New("script: no more outcomes"));
    // The reference stays valid: script_ is not changed after construction.
    const Outcome& o = script_[calls_++];
    if (o.resources.empty()) return base::Fail(base::New("script: the site is down"));
    return o.resources;
  }
  std::vector<std::size_t> Cookies() const {
    std::lock_guard lock(mu_);
    return cookies_;
  }

 private:
  std::vector<Outcome> script_;
  mutable std::mutex mu_;
  // Index of the next outcome, and so also the number of outcomes already used.
  mutable std::size_t calls_ = 0;
  mutable std::vector<std::size_t> cookies_;
};

// True when an attempt has ended, well or badly. It can't tell a new failure from an earlier one,
// so a wait after a restart needs a further condition.
bool Settled(const std::optional<model::Task>& t) {
  return t && (t->Status == model::kStatusFailed || t->Status == model::kStatusCompleted);
}

// What an item brought stays with its task until a resolution succeeds: a failed one
// leaves it for the next attempt, one that succeeded applies the headers to the
// resources and lets it go, so a later resolution of the task gets none.
TEST_F(BatchTest, WhatAnItemCarriesStaysUntilItsResolutionSucceeds) {
  wendloft::testing::HttpServer server;
  ASSERT_FALSE(server.Start());
  // Answers 404 on every request, so the resolution succeeds and the download fails.
  server.Serve("/gone.bin", {.body = wendloft::testing::Body::Fixed("x"), .always = {.status = 404}});
  server.Serve("/file.bin", {.body = wendloft::testing::Body::Fixed("payload")});
  wendloft::testing::Deadline deadline(std::chrono::minutes(5), "carried");
  Open(true, &base::RealClock());
  // One outcome for each attempt: the site is down, a link that is gone, a link that works.
  auto method = std::make_shared<scriptedMethod>(std::vector<scriptedMethod::Outcome>{
      {},
      {.resources = {{.URL = server.URL("/gone.bin"), .Protocol = "http"}}},
      {.resources = {{.URL = server.URL("/file.bin"), .Protocol = "http"}}},
  });
  ASSERT_FALSE(Registry().RegisterGroup("test.script", {method}));
  const std::string link = "http://site.test/scripted/1";
  // The cookie for elsewhere.test does not apply to site.test and is dropped at intake, so each
  // resolution should see one cookie and not two.
  auto r = Submit({.Items = std::vector<model::Submission>{
                       {.Input = link,
                        .Name = "f.bin",
                        .Header = {{"X-Trace", "t-77"}},
                        .Cookies = {{.Name = "sid", .Value = "1", .Domain = "site.test"},
                                    {.Name = "other", .Value = "2", .Domain = "elsewhere.test"}}}}});
  ASSERT_EQ(r.Tasks->size(), 1u);
  const std::string id = (*r.Tasks)[0].ID;

  // The site is down: the task fails unresolved.
  ASSERT_TRUE(Eventually([&] { return Settled(node->Task(id)); }));
  EXPECT_EQ(node->Task(id)->Status, model::kStatusFailed);
  EXPECT_TRUE(node->Task(id)->Unresolved);

  // Resumed, it resolves with the cookie of its own site still there; the download
  // through the resolved link fails.
  ASSERT_FALSE(node->Resume(id));
  // Right after Resume the old failure may still be visible, and Settled alone would accept it.
  // That one was unresolved, so waiting for a resolved task makes sure that the second attempt is
  // meant.
  ASSERT_TRUE(Eventually([&] {
    auto t = node->Task(id);
    return Settled(t) && !t->Unresolved;
  }));
  EXPECT_EQ(node->Task(id)->Status, model::kStatusFailed);
  auto gone = server.Requests("/gone.bin");
  ASSERT_FALSE(gone.empty());
  // The header reached the download itself: it was set on the resources once they were known.
  EXPECT_EQ(wendloft::testing::FindHeader(gone[0].headers, "X-Trace").value_or(""), "t-77");

  // Given to the method anew, it resolves again with nothing carried left.
  ASSERT_FALSE(node->RetryWith(id, "test.script/x"));
  ASSERT_TRUE(Eventually([&] { return node->Task(id)->Status == model::kStatusCompleted; }));
  // The failed first attempt left the cookie for the second; the second succeeded and let it go,
  // so the third had none.
  EXPECT_EQ(method->Cookies(), (std::vector<std::size_t>{1, 1, 0}));
  auto file = server.Requests("/file.bin");
  ASSERT_FALSE(file.empty());
  // The last request is looked at, as it belongs to the attempt after the header was dropped.
  EXPECT_FALSE(wendloft::testing::FindHeader(file.back().headers, "X-Trace"));
}

// A link of a batch that turns out to be a playlist keeps the first entry and adds a
// task for each other one to the same batch.
TEST_F(BatchTest, ABatchLinkThatIsAPlaylistGrowsTheBatch) {
  wendloft::testing::HttpServer server;
  ASSERT_FALSE(server.Start());
  std::vector<model::Resource> entries;
  for (int i = 1; i <= 5; ++i) {
    const std::string path = "/list/" + std::to_string(i) + ".mp4";
    server.Serve(path, {.body = wendloft::testing::Body::Fixed("entry " + std::to_string(i))});
    // The Playlist mark is what makes a list of resources turn into separate tasks.
    entries.push_back({.URL = server.URL(path), .Protocol = "http", .Playlist = true});
  }
  wendloft::testing::Deadline deadline(std::chrono::minutes(5), "playlist");
  Open(true, &base::RealClock());
  // The script has a single outcome. If one of the added tasks were resolved again, it would get
  // an error and the wait below would never succeed.
  auto method = std::make_shared<scriptedMethod>(std::vector<scriptedMethod::Outcome>{{.resources = entries}});
  ASSERT_FALSE(Registry().RegisterGroup("test.script", {method}));
  auto r = Submit({.Items = Items({"http://site.test/scripted/list"})});
  ASSERT_EQ(r.Tasks->size(), 1u);
  const std::string batch = r.Batch.ID;
  const std::string first = (*r.Tasks)[0].ID;

  // The number must be checked too: before the resolution there is one task, and the others are
  // added while it runs.
  ASSERT_TRUE(Eventually([&] {
    auto ts = node->Tasks();
    return ts.size() == 5u && std::all_of(ts.begin(), ts.end(), [](const model::Task& t) {
             return t.Status == model::kStatusCompleted;
           });
  }));
  std::vector<std::string> names;
  for (const auto& t : node->Tasks()) {
    EXPECT_EQ(t.BatchID, batch) << t.ID;
    names.push_back(t.Name);
  }
  // The submitted task keeps its ID and becomes the first entry.
  EXPECT_EQ(node->Task(first)->Name, "1.mp4");
  std::sort(names.begin(), names.end());
  // Sorted first, because the order in which the tasks are listed is not what is tested.
  EXPECT_EQ(names, (std::vector<std::string>{"1.mp4", "2.mp4", "3.mp4", "4.mp4", "5.mp4"}));
  EXPECT_EQ(method->Cookies().size(), 1u);  // the entries came resolved
  auto b = node->Batch(batch);
  ASSERT_TRUE(b);
  // The batch's sums are counted from its tasks, so they grow from 1 to 5 with no change to the
  // batch record.
  EXPECT_EQ(b->Total, 5);
  EXPECT_EQ(b->Completed, 5);
}

// A torrent file of this machine, as an item's ready resource or where a later
// resolution lands, is held to the same rule as a submission of it: only the program's
// own window and command line may name one.
TEST_F(BatchTest, LocalTorrentsFollowTheOriginReadyOrResolvedLater) {
  // A small bencoded dictionary: an info entry that holds only the name x.
  const std::string file = dir.WriteFile("x.torrent", "d4:infod4:name1:xee").string();
  // The first two origins may not name a local file, though the file exists. The command line may,
  // so its case points to a missing file and fails later, with the error for a bad torrent.
  struct Case {
    std::string origin;
    std::string path;
    std::string_view code;
  } cases[] = {
      {"remote", file, model::code::kHandlerNone},
      {"browser-ext", file, model::code::kHandlerNone},
      {"cli", file + ".gone", model::code::kBTBadTorrent},
  };
  wendloft::testing::Deadline deadline(std::chrono::minutes(5), "torrents");
  Open(true, &base::RealClock());
  std::vector<scriptedMethod::Outcome> script;
  // In the order of the cases, which works because each task settles before the next is submitted.
  for (const auto& c : cases) script.push_back({.resources = {{.URL = c.path, .Protocol = "bt"}}});
  auto method = std::make_shared<scriptedMethod>(script);
  ASSERT_FALSE(Registry().RegisterGroup("test.script", {method}));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    auto r = Submit({.Items = Items({"http://site.test/scripted/" + std::to_string(++n)}), .Origin = c.origin});
    ASSERT_EQ(r.Tasks->size(), 1u);
    const std::string id = (*r.Tasks)[0].ID;
    ASSERT_TRUE(Eventually([&] { return Settled(node->Task(id)); }));
    auto t = node->Task(id);
    EXPECT_EQ(t->Status, model::kStatusFailed);
    EXPECT_EQ(Code(t->Err), c.code);
    // The resources were refused before the task took them over, so it still counts as unresolved.
    EXPECT_TRUE(t->Unresolved);
  }

  node->Suspend();  // the ready torrents below are not started
  // The same cases as ready resources. The check now runs at intake, so the same code comes back
  // as a failed item and no task is made.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + " ready");
    auto r = Submit({.Items = std::vector<model::Submission>{{.Resource = model::Resource{.URL = c.path, .Protocol = "bt"}}},
                     .Origin = c.origin});
    EXPECT_TRUE(r.Tasks->empty());
    ASSERT_EQ(r.Failed->size(), 1u);
    EXPECT_EQ((*r.Failed)[0].Input, c.path);
    EXPECT_EQ(Code((*r.Failed)[0].Error), c.code);
  }
  // From the command line, a torrent file that is there is taken.
  auto cli = Submit({.Items = std::vector<model::Submission>{{.Resource = model::Resource{.URL = file, .Protocol = "bt"}}},
                     .Origin = "cli"});
  ASSERT_EQ(cli.Tasks->size(), 1u) << (cli.Failed->empty() ? "" : Code(cli.Failed->front().Error));
  // Taken from the torrent resource and not from a host name, as a local path has none.
  EXPECT_EQ((*cli.Tasks)[0].Source, "torrent");
}


// The node's operations called from many threads at once (run under the thread
// sanitizer too): settings writers, intake with task commands, and readers. Every call
// succeeds, and the stored settings are the live ones: writers never interleave.
TEST_F(BatchTest, OperationsFromManyThreadsAtOnce) {
  Open();  // held: nothing downloads
  wendloft::testing::Deadline deadline(std::chrono::minutes(5), "threads");
  // Used through the client interface, as callers of the node would.
  client::Client& c = *node;
  constexpr int kThreads = 6, kRounds = 15;
  std::atomic<int> failures{0};
  // Called from every thread, hence the atomic counter. It reports and goes on, so that one
  // failure does not end the other threads' work.
  auto check = [&](bool ok, std::string_view what) {
    if (!ok) {
      ++failures;
      ADD_FAILURE() << what;
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string tag = std::to_string(w) + "-" + std::to_string(i);
        // Three roles, shared out by thread number: of six threads, two write settings, two submit
        // and command tasks, and two only read.
        switch (w % 3) {
          case 0: {
            // Reads the settings, changes one value and writes all of them back, while the other
            // writer does the same.
            config::Settings s = c.Settings();
            // Stays between 1 and 5.
            s.MaxActive = 1 + (i + w) % 5;
            check(!c.SetSettings(s), "SetSettings");
            c.SetSpeedLimit(1000 * (i + 1));
            break;
          }
          case 1: {
            // The tag holds thread and round, so no two submissions share a link.
            auto r = c.SubmitBatch(base::Background(),
                                   {.Items = Items({"http://127.0.0.1:9/" + tag + "/a.bin",
                                                    "http://127.0.0.1:9/" + tag + "/b.bin"})});
            check(r && r->Tasks->size() == 2u, "SubmitBatch");
            // Leaves the switch only; the thread goes on with its next round.
            if (!r || r->Tasks->size() != 2u) break;
            check(!c.Pause((*r->Tasks)[0].ID), "Pause");
            check(!c.MoveToTop((*r->Tasks)[0].ID), "MoveToTop");
            // The second task goes and the first stays paused, so each round leaves one task and
            // the batch remains listed.
            check(!c.Remove((*r->Tasks)[1].ID, false), "Remove");
            check(c.Batch(r->Batch.ID).has_value(), "Batch");
            break;
          }
          default: {
            (void)c.Tasks();
            (void)c.Batches();
            (void)c.Overview();
            (void)c.Candidates("http://127.0.0.1:9/x.bin");
            (void)c.Handlers();
            (void)c.Extensions();
            (void)c.RoutePreview("http://127.0.0.1:9/x.bin", std::nullopt);
            // Subscribes and cancels at once, to run the subscriber list against the changes made
            // by other threads.
            auto cancel = c.Subscribe([] {});
            cancel();
            break;
          }
        }
      }
    });
  }
  // All threads must have ended before the totals below are compared.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  // The number of submitting threads, 6 / 3 = 2. With 15 rounds each, 30 tasks and 30 batches must
  // remain.
  const int writers = kThreads / 3;
  const auto tasks = c.Tasks();
  EXPECT_EQ(tasks.size(), static_cast<std::size_t>(writers * kRounds));
  for (const auto& t : tasks) EXPECT_EQ(t.Status, model::kStatusPaused) << t.ID;
  EXPECT_EQ(c.Batches().size(), static_cast<std::size_t>(writers * kRounds));

  // Which writer came last depends on timing, so no fixed values are expected. The stored
  // settings, the live ones and the limiter only have to agree with each other.
  config::Settings stored;
  auto found = node->Store().Setting(base::Background(), kSettingsKey, stored);
  ASSERT_TRUE(found && *found);
  const config::Settings live = c.Settings();
  EXPECT_EQ(stored.MaxActive, live.MaxActive);
  EXPECT_EQ(stored.SpeedLimit, live.SpeedLimit);
  EXPECT_EQ(node->Limiter()->Limit(), live.SpeedLimit);
}

}  // namespace
}  // namespace wendloft::core
