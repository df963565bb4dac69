/*
 * Checks the intake rules in two layers: the free functions by tables of cases, then the same
 * rules through a real node that submits, confirms, resolves and retries. A node test changes
 * settings and seed first and then calls Open, which writes both into a store in a temporary
 * folder and opens a suspended node on it. Tasks therefore stay where intake put them, until the
 * last test wakes the node. The clock is a fake and secrets live in memory, and TearDown expects
 * the node to close without an error.
 */
#include "core/intake.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/builtin_parts.h"
#include "core/handler/handler.h"
#include "core/node.h"
#include "model/codes.h"
#include "model/error.h"
#include "secret/secret.h"
#include "store/store.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace wendloft::core {
namespace {

namespace fs = std::filesystem;

// A passing case gives an empty code, so the tables can write "" for success.
std::string Code(const base::Error& err) { return model::CodeOf(err); }
std::string Param(const base::Error& err, const std::string& name) {
  auto e = model::ErrorOf(err);
  if (!e || !e->Params.contains(name)) return "<none>";
  return e->Params.at(name).Text();
}

// Sets an environment variable for one scope.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    // Copied into a string before setenv runs, because setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was unset is removed again rather than left empty, which is why the old value
  // is an optional.
  ~EnvGuard() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // The pointer is kept, not the text, so the name must outlive the guard; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SaveDirTest, ByOrigin) {
  wendloft::testing::TempDir dir;
  const std::string home = dir.Path().string();
  const std::string save = home + "/downloads";
  // With HOME in the temporary folder, "~/downloads" is the settings' folder itself and "~/films"
  // lies beside it.
  EnvGuard guard("HOME", home);
  const std::string cwd = fs::current_path().string();
  // The "downloads-other" row guards against judging by a bare text prefix: the path begins with
  // the same letters as the download folder but is its neighbour. The "..x" row is the opposite
  // trap, a name inside the folder that a search for ".." would refuse.
  struct Case {
    std::string origin, wanted;
    std::string want;  // the folder, or "!" + the Dir of the refusal
  } cases[] = {
      {"gui", "", save + "/"},  // the settings' folder exactly as stored
      {"cli", "", save + "/"},
      {"gui", "/srv/elsewhere", "/srv/elsewhere"},
      {"gui", "/srv/a/../b/", "/srv/b"},
      {"gui", "~/music", home + "/music"},
      {"gui", "rel/dir", cwd + "/rel/dir"},
      {"cli", "/srv/elsewhere", "!/srv/elsewhere"},
      {"cli", save, save},
      {"cli", save + "/sub/./deeper", save + "/sub/deeper"},
      {"mcp", "~/downloads/films", save + "/films"},
      {"mcp", "~/films", "!" + home + "/films"},
      {"mcp", save + "/../downloads-other", "!" + home + "/downloads-other"},
      {"mcp", save + "/sub/../../x", "!" + home + "/x"},
      {"mcp", save + "/..x", save + "/..x"},  // a name that only begins with two dots
      {"browser-ext", "/tmp", "!/tmp"},
  };
  for (const auto& c : cases) {
    // The settings' folder is passed with a trailing slash, so an empty wish shows that it comes
    // back untouched, while a wanted folder comes back cleaned.
    auto got = saveDir(save + "/", c.wanted, c.origin);
    const std::string what = c.origin + " " + c.wanted;
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got) << what << " gave " << *got;
      EXPECT_EQ(Code(got.error()), model::code::kTaskSaveDir) << what;
      // Dir holds the expanded and cleaned path, not the text that was asked for: "~/films" is
      // reported as the home folder plus "/films".
      EXPECT_EQ(Param(got.error(), "Dir"), c.want.substr(1)) << what;
      continue;
    }
    ASSERT_TRUE(got) << what << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << what;
  }
}

