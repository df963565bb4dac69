// Post-processing of finished downloads: the steps' reports and password prompts,
// their answers, the end of a run by removal or shutdown, remote completion and the
// installer-signature checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/path.h"
#include "core/scheduler/fixture.h"
#include "core/scheduler/scheduler.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::scheduler {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls every 2 ms for up to 60 s. The tests use it because the scheduler does its work on other
// threads, and a fixed sleep would be either slow or flaky.
bool Until(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A transfer that has already fetched everything.
class doneTransfer final : public engine::Transfer {
 public:
  // Done is set in the constructor, so whoever waits on the transfer finds it finished from the
  // start.
  explicit doneTransfer(engine::Progress p) : p_(std::move(p)) { done_.Set(); }
  base::Result<std::string> Checkpoint() override { return std::string(); }
  const base::Signal& Done() const override { return done_; }
  engine::Progress Progress() const override { return p_; }
  void SetLimit(std::int64_t) override {}
  base::Error Wait() override { return {}; }

 private:
  engine::Progress p_;
  base::Signal done_;
};

// Finishes every job at once: the file the test put at the wanted name, or for a
// resource kept remotely no file at all.
class doneEngine final : public engine::Engine {
 public:
  std::string Name() const override { return "http"; }
  base::Result<std::shared_ptr<engine::Transfer>> Start(const base::Context&, const engine::Job& job) override {
    // Five bytes, the length of the "hello" that Download() writes.
    engine::Progress p{.Size = 5, .Downloaded = 5};
    // The engine writes nothing itself, so the file must already exist under this name when the
    // task is added. For a remote resource the path stays empty.
    if (job.Resource.Remote.empty()) p.Path = job.Dir + "/" + job.Name;
    return std::shared_ptr<engine::Transfer>(std::make_shared<doneTransfer>(std::move(p)));
  }
};

using stepFunc = std::function<base::Error(const base::Context&, postproc::Job&)>;

// Turns a lambda into a step. The lambda runs on a scheduler thread, so whatever it shares with
// the test needs a lock or must be read only after the run.
class funcStep final : public postproc::Step {
 public:
  funcStep(std::string name, stepFunc fn) : name_(std::move(name)), fn_(std::move(fn)) {}
  std::string_view Name() const override { return name_; }
  base::Error Run(const base::Context& ctx, postproc::Job& job) override { return fn_(ctx, job); }

 private:
  std::string name_;
  stepFunc fn_;
};

// A signature checker that holds every check until the test lets it go, and notes
// how many run at once.
class gatedSigner {
 public:
  std::optional<model::Signature> Check(const base::Context& ctx, const std::string& path) {
    std::unique_lock lock(mu_);
    ++started_;
    // Counts itself and updates the peak in one go under the lock, so most_ is exact.
    most_ = std::max(most_, ++running_);
    while (permits_ == 0 && !ctx.Done().IsSet()) cv_.wait_for(lock, 5ms);
    --running_;
    // A check ended by cancellation may find no permit to take, and the count must not go
    // negative. Such a check still returns a valid signature, so a test can tell whether the
    // scheduler discards it.
    if (permits_ > 0) --permits_;
    ++returned_;
    return model::Signature{.Status = std::string(model::kSignatureValid), .Signer = base::Base(path)};
  }
  // Permits add up and are kept until used, so a check that starts after Let() passes straight
  // through.
  void Let(int n) {
    std::lock_guard lock(mu_);
    permits_ += n;
    cv_.notify_all();
  }
  int Started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  int Running() {
    std::lock_guard lock(mu_);
    return running_;
  }
  int Most() {
    std::lock_guard lock(mu_);
    return most_;
  }
  int Returned() {
    std::lock_guard lock(mu_);
    return returned_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int started_ = 0, running_ = 0, most_ = 0, returned_ = 0, permits_ = 0;
};

// What the bus delivered, in order.
class recorder {
 public:
  explicit recorder(event::Bus& bus) {
    // The callback may run on another thread than the test's, hence the lock around got_.
    stop_ = bus.Subscribe([this](const event::Event& e) {
      std::lock_guard lock(mu_);
      got_.push_back(e);
    });
  }
  // Ends the subscription once everything published so far is delivered.
  std::vector<event::Event> Stop() {
    // Called without the lock: it waits for deliveries, and each delivery needs mu_ to finish.
    stop_();
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::vector<event::Event> got_;
  event::Cancel stop_;
};

class PostTest : public SchedulerTest {
 protected:
  void SetUp() override {
    hold = false;
    // tune reads steps and more through this, so a test can change them after this function has
    // run. Steps take effect with the next Resolve, but more only with the next Open().
    tune = [this](Options& o) {
      o.Engines = {{"http", std::make_shared<doneEngine>()}};
      o.Post.Resolve = [this] {
        // Resolve is called from the scheduler while the test may be in Steps(), so both lock
        // stepsMu.
        std::lock_guard lock(stepsMu);
        return steps;
      };
      // Applied last, so a test's own options win over the ones above.
      if (more) more(o);
    };
    Open();
  }

  void Steps(postproc::StepList list) {
    std::lock_guard lock(stepsMu);
    steps = std::move(list);
  }

  // Adds a task whose download is the file written now in the save folder.
  void Download(const std::string& id, const std::string& name) {
    // The file is written before the task is added, because the engine reports it as finished at
    // once.
    dir.WriteFile("downloads/" + name, "hello");
    model::Task t = NewTask(id);
    t.SaveDir = saveDir;
    model::Resource r = HTTP(t.Input);
    r.Filename = name;
    ASSERT_TRUE(s->Add(std::move(t), {r}));
  }

  // Gives a plain string for a missing task too, so that predicates can compare it without a
  // check.
  std::string Status(const std::string& id) {
    auto t = s->Task(id);
    return t ? t->Status : "<gone>";
  }
  std::optional<model::PostState> Post(const std::string& id) {
    auto t = s->Task(id);
    return t ? t->Post : std::nullopt;
  }
  // The wrong flag tells a first prompt from one repeated after a bad password, which lets a test
  // wait for exactly the next prompt.
  bool Asking(const std::string& id, bool wrong) {
    auto p = Post(id);
    return p && p->Phase == model::kPostPassword && p->Wrong == wrong;
  }
  // Reads through a separate store, so it shows what reached the file. Call Shut() first: queued
  // writes are flushed there.
  std::optional<store::Record> StoredTask(const std::string& id) {
    for (auto& r : Stored())
      if (r.Task.ID == id) return r;
    return std::nullopt;
  }

  // Uses dir from the base fixture, which is constructed before this member.
  const std::string saveDir = dir.Join("downloads").string();
  std::mutex stepsMu;
  postproc::StepList steps;
  std::function<void(Options&)> more;
};

// The answers a prompting step received, and what ended its prompt otherwise.
struct prompts {
  std::mutex mu;
  std::vector<postproc::PasswordAnswer> answers;
  base::Error err;
  int runs = 0;

  // A skip shows as "<skip>", so the order of passwords and skips can be compared as one list.
  std::vector<std::string> Got() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& a : answers) out.push_back(a.Skip ? "<skip>" : a.Password);
    return out;
  }
  base::Error Err() {
    std::lock_guard lock(mu);
    return err;
  }
  int Runs() {
    std::lock_guard lock(mu);
    return runs;
  }
  // An extract step that asks until it gets "right" or a skip; a wrong one asks again.
  std::shared_ptr<postproc::Step> Step() {
    return std::make_shared<funcStep>("extract", [this](const base::Context& ctx, postproc::Job& job) -> base::Error {
      {
        std::lock_guard lock(mu);
        ++runs;
      }
      bool wrong = false;
      for (;;) {
        // Asked without holding mu, because the wait is open-ended and the test calls Runs() and
        // Err() meanwhile.
        auto a = job.Report->Password(ctx, "extract", "a.zip", wrong);
        std::lock_guard lock(mu);
        if (!a) {
          err = a.error();
          return a.error();
        }
        answers.push_back(*a);
        // A skip ends the step without an error, so the task completes just as with the right
        // password.
        if (a->Skip || a->Password == "right") return {};
        wrong = true;
      }
    });
  }
};

TEST_F(PostTest, APasswordPromptTakesAnswersUntilASkip) {
  prompts p;
  Steps({p.Step()});
  Download("p", "a.zip");
  ASSERT_TRUE(Until([&] { return Asking("p", false); }));
  const model::PostState asked = *Post("p");
  EXPECT_EQ(asked.Step, "extract");
  EXPECT_EQ(asked.Name, "a.zip");
  EXPECT_EQ(Status("p"), model::kStatusPostProcessing);

  ASSERT_FALSE(s->AnswerPost("p", "nope", false));
  // Waiting for wrong to be true makes sure that the step has taken "nope" and asked again.
  // Otherwise the skip could arrive before the second prompt exists.
  ASSERT_TRUE(Until([&] { return Asking("p", true); }));
  EXPECT_EQ(Post("p")->Name, "a.zip");

  ASSERT_FALSE(s->AnswerPost("p", "", true));
  ASSERT_TRUE(Until([&] { return Status("p") == model::kStatusCompleted; }));
  EXPECT_FALSE(Post("p"));
  EXPECT_EQ(p.Got(), (std::vector<std::string>{"nope", "<skip>"}));

  // No prompt waits any more; an unknown task is not found.
  base::Error late = s->AnswerPost("p", "right", false);
  ASSERT_EQ(model::CodeOf(late), model::code::kTaskBadState);
  auto e = model::ErrorOf(late);
  EXPECT_EQ(e->Params.at("From").Text(), "completed");
  EXPECT_EQ(e->Params.at("To").Text(), "password");
  base::Error missing = s->AnswerPost("nobody", "", true);
  ASSERT_EQ(model::CodeOf(missing), model::code::kTaskNotFound);
  EXPECT_EQ(model::ErrorOf(missing)->Params.at("ID").Text(), "nobody");

  // A queued task has no prompt either.
  s->Hold(HoldMetered);
  // With the hold in place the task stays queued. Without it the engine would finish the task at
  // once and the state checked below would depend on timing.
  ASSERT_TRUE(Add(NewTask("q")));
  base::Error queued = s->AnswerPost("q", "", true);
  ASSERT_EQ(model::CodeOf(queued), model::code::kTaskBadState);
  EXPECT_EQ(model::ErrorOf(queued)->Params.at("From").Text(), "queued");
}

TEST_F(PostTest, OnlyTheFirstOfTwoAnswersReachesTheStep) {
  prompts p;
  // Keeps the step running after it has its answer, so that the second answer meets a task still
  // in post-processing.
  base::Signal finish;
  auto ask = std::make_shared<funcStep>("extract", [&](const base::Context& ctx, postproc::Job& job) -> base::Error {
    auto a = job.Report->Password(ctx, "extract", "a.zip", false);
    if (!a) return a.error();
    {
      std::lock_guard lock(p.mu);
      p.answers.push_back(*a);
    }
    (void)finish.Wait(ctx);
    return {};
  });
  Steps({ask});
  Download("p", "a.zip");
  ASSERT_TRUE(Until([&] { return Asking("p", false); }));
  ASSERT_FALSE(s->AnswerPost("p", "first", false));
  // Dropped while the first waits in the prompt, refused once the prompt has ended.
  base::Error second = s->AnswerPost("p", "second", false);
  // Either outcome is right, depending on whether the step's thread has already left the prompt.
  // What matters is that "second" never reaches the step.
  if (second) EXPECT_EQ(model::CodeOf(second), model::code::kTaskBadState);
  finish.Set();
  ASSERT_TRUE(Until([&] { return Status("p") == model::kStatusCompleted; }));
  EXPECT_EQ(p.Got(), (std::vector<std::string>{"first"}));
}

TEST_F(PostTest, RemovalEndsAWaitingPromptAndNothingMoreIsWritten) {
  prompts p;
  Steps({p.Step()});
  Download("p", "a.zip");
  ASSERT_TRUE(Until([&] { return Asking("p", false); }));
  ASSERT_FALSE(s->Remove("p", false));
  // Removal returns without waiting for the step, so the test waits until the step has seen its
  // prompt end.
  ASSERT_TRUE(Until([&] { return static_cast<bool>(p.Err()); }));
  EXPECT_TRUE(base::Is(p.Err(), base::ErrCanceled)) << p.Err().Text();
  EXPECT_FALSE(s->Task("p"));
  // Closing writes what is queued, so a late write by the ended run would show up in the store.
  Shut();
  EXPECT_FALSE(StoredTask("p"));
  EXPECT_TRUE(p.Got().empty());
}

TEST_F(PostTest, ClosingDuringPostProcessingRunsItAgainAtTheNextStart) {
  prompts p;
  Steps({p.Step()});
  Download("p", "a.zip");
  ASSERT_TRUE(Until([&] { return Asking("p", false); }));
  // Closes the scheduler with the prompt open. The step's error can be read right after, as its
  // thread has been joined.
  Shut();
  EXPECT_TRUE(base::Is(p.Err(), base::ErrCanceled)) << p.Err().Text();
  auto stored = StoredTask("p");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Task.Status, model::kStatusPostProcessing);
  // The prompt belongs to the run that was waiting, so it is not in the stored record. The next
  // run makes its own.
  EXPECT_FALSE(stored->Task.Post);

  Open();
  ASSERT_TRUE(Until([&] { return Asking("p", false); }));
  // One run before closing and one after: the steps start over from the beginning.
  EXPECT_EQ(p.Runs(), 2);
  ASSERT_FALSE(s->AnswerPost("p", "right", false));
  ASSERT_TRUE(Until([&] { return Status("p") == model::kStatusCompleted; }));
  Shut();
  EXPECT_EQ(StoredTask("p")->Task.Status, model::kStatusCompleted);
}

