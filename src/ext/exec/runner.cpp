/*
 * Starts programs in contained process trees, delivers their output line by line and reports how
 * they ended. Run checks the spec, takes a slot, spawns a held child, attaches it to its tree and
 * only then lets it execute. Three threads per program wait for the exit and read the two streams;
 * a fourth supervises, ending the tree when the context ends or the program exits, then joins the
 * others and settles the result. They share the exit state and reader count under the record's mu_
 * and wake the supervisor through cv_. Finished records stay in finished_ until Reap joins their
 * supervisors.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>
#include <unordered_map>

#include "base/ascii.h"
#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "ext/exec/exec.h"
#include "ext/exec/lines.h"
#include "ext/exec/spawn.h"
#include "ext/exec/tree.h"

namespace wendloft::exec {
namespace {

// The variables of the desktop program that reach a plugin program, in this order.
constexpr std::array<std::string_view, 30> kAllowedEnv = {
    "HOME",         "TMPDIR",       "LANG",
    "LC_ALL",       "USERPROFILE",  "TMP",
    "TEMP",         "SystemRoot",   "WINDIR",
    "ComSpec",      "PATHEXT",      "APPDATA",
    "LOCALAPPDATA", "PROGRAMDATA",  "ALLUSERSPROFILE",
    "PUBLIC",       "HOMEDRIVE",    "HOMEPATH",
    "SystemDrive",  "USERNAME",     "USERDOMAIN",
    "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432",
    "CommonProgramFiles", "NUMBER_OF_PROCESSORS", "PROCESSOR_ARCHITECTURE",
    "OS",           "USER",         "LOGNAME",
};

// Where programs look for the system's own programs, after their own folder.
constexpr std::string_view kSystemPath = "/usr/bin:/bin";

// Names the cgroups of every runner of this process.
std::atomic<std::uint64_t> group_seq{0};

// 16 lower-case hex digits of 8 random bytes.
std::string NewToken() {
  char b[8];
  std::size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return base::Sprintf("%x", std::string_view(b, sizeof b));
}

std::string SignalName(int sig) {
  if (const char* abbrev = sigabbrev_np(sig)) return std::string("SIG") + abbrev;
  return base::Sprintf("signal %d", sig);
}

// A NUL would cut short the C string handed to the system, so none is let through. Argument
// numbers count from 0 within Args, leaving out the program itself. Environ checks the variables.
base::Error CheckSpec(const Spec& s) {
  if (!base::IsAbs(s.Path)) return base::Errorf("exec: program path %q is not absolute", s.Path);
  if (s.Path.find('\0') != std::string::npos) return base::New("exec: program path has a NUL");
  for (std::size_t i = 0; i < s.Args.size(); ++i)
    if (s.Args[i].find('\0') != std::string::npos) return base::Errorf("exec: argument %d has a NUL", i);
  if (s.Dir.find('\0') != std::string::npos) return base::New("exec: working folder has a NUL");
  return {};
}

// The program's environment: the allowed variables that are set here, PATH, the run
// token, then Env. Names match without regard to case and keep their first spelling.
base::Result<std::vector<std::string>> Environ(const Spec& s, const std::string& token) {
  // vars keeps the order and index maps a lower-case name to its place. Setting "path" after
  // "PATH" finds the same place, so only the value there changes.
  std::vector<std::pair<std::string, std::string>> vars;
  std::unordered_map<std::string, std::size_t> index;
  auto set = [&](std::string_view name, std::string_view value) {
    auto [it, fresh] = index.try_emplace(base::ToLowerASCII(name), vars.size());
    if (fresh)
      vars.emplace_back(std::string(name), std::string(value));
    else
      vars[it->second].second.assign(value);
  };
  for (std::string_view name : kAllowedEnv)
    if (const char* v = std::getenv(std::string(name).c_str())) set(name, v);
  set("PATH", base::Dir(s.Path) + ":" + std::string(kSystemPath));
  set("WENDLOFT_EXEC_RUN", token);
  for (const auto& [k, v] : s.Env) {
    if (k.empty() || k.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        v.find('\0') != std::string::npos)
      return base::Fail(base::Errorf("exec: bad environment variable %q", k));
    set(k, v);
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

// Descriptors of a start, closed on every way out unless released.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Takes a new close-on-exec descriptor (or the failure of the call that made it) as one of 3 or above.
base::Error Own(int fd, std::string_view op, Fd& into) {
  if (fd < 0) return SysFailure(op, errno);
  auto high = HighFd(fd);
  if (!high) return high.error();
  into.Reset(*high);
  return {};
}

// Two ends of a new pipe (or socket pair), both close-on-exec and 3 or above.
base::Error Pair(bool socket, Fd& a, Fd& b) {
  int fds[2];
  int r = socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) : pipe2(fds, O_CLOEXEC);
  if (r != 0) return SysFailure(socket ? "socketpair" : "pipe", errno);
  // Both ends get an owner before either result is looked at, so a failure on the first does not
  // leave the second open. The first error wins.
  base::Error ea = Own(fds[0], "", a);
  base::Error eb = Own(fds[1], "", b);
  return ea ? ea : eb;
}

void ReapChild(pid_t pid) {
  // Blocks until the child ends, so callers have killed it, seen it end or learned that its exec
  // failed. Only an interrupted wait is repeated.
  siginfo_t si{};
  while (waitid(P_PID, pid, &si, WEXITED) != 0 && errno == EINTR) {
  }
}

}  // namespace

std::string_view StreamName(int stream) { return stream == kStderr ? "stderr" : "stdout"; }

// ---- Manager ----

std::unique_ptr<Manager> NewManager(Options opts) { return std::unique_ptr<Manager>(new Manager(std::move(opts))); }

Manager::Manager(Options opts) : opts_(std::move(opts)), token_(NewToken()), spawner_(std::make_unique<Spawner>()) {
  if (opts_.MaxProcesses <= 0) opts_.MaxProcesses = kDefaultMaxProcesses;
  if (opts_.Contain == Containment::kAuto) {
    if (auto dir = ProbeCgroup()) cgroup_base_ = std::move(*dir);
  }
}

Manager::~Manager() {
  Shutdown();
  spawner_.reset();
}

int Manager::Running() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(procs_.size());
}

// The checks and the insertion share one lock, so two starts cannot both take the last slot. Once
// in procs_, the record is also seen by Shutdown.
base::Error Manager::Admit(const std::shared_ptr<Process>& p) {
  std::lock_guard lock(mu_);
  if (closed_) return ErrShutDown;
  if (static_cast<int>(procs_.size()) >= opts_.MaxProcesses) return ErrTooMany;
  procs_.push_back(p);
  return {};
}

// keep is for a settled program: its supervisor is the caller and cannot join itself, so the
// record moves to finished_ for Reap. A failed start has no supervisor and is just dropped.
void Manager::Remove(const Process* p, bool keep) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(procs_.begin(), procs_.end(), [p](const auto& q) { return q.get() == p; });
  if (it == procs_.end()) return;
  if (keep) finished_.push_back(std::move(*it));
  procs_.erase(it);
}

void Manager::Reap() {
  std::vector<std::shared_ptr<Process>> done;
  {
    std::lock_guard lock(mu_);
    // Joining happens outside mu_, because a supervisor may still be running its OnDone calls and
    // one of those may need the lock, for example through Running.
    done.swap(finished_);
  }
  for (auto& p : done)
    if (p->supervisor_.joinable()) p->supervisor_.join();
}

void Manager::Shutdown() {
  std::vector<std::shared_ptr<Process>> snap;
  {
    std::lock_guard lock(mu_);
    // closed_ and the snapshot change together: a start is either in snap or refused by Admit. The
    // waits come after the lock is released, because Remove takes it on each program's way out.
    closed_ = true;
    snap = procs_;
  }
  for (auto& p : snap) p->Kill();
  for (auto& p : snap) p->done_.Wait();
  Reap();
}

std::unique_ptr<Tree> Manager::MakeTree() {
  if (Cgroups()) {
    std::string name = base::Sprintf("wendloft-exec-%d-%d", static_cast<int>(getpid()), group_seq.fetch_add(1));
    if (auto t = Tree::New(cgroup_base_, name)) return std::move(*t);
    cgroup_ok_ = false;  // the folder can no longer be written: process groups from now on
  }
  return std::move(*Tree::New("", ""));
}

base::Result<std::shared_ptr<Process>> Manager::Run(const base::Context& ctx, Spec spec) {
  Reap();
  if (auto err = CheckSpec(spec)) return base::Fail(err);
  if (spec.MaxLine <= 0) spec.MaxLine = kDefaultMaxLine;
  if (spec.MaxOutput <= 0) spec.MaxOutput = kDefaultMaxOutput;
  if (spec.Grace <= std::chrono::nanoseconds::zero()) spec.Grace = kDefaultGrace;
  if (ctx.Done().IsSet()) return base::Fail(ctx.Cause());
  auto env = Environ(spec, token_);
  if (!env) return base::Fail(env.error());

  const std::string name = base::Base(spec.Path);
  std::shared_ptr<Process> p(new Process(this, std::move(spec)));
  if (auto err = Admit(p)) return base::Fail(err);
  // From here on every failure frees the slot and settles the record.
  auto fail = [&](base::Error err) {
    // done_ is set here too, since Shutdown may already have this record in its snapshot and would
    // otherwise wait for ever.
    Remove(p.get(), false);
    p->done_.Set();
    return base::Fail(std::move(err));
  };
  const Spec& s = p->spec_;

  Fd out_r, out_w, err_r, err_w, hold_us, hold_child, status_r, status_w, null;
  if (auto err = Pair(false, out_r, out_w)) return fail(base::Errorf("exec: pipe: %w", err));
  if (auto err = Pair(false, err_r, err_w)) return fail(base::Errorf("exec: pipe: %w", err));
  if (auto err = Pair(false, status_r, status_w)) return fail(base::Errorf("exec: pipe: %w", err));
  if (auto err = Pair(true, hold_us, hold_child)) return fail(base::Errorf("exec: pipe: %w", err));
  Fd stop;
  if (auto err = Own(eventfd(0, EFD_CLOEXEC), "eventfd", stop)) return fail(base::Errorf("exec: pipe: %w", err));
  if (auto err = Own(open("/dev/null", O_RDONLY | O_CLOEXEC), "open /dev/null", null))
    return fail(base::Errorf("exec: pipe: %w", err));

  Tree& tree = *p->tree_;
  Command c{.path = s.Path,
            .argv = {},
            .env = std::move(*env),
            .dir = s.Dir,
            .in = null.get(),
            .out = out_w.get(),
            .err = err_w.get(),
            .hold = hold_child.get(),
            .status = status_w.get(),
            .cgroup = tree.CgroupFd()};
  c.argv.reserve(s.Args.size() + 1);
  c.argv.push_back(s.Path);
  c.argv.insert(c.argv.end(), s.Args.begin(), s.Args.end());

  Started started = spawner_->Spawn(c);
  if (started.cgroup_refused) {
    // Not allowed to start children in cgroups here after all: process groups from now on.
    cgroup_ok_ = false;
    tree.DropCgroup();
    c.cgroup = -1;
    started = spawner_->Spawn(c);
  }
  if (started.pid < 0) {
    tree.Close();
    return fail(base::Errorf("exec: start %s: %w", name, base::PathError("fork/exec", s.Path, started.err)));
  }
  // The child has its own copies; the readers see the end once the last holder is gone.
  null.Reset();
  out_w.Reset();
  err_w.Reset();
  hold_child.Reset();
  status_w.Reset();
  p->pid_ = started.pid;

  // The child is still held at this point. If attaching fails the tree may not contain it, so it
  // is killed by its pid and reaped here.
  if (auto err = tree.Attach(started.pid, hold_us.get())) {
    kill(started.pid, SIGKILL);
    ReapChild(started.pid);
    tree.Close();
    // Killed while it started: the start failed because of the kill.
    if (p->killed_.load()) return fail(ErrKilled);
    return fail(base::Errorf("exec: contain %s: %w", name, err));
  }
  hold_us.Reset();
  // Kill or Shutdown came while the tree was not yet there to kill.
  if (p->killed_.load()) tree.Kill();

  // A bad path or folder shows up here, after the fork, as an error of Run and not as an exit
  // status. Our own status_w had to be closed first, or the pipe would never reach its end.
  if (auto err = ExecResult(status_r.get(), c)) {
    ReapChild(started.pid);
    tree.Close();
    if (p->killed_.load()) return fail(ErrKilled);
    return fail(base::Errorf("exec: start %s: %w", name, err));
  }
  status_r.Reset();

  p->out_ = out_r.release();
  p->err_ = err_r.release();
  p->stop_ = stop.release();
  p->readers_ = 2;
  try {
    // The threads hold a plain pointer. procs_ and then finished_ keep the record until Reap has
    // joined the supervisor, which itself joins the other three.
    p->waiter_ = std::jthread([q = p.get()] { q->AwaitExit(); });
    p->out_reader_ = std::jthread([q = p.get()] { q->Read(kStdout, q->out_); });
    p->err_reader_ = std::jthread([q = p.get()] { q->Read(kStderr, q->err_); });
    // Under mu_, so that the supervisor cannot hand itself to Reap before it is stored.
    std::lock_guard lock(mu_);
    p->supervisor_ = std::jthread([q = p.get(), ctx] { q->Supervise(ctx); });
  } catch (const std::system_error& e) {
    // Killing the tree ends the waiter and the write ends both readers, so the joins return. The
    // lock on mu_ was released with the try block, so fail can take it again.
    tree.Kill();
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = write(p->stop_, &one, sizeof one);
    for (std::jthread* t : {&p->waiter_, &p->out_reader_, &p->err_reader_})
      if (t->joinable()) t->join();
    ReapChild(started.pid);
    tree.Close();
    close(p->out_);
    close(p->err_);
    close(p->stop_);
    return fail(base::Errorf("exec: start %s: %w", name, base::New(e.what())));
  }
  return p;
}

// ---- Process ----

Process::Process(Manager* m, Spec spec) : m_(m), spec_(std::move(spec)), tree_(m->MakeTree()) {}

Process::~Process() = default;

std::pair<Status, base::Error> Process::Wait() const {
  done_.Wait();
  std::lock_guard lock(mu_);
  return {status_, error_};
}

void Process::Kill() {
  // The flag goes first. Run reads it after attaching the child, so a kill that finds the tree
  // still empty is made up for there.
  killed_.store(true);
  tree_->Kill();
}

void Process::OnDone(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!done_.IsSet()) {
      on_done_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

void Process::AwaitExit() {
  siginfo_t si{};
  int e = 0;
  // WNOWAIT: the pid stays ours (a zombie) until the supervisor has closed the tree.
  while (waitid(P_PID, pid_, &si, WEXITED | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    e = errno;
    break;
  }
  std::lock_guard lock(mu_);
  wait_errno_ = e;
  if (e == 0) {
    if (si.si_code == CLD_EXITED)
      code_ = si.si_status;
    else
      signo_ = si.si_status;
  }
  // A failed wait still sets exited_, or the supervisor would never wake.
  exited_ = true;
  cv_.notify_all();
}

void Process::Read(int stream, int fd) {
  LineReader lines(stream, static_cast<std::size_t>(spec_.MaxLine), [this](const Line& l) { Deliver(l); });
  auto buf = std::make_unique<char[]>(kReadBuffer);
  // Nobody reads stop_, so a single write to it stays visible and ends both readers, even while
  // some process still holds the pipe open.
  pollfd fds[2] = {{.fd = fd, .events = POLLIN, .revents = 0}, {.fd = stop_, .events = POLLIN, .revents = 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    ssize_t n = read(fd, buf.get(), kReadBuffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    lines.Feed(std::string_view(buf.get(), static_cast<std::size_t>(n)));
  }
  lines.Finish();
  std::lock_guard lock(mu_);
  --readers_;
  cv_.notify_all();
}

void Process::Deliver(const Line& line) {
  // One lock for both streams keeps OnLine from running twice at once for a program. It is held
  // during the call, so a slow OnLine stalls both readers.
  std::lock_guard lock(sink_mu_);
  if (line.Truncated) ++cut_;
  if (capped_) return;
  auto n = static_cast<std::int64_t>(line.Text.size()) + 1;
  // With MaxOutput 10, "abcd" and "efgh" count 5 bytes each with their line feeds and just fit;
  // "ijkl" would make 15 and sets the cap. Later lines are dropped even if short, while the
  // readers go on emptying the pipes.
  if (total_ + n > spec_.MaxOutput) {
    capped_ = true;
    return;
  }
  total_ += n;
  if (spec_.OnLine) spec_.OnLine(line);
}

void Process::Supervise(base::Context ctx) {
  base::AfterFuncStop stop_watch = base::AfterFunc(ctx, [this] {
    std::lock_guard lock(mu_);
    ctx_ended_ = true;
    cv_.notify_all();
  });
  bool by_ctx = false;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return exited_ || ctx_ended_; });
    // If the program exited and the context ended together, the exit wins and its own status is
    // reported.
    by_ctx = !exited_;
  }
  if (by_ctx) {
    // SIGTERM leaves the program Grace to finish, after which SIGKILL follows. Without Interrupt
    // the first signal is already SIGKILL.
    tree_->Kill(spec_.Interrupt ? SIGTERM : SIGKILL);
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, spec_.Grace, [this] { return exited_; })) {
      lock.unlock();
      tree_->Kill(SIGKILL);
      lock.lock();
      cv_.wait(lock, [this] { return exited_; });
    }
  }
  // Whatever the program started and left running goes with it.
  tree_->Kill(SIGKILL);
  {
    // The readers normally end when the last writer dies. One that escaped a process group may
    // keep the pipe open, so after kDrainLimit stop_ ends them regardless.
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kDrainLimit, [this] { return readers_ == 0; })) {
      lock.unlock();
      uint64_t one = 1;
      [[maybe_unused]] ssize_t w = write(stop_, &one, sizeof one);
    }
  }
  out_reader_.join();
  err_reader_.join();
  waiter_.join();
  // Closed only after the joins: a reader still polling could otherwise meet a reused descriptor
  // number.
  close(out_);
  close(err_);
  close(stop_);
  tree_->Close();
  // Waits out a context callback already running, since it uses this record's mu_ and cv_; so the
  // lock must not be held here.
  stop_watch.StopAndWait();

  Status st;
  int wait_errno, code, signo;
  {
    std::lock_guard lock(mu_);
    wait_errno = wait_errno_;
    code = code_;
    signo = signo_;
  }
  if (wait_errno == 0) {
    ReapChild(pid_);
    if (signo != 0)
      st.Signal = SignalName(signo);
    else
      st.ExitCode = code;
  }
  st.Cancelled = by_ctx || killed_.load();
  {
    std::lock_guard lock(sink_mu_);
    st.OutputTruncated = capped_;
    st.LinesTruncated = cut_;
  }
  base::Error err;
  // The cause of the context comes before a kill, and a kill before the program's own status. An
  // exit code of 0 with neither leaves err empty.
  if (by_ctx) {
    err = ctx.Cause();
  } else if (killed_.load()) {
    err = ErrKilled;
  } else if (wait_errno == 0 && (signo != 0 || code != 0)) {
    std::string text = signo != 0 ? "exec: program killed by signal " + st.Signal
                                  : base::Sprintf("exec: exit status %d", code);
    err = base::WithPayload(std::move(text), std::make_shared<ExitError>(st));
  } else if (wait_errno != 0) {
    err = base::Errorf("exec: wait: %w", SysFailure("waitid", wait_errno));
  }
  Settle(std::move(st), std::move(err));
}

void Process::Settle(Status st, base::Error err) {
  {
    std::lock_guard lock(mu_);
    status_ = std::move(st);
    error_ = std::move(err);
  }
  // Out of the set before done: whoever waits for done may then destroy the runner,
  // which joins this thread first.
  m_->Remove(this, true);
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard lock(mu_);
    fns.swap(on_done_);
    // Under mu_, so that OnDone either queues its call or sees the end.
    done_.Set();
  }
  // Run after done_ is set and without mu_, so a callback may call Wait or OnDone on this program.
  for (auto& fn : fns) fn();
}

}  // namespace wendloft::exec
