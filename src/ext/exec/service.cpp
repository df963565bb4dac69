/*
 * Runs a program as a local service: picks a free loopback port, launches the program with that
 * port filled in, probes it until it answers, and then watches it from a supervisor thread.
 * StartService does the first launches on the caller's thread, while Supervise and Restart do the
 * later ones with the same Launch and AwaitHealthy. Close, the idle check and the caller's own
 * context all act by cancelling one context, which the waits listen to. The port is settled before
 * the supervisor starts, and what changes afterwards is shared through atomics, a mutex for the
 * final error and the done signal.
 */
#include "ext/exec/service.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <set>
#include <utility>

#include "base/format.h"
#include "ext/exec/spawn.h"

namespace wendloft::exec {
namespace {

std::int64_t UnixNanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::string WithPort(std::string s, const std::string& port) {
  // The search resumes behind the inserted text, so a replacement is not scanned again: with port
  // 8080, "{port}:{port}" becomes "8080:8080".
  for (std::size_t at = s.find(kPortPlaceholder); at != std::string::npos;
       at = s.find(kPortPlaceholder, at + port.size()))
    s.replace(at, kPortPlaceholder.size(), port);
  return s;
}

// How many ports a start tries to find one it has not tried before.
constexpr int kPortPicks = 8;

// A port of 127.0.0.1 that was free a moment ago, other than those in avoid.
base::Result<int> PickPort(const std::set<int>& avoid) {
  int port = 0;
  // If every pick is in avoid, the last one is returned all the same.
  for (int tries = 0; tries < kPortPicks; ++tries) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return base::Fail(base::Errorf("exec: pick a port: %w", SysFailure("socket", errno)));
    // The zeroed sin_port lets the kernel choose a port, which getsockname reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int e = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      e = errno;
    // errno was saved in e first, because close may overwrite it. The socket has to go before the
    // service can listen on the port.
    close(fd);
    if (e != 0) return base::Fail(base::Errorf("exec: pick a port: %w", SysFailure("listen tcp 127.0.0.1:0", e)));
    port = ntohs(addr.sin_port);
    if (!avoid.contains(port)) break;
  }
  return port;
}

// A TCP connection to 127.0.0.1:port opens within kProbeTimeout.
bool ConnectProbe(int port) {
  // Non-blocking, so that poll rather than connect bounds the wait.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    int ms = static_cast<int>(std::chrono::milliseconds(kProbeTimeout).count());
    if (poll(&p, 1, ms) == 1) {
      int soerr = 0;
      socklen_t len = sizeof soerr;
      // A refused connection wakes poll as well; only SO_ERROR tells whether the connect
      // succeeded.
      ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0;
    }
  }
  close(fd);
  return ok;
}

std::size_t DropBody(char*, std::size_t, std::size_t, void*) {
  return 0;  // the body is not read: ends the transfer once the status is known
}

// A non-zero return makes libcurl end the transfer, so a cancelled context need not wait out
// kProbeTimeout.
int Abort(void* ctx, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const base::Context*>(ctx)->Done().IsSet() ? 1 : 0;
}

// A GET of the path answers 2xx within kProbeTimeout, without a proxy or a kept connection.
bool HttpProbe(const base::Context& ctx, int port, const std::string& path) {
  static std::once_flag once;
  // Probes can run on starting threads and supervisor threads at once, hence one guarded
  // initialisation.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* h = curl_easy_init();
  if (h == nullptr) return false;
  const std::string url = base::Sprintf("http://127.0.0.1:%d%s", port, path);
  const long ms = static_cast<long>(std::chrono::milliseconds(kProbeTimeout).count());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &DropBody);
  // libcurl calls the progress function, here Abort, only when NOPROGRESS is off.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Abort);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<base::Context*>(&ctx));
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  // CURLE_WRITE_ERROR is what DropBody causes when the answer has a body; a 204 has none and ends
  // with CURLE_OK. A time-out or an abort fails the probe even if a good status had arrived.
  return (rc == CURLE_OK || rc == CURLE_WRITE_ERROR) && status >= 200 && status <= 299;
}

// The cause of an end of a process that gave no error.
const base::Error ErrExited = base::New("exited");

template <class D>
std::chrono::nanoseconds OrDefault(std::chrono::nanoseconds v, D d) {
  return v > std::chrono::nanoseconds::zero() ? v : std::chrono::nanoseconds(d);
}

}  // namespace

// What a wait of the service hears: bits posted by timers, the context and the process.
class Service::Events {
 public:
  enum : unsigned { kTimeout = 1, kCancelled = 2, kExited = 4, kTick = 8 };

  void Post(unsigned bits) {
    std::lock_guard lock(mu_);
    bits_ |= bits;
    cv_.notify_all();
  }
  // Waits for at least one bit and takes all that are there.
  unsigned Take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return bits_ != 0; });
    // Taking clears the bits, so each posted event is seen once; the same event posted twice
    // before a Take counts as one.
    return std::exchange(bits_, 0);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned bits_ = 0;
};