TEST_F(PostTest, ResumeIsRefusedWhilePostProcessingRuns) {
  prompts p;
  Steps({p.Step()});
  Download("p", "a.zip");
  ASSERT_TRUE(Until([&] { return Asking("p", false); }));
  base::Error err = s->Resume("p");
  ASSERT_EQ(model::CodeOf(err), model::code::kTaskBadState);
  EXPECT_EQ(model::ErrorOf(err)->Params.at("From").Text(), "post_processing");
  EXPECT_EQ(model::CodeOf(s->Pause("p")), model::code::kTaskBadState);
  // Neither refused call may disturb the prompt, so it must still be open and take an answer.
  EXPECT_TRUE(Asking("p", false));
  ASSERT_FALSE(s->AnswerPost("p", "", true));
  ASSERT_TRUE(Until([&] { return Status("p") == model::kStatusCompleted; }));
}

TEST_F(PostTest, ProgressIsAnnouncedAtMostEveryQuarterSecondAndAtEachNewUnit) {
  std::optional<model::PostState> midway;
  auto report = std::make_shared<funcStep>("extract", [&](const base::Context&, postproc::Job& job) -> base::Error {
    // The two marker events bracket the reports. Changes of status before and after the step
    // publish TaskChanged as well and must not be counted.
    bus.Publish({.Kind = event::Kind::SettingsChanged, .TaskID = "begin"});
    job.Report->Progress("extract", "a.zip", 0, 600);
    for (int i = 1; i <= 60; ++i) {
      // The fake clock moves 10 ms per report. Report 25 is at 250 ms and is announced, then
      // report 50 at 500 ms. The last one at 600 ms is only 100 ms later and stays silent.
      clock.Advance(10ms);
      job.Report->Progress("extract", "a.zip", i * 10, 600);
      // Report 30 comes at 300 ms, between two announcements, so seeing 300 of 600 here proves
      // that silent reports are stored too. Reading the task from inside a step works because the
      // steps run without the scheduler's lock.
      if (i == 30) midway = Post("p");
    }
    clock.Advance(10ms);
    // Only 110 ms after the last announcement, but nothing is done yet, so it is announced at
    // once.
    job.Report->Progress("extract", "b.zip", 0, 0);
    bus.Publish({.Kind = event::Kind::SettingsChanged, .TaskID = "end"});
    return {};
  });
  Steps({report});
  recorder rec(bus);
  Download("p", "a.zip");
  ASSERT_TRUE(Until([&] { return Status("p") == model::kStatusCompleted; }));
  // Stop() delivers what is still pending, so the events can be counted without waiting.
  const auto events = rec.Stop();

  // The state is kept at every report, announced or not.
  ASSERT_TRUE(midway);
  EXPECT_EQ(midway->Step, "extract");
  EXPECT_EQ(midway->Phase, model::kPostRunning);
  EXPECT_EQ(midway->Name, "a.zip");
  EXPECT_EQ(midway->Done, 300);
  EXPECT_EQ(midway->Total, 600);
  EXPECT_FALSE(Post("p"));

  auto marker = [&](const char* name) {
    // Events compare as a whole, so the kind must match along with the label in TaskID.
    return std::find(events.begin(), events.end(), event::Event{.Kind = event::Kind::SettingsChanged, .TaskID = name});
  };
  auto begin = marker("begin"), end = marker("end");
  ASSERT_NE(begin, events.end());
  ASSERT_NE(end, events.end());
  // At 0 ms (nothing done), 250 ms, 500 ms, and the next archive's first report.
  EXPECT_EQ(std::count(begin, end, event::Event{.Kind = event::Kind::TaskChanged, .TaskID = "p"}), 4);
}

