// Retry delays and the cancellable wait between tries.
#pragma once

#include <chrono>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace wendloft::engine {

struct Backoff {
  std::chrono::nanoseconds Base{};  // the first delay
  std::chrono::nanoseconds Max{};   // the cap before jitter
  int Attempts = 0;                 // how many tries a caller makes in all

  // The wait before the try after `attempt` (1 or more): Base doubled for each
  // attempt after the first (at most 16 times), Max when that is zero or less or
  // above Max, times a random factor in [0.8, 1.2); never less than floor (a
  // server's Retry-After, or 0).
  std::chrono::nanoseconds Delay(int attempt, std::chrono::nanoseconds floor) const;
};

// Waits d; no error when it passed, else ctx's cause at once.
base::Error Sleep(const base::Context& ctx, std::chrono::nanoseconds d);
// As Sleep, measured on the clock.
base::Error Sleep(const base::Context& ctx, base::Clock& clock, std::chrono::nanoseconds d);

}  // namespace wendloft::engine
