// Removal, confirmation, reassignment and file choice on a held scheduler over a real
// task store and real files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/scheduler/fixture.h"
#include "core/scheduler/scheduler.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::scheduler {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;

// Creates the parent folders too. The content is of no interest; the tests only check whether the
// file exists.
void Write(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "data";
}

// An engine that never runs here but notes what removal asks of it.
class keepingEngine final : public engine::Engine, public engine::Forgetter, public engine::Remover {
 public:
  std::string Name() const override { return "http"; }
  // Fails at once, so an unexpected start would show up as an error and not as a download.
  base::Result<std::shared_ptr<engine::Transfer>> Start(const base::Context&, const engine::Job&) override {
    return base::Fail(base::New("not here"));
  }
  void Forget(const model::Resource& r) override {
    std::lock_guard lock(mu_);
    forgot.push_back(r.URL);
  }
  base::Error RemoveTask(const base::Context&, const engine::Job& job, bool delete_files) override {
    std::lock_guard lock(mu_);
    // Notes the task, its stored resume state and the file flag in one string, such as
    // "failed-delete S files".
    removed.push_back(job.TaskID + " " + job.State + (delete_files ? " files" : ""));
    return {};
  }
  // Guards the two lists, as the scheduler may call in from another thread.
  std::mutex mu_;
  std::vector<std::string> forgot, removed;
};

// Opens each test's scheduler with the noting engine in place for "http". A test that needs other
// options calls Shut(), changes them and opens again.
class CommandsTest : public SchedulerTest {
 protected:
  void SetUp() override {
    tune = [this](Options& o) {
      o.Engines = {{"http", eng}};
      // Read each time the options are tuned, so a test sets the flag before Open(). The resolver
      // always fails; its mere presence is what permits reassignment.
      if (resolver) o.Resolve = [](const base::Context&, const model::Task&) -> base::Result<Resolved> {
        return base::Fail(base::New("not here"));
      };
    };
    Open();
  }

  static void Code(const base::Error& err, std::string_view code) { EXPECT_EQ(model::CodeOf(err), code) << err.Text(); }
  // Checks the parameters as well as the code, because a wrong target word would still carry the
  // right code.
  void ExpectBadState(const base::Error& err, std::string_view from, std::string_view to) {
    auto coded = model::ErrorOf(err);
    ASSERT_TRUE(coded) << err.Text();
    EXPECT_EQ(coded->Code, model::code::kTaskBadState);
    EXPECT_EQ(coded->Params.at("From").Text(), from);
    EXPECT_EQ(coded->Params.at("To").Text(), to);
  }

  // Names no engine, so the scheduler treats it as a built-in torrent.
  static model::Resource Torrent() { return {.URL = "magnet:?xt=urn:btih:aa", .Protocol = "magnet"}; }

  // Belongs to the fixture and not to the scheduler, so its notes survive a reopening.
  std::shared_ptr<keepingEngine> eng = std::make_shared<keepingEngine>();
  bool resolver = false;
};

