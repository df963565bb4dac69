/*
 * Checks two embedded file lists for exact names, order and contents, down to the NUL after each
 * file's data.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "embed/embed_test_files.h"
#include "embed/embed_test_generated.h"

namespace wendloft::embed {
namespace {

// The byte right after the data is a NUL, so C APIs can take the data as a string.
void ExpectNulAfter(const File& f) { EXPECT_EQ(f.data.data()[f.data.size()], '\0') << f.name; }

TEST(EmbedTest, KeepsNamesOrderAndEveryByte) {
  auto files = embed_test_files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "bytes.bin");
  ASSERT_EQ(files[0].data.size(), 256u);
  for (size_t i = 0; i < 256; ++i) {
    // Where plain char is signed, byte 128 would read as -128 without the cast and never match i.
    ASSERT_EQ(static_cast<unsigned char>(files[0].data[i]), i) << "at " << i;
  }
  EXPECT_EQ(files[1].name, "sub/b.txt");
  EXPECT_EQ(files[1].data, "second file\n");
  for (const File& f : files) ExpectNulAfter(f);
}

TEST(EmbedTest, EmptyAndLargeFiles) {
  auto files = embed_test_generated();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "empty.txt");
  EXPECT_TRUE(files[0].data.empty());
  EXPECT_EQ(files[1].name, "big.txt");
  std::string want;
  // 65536 * 16 bytes, plus the 7-byte tail, gives 1048583.
  for (int i = 0; i < 65536; ++i) want += "0123456789abcdef";
  want += "tail!!!";
  ASSERT_EQ(files[1].data.size(), want.size());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both megabyte strings.
  EXPECT_TRUE(files[1].data == want);
  // For the empty file this reads data()[0], so even its pointer must be readable.
  for (const File& f : files) ExpectNulAfter(f);
}

}  // namespace
}  // namespace wendloft::embed
