// Noticing network changes: a key over the active interfaces' addresses,
// compared at every tick.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace wendloft::base {
class Clock;
class Context;
}  // namespace wendloft::base

namespace wendloft::platform {

// One network interface as the system lists it.
struct Interface {
  std::string Name{};
  bool Up = false;
  bool Loopback = false;
  // Each address with its prefix length: "192.168.1.20/24", "fe80::1/64".
  std::vector<std::string> Addrs{};
};

// Lists the interfaces.
using InterfaceLister = std::function<base::Result<std::vector<Interface>>()>;

// The system's interfaces (getifaddrs), with their IPv4 and IPv6 addresses.
base::Result<std::vector<Interface>> SystemInterfaces();

// "name=address" for every address of every interface that is up and not a
// loopback, sorted in byte order and joined with ","; "" when listing fails.
std::string NetworkKey(const InterfaceLister& list);

// Remembers the last network key and tells when it has changed.
class NetworkState {
 public:
  // Takes the first key; that first state is no change.
  explicit NetworkState(InterfaceLister list);
  // Takes the key again; true when it differs from the one remembered, which
  // it then replaces.
  bool Changed();

 private:
  InterfaceLister list_;
  std::string key_;
};

struct WatchOptions {
  base::Clock* clock = nullptr;  // null: the real clock
  InterfaceLister list{};        // empty: SystemInterfaces
};

// Blocks until ctx ends, calling callback on this thread at each tick of
// `interval` at which the network key differs from the last one seen. The key
// at the start never calls it.
void WatchNetwork(const base::Context& ctx, std::chrono::nanoseconds interval,
                  const std::function<void()>& callback, const WatchOptions& options = {});

}  // namespace wendloft::platform
