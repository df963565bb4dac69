/*
 * Drives the scheduler through its public calls with scripted engines in place of real ones, then
 * checks task statuses, the jobs handed to the engines and the records left in the store.
 * Typically a test adds tasks, waits with Until while the scheduler works on other threads, and
 * then ends or updates a fakeTransfer by hand. Two kinds of time are in play: scheduling follows
 * the fixture's clock, which a test advances itself, while Until measures real time. Options are
 * read when the scheduler opens, so a test that needs others calls Shut, sets more and calls Open
 * again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/scheduler/fixture.h"
#include "core/scheduler/scheduler.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::scheduler {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::UnorderedElementsAre;

// Bounded wait for a state the code must reach.
bool Until(const std::function<bool()>& pred) {
  // The 60s is only a ceiling, as the loop returns at the first poll that finds pred true. It is
  // real time and runs on while the fixture's clock stands still.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!pred()) {
    // Checked only after pred has failed, so pred runs at least once. False is the sole sign of a
    // timeout, which is why callers assert the result.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A transfer that runs until the test ends it or its context is cancelled (unless it
// ignores cancellation, as one that has just fetched its last byte).
class fakeTransfer final : public engine::Transfer,
                           public engine::LimitRestarter,
                           public engine::FileSelector,
                           public engine::FirstBytes {
 public:
  // Without a name in the job the path stays empty until a test sets one. With Dir "/downloads"
  // and Name "a.bin" it starts as "/downloads/a.bin".
  fakeTransfer(const base::Context& ctx, const engine::Job& job, bool ignore_cancel) : job_(job) {
    if (!job.Name.empty()) progress_.Path = job.Dir + "/" + job.Name;
    // The callback keeps its own copy of ctx to read the cause from, so Wait later returns the
    // reason the scheduler gave for the cancellation, such as errHeld or errRequeued.
    if (!ignore_cancel) stop_ = base::AfterFunc(ctx, [this, ctx] { End(ctx.Cause()); });
  }
  // The cancel callback uses this, so it must be finished with before the members are destroyed.
  ~fakeTransfer() override { stop_.StopAndWait(); }

  // The first end wins: a cancellation after End({}) leaves the result a success. The check, the
  // error and the signal share one lock, so two racing ends cannot both write err_.
  void End(base::Error err) {
    std::lock_guard lock(mu_);
    if (done_.IsSet()) return;
    err_ = std::move(err);
    done_.Set();
  }
  // Replaces the whole set of figures. Fields a test leaves out go back to their defaults, so
  // setting only Size and Downloaded also clears Path and Files.
  void SetProgress(engine::Progress p) {
    std::lock_guard lock(mu_);
    progress_ = std::move(p);
  }
  // Needs no lock because job_ is set in the constructor and never changed.
  const engine::Job& Job() const { return job_; }
  // The first bytes are stored: the figures change and the waiting caller hears of it.
  void StoreFirst(engine::Progress p) {
    // The callback is taken out under the lock but called after its release: it may come back into
    // Progress, which locks the same non-recursive mutex.
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      progress_ = std::move(p);
      fn = std::move(onFirst_);
    }
    // With no callback registered only the figures change. Tests therefore wait for FirstAsked
    // before they call StoreFirst.
    if (fn) fn();
  }
  void OnFirstBytes(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    onFirst_ = std::move(fn);
    firstAsked_.Set();
  }
  const base::Signal& FirstAsked() const { return firstAsked_; }

  // The text is predictable, "state:t1" for task t1, so a test can recognise it in the State of a
  // later job or in the store.
  base::Result<std::string> Checkpoint() override {
    ++checkpoints_;
    return "state:" + job_.TaskID;
  }
  int Checkpoints() const { return checkpoints_.load(); }
  const base::Signal& Done() const override { return done_; }
  engine::Progress Progress() const override {
    // Counted so that a test can tell when a sample has been taken. The counter is mutable because
    // this method is const.
    ++progressCalls_;
    std::lock_guard lock(mu_);
    return progress_;
  }
  int ProgressCalls() const { return progressCalls_.load(); }
  void SetLimit(std::int64_t limit) override {
    std::lock_guard lock(mu_);
    limits_.push_back(limit);
  }
  std::vector<std::int64_t> Limits() const {
    std::lock_guard lock(mu_);
    return limits_;
  }
  bool RestartOnLimit() const override { return restarts_; }
  // Keeps nullopt, which stands for every file, apart from an empty list, which stands for none.
  base::Error SelectFiles(const std::optional<std::vector<int>>& indexes) override {
    std::lock_guard lock(mu_);
    selections_.push_back(indexes);
    return {};
  }
  std::vector<std::optional<std::vector<int>>> Selections() const {
    std::lock_guard lock(mu_);
    return selections_;
  }
  // Written without the lock, which holds because scriptEngine sets it before Start hands the
  // transfer to the scheduler.
  bool restarts_ = false;
  base::Error Wait() override {
    // Waits before taking mu_: End needs that mutex to set done_, so holding it here would block
    // both for good.
    done_.Wait();
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  engine::Job job_;
  std::atomic<int> checkpoints_{0};
  mutable std::atomic<int> progressCalls_{0};
  // Guards progress_, err_, limits_, selections_ and onFirst_, which the test and the scheduler's
  // threads both touch. The counters are atomic instead.
  mutable std::mutex mu_;
  engine::Progress progress_;
  base::Error err_;
  std::vector<std::int64_t> limits_;
  std::vector<std::optional<std::vector<int>>> selections_;
  base::Signal done_;
  std::function<void()> onFirst_;
  base::Signal firstAsked_;
  base::AfterFuncStop stop_;
};

// An engine whose starts the test scripts and counts.
class scriptEngine final : public engine::Engine {
 public:
  explicit scriptEngine(std::string name) : name_(std::move(name)) {}

  // Decides each start: an error fails it, none gives a running transfer.
  std::function<base::Error(const engine::Job&)> fail;
  // This and restartOnLimit are read at each start without a lock. Set them before a task can
  // start; a change affects later transfers only.
  bool ignoreCancel = false;
  bool restartOnLimit = false;
  // The figures a new transfer starts with, when set.
  std::function<engine::Progress(const engine::Job&)> progress;
  // Noted with each start.
  std::atomic<bool> released{false};

  std::string Name() const override { return name_; }
  base::Result<std::shared_ptr<engine::Transfer>> Start(const base::Context& ctx, const engine::Job& job) override {
    // The script runs before the lock is taken, so it may call this engine's own accessors without
    // deadlocking.
    base::Error err = fail ? fail(job) : base::Error{};
    std::lock_guard lock(mu_);
    // Recorded whether or not the start fails, so Starts counts failed attempts too. marks_ grows
    // in step, and index i in both means the same start.
    jobs_.push_back(job);
    marks_.push_back(released.load());
    std::shared_ptr<fakeTransfer> t;
    if (!err) {
      t = std::make_shared<fakeTransfer>(ctx, job, ignoreCancel);
      t->restarts_ = restartOnLimit;
      // The figures are in place before the scheduler or Of can see the transfer.
      if (progress) t->SetProgress(progress(job));
      // Shared ownership lets a test still query a transfer after the scheduler has let go of it.
      // Failed starts leave no entry here.
      transfers_.push_back(t);
    }
    if (err) return base::Fail(err);
    return std::shared_ptr<engine::Transfer>(t);
  }

  std::size_t Starts() {
    std::lock_guard lock(mu_);
    return jobs_.size();
  }
  std::vector<engine::Job> Jobs() {
    std::lock_guard lock(mu_);
    return jobs_;
  }
  std::vector<bool> Marks() {
    std::lock_guard lock(mu_);
    return marks_;
  }
  // The last transfer started for the task.
  std::shared_ptr<fakeTransfer> Of(const std::string& id) {
    std::lock_guard lock(mu_);
    // Searched from the back, so after a restart this gives the newer transfer. A test that still
    // needs the earlier one must keep its pointer beforehand.
    for (auto it = transfers_.rbegin(); it != transfers_.rend(); ++it)
      if ((*it)->Job().TaskID == id) return *it;
    // No start has succeeded for this task. Tests wait on Starts first and then use the result
    // without a check.
    return nullptr;
  }
  std::vector<std::string> StartedIDs() {
    std::vector<std::string> out;
    // Jobs takes the lock and returns a copy, so mu_ must not be locked here as well.
    for (const auto& j : Jobs()) out.push_back(j.TaskID);
    return out;
  }

 private:
  std::string name_;
  std::mutex mu_;
  std::vector<engine::Job> jobs_;
  std::vector<bool> marks_;
  std::vector<std::shared_ptr<fakeTransfer>> transfers_;
};

base::Error HTTPStatus(int status) { return model::Errorf(model::code::kHTTPStatus, {{"Status", status}}); }

class RunTest : public SchedulerTest {
 protected:
  void SetUp() override {
    hold = false;
    // Captures this, so http, ftp and more are read when the function runs, not now. Replacing
    // http or setting more between Shut and Open therefore takes effect.
    tune = [this](Options& o) {
      o.Engines = {{"http", http}, {"ftp", ftp}};
      o.MaxActive = 3;
      // Applied last, so a test's own settings override the engines and the limit of 3 above.
      if (more) more(o);
    };
    Open();
  }

  std::string Status(const std::string& id) {
    auto t = s->Task(id);
    // The placeholder matches no status the tests compare with, so a missing task fails a check or
    // keeps Until waiting instead of dereferencing an empty result.
    return t ? t->Status : "<gone>";
  }
  std::vector<std::string> Statuses() {
    std::vector<std::string> out;
    for (const auto& t : s->Tasks()) out.push_back(t.Status);
    return out;
  }

  // The engines belong to the fixture, not to the scheduler, so their counts carry on across Shut
  // and Open.
  std::shared_ptr<scriptEngine> http = std::make_shared<scriptEngine>("http");
  std::shared_ptr<scriptEngine> ftp = std::make_shared<scriptEngine>("ftp");
  std::function<void(Options&)> more;
};

TEST_F(RunTest, AtMostTheActiveLimitRunInQueueOrder) {
  for (const char* id : {"t1", "t2", "t3", "t4", "t5"}) ASSERT_TRUE(Add(NewTask(id)));
  EXPECT_THAT(Statuses(), ElementsAre("downloading", "downloading", "downloading", "queued", "queued"));
  // The status changes in Add, but the engine is started separately, so its count has to be waited
  // for.
  ASSERT_TRUE(Until([&] { return http->Starts() == 3; }));
  // Compared without order, since three starts in flight together may reach the engine in any
  // sequence.
  EXPECT_THAT(http->StartedIDs(), UnorderedElementsAre("t1", "t2", "t3"));
  const engine::Job job = http->Of("t1")->Job();
  EXPECT_EQ(job.Dir, "/downloads");
  EXPECT_EQ(job.Resource.URL, "https://127.0.0.1/t1");

  // One ends: its file goes through the (empty) pipeline and the fourth starts.
  http->Of("t2")->SetProgress({.Path = "/downloads/report.pdf", .Size = 7, .Downloaded = 7});
  http->Of("t2")->End({});
  ASSERT_TRUE(Until([&] { return Status("t2") == "completed"; }));
  ASSERT_TRUE(Until([&] { return http->Starts() == 4; }));
  // Index 3 is the fourth start. It must be t4 and not t5, as t4 was queued first.
  EXPECT_EQ(http->Jobs()[3].TaskID, "t4");
  EXPECT_THAT(Statuses(), ElementsAre("downloading", "completed", "downloading", "downloading", "queued"));
  const model::Task t2 = *s->Task("t2");
  EXPECT_EQ(t2.Path, "/downloads/report.pdf");
  EXPECT_EQ(t2.Name, "report.pdf");
  EXPECT_EQ(t2.Kind, "doc");
  EXPECT_TRUE(t2.FinishedAt);

  // The completed record reached the store.
  Shut();
  for (const auto& r : Stored())
    if (r.Task.ID == "t2") EXPECT_EQ(r.Task.Status, "completed");
}

TEST_F(RunTest, ATaskScheduledAheadIsPassedOverUntilTheAlarmStartsIt) {
  Shut();
  more = [](Options& o) { o.MaxActive = 1; };
  Open();
  model::Task later = NewTask("later");
  later.StartAt = clock.Now() + 2h;
  ASSERT_TRUE(Add(later));
  ASSERT_TRUE(Add(NewTask("now")));
  // The first task in the queue does not hold the only slot while its start time lies ahead.
  EXPECT_THAT(Statuses(), ElementsAre("queued", "downloading"));
  ASSERT_TRUE(Until([&] { return http->Starts() == 1; }));
  // Frees the slot, so from here on only the start time keeps the other task waiting.
  http->Of("now")->End({});
  ASSERT_TRUE(Until([&] { return Status("now") == "completed"; }));

  clock.Advance(2h - 1min);
  EXPECT_EQ(Status("later"), "queued");
  // Lands exactly on StartAt: 1h59 plus 1min is 2h. The status is then checked without Until, so
  // the alarm must have changed it by the time Advance returns.
  clock.Advance(1min);
  EXPECT_EQ(Status("later"), "downloading");
  ASSERT_TRUE(Until([&] { return http->Starts() == 2; }));
  EXPECT_EQ(http->Jobs()[1].TaskID, "later");
}

TEST_F(RunTest, TransientFailuresAreRetriedAtTheirDelays) {
  http->fail = [](const engine::Job& j) { return HTTPStatus(j.TaskID == "t503" ? 503 : 404); };
  ASSERT_TRUE(Add(NewTask("t404")));
  ASSERT_TRUE(Add(NewTask("t503")));
  // RetryAt is compared exactly, which works because the clock does not move while waiting.
  // Passing nullopt demands that no retry is planned.
  auto failedUntil = [&](const std::string& id, std::optional<base::Time> retry) {
    return Until([&] {
      auto t = s->Task(id);
      return t && t->Status == "failed" && t->RetryAt == retry;
    });
  };
  ASSERT_TRUE(failedUntil("t404", std::nullopt));
  EXPECT_EQ(s->Task("t404")->Err->Code, model::code::kHTTPStatus);
  ASSERT_TRUE(failedUntil("t503", clock.Now() + 10s));
  std::size_t starts = 2;
  // Each pair is the delay to let pass and the delay expected after the next failure. The waits
  // run 10s, 40s and 160s, and the failure after the last one plans no more.
  for (auto [wait, next] : {std::pair{10s, std::optional(40s)}, {40s, std::optional(160s)}, {160s, std::nullopt}}) {
    clock.Advance(wait);
    ++starts;
    ASSERT_TRUE(Until([&] { return http->Starts() == starts; }));
    std::optional<base::Time> at;
    // Computed after the clock has moved, as a new delay counts from the latest failure and not
    // from the first.
    if (next) at = clock.Now() + *next;
    ASSERT_TRUE(failedUntil("t503", at)) << "after " << wait.count() << "s";
  }
  EXPECT_EQ(http->Starts(), 5u);  // 404 once, 503 four times
  EXPECT_EQ(s->Task("t503")->Err->Code, model::code::kHTTPStatus);
}

TEST_F(RunTest, NoAutomaticRetriesWhenSwitchedOff) {
  Shut();
  // A negative count switches automatic retries off, so even a 503, which is retried by default,
  // leaves no RetryAt.
  more = [](Options& o) { o.Retries = -1; };
  Open();
  http->fail = [](const engine::Job&) { return HTTPStatus(503); };
  ASSERT_TRUE(Add(NewTask("t1")));
  ASSERT_TRUE(Until([&] { return Status("t1") == "failed"; }));
  EXPECT_FALSE(s->Task("t1")->RetryAt);
}

TEST_F(RunTest, ANetworkChangeRetriesAWaitingTaskAtOnce) {
  std::atomic<int> calls{0};
  // Only the first start fails. The counter is atomic because the script runs on the scheduler's
  // side while the test waits.
  http->fail = [&](const engine::Job&) { return ++calls == 1 ? model::Errorf(model::code::kNetFailed) : base::Error{}; };
  ASSERT_TRUE(Add(NewTask("t1")));
  ASSERT_TRUE(Until([&] { return Status("t1") == "failed" && s->Task("t1")->RetryAt; }));
  // The clock is never advanced in this test, so the second start can come only from this call.
  s->NetworkChanged();
  EXPECT_EQ(Status("t1"), "downloading");
  ASSERT_TRUE(Until([&] { return http->Starts() == 2; }));
  EXPECT_FALSE(s->Task("t1")->RetryAt);
}

TEST_F(RunTest, SleepAndMeteredHolds) {
  ASSERT_TRUE(Add(NewTask("t1")));
  ASSERT_TRUE(Add(NewTask("t2")));
  ASSERT_TRUE(Until([&] { return http->Starts() == 2; }));

  s->Suspend();
  EXPECT_THAT(Statuses(), ElementsAre("queued", "queued"));
  // The statuses change at once but the transfers end on their own time. This must be seen before
  // Wake, after which Of would return the new transfers.
  ASSERT_TRUE(Until([&] { return http->Of("t1")->Done().IsSet() && http->Of("t2")->Done().IsSet(); }));
  EXPECT_TRUE(base::Is(http->Of("t1")->Wait(), errHeld));

  s->Wake();
  ASSERT_TRUE(Until([&] { return http->Starts() == 4; }));
  ASSERT_TRUE(Until([&] { return Statuses() == std::vector<std::string>{"downloading", "downloading"}; }));

  // Wake does not lift the metered hold: only its release starts them again.
  s->Hold(HoldMetered);
  s->Suspend();
  s->Wake();
  EXPECT_THAT(Statuses(), ElementsAre("queued", "queued"));
  // Set before the release so that starts it causes are marked true. A start that Wake had let
  // through too early would show as false in fifth place.
  http->released = true;
  s->Release(HoldMetered);
  ASSERT_TRUE(Until([&] { return http->Starts() == 6; }));
  EXPECT_THAT(http->Marks(), ElementsAre(false, false, false, false, true, true));
  ASSERT_TRUE(Until([&] { return Statuses() == std::vector<std::string>{"downloading", "downloading"}; }));
}

TEST_F(RunTest, EngineChoiceAndLateResolution) {
  Shut();
  more = [](Options& o) {
    o.Resolve = [](const base::Context&, const model::Task& t) -> base::Result<Resolved> {
      // Returns the task without resources, which must fail it with kHandlerNone.
      if (t.ID == "tnothing") return Resolved{.Task = t};
      model::Task got = t;
      got.Name = "resolved.bin";
      got.BatchID = "tbatch";
      return Resolved{.Task = got, .Resources = {HTTP("https://127.0.0.1/resolved.bin")}};
    };
  };
  Open();
  // The part between "ext:" and the slash, gone.box, must come back as the error's Plugin
  // parameter. This task is paused, while an unserved protocol fails.
  ASSERT_TRUE(s->Add(NewTask("tplugin"), {{.URL = "https://h/a", .Protocol = "http", .Engine = "ext:gone.box/e"}}));
  ASSERT_TRUE(s->Add(NewTask("tmagnet"), {{.URL = "magnet:?xt=urn:btih:00", .Protocol = "magnet"}}));
  ASSERT_TRUE(s->Add(NewTask("tnothing"), {}));
  ASSERT_TRUE(Until([&] { return Status("tplugin") == "paused"; }));
  EXPECT_EQ(s->Task("tplugin")->Err->Code, model::code::kExtEngineOff);
  EXPECT_EQ(s->Task("tplugin")->Err->Params.at("Plugin").Text(), "gone.box");
  ASSERT_TRUE(Until([&] { return Status("tmagnet") == "failed"; }));
  EXPECT_EQ(s->Task("tmagnet")->Err->Code, model::code::kEngineUnavailable);
  EXPECT_EQ(s->Task("tmagnet")->Err->Params.at("Protocol").Text(), "magnet");
  ASSERT_TRUE(Until([&] { return Status("tnothing") == "failed"; }));
  EXPECT_EQ(s->Task("tnothing")->Err->Code, model::code::kHandlerNone);
  EXPECT_FALSE(s->Task("tnothing")->RetryAt);

  ASSERT_TRUE(s->Add(NewTask("tlate"), {}));
  // One start in all: none of the three tasks above reached an engine.
  ASSERT_TRUE(Until([&] { return http->Starts() == 1; }));
  const model::Task t = *s->Task("tlate");
  EXPECT_EQ(t.Name, "resolved.bin");
  EXPECT_EQ(t.BatchID, "tbatch");
  EXPECT_FALSE(t.Unresolved);
  EXPECT_EQ(http->Jobs()[0].Resource.URL, "https://127.0.0.1/resolved.bin");
}

TEST_F(RunTest, ResumeStatesGoOnlyToTheEngineThatTookThem) {
  Shut();
  more = [](Options& o) { o.Connections = 5; };
  // Written while the scheduler is shut, so Open finds both tasks as if left by an earlier run.
  Seed({{.Task = NewTask("t1"), .Seq = 1, .Resources = {HTTP("https://127.0.0.1/t1")}},
        {.Task = NewTask("t2"), .Seq = 2,
         .Resources = {{.URL = "ftp://127.0.0.1/t2", .Protocol = "ftp", .Connections = 4}}}});
  {
    auto st = store::Open(path, clock);
    ASSERT_TRUE(st);
    // t2 was fetched by the web engine before it was routed to another.
    ASSERT_FALSE((*st)->SaveProgress(base::Background(), {{.TaskID = "t1", .Engine = "http", .State = "S1"},
                                                          {.TaskID = "t2", .Engine = "http", .State = "S2"}}));
    // An Error converts to true when it holds a failure, so ASSERT_FALSE on one asserts success. A
    // Result works the other way round.
    ASSERT_FALSE((*st)->Close());
  }
  Open();
  ASSERT_TRUE(Until([&] { return http->Starts() == 1 && ftp->Starts() == 1; }));
  EXPECT_EQ(http->Jobs()[0].State, "S1");
  // t1 gets the 5 from the options, while t2's resource carries its own 4, which wins over them.
  EXPECT_EQ(http->Jobs()[0].Connections, 5);
  // S2 was saved by "http", so the ftp engine must start from nothing and not from a state it did
  // not write.
  EXPECT_EQ(ftp->Jobs()[0].State, "");
  EXPECT_EQ(ftp->Jobs()[0].Connections, 4);

  // A pause takes a checkpoint, which the next start uses and the store keeps.
  ASSERT_FALSE(s->Pause("t1"));
  ASSERT_TRUE(Until([&] { return http->Of("t1")->Done().IsSet(); }));
  ASSERT_FALSE(s->Resume("t1"));
  ASSERT_TRUE(Until([&] { return http->Starts() == 2; }));
  // The checkpoint taken at the pause has replaced S1.
  EXPECT_EQ(http->Jobs()[1].State, "state:t1");
  Shut();
  auto st = store::Open(path, clock);
  ASSERT_TRUE(st);
  auto p = (*st)->LoadProgress(base::Background(), "t1");
  ASSERT_TRUE(p && *p);
  EXPECT_EQ((*p)->State, "state:t1");
  EXPECT_EQ((*p)->Engine, "http");
  EXPECT_FALSE((*st)->Close());
}

TEST_F(RunTest, CheckpointsEveryFiveSecondsOrAfter64MiB) {
  ASSERT_TRUE(Add(NewTask("t1")));
  ASSERT_TRUE(Until([&] { return http->Starts() == 1; }));
  auto t = http->Of("t1");
  // One sample a second: the sampling timer armed, a second passes, the sample taken
  // and the timer armed again.
  ASSERT_TRUE(clock.BlockUntilWaiters(1, 10s));
  // The number of waiters once the sampling timer is armed. Reaching it again later shows that the
  // timer has been set anew.
  const std::size_t armed = clock.Waiters();
  // An ASSERT in this lambda returns from the lambda alone, so the test body goes on after a
  // failure here.
  auto second = [&] {
    // Read before the clock moves, or the sample could be counted already and the wait below would
    // never see a rise.
    const int before = t->ProgressCalls();
    ASSERT_TRUE(clock.BlockUntilWaiters(armed, 10s));
    clock.Advance(kSampleEvery);
    ASSERT_TRUE(Until([&] { return t->ProgressCalls() > before; }));
    ASSERT_TRUE(clock.BlockUntilWaiters(armed, 10s));
  };
  // Past 64 MiB by the first sample: checkpointed at once.
  t->SetProgress({.Size = -1, .Downloaded = kCheckpointBytes});
  second();
  EXPECT_EQ(t->Checkpoints(), 1);
  // Then 12 seconds without more bytes: one checkpoint each 5 seconds, two in all.
  for (int i = 0; i < 12; ++i) second();
  // One from the bytes plus those at 5 and 10 seconds. Two seconds of the next interval have
  // passed, and the samples below make it three and four, so only bytes can cause another
  // checkpoint.
  EXPECT_EQ(t->Checkpoints(), 3);
  // Just short of 64 MiB more in a second does not count; 64 MiB does.
  t->SetProgress({.Size = -1, .Downloaded = 2 * kCheckpointBytes - 1});
  second();
  EXPECT_EQ(t->Checkpoints(), 3);
  t->SetProgress({.Size = -1, .Downloaded = 3 * kCheckpointBytes});
  second();
  EXPECT_EQ(t->Checkpoints(), 4);
}

TEST_F(RunTest, ADownloadThatCompletesAsItIsPausedIsNotLost) {
  // The pause cancels the context but cannot end this transfer, which runs on until End is called
  // below.
  http->ignoreCancel = true;
  ASSERT_TRUE(Add(NewTask("t1")));
  ASSERT_TRUE(Until([&] { return http->Starts() == 1; }));
  ASSERT_FALSE(s->Pause("t1"));
  EXPECT_EQ(Status("t1"), "paused");
  http->Of("t1")->End({});
  // A success that arrives after the pause replaces the paused status.
  ASSERT_TRUE(Until([&] { return Status("t1") == "completed"; }));
}

TEST_F(RunTest, FirstBytesAndTheEndAreShownWithoutWaitingForASample) {
  // One sample passes before the first bytes; then the clock stands still, so only the
  // transfer's own calls can bring the first figures and the end.
  ASSERT_TRUE(Add(NewTask("t1")));
  ASSERT_TRUE(Until([&] { return http->Starts() == 1; }));
  auto tr = http->Of("t1");
  ASSERT_TRUE(tr->FirstAsked().WaitFor(60s));
  ASSERT_TRUE(clock.BlockUntilWaiters(1, 60s));  // the first sample's wait
  clock.Advance(kSampleEvery);
  tr->StoreFirst({.Size = 1000, .Downloaded = 100, .Speed = 50, .Connections = 1});
  ASSERT_TRUE(Until([&] { return s->Task("t1")->Downloaded == 100; }));
  EXPECT_EQ(s->Task("t1")->Size, 1000);
  EXPECT_EQ(Status("t1"), "downloading");

  // The final figures go in before End, since the end is what makes the scheduler read them.
  tr->SetProgress({.Size = 1000, .Downloaded = 1000});
  tr->End({});
  ASSERT_TRUE(Until([&] { return Status("t1") == "completed"; }));
  EXPECT_EQ(s->Task("t1")->Downloaded, 1000);
}

TEST_F(RunTest, SpeedSamplesKeepTheNewestUpToTheLimitAndAreNeverStored) {
  // Samples a client sends along are not the task's: it starts with none.
  model::Task in = NewTask("t1");
  in.History = {7, 7, 7};
  ASSERT_TRUE(Add(in));
  ASSERT_TRUE(Until([&] { return http->Starts() == 1; }));
  // Each also matches an empty list, so this accepts either no samples or only zeros.
  EXPECT_THAT(s->Task("t1")->History, ::testing::Each(0));
  auto tr = http->Of("t1");
  ASSERT_TRUE(tr->FirstAsked().WaitFor(60s));
  tr->StoreFirst({.Size = 1 << 20, .Downloaded = 0, .Connections = 1});
  ASSERT_TRUE(Until([&] { return Status("t1") == "downloading"; }));
  // Two more samples than the history holds, so speeds 1 and 2 drop out and the oldest one left is
  // 3.
  const auto n = static_cast<std::int64_t>(kHistory) + 2;
  for (std::int64_t i = 1; i <= n; ++i) {
    ASSERT_TRUE(clock.BlockUntilWaiters(1, 60s));
    tr->SetProgress({.Size = 1 << 20, .Downloaded = i, .Speed = i, .Connections = 1});
    clock.Advance(kSampleEvery);
    // Speed equals the sample's number, so the last entry shows that exactly this sample has
    // arrived before the clock moves again.
    ASSERT_TRUE(Until([&] {
      auto t = s->Task("t1");
      return t && !t->History.empty() && t->History.back() == i;
    })) << "sample " << i;
  }
  const std::vector<std::int64_t> h = s->Task("t1")->History;
  ASSERT_EQ(h.size(), kHistory);
  EXPECT_EQ(h.front(), 3);
  EXPECT_EQ(h.back(), n);
  Shut();
  auto recs = Stored();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(recs[0].Task.History.empty());
}

TEST_F(RunTest, ALimitChangeRestartsATransferThatAsksForIt) {
  for (bool restarts : {false, true}) {
    SCOPED_TRACE(restarts ? "restarts" : "takes it live");
    Shut();
    // A new engine for each pass, so its starts count from zero. It has to be in place before
    // Open, which hands it to the scheduler.
    http = std::make_shared<scriptEngine>("http");
    http->restartOnLimit = restarts;
    more = [](Options& o) { o.MaxActive = 1; };
    const std::string id = restarts ? "r1" : "l1";
    path = dir.Join(id + ".db").string();  // a queue of its own
    Open();
    ASSERT_TRUE(Add(NewTask(id)));
    ASSERT_TRUE(Add(NewTask(id + "-next")));
    ASSERT_TRUE(Until([&] { return http->Starts() == 1; }));
    // Kept from here because after the restart Of returns the second transfer, while the first
    // one's end is still to be checked.
    auto first = http->Of(id);
    ASSERT_FALSE(s->SetLimit(id, 4096));
    if (!restarts) {
      // The engine may still be starting it: the scheduler hands the limit over as
      // soon as the transfer is its own.
      ASSERT_TRUE(Until([&] { return !first->Limits().empty(); }));
      EXPECT_THAT(first->Limits(), ElementsAre(4096));
      EXPECT_FALSE(first->Done().IsSet());
      continue;
    }
    // Started again at once with the new limit, keeping its slot: t2 still waits.
    ASSERT_TRUE(Until([&] { return http->Starts() == 2; }));
    EXPECT_EQ(http->Jobs()[1].TaskID, id);
    EXPECT_EQ(http->Jobs()[1].Limit, 4096);
    EXPECT_EQ(http->Jobs()[1].State, "state:" + id);
    EXPECT_TRUE(base::Is(first->Wait(), errRestart));
    EXPECT_EQ(Status(id), "downloading");
    // The waiting task is r1-next in this pass. A restart that gave up the slot would have let it
    // start.
    EXPECT_EQ(Status(id + "-next"), "queued");
  }
}

TEST_F(RunTest, CloseStopsTransfersAndTheTaskComesBackQueued) {
  ASSERT_TRUE(Add(NewTask("t1")));
  ASSERT_TRUE(Until([&] { return http->Starts() == 1; }));
  Shut();
  auto recs = Stored();
  ASSERT_EQ(recs.size(), 1u);
  // Closing stops the transfer but leaves the stored status as it was, which tells the next run to
  // start the task again.
  EXPECT_EQ(recs[0].Task.Status, "downloading");
  Open();
  ASSERT_TRUE(Until([&] { return http->Starts() == 2; }));
  EXPECT_EQ(http->Jobs()[1].State, "state:t1");
}

TEST_F(RunTest, LoweringTheActiveLimitSendsTheLaterOnesBackToTheQueue) {
  for (const char* id : {"t1", "t2", "t3"}) ASSERT_TRUE(Add(NewTask(id)));
  ASSERT_TRUE(Until([&] { return http->Starts() == 3; }));
  // Zero is raised to one, so t1, the first in the queue, keeps running and the other two give
  // way.
  s->SetMaxActive(0);  // at least one
  EXPECT_THAT(Statuses(), ElementsAre("downloading", "queued", "queued"));
  // Wait blocks until each transfer has ended, so no Until is needed first.
  for (const char* id : {"t2", "t3"}) EXPECT_TRUE(base::Is(http->Of(id)->Wait(), errRequeued)) << id;
  EXPECT_FALSE(http->Of("t1")->Done().IsSet());

  // As slots free up they start again from their checkpoints, in queue order.
  http->Of("t1")->SetProgress({.Path = "/downloads/one", .Size = 1, .Downloaded = 1});
  http->Of("t1")->End({});
  ASSERT_TRUE(Until([&] { return http->Starts() == 4; }));
  EXPECT_EQ(http->Jobs()[3].TaskID, "t2");
  EXPECT_EQ(http->Jobs()[3].State, "state:t2");
  EXPECT_EQ(Status("t3"), "queued");
  s->SetMaxActive(3);
  ASSERT_TRUE(Until([&] { return http->Starts() == 5; }));
  EXPECT_EQ(http->Jobs()[4].TaskID, "t3");
  EXPECT_EQ(http->Jobs()[4].State, "state:t3");
}

TEST_F(RunTest, ATorrentsFilesByKindAndByChoice) {
  Shut();
  auto bt = std::make_shared<scriptEngine>("magnet");
  more = [bt](Options& o) { o.Engines["magnet"] = bt; };
  // Set before Open because each start reads it without the engine's lock.
  bt->progress = [](const engine::Job& job) {
    engine::Progress p{.Path = "/downloads/" + job.TaskID, .Size = 30, .Downloaded = 5};
    if (job.TaskID == "videos") {
      p.Files = {{.Path = "a/1.mkv", .Size = 10}, {.Path = "a/2.mp4", .Size = 10}, {.Path = "a/3.webm", .Size = 10}};
    } else {
      // Only index 1 is a video here, which makes it the single file that the "video" kind should
      // pick.
      p.Files = {{.Path = "a/1.txt", .Size = 10}, {.Path = "a/2.mkv", .Size = 10}, {.Path = "a/3.iso", .Size = 10}};
    }
    return p;
  };
  Open();
  auto torrent = [&](const char* id, std::optional<std::vector<std::int64_t>> select) {
    model::Task t = NewTask(id);
    t.Options = {{"kinds", {"video"}}};
    model::Resource r{.URL = std::string("magnet:?xt=urn:btih:") + id, .Protocol = "magnet"};
    r.Select = std::move(select);
    return s->Add(std::move(t), {r});
  };
  ASSERT_TRUE(torrent("mixed", std::nullopt));
  ASSERT_TRUE(torrent("videos", std::nullopt));
  // Index 0 is a .txt file, so this choice conflicts with the kind and shows that the user's own
  // choice stands.
  ASSERT_TRUE(torrent("chosen", std::vector<std::int64_t>{0}));
  ASSERT_TRUE(Until([&] { return bt->Starts() == 3; }));
  // One video among three: that one file, handed to the running transfer.
  ASSERT_TRUE(Until([&] { return !bt->Of("mixed")->Selections().empty(); }));
  EXPECT_THAT(bt->Of("mixed")->Selections(), ElementsAre(Optional(ElementsAre(1))));
  // Every file a video, or chosen by the user already: nothing is chosen.
  for (const char* id : {"videos", "chosen"}) {
    // Once files show on the task, the scheduler has taken in the figures and so has had its
    // chance to choose.
    ASSERT_TRUE(Until([&] { return !s->Task(id)->Files.empty(); })) << id;
  }
  // A later sample chooses nothing again.
  clock.Advance(kSampleEvery);
  clock.Advance(kSampleEvery);
  EXPECT_THAT(bt->Of("mixed")->Selections(), ElementsAre(Optional(ElementsAre(1))));
  for (const char* id : {"videos", "chosen"}) EXPECT_TRUE(bt->Of(id)->Selections().empty()) << id;

  // A live choice reaches the transfer.
  ASSERT_FALSE(s->SelectFiles("videos", std::vector<int>{2}));
  EXPECT_THAT(bt->Of("videos")->Selections(), ElementsAre(Optional(ElementsAre(2))));

  // Completed with the kinds' pick; choosing an unfinished file fetches it in place.
  engine::Progress done = bt->progress(bt->Of("mixed")->Job());
  // Only 10 of 30 are downloaded, yet the task completes, because the one file picked is finished.
  done.Downloaded = 10;
  done.Files[1].Done = 10;
  bt->Of("mixed")->SetProgress(done);
  bt->Of("mixed")->End({});
  ASSERT_TRUE(Until([&] { return Status("mixed") == "completed"; }));
  // File 1 is already finished, so there is nothing to fetch and no new start. Adding file 0 below
  // does cause one.
  ASSERT_FALSE(s->SelectFiles("mixed", std::vector<int>{1}));
  EXPECT_EQ(Status("mixed"), "completed");
  ASSERT_FALSE(s->SelectFiles("mixed", std::vector<int>{0, 1}));
  ASSERT_TRUE(Until([&] { return bt->Starts() == 4; }));
  const engine::Job again = bt->Jobs()[3];
  EXPECT_EQ(again.TaskID, "mixed");
  EXPECT_THAT(again.Resource.Select, Optional(ElementsAre(0, 1)));
  EXPECT_EQ(s->Task("mixed")->Path, "/downloads/mixed");

  // Every file, chosen on a running torrent, reaches it as every file, not as none.
  ASSERT_FALSE(s->SelectFiles("videos", std::nullopt));
  EXPECT_EQ(bt->Of("videos")->Selections().back(), std::nullopt);
  // No file stays no file across a pause and a resume.
  ASSERT_FALSE(s->Pause("chosen"));
  ASSERT_TRUE(Until([&] { return bt->Of("chosen")->Done().IsSet(); }));
  // Made while no transfer runs, so the choice has to be kept with the task's resource and handed
  // over at the next start.
  ASSERT_FALSE(s->SelectFiles("chosen", std::vector<int>{}));
  ASSERT_FALSE(s->Resume("chosen"));
  ASSERT_TRUE(Until([&] { return bt->Starts() == 5; }));
  EXPECT_EQ(bt->Jobs()[4].TaskID, "chosen");
  // Fails on nullopt as well as on a list with entries, so no file cannot pass for every file.
  EXPECT_THAT(bt->Jobs()[4].Resource.Select, Optional(IsEmpty()));

  Shut();
  for (const auto& r : Stored()) {
    if (r.Task.ID == "videos") {
      EXPECT_EQ(r.Resources.at(0).Select, std::nullopt);
    } else if (r.Task.ID == "chosen") {
      EXPECT_THAT(r.Resources.at(0).Select, Optional(IsEmpty()));
    }
  }
}

// The folder check runs again at each start, before the engine makes the file: a refusal
// fails the task without starting its engine, and is not retried.
TEST_F(RunTest, AFolderRefusedAtTheStartFailsTheTask) {
  Shut();
  std::atomic<bool> refuse{true};
  more = [&](Options& o) {
    // Only the task named "out" is refused, and refuse is atomic because the check can run while
    // the test changes it.
    o.CheckDir = [&](const model::Task& t) -> base::Error {
      if (t.ID == "out" && refuse.load()) return model::Errorf(model::code::kTaskSaveDir, {{"Dir", t.SaveDir}});
      return {};
    };
  };
  Open();
  ASSERT_TRUE(Add(NewTask("out")));
  ASSERT_TRUE(Add(NewTask("in")));
  ASSERT_TRUE(Until([&] { return Status("out") == "failed" && http->Starts() == 1; }));
  const model::Task out = *s->Task("out");
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Err->Code, model::code::kTaskSaveDir);
  EXPECT_EQ(out.Err->Params.at("Dir").Text(), "/downloads");
  EXPECT_FALSE(out.RetryAt);
  // The refused task never reached the engine, so the one start belongs to "in".
  EXPECT_THAT(http->StartedIDs(), ElementsAre("in"));
  // Allowed again, a retry by the user starts it.
  refuse = false;
  ASSERT_FALSE(s->Resume("out"));
  ASSERT_TRUE(Until([&] { return http->Starts() == 2; }));
  EXPECT_EQ(http->Jobs()[1].TaskID, "out");
}

// The end of the work is told once the last transfer has ended, and after a removal while
// nothing runs.
TEST_F(RunTest, TheEndOfTheWorkIsTold) {
  Shut();
  std::atomic<int> told{0};
  more = [&](Options& o) { o.Settled = [&] { ++told; }; };
  Open();
  ASSERT_TRUE(Add(NewTask("t1")));
  ASSERT_TRUE(Add(NewTask("t2")));
  ASSERT_TRUE(Until([&] { return http->Starts() == 2; }));
  http->Of("t1")->End({});
  ASSERT_TRUE(Until([&] { return Status("t1") == "completed"; }));
  // t1 is done but t2 still holds a transfer, so the work has not ended.
  EXPECT_EQ(told.load(), 0) << "told while t2 still runs";
  http->Of("t2")->End(model::Errorf(model::code::kHTTPStatus, {{"Status", 404}}));
  ASSERT_TRUE(Until([&] { return told.load() == 1; }));
  EXPECT_EQ(Status("t2"), "failed");

  ASSERT_FALSE(s->Remove("t1", false));
  // Read without Until: the call comes before Remove returns.
  EXPECT_EQ(told.load(), 2);
  // A removal while something runs is not the end of the work.
  ASSERT_TRUE(Add(NewTask("t3")));
  ASSERT_TRUE(Until([&] { return http->Starts() == 3; }));
  ASSERT_FALSE(s->Remove("t2", false));
  EXPECT_EQ(told.load(), 2);
  // Its transfer's end and the removal both see that nothing runs any more.
  ASSERT_FALSE(s->Remove("t3", false));
  // At least 3 and not exactly 3, since either the removal or the transfer's end may tell first
  // and the other may add a fourth.
  EXPECT_TRUE(Until([&] { return told.load() >= 3; }));
}

}  // namespace
}  // namespace wendloft::scheduler
