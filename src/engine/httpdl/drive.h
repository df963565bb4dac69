#pragma once

#include <curl/curl.h>

#include "base/context.h"

namespace wendloft::httpdl {

// How a driven transfer ended: Done is false when the multi handle failed or the context
// ended first.
struct Driven {
  bool Done = false;
  CURLcode Result = CURLE_OK;
};

// Runs the easy handle e, already added to m and alone on it, until it finishes, the multi
// handle fails or ctx ends (which wakes the wait at once); then takes e off m.
Driven Drive(const base::Context& ctx, CURLM* m, CURL* e);

}  // namespace wendloft::httpdl
