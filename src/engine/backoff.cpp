/*
 * Computes jittered exponential retry delays and forwards both waits to base. Delay changes no
 * member, and the random generator belongs to its thread, so concurrent calls need no lock.
 */
#include "engine/backoff.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>

namespace wendloft::engine {
namespace {

// A uniform number in [0, 1).
double Uniform() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

}  // namespace

std::chrono::nanoseconds Backoff::Delay(int attempt, std::chrono::nanoseconds floor) const {
  int shift = std::min(std::max(attempt - 1, 0), 16);
  std::int64_t base = Base.count();
  std::int64_t d;
  // The limit is shifted right because base << shift might overflow: at shift 16, a base above
  // about 1.4e14 ns (39 hours) takes Max.
  if (base <= 0 || base > (std::numeric_limits<std::int64_t>::max() >> shift)) {
    d = Max.count();
  } else {
    d = base << shift;
    if (d > Max.count()) d = Max.count();
  }
  double jittered = static_cast<double>(d) * (0.8 + 0.4 * Uniform());
  auto out = std::chrono::nanoseconds(static_cast<std::int64_t>(jittered));
  return std::max(out, floor);
}

base::Error Sleep(const base::Context& ctx, std::chrono::nanoseconds d) { return base::Sleep(ctx, d); }

base::Error Sleep(const base::Context& ctx, base::Clock& clock, std::chrono::nanoseconds d) {
  return base::Sleep(ctx, clock, d);
}

}  // namespace wendloft::engine
