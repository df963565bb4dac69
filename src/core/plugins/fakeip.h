// The fake-address check: proxy tools that answer name lookups with addresses from
// 198.18.0.0/15 are tolerated only for names whose true addresses (asked over DNS over
// HTTPS) are allowed destinations. Inside the package.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "base/url.h"
#include "core/plugins/addr.h"

namespace wendloft::plugins {

// Each resolver gets this long for its two queries.
inline constexpr std::chrono::seconds kResolverTimeout{4};
// A verdict is used this long.
inline constexpr std::chrono::seconds kVerdictLifetime{120};
// A resolver's answer is read up to this many bytes.
inline constexpr std::size_t kDNSBodyLimit = 65536;
// The longest question name, root dot included.
inline constexpr std::size_t kMaxDNSName = 255;
inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeAAAA = 28;

// The public resolvers asked, in order; each reached by its IP address.
inline const std::vector<std::string> kResolvers{"https://1.1.1.1/dns-query", "https://8.8.8.8/dns-query",
                                                 "https://9.9.9.9/dns-query"};

// The proxy of a request: none for a direct connection.
using ProxyFunc = std::function<base::Result<std::optional<base::URL>>(const base::URL& target)>;

// The true addresses of a host name.
using realLookup = std::function<base::Result<std::vector<IP>>(const base::Context& ctx, std::string_view host)>;

// The query message for the host name and type: ID 0, only recursion desired, one question
// of class IN.
base::Result<std::string> dnsQuery(std::string_view host, std::uint16_t qtype);

struct dnsAnswer {
  int rcode = 0;
  std::vector<IP> addrs{};  // of the A and AAAA records of the answer section, in order
};
// Reads a resolver's answer message.
base::Result<dnsAnswer> readDNSAnswer(std::string_view msg);

// Marks the refusal of an address in 198.18.0.0/15 that has not been checked; its text is
// that of the refusal it wraps, and it unwraps to it.
struct fakeRefusal : base::Payload {};
base::Error fakeRefused(base::Error refusal);
bool isFakeRefusal(const base::Error& err);

// The IDNA lookup form of a host name without its one trailing dot; none when it has none.
std::optional<std::string> asciiHost(std::string_view host);

class fakeCheck {
 public:
  // ok: the allowed-destination test of the client that owns the check.
  fakeCheck(realLookup lookup, std::function<bool(const IP&)> ok, base::Clock& clock = base::RealClock());
  fakeCheck(const fakeCheck&) = delete;
  fakeCheck& operator=(const fakeCheck&) = delete;

  // None when a fake address of the host may be used, else "ext.permission" {Host}.
  base::Error check(const base::Context& ctx, std::string_view host);

 private:
  struct verdict {
    base::Error err;
    base::Time until;
  };

  realLookup lookup_;
  std::function<bool(const IP&)> ok_;
  base::Clock& clock_;
  std::mutex mu_;
  std::map<std::string, verdict, std::less<>> cache_;
};

struct dohOptions {
  std::vector<std::string> resolvers = kResolvers;
  ProxyFunc proxy{};                                  // absent: never a proxy
  std::string caPEM{};                                // authorities to trust instead of the system's
  std::chrono::nanoseconds timeout = kResolverTimeout;  // per resolver
};

// The lookup over the resolvers in order: the first that answers gives the addresses; the
// joined errors of all when none does. A cancelled context asks no further resolver.
realLookup newDoH(dohOptions opts);

// The A and AAAA addresses of one resolver, asked at once.
base::Result<std::vector<IP>> dohLookup(const base::Context& ctx, const dohOptions& opts, const std::string& resolver,
                                        std::string_view host);

}  // namespace wendloft::plugins
