// The program runner: starts plugin programs as contained child processes with an
// argument vector (never a shell), an allow-listed environment and capped output,
// and ends each program with every process it started.
//
// Containment: each program lives in a cgroup v2 group of its own when this process
// may make one (a child of its own group, delegated and writable), else in a new
// process group; the child is held until it is contained, and it gets SIGKILL when
// the runner's thread that started it ends (the desktop program dying included).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"

namespace wendloft::exec {

// The limit of MaxProcesses was reached.
inline const base::Error ErrTooMany = base::New("exec: too many programs running");
// The program ended through Kill or Shutdown.
inline const base::Error ErrKilled = base::New("exec: program killed");
// Run after Shutdown.
inline const base::Error ErrShutDown = base::New("exec: the runner is shut down");

inline constexpr int kDefaultMaxProcesses = 16;
inline constexpr int kDefaultMaxLine = 65536;
inline constexpr std::int64_t kDefaultMaxOutput = 16 << 20;
inline constexpr std::chrono::seconds kDefaultGrace{5};
// How long the end of a program waits for its output readers before it stops them.
inline constexpr std::chrono::seconds kDrainLimit{2};

// Which containment new programs get.
enum class Containment {
  kAuto,          // a cgroup when one can be made, else a process group
  kProcessGroup,  // always a process group
};

struct Options {
  // The most programs running at once; 0 or less means kDefaultMaxProcesses.
  int MaxProcesses = 0;
  // The plugin manager's run folder; kept, nothing is written there.
  std::string StateDir{};
  Containment Contain = Containment::kAuto;
  // The clock of local services' timers; null means the real clock.
  base::Clock* Clock = nullptr;
};

// Output streams.
inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;
// "stderr" for 2, "stdout" for every other value.
std::string_view StreamName(int stream);

// One output line: valid UTF-8, without its line end.
struct Line {
  int Stream = kStdout;
  std::string Text{};
  bool Truncated = false;  // longer than MaxLine and cut
};

struct Spec {
  std::string Path{};                       // absolute: begins with "/"
  std::vector<std::string> Args{};          // the arguments after the program
  std::string Dir{};                        // working folder; empty: ours
  std::map<std::string, std::string> Env{}; // set on top of the built environment
  int MaxLine = 0;                          // 0 or less: kDefaultMaxLine
  std::int64_t MaxOutput = 0;               // both streams together; 0 or less: kDefaultMaxOutput
  // Receives each delivered line, one call at a time. It runs on a reader thread
  // of the program and must not wait for the program's end.
  std::function<void(const Line&)> OnLine{};
  bool Interrupt = false;                   // SIGTERM first, SIGKILL after Grace
  std::chrono::nanoseconds Grace{0};        // 0 or less: kDefaultGrace
};

// How a program ended.
struct Status {
  int ExitCode = -1;             // -1 when no exit code is known (a signal ended it)
  std::string Signal{};          // the name of the signal that ended it ("SIGKILL")
  bool Cancelled = false;        // stopped: the context ended, or Kill or Shutdown
  bool OutputTruncated = false;  // MaxOutput was reached and later lines dropped
  int LinesTruncated = 0;        // lines cut at MaxLine
};

// The payload of the error of a program that ended by itself with a non-zero exit
// code or by a signal: "exec: exit status %d" or "exec: program killed by signal %s".
struct ExitError : base::Payload {
  Status status;
  explicit ExitError(Status s) : status(std::move(s)) {}
};

class Manager;
class Spawner;
class Tree;
struct ServiceSpec;
class Service;

// One started program.
class Process {
 public:
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t PID() const { return pid_; }
  // Set once everything about the program is settled.
  const base::Signal& Done() const { return done_; }
  // Blocks until done; every call returns the same.
  std::pair<Status, base::Error> Wait() const;
  // Marks the program killed and kills its tree, without waiting.
  void Kill();

 private:
  friend class Manager;
  friend class Service;

  Process(Manager* m, Spec spec);
  // Calls fn once the program is done (at once when it is); fn must be short.
  void OnDone(std::function<void()> fn);
  void Supervise(base::Context ctx);
  void AwaitExit();
  void Read(int stream, int fd);
  void Deliver(const Line& line);
  void Settle(Status st, base::Error err);

  Manager* const m_;
  const Spec spec_;
  std::unique_ptr<Tree> tree_;
  pid_t pid_ = 0;
  std::atomic<bool> killed_{false};
  base::Signal done_;
  int out_ = -1, err_ = -1, stop_ = -1;  // read ends and the readers' stop event

  // The sink of both streams: OnLine is called under sink_mu_.
  std::mutex sink_mu_;
  std::int64_t total_ = 0;
  bool capped_ = false;
  int cut_ = 0;

  // What the waiter, the readers and the context report to the supervisor.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool exited_ = false;
  bool ctx_ended_ = false;
  int readers_ = 0;
  int wait_errno_ = 0;
  int code_ = 0, signo_ = 0;  // the end state, when wait_errno_ is 0
  std::vector<std::function<void()>> on_done_;
  Status status_;
  base::Error error_;

  std::jthread waiter_, out_reader_, err_reader_, supervisor_;
};

class Manager {
 public:
  // Shuts down and joins every thread of the runner.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Checks the program description, admits the program under the limit, starts it contained and
  // returns at once. The context governs the program's whole life.
  base::Result<std::shared_ptr<Process>> Run(const base::Context& ctx, Spec spec);
  // Starts a local service and returns it once it is healthy (service.h). The context
  // bounds the service's whole life. Services are closed before their runner goes.
  base::Result<std::unique_ptr<Service>> StartService(const base::Context& ctx, const ServiceSpec& spec);
  // Programs admitted and not yet done.
  int Running() const;
  // Refuses later runs, kills every program and returns when each is done.
  void Shutdown();

  const Options& options() const { return opts_; }
  // Whether new programs go into cgroups.
  bool Cgroups() const { return !cgroup_base_.empty() && cgroup_ok_.load(); }
  // The run token in every program's WENDLOFT_EXEC_RUN.
  const std::string& Token() const { return token_; }

 private:
  friend std::unique_ptr<Manager> NewManager(Options opts);
  friend class Process;

  explicit Manager(Options opts);
  base::Error Admit(const std::shared_ptr<Process>& p);
  // Takes p out of the set; with keep, holds it until its supervisor is joined.
  void Remove(const Process* p, bool keep);
  // Joins the supervisors of programs that are done.
  void Reap();
  std::unique_ptr<Tree> MakeTree();

  Options opts_;
  std::string token_;
  std::string cgroup_base_;
  std::atomic<bool> cgroup_ok_{true};
  std::unique_ptr<Spawner> spawner_;

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Process>> procs_;
  std::vector<std::shared_ptr<Process>> finished_;
  bool closed_ = false;
};

// Makes a runner and its token. It cannot fail.
std::unique_ptr<Manager> NewManager(Options opts = {});

}  // namespace wendloft::exec