base::Result<std::unique_ptr<Service>> Manager::StartService(const base::Context& ctx, const ServiceSpec& spec) {
  ServiceSpec s = spec;
  s.StartTimeout = OrDefault(s.StartTimeout, kDefaultStartTimeout);
  s.Backoff = OrDefault(s.Backoff, kDefaultBackoff);
  s.RestartWindow = OrDefault(s.RestartWindow, kDefaultRestartWindow);
  // HttpProbe puts the path right behind the port, so "health" has to become "/health".
  if (!s.HealthPath.empty() && !s.HealthPath.starts_with('/')) s.HealthPath.insert(0, "/");
  std::unique_ptr<Service> svc(new Service(this, std::move(s), opts_.Clock ? *opts_.Clock : base::RealClock()));
  std::tie(svc->ctx_, svc->cancel_) = base::WithCancelCause(ctx);
  // The start counts as a use; with touched_ still at zero, the first idle tick would stop the
  // service.
  svc->Touch();

  std::set<int> tried;
  base::Error last;
  std::shared_ptr<Process> healthy;
  for (int attempt = 0; attempt < kStartAttempts && !healthy; ++attempt) {
    auto port = PickPort(tried);
    if (!port) {
      svc->cancel_(port.error());
      return base::Fail(port.error());
    }
    tried.insert(*port);
    svc->port_ = *port;
    auto p = svc->Launch();
    if (!p) {
      svc->cancel_(p.error());
      return base::Fail(p.error());
    }
    base::Error why = svc->AwaitHealthy(**p);
    if (!why) {
      healthy = *p;
      break;
    }
    (*p)->Kill();
    (void)(*p)->Wait();
    // Only a process that ended by itself is worth another try on a new port. A time-out or a
    // cancelled context ends the start at once.
    if (base::As<ExitedError>(why) == nullptr) {
      svc->cancel_(why);
      return base::Fail(why);
    }
    last = why;
  }
  if (!healthy) {
    svc->cancel_(last);
    return base::Fail(last);
  }
  // Started last, when port_ and ctx_ are set. The raw pointer stays good when the unique_ptr
  // moves, and the destructor ends the thread before the members go.
  svc->supervisor_ = std::jthread([s = svc.get(), healthy] { s->Supervise(healthy); });
  return svc;
}

Service::Service(Manager* m, ServiceSpec spec, base::Clock& clock) : m_(m), spec_(std::move(spec)), clock_(clock) {}

// After a failed start there is no supervisor to set done_, so Close would wait forever; hence the
// check.
Service::~Service() {
  if (supervisor_.joinable()) Close();
}

std::string Service::URL() const { return base::Sprintf("http://127.0.0.1:%d", port_); }

void Service::Touch() { touched_.store(UnixNanos(clock_.Now())); }

base::Error Service::Err() const {
  std::lock_guard lock(mu_);
  return err_;
}

// Must not be called on the supervisor thread, which is the one that sets done_. If the service
// has already ended, Err keeps the earlier reason.
void Service::Close() {
  cancel_(ErrServiceClosed);
  done_.Wait();
}

void Service::Record(base::Error err) {
  std::lock_guard lock(mu_);
  if (!err_) err_ = std::move(err);
}

base::Result<std::shared_ptr<Process>> Service::Launch() {
  // Copies just the Spec part. spec_ keeps its placeholders, so each launch fills them in afresh,
  // with the same port_. Environment names are left as they are.
  Spec s = spec_;
  const std::string port = std::to_string(port_);
  for (auto& a : s.Args) a = WithPort(std::move(a), port);
  for (auto& [k, v] : s.Env) v = WithPort(std::move(v), port);
  return m_->Run(ctx_, std::move(s));
}

bool Service::Probe() const {
  if (spec_.HealthPath.empty()) return ConnectProbe(port_);
  return HttpProbe(ctx_, port_, spec_.HealthPath);
}

base::Error Service::AwaitHealthy(Process& p) {
  // Shared with the callbacks, so that one running after the return still posts to a live object.
  auto ev = std::make_shared<Events>();
  base::Timer timeout = clock_.AfterFunc(spec_.StartTimeout, [ev] { ev->Post(Events::kTimeout); });
  base::AfterFuncStop stop = base::AfterFunc(ctx_, [ev] { ev->Post(Events::kCancelled); });
  p.OnDone([ev] { ev->Post(Events::kExited); });
  base::Timer tick;
  base::Error why;
  for (;;) {
    // Probing comes before the events are read, so a probe that passes wins over a time-out posted
    // meanwhile.
    if (Probe()) break;
    // The next probe is armed only once this one is over.
    tick = clock_.AfterFunc(kProbeInterval, [ev] { ev->Post(Events::kTick); });
    unsigned bits = ev->Take();
    if (bits & Events::kTimeout) {
      why = base::Errorf("exec: service not healthy within %s", base::DurationString(spec_.StartTimeout));
      break;
    }
    if (bits & Events::kCancelled) {
      why = ctx_.Cause();
      break;
    }
    if (bits & Events::kExited) {
      // Cancelling may be what ended the process. Its cause is then returned without the
      // ExitedError payload, which keeps StartService from trying again.
      if (ctx_.Done().IsSet()) {
        why = ctx_.Cause();
      } else {
        base::Error end = p.Wait().second;
        if (!end) end = ErrExited;
        why = base::WithPayload(base::Sprintf("exec: service ended before it was healthy: %v", end),
                                std::make_shared<ExitedError>(), end);
      }
      break;
    }
  }
  timeout.Stop();
  tick.Stop();
  stop();
  return why;
}

