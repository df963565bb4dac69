/*
 * Holds a program and its descendants together so that they can be signalled and ended as one.
 * ProbeCgroup yields a folder fit to be the base for Tree::New, which makes the tree's own cgroup
 * in it; without one, the tree rests on the process group alone. The child is started first, then
 * Attach records its process group and only afterwards resumes it. Kill tries the cgroup and falls
 * back to the process group, while Close ends both and is final. The mutex keeps these steps from
 * interleaving, and closed_ turns later calls away.
 */
#include "ext/exec/tree.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/format.h"
#include "ext/exec/spawn.h"

namespace wendloft::exec {
namespace {

// How long closing waits for the killed processes of a cgroup to be gone.
constexpr std::chrono::seconds kEmptyWait{2};

// Names the probe groups of this process.
std::atomic<int> probe_seq{0};

// A mountinfo path with its octal escapes ("\040" for a space) decoded.
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Needs three characters after the backslash. For "\040" v goes 0, 4, 32, which is a space;
    // with a digit outside 0 to 7 the backslash is copied as it stands and the scan goes on behind
    // it.
    if (s[i] == '\\' && i + 3 < s.size()) {
      int v = 0;
      bool ok = true;
      for (std::size_t k = 1; k <= 3; ++k) {
        char c = s[i + k];
        if (c < '0' || c > '7') ok = false;
        v = v * 8 + (c - '0');
      }
      if (ok) {
        out.push_back(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The views point into text, so its buffer must outlive them. A final newline adds no empty line,
// but an empty line in the middle is kept.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    lines.push_back(line);
  }
  return lines;
}

// Counts from 0 and splits at single spaces: field 3 of "36 35 0:30 /a /mnt" is "/a". A line with
// too few fields gives an empty view.
std::string_view Field(std::string_view line, int n) {
  for (int i = 0; i < n; ++i) {
    std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return {};
    line.remove_prefix(sp + 1);
  }
  return line.substr(0, line.find(' '));
}

// The file must exist already, as nothing is created here. A partial write counts as failure.
bool WriteText(int dir_fd, const char* name, std::string_view text) {
  int fd = openat(dir_fd, name, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Reads a small file of a cgroup folder.
std::string ReadText(int dir_fd, const char* name) {
  // A file that cannot be opened and an empty one both give "", which Kill takes as a cue to use
  // the process group.
  std::string out;
  int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

// Waits, bounded, until no live process is left in the cgroup.
void AwaitEmpty(int dir_fd) {
  int fd = openat(dir_fd, "cgroup.events", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  auto until = std::chrono::steady_clock::now() + kEmptyWait;
  for (;;) {
    char buf[256];
    // Reads from offset 0 each round, before any poll, so a group that is already empty costs no
    // wait. The time left is worked out anew each round, so wake-ups and EINTR do not extend the
    // bound.
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n < 0) break;
    std::string_view events(buf, static_cast<std::size_t>(n));
    if (events.find("populated 0") != std::string_view::npos) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // The file signals a change of its content with POLLPRI.
    pollfd p{.fd = fd, .events = POLLPRI, .revents = 0};
    if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
  }
  close(fd);
}

}  // namespace

base::Result<std::string> ProbeCgroup() {
  auto self = base::ReadFile("/proc/self/cgroup", 1 << 16);
  if (!self) return base::Fail(self.error());
  std::string_view rel;
  for (std::string_view line : SplitLines(*self))
    if (line.starts_with("0::")) rel = line.substr(3);
  if (rel.empty()) return base::Fail(base::New("this process is in no cgroup v2 group"));

  auto mounts = base::ReadFile("/proc/self/mountinfo", 1 << 20);
  if (!mounts) return base::Fail(mounts.error());
  std::string dir;
  for (std::string_view line : SplitLines(*mounts)) {
    std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos || Field(line.substr(dash + 3), 0) != "cgroup2") continue;
    std::string root = Unescape(Field(line, 3));
    std::string point = Unescape(Field(line, 4));
    std::string_view inside = rel;
    if (root != "/") {
      // The mount may show only a part of the hierarchy. With root "/a" and mount point "/mnt",
      // group "/a/b" becomes "/mnt/b"; group "/ab" shares the prefix but not the path component,
      // so the mount is passed over.
      if (!inside.starts_with(root) || (inside.size() > root.size() && inside[root.size()] != '/')) continue;
      inside.remove_prefix(root.size());
    }
    dir = point;
    if (inside != "/") dir.append(inside);
    break;
  }
  if (dir.empty()) return base::Fail(base::New("no cgroup v2 file system holds this process's group"));

  std::string probe =
      base::Sprintf("%s/wendloft-probe-%d-%d", dir, static_cast<int>(getpid()), probe_seq.fetch_add(1));
  if (mkdir(probe.c_str(), 0755) != 0 && errno != EEXIST) return base::Fail(base::PathError("mkdir", probe, errno));
  // Looks inside a child group because the root cgroup has no cgroup.kill. The answers are taken
  // before the rmdir, so the probe folder is removed whichever way they turn out.
  bool can_kill = access((probe + "/cgroup.kill").c_str(), W_OK) == 0;
  // Placing a process in a child group also needs write access to cgroup.procs in the common
  // ancestor, which is this folder.
  bool can_move = access((dir + "/cgroup.procs").c_str(), W_OK) == 0;
  rmdir(probe.c_str());
  if (!can_kill) return base::Fail(base::Errorf("%s has no cgroup.kill", dir));
  if (!can_move) return base::Fail(base::Errorf("%s/cgroup.procs is not writable", dir));
  return dir;
}

base::Result<std::unique_ptr<Tree>> Tree::New(const std::string& cgroup_base, const std::string& name) {
  std::unique_ptr<Tree> t(new Tree);
  if (cgroup_base.empty()) return t;
  std::string dir = cgroup_base + "/" + name;
  // A folder that exists already is an error too, so a tree does not take over a group it did not
  // make.
  if (mkdir(dir.c_str(), 0755) != 0)
    return base::Fail(base::Errorf("exec: create group: %w", base::PathError("mkdir", dir, errno)));
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, since rmdir may overwrite errno.
    int e = errno;
    rmdir(dir.c_str());
    return base::Fail(base::Errorf("exec: create group: %w", base::PathError("open", dir, e)));
  }
  // On failure HighFd has closed fd itself, so only the folder is left to undo. The members are
  // set after the last step that can fail.
  auto high = HighFd(fd);
  if (!high) {
    rmdir(dir.c_str());
    return base::Fail(base::Errorf("exec: create group: %w", high.error()));
  }
  t->cg_fd_ = *high;
  t->cg_dir_ = std::move(dir);
  return t;
}

Tree::~Tree() { Close(); }

void Tree::DropCgroup() {
  std::lock_guard lock(mu_);
  if (cg_fd_ < 0) return;
  close(cg_fd_);
  rmdir(cg_dir_.c_str());
  // With -1 here, Kill and Close go by the process group alone, and CgroupFd tells the next start
  // to use no cgroup.
  cg_fd_ = -1;
  cg_dir_.clear();
}

base::Error Tree::Attach(pid_t pid, int hold) {
  {
    // The closed check and the recording of pgid_ share one lock, so Close either sees the group
    // and kills it or makes this call fail.
    std::lock_guard lock(mu_);
    if (closed_) return base::New("setpgid: the tree is closed");
    // The child makes its group too; whichever runs first wins. ESRCH: it has ended already.
    if (setpgid(pid, pid) != 0 && errno != ESRCH) return base::Errorf("setpgid: %w", SysFailure("setpgid", errno));
    pgid_ = pid;
  }
  // Resumed only once contained, so whatever the program starts is born inside the group. The lock
  // is released by now, so a slow send does not hold up Kill or Close.
  if (auto err = Resume(hold)) return base::Errorf("resume process: %w", err);
  return {};
}

void Tree::Kill(int sig) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  if (cg_fd_ >= 0) {
    // One write kills the whole cgroup, including processes that left the process group. If it
    // fails, procs stays empty and the process group gets the signal instead.
    if (sig == SIGKILL && WriteText(cg_fd_, "cgroup.kill", "1")) return;
    std::string procs = sig == SIGKILL ? std::string() : ReadText(cg_fd_, "cgroup.procs");
    if (!procs.empty()) {
      for (std::string_view line : SplitLines(procs)) {
        int pid = 0;
        auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
        // A pid of 0 must be skipped, because kill(0, sig) would signal this process's own group.
        if (ec == std::errc() && pid > 0) kill(pid, sig);
      }
      return;
    }
  }
  // The group leader's pid stays ours until it is reaped, so the group id cannot be reused.
  if (pgid_ > 0) kill(-pgid_, sig);
}

void Tree::Close() {
  int fd = -1;
  std::string dir;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (pgid_ > 0) kill(-pgid_, SIGKILL);
    closed_ = true;
    // Moves the cgroup out of the object so that the wait below, up to kEmptyWait, runs without
    // the lock. A second caller returns at once, even while the first still waits.
    fd = cg_fd_;
    dir = std::move(cg_dir_);
    cg_fd_ = -1;
  }
  if (fd < 0) return;
  WriteText(fd, "cgroup.kill", "1");
  // A cgroup with live processes cannot be removed, so the wait has to come before the rmdir.
  AwaitEmpty(fd);
  close(fd);
  rmdir(dir.c_str());
}

}  // namespace wendloft::exec