// A link inside the download folder leads where it points: folders are judged with their
// links resolved, for every origin that must stay inside.
TEST(SaveDirTest, LinksAreFollowedBeforeTheFolderIsJudged) {
  wendloft::testing::TempDir dir;
  const std::string home = dir.Path().string();
  const std::string save = home + "/downloads", outside = home + "/outside";
  fs::create_directories(save + "/sub");
  fs::create_directories(outside);
  // Three links cover the cases: "out" leaves the download folder, "in" stays within it, and
  // "dl-link" is another name for the download folder itself.
  fs::create_directory_symlink(outside, save + "/out");
  fs::create_directory_symlink(save + "/sub", save + "/in");
  fs::create_directory_symlink(save, home + "/dl-link");
  // "out/deeper" and "in/new" do not exist, so links must be followed in the part of a path that
  // does. The "dl-link" rows need the settings' folder resolved as well, or its own subfolders
  // would seem to lie elsewhere.
  struct Case {
    std::string settings, origin, wanted;
    bool ok;
  } cases[] = {
      {save, "cli", save + "/out", false},
      {save, "mcp", save + "/out/deeper", false},
      {save, "browser-ext", save + "/out", false},
      {save, "gui", save + "/out", true},
      {save, "mcp", save + "/in", true},
      {save, "mcp", save + "/in/new", true},
      {home + "/dl-link", "cli", home + "/dl-link/films", true},
      {home + "/dl-link", "cli", home + "/dl-link/out", false},
  };
  for (const auto& c : cases) {
    auto got = saveDir(c.settings, c.wanted, c.origin);
    EXPECT_EQ(got.has_value(), c.ok) << c.origin << " " << c.wanted;
    // The second test keeps error() from being read on a result that wrongly succeeded; the line
    // above has already reported that case.
    if (!c.ok && !got) {
      EXPECT_EQ(Code(got.error()), model::code::kTaskSaveDir);
      // The refusal names the folder as it was asked for, not the place the link leads to.
      EXPECT_EQ(Param(got.error(), "Dir"), c.wanted);
    }
  }
}

TEST(NamingTest, LinksAndSources) {
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  // Names come from the decoded path, so "%20" is a space and the query is gone. "%zz" is no valid
  // escape, the link does not parse, and it is returned whole.
  struct Case {
    std::string link, name;
  } names[] = {
      {"magnet:?xt=urn:btih:" + hash + "&dn=x", "magnet:01234567"},
      {"magnet:?xt=urn:btih:abc", "magnet:abc"},
      {"magnet:?dn=only", "magnet:"},
      {"https://example.com/files/a%20b.zip?x=1", "a b.zip"},
      {"https://example.com/files/dir/", "dir"},
      {"https://example.com", "example.com"},
      {"https://example.com:8443/", "example.com"},
      {"http://[::1]:8080///", "::1"},
      {"%zz", "%zz"},
  };
  for (const auto& c : names) EXPECT_EQ(nameOf(c.link), c.name) << c.link;

  struct Source {
    model::Resource r;
    std::string want;
  } sources[] = {
      {{.URL = "magnet:?xt=urn:btih:" + hash, .Protocol = "magnet"}, "magnet"},
      {{.URL = "/home/u/x.torrent", .Protocol = "bt"}, "torrent"},
      {{.URL = "https://www.tracker.example/x.torrent", .Protocol = "bt"}, "tracker.example"},
      {{.URL = "https://www.example.com:444/a", .Protocol = "http"}, "example.com"},
      {{.URL = "%zz", .Protocol = "http"}, ""},
  };
  for (const auto& c : sources) EXPECT_EQ(sourceOf(c.r), c.want) << c.r.URL;

  model::Task t;
  describe(t, {.URL = "https://example.com/v/clip.mkv", .Protocol = "http", .Size = 42});
  EXPECT_EQ(t.Name, "clip.mkv");
  EXPECT_EQ(t.Kind, "video");
  EXPECT_EQ(t.Source, "example.com");
  EXPECT_EQ(t.Size, 42);
  // The same task is described again to show that old values are overwritten: the size falls from
  // 42 to 0. The kind is "torrent" although "movie.mkv" looks like a video, because the protocol
  // goes before the name.
  describe(t, {.URL = "https://example.com/a.zip", .Protocol = "bt", .Filename = "movie.mkv"});
  EXPECT_EQ(t.Name, "movie.mkv");
  EXPECT_EQ(t.Kind, "torrent");
  EXPECT_EQ(t.Size, 0);
}

