// Which process holds a listening socket: how a client tells the program that wrote an
// endpoint file from whatever took its port after it ended.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>

namespace wendloft::platform {

// Whether the process is alive and one of its descriptors is a TCP socket listening on
// the port (IPv4 or IPv6) in this network namespace. Processes of other users, whose
// descriptors cannot be read, count as not holding it.
bool HoldsListener(std::int64_t pid, int port);

// The inodes of the sockets that listen on the port in a /proc/net/tcp or tcp6 text.
std::set<std::uint64_t> ListeningInodes(std::string_view table, int port);

}  // namespace wendloft::platform
