// The notifier over task lists: tables of observations with a recording show function and a
// Later that the test runs, then the demo node on a fixed clock and a real node completing a
// loopback download.
#include "gui/notify/notify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "client/demo/demo.h"
#include "core/node.h"
#include "gui/present/present.h"
#include "gui/viewmodel/gui_thread_test.h"
#include "gui/viewmodel/viewmodel.h"
#include "i18n/i18n.h"
#include "secret/secret.h"
#include "testing/fake_clock.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace wendloft::notify {
namespace {

using std::chrono::seconds;

const base::Time kNow = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours(9);
// Converted the same way as in Notifier::note, so the expected several-task IDs can be written as
// "tasks/" + kUnix + "-1".
const std::string kUnix = std::to_string(std::chrono::duration_cast<seconds>(kNow.time_since_epoch()).count());

// Without a name the task is called after its ID, so T("a", kDL) is "a.bin". The name is built
// from t.ID because id has been moved from by then.
model::Task T(std::string id, std::string_view status, std::string name = "", std::string batch = "") {
  model::Task t;
  t.ID = std::move(id);
  t.Status = std::string(status);
  t.Name = name.empty() ? t.ID + ".bin" : std::move(name);
  t.BatchID = std::move(batch);
  return t;
}

// The notifier looks at whether RetryAt is set, not at the time in it, so any value would do here.
model::Task Retrying(model::Task t) {
  t.RetryAt = kNow + seconds(30);
  return t;
}

model::Task Signed(model::Task t, std::string_view status) {
  t.Signature = model::Signature{.Status = std::string(status)};
  return t;
}

model::Task Erred(model::Task t, std::string code) {
  t.Err = model::Error{.Code = std::move(code)};
  return t;
}

constexpr auto kDL = model::kStatusDownloading;
constexpr auto kDone = model::kStatusCompleted;
constexpr auto kFailed = model::kStatusFailed;
constexpr auto kPending = model::kStatusPendingConfirm;

// A notifier whose notes are recorded and whose Later waits for the test.
class NotifyTest : public ::testing::Test {
 protected:
  // The expected titles and bodies are English literals, so the language is fixed first.
  NotifyTest() {
    i18n::SetLanguage("en");
    n.Show = [this](const Note& note) { shown.push_back(note); };
    n.Later = [this](std::chrono::nanoseconds d, std::function<void()> fn) { later.emplace_back(d, std::move(fn)); };
    n.Clock = [] { return kNow; };
  }
  ~NotifyTest() override { i18n::SetLanguage(saved_); }

  // Runs what Later holds, as its timer would once the time is up.
  void runLater() {
    // The list is taken out before its functions run, so one that calls Later again adds to a
    // fresh list and does not disturb this loop.
    for (auto& [d, fn] : std::exchange(later, {})) {
      EXPECT_EQ(d, kGather);
      fn();
    }
  }

  Notifier n;
  std::vector<Note> shown;
  std::vector<std::pair<std::chrono::nanoseconds, std::function<void()>>> later;

