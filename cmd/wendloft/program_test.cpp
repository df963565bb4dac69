// The desktop program run as a child with the real node, in folders of the test's own and
// a network of its own: its first start in an empty data folder, wend driving it from
// outside, a second start that hands its command over, a start that waits for a quitting
// predecessor, and the ordered quit. Downloads come from a loopback HTTP server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "api/endpoint.h"
#include "api/test_http.h"
#include "testing/body.h"
#include "testing/http_server.h"
#include "netns_test.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "test_paths.h"

namespace wendloft::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr int kDefaultPort = 51770;

// Keeps 127.0.0.1:51770 taken while it lives: bound here, or already held by someone else.
class DefaultPortTaken {
 public:
  DefaultPortTaken() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(kDefaultPort);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0) {
      EXPECT_EQ(errno, EADDRINUSE) << "port " << kDefaultPort;
    }
  }
  ~DefaultPortTaken() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// Listens on a given loopback port in place of a program that ended, and records every
// request head it gets; each is answered with an empty JSON object.
class PortSquatter {
 public:
  explicit PortSquatter(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
    if (listening_) thread_ = std::thread([this] { serve(); });
  }
  ~PortSquatter() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  bool listening() const { return listening_; }
  std::vector<std::string> heads() {
    std::lock_guard lock(mu_);
    return heads_;
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      timeval tv{.tv_sec = 30, .tv_usec = 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string got;
      char buf[4096];
      while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        heads_.push_back(got);
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                 "Connection: close\r\n\r\n{}";
      (void)!::write(c, answer.data(), answer.size());
      ::close(c);
    }
  }

  int fd_ = -1;
  bool listening_ = false;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> heads_;
};

std::string read(const fs::path& p) { return testing::ReadFile(p).value_or(""); }