TEST(NewIDTest, FormTimeAndUniqueness) {
  // The extra 123 milliseconds would expose an ID whose time had been cut to whole seconds.
  const base::Time at = wendloft::testing::FakeClock::kStart + std::chrono::milliseconds(123);
  const std::int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  // All in one millisecond, so only the 32 random bits tell them apart: 200 of them
  // repeat one with a chance of about 5 in a million (10,000 would, one run in a hundred).
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = newID(at);
    // 17 is "t", 8 base-36 digits and 8 hex digits. The time takes 8 digits from 36^7 ms, in 1972,
    // up to 36^8 ms, in 2059, so the fixed offsets below hold for present dates.
    ASSERT_EQ(id.size(), 17u) << id;
    ASSERT_EQ(id[0], 't');
    for (char c : id.substr(9)) ASSERT_TRUE(std::isdigit(c) || (c >= 'a' && c <= 'f')) << id;
    ASSERT_EQ(std::stoll(id.substr(1, 8), nullptr, 36), ms) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
  }
}

TEST(CheckResourceTest, ByProtocol) {
  // Stands in for the plugin lookup and serves one exact protocol, so "ext:gone.box/fetch" is well
  // formed and still has no engine.
  auto plugin = [](std::string_view p) { return p == "ext:cloud.box/fetch"; };
  const std::string none(model::code::kHandlerNone), off(model::code::kEngineUnavailable);
  const std::string bad(model::code::kAPIBadRequest);
  struct Case {
    model::Resource r;
    std::string code;
  } cases[] = {
      {{.URL = "x", .Protocol = "bt"}, ""},
      {{.URL = "", .Protocol = "bt"}, none},
      {{.URL = "SFTP://host/a", .Protocol = "ftp"}, ""},
      {{.URL = "http://host/a", .Protocol = "ftp"}, none},
      {{.URL = "ftp:///a", .Protocol = "ftp"}, none},
      {{.URL = "https://host/a.m3u8", .Protocol = "hls"}, ""},
      {{.URL = "file:///a.mpd", .Protocol = "dash"}, none},
      {{.URL = "https://host/a", .Protocol = "http"}, ""},
      {{.URL = "magnet:?xt=1", .Protocol = "magnet"}, ""},
      {{.URL = "magnet:xt=1", .Protocol = "magnet"}, none},
      {{.URL = "ftps://host/a", .Protocol = "ext:cloud.box/fetch"}, ""},
      {{.URL = "data:a", .Protocol = "ext:cloud.box/fetch"}, none},
      {{.URL = "https://host/a", .Protocol = "ext:gone.box/fetch"}, off},
      {{.URL = "https://host/a", .Protocol = "media"}, off},
      {{.URL = "https://host/a", .Protocol = "http", .Connections = 65}, bad},
      {{.URL = "https://host/a", .Protocol = "http", .Proxy = model::Proxy{.Mode = "custom", .URL = "::"}}, bad},
  };
  for (const auto& c : cases) {
    base::Error err = checkResource(c.r, plugin);
    EXPECT_EQ(Code(err), c.code) << c.r.Protocol << " " << c.r.URL;
    if (c.code == off) {
      // The engine error must name the protocol, so that the user can be told what is lacking.
      EXPECT_EQ(Param(err, "Protocol"), c.r.Protocol);
    }
  }
}

TEST(CanonicalResourceTest, MediaBecomesTheVideoPlugin) {
  auto [r, sel] = canonicalResource(
      {.URL = "https://v.example/w", .Protocol = "media", .Quality = 720, .Subtitles = {"en"}});
  EXPECT_EQ(r.Protocol, kVideoProtocol);
  EXPECT_EQ(r.Quality, 0);
  EXPECT_TRUE(r.Subtitles.empty());
  ASSERT_TRUE(sel);
  // The number 720 becomes the text "720", as a selection holds lists of strings.
  EXPECT_EQ(sel->Values("quality"), std::vector<std::string>{"720"});
  EXPECT_EQ(sel->Values("subtitles"), std::vector<std::string>{"en"});

  auto [audio, asel] = canonicalResource(
      {.URL = "https://v.example/w", .Protocol = "media", .AudioOnly = true, .AudioFormat = "mp3"});
  EXPECT_FALSE(audio.AudioOnly);
  EXPECT_TRUE(audio.AudioFormat.empty());
  // For audio only, the format takes the place of the picture height under "quality".
  EXPECT_EQ(asel->Values("quality"), std::vector<std::string>{"mp3"});

  // Quality 5 on an "http" resource must survive, since the fields are cleared for "media" alone.
  auto [same, nosel] = canonicalResource({.URL = "https://h/a", .Protocol = "http", .Quality = 5});
  EXPECT_EQ(same.Quality, 5);
  EXPECT_FALSE(nosel);
}

