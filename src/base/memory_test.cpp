#include "base/memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace wendloft::base {
namespace {

constexpr std::size_t kSize = std::size_t{1} << 20;

// Resident bytes of the mapping that starts at p, from /proc/self/smaps.
std::size_t Resident(const void* p) {
  char head[32];
  std::snprintf(head, sizeof head, "%lx-", reinterpret_cast<unsigned long>(p));
  std::ifstream in("/proc/self/smaps");
  bool in_it = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(head)) in_it = true;
    else if (in_it && line.starts_with("Rss:")) return std::strtoull(line.c_str() + 4, nullptr, 10) * 1024;
  }
  ADD_FAILURE() << "no mapping at " << head;
  return 0;
}

std::uint64_t Sum(const unsigned char* p) {
  std::uint64_t s = 0;
  for (std::size_t i = 0; i < kSize; i += 512) s = s * 31 + p[i];
  return s;
}

class ReleaseReadOnlyPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::mkstemp(name_);
    ASSERT_GE(fd_, 0);
    std::string data(kSize, '\0');
    for (std::size_t i = 0; i < kSize; i++) data[i] = static_cast<char>(i * 7 + i / 4096);
    ASSERT_EQ(::write(fd_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  void TearDown() override {
    for (auto [p, n] : maps_) ::munmap(p, n);
    if (fd_ >= 0) ::close(fd_);
    ::unlink(name_);
  }
  unsigned char* Map(int prot, int flags, int fd) {
    void* p = ::mmap(nullptr, kSize, prot, flags, fd, 0);
    EXPECT_NE(p, MAP_FAILED);
    maps_.push_back({p, kSize});
    return static_cast<unsigned char*>(p);
  }

  char name_[32] = "/tmp/wl-memory-XXXXXX";  // kept until the end: a deleted file's mappings are left
  int fd_ = -1;
  std::vector<std::pair<void*, std::size_t>> maps_;
};

TEST_F(ReleaseReadOnlyPagesTest, UnmapsReadPagesOfAFileAndTheyReadTheSameAfter) {
  const unsigned char* ro = Map(PROT_READ, MAP_PRIVATE, fd_);
  const std::uint64_t want = Sum(ro);
  ASSERT_EQ(Resident(ro), kSize);

  EXPECT_GE(ReleaseReadOnlyPages(), kSize);
  EXPECT_EQ(Resident(ro), 0u);
  EXPECT_EQ(Sum(ro), want) << "the pages come back from the file";
}

TEST_F(ReleaseReadOnlyPagesTest, KeepsPagesWrittenBeforeTheMappingWasMadeReadOnly) {
  // A private copy written and then protected, as the loader does with relocated data, and
  // memory of no file: dropping either would lose what was written.
  unsigned char* cow = Map(PROT_READ | PROT_WRITE, MAP_PRIVATE, fd_);
  cow[4096] = 0xAB;
  ASSERT_EQ(::mprotect(cow, kSize, PROT_READ), 0);
  unsigned char* anon = Map(PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1);
  std::memset(anon, 0x5A, kSize);
  ASSERT_EQ(::mprotect(anon, kSize, PROT_READ), 0);
  const unsigned char* shared = Map(PROT_READ, MAP_SHARED, fd_);
  const std::uint64_t shared_sum = Sum(shared);

  const std::size_t cow_rss = Resident(cow), shared_rss = Resident(shared);
  ReleaseReadOnlyPages();
  EXPECT_EQ(cow[4096], 0xAB);
  EXPECT_EQ(Resident(cow), cow_rss);
  EXPECT_EQ(anon[0], 0x5A);
  EXPECT_EQ(anon[kSize - 1], 0x5A);
  EXPECT_EQ(Resident(anon), kSize);
  EXPECT_EQ(Resident(shared), shared_rss) << "shared mappings are left";
  EXPECT_EQ(Sum(shared), shared_sum);
}

}  // namespace
}  // namespace wendloft::base
