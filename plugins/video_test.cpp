// The shipped video plugin's script against a stand-in yt-dlp (testdata/fake-yt-dlp) run by the
// real program runner: the probe and download arguments, what it makes of yt-dlp's JSON, output
// and errors, file names, and the headers and cookies that must stay off the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "ext/exec/exec.h"
#include "ext/manifest/manifest.h"
#include "ext/sandbox/engine.h"
#include "ext/sandbox/module.h"
#include "ext/script/extractor.h"
#include "ext/script/transport.h"
#include "model/error.h"
#include "plugins/engine_env_test.h"
#include "plugins/plugins.h"
#include "testing/temp_dir.h"
#include "test_paths.h"

namespace wendloft::plugins {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Args = std::vector<std::string>;

// Static initialisation registers the environment before the tests run, and GoogleTest takes
// ownership of the object. The pointer exists only to make that call happen, hence maybe_unused.
[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new testenv::EngineEnv);

constexpr std::string_view kProxy = "http://proxy.test:3128";

// Flattens an error into one string, so that code and parameters are compared together: a missing
// ffmpeg reads "tool.unavailable Tool=ffmpeg". An error that carries no model error starts with
// "plain: ", and no error at all gives "ok".
std::string codeOf(const base::Error& err) {
  auto e = model::ErrorOf(err);
  if (!e) return err ? "plain: " + err.Text() : "ok";
  std::string s = e->Code;
  for (const auto& [k, v] : e->Params) s += " " + k + "=" + v.Text();
  return s;
}

// yt-dlp as the plugin finds it (the stand-in), and ffmpeg when the test lets it be there.
class fakePrograms final : public script::Programs {
 public:
  fakePrograms(std::string ytdlp, std::string ffmpeg) : ytdlp_(std::move(ytdlp)), ffmpeg_(std::move(ffmpeg)) {}
  // yt-dlp is there in every test, while ffmpeg follows the flag. Path below uses the same
  // condition, so the two never disagree about a program.
  bool Available(std::string_view name) override { return name == "yt-dlp" || (name == "ffmpeg" && ffmpeg); }
  base::Result<std::string> Path(const base::Context&, std::string_view name) override {
    if (name == "yt-dlp") return ytdlp_;
    if (name == "ffmpeg" && ffmpeg) return ffmpeg_;
    return base::Fail(model::Errorf("tool.unavailable", {{"Tool", std::string(name)}}));
  }
  // Tests flip this between runs of a plugin that is already loaded. It is atomic so that a read
  // from another thread stays well defined.
  std::atomic<bool> ffmpeg = true;

