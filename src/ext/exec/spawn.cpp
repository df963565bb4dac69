#include "ext/exec/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/sched.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "base/file.h"
#include "base/format.h"

namespace wendloft::exec {
namespace {

constexpr char kResumed[] = "resumed";
constexpr std::size_t kResumedLen = sizeof kResumed - 1;

// Failure stages the child reports.
enum : int { kStageSetup = 0, kStageChdir = 1, kStageExec = 2 };

// What the child reads, made before it exists: after the clone it may not allocate.
struct Launch {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* dir;  // null: stay
  int fds[3];
  int hold;
  int status;
  int cgroup;
  pid_t parent;
};

// The kernel's sigaction record (the same layout on x86-64 and arm64).
struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  unsigned long mask;
};

// Everything from here to exec runs in the child, a copy of the spawner thread made
// by a raw clone: plain system calls only, no sanitizer hooks, no allocation, no locks.
#define WL_CHILD_CODE __attribute__((noinline, no_sanitize("address", "thread", "undefined")))

[[noreturn]] WL_CHILD_CODE void ChildExit(int code) {
  for (;;) syscall(SYS_exit_group, code);
}

[[noreturn]] WL_CHILD_CODE void ChildFail(const Launch& l, int stage, int e) {
  int msg[2] = {stage, e};
  syscall(SYS_write, l.status, msg, sizeof msg);
  ChildExit(127);
}

[[noreturn]] WL_CHILD_CODE void ChildMain(const Launch& l) {
  // Every signal to its default while all are still blocked (the spawner blocks them).
  KernelSigaction dfl{};
  for (int sig = 1; sig <= 64; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof(unsigned long));
  }
  if (syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) ChildFail(l, kStageSetup, errno);
  // The parent may have ended before the line above: then nobody would kill this child.
  if (syscall(SYS_getppid) != l.parent) ChildExit(127);
  syscall(SYS_setpgid, 0, 0);
  unsigned long none = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);

  // Held until the parent has contained this process.
  char buf[kResumedLen];
  std::size_t got = 0;
  while (got < kResumedLen) {
    long n = syscall(SYS_read, l.hold, buf + got, kResumedLen - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      ChildExit(127);
    }
  }
  for (std::size_t i = 0; i < kResumedLen; ++i)
    if (buf[i] != kResumed[i]) ChildExit(127);
  syscall(SYS_close, l.hold);

  if (l.dir != nullptr && syscall(SYS_chdir, l.dir) != 0) ChildFail(l, kStageChdir, errno);
  for (int i = 0; i < 3; ++i)
    if (syscall(SYS_dup3, l.fds[i], i, 0) < 0) ChildFail(l, kStageSetup, errno);
  // Only 0, 1 and 2 reach the program.
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    struct rlimit lim{};
    long top = 65536;
    if (syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &lim) == 0 && lim.rlim_cur < 65536)
      top = static_cast<long>(lim.rlim_cur);
    for (long fd = 3; fd < top; ++fd) syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
  }
  syscall(SYS_execve, l.path, l.argv, l.envp);
  ChildFail(l, kStageExec, errno);
}

// Makes the child; the child never returns from here.
WL_CHILD_CODE Started Clone(const Launch& l) {
  Started s;
  if (l.cgroup >= 0) {
    struct clone_args args {};
    args.flags = CLONE_INTO_CGROUP;
    args.exit_signal = SIGCHLD;
    args.cgroup = static_cast<unsigned>(l.cgroup);
    long r = syscall(SYS_clone3, &args, sizeof args);
    if (r == 0) ChildMain(l);
    if (r < 0) {
      s.err = errno;
      s.cgroup_refused = true;
    } else {
      s.pid = static_cast<pid_t>(r);
    }
    return s;
  }
  // A plain fork, without the library's fork handlers.
  long r = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (r == 0) ChildMain(l);
  if (r < 0)
    s.err = errno;
  else
    s.pid = static_cast<pid_t>(r);
  return s;
}

}  // namespace

struct Spawner::Request {
  const Launch* launch;
  Started out;
  bool done = false;
};

Spawner::Spawner() : thread_([this](std::stop_token stop) { Loop(std::move(stop)); }) {}

Spawner::~Spawner() {
  thread_.request_stop();
  thread_.join();
}

void Spawner::Loop(std::stop_token stop) {
  // Signals go to other threads; the children start with all of them blocked.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  pthread_setname_np(pthread_self(), "exec-spawner");
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, stop, [this] { return !queue_.empty(); });
    if (queue_.empty()) return;  // stop requested
    Request* r = queue_.front();
    queue_.pop_front();
    r->out = Clone(*r->launch);
    r->done = true;
    cv_.notify_all();
  }
}

Started Spawner::Spawn(const Command& c) {
  std::vector<char*> argv, envp;
  argv.reserve(c.argv.size() + 1);
  for (const auto& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  envp.reserve(c.env.size() + 1);
  for (const auto& e : c.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Launch l{.path = c.path.c_str(),
           .argv = argv.data(),
           .envp = envp.data(),
           .dir = c.dir.empty() ? nullptr : c.dir.c_str(),
           .fds = {c.in, c.out, c.err},
           .hold = c.hold,
           .status = c.status,
           .cgroup = c.cgroup,
           .parent = getpid()};
  Request r{.launch = &l, .out = {}};
  std::unique_lock lock(mu_);
  queue_.push_back(&r);
  cv_.notify_all();
  cv_.wait(lock, [&r] { return r.done; });
  return r.out;
}

base::Error SysFailure(std::string_view op, int errno_value) {
  std::string text(op);
  text.append(": ").append(base::ErrnoText(errno_value));
  return base::WithPayload(std::move(text), std::make_shared<base::SysError>(errno_value));
}

base::Result<int> HighFd(int fd) {
  if (fd >= 3) return fd;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int e = errno;
  close(fd);
  if (high < 0) return base::Fail(SysFailure("fcntl", e));
  return high;
}

base::Error Resume(int hold) {
  std::size_t sent = 0;
  while (sent < kResumedLen) {
    ssize_t n = send(hold, kResumed + sent, kResumedLen - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysFailure("write", errno);
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

base::Error ExecResult(int status, const Command& c) {
  int msg[2];
  std::size_t got = 0;
  for (;;) {
    ssize_t n = read(status, reinterpret_cast<char*>(msg) + got, sizeof msg - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysFailure("read", errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got == sizeof msg) break;
  }
  if (got == 0) return {};  // closed by exec (or the child ended before it got that far)
  if (got != sizeof msg) return base::New("the child failed before it ran the program");
  switch (msg[0]) {
    case kStageChdir:
      return base::PathError("chdir", c.dir, msg[1]);
    case kStageExec:
      return base::PathError("exec", c.path, msg[1]);
    default:
      return SysFailure("setting up the child", msg[1]);
  }
}

}  // namespace wendloft::exec
