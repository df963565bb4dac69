// Blocked destinations and the address refusal.
#include "core/plugins/addr.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <vector>

#include "core/plugins/net.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::plugins {

namespace {

constexpr std::string_view kRefusedCause = "plugins: the address is on the local or a private network";

// An address range, kept as a base address and the number of leading bits that must agree.
struct prefix {
  IP ip;
  int bits = 0;

  bool contains(const IP& a) const {
    // An IPv4 address never matches an IPv6 range, nor the reverse. Without this test the mapped
    // bytes of an IPv4 address would be compared as IPv6 bits.
    if (a.v4 != ip.v4) return false;
    const int start = ip.v4 ? 96 : 0;
    for (int i = 0; i < bits; ++i) {
      const int bit = start + i;
      const int mask = 0x80 >> (bit % 8);
      if ((a.b[bit / 8] & mask) != (ip.b[bit / 8] & mask)) return false;
    }
    return true;
  }
};

// A literal of the tables; one that does not parse stops the program.
prefix mustPrefix(std::string_view text) {
  const auto slash = text.find('/');
  auto ip = parseIP(text.substr(0, slash));
  if (slash == std::string_view::npos || !ip) std::abort();
  const int bits = std::atoi(std::string(text.substr(slash + 1)).c_str());
  // The limit keeps contains() inside the 16 bytes: 96 + 32 and 0 + 128 both end at bit 128.
  if (bits < 0 || bits > (ip->v4 ? 32 : 128)) std::abort();
  return prefix{*ip, bits};
}

std::vector<prefix> prefixes(std::initializer_list<std::string_view> literals) {
  std::vector<prefix> out;
  for (std::string_view l : literals) out.push_back(mustPrefix(l));
  return out;
}

const std::vector<prefix>& blockedPrefixes() {
  // Built at the first call and kept until the program ends. The order of the ranges does not
  // matter, since blocked() stops at any match.
  static const std::vector<prefix> p = prefixes({"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8",
                                                 "169.254.0.0/16", "172.16.0.0/12", "192.0.0.0/24", "192.168.0.0/16",
                                                 "198.18.0.0/15", "224.0.0.0/4", "240.0.0.0/4", "::/96", "100::/64",
                                                 "2001::/32", "fc00::/7", "fe80::/10", "ff00::/8"});
  return p;
}

const prefix& nat64() {
  static const prefix p = mustPrefix("64:ff9b::/96");
  return p;
}

const prefix& sixToFour() {
  static const prefix p = mustPrefix("2002::/16");
  return p;
}

const prefix& fakePrefix() {
  static const prefix p = mustPrefix("198.18.0.0/15");
  return p;
}

// Reads exactly four bytes in network order. The result has the same bytes as a parsed
// ::ffff:a.b.c.d, so both spellings compare equal.
IP v4From(const std::uint8_t* four) {
  IP ip;
  ip.v4 = true;
  ip.b[10] = ip.b[11] = 0xff;
  for (int i = 0; i < 4; ++i) ip.b[12 + i] = four[i];
  return ip;
}

// Unspecified, loopback, private, link-local unicast or multicast, and multicast.
bool special(const IP& ip) {
  const auto& b = ip.b;
  if (ip.v4) {
    const std::uint8_t a0 = b[12], a1 = b[13], a2 = b[14];
    if ((b[12] | b[13] | b[14] | b[15]) == 0) return true;
    // The mask keeps the upper half of the second byte, which is 16 for 172.16 through 172.31.
    if (a0 == 127 || a0 == 10 || (a0 == 172 && (a1 & 0xf0) == 16) || (a0 == 192 && a1 == 168)) return true;
    if (a0 == 169 && a1 == 254) return true;
    if (a0 == 224 && a1 == 0 && a2 == 0) return true;
    // Covers 224 through 239 only; 240 and above are left to the table.
    return (a0 & 0xf0) == 224;
  }
  bool zero = true;
  for (int i = 0; i < 15; ++i) zero = zero && b[i] == 0;
  if (zero && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  if ((b[0] & 0xfe) == 0xfc) return true;                 // fc00::/7
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true; // fe80::/10
  return b[0] == 0xff;                                    // multicast, link-local multicast included
}

}  // namespace

std::optional<IP> parseIP(std::string_view text) {
  if (auto pct = text.find('%'); pct != std::string_view::npos) {
    if (text.find(':') == std::string_view::npos) return std::nullopt;  // zones belong to IPv6
    text = text.substr(0, pct);
  }
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  IP ip;
  in_addr a4{};
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) return v4From(reinterpret_cast<const std::uint8_t*>(&a4));
  in6_addr a6{};
  if (inet_pton(AF_INET6, s.c_str(), &a6) != 1) return std::nullopt;
  for (int i = 0; i < 16; ++i) ip.b[i] = a6.s6_addr[i];
  bool mapped = ip.b[10] == 0xff && ip.b[11] == 0xff;
  for (int i = 0; i < 10; ++i) mapped = mapped && ip.b[i] == 0;
  ip.v4 = mapped;
  return ip;
}

std::string ipText(const IP& ip) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ip.v4) return inet_ntop(AF_INET, &ip.b[12], buf, sizeof buf);
  return inet_ntop(AF_INET6, ip.b.data(), buf, sizeof buf);
}

bool isLoopback(const IP& ip) {
  if (ip.v4) return ip.b[12] == 127;
  for (int i = 0; i < 15; ++i) {
    if (ip.b[i] != 0) return false;
  }
  return ip.b[15] == 1;
}

bool blocked(const IP& ip) {
  if (special(ip)) return true;
  for (const prefix& p : blockedPrefixes()) {
    if (p.contains(ip)) return true;
  }
  if (ip.v4) return false;
  // The IPv4 address sits in the last four bytes here: 64:ff9b::c0a8:101 is judged as 192.168.1.1.
  // The recursion is one level deep, because an IPv4 address returns before this line.
  if (nat64().contains(ip)) return blocked(v4From(&ip.b[12]));
  // In 6to4 the IPv4 address follows the 16-bit prefix, in bytes 2 to 5: 2002:c0a8:101::1 also
  // holds 192.168.1.1.
  if (sixToFour().contains(ip)) return blocked(v4From(&ip.b[2]));
  return false;
}

bool isFake(const IP& ip) { return fakePrefix().contains(ip); }

base::Error refused(const IP& ip) { return refusedText(ipText(ip)); }

base::Error refusedText(std::string_view text) {
  return model::Errorf(model::code::kExtPermission, {{"Host", std::string(text)}}, base::New(std::string(kRefusedCause)));
}

// Text that does not parse counts as blocked, so a host name or a bracketed address gives true as
// well.
bool Blocked(std::string_view text) {
  auto ip = parseIP(text);
  return !ip || blocked(*ip);
}

}  // namespace wendloft::plugins