bool isHex(const std::string& s, size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

unsigned mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

class RealProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inside()) return;
    dir.WriteFile("tsan.supp",
                  "race:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libsecret-1.so\n"
                  "called_from_lib:libtorrent-rasterbar.so\nrace:libtorrent-rasterbar.so\n");
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ASSERT_FALSE(files.Start());
  }
  void TearDown() override {
    if (proc) proc->Stop(60s);
    files.Close();
  }

  // A command line in the test's folders: no session bus (so the secrets go to the
  // encrypted file), no proxies, no demo mode.
  std::vector<std::string> command(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& cwd = "", bool withFolders = true) const {
    std::vector<std::string> argv{"/usr/bin/env", "-i"};
    for (const char* pass : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(pass)) argv.push_back(std::string(pass) + "=" + v);
    }
    // The secret store's probe goes through glib and the peer engine is libtorrent: both
    // hand work between their own threads in ways a thread-sanitized build cannot see.
    const char* tsan = std::getenv("TSAN_OPTIONS");
    argv.push_back("TSAN_OPTIONS=" + (tsan != nullptr ? std::string(tsan) + ":" : "") +
                   "suppressions=" + suppressions.string());
    if (!cwd.empty()) argv.insert(argv.begin() + 1, {"-C", cwd});
    for (const std::string& v : std::vector<std::string>{"LANG=en_US.UTF-8", "HOME=" + dir.Path().string(), "XDG_DATA_HOME=" + dir.Join("data").string(),
                          "XDG_STATE_HOME=" + dir.Join("state").string(),
                          "XDG_CACHE_HOME=" + dir.Join("cache").string(),
                          "XDG_CONFIG_HOME=" + dir.Join("config").string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.Join("no-bus").string()}) {
      const bool folder = v.starts_with("HOME=") || (v.starts_with("XDG_") && !v.starts_with("XDG_RUNTIME_DIR="));
      if (withFolders || !folder) argv.push_back(v);
    }
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // Starts the program and waits until it says it serves; its port.
  int start(const std::vector<std::string>& args = {}) {
    fs::remove(out);  // the output file is appended to
    auto p = testing::Process::Spawn(command(WENDLOFT_EXE, args), {.output = out});
    EXPECT_TRUE(p.has_value()) << p.error().Text();
    if (!p) return 0;
    proc = std::move(*p);
    return served(120s);
  }
  // The port from the program's line "Wendloft <version> on port <n>"; 0 when it has not
  // said it within the limit.
  int served(std::chrono::milliseconds limit) {
    int port = 0;
    std::string text;
    const bool said = testing::WaitUntil(
        [&] {
          text = read(out);
          port = portSaid(text);
          return port > 0 || !proc->Running();
        },
        limit);
    EXPECT_TRUE(said && port > 0) << "the program did not start:\n" << text << log();
    return port;
  }
  static int portSaid(const std::string& text) {
    constexpr std::string_view kSays = " on port ";
    const auto at = text.find(kSays);
    if (at == std::string::npos) return 0;
    const auto end = text.find('\n', at);
    if (end == std::string::npos) return 0;
    const std::string digits = text.substr(at + kSays.size(), end - at - kSays.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoi(digits);
  }

  testing::RunResult wend(const std::vector<std::string>& args) {
    auto r = testing::RunProgram(command(WL_WEND_BIN, args), 180s);
    EXPECT_TRUE(r.has_value());
    EXPECT_FALSE(r && r->timed_out) << args[0];
    return r.value_or(testing::RunResult{});
  }
  testing::RunResult second(const std::vector<std::string>& args, const std::string& cwd = "") {
    auto r = testing::RunProgram(command(WENDLOFT_EXE, args, cwd), 180s);
    EXPECT_TRUE(r.has_value());
    EXPECT_FALSE(r && r->timed_out);
    return r.value_or(testing::RunResult{});
  }

  // A task as the running program's local API shows it.
  Json task(const std::string& id) {
    auto ep = api::ReadEndpoint(folder().string());
    if (!ep) return Json::object();
    auto a = http.Do("GET", ep->URL + "/v1/tasks/" + id, {"Authorization: Bearer " + ep->Token});
    return a.status == 200 ? a.JSON() : Json::object();
  }
  bool reaches(const std::string& id, const std::string& status) {
    const bool ok = testing::WaitUntil([&] { return task(id).value("status", "") == status; }, 90s);
    EXPECT_TRUE(ok) << id << " never became " << status << ": " << task(id).dump();
    return ok;
  }

  // Quits the program with SIGTERM: exit status 0, no endpoint file, no quit marker.
  void quit() {
    ASSERT_EQ(::kill(proc->Pid(), SIGTERM), 0);
    EXPECT_EQ(proc->Wait(120s), 0) << read(out) << log();
    EXPECT_FALSE(fs::exists(folder() / "api.json"));
    EXPECT_FALSE(fs::exists(runtime / "wendloft-quitting"));
  }

  fs::path folder() const { return dir.Join("data/Wendloft"); }
  std::string log() const { return read(dir.Join("state/Wendloft/logs/wendloft.log")); }

  testing::TempDir dir;
  fs::path runtime = dir.Join("run");
  fs::path suppressions = dir.Join("tsan.supp");
  fs::path out = dir.Join("out.txt");
  testing::HttpServer files;
  std::unique_ptr<testing::Process> proc;
  api::HttpClient http;
  // More of the programs' environment, as "NAME=value".
  std::vector<std::string> env;
};

