// The shipped video plugin with the system's yt-dlp and ffmpeg, driven through wend against a
// real node: pages, direct files and HLS playlists that ffmpeg made, served on loopback. The
// plugin's sites are not on loopback: the downloads run through an update of it, signed with the
// test's official key, whose handler also takes loopback links and whose script is the shipped one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/endpoint.h"
#include "api/http.h"
#include "api/server.h"
#include "core/node.h"
#include "ext/pkg/pkg.h"
#include "ext/pkg/test_support.h"
#include "ext/sandbox/engine.h"
#include "ext/sandbox/module.h"
#include "plugins/engine_env_test.h"
#include "plugins/plugins.h"
#include "secret/secret.h"
#include "testing/http_server.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "toolchain/manager.h"
#include "test_paths.h"

namespace wendloft::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// The part before the slash is the extension ID that plugin() looks for; the whole is what wend
// handlers prints and what --handler takes.
constexpr std::string_view kMethod = "official.yt-dlp/video";
// The colon, the slash and the question mark may not stay in a file name, so the page case below
// expects a task name that starts with "Loopback_ clip_one_".
constexpr std::string_view kTitle = "Loopback: clip/one?";

// The initializer runs before main, early enough for googletest to set the environment up before
// the first test. Googletest owns the object and deletes it, so nothing here may.
[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ::wendloft::plugins::testenv::EngineEnv);

// SetUp makes the media and serves it, Open starts a node and its API listener inside the test
// process, and wend() runs the real binary as a separate process that finds the node through the
// endpoint file in the data folder. Tests give commands through wend() or the node and read the
// outcome from the node directly. Each test calls Open itself, since the tool manager and the
// loopback update differ between them.
class VideoCLI : public ::testing::Test {
 protected:
  // A skip here also skips the test body, but TearDown still runs, with no node and no listener
  // yet.
  void SetUp() override {
    auto ytdlp = toolchain::LookPath("yt-dlp");
    if (!ytdlp) GTEST_SKIP() << "yt-dlp is not installed";
    ytdlp_ = *ytdlp;
    if (!toolchain::LookPath("ffmpeg") || !toolchain::LookPath("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    fs::create_directories(media());
    // At 10 frames a second, -g 10 puts a key frame at least every second. The next command copies
    // the streams without encoding them again and can cut segments at key frames alone, so its
    // one-second segments depend on this.
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-f", "lavfi", "-i", "sine=frequency=440",
            "-t", "3", "-g", "10", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
            "-shortest", "-movflags", "+faststart", (media() / "clip.mp4").string()});
    // A list size of 0 keeps all the segments in the playlist; otherwise ffmpeg lists just the
    // last few and the start of a longer clip would be lost.
    ffmpeg({"-i", (media() / "clip.mp4").string(), "-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
            "-hls_segment_filename", (media() / "seg%d.ts").string(), (media() / "list.m3u8").string()});
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330", "-t", "3", "-c:a", "aac", (media() / "song.m4a").string()});
    // Start gives an error value that is false on success, hence ASSERT_FALSE; the same holds for
    // WriteEndpoint and Close below.
    ASSERT_FALSE(files.Start());
    serve("/clip.mp4", "video/mp4");
    serve("/song.m4a", "audio/mp4");
    serve("/list.m3u8", "application/vnd.apple.mpegurl");
    // The number of segments is ffmpeg's choice, so the folder is searched for them. They are
    // served at the root, beside the playlist that names them.
    for (const auto& f : fs::directory_iterator(media())) {
      if (f.path().extension() == ".ts") serve("/" + f.path().filename().string(), "video/mp2t");
    }
    // The page has no media of its own: its video element points to /clip.mp4 on the same server,
    // and its title is what the task's name is checked against.
    files.Serve("/page.html",
                {.body = testing::Body::Fixed("<!DOCTYPE html><html><head><title>" + std::string(kTitle) +
                                              "</title></head><body><video controls src=\"/clip.mp4\"></video>"
                                              "</body></html>"),
                 .content_type = "text/html; charset=utf-8"});
  }

