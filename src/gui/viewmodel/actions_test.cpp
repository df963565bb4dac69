/*
 * Checks the view model's task actions against a demo node behind a recorder and a desktop that
 * only notes what it is asked. Most tests follow one path: bring the tasks into a state, refresh
 * the model's cache, clear the recorder, act, then compare the node calls, the number of list
 * reads and the refreshed cache. The order matters, because actions judge tasks by the cache and a
 * recorder not cleared would count the setup's own reads. Table-driven suites cover selections,
 * single node calls and desktop requests; the last part checks start times in several time zones.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/zone.h"
#include "gui/viewmodel/desktop_test.h"
#include "gui/viewmodel/fixture_test.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::viewmodel {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

std::string actionCode(const base::Error& err) { return model::CodeOf(err); }

// The ID parameter of a coded error; empty without one.
std::string idParam(const base::Error& err) {
  // Yields empty also for an error without a code or without an ID parameter, so a test can
  // compare it directly.
  auto e = model::ErrorOf(err);
  if (!e) return {};
  auto it = e->Params.find("ID");
  return it == e->Params.end() ? std::string() : it->second.String();
}

// Shared by the plain and the parameterized tests: each inherits it next to its gtest base and
// starts with the recording desktop in place and an empty record.
struct Acting : Fixture {
  Acting() {
    m.Desktop = desk;
    rec->Clear();  // the first refresh
  }

  // Reads the model's cache, not the node, so a change shows up only after a refresh. An unknown
  // task yields a default one, whose empty status stands for gone.
  std::string status(std::string_view id) const { return m.Task(id).first.Status; }
  // The calls the node was asked for since the last clear, as "Op task" ("yes"/"no" after
  // the task for Confirm, "files"/"keep" for Remove).
  std::vector<std::string> sent() const {
    // List reads are not among the calls; Lists counts them separately, which lets tests check the
    // actions and the refreshes apart.
    std::vector<std::string> out;
    for (const auto& c : rec->Calls()) {
      std::string s = c.op;
      if (!c.task.empty()) s += " " + c.task;
      if (c.op == "Confirm") s += c.flag ? " yes" : " no";
      if (c.op == "Remove") s += c.flag ? " files" : " keep";
      out.push_back(s);
    }
    return out;
  }
  // Changes the node only; the model must be refreshed before an action that reads the cached
  // status.
  void pending(std::string_view id) {
    tweak(id, [](model::Task& t) { t.Status = std::string(model::kStatusPendingConfirm); });
  }

  // Kept here as well as in the model, so that a test can answer a removal request after the model
  // is gone.
  std::shared_ptr<RecordingDesktop> desk = std::make_shared<RecordingDesktop>();
};

class Actions : public ::testing::Test, public Acting {};

// --- actions on a selection

void none(Acting&) {}

struct SelectionCase {
  std::string name;
  std::function<void(Acting&)> setup;  // before the refresh that the action starts from
  std::function<base::Error(Acting&)> act;
  std::vector<std::string> sent;
  std::map<std::string, std::string> statuses;  // after the action's refresh; "" for gone
  std::string code = "";
  std::string id = "";  // of the error
  // Runs after the refresh and before the record is cleared, so the node can differ from the cache
  // without its calls being counted.
  std::function<void(Acting&)> meanwhile = none;  // after that refresh: what the cache misses
};

class SelectionTest : public ::testing::TestWithParam<SelectionCase>, public Acting {};

TEST_P(SelectionTest, ActsOnTheTasksItFitsAndRefreshesOnce) {
  const SelectionCase& c = GetParam();
  c.setup(*this);
  // Brings the setup's changes into the cache, which decides what the action sends.
  m.Refresh();
  c.meanwhile(*this);
  rec->Clear();
  base::Error err = c.act(*this);
  EXPECT_EQ(sent(), c.sent);
  // One read for the whole selection, also when it is empty or a call failed.
  EXPECT_EQ(rec->Lists(), 1);
  EXPECT_EQ(actionCode(err), c.code);
  EXPECT_EQ(idParam(err), c.id);
  for (const auto& [id, want] : c.statuses) EXPECT_EQ(status(id), want) << id;
}

// The selections mix fitting and unfitting tasks. In the first, t6 is completed and must not reach
// the node. In the second, t2 awaits confirmation and t1 already runs, so only the paused t4 and
// the failed t10 are resumed.
INSTANTIATE_TEST_SUITE_P(
    Actions, SelectionTest,
    ::testing::Values(
        SelectionCase{"pausing pauses the running only", none,
                      [](Acting& a) { return a.m.PauseTasks({"t1", "t5", "t6"}); },
                      {"Pause t1", "Pause t5"},
                      {{"t1", "paused"}, {"t5", "paused"}, {"t6", "completed"}}},
        SelectionCase{"resuming leaves tasks awaiting confirmation alone", [](Acting& a) { a.pending("t2"); },
                      [](Acting& a) { return a.m.ResumeTasks({"t4", "t10", "t2", "t1"}); },
                      {"Resume t4", "Resume t10"},
                      {{"t4", "queued"}, {"t10", "queued"}, {"t2", "pending_confirm"}, {"t1", "downloading"}}},
        SelectionCase{"tasks not cached are skipped", none,
                      [](Acting& a) { return a.m.PauseTasks({"t404", "t2"}); }, {"Pause t2"}, {{"t2", "paused"}}},
        SelectionCase{"an empty selection still refreshes", none,
                      [](Acting& a) { return a.m.ResumeTasks({}); }, {}, {}},
        SelectionCase{"the first error is kept and the rest still run", none,
                      [](Acting& a) { return a.m.PauseTasks({"t1", "t2", "t3"}); },
                      {"Pause t1", "Pause t2", "Pause t3"}, {{"t3", "paused"}, {"t1", ""}, {"t2", ""}},
                      "task.not_found", "t1",
                      [](Acting& a) {
                        // Gone from the node, still in the cache.
                        ASSERT_FALSE(a.demo->Remove("t1", false));
                        // With t1 and t2 both gone two calls fail. The error must name t1, the
                        // first, and t3 must be paused all the same.
                        ASSERT_FALSE(a.demo->Remove("t2", false));
                      }},
        SelectionCase{"accepting confirms the tasks that wait",
                      [](Acting& a) {
                        a.pending("t2");
                        a.pending("t7");
                      },
                      [](Acting& a) { return a.m.ConfirmTasks({"t2", "t7", "t1"}, true); },
                      {"Confirm t2 yes", "Confirm t7 yes"},
                      {{"t2", "queued"}, {"t7", "queued"}, {"t1", "downloading"}}},
        SelectionCase{"rejecting closes the drawer first and removes",
                      [](Acting& a) { a.pending("t2"); },
                      [](Acting& a) {
                        // Opens the drawer on the task about to be rejected. The second ID, t3, is
                        // downloading, so it gets no Confirm call and keeps its status.
                        a.m.Detail = "t2";
                        base::Error err = a.m.ConfirmTasks({"t2", "t3"}, false);
                        EXPECT_EQ(a.m.Detail, "");
                        return err;
                      },
                      {"Confirm t2 no"}, {{"t2", ""}, {"t3", "downloading"}}}),
    [](const auto& info) { return TestName(info.param.name); });

// The completed t6 is sent as a resume, since Toggle only asks whether a task is running. For t404
// no call and no refresh may happen: the error comes from the model, not from the node.
TEST_F(Actions, ToggleFollowsTheCachedStatus) {
  struct Case {
    std::string id;
    std::vector<std::string> sent;
    int refreshes;
    std::string code;
  };
  for (const Case& c : std::vector<Case>{{"t1", {"Pause t1"}, 1, ""},
                                         {"t5", {"Pause t5"}, 1, ""},
                                         {"t4", {"Resume t4"}, 1, ""},
                                         {"t6", {"Resume t6"}, 1, ""},
                                         {"t404", {}, 0, "task.not_found"}}) {
    SCOPED_TRACE(c.id);
    // The cases share one model, so the record is cleared for each.
    rec->Clear();
    base::Error err = m.Toggle(c.id);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(rec->Lists(), c.refreshes);
    EXPECT_EQ(actionCode(err), c.code);
    if (err) {
      EXPECT_EQ(idParam(err), c.id);
    }
  }
  // Read after the whole loop: the refresh at the end of each Toggle has already brought the new
  // status into the cache.
  EXPECT_EQ(status("t1"), "paused");
  EXPECT_EQ(status("t4"), "queued");
}

TEST_F(Actions, PauseOrResumeAllFollowsTheRunningCount) {
  // Guards the premise: with a count of zero the first call would resume instead of pause.
  ASSERT_GT(m.Overview.Running, 0);
  m.PauseOrResumeAll();
  EXPECT_EQ(sent(), std::vector<std::string>{"PauseAll"});
  EXPECT_EQ(m.Overview.Running, 0);
  // Finished and failed tasks keep their status; no task may be left in any other state than these
  // three.
  for (const auto& t : m.Tasks) {
    EXPECT_TRUE(t.Status == "paused" || t.Status == "completed" || t.Status == "failed") << t.ID << " " << t.Status;
  }

  rec->Clear();
  // The same call now takes the other branch, because the refresh inside the first one brought the
  // running count down to zero.
  m.PauseOrResumeAll();  // only paused, failed and finished tasks are left
  EXPECT_EQ(sent(), std::vector<std::string>{"ResumeAll"});
  EXPECT_EQ(rec->Lists(), 1);
  EXPECT_GT(m.Overview.Running, 0);
  EXPECT_EQ(status("t1"), "queued");
}

// --- single node calls

struct CallCase {
  // One action on the model, the error code it must return and a check of the cache afterwards. An
  // empty code means success.
  std::string name;
  std::function<void(Acting&)> setup;
  std::function<base::Error(Model&)> act;
  std::string code;
  // Gets the model as const and reads what the action's own refresh stored, so an action that
  // forgot to refresh fails here.
  std::function<void(const Model&)> check;
};

class CallTest : public ::testing::TestWithParam<CallCase>, public Acting {};

// One refresh is expected for refused calls too. Unlike Toggle, these actions do not look the task
// up in the cache: t404 reaches the node, and the node's error comes back.
TEST_P(CallTest, CallsTheNodeAndRefreshesOnce) {
  const CallCase& c = GetParam();
  c.setup(*this);
  rec->Clear();
  EXPECT_EQ(actionCode(c.act(m)), c.code);
  EXPECT_EQ(rec->Lists(), 1);
  c.check(m);
}

// Puts the finished t6 into the step that waits for a password. The model needs no refresh first,
// as PostPassword and PostSkip go to the node without reading the cache.
void waitsForPassword(Acting& a) {
  a.tweak("t6", [](model::Task& t) {
    t.Status = std::string(model::kStatusPostProcessing);
    t.Post = model::PostState{.Step = "extract", .Phase = std::string(model::kPostPassword), .Name = "a.zip"};
  });
}

INSTANTIATE_TEST_SUITE_P(
    Actions, CallTest,
    ::testing::Values(
        CallCase{"speed limit", none,
                 [](Model& m) {
                   // The model's call returns nothing, so an empty error stands in to fit the
                   // table.
                   m.SetSpeedLimit(1'048'576);
                   return base::Error{};
                 },
                 "", [](const Model& m) { EXPECT_EQ(m.Overview.SpeedLimit, 1'048'576); }},
        CallCase{"pause all", none,
                 [](Model& m) {
                   m.PauseAll();
                   return base::Error{};
                 },
                 "", [](const Model& m) { EXPECT_EQ(m.Overview.Running, 0); }},
        CallCase{"task limit", none, [](Model& m) { return m.SetTaskLimit("t1", 65'536); }, "",
                 [](const Model& m) { EXPECT_EQ(m.Task("t1").first.Limit, 65'536); }},
        CallCase{"task limit of an unknown task", none, [](Model& m) { return m.SetTaskLimit("t404", 1); },
                 "task.not_found", [](const Model&) {}},
        CallCase{"move to top", none, [](Model& m) { return m.MoveToTop("t5"); }, "",
                 [](const Model& m) { EXPECT_EQ(m.Tasks.front().ID, "t5"); }},
        CallCase{"select files", none, [](Model& m) { return m.SelectFiles("t3", std::vector<int>{1}); }, "",
                 [](const Model& m) {
                   // Indexes count from zero: of three files, selecting {1} leaves only the second
                   // one selected.
                   const auto files = m.Task("t3").first.Files;
                   // Fatal on purpose: the lines below index into the list.
                   ASSERT_EQ(files.size(), 3u);
                   EXPECT_FALSE(files[0].Selected);
                   EXPECT_TRUE(files[1].Selected);
                   EXPECT_FALSE(files[2].Selected);
                 }},
        CallCase{"password", waitsForPassword, [](Model& m) { return m.PostPassword("t6", "hunter2"); }, "",
                 [](const Model& m) {
                   const auto post = m.Task("t6").first.Post;
                   ASSERT_TRUE(post);
                   EXPECT_EQ(post->Phase, model::kPostRunning);
                 }},
        CallCase{"skip the password", waitsForPassword, [](Model& m) { return m.PostSkip("t6"); }, "",
                 [](const Model& m) {
                   EXPECT_FALSE(m.Task("t6").first.Post);
                   EXPECT_EQ(m.Task("t6").first.Status, model::kStatusCompleted);
                 }},
        CallCase{"password of an unknown task", none, [](Model& m) { return m.PostPassword("t404", "x"); },
                 "task.not_found", [](const Model&) {}}),
    [](const auto& info) { return TestName(info.param.name); });

// Only rejecting the very task in the drawer closes it. Accepting t5 leaves its drawer open, and
// rejecting t7 leaves the drawer of t1 alone.
TEST_F(Actions, ConfirmClosesTheDrawerOfARejectedTask) {
  struct Case {
    std::string id;
    bool accept;
    std::string detail;
    std::string wantDetail;
    std::string wantStatus;  // "" for gone
  };
  // Each case uses a task of its own, because a rejected one is gone from the node afterwards.
  for (const Case& c : std::vector<Case>{{"t2", false, "t2", "", ""},
                                         {"t5", true, "t5", "t5", "queued"},
                                         {"t7", false, "t1", "t1", ""}}) {
    SCOPED_TRACE(std::string(c.accept ? "accept " : "reject ") + c.id + " with the drawer of " + c.detail);
    pending(c.id);
    // The drawer is set after this refresh, so whatever happens to it later is the work of Confirm
    // alone.
    m.Refresh();
    m.Detail = c.detail;
    rec->Clear();
    EXPECT_FALSE(m.Confirm(c.id, c.accept));
    EXPECT_EQ(sent(), std::vector<std::string>{"Confirm " + c.id + (c.accept ? " yes" : " no")});
    EXPECT_EQ(rec->Lists(), 1);
    EXPECT_EQ(m.Detail, c.wantDetail);
    EXPECT_EQ(status(c.id), c.wantStatus);
  }
}

// --- removal

TEST_F(Actions, RemoveAsksFirstAndRemovesWithTheAnswer) {
  // Runs both answers, so the flag seen by the node must come from the answer and not from a fixed
  // value.
  for (bool files : {true, false}) {
    SCOPED_TRACE(files ? "with files" : "keeping files");
    const std::string a = add(files ? "https://example.com/a.zip" : "https://example.com/c.zip");
    const std::string b = add(files ? "https://example.com/b.zip" : "https://example.com/d.zip");
    m.Refresh();
    m.Detail = b;
    // The desktop is shared by both rounds; without clearing, index 0 below would be the first
    // round's request.
    desk->removals.clear();
    rec->Clear();
    std::vector<base::Error> done;
    // The unknown t404 sits between two known tasks and must vanish from the question without
    // cutting off the one behind it.
    m.Remove({a, "t404", b}, [&](base::Error err) { done.push_back(err); });
    ASSERT_EQ(desk->removals.size(), 1u);
    EXPECT_EQ(desk->removals[0].ids, (std::vector<std::string>{a, b}));
    EXPECT_TRUE(sent().empty());  // nothing before the answer
    EXPECT_TRUE(done.empty());

    // Stands for the user's choice. The calls, the refresh and the completion all happen inside
    // this line.
    desk->removals[0].answer(files);
    const std::string how = files ? " files" : " keep";
    EXPECT_EQ(sent(), (std::vector<std::string>{"Remove " + a + how, "Remove " + b + how}));
    EXPECT_EQ(rec->Lists(), 1);
    // One completion for the whole selection, not one for each task.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0]);
    EXPECT_FALSE(m.Task(a).second);
    EXPECT_FALSE(m.Task(b).second);
    EXPECT_EQ(m.Detail, "");
  }
}

TEST_F(Actions, ARefusedRemovalStillRemovesTheRestAndReportsTheFirstError) {
  std::vector<base::Error> done;
  m.Remove({"t1", "t2"}, [&](base::Error err) { done.push_back(err); });
  ASSERT_EQ(desk->removals.size(), 1u);
  // Meanwhile t1 went and a refresh dropped it; the answer works on the tasks asked about.
  ASSERT_FALSE(demo->Remove("t1", false));
  // Drops t1 from the cache. It is still sent to the node, since the answer uses the tasks
  // collected when the question was asked.
  m.Refresh();
  rec->Clear();
  desk->removals[0].answer(false);
  EXPECT_EQ(sent(), (std::vector<std::string>{"Remove t1 keep", "Remove t2 keep"}));
  // Fatal, because done[0] is read next. The error is that of t1, and t2 is removed in spite of
  // it.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(actionCode(done[0]), "task.not_found");
  EXPECT_EQ(idParam(done[0]), "t1");
  EXPECT_FALSE(m.Task("t2").second);
}

// Two ways to end without a removal: a question never answered, and a selection with no cached
// task, for which the question is not even put. Neither may refresh or run the completion.
TEST_F(Actions, ARemovalThatIsNotConfirmedCallsNeitherTheNodeNorTheCompletion) {
  int done = 0;
  m.Remove({"t1"}, [&](base::Error) { ++done; });
  ASSERT_EQ(desk->removals.size(), 1u);  // the user cancels: no answer
  m.Remove({"t404"}, [&](base::Error) { ++done; });
  EXPECT_EQ(desk->removals.size(), 1u);  // nothing cached: not even asked
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(rec->Lists(), 0);
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(m.Task("t1").second);
}

TEST_F(Actions, WithoutADesktopRemovalKeepsTheFiles) {
  m.Desktop = std::make_shared<NoDesktop>();
  m.Remove({"t1"}, nullptr);  // no completion given
  EXPECT_EQ(sent(), std::vector<std::string>{"Remove t1 keep"});
  EXPECT_FALSE(m.Task("t1").second);
}

TEST_F(Actions, AnAnswerAfterTheModelWentDoesNothing) {
  auto owned = std::make_unique<Model>();
  owned->Client = rec;
  owned->Desktop = desk;
  // Fills the cache of the second model; without it t1 would be unknown and nothing would be
  // asked.
  owned->Refresh();
  int done = 0;
  owned->Remove({"t1"}, [&](base::Error) { ++done; });
  ASSERT_EQ(desk->removals.size(), 1u);
  // Destroys the model while the desktop still holds its callback, which then must notice this
  // before touching any member.
  owned.reset();
  rec->Clear();
  desk->removals[0].answer(true);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(done, 0);
}

TEST_F(Actions, ClearCompletedRemovesTheFinishedKeepingFiles) {
  // Gone from the node but still cached as completed, so ClearCompleted asks for it and gets an
  // error. The call for t9 after it shows that the loop goes on.
  ASSERT_FALSE(demo->Remove("t8", false));  // the node refuses this one: ignored
  m.Detail = "t7";
  rec->Clear();
  m.ClearCompleted();
  EXPECT_EQ(sent(), (std::vector<std::string>{"Remove t6 keep", "Remove t7 keep", "Remove t8 keep", "Remove t9 keep"}));
  EXPECT_EQ(rec->Lists(), 1);
  EXPECT_EQ(m.Detail, "");
  EXPECT_EQ(IDs(m.Tasks), (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5", "t10"}));
  // Clearing finished tasks never asks the user, as the files stay.
  EXPECT_TRUE(desk->removals.empty());
}

// --- opening, revealing and copying

struct DesktopCase {
  // Describes at most one desktop request. The argument is named by kind and not written out,
  // because it is taken from the cached task when the test runs.
  std::string name;
  std::function<void(Acting&)> setup;
  std::function<void(Model&)> act;
  std::string op;    // the desktop request expected; empty for none
  std::string want;  // its argument: "path", "part", "dir" or "input" of the task, for task
  std::string task;
};

class DesktopTest : public ::testing::TestWithParam<DesktopCase>, public Acting {};

TEST_P(DesktopTest, AsksTheDesktopWithoutTheNode) {
  const DesktopCase& c = GetParam();
  c.setup(*this);
  m.Refresh();
  rec->Clear();
  c.act(m);
  std::vector<RecordingDesktop::Asked> want;
  if (!c.op.empty()) {
    const model::Task t = m.Task(c.task).first;
    // Works out the expected argument from the same cached task the action used; a partial file is
    // the path plus its suffix.
    const std::string arg = c.want == "path"   ? t.Path
                            : c.want == "part" ? t.Path + ".wendpart"
                            : c.want == "dir"  ? t.SaveDir
                                               : t.Input;
    // Guards the table itself: an empty path would give "" or the bare suffix, and a comparison of
    // two empty values would pass without proving anything.
    ASSERT_FALSE(arg.empty() || arg == ".wendpart");
    want.push_back({c.op, arg});
  }
  EXPECT_EQ(desk->asked, want);
  // These actions work from the cache alone: no node call and no refresh.
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(rec->Lists(), 0);
}

// Changes the node only; the test body refreshes the model before it acts.
void noPath(Acting& a, std::string_view id) {
  a.tweak(id, [](model::Task& t) { t.Path.clear(); });
}

// Opening needs a completed task with a path. Revealing always finds something to show for a known
// task: the file if completed, the partial file if not, and the save folder as soon as the path is
// empty, whatever the status.
INSTANTIATE_TEST_SUITE_P(
    Actions, DesktopTest,
    ::testing::Values(
        DesktopCase{"open a completed task", none, [](Model& m) { m.Open("t6"); }, "OpenFile", "path", "t6"},
        DesktopCase{"open a downloading task", none, [](Model& m) { m.Open("t1"); }, "", "", ""},
        DesktopCase{"open a completed task without a path", [](Acting& a) { noPath(a, "t6"); },
                    [](Model& m) { m.Open("t6"); }, "", "", ""},
        DesktopCase{"open an unknown task", none, [](Model& m) { m.Open("t404"); }, "", "", ""},
        DesktopCase{"reveal a completed task", none, [](Model& m) { m.Reveal("t7"); }, "ShowInFolder", "path", "t7"},
        DesktopCase{"reveal a downloading task", none, [](Model& m) { m.Reveal("t1"); }, "ShowInFolder", "part",
                    "t1"},
        DesktopCase{"reveal a failed task", none, [](Model& m) { m.Reveal("t10"); }, "ShowInFolder", "part", "t10"},
        DesktopCase{"reveal a task without a path", [](Acting& a) { noPath(a, "t5"); },
                    [](Model& m) { m.Reveal("t5"); }, "ShowInFolder", "dir", "t5"},
        DesktopCase{"reveal a completed task without a path", [](Acting& a) { noPath(a, "t6"); },
                    [](Model& m) { m.Reveal("t6"); }, "ShowInFolder", "dir", "t6"},
        DesktopCase{"reveal an unknown task", none, [](Model& m) { m.Reveal("t404"); }, "", "", ""},
        DesktopCase{"copy a link", none, [](Model& m) { m.CopyLink("t3"); }, "CopyText", "input", "t3"},
        DesktopCase{"copy the link of an unknown task", none, [](Model& m) { m.CopyLink("t404"); }, "", "", ""}),
    [](const auto& info) { return TestName(info.param.name); });

// Spells the partial file's name out in full, where the table above derives it from the task.
TEST_F(Actions, RevealingTheDownloadingSampleNamesItsPartialFile) {
  m.Reveal("t1");
  ASSERT_EQ(desk->asked.size(), 1u);
  EXPECT_EQ(desk->asked[0].arg, std::string(demo::kDemoSaveDir) + "/VSCode-darwin-arm64.zip.wendpart");
}

// --- start times

using testing::Zone;

// A wall-clock time without a zone. local() reads it in the zone in force when called, so tables
// can hold these values before any zone is set.
struct Civil {
  int year, month, day, hour, minute, second = 0;
  base::Time local() const { return base::FromLocal(year, month, day, hour, minute, second); }
};

struct NextAtCase {
  std::string name;
  const char* zone;
  Civil now;
  Civil clock;  // only its hour and minute count
  Civil want;
};

class NextAtTest : public ::testing::TestWithParam<NextAtCase> {};

TEST_P(NextAtTest, GivesTheNextMomentOfTheTimeOfDay) {
  const NextAtCase& c = GetParam();
  // Has to come before the calls of local() below, which would otherwise be converted in the
  // machine's own zone.
  Zone zone(c.zone);
  const base::Time got = NextAt(c.clock.local(), c.now.local());
  EXPECT_EQ(base::FormatLocalMillis(got), base::FormatLocalMillis(c.want.local()));
}

// In the seconds case now is 09:00:30 and the clock gives 09:00:00, already past, so the next day
// is due. Seconds of the clock itself are dropped: 07:15:42 becomes 07:15:00. In the Berlin case
// the night loses an hour, so the result lies 23 hours ahead, still at 23:30.
INSTANTIATE_TEST_SUITE_P(
    Times, NextAtTest,
    ::testing::Values(
        NextAtCase{"the same minute gives the next day", "UTC", {2026, 3, 2, 23, 30}, {2026, 3, 2, 23, 30},
                   {2026, 3, 3, 23, 30}},
        NextAtCase{"later the same day", "UTC", {2026, 3, 2, 23, 30}, {2026, 3, 2, 23, 45}, {2026, 3, 2, 23, 45}},
        NextAtCase{"earlier gives the next day", "UTC", {2026, 3, 2, 23, 30}, {2026, 3, 2, 0, 10},
                   {2026, 3, 3, 0, 10}},
        NextAtCase{"seconds past the minute count as past", "UTC", {2026, 3, 2, 9, 0, 30}, {2026, 3, 2, 9, 0},
                   {2026, 3, 3, 9, 0}},
        NextAtCase{"the clock's own day does not count", "UTC", {2026, 3, 2, 6, 0}, {2020, 6, 1, 7, 15, 42},
                   {2026, 3, 2, 7, 15}},
        NextAtCase{"into the next year", "UTC", {2026, 12, 31, 23, 50}, {2026, 12, 31, 0, 5}, {2027, 1, 1, 0, 5}},
        NextAtCase{"the local day, not the UTC one", "Asia/Shanghai", {2026, 3, 2, 23, 30}, {2026, 3, 2, 23, 30},
                   {2026, 3, 3, 23, 30}},
        NextAtCase{"over a clock change, by the calendar", "Europe/Berlin", {2026, 3, 28, 23, 30},
                   {2026, 3, 28, 23, 30}, {2026, 3, 29, 23, 30}}),
    [](const auto& info) { return TestName(info.param.name); });

// A full hour moves on as well: 10:00 gives 11:00. In Kolkata, 5:30 ahead of UTC, 10:05 is 04:35
// UTC; the next whole UTC hour, 05:00, is 10:30 there.
TEST(StartTimes, DefaultStartIsTheStartOfTheNextHour) {
  struct Case {
    const char* zone;
    Civil now;
    Civil want;
  };
  for (const Case& c : std::vector<Case>{{"UTC", {2026, 3, 2, 10, 5}, {2026, 3, 2, 11, 0}},
                                         {"Europe/Berlin", {2026, 3, 2, 10, 5}, {2026, 3, 2, 11, 0}},
                                         {"UTC", {2026, 3, 2, 10, 0}, {2026, 3, 2, 11, 0}},
                                         {"UTC", {2026, 3, 2, 23, 59, 59}, {2026, 3, 3, 0, 0}},
                                         // Half an hour off UTC: on the half of the local hour.
                                         {"Asia/Kolkata", {2026, 3, 2, 10, 5}, {2026, 3, 2, 10, 30}}}) {
    Zone zone(c.zone);
    EXPECT_EQ(base::FormatLocalMillis(DefaultStart(c.now.local())), base::FormatLocalMillis(c.want.local()))
        << c.zone;
  }
}

TEST_F(Actions, ScheduleStartSendsTheNextMomentOrClears) {
  Zone zone("UTC");
  // The model reads the real clock, so the result cannot be compared with a fixed time. The
  // moments before and after the call fence it in instead.
  const base::Time before = std::chrono::system_clock::now();
  // The date in 2020 must not matter; only 07:15 is carried over to today or tomorrow.
  EXPECT_FALSE(m.ScheduleStart("t4", Civil{2020, 1, 1, 7, 15}.local()));
  const base::Time after = std::chrono::system_clock::now();
  auto calls = rec->Calls();
  ASSERT_EQ(calls.size(), 1u);
  const base::Time at = calls[0].at;
  const base::LocalTime local = base::ToLocal(at);
  EXPECT_EQ(local.hour, 7);
  EXPECT_EQ(local.minute, 15);
  EXPECT_EQ(local.second, 0);
  EXPECT_GT(at, before);
  // The next 07:15 is at most a day away; in UTC no clock change can stretch that.
  EXPECT_LE(at, after + hours(24));
  // The node's value came back through the refresh, so the cache agrees with what was sent.
  EXPECT_EQ(m.Task("t4").first.StartAt, at);
  EXPECT_EQ(rec->Lists(), 1);

  rec->Clear();
  // The zero time must arrive at the node as zero and clear the start set above.
  EXPECT_FALSE(m.ScheduleStart("t4", base::kZeroTime));
  calls = rec->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(base::IsZero(calls[0].at));
  EXPECT_FALSE(m.Task("t4").first.StartAt);
  EXPECT_EQ(rec->Lists(), 1);

  EXPECT_EQ(actionCode(m.ScheduleStart("t404", base::kZeroTime)), "task.not_found");
}

TEST_F(Actions, OpenScheduleShowsTheScheduledTimeOrTheNextHour) {
  const base::Time set = kStart + hours(30);
  tweak("t4", [&](model::Task& t) { t.StartAt = set; });
  m.Refresh();
  // A start time already set is taken over unchanged, with no rounding to the hour.
  m.OpenSchedule(m.Task("t4").first);
  EXPECT_EQ(m.Scheduling, "t4");
  EXPECT_EQ(m.ScheduleClock, set);

  const base::Time before = std::chrono::system_clock::now();
  m.OpenSchedule(m.Task("t5").first);
  const base::Time after = std::chrono::system_clock::now();
  EXPECT_EQ(m.Scheduling, "t5");
  // No remainder means a whole hour. Together with the bounds below, later than before and at most
  // an hour after, this pins the next full hour without knowing the exact time of the call.
  EXPECT_EQ(m.ScheduleClock.time_since_epoch() % hours(1), base::Duration::zero());
  EXPECT_GT(m.ScheduleClock, before);
  EXPECT_LE(m.ScheduleClock, after + hours(1));
  // Opening the dialog only fills the model's fields; the node hears nothing until a start time is
  // sent.
  EXPECT_TRUE(rec->Calls().empty());
}

// Text left from an earlier dialog has to be gone when the next one opens.
TEST_F(Actions, OpenPasswordStartsAnEmptyDialog) {
  m.Password = "typed before";
  m.OpenPassword("t6");
  EXPECT_EQ(m.Passwording, "t6");
  EXPECT_EQ(m.Password, "");
}

}  // namespace
}  // namespace wendloft::viewmodel
