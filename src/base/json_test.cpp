/*
 * Checks the JSON codec against three small records: two with declared conversion functions, and
 * one that serves only as an embedded part. Their field tables, specialised in the enclosing
 * namespace, set key names, order and omit rules. The tests go from exact output text, through the
 * match between streamed text and the dumped tree, to round trips, lenient input and the wording
 * and payload of errors. Texts nested too deep or holding numbers beyond a double must come back
 * as errors with the target kept. Each test builds its own values, so none depends on another.
 */
#include "base/json_codec.h"
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace wendloft::base {
namespace json_test {

struct Inner {
  std::int64_t Start = 0;
  std::string Note;
};
// Gets a field table but no declared functions: it is reached only as an embedded member, through
// the tables of the records that hold it.
struct Common {
  std::string Owner;
};
struct Outer {
  std::string ID;
  int Count = 0;
  bool Flag = false;
  Time At;
  Time Done;
  std::vector<Inner> Parts;
  std::optional<std::vector<std::string>> Tags;
  std::map<std::string, std::string> Header;
  std::optional<Inner> Extra;
  std::uint8_t Small = 0;
  Common Base;
  std::string Secret;
};

// Declared beside the types so that argument-dependent lookup finds the functions wherever a
// record, or a container of records, is converted.
WL_JSON_DECLARE(Inner);
WL_JSON_DECLARE(Outer);
WL_JSON_DECLARE_TEXT(Outer);

}  // namespace json_test

template <>
struct JsonFields<json_test::Inner> {
  // This name shows up in error texts, as in "of type Inner" or "Outer.count", so changing it
  // breaks the expected strings below.
  static constexpr std::string_view kName = "Inner";
  static auto Fields() {
    using T = json_test::Inner;
    return std::tuple(Field("start", &T::Start), Field("note", &T::Note, Omit::kEmpty));
  }
};
template <>
struct JsonFields<json_test::Common> {
  static constexpr std::string_view kName = "Common";
  static auto Fields() { return std::tuple(Field("owner", &json_test::Common::Owner, Omit::kEmpty)); }
};
template <>
struct JsonFields<json_test::Outer> {
  static constexpr std::string_view kName = "Outer";
  static auto Fields() {
    using T = json_test::Outer;
    // Table order is output order. Fields without kEmpty are written even when empty: flag gives
    // false and tags gives null. The embedded member adds its own keys to the same object, so
    // owner stands beside id instead of inside a nested object, while secret is accepted on input
    // but left out of output.
    return std::tuple(Field("id", &T::ID), Field("count", &T::Count, Omit::kEmpty),
                      Field("flag", &T::Flag), Field("at", &T::At),
                      Field("done", &T::Done, Omit::kEmpty), Field("parts", &T::Parts, Omit::kEmpty),
                      Field("tags", &T::Tags), Field("header", &T::Header, Omit::kEmpty),
                      Field("extra", &T::Extra, Omit::kEmpty), Field("small", &T::Small, Omit::kEmpty),
                      Embed(&T::Base), ReadOnlyField("secret", &T::Secret));
  }
};

namespace json_test {
// These bodies use the field tables, so they come after the specialisations above.
WL_JSON_DEFINE(Inner)
WL_JSON_DEFINE(Outer)
WL_JSON_DEFINE_TEXT(Outer)

using namespace std::chrono_literals;

TEST(Json, EncodesInDeclaredOrderWithOmitRules) {
  Outer o;
  o.ID = "t1";
  o.At = kZeroTime;
  o.Secret = "never written";
  EXPECT_EQ(DumpJSON(ToJSON(o)), R"({"id":"t1","flag":false,"at":"0001-01-01T00:00:00Z","tags":null})");

  // Now the omitted members get values. An engaged but empty tags gives [] where the unset one
  // gave null, header comes out in the map's key order, and done needs nine fraction digits for
  // its extra 456 ns where at needs three. The empty note of the first part stays out.
  o.Count = 2;
  o.At = FromUnixMilli(1700000000123);
  o.Done = o.At + 456ns;
  o.Parts = {{5, ""}, {7, "n"}};
  o.Tags = std::vector<std::string>{};
  o.Header = {{"b", "2"}, {"a", "1"}};
  o.Base.Owner = "me";
  EXPECT_EQ(DumpJSON(ToJSON(o)),
            R"({"id":"t1","count":2,"flag":false,"at":"2023-11-14T22:13:20.123Z",)"
            R"("done":"2023-11-14T22:13:20.123000456Z","parts":[{"start":5},{"start":7,"note":"n"}],)"
            R"("tags":[],"header":{"a":"1","b":"2"},"owner":"me"})");
}

struct Twice {
  std::string A;
  Common Base;
  std::string B;
};

}  // namespace json_test

template <>
struct JsonFields<json_test::Twice> {
  static constexpr std::string_view kName = "Twice";
  static auto Fields() {
    using T = json_test::Twice;
    // The embedded record also writes "owner", so the sorted keys are b, owner, owner. The
    // neighbouring pair makes UniqueKeys false, and AppendRecordJSON then goes through the tree
    // instead of writing the key twice.
    return std::tuple(Field("owner", &T::A), Embed(&T::Base), Field("b", &T::B));
  }
};

namespace json_test {

TEST(Json, AppendedTextIsTheDumpedTree) {
  Outer o;
  // The NUL is added as a one-character string because a literal converted from a char pointer
  // would end there. The last byte is not valid UTF-8, so both writers must replace it alike.
  o.ID = "quote \" back \\ tab \t nul " + std::string(1, '\0') + " \x7f \xc3\xa9 bad \xff";
  o.Count = -3;
  o.At = FromUnixMilli(1700000000123);
  o.Parts = {{5, ""}, {7, "n"}};
  o.Tags = std::vector<std::string>{"a", ""};
  o.Header = {{"b\n", "2"}, {"a", "1"}};
  // The longest 64-bit integer text, 20 characters with its sign; it must fit the 24-byte buffer
  // in AppendJSON.
  o.Extra = Inner{std::numeric_limits<std::int64_t>::min(), "z"};
  o.Small = 255;
  o.Base.Owner = "me";
  o.Secret = "never written";
  std::map<std::string, std::optional<double>> numbers{{"x", 0.1}, {"y", 1e300}, {"z", std::nullopt}};
  // A key written twice keeps one place in a tree: the text follows the tree.
  Twice twice{.A = "first", .Base = {.Owner = "second"}, .B = "b"};
  // Compares the two routes to the same text: appended directly, and dumped from an encoded tree.
  auto same = [](const auto& v) {
    std::string text;
    AppendJSON(text, v);
    EXPECT_EQ(text, DumpJSON(EncodeJSON(v)));
  };
  same(Outer{});
  same(o);
  same(std::vector<Outer>{o, Outer{}});
  same(numbers);
  same(twice);
  same(Json::parse(R"({"k":[1,2.5,"s",null,true]})"));
}

TEST(Json, RoundTripKeepsValuesAndZeroTime) {
  Outer o;
  o.ID = "x";
  o.Done = FromUnixMilli(1);
  o.Tags = std::vector<std::string>{"a"};
  o.Extra = Inner{3, "z"};
  o.Small = 200;
  o.Base.Owner = "o";
  Outer back;
  back.At = FromUnixMilli(5);  // overwritten by the zero time
  ASSERT_FALSE(FromJSON(ToJSON(o), back));
  // The record has no equality operator, so the dumped texts are compared.
  EXPECT_EQ(DumpJSON(ToJSON(back)), DumpJSON(ToJSON(o)));
  EXPECT_TRUE(IsZero(back.At));
}

TEST(Json, LenientDecoding) {
  Outer o;
  o.Count = 9;
  o.Header = {{"keep", "1"}};
  // An unknown key is skipped, and the header entry joins the one already there, which makes two.
  ASSERT_FALSE(DecodeJSONText(R"({"ID":"folded","unknown":[1,2],"count":null,"header":{"new":"2"},"secret":"s"})", o));
  EXPECT_EQ(o.ID, "folded") << "keys match ignoring case";
  EXPECT_EQ(o.Count, 9) << "null keeps the value";
  EXPECT_EQ(o.Header.size(), 2u) << "maps merge";
  EXPECT_EQ(o.Secret, "s") << "read-only fields are read";
}

TEST(Json, WrongTypesNamePathAndLeaveTargetUnchanged) {
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"count":"2"})", "json: cannot unmarshal string into field Outer.count of type int32"},
      {R"({"parts":[{"start":1.5}]})", "json: cannot unmarshal number 1.5 into field Outer.parts.start of type int64"},
      {R"({"small":300})", "json: cannot unmarshal number 300 into field Outer.small of type uint8"},
      {R"({"small":-1})", "json: cannot unmarshal number -1 into field Outer.small of type uint8"},
      {R"({"tags":"x"})", "json: cannot unmarshal string into field Outer.tags of type array"},
      {R"("str")", "json: cannot unmarshal string into value of type Outer"},
      {R"({"at":"yesterday"})", "parsing time \"yesterday\" as RFC 3339: bad format"},
  };
  // An error converts to true, and its text names the path without list indices: a bad start
  // inside parts reads Outer.parts.start. A time that fails to parse keeps the time parser's own
  // message.
  for (const auto& c : cases) {
    Outer o;
    o.ID = "keep";
    Error e = DecodeJSONText(c.text, o);
    EXPECT_EQ(e.Text(), c.want) << c.text;
    EXPECT_EQ(o.ID, "keep");
  }
  Outer o;
  EXPECT_TRUE(DecodeJSONText("{not json", o));
}