TEST_F(PostTest, WhatTheStepsLeaveCompletesOrFailsTheTask) {
  auto step = std::make_shared<funcStep>("sort", [&](const base::Context&, postproc::Job& job) -> base::Error {
    // One step serves all four tasks and picks its behaviour by id, so the cases run side by side
    // under the same options.
    const std::string& id = job.Task.ID;
    if (id == "moved") {
      const std::string to = saveDir + "/Documents/moved.txt";
      fs::create_directories(saveDir + "/Documents");
      fs::rename(job.Path, to);
      // A step that moves the file has to say so in job.Path. The task's path and name are taken
      // from there once the run ends.
      job.Path = to;
      job.Extracted = {saveDir + "/x"};
    }
    if (id == "mismatch") return model::Errorf(model::code::kChecksumMismatch, {{"Algo", "sha256"}});
    // A plain error carries no code of the model, so the task reports it as internal, while the
    // checksum error above keeps its own code.
    if (id == "broken") return base::New("no such thing");
    return {};
  });
  Steps({step});
  struct Case {
    const char* id;
    std::string status;
    std::string code;  // of the task's error
    std::string name;
  } cases[] = {
      {"kept", "completed", "", "kept.txt"},
      {"moved", "completed", "", "moved.txt"},
      {"mismatch", "failed", std::string(model::code::kChecksumMismatch), "mismatch.txt"},
      {"broken", "failed", std::string(model::code::kInternal), "broken.txt"},
  };
  for (const Case& c : cases) Download(c.id, std::string(c.id) + ".txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(Until([&] { return Status(c.id) == c.status; }));
    const model::Task t = *s->Task(c.id);
    EXPECT_EQ(t.Name, c.name);
    EXPECT_FALSE(t.RetryAt);  // post-processing failures are not retried
    if (c.code.empty()) {
      EXPECT_FALSE(t.Err);
      EXPECT_TRUE(t.FinishedAt);
      // Completion sets Downloaded to the size the engine gave, which is 5.
      EXPECT_EQ(t.Downloaded, 5);
    } else {
      ASSERT_TRUE(t.Err);
      EXPECT_EQ(t.Err->Code, c.code);
    }
  }
  const model::Task moved = *s->Task("moved");
  EXPECT_EQ(moved.Path, saveDir + "/Documents/moved.txt");
  EXPECT_EQ(moved.Extracted, (std::vector<std::string>{saveDir + "/x"}));
  EXPECT_EQ(s->Task("kept")->Path, saveDir + "/kept.txt");
  EXPECT_EQ(s->Task("mismatch")->Err->Params.at("Algo").Text(), "sha256");
  EXPECT_EQ(s->Task("mismatch")->Path, saveDir + "/mismatch.txt");
}

