/*
 * Starts child processes through posix_spawn, waits for them with deadlines, and offers loopback
 * port helpers. SpawnRaw is the common launch step: Process keeps a long-running child and reaps
 * it through Reap, while RunProgram collects a child's output through two pipes and reaps it
 * itself. Both turn the wait status into one number with DecodeStatus. Deadlines use the steady
 * clock, so changes to the system time do not move them.
 */
#include "testing/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/format.h"

extern char** environ;

namespace wendloft::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Ties the init and destroy calls of the spawn actions to a scope, so that early error returns
// release them too.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

base::Result<pid_t> SpawnRaw(const std::vector<std::string>& argv, posix_spawn_file_actions_t* fa) {
  if (argv.empty()) return base::Fail(base::New("testing: spawn: empty argument vector"));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow from argv, which outlives the spawn call; the cast only meets the char*
  // signature, as posix_spawn does not write to the strings.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const bool has_slash = argv[0].find('/') != std::string::npos;
  int rc = has_slash ? posix_spawn(&pid, args[0], fa, nullptr, args.data(), environ)
                     : posix_spawnp(&pid, args[0], fa, nullptr, args.data(), environ);
  // Kept apart from other failures so that callers can recognise a missing program with base::Is
  // and skip a test.
  if (rc == ENOENT) {
    return base::Fail(base::Errorf("testing: spawn %q: %w", argv[0], ErrNotInstalled));
  }
  if (rc != 0) return base::Fail(base::Errorf("testing: spawn %q: %s", argv[0], std::strerror(rc)));
  return pid;
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell convention: a child ended by SIGTERM (15) gives 143, one ended by SIGKILL
  // (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

base::Result<std::unique_ptr<Process>> Process::Spawn(const std::vector<std::string>& argv,
                                                      const SpawnOptions& opts) {
  FileActions fa;
  const std::string out = opts.output.empty() ? std::string("/dev/null") : opts.output.string();
  posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(fa.get(), 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must come after the open of descriptor 1: stderr then shares its file description, and both
  // streams append to the same file.
  posix_spawn_file_actions_adddup2(fa.get(), 1, 2);
  auto pid = SpawnRaw(argv, fa.get());
  if (!pid) return base::Fail(pid.error());
  return std::unique_ptr<Process>(new Process(*pid));
}

Process::~Process() { Stop(); }

bool Process::Reap(bool block) {
  // Once a child is reaped its pid may go to another process, so the stored code answers from then
  // on and the pid is not waited for again.
  if (exit_) return true;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_) {
      exit_ = DecodeStatus(status);
      return true;
    }
    // Only a WNOHANG call returns 0: the child exists but has not ended.
    if (r == 0) return false;
    if (errno == EINTR) continue;
    exit_ = -1;  // not our child any more; nothing left to reap
    return true;
  }
}

bool Process::Running() { return !Reap(false); }

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Checked before the deadline, so a zero timeout still polls once.
    if (Reap(false)) return exit_;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int Process::Stop(std::chrono::milliseconds grace) {
  // Also makes repeated calls harmless: after the first one the stored code is returned and no
  // signal is sent to a pid that may have been reused.
  if (Reap(false)) return *exit_;
  ::kill(pid_, SIGTERM);
  if (auto code = Wait(grace)) return *code;
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught or ignored, so this blocks until the kernel has ended the child, and
  // exit_ is set afterwards.
  Reap(true);
  return *exit_;
}

base::Result<RunResult> RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes on 1
  // and 2 do not carry the flag and stay open there.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    return base::Fail(base::Errorf("testing: pipe: %s", std::strerror(errno)));
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Saved first because the close calls may overwrite errno.
    int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return base::Fail(base::Errorf("testing: pipe: %s", std::strerror(e)));
  }
  FileActions fa;
  posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(fa.get(), out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(fa.get(), err_pipe[1], 2);
  auto pid = SpawnRaw(argv, fa.get());
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent's write ends are closed by now in either case; if they stayed open, the reads below
  // would never see end of file.
  if (!pid) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return base::Fail(pid.error());
  }

  RunResult res;
  const auto deadline = Clock::now() + timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&res.out, &res.err};
  int open_fds = 2;
  char buf[65536];
  // Both pipes are polled together, since a child blocked on a full stderr pipe would never finish
  // if only stdout were being read.
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast truncates, so less than 1 ms left counts as expired. The child is not reaped yet,
    // so its pid still belongs to it when the kill is sent.
    if (left.count() <= 0) {
      if (!res.timed_out) {
        res.timed_out = true;
        ::kill(*pid, SIGKILL);
      }
      left = std::chrono::milliseconds(1000);  // drain what is left after the kill
    }
    int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A whole second of silence after the kill: some other process, such as a grandchild, may
    // still hold a pipe open, so end of file is not waited for.
    if (n == 0 && res.timed_out) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  // Pipes closed: the child has ended or closed its outputs; bound the wait all the same.
  for (;;) {
    pid_t r = ::waitpid(*pid, &status, WNOHANG);
    if (r == *pid) break;
    if (r < 0 && errno != EINTR) return base::Fail(base::Errorf("testing: waitpid: %s", std::strerror(errno)));
    // Reached when the child closed its outputs but runs on; the timed_out test avoids a second
    // kill.
    if (Clock::now() >= deadline && !res.timed_out) {
      res.timed_out = true;
      ::kill(*pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  res.exit_code = DecodeStatus(status);
  return res;
}

namespace {

// A TCP socket bound to an ephemeral loopback port (no SO_REUSEADDR, so no one else binds it).
base::Error BindLoopback(int& fd, int& port) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Errorf("testing: socket: %s", std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int e = errno;
    ::close(fd);
    fd = -1;
    return base::Errorf("testing: free port: %s", std::strerror(e));
  }
  port = ntohs(addr.sin_port);
  return {};
}

}  // namespace

base::Result<int> FreePort() {
  int fd = -1, port = 0;
  // A base::Error that tests true is a failure; success is the empty value.
  if (base::Error err = BindLoopback(fd, port)) return base::Fail(err);
  ::close(fd);
  return port;
}

base::Result<RefusingPort> RefusingPort::Open() {
  int fd = -1, port = 0;
  if (base::Error err = BindLoopback(fd, port)) return base::Fail(err);
  // Ownership of the descriptor passes to the object; a move leaves -1 behind, so it is closed
  // once.
  return RefusingPort(fd, port);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

base::Error WaitForPort(int port, std::chrono::milliseconds timeout, Process* proc) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // A new socket for each try, because a socket whose connect failed cannot be portably reused.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return base::Errorf("testing: socket: %s", std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
    if (rc == 0) return {};
    // Tested after the connect and before the deadline, so a server that died at startup is
    // reported as such rather than as a timeout.
    if (proc != nullptr && !proc->Running()) {
      return base::Errorf("testing: process ended before port %d accepted", port);
    }
    if (Clock::now() >= deadline) {
      return base::Errorf("testing: port %d did not accept within %v", port, timeout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (cond()) return true;
    // Asked once more, as cond may have become true since the check above.
    if (Clock::now() >= deadline) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace wendloft::testing
