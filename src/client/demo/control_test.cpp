/*
 * Checks the task commands in three situations: on an unknown ID, on a task whose state does not
 * fit, and on one where they take effect. An unknown ID must give an error and no notification,
 * while an unfitting state still counts as success and does notify. Since commands only edit
 * records, tests of starting or finishing follow them with tick() and often pause other tasks
 * first to free slots.
 */
#include <gtest/gtest.h>

#include <functional>

#include "client/demo/fixture_test.h"
#include "model/codes.h"

namespace wendloft::demo {
namespace {

using std::chrono::minutes;

TEST_F(DemoTest, UnknownIDChangesNothingAndTellsNobody) {
  const base::Time at = clock.Now() + minutes(1);
  struct Case {
    std::string op;
    std::function<base::Error()> call;
  } cases[] = {
      {"Pause", [&] { return c->Pause("x"); }},
      {"Resume", [&] { return c->Resume("x"); }},
      {"Remove", [&] { return c->Remove("x", true); }},
      {"MoveToTop", [&] { return c->MoveToTop("x"); }},
      {"Confirm yes", [&] { return c->Confirm("x", true); }},
      {"Confirm no", [&] { return c->Confirm("x", false); }},
      {"RetryWith", [&] { return c->RetryWith("x", "builtin/direct"); }},
      {"PostPassword", [&] { return c->PostPassword("x", "pw"); }},
      {"PostSkip", [&] { return c->PostSkip("x"); }},
      {"SelectFiles", [&] { return c->SelectFiles("x", std::nullopt); }},
      {"SetTaskLimit", [&] { return c->SetTaskLimit("x", kMiB); }},
      {"ScheduleStart", [&] { return c->ScheduleStart("x", at); }},
  };
  // The full list is compared at the end, so a command that changed or reordered some other task
  // would show up as well.
  const auto before = c->Tasks();
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.op);
    // Reset for each case, so a stray notification is blamed on the command that sent it.
    told = 0;
    auto err = cs.call();
    EXPECT_EQ(model::CodeOf(err), "task.not_found");
    EXPECT_EQ(model::ErrorOf(err)->Params.at("ID").Text(), "x");
    EXPECT_EQ(told, 0);
  }
  const auto after = c->Tasks();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(model::ToJSON(after[i]), model::ToJSON(before[i]));
}

// Each command meets a known task in a state it does not handle: no error, one notification and an
// unchanged record.
TEST_F(DemoTest, CommandsOnTasksInOtherStatesChangeNothing) {
  struct Case {
    std::string op, id;
    std::function<base::Error(std::string_view)> call;
  } cases[] = {
      {"Pause completed", "t6", [&](auto id) { return c->Pause(id); }},
      {"Resume downloading", "t1", [&](auto id) { return c->Resume(id); }},
      {"Confirm downloading", "t2", [&](auto id) { return c->Confirm(id, true); }},
      {"RetryWith downloading", "t1", [&](auto id) { return c->RetryWith(id, "builtin/advanced"); }},
      {"PostPassword without a prompt", "t6", [&](auto id) { return c->PostPassword(id, "pw"); }},
      {"PostSkip without a prompt", "t9", [&](auto id) { return c->PostSkip(id); }},
      {"ScheduleStart zero on a queued task", "t5", [&](auto id) { return c->ScheduleStart(id, {}); }},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.op);
    const auto before = task(cs.id);
    told = 0;
    EXPECT_FALSE(cs.call(cs.id));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(model::ToJSON(task(cs.id)), model::ToJSON(before));
  }
}

TEST_F(DemoTest, PauseStopsEveryFigure) {
  // One torrent and one segmented download, so both the piece map and the segments are covered.
  ASSERT_FALSE(c->Pause("t3"));
  ASSERT_FALSE(c->Pause("t1"));
  for (auto id : {"t1", "t3"}) {
    auto t = task(id);
    EXPECT_EQ(t.Status, "paused");
    EXPECT_EQ(t.Speed, 0);
    for (const auto& s : t.Segments) {
      EXPECT_EQ(s.Speed, 0);
      // With Prev equal to Done, no progress is left over from before the pause.
      EXPECT_EQ(s.Prev, s.Done);
    }
    EXPECT_EQ(std::ranges::count(t.Pieces.cells, model::kPieceActive), 0);
  }
  // The queued sample pauses too; the paused and failed ones come back differently.
  c->PauseAll();
  EXPECT_EQ(task("t5").Status, "paused");
  EXPECT_EQ(c->Overview().Active, 0);
  c->ResumeAll();
  // t4 was paused before PauseAll and is queued like the others, as ResumeAll does not remember
  // who paused a task.
  for (auto id : {"t1", "t2", "t3", "t4", "t5"}) EXPECT_EQ(task(id).Status, "queued") << id;
  EXPECT_EQ(task("t10").Status, "failed");
}