  // The node with the shipped plugins; tools, when given, is the tool manager it finds programs
  // with; with loopback, the video plugin is updated to one that also takes loopback links.
  void Open(std::shared_ptr<toolchain::Manager> tools = nullptr, bool loopback = true) {
    // The trust object holds the public half of the fixture's official key, the same key that
    // signs the update built below. Secrets stay in memory, and the data and download folders lie
    // in the test's temporary folder.
    auto c = core::Open(core::NodeOptions{.Dir = data(),
                                          .SaveDir = downloads().string(),
                                          .Secrets = secret::NewMemory(),
                                          .NodeName = "video node",
                                          .NoBT = true,
                                          .Tools = std::move(tools),
                                          .Trust = trust,
                                          .AppPlugins = plugins::Bundled()});
    ASSERT_TRUE(c) << c.error().Text();
    node = std::move(*c);
    if (loopback) {
      // Taken by position: the video plugin has to stay the first of the bundled ones, or the
      // update would be built from another plugin's files.
      auto shipped = plugins::Bundled().at(0);
      pkg::test::Files files;
      // Each file is read up to 1 << 20 bytes, which is 1 MiB. One that cannot be read becomes an
      // empty string; for the manifest that makes the parse below throw.
      for (std::string_view f : {"manifest.json", "main.ts", "icon.svg", "locales/en.json", "locales/zh-CN.json"})
        files[std::string(f)] = shipped->Read(f, 1 << 20).value_or("");
      auto man = Json::parse(files["manifest.json"]);
      // Compared with the installed version further down, which shows that the node now reports
      // the version of the package built here.
      man["version"] = "1.0.4";
      // The braces make a JSON array of one string, which replaces the first handler's patterns as
      // a whole. The other fields of the manifest stay as shipped.
      man["handlers"][0]["match"]["patterns"] = {"http://127.0.0.1:*/*"};
      files["manifest.json"] = man.dump(2);
      // Built after the manifest was changed, so that the package holds the edited text and is
      // signed with it.
      auto bytes = pkg::Build(files, &official);
      ASSERT_TRUE(bytes) << bytes.error().Text();
      // The permissions are handed over with the call, so there is no question to answer. The
      // wildcard network entry covers the loopback server, and the two programs are the ones the
      // downloads run.
      auto v = node->InstallExtension(base::Background(), *bytes,
                                      model::ExtensionPermissions{.Network = {"*"}, .Exec = {"yt-dlp", "ffmpeg"}});
      ASSERT_TRUE(v) << v.error().Text();
      ASSERT_EQ(v->Version, "1.0.4");
    }
    server = api::Server::New(*node, api::Options{.Token = "video-test-token"});
    auto l = api::Listener::Listen([this](const api::Request& r) { return server->ServeHTTP(r); },
                                   api::ListenOptions{.body_limit = api::BodyLimit});
    ASSERT_TRUE(l) << l.error().Text();
    listener = std::move(*l);
    // Written once the listener has its port. The token has to equal the one given to the server
    // above, or the requests of wend would not carry the token the server was given.
    ASSERT_FALSE(api::WriteEndpoint(data(), "http://127.0.0.1:" + std::to_string(listener->Port()), "video-test-token",
                                    ::getpid(), "1.1.1", "", ""));
  }
  // The listener closes first, so that no new request reaches a node that is closing. Both
  // pointers are null when the test was skipped or never got through Open.
  void TearDown() override {
    if (listener) listener->Close();
    if (node) {
      EXPECT_FALSE(node->Close());
    }
  }

  std::string data() const { return dir.Join("data").string(); }
  fs::path downloads() const { return dir.Join("downloads"); }
  fs::path media() const { return dir.Join("media"); }

