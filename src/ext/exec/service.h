// Local services: long-running programs that listen on a port of 127.0.0.1, started
// through the runner (Manager::StartService), counted as started once a health probe
// passes, restarted with a growing delay when asked to, and stopped when idle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "ext/exec/exec.h"

namespace wendloft::exec {

// The service's end through Close (also the cause its context is cancelled with).
inline const base::Error ErrServiceClosed = base::New("exec: service closed");
// The service was not used for longer than its IdleTimeout.
inline const base::Error ErrServiceIdle = base::New("exec: service stopped when idle");

inline constexpr std::chrono::seconds kDefaultStartTimeout{30};
inline constexpr std::chrono::milliseconds kDefaultBackoff{500};
inline constexpr std::chrono::minutes kDefaultRestartWindow{5};
inline constexpr int kStartAttempts = 3;
inline constexpr std::chrono::milliseconds kProbeInterval{50};
inline constexpr std::chrono::seconds kProbeTimeout{1};
inline constexpr std::chrono::seconds kMaxBackoff{30};
inline constexpr int kMaxBackoffDoublings = 10;
inline constexpr std::chrono::milliseconds kMinIdleTick{5};

// The placeholder replaced with the port in every argument and environment value.
inline constexpr std::string_view kPortPlaceholder = "{port}";

// What a service runs (its program, as an exec::Spec) and how it is watched. Durations of
// zero or less take the defaults above; IdleTimeout zero or less never stops it.
struct ServiceSpec : Spec {
  std::string HealthPath{};  // probed with an HTTP GET; empty: a TCP connection decides
  std::chrono::nanoseconds StartTimeout{0};
  int MaxRestarts = 0;  // restarts in a row after the service was healthy
  std::chrono::nanoseconds Backoff{0};
  std::chrono::nanoseconds RestartWindow{0};
  std::chrono::nanoseconds IdleTimeout{0};
};

// The payload of the error of a start whose process ended before it was healthy.
struct ExitedError : base::Payload {};

class Service {
 public:
  // Close.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:" and the port.
  std::string URL() const;
  // Records a use now; the idle stop counts from the last one.
  void Touch();
  // Processes launched by restarts.
  int Restarts() const { return restarts_.load(); }
  // Set once the service has ended for good.
  const base::Signal& Done() const { return done_; }
  // Why the service ended; empty while it runs.
  base::Error Err() const;
  // Cancels the service with ErrServiceClosed and waits until it has ended.
  void Close();

 private:
  friend class Manager;
  class Events;

  Service(Manager* m, ServiceSpec spec, base::Clock& clock);
  base::Result<std::shared_ptr<Process>> Launch();
  // Empty once a probe passes; else why not.
  base::Error AwaitHealthy(Process& p);
  bool Probe() const;
  void Supervise(std::shared_ptr<Process> p);
  base::Result<std::shared_ptr<Process>> Restart(int& count, base::Error cause);
  void Record(base::Error err);

  Manager* const m_;
  const ServiceSpec spec_;
  base::Clock& clock_;
  int port_ = 0;
  base::Context ctx_;
  base::CancelFunc cancel_;
  base::Signal done_;
  std::atomic<std::int64_t> touched_{0};  // Unix nanoseconds of the clock
  std::atomic<std::int32_t> restarts_{0};
  mutable std::mutex mu_;
  base::Error err_;
  std::jthread supervisor_;
};

}  // namespace wendloft::exec
