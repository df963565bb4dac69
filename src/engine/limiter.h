// Speed limits: a token bucket that reads and waits on an injected clock, the
// Limiter that engines and the node share, and the ordered Limiters a transfer
// waits on (its own limiter first, then the global one).
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace wendloft::engine {

// The largest and smallest burst of a limited bucket, and the largest read.
inline constexpr std::int64_t kMaxBurst = 65536;
inline constexpr std::int64_t kMinBurst = 4096;
inline constexpr std::int64_t kMaxChunk = 65536;

// TokenBucket::WaitN's refusal of a request larger than the burst.
inline const base::Error ErrExceedsBurst = base::New("engine: wait exceeds the limiter's burst");

// Tokens (bytes) refill at a rate per second, or without bound, up to a burst.
// Waits are reservations: a request takes its tokens at once (the count may go
// below zero) and sleeps until the debt is paid, so waiters are served in order.
// Safe for concurrent use. The clock must outlive the bucket.
class TokenBucket {
 public:
  static constexpr double kInf = std::numeric_limits<double>::infinity();

  // A full bucket.
  TokenBucket(base::Clock& clock, double rate, std::int64_t burst);
  TokenBucket(const TokenBucket&) = delete;
  TokenBucket& operator=(const TokenBucket&) = delete;

  double Rate() const;
  std::int64_t Burst() const;
  // Tokens on hand now; below zero while waits are pending.
  double Tokens() const;

  // A rate of 0 or less is taken as 0 (nothing passes); kInf lets everything pass.
  void SetRate(double rate);
  void SetBurst(std::int64_t burst);

  // Takes n tokens, sleeping on the clock until they are there. Under an unbounded
  // rate it returns at once. Fails with ErrExceedsBurst when n is above the burst
  // (nothing taken), and with ctx's cause when ctx is done or ends while waiting
  // (the tokens are given back).
  base::Error WaitN(const base::Context& ctx, std::int64_t n);
  // Takes n tokens at once, burst or not, without sleeping: the debt delays the
  // waits that come after. Under an unbounded rate it takes nothing.
  void Take(std::int64_t n);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Tokens at t, refilled since the last update (capped at the burst).
  double AdvanceLocked(TimePoint t) const;

  base::Clock& clock_;
  mutable std::mutex mu_;
  double rate_;
  std::int64_t burst_;
  double tokens_;
  TimePoint last_;        // when tokens_ was computed
  TimePoint last_event_;  // when the latest reservation may act
};

// A speed limit in bytes per second (0: none). Shared by reference between the
// threads of a transfer (its own limiter) or of the node (the global one).
class Limiter {
 public:
  // Unlimited, with a full burst of kMaxBurst.
  explicit Limiter(base::Clock& clock);
  Limiter(const Limiter&) = delete;
  Limiter& operator=(const Limiter&) = delete;

  // n bytes per second; 0 or less removes the limit. A limit sets the burst to a
  // tenth of it, held between kMinBurst and kMaxBurst.
  void SetLimit(std::int64_t n);
  // The limit in bytes per second; 0 when unlimited.
  std::int64_t Limit() const;
  // The bucket, for libraries that take a rate limiter of their own.
  TokenBucket& Rate() { return bucket_; }
  // How many bytes one read should ask for: kMaxChunk when unlimited, else a
  // tenth of the limit held between kMinBurst and kMaxChunk.
  int Chunk() const;
  // Blocks until n bytes may pass, taking them in portions of at most the burst.
  // Returns at once when unlimited; ctx's cause when ctx ends first.
  base::Error Wait(const base::Context& ctx, std::int64_t n);
  // Counts n bytes that one who cannot wait (a library with a rate limit of its
  // own) has already moved: taken from the bucket at once, so that the waits after
  // it make up for them.
  void Charge(std::int64_t n);
  // The bytes Wait has let pass and Charge has counted since the limiter was made,
  // limited or not.
  std::int64_t Passed() const { return passed_.load(std::memory_order_relaxed); }
  // How many calls of Wait are waiting now.
  int Waiting() const { return waiting_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex mu_;  // guards limit_
  std::int64_t limit_ = 0;
  TokenBucket bucket_;
  std::atomic<std::int64_t> passed_{0};
  std::atomic<int> waiting_{0};
};

// A limiter with the given limit, on the real clock or on the given one (which
// must outlive it).
std::shared_ptr<Limiter> NewLimiter(std::int64_t limit);
std::shared_ptr<Limiter> NewLimiter(std::int64_t limit, base::Clock& clock);

// An ordered list of limiters; a null entry counts as unlimited.
class Limiters {
 public:
  Limiters() = default;
  Limiters(std::initializer_list<std::shared_ptr<Limiter>> list) : list_(list) {}
  explicit Limiters(std::vector<std::shared_ptr<Limiter>> list) : list_(std::move(list)) {}

  // The smallest Chunk of the members, at most kMaxChunk (kMaxChunk when empty).
  int Chunk() const;
  // Waits on each member in order; the first failure stops and is returned.
  base::Error Wait(const base::Context& ctx, std::int64_t n) const;
  // Whether any member has a limit.
  bool Limited() const;

  const std::vector<std::shared_ptr<Limiter>>& List() const { return list_; }

 private:
  std::vector<std::shared_ptr<Limiter>> list_;
};

}  // namespace wendloft::engine