TEST_F(DemoTest, FailedTaskResumesFromItsSegments) {
  const auto before = task("t10");
  ASSERT_FALSE(c->Resume("t10"));
  auto t = task("t10");
  EXPECT_EQ(t.Status, "queued");
  EXPECT_FALSE(t.Err.has_value());
  // Two slots are needed: t5 stands earlier in the list and takes the first, leaving the second
  // for t10.
  for (auto id : {"t1", "t2"}) ASSERT_FALSE(c->Pause(id));
  tick();
  t = task("t10");
  EXPECT_EQ(t.Status, "downloading");
  // Starting may add segments but must not drop those it had.
  EXPECT_GE(t.Segments.size(), before.Segments.size());
  EXPECT_GT(t.Downloaded, before.Downloaded);
}

TEST_F(DemoTest, RetryStartsOverOnTheSameSegments) {
  const auto before = task("t10");
  ASSERT_FALSE(c->RetryWith("t10", "ext.other/method"));
  auto t = task("t10");
  EXPECT_EQ(t.Status, "queued");
  EXPECT_EQ(t.HandlerID, "ext.other/method");
  EXPECT_EQ(t.Downloaded, 0);
  EXPECT_FALSE(t.Err.has_value());
  // This pauses t10 as well, so the Resume below leaves it alone in the queue with every slot
  // free.
  c->PauseAll();
  ASSERT_FALSE(c->Resume("t10"));
  tick();
  t = task("t10");
  std::int64_t sum = 0;
  for (const auto& s : t.Segments) sum += s.Done;
  EXPECT_EQ(t.Downloaded, sum);
  // RetryWith sets Downloaded to 0 but leaves the segments, so the tick adds up their Done again
  // and ends above the old figure.
  EXPECT_GT(t.Downloaded, before.Downloaded);
}

TEST_F(DemoTest, ScheduledStartOfAFinishedTask) {
  // With all slots free, only the start time can keep t6 in the queue.
  c->PauseAll();
  const base::Time at = clock.Now() + minutes(1);
  ASSERT_FALSE(c->ScheduleStart("t6", at));
  auto t = task("t6");
  EXPECT_EQ(t.Status, "queued");
  EXPECT_EQ(t.StartAt, at);
  tick();
  EXPECT_EQ(task("t6").Status, "queued");
  // The clock now stands 61 seconds after the beginning, past the start time. All bytes of t6 are
  // already there, so it completes in the same tick with a new finish time.
  tick(minutes(1));
  t = task("t6");
  EXPECT_EQ(t.Status, "completed");
  EXPECT_EQ(t.FinishedAt, clock.Now());
  EXPECT_FALSE(t.StartAt.has_value());
  // The zero time clears a start and leaves the state.
  ASSERT_FALSE(c->ScheduleStart("t4", at + minutes(5)));
  // Scheduling had already moved t4 from paused to queued; clearing the start does not bring the
  // pause back.
  ASSERT_FALSE(c->ScheduleStart("t4", {}));
  EXPECT_FALSE(task("t4").StartAt.has_value());
  EXPECT_EQ(task("t4").Status, "queued");
}