// Removes tasks whose files lie inside the save folder, outside it or behind a link, and checks
// what is left on disk. Files go only when asked for, when the task is completed and when the real
// location is inside the save folder.
TEST_F(CommandsTest, RemovalDeletesOnlyWhatItMay) {
  Shut();
  const fs::path save = dir.Join("save"), outside = dir.Join("elsewhere");
  fs::create_directories(save);
  fs::create_directories(outside);
  // A path through this link looks as if it were in the save folder but leads elsewhere, so
  // comparing the text of paths is not enough to pass.
  fs::create_directory_symlink(outside, save / "out");
  struct Case {
    const char* id;
    std::string status;
    bool torrent;
    fs::path path;  // the task's path; the file or folder made there
    bool deleteFiles;
    bool kept;  // the file or folder at path is still there
  };
  const Case cases[] = {
      {"done-keep", "completed", false, save / "a.bin", false, true},
      {"done-delete", "completed", false, save / "b.bin", true, false},
      {"failed-delete", "failed", false, save / "c.bin", true, true},
      {"done-outside", "completed", false, outside / "d.bin", true, true},
      {"done-through-link", "completed", false, save / "out" / "e.bin", true, true},
      {"torrent-delete", "completed", true, save / "album", true, false},
      {"torrent-keep", "completed", true, save / "album2", false, true},
      {"torrent-is-save", "completed", true, save, true, true},
      {"torrent-through-link", "completed", true, save / "out" / "album", true, true},
  };
  std::vector<store::Record> recs;
  for (const auto& tc : cases) {
    // The number of records so far serves as the sequence, giving 0, 1, 2 and so on in table
    // order.
    store::Record r{.Task = NewTask(tc.id, tc.status), .Seq = static_cast<std::int64_t>(recs.size())};
    r.Task.SaveDir = save.string();
    r.Task.Path = tc.path.string();
    r.Resources = {tc.torrent ? Torrent() : HTTP(r.Task.Input)};
    recs.push_back(r);
    // A torrent's path is a folder with a file in it. For "torrent-is-save" that folder is the
    // save folder itself, which must stay. The others get a finished file and a partial one side
    // by side.
    if (tc.torrent) {
      Write(tc.path / "track.flac");
    } else {
      Write(tc.path);
      Write(tc.path.string() + ".wendpart");
    }
  }
  Seed(recs);
  // Whatever an engine kept for the failed one.
  {
    auto st = store::Open(path, clock);
    ASSERT_TRUE(st);
    // Gives the unfinished task a resume state, which must reach the engine's RemoveTask as "S".
    ASSERT_FALSE((*st)->SaveProgress(base::Background(), {{.TaskID = "failed-delete", .Engine = "http", .State = "S"}}));
    ASSERT_FALSE((*st)->Close());
  }
  Open();
  // Events may arrive on another thread, so the list is guarded while the subscription is open.
  std::mutex mu;
  std::vector<std::string> gone;
  auto cancel = bus.Subscribe([&](const event::Event& ev) {
    std::lock_guard lock(mu);
    if (ev.Kind == event::Kind::TaskRemoved) gone.push_back(ev.TaskID);
  });
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.id);
    ASSERT_FALSE(s->Remove(tc.id, tc.deleteFiles));
    EXPECT_EQ(fs::exists(tc.path), tc.kept);
    // The partial file goes in every case, even when the user keeps the files or the finished one
    // lies outside.
    if (!tc.torrent) EXPECT_FALSE(fs::exists(tc.path.string() + ".wendpart"));
    EXPECT_FALSE(s->Task(tc.id));
    // A second removal finds nothing, so the first one took effect at once.
    Code(s->Remove(tc.id, false), model::code::kTaskNotFound);
  }
  EXPECT_TRUE(fs::is_directory(save));
  EXPECT_TRUE(fs::is_directory(outside));
  // The subscription ends before the list is read without the lock.
  cancel();
  std::vector<std::string> ids, web;
  for (const auto& tc : cases) {
    ids.push_back(tc.id);
    if (!tc.torrent) web.push_back("https://127.0.0.1/" + std::string(tc.id));
  }
  // One event for each task, in the order of removal.
  EXPECT_EQ(gone, ids);
  // Every HTTP task was forgotten by its engine; only the unfinished one removed there,
  // with its stored resume state.
  EXPECT_THAT(eng->removed, ElementsAre("failed-delete S files"));
  // Only web tasks are listed, since the torrents do not belong to this engine.
  EXPECT_EQ(eng->forgot, web);
  Shut();
  // Checked after shutting down, so that the removals have reached the store.
  EXPECT_TRUE(Stored().empty());
}

