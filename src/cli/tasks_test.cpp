/*
 * Runs the task commands of the command line through the fixture's wend call and checks exit code,
 * standard output and error text, then often reads back from the node what was submitted. A test
 * chooses its node by setting the fixture's node pointer before calling wend: TaskCommands points
 * it at an in-memory demo node, while other tests put in fakes that report chosen task states. The
 * pointer is set to objects the test or fixture owns, so these must outlive the calls. The last
 * two tests cover waiting, once for a task already finished and once for a task finished from a
 * second thread.
 */
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/fake_client.h"
#include "api/fake_events.h"
#include "cli/fixture_test.h"
#include "client/demo/demo.h"
#include "model/codes.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace wendloft::cli {
namespace {

class TaskCommands : public CliTest {
 protected:
  // The members below are already initialised when this body runs, so demo and home can be used
  // here. HOME is set to the temporary folder, which is where the tests expect a leading "~" to
  // lead.
  TaskCommands() {
    node = demo.get();
    vars["HOME"] = home.Path().string();
  }
  nlohmann::json parse(const std::string& s) { return nlohmann::json::parse(s); }

  // Declared before demo because members are initialised in declaration order and demo::New takes
  // the clock.
  testing::FakeClock clock;
  // The member hides nothing in its own initialiser: lookup of a name before "::" skips variables,
  // so demo::New still means the namespace.
  std::unique_ptr<demo::Client> demo = demo::New(clock, 7);
  testing::TempDir home;
};

TEST_F(TaskCommands, OneLinkIsOneTaskSeveralAreOneBatch) {
  auto one = wend({"--json", "add", "https://example.com/a.zip"});
  ASSERT_EQ(one.code, 0) << one.err;
  auto t = parse(one.out);
  EXPECT_EQ(t["input"], "https://example.com/a.zip");
  EXPECT_EQ(t["status"], "queued");

  // Two inputs give the batch shape of the JSON answer even though one is refused: the good link
  // is under "tasks", the other under "failed" with its own error code.
  auto two = wend({"--json", "add", "https://example.com/b.zip", "not a link at all"});
  auto r = parse(two.out);
  EXPECT_FALSE(r["batch"]["id"].get<std::string>().empty());
  EXPECT_EQ(r["tasks"].size(), 1u);
  EXPECT_EQ(r["failed"][0]["input"], "not a link at all");
  EXPECT_EQ(r["failed"][0]["error"]["code"], "handler.none");
  EXPECT_EQ(two.code, 3);  // no task failed or waits, so the failed input decides

  auto text = wend({"add", "https://example.com/c.zip", "https://example.com/d.zip"});
  EXPECT_EQ(text.code, 0);
  EXPECT_NE(text.out.find("Added batch b"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(", 2 tasks\nAdded t"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  c.zip (Queued)\n"), std::string::npos) << text.out;
}

TEST_F(TaskCommands, PatternsExpandAndAreCapped) {
  // The expansion keeps the zero padding: [001-003] gives f001, f002 and f003, so index 2 is f003.
  // One argument that grows to three links is still sent as one batch.
  auto o = wend({"--json", "add", "http://127.0.0.1:9/f[001-003].bin"});
  ASSERT_EQ(o.code, 0) << o.err;
  auto r = parse(o.out);
  ASSERT_EQ(r["tasks"].size(), 3u);
  EXPECT_EQ(r["tasks"][2]["input"], "http://127.0.0.1:9/f003.bin");
  EXPECT_EQ(demo->Batches().size(), 1u);

  // The first add has already left submissions on the node, so the check compares counts instead
  // of expecting none.
  const auto before = demo->Submissions().size();
  // 00001 to 10001 is 10001 links, one above the limit of 10000.
  auto many = wend({"add", "http://127.0.0.1:9/f[00001-10001].bin"});
  EXPECT_EQ(many.code, 1);
  EXPECT_EQ(many.err, "wend: The pattern makes more than 10000 links; narrow it\n");
  EXPECT_EQ(demo->Submissions().size(), before);  // nothing sent
}

TEST_F(TaskCommands, EmptyAndUnreadableInput) {
  // The second argument of wend is the text on standard input, which "-" makes add read.
  auto empty = wend({"add", "-"}, "");
  EXPECT_EQ(empty.code, 3);
  EXPECT_EQ(empty.err, "wend: Paste a link first\n");
  EXPECT_EQ(wend({"add"}).code, 3);
  // Text without any link counts as empty input too. With --json the error arrives as an object on
  // standard output.
  auto js = wend({"--json", "add", "-"}, "nothing here\n");
  EXPECT_EQ(js.code, 3);
  EXPECT_EQ(parse(js.out)["error"]["code"], "input.empty");

  // A list file that cannot be opened is that failure, not an empty input.
  auto missing = wend({"add", "-i", (home.Path() / "nope.txt").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(missing.err.starts_with("wend: Cannot open ")) << missing.err;
  EXPECT_NE(missing.err.find("nope.txt"), std::string::npos);
  EXPECT_TRUE(demo->Submissions().empty());
}

TEST_F(TaskCommands, ListFilesAndStandardInput) {
  // Mixes prose, links and a local torrent name with spaces around it; the words "see" and "and"
  // must not become inputs.
  home.WriteFile("list.txt", "see https://example.com/x.zip and\n  local.TORRENT \nhttps://example.com/r.torrent\n");
  // The relative name local.TORRENT is resolved against the working directory, so the test moves
  // into the temporary folder. That directory belongs to the whole process, hence it is put back
  // before the first check.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(home.Path());
  auto o = wend({"--json", "add", "-i", "~/list.txt", "https://example.com/first.bin"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(o.code, 3) << o.err << o.out;  // the demo node takes no upper-case torrent name
  std::vector<std::string> sent;
  for (const auto& s : demo->Submissions()) sent.push_back(s.Input);
  // The order is not that of the text: the command-line link comes first, then the local torrent
  // as an absolute path, then the links of the list in their order. The refused torrent is
  // recorded as well.
  const std::vector<std::string> want = {"https://example.com/first.bin", (home.Path() / "local.TORRENT").string(),
                                         "https://example.com/x.zip", "https://example.com/r.torrent"};
  EXPECT_EQ(sent, want);

  auto csv = wend({"--json", "add", "-"}, "https://example.com/s1.zip\nhttps://example.com/s2.zip\n");
  EXPECT_EQ(csv.code, 0);
  EXPECT_EQ(parse(csv.out)["tasks"].size(), 2u);
}

TEST_F(TaskCommands, SelectionFlags) {
  struct Case {
    std::int64_t quality;
    std::string subs;
    bool audio, mp3;
    std::string kinds;
    std::vector<std::string> options;
    model::Selection want;
  };
  // The rows fix the precedence: mp3 or audio beats the number 1080, and an explicit quality=720
  // beats mp3. A quality of 0 or -5 sets nothing. The list " zh, ,en " is trimmed and loses its
  // empty part, leaving zh and en. A repeated key gathers its values in order, and "e=" is kept as
  // one empty value.
  const std::vector<Case> cases = {
      {1080, "", false, true, "", {}, {{"quality", {"mp3"}}}},
      {1080, "", true, false, "", {}, {{"quality", {"audio"}}}},
      {1080, " zh, ,en ", false, false, "video,audio", {}, {{"quality", {"1080"}}, {"subtitles", {"zh", "en"}}, {"kinds", {"video", "audio"}}}},
      {0, "", false, true, "", {"quality=720"}, {{"quality", {"720"}}}},
      {-5, "", false, false, "", {"k=a", "k=b", "e="}, {{"k", {"a", "b"}}, {"e", {""}}}},
      {0, "", false, false, "", {}, {}},
  };
  for (const auto& c : cases) {
    auto sel = selectionOfFlags(c.quality, c.subs, c.audio, c.mp3, c.kinds, c.options);
    ASSERT_TRUE(sel.has_value());
    using Map = std::map<std::string, std::vector<std::string>, std::less<>>;
    EXPECT_EQ(static_cast<const Map&>(*sel), static_cast<const Map&>(c.want));
  }
  // An option needs an equals sign and a key before it; an empty value, as in "e=" above, is
  // accepted.
  for (std::string bad : {"novalue", "=v"}) {
    auto sel = selectionOfFlags(0, "", false, false, "", {bad});
    ASSERT_FALSE(sel.has_value());
    EXPECT_TRUE(model::HasCode(sel.error(), model::code::kTaskBadOption));
  }
  // What add sends, and its error line.
  auto o = wend({"add", "https://example.com/v.mp4", "--mp3", "--quality", "1080", "--dir", "~/dl"});
  ASSERT_EQ(o.code, 0) << o.err;
  ASSERT_EQ(demo->Submissions().size(), 1u);
  EXPECT_EQ(demo->Submissions()[0].Options.First("quality"), "mp3");
  EXPECT_EQ(demo->Submissions()[0].SaveDir, (home.Path() / "dl").string());
  auto bad = wend({"add", "https://example.com/v.mp4", "--option", "quality"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "wend: This choice is not one the download method takes: quality\n");
}

TEST_F(TaskCommands, ListStatusAndControl) {
  // The status list may have spaces after its commas. The limit has to cover every paused or
  // completed demo task, or the loop below would miss rows.
  auto ls = wend({"ls", "--status", "paused, completed", "--limit", "50"});
  ASSERT_EQ(ls.code, 0) << ls.err;
  EXPECT_TRUE(ls.out.starts_with("TASK")) << ls.out;
  for (const auto& t : demo->Tasks()) {
    // The newline ties the ID to the start of a row and the space ends it, so t1 does not match
    // the row of t10.
    bool shown = ls.out.find("\n" + t.ID + " ") != std::string::npos;
    EXPECT_EQ(shown, t.Status == "paused" || t.Status == "completed") << t.ID << " " << t.Status;
    if (shown && t.Speed == 0) {
      // Empty SPEED cell: the name follows the padding directly.
      EXPECT_EQ(ls.out.find(std::string(i18n::Speed(0))), std::string::npos);
    }
  }
  auto js = parse(wend({"--json", "ls", "--limit", "2"}).out);
  EXPECT_EQ(js.size(), 2u);

  auto st = wend({"status", "t1"});
  EXPECT_EQ(st.code, 0);
  EXPECT_NE(st.out.find("Status"), std::string::npos);
  EXPECT_NE(st.out.find("Saved to"), std::string::npos);
  auto missing = wend({"status", "zzz"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "wend: No such task\n");
  EXPECT_EQ(wend({"status"}).code, 1);

  // A batch ID shows the batch.
  auto added = parse(wend({"--json", "add", "https://example.com/1.zip", "https://example.com/2.zip"}).out);
  const std::string bid = added["batch"]["id"];
  auto bs = wend({"status", bid});
  EXPECT_EQ(bs.code, 0) << bs.err;
  EXPECT_NE(bs.out.find("Batch     " + bid), std::string::npos) << bs.out;
  EXPECT_NE(bs.out.find("0 / 2 done, 0 failed"), std::string::npos) << bs.out;

  // Control: failures reported one by one, later IDs still handled.
  const std::string last = added["tasks"][1]["id"];
  // The unknown ID stands first on purpose: the exit code is 1, yet the task after it must be
  // gone.
  auto rm = wend({"rm", "nope", last});
  EXPECT_EQ(rm.code, 1);
  EXPECT_EQ(rm.err, "wend: No such task\n");
  EXPECT_FALSE(demo->Task(last).has_value());
  EXPECT_EQ(wend({"pause", "--all"}).code, 0);
  EXPECT_EQ(wend({"pause"}).code, 1);
  // Comes last because it empties the node, which the two checks of an empty listing need.
  EXPECT_EQ(wend({"rm", "--all", "--delete-files"}).code, 0);
  EXPECT_TRUE(demo->Tasks().empty());
  EXPECT_EQ(wend({"ls"}).out, "No tasks\n");
  EXPECT_EQ(wend({"--json", "ls"}).out, "[]\n");
}

// A node whose submissions end in the states the input names.
class StatesNode : public api::FakeClient {
 public:
  // Changes the status in the result after FakeClient has handled the call; a failed submission
  // passes through untouched. An input holding both words would end as failed, since that test
  // runs second.
  base::Result<model::Task> Submit(const base::Context& ctx, const model::Submission& sub) override {
    auto t = FakeClient::Submit(ctx, sub);
    if (t && sub.Input.find("confirm") != std::string::npos) t->Status = model::kStatusPendingConfirm;
    if (t && sub.Input.find("fail") != std::string::npos) t->Status = model::kStatusFailed;
    return t;
  }
};

TEST_F(TaskCommands, ExitCodesOfAdd) {
  StatesNode states;
  // Replaces the demo node that the constructor set.
  node = &states;
  EXPECT_EQ(wend({"add", "https://example.com/confirm"}).code, 2);
  EXPECT_EQ(wend({"add", "https://example.com/fail"}).code, 1);
  EXPECT_EQ(wend({"add", "https://example.com/ok"}).code, 0);

  struct Case {
    std::vector<std::string> statuses;
    std::vector<std::string> failed;
    int want;
  };
  // Tasks decide first: a failed one gives 1 in either order, then a waiting one gives 2 even
  // beside a refused input. Failed inputs count after that: handler.none gives 3 even with
  // net.failed next to it, other errors give 1, and input.duplicate alone gives 0.
  const std::vector<Case> cases = {
      {{"pending_confirm", "failed"}, {}, 1},
      {{"failed", "pending_confirm"}, {}, 1},
      {{"pending_confirm", "queued"}, {"handler.none"}, 2},
      {{}, {"input.duplicate", "handler.none", "net.failed"}, 3},
      {{}, {"net.failed", "bt.bad_torrent"}, 1},
      {{"queued"}, {"input.duplicate"}, 0},
      {{}, {"input.duplicate"}, 0},
  };
  for (const auto& c : cases) {
    // Both lists are set to empty vectors, not left unset, because the loops below push through
    // them.
    model::BatchResult r{.Batch = {.ID = "b9"}, .Tasks = std::vector<model::Task>{}, .Failed = std::vector<model::Failure>{}};
    for (const auto& s : c.statuses) r.Tasks->push_back({.ID = "t" + s, .Status = s});
    for (const auto& f : c.failed) r.Failed->push_back({.Input = "in-" + f, .Error = model::Error{.Code = f}});
    // The result is canned, so the two links passed to add matter just by being two, which takes
    // the batch path.
    states.SetBatchResult(r);
    auto o = wend({"add", "https://example.com/a", "https://example.com/b"});
    EXPECT_EQ(o.code, c.want) << c.statuses.size() << " " << c.failed.size();
  }
}

}  // namespace
}  // namespace wendloft::cli

namespace wendloft::cli {
namespace {

// A node on which every task it is asked about has finished.
class FinishedNode : public api::FakeClient {
 public:
  std::optional<model::Task> Task(std::string_view id) override {
    ++asked;
    return model::Task{.ID = std::string(id), .Name = "f.bin", .Status = std::string(model::kStatusCompleted),
                       .Size = 10, .Downloaded = 10};
  }
  int asked = 0;
};

TEST_F(CliTest, WaitFollowsTasksToTheirEnd) {
  FinishedNode finished;
  node = &finished;
  auto o = wend({"add", "https://example.com/f.bin", "--wait"});
  EXPECT_EQ(o.code, 0) << o.err;
  // Progress goes to standard error and starts with a carriage return, so that each update
  // overwrites the last; 10 of 10 bytes gives 100%. With --json, checked below, nothing is written
  // there.
  EXPECT_EQ(o.err, "\rCompleted  100%  " + i18n::Speed(0) + "   \n");
  EXPECT_EQ(o.out, "Added t1  f.bin (Completed)\n");
  EXPECT_GT(finished.asked, 0);

  auto js = wend({"--json", "add", "https://example.com/f.bin", "--wait"});
  EXPECT_EQ(js.err, "");
  EXPECT_NE(js.out.find("\"completed\""), std::string::npos);
}


// A node whose one task downloads until the test finishes it, telling its subscribers.
class FinishingNode : public api::FakeEventsClient {
 public:
  // Takes the lock because the command reads the task while Finish may be changing it on another
  // thread.
  std::optional<model::Task> Task(std::string_view id) override {
    std::lock_guard lock(mu);
    return model::Task{.ID = std::string(id), .Name = "f.bin", .Status = status, .Size = 10, .Downloaded = done};
  }
  // Sets the final state before firing, so a subscriber that looks at once sees the task
  // completed. The lock is released first: the mutex is not recursive, and a callback that called
  // Task on this thread would block on it.
  void Finish() {
    {
      std::lock_guard lock(mu);
      status = std::string(model::kStatusCompleted);
      done = 10;
    }
    Fire();
  }
  std::mutex mu;
  std::string status = std::string(model::kStatusDownloading);
  std::int64_t done = 0;
};

TEST_F(CliTest, WaitEndsOnTheChangeEventWithoutWaitingForItsNextLook) {
  // The clock never moves: only the change event can end the wait.
  testing::FakeClock still;
  waitClock = &still;
  FinishingNode n;
  node = &n;
  // Waits until the command has subscribed; an event fired earlier would reach nobody, and with
  // the clock standing still the wait could hang.
  std::thread finisher([&n] {
    if (n.WaitSubscribers(1)) n.Finish();
  });
  auto o = wend({"--json", "add", "https://example.com/f.bin", "--wait"});
  // A std::thread destroyed while still joinable ends the program, and the thread uses n, so it
  // must be finished before the test returns.
  finisher.join();
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("\"completed\""), std::string::npos) << o.out;
  EXPECT_TRUE(n.WaitSubscribers(0));  // the wait unsubscribed
}

}  // namespace
}  // namespace wendloft::cli