// A site's method that resolves every link into three resources, as a playlist or not.
class listMethod final : public handler::Handler {
 public:
  explicit listMethod(bool playlist, int n = 3) : playlist_(playlist), n_(n) {}
  model::Handler Info() const override {
    // The two variants need different IDs within the group "test.list", as Open registers both in
    // one call.
    return {.ID = playlist_ ? "test.list/playlist" : "test.list/parts", .Name = "List"};
  }
  std::optional<handler::Precision> Match(std::string_view input) const override {
    // Matching goes by a piece of the link, so a test picks the method by writing "/playlist" or
    // "/parts" in its input.
    if (input.find(playlist_ ? "/playlist" : "/parts") == std::string_view::npos) return std::nullopt;
    return handler::kPrecisionSite;
  }
  base::Result<std::vector<model::Resource>> Resolve(const base::Context&, const handler::Request& req) const override {
    std::vector<model::Resource> out;
    // Counting from 1 gives every resource its own URL and size, so tests can check order as well
    // as number: the second is "/2.mp4" with size 2.
    for (int i = 1; i <= n_; ++i) {
      out.push_back({.URL = req.Input + "/" + std::to_string(i) + ".mp4", .Protocol = "http", .Size = i,
                     .Playlist = playlist_});
    }
    return out;
  }

 private:
  bool playlist_;
  int n_;
};

class IntakeTest : public ::testing::Test {
 protected:
  // Runs before the test body, so a test can change single settings and leave the rest at their
  // defaults.
  void SetUp() override { settings = config::Defaults(dir.Join("downloads").string()); }
  void TearDown() override {
    // The node may be null here, when Open stopped early or the test did not call it.
    if (node) {
      EXPECT_FALSE(node->Close());
    }
  }

  // Opens the node with the real methods (less BitTorrent) and the settings; held, so
  // that nothing starts.
  void Open() {
    fs::create_directories(dir.Join("data"));
    {
      // The settings and seed go in through a store of their own, which is closed before the node
      // opens the same database file.
      auto st = store::Open(dir.Join("data/wendloft.db").string());
      ASSERT_TRUE(st) << st.error().Text();
      // An error converts to true when something failed, so ASSERT_FALSE here and below means that
      // the call succeeded.
      ASSERT_FALSE((*st)->SetSetting(base::Background(), kSettingsKey, ToJSON(settings)));
      for (const auto& r : seed) ASSERT_FALSE((*st)->SaveTask(base::Background(), r));
      ASSERT_FALSE((*st)->Close());
    }
    auto c = core::Open(NodeOptions{.Dir = dir.Join("data").string(),
                                    .SaveDir = dir.Join("downloads").string(),
                                    .Secrets = secret::NewMemory(),
                                    .NodeName = "intake",
                                    .Now = &clock,
                                    .NoBT = true});
    ASSERT_TRUE(c) << c.error().Text();
    node = std::move(*c);
    node->Suspend();
    // Casting to a reference throws std::bad_cast if the node was not built with the real
    // handlers, instead of handing on a null pointer.
    auto& reg = dynamic_cast<RealHandlers&>(node->HandlerParts()).Registry();
    ASSERT_FALSE(reg.RegisterGroup("test.list", {std::make_shared<listMethod>(true), std::make_shared<listMethod>(false)}));
  }

  base::Result<model::Task> Submit(model::Submission sub) { return node->Submit(base::Background(), sub); }

  wendloft::testing::TempDir dir;
  wendloft::testing::FakeClock clock;
  config::Settings settings;
  std::vector<store::Record> seed;
  // Declared last and so destroyed first: the node holds a pointer to clock and has its files
  // under dir, and both must outlive it.
  std::unique_ptr<Core> node;
};