 private:
  // Member initializers run before the constructor's body, so this holds the language from before
  // the switch to English, and the destructor puts it back.
  std::string saved_ = i18n::Language();
};

// One row of the table. An empty want also means that no flush may have been scheduled, not merely
// that nothing was shown.
struct ObserveCase {
  std::string name;
  std::vector<std::vector<model::Task>> seen;  // observed in order before the flush
  std::vector<Note> want;
};

TEST_F(NotifyTest, ObservationsThenOneFlush) {
  // Built with present::Error so that the row checks how name and error are joined without fixing
  // the wording of the error.
  const std::string failedBody = "c.pdf · " + present::Error(std::optional(model::Error{.Code = "http.not_found"}));
  std::vector<model::Task> fiveRunning, fiveFailed;
  // Five tasks are two more than a note names, so the body has to end in "and others" while still
  // giving the full count.
  for (int i = 1; i <= 5; ++i) {
    fiveRunning.push_back(T("f" + std::to_string(i), kDL, "file" + std::to_string(i)));
    fiveFailed.push_back(T("f" + std::to_string(i), kFailed, "file" + std::to_string(i)));
  }
  // Each inner list is one observation. In the row with z, m and a the IDs are out of order, so m
  // is found only if the recorded list was sorted; a turns pending there but was known before, so
  // it makes no note. The last row fills the five queues at once and fixes the order in which
  // flush shows them.
  const std::vector<ObserveCase> cases = {
      {"the first observation only records", {{T("a", kDone), T("b", kFailed), T("c", kPending)}}, {}},
      {"a task completes", {{T("a", kDL, "a.iso")}, {T("a", kDone, "a.iso")}},
       {{"done/a", "a", "Download Complete", "a.iso"}}},
      {"two complete within the gathering time",
       {{T("a", kDL, "a.iso"), T("b", kDL, "b.zip")}, {T("a", kDone, "a.iso"), T("b", kDL, "b.zip")},
        {T("a", kDone, "a.iso"), T("b", kDone, "b.zip")}},
       {{"tasks/" + kUnix + "-1", "", "2 Downloads Complete", "a.iso, b.zip"}}},
      {"five fail together", {fiveRunning, fiveFailed},
       {{"tasks/" + kUnix + "-1", "", "5 Downloads Failed", "file1, file2, file3 and others, 5 in all"}}},
      {"a failure carries its error", {{T("c", kDL, "c.pdf")}, {Erred(T("c", kFailed, "c.pdf"), "http.not_found")}},
       {{"task/c", "c", "Download Failed", failedBody}}},
      {"tasks listed out of their IDs' order",
       {{T("z", kDL), T("m", kDL, "m.iso"), T("a", kDL)}, {T("z", kDL), T("m", kDone, "m.iso"), T("a", kPending)}},
       {{"done/m", "m", "Download Complete", "m.iso"}}},
      {"a failure with a retry ahead", {{T("a", kDL)}, {Retrying(T("a", kFailed))}}, {}},
      {"a task that arrives failed", {{}, {T("a", kFailed)}}, {}},
      {"a new task awaits confirmation", {{T("a", kDL)}, {T("a", kDL), T("p", kPending, "clip.mp4")}},
       {{"task/p", "p", "An AI tool added a download for you to confirm", "clip.mp4"}}},
      {"a pending task seen before", {{T("p", kPending)}, {T("p", kPending)}}, {}},
      {"two new pending tasks", {{}, {T("p", kPending, "one"), T("q", kPending, "two")}},
       {{"tasks/" + kUnix + "-1", "", "An AI tool added 2 downloads for you to confirm", "one, two"}}},
      {"a batch's task completes alone", {{T("a", kDL, "", "B"), T("b", kDL, "", "B")},
                                          {T("a", kDone, "", "B"), T("b", kDL, "", "B")}}, {}},
      {"a batch's last task ends", {{T("a", kDone, "", "B"), T("b", kDL, "", "B")},
                                    {T("a", kDone, "", "B"), T("b", kDone, "", "B")}},
       {{"batch/B", "", "Batch Complete", "2 tasks: 2 done, 0 failed"}}},
      {"a batch ends with failures", {{T("a", kDL, "", "B"), T("b", kDL, "", "B"), T("c", kDL, "", "B")},
                                      {T("a", kFailed, "", "B"), T("b", kDone, "", "B"), T("c", kFailed, "", "B")}},
       {{"batch/B", "", "Batch done, 2 tasks failed", "3 tasks: 1 done, 2 failed"}}},
      {"a batch that ended before", {{T("a", kDone, "", "B")}, {T("a", kDone, "", "B")}}, {}},
      {"a signature turns invalid", {{Signed(T("s", kDone, "setup.exe"), "checking")},
                                     {Signed(T("s", kDone, "setup.exe"), "invalid")}},
       {{"task/s", "s", "An installer's signature is invalid; check its source before opening it", "setup.exe"}}},
      {"every kind in one flush, in order",
       {{T("a", kDL, "a.iso"), T("b", kDL, "b.zip"), T("x", kDL, "", "B"), Signed(T("s", kDone, "s.exe"), "valid")},
        {T("a", kDone, "a.iso"), T("b", kFailed, "b.zip"), T("x", kDone, "", "B"),
         Signed(T("s", kDone, "s.exe"), "invalid"), T("p", kPending, "p.mp4")}},
       {{"batch/B", "", "Batch Complete", "1 tasks: 1 done, 0 failed"},
        {"task/p", "p", "An AI tool added a download for you to confirm", "p.mp4"},
        {"task/s", "s", "An installer's signature is invalid; check its source before opening it", "s.exe"},
        {"done/a", "a", "Download Complete", "a.iso"},
        {"task/b", "b", "Download Failed", "b.zip"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new notifier per row starts with no history and its counter at 0, which is why each
    // several-task ID in the table ends in "-1".
    Notifier fresh;
    fresh.Show = n.Show;
    fresh.Later = n.Later;
    fresh.Clock = n.Clock;
    shown.clear();
    for (const auto& tasks : c.seen) fresh.Observe(tasks);
    // The row with two completions changes twice but must still ask Later once, because the second
    // change joins the flush already waiting.
    EXPECT_EQ(later.size(), c.want.empty() ? 0U : 1U) << "one flush for everything gathered";
    runLater();
    EXPECT_EQ(shown, c.want);
  }
}

// What happens across flushes: a retried failure, a signature seen invalid again, notes
// disabled at flush time, and the numbering of several-task notes.
TEST_F(NotifyTest, AcrossFlushes) {
  n.Observe({T("a", kDL, "a.iso"), Signed(T("s", kDone, "s.exe"), "checking")});
  // The failure has a retry ahead and makes no note, while the signature goes from checking to
  // invalid and makes one.
  n.Observe({Retrying(T("a", kFailed, "a.iso")), Signed(T("s", kDone, "s.exe"), "invalid")});
  runLater();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].ID, "task/s");

  // The retry runs and fails for good; the signature stays invalid.
  n.Observe({T("a", model::kStatusQueued, "a.iso"), Signed(T("s", kDone, "s.exe"), "invalid")});
  // The queued state in between put the task's code back to 0, so failing again is a change, and
  // this time no retry is set. The signature was invalid at the last observation and is not told
  // twice.
  n.Observe({T("a", kFailed, "a.iso"), Signed(T("s", kDone, "s.exe"), "invalid")});
  runLater();
  ASSERT_EQ(shown.size(), 2U);
  EXPECT_EQ(shown[1], (Note{"task/a", "a", "Download Failed", "a.iso"}));
  n.Observe({T("a", kFailed, "a.iso"), Signed(T("s", kDone, "s.exe"), "invalid")});
  EXPECT_TRUE(later.empty()) << "nothing new to show";

  // Disabled at flush time: dropped, and not shown by the next flush either.
  bool enabled = false;
  n.Enabled = [&] { return enabled; };
  // Puts a back to downloading and brings in b, so that both count as completing in the next call.
  n.Observe({T("a", kDL, "a.iso"), T("b", kDL, "b.zip")});
  n.Observe({T("a", kDone, "a.iso"), T("b", kDone, "b.zip")});
  // flush asks Enabled after it has emptied the queues, so the two completions are gone and shown
  // stays at 2.
  runLater();
  EXPECT_EQ(shown.size(), 2U);
  enabled = true;
  // The new tasks are still downloading and the old ones unchanged, so nothing is queued. Had the
  // dropped notes been kept, a flush would be scheduled here.
  n.Observe({T("a", kDone, "a.iso"), T("b", kDone, "b.zip"), T("c", kDL), T("d", kDL)});
  EXPECT_TRUE(later.empty());
  n.Observe({T("a", kDone, "a.iso"), T("b", kDone, "b.zip"), T("c", kFailed, "c1"), T("d", kFailed, "d1")});
  runLater();
  ASSERT_EQ(shown.size(), 3U);
  // The number is 1 although two tasks completed together earlier: that flush returned before it
  // built a note, so the counter did not move.
  EXPECT_EQ(shown[2].ID, "tasks/" + kUnix + "-1");
  EXPECT_EQ(shown[2].Body, "c1, d1");
}

TEST_F(NotifyTest, AFlushRunAfterTheNotifierWentDoesNothing) {
  {
    Notifier gone;
    gone.Show = n.Show;
    gone.Later = n.Later;
    gone.Observe({T("a", kDL)});
    // Schedules a flush that outlives the notifier; the function waits in the fixture's list,
    // which the block's end does not touch.
    gone.Observe({T("a", kDone)});
  }
  // The function still runs, but its weak pointer can no longer be locked, so it does not call
  // flush on the destroyed object.
  runLater();
  EXPECT_TRUE(shown.empty());
}

TEST_F(NotifyTest, ChineseTexts) {
  i18n::SetLanguage("zh-CN");
  n.Observe({T("a", kDL, "甲.iso"), T("b", kDL, "乙.zip")});
  // The texts are looked up when the flush runs, and the separator between the names comes from
  // the language as well: "、" here, ", " in English.
  n.Observe({T("a", kDone, "甲.iso"), T("b", kDone, "乙.zip")});
  runLater();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].Title, "2 个下载已完成");
  EXPECT_EQ(shown[0].Body, "甲.iso、乙.zip");
}

