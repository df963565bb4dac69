// Downloads in a child process (the download helper), for what only a process
// of its own can show: a kill at any moment, and a file-size limit.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/json_codec.h"
#include "engine/httpdl/test_support.h"
#include "testing/seed.h"
#include "test_paths.h"

namespace wendloft::httpdl {
namespace {

const std::string kHelper = HTTPDL_DOWNLOAD_HELPER;

std::vector<std::string> HelperArgs(const std::string& url, const std::string& dir, const std::string& state,
                                    int connections, std::int64_t min_split) {
  return {kHelper, url, dir, "file.bin", state, std::to_string(connections), std::to_string(min_split)};
}

// The path after "done " in the helper's output, or "".
std::string DonePath(const std::string& out) {
  auto at = out.rfind("done ");
  if (at == std::string::npos) return "";
  std::string p = out.substr(at + 5);
  while (!p.empty() && p.back() == '\n') p.pop_back();
  return p;
}

// Killed with SIGKILL at a random moment, then started again on the resume
// state it left, a download still ends with the right bytes. Four lanes run
// side by side, five rounds each.
TEST_F(TransferTest, KilledAtAnyMomentResumesToTheRightBytes) {
  constexpr int kLanes = 4, kRounds = 5;
  std::vector<Body> bodies;
  for (int lane = 0; lane < kLanes; lane++) {
    bodies.push_back(Body::Generated(100 + lane, 4 * kMiB + 12345));
    srv_.Serve("/k" + std::to_string(lane), {.body = bodies.back(), .etag = "\"k\"", .rate = 2 * kMiB});
  }
  const std::uint32_t seed = testing::Seed();
  std::vector<std::jthread> lanes;
  std::atomic<int> killed_midway{0};
  for (int lane = 0; lane < kLanes; lane++) {
    lanes.emplace_back([&, lane] {
      std::mt19937 rng(seed + static_cast<std::uint32_t>(lane));
      std::uniform_int_distribution<int> delay_ms(20, 450);
      for (int round = 0; round < kRounds; round++) {
        SCOPED_TRACE(base::Sprintf("lane %d round %d", lane, round));
        const std::string tag = base::Sprintf("%d-%d", lane, round);
        const std::string dir = In(tag), state = In(tag + ".state"), log = In(tag + ".log");
        auto args = HelperArgs(srv_.URL("/k" + std::to_string(lane)), dir, state, 4, 256 << 10);
        auto first = testing::Process::Spawn(args, {.output = log});
        ASSERT_TRUE(first) << first.error().Text();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));  // the random moment
        ::kill((*first)->Pid(), SIGKILL);
        auto code = (*first)->Wait(10s);
        ASSERT_TRUE(code);
        if (*code != 0) {
          killed_midway++;
          auto second = testing::Process::Spawn(args, {.output = log});
          ASSERT_TRUE(second) << second.error().Text();
          auto code2 = (*second)->Wait(20s);
          ASSERT_TRUE(code2);
          ASSERT_EQ(*code2, 0) << testing::ReadFile(log).value_or("");
        }
        const std::string path = DonePath(testing::ReadFile(log).value_or(""));
        ASSERT_FALSE(path.empty()) << testing::ReadFile(log).value_or("");
        EXPECT_EQ(Sha(path), bodies[static_cast<std::size_t>(lane)].Sha256());
      }
    });
  }
  lanes.clear();
  EXPECT_GT(killed_midway.load(), kLanes * kRounds / 2);
}

struct ChildResult {
  int status = -1;
  std::string out;
};

// Runs the helper after `setup` has run in the child, bounded in time.
ChildResult RunHelper(const std::vector<std::string>& args, const std::string& log,
                      const std::function<void()>& setup) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = ::fork();
  if (pid == 0) {
    setup();
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out);
  ChildResult r;
  auto give_up = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < give_up) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (r.status < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  r.out = testing::ReadFile(log).value_or("");
  return r;
}

// With a file-size limit and SIGXFSZ ignored, writes past the limit fail with EFBIG.
ChildResult RunLimited(const std::vector<std::string>& args, rlim_t limit, const std::string& log) {
  return RunHelper(args, log, [limit] {
    rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    ::signal(SIGXFSZ, SIG_IGN);
  });
}

