/*
 * Tests demo mode at two levels. The DemoNode tests open the node in this process on a fake clock
 * and step its time by hand. The DemoProgram tests start the built executable in a temporary home,
 * wait until it reports demo mode, read its endpoint file and then talk to it over HTTP, by signal
 * or through further processes started in the same folders. The last test starts the program
 * without demo mode on a data folder that cannot be made, and reads the error it prints.
 */
#include "demo_node.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "api/endpoint.h"
#include "api/test_http.h"
#include "testing/deadline.h"
#include "testing/fake_clock.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "test_paths.h"

namespace wendloft::desktop {
namespace {

TEST(DemoNode, OnlyOneTurnsDemoModeOn) {
  // The null pointer stands for an unset variable, and "1 " with its trailing space shows that the
  // value is compared whole, without trimming.
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {nullptr, false}, {"", false}, {"0", false}, {"true", false}, {"1 ", false}};
  for (const auto& c : cases) EXPECT_EQ(DemoMode(c.value), c.on) << (c.value ? c.value : "(unset)");
}

TEST(DemoNode, ClockRunsOnItsOwnThreadUntilClosed) {
  testing::Deadline deadline(std::chrono::seconds(120), "the demo node's clock thread");
  testing::FakeClock clock;
  auto node = OpenDemo(clock, 7);
  ASSERT_TRUE(node.client);
  ASSERT_TRUE(node.events);
  // The demo service keeps no cookie audit.
  EXPECT_FALSE(node.audit);
  node.events->Suspend();
  node.events->NetworkChanged();

  std::mutex mu;
  std::condition_variable cv;
  int ticks = 0;
  // The callback only counts under the lock and wakes the test, which waits on the same mutex for
  // the first tick.
  auto cancel = node.client->Subscribe([&] {
    std::lock_guard lock(mu);
    ++ticks;
    cv.notify_all();
  });
  const auto before = node.client->Task("t1")->Downloaded;
  // The clock's thread must already be waiting on the fake clock before time is advanced;
  // otherwise the second could pass before the wait began and no tick would come of it.
  ASSERT_TRUE(clock.BlockUntilWaiters(1, std::chrono::seconds(60)));
  clock.Advance(std::chrono::seconds(1));
  {
    std::unique_lock lock(mu);
    // The predicate also covers a tick that arrived before this wait started, whose notification
    // would otherwise be missed.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return ticks >= 1; }));
  }
  EXPECT_GT(node.client->Task("t1")->Downloaded, before);

  node.close();
  // The second call shows that closing twice is allowed: it must return without joining the thread
  // again.
  node.close();
  // The clock thread has ended: nothing waits on the clock and time no longer moves the tasks.
  EXPECT_EQ(clock.Waiters(), 0u);
  const auto stopped = node.client->Task("t1")->Downloaded;
  // With the thread gone, even five seconds of fake time must leave the byte count where it
  // stopped.
  clock.Advance(std::chrono::seconds(5));
  EXPECT_EQ(node.client->Task("t1")->Downloaded, stopped);
  cancel();
}

// The program started in demo mode, with its own home and data folders.
class DemoProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Away from the default port, which a running program may hold.
    auto port = testing::FreePort();
    ASSERT_TRUE(port.has_value());
    std::filesystem::create_directories(runtime);
    // The desktop convention for XDG_RUNTIME_DIR asks for a folder that its owner alone can enter.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // Written before the start so that the program finds it. It holds the port and nothing else,
    // so the tokens and the welcomed flag that KeepsItsPreferencesOwnerOnly reads must come from
    // the program.
    dir.WriteFile("data/Wendloft/prefs.json", "{\"api_port\": " + std::to_string(*port) + "}");
    const auto out = dir.Join("out.txt");
    auto p = testing::Process::Spawn(command({"--background"}), {.output = out});
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    proc = std::move(*p);
    // Reads the output from its beginning on each poll, as the program is still writing to it. The
    // endpoint is read only after this line of output has appeared.
    auto ready = [&] {
      std::ifstream in(out);
      std::stringstream text;
      text << in.rdbuf();
      return text.str().find("demo mode") != std::string::npos;
    };
    ASSERT_TRUE(testing::WaitUntil(ready, std::chrono::seconds(60)));
    auto ep = api::ReadEndpoint(folder());
    ASSERT_TRUE(ep.has_value()) << ep.error().Text();
    endpoint = *ep;
  }

  // The program's command line in the test's own folders.
  std::vector<std::string> command(const std::vector<std::string>& args) const {
    // There is no -i, so the rest of the test's environment is passed on. The executable stays the
    // last of the fixed words: args must follow it, and DesktopEntryActionRunsItsCommand pops it
    // off to put its own in place.
    std::vector<std::string> argv{"/usr/bin/env",
                                  "WEND_DEMO=1",
                                  "HOME=" + dir.Path().string(),
                                  "XDG_DATA_HOME=" + data.string(),
                                  "XDG_STATE_HOME=" + dir.Join("state").string(),
                                  "XDG_CACHE_HOME=" + dir.Join("cache").string(),
                                  "XDG_RUNTIME_DIR=" + runtime.string(),
                                  WENDLOFT_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  std::string folder() const { return (data / "Wendloft").string(); }
  api::Answer call(const std::string& method, const std::string& path, std::optional<std::string> body = {}) {
    std::vector<std::string> headers{"Authorization: Bearer " + endpoint.Token, "X-Wend-Client: cli"};
    // The content type is sent only along with a body, so a bare GET, DELETE or pause call goes
    // without it.
    if (body) headers.push_back("Content-Type: application/json");
    return http.Do(method, endpoint.URL + path, headers, body);
  }
  std::vector<std::string> listed() {
    auto a = call("GET", "/v1/tasks");
    EXPECT_EQ(a.status, 200) << a.body;
    std::vector<std::string> ids;
    for (const auto& t : a.JSON()) ids.push_back(t.value("id", ""));
    return ids;
  }
  std::int64_t downloaded(const std::string& id) {
    auto a = call("GET", "/v1/tasks/" + id);
    EXPECT_EQ(a.status, 200) << a.body;
    // A missing count reads as -1, which cannot be mistaken for a real number of bytes.
    return a.JSON().value("downloaded", std::int64_t{-1});
  }

  // Declared before data and runtime because their initialisers use it, and members are
  // initialised in the order of declaration.
  testing::TempDir dir;
  std::filesystem::path data = dir.Join("data");
  std::filesystem::path runtime = dir.Join("run");
  std::unique_ptr<testing::Process> proc;
  api::Endpoint endpoint;
  api::HttpClient http;
};

TEST_F(DemoProgram, ServesTheSamplesAndQuitsOnRequest) {
  // The order counts too: t10 comes last, where sorting the ids as text would put it right after
  // t1.
  EXPECT_EQ(listed(), (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10"}));
  // The clock runs: a downloading sample moves on between two calls. The largest one, which
  // is still downloading minutes after however slow a start.
  const auto first = downloaded("t2");
  ASSERT_GT(first, 0);
  EXPECT_TRUE(testing::WaitUntil([&] { return downloaded("t2") != first; }, std::chrono::seconds(60)));

  // Exit code 0 shows that the program caught the signal and quit by itself, as a process killed
  // by SIGTERM would not end with a code of its own. Waiting for the end also makes the log
  // complete before it is read.
  ASSERT_EQ(kill(proc->Pid(), SIGTERM), 0);
  EXPECT_EQ(proc->Wait(std::chrono::seconds(60)), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder()) / "api.json"));
  EXPECT_FALSE(std::filesystem::exists(runtime / "wendloft-quitting"));
  // The quit ran its steps in order.
  std::ifstream in(dir.Join("state/Wendloft/logs/wendloft.log"));
  std::stringstream log;
  log << in.rdbuf();
  const auto text = log.str();
  const auto browser = text.find("step=browser"), server = text.find("step=\"local server\""),
             node = text.find("step=node");
  // A step that is not found gives npos, the largest value there is, so a missing node step would
  // pass the order check below unless it was ruled out here.
  ASSERT_NE(browser, std::string::npos) << text;
  ASSERT_NE(server, std::string::npos) << text;
  ASSERT_NE(node, std::string::npos) << text;
  EXPECT_LT(browser, server);
  EXPECT_LT(server, node);
}

TEST_F(DemoProgram, KeepsItsPreferencesOwnerOnly) {
  const auto path = std::filesystem::path(folder()) / "prefs.json";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving read and write for the owner and nothing for the
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  auto j = nlohmann::json::parse(in);
  EXPECT_EQ(j.value("api_token", ""), endpoint.Token);
  EXPECT_EQ(j.value("mcp_token", "").size(), 64u);
  EXPECT_EQ(j.value("welcomed", false), true) << "a file from before the key existed";
}

TEST_F(DemoProgram, SecondStartHandsItsCommandOver) {
  auto downloading = [&] {
    int n = 0;
    for (const auto& t : call("GET", "/v1/tasks").JSON()) n += t.value("status", "") == "downloading";
    return n;
  };
  // Something must be downloading at first, or the count of zero further down would prove nothing.
  ASSERT_GT(downloading(), 0);
  // Uses the same folders as the running program, which is how the second start can find the
  // first. It must end by itself within the time given.
  auto second = testing::RunProgram(command({"--command=pause-all"}), std::chrono::seconds(120));
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  EXPECT_FALSE(second->timed_out);
  EXPECT_EQ(second->exit_code, 0) << second->err;
  // The first instance ran it: nothing downloads any more, and it still serves.
  EXPECT_TRUE(testing::WaitUntil([&] { return downloading() == 0; }, std::chrono::seconds(60)));
  EXPECT_TRUE(proc->Running());
  EXPECT_EQ(api::ReadEndpoint(folder())->Token, endpoint.Token);
}

// The words of a desktop entry's Exec value: the string escapes undone, then the quoting.
std::vector<std::string> execWords(std::string_view value) {
  std::string unescaped;
  // First pass, over the string escapes: \s, \n and \t become blanks, and a backslash before
  // another character leaves just that character. A lone backslash at the end is kept. For
  // example, "a\\$b" in the file becomes "a\$b", quotes included.
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      unescaped += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
    } else {
      unescaped += value[i];
    }
  }
  std::vector<std::string> words;
  std::string word;
  // any records that a quote was seen, so that "" still counts as an empty word, while several
  // spaces in a row add none.
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    // Second pass: a backslash escapes only inside quotes, so the "a\$b" left by the first pass
    // ends as the word a$b. A space inside quotes belongs to the word.
    if (quoted && c == '\\' && i + 1 < unescaped.size()) {
      word += unescaped[++i];
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any || !word.empty()) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
    }
  }
  // The last word has no space after it to end it, so it is added here.
  if (any || !word.empty()) words.push_back(word);
  return words;
}