TEST_F(IntakeTest, HTTPLinkBecomesAQueuedRoutedTask) {
  settings.Routes = {{.ID = "local-files", .Match = {.Protocols = {"http"}}, .Target = "builtin"}};
  Open();
  // The spaces and the line break around the link must be gone from the stored input, as checked
  // below.
  auto t = Submit({.Input = "  http://127.0.0.1:9/files/report.pdf \n", .Connections = 6});
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->Status, model::kStatusQueued);
  EXPECT_EQ(t->Input, "http://127.0.0.1:9/files/report.pdf");
  EXPECT_EQ(t->HandlerID, "builtin/direct");
  EXPECT_EQ(t->Origin, "gui");
  EXPECT_EQ(t->SaveDir, settings.SaveDir);
  EXPECT_EQ(t->Name, "report.pdf");
  EXPECT_EQ(t->Kind, "doc");
  EXPECT_EQ(t->Source, "127.0.0.1");
  EXPECT_EQ(t->URL, "http://127.0.0.1:9/files/report.pdf");
  EXPECT_EQ(t->Engine, "");
  EXPECT_EQ(t->Route, "local-files");
  EXPECT_EQ(t->CreatedAt, clock.Now());
  EXPECT_EQ(node->Task(t->ID)->Status, model::kStatusQueued);

  // Nothing is made for a link no method takes, nor for an empty input.
  EXPECT_EQ(Code(Submit({.Input = "gopher://x/y"}).error()), model::code::kHandlerNone);
  EXPECT_EQ(Code(Submit({.Input = " \t"}).error()), model::code::kInputEmpty);
  EXPECT_EQ(Code(Submit({.Input = "http://h/a", .Connections = 65}).error()), model::code::kAPIBadRequest);
  EXPECT_EQ(Code(Submit({.Input = "http://h/a", .SaveDir = "/srv", .Origin = "cli"}).error()),
            model::code::kTaskSaveDir);
  // One task remains, the first, so the four refused submissions left nothing behind.
  EXPECT_EQ(node->Tasks().size(), 1u);
}

TEST_F(IntakeTest, ReadyResourceWinsOverTheInput) {
  Open();
  auto t = Submit({.Input = "http://127.0.0.1:9/ignored",
                   .Resource = model::Resource{.URL = "https://cdn.example/obj/123", .Protocol = "http"},
                   .Name = "setup.exe"});
  ASSERT_TRUE(t) << t.error().Text();
  // With both given, the resource's URL replaces the input, and the handler ID records that no
  // method was asked.
  EXPECT_EQ(t->Input, "https://cdn.example/obj/123");
  EXPECT_EQ(t->HandlerID, kResourceHandler);
  EXPECT_EQ(t->Name, "setup.exe");
  // The kind follows the given name "setup.exe"; the link ends in "123" and would not reveal it.
  EXPECT_EQ(t->Kind, "app");

  // A name with an input does not name the task: its resolution does.
  auto named = Submit({.Input = "http://127.0.0.1:9/real.iso", .Name = "other.txt"});
  ASSERT_TRUE(named) << named.error().Text();
  EXPECT_EQ(named->Name, "real.iso");

  // The scheme must fit the resource's protocol here too: an "ftp" link marked "http" is refused,
  // not rerouted.
  auto bad = Submit({.Resource = model::Resource{.URL = "ftp://host/a", .Protocol = "http"}});
  EXPECT_EQ(Code(bad.error()), model::code::kHandlerNone);
}

TEST_F(IntakeTest, LocalTorrentFilesOnlyFromThisMachine) {
  Open();
  // A tiny bencoded dictionary, an "info" entry holding the name "x", is enough for the file to be
  // accepted at submission.
  const std::string file = dir.WriteFile("x.torrent", "d4:infod4:name1:xee").string();
  const model::Resource r{.URL = file, .Protocol = "bt"};
  for (std::string origin : {"mcp", "browser-ext", "remote"}) {
    auto t = Submit({.Resource = r, .Origin = origin});
    ASSERT_FALSE(t) << origin;
    EXPECT_EQ(Code(t.error()), model::code::kHandlerNone) << origin;
  }
  auto t = Submit({.Resource = r, .Origin = "cli"});
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->Source, "torrent");
  EXPECT_EQ(t->Kind, "torrent");
  auto missing = Submit({.Resource = model::Resource{.URL = file + ".gone", .Protocol = "bt"}});
  // A missing file has its own code, which sets it apart from an origin that may not name local
  // files.
  EXPECT_EQ(Code(missing.error()), model::code::kBTBadTorrent);
}

