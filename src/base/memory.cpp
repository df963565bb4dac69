#include "base/memory.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

// A private read-only mapping of /proc/self/smaps with pages resident and none of its own.
struct Mapping {
  std::uintptr_t begin = 0, end = 0;
  std::size_t rss = 0;
  bool counted = false;
};

std::size_t Kib(std::string_view line) {
  std::size_t v = 0;
  std::size_t i = line.find_first_of("0123456789");
  if (i != std::string_view::npos) std::from_chars(line.data() + i, line.data() + line.size(), v);
  return v * 1024;
}

// Those mappings, by address. Which of them are a loaded object's code the caller decides.
std::vector<Mapping> CleanMappings() {
  std::vector<Mapping> found;
  std::ifstream in("/proc/self/smaps");
  Mapping cur;
  bool candidate = false;  // private and not writable
  std::size_t anonymous = 0;
  auto close = [&] {
    if (candidate && anonymous == 0 && cur.rss > 0) found.push_back(cur);
  };
  for (std::string line; std::getline(in, line);) {
    std::string_view l = line;
    char perms[5] = "";
    unsigned long begin = 0, end = 0;
    if (l.starts_with("Rss:")) {
      cur.rss = Kib(l);
    } else if (l.starts_with("Anonymous:")) {
      anonymous = Kib(l);
    } else if (!l.empty() && (std::isdigit(static_cast<unsigned char>(l[0])) || (l[0] >= 'a' && l[0] <= 'f')) &&
               std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) == 3) {
      // A mapping's first line (its address in lower-case hex); the lines of its figures
      // begin with a capital.
      close();
      cur = Mapping{.begin = begin, .end = end};
      candidate = perms[1] != 'w' && perms[3] == 'p';
      anonymous = 0;
    }
  }
  close();
  return found;
}

struct Sweep {
  std::vector<Mapping> clean;
  std::uintptr_t page = 4096;
  std::size_t released = 0;
};

// Unmaps the clean pages of one loaded object's segments that are never writable. It runs
// under the loader's lock, so no object is unloaded (and its addresses reused) meanwhile, and
// an object is listed only once its segments are in place.
int ReleaseObject(dl_phdr_info* info, std::size_t, void* data) {
  Sweep& w = *static_cast<Sweep*>(data);
  // An object with text relocations had its code written at load.
  for (int i = 0; i < info->dlpi_phnum; i++) {
    if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
    for (auto* d = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
         d->d_tag != DT_NULL; d++)
      if (d->d_tag == DT_TEXTREL || (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL) != 0)) return 0;
  }
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
    // The segment's pages, as the loader maps them; one shared with a writable neighbour
    // belongs to that neighbour's mapping, which is not among the clean ones.
    const std::uintptr_t begin = (info->dlpi_addr + ph.p_vaddr) & ~(w.page - 1);
    const std::uintptr_t end = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz + w.page - 1) & ~(w.page - 1);
    auto m = std::lower_bound(w.clean.begin(), w.clean.end(), begin,
                              [](const Mapping& c, std::uintptr_t at) { return c.end <= at; });
    for (; m != w.clean.end() && m->begin < end; ++m) {
      const std::uintptr_t from = std::max(begin, m->begin), to = std::min(end, m->end);
      if (from >= to || ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) != 0) continue;
      if (!m->counted) w.released += m->rss;
      m->counted = true;
    }
  }
  return 0;
}

}  // namespace

std::size_t ReleaseReadOnlyPages() {
  Sweep w{.clean = CleanMappings()};
  if (long page = ::sysconf(_SC_PAGESIZE); page > 0) w.page = static_cast<std::uintptr_t>(page);
  ::dl_iterate_phdr(ReleaseObject, &w);
  return w.released;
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
