/*
 * Pins the exact output of Sprintf, Errorf and DurationString, and checks who owns the text inside
 * a FmtArg. The formatting tables call Sprintf while they are being initialised, so a failed row
 * reports the two texts but not the format that gave them. The FmtArg tests copy, move and destroy
 * arguments and only then read str(), because a view of owned text is good only while its own
 * argument lives. The Errorf test also follows the attached cause.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace wendloft::base {
namespace {

using namespace std::chrono_literals;

// String() selects the FmtArg constructor that stores the returned text in the argument itself.
struct Named {
  std::string String() const { return "named"; }
};

TEST(Sprintf, Verbs) {
  std::vector<std::string> words{"a", "b c"};
  std::vector<int> nums{1, -2};
  // A width counts the sign: %05d of -42 gives -0042, with the zeros after the minus. %.0f of 2.5
  // gives 2, since an exact tie goes to the even digit. For a list the verb applies to each
  // element, so %q quotes the words one by one inside the brackets.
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
      {Sprintf("%+08.2f|%08.2f|%+8.2f|%-+8.2f|", 3.14159, -3.14159, 3.14159, 3.14159),
       "+0003.14|-0003.14|   +3.14|+3.14   |"},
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

// Widths and precisions stop at a million: larger ones are refused, never overflowed or
// allocated, and padding takes time in proportion to its size.
TEST(Sprintf, WidthAndPrecisionLimits) {
  // 2^40 is far above the limit and its low 32 bits are all zero, so narrowing it to 32 bits would
  // give width 0 and the refusal would go unnoticed.
  constexpr std::int64_t kHuge = std::int64_t{1} << 40;
  // An oversized number in the format text ends the verb, so its argument stays unused and is
  // reported as EXTRA. An oversized "*" argument is consumed, and the value is then printed
  // without the width or precision. A negative "*" width pads on the right (-3 with 1 gives "1
  // "), while a negative precision is refused.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%99999999999d", 1), "%!(NOVERB)%!(EXTRA int=1)"},
      {Sprintf("%.99999999999d|", 1), "%!(NOVERB)%!(EXTRA int=1)"},
      {Sprintf("%1000001d", 1), "%!(NOVERB)%!(EXTRA int=1)"},
      {Sprintf("%*q", kHuge, "x"), "%!(BADWIDTH)\"x\""},
      {Sprintf("%*q", -kHuge, "x"), "%!(BADWIDTH)\"x\""},
      {Sprintf("%.*d", kHuge, 5), "%!(BADPREC)5"},
      {Sprintf("%.*d", -1, 5), "%!(BADPREC)5"},
      {Sprintf("%.*d", "x", 5), "%!(BADPREC)5"},
      {Sprintf("%*d|", -3, 1), "1  |"},
      {Sprintf("%*d|", -1, 7), "7|"},
      {Sprintf("%*d|", 3, 1), "  1|"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // Exactly one million is still accepted; the table above refuses 1000001.
  EXPECT_EQ(Sprintf("%1000000d", 1).size(), 1000000u);
  EXPECT_EQ(Sprintf("%.1000000d", 1).size(), 1000000u);
  // The sign is part of the width: a minus, 999998 zeros and the digit 1.
  EXPECT_EQ(Sprintf("%01000000d", -1).size(), 1000000u);
  EXPECT_EQ(Sprintf("%*s", 1000000, "").size(), 1000000u);
  // One digit, the point and 600 decimals make 602 characters.
  std::string wide = Sprintf("%.600f", 1.0);
  EXPECT_EQ(wide.size(), 602u);
  EXPECT_EQ(wide.substr(0, 4), "1.00");
}

// The fixed part alone is 44 characters, and the number makes each text distinct, so a mix-up
// between arguments shows.
struct LongName {
  int n = 0;
  std::string String() const { return "a name longer than any short-string buffer #" + std::to_string(n); }
};

// An argument that owns its text keeps its own copy through copies, moves and a container
// that reallocates (a view into the source's text would read freed memory).
TEST(FmtArg, CopiesAndMovesKeepTheirOwnText) {
  std::vector<LongName> names;
  for (int i = 0; i < 40; i++) names.push_back({i});
  std::string want = "[";
  for (int i = 0; i < 40; i++) want += (i ? " " : "") + names[i].String();
  want += "]";
  EXPECT_EQ(Sprintf("%v", names), want);
  // Three arguments go in per round: an owned name, an owned duration text and a borrowed view.
  // The checks below rely on this order through 3 * i, 3 * i + 1 and 3 * i + 2.
  std::vector<FmtArg> args;
  for (int i = 0; i < 40; i++) {
    args.emplace_back(names[i]);  // reallocates on the way
    args.emplace_back(std::chrono::nanoseconds(3723004005006 + i));
    // This one views a literal, which lives for the whole program, so it must come through
    // unchanged without owning anything.
    args.emplace_back(std::string_view("view"));
  }
  std::vector<FmtArg> copied = args;
  std::vector<FmtArg> moved;
  for (auto& a : copied) moved.push_back(std::move(a));
  // Both earlier containers are emptied before the checks, so the moved arguments can rely only on
  // their own text.
  args.clear();
  copied.clear();
  ASSERT_EQ(moved.size(), 120u);
  for (int i = 0; i < 40; i++) {
    EXPECT_EQ(moved[3 * i].str(), names[i].String());
    EXPECT_EQ(moved[3 * i + 1].str(), DurationString(std::chrono::nanoseconds(3723004005006 + i)));
    EXPECT_EQ(moved[3 * i + 2].str(), "view");
  }
  FmtArg one(names[7]);
  FmtArg two("x");
  // Assignment must turn an argument that borrowed "x" into one that views its own text. The copy
  // comes first, because the next assignment moves from the same source.
  two = one;
  FmtArg three("y");
  three = std::move(one);
  EXPECT_EQ(two.str(), names[7].String());
  EXPECT_EQ(three.str(), names[7].String());
  // List elements are FmtArgs with owned text too, so copying or moving a list has to keep each
  // element's view right. The copy is taken before the move.
  FmtArg list(names);
  FmtArg list_copy = list;
  FmtArg list_moved = std::move(list);
  EXPECT_EQ(list_copy.list().at(39).str(), names[39].String());
  EXPECT_EQ(list_moved.list().at(39).str(), names[39].String());
}

// A copy made from an argument that is then destroyed reads its own text, not the freed one.
TEST(FmtArg, ACopyOutlivesItsSource) {
  LongName name{5};
  // The optionals let each source be destroyed at a chosen point while its copies live on.
  std::optional<FmtArg> text, duration, list;
  text.emplace(name);
  duration.emplace(std::chrono::nanoseconds(3723004005006));
  // The vector is a temporary that dies with this statement; the list keeps the texts its elements
  // got from String().
  list.emplace(std::vector<LongName>{name, name});
  FmtArg text_copy(*text), duration_copy(*duration), list_copy(*list);
  FmtArg text_assigned("x"), duration_assigned("y");
  text_assigned = *text;
  duration_assigned = *duration;
  text.reset();
  duration.reset();
  list.reset();
  std::vector<std::string> churn(64, std::string(200, '#'));  // reuses what was freed
  EXPECT_EQ(text_copy.str(), name.String());
  EXPECT_EQ(text_assigned.str(), name.String());
  EXPECT_EQ(duration_copy.str(), "1h2m3.004005006s");
  EXPECT_EQ(duration_assigned.str(), "1h2m3.004005006s");
  ASSERT_EQ(list_copy.list().size(), 2u);
  EXPECT_EQ(list_copy.list()[1].str(), name.String());
  // Sprintf copies each FmtArg into its argument array, so this reads the text through one more
  // copy.
  EXPECT_EQ(Sprintf("%s|%v|%v", text_copy, duration_copy, list_copy),
            name.String() + "|1h2m3.004005006s|[" + name.String() + " " + name.String() + "]");
}

TEST(Errorf, QuoteAndWrapLikeGo) {
  Error cause = New("open failed");
  Error e = Errorf("x %q: %w", "a\"b", cause);
  EXPECT_EQ(e.Text(), "x \"a\\\"b\": open failed");
  EXPECT_TRUE(Is(e, cause));
  EXPECT_TRUE(e.Unwrap().SameAs(cause));
  // An empty Error given to %w is printed as a marker and attaches no cause, so Unwrap() gives an
  // empty Error as well.
  Error nil_wrap = Errorf("y: %w", Error{});
  EXPECT_EQ(nil_wrap.Text(), "y: %!w(<nil>)");
  EXPECT_FALSE(nil_wrap.Unwrap());
}

TEST(DurationString, GoForms) {
  using std::chrono::nanoseconds;
  // Lower units stay once a higher one is present, so 120s gives "2m0s". The last row is the
  // smallest 64-bit count: its magnitude, 9223372036854775808, does not fit in a signed 64-bit
  // integer, so plain negation would overflow.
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
