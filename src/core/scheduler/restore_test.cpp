/*
 * Exercises how a stored queue comes back at start: which failures earn another attempt, what
 * status each stored task returns with, how unfinished signature checks resume, and how secrets
 * move between the database and the credential store. The fixture tests mostly write records or
 * tasks into the store first, open a scheduler on it, and then look at both the tasks in memory
 * and the stored rows, because a restore changes some things in memory only. Options changed
 * through tune have to be set before Open. Time moves only when a test advances the clock, so
 * retry times can be checked to the millisecond.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/sync.h"
#include "core/scheduler/fixture.h"
#include "core/scheduler/scheduler.h"
#include "logx/capture.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::scheduler {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The kind of the argument matters: Transient reads an integer directly, refuses a text, and
// parses a raw JSON number from its text.
std::optional<model::Error> Status(model::Param status) {
  return model::ErrorOf(model::Errorf(model::code::kHTTPStatus, {{"Status", std::move(status)}}));
}
// Carries no parameters, so with kHTTPStatus it gives an error that lacks its Status, which
// Transient must answer with false.
std::optional<model::Error> Code(std::string_view code) { return model::ErrorOf(model::Errorf(code)); }

TEST(TransientTest, Codes) {
  struct Case {
    std::optional<model::Error> err;
    bool want;
  };
  // The JSON values take the strtod path: "5.03e2" parses to 503 and counts as a server error,
  // while "499.5" stays below 500 because nothing is rounded.
  const Case cases[] = {
      {Code(model::code::kNetFailed), true},
      {Status(503), true},
      {Status(500), true},
      {Status(599), true},
      {Status(408), true},
      {Status(429), true},
      {Status(model::Param::JSONValue("503.0")), true},
      {Status(model::Param::JSONValue("5.03e2")), true},
      {Status(model::Param::JSONValue("499.5")), false},
      {Status(404), false},
      {Status(499), false},
      {Status("503"), false},  // a text is no status
      {Code(model::code::kHTTPStatus), false},
      {Code(model::code::kHTTPNotFound), false},
      {Code(model::code::kDiskWrite), false},
      {std::nullopt, false},
  };
  for (const auto& tc : cases) {
    // The check for empty parameters comes before begin() is dereferenced, since several cases
    // have an error without any.
    SCOPED_TRACE(tc.err ? tc.err->Code + " " + (tc.err->Params.empty() ? "" : tc.err->Params.begin()->second.JSONText())
                        : "none");
    EXPECT_EQ(Transient(tc.err), tc.want);
  }
}

// A step that works until its run is stopped.
class holdStep final : public postproc::Step {
 public:
  std::string_view Name() const override { return "hold"; }
  base::Error Run(const base::Context& ctx, postproc::Job&) override {
    // Without this wait the step could end before the test reads the status, and the task might no
    // longer be in post_processing.
    ctx.Done().Wait();
    return ctx.Err();
  }
};

class RestoreTest : public SchedulerTest {
 protected:
  void SetUp() override {}  // each test seeds the store first

  // The resources are made from the task, so the record comes back resolved unless a test clears
  // them. The creation time only decides the order between records of equal seq.
  store::Record Rec(std::string id, std::string_view status, std::int64_t seq) {
    store::Record r{.Task = NewTask(std::move(id), status), .Seq = seq};
    r.Task.CreatedAt = clock.Now() - 1h;
    r.Resources = Res(r.Task);
    return r;
  }
};

TEST_F(RestoreTest, StatusesAtStart) {
  // The one file that really exists. Restore keeps a post-processing task in that state only if
  // its path is found on disk; otherwise the task is queued to be fetched again.
  const std::string file = dir.WriteFile("downloads/here.bin", "x").string();
  struct Case {
    const char* id;
    std::string stored;
    std::optional<model::Error> err;
    std::string path;
    std::string want;
    bool retry;  // comes back with a retry time
  };
  const Case cases[] = {
      {"unavailable", "failed", Status(503), "", "failed", true},
      {"unavailable-float", "failed", Status(model::Param::JSONValue("503.0")), "", "failed", true},
      {"offline", "failed", Code(model::code::kNetFailed), "", "failed", true},
      {"missing", "failed", Status(404), "", "failed", false},
      {"corrupt", "failed", Code(model::code::kChecksumMismatch), "", "failed", false},
      {"downloading", "downloading", std::nullopt, "", "queued", false},
      {"post-gone", "post_processing", std::nullopt, dir.Join("downloads/gone.bin").string(), "queued", false},
      {"post-nopath", "post_processing", std::nullopt, "", "queued", false},
      {"post-here", "post_processing", std::nullopt, file, "post_processing", false},
      {"queued", "queued", std::nullopt, "", "queued", false},
      {"paused", "paused", std::nullopt, "", "paused", false},
      {"asking", "pending_confirm", std::nullopt, "", "pending_confirm", false},
      {"done", "completed", std::nullopt, file, "completed", false},
  };
  std::vector<store::Record> recs;
  for (const auto& tc : cases) {
    // The number of records so far serves as seq, giving 0 to 12 for the thirteen cases, so the
    // queue keeps the order of the table and the extra record with 100 comes last.
    auto r = Rec(tc.id, tc.stored, static_cast<std::int64_t>(recs.size()));
    r.Task.Err = tc.err;
    r.Task.Path = tc.path;
    recs.push_back(r);
  }
  auto unresolved = Rec("unresolved", "queued", 100);
  // Restore derives Unresolved from an empty resource list, whatever the record said.
  unresolved.Resources.clear();
  recs.push_back(unresolved);
  Seed(recs);

  // Post-processing runs again for the task whose file is there, and holds it there.
  tune = [](Options& o) { o.Post.Steps = {std::make_shared<holdStep>()}; };
  Open();
  const base::Time now = clock.Now();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.id);
    const model::Task t = *s->Task(tc.id);
    EXPECT_EQ(t.Status, tc.want);
    EXPECT_FALSE(t.Unresolved);
    if (tc.retry) {
      // The clock has not moved since Open, so the retry time is exactly one first delay, 10 s,
      // after the restore.
      EXPECT_EQ(t.RetryAt, now + 10s);
    } else {
      EXPECT_FALSE(t.RetryAt);
    }
  }
  EXPECT_TRUE(s->Task("unresolved")->Unresolved);

  // The mapping is made in memory only.
  Shut();
  for (const auto& r : Stored()) {
    if (r.Task.ID == "downloading") {
      EXPECT_EQ(r.Task.Status, "downloading");
    }
    if (r.Task.ID == "unavailable") {
      EXPECT_FALSE(r.Task.RetryAt);
    }
  }

  // The retry comes after the first delay: back in the queue with its error cleared, and stored so.
  Open();
  // The second Open armed a new timer from the current time, as the first one's retry time was
  // never stored. At 9.999 s the task must still be failed; one more millisecond reaches the 10 s.
  clock.Advance(10s - 1ms);
  EXPECT_EQ(s->Task("unavailable")->Status, "failed");
  clock.Advance(1ms);
  for (const char* id : {"unavailable", "unavailable-float", "offline"}) {
    const model::Task t = *s->Task(id);
    EXPECT_EQ(t.Status, "queued") << id;
    EXPECT_FALSE(t.Err) << id;
    EXPECT_FALSE(t.RetryAt) << id;
  }
  // A 404 is not transient, so no timer was armed and the passing time changes nothing.
  EXPECT_EQ(s->Task("missing")->Status, "failed");
  Shut();
  for (const auto& r : Stored())
    if (r.Task.ID == "unavailable") {
      EXPECT_EQ(r.Task.Status, "queued");
    }
}

TEST_F(RestoreTest, NoRetriesWhenSwitchedOff) {
  auto r = Rec("unavailable", "failed", 1);
  r.Task.Err = Status(503);
  Seed({r});
  // Restore arms a retry only when the count is above zero, so even a 503 stays failed here.
  tune = [](Options& o) { o.Retries = -1; };
  Open();
  EXPECT_FALSE(s->Task("unavailable")->RetryAt);
  // Far beyond the 10 s first delay, so a timer armed by mistake would have fired.
  clock.Advance(1h);
  EXPECT_EQ(s->Task("unavailable")->Status, "failed");
}

TEST_F(RestoreTest, WakeAndNetworkChangeRetryAtOnce) {
  auto a = Rec("a", "failed", 1);
  // A 503 and a network failure are both transient, so each task comes back with a timer running
  // that the network change has to replace.
  a.Task.Err = Status(503);
  auto b = Rec("b", "failed", 2);
  b.Task.Err = Code(model::code::kNetFailed);
  Seed({a, b});
  Open();
  s->NetworkChanged();
  EXPECT_EQ(s->Task("a")->Status, "queued");
  EXPECT_EQ(s->Task("b")->Status, "queued");
  // The stopped timers do not fire later.
  clock.Advance(1min);
  EXPECT_EQ(s->Task("a")->Status, "queued");
}

// A completed task whose signature check was cut short gets it again when a checker is
// configured and it has a finish time; otherwise its signature state is cleared.
TEST_F(RestoreTest, InterruptedSignatureChecks) {
  const base::Time finished = clock.Now() - 5min;
  auto checking = [&](std::string id, bool hasFinish) {
    auto r = Rec(std::move(id), "completed", 1);
    // The file need not exist: Restore looks on disk only for post-processing tasks, and the
    // checker below is a stub.
    r.Task.Path = "/downloads/setup.exe";
    if (hasFinish) r.Task.FinishedAt = finished;
    r.Task.Signature = model::Signature{.Status = std::string(model::kSignatureChecking)};
    return r;
  };
  Seed({checking("with-time", true), checking("without-time", false)});

  {  // without a checker
    // The signatures are cleared in memory only. The rows still say "checking", which the second
    // opening below depends on.
    Open();
    EXPECT_FALSE(s->Task("with-time")->Signature);
    EXPECT_FALSE(s->Task("without-time")->Signature);
    Shut();
  }

  base::Signal stored;
  std::vector<std::string> checked;
  tune = [&](Options& o) {
    o.Sign = [&](const base::Context&, const std::string& path) -> std::optional<model::Signature> {
      checked.push_back(path);
      return model::Signature{.Status = std::string(model::kSignatureValid), .Signer = "Acme"};
    };
  };
  // Subscribed before Open, because the check runs in the background and its change could be
  // published before a later subscription.
  auto stop = bus.Subscribe([&](const event::Event& e) {
    if (e.Kind == event::Kind::TaskChanged && e.TaskID == "with-time") stored.Set();
  });
  Open();
  stored.Wait();
  stop();
  // Both records have the same path, so a single entry shows that the task without a finish time
  // was not checked. It is read after the wait because the background check fills the vector.
  EXPECT_EQ(checked, std::vector<std::string>{"/downloads/setup.exe"});
  ASSERT_TRUE(s->Task("with-time")->Signature);
  EXPECT_EQ(s->Task("with-time")->Signature->Signer, "Acme");
  EXPECT_FALSE(s->Task("without-time")->Signature);
  Shut();
  for (const auto& r : Stored())
    if (r.Task.ID == "with-time") {
      EXPECT_EQ(r.Task.Signature->Status, model::kSignatureValid);
    }
}

TEST_F(RestoreTest, AStoreThatCannotListItsTasksFailsTheRestore) {
  Open(false);
  // Exec returns an error that tests true on failure, so false here means both tables are gone.
  ASSERT_FALSE(Raw().Exec("DROP TABLE progress; DROP TABLE tasks;"));
  auto err = s->Restore(base::Background());
  EXPECT_TRUE(err);
  // Restore returns on the listing error before it touches the queue, so no partly read list can
  // appear.
  EXPECT_TRUE(s->Tasks().empty());
}

// Everything in the database's files, the write-ahead log included.
std::string DatabaseBytes(const fs::path& dir) {
  std::string all;
  for (const auto& f : fs::directory_iterator(dir)) {
    // SQLite names its side files by adding to the database's name, so the prefix also takes in
    // wendloft.db-wal.
    if (!f.path().filename().string().starts_with("wendloft.db")) continue;
    auto bytes = testing::ReadFile(f.path());
    // A file that cannot be read must fail the test; skipped silently, it would make a search for
    // a leaked secret pass.
    EXPECT_TRUE(bytes);
    if (bytes) all += *bytes;
  }
  return all;
}

class SecretsTest : public RestoreTest {
 protected:
  // Both values are distinctive enough to be searched for in raw file bytes, so a match means a
  // leak and not a chance hit.
  static constexpr std::string_view kPassword = "pw-9f3c1e";
  static constexpr std::string_view kCookie = "ck-51d0a7";

  model::Task Secret(std::string id) {
    model::Task t = NewTask(std::move(id));
    t.Input = "https://user:" + std::string(kPassword) + "@127.0.0.1/file.bin";
    return t;
  }
  std::vector<model::Resource> SecretRes(const model::Task& t) {
    model::Resource r = HTTP(t.Input);
    r.Cookies = {model::Cookie{.Name = "sid", .Value = std::string(kCookie), .Domain = "127.0.0.1", .Path = "/"}};
    return {r};
  }
  void ExpectSecretsBack(std::string_view id) {
    const model::Task t = *s->Task(id);
    EXPECT_EQ(t.Input, "https://user:" + std::string(kPassword) + "@127.0.0.1/file.bin");
    EXPECT_EQ(t.Header.at("Cookie"), "sid=" + std::string(kCookie));
  }
};

TEST_F(SecretsTest, SecretsStayOutOfTheDatabaseAndComeBack) {
  Open();
  const model::Task t = Secret("t1");
  ASSERT_TRUE(s->Add(t, SecretRes(t)));
  Shut();
  const std::string bytes = DatabaseBytes(dir.Path());
  // Keeps the two searches below meaningful: on an empty or wrong read they would pass without
  // proving anything.
  ASSERT_NE(bytes.find("127.0.0.1/file.bin"), std::string::npos);  // the record is there
  EXPECT_EQ(bytes.find(kPassword), std::string::npos);
  EXPECT_EQ(bytes.find(kCookie), std::string::npos);
  EXPECT_TRUE(Stored().front().Sealed);

  Open();
  ExpectSecretsBack("t1");
}

// Records written before secrets were sealed give them up at the next start.
TEST_F(SecretsTest, OlderRecordsAreSealedAtStart) {
  const model::Task t = Secret("old");
  // Sealed is left unset, which sends recoverSecrets down the branch that seals the values and
  // writes a blanked record.
  store::Record r{.Task = t, .Seq = 1, .Resources = SecretRes(t)};
  Seed({r});
  ASSERT_NE(DatabaseBytes(dir.Path()).find(kCookie), std::string::npos);

  Open();
  // Only the copy written to the store is blanked; the record that becomes the entry keeps its
  // values, so the task is complete in this same run.
  ExpectSecretsBack("old");
  // Gone from the files at once, not only once the log is folded back at close.
  const std::string bytes = DatabaseBytes(dir.Path());
  EXPECT_EQ(bytes.find(kPassword), std::string::npos);
  EXPECT_EQ(bytes.find(kCookie), std::string::npos);
  // This start takes the other branch: the record is now marked sealed, and its values have to
  // come from the credential store.
  Reopen();
  ExpectSecretsBack("old");
  EXPECT_TRUE(Stored().front().Sealed);
}

TEST_F(SecretsTest, ASealedTaskWhoseSecretsAreGoneLoadsWithoutThem) {
  Open();
  const model::Task t = Secret("t1");
  ASSERT_TRUE(s->Add(t, SecretRes(t)));
  Shut();
  secrets = secret::NewMemory();  // another credential store
  // Installed before Open, since the warning is logged while the records are being read.
  logx::CaptureDefault logs(logx::Level::Warn);
  Open();
  const model::Task back = *s->Task("t1");
  // A failed unseal does not drop the task. It loads with the blanked input from its row, where
  // the user name remains and the password is gone.
  EXPECT_EQ(back.Input, "https://user@127.0.0.1/file.bin");
  EXPECT_EQ(back.Header.count("Cookie"), 0u);
  EXPECT_NE(logs.Text().find("a task's secrets are not in the credential store"), std::string::npos);
}

// One stored write fails: the task in memory is unchanged, the failure is logged once,
// and the next change writes the whole record.
TEST_F(RestoreTest, AFailedWriteIsLoggedAndTheNextChangeWritesTheWholeRecord) {
  // This first round creates the tables, which must exist before a trigger can be put on one of
  // them.
  Open();
  Shut();
  // The first update of a task row fails; inserts go through.
  ASSERT_FALSE(Raw().Exec(
      "CREATE TABLE fault (n INTEGER);"
      "INSERT INTO fault VALUES (1);"
      "CREATE TRIGGER fail_once BEFORE UPDATE ON tasks WHEN (SELECT n FROM fault) > 0 "
      "BEGIN UPDATE fault SET n = n - 1; SELECT RAISE(FAIL, 'injected write failure'); END;"));
  // The counter starts at 1, so the first update lowers it to 0 and fails. RAISE(FAIL) does not
  // undo the changes made before it, so the counter stays at 0 and later updates pass.
  Open();
  ASSERT_TRUE(Add(NewTask("t1")));
  ASSERT_TRUE(Add(NewTask("t2")));
  logx::CaptureDefault logs;
  const base::Time at = clock.Now() + 1h;
  // No error comes back even though the write fails: storing happens apart from the call, and the
  // failure shows only in the log.
  ASSERT_FALSE(s->ScheduleStart("t1", at));  // the failing write
  EXPECT_EQ(s->Task("t1")->StartAt, at);
  ASSERT_FALSE(s->SetLimit("t1", 2048));  // the next change
  Shut();

  int lines = 0;
  for (const auto& l : logs.Lines()) {
    if (l.find("msg=\"storing a task\"") == std::string::npos) continue;
    ++lines;
    EXPECT_NE(l.find("task=t1"), std::string::npos) << l;
    EXPECT_NE(l.find("injected write failure"), std::string::npos) << l;
  }
  // Exactly one line also shows that the write after SetLimit went through.
  EXPECT_EQ(lines, 1);
  const auto recs = Stored();
  ASSERT_EQ(recs.size(), 2u);
  // The start time reached the row although its own write failed, so the write for the limit must
  // have carried the whole record and not just the changed field.
  EXPECT_EQ(recs[0].Task.StartAt, at);
  EXPECT_EQ(recs[0].Task.Limit, 2048);
}

}  // namespace
}  // namespace wendloft::scheduler