// The payload names the member down to list indices and map keys; the text stays as it was.
TEST(Json, TypeErrorsCarryTheMembersFullPath) {
  struct {
    const char* text;
    const char* field;
    const char* got;
    JsonKind want;
    const char* error_text;
  } cases[] = {
      {R"({"parts":[{"start":1},{"start":1.5}]})", "parts.1.start", "number", JsonKind::kOther,
       "json: cannot unmarshal number 1.5 into field Outer.parts.start of type int64"},
      {R"({"header":{"k":true}})", "header.k", "bool", JsonKind::kString,
       "json: cannot unmarshal bool into field Outer.header of type string"},
      {R"({"tags":"x"})", "tags", "string", JsonKind::kArray,
       "json: cannot unmarshal string into field Outer.tags of type array"},
      {R"({"flag":[]})", "flag", "array", JsonKind::kBool,
       "json: cannot unmarshal array into field Outer.flag of type bool"},
      {R"({"extra":7})", "extra", "number", JsonKind::kObject,
       "json: cannot unmarshal number 7 into field Outer.extra of type Inner"},
      {R"({"parts":[{}, "x"]})", "parts.1", "string", JsonKind::kObject,
       "json: cannot unmarshal string into field Outer.parts of type Inner"},
      {"[]", "", "array", JsonKind::kObject, "json: cannot unmarshal array into value of type Outer"},
  };
  for (const auto& c : cases) {
    Outer o;
    Error e = DecodeJSONText(c.text, o);
    EXPECT_EQ(e.Text(), c.error_text) << c.text;
    // As gives a pointer to the payload, or null when the error carries another kind, hence the
    // check before the fields are read.
    const auto* info = As<JsonTypeError>(e);
    ASSERT_NE(info, nullptr) << c.text;
    EXPECT_EQ(info->Field, c.field) << c.text;
    EXPECT_EQ(info->Got, c.got) << c.text;
    EXPECT_EQ(info->Want, c.want) << c.text;
  }
  // Only the first error is kept, and the path unwinds after each member.
  Outer o;
  // Both count and flag have wrong types, and count is reported. Its path is plain "count", with
  // nothing left over from parts.0 or header.a, which were decoded before it.
  Error e = DecodeJSONText(R"({"parts":[{"start":1}],"header":{"a":"1"},"count":"x","flag":1})", o);
  ASSERT_NE(As<JsonTypeError>(e), nullptr);
  EXPECT_EQ(As<JsonTypeError>(e)->Field, "count");
}

