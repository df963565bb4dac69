/*
 * Checks that the heap-kept value, string and list and the compact optional time behave like the
 * standard types they stand in for. Pairs of structs, one with the compact members and one with
 * the standard ones, are described to the JSON codec with the same field names and omit rules, so
 * the text written from either can be compared directly. The remaining tests cover copying,
 * moving, emptying and comparison.
 */
#include "base/boxed.h"
#include "base/boxed_string.h"
#include "base/boxed_vector.h"
#include "base/optional_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json_codec.h"
#include "base/json_text.h"

namespace wendloft::base {
namespace boxed_test {

// The defaulted equality is what lets the tests compare whole optionals and boxes of this type.
struct Part {
  std::string Note;
  int N = 0;
  bool operator==(const Part&) const = default;
};
struct WithBox {
  Boxed<Part> P;
};
struct WithOptional {
  std::optional<Part> P;
};
// The same fields kept small, and as the standard types.
struct Small {
  BoxedString S;
  BoxedVector<std::string> V;
  OptionalTime T;
};
struct Plain {
  std::string S;
  std::vector<std::string> V;
  std::optional<Time> T;
};

}  // namespace boxed_test

// Specialisations belong in the namespace of the primary template, so boxed_test is closed before
// this one.
template <>
struct JsonFields<boxed_test::Part> {
  static constexpr std::string_view kName = "Part";
  static auto Fields() {
    using T = boxed_test::Part;
    return std::tuple(Field("note", &T::Note), Field("n", &T::N, Omit::kEmpty));
  }
};
template <>
struct JsonFields<boxed_test::WithBox> {
  static constexpr std::string_view kName = "WithBox";
  static auto Fields() { return std::tuple(Field("p", &boxed_test::WithBox::P, Omit::kEmpty)); }
};
// Keeps the field name and omit rule of WithBox; a difference here would make the text comparison
// fail for a reason unrelated to boxing.
template <>
struct JsonFields<boxed_test::WithOptional> {
  static constexpr std::string_view kName = "WithOptional";
  static auto Fields() { return std::tuple(Field("p", &boxed_test::WithOptional::P, Omit::kEmpty)); }
};

template <>
struct JsonFields<boxed_test::Small> {
  static constexpr std::string_view kName = "Small";
  static auto Fields() {
    using T = boxed_test::Small;
    return std::tuple(Field("s", &T::S), Field("v", &T::V), Field("t", &T::T, Omit::kEmpty));
  }
};
template <>
struct JsonFields<boxed_test::Plain> {
  static constexpr std::string_view kName = "Plain";
  static auto Fields() {
    using T = boxed_test::Plain;
    return std::tuple(Field("s", &T::S), Field("v", &T::V), Field("t", &T::T, Omit::kEmpty));
  }
};

namespace {

using boxed_test::Part;

TEST(Boxed, CopiesAreDeepAndReadLikeOptional) {
  Boxed<Part> a;
  EXPECT_FALSE(a);
  EXPECT_EQ(a, std::nullopt);
  // The fallback is a temporary, and it still lives while its Note is compared.
  EXPECT_EQ(a.value_or(Part{"none"}).Note, "none");
  EXPECT_THROW((void)a.value(), std::bad_optional_access);

  a = Part{"x", 1};
  Boxed<Part> b = a;
  // Changing the copy must leave the source at "x"; a shared value would show "y" in both.
  b->Note = "y";
  EXPECT_EQ(a->Note, "x");
  EXPECT_EQ(b->Note, "y");
  EXPECT_FALSE(a == b);
  b = a;
  EXPECT_EQ(a, b);
  // Equal values at different addresses: the assignment copied the value and not the pointer.
  EXPECT_NE(&*a, &*b);

  Boxed<Part> moved = std::move(b);
  EXPECT_EQ(moved->Note, "x");
  a = std::nullopt;
  EXPECT_FALSE(a.has_value());
  a.emplace("z", 3);
  EXPECT_EQ(a->N, 3);
  a.reset();
  EXPECT_FALSE(a);
}

TEST(Boxed, ConvertsToAndFromOptional) {
  std::optional<Part> some = Part{"s", 2};
  Boxed<Part> b = some;
  EXPECT_EQ(*b, *some);
  // Assigning an empty optional must empty a box that holds a value.
  b = std::optional<Part>{};
  EXPECT_FALSE(b);
  b = std::optional<Part>{Part{"t"}};
  std::optional<Part> back = b;
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Note, "t");
  Boxed<Part> empty;
  std::optional<Part> none = empty;
  EXPECT_FALSE(none);
}

// A boxed field is written and read exactly as an optional one.
TEST(Boxed, JSONAsAnOptional) {
  // One case has no value; the other has a quote in its text, so that escaping is compared too.
  for (const std::optional<Part>& v : {std::optional<Part>{}, std::optional<Part>{Part{"a\"b", 7}}}) {
    boxed_test::WithOptional o{.P = v};
    boxed_test::WithBox w{.P = v};
    EXPECT_EQ(DumpJSON(EncodeJSON(w)), DumpJSON(EncodeJSON(o)));
    std::string text;
    // Text appended directly must match the text dumped from the encoded value, so both ways of
    // writing are held to the same result.
    AppendJSON(text, w);
    EXPECT_EQ(text, DumpJSON(EncodeJSON(o)));
    boxed_test::WithBox fresh;
    ASSERT_FALSE(DecodeJSONText(text, fresh));
    EXPECT_EQ(std::optional<Part>(fresh.P), v);
    // Over a value already held, an absent field keeps it, as it does for an optional.
    boxed_test::WithBox read{.P = Part{"stale", 9}};
    boxed_test::WithOptional readOptional{.P = Part{"stale", 9}};
    ASSERT_FALSE(DecodeJSONText(text, read));
    ASSERT_FALSE(DecodeJSONText(text, readOptional));
    // With no value in the text both targets keep {"stale", 9}; with one, both become {a"b, 7}.
    EXPECT_EQ(std::optional<Part>(read.P), readOptional.P);
  }
  boxed_test::WithBox read{.P = Part{"stale"}};
  // An explicit null empties the field, unlike an absent one, which leaves it as it was.
  ASSERT_FALSE(DecodeJSONText(R"({"p":null})", read));
  EXPECT_FALSE(read.P);
}

// The small forms of a string, a list and an optional time are written and read exactly as
// the standard ones, empty or not; the zero time is a time, not none.
TEST(Boxed, SmallFormsJSONAsTheStandardOnes) {
  // The 123 ms past the whole second would expose a round trip that drops the fraction.
  const Time at = FromUnixMilli(1'700'000'000'123);
  struct Case {
    const char* name;
    boxed_test::Plain v;
  } cases[] = {
      {"empty", {}},
      {"set", {.S = "a \"long\" text, longer than fits in place", .V = {"x", ""}, .T = at}},
      {"zero time", {.S = "s", .V = {}, .T = kZeroTime}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxed_test::Small small{.S = c.v.S, .V = c.v.V, .T = c.v.T};
    // The standard struct's output is the reference for both ways of writing the small one.
    const std::string want = DumpJSON(EncodeJSON(c.v));
    EXPECT_EQ(DumpJSON(EncodeJSON(small)), want);
    std::string text;
    AppendJSON(text, small);
    EXPECT_EQ(text, want);
    // The string and list start out stale, so even empty ones in the text must replace them. The
    // time starts unset because a field left out of the text would not clear it.
    boxed_test::Small back{.S = "stale", .V = {"stale"}, .T = {}};
    ASSERT_FALSE(DecodeJSONText(text, back));
    EXPECT_EQ(back.S, c.v.S);
    EXPECT_EQ(back.V, c.v.V);
    EXPECT_EQ(std::optional<Time>(back.T), c.v.T);
  }
  boxed_test::Small wrong;
  // A number where a string belongs must give an error, which converts to true.
  EXPECT_TRUE(DecodeJSONText(R"({"s":1,"v":[]})", wrong));
}

TEST(Boxed, SmallFormsAreDeepValues) {
  BoxedString a = std::string(40, 'x');
  BoxedString b = a;
  b += "y";
  EXPECT_EQ(a.size(), 40u);
  EXPECT_EQ(b, std::string(40, 'x') + "y");
  EXPECT_NE(a.data(), b.data());
  // Emptying drops the heap string, so the next two reads are served by the shared empty one.
  b = "";
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.str(), "");
  EXPECT_EQ(b.c_str()[0], '\0');
  EXPECT_TRUE(a.starts_with("xx") && !a.contains("y"));
  EXPECT_LT(BoxedString("a"), BoxedString("b"));

  BoxedVector<int> v;
  EXPECT_TRUE(v.empty());
  // Both are value-initialised iterators here, which compare equal.
  EXPECT_EQ(v.begin(), v.end());
  v.insert(v.begin(), 2);  // into an empty list
  // The list grows from {2} to {1, 2}, and the next call makes it {1, 2, 3}.
  v.insert(v.begin(), 1);
  v.push_back(3);
  BoxedVector<int> w = v;
  w.erase(w.begin());
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(w, (std::vector<int>{2, 3}));
  // This leaves an allocated vector with no elements, which must still count as empty.
  w.erase(w.begin(), w.end());
  EXPECT_TRUE(w.empty());
  w.resize(0);
  EXPECT_EQ(w.size(), 0u);
  // w is not const, so at() first makes an empty vector, whose own bounds check then throws.
  EXPECT_THROW((void)w.at(0), std::out_of_range);

  OptionalTime t;
  EXPECT_FALSE(t);
  EXPECT_EQ(t, std::nullopt);
  // The zero time must be told apart from no time at all.
  t = kZeroTime;
  EXPECT_TRUE(t.has_value());
  EXPECT_EQ(t, kZeroTime);
  EXPECT_EQ(OptionalTime(std::optional<Time>{}), std::nullopt);
  // Against std::optional, none equals none and a time only that time, either way round.
  const Time at = FromUnixMilli(5);
  // Three left values against two right ones give six pairs, compared with the compact form on
  // either side.
  for (const std::optional<Time>& a : {std::optional<Time>{}, std::optional<Time>{at}, std::optional<Time>{kZeroTime}}) {
    for (const std::optional<Time>& b : {std::optional<Time>{}, std::optional<Time>{at}}) {
      EXPECT_EQ(OptionalTime(a) == b, a == b);
      EXPECT_EQ(a == OptionalTime(b), a == b);
      EXPECT_EQ(OptionalTime(a) != b, a != b);
    }
  }
  t.reset();
  EXPECT_THROW((void)t.value(), std::bad_optional_access);
}

}  // namespace
}  // namespace wendloft::base