TEST_F(RealProgram, FirstStartServesTheNodeAndQuitsInOrder) {
  WL_RUN_INSIDE();
  int port = 0;
  {
    DefaultPortTaken taken;
    port = start();
  }
  ASSERT_GT(port, 0);

  // The preferences of a first start: two fresh tokens, the wizard still to come.
  const auto prefsFile = folder() / "prefs.json";
  EXPECT_EQ(mode(prefsFile), 0600u);
  const auto prefs = Json::parse(read(prefsFile), nullptr, false);
  ASSERT_TRUE(prefs.is_object()) << read(prefsFile);
  const std::string token = prefs.value("api_token", "");
  EXPECT_TRUE(isHex(token, 64)) << token;
  EXPECT_TRUE(isHex(prefs.value("mcp_token", ""), 64));
  EXPECT_NE(prefs.value("mcp_token", ""), token);
  EXPECT_EQ(prefs.value("welcomed", true), false);
  // 51770 was taken: the program took another port and keeps 51770 as its choice.
  EXPECT_NE(port, kDefaultPort);
  EXPECT_FALSE(prefs.contains("api_port"));

  // The endpoint file names the port the program listens on.
  EXPECT_EQ(mode(folder() / "api.json"), 0600u);
  auto ep = api::ReadEndpoint(folder().string());
  ASSERT_TRUE(ep.has_value()) << ep.error().Text();
  EXPECT_EQ(ep->URL, "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(ep->Token, token);
  EXPECT_EQ(ep->PID, proc->Pid());
  EXPECT_EQ(ep->MCPURL, ep->URL + "/mcp");
  EXPECT_EQ(ep->MCPToken, prefs.value("mcp_token", ""));

  // The node's identity is the one in node-id.
  const std::string id = read(folder() / "node-id");
  ASSERT_TRUE(id.ends_with("\n")) << id;
  EXPECT_TRUE(isHex(id.substr(0, id.size() - 1), 32)) << id;
  auto node = http.Do("GET", ep->URL + "/v1/node", {"Authorization: Bearer " + token});
  ASSERT_EQ(node.status, 200) << node.body;
  EXPECT_EQ(node.JSON().value("id", ""), id.substr(0, 32));
  EXPECT_EQ(http.Do("GET", ep->URL + "/v1/node", {"Authorization: Bearer " + std::string(64, '0')}).status, 401);

  // Without a credential store the secrets go to the encrypted file, and the log says why.
  const std::string started = log();
  EXPECT_NE(started.find("credential store"), std::string::npos) << started;
  EXPECT_NE(started.find("backend=file"), std::string::npos) << started;
  EXPECT_NE(started.find("secrets are kept in an encrypted file"), std::string::npos) << started;
  EXPECT_NE(started.find("api: the port chosen is taken"), std::string::npos) << started;

  // wend finds the program through the endpoint file and downloads through it.
  const auto body = testing::Body::Generated(5, 300000);
  files.Serve("/files/report.bin", {.body = body});
  auto added = wend({"add", "--wait", files.URL("/files/report.bin")});
  EXPECT_EQ(added.exit_code, 0) << added.out << added.err;
  EXPECT_EQ(read(dir.Join("Downloads/report.bin")), body.Bytes());

  quit();
  // The stop steps ran in their order, each timed.
  const std::string text = log();
  const auto browser = text.find("step=browser took="), server = text.find("step=\"local server\" took="),
             stopped = text.find("step=node took=");
  ASSERT_NE(browser, std::string::npos) << text;
  ASSERT_NE(server, std::string::npos) << text;
  ASSERT_NE(stopped, std::string::npos) << text;
  EXPECT_LT(browser, server);
  EXPECT_LT(server, stopped);

  // The next start keeps the tokens and the node's identity, and the wizard stays due.
  {
    DefaultPortTaken taken;
    ASSERT_GT(start(), 0);
  }
  auto again = api::ReadEndpoint(folder().string());
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(again->Token, token);
  EXPECT_EQ(read(folder() / "node-id"), id);
  quit();
}

// With a web engine that can run, the program builds its browser kit: the browser's cookies
// go to the default identity once, and quitting closes the renderer before the local server.
TEST_F(RealProgram, WithAWebEngineTheBrowserKitIsBuiltAndClosedFirst) {
  WL_RUN_INSIDE();
  // The engine's own code frees some objects through a base type of another size.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env = {"QTWEBENGINE_DISABLE_SANDBOX=1", "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu",
         "ASAN_OPTIONS=" + (asan != nullptr ? std::string(asan) + ":" : "") + "new_delete_type_mismatch=0",
         // It keeps one-time allocations to the end of the process, as Qt does.
         "LSAN_OPTIONS=suppressions=" +
             dir.WriteFile("lsan.supp", "leak:libQt6WebEngineCore.so\nleak:libQt6WebEngineQuick.so\nleak:libnss3.so\n"
                                        "leak:libQt6Core.so\nleak:libQt6Gui.so\nleak:libQt6Qml.so\nleak:libQt6Quick.so\n"
                                        "leak:libfontconfig.so\nleak:libglib-2.0.so\n")
                 .string()};
  ASSERT_GT(start(), 0);
  const auto prefsFile = folder() / "prefs.json";
  EXPECT_TRUE(testing::WaitUntil(
      [&] {
        const auto prefs = Json::parse(read(prefsFile), nullptr, false);
        return prefs.is_object() && prefs.value("browser_migrated", false);
      },
      120s))
      << read(prefsFile) << log();
  // With no cookies stored for the engine there was nothing to copy: the engine is loaded
  // at its first page, here a rules plugin's render.
  EXPECT_EQ(log().find("the web engine loaded"), std::string::npos) << log();
  const fs::path plugin = dir.Join("pages");
  dir.WriteFile("pages/manifest.json",
                R"({"id": "dev.pages", "name": "Pages", "version": "1.0.0", "kind": "rules", "rules": "rules.yaml", "author": "Acme Ltd",
 "handlers": [{"id": "page", "name": "Page", "specificity": "site", "match": {"domains": ["site.test"]}}],
 "permissions": {"browser": true, "network": ["site.test"]}})");
  dir.WriteFile("pages/rules.yaml",
                "handlers:\n  page:\n    steps:\n      - render: '{{input.url}}'\n"
                "      - select: {v: {css: 'p'}}\n    output: {url: 'http://site.test/got/{{v}}'}\n");
  const fs::path devOut = dir.Join("dev.txt");
  auto dev = testing::Process::Spawn(command(WL_WEND_BIN, {"ext", "dev", plugin.string()}), {.output = devOut});
  ASSERT_TRUE(dev.has_value()) << dev.error().Text();
  ASSERT_TRUE(testing::WaitUntil([&] { return read(devOut).find("as a development plugin") != std::string::npos; }, 120s))
      << read(devOut);
  // The page is never reached (the name resolves nowhere, so the add fails); the engine is
  // loaded for it all the same.
  (void)wend({"add", "http://site.test/page"});
  EXPECT_TRUE(testing::WaitUntil([&] { return log().find("the web engine loaded") != std::string::npos; }, 120s))
      << log();
  (*dev)->Stop(60s);
  quit();
  const std::string text = log();
  EXPECT_EQ(text.find("loading the web engine"), std::string::npos) << text;
  EXPECT_EQ(text.find("no built-in browser"), std::string::npos) << text;
  EXPECT_NE(text.find("the browser's cookies copied to the default identity"), std::string::npos) << text;
  const auto browser = text.find("step=browser took="), server = text.find("step=\"local server\" took=");
  ASSERT_NE(browser, std::string::npos) << text;
  ASSERT_NE(server, std::string::npos) << text;
  EXPECT_LT(browser, server);

  // Migrated once: the next start copies nothing.
  ASSERT_GT(start(), 0);
  quit();
  const std::string next = log();
  EXPECT_EQ(next.find("the browser's cookies copied"), next.rfind("the browser's cookies copied")) << next;
}

