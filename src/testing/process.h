// Child processes for tests (run with an argument vector, never a shell), free
// loopback ports and bounded waits.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace wendloft::testing {

// The program a helper needs is not installed; tests GTEST_SKIP on it.
inline const base::Error ErrNotInstalled = base::New("testing: program not installed");

struct SpawnOptions {
  // stdout and stderr go to this file (appended); /dev/null when empty.
  std::filesystem::path output{};
};

// A running child. The destructor stops (SIGTERM, then SIGKILL) and reaps it.
class Process {
 public:
  // argv[0] with a '/' is run as it stands, otherwise looked up in PATH.
  // A program that does not exist gives an error wrapping ErrNotInstalled.
  static base::Result<std::unique_ptr<Process>> Spawn(const std::vector<std::string>& argv,
                                                      const SpawnOptions& opts = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  // Whether the child has not ended yet (reaps it when it has).
  bool Running();
  // Waits up to timeout for the child to end. The exit code, or 128 + signal number
  // when a signal ended it; nullopt when it is still running.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // SIGTERM, up to grace for it to end, then SIGKILL; always reaps. The exit code as Wait.
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

 private:
  explicit Process(pid_t pid) : pid_(pid) {}
  bool Reap(bool block);

  pid_t pid_;
  std::optional<int> exit_;
};

struct RunResult {
  int exit_code = -1;  // 128 + signal number when a signal ended it
  bool timed_out = false;  // killed after the timeout
  std::string out{};
  std::string err{};
};

// Runs a program to its end with stdin from /dev/null, collecting stdout and stderr.
// After timeout the child is killed and timed_out set.
base::Result<RunResult> RunProgram(const std::vector<std::string>& argv,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A TCP port on 127.0.0.1 that was free a moment ago.
base::Result<int> FreePort();

// A loopback port that refuses every connection for as long as this lives: it is
// bound and never listened on, so no other socket can take it meanwhile.
class RefusingPort {
 public:
  static base::Result<RefusingPort> Open();
  RefusingPort(RefusingPort&& o) noexcept : fd_(std::exchange(o.fd_, -1)), port_(o.port_) {}
  RefusingPort& operator=(RefusingPort&&) = delete;
  ~RefusingPort();

  int Port() const { return port_; }

 private:
  RefusingPort(int fd, int port) : fd_(fd), port_(port) {}
  int fd_;
  int port_;
};

// Waits until 127.0.0.1:port accepts a connection, up to timeout. When proc is given,
// its end stops the wait early with an error.
base::Error WaitForPort(int port, std::chrono::milliseconds timeout, Process* proc = nullptr);

// Polls cond every few milliseconds until it holds or timeout passes; returns its last value.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

}  // namespace wendloft::testing
