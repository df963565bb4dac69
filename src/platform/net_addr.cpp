/*
 * Turns host, port, address and range text into values that compare byte by byte. ParseIP brings
 * both families into one 16-byte form, so ParseCIDR and Contains share their mask arithmetic: an
 * IPv4 prefix length grows by 96 to cover the mapped lead bytes. The v4 flag keeps the families
 * apart. Malformed text gives nullopt.
 */
#include "platform/net_addr.h"

#include <arpa/inet.h>

#include <cstring>

namespace wendloft::platform::detail {

std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport) {
  const size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  size_t after_open = 0, after_close = 0;  // where no more '[' resp. ']' may appear
  if (!hostport.empty() && hostport[0] == '[') {
    const size_t end = hostport.find(']');
    // The bracket must close right before the last colon. "[::1]" without a port fails, because
    // its last colon lies inside the brackets.
    if (end == std::string_view::npos || end + 1 != colon) return std::nullopt;
    host = hostport.substr(1, end - 1);
    after_open = 1;
    after_close = end + 1;
  } else {
    host = hostport.substr(0, colon);
    // A second colon without brackets, as in "::1:80", leaves unclear where the host ends.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (hostport.find('[', after_open) != std::string_view::npos) return std::nullopt;
  if (hostport.find(']', after_close) != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(host), std::string(hostport.substr(colon + 1))};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(port);
}

std::optional<IP> ParseIP(std::string_view text) {
  // An embedded NUL would end the C string early, and inet_pton would accept the part before it.
  if (text.empty() || text.size() > INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string s(text);
  IP ip;
  unsigned char v4[4];
  if (inet_pton(AF_INET, s.c_str(), v4) == 1) {
    ip.bytes[10] = ip.bytes[11] = 0xff;
    std::memcpy(&ip.bytes[12], v4, 4);
    ip.v4 = true;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) != 1) return std::nullopt;
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  ip.v4 = std::memcmp(ip.bytes.data(), kMapped, 12) == 0;
  return ip;
}

bool IsLoopback(const IP& ip) {
  if (ip.v4) return ip.bytes[12] == 127;
  for (int i = 0; i < 15; ++i) {
    if (ip.bytes[i] != 0) return false;
  }
  return ip.bytes[15] == 1;
}

std::optional<IPNet> ParseCIDR(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto ip = ParseIP(text.substr(0, slash));
  if (!ip) return std::nullopt;
  // An IPv6 text such as ::ffff:1.2.3.4 counts in 128 bits.
  const bool v4_text = text.substr(0, slash).find(':') == std::string_view::npos;
  const std::string_view digits = text.substr(slash + 1);
  // Three digits at most keep bits small; "/0" is accepted, "/08" is not.
  if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  int bits = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  const int max = v4_text ? 32 : 128;
  if (bits > max) return std::nullopt;
  IPNet net;
  net.ip = *ip;
  net.ip.v4 = v4_text;
  net.bits = bits;
  const int total = v4_text ? bits + 96 : bits;
  for (int i = 0; i < 16; ++i) {
    const int keep = total - i * 8;
    if (keep >= 8) continue;
    net.ip.bytes[i] &= keep <= 0 ? 0 : static_cast<std::uint8_t>(0xff << (8 - keep));
  }
  return net;
}

// Masks only the address, so the range must already be masked, as ParseCIDR leaves it; a stray
// host bit in it would prevent a match.
bool Contains(const IPNet& net, const IP& ip) {
  if (net.ip.v4 != ip.v4) return false;
  const int total = net.ip.v4 ? net.bits + 96 : net.bits;
  for (int i = 0; i < 16; ++i) {
    const int keep = total - i * 8;
    if (keep <= 0) break;
    const std::uint8_t mask = keep >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - keep));
    if ((ip.bytes[i] & mask) != net.ip.bytes[i]) return false;
  }
  return true;
}

}  // namespace wendloft::platform::detail
