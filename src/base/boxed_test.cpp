#include "base/boxed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/json_codec.h"
#include "base/json_text.h"

namespace wendloft::base {
namespace boxed_test {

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

}  // namespace boxed_test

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
template <>
struct JsonFields<boxed_test::WithOptional> {
  static constexpr std::string_view kName = "WithOptional";
  static auto Fields() { return std::tuple(Field("p", &boxed_test::WithOptional::P, Omit::kEmpty)); }
};

namespace {

using boxed_test::Part;

TEST(Boxed, CopiesAreDeepAndReadLikeOptional) {
  Boxed<Part> a;
  EXPECT_FALSE(a);
  EXPECT_EQ(a, std::nullopt);
  EXPECT_EQ(a.value_or(Part{"none"}).Note, "none");
  EXPECT_THROW((void)a.value(), std::bad_optional_access);

  a = Part{"x", 1};
  Boxed<Part> b = a;
  b->Note = "y";
  EXPECT_EQ(a->Note, "x");
  EXPECT_EQ(b->Note, "y");
  EXPECT_FALSE(a == b);
  b = a;
  EXPECT_EQ(a, b);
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
  for (const std::optional<Part>& v : {std::optional<Part>{}, std::optional<Part>{Part{"a\"b", 7}}}) {
    boxed_test::WithOptional o{.P = v};
    boxed_test::WithBox w{.P = v};
    EXPECT_EQ(DumpJSON(EncodeJSON(w)), DumpJSON(EncodeJSON(o)));
    std::string text;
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
    EXPECT_EQ(std::optional<Part>(read.P), readOptional.P);
  }
  boxed_test::WithBox read{.P = Part{"stale"}};
  ASSERT_FALSE(DecodeJSONText(R"({"p":null})", read));
  EXPECT_FALSE(read.P);
}

}  // namespace
}  // namespace wendloft::base
