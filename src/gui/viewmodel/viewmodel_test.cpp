/*
 * Drives the view model against a demo node and checks what the views read from it: the filtered
 * and searched lists, the open drawer, the batch sums and the timing of refreshes. Most tests edit
 * the node, call Refresh and then read the model, because the model answers from its own copy. The
 * Watch tests let a change on the node post the refresh instead, with a queue in place of the UI
 * thread so that the test decides when it runs. They step a fake clock, apart from one that uses
 * real threads and timers.
 */
#include "gui/viewmodel/viewmodel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/json_codec.h"
#include "gui/viewmodel/fixture_test.h"
#include "model/submission.h"

namespace wendloft::viewmodel {

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;

// GoogleTest builds a new object for each test, so a test starts from a newly constructed Fixture
// and can change its tasks freely.
class ViewModelTest : public ::testing::Test, public Fixture {};

// --- Shown

struct ShownCase {
  // Becomes the test's name by way of TestName, so two cases must not end up with the same one.
  std::string name;
  // Edits the node before the refresh; the model sees the edits only after it.
  std::function<void(Fixture&)> setup;
  // The cases use 0 for all, 1 active, 2 completed, 3 failed, 4 awaiting confirmation and 5
  // running. An unknown number such as 9 lists all.
  int filter;
  // Empty means any kind. A kind narrows the filter's result and leaves its order alone.
  std::string kind;
  std::vector<std::string> want;
};

class ShownTest : public ::testing::TestWithParam<ShownCase>, public Fixture {};

TEST_P(ShownTest, ListsTasksInDisplayOrder) {
  const ShownCase& c = GetParam();
  c.setup(*this);
  m.Refresh();
  EXPECT_EQ(IDs(m.Shown(c.filter, c.kind)), c.want);
}

void Nothing(Fixture&) {}

// Creation times of 1, 2 and 3 minutes after kStart make the newest-first order t7, t5, t2. t7 is
// completed in the fixture, so this also lifts it out of the completed group.
void ThreePending(Fixture& f) {
  auto pend = [&](std::string_view id, int minute) {
    f.tweak(id, [&](model::Task& t) {
      t.Status = model::kStatusPendingConfirm;
      t.CreatedAt = kStart + minutes(minute);
    });
  };
  pend("t2", 1);  // video
  pend("t5", 2);  // app
  pend("t7", 3);  // video
}

// Tasks that are not completed come first, the failed t10 among them, then the completed t6 to t9.
const std::vector<std::string> kAll = {"t1", "t2", "t3", "t4", "t5", "t10", "t6", "t7", "t8", "t9"};

INSTANTIATE_TEST_SUITE_P(
    Filters, ShownTest,
    ::testing::Values(
        ShownCase{"all", Nothing, 0, "", kAll},
        ShownCase{"an unknown filter keeps all", Nothing, 9, "", kAll},
        ShownCase{"active", Nothing, 1, "", {"t1", "t2", "t3", "t4", "t5"}},
        ShownCase{"completed, latest first", Nothing, 2, "", {"t6", "t7", "t8", "t9"}},
        ShownCase{"failed", Nothing, 3, "", {"t10"}},
        ShownCase{"a kind", Nothing, 0, "app", {"t1", "t5", "t6", "t8"}},
        ShownCase{"a kind nobody has", Nothing, 0, "audio", {}},
        ShownCase{"awaiting confirmation, newest first", ThreePending, 4, "", {"t7", "t5", "t2"}},
        ShownCase{"awaiting confirmation keeps its order for a kind", ThreePending, 4, "video", {"t7", "t2"}},
        ShownCase{"running leaves out awaiting confirmation", ThreePending, 5, "", {"t1", "t3", "t4"}},
        ShownCase{"active keeps awaiting confirmation", ThreePending, 1, "", {"t7", "t5", "t2", "t1", "t3", "t4"}},
        ShownCase{"a later finish moves up",
                  [](Fixture& f) { f.tweak("t9", [](model::Task& t) { t.FinishedAt = kStart; }); }, 2, "",
                  {"t9", "t6", "t7", "t8"}},
        ShownCase{"completed without a finish time keep their places, after the unfinished",
                  [](Fixture& f) {
                    // With no finish time to compare, t7 stays second in the completed group,
                    // where it stood before.
                    f.tweak("t7", [](model::Task& t) { t.FinishedAt.reset(); });
                    // Late enough to pass t8, but t9 must not pass t7, which has no time.
                    f.tweak("t9", [](model::Task& t) { t.FinishedAt = kStart - minutes(1); });
                  },
                  0, "", {"t1", "t2", "t3", "t4", "t5", "t10", "t6", "t7", "t9", "t8"}},
        ShownCase{"completed without any finish time keep the node's order",
                  [](Fixture& f) {
                    // The edits run in a different order from the expected one, so the result
                    // cannot come from the order of the edits.
                    for (auto id : {"t9", "t6", "t8", "t7"}) f.tweak(id, [](model::Task& t) { t.FinishedAt.reset(); });
                  },
                  2, "", {"t6", "t7", "t8", "t9"}},
        ShownCase{"newer tasks first",
                  [](Fixture& f) {
                    // t4 at 1 minute and t10 at 2 put t10 first: a failed task is sorted by
                    // creation time along with the unfinished ones.
                    f.tweak("t4", [](model::Task& t) { t.CreatedAt = kStart + minutes(1); });
                    f.tweak("t10", [](model::Task& t) { t.CreatedAt = kStart + minutes(2); });
                  },
                  0, "", {"t10", "t4", "t1", "t2", "t3", "t5", "t6", "t7", "t8", "t9"}}),
    [](const auto& info) { return TestName(info.param.name); });

// A known batch takes one place in the list, set by the batch's own time, and its tasks keep their
// order inside it. The batch is made at 1 minute and the single task at 2, so the single one
// stands first. Sorted by itself, b[1] at 3 minutes would pass it.
TEST_F(ViewModelTest, ABatchsTasksStayTogether) {
  clock.Advance(minutes(1));
  auto b = batch({"https://example.com/a.zip", "https://example.com/b.zip", "https://example.com/c.zip"});
  ASSERT_EQ(b.size(), 3u);
  clock.Advance(minutes(1));
  std::string single = add("https://example.com/single.zip");
  // The middle task of the batch made again later, and one task of a batch the node does not
  // know (it sorts by its own time).
  tweak(b[1], [](model::Task& t) { t.CreatedAt = kStart + minutes(3); });
  tweak("t4", [](model::Task& t) {
    t.BatchID = "gone";
    t.CreatedAt = kStart + minutes(4);
  });
  m.Refresh();

  std::vector<std::string> want = {"t4", single, b[0], b[1], b[2], "t1", "t2", "t3", "t5"};
  EXPECT_EQ(IDs(m.Shown(1, "")), want);
}

TEST_F(ViewModelTest, ARefreshTakesTheNodesListAsItIs) {
  // A refresh copies over the records it holds: a list that shrank, changed in place or grew
  // comes out as the node has it, with nothing left of the records before.
  auto same = [&] {
    // Comparing encoded records in order also catches a moved or leftover one.
    std::vector<std::string> want, got;
    for (const model::Task& t : demo->Tasks()) want.push_back(base::DumpJSON(base::EncodeJSON(t)));
    for (const model::Task& t : m.Tasks) got.push_back(base::DumpJSON(base::EncodeJSON(t)));
    return got == want;
  };
  ASSERT_TRUE(same());
  ASSERT_FALSE(demo->Remove("t3", false));
  m.Refresh();
  EXPECT_TRUE(same());
  // t1 gains a longer name and a file, while t2 below loses its name and gains an error, so a
  // reused record has to grow in one case and be emptied in the other.
  tweak("t1", [](model::Task& t) {
    t.Name = "a name much longer than the one this record had before it.zip";
    t.Files = {model::TaskFile{.Path = "inside.bin"}};
  });
  tweak("t2", [](model::Task& t) {
    t.Name.clear();
    t.Err = model::Error{.Code = "net.failed"};
  });
  m.Refresh();
  EXPECT_TRUE(same());
  add("https://example.com/later.zip");
  m.Refresh();
  EXPECT_TRUE(same());
}

// The lists are read once before the change so that cached copies exist. Filter, kind and query
// then stay the same, so only the refresh can be what brings the new answers.
TEST_F(ViewModelTest, ARefreshDropsTheCachedLists) {
  ASSERT_EQ(IDs(m.Shown(3, "")), std::vector<std::string>{"t10"});
  ASSERT_EQ(IDs(m.Shown(3, "doc")), std::vector<std::string>{"t10"});
  m.Query = "manual";
  ASSERT_EQ(IDs(m.Found()), std::vector<std::string>{"t10"});

  tweak("t1", [](model::Task& t) {
    t.Status = model::kStatusFailed;
    t.Name = "user-manual.zip";
  });
  // Cleared by hand, so that finding it true below shows that Refresh set it.
  ModelAccess::setStale(m, false);
  m.Refresh();
  EXPECT_EQ(IDs(m.Shown(3, "")), (std::vector<std::string>{"t1", "t10"}));
  // t1 is of kind app, so its failure does not reach the doc list.
  EXPECT_EQ(IDs(m.Shown(3, "doc")), std::vector<std::string>{"t10"});
  EXPECT_EQ(IDs(m.Found()), (std::vector<std::string>{"t1", "t10"}));
  EXPECT_TRUE(ModelAccess::stale(m));
  EXPECT_EQ(m.Overview.NodeName, demo::kDemoNodeName);
}

// --- Found

struct FoundCase {
  std::string query;
  std::vector<std::string> want;
};

class FoundTest : public ::testing::TestWithParam<FoundCase>, public Fixture {};

// Blanks around the query are ignored, and a query with nothing else in it finds no task rather
// than all of them.
TEST_P(FoundTest, MatchesNameOrSourceInAnyCase) {
  m.Query = GetParam().query;
  EXPECT_EQ(IDs(m.Found()), GetParam().want);
  // Asked again (the views ask every frame), the same.
  EXPECT_EQ(IDs(m.Found()), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Queries, FoundTest,
                         ::testing::Values(FoundCase{"  VSCode ", {"t1"}}, FoundCase{"", {}}, FoundCase{" \t ", {}},
                                           FoundCase{"BILIBILI.com", {"t2"}},  // the source
                                           FoundCase{"流浪地球", {"t2"}}, FoundCase{"4k hdr", {"t2"}},
                                           FoundCase{".DMG", {"t5", "t6"}},  // display order
                                           FoundCase{"nothing like it", {}}));

// No Refresh runs between these calls, so Found itself has to notice that the query changed.
TEST_F(ViewModelTest, FoundFollowsTheQuery) {
  m.Query = "docker";
  EXPECT_EQ(IDs(m.Found()), std::vector<std::string>{"t6"});
  m.Query = "  DOCKER";  // the same once normalised
  EXPECT_EQ(IDs(m.Found()), std::vector<std::string>{"t6"});
  m.Query = "figma";
  EXPECT_EQ(IDs(m.Found()), std::vector<std::string>{"t5"});
}

// --- the detail drawer

TEST_F(ViewModelTest, ARefreshClosesTheDrawerOfARemovedTask) {
  struct Case {
    std::string detail;
    std::string remove;
    std::string want;
  };
  // The cases share one node, so the removals add up. The last one removes nothing: an open ID
  // that the node does not have closes the drawer too.
  for (const Case& c : std::vector<Case>{{"t1", "t1", ""}, {"t2", "t3", "t2"}, {"", "t4", ""}, {"nope", "", ""}}) {
    SCOPED_TRACE(c.detail + " after removing " + c.remove);
    if (!c.remove.empty()) {
      ASSERT_FALSE(demo->Remove(c.remove, false));
    }
    m.Detail = c.detail;
    m.Refresh();
    EXPECT_EQ(m.Detail, c.want);
  }
}

// An empty Detail means closed. Toggling the open task closes the drawer, and toggling another
// switches to that one.
TEST_F(ViewModelTest, ToggleDetail) {
  struct Case {
    std::string open;
    std::string toggle;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{"", "t1", "t1"}, {"t1", "t1", ""}, {"t1", "t2", "t2"}}) {
    m.Detail = c.open;
    m.ToggleDetail(c.toggle);
    EXPECT_EQ(m.Detail, c.want) << c.open << " then " << c.toggle;
  }
}

// On a miss the first value is a default task with an empty ID, so callers have to look at the
// second value.
TEST_F(ViewModelTest, TaskFindsTheCachedCopy) {
  auto [t, ok] = m.Task("t3");
  EXPECT_TRUE(ok);
  EXPECT_EQ(t.Name, "ubuntu-26.04-desktop-amd64.iso");
  auto [none, found] = m.Task("t404");
  EXPECT_FALSE(found);
  EXPECT_EQ(none.ID, "");
}

TEST_F(ViewModelTest, NowReadsTheClockWhenSet) {
  m.Clock = [] { return kStart; };
  EXPECT_EQ(ModelAccess::now(m), kStart);
  m.Clock = nullptr;
  // Without a Clock the time cannot be pinned down, so only a loose bound is checked, ten years of
  // 365 days before kStart.
  EXPECT_GT(ModelAccess::now(m), kStart - hours(24 * 365 * 10));
}

// --- batches

TEST_F(ViewModelTest, BatchesSumTheirTasksUnderTheNodesRecord) {
  clock.Advance(minutes(5));
  auto b = batch({"https://example.com/a.zip", "https://example.com/b.zip"});
  ASSERT_EQ(b.size(), 2u);
  const std::string id = demo->Task(b[0]).value().BatchID;
  // One of the two tasks is completed, which gives Total 2 and Completed 1, while Size still
  // counts both.
  tweak(b[0], [](model::Task& t) {
    t.Status = model::kStatusCompleted;
    t.Downloaded = t.Size;
  });
  // The node has no record of this batch, so its entry has only what its tasks give: one failure
  // from t10 and a zero creation time.
  tweak("t10", [](model::Task& t) { t.BatchID = "unknown"; });
  m.Refresh();

  ASSERT_EQ(m.Batches.size(), 2u);
  const model::Batch& got = m.Batches.at(id);
  EXPECT_EQ(got.ID, id);
  EXPECT_EQ(got.CreatedAt, kStart + minutes(5));
  EXPECT_EQ(got.Origin, model::kOriginGUI);
  EXPECT_EQ(got.SaveDir, demo::kDemoSaveDir);
  EXPECT_EQ(got.Total, 2);
  EXPECT_EQ(got.Completed, 1);
  EXPECT_EQ(got.Size, 2 * demo::kAddedSize);
  const model::Batch& orphan = m.Batches.at("unknown");
  EXPECT_EQ(orphan.ID, "unknown");
  EXPECT_EQ(orphan.CreatedAt, base::Time{});
  EXPECT_EQ(orphan.Failed, 1);

  // A batch whose tasks are gone leaves the list.
  for (const auto& t : b) ASSERT_FALSE(demo->Remove(t, false));
  m.Refresh();
  EXPECT_FALSE(m.Batches.contains(id));
  // t10 still carries this ID, and one remaining task is enough to keep a batch listed.
  EXPECT_TRUE(m.Batches.contains("unknown"));
}

// The second batch appears after the model has already loaded the first. If its record were not
// fetched, its CreatedAt would be the zero time, as for a batch the node does not know.
TEST_F(ViewModelTest, ANewBatchIsFetchedWhenItShowsUp) {
  auto first = batch({"https://example.com/a.zip"});
  m.Refresh();
  clock.Advance(minutes(2));
  auto second = batch({"https://example.com/b.zip"});
  m.Refresh();
  const std::string id = demo->Task(second[0]).value().BatchID;
  ASSERT_TRUE(m.Batches.contains(id));
  EXPECT_EQ(m.Batches.at(id).CreatedAt, kStart + minutes(2));
  EXPECT_EQ(m.Batches.at(demo->Task(first[0]).value().BatchID).CreatedAt, kStart);
}

// --- the desktop before the desktop host

TEST(NoDesktop, DoesNothingButConfirmRemovalAtOnceKeepingFiles) {
  NoDesktop d;
  int answered = 0;
  // Handed to ChooseFolder and ChoosePlugin, which must not report a path when nobody chose one.
  PathAnswer path = [&](const std::string&) { ++answered; };
  std::vector<std::function<void()>> ops = {
      [&] { d.CheckForUpdates(); },       [&] { d.ChooseFolder("/tmp", path); },
      [&] { d.ChoosePlugin(path); },      [&] { d.ChooseTorrents(); },
      [&] { d.CopySecret("secret"); },    [&] { d.CopyText("text"); },
      [&] { d.DownloadOnMetered(); },     [&] { d.ExportDiagnostics(); },
      [&] { d.ImportLinks(); },           [&] { d.OpenFile("/tmp/x"); },
      [&] { d.OpenSettings(); },          [&] { d.OpenURL("https://example.com/"); },
      [&] { d.ShowAddWindow(); },         [&] { d.ShowInFolder("/tmp"); },
      [&] { d.ShowLogs(); },
  };
  for (auto& op : ops) op();
  EXPECT_EQ(answered, 0);

  std::vector<bool> answers;
  // The answer comes once and before the call returns; false keeps the files.
  d.ConfirmRemove({model::Task{.ID = "t1"}}, [&](bool files) { answers.push_back(files); });
  EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(ViewModelTest, StartsWithNoDesktop) {
  Model fresh;
  EXPECT_NE(dynamic_cast<NoDesktop*>(fresh.Desktop.get()), nullptr);
  EXPECT_EQ(fresh.Page, kPageDownloads);
}

// --- Watch

// The UI thread of a test: posted work waits until the test runs it. Each refresh that ran
// is recorded with its time since the start.
struct UIQueue {
  // Recorded times count from here, so build the queue before the clock moves.
  explicit UIQueue(testing::FakeClock& c) : clock(c), start(c.Steady()) {}
  PostFunc post() {
    // Only stores the work: Watch calls post while holding its lock, and the step takes that same
    // lock. The function captures this, so the queue has to outlive the watch.
    return [this](std::function<void()> fn) { queue.push_back(std::move(fn)); };
  }
  void run() {
    while (!queue.empty()) {
      // Taken out before it runs, because fn may post again and so move the elements of the
      // vector.
      auto fn = std::move(queue.front());
      queue.erase(queue.begin());
      // Noted before fn runs, so a step that finds its watch ended is counted as well.
      ran.push_back(std::chrono::duration_cast<milliseconds>(clock.Steady() - start).count());
      fn();
    }
  }

  testing::FakeClock& clock;
  std::chrono::steady_clock::time_point start;
  std::vector<std::function<void()>> queue;
  std::vector<long long> ran;  // ms after the start
};

struct WatchCase {
  std::string name;
  // Must be in ascending order, since the test moves on only when the next entry equals the
  // current millisecond.
  std::vector<int> changes;   // ms after the first refresh, which a change at 0 causes
  std::vector<long long> want;  // ms of every refresh
};

class WatchTest : public ::testing::TestWithParam<WatchCase>, public Fixture {};

// Time moves a millisecond at a time; the UI runs what was posted after every step and
// every change.
TEST_P(WatchTest, RefreshesAtMostEvery100ms) {
  UIQueue ui(clock);
  auto stop = m.Watch(ui.post(), ClockTicker(clock));
  std::vector<int> changes = {0};
  changes.insert(changes.end(), GetParam().changes.begin(), GetParam().changes.end());
  std::int64_t n = 0;
  // Goes on for 1000 ms after the last change, so that a waiting timer fires and a surplus refresh
  // would show up.
  for (int ms = 0, next = 0; ms <= changes.back() + 1000; ++ms) {
    if (ms > 0) clock.Advance(milliseconds(1));
    ui.run();
    // Two changes can share a millisecond: with {30, 30} the second finds a refresh pending and is
    // absorbed.
    for (; next < static_cast<int>(changes.size()) && changes[next] == ms; ++next) {
      tweak("t1", [&](model::Task& t) { t.Downloaded = ++n; });
      ui.run();
    }
  }
  EXPECT_EQ(ui.ran, GetParam().want);
  EXPECT_EQ(m.Task("t1").first.Downloaded, n);  // the last refresh saw the last change
  stop();
}

// The gap is measured from the last refresh. With {30, 130} the change at 30 waits 70 ms and is
// seen at 100, and the one at 130 again waits 70 ms, until 200. With {30, 250} the later change
// comes 150 ms after the refresh at 100 and goes at once, as does one exactly 100 ms after.
INSTANTIATE_TEST_SUITE_P(Changes, WatchTest,
                         ::testing::Values(WatchCase{"two changes 30 ms after", {30, 30}, {0, 100}},
                                           WatchCase{"a change 150 ms after", {150}, {0, 150}},
                                           WatchCase{"a change 100 ms after", {100}, {0, 100}},
                                           WatchCase{"one in the wait, one after", {30, 130}, {0, 100, 200}},
                                           WatchCase{"one in the wait, one long after", {30, 250}, {0, 100, 250}}),
                         [](const auto& info) { return TestName(info.param.name); });

TEST_F(ViewModelTest, ABurstRefreshesAtMostEvery100ms) {
  UIQueue ui(clock);
  auto stop = m.Watch(ui.post(), ClockTicker(clock));
  std::int64_t n = 0;
  // 1000 steps of 0.3 ms make 300 ms, about 333 changes to a gap; one pending refresh stands for
  // those that arrive during the wait.
  for (int i = 0; i < 1000; ++i) {
    tweak("t1", [&](model::Task& t) { t.Downloaded = ++n; });
    ui.run();
    // A change every 0.3 ms.
    clock.Advance(std::chrono::microseconds(300));
    ui.run();
  }
  // Lets the last timer fire, so that the final change is read too.
  clock.Advance(std::chrono::seconds(1));
  ui.run();
  ASSERT_FALSE(ui.ran.empty());
  for (size_t i = 1; i < ui.ran.size(); ++i) EXPECT_GE(ui.ran[i] - ui.ran[i - 1], 100) << i;
  EXPECT_LE(ui.ran.size(), 5u);  // 300 ms of changes, a refresh at most every 100 ms
  EXPECT_EQ(m.Task("t1").first.Downloaded, n);
  stop();
}

TEST_F(ViewModelTest, AnEndedWatchPostsNothingAndDropsWhatWasPosted) {
  UIQueue ui(clock);
  auto stop = m.Watch(ui.post(), ClockTicker(clock));
  tweak("t1", [](model::Task& t) { t.Name = "first"; });
  ui.run();
  clock.Advance(milliseconds(10));
  tweak("t1", [](model::Task& t) { t.Name = "second"; });  // waits on a timer
  clock.Advance(milliseconds(200));                        // posted, not run yet
  // The throttle stays pending until the step runs, not just until it is posted.
  ASSERT_EQ(ui.queue.size(), 1u);
  tweak("t2", [](model::Task& t) { t.Name = "third"; });   // while one is pending: absorbed
  ASSERT_EQ(ui.queue.size(), 1u);
  stop();
  // The queued step sees that the watch has ended and returns before Refresh, so the name stays
  // "first".
  ui.run();
  tweak("t1", [](model::Task& t) { t.Name = "fourth"; });
  clock.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(ui.queue.empty());
  EXPECT_EQ(m.Task("t1").first.Name, "first");
  stop();  // twice is harmless
}

TEST_F(ViewModelTest, AnActionsRefreshDoesNotCountForTheThrottle) {
  UIQueue ui(clock);
  auto stop = m.Watch(ui.post(), ClockTicker(clock));
  tweak("t1", [](model::Task& t) { t.Name = "a"; });
  ui.run();  // the watch's refresh at 0
  clock.Advance(milliseconds(150));
  m.Refresh();  // an action's
  clock.Advance(milliseconds(10));
  tweak("t1", [](model::Task& t) { t.Name = "b"; });
  // Had the action's refresh at 150 counted, this change would come 10 ms after it and wait 90 ms
  // on a timer, leaving the queue empty.
  EXPECT_EQ(ui.queue.size(), 1u);  // 160 ms after the watch's last refresh: at once
  ui.run();
  EXPECT_EQ(m.Task("t1").first.Name, "b");
  stop();
}

// The node's changes on a thread of their own, the real clock's timers on theirs, the refreshes
// on the test's: the last change is seen once the node's thread is done.
TEST_F(ViewModelTest, WatchAcrossThreads) {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  // Called from the node's thread or a timer's, so the queue needs a lock of its own.
  auto stop = m.Watch([&](std::function<void()> fn) {
    std::lock_guard lock(mu);
    queue.push_back(std::move(fn));
    cv.notify_all();
  });
  constexpr std::int64_t kChanges = 2000;
  std::atomic<bool> done{false};
  std::thread node([&] {
    for (std::int64_t i = 1; i <= kChanges; ++i) tweak("t1", [&](model::Task& t) { t.Downloaded = i; });
    done = true;
  });
  // A lost change then fails the check below instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(done && m.Task("t1").first.Downloaded == kChanges) && std::chrono::steady_clock::now() < deadline) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mu);
      // The time limit brings the loop back to its condition even when nothing is posted.
      cv.wait_for(lock, milliseconds(50), [&] { return !queue.empty(); });
      if (queue.empty()) continue;
      fn = std::move(queue.front());
      queue.pop_front();
    }
    // Runs with mu released. A post takes mu while holding the watch's lock, and fn takes the
    // watch's lock, so calling it under mu could deadlock.
    fn();
  }
  node.join();
  EXPECT_EQ(m.Task("t1").first.Downloaded, kChanges);
  // Ends the watch while mu, cv and queue, which the post function refers to, still exist.
  stop();
}

}  // namespace
}  // namespace wendloft::viewmodel
