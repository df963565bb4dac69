// Where the workers' bytes go: the partial file on a disk's file system and in memory
// (tmpfs), its room, and a file cut short under a running transfer.
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.h"
#include "base/format.h"
#include "engine/httpdl/test_support.h"

namespace wendloft::httpdl {
namespace {

bool InMemory(const std::string& dir) {
  struct statfs fs {};
  return ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// A folder of its own in /dev/shm, removed at the end; empty when there is no tmpfs there.
struct MemoryDir {
  MemoryDir() {
    std::string tmpl = "/dev/shm/wendloft-test-XXXXXX";
    if (InMemory("/dev/shm") && ::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~MemoryDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

TEST_F(TransferTest, PartialFilesOnDiskAndInMemoryGetEveryByte) {
  // More than the connections' first segments, so that idle workers split busy ones.
  const Body body = Body::Generated(60, 24 * kMiB + 4321);
  srv_.Serve("/f.bin", {.body = body, .etag = "\"f\""});
  MemoryDir shm;
  struct Case {
    const char* name;
    std::string dir;
  };
  const Case cases[] = {{"disk", In("disk")}, {"memory", shm.path}};
  auto client = NewClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dir.empty()) continue;  // no tmpfs on this machine
    std::filesystem::create_directories(c.dir);
    std::shared_ptr<Transfer> t;
    const std::string path = c.dir + "/f.bin";
    ASSERT_FALSE(Run(*client, Request{.URL = srv_.URL("/f.bin"), .Path = path, .Connections = 6}, &t));
    EXPECT_EQ(Sha(path), body.Sha256());
    EXPECT_EQ(t->Snapshot().Downloaded, static_cast<std::int64_t>(body.Size()));
  }
}

// In memory the room is checked, not taken: a file larger than what is left fails at
// once, before any body is asked for, and leaves the room as it was.
TEST_F(TransferTest, AFileLargerThanTheMemoryLeftFailsBeforeItsBody) {
  MemoryDir shm;
  if (shm.path.empty()) GTEST_SKIP() << "no tmpfs at /dev/shm";
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(shm.path.c_str(), &fs), 0);
  const std::uint64_t room = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  srv_.Serve("/huge.bin", {.body = Body::Generated(61, room + 64 * kMiB)});
  auto client = NewClient();
  const std::string path = shm.path + "/huge.bin";
  base::Error err = Run(*client, Request{.URL = srv_.URL("/huge.bin"), .Path = path});
  EXPECT_EQ(Code(err), "disk.write");
  EXPECT_NE(err.Text().find("allocate"), std::string::npos) << err.Text();
  EXPECT_EQ(srv_.RequestCount("/huge.bin"), 1u) << "the probe alone";
  EXPECT_EQ(base::FileSize(path + ".wendpart").value_or(-1), 0);
}

// Another program cutting the partial file short under a running transfer ends it with
// "disk.write", whether the bytes went into pages that were taken away or were about to
// take new ones; the program goes on.
TEST_F(TransferTest, APartialFileCutShortMidwayFailsAsADiskWrite) {
  const Body body = Body::Generated(62, 16 * kMiB);
  srv_.Serve("/slow.bin", {.body = body, .etag = "\"s\"", .rate = 2 * kMiB});
  MemoryDir shm;
  struct Case {
    const char* name;
    std::string dir;
  };
  const Case cases[] = {{"disk", In("cut")}, {"memory", shm.path}};
  auto client = NewClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dir.empty()) continue;
    std::filesystem::create_directories(c.dir);
    const std::string path = c.dir + "/slow.bin";
    auto t = client->Start(base::Background(), Request{.URL = srv_.URL("/slow.bin"), .Path = path, .Connections = 2});
    ASSERT_TRUE(t) << t.error().Text();
    ASSERT_TRUE(testing::WaitUntil([&] { return (*t)->Snapshot().Downloaded >= 256 << 10; }, 60s));
    ASSERT_EQ(::truncate((path + ".wendpart").c_str(), 0), 0);
    ASSERT_TRUE((*t)->Done().WaitFor(60s));
    base::Error err = (*t)->Wait();
    EXPECT_EQ(Code(err), "disk.write") << err.Text();
    EXPECT_NE(err.Text().find(path + ".wendpart"), std::string::npos) << err.Text();
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace wendloft::httpdl
