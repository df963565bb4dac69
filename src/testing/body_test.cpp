/*
 * Checks that a Body gives the same bytes however it is sliced, and that its hashes agree with
 * known digests and with the hash of a file. The whole body read in one call serves as the
 * reference for the slices.
 */
#include "testing/body.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace wendloft::testing {
namespace {

TEST(BodyTest, SlicesMatchTheWholeAtAnyOffset) {
  const Body body = Body::Generated(42, 1001);
  const std::string whole = body.Bytes();
  ASSERT_EQ(whole.size(), 1001u);
  // The offsets and lengths cover the paths in Fill: {3, 1} stays inside one block, {7, 2} crosses
  // a block border, {8, 8} is one aligned block, and {1000, 1} is the lone byte of the last,
  // partial block.
  struct Case {
    std::uint64_t offset, length;
  } cases[] = {{0, 1}, {0, 8}, {1, 7}, {3, 1}, {7, 2}, {8, 8}, {5, 100}, {13, 987}, {1000, 1}, {993, 8}, {0, 1001}};
  for (const auto& c : cases) {
    std::string part(c.length, '\0');
    body.Fill(c.offset, std::span<char>(part.data(), part.size()));
    EXPECT_EQ(part, whole.substr(c.offset, c.length)) << "offset " << c.offset << " length " << c.length;
    EXPECT_EQ(body.Sha256(c.offset, c.length), Sha256Hex(part)) << "offset " << c.offset;
  }
  EXPECT_EQ(body.Bytes(990, 1000), whole.substr(990));  // clamped
  EXPECT_EQ(body.Bytes(2000), "");
}

TEST(BodyTest, SeedsGiveDifferentStableBytes) {
  EXPECT_EQ(Body::Generated(1, 64).Bytes(), Body::Generated(1, 64).Bytes());
  EXPECT_NE(Body::Generated(1, 64).Bytes(), Body::Generated(2, 64).Bytes());
  // A longer body starts with the shorter one.
  EXPECT_EQ(Body::Generated(9, 1 << 20).Bytes(0, 100), Body::Generated(9, 100).Bytes());
}

TEST(BodyTest, FixedBytesAndHashes) {
  const Body body = Body::Fixed("abc");
  EXPECT_EQ(body.Size(), 3u);
  EXPECT_EQ(body.Bytes(1), "bc");
  // These are the standard SHA-256 digests of "abc" and of empty input, so the hashing is checked
  // against something other than itself.
  EXPECT_EQ(body.Sha256(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Body().Sha256(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  TempDir dir;
  const Body big = Body::Generated(5, 3 * 1024 * 1024 + 17);  // spans several hashing blocks
  auto path = dir.WriteFile("big.bin", big.Bytes());
  auto sum = FileSha256(path);
  ASSERT_TRUE(sum) << sum.error().Text();
  EXPECT_EQ(*sum, big.Sha256());
  EXPECT_FALSE(FileSha256(dir.Join("missing")));
}

}  // namespace
}  // namespace wendloft::testing