TEST_F(IntakeTest, AgentTasksWaitForConfirmation) {
  // A finished task is seeded because the suspended node would not bring one to that state.
  model::Task done{.ID = "tdone", .Input = "https://h/done.zip", .Status = "completed", .SaveDir = "/d",
                   .Path = "/d/done.zip"};
  seed = {{.Task = done, .Seq = 1, .Resources = {{.URL = "https://h/done.zip", .Protocol = "http"}}}};
  Open();
  auto a = Submit({.Input = "http://127.0.0.1:9/a.zip", .Origin = "mcp"});
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Status, model::kStatusPendingConfirm);

  ASSERT_FALSE(node->Confirm(a->ID, true));
  EXPECT_EQ(node->Task(a->ID)->Status, model::kStatusQueued);

  // Yes on a task that does not wait changes nothing.
  for (const auto& [id, status] : {std::pair{a->ID, model::kStatusQueued}, std::pair{std::string("tdone"), model::kStatusCompleted}}) {
    base::Error err = node->Confirm(id, true);
    EXPECT_EQ(Code(err), model::code::kTaskBadState) << id;
    EXPECT_EQ(Param(err, "From"), status);
    EXPECT_EQ(node->Task(id)->Status, status);
  }
  EXPECT_EQ(node->Task("tdone")->Path, "/d/done.zip");
  EXPECT_EQ(Code(node->Confirm("tdone", false)), model::code::kTaskBadState);
  EXPECT_EQ(Code(node->Confirm("tnothere", true)), model::code::kTaskNotFound);

  // No removes the waiting task and leaves files alone.
  const fs::path kept = dir.WriteFile("downloads/b.zip", "mine");
  auto b = Submit({.Input = "http://127.0.0.1:9/b.zip", .Origin = "mcp"});
  ASSERT_TRUE(b) << b.error().Text();
  ASSERT_FALSE(node->Confirm(b->ID, false));
  EXPECT_FALSE(node->Task(b->ID));
  EXPECT_TRUE(fs::exists(kept));

  // The removal reaches the store.
  ASSERT_FALSE(node->Close());
  node.reset();
  seed.clear();
  Open();
  EXPECT_FALSE(node->Task(b->ID));
  // The confirmation has to survive the restart as well as the removal.
  EXPECT_EQ(node->Task(a->ID)->Status, model::kStatusQueued);
}

TEST_F(IntakeTest, TrustedAgentsQueueAtOnce) {
  // With this setting the same "mcp" submission skips the wait for confirmation.
  settings.TrustAgents = true;
  Open();
  auto t = Submit({.Input = "http://127.0.0.1:9/a.zip", .Origin = "mcp"});
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->Status, model::kStatusQueued);
}

TEST_F(IntakeTest, PlaylistBecomesABatch) {
  Open();
  // Submit returns one task even for a playlist: the first of the batch, through which the others
  // are found by BatchID.
  auto first = Submit({.Input = "http://127.0.0.1:9/playlist", .Origin = "mcp"});
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->HandlerID, "test.list/playlist");
  EXPECT_EQ(first->Name, "1.mp4");
  ASSERT_FALSE(first->BatchID.empty());
  std::vector<model::Task> tasks = node->Tasks();
  ASSERT_EQ(tasks.size(), 3u);
  std::set<std::string> ids;
  // Tasks keep the order of the playlist, so index i belongs to resource i + 1: tasks[0] is
  // "1.mp4" with size 1.
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    EXPECT_EQ(tasks[i].BatchID, first->BatchID);
    EXPECT_EQ(tasks[i].Name, std::to_string(i + 1) + ".mp4");
    EXPECT_EQ(tasks[i].Size, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(tasks[i].Status, model::kStatusPendingConfirm);
    EXPECT_EQ(tasks[i].HandlerName, "List");
    ids.insert(tasks[i].ID);
  }
  EXPECT_EQ(ids.size(), 3u);
  // The list, which reads the records in place, names the method as the copies do.
  std::vector<std::string> listed, copied;
  node->ListTasks([&](model::Task& t) { listed.push_back(t.ID + " " + t.HandlerName); });
  for (const model::Task& t : tasks) copied.push_back(t.ID + " " + t.HandlerName);
  EXPECT_EQ(listed, copied);
  EXPECT_EQ(tasks[0].ID, first->ID);
  // The first task keeps the link that was submitted, while the later ones carry the link of their
  // own resource.
  EXPECT_EQ(tasks[0].Input, "http://127.0.0.1:9/playlist");
  EXPECT_EQ(tasks[1].Input, "http://127.0.0.1:9/playlist/2.mp4");
  auto batches = node->Store().Batches(base::Background());
  ASSERT_TRUE(batches);
  ASSERT_EQ(batches->size(), 1u);
  EXPECT_EQ((*batches)[0].ID, first->BatchID);
  EXPECT_EQ((*batches)[0].Origin, "mcp");

  // Without the playlist flag the three resources make one task.
  auto one = Submit({.Input = "http://127.0.0.1:9/parts"});
  ASSERT_TRUE(one) << one.error().Text();
  EXPECT_TRUE(one->BatchID.empty());
  // The three tasks of the batch plus this one make four.
  EXPECT_EQ(node->Tasks().size(), 4u);
  EXPECT_EQ(one->URL, "http://127.0.0.1:9/parts/1.mp4");
}

