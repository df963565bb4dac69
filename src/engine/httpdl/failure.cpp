/*
 * Turns a response status or a transport error into a failure whose flags tell the caller whether
 * to try again and how long to wait at least.
 */
#include "engine/httpdl/failure.h"

#include "engine/httpdl/client.h"
#include "engine/httpdl/parse.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::httpdl {

failure statusFailure(const Response& r, std::chrono::system_clock::time_point now) {
  const int s = r.status;
  auto status = std::make_shared<StatusCause>();
  status->Status = s;
  base::Error cause = base::WithPayload(r.status_text, std::move(status));
  if (s == 401 || s == 403 || s == 410) return {.err = model::Errorf(model::code::kHTTPLinkExpired, {}, cause)};
  if (s == 404) return {.err = model::Errorf(model::code::kHTTPNotFound, {}, cause)};
  if (s == 416) return {.err = model::Errorf(model::code::kHTTPBadRange, {}, cause)};
  failure f{.err = model::Errorf(model::code::kHTTPStatus, {{"Status", s}}, cause)};
  // A 500 is retried but not marked refused, a 503 is both, and a 400 keeps retry false.
  if (s == 408 || s == 429 || s >= 500) {
    f.retry = true;
    f.retryAfter = retryAfter(r.Get("Retry-After"), now);
    f.refused = s == 429 || s == 503;
  }
  return f;
}

failure netFailure(const base::Context& ctx, const base::Error& err) {
  // Comes first so that a send or read failing after cancellation reports the cause with retry
  // false, whatever err says.
  if (ctx.Done().IsSet()) return {.err = ctx.Cause()};
  const auto* net = base::As<NetError>(err);
  // Tested before the coded-error check, so an early end is wrapped and retried even when err
  // already carries a code.
  if (net && net->eof) return {.err = model::Errorf(model::code::kNetFailed, {}, err), .retry = true};
  if (model::ErrorOf(err)) return {.err = err};
  failure f{.err = model::Errorf(model::code::kNetFailed, {}, err), .retry = true};
  if (net) {
    f.retry = !net->permanent;
    f.refused = net->refused;
  }
  return f;
}

}  // namespace wendloft::httpdl
