// Host, port and address helpers shared by the proxy rules (package-private).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wendloft::platform::detail {

// "host:port" or "[v6]:port" cut into host and port (the port may be empty);
// nullopt without a port or with stray colons or brackets.
std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);
// host + ":" + port, with the host in brackets when it holds ":".
std::string JoinHostPort(std::string_view host, std::string_view port);

// An IPv4 or IPv6 address; IPv4 is held as its IPv4-mapped IPv6 form.
struct IP {
  std::array<std::uint8_t, 16> bytes{};
  bool v4 = false;  // an IPv4 address (or an IPv4-mapped IPv6 one)
};
// Dotted IPv4 or IPv6 text, without zone or brackets.
std::optional<IP> ParseIP(std::string_view text);
// 127.0.0.0/8 and ::1.
bool IsLoopback(const IP& ip);

// An address range: the masked address and the prefix length in its family.
struct IPNet {
  IP ip;
  int bits = 0;
};
// "10.0.0.0/8", "fd00::/8"; the address is masked to the prefix.
std::optional<IPNet> ParseCIDR(std::string_view text);
// An IPv4 range holds only IPv4 addresses, an IPv6 range only IPv6 ones.
bool Contains(const IPNet& net, const IP& ip);

}  // namespace wendloft::platform::detail
