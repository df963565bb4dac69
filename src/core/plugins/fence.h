// The destination check of requests that do not leave through the plugin HTTP client (those
// of the page renderer's hidden pages), by the client's own rules: a host is judged by every
// address it resolves to, through the system's resolver, against the ranges the client
// refuses, with the client's tolerance of fake addresses that a proxy tool answers with. A
// name the resolver cannot answer for within the limit is refused, and so are the names the
// web engine takes for the local machine without asking ("localhost" and its subdomains, with
// or without a final dot). Verdicts are kept a short while, so that the many requests of one
// page cost one lookup a host. Check may block, so the lookups run on threads of the fence's
// own; a caller waits at most Timeout. Safe for concurrent use.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"

namespace wendloft::plugins {

class fakeCheck;

// How long a caller waits for the resolver at most.
inline constexpr std::chrono::seconds kFenceTimeout{5};
// How long a verdict on a host is used.
inline constexpr std::chrono::seconds kFenceVerdictLifetime{30};
// The most verdicts kept, and the most lookups left running past their caller's wait.
inline constexpr std::size_t kFenceVerdicts = 512;
inline constexpr std::size_t kFenceStragglers = 8;

// The addresses a name resolves to, as text.
using HostLookup =
    std::function<base::Result<std::vector<std::string>>(const base::Context& ctx, std::string_view host)>;

struct FenceOptions {
  bool AllowLoopback = false;  // loopback addresses count as allowed destinations (tests)
  HostLookup Lookup{};         // absent: the system's resolver
  HostLookup RealLookup{};     // the true addresses for the fake-address check; absent: DNS over HTTPS
  std::chrono::milliseconds Timeout = kFenceTimeout;
};

class Fence {
 public:
  explicit Fence(FenceOptions opts = {}, base::Clock& clock = base::RealClock());
  ~Fence();  // waits for the lookups still running
  Fence(const Fence&) = delete;
  Fence& operator=(const Fence&) = delete;

  // None when a request to the host (a name, or an address with or without brackets) may go;
  // "ext.permission" {Host: the host} otherwise.
  base::Error Check(std::string_view host);

 private:
  struct verdict {
    base::Error err;
    base::Time until;
  };
  struct lookup;

  base::Error judge(const std::string& host);
  base::Result<std::vector<std::string>> resolve(const std::string& host);

  const FenceOptions opts_;
  base::Clock& clock_;
  std::unique_ptr<fakeCheck> fake_;
  std::mutex mu_;
  std::map<std::string, verdict, std::less<>> verdicts_;  // guarded by mu_
  std::vector<std::pair<std::shared_ptr<lookup>, std::jthread>> running_;  // guarded by mu_
};

}  // namespace wendloft::plugins
