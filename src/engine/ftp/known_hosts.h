// SSH host keys in the OpenSSH known_hosts format: reading the files, the
// verdict for a host and the key it offered, and the line that remembers a
// new host. Private to the package.
#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wendloft::ftp {

struct keyDeleter {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using sshKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, keyDeleter>;

// The most bytes of a known-hosts file that are read, and of one line.
inline constexpr std::size_t kMaxKnownHostsFile = 4 << 20;
inline constexpr std::size_t kMaxKnownHostsLine = 16 << 10;

// What the known-hosts lines say of a host and the key it offered.
enum class hostVerdict {
  kUnknown,  // no line names the host
  kKnown,    // a line names the host with this key
  kChanged,  // lines name the host, all with other keys
  kRevoked,  // the key is marked revoked
};

// One line of a known-hosts file.
struct hostLine {
  enum class Marker { kNone, kRevoked, kCertAuthority } marker = Marker::kNone;
  std::string hosts;  // the host patterns, or the hashed host ("|1|salt|hash")
  sshKey key;
};

// The lines of a known-hosts file; comments and blank lines are skipped. A line
// that does not parse fails the whole file with its number.
base::Result<std::vector<hostLine>> parseKnownHosts(std::string_view text, std::string_view file);

// Whether the patterns of a line name the host ("name" or "[name]:port"):
// comma-separated patterns with "*" and "?", "!" negating, letter case ignored,
// or one hashed host.
bool hostMatches(std::string_view patterns, std::string_view host);

// The verdict of the lines for the host and key.
hostVerdict checkHost(const std::vector<hostLine>& lines, std::string_view host, ssh_key key);

// How the host is written in known_hosts: the name for port 22, else "[name]:port".
std::string knownHostName(std::string_view hostname, int port);

// The line that remembers the host's key: "host type base64\n".
base::Result<std::string> knownHostsLine(std::string_view host, ssh_key key);

}  // namespace wendloft::ftp
