/*
 * Checks what ReleaseReadOnlyPages does to real mappings, by comparing the resident bytes the
 * kernel reports in /proc/self/smaps before and after a call. Reading a range with Sum first
 * brings its pages in, so that pages released can be told from pages that were never resident. The
 * fixture loads a library whose code is the mapping to release, and TearDown undoes mappings, file
 * and library. The tests cover code that must go and come back, memory that must stay, and sweeps
 * beside running threads.
 */
#include "base/memory.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wendloft::base {
namespace {

constexpr std::size_t kSize = std::size_t{1} << 20;

struct Range {
  std::uintptr_t begin = 0, end = 0;
  std::size_t rss = 0;
};

// The mapping of /proc/self/smaps that holds p, with its resident bytes.
Range MappingOf(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream in("/proc/self/smaps");
  Range r;
  bool in_it = false;
  for (std::string line; std::getline(in, line);) {
    char* rest = nullptr;
    const std::uintptr_t begin = std::strtoull(line.c_str(), &rest, 16);
    // A mapping's first line begins with two hex addresses joined by "-", its field lines with a
    // name. "AnonHugePages:" also parses as hex (0xA), but an "n" follows there, not a "-".
    if (rest != nullptr && *rest == '-' && line.find(' ') > static_cast<std::size_t>(rest - line.c_str())) {
      const std::uintptr_t end = std::strtoull(rest + 1, nullptr, 16);
      in_it = begin <= at && at < end;
      if (in_it) r = {begin, end, 0};
    } else if (in_it && line.starts_with("Rss:")) {
      r.rss = std::strtoull(line.c_str() + 4, nullptr, 10) * 1024;
      return r;
    }
  }
  ADD_FAILURE() << "no mapping holds " << p;
  return r;
}

std::uint64_t Sum(std::uintptr_t begin, std::uintptr_t end) {
  std::uint64_t s = 0;
  // Eight reads in each 4096-byte page fault the whole range in. volatile keeps the reads from
  // being optimised away, and the factor 31 makes the sum depend on the order of the bytes.
  for (std::uintptr_t a = begin; a < end; a += 512) s = s * 31 + *reinterpret_cast<const volatile unsigned char*>(a);
  return s;
}

class ReleaseReadOnlyPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A library the test does not otherwise use: nothing runs its code after the release.
    lib_ = ::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << ::dlerror();
    code_ = ::dlsym(lib_, "sqlite3_libversion");
    ASSERT_NE(code_, nullptr);
  }
  // Runs also when SetUp stopped at a failed ASSERT, so file and library are tested against their
  // unset values first.
  void TearDown() override {
    for (auto [p, n] : maps_) ::munmap(p, n);
    if (fd_ >= 0) ::close(fd_);
    if (name_[0] != '\0') ::unlink(name_);
    if (lib_ != nullptr) ::dlclose(lib_);
  }
  unsigned char* Map(int prot, int flags, int fd) {
    void* p = ::mmap(nullptr, kSize, prot, flags, fd, 0);
    EXPECT_NE(p, MAP_FAILED);
    maps_.push_back({p, kSize});
    return static_cast<unsigned char*>(p);
  }
  int File() {
    std::strcpy(name_, "/tmp/wl-memory-XXXXXX");
    // mkstemp writes the real name over the X's, and TearDown unlinks the file by it.
    fd_ = ::mkstemp(name_);
    EXPECT_GE(fd_, 0);
    std::string data(kSize, '\0');
    // i * 7 repeats every 256 bytes and alone would make all pages alike; i / 4096 adds one per
    // page, so page 0 starts with 0 and page 1 with 1.
    for (std::size_t i = 0; i < kSize; i++) data[i] = static_cast<char>(i * 7 + i / 4096);
    EXPECT_EQ(::write(fd_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    return fd_;
  }

  void* lib_ = nullptr;
  void* code_ = nullptr;
  char name_[32] = "";
  int fd_ = -1;
  std::vector<std::pair<void*, std::size_t>> maps_;
};

TEST_F(ReleaseReadOnlyPagesTest, UnmapsALibrarysCodeAndItReadsTheSameAfter) {
  const Range text = MappingOf(code_);
  const std::uint64_t want = Sum(text.begin, text.end);
  ASSERT_EQ(MappingOf(code_).rss, text.end - text.begin);

  // At least, not exactly: pages released from other loaded objects count too.
  EXPECT_GE(ReleaseReadOnlyPages(), text.end - text.begin);
  EXPECT_EQ(MappingOf(code_).rss, 0u);
  EXPECT_EQ(Sum(text.begin, text.end), want) << "the pages come back from the file";
  EXPECT_NE(reinterpret_cast<const char* (*)()>(code_)(), nullptr) << "and the code runs";
}

TEST_F(ReleaseReadOnlyPagesTest, LeavesWrittenPagesAndMemoryOfNoLoadedObject) {
  // A page of the library's code written through a debugger's way in (made writable and back).
  const Range text = MappingOf(code_);
  (void)Sum(text.begin, text.end);
  // The write below gives this page a private copy, which the library's file could not bring back.
  auto* page = reinterpret_cast<unsigned char*>(text.begin + 4096);
  const unsigned char was = *page;
  ASSERT_EQ(::mprotect(page, 4096, PROT_READ | PROT_WRITE), 0);
  *page = static_cast<unsigned char>(was ^ 0xFF);
  ASSERT_EQ(::mprotect(page, 4096, PROT_READ | PROT_EXEC), 0);
  // A read-only copy of a file and read-only memory of no file: neither is a loaded object's.
  const unsigned char* file = Map(PROT_READ, MAP_PRIVATE, File());
  (void)Sum(reinterpret_cast<std::uintptr_t>(file), reinterpret_cast<std::uintptr_t>(file) + kSize);
  // Filled while writable, then made read-only: these bytes exist in memory alone, so dropping the
  // pages would lose them.
  unsigned char* anon = Map(PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1);
  std::memset(anon, 0x5A, kSize);
  ASSERT_EQ(::mprotect(anon, kSize, PROT_READ), 0);

  // Looked up after the protection changes, as those can split the page's mapping from its
  // neighbours.
  const std::size_t written_rss = MappingOf(page).rss;
  ReleaseReadOnlyPages();
  EXPECT_EQ(*page, static_cast<unsigned char>(was ^ 0xFF));
  EXPECT_EQ(MappingOf(page).rss, written_rss);
  EXPECT_EQ(MappingOf(file).rss, kSize);
  EXPECT_EQ(anon[0], 0x5A);
  EXPECT_EQ(anon[kSize - 1], 0x5A);
  EXPECT_EQ(MappingOf(anon).rss, kSize);

  ASSERT_EQ(::mprotect(page, 4096, PROT_READ | PROT_WRITE), 0);
  *page = was;
  ASSERT_EQ(::mprotect(page, 4096, PROT_READ | PROT_EXEC), 0);
}

TEST_F(ReleaseReadOnlyPagesTest, SweepsWhileOtherThreadsRunAndLoadCode) {
  // The idle program sweeps on a thread of its own: other threads run code being unmapped,
  // and load and unload libraries meanwhile.
  using Complete = int (*)(const char*);
  auto complete = reinterpret_cast<Complete>(::dlsym(lib_, "sqlite3_complete"));
  ASSERT_NE(complete, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, loads{0};
  std::thread runner([&] {
    while (!stop.load()) {
      // The first text ends its statement and the second lacks the semicolon, so the expected
      // answers are 1 and 0.
      if (complete("select 1;") != 1 || complete("select 1") != 0) wrong++;
    }
  });
  std::thread loader([&] {
    while (!stop.load()) {
      void* h = ::dlopen("libbz2.so.1.0", RTLD_NOW | RTLD_LOCAL);
      auto version = h ? reinterpret_cast<const char* (*)()>(::dlsym(h, "BZ2_bzlibVersion")) : nullptr;
      if (version == nullptr || version()[0] == '\0') wrong++;
      if (h) ::dlclose(h);
      loads++;
    }
  });
  for (int i = 0; i < 20; i++) ReleaseReadOnlyPages();
  // The sweeps may finish before three loads have; the limit turns a slow loader into a failed
  // check below instead of an endless wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (loads.load() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  // Both loops end only on this flag, so it is set before the joins.
  stop = true;
  runner.join();
  loader.join();
  EXPECT_GE(loads.load(), 3) << "the library was loaded and unloaded while the sweeps ran";
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace wendloft::base