TEST(Clicked, WhatAnIDOpens) {
  struct Case {
    std::string id;
    std::string task;
    bool completed;
  };
  // "tasks/..." must not be taken for "task/", and "done" without its slash is no prefix. IDs that
  // name no single task give an empty string and false.
  for (const Case& c : std::vector<Case>{{"done/t1", "t1", true},
                                         {"task/t2", "t2", false},
                                         {"batch/b1", "", false},
                                         {"tasks/1772442000-3", "", false},
                                         {"metered", "", false},
                                         {"", "", false},
                                         {"done", "", false}}) {
    EXPECT_EQ(Notifier::Clicked(c.id), std::make_pair(c.task, c.completed)) << c.id;
  }
}

// The demo node on a fixed clock: nothing for what it starts with, then its first finished
// download, once the gathering time is up.
TEST_F(NotifyTest, TheDemoNodesFirstCompletion) {
  wendloft::testing::FakeClock clock;
  auto sample = demo::New(clock, 42);
  std::map<std::string, model::TaskStatus> before;
  // The statuses at the start tell a download that finishes during the run from one that was
  // finished to begin with.
  for (const auto& t : sample->Tasks()) before[t.ID] = t.Status;
  n.Observe(sample->Tasks());
  ASSERT_TRUE(later.empty());

  std::set<std::string> finished;
  // Steps one second at a time for up to an hour and stops at the first step in which a task
  // finishes, so finished holds the names from that step alone.
  for (int i = 0; i < 3600 && finished.empty(); ++i) {
    clock.Advance(seconds(1));
    sample->Tick(clock.Now());
    n.Observe(sample->Tasks());
    for (const auto& t : sample->Tasks()) {
      // Follows the notifier's own rule: a task in a batch is left out, since its completion makes
      // no note of its own.
      if (t.Status == kDone && before[t.ID] != kDone && t.BatchID.empty()) finished.insert(t.Name);
    }
  }
  ASSERT_FALSE(finished.empty()) << "no demo task finished within an hour";
  // The clock has moved on, but Later is run by the test, so nothing may have been shown yet.
  EXPECT_TRUE(shown.empty()) << "shown before the gathering time";
  runLater();
  ASSERT_EQ(shown.size(), 1U);
  // Several tasks can finish in the same second; they then share one note with the count in its
  // title and their names in its body.
  if (finished.size() == 1) {
    EXPECT_EQ(shown[0].Title, "Download Complete");
    EXPECT_TRUE(shown[0].ID.starts_with("done/"));
    EXPECT_EQ(shown[0].Body, *finished.begin());
  } else {
    EXPECT_EQ(shown[0].Title, std::to_string(finished.size()) + " Downloads Complete");
    for (const auto& name : finished) EXPECT_NE(shown[0].Body.find(name), std::string::npos) << name;
  }
}

