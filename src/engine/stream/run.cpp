/*
 * Spawns a child with its stdout and stderr on one pipe, reads that pipe to its end, then waits
 * for the exit and turns it into success or an error. A context callback may kill the child
 * meanwhile, so the mutex and the reaped flag decide whether its pid may still be signalled.
 */
#include "engine/stream/run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/file.h"
#include "base/format.h"

extern char** environ;

namespace wendloft::stream {

base::Error runProgram(const base::Context& ctx, const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) return base::New("stream: nothing to run");
  if (ctx.Err()) return ctx.Cause();
  // posix_spawn wants mutable char pointers ending with a null one; store owns the copies they
  // point into.
  std::vector<std::string> store = argv;
  std::vector<char*> args;
  for (std::string& a : store) args.push_back(a.data());
  args.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::PathError("pipe", argv[0], errno);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return base::PathError("run", argv[0], rc);
  }

  // The child stays unreaped (its pid cannot be reused) until reaped is set.
  std::mutex mu;
  bool reaped = false;
  base::AfterFuncStop stop = base::AfterFunc(ctx, [&] {
    std::lock_guard lock(mu);
    if (!reaped) ::kill(pid, SIGKILL);
  });

  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Trimming only past 128 KiB, back to 64 KiB, avoids shifting the buffer on each read once it
    // is full.
    if (out.size() > 2 * kMaxRunOutput) out.erase(0, out.size() - kMaxRunOutput);
  }
  ::close(fds[0]);
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child a zombie, which reserves its pid until the
  // flag is set under the lock.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(mu);
    reaped = true;
  }
  stop.StopAndWait();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out.size() > kMaxRunOutput) out.erase(0, out.size() - kMaxRunOutput);
  if (output) *output = std::move(out);
  // Checked before the status, so a child killed for the context reports the cause and not its
  // signal.
  if (ctx.Err()) return ctx.Cause();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return base::Errorf("exit status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return base::Errorf("signal: %s", std::string(::strsignal(WTERMSIG(status))));
  return base::New("the program ended abnormally");
}

}  // namespace wendloft::stream