TEST(Json, SyntaxErrorsTellWhereReadingStopped) {
  struct {
    std::string text;
    size_t byte;
  } cases[] = {
      {"{not json", 3},  // "no" is no literal
      {"{\"a\":1,}", 8},
      {"", 1},
      {std::string(513, '[') + std::string(513, ']'), 513},
  };
  // Positions count from 1: the stray brace in the second text is its 8th byte, empty input stops
  // at 1, and the 513th bracket is the first one past the depth bound.
  for (const auto& c : cases) {
    auto j = ParseJSON(c.text);
    ASSERT_FALSE(j) << c.text.substr(0, 20);
    const auto* info = As<JsonSyntaxError>(j.error());
    ASSERT_NE(info, nullptr) << j.error().Text();
    EXPECT_EQ(info->Byte, c.byte) << c.text.substr(0, 20);
    // The parser library's own exception prefix must not reach the message.
    EXPECT_FALSE(info->Message.starts_with("[json.exception")) << info->Message;
    EXPECT_TRUE(j.error().Text().ends_with(info->Message)) << j.error().Text();
  }
  // The number is well formed but too large for a double, so it fails with a different kind of
  // error.
  EXPECT_EQ(As<JsonSyntaxError>(ParseJSON("1e400").error()), nullptr) << "not a syntax error";
}