TEST_F(PostTest, ARemoteDownloadCompletesWithoutStepsOrCheck) {
  gatedSigner signer;
  // SetUp() opened the scheduler before more was set, so it has to be opened again. No Signs
  // filter is given, so nothing but the remote path keeps this .exe from being checked.
  Shut();
  more = [&](Options& o) {
    o.Sign = [&](const base::Context& ctx, const std::string& path) { return signer.Check(ctx, path); };
  };
  Open();
  prompts p;
  Steps({p.Step()});
  model::Task t = NewTask("r");
  // The task brings its path and name along, since the engine reports no path for a remote
  // resource. Both must come through completion unchanged.
  t.Path = "/remote/out.exe";
  t.Name = "out.exe";
  model::Resource res = HTTP(t.Input);
  res.Remote = "job-1";
  ASSERT_TRUE(s->Add(t, {res}));
  ASSERT_TRUE(Until([&] { return Status("r") == model::kStatusCompleted; }));
  const model::Task got = *s->Task("r");
  EXPECT_EQ(got.Path, "/remote/out.exe");
  EXPECT_EQ(got.Name, "out.exe");
  EXPECT_TRUE(got.FinishedAt);
  EXPECT_FALSE(got.Signature);
  EXPECT_EQ(p.Runs(), 0);
  EXPECT_EQ(signer.Started(), 0);
}

