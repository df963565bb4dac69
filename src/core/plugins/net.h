// The network rules of plugins: which destinations plugin requests may never reach.
#pragma once

#include <string_view>

namespace wendloft::plugins {

// Whether an address (IPv4 or IPv6 text, a zone allowed) is a destination plugins may not
// reach: the local machine, private and special ranges, and NAT64 and 6to4 forms of those.
// Text that is not an address counts as blocked.
bool Blocked(std::string_view ip);

}  // namespace wendloft::plugins