// Accepting queues a waiting task and refusing removes it. Either answer is an error for a task
// that is not waiting.
TEST_F(CommandsTest, Confirmation) {
  ASSERT_TRUE(Add(NewTask("yes", model::kStatusPendingConfirm)));
  ASSERT_TRUE(Add(NewTask("no", model::kStatusPendingConfirm)));
  ASSERT_TRUE(Add(NewTask("queued")));
  ASSERT_FALSE(s->Confirm("yes", true));
  EXPECT_EQ(s->Task("yes")->Status, "queued");
  ExpectBadState(s->Confirm("queued", true), "queued", "queued");
  // The refused target differs by answer: "rejected" for no, "queued" for yes.
  ExpectBadState(s->Confirm("queued", false), "queued", "rejected");
  ASSERT_FALSE(s->Confirm("no", false));
  EXPECT_FALSE(s->Task("no"));
  Code(s->Confirm("nope", true), model::code::kTaskNotFound);
  Code(s->Confirm("nope", false), model::code::kTaskNotFound);
  // Reads the tasks back from the store, which shows that both answers were saved.
  Reopen();
  EXPECT_THAT(IDs(), ElementsAre("yes", "queued"));
  EXPECT_EQ(s->Task("yes")->Status, "queued");
}

// Moves a failed task to another handler and checks that nothing of the old attempt is left in the
// task, on disk or in the store.
TEST_F(CommandsTest, ReassignmentStartsAfresh) {
  Shut();
  resolver = true;
  const fs::path file = dir.Join("save/movie.mp4");
  // Only the partial file exists, as it would after a download that broke off at 40 of 100 bytes.
  Write(file.string() + ".wendpart");
  store::Record failed{.Task = NewTask("failed", model::kStatusFailed), .Seq = 1};
  failed.Task.Path = file.string();
  failed.Task.Size = 100;
  failed.Task.Downloaded = 40;
  failed.Task.HandlerID = "direct";
  failed.Task.Options = {{"quality", {"720"}}};
  failed.Task.Err = model::ErrorOf(model::Errorf(model::code::kHTTPNotFound));
  failed.Resources = Res(failed.Task);
  // Differs from the first mainly in status, so the refusal below comes from the status alone.
  store::Record paused{.Task = NewTask("paused", model::kStatusPaused), .Seq = 2, .Resources = Res(failed.Task)};
  Seed({failed, paused});
  {
    auto st = store::Open(path, clock);
    ASSERT_TRUE(st);
    // Stored resume state of the old attempt, which the reassignment must delete.
    ASSERT_FALSE((*st)->SaveProgress(base::Background(), {{.TaskID = "failed", .Engine = "http", .State = "S"}}));
    ASSERT_FALSE((*st)->Close());
  }
  Open();
  ExpectBadState(s->Reassign("paused", "other"), "paused", "reassigned");
  Code(s->Reassign("nope", "other"), model::code::kTaskNotFound);
  ASSERT_FALSE(s->Reassign("failed", "other"));
  EXPECT_FALSE(fs::exists(file.string() + ".wendpart"));
  const model::Task t = *s->Task("failed");
  EXPECT_EQ(t.Status, "queued");
  EXPECT_TRUE(t.Unresolved);
  EXPECT_EQ(t.HandlerID, "other");
  EXPECT_EQ(t.Path, "");
  EXPECT_EQ(t.Downloaded, 0);
  EXPECT_TRUE(t.Options.empty());
  EXPECT_FALSE(t.Err);
  // The progress is deleted by a queued write, so the scheduler is shut before the store is opened
  // directly.
  Shut();
  auto st = store::Open(path, clock);
  ASSERT_TRUE(st);
  auto p = (*st)->LoadProgress(base::Background(), "failed");
  ASSERT_TRUE(p);
  // Loading succeeded but holds no value: the state is gone, as opposed to unreadable.
  EXPECT_FALSE(*p);
  EXPECT_FALSE((*st)->Close());
  for (const auto& r : Stored()) {
    if (r.Task.ID != "failed") continue;
    // The old resources must not come back after a restart.
    EXPECT_TRUE(r.Resources.empty());
    EXPECT_EQ(r.Task.HandlerID, "other");
  }

  // Without a resolver nothing could resolve it again.
  resolver = false;
  // A second database, because the first one now holds the task as reassigned and no longer as
  // failed.
  path = dir.Join("other.db").string();
  Seed({failed});
  Open();
  // The task is failed, as required, so the missing resolver is the only ground for refusal.
  ExpectBadState(s->Reassign("failed", "other"), "failed", "reassigned");
}

