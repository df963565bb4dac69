/*
 * Decides whether a process listens on a TCP port by matching two views in /proc. The socket
 * tables give the inodes of the sockets listening on the port, and the links in the process's fd
 * directory name the inodes it holds. HoldsListener collects the first set for both address
 * families, then walks the descriptors until one is in it. Whatever cannot be read counts as no
 * match.
 */
#include "platform/listening.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace wendloft::platform {

namespace {

constexpr std::string_view kListenState = "0A";

// Reads to the end of the stream, as /proc files report no useful size. A file that cannot be
// opened gives "".
std::string ReadAll(const char* path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

template <class T>
bool ParseNumber(std::string_view s, int base, T& out) {
  // The whole text must be used up, so "80x" and "" both fail.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && p == s.data() + s.size();
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < line.size();) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::set<std::uint64_t> ListeningInodes(std::string_view table, int port) {
  std::set<std::uint64_t> out;
  bool header = true;
  while (!table.empty()) {
    const auto nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    // A last line without a newline empties the table, which ends the loop.
    table.remove_prefix(nl == std::string_view::npos ? table.size() : nl + 1);
    if (header) {  // the column names
      header = false;
      continue;
    }
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    const auto w = Words(line);
    if (w.size() < 10 || w[3] != kListenState) continue;
    const auto colon = w[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    unsigned p = 0;
    std::uint64_t inode = 0;
    // The port is in hex: "0100007F:CA3A" stands for port 51770.
    if (!ParseNumber(w[1].substr(colon + 1), 16, p) || static_cast<int>(p) != port) continue;
    if (!ParseNumber(w[9], 10, inode) || inode == 0) continue;
    out.insert(inode);
  }
  return out;
}

bool HoldsListener(std::int64_t pid, int port) {
  if (pid <= 0 || port <= 0 || port > 65535) return false;
  std::set<std::uint64_t> inodes = ListeningInodes(ReadAll("/proc/net/tcp"), port);
  inodes.merge(ListeningInodes(ReadAll("/proc/net/tcp6"), port));
  if (inodes.empty()) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (!dir) return false;
  bool found = false;
  while (!found) {
    const dirent* e = ::readdir(dir);
    if (!e) break;
    if (e->d_name[0] == '.') continue;
    char target[64];
    const std::string link = fds + "/" + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // A descriptor may be closed between the listing and this call; it is skipped.
    if (n <= 0) continue;
    std::string_view t(target, static_cast<std::size_t>(n));
    constexpr std::string_view kSocket = "socket:[";
    // Sockets read as "socket:[4242]". Links to files, cut off at the buffer's size if long, do
    // not fit this form.
    if (!t.starts_with(kSocket) || !t.ends_with(']')) continue;
    std::uint64_t inode = 0;
    if (ParseNumber(t.substr(kSocket.size(), t.size() - kSocket.size() - 1), 10, inode)) found = inodes.contains(inode);
  }
  ::closedir(dir);
  return found;
}

}  // namespace wendloft::platform
