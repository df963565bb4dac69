/*
 * Runs real programs through the runner and checks refusals, limits, environment, descriptors,
 * line cutting and how programs end. RunnerTest fixes containment to process groups, while
 * ContainTest repeats its cases with groups and with cgroups, skipping the latter where none can
 * be made. The last tests drive Tree and Spawner without a runner. Output reaches the tests
 * through a Collector given as OnLine; awaiting a line from it shows how far a program has got
 * before the test cancels. Both fixtures shut their runner down afterwards and expect no program
 * left.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/context.h"
#include "base/file.h"
#include "base/format.h"
#include "ext/exec/exec.h"
#include "ext/exec/spawn.h"
#include "ext/exec/test_support.h"
#include "ext/exec/tree.h"
#include "testing/deadline.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "test_paths.h"

namespace wendloft::exec {

// The test library finds this by argument-dependent lookup, so it has to sit in the namespace of
// Containment and not in the unnamed one below.
void PrintTo(Containment c, std::ostream* os) { *os << (c == Containment::kAuto ? "auto" : "process group"); }

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kHelper = EXEC_HELPER;
const std::string kHost = EXEC_HOST;

Spec Helper(std::vector<std::string> args) { return Spec{.Path = kHelper, .Args = std::move(args)}; }

std::pair<Status, base::Error> RunToEnd(Manager& m, Spec spec) {
  auto p = m.Run(base::Background(), std::move(spec));
  if (!p) return {Status{}, p.error()};
  return (*p)->Wait();
}

class RunnerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    m->Shutdown();
    EXPECT_EQ(m->Running(), 0);
  }

  testing::Deadline deadline{120s};
  std::unique_ptr<Manager> m = NewManager({.Contain = Containment::kProcessGroup});
};

TEST_F(RunnerTest, RefusesBadSpecsBeforeStarting) {
  // The strings holding a NUL are built with an explicit length, since a plain literal would end
  // there. The argument number counts from 0 within Args, so the one after "a" is 1.
  struct Case {
    Spec spec;
    std::string want;
  } cases[] = {
      {{.Path = "yt-dlp"}, "exec: program path \"yt-dlp\" is not absolute"},
      {{.Path = "bin/yt-dlp"}, "exec: program path \"bin/yt-dlp\" is not absolute"},
      {{.Path = std::string("/bin/x\0y", 8)}, "exec: program path has a NUL"},
      {{.Path = "/bin/true", .Args = {"a", std::string("b\0c", 3)}}, "exec: argument 1 has a NUL"},
      {{.Path = "/bin/true", .Env = {{"A=B", "1"}}}, "exec: bad environment variable \"A=B\""},
      {{.Path = "/bin/true", .Env = {{"", "1"}}}, "exec: bad environment variable \"\""},
      {{.Path = "/bin/true", .Env = {{"X", std::string("a\0b", 3)}}}, "exec: bad environment variable \"X\""},
  };
  for (auto& c : cases) {
    auto p = m->Run(base::Background(), c.spec);
    ASSERT_FALSE(p) << c.want;
    EXPECT_EQ(p.error().Text(), c.want);
    EXPECT_EQ(m->Running(), 0) << c.want;
  }
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  // An ended context refuses the start with the cause that was given to cancel.
  const base::Error why = base::New("gone");
  cancel(why);
  auto p = m->Run(ctx, Helper({}));
  ASSERT_FALSE(p);
  EXPECT_TRUE(base::Is(p.error(), why));
}

TEST_F(RunnerTest, LimitsProgramsAndShutsDown) {
  std::vector<std::shared_ptr<Process>> running;
  // 600 seconds is well past the deadline of the test, so no sleep ends by itself and frees a
  // slot.
  for (int i = 0; i < kDefaultMaxProcesses; ++i) {
    auto p = m->Run(base::Background(), {.Path = "/bin/sleep", .Args = {"600"}});
    ASSERT_TRUE(p) << p.error().Text();
    running.push_back(*p);
  }
  EXPECT_EQ(m->Running(), 16);
  auto extra = m->Run(base::Background(), {.Path = "/bin/sleep", .Args = {"600"}});
  ASSERT_FALSE(extra);
  EXPECT_TRUE(base::Is(extra.error(), ErrTooMany));
  EXPECT_EQ(m->Running(), 16);

  // One done frees a slot.
  running[0]->Kill();
  // Waiting first matters: the slot is given back before Wait returns, so the next Run is sure to
  // find it.
  auto [st, err] = running[0]->Wait();
  EXPECT_TRUE(base::Is(err, ErrKilled));
  EXPECT_TRUE(st.Cancelled);
  EXPECT_EQ(st.Signal, "SIGKILL");
  EXPECT_EQ(st.ExitCode, -1);
  auto again = m->Run(base::Background(), {.Path = "/bin/sleep", .Args = {"600"}});
  ASSERT_TRUE(again) << again.error().Text();
  running[0] = *again;

  m->Shutdown();
  EXPECT_EQ(m->Running(), 0);
  for (auto& p : running) {
    ASSERT_TRUE(p->Done().IsSet());
    auto [s, e] = p->Wait();
    EXPECT_TRUE(base::Is(e, ErrKilled)) << e.Text();
    EXPECT_TRUE(s.Cancelled);
    // The supervisor reaps the child before it settles the result, so the pid is gone as soon as
    // Wait returns.
    EXPECT_FALSE(Alive(p->PID()));
  }
  auto late = m->Run(base::Background(), {.Path = "/bin/true"});
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), ErrShutDown));
  EXPECT_EQ(m->Running(), 0);
}

// The process's environment, replaced for the test and put back after it.
class ScopedEnviron {
 public:
  explicit ScopedEnviron(const std::map<std::string, std::string>& vars) {
    for (char** e = environ; *e != nullptr; ++e) saved_.emplace_back(*e);
    clearenv();
    for (const auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
  }
  ~ScopedEnviron() {
    clearenv();
    for (const auto& kv : saved_) {
      // Split at the first equals sign, so a value with one inside survives: "A=b=c" gives A and
      // "b=c".
      auto eq = kv.find('=');
      setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
  }

 private:
  std::vector<std::string> saved_;
};

TEST_F(RunnerTest, BuildsTheEnvironmentFromTheAllowList) {
  std::vector<std::string> dump, custom;
  {
    // An empty OS has to arrive as "OS=", since only unset variables are skipped. The parent's
    // PATH, both proxies and SECRET_TOKEN are expected to stay behind. The scope spans both runs
    // because Run reads the environment each time.
    ScopedEnviron env({{"HOME", "/home/u"},
                       {"LANG", "C.UTF-8"},
                       {"OS", ""},
                       {"SystemRoot", "/win"},
                       {"USER", "u"},
                       {"LOGNAME", "u"},
                       {"PATH", "/parent/bin"},
                       {"HTTP_PROXY", "http://127.0.0.1:3128"},
                       {"https_proxy", "http://127.0.0.1:3128"},
                       {"SECRET_TOKEN", "x"}});
    Collector a, b;
    Spec s = Helper({"env"});
    s.OnLine = a.Sink();
    auto [st, err] = RunToEnd(*m, s);
    ASSERT_FALSE(err) << err.Text();
    dump = a.Texts();
    s.Env = {{"path", "/only/here"}, {"home", "/elsewhere"}, {"EXTRA", "1"}};
    s.OnLine = b.Sink();
    auto [st2, err2] = RunToEnd(*m, s);
    ASSERT_FALSE(err2) << err2.Text();
    custom = b.Texts();
  }
  const std::string dir = std::filesystem::path(kHelper).parent_path().string();
  // Six of the variables set above are on the list; PATH and the run token make 8. The order is
  // that of kAllowedEnv, so SystemRoot comes before OS.
  ASSERT_EQ(dump.size(), 8u) << ::testing::PrintToString(dump);
  EXPECT_THAT(std::vector<std::string>(dump.begin(), dump.end() - 1),
              ElementsAre("HOME=/home/u", "LANG=C.UTF-8", "SystemRoot=/win", "OS=", "USER=u", "LOGNAME=u",
                          "PATH=" + dir + ":/usr/bin:/bin"));
  ASSERT_THAT(dump.back(), ::testing::MatchesRegex("WENDLOFT_EXEC_RUN=[0-9a-f]{16}"));
  EXPECT_EQ(dump.back(), "WENDLOFT_EXEC_RUN=" + m->Token());
  // Env replaces without regard to case, keeping the first spelling and place.
  EXPECT_THAT(custom, ElementsAre("HOME=/elsewhere", "LANG=C.UTF-8", "SystemRoot=/win", "OS=", "USER=u",
                                  "LOGNAME=u", "PATH=/only/here", dump.back(), "EXTRA=1"));
}

TEST_F(RunnerTest, PassesOnlyTheStandardDescriptors) {
  // A descriptor of ours without close-on-exec must not reach the program either.
  int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  Collector c;
  Spec s = Helper({"fds"});
  s.OnLine = c.Sink();
  auto [st, err] = RunToEnd(*m, s);
  close(leaky);
  ASSERT_FALSE(err) << err.Text();
  auto fds = c.Texts();
  // The hold, status and stop descriptors of the start must not show up either; only the three
  // standard ones remain.
  ASSERT_EQ(fds.size(), 3u) << ::testing::PrintToString(fds);
  EXPECT_EQ(fds[0], "fd 0 /dev/null");
  EXPECT_THAT(fds[1], HasSubstr("fd 1 pipe:"));
  EXPECT_THAT(fds[2], HasSubstr("fd 2 pipe:"));
}

TEST_F(RunnerTest, CutsOutputIntoLines) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // Zero for either limit makes Run use its default; the long line case shows that of a line,
    // 65536 bytes.
    int max_line = 0;
    std::int64_t max_output = 0;
    std::vector<std::string> out{}, err{};
    std::vector<bool> truncated{};  // of the standard output lines, when given
    bool output_truncated = false;
    int lines_truncated = 0;
  } cases[] = {
      {.name = "crlf", .args = {"out", "610d0a62"}, .out = {"a", "b"}},
      {.name = "two line feeds", .args = {"out", "0a0a"}, .out = {"", ""}},
      {.name = "lone carriage return", .args = {"out", "610d620a"}, .out = {"a\rb"}},
      {.name = "bad UTF-8", .args = {"out", "61ff620a"}, .out = {"a\xEF\xBF\xBD" "b"}},
      {.name = "standard error", .args = {"err", "650a", "out", "6f0a"}, .out = {"o"}, .err = {"e"}},
      {.name = "long line",
       .args = {"fill", "100000", "x", "out", "0a6e0a"},
       .out = {std::string(65536, 'x'), "n"},
       .truncated = {true, false},
       .lines_truncated = 1},
      {.name = "cap counts the carriage return",
       .args = {"out", "6162630d0a"},
       .max_line = 3,
       .out = {"abc"},
       .truncated = {true},
       .lines_truncated = 1},
      {.name = "output cap",
       .args = {"out", "616263640a656667680a696a6b6c0a"},
       .max_output = 10,
       .out = {"abcd", "efgh"},
       .output_truncated = true},
  };
  // In the carriage return case "abc\r" has 4 bytes against a cap of 3, so the return is what gets
  // dropped and the line still counts as truncated.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Collector col;
    Spec s = Helper(c.args);
    s.MaxLine = c.max_line;
    s.MaxOutput = c.max_output;
    s.OnLine = col.Sink();
    auto [st, err] = RunToEnd(*m, s);
    EXPECT_FALSE(err) << err.Text();
    // A capped program still exits with 0: the readers go on emptying its pipes, so it neither
    // blocks nor fails on a write.
    EXPECT_EQ(st.ExitCode, 0);
    // Compared one stream at a time, since two threads read the pipes and the order between them
    // is not fixed.
    EXPECT_EQ(col.Texts(kStdout), c.out);
    EXPECT_EQ(col.Texts(kStderr), c.err);
    if (!c.truncated.empty()) {
      std::vector<bool> got;
      for (const auto& l : col.Lines())
        if (l.Stream == kStdout) got.push_back(l.Truncated);
      EXPECT_EQ(got, c.truncated);
    }
    EXPECT_EQ(st.OutputTruncated, c.output_truncated);
    EXPECT_EQ(st.LinesTruncated, c.lines_truncated);
  }
}

TEST_F(RunnerTest, ReportsHowProgramsEnd) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: none
    int code;
    std::string signal;
  } cases[] = {
      {{"exit", "0"}, "", 0, ""},
      {{"exit", "3"}, "exec: exit status 3", 3, ""},
      {{"abort"}, "exec: program killed by signal SIGABRT", -1, "SIGABRT"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto [st, err] = RunToEnd(*m, Helper(c.args));
    EXPECT_EQ(err.Text(), c.err);
    EXPECT_EQ(st.ExitCode, c.code);
    EXPECT_EQ(st.Signal, c.signal);
    // Dying from a signal of its own is no cancellation; that needs Kill or an ended context.
    EXPECT_FALSE(st.Cancelled);
    if (!c.err.empty()) {
      const ExitError* exit = base::As<ExitError>(err);
      ASSERT_NE(exit, nullptr);
      EXPECT_EQ(exit->status.ExitCode, c.code);
      EXPECT_EQ(exit->status.Signal, c.signal);
    }
  }
}

TEST_F(RunnerTest, StartFailuresKeepTheirCause) {
  testing::TempDir tmp;
  const std::string plain = tmp.WriteFile("plain", "not a program\n").string();

  auto missing = m->Run(base::Background(), {.Path = "/nonexistent/yt-dlp"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "exec: start yt-dlp: exec /nonexistent/yt-dlp: no such file or directory");
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist));

  auto denied = m->Run(base::Background(), {.Path = plain});
  ASSERT_FALSE(denied);
  EXPECT_TRUE(base::Is(denied.error(), base::ErrPermission)) << denied.error().Text();

  auto no_dir = m->Run(base::Background(), {.Path = "/bin/true", .Dir = "/nonexistent/dir"});
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().Text(), "exec: start true: chdir /nonexistent/dir: no such file or directory");
  // These starts failed after Admit, so this checks that each gave its slot back.
  EXPECT_EQ(m->Running(), 0);

  Collector c;
  Spec pwd{.Path = "/bin/pwd", .Dir = tmp.Path().string(), .OnLine = c.Sink()};
  auto [st, err] = RunToEnd(*m, pwd);
  ASSERT_FALSE(err) << err.Text();
  // The program prints the folder with links resolved, and the temporary folder may itself be
  // reached through one, hence canonical.
  EXPECT_THAT(c.Texts(), ElementsAre(std::filesystem::canonical(tmp.Path()).string()));
}

// ---- Containment, in both forms ----

class ContainTest : public ::testing::TestWithParam<Containment> {
 protected:
  void SetUp() override {
    if (GetParam() == Containment::kAuto) {
      auto dir = ProbeCgroup();
      // Skipping leaves m null, which TearDown has to allow for.
      if (!dir) GTEST_SKIP() << "no cgroup can be made here: " << dir.error().Text();
      cgroup_base = *dir;
    }
    m = NewManager({.Contain = GetParam()});
    // kAuto falls back to process groups without an error, so the form in use is checked or the
    // cgroup cases could pass untested.
    ASSERT_EQ(m->Cgroups(), GetParam() == Containment::kAuto);
  }
  void TearDown() override {
    if (!m) return;
    m->Shutdown();
    EXPECT_EQ(m->Running(), 0);
    // Every group of this process is gone with its programs.
    if (!cgroup_base.empty()) {
      // The dash at the end keeps pid 12 from matching the groups of pid 123.
      const std::string mine = "wendloft-exec-" + std::to_string(getpid()) + "-";
      for (const auto& e : std::filesystem::directory_iterator(cgroup_base))
        EXPECT_FALSE(e.path().filename().string().starts_with(mine)) << e.path();
    }
  }

  testing::Deadline deadline{120s};
  std::string cgroup_base;
  std::unique_ptr<Manager> m;
};

TEST_P(ContainTest, CancellingEndsTheWholeTree) {
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  Collector c;
  Spec s{.Path = "/bin/sh", .Args = {"-c", "sleep 600 & echo child $!; exec sleep 600"}, .OnLine = c.Sink()};
  auto p = m->Run(ctx, s);
  ASSERT_TRUE(p) << p.error().Text();
  // exec turns the shell into a second sleep, so both the program and its child are alive.
  // Awaiting the line makes sure the child exists before the cancel.
  const pid_t child = std::stoi(c.Await("child "));
  ASSERT_TRUE(Alive(child));
  const base::Error why = base::New("paused");
  cancel(why);
  auto [st, err] = (*p)->Wait();
  EXPECT_TRUE(base::Is(err, why)) << err.Text();
  EXPECT_TRUE(st.Cancelled);
  EXPECT_EQ(st.Signal, "SIGKILL");
  EXPECT_FALSE(Alive((*p)->PID()));
  // The runner reaps only its own child. The orphan is reaped by another process, perhaps a little
  // later, so the test allows it some time.
  EXPECT_TRUE(GoneWithin(child));
}

TEST_P(ContainTest, EndsWhatTheProgramLeftRunning) {
  // The background sleep keeps the output pipe open: only the tree's end lets Wait return.
  Collector c;
  Spec s{.Path = "/bin/sh", .Args = {"-c", "sleep 600 & echo child $!"}, .OnLine = c.Sink()};
  // The shell exits with 0 at once and keeps that status: killing the leftovers goes through the
  // tree and not through Process::Kill, so the run does not count as cancelled.
  auto [st, err] = RunToEnd(*m, s);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(st.ExitCode, 0);
  EXPECT_FALSE(st.Cancelled);
  auto child = c.Await("child ");
  ASSERT_FALSE(child.empty());
  EXPECT_TRUE(GoneWithin(std::stoi(child)));
}

TEST_P(ContainTest, ReachesDescendantsThatLeaveTheGroup) {
  // setsid takes the grandchild out of the process group; only a cgroup still holds it.
  if (GetParam() != Containment::kAuto) GTEST_SKIP() << "a process group does not hold a new session";
  Collector c;
  // The script ends once the grandchild has a session of its own.
  Spec s{.Path = "/bin/sh",
         .Args = {"-c",
                  "setsid sh -c 'exec sleep 600' </dev/null >/dev/null 2>&1 & p=$!; "
                  "while [ \"$(cut -d' ' -f6 /proc/$p/stat)\" != \"$p\" ]; do sleep 0.01; done; echo child $p"},
         .OnLine = c.Sink()};
  // Field 6 of the stat line is the session, which equals the pid once setsid has run. The
  // grandchild's streams go to /dev/null, so an open pipe plays no part here.
  auto [st, err] = RunToEnd(*m, s);
  EXPECT_FALSE(err) << err.Text();
  auto child = c.Await("child ");
  ASSERT_FALSE(child.empty());
  EXPECT_TRUE(GoneWithin(std::stoi(child)));
}

TEST_P(ContainTest, StopsGentlyWhenAsked) {
  struct Case {
    std::string name;
    bool interrupt;
    std::vector<std::string> args;
    std::string signal;
  } cases[] = {
      {"kill at once", false, {"say", "ready", "hang"}, "SIGKILL"},
      {"interrupt", true, {"say", "ready", "hang"}, "SIGTERM"},
      {"interrupt ignored", true, {"ignore-term", "say", "ready", "hang"}, "SIGKILL"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = base::WithCancelCause(base::Background());
    Collector col;
    Spec s = Helper(c.args);
    s.Interrupt = c.interrupt;
    // Short, because the program that ignores SIGTERM is killed only after it has run out.
    s.Grace = 100ms;
    s.OnLine = col.Sink();
    auto p = m->Run(ctx, s);
    ASSERT_TRUE(p) << p.error().Text();
    // Cancelling earlier could hit the program before it ignores SIGTERM, and the last case would
    // then report the wrong signal.
    col.Await("ready");
    cancel();
    auto [st, err] = (*p)->Wait();
    EXPECT_TRUE(base::Is(err, base::ErrCanceled)) << err.Text();
    EXPECT_TRUE(st.Cancelled);
    EXPECT_EQ(st.Signal, c.signal);
  }
}

TEST_P(ContainTest, ProgramsDieWithTheirRunner) {
  testing::TempDir tmp;
  const auto out = tmp.Path() / "host.out";
  // The runner lives in a process of its own, so it can be killed without ending the test.
  auto host = testing::Process::Spawn({kHost, GetParam() == Containment::kAuto ? "auto" : "group", "/bin/sleep", "600"},
                                      {.output = out});
  ASSERT_TRUE(host) << host.error().Text();
  pid_t program = 0;
  // The file may still be empty when first read, so reading is repeated until both the word and
  // the pid are there.
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        std::ifstream in(out);
        std::string word;
        return in >> word >> program && word == "pid";
      },
      20s));
  ASSERT_TRUE(Alive(program));
  std::string group;
  if (GetParam() == Containment::kAuto) {
    std::ifstream in("/proc/" + std::to_string(program) + "/cgroup");
    // A cgroup v2 entry has the form "0::/path"; dropping 3 characters leaves the path.
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("0::")) group = line.substr(3);
    EXPECT_THAT(group, HasSubstr("/wendloft-exec-"));
  }
  // SIGKILL gives the host no chance to clean up, so the program's end has to come from the
  // containment itself.
  kill((*host)->Pid(), SIGKILL);
  EXPECT_TRUE((*host)->Wait(20s).has_value());
  EXPECT_TRUE(GoneWithin(program));
  // The dead runner could not remove its group; the test does.
  if (!group.empty()) {
    // Only an empty cgroup can be removed, so success also shows that no process is left in it.
    EXPECT_EQ(rmdir((cgroup_base + group.substr(group.rfind('/'))).c_str()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ContainTest, ::testing::Values(Containment::kProcessGroup, Containment::kAuto),
                         [](const auto& info) { return info.param == Containment::kAuto ? "Cgroup" : "Group"; });

// ---- The tree and the held start ----

TEST(TreeTest, KillAndCloseAreSafeToRepeat) {
  auto t = Tree::New("", "");
  ASSERT_TRUE(t);
  (*t)->Kill();
  (*t)->Close();
  (*t)->Close();
  (*t)->Kill(SIGTERM);
  EXPECT_TRUE((*t)->Attach(1, -1));
}

// The child does not run the program before Attach lets it.
TEST(SpawnTest, HoldsTheChildUntilResumed) {
  testing::Deadline deadline{60s};
  int hold[2], status[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, hold), 0);
  ASSERT_EQ(pipe2(status, O_CLOEXEC), 0);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  std::vector<int> fds;
  for (int fd : {hold[0], hold[1], status[0], status[1], null}) {
    auto high = HighFd(fd);
    ASSERT_TRUE(high);
    fds.push_back(*high);
  }
  Spawner spawner;
  Command c{.path = "/bin/true", .argv = {"/bin/true"}, .env = {}, .dir = {},
            .in = fds[4], .out = fds[4], .err = fds[4], .hold = fds[1], .status = fds[3], .cgroup = -1};
  Started s = spawner.Spawn(c);
  ASSERT_GT(s.pid, 0) << s.err;
  // Our copies of the child's ends go, as in Run, so that the status pipe can reach its end.
  close(fds[1]);
  close(fds[3]);
  close(fds[4]);
  // Held: blocked reading the hold socket, still a copy of this program.
  const std::string proc = "/proc/" + std::to_string(s.pid);
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        // The first field is the number of the system call the process is blocked in. For a
        // running process it is the word "running", so the parse fails and the wait goes on.
        std::ifstream in(proc + "/syscall");
        long nr = -1;
        return in >> nr && nr == SYS_read;
      },
      20s));
  char exe[4096] = {};
  ASSERT_GT(readlink((proc + "/exe").c_str(), exe, sizeof exe - 1), 0);
  EXPECT_EQ(std::filesystem::path(exe), std::filesystem::read_symlink("/proc/self/exe"));
  auto t = Tree::New("", "");
  ASSERT_TRUE(t);
  ASSERT_FALSE((*t)->Attach(s.pid, fds[0]));
  // The child leads a process group of its own by now, which is what lets a signal to the group
  // reach its descendants too.
  EXPECT_EQ(getpgid(s.pid), s.pid);
  EXPECT_FALSE(ExecResult(fds[2], c));
  int wstatus = 0;
  ASSERT_EQ(waitpid(s.pid, &wstatus, 0), s.pid);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  (*t)->Close();
  close(fds[0]);
  close(fds[2]);
}

}  // namespace
}  // namespace wendloft::exec