class SigningTest : public PostTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp(), which opens the scheduler and so calls more.
    more = [this](Options& o) {
      o.Sign = [this](const base::Context& ctx, const std::string& path) { return signer.Check(ctx, path); };
      o.Signs = [](const std::string& path) { return path.ends_with(".exe") || path.ends_with(".EXE"); };
    };
    PostTest::SetUp();
  }
  std::optional<model::Signature> Signature(const std::string& id) {
    auto t = s->Task(id);
    return t ? t->Signature : std::nullopt;
  }
  // TearDown() closes the scheduler before the members are destroyed, so no check is left using
  // the signer.
  gatedSigner signer;
};

TEST_F(SigningTest, AtMostTwoChecksRunAtOnce) {
  const std::vector<std::string> installers = {"one", "two", "three"};
  Download("one", "one.exe");
  Download("two", "two.exe");
  // An upper-case extension, to go through the filter's other branch. The .zip below matches
  // neither and gets no signature at all.
  Download("three", "Setup.EXE");
  Download("pack", "pack.zip");
  ASSERT_TRUE(Until([&] { return Status("pack") == model::kStatusCompleted; }));
  for (const auto& id : installers) {
    ASSERT_TRUE(Until([&] { return Status(id) == model::kStatusCompleted; })) << id;
    ASSERT_TRUE(Signature(id)) << id;
    // No permit has been given yet, so even the check that is still waiting for a slot already
    // shows as checking.
    EXPECT_EQ(Signature(id)->Status, model::kSignatureChecking) << id;
  }
  EXPECT_FALSE(Signature("pack"));

  ASSERT_TRUE(Until([&] { return signer.Started() == 2; }));
  EXPECT_EQ(signer.Running(), 2);
  EXPECT_EQ(signer.Started(), 2);  // the third waits for a slot
  // One permit ends one check and frees one slot, which the third check must take. The next two
  // permits then finish both that remain.
  signer.Let(1);
  ASSERT_TRUE(Until([&] { return signer.Started() == 3; }));
  signer.Let(2);
  for (const auto& id : installers) {
    ASSERT_TRUE(Until([&] { return Signature(id) && Signature(id)->Status == model::kSignatureValid; })) << id;
    EXPECT_EQ(Signature(id)->Signer, base::Base(s->Task(id)->Path)) << id;
  }
  EXPECT_EQ(signer.Most(), 2);
  Shut();
  for (const auto& id : installers) {
    auto r = StoredTask(id);
    ASSERT_TRUE(r && r->Task.Signature) << id;
    EXPECT_EQ(r->Task.Signature->Status, model::kSignatureValid) << id;
  }
}