  // Runs ffmpeg from PATH with -v error, so that the text shown on a failure is just the error,
  // and with -y, so that it never waits for an answer about an existing file.
  void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "ffmpeg", "-v", "error", "-y"});
    auto r = testing::RunProgram(args, 120s);
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().Text());
  }
  // The file's name is the URL path without its slash: "/clip.mp4" reads clip.mp4 in the media
  // folder. With the slash left on, the path operator would take it as absolute and drop the
  // folder.
  void serve(const std::string& path, std::string type) {
    auto bytes = testing::ReadFile(media() / path.substr(1));
    ASSERT_TRUE(bytes);
    files.Serve(path, {.body = testing::Body::Fixed(*bytes), .content_type = std::move(type)});
  }

  // env -i starts wend with an empty environment, so the developer's own language and data folder
  // cannot leak in. PATH is absent too: yt-dlp and ffmpeg are found by the node in the test
  // process, not by wend. args may not be empty, as args[0] names the command in the message.
  testing::RunResult wend(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "-i", "LANG=en_US.UTF-8", "HOME=" + dir.Path().string(),
                                     "WEND_DATA_DIR=" + data(), WL_WEND_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testing::RunProgram(argv, 180s);
    EXPECT_TRUE(r.has_value());
    EXPECT_FALSE(r && r->timed_out) << args[0];
    return r.value_or(testing::RunResult{});
  }
  // Adds the link through the video method; the task's ID.
  std::string add(const std::string& link, std::vector<std::string> flags = {}) {
    // --json is a global option and has to stand before the command, while flags such as --audio
    // belong to add and follow the link.
    std::vector<std::string> args = {"--json", "add", "--handler", std::string(kMethod), link};
    args.insert(args.end(), flags.begin(), flags.end());
    auto r = wend(args);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Parsing without exceptions turns bad output into a discarded value, which is no object, so
    // the caller gets an empty ID and not a throw.
    auto j = Json::parse(r.out, nullptr, false);
    return j.is_object() ? j.value("id", "") : "";
  }

  // The plugin, once its preparation ended.
  model::Extension plugin() {
    // Holds the state seen at the latest poll. If 60 seconds pass first, the caller gets
    // "preparing", or an empty status when the plugin was never listed, and its own check of the
    // status fails.
    model::Extension v;
    testing::WaitUntil(
        [&] {
          for (const auto& e : node->Extensions()) {
            if (e.ID == "official.yt-dlp") v = e;
          }
          return v.Status != "" && v.Status != "preparing";
        },
        60s);
    return v;
  }

  // Waits up to 120 seconds for the task to settle; its last state.
  model::Task settled(const std::string& id) {
    // Completed and failed are the states that end the wait. A paused task does not, so waiting on
    // one lasts the full 120 seconds and returns it as paused.
    model::Task t;
    testing::WaitUntil(
        [&] {
          auto got = node->Task(id);
          if (got) t = *got;
          return got && (t.Status == "completed" || t.Status == "failed");
        },
        120s);
    return t;
  }

  // The kinds of streams ffprobe finds in the file, joined by ",".
  static std::string streams(const std::string& path) {
    // The csv option p=0 leaves out the section name, so each line is a bare type: the lines
    // "video" and "audio" become "video,audio", in the order of the streams in the file.
    auto r = testing::RunProgram({"/usr/bin/env", "ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                                  "csv=p=0", path},
                                 60s);
    // Not a value that any test expects, so an unreadable file fails the comparison and shows up
    // as such in the message.
    if (!r || r->exit_code != 0) return "unreadable";
    std::string out;
    std::istringstream in(r->out);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out += (out.empty() ? "" : ",") + line;
    }
    return out;
  }

  std::string ytdlp_;
  // Has to stay declared before trust, whose initializer reads its public key.
  const pkg::Signer official = pkg::test::NewSigner("official");
  std::shared_ptr<pkg::Trust> trust =
      std::make_shared<pkg::Trust>(pkg::Trust{.Official = {pkg::test::PublicOf(official)}});
  testing::TempDir dir;
  testing::HttpServer files;
  // Members are destroyed in the reverse of this order: the listener, whose callback uses the
  // server, then the server made from *node, then the node. The temporary folder above outlives
  // all three.
  std::unique_ptr<core::Core> node;
  std::unique_ptr<api::Server> server;
  std::unique_ptr<api::Listener> listener;
};

// Opened without the loopback update, because here the shipped manifest with its real sites is
// what counts.
TEST_F(VideoCLI, ReadyAndFirstForVideoSites) {
  Open(nullptr, false);
  auto v = plugin();
  EXPECT_EQ(v.Status, "active") << (v.Error ? v.Error->Code : "");
  auto listed = wend({"handlers", "https://www.youtube.com/watch?v=x"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  // The order of the list is the point, so just the first line is searched. The tab after the ID
  // rules out a longer ID that begins the same way.
  const std::string first = listed.out.substr(0, listed.out.find('\n'));
  EXPECT_NE(first.find(std::string(kMethod) + "\t"), std::string::npos) << listed.out;

  // The expected version comes from running the program itself, so the test holds with whichever
  // yt-dlp is installed.
  auto version = testing::RunProgram({ytdlp_, "--version"}, 60s);
  ASSERT_TRUE(version && version->exit_code == 0);
  std::vector<std::string> shown;
  for (const model::Tool& t : node->Tools()) {
    shown.push_back(t.Name);
    EXPECT_FALSE(t.Managed) << t.Name << " is the system's";
    if (t.Name == "yt-dlp") {
      EXPECT_EQ(t.Path, ytdlp_);
      EXPECT_EQ(t.Version, version->out.substr(0, version->out.find('\n')));
    } else {
      EXPECT_EQ(t.Path, *toolchain::LookPath("ffmpeg"));
      EXPECT_FALSE(t.Version.empty());
    }
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"yt-dlp", "ffmpeg"}));
}

