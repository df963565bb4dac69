// Downloads the same files from one loopback server with the segmented engine,
// aria2c and curl, each in a child process of its own, and prints wall time,
// CPU time (user + system of the child) and the ratios the engine aims for:
//
//   unthrottled 1 GiB: engine wall <= 1.1 x curl's and below aria2c's;
//                      engine CPU per GiB below aria2c's;
//   4 MiB/s per connection: 8 connections >= 7.5 x one connection's rate
//                      and >= aria2c's rate with 8 connections.
//
//   http_bench [--runs N] [--dir DIR]     (the benchmark)
//   http_bench --engine URL PATH CONNS    (one download; used by the benchmark)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "engine/httpdl/client.h"
#include "engine/httpdl/transfer.h"
#include "testing/body.h"
#include "testing/http_server.h"

using namespace wendloft;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kGiB = 1 << 30;

// Runs in the child process. Its return value becomes the exit code that Measure reads, so both a
// failed start and a failed download must give non-zero.
int EngineMain(const std::string& url, const std::string& path, int conns) {
  httpdl::Options opts;
  opts.Proxy = [](const base::URL&) -> base::Result<std::optional<base::URL>> { return std::nullopt; };
  auto client = httpdl::New(opts);
  auto t = client->Start(base::Background(), httpdl::Request{.URL = url, .Path = path, .Connections = conns});
  if (!t) {
    std::fprintf(stderr, "start: %s\n", t.error().Text().c_str());
    return 1;
  }
  if (base::Error err = (*t)->Wait()) {
    std::fprintf(stderr, "download: %s\n", err.Text().c_str());
    return 1;
  }
  return 0;
}

struct Run {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds of the child
  bool ok = false;
};

