/*
 * Tests the task's derived values and the model rules around it: file kinds, status predicates,
 * deep copies, plugin protocols and batch sums. Most tests build a Task with designated
 * initializers, which must follow the order of the members in the struct, and then change one
 * field at a time to show which one drives the result. The batch test also covers joining fresh
 * sums to a stored batch.
 */
#include "model/task.h"

#include <gtest/gtest.h>

#include "model/batch.h"
#include "model/kind.h"

namespace wendloft::model {
namespace {

using namespace std::chrono_literals;

// KindOf falls back to "doc", so the known column is what tells a recognised document (report.PDF)
// from a name without a known extension (notes).
TEST(Kind, Table) {
  struct {
    const char* name;
    const char* kind;
    bool known;
  } cases[] = {
      {"setup.EXE", "app", true},      {"x.torrent", "torrent", true},   {"notes", "doc", false},
      {"a/b.c/d", "doc", false},       {"Movie.MKV", "video", true},     {"archive.tar.gz", "archive", true},
      {"a.b/README", "doc", false},    {"ends.", "doc", false},          {"dir\\file.mp3", "audio", true},
      {"model.safetensors", "data", true}, {"pic.heic", "image", true},  {"x.unknown", "doc", false},
      {"report.PDF", "doc", true},     {"", "doc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KindOf(c.name), c.kind) << c.name;
    auto k = KnownKind(c.name);
    EXPECT_EQ(k.has_value(), c.known) << c.name;
    if (k) {
      EXPECT_EQ(*k, c.kind) << c.name;
    }
  }
  // Compared as a list, so the order of the kinds is fixed here as well as the set.
  std::vector<std::string_view> kinds(FileKinds().begin(), FileKinds().end());
  EXPECT_EQ(kinds, (std::vector<std::string_view>{"app", "video", "audio", "image", "torrent", "archive", "data", "doc"}));
}

// "someday" stands for a status this build does not know: not running, yet unfinished.
TEST(Task, StatusPredicates) {
  struct {
    const char* status;
    bool running, unfinished;
  } cases[] = {
      {"pending_confirm", false, true}, {"queued", true, true},       {"downloading", true, true},
      {"paused", false, true},          {"post_processing", false, true}, {"completed", false, false},
      {"failed", false, false},         {"someday", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Running(c.status), c.running) << c.status;
    EXPECT_EQ(Unfinished(c.status), c.unfinished) << c.status;
  }
}

// The last two rows part the two conditions: post-processing without a Post falls back to bytes
// (50 of 100), and a Post on a paused task is ignored, giving 0.5 and not 0.25.
TEST(Task, FractionAndRemaining) {
  struct {
    Task t;
    double fraction;
  } cases[] = {
      {{.Status = "completed", .Size = 0}, 0},
      {{.Status = "downloading", .Size = 100, .Downloaded = 25}, 0.25},
      {{.Status = "downloading", .Size = 100, .Downloaded = 150}, 1},
      {{.Status = "post_processing", .Size = 100, .Post = PostState{.Total = 0}}, 1},
      {{.Status = "post_processing", .Size = 100, .Downloaded = 100, .Post = PostState{.Done = 3, .Total = 4}}, 0.75},
      {{.Status = "post_processing", .Size = 100, .Downloaded = 50}, 0.5},
      {{.Status = "paused", .Size = 100, .Downloaded = 50, .Post = PostState{.Done = 1, .Total = 4}}, 0.5},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.t.Fraction(), c.fraction) << c.t.Status;

  Task t{.Size = 1000, .Downloaded = 250, .Speed = 0};
  EXPECT_EQ(t.Remaining(), std::make_pair(std::chrono::nanoseconds(0), false));
  t.Speed = 300;
  EXPECT_EQ(t.Remaining(), std::make_pair(std::chrono::nanoseconds(2'500'000'000), true));
  t.Speed = 7;
  // 750 / 7 is 107.142857142857... seconds; the digits past the ninth decimal are cut, not
  // rounded.
  EXPECT_EQ(t.Remaining().first, std::chrono::nanoseconds(107'142'857'142)) << "truncated to nanoseconds";
  // Speed is still 7, so the missing Size alone makes the answer unknown.
  t.Size = 0;
  EXPECT_FALSE(t.Remaining().second);
}

TEST(Task, ScheduledThreadsPassword) {
  base::Time start = base::FromUnixMilli(1'700'000'000'000);
  Task t{.Status = "queued", .StartAt = start};
  // One second before the start; the next check sits on the boundary itself.
  EXPECT_TRUE(t.Scheduled(start - 1s));
  EXPECT_FALSE(t.Scheduled(start)) << "at exactly StartAt";
  t.Status = "paused";
  EXPECT_FALSE(t.Scheduled(start - 1s));
  EXPECT_FALSE(Task{.Status = "queued"}.Scheduled(start));

  // Thread 0 means no connection, so two of the three segments count.
  Task seg{.Status = "downloading", .Segments = {{.Thread = 1}, {.Thread = 0}, {.Thread = 3}}};
  EXPECT_EQ(seg.ActiveThreads(), 2);
  seg.Status = "paused";
  EXPECT_EQ(seg.ActiveThreads(), 0);

  Task pw{.Status = "post_processing", .Post = PostState{.Phase = "password"}};
  EXPECT_TRUE(pw.NeedsPassword());
  pw.Post->Phase = "running";
  EXPECT_FALSE(pw.NeedsPassword());
  // Without a Post the check must answer false and not read through an empty box.
  pw.Post.reset();
  EXPECT_FALSE(pw.NeedsPassword());

  // Done counts bytes from Start and is not a file offset: the length is 110 - 10 = 100, and 100 -
  // 30 leaves 70.
  Segment s{.Start = 10, .End = 110, .Done = 30};
  EXPECT_EQ(s.Len(), 100);
  EXPECT_EQ(s.Remaining(), 70);
}

// Changes a plain map, a boxed list, the header map, an optional time and a boxed error in the
// copy, then checks that the original kept its values. A box that shared its content on copy would
// fail here.
TEST(Task, CloneIsIndependent) {
  Task t{.ID = "t", .Options = {{"q", {"1080"}}}, .StartAt = base::FromUnixMilli(5), .Header = {{"A", "1"}},
         .Segments = {{.Start = 0, .End = 10}}};
  t.Err = ErrorOf(Errorf("net.failed", {{"Host", "h"}}));
  Task c = t.Clone();
  c.Options["q"].push_back("720");
  c.Segments[0].Done = 5;
  c.Header["B"] = "2";
  *c.StartAt = base::FromUnixMilli(9);
  c.Err->Params["Host"] = "x";
  EXPECT_EQ(t.Options.at("q").size(), 1u);
  EXPECT_EQ(t.Segments[0].Done, 0);
  EXPECT_EQ(t.Header.size(), 1u);
  EXPECT_EQ(*t.StartAt, base::FromUnixMilli(5));
  EXPECT_EQ(t.Err->Params.at("Host").Text(), "h");

  // A task without headers copies an empty map; one written to later holds what it was given.
  Task bare{.ID = "b"};
  // Copies a header that holds no map; the write below must create one in the copy alone.
  Task later = bare;
  later.Header["Referer"] = "https://example.com/";
  EXPECT_TRUE(bare.Header.empty());
  EXPECT_EQ(later.Header, (std::map<std::string, std::string>{{"Referer", "https://example.com/"}}));
  // Assigning an empty map drops the storage again, and find must still return an iterator equal
  // to end().
  later.Header = std::map<std::string, std::string>{};
  EXPECT_TRUE(later.Header.empty());
  EXPECT_EQ(later.Header.find("Referer"), later.Header.end());
}

// The id may be filled while the flag is false: "ext:abc" has no slash and gives "abc" with false.
// Otherwise the id ends at the first slash, and the "ext:" prefix is case-sensitive.
TEST(Resource, ProtocolHelpers) {
  struct {
    const char* p;
    const char* id;
    bool ok;
  } cases[] = {
      {"ext:official.video/dl", "official.video", true}, {"ext:abc", "abc", false},
      {"ext:/dl", "", false},                             {"http", "", false},
      {"ext:a/b/c", "a", true},                           {"EXT:a/b", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PluginOf(c.p), std::make_pair(std::string(c.id), c.ok)) << c.p;
  Resource r{.Protocol = "http"};
  EXPECT_EQ(r.EngineProtocol(), "http");
  // A set Engine wins over Protocol.
  r.Engine = "ext:p/e";
  EXPECT_EQ(r.EngineProtocol(), "ext:p/e");
}

TEST(Batch, Sums) {
  // Tasks without a BatchID belong to no sum; the last task in the list below checks the same next
  // to real batches.
  EXPECT_TRUE(SumBatches(std::vector<Task>{{.Status = "queued"}, {.Status = "completed"}}).empty());

  std::vector<Task> tasks{
      {.Status = "queued", .Size = 100, .Downloaded = 0, .BatchID = "b1"},
      {.Status = "downloading", .Size = 100, .Downloaded = 50, .Speed = 10, .BatchID = "b1"},
      {.Status = "post_processing", .Size = 100, .Downloaded = 100, .BatchID = "b1", .Post = PostState{.Total = 0}},
      {.Status = "paused", .Size = 0, .Downloaded = 7, .BatchID = "b1"},
      {.Status = "pending_confirm", .BatchID = "b1"},
      {.Status = "completed", .Size = 0, .BatchID = "b2"},
      {.Status = "failed", .Size = 10, .Downloaded = 5, .BatchID = "b2"},
      {.Status = "completed", .Size = 10, .Downloaded = 10},
  };
  auto sums = SumBatches(tasks);
  ASSERT_EQ(sums.size(), 2u);
  const Batch& b1 = sums.at("b1");
  EXPECT_EQ(b1.Total, 5);
  // Queued, downloading and post-processing count as running here, unlike the Running function,
  // which is false for "post_processing".
  EXPECT_EQ(b1.Running, 3);
  EXPECT_EQ(b1.Paused, 1);
  EXPECT_EQ(b1.Pending, 1);
  EXPECT_EQ(b1.Size, 300);
  // 0 + 50 + 100 + 7: the paused task adds its bytes although its size is unknown.
  EXPECT_EQ(b1.Downloaded, 157);
  EXPECT_EQ(b1.Speed, 10);
  // Progress is the mean of the tasks' shares and not a ratio of bytes: 1.5 / 5 = 0.3, where 157
  // of 300 bytes would give about 0.52.
  EXPECT_DOUBLE_EQ(b1.Progress, (0 + 0.5 + 1 + 0 + 0) / 5);
  EXPECT_FALSE(b1.Done());
  // The id is only the key of the returned map; the sum itself does not carry it.
  EXPECT_TRUE(b1.ID.empty());

  const Batch& b2 = sums.at("b2");
  EXPECT_EQ(b2.Completed, 1);
  EXPECT_EQ(b2.Failed, 1);
  // Fraction() would give 0 for the completed task of size 0. Counted as 1, with 5 of 10 bytes for
  // the failed one, the mean is 0.75.
  EXPECT_DOUBLE_EQ(b2.Progress, (1 + 0.5) / 2) << "a completed task counts as 1 here";
  EXPECT_TRUE(b2.Done());
  // A batch without tasks is not done, though nothing in it is open.
  EXPECT_FALSE(Batch{}.Done());

  // The stored batch keeps its identity fields, while its old count of 99 gives way to the fresh
  // 2.
  Batch stored{.ID = "b2", .Origin = "cli", .CreatedAt = base::FromUnixMilli(1), .SaveDir = "/d", .Total = 99};
  Batch joined = stored.With(b2);
  EXPECT_EQ(joined.ID, "b2");
  EXPECT_EQ(joined.Origin, "cli");
  EXPECT_EQ(joined.SaveDir, "/d");
  EXPECT_EQ(joined.Total, 2);
}

}  // namespace
}  // namespace wendloft::model
