/*
 * Checks Expand and Count against each other on the same links. The table runs one body over small
 * inputs and compares the whole list in order. Ranges and products too long to write out are
 * tested on their own by size, front, second and back entry. Past the limit Count gives 10001 and
 * Expand gives an error in place of a list.
 */
#include <gtest/gtest.h>

#include "linkscan/linkscan.h"

namespace wendloft::linkscan {
namespace {

using Links = std::vector<std::string>;

struct ExpandCase {
  const char* name;
  std::string link;
  Links want;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ExpandCase. It makes failure output show the case name instead of the raw bytes of the struct.
void PrintTo(const ExpandCase& c, std::ostream* os) { *os << c.name; }

class ExpandTable : public testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandTable, Values) {
  const auto& c = GetParam();
  auto got = Expand(c.link);
  // ASSERT leaves the test on failure, so *got below is read only when it holds a value.
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, c.want);
  // Literal cases still count as 1, since the link itself is the single entry of want.
  EXPECT_EQ(Count(c.link), static_cast<int>(c.want.size()));
}

// In width_from_from_only the first range gives 1 and 10, the second 10 and 1, the third 00, 01
// and 02, so 2 * 2 * 3 = 12 links. The second range prints "1", not "01", because the width comes
// from the number on the left. Names become part of the test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Linkscan, ExpandTable,
    testing::Values(
        ExpandCase{"padded_from", "https://e.example/f[09-11].zip",
                   {"https://e.example/f09.zip", "https://e.example/f10.zip",
                    "https://e.example/f11.zip"}},
        ExpandCase{"unpadded_from", "https://e.example/f[9-11]",
                   {"https://e.example/f9", "https://e.example/f10", "https://e.example/f11"}},
        ExpandCase{"width_from_from_only", "/[1-10:9] /[10-01:9] /[00-2]",
                   {"/1 /10 /00", "/1 /10 /01", "/1 /10 /02", "/1 /1 /00", "/1 /1 /01",
                    "/1 /1 /02", "/10 /10 /00", "/10 /10 /01", "/10 /10 /02", "/10 /1 /00",
                    "/10 /1 /01", "/10 /1 /02"}},
        ExpandCase{"pattern_in_host_is_literal", "https://h[1-2].example/x",
                   {"https://h[1-2].example/x"}},
        ExpandCase{"no_path_no_patterns", "https://h[1-2].example", {"https://h[1-2].example"}},
        ExpandCase{"host_literal_path_expanded", "https://h[1-2].example/[a-b]",
                   {"https://h[1-2].example/a", "https://h[1-2].example/b"}},
        ExpandCase{"query_counts", "http://e.example?p=[1-2]",
                   {"http://e.example?p=1", "http://e.example?p=2"}},
        ExpandCase{"step_downwards", "/[10-1:3]", {"/10", "/7", "/4", "/1"}},
        ExpandCase{"step_falls_short", "/[1-10:4]", {"/1", "/5", "/9"}},
        ExpandCase{"step_zero_literal", "/[1-5:0]", {"/[1-5:0]"}},
        ExpandCase{"letters_down", "/[e-a]", {"/e", "/d", "/c", "/b", "/a"}},
        ExpandCase{"letters_upper", "/[X-Z]", {"/X", "/Y", "/Z"}},
        ExpandCase{"letters_mixed_case_literal", "/[a-C]", {"/[a-C]"}},
        ExpandCase{"leap_day", "/[2024-02-28~2024-03-01]",
                   {"/2024-02-28", "/2024-02-29", "/2024-03-01"}},
        ExpandCase{"dates_down", "/[2024-03-01~2024-02-28]",
                   {"/2024-03-01", "/2024-02-29", "/2024-02-28"}},
        ExpandCase{"dates_without_hyphens", "/[20240228~20240301]",
                   {"/20240228", "/20240229", "/20240301"}},
        ExpandCase{"no_leap_day", "/[20230228~20230301]", {"/20230228", "/20230301"}},
        ExpandCase{"year_end", "/[2023-12-31~2024-01-01]", {"/2023-12-31", "/2024-01-01"}},
        ExpandCase{"bad_day_literal", "/[2024-02-30~2024-03-01]", {"/[2024-02-30~2024-03-01]"}},
        ExpandCase{"layouts_differ_literal", "/[2024-01-01~20240102]",
                   {"/[2024-01-01~20240102]"}},
        ExpandCase{"one_hyphen_literal", "/[2024-0101~2024-0102]", {"/[2024-0101~2024-0102]"}},
        ExpandCase{"first_varies_slowest", "f[1-2]-[a-b]", {"f1-a", "f1-b", "f2-a", "f2-b"}},
        ExpandCase{"literal_between_patterns", "/a[1-2]b[5-5]c", {"/a1b5c", "/a2b5c"}},
        ExpandCase{"magnet_searched_whole", "magnet:?xt=urn:btih:ab&dn=part[1-2]",
                   {"magnet:?xt=urn:btih:ab&dn=part1", "magnet:?xt=urn:btih:ab&dn=part2"}},
        ExpandCase{"no_patterns", "https://e.example/plain[x]", {"https://e.example/plain[x]"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Expand, PaddedStepRange) {
  auto got = Expand("/[001-120:5]");
  ASSERT_TRUE(got.has_value());
  // From 1 to 120 in steps of 5 there are 119 / 5 = 23 whole steps, hence 24 values. The last is 1
  // + 23 * 5 = 116, and 120 itself is not reached.
  ASSERT_EQ(got->size(), 24u);
  EXPECT_EQ(got->front(), "/001");
  EXPECT_EQ((*got)[1], "/006");
  EXPECT_EQ(got->back(), "/116");
}

TEST(Expand, LinkLimit) {
  auto ok = Expand("https://e.example/[1-100]/[1-100]");
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  // 100 * 100 lands exactly on kMaxLinks, which is still allowed.
  ASSERT_EQ(ok->size(), 10000u);
  EXPECT_EQ(ok->front(), "https://e.example/1/1");
  EXPECT_EQ((*ok)[1], "https://e.example/1/2");
  EXPECT_EQ(ok->back(), "https://e.example/100/100");
  EXPECT_EQ(Count("https://e.example/[1-100]/[1-100]"), 10000);

  // The first link is one over the limit and the second makes 10100, yet both must count as 10001.
  // The third multiplies out to about 2.6e28, beyond 64 bits, so a plain product would overflow
  // before it could be compared with the limit.
  for (const char* link : {"https://e.example/[1-10001]", "https://e.example/[1-100]/[1-101]",
                           "https://e.example/[1-999999999]/[1-999999999]/[1-999999999]/[a-z]"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(Count(link), 10001);
    auto got = Expand(link);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), ErrTooMany));
    EXPECT_EQ(got.error().Text(), "linkscan: more than 10000 links");
  }
}

}  // namespace
}  // namespace wendloft::linkscan
