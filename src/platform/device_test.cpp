/*
 * Tests the naming rule on fixed host names, and free space on a real temporary folder, a missing
 * one and a path that holds a NUL.
 */
#include "platform/device.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "testing/temp_dir.h"

namespace wendloft::platform {
namespace {

TEST(DeviceName, FromHostName) {
  // ".local" is dropped only at the very end, so "desk.local.lan" stays whole.
  struct Case {
    const char* host;
    const char* want;
  } cases[] = {
      {"build-box.local", "build box"},
      {"build-box", "build box"},
      {"desk.local.lan", "desk.local.lan"},
      {"a-b-c", "a b c"},
      {"", "Wendloft"},
  };
  for (const Case& c : cases) EXPECT_EQ(DeviceNameOf(c.host), c.want) << c.host;
  EXPECT_FALSE(DeviceName().empty());
}

TEST(FreeSpace, ExistingAndMissingFolders) {
  wendloft::testing::TempDir dir;
  auto free = FreeSpace(dir.Path().string());
  ASSERT_TRUE(free.has_value()) << free.error().Text();
  EXPECT_GT(*free, 0u);

  auto missing = FreeSpace(dir.Join("not/yet").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist)) << missing.error().Text();

  // Cut at the NUL, this path would be "/tmp" and succeed; it must be refused instead.
  EXPECT_FALSE(FreeSpace(std::string("/tmp\0x", 6)).has_value());
}

}  // namespace
}  // namespace wendloft::platform
