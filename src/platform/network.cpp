/*
 * Reduces the machine's network addresses to one text key and polls it for changes.
 * SystemInterfaces lists the interfaces, NetworkKey flattens them, NetworkState remembers the last
 * key, and WatchNetwork samples it after each sleep, running the callback on its own thread. Only
 * samples are compared, so a change undone between two of them goes unnoticed.
 */
#include "platform/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cerrno>

#include "base/clock.h"
#include "base/context.h"
#include "base/file.h"
#include "base/format.h"

namespace wendloft::platform {
namespace {

int PrefixLength(const unsigned char* mask, size_t len) {
  int bits = 0;
  for (size_t i = 0; i < len; ++i) bits += std::popcount(static_cast<unsigned>(mask[i]));
  return bits;
}

// "address/prefix" of an IPv4 or IPv6 entry; "" for other families.
std::string AddressText(const sockaddr* addr, const sockaddr* mask) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return "";
    // Stays 0 when the entry has no netmask.
    int bits = 0;
    if (mask) {
      bits = PrefixLength(reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr), 4);
    }
    return std::string(text) + "/" + std::to_string(bits);
  }
  if (addr->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    if (!inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return "";
    int bits = 0;
    if (mask) {
      bits = PrefixLength(reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr), 16);
    }
    return std::string(text) + "/" + std::to_string(bits);
  }
  return "";
}

}  // namespace

base::Result<std::vector<Interface>> SystemInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return base::Fail(base::Errorf("getifaddrs: %s", base::ErrnoText(errno)));
  std::vector<Interface> out;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    // getifaddrs returns an entry per address, so a name can recur; its entries are merged into
    // one Interface.
    auto it = std::find_if(out.begin(), out.end(), [&](const Interface& i) { return i.Name == a->ifa_name; });
    if (it == out.end()) {
      out.push_back(Interface{.Name = a->ifa_name});
      it = out.end() - 1;
    }
    it->Up = it->Up || (a->ifa_flags & IFF_UP) != 0;
    it->Loopback = it->Loopback || (a->ifa_flags & IFF_LOOPBACK) != 0;
    // An entry without an address still counts for the name and flags above.
    if (!a->ifa_addr) continue;
    if (std::string text = AddressText(a->ifa_addr, a->ifa_netmask); !text.empty()) it->Addrs.push_back(std::move(text));
  }
  freeifaddrs(list);
  return out;
}

std::string NetworkKey(const InterfaceLister& list) {
  auto interfaces = list();
  // A failed listing looks the same as having no usable interface, so NetworkState can report it
  // as a change.
  if (!interfaces) return "";
  std::vector<std::string> entries;
  for (const Interface& i : *interfaces) {
    if (!i.Up || i.Loopback) continue;
    for (const std::string& addr : i.Addrs) entries.push_back(i.Name + "=" + addr);
  }
  // Sorted so that the same addresses listed in another order give the same key.
  std::sort(entries.begin(), entries.end());
  std::string key;
  for (const std::string& e : entries) {
    if (!key.empty()) key += ",";
    key += e;
  }
  return key;
}

// The first key is taken from list_, since list has been moved from; list_ must therefore be
// declared before key_.
NetworkState::NetworkState(InterfaceLister list) : list_(std::move(list)), key_(NetworkKey(list_)) {}

bool NetworkState::Changed() {
  std::string key = NetworkKey(list_);
  if (key == key_) return false;
  // Storing the new key makes each change count once.
  key_ = std::move(key);
  return true;
}

void WatchNetwork(const base::Context& ctx, std::chrono::nanoseconds interval, const std::function<void()>& callback,
                  const WatchOptions& options) {
  base::Clock& clock = options.clock ? *options.clock : base::RealClock();
  NetworkState state(options.list ? options.list : InterfaceLister(SystemInterfaces));
  for (;;) {
    // The only return from the loop. The first key was taken before this sleep, so a change during
    // the first interval is reported too.
    if (clock.Sleep(ctx, interval)) return;
    if (state.Changed()) callback();
  }
}

}  // namespace wendloft::platform
