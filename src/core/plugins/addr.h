// IP addresses as the plugin network rules see them (inside the package).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wendloft::plugins {

// An IPv4 or IPv6 address. An IPv4 address written inside IPv6 (::ffff:a.b.c.d) is held as
// the IPv4 address; a zone is dropped.
struct IP {
  std::array<std::uint8_t, 16> b{};  // IPv4 in the last four bytes
  bool v4 = false;

  bool operator==(const IP&) const = default;
};

// Dotted IPv4 or IPv6 text without brackets, optionally with a "%zone".
std::optional<IP> parseIP(std::string_view text);
// Dotted for IPv4, RFC 5952 for IPv6.
std::string ipText(const IP& ip);

bool isLoopback(const IP& ip);
// Blocked with the address already parsed.
bool blocked(const IP& ip);
// In 198.18.0.0/15.
bool isFake(const IP& ip);

// "ext.permission" {Host: the address} with the cause that names the local or private network.
base::Error refused(const IP& ip);
// "ext.permission" {Host: text} with the same cause, for an address that does not parse.
base::Error refusedText(std::string_view text);

}  // namespace wendloft::plugins
