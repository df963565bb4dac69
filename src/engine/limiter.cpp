/*
 * Paces byte transfers by making callers sleep until a token bucket has refilled. No timer runs:
 * each operation that needs the count works out the refill from the time since the last update. A
 * caller sizes its reads with Chunk and passes what it read to Wait, which cuts it into portions
 * and reserves each through WaitN. Limiters chains several such waits. Limiter and bucket each
 * have a mutex, the limiter's being taken first in SetLimit, and neither is held during a sleep.
 */
#include "engine/limiter.h"

#include <algorithm>
#include <cmath>

namespace wendloft::engine {
namespace {

// The time it takes to refill this many tokens, rounded up so that they are there after it.
std::chrono::nanoseconds DurationOf(double tokens, double rate) {
  if (tokens <= 0 || rate == TokenBucket::kInf) return std::chrono::nanoseconds::zero();
  double ns = std::ceil(tokens / rate * 1e9);
  // A count this large would not fit 64 bits once cast; max stands for "never", which WaitN and
  // Take test for.
  if (ns >= 9.2e18) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

double TokensOf(std::chrono::nanoseconds d, double rate) {
  if (d <= std::chrono::nanoseconds::zero()) return 0;
  return static_cast<double>(d.count()) / 1e9 * rate;
}

// 50,000 gives 5000, 1000 is raised to 4096, and 5,000,000 is cut to 65536.
std::int64_t TenthHeld(std::int64_t limit) { return std::clamp(limit / 10, kMinBurst, kMaxBurst); }

}  // namespace

TokenBucket::TokenBucket(base::Clock& clock, double rate, std::int64_t burst)
    : clock_(clock),
      rate_(rate > 0 ? rate : 0),
      burst_(burst),
      tokens_(static_cast<double>(burst)),
      last_(clock.Steady()),
      last_event_(last_) {}

double TokenBucket::Rate() const {
  std::lock_guard lock(mu_);
  return rate_;
}

std::int64_t TokenBucket::Burst() const {
  std::lock_guard lock(mu_);
  return burst_;
}

double TokenBucket::Tokens() const {
  std::lock_guard lock(mu_);
  return AdvanceLocked(clock_.Steady());
}

double TokenBucket::AdvanceLocked(TimePoint t) const {
  if (rate_ == kInf) return static_cast<double>(burst_);
  // A time before last_ counts as no time passed, so tokens never shrink here.
  TimePoint from = std::min(last_, t);
  double tokens = tokens_ + TokensOf(t - from, rate_);
  return std::min(tokens, static_cast<double>(burst_));
}

void TokenBucket::SetRate(double rate) {
  // Written as a negation so that NaN also becomes 0.
  if (!(rate > 0)) rate = 0;
  std::lock_guard lock(mu_);
  TimePoint now = clock_.Steady();
  // Leaving the unbounded rate starts from a full bucket.
  tokens_ = AdvanceLocked(now);
  last_ = now;
  // Set last: the time up to now must be refilled at the old rate. Waits already sleeping keep the
  // length they computed.
  rate_ = rate;
}

void TokenBucket::SetBurst(std::int64_t burst) {
  std::lock_guard lock(mu_);
  TimePoint now = clock_.Steady();
  tokens_ = AdvanceLocked(now);
  last_ = now;
  burst_ = burst;
}

base::Error TokenBucket::WaitN(const base::Context& ctx, std::int64_t n) {
  if (ctx.Done().IsSet()) return ctx.Cause();
  double rate;
  TimePoint act;
  std::chrono::nanoseconds wait;
  {
    std::lock_guard lock(mu_);
    if (rate_ == kInf || n <= 0) return {};
    if (n > burst_) return ErrExceedsBurst;
    TimePoint now = clock_.Steady();
    double tokens = AdvanceLocked(now) - static_cast<double>(n);
    rate = rate_;
    wait = tokens < 0 ? (rate > 0 ? DurationOf(-tokens, rate) : std::chrono::nanoseconds::max())
                      : std::chrono::nanoseconds::zero();
    // Adding the "never" wait to now would overflow, so it gets its own time point.
    act = wait == std::chrono::nanoseconds::max() ? TimePoint::max() : now + wait;
    // May go negative: 500 taken from an empty bucket at 1000 a second leaves -500 and a 500 ms
    // wait.
    tokens_ = tokens;
    last_ = now;
    last_event_ = act;
  }
  if (wait <= std::chrono::nanoseconds::zero()) return {};
  base::Error err = wait == std::chrono::nanoseconds::max()
                        ? (ctx.Done().Wait(), ctx.Cause())
                        : base::Sleep(ctx, clock_, wait);
  if (!err) return {};

  // Give back what no later reservation has counted on.
  std::lock_guard lock(mu_);
  if (rate_ == kInf || rate <= 0) return err;
  TimePoint now = clock_.Steady();
  // Past its due time the reservation has been paid for by the refill, so nothing returns.
  if (act < now) return err;
  // With A taking 500 (due at 500 ms) and B 300 (due at 800 ms), cancelling A returns 500 - 300 =
  // 200, as B's wait already builds on the rest.
  double restore = static_cast<double>(n) - TokensOf(last_event_ - act, rate);
  if (restore <= 0) return err;
  tokens_ = std::min(AdvanceLocked(now) + restore, static_cast<double>(burst_));
  last_ = now;
  if (act == last_event_) {
    // Cancelling B moves the latest event from 800 back to 500 ms, so that cancelling A afterwards
    // returns its full 500.
    TimePoint prev = act - DurationOf(static_cast<double>(n), rate);
    if (prev >= now) last_event_ = prev;
  }
  return err;
}

void TokenBucket::Take(std::int64_t n) {
  std::lock_guard lock(mu_);
  if (rate_ == kInf || n <= 0) return;
  TimePoint now = clock_.Steady();
  tokens_ = AdvanceLocked(now) - static_cast<double>(n);
  last_ = now;
  // A later reservation: a wait cancelled before it gives back only what it leaves.
  if (tokens_ < 0) {
    auto paid = rate_ > 0 ? DurationOf(-tokens_, rate_) : std::chrono::nanoseconds::max();
    TimePoint at = paid == std::chrono::nanoseconds::max() ? TimePoint::max() : now + paid;
    last_event_ = std::max(last_event_, at);
  }
}

Limiter::Limiter(base::Clock& clock) : bucket_(clock, TokenBucket::kInf, kMaxBurst) {}

void Limiter::SetLimit(std::int64_t n) {
  std::lock_guard lock(mu_);
  limit_ = n > 0 ? n : 0;
  if (limit_ == 0) {
    bucket_.SetRate(TokenBucket::kInf);
    return;
  }
  // The lock spans both calls, so concurrent SetLimit calls cannot pair one's burst with another's
  // rate.
  bucket_.SetBurst(TenthHeld(limit_));
  bucket_.SetRate(static_cast<double>(limit_));
}

std::int64_t Limiter::Limit() const {
  std::lock_guard lock(mu_);
  return limit_;
}

int Limiter::Chunk() const {
  std::int64_t limit = Limit();
  if (limit <= 0) return static_cast<int>(kMaxChunk);
  return static_cast<int>(TenthHeld(limit));
}

void Limiter::Charge(std::int64_t n) {
  if (n <= 0) return;
  passed_.fetch_add(n, std::memory_order_relaxed);
  if (Limit() != 0) bucket_.Take(n);
}

base::Error Limiter::Wait(const base::Context& ctx, std::int64_t n) {
  if (Limit() == 0) {
    if (n > 0) passed_.fetch_add(n, std::memory_order_relaxed);
    return {};
  }
  waiting_.fetch_add(1, std::memory_order_relaxed);
  struct leave {
    std::atomic<int>& n;
    ~leave() { n.fetch_sub(1, std::memory_order_relaxed); }
  } left{waiting_};
  while (n > 0) {
    // The burst is read anew for each portion, so a changed limit applies from the next one. The
    // floor of 1 keeps the loop advancing.
    std::int64_t portion = std::min(std::max<std::int64_t>(bucket_.Burst(), 1), n);
    base::Error err = bucket_.WaitN(ctx, portion);
    if (base::Is(err, ErrExceedsBurst)) continue;  // the burst shrank meanwhile
    if (err) return err;
    // Counted per portion: those that passed stay spent and counted if a later one is cancelled.
    passed_.fetch_add(portion, std::memory_order_relaxed);
    n -= portion;
  }
  return {};
}

std::shared_ptr<Limiter> NewLimiter(std::int64_t limit) { return NewLimiter(limit, base::RealClock()); }

std::shared_ptr<Limiter> NewLimiter(std::int64_t limit, base::Clock& clock) {
  auto l = std::make_shared<Limiter>(clock);
  l->SetLimit(limit);
  return l;
}

int Limiters::Chunk() const {
  int chunk = static_cast<int>(kMaxChunk);
  for (const auto& l : list_)
    if (l) chunk = std::min(chunk, l->Chunk());
  return chunk;
}

base::Error Limiters::Wait(const base::Context& ctx, std::int64_t n) const {
  for (const auto& l : list_) {
    if (!l) continue;
    // Tokens taken from earlier members are not returned when a later one fails.
    if (base::Error err = l->Wait(ctx, n)) return err;
  }
  return {};
}

bool Limiters::Limited() const {
  for (const auto& l : list_)
    if (l && l->Limit() > 0) return true;
  return false;
}

}  // namespace wendloft::engine