TEST_F(DemoProgram, DesktopEntryActionRunsItsCommand) {
  auto entry = data / "applications" / "wendloft.desktop";
  // The entry may carry either of two names, and the rest of the test works on the one that
  // exists.
  if (!std::filesystem::exists(entry)) entry = data / "applications" / "wendloft-dev.desktop";
  ASSERT_TRUE(std::filesystem::exists(entry));
  struct stat st {};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  // The wider mask 07777 also rules out the setuid, setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  const std::string body = text.str();
  // The line breaks on both sides make this match a whole line, so an extra action before or after
  // would fail it.
  EXPECT_NE(body.find("\nActions=new;resume-all;pause-all;\n"), std::string::npos) << body;
  EXPECT_NE(body.find("\nMimeType=x-scheme-handler/magnet;application/x-bittorrent;\n"), std::string::npos) << body;
  for (const char* id : {"new", "resume-all", "pause-all"}) {
    EXPECT_NE(body.find(std::string("[Desktop Action ") + id + "]"), std::string::npos) << id;
  }
  const std::size_t action = body.find("[Desktop Action pause-all]");
  ASSERT_NE(action, std::string::npos) << body;
  // Searching from the action's heading passes over the Exec line of the main entry, should that
  // come earlier.
  const std::size_t exec = body.find("\nExec=", action);
  ASSERT_NE(exec, std::string::npos) << body;
  // Starts one past the match, which itself begins with a line break. The value begins 6
  // characters in, after that break and "Exec=": with exec at 100 and end at 130 it is the 24
  // characters from 106.
  const std::size_t end = body.find('\n', exec + 1);
  const auto words = execWords(std::string_view(body).substr(exec + 6, end - exec - 6));
  ASSERT_EQ(words.size(), 2u) << body;
  // Both paths are resolved first, so links or dots in either spelling make no difference.
  EXPECT_EQ(std::filesystem::canonical(words[0]), std::filesystem::canonical(WENDLOFT_EXE));
  EXPECT_EQ(words[1], "--command=pause-all");

  // Run as written, in the program's surroundings: the second start hands it over and ends.
  auto argv = command({});
  // Drops the executable that command put last, since words brings its own as its first element.
  argv.pop_back();
  argv.insert(argv.end(), words.begin(), words.end());
  auto second = testing::RunProgram(argv, std::chrono::seconds(120));
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  EXPECT_FALSE(second->timed_out);
  EXPECT_EQ(second->exit_code, 0) << second->err;

  auto ls = [&] {
    // The -i clears the environment, so the tool is pointed at the running program by the data
    // folder alone.
    auto r = testing::RunProgram({"/usr/bin/env", "-i", "LANG=en_US.UTF-8", "WEND_DATA_DIR=" + folder(), WL_WEND_BIN,
                                  "--json", "ls"},
                                 std::chrono::seconds(120));
    EXPECT_TRUE(r.has_value() && r->exit_code == 0) << (r ? r->err : r.error().Text());
    // Parsing without exceptions gives a discarded value for bad text. That is no array, so
    // settled answers false and the poll goes on, though a failed run of the tool is still
    // recorded as a test failure.
    return r ? nlohmann::json::parse(r->out, nullptr, false) : nlohmann::json();
  };
  auto settled = [&] {
    const auto tasks = ls();
    // An empty list is not settled, or the loop below would pass without having seen a single
    // task.
    if (!tasks.is_array() || tasks.empty()) return false;
    for (const auto& t : tasks) {
      const std::string status = t.value("status", "");
      // Queued tasks count as unsettled too, as they have yet to be paused or finished.
      if (status == "downloading" || status == "queued") return false;
    }
    return true;
  };
  EXPECT_TRUE(testing::WaitUntil(settled, std::chrono::seconds(60))) << ls().dump();
  int paused = 0;
  for (const auto& t : ls()) paused += t.value("status", "") == "paused";
  // Tasks that finished would also satisfy settled, so at least one paused task is needed to show
  // that the command had its effect.
  EXPECT_GT(paused, 0);
  EXPECT_TRUE(proc->Running());
}

