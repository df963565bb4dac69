/*
 * Checks the UTF-8 helpers on literal byte strings: decoding valid and broken sequences,
 * repairing, counting, appending and trimming.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace wendloft::base {
namespace {

TEST(UTF8, DecodeTable) {
  struct {
    std::string_view in;
    char32_t r;
    size_t n;
  } cases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {"\xC3\xA9", U'é', 2},
      {"\xE4\xB8\xAD", U'中', 3},
      {"\xF0\x9F\x98\x80", U'😀', 4},
      {"\xC0\x80", kRuneError, 1},          // overlong
      {"\xED\xA0\x80", kRuneError, 1},      // surrogate
      {"\xF4\x90\x80\x80", kRuneError, 1},  // over U+10FFFF
      {"\xE4\xB8", kRuneError, 1},          // truncated
      {"\x80", kRuneError, 1},
  };
  // Value and width are both compared, since the width is what tells an empty text from an invalid
  // byte.
  for (const auto& c : cases) {
    auto [r, n] = DecodeRune(c.in);
    EXPECT_EQ(r, c.r);
    EXPECT_EQ(n, c.n);
  }
}

TEST(UTF8, ValidRepairCount) {
  EXPECT_TRUE(ValidUTF8("中文 ok"));
  EXPECT_FALSE(ValidUTF8("a\xff" "b"));
  // FF and FE form one run and give a single U+FFFD; the cut-off C3 at the end gives another.
  EXPECT_EQ(ToValidUTF8("a\xff\xfe" "b\xc3"), "a\uFFFDb\uFFFD");
  EXPECT_EQ(RuneCount("a中\xff"), 3u);
  std::string s;
  AppendRune(s, U'中');
  AppendRune(s, 0xD800);
  EXPECT_EQ(s, "中\uFFFD");
  EXPECT_EQ(DecodeLastRune("a中").first, U'中');
}

TEST(UTF8, TrimSpace) {
  EXPECT_EQ(TrimSpace("\t a b \n"), "a b");
  EXPECT_EQ(TrimSpace("\u3000\u00a0x\u2009"), "x") << "ideographic, no-break and thin spaces";
  EXPECT_EQ(TrimSpace("\u200bx"), "\u200bx") << "a zero-width space is no white space";
  EXPECT_EQ(TrimLeftSpace("  x  "), "x  ");
  // The spaces around an invalid byte go, but the byte itself stays unrepaired.
  EXPECT_EQ(TrimSpace(" \xff "), "\xff");
}

}  // namespace
}  // namespace wendloft::base