TEST_F(DemoTest, TaskLimit) {
  ASSERT_FALSE(c->SetTaskLimit("t1", kMiB));
  // One fiftieth below the limit, set by the command itself before any tick.
  EXPECT_EQ(task("t1").Speed, 1'027'605);
  for (int i = 0; i < 5; ++i) {
    tick();
    auto speed = task("t1").Speed;
    EXPECT_LE(speed, kMiB);
    // The speed may vary from tick to tick but stays within the top twentieth of the limit:
    // 1,048,576 / 20 gives 52,428.
    EXPECT_GT(speed, kMiB - 52'428);
  }
  // No limit leaves the speed; a negative one counts as none.
  const auto speed = task("t2").Speed;
  ASSERT_FALSE(c->SetTaskLimit("t2", 0));
  EXPECT_EQ(task("t2").Speed, speed);
  ASSERT_FALSE(c->SetTaskLimit("t2", -7));
  EXPECT_EQ(task("t2").Limit, 0);
  EXPECT_EQ(task("t2").Speed, speed);
  // A limit above the speed does not raise it.
  ASSERT_FALSE(c->SetTaskLimit("t2", 100 * kMiB));
  EXPECT_EQ(task("t2").Speed, speed);
}

TEST_F(DemoTest, FileChoice) {
  struct Case {
    std::optional<std::vector<int>> indexes;
    std::vector<bool> selected;
  } cases[] = {
      {std::vector<int>{0, 2}, {true, false, true}},
      {std::nullopt, {true, true, true}},
      {std::vector<int>{}, {false, false, false}},
      {std::vector<int>{1, 7, -1}, {false, true, false}},
  };
  // The cases run on the same task one after another, so each also shows that a new choice
  // replaces the previous one.
  for (const auto& cs : cases) {
    ASSERT_FALSE(c->SelectFiles("t3", cs.indexes));
    std::vector<bool> got;
    for (const auto& f : task("t3").Files) got.push_back(f.Selected);
    EXPECT_EQ(got, cs.selected);
  }
  EXPECT_EQ(task("t3").Files.at(1).Path, "SHA256SUMS");
}

TEST_F(DemoTest, ArchivePassword) {
  // Done, Total and Wrong get values that are not defaults, so the checks below can tell that the
  // answer reset them.
  auto prompt = [](model::Task& t) {
    t.Status = std::string(model::kStatusPostProcessing);
    t.Post = model::PostState{.Step = "extract", .Phase = "password", .Name = "a.7z", .Done = 5, .Total = 9,
                              .Wrong = true};
  };
  ASSERT_FALSE(c->Tweak("t9", prompt));
  ASSERT_FALSE(c->PostPassword("t9", "secret"));
  auto t = task("t9");
  EXPECT_EQ(t.Status, "post_processing");
  ASSERT_TRUE(t.Post.has_value());
  EXPECT_EQ(t.Post->Step, "extract");
  EXPECT_EQ(t.Post->Name, "a.7z");
  EXPECT_EQ(t.Post->Phase, "running");
  EXPECT_EQ(t.Post->Done, 0);
  EXPECT_FALSE(t.Post->Wrong);

  // The prompt has to be set again: after the password the phase is running, and PostSkip would
  // leave the task alone.
  ASSERT_FALSE(c->Tweak("t9", prompt));
  ASSERT_FALSE(c->PostSkip("t9"));
  t = task("t9");
  EXPECT_EQ(t.Status, "completed");
  EXPECT_FALSE(t.Post.has_value());
}

TEST_F(DemoTest, ConfirmRemoveAndMove) {
  auto pending = c->Submit(ctx, {.Input = "https://example.com/a.zip", .Origin = "mcp"});
  ASSERT_TRUE(pending.has_value());
  // Confirm queues only a pending task, so the queued status below also shows that this submission
  // was waiting for an answer.
  ASSERT_FALSE(c->Confirm(pending->ID, true));
  EXPECT_EQ(task(pending->ID).Status, "queued");

  // t2 is downloading, not pending, and a no removes it all the same.
  ASSERT_FALSE(c->Confirm("t2", false));
  EXPECT_FALSE(c->Task("t2").has_value());

  told = 0;
  ASSERT_FALSE(c->Remove("t4", true));
  EXPECT_EQ(told, 1);
  EXPECT_EQ(model::CodeOf(c->Remove("t4", true)), "task.not_found");
  // Still 1: the failed second removal told nobody.
  EXPECT_EQ(told, 1);

  ASSERT_FALSE(c->MoveToTop(pending->ID));
  EXPECT_EQ(ids(), (std::vector<std::string>{pending->ID, "t1", "t3", "t5", "t6", "t7", "t8", "t9", "t10"}));
  // The queue follows the list: with room for one, the moved task starts before the queued sample.
  tick();
  // Without t2 only t1 and t3 are downloading, which leaves one of the three slots free.
  EXPECT_EQ(task(pending->ID).Status, "downloading");
  EXPECT_EQ(task("t5").Status, "queued");
}

}  // namespace
}  // namespace wendloft::demo