TEST_F(SigningTest, AResumeDuringTheCheckDropsItsResult) {
  Download("i", "setup.exe");
  ASSERT_TRUE(Until([&] { return signer.Started() == 1; }));
  // Holds the scheduler first, so that the resumed task stays queued instead of downloading again
  // and starting a second check.
  s->Hold(HoldMetered);
  ASSERT_FALSE(s->Resume("i"));
  EXPECT_EQ(Status("i"), model::kStatusQueued);
  EXPECT_FALSE(Signature("i"));
  signer.Let(1);
  // The signer has now answered "valid" for a task that has moved on. Shut() then lets the
  // scheduler finish handling that answer before the store is read.
  ASSERT_TRUE(Until([&] { return signer.Returned() == 1; }));
  Shut();
  auto r = StoredTask("i");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Task.Status, model::kStatusQueued);
  EXPECT_FALSE(r->Task.Signature);
}


// Closing while two checks run and a third waits: none of them stores a result, the
// tasks keep their "checking" mark, and the next start checks them again.
TEST_F(SigningTest, ClosingDuringChecksStoresNothingAndTheNextStartChecksAgain) {
  const std::vector<std::string> installers = {"a", "b", "c"};
  for (const auto& id : installers) Download(id, id + ".exe");
  ASSERT_TRUE(Until([&] { return signer.Started() == 2; }));
  // The third transfer may still be running when the first two checks start.
  for (const auto& id : installers) {
    // Shut() must not come before all three are completed, or a stored status could still be an
    // earlier one.
    ASSERT_TRUE(Until([&] { return Status(id) == model::kStatusCompleted; })) << id;
  }
  // Closing cancels the two running checks, and the signer still returns "valid" for them. The
  // stored "checking" below shows that the scheduler threw those results away.
  Shut();
  for (const auto& id : installers) {
    auto r = StoredTask(id);
    ASSERT_TRUE(r) << id;
    EXPECT_EQ(r->Task.Status, model::kStatusCompleted) << id;
    ASSERT_TRUE(r->Task.Signature) << id;
    EXPECT_EQ(r->Task.Signature->Status, model::kSignatureChecking) << id;
  }

  Open();
  // The cancelled checks used no permits, so these three are exactly enough for the new round,
  // even if they are given before the checks start.
  signer.Let(3);
  for (const auto& id : installers) {
    ASSERT_TRUE(Until([&] { return Signature(id) && Signature(id)->Status == model::kSignatureValid; })) << id;
  }
  Shut();
  // Read after closing, so the results are known to have reached the file and not just the
  // scheduler's memory.
  for (const auto& id : installers) EXPECT_EQ(StoredTask(id)->Task.Signature->Status, model::kSignatureValid) << id;
}

}  // namespace
}  // namespace wendloft::scheduler
