/*
 * Checks how JSON text becomes values and how values become text again. Parse and Written wrap
 * parseJSON and writeJSON so that the tables can hold plain strings, and the tests compare written
 * JSON, stored text or error messages. The depth limit and the 64-bit integer range are tried at
 * their last accepted input and just past it.
 */
#include "ext/rules/json_doc.h"

#include <gtest/gtest.h>

#include <string>

namespace wendloft::rules {
namespace {

// A failed parse is recorded as a test failure and gives null, so the caller's later checks still
// run instead of reading an empty result.
value Parse(std::string_view text) {
  auto v = parseJSON(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << v.error().Text();
  return v ? std::move(*v) : value{};
}

std::string Written(const value& v) {
  std::string out;
  writeJSON(out, v);
  return out;
}

// Integers that fit 64 bits keep all their digits; larger ones go through double. So
// 9223372036854775807 comes back exactly, while one more gives 9223372036854776000, the shortest
// digits of that double padded with zeros.
TEST(ParseJSON, Numbers) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {"1", "1"},
      {"2.5", "2.5"},
      {"1e2", "100"},
      {"1.0", "1"},
      {"-0", "0"},
      {"-0.0", "0"},
      {"-0e3", "0"},
      {"-1.25", "-1.25"},
      {"12345678901234567890", "12345678901234567000"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "9223372036854776000"},
      {"100000000000000000000000000000", "100000000000000000000000000000"},
      {"1e21", "1000000000000000000000"},
      {"1e-7", "0.0000001"},
      {"0.1", "0.1"},
      {"123.456e1", "1234.56"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonText(Parse(c.json)), c.text) << c.json;
  // The text doesn't show which type was chosen, so the variant is checked too: 1.0 is stored as
  // "1" yet is a double.
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(Parse("-9223372036854775808").v));
  EXPECT_TRUE(std::holds_alternative<double>(Parse("9223372036854775808").v));
  EXPECT_TRUE(std::holds_alternative<double>(Parse("1.0").v));

  auto big = parseJSON("[1e400]");
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().Text(), "number overflow parsing '1e400'");
}

TEST(ParseJSON, DepthAndTrailingText) {
  std::string deep = std::string(kMaxJSONNesting, '[') + std::string(kMaxJSONNesting, ']');
  EXPECT_TRUE(parseJSON(deep).has_value());
  std::string mixed;
  // Each round opens an object and a list, so 128 rounds reach the same 256 levels and show that
  // both kinds count.
  for (size_t i = 0; i < kMaxJSONNesting / 2; i++) mixed += "{\"a\":[";
  mixed += "1";
  for (size_t i = 0; i < kMaxJSONNesting / 2; i++) mixed += "]}";
  EXPECT_TRUE(parseJSON(mixed).has_value());

  for (std::string too : {"[" + deep + "]", "{\"a\":" + deep + "}",
                          std::string(100000, '[') /* never read past the limit */}) {
    auto v = parseJSON(too);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().Text(), "nested more than 256 levels deep");
  }

  for (const char* text : {"[1] x", "1 2", "{} {}", "\"a\"\"b\"", "null,"}) {
    auto v = parseJSON(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error().Text(), "unexpected text after the JSON value") << text;
  }
  EXPECT_TRUE(parseJSON(" [1] \n\t\r ").has_value());

  for (const char* text : {"", "[1,", "{\"a\" 1}", "[01]", "tru"}) {
    auto v = parseJSON(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_TRUE(v.error().Text().starts_with("parse error")) << v.error().Text();
  }
}

TEST(ParseJSON, RepeatedNamesKeepTheirFirstPlace) {
  value v = Parse(R"({"b":1,"a":2,"b":3})");
  const object* o = v.asObject();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->Keys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(jsonText(*o->ValueForKey("b")), "3");
  EXPECT_EQ(o->ValueForKey("c"), nullptr);
  // Writing sorts by name, so only Keys() above can show that b kept its first place.
  EXPECT_EQ(Written(v), R"({"a":2,"b":3})");
}

TEST(WriteJSON, Table) {
  struct Case {
    const char* json;
    const char* written;
    const char* text;  // jsonText
  } cases[] = {
      {R"( " x " )", R"(" x ")", "x"},
      {R"({"s":" x ","z":[],"y":{}})", R"({"s":" x ","y":{},"z":[]})", R"({"s":" x ","y":{},"z":[]})"},
      {"[]", "[]", "[]"},
      {"null", "null", "null"},
      {"[true,false,null,1.5,-2]", "[true,false,null,1.5,-2]", "[true,false,null,1.5,-2]"},
      {R"("<a href=\"x\">&amp;</a>")", R"("<a href=\"x\">&amp;</a>")", R"(<a href="x">&amp;</a>)"},
      {R"(["\u2028\u2029","\b\f\n\r\t\u0001\u001f","\\\/"])",
       R"(["\u2028\u2029","\b\f\n\r\t\u0001\u001f","\\/"])", nullptr},
      {R"({"é":"中","B":1,"a":2})", R"({"B":1,"a":2,"é":"中"})", nullptr},
  };
  for (const auto& c : cases) {
    value v = Parse(c.json);
    EXPECT_EQ(Written(v), c.written) << c.json;
    if (c.text) {
      EXPECT_EQ(jsonText(v), c.text) << c.json;
    }
  }
}

TEST(ParseJSON, InvalidUTF8ReadsAsReplacement) {
  // The literal is split because a hex escape takes in all hex digits after it, and b is one.
  value v = Parse("[\"a\xFF" "b\"]");
  EXPECT_EQ(Written(v), "[\"a\xEF\xBF\xBD" "b\"]");
}

}  // namespace
}  // namespace wendloft::rules