// Held, so the file lists are the ones given at intake; a completed torrent's choice is
// tested with a running engine.
TEST_F(CommandsTest, ChoosingATorrentsFiles) {
  // Starts with the first file unselected and the second selected, so that choosing all, none or
  // only the first each changes something.
  auto torrent = [&](const char* id, std::string_view status) {
    model::Task t = NewTask(id, status);
    t.Files = {{.Path = "a/1.txt", .Size = 10}, {.Path = "a/2.mkv", .Size = 10, .Selected = true}};
    return s->Add(std::move(t), {Torrent()});
  };
  ASSERT_TRUE(torrent("all", "queued"));
  ASSERT_TRUE(torrent("none", "paused"));
  ASSERT_TRUE(torrent("some", "queued"));
  ASSERT_TRUE(Add(NewTask("web")));
  // Reads the marks back through the public Task() call, in file order.
  auto selected = [&](const char* id) {
    std::vector<bool> out;
    const model::Task t = *s->Task(id);
    for (const auto& f : t.Files) out.push_back(f.Selected);
    return out;
  };
  ASSERT_FALSE(s->SelectFiles("all", std::nullopt));
  EXPECT_THAT(selected("all"), ElementsAre(true, true));
  // An empty list is a real choice of no files, unlike the missing value above. The paused task
  // must also stay paused.
  ASSERT_FALSE(s->SelectFiles("none", std::vector<int>{}));
  EXPECT_THAT(selected("none"), ElementsAre(false, false));
  EXPECT_EQ(s->Task("none")->Status, "paused");
  // An index beyond the list is kept and marks nothing.
  ASSERT_FALSE(s->SelectFiles("some", std::vector<int>{0, 7}));
  EXPECT_THAT(selected("some"), ElementsAre(true, false));
  // A web download has no files to choose from, so it is refused with its current status.
  ExpectBadState(s->SelectFiles("web", std::vector<int>{0}), "queued", "select");
  Code(s->SelectFiles("nope", std::nullopt), model::code::kTaskNotFound);
  Shut();
  for (const auto& r : Stored()) {
    if (r.Task.ID == "some") {
      // Index 7 is stored although there are only two files.
      EXPECT_THAT(r.Resources.at(0).Select, Optional(ElementsAre(0, 7)));
    } else if (r.Task.ID == "all") {
      // Choosing all files stores no list at all, which is distinct from the empty list stored for
      // "none".
      EXPECT_EQ(r.Resources.at(0).Select, std::nullopt);
    } else if (r.Task.ID == "none") {
      EXPECT_THAT(r.Resources.at(0).Select, Optional(IsEmpty()));
    }
  }
}

// Paths are compared after dots are resolved: "/d/save/x/../a" is inside, "/d/save/../other" is
// not. The folder itself does not count as inside, "/d/saved" merely shares its first letters, and
// a relative path is never inside an absolute folder.
TEST(InsideTest, Paths) {
  struct Case {
    const char* path;
    const char* folder;
    bool want;
  };
  const Case cases[] = {
      {"/d/save/a", "/d/save", true},        {"/d/save/x/../a", "/d/save/", true},
      {"/d/save", "/d/save", false},         {"/d/save/.", "/d/save", false},
      {"/d/save/../other", "/d/save", false}, {"/d/saved/a", "/d/save", false},
      {"/d/other", "/d/save", false},         {"rel/a", "/d/save", false},
  };
  // The message names both paths, as the table rows have no titles.
  for (const auto& tc : cases) EXPECT_EQ(inside(tc.path, tc.folder), tc.want) << tc.path << " in " << tc.folder;
}

}  // namespace
}  // namespace wendloft::scheduler
