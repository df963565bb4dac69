// Times Programs::Path for an installed program of 1 KiB and one of 100 MiB
// (the goal: under 20 µs a call, the two within 2x of each other, since the
// lookup reads the small record and never hashes the program).
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/file.h"
#include "toolchain/programs.h"

namespace {

using namespace wendloft;
using Clock = std::chrono::steady_clock;

// Installs a program of the size by hand, as a commit leaves it; the per-call time of Path.
double timePath(toolchain::Programs& store, const std::string& root, std::int64_t size, char digit) {
  toolchain::Program p{.Name = "tool", .URL = "https://unused.invalid/tool", .SHA256 = std::string(64, digit)};
  const std::string version = root + "/tool/" + std::string(16, digit);
  (void)base::MakeDirs(version, 0755);
  const std::string program = version + "/tool";
  (void)base::WriteFile(program, std::string(static_cast<std::size_t>(size), 'x'), 0755);
  struct stat sb {};
  ::lstat(program.c_str(), &sb);
  const toolchain::programFile rec{.sha256 = p.SHA256, .file = "tool", .size = sb.st_size,
                                   .modTime = sb.st_mtim.tv_sec * 1'000'000'000LL + sb.st_mtim.tv_nsec};
  (void)base::WriteFile(version + "/.verified.json", toolchain::recordText(rec), 0644);
  if (!store.Path(p)) {
    std::fprintf(stderr, "the program does not check out\n");
    std::exit(1);
  }
  constexpr int kCalls = 20000;
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; i++)
    if (!store.Path(p)) std::exit(1);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kCalls;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/toolchain-path-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::string root = tmpl;
  auto m = toolchain::Manager::New({.dir = root + "/tools"});
  auto store = m->Programs(root + "/bin");
  const double small = timePath(*store, root + "/bin", 1024, 'a');
  const double large = timePath(*store, root + "/bin", std::int64_t{100} << 20, 'b');
  std::printf("Path: 1 KiB program %.2f us/call, 100 MiB program %.2f us/call, ratio %.2f (goal: < 20 us, < 2x)\n",
              small, large, large / small);
  store.reset();
  m.reset();
  (void)base::RemoveAll(root);
  return 0;
}
