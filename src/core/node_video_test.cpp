/*
 * Checks the rewriting of stored video tasks and the handover of the yt-dlp copy, first on single
 * records in memory and then through whole nodes opened over a temporary folder. The migration
 * tests seed a database, let a SQL trigger log each updated task row, and start a node whose
 * scheduler is replaced by one that notes the records present at restore. A second start over the
 * same folder stands for the next launch. The adoption tests reuse that fixture, but capture the
 * options given to the plugin manager and keep the node open so its callbacks can be called.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_codec.h"
#include "core/idle_scheduler_test.h"
#include "core/node.h"
#include "i18n/i18n.h"
#include "logx/capture.h"
#include "model/selection.h"
#include "secret/secret.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"
#include "toolchain/manager.h"

namespace wendloft::core {
namespace {

namespace fs = std::filesystem;

// Spelled out instead of taken from kVideoProtocol, so a change of that constant makes the
// protocol checks fail.
constexpr std::string_view kVideo = "ext:official.yt-dlp/video";

// With the defaults this is a resource already in migrated form; a quality or subtitles put it in
// the earlier form.
model::Resource VideoRes(std::int64_t quality = 0, std::vector<std::string> subs = {}) {
  model::Resource r;
  r.URL = "https://video.example/watch?v=1";
  r.Protocol = std::string(kVideo);
  r.Quality = quality;
  r.Subtitles = std::move(subs);
  return r;
}

// Comparing text makes key order matter: the wanted strings have "quality" before "subtitles".
std::string OptionsText(const model::Selection& s) { return base::DumpJSON(ToJSON(s)); }

TEST(VideoRecordMigrate, OneRecordField) {
  struct Case {
    std::string name;
    std::string handler;
    model::Selection options;
    std::vector<model::Resource> resources;
    // The return value wanted from the first call; the second call must give false in every case.
    bool changed;
    std::string wantHandler;
    std::string wantOptions;                                  // JSON
    // Its length is also the expected number of resources, asserted before the loop that indexes
    // it.
    std::vector<std::map<std::string, std::string>> wantMeta;  // per resource
    // Needs as many entries as wantMeta, since it is indexed in the same loop without a size check
    // of its own.
    std::vector<std::string> wantProtocols;
  };
  // The lists are joined in their given order, so 1080 and 720 become "1080,720".
  model::Resource withMedia = VideoRes();
  withMedia.Media = model::Media{.Qualities = {1080, 720}, .Subtitles = {"en", "de"}};
  model::Resource onlyQualities = VideoRes();
  onlyQualities.Media = model::Media{.Qualities = {1080}};
  // The stored "fr" blocks the whole step, so 1080 is not copied although there is no "qualities"
  // entry.
  model::Resource metaKept = VideoRes();
  metaKept.Media = model::Media{.Qualities = {1080}, .Subtitles = {"en"}};
  metaKept.Meta = {{"subtitles", "fr"}};
  // An empty entry counts as missing: "subtitles" becomes "en", while the stored "360" is kept
  // over the 480 of the media description.
  model::Resource emptyMeta = VideoRes();
  emptyMeta.Media = model::Media{.Qualities = {480}, .Subtitles = {"en"}};
  emptyMeta.Meta = {{"subtitles", ""}, {"qualities", "360"}};
  // The audio format ends up under the "quality" key, so the wanted options are quality "mp3".
  model::Resource audio = VideoRes();
  audio.AudioOnly = true;
  audio.AudioFormat = "mp3";
  // Needs two steps in one pass: the protocol is renamed first, and only then does the resource
  // count as video and hand over its 360.
  model::Resource oldMedia = VideoRes(360);
  oldMedia.Protocol = "media";
  // Carries a quality to show that the fields are cleared on video resources only.
  model::Resource httpWithQuality;
  httpWithQuality.URL = "https://files.example/a.bin";
  httpWithQuality.Protocol = "http";
  httpWithQuality.Quality = 720;

  const std::vector<Case> cases = {
      {"first resource's choices become the options", "official.yt-dlp/video", {}, {VideoRes(720, {"en"})}, true,
       "official.yt-dlp/video", R"({"quality":["720"],"subtitles":["en"]})", {{}}, {std::string(kVideo)}},
      {"options already set are kept", "official.yt-dlp/video", {{"quality", {"1080"}}}, {VideoRes(720, {"en"})}, true,
       "official.yt-dlp/video", R"({"quality":["1080"]})", {{}}, {std::string(kVideo)}},
      {"a second resource never gives options", "official.yt-dlp/video", {}, {VideoRes(), VideoRes(480, {"de"})},
       true, "official.yt-dlp/video", "{}", {{}, {}}, {std::string(kVideo), std::string(kVideo)}},
      {"audio only in mp3", "official.yt-dlp/video", {}, {audio}, true, "official.yt-dlp/video",
       R"({"quality":["mp3"]})", {{}}, {std::string(kVideo)}},
      {"subtitles and qualities of the media description", "official.yt-dlp/video", {}, {withMedia}, true,
       "official.yt-dlp/video", "{}", {{{"qualities", "1080,720"}, {"subtitles", "en,de"}}}, {std::string(kVideo)}},
      {"qualities without subtitles give nothing", "official.yt-dlp/video", {}, {onlyQualities}, false,
       "official.yt-dlp/video", "{}", {{}}, {std::string(kVideo)}},
      {"stored subtitles are kept and no qualities added", "official.yt-dlp/video", {}, {metaKept}, false,
       "official.yt-dlp/video", "{}", {{{"subtitles", "fr"}}}, {std::string(kVideo)}},
      {"an empty subtitles entry is filled, stored qualities kept", "official.yt-dlp/video", {}, {emptyMeta}, true,
       "official.yt-dlp/video", "{}", {{{"qualities", "360"}, {"subtitles", "en"}}}, {std::string(kVideo)}},
      {"the retired method and protocol", "builtin/yt-dlp", {}, {oldMedia}, true, "official.yt-dlp/video",
       R"({"quality":["360"]})", {{}}, {std::string(kVideo)}},
      {"a migrated record yields no change", "official.yt-dlp/video", {{"quality", {"720"}}}, {VideoRes()}, false,
       "official.yt-dlp/video", R"({"quality":["720"]})", {{}}, {std::string(kVideo)}},
      {"an http resource is left alone", "builtin/direct", {}, {httpWithQuality}, false, "builtin/direct", "{}", {{}},
       {"http"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    store::Record r;
    r.Task.ID = "t";
    r.Task.HandlerID = tc.handler;
    r.Task.Options = tc.options;
    r.Resources = tc.resources;
    // Read from the case and not from r, which the call below alters. For the http case it is 720,
    // which must survive.
    const std::int64_t httpQuality = tc.resources[0].Protocol == "http" ? tc.resources[0].Quality : 0;
    EXPECT_EQ(videoRecordMigrate(r), tc.changed);
    EXPECT_EQ(r.Task.HandlerID, tc.wantHandler);
    EXPECT_EQ(OptionsText(r.Task.Options), tc.wantOptions);
    ASSERT_EQ(r.Resources.size(), tc.wantMeta.size());
    for (std::size_t i = 0; i < r.Resources.size(); ++i) {
      const model::Resource& res = r.Resources[i];
      EXPECT_EQ(res.Protocol, tc.wantProtocols[i]);
      EXPECT_EQ(res.Meta, tc.wantMeta[i]) << i;
      if (res.Protocol == kVideo) {
        EXPECT_EQ(res.Quality, 0) << i;
        EXPECT_TRUE(res.Subtitles.empty()) << i;
        EXPECT_FALSE(res.AudioOnly) << i;
        EXPECT_EQ(res.AudioFormat, "") << i;
      } else {
        EXPECT_EQ(res.Quality, httpQuality);
      }
    }
    // Running it again changes nothing.
    EXPECT_FALSE(videoRecordMigrate(r));
  }
}

// A scheduler that keeps the records it finds in the store when asked to restore.
struct restoreSpy final : testfakes::IdleScheduler {
  // Borrowed from the node's scheduler options; set before Restore is called.
  store::Store* db = nullptr;
  // Points at the vector local to Start, which outlives the node that calls Restore.
  std::vector<store::Record>* seen = nullptr;
  base::Error Restore(const base::Context& ctx) override {
    // Reads the store at the moment of restoring, so earlier-form records would show up here if
    // the migration ran later. A failed read leaves the vector empty, which the tests notice by
    // its size.
    auto r = db->Tasks(ctx);
    if (r) *seen = *r;
    return {};
  }
};

class VideoMigrationTest : public ::testing::Test {
 protected:
  // Must name the file the node opens in its data folder, as the tests seed and inspect it from
  // outside.
  std::string DB() { return dir.Join("data/wendloft.db").string(); }

  // Stores the records in a fresh database and adds the save log: every write of a
  // task row leaves its ID in the table "saves".
  void Seed(const std::vector<store::Record>& records) {
    fs::create_directories(dir.Join("data"));
    auto st = store::Open(DB());
    ASSERT_TRUE(st) << st.error().Text();
    // SaveTask returns an error that is false on success, hence ASSERT_FALSE. These saves come
    // before the trigger exists and so never enter the log.
    for (const auto& r : records) ASSERT_FALSE((*st)->SaveTask(base::Background(), r));
    ASSERT_FALSE((*st)->Close());
    Exec("CREATE TABLE saves (n INTEGER PRIMARY KEY, id TEXT NOT NULL);"
         "CREATE TRIGGER log_saves AFTER UPDATE ON tasks BEGIN INSERT INTO saves (id) VALUES (NEW.id); END;");
  }
  // Works on a raw connection, past the store, to add triggers and settings rows. A failed ASSERT
  // leaves only this helper; the calling test goes on.
  void Exec(const std::string& sql) {
    auto raw = store::sql::Conn::Open(DB());
    ASSERT_TRUE(raw) << raw.error().Text();
    ASSERT_FALSE(raw->Exec(sql));
  }
  // Returns the IDs in the order of writing, with repeats, so a task saved twice appears twice. It
  // uses EXPECT with early returns because ASSERT works only in functions returning void.
  std::vector<std::string> Saves() {
    std::vector<std::string> out;
    auto raw = store::sql::Conn::Open(DB());
    EXPECT_TRUE(raw);
    if (!raw) return out;
    auto st = store::sql::Stmt::Prepare(*raw, "SELECT id FROM saves ORDER BY n");
    EXPECT_TRUE(st);
    if (!st) return out;
    for (;;) {
      auto row = st->Step();
      EXPECT_TRUE(row);
      // A false row marks the end of the result; a failed step also ends the loop, after the
      // EXPECT above has reported it.
      if (!row || !*row) break;
      out.push_back(st->Text(0));
    }
    return out;
  }

  // Opens and closes a node over the folder; the records the scheduler restored.
  std::vector<store::Record> Start() {
    std::vector<store::Record> seen;
    Parts p;
    p.Scheduler = [&seen](const SchedulerOptions& o) -> std::shared_ptr<Scheduler> {
      auto s = std::make_shared<restoreSpy>();
      s->db = o.Store;
      s->seen = &seen;
      return s;
    };
    auto c = OpenWith(NodeOptions{.Dir = dir.Join("data").string(),
                                  .SaveDir = dir.Join("downloads").string(),
                                  .Secrets = secrets,
                                  .Now = &clock,
                                  .NoBT = true},
                      p);
    EXPECT_TRUE(c) << c.error().Text();
    if (c) {
      // Closed before returning, so a test can open the database itself or start the next node.
      EXPECT_FALSE((*c)->Close());
    }
    return seen;
  }

  static store::Record Rec(std::string id, std::int64_t seq, std::string handler, std::vector<model::Resource> res,
                           model::Selection options = {}) {
    store::Record r;
    r.Task.ID = std::move(id);
    r.Task.Input = "https://video.example/" + r.Task.ID;
    r.Task.HandlerID = std::move(handler);
    r.Task.Status = std::string(model::kStatusPaused);
    r.Task.Options = std::move(options);
    r.Seq = seq;
    r.Resources = std::move(res);
    return r;
  }
  // The pointer leads into the given vector, so it is invalid once that vector is assigned anew.
  // It is null when the ID is absent.
  static const store::Record* Find(const std::vector<store::Record>& rs, std::string_view id) {
    for (const auto& r : rs)
      if (r.Task.ID == id) return &r;
    return nullptr;
  }

  wendloft::testing::TempDir dir;
  wendloft::testing::FakeClock clock;
  // Shared by every node a test opens, so a second start meets the same secrets as the first.
  std::shared_ptr<secret::Memory> secrets = secret::NewMemory();
};

TEST_F(VideoMigrationTest, StoredTasksAreMigratedOnceBeforeTheyAreRestored) {
  model::Resource plain;
  plain.URL = "https://files.example/a.bin";
  plain.Protocol = "http";
  model::Resource old = VideoRes();
  old.Protocol = "media";
  // Each record takes another route: v1 gives its choices to the options, v2 keeps its 480 over
  // the resource's 1080, h is not selected, m is selected by protocol alone, and done is selected
  // but unchanged. That leaves three saves.
  Seed({Rec("v1", 1, "official.yt-dlp/video", {VideoRes(720, {"en"})}),
        Rec("v2", 2, "official.yt-dlp/video", {VideoRes(1080)}, {{"quality", {"480"}}}),
        Rec("h", 3, "builtin/direct", {plain}), Rec("m", 4, "builtin/direct", {old}),
        Rec("done", 5, "official.yt-dlp/video", {VideoRes()}, {{"quality", {"720"}}})});

  std::vector<store::Record> seen;
  {
    // The block ends this capture before the later one begins, so messages of the first start
    // cannot reach the final check.
    logx::CaptureDefault logs;
    seen = Start();
    EXPECT_NE(logs.Text().find("brought the video tasks to the plugin"), std::string::npos) << logs.Text();
    EXPECT_NE(logs.Text().find("tasks=3"), std::string::npos) << logs.Text();
  }
  // One save per changed record; the http task and the one already in form untouched.
  EXPECT_EQ(Saves(), (std::vector<std::string>{"v1", "v2", "m"}));
  ASSERT_EQ(seen.size(), 5u);
  const store::Record* v1 = Find(seen, "v1");
  ASSERT_TRUE(v1);
  EXPECT_EQ(OptionsText(v1->Task.Options), R"({"quality":["720"],"subtitles":["en"]})");
  EXPECT_EQ(v1->Resources[0].Quality, 0);
  EXPECT_TRUE(v1->Resources[0].Subtitles.empty());
  EXPECT_EQ(OptionsText(Find(seen, "v2")->Task.Options), R"({"quality":["480"]})");
  EXPECT_EQ(Find(seen, "v2")->Resources[0].Quality, 0);
  EXPECT_EQ(Find(seen, "m")->Resources[0].Protocol, kVideo);
  EXPECT_EQ(Find(seen, "h")->Resources[0].Protocol, "http");

  // A record of the earlier form stored now is not touched: the flag ends the work.
  {
    auto st = store::Open(DB());
    ASSERT_TRUE(st);
    ASSERT_FALSE((*st)->SaveTask(base::Background(), Rec("late", 6, "official.yt-dlp/video", {VideoRes(360)})));
    bool flag = false;
    auto found = (*st)->Setting(base::Background(), kVideoMigrated,
                                [&](const base::Json& j) { return base::DecodeJSON(j, flag); });
    ASSERT_TRUE(found);
    EXPECT_TRUE(*found && flag);
    ASSERT_FALSE((*st)->Close());
  }
  // Empties the log after the first start and the direct save, so any row found later comes from
  // the second start.
  Exec("DELETE FROM saves");
  logx::CaptureDefault logs(logx::Level::Info);
  seen = Start();
  EXPECT_TRUE(Saves().empty());
  EXPECT_EQ(Find(seen, "late")->Resources[0].Quality, 360);
  // The fragment occurs in the success message and in the errors about the flag or reading the
  // tasks, so its absence rules out all of those.
  EXPECT_EQ(logs.Text().find("video tasks"), std::string::npos) << logs.Text();
}

TEST_F(VideoMigrationTest, ASaveFailingMidwayIsFinishedByTheNextStart) {
  Seed({Rec("a", 1, "official.yt-dlp/video", {VideoRes(720)}), Rec("b", 2, "official.yt-dlp/video", {VideoRes(480)}),
        Rec("c", 3, "official.yt-dlp/video", {VideoRes(360)})});
  // Firing before the update, the abort keeps b's row unchanged and log_saves from noting it.
  Exec("CREATE TRIGGER refuse_b BEFORE UPDATE ON tasks WHEN NEW.id = 'b' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  {
    logx::CaptureDefault logs;
    auto seen = Start();
    EXPECT_NE(logs.Text().find("migrating a video task"), std::string::npos) << logs.Text();
    EXPECT_NE(logs.Text().find("task=b"), std::string::npos) << logs.Text();
    EXPECT_EQ(logs.Text().find("brought the video tasks"), std::string::npos) << logs.Text();
    // The node opened with what was migrated: a, and neither b nor c.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(Find(seen, "a")->Resources[0].Quality, 0);
    EXPECT_EQ(Find(seen, "b")->Resources[0].Quality, 480);
    EXPECT_EQ(Find(seen, "c")->Resources[0].Quality, 360);
  }
  // The missing c shows that the loop stops at the failed b instead of skipping it.
  EXPECT_EQ(Saves(), (std::vector<std::string>{"a"}));
  {
    auto st = store::Open(DB());
    ASSERT_TRUE(st);
    bool flag = false;
    auto found = (*st)->Setting(base::Background(), kVideoMigrated,
                                [&](const base::Json& j) { return base::DecodeJSON(j, flag); });
    ASSERT_TRUE(found);
    // The flag must be absent altogether, not stored as false.
    EXPECT_FALSE(*found);
    ASSERT_FALSE((*st)->Close());
  }

  Exec("DROP TRIGGER refuse_b");
  // With no flag stored, all three records are looked at again; a yields no change, so only b and
  // c add rows to the log.
  auto seen = Start();
  // a is not saved a second time.
  EXPECT_EQ(Saves(), (std::vector<std::string>{"a", "b", "c"}));
  for (const auto& r : seen) {
    EXPECT_EQ(r.Resources[0].Quality, 0) << r.Task.ID;
    EXPECT_FALSE(r.Task.Options.Empty()) << r.Task.ID;
  }
  EXPECT_EQ(OptionsText(Find(seen, "b")->Task.Options), R"({"quality":["480"]})");
}

TEST_F(VideoMigrationTest, AnUnreadableFlagStopsTheMigrationAndTheNodeStillOpens) {
  Seed({Rec("a", 1, "official.yt-dlp/video", {VideoRes(720)})});
  // The value is valid JSON but a string where a bool is needed, so decoding fails. The key has to
  // equal kVideoMigrated, or the row would go unnoticed and the migration would run.
  Exec(R"(INSERT INTO settings (key, value) VALUES ('migrated.video-plugin', '"maybe"'))");
  logx::CaptureDefault logs;
  auto seen = Start();
  EXPECT_NE(logs.Text().find("reading whether the video tasks were migrated"), std::string::npos) << logs.Text();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Resources[0].Quality, 720);
  EXPECT_TRUE(Saves().empty());
}

// The yt-dlp a tool manager downloaded, and what the plugin manager is offered.
class AdoptionTest : public VideoMigrationTest {
 protected:
  // Lays out what the tool manager expects: a "current" file naming the version, and the program
  // in a folder of that version. Without the file, the marker points at a program that is not
  // there. The streams are temporaries, so their contents are flushed before the helper returns.
  void ManagedCopy(const std::string& version, bool withFile) {
    fs::create_directories(tools / "yt-dlp" / version);
    std::ofstream(tools / "yt-dlp" / "current") << version << "\n";
    if (withFile) std::ofstream(tools / "yt-dlp" / version / "yt-dlp") << "#!/bin/sh\n";
  }
  // The lookup on the search path is replaced, so a yt-dlp installed on the test machine has no
  // influence.
  std::shared_ptr<ToolManager> Tools(bool onPath) {
    return toolchain::Manager::New(toolchain::Config{
        .dir = tools.string(), .lookPath = [onPath](std::string_view) -> base::Result<std::string> {
          if (onPath) return std::string("/usr/bin/yt-dlp");
          return base::Fail(base::New("not found"));
        }});
  }
  // Opens a node with the tool manager into node; the options the plugin manager got.
  PluginOptions OpenWithTools(std::shared_ptr<ToolManager> tm, std::function<std::string()> lang = {}) {
    PluginOptions got;
    // The earlier node goes first, so two nodes are never open over the same folder when a test
    // calls this repeatedly.
    node.reset();
    Parts p;
    p.Plugins = [&got](const PluginOptions& o) {
      got = o;
      return OpenPluginStandIn(o);
    };
    auto c = OpenWith(NodeOptions{.Dir = dir.Join("data").string(),
                                  .SaveDir = dir.Join("downloads").string(),
                                  .Secrets = secrets,
                                  .Now = &clock,
                                  .NoBT = true,
                                  .Tools = tm,
                                  .Language = std::move(lang)},
                      p);
    EXPECT_TRUE(c) << c.error().Text();
    // Kept open, unlike in Start, because the Adopted callback acts on this node after the
    // function returns.
    if (c) node = std::move(*c);
    return got;
  }
  // Built from the base class's folder, which is constructed before this member.
  fs::path tools = dir.Join("tools");
  // Declared last and so destroyed first, while the folder, clock and secrets it was opened with
  // still exist.
  std::unique_ptr<Core> node;
};

TEST_F(AdoptionTest, OnlyAManagedCopyWithAFileIsOffered) {
  struct Case {
    std::string name;
    bool managed;
    bool file;
    bool onPath;
    std::vector<Adoption> want;
  };
  const std::vector<Case> cases = {
      {"managed copy", true, true, false,
       {{.Plugin = "official.yt-dlp", .Program = "yt-dlp", .Version = "2024.08.06",
         .Path = (dir.Join("tools") / "yt-dlp" / "2024.08.06" / "yt-dlp").string()}}},
      {"marker without the program file", true, false, false, {}},
      {"only a copy on the search path", false, false, true, {}},
      {"nothing", false, false, false, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case starts without the tool files of the one before; otherwise the managed copy would
    // still be found in the later cases.
    fs::remove_all(tools);
    if (tc.managed) ManagedCopy("2024.08.06", tc.file);
    const PluginOptions o = OpenWithTools(Tools(tc.onPath));
    EXPECT_EQ(o.Adopt, tc.want);
    // The callback is set even when nothing is offered.
    EXPECT_TRUE(o.Adopted);
  }
}

TEST_F(AdoptionTest, TheVideoPluginTakingItOverDeletesTheToolManagersCopy) {
  ManagedCopy("2024.08.06", true);
  auto tm = Tools(false);
  PluginOptions o = OpenWithTools(tm);
  // Guards the Adopt[0] accesses below.
  ASSERT_EQ(o.Adopt.size(), 1u);
  // Another plugin's adoption leaves the copy.
  o.Adopted({.Plugin = "other.plugin", .Program = "yt-dlp", .Version = "1", .Path = o.Adopt[0].Path});
  EXPECT_TRUE(tm->Find("yt-dlp").Managed);
  // The matching plugin name leads to Forget, which removes the whole yt-dlp folder, version
  // marker included.
  o.Adopted(o.Adopt[0]);
  EXPECT_FALSE(tm->Find("yt-dlp").Managed);
  EXPECT_FALSE(fs::exists(tools / "yt-dlp"));
  EXPECT_FALSE(node->Close());
}

TEST_F(AdoptionTest, PluginsSpeakTheGivenLanguageElseTheCatalogs) {
  PluginOptions o = OpenWithTools(Tools(false));
  ASSERT_TRUE(o.Language);
  // The language is shared by the whole process, so it is put back after the checks to keep other
  // tests unaffected.
  const std::string before = i18n::Language();
  i18n::SetLanguage("en");
  EXPECT_EQ(o.Language(), "en");
  i18n::SetLanguage("zh-CN");
  // The same callback now gives another answer, so the language is looked up at each call and not
  // fixed when the node opens.
  EXPECT_EQ(o.Language(), "zh-CN");
  i18n::SetLanguage(before);
  // A given function takes the place of the catalog's language, and its result is passed on
  // unchanged.
  o = OpenWithTools(Tools(false), [] { return std::string("xx"); });
  EXPECT_EQ(o.Language(), "xx");
}

}  // namespace
}  // namespace wendloft::core
