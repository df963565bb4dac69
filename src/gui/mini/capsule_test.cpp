// The capsule's task choice, change key, heights, shape reports and per-task figures, and the
// card's texts, history, rotation and sparkline geometry.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/demo/demo.h"
#include "gui/mini/capsule.h"
#include "gui/mini/card.h"
#include "i18n/i18n.h"
#include "model/batch.h"
#include "testing/fake_clock.h"

namespace wendloft::mini {
namespace {

using namespace std::chrono_literals;

const base::Time kNow = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours(9);

// A size of 0 stands for an unknown size and a speed of 0 for a stalled download. The ID is copied
// into the task, not moved, because the name is built from it afterwards.
model::Task T(std::string id, std::string status, std::int64_t size = 0, std::int64_t done = 0,
              std::int64_t speed = 0) {
  model::Task t;
  t.ID = id;
  t.Name = "file-" + id;
  t.Status = std::move(status);
  t.Size = size;
  t.Downloaded = done;
  t.Speed = speed;
  return t;
}

// A task in a post-processing step whose download is complete, since done equals size. A percent
// below 100 can therefore come only from the step counts: Post(1000, 1, 3) has to give 33%.
model::Task Post(std::int64_t size, std::int64_t done, std::int64_t total) {
  model::Task t = T("p", "post_processing", size, size);
  t.Post = model::PostState{.Step = "extract", .Phase = "running", .Done = done, .Total = total};
  return t;
}

class Capsule : public ::testing::Test {
 protected:
  // The language is shared state and some tests here leave it at zh-CN, so it is set back before
  // each test.
  void SetUp() override { i18n::SetLanguage("en"); }
};

// An open card takes 73 plus 56 for each row, and 30 for the "more" row. One row gives 129, five
// give 353, and six tasks, cut to five rows, give 353 + 30 = 383. All lifts the five-row limit and
// drops the "more" row. A positive Fit caps the rows even then, while 0 or less sets no cap.
TEST_F(Capsule, HeightsFollowTheRowsTheMoreRowAndTheScreen) {
  struct Case {
    int n;
    bool all;
    int fit;
    int rows;
    bool more;
    int open;
  } cases[] = {
      {1, false, 0, 1, false, 129},  {3, false, 0, 3, false, 241}, {5, false, 0, 5, false, 353},
      {6, false, 0, 5, true, 383},   {7, false, 0, 5, true, 383},  {7, true, 0, 7, false, 465},
      {4, false, 2, 2, true, 215},   {3, false, 1, 1, true, 159},  {7, true, 3, 3, false, 241},
      {7, false, 3, 3, true, 271},   {2, false, 5, 2, false, 185}, {2, false, -4, 2, false, 185},
      // No task still makes one row: the host sizes a card that is about to close.
      {0, false, 0, 1, false, 129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " all " << c.all << " fit " << c.fit);
    CapsuleState st;
    st.All = c.all;
    st.Fit = c.fit;
    EXPECT_EQ(st.rows(c.n), c.rows);
    EXPECT_EQ(st.more(c.n), c.more);
    EXPECT_EQ(st.openHeight(c.n), c.open);
    EXPECT_EQ(st.Height(c.n), 56) << "closed";
    st.Open = true;
    // Without a task the open card keeps the closed height of 56, although openHeight(0) is 129.
    EXPECT_EQ(st.Height(c.n), c.n > 0 ? c.open : 56);
    EXPECT_EQ(st.Size(c.n), std::make_pair(348, st.Height(c.n) + 24));
  }
}

TEST_F(Capsule, ShapeIsReportedOnlyWhenItOrTheHeightChanges) {
  CapsuleState st;
  std::vector<std::pair<float, std::vector<Shape>>> calls;
  // The cards' own heights are 56 and 241; the 80 and 265 passed below are these plus the 24 that
  // Size() adds.
  const Shape pill{12, 12, 324, 56, 28, 56};
  const Shape open{12, 12, 324, 241, 18, 241};
  st.shape(80, {pill});  // without a callback: nothing, and nothing kept
  st.Shape = [&](float h, const std::vector<Shape>& s) { calls.emplace_back(h, s); };
  st.shape(80, {pill});
  st.shape(80, {pill});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, 80);
  EXPECT_EQ(calls[0].second, std::vector<Shape>{pill});

