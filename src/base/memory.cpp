#include "base/memory.h"

#include <sys/mman.h>

#include <atomic>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace wendloft::base {

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void MapLargeBlocks() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMapping));
#endif
}

namespace {

struct Mapping {
  std::uintptr_t begin = 0, end = 0;
  bool candidate = false;  // private, not writable, a file of its own
  std::size_t rss = 0, anonymous = 0;
  bool pinned = false;  // locked, device or raw page frames
};

std::size_t Kib(std::string_view line) {
  std::size_t v = 0;
  std::size_t i = line.find_first_of("0123456789");
  if (i != std::string_view::npos) std::from_chars(line.data() + i, line.data() + line.size(), v);
  return v * 1024;
}

// "begin-end perms offset device inode path" of one smaps header line.
bool Header(std::string_view line, Mapping& m) {
  std::string_view field[5];
  for (std::string_view& f : field) {
    const std::size_t end = std::min(line.find(' '), line.size());
    f = line.substr(0, end);
    line.remove_prefix(std::min(line.find_first_not_of(' ', end), line.size()));
  }
  const std::string_view path = line, perms = field[1], inode = field[4];
  std::size_t dash = field[0].find('-');
  if (dash == std::string_view::npos) return false;
  auto hex = [](std::string_view t, std::uintptr_t& v) {
    return std::from_chars(t.data(), t.data() + t.size(), v, 16).ec == std::errc{};
  };
  if (!hex(field[0].substr(0, dash), m.begin) || !hex(field[0].substr(dash + 1), m.end)) return false;
  m.candidate = perms.size() == 4 && perms[1] != 'w' && perms[3] == 'p' && inode != "0" && path.starts_with('/') &&
                !path.starts_with("/dev/") && !path.starts_with("/memfd:") && !path.ends_with("(deleted)");
  return true;
}

}  // namespace

std::size_t ReleaseReadOnlyPages() {
  std::ifstream in("/proc/self/smaps");
  if (!in) return 0;
  std::vector<Mapping> found;
  Mapping cur;
  bool open = false;
  auto close = [&] {
    if (open && cur.candidate && !cur.pinned && cur.anonymous == 0 && cur.rss > 0) found.push_back(cur);
  };
  for (std::string line; std::getline(in, line);) {
    std::string_view l = line;
    if (l.starts_with("Rss:")) cur.rss = Kib(l);
    else if (l.starts_with("Anonymous:")) cur.anonymous = Kib(l);
    else if (l.starts_with("VmFlags:")) {
      const std::string flags = std::string(l.substr(8)) + " ";
      for (const char* flag : {" lo ", " io ", " pf ", " dd "})
        if (flags.find(flag) != std::string::npos) cur.pinned = true;
    } else if (const std::string_view first = l.substr(0, l.find(' ')); !first.empty() && !first.ends_with(':')) {
      close();
      cur = Mapping{};
      open = Header(l, cur);
    }
  }
  close();
  std::size_t released = 0;
  for (const Mapping& m : found)
    if (::madvise(reinterpret_cast<void*>(m.begin), m.end - m.begin, MADV_DONTNEED) == 0) released += m.rss;
  return released;
}

void ReleaseFreeMemorySoon() {
  static std::atomic<bool> armed{false};
  if (armed.exchange(true)) return;
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    armed.store(false);
    ReleaseFreeMemory();
  }).detach();
}

}  // namespace wendloft::base