TEST(Json, InvalidUTF8IsReplaced) {
  Outer o;
  // The literal is split because a hex escape takes every hex digit after it, and b is one. The
  // expected text has EF BF BD, the UTF-8 form of U+FFFD.
  o.ID = "a\xff" "b";
  EXPECT_TRUE(DumpJSON(ToJSON(o)).starts_with("{\"id\":\"a\xEF\xBF\xBD" "b\","));
  ASSERT_FALSE(DecodeJSONText("{\"id\":\"c\xfe\"}", o));
  EXPECT_EQ(o.ID, "c\uFFFD");
}

// Hostile texts give an error, never an exception or a stack overflow.
TEST(Json, OutOfRangeNumbersAndDeepNestingAreErrors) {
  const std::string deep_arrays = std::string(100000, '[') + std::string(100000, ']');
  std::string deep_objects;
  for (int i = 0; i < 100000; i++) deep_objects += "{\"a\":";
  deep_objects += "1" + std::string(100000, '}');
  const std::string cases[] = {
      "1e400", "-1e400", "1e999", "{\"size\":1e400}", "[1, 2e308]", deep_arrays, deep_objects,
      std::string(100000, '['), "{\"size\":" + std::string(513, '[') + std::string(513, ']') + "}",
  };
  for (const auto& text : cases) {
    auto j = ParseJSON(text);
    EXPECT_FALSE(j) << text.substr(0, 40);
    Outer o;
    o.ID = "kept";
    EXPECT_TRUE(DecodeJSONText(text, o)) << text.substr(0, 40);
    EXPECT_EQ(o.ID, "kept");
  }
  // The brackets are never closed, yet depth is what gets reported: the bound is hit before the
  // end of the text.
  EXPECT_EQ(ParseJSON(std::string(100000, '[')).error().Text(), "json: nesting deeper than 512 levels");
  // The bound counts only brackets outside strings.
  auto at_bound = ParseJSON(std::string(512, '[') + std::string(512, ']'));
  EXPECT_TRUE(at_bound) << at_bound.error().Text();
  // The escaped quote must not end the string for the bracket count. It adds one character to the
  // 100000 brackets, hence 100001.
  auto in_string = ParseJSON("\"" + std::string(100000, '[') + "\\\"\"");
  ASSERT_TRUE(in_string) << in_string.error().Text();
  EXPECT_EQ(in_string->get<std::string>().size(), 100001u);
  // Close to the largest double is still accepted, and so is 1e-400, too small for a double: only
  // overflow is an error.
  EXPECT_TRUE(ParseJSON("[1.7976931348623157e308, -0, 1e-400]"));
}

}  // namespace json_test
}  // namespace wendloft::base