Run Measure(const std::vector<std::string>& argv) {
  // execvp wants a null-terminated array of char pointers. These point into the strings of argv,
  // which outlive the call, and are built before the fork so that the child has nothing left to
  // allocate.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The clock starts before the fork, so process start-up counts in the wall time of every tool
  // alike.
  auto start = std::chrono::steady_clock::now();
  // The child only calls execvp and, if that fails, _exit with 127, which the parent sees as a
  // failed run. _exit also keeps the child from flushing a copy of the parent's buffered output.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  // wait4 fills in the usage of this one child, so the CPU time the loopback server spends in the
  // parent is not charged to the tool.
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  Run r;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  r.cpu = secs(ru.ru_utime) + secs(ru.ru_stime);
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// A program under test: argv builds its full command line for one URL and output path, with the
// program to execute first.
struct Tool {
  std::string name;
  std::function<std::vector<std::string>(const std::string& url, const std::string& path)> argv;
};

// The median run by wall time of `runs` downloads; the output must have `size` bytes.
Run Median(const Tool& tool, const std::string& url, const fs::path& out, std::uint64_t size, int runs,
           const std::string& sha = "") {
  std::vector<Run> all;
  for (int i = 0; i < runs; i++) {
    std::error_code ec;
    // Each run starts with an empty output folder, so no tool finds a finished file or resume data
    // from the run before.
    fs::remove_all(out.parent_path(), ec);
    fs::create_directories(out.parent_path());
    Run r = Measure(tool.argv(url, out.string()));
    // If the file is missing, file_size returns its error value, which does not match the size
    // either, so the run fails without an exception.
    if (r.ok && fs::file_size(out, ec) != size) r.ok = false;
    // Only the first run is hashed, and only when a sum is given; the others are checked by size.
    // Hashing comes after Measure, so it adds nothing to the times.
    if (r.ok && i == 0 && !sha.empty()) {
      auto got = testing::FileSha256(out);
      if (!got || *got != sha) {
        std::fprintf(stderr, "%s: wrong bytes\n", tool.name.c_str());
        r.ok = false;
      }
    }
    if (!r.ok) std::fprintf(stderr, "%s: failed\n", tool.name.c_str());
    all.push_back(r);
    fs::remove_all(out.parent_path(), ec);
  }
  // Failed runs stay in the list, so the median can be one of them; Row then marks it FAILED.
  // Three runs give index 1, the middle; two also give index 1, the slower. There must be at least
  // one run.
  std::sort(all.begin(), all.end(), [](const Run& a, const Run& b) { return a.wall < b.wall; });
  return all[all.size() / 2];
}

void Row(const char* name, const Run& r, std::uint64_t size) {
  // CPU time is scaled to a full GiB: for 128 MiB, an eighth of one, the child's seconds are
  // multiplied by 8.
  const double mib = static_cast<double>(size) / kMiB;
  std::printf("  %-34s wall %7.3f s  cpu %7.3f s  %8.1f MiB/s  cpu/GiB %6.3f s%s\n", name, r.wall, r.cpu,
              mib / r.wall, r.cpu / (static_cast<double>(size) / kGiB), r.ok ? "" : "  FAILED");
}

void Goal(const char* what, double value, const char* op, double bound) {
  // Only the first two characters of op are looked at: '<' or '>' sets the direction, and a
  // following '=' lets the bound itself pass.
  bool met = op[0] == '<' ? (op[1] == '=' ? value <= bound : value < bound) : (op[1] == '=' ? value >= bound : value > bound);
  std::printf("  %-52s %7.3f %s %-6.3g %s\n", what, value, op, bound, met ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before everything else: the benchmark starts this same program as its engine
  // child, which must download and exit rather than set up a server of its own.
  if (argc == 5 && std::string(argv[1]) == "--engine") return EngineMain(argv[2], argv[3], std::atoi(argv[4]));
  int runs = 3;
  fs::path dir = fs::temp_directory_path() / ("http_bench." + std::to_string(::getpid()));
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    // At least one run, since Median picks an element from its list of runs.
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--dir") dir = argv[i + 1];
  }
  // The full path of the running program, which the engine tool executes again with --engine.
  const std::string self = fs::canonical("/proc/self/exe").string();

  testing::HttpServer srv;
  if (base::Error err = srv.Start({.threads = 8})) {
    std::fprintf(stderr, "server: %s\n", err.Text().c_str());
    return 1;
  }
  // At 4 MiB/s per connection, 128 MiB over eight connections takes at least 4 s and 32 MiB over
  // one at least 8 s. The ideal ratio of the rates is therefore 8, against a goal of 7.5.
  const std::uint64_t big = kGiB, thr8 = 128 * kMiB, thr1 = 32 * kMiB, rate = 4 * kMiB;
  const testing::Body bigBody = testing::Body::Generated(1, big);
  srv.Serve("/big.bin", {.body = bigBody, .etag = "\"b\""});
  srv.Serve("/t8.bin", {.body = testing::Body::Generated(2, thr8), .etag = "\"t\"", .rate = rate});
  srv.Serve("/t1.bin", {.body = testing::Body::Generated(3, thr1), .etag = "\"t\"", .rate = rate});

  auto engine = [&](int conns) {
    // conns is captured by value because the returned Tool outlives this call; self lives until
    // main ends, so a reference is enough.
    return Tool{"engine", [&self, conns](const std::string& url, const std::string& path) {
                  return std::vector<std::string>{self, "--engine", url, path, std::to_string(conns)};
                }};
  };
  Tool aria{"aria2c", [](const std::string& url, const std::string& path) {
              // aria2c takes the output folder and the file name as separate options, so the path
              // is split.
              fs::path p(path);
              return std::vector<std::string>{"aria2c", "-x8", "-s8", "-k1M", "-q", "--allow-overwrite=true",
                                              "--auto-file-renaming=false", "--summary-interval=0",
                                              "-d", p.parent_path().string(), "-o", p.filename().string(), url};
            }};
  Tool curl{"curl", [](const std::string& url, const std::string& path) {
              return std::vector<std::string>{"curl", "-s", "-o", path, url};
            }};

  std::printf("Loopback server on 127.0.0.1:%d, output under %s, median of %d runs\n\n", srv.Port(),
              dir.c_str(), runs);
  // Median deletes the parent folder of the output around each run, so the file gets an "out"
  // folder of its own below dir.
  const fs::path out = dir / "out" / "file.bin";
  std::printf("Unthrottled, 1 GiB:\n");
  // Only the engine's download is checked against the SHA-256; aria2c and curl are checked by
  // size.
  Run e8 = Median(engine(8), srv.URL("/big.bin"), out, big, runs, bigBody.Sha256());
  Row("engine, 8 connections", e8, big);
  Run a8 = Median(aria, srv.URL("/big.bin"), out, big, runs);
  Row("aria2c -x8 -s8 -k1M", a8, big);
  Run c1 = Median(curl, srv.URL("/big.bin"), out, big, runs);
  Row("curl -o", c1, big);

  std::printf("\nEach connection throttled to 4 MiB/s by the server:\n");
  // The throttled downloads run once each, whatever --runs says.
  Run t8 = Median(engine(8), srv.URL("/t8.bin"), out, thr8, 1);
  Row("engine, 8 connections, 128 MiB", t8, thr8);
  Run t1 = Median(engine(1), srv.URL("/t1.bin"), out, thr1, 1);
  Row("engine, 1 connection, 32 MiB", t1, thr1);
  Run ta = Median(aria, srv.URL("/t8.bin"), out, thr8, 1);
  Row("aria2c -x8 -s8 -k1M, 128 MiB", ta, thr8);

  // Compares rates and not wall times, because the one-connection file is a quarter of the size of
  // the other.
  auto rateOf = [](const Run& r, std::uint64_t size) { return static_cast<double>(size) / r.wall; };
  std::printf("\nGoals:\n");
  Goal("engine wall / curl wall (1 GiB)", e8.wall / c1.wall, "<=", 1.1);
  Goal("engine wall / aria2c wall (1 GiB)", e8.wall / a8.wall, "<", 1.0);
  // Both tools fetched the same 1 GiB, so the plain CPU seconds already are the figures per GiB.
  Goal("engine CPU / aria2c CPU per GiB", e8.cpu / a8.cpu, "<", 1.0);
  Goal("engine 8 connections / 1 connection rate (throttled)", rateOf(t8, thr8) / rateOf(t1, thr1), ">=", 7.5);
  Goal("engine / aria2c rate, 8 connections (throttled)", rateOf(t8, thr8) / rateOf(ta, thr8), ">=", 1.0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  srv.Close();
  // Missed goals and failed downloads show only in the printed text; the exit code is still 0.
  return 0;
}
