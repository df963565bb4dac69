#include "base/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

namespace wendloft::base {
namespace {

using namespace std::chrono_literals;

struct Named {
  std::string String() const { return "named"; }
};

TEST(Sprintf, Verbs) {
  std::vector<std::string> words{"a", "b c"};
  std::vector<int> nums{1, -2};
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%s|%d|%v", "x", 42, true), "x|42|true"},
      {Sprintf("%q", "he said \"hi\"\n"), R"("he said \"hi\"\n")"},
      {Sprintf("%q", "tab\there\\"), R"("tab\there\\")"},
      {Sprintf("%q", "\x01\x7f\xff"), R"("\x01\x7f\xff")"},
      {Sprintf("%q", "中文 ok"), "\"中文 ok\""},
      {Sprintf("%q", "\u00a0\u200b\U0001F600"), R"("\u00a0\u200b😀")"},
      {Sprintf("%+q", "中"), R"("\u4e2d")"},
      {Sprintf("%#q", "back"), "`back`"},
      {Sprintf("%v", words), "[a b c]"},
      {Sprintf("%q", words), R"(["a" "b c"])"},
      {Sprintf("%d", nums), "[1 -2]"},
      {Sprintf("%v", std::vector<std::string>{}), "[]"},
      {Sprintf("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {Sprintf("%x|%X|%#x|%08x", 255, 255, 255, 255), "ff|FF|0xff|000000ff"},
      {Sprintf("%x", "hi"), "6869"},
      {Sprintf("%.2f|%.0f|%f", 3.14159, 2.5, 1.0), "3.14|2|1.000000"},
      {Sprintf("%v|%v|%v|%v", 1.5, 1e6, 123456.0, 0.0001), "1.5|1e+06|123456|0.0001"},
      {Sprintf("%v|%v", 0.00001, 1e21), "1e-05|1e+21"},
      {Sprintf("%g", 100.0), "100"},
      {Sprintf("%.3s|%5s|%-4s|", "abcdef", "ab", "ab"), "abc|   ab|ab  |"},
      {Sprintf("%c%c", U'中', 'A'), "中A"},
      {Sprintf("%d%%", 50), "50%"},
      {Sprintf("%v", 1500ms), "1.5s"},
      {Sprintf("%s", Named{}), "named"},
      {Sprintf("%v", Error{}), "<nil>"},
      {Sprintf("%s", New("boom")), "boom"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("x", 1), "x%!(EXTRA int=1)"},
      {Sprintf("%d", std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Sprintf("%d", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Sprintf("%t", false), "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Errorf, QuoteAndWrapLikeGo) {
  Error cause = New("open failed");
  Error e = Errorf("x %q: %w", "a\"b", cause);
  EXPECT_EQ(e.Text(), "x \"a\\\"b\": open failed");
  EXPECT_TRUE(Is(e, cause));
  EXPECT_TRUE(e.Unwrap().SameAs(cause));
  Error nil_wrap = Errorf("y: %w", Error{});
  EXPECT_EQ(nil_wrap.Text(), "y: %!w(<nil>)");
  EXPECT_FALSE(nil_wrap.Unwrap());
}

TEST(DurationString, GoForms) {
  using std::chrono::nanoseconds;
  struct {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1100ns, "1.1µs"},
      {2200us, "2.2ms"},
      {1500ms, "1.5s"},
      {3s, "3s"},
      {120s, "2m0s"},
      {3600s, "1h0m0s"},
      {3723s + 500ms, "1h2m3.5s"},
      {-1500ms, "-1.5s"},
      {nanoseconds(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationString(c.d), c.want) << c.want;
}

}  // namespace
}  // namespace wendloft::base