// The search function sees one folder with a link to ffmpeg, so yt-dlp is missing for the node
// even though SetUp found it on the system.
TEST_F(VideoCLI, WithoutYtDlpThePluginSaysSo) {
  // A search path with ffmpeg only.
  const fs::path path = dir.Join("path");
  fs::create_directories(path);
  fs::create_symlink(*toolchain::LookPath("ffmpeg"), path / "ffmpeg");
  // The folder is captured by value: the manager belongs to the node, which is closed in TearDown,
  // after the local path is gone.
  Open(toolchain::Manager::New({.dir = dir.Join("tools").string(),
                                .lookPath = [p = path.string()](std::string_view n) { return toolchain::LookPathIn(p, n); }}),
       false);
  auto v = plugin();
  EXPECT_EQ(v.Status, "failed");
  ASSERT_TRUE(v.Error);
  EXPECT_EQ(v.Error->Code, "tool.unavailable");
  EXPECT_EQ(v.Error->Params.at("Tool").Text(), "yt-dlp");
}

TEST_F(VideoCLI, PagesFilesAndPlaylistsBecomeMP4s) {
  Open();
  ASSERT_EQ(plugin().Status, "active");
  struct Case {
    std::string path;
    std::string name;  // the start of the task's name
  };
  // The page is named after its title, the two direct links after the last part of their path
  // without its extension.
  const Case cases[] = {{"/page.html", "Loopback_ clip_one_"}, {"/clip.mp4", "clip"}, {"/list.m3u8", "list"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string id = add(files.URL(c.path));
    ASSERT_FALSE(id.empty());
    const model::Task t = settled(id);
    ASSERT_EQ(t.Status, "completed") << (t.Err ? t.Err->Code + ": " + model::ErrorText(*t.Err) : "");
    EXPECT_TRUE(t.Name.starts_with(c.name)) << t.Name;
    EXPECT_TRUE(t.Name.ends_with(".mp4")) << t.Name;
    EXPECT_EQ(t.Name.find_first_of("/\\:*?\"<>|"), std::string::npos) << t.Name;
    EXPECT_EQ(fs::path(t.Path).parent_path(), downloads());
    EXPECT_EQ(fs::path(t.Path).filename().string(), t.Name);
    // One expectation for all three: a playlist of .ts segments also has to end as a single file
    // with one video and one audio stream.
    EXPECT_EQ(streams(t.Path), "video,audio");
  }
}

TEST_F(VideoCLI, HeadersReachTheSiteThroughTheConfigFile) {
  Open();
  ASSERT_EQ(plugin().Status, "active");
  // Submitted to the node directly, with the header as a field of the submission.
  auto t = node->Submit(base::Background(), model::Submission{.Input = files.URL("/clip.mp4"),
                                                              .Handler = std::string(kMethod),
                                                              .Header = {{"X-Probe", "header-secret"}}});
  ASSERT_TRUE(t) << t.error().Text();
  ASSERT_EQ(settled(t->ID).Status, "completed");
  auto seen = files.Requests("/clip.mp4");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(testing::FindHeader(seen.back().headers, "X-Probe").value_or(""), "header-secret");
}

TEST_F(VideoCLI, AudioAndMP3) {
  Open();
  ASSERT_EQ(plugin().Status, "active");
  // The source has no video and is expected to keep its .m4a container, whereas the clip used for
  // --mp3 below has both streams and must lose one and be converted.
  const std::string audio = add(files.URL("/song.m4a"), {"--audio"});
  const model::Task a = settled(audio);
  ASSERT_EQ(a.Status, "completed") << (a.Err ? a.Err->Code : "");
  EXPECT_EQ(fs::path(a.Path).extension(), ".m4a");
  EXPECT_EQ(streams(a.Path), "audio");
  const std::string mp3 = add(files.URL("/clip.mp4"), {"--mp3"});
  const model::Task m = settled(mp3);
  ASSERT_EQ(m.Status, "completed") << (m.Err ? m.Err->Code : "");
  EXPECT_EQ(fs::path(m.Path).extension(), ".mp3");
  // The task's name has to follow the file to its final extension, not stay at the one it was
  // downloaded with.
  EXPECT_EQ(m.Name, fs::path(m.Path).filename().string());
  EXPECT_EQ(streams(m.Path), "audio");
}

TEST_F(VideoCLI, MP3WithoutFFmpegIsRefused) {
  // A search path with yt-dlp only.
  const fs::path path = dir.Join("path");
  fs::create_directories(path);
  fs::create_symlink(ytdlp_, path / "yt-dlp");
  // Here the loopback update is needed, since the link is on the file server. The plugin still
  // becomes active: a missing ffmpeg stops what needs it, not the plugin.
  Open(toolchain::Manager::New({.dir = dir.Join("tools").string(),
                                .lookPath = [p = path.string()](std::string_view n) { return toolchain::LookPathIn(p, n); }}));
  ASSERT_EQ(plugin().Status, "active");
  auto r = wend({"--json", "add", "--handler", std::string(kMethod), files.URL("/clip.mp4"), "--mp3"});
  // With --json the error is read from standard output as an object, while the exit code still
  // tells of the failure.
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  auto j = Json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out << r.err;
  EXPECT_EQ(j["error"]["code"], "tool.unavailable") << r.out;
  EXPECT_EQ(j["error"]["params"]["Tool"], "ffmpeg") << r.out;
  EXPECT_TRUE(files.Requests("/clip.mp4").empty()) << "refused before yt-dlp ran";
}

TEST_F(VideoCLI, APauseHalfwayAndAResumeContinueTheFile) {
  const fs::path big = media() / "big.mp4";
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "4",
          "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "1M", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
          "-movflags", "+faststart", big.string()});
  const auto bytes = testing::ReadFile(big);
  ASSERT_TRUE(bytes);
  // Until the pause, every answer stops halfway, so the pause finds the file half done.
  const std::uint64_t half = bytes->size() / 2;
  // The stall of 10 minutes outlasts the 120 seconds that the test waits, so the download cannot
  // finish before the pause. It applies to every answer, so a retry stalls as well.
  files.Serve("/big.mp4", {.body = testing::Body::Fixed(*bytes),
                           .content_type = "video/mp4",
                           .always = {.stall_after = half, .stall = 10min}});
  Open();
  ASSERT_EQ(plugin().Status, "active");
  const std::string id = add(files.URL("/big.mp4"));
  ASSERT_FALSE(id.empty());
  // Finds a non-empty .part file, the name yt-dlp gives to an unfinished download. With the error
  // code, a download folder that does not exist yet reads as empty and does not throw.
  auto partFile = [&]() -> std::optional<fs::path> {
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(downloads(), ec))
      if (f.path().extension() == ".part" && fs::file_size(f.path(), ec) > 0) return f.path();
    return std::nullopt;
  };
  // Both are needed: the node must have counted bytes, and some must be on disk. Resuming from an
  // empty file would ask for everything again and prove nothing.
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        auto t = node->Task(id);
        return t && t->Downloaded > 0 && partFile();
      },
      120s));
  auto paused = wend({"pause", id});
  EXPECT_EQ(paused.exit_code, 0) << paused.err;
  // The command's return is not taken as proof that the task has stopped; the status is polled.
  ASSERT_TRUE(testing::WaitUntil([&] { return node->Task(id) && node->Task(id)->Status == "paused"; }, 60s));
  EXPECT_TRUE(partFile()) << "yt-dlp keeps its part file";

  // Counted before the resume, so that the loop below looks at the second run's requests alone.
  // The full answer must also be in place by then, or the second run would stall too.
  const std::size_t before = files.Requests("/big.mp4").size();
  files.Serve("/big.mp4", {.body = testing::Body::Fixed(*bytes), .content_type = "video/mp4"});
  auto resumed = wend({"resume", id});
  EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
  const model::Task t = settled(id);
  ASSERT_EQ(t.Status, "completed") << (t.Err ? t.Err->Code : "");
  // Equal bytes alone would also result from starting over, which is why the ranges are checked as
  // well.
  EXPECT_EQ(testing::ReadFile(t.Path).value_or(""), *bytes);
  bool continued = false;
  const auto requests = files.Requests("/big.mp4");
  for (std::size_t i = before; i < requests.size(); ++i) {
    // "bytes=250000-" counts as a continuation; "bytes=0-" or no Range header does not. One such
    // request is enough.
    auto range = testing::FindHeader(requests[i].headers, "Range");
    continued = continued || (range && range->starts_with("bytes=") && !range->starts_with("bytes=0-"));
  }
  EXPECT_TRUE(continued) << "the second run asked for the rest";
}

}  // namespace
}  // namespace wendloft::cli