 private:
  std::string ytdlp_, ffmpeg_;
};

class VideoScript : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    fs::copy_file(FAKE_YT_DLP, bin() / "yt-dlp");
    fs::permissions(bin() / "yt-dlp", fs::perms::owner_all);
    fs::create_directories(downloads());
    auto tree = Bundled().at(0);
    auto man = manifest::Load(*tree, true);
    ASSERT_TRUE(man) << man.error().Text();
    script::LoadOptions o;
    o.Manifest = *man;
    o.Source = tree->Read("main.ts", 1 << 20).value_or("");
    o.Exec = man->Permissions.Exec;
    o.Programs = programs;
    // A plain pointer: the fixture keeps ownership of the runner, which has to outlive the plugin.
    o.Procs = runner.get();
    // The script's cookie and header files land in this folder. Tests recognise them by the
    // prefixes "cookies-" and "files-", and one checks that the folder is empty afterwards.
    o.TempDir = tmp.Join("work").string();
    fs::create_directories(o.TempDir);
    o.ProxyFor = [](std::string_view) { return std::string(kProxy); };
    // The value contains "secret" so that a search of the command line finds it if it ever leaks
    // there.
    o.Cookies = [](const base::Context&, std::string_view) {
      return std::vector<model::Cookie>{{.Name = "sid", .Value = "cookie-secret", .Domain = ".youtube.com", .Path = "/"}};
    };
    auto e = script::Extractor::Load(script::tracedClient(web::DefaultClient()), std::move(o));
    ASSERT_TRUE(e) << e.error().Text();
    plugin = *e;
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, when the plugin may still be
    // null.
    if (plugin) plugin->Close();
  }

  fs::path bin() const { return tmp.Join("bin"); }
  fs::path downloads() const { return tmp.Join("downloads"); }

  // The runs the stand-in does, in order; the last one repeats.
  void Plan(const Json& runs) {
    // The temporary stream closes at the end of this statement, so the plan is completely written
    // before any program starts.
    std::ofstream(bin() / "plan.json") << runs.dump();
    // Forgets earlier runs, so Calls counts from the latest Plan. Removing a file that does not
    // exist is not an error here.
    fs::remove(bin() / "calls.jsonl");
  }
  // One line of JSON printed as yt-dlp -J would.
  static Json Probe(const Json& info) { return Json::array({{{"stdout", {info.dump()}}}}); }
  std::vector<Json> Calls() const {
    std::vector<Json> out;
    std::ifstream in(bin() / "calls.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }

  base::Result<resource::Result> Resolve(const std::string& url, model::Selection options = {}) {
    return plugin->ResolveResult(base::Background(), "video", {.URL = url, .Options = std::move(options)});
  }

  // What one download returned, along with everything it reported through its hooks, in the order
  // of the calls.
  struct Run {
    base::Result<script::EngineResult> result;
    std::vector<script::EngineProgress> progress;
    std::vector<std::string> checkpoints, reserved;
  };
  // Runs one engine job with hooks that record into the returned Run. An empty URL gets a default,
  // and Dir is overwritten whatever the caller set. The hooks refer to locals of this function, so
  // they must not be called once RunEngineJob has returned. The mutex covers hooks that arrive on
  // different threads.
  Run Download(script::EngineJob job) {
    if (job.URL.empty()) job.URL = "https://www.youtube.com/watch?v=x";
    job.Dir = downloads().string();
    // The result needs some value before the job runs, and this error marks it as not yet filled
    // in.
    Run r{.result = base::Fail(base::New("not run")), .progress = {}, .checkpoints = {}, .reserved = {}};
    std::mutex mu;
    script::EngineHooks hooks;
    hooks.Progress = [&](const script::EngineProgress& p) {
      std::lock_guard lock(mu);
      r.progress.push_back(p);
    };
    hooks.Checkpoint = [&](std::string_view s) {
      std::lock_guard lock(mu);
      r.checkpoints.emplace_back(s);
    };
    // Accepts each proposed name unchanged, so the final path can be worked out from the job's
    // file name.
    hooks.Reserve = [&](const std::string&, const std::string& name) -> base::Result<std::string> {
      std::lock_guard lock(mu);
      r.reserved.push_back(name);
      return name;
    };
    r.result = plugin->RunEngineJob(base::Background(), "video", job, hooks);
    return r;
  }

  testing::TempDir tmp;
  std::shared_ptr<fakePrograms> programs =
      std::make_shared<fakePrograms>(tmp.Join("bin/yt-dlp").string(), "/opt/ffmpeg/bin/ffmpeg");
  // Declared before the plugin, and therefore destroyed after it, because the plugin holds a plain
  // pointer to the runner.
  std::unique_ptr<exec::Manager> runner = exec::NewManager();
  std::shared_ptr<script::Extractor> plugin;
};

// The fixed start of a probe's command line. It stops after "--cookies" because the path that
// follows differs from run to run.
const Args kProbe = {"--encoding", "utf-8",  "-J",       "--no-playlist", "--flat-playlist", "--no-warnings",
                     "--no-colors", "--cookies"};

std::vector<std::string> Values(const model::Option& o) {
  std::vector<std::string> out;
  for (const auto& v : o.Values) out.push_back(v.Value + "=" + v.Label);
  return out;
}

// The pointer leads into r, so r must outlive it. It is null when the result has no such option,
// which is why callers assert on it or handle null.
const model::Option* OptionOf(const resource::Result& r, std::string_view key) {
  for (const auto& o : r.Options)
    if (o.Key == key) return &o;
  return nullptr;
}

TEST_F(VideoScript, TheProbeAndWhatItsJSONGives) {
  // The formats cover the odd cases: 1080 comes twice but is listed once, a height of 0 and a
  // format with sound alone give no height, and 240 is recorded in the metadata without being
  // offered as a choice. "live_chat" sits among the subtitles but is not treated as a language.
  Plan(Probe({{"title", "  A talk: part 1/2  "},
              {"duration", 61.5},
              {"uploader", " Someone "},
              {"thumbnail", "https://i.test/x.jpg"},
              {"formats",
               {{{"height", 1080}, {"vcodec", "avc1"}, {"acodec", "none"}},
                {{"height", 720}, {"vcodec", "avc1"}, {"acodec", "mp4a"}},
                {{"height", 2160}, {"vcodec", "vp9"}, {"acodec", "none"}},
                {{"height", 480}, {"vcodec", "avc1"}, {"acodec", "none"}},
                {{"height", 360}},
                {{"height", 240}, {"vcodec", "avc1"}, {"acodec", "none"}},
                {{"height", 1080}, {"vcodec", "vp9"}, {"acodec", "none"}},
                {{"vcodec", "none"}, {"acodec", "opus"}},
                {{"height", 0}, {"vcodec", "avc1"}}}},
              {"subtitles", {{"en", Json::array()}, {"zh-Hans", Json::array()}, {"live_chat", Json::array()}, {"ja", Json::array()}}}}));
  auto r = Resolve("https://www.youtube.com/watch?v=abc#t=30");
  ASSERT_TRUE(r) << codeOf(r.error());
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  Args want = kProbe;
  const Args args = calls[0]["args"];
  // Three more arguments follow the fixed ones: the cookie file, "--" and the link. The length is
  // checked first so that indexing below stays in range.
  ASSERT_EQ(args.size(), want.size() + 3) << calls[0].dump();
  EXPECT_TRUE(args[want.size()].starts_with(tmp.Join("work/cookies-").string())) << args[want.size()];
  // The cookie file's random name is copied from the actual arguments after its prefix was
  // checked, so the whole list can be compared at once. "--" ends the options, so the link cannot
  // be taken for one.
  want.insert(want.end(), {args[want.size()], "--", "https://www.youtube.com/watch?v=abc"});
  EXPECT_EQ(args, want) << "the fragment is dropped";
  EXPECT_EQ(calls[0]["cookies"]["mode"], "0o600");
  EXPECT_NE(calls[0]["cookies"]["text"].get<std::string>().find("sid\tcookie-secret"), std::string::npos);
  EXPECT_EQ(calls[0]["proxy"], kProxy);
  // A probe without extra headers passes no configuration file.
  EXPECT_TRUE(calls[0]["config"].is_null());

  ASSERT_EQ(r->Items.size(), 1u);
  const auto& item = r->Items[0];
  EXPECT_EQ(item.Resource.URL, "https://www.youtube.com/watch?v=abc");
  EXPECT_EQ(item.Resource.Protocol, "ext:official.yt-dlp/video");
  // The file name is trimmed and has ":" and "/" replaced by "_". The media title below is trimmed
  // too but keeps its characters.
  EXPECT_EQ(item.Resource.Filename, "A talk_ part 1_2.mp4");
  ASSERT_TRUE(item.Resource.Media);
  EXPECT_EQ(item.Resource.Media->Title, "A talk: part 1/2");
  EXPECT_EQ(item.Resource.Media->Duration, 61.5);
  EXPECT_EQ(item.Resource.Media->Uploader, "Someone");
  EXPECT_EQ(item.Meta, (std::map<std::string, std::string>{{"qualities", "2160,1080,720,480,360,240"},
                                                            {"subtitles", "en,ja,zh-Hans"},
                                                            {"thumbnail", "https://i.test/x.jpg"},
                                                            {"title", "A talk: part 1/2"}}));
  const auto* q = OptionOf(*r, "quality");
  ASSERT_TRUE(q);
  EXPECT_EQ(Values(*q), (std::vector<std::string>{"best=Best", "2160=2160p", "1080=1080p", "720=720p", "480=480p",
                                                  "360=360p", "audio=Audio", "mp3=MP3"}));
  EXPECT_EQ(q->Default, std::vector<std::string>{"best"});
  const auto* s = OptionOf(*r, "subtitles");
  ASSERT_TRUE(s);
  // The order differs from the metadata's "en,ja,zh-Hans": Chinese comes first, then English, then
  // the rest. "en" and "ja" are labelled with language names, while "zh-Hans" is labelled with its
  // own code.
  EXPECT_EQ(Values(*s), (std::vector<std::string>{"zh-Hans=zh-Hans", "en=English", "ja=Japanese"}));
  EXPECT_EQ(s->HideWhen.at("quality"), (std::vector<std::string>{"audio", "mp3"}));

  // Without ffmpeg: formats that are one file with picture and sound, and no MP3.
  programs->ffmpeg = false;
  // The plan's last run repeats, so the same JSON is read again. 720 stays because it names both
  // codecs, and 360 stays because it names neither. 2160, 1080 and 480 go because their "acodec"
  // is "none", and joining a separate sound track needs ffmpeg.
  auto single = Resolve("https://www.youtube.com/watch?v=abc");
  ASSERT_TRUE(single) << codeOf(single.error());
  EXPECT_EQ(Values(*OptionOf(*single, "quality")), (std::vector<std::string>{"best=Best", "720=720p", "360=360p", "audio=Audio"}));
  EXPECT_EQ(single->Items[0].Meta.at("qualities"), "2160,1080,720,480,360,240") << "the metadata keeps every height";
}

// Runs small probe results through one set of checks. The file name is checked in each case. An
// empty meta or quality means that field is not compared, while an empty subtitles is still
// compared when quality is given, and then means that no languages are offered.
TEST_F(VideoScript, ProbeTable) {
  struct Case {
    std::string name;
    Json info;
    model::Selection options;
    bool ffmpeg = true;
    std::string filename, meta, quality, subtitles;  // meta as JSON; options' values joined by ","
  };
  // Nine characters that file names must not hold, each between two letters, so the expected name
  // shows nine underscores.
  const std::string replaced = "a/b\\c:d*e?f\"g<h>i|j";
  std::string controls = "x";
  // Adds the characters 1 to 31. They are removed, not replaced, so "x" and "y" end up side by
  // side.
  for (char c = 1; c < 0x20; c++) controls += c;
  controls += "y";
  // The name is cut to 120 characters, so 80 of these 200 go, including all of the trailing "m".
  const std::string longTitle = std::string(150, 'n') + std::string(50, 'm');
  // Two Chinese characters and 118 letters make exactly 120, so just the last two are cut. At
  // three bytes per Chinese character in UTF-8, a cut at 120 bytes would have kept 114 letters
  // instead.
  const std::string han = "视频" + std::string(118, 'v') + "尾巴";  // 122 characters, more bytes
  // Twelve of these thirteen languages are offered. The two Chinese and two English ones move to
  // the front, the others stay alphabetical, and "ru" falls off the end. The values are plain
  // numbers because only the keys matter.
  const Json many = {{"title", "t"},
                     {"subtitles",
                      {{"ar", 1}, {"de", 1}, {"en", 1}, {"en-GB", 1}, {"es", 1}, {"fr", 1}, {"it", 1}, {"ja", 1},
                       {"ko", 1}, {"pt", 1}, {"ru", 1}, {"zh-Hans", 1}, {"zh-Hant", 1}}}};
  // A title that is missing, or is just "." or ".." after trimming, becomes "video". The extension
  // follows the chosen quality: m4a for "audio", mp3 for "mp3" and mp4 otherwise. The "ftp"
  // thumbnail is left out of the metadata, which is therefore empty.
  const Case cases[] = {
      {"no heights, no subtitles", {{"title", "Song"}, {"formats", {{{"vcodec", "none"}, {"acodec", "opus"}}}}},
       {}, true, "Song.mp4", R"({"title":"Song"})", "best,audio,mp3", ""},
      {"thirteen languages", many, {}, true, "t.mp4", "", "best,audio,mp3",
       "zh-Hans,zh-Hant,en,en-GB,ar,de,es,fr,it,ja,ko,pt"},
      {"every replaced character", {{"title", replaced}}, {}, true, "a_b_c_d_e_f_g_h_i_j.mp4", "", "", ""},
      {"control characters go", {{"title", controls}}, {}, true, "xy.mp4", "", "", ""},
      {"200 characters", {{"title", longTitle}}, {}, true, std::string(120, 'n') + ".mp4", "", "", ""},
      {"characters, not bytes", {{"title", han}}, {}, true, "视频" + std::string(118, 'v') + ".mp4", "", "", ""},
      {"no title", {{"duration", 0}, {"thumbnail", "ftp://i.test/x.jpg"}}, {}, true, "video.mp4", "{}", "", ""},
      {"a dot", {{"title", " . "}}, {}, true, "video.mp4", "", "", ""},
      {"two dots", {{"title", ".."}}, {}, true, "video.mp4", "", "", ""},
      {"audio", {{"title", "t"}}, {{"quality", {"audio"}}}, true, "t.m4a", "", "", ""},
      {"mp3", {{"title", "t"}}, {{"quality", {"mp3"}}}, true, "t.mp3", "", "", ""},
      {"a height", {{"title", "t"}}, {{"quality", {"1080"}}}, true, "t.mp4", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plan(Probe(c.info));
    programs->ffmpeg = c.ffmpeg;
    auto r = Resolve("https://www.youtube.com/watch?v=x", c.options);
    ASSERT_TRUE(r) << codeOf(r.error());
    ASSERT_EQ(r->Items.size(), 1u);
    EXPECT_EQ(r->Items[0].Resource.Filename, c.filename);
    if (!c.meta.empty()) {
      // Compared as parsed JSON, so the order and spacing of the expected text do not matter.
      EXPECT_EQ(Json(r->Items[0].Meta), Json::parse(c.meta));
    }
    // A missing option and an option without values both give an empty string.
    auto joined = [](const model::Option* o) {
      std::string s;
      if (!o) return s;
      for (const auto& v : o->Values) s += (s.empty() ? "" : ",") + v.Value;
      return s;
    };
    if (!c.quality.empty()) {
      EXPECT_EQ(joined(OptionOf(*r, "quality")), c.quality);
    }
    if (!c.subtitles.empty() || !c.quality.empty()) {
      EXPECT_EQ(joined(OptionOf(*r, "subtitles")), c.subtitles);
    }
  }
}

TEST_F(VideoScript, Playlists) {
  // The entries test which ones become items. "webpage_url" wins over "url", plain http is
  // accepted, "ytsearch:nothing" is dropped because it is no web address, and the last entry has
  // no title, so its name falls back to "video". That leaves three items out of four.
  Plan(Probe({{"_type", "playlist"},
              {"title", "List"},
              {"entries",
               {{{"url", "https://www.youtube.com/watch?v=1"}, {"webpage_url", "https://www.youtube.com/watch?v=one"},
                 {"title", "One: first"}, {"duration", 10}},
                {{"url", "http://www.youtube.com/watch?v=2"}, {"title", "Two"}},
                {{"url", "ytsearch:nothing"}, {"title", "skipped"}},
                {{"url", "https://www.youtube.com/watch?v=3"}}}}}));
  auto r = Resolve("https://www.youtube.com/playlist?list=PL", {{"quality", {"mp3"}}});
  ASSERT_TRUE(r) << codeOf(r.error());
  ASSERT_EQ(r->Items.size(), 3u);
  const auto& first = r->Items[0].Resource;
  EXPECT_EQ(first.URL, "https://www.youtube.com/watch?v=one");
  EXPECT_EQ(first.Filename, "One_ first.mp3");
  EXPECT_TRUE(first.Playlist);
  EXPECT_EQ(first.Protocol, "ext:official.yt-dlp/video");
  ASSERT_TRUE(first.Media);
  EXPECT_EQ(first.Media->Title, "One: first");
  EXPECT_EQ(first.Media->Duration, 10);
  EXPECT_EQ(r->Items[1].Resource.URL, "http://www.youtube.com/watch?v=2");
  EXPECT_EQ(r->Items[2].Resource.Filename, "video.mp3");
  // The listing carries no formats, so a fixed set of heights is offered instead, including 1440.
  // The subtitles are likewise a fixed set of three languages.
  EXPECT_EQ(Values(*OptionOf(*r, "quality")),
            (std::vector<std::string>{"best=Best", "2160=2160p", "1440=1440p", "1080=1080p", "720=720p", "480=480p",
                                      "360=360p", "audio=Audio", "mp3=MP3"}));
  EXPECT_EQ(Values(*OptionOf(*r, "subtitles")), (std::vector<std::string>{"zh=Chinese", "en=English", "ja=Japanese"}));

  // The sole entry is no web address, so nothing is left, and that is an error instead of an empty
  // result.
  Plan(Probe({{"_type", "playlist"}, {"entries", {{{"url", "ytsearch:x"}}}}}));
  auto empty = Resolve("https://www.youtube.com/playlist?list=PL");
  ASSERT_FALSE(empty);
  EXPECT_EQ(codeOf(empty.error()), "media.failed Detail=an empty playlist");
}

TEST_F(VideoScript, ProbeFailures) {
  struct Case {
    std::string name;
    Json runs;
    std::string want;
  };
  // The detail is the text of the last "ERROR: " line without that prefix. Failing that it is the
  // last line of the error output, and with no output at all a fixed text. The last two cases exit
  // normally but print something other than a JSON object.
  const Case cases[] = {
      {"unsupported", Json::array({{{"stderr", {"ERROR: Unsupported URL"}}, {"code", 1}}}),
       "media.failed Detail=Unsupported URL"},
      {"the last error line", Json::array({{{"stderr", {"WARNING: w", "ERROR: first", "ERROR: second", "after"}}, {"code", 1}}}),
       "media.failed Detail=second"},
      {"no error line", Json::array({{{"stderr", {"something", "went wrong"}}, {"code", 2}}}),
       "media.failed Detail=went wrong"},
      {"nothing said", Json::array({{{"code", 1}}}), "media.failed Detail=yt-dlp failed"},
      {"not JSON", Json::array({{{"stdout", {"<html>"}}}}), "media.failed Detail=unreadable output"},
      {"not an object", Json::array({{{"stdout", {"[1, 2]"}}}}), "media.failed Detail=unreadable output"},
  };
  for (const Case& c : cases) {
    Plan(c.runs);
    auto r = Resolve("https://www.youtube.com/watch?v=x");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(codeOf(r.error()), c.want) << c.name;
    // None of these failures is tried again; the retry is kept for the message about missing
    // formats.
    EXPECT_EQ(Calls().size(), 1u) << c.name;
  }
  // MP3 needs ffmpeg, and nothing runs without it.
  Plan(Probe({{"title", "t"}}));
  // ffmpeg is checked before the probe starts, so the call record that Plan removed does not come
  // back.
  programs->ffmpeg = false;
  auto mp3 = Resolve("https://www.youtube.com/watch?v=x", {{"quality", {"mp3"}}});
  ASSERT_FALSE(mp3);
  EXPECT_EQ(codeOf(mp3.error()), "tool.unavailable Tool=ffmpeg");
  EXPECT_TRUE(Calls().empty());
}

// The waits are the script's own timers, which run on the real clock.
TEST_F(VideoScript, TheProbeAsksAgainWhenTheSiteGivesNoFormats) {
  // The first run fails with the message that leads to a retry, here with a site name and an ID in
  // front of it, and the second succeeds. Two calls show that the retry stopped at the first
  // success.
  Plan(Json::array({{{"stderr", {"ERROR: [youtube] x: No video formats found!"}}, {"code", 1}},
                    {{"stdout", {Json{{"title", "later"}}.dump()}}}}));
  auto r = Resolve("https://www.youtube.com/watch?v=x");
  ASSERT_TRUE(r) << codeOf(r.error());
  EXPECT_EQ(r->Items[0].Resource.Filename, "later.mp4");
  EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(VideoScript, TheProbeAsksThreeTimesAtMost) {
  // The single planned run repeats, so each attempt gets the same failure, and the last one's text
  // is reported. The capitals show that the message is matched without regard to case.
  Plan(Json::array({{{"stderr", {"ERROR: no video FORMATS found"}}, {"code", 1}}}));
  auto r = Resolve("https://www.youtube.com/watch?v=x");
  ASSERT_FALSE(r);
  EXPECT_EQ(codeOf(r.error()), "media.failed Detail=no video FORMATS found");
  EXPECT_EQ(Calls().size(), 3u);
}

// The download arguments up to the format, which every run shares.
const Args kHead = {"--encoding", "utf-8",       "--newline", "--no-playlist", "--no-colors", "--no-warnings",
                    "--continue", "--progress", "--progress-template",
                    "download:WEND %(progress.downloaded_bytes)s %(progress.total_bytes)s "
                    "%(progress.total_bytes_estimate)s %(progress.speed)s",
                    "--print",    "after_move:WENDPATH %(filepath)s", "-f"};

TEST_F(VideoScript, DownloadArguments) {
  struct Case {
    std::string name;
    model::Selection options;
    bool ffmpeg = true;
    // The metadata a probe left on the item. Its "subtitles" list is what the chosen languages are
    // matched against.
    std::map<std::string, std::string> meta{};
    std::int64_t limit = 0;
    // A checkpoint from an earlier run. When it is given, its stem and folder replace the job's
    // file name and folder.
    std::string state{};
    std::string filename = "Talk.mp4";
    Args want;  // after "-f"; "OUT" stands for the folder and "/"
    // The state to be saved, with DIR for the folder. Empty means its content is not compared.
    std::string checkpoint;
  };
  const std::string ff = "/opt/ffmpeg/bin/ffmpeg";
  // With "en" chosen, the metadata's "en-US" and "en-GB" are requested but "english" is not;
  // "ZH-hans" finds "zh-Hans" despite its case, and "de" and "x y" match nothing. A percent sign
  // is doubled because "-o" takes a template. A resumed download keeps its earlier merge choice
  // even if ffmpeg has appeared since, so it asks for the same format again, except that MP3 turns
  // merging on.
  const Case cases[] = {
      {"best", {}, true, {}, 0, "", "Talk.mp4",
       {"bv*+ba/b", "-o", "OUT/Talk.%(ext)s", "--ffmpeg-location", ff, "--merge-output-format", "mp4"},
       R"({"stem":"Talk","dir":"DIR","merge":true})"},
      {"best without ffmpeg", {}, false, {}, 0, "", "Talk.mp4", {"b", "-o", "OUT/Talk.%(ext)s"},
       R"({"stem":"Talk","dir":"DIR","merge":false})"},
      {"a height", {{"quality", {"720"}}}, true, {}, 0, "", "Talk.mp4",
       {"bv*[height<=720]+ba/b[height<=720]/b", "-o", "OUT/Talk.%(ext)s", "--ffmpeg-location", ff,
        "--merge-output-format", "mp4"},
       ""},
      {"a height without ffmpeg", {{"quality", {"1080"}}}, false, {}, 0, "", "Talk.mp4",
       {"b[height<=1080]/b", "-o", "OUT/Talk.%(ext)s"}, ""},
      {"audio", {{"quality", {"audio"}}, {"subtitles", {"en"}}}, true, {}, 0, "", "Talk.m4a",
       {"ba/b", "-o", "OUT/Talk.%(ext)s", "--ffmpeg-location", ff}, ""},
      {"mp3", {{"quality", {"mp3"}}}, true, {}, 0, "", "Talk.mp3",
       {"ba/b", "-o", "OUT/Talk.%(ext)s", "--ffmpeg-location", ff, "-x", "--audio-format", "mp3", "--audio-quality",
        "0"},
       ""},
      {"subtitles widened", {{"subtitles", {"en", "ZH-hans", "de", "x y"}}}, true,
       {{"subtitles", "en-US,en-GB,zh-Hans,fr,english"}}, 0, "", "Talk.mp4",
       {"bv*+ba/b", "-o", "OUT/Talk.%(ext)s", "--ffmpeg-location", ff, "--merge-output-format", "mp4",
        "--write-subs", "--sub-langs", "en-US,en-GB,zh-Hans", "--embed-subs"},
       ""},
      {"subtitles as asked, no ffmpeg", {{"subtitles", {"en", "pt_BR"}}}, false, {}, 0, "", "Talk.mp4",
       {"b", "-o", "OUT/Talk.%(ext)s", "--write-subs", "--sub-langs", "en,pt_BR"}, ""},
      {"a speed limit and a percent sign", {}, false, {}, 250000, "", "100% real.mp4",
       {"b", "-o", "OUT/100%% real.%(ext)s", "--limit-rate", "250000"}, ""},
      {"no name", {}, false, {}, 0, "", "", {"b", "-o", "OUT/video.%(ext)s"}, ""},
      {"a folder with a percent sign", {}, false, {}, 0, R"({"stem":"S","dir":"DIR/50%","merge":false})", "Talk.mp4",
       {"b", "-o", "OUT/50%%/S.%(ext)s"}, ""},
      {"resumed without merging", {}, true, {}, 0, R"({"stem":"Old","dir":"DIR","merge":false})", "Talk.mp4",
       {"b", "-o", "OUT/Old.%(ext)s"}, R"({"stem":"Old","dir":"DIR","merge":false})"},
      {"resumed with merging", {}, true, {}, 0, R"({"stem":"Old","dir":"DIR","merge":true})", "Talk.mp4",
       {"bv*+ba/b", "-o", "OUT/Old.%(ext)s", "--ffmpeg-location", ff, "--merge-output-format", "mp4"}, ""},
      {"mp3 merges whatever began", {{"quality", {"mp3"}}}, true, {}, 0, R"({"stem":"Old","dir":"DIR","merge":false})",
       "Talk.mp3",
       {"ba/b", "-o", "OUT/Old.%(ext)s", "--ffmpeg-location", ff, "-x", "--audio-format", "mp3", "--audio-quality",
        "0"},
       R"({"stem":"Old","dir":"DIR","merge":true})"},
  };
  const std::string dir = downloads().string();
  auto dirIn = [&](std::string s) {
    // The search resumes after the inserted folder, so a folder that itself contained "DIR" could
    // not make this loop forever.
    for (std::size_t at = s.find("DIR"); at != std::string::npos; at = s.find("DIR", at + dir.size()))
      s.replace(at, 3, dir);
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plan(Json::array({{{"stdout", {"WENDPATH {out:mp4}"}}}}));
    programs->ffmpeg = c.ffmpeg;
    auto run = Download({.Filename = c.filename, .Options = c.options, .State = dirIn(c.state), .Meta = c.meta,
                         .Limit = c.limit});
    ASSERT_TRUE(run.result) << codeOf(run.result.error());
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    Args want = kHead;
    for (std::string a : c.want) {
      // Drops the three letters of OUT and keeps the slash after them.
      if (a.starts_with("OUT/")) a = dir + a.substr(3);
      want.push_back(a);
    }
    const Args args = calls[0]["args"];
    // Guards the subtraction below, which would wrap around on a shorter list. The third argument
    // from the end is the cookie file, before "--" and the link.
    ASSERT_GE(args.size(), 3u);
    EXPECT_TRUE(args[args.size() - 3].starts_with(tmp.Join("work/cookies-").string()));
    want.insert(want.end(), {"--cookies", args[args.size() - 3], "--", "https://www.youtube.com/watch?v=x"});
    EXPECT_EQ(args, want);
    EXPECT_EQ(calls[0]["proxy"], kProxy);
    // A fresh download reserves its name once, using "video.mp4" when the job has none. A resumed
    // one reserves nothing, because its name is already in the saved state.
    EXPECT_EQ(run.reserved, c.state.empty() ? std::vector<std::string>{c.filename.empty() ? "video.mp4" : c.filename}
                                            : std::vector<std::string>{});
    ASSERT_EQ(run.checkpoints.size(), 1u);
    if (!c.checkpoint.empty()) {
      EXPECT_EQ(Json::parse(run.checkpoints[0]), Json::parse(dirIn(c.checkpoint)));
    }
  }
  programs->ffmpeg = false;
  // A run that would succeed is planned, so the failure can only come from the missing ffmpeg, and
  // the empty call list shows that it came before any start.
  Plan(Json::array({{{"stdout", {"WENDPATH {out:mp3}"}}}}));
  auto mp3 = Download({.Filename = "Talk.mp3", .Options = {{"quality", {"mp3"}}}});
  ASSERT_FALSE(mp3.result);
  EXPECT_EQ(codeOf(mp3.result.error()), "tool.unavailable Tool=ffmpeg");
  EXPECT_TRUE(Calls().empty());
}

TEST_F(VideoScript, HeadersAndCookiesStayOffTheCommandLine) {
  Plan(Json::array({{{"stdout", {"WENDPATH {out:mp4}"}}}}));
  auto run = Download({.Filename = "Talk.mp4",
                       .Headers = {{"Referer", "https://www.youtube.com/secret-page"},
                                   {"X-Token", "header-secret 'quoted' \"twice\""}},
                       .Limit = 250000});
  ASSERT_TRUE(run.result) << codeOf(run.result.error());
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  const Args args = calls[0]["args"];
  for (const std::string& a : args) {
    // The referrer, the token and the cookie value all contain this word, so one search covers the
    // three of them.
    EXPECT_EQ(a.find("secret"), std::string::npos) << a;
    EXPECT_NE(a, "--add-header");
  }
  // The headers go through a configuration file, and its path is the one thing about them on the
  // command line. The neighbours are checked as well, to fix where the pair sits.
  auto at = std::find(args.begin(), args.end(), "--config-locations");
  ASSERT_NE(at, args.end());
  EXPECT_EQ(*(at - 1), "250000") << "after the speed limit, or the format's arguments";
  EXPECT_EQ(*(at + 2), "--cookies");
  EXPECT_TRUE((at + 1)->starts_with(tmp.Join("work/files-").string())) << *(at + 1);
  EXPECT_EQ(calls[0]["config"]["mode"], "0o600");
  // Each header is one single-quoted argument. A single quote inside it closes the quoting,
  // appears between double quotes and opens the quoting again, while the double quotes around
  // "twice" need no change. The file's mode lets just its owner read it.
  EXPECT_EQ(calls[0]["config"]["text"],
            "--add-header 'Referer:https://www.youtube.com/secret-page'\n"
            "--add-header 'X-Token:header-secret '\"'\"'quoted'\"'\"' \"twice\"'\n");
  EXPECT_NE(calls[0]["cookies"]["text"].get<std::string>().find("cookie-secret"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(tmp.Join("work"))) << "the files are gone once yt-dlp ended";
}

TEST_F(VideoScript, ProgressAndTheFinalPath) {
  // Each WEND line gives the bytes so far, the total, the estimated total and the speed, with NA
  // for unknown. The count falling from 1000 to 10 means that a second file has begun, as happens
  // when picture and sound are fetched apart.
  Plan(Json::array({{{"stdout",
                      {"[youtube] x: Downloading webpage", "WEND 100 1000 NA 50.5", "WEND 1000 1000 NA 80",
                       "WEND 10 NA 500.7 20", "WEND 500 NA 500 NA", "WENDPATH {out:mp4}", "WEND x y z w"}}}}));
  auto run = Download({.Filename = "Talk.mp4", .Limit = 250000});
  ASSERT_TRUE(run.result) << codeOf(run.result.error());
  const std::string path = (downloads() / "Talk.mp4").string();
  EXPECT_EQ(run.result->Path, path);
  struct Seen {
    std::int64_t downloaded, size, speed;
    std::string path;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const auto& p : run.progress) seen.push_back({p.Downloaded, p.Size, p.Speed, p.Path});
  // The finished first file is added to what follows: 1000 + 10 = 1010 bytes, and the estimate of
  // 500.7 becomes 501, giving a size of 1501. An unknown size is -1 and an unknown speed is 0. The
  // final totals are reported twice, and the unreadable last line changes nothing.
  const std::vector<Seen> want = {
      {0, -1, 0, path},  // the first report names the file to come
      {100, 1000, 50, path},   {1000, 1000, 80, path}, {1010, 1501, 20, path},
      {1500, 1500, 0, path},   {1500, 1500, 0, path},
  };
  EXPECT_EQ(seen.size(), want.size());
  // Goes to the shorter length, so a wrong count still shows which reports differ without reading
  // past either list.
  for (std::size_t i = 0; i < std::min(seen.size(), want.size()); i++) {
    EXPECT_EQ(seen[i], want[i]) << i << ": " << seen[i].downloaded << " " << seen[i].size << " " << seen[i].speed
                                << " " << seen[i].path;
  }
}

TEST_F(VideoScript, DownloadFailures) {
  struct Case {
    std::string name;
    Json runs;
    std::string want;
    std::size_t calls = 1;
  };
  // The second case ends normally but never prints WENDPATH, which counts as a failure because the
  // file cannot be located. The third has the message that normally leads to a retry, but bytes
  // had already arrived, so there is one call.
  const Case cases[] = {
      {"unsupported", Json::array({{{"stderr", {"ERROR: Unsupported URL"}}, {"code", 1}}}),
       "media.failed Detail=Unsupported URL"},
      {"no path", Json::array({{{"stdout", {"WEND 5 5 NA 1"}}}}), "media.failed Detail=yt-dlp told of no file"},
      {"no formats after bytes", Json::array({{{"stdout", {"WEND 5 50 NA 1"}}, {"stderr", {"ERROR: No video formats found"}}, {"code", 1}}}),
       "media.failed Detail=No video formats found"},
  };
  for (const Case& c : cases) {
    Plan(c.runs);
    auto run = Download({.Filename = "Talk.mp4"});
    ASSERT_FALSE(run.result) << c.name;
    EXPECT_EQ(codeOf(run.result.error()), c.want) << c.name;
    EXPECT_EQ(Calls().size(), c.calls) << c.name;
  }
}

TEST_F(VideoScript, TheDownloadAsksAgainWhenTheSiteGivesNoFormats) {
  // The first run fails before any bytes arrive, so the download may start again.
  Plan(Json::array({{{"stderr", {"ERROR: No video formats found"}}, {"code", 1}},
                    {{"stdout", {"WEND 5 5 NA 1", "WENDPATH {out:webm}"}}}}));
  auto run = Download({.Filename = "Talk.mp4"});
  ASSERT_TRUE(run.result) << codeOf(run.result.error());
  // The path is the one yt-dlp printed, so the result ends in ".webm" although the job asked for
  // "Talk.mp4".
  EXPECT_EQ(run.result->Path, (downloads() / "Talk.webm").string());
  EXPECT_EQ(Calls().size(), 2u);
  // The name is reserved once for the job, not once per attempt.
  EXPECT_EQ(run.reserved.size(), 1u);
}

}  // namespace
}  // namespace wendloft::plugins
