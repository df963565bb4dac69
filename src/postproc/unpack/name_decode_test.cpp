/*
 * Pins the scores, the choice of page and the decoding on short names whose bytes are written out,
 * so each expected score can be worked out by hand. The Unicode Path tests build their extra
 * fields with upField, which can spoil the version or the CRC while the rest stays correct.
 */
#include "postproc/unpack/name_decode.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace wendloft::unpack {
namespace {

const std::string kGBK = "\xD6\xD0\xCE\xC4.txt";               // 中文.txt
const std::string kShiftJIS = "\x83\x74\x83\x40\x83\x43\x83\x8B.txt";  // ファイル.txt
const std::string kKorean = "\xC7\xD1\xB1\xDB";                 // 한글 in EUC-KR

TEST(NameDecodeTest, Scores) {
  struct Case {
    const std::string* name;
    codePage cp;
    double score;
  };
  // Two common Han characters give 2 and two rare ones 0.8. In Shift_JIS the same four bytes are
  // half-width katakana at -4 each, thus -16, while four full-width katakana give 16.
  const Case cases[] = {
      {&kGBK, codePage::kGBK, 2},       {&kGBK, codePage::kEUCKR, 2},       {&kGBK, codePage::kBig5, 0.8},
      {&kGBK, codePage::kShiftJIS, -16}, {&kShiftJIS, codePage::kShiftJIS, 16},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(scoreName(c.cp, *c.name), c.score) << *c.name << " " << static_cast<int>(c.cp);
  }
  EXPECT_LT(scoreName(codePage::kGBK, kShiftJIS), 16);
  // This tie is why the Korean name is given to GBK, the earlier candidate, in the next test.
  EXPECT_DOUBLE_EQ(scoreName(codePage::kGBK, kKorean), scoreName(codePage::kEUCKR, kKorean));
  // A lone lead byte at the end costs 100 on top of what came before.
  EXPECT_DOUBLE_EQ(scoreName(codePage::kGBK, "\xD6\xD0\xCE"), 1 - 100);
}

TEST(NameDecodeTest, Decoding) {
  // The ASCII name is valid UTF-8 and has no say in the choice.
  nameDecoder gbk({"plain.txt", kGBK});
  EXPECT_EQ(gbk.chosen(), codePage::kGBK);
  EXPECT_EQ(gbk.decode(kGBK), "中文.txt");
  EXPECT_EQ(gbk.decode("plain.txt"), "plain.txt");
  EXPECT_EQ(nameDecoder({kShiftJIS}).decode(kShiftJIS), "ファイル.txt");
  EXPECT_EQ(nameDecoder({kKorean}).chosen(), codePage::kGBK);

  // With no page chosen, decode only repairs: the stray byte becomes U+FFFD and the rest stays.
  nameDecoder none({"a.txt", "中文.txt"});
  EXPECT_FALSE(none.chosen());
  EXPECT_EQ(none.decode("中文.txt"), "中文.txt");
  EXPECT_EQ(none.decode("bad\xFF.txt"), "bad\xEF\xBF\xBD.txt");
  // Bytes the chosen page cannot map become U+FFFD.
  EXPECT_NE(gbk.decode("\xD6\xD0\x81\x20.txt").find("\xEF\xBF\xBD"), std::string::npos);
}

// Flipping one bit of the CRC is enough to make the field belong to another name.
std::string upField(std::uint8_t version, const std::string& raw, const std::string& name, bool good_crc) {
  auto crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size())));
  if (!good_crc) crc ^= 1;
  // The ID 0x7075, low byte first.
  std::string f = "\x75\x70";
  std::uint16_t size = static_cast<std::uint16_t>(5 + name.size());
  f.push_back(static_cast<char>(size & 0xFF));
  f.push_back(static_cast<char>(size >> 8));
  f.push_back(static_cast<char>(version));
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>(crc >> (8 * i)));
  return f + name;
}

TEST(NameDecodeTest, UnicodePathField) {
  // An unrelated field of two data bytes, which the walk must step over to reach the right one.
  const std::string other = std::string("\x01\x00\x02\x00zz", 6);
  EXPECT_EQ(unicodePath(other + upField(1, "raw.txt", "名前.txt", true), "raw.txt"), "名前.txt");
  EXPECT_EQ(unicodePath(upField(1, "raw.txt", "名前.txt", false), "raw.txt"), "");
  EXPECT_EQ(unicodePath(upField(2, "raw.txt", "名前.txt", true), "raw.txt"), "");
  // The header claims 255 bytes of data and none follow.
  EXPECT_EQ(unicodePath(std::string("\x75\x70\xFF\x00", 4), "raw.txt"), "");
}

}  // namespace
}  // namespace wendloft::unpack