TEST_F(IntakeTest, CandidatesHonourTheSitesMethod) {
  // The entry ties one host to a method; the second link below, on another host, shows the usual
  // order.
  settings.Methods = {{"127.0.0.1", "builtin/advanced"}};
  Open();
  auto c = node->Candidates("http://127.0.0.1:9/file.bin");
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.front().ID, "builtin/advanced");
  auto other = node->Candidates("http://example.com/file.bin");
  ASSERT_FALSE(other.empty());
  EXPECT_EQ(other.front().ID, "builtin/direct");

  auto res = node->Resolve(base::Background(), "http://localhost:9/playlist", "");
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->size(), 3u);
  EXPECT_TRUE(node->Tasks().empty());
  EXPECT_EQ(Code(node->Resolve(base::Background(), "nothing", "").error()), model::code::kHandlerNone);
}

// A failed task given to another method loses its partial file, waits unresolved and
// is resolved by that method when it starts.
TEST_F(IntakeTest, RetryWithAnotherMethod) {
  // The task's path is "parts" and its partial file is that name with ".wendpart" added; the test
  // follows this file to see it removed.
  const fs::path file = dir.Join("downloads/parts");
  fs::create_directories(file.parent_path());
  { std::ofstream(file.string() + ".wendpart") << "half"; }
  store::Record failed{.Seq = 1};
  failed.Task = {.ID = "f1", .Input = "http://127.0.0.1:9/parts", .HandlerID = "builtin/direct",
                 .Status = std::string(model::kStatusFailed), .SaveDir = settings.SaveDir, .Path = file.string()};
  failed.Resources = {{.URL = "http://127.0.0.1:9/parts", .Protocol = "http"}};
  // The copy differs in ID, order, state and path, so its refusal below comes from being queued,
  // not from its link or method.
  store::Record queued = failed;
  queued.Seq = 2;
  queued.Task.ID = "q1";
  queued.Task.Status = std::string(model::kStatusQueued);
  queued.Task.Path.clear();
  seed = {failed, queued};
  Open();
  // The link holds "/parts", so the playlist method does not match it, and the failed task must
  // stay as it was.
  EXPECT_EQ(Code(node->RetryWith("f1", "test.list/playlist")), model::code::kHandlerNone);
  EXPECT_EQ(node->Task("f1")->Status, model::kStatusFailed);
  EXPECT_EQ(Code(node->RetryWith("q1", "test.list/parts")), model::code::kTaskBadState);
  EXPECT_EQ(Code(node->RetryWith("nope", "test.list/parts")), model::code::kTaskNotFound);

  ASSERT_FALSE(node->RetryWith("f1", "test.list/parts"));
  EXPECT_FALSE(fs::exists(file.string() + ".wendpart"));
  const model::Task t = *node->Task("f1");
  EXPECT_EQ(t.Status, model::kStatusQueued);
  EXPECT_TRUE(t.Unresolved);
  EXPECT_EQ(t.HandlerID, "test.list/parts");

  // Started, it is resolved by the new method (the download itself then fails: nothing
  // listens there).
  node->Wake();
  // The node works in the background, so the test polls against the real steady clock, not the
  // fake one. After 60 seconds the loop gives up, and the check on Unresolved reports the failure.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (node->Task("f1")->Unresolved && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const model::Task r = *node->Task("f1");
  EXPECT_FALSE(r.Unresolved);
  // The first of the three resources gives the task its URL, which shows that the new method did
  // the resolving.
  EXPECT_EQ(r.URL, "http://127.0.0.1:9/parts/1.mp4");
}

}  // namespace
}  // namespace wendloft::core
