// The outcome of one failed attempt and the classification of HTTP statuses and
// network failures into coded errors with their retry rules. Private to the package.
#pragma once

#include <chrono>

#include "base/context.h"
#include "base/error.h"
#include "engine/httpdl/transport.h"

namespace wendloft::httpdl {

struct failure {
  base::Error err;                      // a coded error, or the cancellation cause
  bool retry = false;                   // another attempt may succeed
  std::chrono::nanoseconds retryAfter{};  // the server's floor for the next delay
  bool progress = false;                // bytes were stored during the attempt
  bool refused = false;                 // 429 or 503, or a refused or reset connection

  explicit operator bool() const { return static_cast<bool>(err); }
};

// A response the caller did not accept; Retry-After is read against `now`.
failure statusFailure(const Response& r, std::chrono::system_clock::time_point now);

// A failed send or read: the context's cause once ctx has ended, a coded error
// unchanged, else "net.failed" (retried unless trying again cannot help).
failure netFailure(const base::Context& ctx, const base::Error& err);

}  // namespace wendloft::httpdl
