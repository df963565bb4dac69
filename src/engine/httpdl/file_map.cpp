#include "engine/httpdl/file_map.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace wendloft::httpdl {
namespace {

std::int64_t PageSize() {
  static const std::int64_t page = std::max<long>(4096, ::sysconf(_SC_PAGESIZE));
  return page;
}

std::int64_t Down(std::int64_t v) { return v / PageSize() * PageSize(); }
std::int64_t Up(std::int64_t v) { return Down(v + PageSize() - 1); }

// A copy into the mapping that meets a page gone from the file (cut short by someone
// else, or storage that failed) gets SIGBUS. While a thread copies, the handler takes it
// back to the copy's start, which then reports the failure; any other SIGBUS goes to the
// handler that was there before, or ends the process as it would have.
// Volatile, and fenced around the copy: the handler reads it, which the compiler cannot see.
__attribute__((tls_model("initial-exec"))) thread_local sigjmp_buf* volatile tCopying = nullptr;
struct sigaction gBefore {};

void OnBus(int sig, siginfo_t* info, void* uc) {
  // Only a fault of the copy itself (one the kernel raised, not one sent) goes back to it.
  if (sigjmp_buf* at = tCopying; at && info && info->si_code > 0) {
    tCopying = nullptr;
    siglongjmp(*at, 1);
  }
  if (gBefore.sa_flags & SA_SIGINFO) {
    if (gBefore.sa_sigaction) return gBefore.sa_sigaction(sig, info, uc);
  } else if (gBefore.sa_handler != SIG_DFL && gBefore.sa_handler != SIG_IGN) {
    return gBefore.sa_handler(sig);
  }
  ::signal(SIGBUS, SIG_DFL);
  ::raise(SIGBUS);
}

bool GuardCopies() {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_sigaction = OnBus;
    // Not blocked while it runs, so that the jump out needs no signal mask restored.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(SIGBUS, &sa, &gBefore) == 0;
  }();
  return installed;
}

}  // namespace

std::unique_ptr<FileMap> FileMap::Open(int fd, std::int64_t size) {
  if (size <= 0 || !GuardCopies()) return nullptr;
  void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  std::unique_ptr<FileMap> m(new FileMap(static_cast<char*>(p), size));
  // Taking pages in advance is what makes the copies safe to count on; a system without
  // it writes through the file.
  if (m->Take(0, std::min(size, PageSize())) != 0) return nullptr;
  m->Drop(0, PageSize());
  return m;
}

std::int64_t FileMap::PageStart(std::int64_t off) { return Down(off); }

FileMap::~FileMap() { ::munmap(base_, static_cast<std::size_t>(size_)); }

int FileMap::Take(std::int64_t from, std::int64_t to) {
  from = Down(std::max<std::int64_t>(from, 0));
  to = std::min(Up(to), Up(size_));
  if (from >= to) return 0;
  if (::madvise(base_ + from, static_cast<std::size_t>(to - from), MADV_POPULATE_WRITE) == 0) return 0;
  // EFAULT: a page could not be had, which for a file just given its length is no room.
  return errno == EFAULT ? ENOSPC : errno;
}

bool FileMap::Copy(std::int64_t off, const char* bytes, std::size_t n) {
  sigjmp_buf at;
  if (sigsetjmp(at, 0) != 0) return false;
  tCopying = &at;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(base_ + off, bytes, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tCopying = nullptr;
  return true;
}

void FileMap::Drop(std::int64_t from, std::int64_t to) {
  from = Up(std::max<std::int64_t>(from, 0));
  to = std::min(Down(to), Up(size_));
  // Dirty pages of a shared mapping stay dirty in the file's cache: nothing is lost.
  if (from < to) (void)::madvise(base_ + from, static_cast<std::size_t>(to - from), MADV_DONTNEED);
}

}  // namespace wendloft::httpdl
