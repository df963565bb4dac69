// What the plugin HTTP client takes besides its options: seams that production leaves
// empty and tests fill (inside the package).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/plugins/addr.h"
#include "core/plugins/net.h"

namespace wendloft::plugins {

// The client's limits; tests shorten them.
struct netLimits {
  std::chrono::milliseconds request = kRequestTimeout;
  std::chrono::milliseconds connect = kConnectTimeout + kTLSHandshakeTimeout;  // TCP and TLS together
  std::chrono::milliseconds header = kResponseHeaderTimeout;
  std::chrono::milliseconds idle = kIdleTimeout;
  std::size_t maxIdle = kMaxIdle;
  std::size_t maxIdlePerHost = kMaxIdlePerHost;
};

struct netSeams {
  // The name lookup of the target check before a proxy; empty: the system resolver.
  std::function<base::Result<std::vector<IP>>(const base::Context& ctx, std::string_view host)> sysLookup{};
  // Names the connections resolve to, as libcurl "HOST:PORT:ADDRESS" entries.
  std::vector<std::string> resolve{};
  // Where a connection that passed the address control really goes (connections to a proxy
  // excepted); empty: where it was headed.
  std::function<std::pair<IP, int>(const IP& ip, int port)> dial{};
  netLimits limits{};
};

std::shared_ptr<Client> newClient(ClientOptions opts, netSeams seams);

// The addresses the system's resolver gives for a name (connections of the direct path resolve
// through it too).
base::Result<std::vector<IP>> systemLookup(const std::string& host);

// libcurl's global set-up, once.
void curlInit();

}  // namespace wendloft::plugins
