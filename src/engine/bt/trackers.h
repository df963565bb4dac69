// The public tracker list added as an extra tier to every public torrent, and the
// DHT's starting nodes: router hosts resolved past fake-IP DNS, fixed router
// addresses and the nodes saved by the last run.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace wendloft::httpdl {
class Client;
}

namespace wendloft::bt {

// The file of the tracker list in the engine folder, and the DHT's node file.
inline constexpr std::string_view kTrackersFile = "trackers.txt";
inline constexpr std::string_view kDHTNodesFile = "dht-nodes";

// A line longer than this ends the parsing of a tracker list.
inline constexpr std::size_t kMaxTrackerLine = 64 * 1024;
// A downloaded list is adopted only with at least this many usable URLs.
inline constexpr std::size_t kMinTrackers = 5;
inline constexpr std::int64_t kMaxTrackerListBytes = 1 << 20;
inline constexpr std::chrono::hours kTrackersMaxAge{24};
inline constexpr std::chrono::seconds kRefreshTimeout{20};

// The announce URLs of a text, one a line: udp, http and https with a host, each once,
// in their order and case.
std::vector<std::string> ParseTrackers(std::string_view text);

// The built-in list, used until the file gives another.
const std::vector<std::string>& BuiltinTrackers();

// Where the published list of public trackers is fetched from.
inline constexpr std::string_view kTrackerListURL =
    "https://raw.githubusercontent.com/ngosang/trackerslist/master/trackers_best.txt";

class Trackers {
 public:
  // The list starts as the file's when it holds a usable URL, else the built-in one.
  Trackers(std::string path, std::shared_ptr<httpdl::Client> http, base::Clock& clock,
           std::string list_url = std::string(kTrackerListURL));

  // The current list; a refresh replaces it whole, so a copy taken stays valid.
  std::shared_ptr<const std::vector<std::string>> List() const;

  // Fetches a fresh list when the file is missing or a day old; failures are logged or ignored.
  void Refresh(const base::Context& ctx);

 private:
  std::string path_;
  std::shared_ptr<httpdl::Client> http_;
  base::Clock& clock_;
  std::string list_url_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<const std::vector<std::string>> list_;
};

// 198.18.0.0/15, where fake-IP DNS answers from; an IPv4-mapped IPv6 address counts as
// its IPv4 address. A text that is not an address is not fake.
bool IsFakeIP(std::string_view address);

// A system lookup: the IPv4 addresses of a host as texts.
using LookupFunc =
    std::function<base::Result<std::vector<std::string>>(const base::Context&, std::string_view host)>;
// getaddrinfo, IPv4 only, ending early (the lookup left to finish) when ctx ends.
LookupFunc SystemLookup();

struct ResolverOptions {
  LookupFunc System{};  // SystemLookup() when empty
  // Each URL ends so that appending the host name completes the query for A records.
  std::vector<std::string> DoH{};  // the two public resolvers when empty
  std::vector<std::string> Routers{};  // host:port; the public routers when empty
  std::vector<std::string> FixedRouters{};  // address:port; the public ones when empty
};

inline constexpr std::chrono::minutes kFakeIPVerdictAge{5};
inline constexpr std::chrono::seconds kFakeIPTestTimeout{5};
inline constexpr std::chrono::seconds kBootstrapTimeout{15};

class Resolver {
 public:
  Resolver(std::shared_ptr<httpdl::Client> http, base::Clock& clock, ResolverOptions opts = {});

  // Whether the system's DNS gives fake-IP answers, tested again when the verdict is
  // older than 5 minutes.
  bool FakeIP();
  // IPv4 addresses of a host: the system's when it answers outside the fake range,
  // else the first DNS-over-HTTPS resolver that answers.
  std::vector<std::string> Lookup(const base::Context& ctx, std::string_view host);
  // A records of one DNS-over-HTTPS query, fake ones left out.
  std::vector<std::string> DoH(const base::Context& ctx, const std::string& url);
  // The resolved routers then the fixed addresses, each "address:port" once.
  std::vector<std::string> Routers(const base::Context& ctx);

 private:
  void test();

  std::shared_ptr<httpdl::Client> http_;
  base::Clock& clock_;
  ResolverOptions opts_;
  std::mutex mu_;
  bool fake_ = false;
  bool tested_ = false;
  std::chrono::steady_clock::time_point tested_at_{};
};

// One DHT node of the node file: 20-byte ID, address and port.
struct DHTNode {
  std::array<std::uint8_t, 20> ID{};
  std::string Address{};  // standard text form; IPv4 for IPv4-mapped addresses
  std::uint16_t Port = 0;

  bool operator==(const DHTNode&) const = default;
};

// The node file: 38-byte records of ID, IPv6 address (IPv4 mapped) and port in network order.
std::string EncodeDHTNodes(const std::vector<DHTNode>& nodes);
// Whole records only; a trailing partial record or an unreadable address is dropped.
std::vector<DHTNode> DecodeDHTNodes(std::string_view bytes);
// Written whole with permission bits 0640.
base::Error WriteDHTNodes(const std::string& path, const std::vector<DHTNode>& nodes);
// Missing or damaged: none.
std::vector<DHTNode> ReadDHTNodes(const std::string& path);

// The starting nodes the DHT asks for: the routers (within 15 seconds) then the saved
// nodes, each "address:port" ("[v6]:port" for IPv6). Never fails.
std::vector<std::string> StartingNodes(const base::Context& ctx, Resolver& resolver,
                                       const std::string& nodes_path);

}  // namespace wendloft::bt