TEST_F(DemoProgram, TaskCommandsThroughTheLocalAPI) {
  auto added = call("POST", "/v1/tasks", R"({"input": "https://example.com/a.zip"})");
  ASSERT_EQ(added.status, 201) << added.body;
  const std::string id = added.JSON().value("id", "");
  // Each test starts a fresh program in its own folders, so the first added task can be expected
  // under a fixed id.
  EXPECT_EQ(id, "t101");
  EXPECT_EQ(added.JSON().value("name", ""), "a.zip");
  EXPECT_EQ(listed().back(), id);

  auto paused = call("POST", "/v1/tasks/" + id + "/pause");
  ASSERT_EQ(paused.status, 200) << paused.body;
  EXPECT_EQ(paused.JSON().value("status", ""), "paused");

  EXPECT_EQ(call("DELETE", "/v1/tasks/" + id).status, 204);
  auto gone = call("GET", "/v1/tasks/" + id);
  // A deleted task must be gone for later calls as well, with a code that a client can tell from
  // other failures.
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.Code(), "task.not_found");
  EXPECT_EQ(call("POST", "/v1/tasks", R"({"input": "just words"})").Code(), "handler.none");
}

}  // namespace
}  // namespace wendloft::desktop

namespace wendloft::desktop {
namespace {

TEST(Program, NodeThatCannotOpenEndsWithTheErrorBox) {
  // Where no one could answer a box, its texts go to the error stream: without a display,
  // and on the offscreen platform asked for by name.
  struct Case {
    const char* name;
    std::vector<std::string> env;
  } cases[] = {{"no display", {"-u", "QT_QPA_PLATFORM"}}, {"offscreen platform", {"QT_QPA_PLATFORM=offscreen"}}};
  for (const Case& c : cases) {
    testing::TempDir dir;
    // A plain file where a folder is needed stops the data folder from being made whatever the
    // user's rights, which permission bits would not do for root.
    const auto blocker = dir.WriteFile("blocker", "a file where the data folder's parent should be");
    std::vector<std::string> argv{"/usr/bin/env", "-u", "WEND_DEMO", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"};
    // These go in before the assignments below because env takes its options first: a -u after the
    // first NAME=value would be read as the program to run.
    argv.insert(argv.end(), c.env.begin(), c.env.end());
    argv.insert(argv.end(), {"LANG=en_US.UTF-8", "HOME=" + dir.Path().string(),
                             "XDG_DATA_HOME=" + (blocker / "data").string(),
                             "XDG_STATE_HOME=" + dir.Join("state").string(),
                             "XDG_CACHE_HOME=" + dir.Join("cache").string(),
                             "XDG_RUNTIME_DIR=" + dir.Path().string(), WENDLOFT_EXE});
    auto r = testing::RunProgram(argv, std::chrono::seconds(120));
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Text();
    EXPECT_FALSE(r->timed_out) << c.name;
    EXPECT_EQ(r->exit_code, 1) << c.name;
    // The language is set to English above, so these texts can be matched word for word.
    EXPECT_NE(r->err.find("Wendloft Cannot Start"), std::string::npos) << c.name << ": " << r->err;
    EXPECT_NE(r->err.find("The data folder " + (blocker / "data" / "Wendloft").string() + " cannot be opened"),
              std::string::npos)
        << c.name << ": " << r->err;
    // The runtime folder in this test is the temporary folder itself, so that is where a leftover
    // marker would lie.
    EXPECT_FALSE(std::filesystem::exists(dir.Join("wendloft-quitting"))) << c.name;
  }
}

}  // namespace
}  // namespace wendloft::desktop