// A development copy of the shipped video plugin, its handler taking loopback pages and its
// build of yt-dlp fetched from this test's server, pins no digest: the program never fetches
// it, and the system's yt-dlp downloads a page's video.
TEST_F(RealProgram, ADevelopmentCopyOfTheVideoPluginRunsTheSystemsYtDlp) {
  WL_RUN_INSIDE();
  if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "no yt-dlp on this system";
  const fs::path plugin = dir.Join("video");
  fs::copy(WL_VIDEO_PLUGIN, plugin, fs::copy_options::recursive);
  auto man = Json::parse(read(plugin / "manifest.json"), nullptr, false);
  ASSERT_TRUE(man.is_object());
  // Renamed as a copy must be (its engine's protocol too), taking this machine's pages, and
  // naming a build on a server of the test's, where any connection would show.
  testing::HttpServer builds;
  ASSERT_FALSE(builds.Start());
  man["id"] = "dev.video";
  man["handlers"][0]["match"].erase("domains");
  man["handlers"][0]["match"]["patterns"] = Json::array({"http://127.0.0.1:*/*"});
  man["engines"][0]["protocols"] = Json::array({"ext:dev.video/video"});
  auto& build = man["binaries"]["yt-dlp"]["platforms"]["linux-amd64"];
  build["url"] = "https://127.0.0.1:" + std::to_string(builds.Port()) + "/yt-dlp_linux";
  ASSERT_EQ(std::string(build["sha256"]), std::string(64, '0'));
  man["binaries"]["yt-dlp"].erase("update");
  dir.WriteFile("video/manifest.json", man.dump(2));
  std::string script = read(plugin / "main.ts");
  const std::string protocol = "ext:official.yt-dlp/video";
  ASSERT_NE(script.find(protocol), std::string::npos);
  script.replace(script.find(protocol), protocol.size(), "ext:dev.video/video");
  dir.WriteFile("video/main.ts", script);
  const auto clip = testing::Body::Generated(9, 200000);
  files.Serve("/media/clip.mp4", {.body = clip, .content_type = "video/mp4"});
  testing::Resource page;
  page.body = testing::Body::Fixed("<!doctype html><title>Clip</title><video src=\"/media/clip.mp4\"></video>");
  page.content_type = "text/html; charset=utf-8";
  files.Serve("/watch.html", page);

  ASSERT_GT(start(), 0);
  const fs::path devOut = dir.Join("dev.txt");
  auto dev = testing::Process::Spawn(
      command(WL_WEND_BIN, {"ext", "dev", plugin.string(), "--allow-exec", "--allow-cookies"}), {.output = devOut});
  ASSERT_TRUE(dev.has_value()) << dev.error().Text();
  ASSERT_TRUE(testing::WaitUntil([&] { return read(devOut).find("as a development plugin") != std::string::npos; }, 120s))
      << read(devOut);
  auto added = wend({"add", "--wait", files.URL("/watch.html")});
  EXPECT_EQ(added.exit_code, 0) << added.out << added.err << log();
  std::vector<std::string> got;
  for (const auto& e : fs::directory_iterator(dir.Join("Downloads"))) {
    if (read(e.path()) == clip.Bytes()) got.push_back(e.path().filename().string());
  }
  EXPECT_EQ(got.size(), 1u) << "the page's video, downloaded by yt-dlp\n" << added.out << log();
  EXPECT_EQ(builds.ConnectionCount(), 0u) << "the build the manifest names is never fetched";
  (*dev)->Stop(60s);
  quit();
}

