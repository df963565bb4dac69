// The segmented download: one file fetched over several connections at once
// into a preallocated partial file beside the final name, with a resume state
// that is checked against the server when the download starts again.
//
// Client::Start probes (unless the request carries a probe), opens or creates
// the partial file, lays out the segments and runs one worker thread per
// connection plus a monitor thread in the background. Each worker takes a free
// segment, or splits the busiest one, and fetches it with ranged requests,
// retrying by itself; the first failure it cannot absorb ends the transfer.
// At the end the partial file is flushed and moved to the final name, never
// over a file that appeared there meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/sync.h"
#include "base/time.h"
#include "engine/httpdl/client.h"
#include "model/live.h"

namespace wendloft::httpdl {

// Connections a transfer may have, and the file size from which it takes more by default.
inline constexpr int kMaxConnections = 64;
inline constexpr int kDefaultConnections = 8;
inline constexpr int kDefaultConnectionsLarge = 16;
inline constexpr std::int64_t kLargeFile = std::int64_t{1} << 30;

// Each worker's buffer, the largest read, and how often buffered bytes are stored at least.
inline constexpr std::size_t kWorkerBuffer = 256 * 1024;
inline constexpr std::size_t kMaxRead = 65536;
inline constexpr std::chrono::milliseconds kStoreInterval{500};
// Split points are multiples of this.
inline constexpr std::int64_t kSplitAlign = 4096;
// A connection is replaced after kSlowSamples samples in a row below the
// median speed of the busy segments divided by kSlowFactor, when at least
// kSlowMinBusy segments are busy and its segment has 4 × MinSplit left.
inline constexpr int kSlowFactor = 5;
inline constexpr int kSlowSamples = 5;
inline constexpr int kSlowMinBusy = 3;

// The watchdog's causes for cancelling a request.
inline const base::Error ErrFarSlower = base::New("httpdl: far slower than the other connections");
inline const base::Error ErrStalled = base::New("httpdl: nothing came for too long");
// The cause a transfer is cancelled with when it is closed while running.
inline const base::Error ErrTransferClosed = base::New("httpdl: transfer closed");

// One segment of a resume state: [Start, End) with Done bytes stored from Start.
struct Range {
  std::int64_t Start = 0;
  std::int64_t End = 0;
  std::int64_t Done = 0;

  bool operator==(const Range&) const = default;
};

// The resume record of a segmented download.
struct State {
  int Version = 1;
  std::string URL{};  // the final URL, without user name and password
  std::int64_t Size = 0;
  std::string ETag{};
  std::string LastModified{};
  std::vector<Range> Ranges{};  // in file order; written as null when empty

  // The sum of the ranges' Done.
  std::int64_t Downloaded() const;
};

WL_JSON_DECLARE(Range);
WL_JSON_DECLARE(State);

// What Client::Start takes.
struct Request {
  std::string URL{};
  httpdl::Header Header{};  // sent with every request of the transfer, its secrets only to URL's host
  // Browser cookies, each sent only to the hosts it matches; the header's own Cookie
  // field, when it has one, stands instead.
  std::vector<model::Cookie> Cookies{};
  std::string Path{};       // the final path; the partial file is Path + ".wendpart"
  int Connections = 0;      // 0 lets the transfer choose
  std::int64_t Limit = 0;   // the transfer's own limit in bytes per second; 0 for none
  std::optional<httpdl::State> State{};  // the resume state of an earlier run
  std::optional<httpdl::Info> Probed{};  // a probe already made (then none is made again)
};

// A transfer's figures at one moment.
struct Snapshot {
  std::int64_t Size = -1;  // -1 while undetermined
  std::int64_t Downloaded = 0;
  std::int64_t Speed = 0;  // bytes per second, smoothed
  int Connections = 0;     // workers with a request in flight
  std::vector<model::Segment> Segments{};
  base::Time SampledAt{};
};

// What Checkpoint returns: the state, and "disk.write" when the flush failed.
struct Checkpointed {
  httpdl::State State;
  base::Error Err;
};

struct TransferImpl;

// A running segmented download. Destroying it (or Close) cancels it with
// ErrTransferClosed when it still runs and waits for its threads.
class Transfer {
 public:
  explicit Transfer(std::unique_ptr<TransferImpl> impl);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The resume state; while the partial file is open it is flushed to disk
  // first, so that the bytes the state counts are there.
  Checkpointed Checkpoint();
  // The resume state as it stands.
  httpdl::State State() const;
  httpdl::Snapshot Snapshot() const;
  // The transfer's own limit from the next read on (0 or less for none).
  void SetLimit(std::int64_t limit);
  // Calls fn once, on a worker's thread, when the first bytes are stored in the
  // partial file (at once when they already are); replaces an earlier fn not yet called.
  void OnFirstBytes(std::function<void()> fn);
  // Set once, after the partial file is closed (and moved, on success).
  const base::Signal& Done() const;
  // Waits for Done; no error on success, else the final error or the cause
  // the transfer was cancelled with.
  base::Error Wait();
  // The probe record; its Size is learnt at the end when it was undetermined.
  httpdl::Info Info() const;
  // The stored state was taken over / a stored state was dropped.
  bool Resumed() const;
  bool Restarted() const;
  // The final path: the request's, or the free name taken at the end when
  // something else appeared under it meanwhile.
  std::string Path() const;
  // Cancels a running transfer with ErrTransferClosed and waits for its end.
  void Close();

 private:
  std::unique_ptr<TransferImpl> impl_;
};

}  // namespace wendloft::httpdl