// One system call fails with err in the child (even for root), everything else is allowed.
void Refuse(int nr, int err) {
  const auto call = static_cast<std::uint32_t>(nr);
  const auto answer = static_cast<std::uint32_t>(SECCOMP_RET_ERRNO | (err & SECCOMP_RET_DATA));
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, answer),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
    ::_exit(126);
}

// A file-size limit makes the partial file unwritable: "disk.write" at once, no retries.
TEST_F(TransferTest, FileSizeLimitGivesDiskWriteWithoutRetries) {
  const Body body = Body::Generated(30, 2 * kMiB);
  srv_.Serve("/sized.bin", {.body = body});
  // No length: the file grows as it is written, up to the limit.
  srv_.Serve("/open.bin", {.body = body, .ranges = false, .framing = testing::Framing::kClose});
  struct Case {
    const char* path;
    std::uint64_t requests;  // the probe, then the one body request
  };
  const Case cases[] = {{"/sized.bin", 1}, {"/open.bin", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string tag = std::string(c.path + 1);
    ChildResult r = RunLimited(HelperArgs(srv_.URL(c.path), In(tag), In(tag + ".state"), 4, kDefaultMinSplit),
                               512 << 10, In(tag + ".log"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("error disk.write"), std::string::npos) << r.out;
    EXPECT_EQ(srv_.RequestCount(c.path), c.requests);
  }
}

// A partial file whose mode cannot be set is reported as that, not as a truncate.
TEST_F(TransferTest, FailedChmodIsReportedAsChmod) {
  const Body body = Body::Generated(31, 256 << 10);
  srv_.Serve("/mode.bin", {.body = body, .etag = "\"m\""});
  // A stored state with its path, so that the helper reserves no name; it has no
  // partial file, so the transfer creates one.
  const std::string path = In("mode/file.bin"), state = In("mode.state");
  std::filesystem::create_directories(In("mode"));
  const std::string url = srv_.URL("/mode.bin");
  const std::string text = base::Sprintf(
      R"({"path":%s,"http":{"version":1,"url":%s,"size":%d,"etag":"\"m\"","ranges":[{"start":0,"end":%d,"done":0}]}})",
      base::DumpJSON(base::Json(path)), base::DumpJSON(base::Json(url)), body.Size(), body.Size());
  ASSERT_FALSE(base::WriteFile(state, text, 0644));
  ChildResult r =
      RunHelper(HelperArgs(url, In("mode"), state, 1, kDefaultMinSplit), In("mode.log"), [] { Refuse(__NR_fchmod, EPERM); });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("error disk.write"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("chmod " + path + ".wendpart"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("truncate"), std::string::npos) << r.out;
}

// The partial file's space is taken before any body is fetched: a full disk fails at once;
// a file system that cannot allocate gets a file of the length alone, and the download goes on.
TEST_F(TransferTest, PartialFileSpaceIsTakenFirst) {
  struct statfs fs {};
  if (::statfs(dir_.Path().c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC)
    GTEST_SKIP() << "in memory the room is checked and the pages are taken as they are written";
  const Body body = Body::Generated(32, 2 * kMiB);
  struct Case {
    const char* name;
    int err;
    int status;
  };
  const Case cases[] = {{"full", ENOSPC, 1}, {"unsupported", EOPNOTSUPP, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/") + c.name + ".bin";
    srv_.Serve(path, {.body = body});
    const int err = c.err;
    ChildResult r = RunHelper(HelperArgs(srv_.URL(path), In(c.name), In(std::string(c.name) + ".state"), 2, kMiB),
                              In(std::string(c.name) + ".log"), [err] { Refuse(__NR_fallocate, err); });
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.status != 0) {
      EXPECT_EQ(srv_.RequestCount(path), 1u) << "the probe alone";
      EXPECT_NE(r.out.find("error disk.write"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("allocate"), std::string::npos) << r.out;
    } else {
      const std::string done = DonePath(r.out);
      ASSERT_FALSE(done.empty()) << r.out;
      EXPECT_EQ(Sha(done), body.Sha256()) << "the file, written into a sparse one";
    }
  }
}

}  // namespace
}  // namespace wendloft::httpdl