TEST_F(RealProgram, WithoutItsFoldersItRefusesToStartAndWritesNothing) {
  WL_RUN_INSIDE();
  const fs::path cwd = dir.Join("started-here");
  fs::create_directories(cwd);
  auto r = testing::RunProgram(command(WENDLOFT_EXE, {}, cwd.string(), false), 120s);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 1) << r->out << r->err;
  EXPECT_NE(r->err.find("$XDG_DATA_HOME"), std::string::npos) << r->err;
  EXPECT_NE(r->err.find("$HOME"), std::string::npos) << r->err;
  EXPECT_TRUE(fs::is_empty(cwd)) << "nothing is written where the program was started";
  EXPECT_FALSE(fs::exists(dir.Join("data")));
}

TEST_F(RealProgram, SecondStartHandsItsCommandAndFolderOver) {
  WL_RUN_INSIDE();
  auto free = testing::FreePort();
  ASSERT_TRUE(free.has_value());
  dir.WriteFile("data/Wendloft/prefs.json", "{\"api_port\": " + std::to_string(*free) + "}");
  ASSERT_EQ(start(), *free);

  // A download that stalls, so that it is still running when the command comes.
  testing::Resource slow{.body = testing::Body::Generated(6, 1 << 20)};
  slow.always.stall_after = 4096;
  slow.always.stall = std::chrono::minutes(10);
  files.Serve("/files/slow.bin", slow);
  auto added = wend({"--json", "add", files.URL("/files/slow.bin")});
  ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
  const std::string id = Json::parse(added.out, nullptr, false).value("id", "");
  ASSERT_FALSE(id.empty()) << added.out;
  ASSERT_TRUE(reaches(id, "downloading"));

  // The second start runs pause-all in the first and ends with status 0.
  auto r = second({"--command=pause-all"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(reaches(id, "paused"));
  EXPECT_TRUE(proc->Running());

  // A relative file handed over is taken from the second start's own folder.
  const auto elsewhere = dir.Join("elsewhere");
  fs::create_directories(elsewhere);
  r = second({"linux.torrent"}, elsewhere.string());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string opened = "input=" + (elsewhere / "linux.torrent").string();
  EXPECT_TRUE(testing::WaitUntil([&] { return log().find(opened) != std::string::npos; }, 60s)) << log();

  // The first instance still serves, with its own endpoint.
  auto ep = api::ReadEndpoint(folder().string());
  ASSERT_TRUE(ep.has_value());
  EXPECT_EQ(ep->PID, proc->Pid());
  quit();
}

TEST_F(RealProgram, StartWaitsWhileAPredecessorQuits) {
  WL_RUN_INSIDE();
  auto free = testing::FreePort();
  ASSERT_TRUE(free.has_value());
  dir.WriteFile("data/Wendloft/prefs.json", "{\"api_port\": " + std::to_string(*free) + "}");
  // A predecessor's marker that stays fresh until the test removes it.
  const auto marker = runtime / "wendloft-quitting";
  dir.WriteFile("run/wendloft-quitting", "2026-01-01T00:00:00Z");
  fs::last_write_time(marker, fs::file_time_type::clock::now() + std::chrono::hours(1));

  auto p = testing::Process::Spawn(command(WENDLOFT_EXE, {}), {.output = out});
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  proc = std::move(*p);
  // While the marker is fresh nothing of the data folder is touched.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(proc->Running());
  EXPECT_FALSE(fs::exists(folder() / "api.json"));
  EXPECT_EQ(read(out).find("on port"), std::string::npos);

  fs::remove(marker);
  EXPECT_EQ(served(120s), *free);
  quit();
}

TEST_F(RealProgram, HolderThatNeverTakesTheHandOverLeavesTheStartWaitingUntilItEnds) {
  WL_RUN_INSIDE();
  auto free = testing::FreePort();
  ASSERT_TRUE(free.has_value());
  dir.WriteFile("data/Wendloft/prefs.json", "{\"api_port\": " + std::to_string(*free) + "}");
  // Another holder of the lock that serves no hand-over, as an instance that is ending.
  const auto lock = dir.WriteFile("data/Wendloft/wendloft.lock", "");
  const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

  auto p = testing::Process::Spawn(command(WENDLOFT_EXE, {"--command=pause-all"}), {.output = out});
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  proc = std::move(*p);
  // It neither ends nor starts while the lock is held.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(proc->Running());
  EXPECT_FALSE(fs::exists(folder() / "api.json"));

  // Once the lock is free, the start goes on as the first instance.
  ::close(fd);
  EXPECT_EQ(served(120s), *free);
  EXPECT_EQ(api::ReadEndpoint(folder().string()).value_or(api::Endpoint{}).PID, proc->Pid());
  quit();
}


// After a crash api.json stays behind with the token, naming a port that another
// program may take: wend must not hand that program the token, and the next start
// writes its own file before any of its clients reads one.
TEST_F(RealProgram, AFileLeftByAKilledProgramGivesItsPortNoToken) {
  WL_RUN_INSIDE();
  auto free = testing::FreePort();
  ASSERT_TRUE(free.has_value());
  dir.WriteFile("data/Wendloft/prefs.json", "{\"api_port\": " + std::to_string(*free) + "}");
  ASSERT_EQ(start(), *free);
  auto before = api::ReadEndpoint(folder().string());
  ASSERT_TRUE(before.has_value());
  ASSERT_EQ(::kill(proc->Pid(), SIGKILL), 0);
  (void)proc->Wait(60s);
  ASSERT_TRUE(fs::exists(folder() / "api.json")) << "a killed program leaves its file";

  PortSquatter squatter(*free);
  ASSERT_TRUE(squatter.listening());
  auto ls = wend({"ls"});
  EXPECT_NE(ls.exit_code, 0) << ls.out;
  EXPECT_NE((ls.out + ls.err).find("Wendloft is not running"), std::string::npos) << ls.out << ls.err;
  EXPECT_TRUE(squatter.heads().empty()) << squatter.heads().front();

  // The next start finds its chosen port taken, takes another and says so in a new file;
  // its own MCP client goes there too.
  const int port = start();
  ASSERT_GT(port, 0);
  EXPECT_NE(port, *free);
  auto after = api::ReadEndpoint(folder().string());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->PID, proc->Pid());
  EXPECT_EQ(after->URL, "http://127.0.0.1:" + std::to_string(port));
  ls = wend({"ls"});
  EXPECT_EQ(ls.exit_code, 0) << ls.out << ls.err;

  const std::vector<std::string> mcp = {"Authorization: Bearer " + after->MCPToken, "Content-Type: application/json",
                                        "Accept: application/json, text/event-stream"};
  auto init = http.Do("POST", after->MCPURL, mcp,
                      std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
                                  R"("2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"));
  ASSERT_EQ(init.status, 200) << init.body;
  auto session = mcp;
  session.push_back("Mcp-Session-Id: " + init.Header("Mcp-Session-Id"));
  http.Do("POST", after->MCPURL, session, std::string(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  auto listed = http.Do("POST", after->MCPURL, session,
                        std::string(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":)"
                                    R"({"name":"wend_list_tasks","arguments":{}}})"));
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find(R"(\"tasks\")"), std::string::npos) << listed.body;
  EXPECT_EQ(listed.body.find(R"("isError":true)"), std::string::npos) << listed.body;
  EXPECT_TRUE(squatter.heads().empty()) << squatter.heads().front();
  quit();
}

}  // namespace
}  // namespace wendloft::desktop
