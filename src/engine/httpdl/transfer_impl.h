// The inside of a segmented transfer, shared by transfer.cpp (start, files,
// state, end) and worker.cpp (connection workers and the monitor). Private to
// the package.
//
// Locks: mu before a segment's mu, never the other way; fileMu only around
// flushing and closing the partial file, never while taking mu.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "engine/httpdl/failure.h"
#include "engine/httpdl/file_map.h"
#include "engine/httpdl/transfer.h"

namespace wendloft::httpdl {

inline constexpr std::int64_t kOpenEnd = std::numeric_limits<std::int64_t>::max();
// A worker storing into the mapped file takes its pages this many bytes at a time, and
// lets go of those it has passed as it goes.
inline constexpr std::int64_t kMapWindow = 1 << 20;

// One byte range [start, end) of the file.
struct segment {
  explicit segment(std::int64_t s, std::int64_t e, std::int64_t d = 0) : start(s), end(e), done(d), sample(d), prev(d) {}

  const std::int64_t start;

  std::mutex mu;  // guards end and done
  std::int64_t end;
  std::int64_t done;

  // Guarded by the transfer's mu.
  int thread = 0;  // the worker on it; 0 when free
  std::int64_t sample;
  std::int64_t prev;
  std::int64_t speed = 0;
  int slow = 0;

  std::int64_t remainingLocked() const { return end - start - done; }
};

// One connection slot.
struct worker {
  int id = 0;
  std::unique_ptr<char[]> buf;  // for stores through the file; none while the file is mapped
  // Unix nanoseconds (by the transfer's clock) of the last bytes received.
  std::atomic<std::int64_t> lastRead{0};
  // The worker waits for speed-limit tokens: the stall clock does not run.
  std::atomic<bool> waitingTokens{false};
  // Guarded by the transfer's mu: the current request's cancel, absent between requests.
  std::optional<base::CancelFunc> cancel;
};

// The segments of a fresh download: none for an empty file, one open-ended
// segment while the size is undetermined, else size / minSplit of them (at
// most conns, at least 1) in equal integer shares.
std::vector<Range> layout(std::int64_t size, int conns, std::int64_t minSplit);
// The number of connection workers: the asked number held between 0 and
// kMaxConnections, 0 meaning 8 below 1 GiB and 16 from there; 1 when the server
// does not answer ranges or the size is undetermined.
int connectionsFor(int asked, const Info& info);
// The stored state's segments when it still describes the file the probe saw.
std::optional<std::vector<Range>> resume(const State& st, const Info& info);

struct TransferImpl {
  std::shared_ptr<Client> c;
  Request req;  // req.Path guarded by mu (the final move may pick another name)
  std::string part;
  base::Clock* clock = nullptr;
  std::shared_ptr<engine::Limiter> own;
  engine::Limiters limits;
  int conns = 1;
  bool resumed = false;
  bool restarted = false;

  base::Context ctx;
  base::CancelFunc cancel;
  base::Signal done;
  base::Error err;  // set before done

  std::mutex fileMu;  // guards fd and closed
  int fd = -1;
  bool closed = true;
  // The partial file mapped for the stores, or none (then they write through fd). Made by
  // open, let go by closeFile once the workers have ended.
  std::unique_ptr<FileMap> map;

  mutable std::mutex mu;
  Info info;
  std::vector<std::shared_ptr<segment>> segs;
  std::vector<std::unique_ptr<worker>> workers;
  int working = 0;
  std::int64_t speed = 0;
  std::chrono::steady_clock::time_point sampled;
  base::Time sampledAt{};
  base::Error first;  // the first worker error

  // Set once the first bytes are stored; firstMu guards onFirst and its one call.
  std::atomic<bool> wroteAny{false};
  std::mutex firstMu;
  std::function<void()> onFirst;

  std::jthread runner;

  ~TransferImpl();

  std::int64_t nowNanos() const;

  // transfer.cpp
  base::Error open();
  void run();
  base::Error finish();
  // Marks the first stored bytes and calls onFirst, once.
  void firstStored();
  State stateLocked() const;
  void closeFile(bool sync, base::Error* failed);

  // worker.cpp
  base::Error work(worker& w);
  std::shared_ptr<segment> take(worker& w);
  bool leave(worker& w, std::shared_ptr<segment>& seg);
  failure fetch(worker& w, segment& s);
  void monitor(const base::Context& stop);
  void sample();
  void watch();
};

}  // namespace wendloft::httpdl