void Service::Supervise(std::shared_ptr<Process> p) {
  const auto idle = spec_.IdleTimeout;
  // An IdleTimeout of 5 min is checked every 75 s. Unused since the start, the service is at
  // exactly 300 s on the fourth tick, which is not over the limit, and stops on the fifth.
  const auto period = std::max<std::chrono::nanoseconds>(idle / 4, kMinIdleTick);
  int count = 0;  // restarts in a row
  base::Error end;
  for (;;) {
    const auto began = clock_.Now();
    auto ev = std::make_shared<Events>();
    base::AfterFuncStop stop = base::AfterFunc(ctx_, [ev] { ev->Post(Events::kCancelled); });
    p->OnDone([ev] { ev->Post(Events::kExited); });
    // Idle ticks keep to their schedule however long each check takes.
    auto next_tick = clock_.Steady() + period;
    base::Timer ticker;
    if (idle > std::chrono::nanoseconds::zero())
      ticker = clock_.AfterFunc(period, [ev] { ev->Post(Events::kTick); });
    bool exited = false;
    // kCancelled needs no branch: it wakes Take, and this condition then sees the context.
    while (!exited && !ctx_.Done().IsSet()) {
      unsigned bits = ev->Take();
      if (bits & Events::kExited) exited = true;
      if ((bits & Events::kTick) && !exited) {
        auto since = std::chrono::nanoseconds(UnixNanos(clock_.Now()) - touched_.load());
        if (since > idle) {
          cancel_(ErrServiceIdle);
        } else {
          next_tick += period;
          ticker = clock_.AfterFunc(next_tick - clock_.Steady(), [ev] { ev->Post(Events::kTick); });
        }
      }
    }
    ticker.Stop();
    stop();
    // Cancelling wins over an exit seen at the same time, so no restart follows. The process is
    // waited for before done_ is set.
    if (ctx_.Done().IsSet()) {
      (void)p->Wait();
      end = ctx_.Cause();
      break;
    }
    // A run longer than RestartWindow gives back all restarts and the shortest delay.
    if (clock_.Now() - began > spec_.RestartWindow) count = 0;
    auto next = Restart(count, p->Wait().second);
    if (!next) {
      end = next.error();
      break;
    }
    p = std::move(*next);
  }
  // Recorded before done_ is set, so whoever sees Done also finds the reason in Err.
  Record(end);
  cancel_(ErrServiceClosed);
  done_.Set();
}

// Tries until a process is healthy, the restarts run out or the context ends. count belongs to
// Supervise and carries over between calls; failed launches and unhealthy starts use it up too.
// Unlike in StartService, a health time-out is also tried again.
base::Result<std::shared_ptr<Process>> Service::Restart(int& count, base::Error cause) {
  for (;;) {
    if (count >= spec_.MaxRestarts)
      return base::Fail(base::Errorf("exec: service stopped after %d restarts: %w", count, cause ? cause : ErrExited));
    auto delay = spec_.Backoff;
    // With a Backoff of 500 ms the delays are 500 ms, 1 s, 2 s, 4 s, 8 s, 16 s and then 30 s, as
    // 32 s is cut to kMaxBackoff. Stopping at the cap also keeps the doubling from overflowing.
    for (int i = 0; i < std::min(count, kMaxBackoffDoublings) && delay < kMaxBackoff; ++i) delay *= 2;
    delay = std::min<std::chrono::nanoseconds>(delay, kMaxBackoff);
    ++count;
    if (auto err = clock_.Sleep(ctx_, delay)) return base::Fail(err);
    auto p = Launch();
    if (!p) {
      if (ctx_.Done().IsSet()) return base::Fail(ctx_.Cause());
      cause = p.error();
      continue;
    }
    // Counts launched processes, healthy or not; a failed Launch raises count alone.
    restarts_.fetch_add(1);
    base::Error why = AwaitHealthy(**p);
    if (!why) return p;
    (*p)->Kill();
    (void)(*p)->Wait();
    if (ctx_.Done().IsSet()) return base::Fail(ctx_.Cause());
    cause = why;
  }
}

}  // namespace wendloft::exec