  st.shape(265, {pill});  // the window grew: the same card, a new height
  // The height stays at 265 from here on, so a changed list alone has to cause the report. The
  // second empty list repeats the one before it and is dropped, which makes five calls in all.
  st.shape(265, {open});
  st.shape(265, {open, open});
  st.shape(265, {});
  st.shape(265, {});
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1].first, 265);
  EXPECT_EQ(calls[2].second, std::vector<Shape>{open});
  EXPECT_EQ(calls[3].second.size(), 2u);
  EXPECT_TRUE(calls[4].second.empty());
}

// An empty text means that the size is 0 or less, for a post-processing task too. Otherwise the
// share is cut, not rounded, so that 999 of 1000 does not read as 100%. The case 29 of 100 catches
// a detour through floating point, where 0.29 * 100 falls just under 29. The case with a size of
// 2^62 catches multiplying by 100 first, which overflows 64 bits.
TEST_F(Capsule, PercentTruncatesAndCapsAndTakesPostProcessingFromItsSteps) {
  struct Case {
    const char* name;
    model::Task task;
    std::string want;
  } cases[] = {
      {"size unknown", T("a", "downloading", 0, 5'000, 100), ""},
      {"negative size", T("a", "downloading", -1, 5, 100), ""},
      {"none yet", T("a", "downloading", 100, 0), "0%"},
      {"truncated", T("a", "downloading", 1000, 459), "45%"},
      {"29 of 100, not 28", T("a", "downloading", 100, 29), "29%"},
      {"just short of all", T("a", "downloading", 1000, 999), "99%"},
      {"more than the size", T("a", "downloading", 100, 180), "100%"},
      {"huge sizes", T("a", "downloading", std::int64_t{1} << 62, std::int64_t{1} << 61), "50%"},
      {"paused", T("a", "paused", 400, 100), "25%"},
      {"post steps", Post(1000, 1, 3), "33%"},
      {"post total unknown", Post(1000, 7, 0), "100%"},
      {"post past its total", Post(1000, 9, 4), "100%"},
      {"post with size unknown", Post(0, 1, 2), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(percent(c.task), c.want) << c.name;
  model::Task bare = T("a", "post_processing", 200, 50);  // no step state: the download's share
  EXPECT_EQ(percent(bare), "25%");
}

// The 60 MB left at 2 MB/s give the 30 sec. Without a size or a speed there is no time to show,
// but the speed stays, even at 0 B/s. A failed task shows the text for its error code, or the
// status name when it carries no error.
TEST_F(Capsule, HowNamesTheErrorTheSpeedOrTheStatus) {
  model::Task failed = T("f", "failed", 100, 10);
  failed.Err = model::Error{.Code = "http.link_expired"};
  model::Task failedBare = T("f", "failed", 100, 10);
  struct Case {
    const char* name;
    model::Task task;
    std::string want;
  } cases[] = {
      {"downloading", T("a", "downloading", 100 << 20, 40 << 20, 2 << 20), "2.0 MB/s · 30 sec"},
      {"no size", T("a", "downloading", 0, 40 << 20, 2 << 20), "2.0 MB/s"},
      {"stalled", T("a", "downloading", 100 << 20, 40 << 20, 0), "0 B/s"},
      {"processing", Post(10, 1, 2), "Processing"},
      {"queued", T("a", "queued"), "Queued"},
      {"failed", failed, "The link has expired; retry another way"},
      {"failed without an error", failedBare, "Failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(how(c.task), c.want) << c.name;
  i18n::SetLanguage("zh-CN");
  EXPECT_EQ(how(T("a", "post_processing")), i18n::T("status.post_processing"));
  // The check above would also pass if both sides fell back to English; this one rules that out.
  EXPECT_NE(how(T("a", "post_processing")), "Processing");
}

TEST_F(Capsule, ShowsKeyChangesWithWhatTheCapsuleShows) {
  EXPECT_EQ(CapsuleShows({}), "");
  const model::Task a = T("t1", "downloading", 1000, 450, 10);
  const std::string key = CapsuleShows({a});
  // Each field in the key is closed by a zero byte. The length 27 is 3 + 8 + 12 + 4 and has to be
  // given, because a string built from the pointer alone would end at the first zero byte. The
  // literal is split before 45% because \045 would be read as a single octal escape.
  EXPECT_EQ(key, std::string("t1\0file-t1\0downloading\0" "45%\0", 27) + how(a) + std::string(1, '\0'));

  // The key has to change exactly when the shown text does. One byte more makes 451 of 1000, which
  // is still 45%, while 460 makes 46%.
  struct Case {
    const char* name;
    void (*change)(model::Task&);
    bool differs;
  } cases[] = {
      {"a byte more, same percent and speed", [](model::Task& t) { t.Downloaded += 1; }, false},
      {"a sample's history", [](model::Task& t) { t.History.push_back(5); }, false},
      {"the percent", [](model::Task& t) { t.Downloaded = 460; }, true},
      {"the speed", [](model::Task& t) { t.Speed = 1 << 20; }, true},
      {"the name", [](model::Task& t) { t.Name = "other"; }, true},
      {"the status", [](model::Task& t) { t.Status = "post_processing"; }, true},
  };
  for (const Case& c : cases) {
    model::Task b = a;
    c.change(b);
    EXPECT_EQ(CapsuleShows({b}) != key, c.differs) << c.name;
  }
  // Two tasks whose fields would run together apart are still told apart.
  model::Task x = T("ab", "downloading"), y = T("a", "downloading");
  // Joined without separators, both keys would begin with abfile-abdownloading.
  y.Name = "bfile-ab";
  EXPECT_NE(CapsuleShows({x}), CapsuleShows({y}));
}

TEST_F(Capsule, TasksAreTheDownloadingAndProcessingOnesNewestGroupFirst) {
  testing::FakeClock clock(kNow);
  auto demo = std::make_shared<demo::Client>(clock, 7);
  viewmodel::Model m;
  m.Client = demo;
  m.Refresh();
  std::vector<std::string> ids;
  for (const model::Task& t : CapsuleTasks(m)) ids.push_back(t.ID);
  // The demo starts with these three downloading. After the changes below, t2 stays under its new
  // status, t1 drops out and t9 joins.
  EXPECT_EQ(ids, (std::vector<std::string>{"t1", "t2", "t3"}));

  // A queued, paused, failed and completed task never shows; a post-processing one does.
  ASSERT_FALSE(demo->Tweak("t2", [](model::Task& t) { t.Status = "post_processing"; }));
  ASSERT_FALSE(demo->Tweak("t1", [](model::Task& t) { t.Status = "paused"; }));
  ASSERT_FALSE(demo->Tweak("t9", [](model::Task& t) { t.Status = "post_processing"; }));
  m.Refresh();
  ids.clear();
  for (const model::Task& t : CapsuleTasks(m)) ids.push_back(t.ID);
  // t9 was made a day before the others: it comes last.
  EXPECT_EQ(ids, (std::vector<std::string>{"t2", "t3", "t9"}));
}

TEST_F(Capsule, BatchTasksCountWithTheirBatchsCreationTime) {
  viewmodel::Model m;
  model::Task old = T("old", "downloading"), lone = T("lone", "downloading"), late = T("late", "downloading");
  old.CreatedAt = kNow - 1h;
  old.BatchID = "b";
  lone.CreatedAt = kNow - 30min;
  late.CreatedAt = kNow - 3h;  // in the same batch, made before it
  late.BatchID = "b";
  // By their own times the order would be lone, old, late. Both batch tasks count with the batch's
  // time instead, kNow, which is newer than lone's, so they come first.
  m.Tasks = {late, lone, old};
  m.Batches["b"] = model::Batch{.ID = "b", .CreatedAt = kNow};
  std::vector<std::string> ids;
  for (const model::Task& t : CapsuleTasks(m)) ids.push_back(t.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"late", "old", "lone"}));
}

TEST_F(Capsule, ProgressAndSummaryLines) {
  const model::Task a = T("a", "downloading", 100 << 20, 40 << 20, 2 << 20);  // 30 s left
  const model::Task b = T("b", "downloading", 100 << 20, 0, 1 << 20);        // 100 s left
  const model::Task zero = T("z", "downloading", 0, 4 << 20, 3 << 20);
  const model::Task still = T("s", "downloading", 100 << 20, 50 << 20, 0);
  struct Case {
    const char* name;
    model::Task task;
    std::string want;
  } lines[] = {
      {"running", a, "40% · 2.0 MB/s · 30 sec left"},
      {"size unknown", zero, "3.0 MB/s"},
      {"stalled", still, "50% · 0 B/s"},
      {"processing", Post(10, 1, 2), "50% · Processing"},
      {"processing, size unknown", Post(0, 1, 2), "Processing"},
  };
  for (const Case& c : lines) EXPECT_EQ(progress(c.task), c.want) << c.name;

  // The summary takes the longest time left, not the sum: 30 s and 100 s show as 2 min. In the
  // next check one task has a speed but no size and the other a size but no speed, so neither
  // gives a time, yet both are counted.
  EXPECT_EQ(summary({a, b}), "2 downloading · 2 min left");
  EXPECT_EQ(summary({zero, still}), "2 downloading");
  // A post-processing task is counted under "downloading" as well.
  EXPECT_EQ(summary({Post(10, 1, 2)}), "1 downloading");
  i18n::SetLanguage("zh-CN");
  // The expected line is put together from the translations themselves, so rewording them does not
  // break the test.
  EXPECT_EQ(summary({a}), i18n::T("mini.capsule.title", {{"Count", 1}}) + " · " +
                              i18n::T("mini.capsule.left", {{"Time", i18n::Duration(30s)}}));
}

TEST_F(Capsule, HistoryAddsTheNewestSamplesTogether) {
  model::Task a = T("a", "downloading"), b = T("b", "downloading"), c = T("c", "downloading");
  a.History = {1, 2, 3, 4};
  b.History = {10, 20};
  // The longest history sets the length of 4. The two samples of b land on the last two places, 3
  // + 10 = 13 and 4 + 20 = 24, and c, which has none, adds nothing.
  EXPECT_EQ(history({a, b, c}), (std::vector<std::int64_t>{1, 2, 13, 24}));
  EXPECT_EQ(history({c}), std::vector<std::int64_t>{});
  EXPECT_EQ(history({}), std::vector<std::int64_t>{});
}

// Where percent() gives an empty text for an unknown size, the edge gives 0. A share above the
// whole is cut to 1, and post-processing counts its steps, 1 of 4 being 0.25.
TEST_F(Capsule, EdgeCoversTheShareDone) {
  EXPECT_DOUBLE_EQ(edge(T("a", "downloading", 200, 50)), 0.25);
  EXPECT_DOUBLE_EQ(edge(T("a", "downloading", 0, 50)), 0);
  EXPECT_DOUBLE_EQ(edge(T("a", "downloading", 100, 500)), 1);
  EXPECT_DOUBLE_EQ(edge(Post(10, 1, 4)), 0.25);
  EXPECT_DOUBLE_EQ(edge(Post(10, 1, 0)), 1);
}

TEST_F(Capsule, RotationTurnsEveryFourSecondsAndSlidesAtEachTurn) {
  // Slot 3000 is even as well, so the two-task case at base + 8000, in slot 3002, also falls on
  // task 0.
  const std::int64_t base = 4000 * 3000;  // a slot that starts with task 0 of 3
  struct Case {
    std::int64_t ms;
    int n;
    bool still;
    // The values stand for current, previous, p, nextMs and sliding. At 150 of 300 ms p is 1 -
    // 0.5^3 = 0.875; at 299 ms 1/300 of the slide is left, and its cube is 1e-6 / 27. From 300 ms
    // on, or with still set, no task slides out, but nextMs still gives the next turn.
    Turn want;
  } cases[] = {
      {base + 1000, 1, false, {0, -1, 1, 0, false}},
      {base + 10, 0, false, {0, -1, 1, 0, false}},
      {base + 1000, 3, false, {0, -1, 1, base + 4000, false}},
      {base + 4000 + 150, 3, false, {1, 0, 0.875, base + 8000, true}},
      {base + 4000 + 299, 3, false, {1, 0, 1 - 1e-6 / 27, base + 8000, true}},
      {base + 4000 + 300, 3, false, {1, -1, 1, base + 8000, false}},
      {base + 4000 + 150, 3, true, {1, -1, 1, base + 8000, false}},
      {base, 3, false, {0, 2, 0, base + 4000, true}},
      {base + 8000 + 3999, 3, false, {2, -1, 1, base + 12000, false}},
      {base + 8000, 2, false, {0, 1, 0, base + 12000, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "at " << c.ms - base << " of " << c.n << (c.still ? " still" : ""));
    const Turn got = Rotate(c.ms, c.n, c.still);
    EXPECT_EQ(got.current, c.want.current);
    EXPECT_EQ(got.previous, c.want.previous);
    EXPECT_NEAR(got.p, c.want.p, 1e-6);
    EXPECT_EQ(got.nextMs, c.want.nextMs);
    EXPECT_EQ(got.sliding, c.want.sliding);
  }
  EXPECT_EQ(Rotate(-1, 3, true).current, 2) << "the slot before 1970 counts down";
}

TEST_F(Capsule, PositionAndDotBlend) {
  EXPECT_EQ(Position(2, 9), "3/9");
  EXPECT_EQ(Position(0, 7), "1/7");
  // The blend runs over widths from 5 to 12, so 8.5 is half way, 3.5 of 7. Widths outside that
  // range stay at the nearer end.
  EXPECT_DOUBLE_EQ(DotBlend(5), 0);
  EXPECT_DOUBLE_EQ(DotBlend(8.5), 0.5);
  EXPECT_DOUBLE_EQ(DotBlend(12), 1);
  EXPECT_DOUBLE_EQ(DotBlend(4), 0);
  EXPECT_DOUBLE_EQ(DotBlend(13), 1);
}

TEST_F(Capsule, SparkPointsReachTheHeightLessATenthAndNoneForTooLittle) {
  EXPECT_TRUE(Spark({}, 0, 0, 72, 24).empty());
  EXPECT_TRUE(Spark({500}, 0, 0, 72, 24).empty()) << "one sample";
  EXPECT_TRUE(Spark({0, 0, 0}, 0, 0, 72, 24).empty()) << "all zero";
  // The bottom of the box is at 100 + 22 = 122. The peak of 22 rises by 22 / 1.1 = 20 to 102, and
  // 11 rises by half of that to 112. Three samples make two steps of 72 / 2 = 36.
  const auto pts = Spark({0, 11, 22}, 10, 100, 72, 22);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_DOUBLE_EQ(pts[0].x, 10);
  EXPECT_DOUBLE_EQ(pts[0].y, 122);
  EXPECT_DOUBLE_EQ(pts[1].x, 46);
  EXPECT_DOUBLE_EQ(pts[1].y, 112);
  EXPECT_DOUBLE_EQ(pts[2].x, 82);
  EXPECT_DOUBLE_EQ(pts[2].y, 102);
}

}  // namespace
}  // namespace wendloft::mini