using viewmodel::UIThread;

// A real node downloading from a loopback server, the notifier observing every refresh.
TEST_F(NotifyTest, ARealDownloadIsAnnouncedOnce) {
  wendloft::testing::TempDir dir;
  wendloft::testing::HttpServer files;
  ASSERT_FALSE(files.Start());
  files.Serve("/files/notes.bin", {.body = wendloft::testing::Body::Generated(3, 200000)});
  auto opened = core::Open(core::NodeOptions{.Dir = dir.Join("data").string(),
                                             .SaveDir = dir.Join("downloads").string(),
                                             .Secrets = secret::NewMemory(),
                                             .NodeName = "notify node",
                                             .NoBT = true});
  ASSERT_TRUE(opened) << opened.error().Text();
  std::shared_ptr<core::Core> node = std::move(*opened);

  viewmodel::Model m;
  m.Client = node;
  m.Refresh();
  // This first observation only records. It has to come before the download is added, or a
  // completion could fall into it and go untold.
  n.Observe(m.Tasks);
  UIThread ui;
  client::Cancel stop = m.Watch(ui.Post());
  auto added = m.Client->Add(base::Background(), files.URL("/files/notes.bin"), "");
  ASSERT_TRUE(added) << added.error().Text();
  const std::string id = added->ID;
  // A task the model does not know yet counts as not completed, so the wait can begin right after
  // Add.
  auto completed = [&] {
    auto [t, ok] = m.Task(id);
    return ok && t.Status == kDone;
  };
  EXPECT_TRUE(ui.RunUntil(completed, [&] { n.Observe(m.Tasks); })) << "the task never completed";
  stop();
  runLater();
  // Read from the model after the download has ended, so the expected body is the name the task
  // has in the end.
  const std::string name = m.Task(id).first.Name;
  // Many observations took place while the download ran, but the step to completed happens once,
  // so exactly one note is expected.
  EXPECT_EQ(shown, (std::vector<Note>{{"done/" + id, id, "Download Complete", name}}));
  // The same finished list again changes nothing, so no further flush is asked for.
  n.Observe(m.Tasks);
  EXPECT_TRUE(later.empty());
  EXPECT_FALSE(node->Close());
}

}  // namespace
}  // namespace wendloft::notify
