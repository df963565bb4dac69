#include "base/ascii.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace wendloft::base {
namespace {

// Only A-Z change, in any locale: bytes of UTF-8 and Latin-1 letters stay as they are.
TEST(ASCII, LowerAndFoldIgnoreTheLocale) {
  const char* const locales[] = {"C", "C.UTF-8", "tr_TR.ISO-8859-9", "de_DE.ISO-8859-1", "tr_TR.UTF-8"};
  for (const char* name : locales) {
    if (!std::setlocale(LC_ALL, name)) continue;
    EXPECT_EQ(ToLowerASCII("HTTP://Example.COM/ÄÖ\xC0\xDD" "I"), "http://example.com/ÄÖ\xC0\xDD" "i") << name;
    EXPECT_EQ(ToLowerASCII(std::string_view("A\0Z", 3)), std::string_view("a\0z", 3)) << name;
    EXPECT_EQ(ToLowerASCII('@'), '@');
    EXPECT_EQ(ToLowerASCII('['), '[');
    EXPECT_EQ(ToLowerASCII('Z'), 'z');
    EXPECT_TRUE(EqualFoldASCII("Content-Length", "content-LENGTH")) << name;
    EXPECT_TRUE(EqualFoldASCII("", ""));
    EXPECT_FALSE(EqualFoldASCII("ÄB", "äb")) << name;
    EXPECT_FALSE(EqualFoldASCII("\xC0", "\xE0")) << name;
    // These pairs differ by 0x20, just as A and a do, so folding by that bit alone would wrongly
    // match them.
    EXPECT_FALSE(EqualFoldASCII("@", "`"));
    EXPECT_FALSE(EqualFoldASCII("[", "{"));
    EXPECT_FALSE(EqualFoldASCII("abc", "abcd"));
  }
  // The locale is process-wide and would otherwise reach later tests.
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace wendloft::base
