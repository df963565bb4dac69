/*
 * Checks the JSONPath compiler, the evaluator and the quoting of names against one shared document
 * and a few small inputs. The table tests send an expression through a field, which compiles it
 * and reads its texts, and compare those texts joined with "|". The tests of quoting and of
 * cancellation call the compiler and the evaluator directly, to look at fragments and at errors.
 * Descents and wildcards walk the shared document, so a member added to it can change the wants of
 * several rows.
 */
#include "ext/rules/jsonpath.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "ext/rules/field.h"

namespace wendloft::rules {
namespace {

// The order of members matters: "$..price" wants the four books before the bicycle, as written
// here and not as the alphabet has it. The names with an apostrophe need escapes in an expression,
// items has an empty object between two full ones to give a row without a value, and mixed tells a
// null from an object that holds one.
constexpr std::string_view kStore = R"({
  "store": {
    "book": [
      {"category": "ref", "author": "Nigel", "title": "Sayings", "price": 8.95, "tags": ["a", "b"]},
      {"category": "fiction", "author": "Evelyn", "title": "Sword", "price": 12.99},
      {"category": "fiction", "author": "Herman", "title": "Moby", "isbn": "0-553", "price": 8.99},
      {"category": "fiction", "author": "J. R. R.", "title": "Lord", "isbn": "0-395", "price": 22.99}
    ],
    "bicycle": {"color": "red", "price": 19.95}
  },
  "o'k": 1,
  "users": {"o'k": "yes", "plain": "no"},
  "n": null,
  "t": true,
  "list": [0, 1, 2, 3, 4, 5],
  "items": [{"t": "a"}, {}, {"t": "c"}],
  "mixed": [1, null, {"t": null}, 2]
})";

// Parsed at the first call and kept to the end of the run, so the reference stays valid for every
// test.
const value& Store() {
  static const value doc = parseJSON(kStore).value();
  return doc;
}

// The field's texts, joined with "|".
std::string Select(std::string_view expr, bool all = true, bool optional = false,
                   size_t most = 1000) {
  field f{.name = "v", .path = "handlers.h.steps[0].select.v", .kind = std::string(kKindJSONPath)};
  f.all = all;
  f.optional = optional;
  // Failures to compile and to read both come back as text after "error: ", so that a table row
  // can expect one.
  if (auto err = f.compile(expr)) return "error: " + err.Text();
  auto got = jsonFieldValues(base::Background(), f, Store(), most);
  if (!got) return "error: " + got.error().Text();
  std::string out;
  // The bar goes before each text but the first: a, an empty text and c give "a||c". One empty
  // text and no text at all both give "".
  for (size_t i = 0; i < got->size(); i++) out += (i ? "|" : "") + (*got)[i];
  return out;
}

// Runs with all set and optional unset, so nulls and missing members leave no trace in the wants.
// Negative indexes count from the end: of four books -1 is the last, and -5 falls before the first
// and gives nothing. Slice bounds are cut to the list, so [-100:100:3] over six numbers takes
// indexes 0 and 3, and [4:1:-2] takes 4 and 2 and stops before 1.
TEST(JSONPath, Fragments) {
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {
      {"$.store.bicycle.color", "red"},
      {"  $['store'][\"bicycle\"]['color']  ", "red"},
      {"$['o\\'k']", "1"},
      {"$.store.book[0].title", "Sayings"},
      {"$.store.book[-1].title", "Lord"},
      {"$.store.book[-5].title", ""},
      {"$.store.book[9]", ""},
      {"$.store.book.title", ""},
      {"$.list.0", ""},
      {"$.store.book[*].author", "Nigel|Evelyn|Herman|J. R. R."},
      {"$.store.bicycle.*", "red|19.95"},
      {"$.store.bicycle[*]", "red|19.95"},
      {"$..price", "8.95|12.99|8.99|22.99|19.95"},
      {"$..book[2].title", "Moby"},
      {"$..*[?(@.color)]", R"({"color":"red","price":19.95})"},
      {"$.store..[?(@.color)]", R"({"color":"red","price":19.95})"},
      {"$..tags[*]", "a|b"},
      {"$.list[0,2,-1]", "0|2|5"},
      {"$.store.book[0]['title', 'author']", "Sayings|Nigel"},
      {"$.list[1:3]", "1|2"},
      {"$.list[::2]", "0|2|4"},
      {"$.list[-2:]", "4|5"},
      {"$.list[::-1]", "5|4|3|2|1|0"},
      {"$.list[4:1:-2]", "4|2"},
      {"$.list[1:1]", ""},
      {"$.list[::0]", ""},
      {"$.list[-100:100:3]", "0|3"},
      {"$.list[?(@ > 3)]", "4|5"},
      {"$.list[?(@ == 1.0)]", "1"},
      {"$.store.book[?(@.isbn)].title", "Moby|Lord"},
      {"$.store.book[?(!@.isbn)].title", "Sayings|Sword"},
      {"$.store.book[?(@.price < 10)].title", "Sayings|Moby"},
      {"$.store.book[?(@.price <= 8.99)].title", "Sayings|Moby"},
      {"$.store.book[?(@.price >= 22.99)].title", "Lord"},
      {"$.store.book[?(@.price > 20)].title", "Lord"},
      {"$.store.book[?(@.category == 'fiction' && @.price > 10)].title", "Sword|Lord"},
      {"$.store.book[?(@.category != \"fiction\" || @.author == 'Herman')].title", "Sayings|Moby"},
      {"$.store.book[?((@.price < 9 || @.price > 20) && !(@.author == 'Nigel'))].title", "Moby|Lord"},
      {"$.store.book[?(@.price > $.store.bicycle.price)].title", "Lord"},
      {"$.store.book[?(@.tags[1] == 'b')].title", "Sayings"},
      {"$.store.book[?(@.tags == null)].title", ""},  // a missing member is not null
      {"$.store.book[?(@.isbn != null)].title", "Sayings|Sword|Moby|Lord"},
      {"$.store.book[?(@.nothing == @.nowhere)].title", "Sayings|Sword|Moby|Lord"},
      {"$.store.book[?(@.title < 'N')].title", "Moby|Lord"},
      {"$[?(@ == true)]", "true"},
      {"$[?(@ == null)]", ""},  // a selected null is skipped
      {"$.store.book[?(@.tags == ['a', 'b'])].title", "error"},
      {"$.mixed[*]", "1|{\"t\":null}|2"},
      {"$.users['o\\'k']", "yes"},
  };
  for (const auto& c : cases) {
    std::string got = Select(c.expr);
    // The view compares characters; two plain const char pointers would compare addresses.
    if (std::string_view(c.want) == "error") {
      EXPECT_TRUE(got.starts_with("error: not a JSONPath: ")) << c.expr << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.expr;
    }
  }
}

// Each of these must fail in compile itself, before any document is read. 1e400 is beyond a double
// and the index of twenty nines beyond 64 bits, so both are refused rather than rounded or
// wrapped.
TEST(JSONPath, Malformed) {
  for (const char* expr :
       {"store.book", "$.", "$[", "$['a", "$['a\\x']", "$[?(@.a ==)]", "$[1:2,3]", "$..", "$[?(1)]",
        "$.a b", "$[?(@.a == 1e400)]", "$[99999999999999999999]", "$[?(@.a = 1)]", "$[?(@.a))]",
        "$[]",
        "$[*"}) {
    field f{.kind = std::string(kKindJSONPath)};
    auto err = f.compile(expr);
    ASSERT_TRUE(err) << expr;
    EXPECT_TRUE(err.Text().starts_with("not a JSONPath: ")) << expr << ": " << err.Text();
    // A failed compile must leave no expression behind in the field.
    EXPECT_EQ(f.jp, nullptr);
  }
  // The filter is one level, each parenthesis another.
  auto nested = [](size_t parens) {
    return "$[?" + std::string(parens, '(') + "@.a" + std::string(parens, ')') + "]";
  };
  field deep{.kind = std::string(kKindJSONPath)};
  // With a limit of 32, the filter and 31 parentheses just fit. One more parenthesis fails at byte
  // 35, right after the three bytes of "$[?" and the 32 parentheses.
  EXPECT_FALSE(deep.compile(nested(kMaxJSONPathNesting - 1)));
  EXPECT_EQ(deep.compile(nested(kMaxJSONPathNesting)).Text(),
            "not a JSONPath: nested more than 32 levels deep at byte 35");

  // "$" and 256 times ".a" make 513 bytes and are accepted. The 257th step brings the text to 515
  // bytes, the place the error names.
  std::string many = "$";
  for (size_t i = 0; i < kMaxJSONPathFragments; i++) many += ".a";
  field f{.kind = std::string(kKindJSONPath)};
  EXPECT_FALSE(f.compile(many));
  EXPECT_EQ(f.compile(many + ".a").Text(), "not a JSONPath: more than 256 steps at byte 515");
}

// Checks the exact spelling of each literal, then that the compiler takes it as a single name. DEL
// (0x7f) is escaped like the characters below 0x20, while a quotation mark and text beyond ASCII
// stay as they are.
TEST(JSONPath, StringQuoting) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"o'k", R"('o\'k')"},
      {"a\\b", R"('a\\b')"},
      {"\n\x7f\x01", R"('\u000a\u007f\u0001')"},
      {"a\xFFz", "'a\xEF\xBF\xBDz'"},
      {"中\"", "'中\"'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonpathString(c.in), c.want);
    // The literal reads back as the same name.
    auto p = compileJSONPath("$[" + c.want + "]");
    ASSERT_TRUE(p.has_value()) << c.want << ": " << p.error().Text();
    ASSERT_EQ(p->frags.size(), 1u);
    // The byte 0xFF is replaced with U+FFFD in the literal, so this name cannot read back as it
    // was; it still has to compile.
    if (c.in.find('\xFF') == std::string::npos) {
      EXPECT_EQ(p->frags[0].name, c.in);
    }
  }
}

// The quoter puts the apostrophes around the value and escapes the one inside, so the whole of o'k
// stays one name and cannot end the literal early.
TEST(JSONPath, TemplatedNameIsQuoted) {
  auto t = parseTemplate("$.users[{{ name }}]");
  ASSERT_TRUE(t.has_value());
  val name = scalar("o'k");
  auto text = t->renderWith([&](std::string_view) { return &name; }, jsonpathString);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"($.users['o\'k'])");
  EXPECT_EQ(Select(*text), "yes");
  // The probe needs no values: it puts a quoted x where the reference stands, which gives an
  // expression that can be compiled before the name is known.
  EXPECT_EQ(t->probe(jsonpathString).value(), "$.users['x']");
}

// Rows appear only with both all and optional: the empty item then keeps its place, as in "a||c",
// and counts towards most, so a limit of 2 gives "a|". A descent has a row for each t it finds and
// not for each item, hence "a|c". The four entries of mixed have no usable t, and four empty texts
// show as three bars.
TEST(JSONPath, Rows) {
  struct Case {
    const char* expr;
    bool all, optional;
    size_t most;
    const char* want;
  } cases[] = {
      {"$.items[*].t", true, false, 1000, "a|c"},
      {"$.items[*].t", true, true, 1000, "a||c"},
      {"$.items[*].t", false, true, 1, "a"},
      {"$.items[*].t", true, true, 2, "a|"},
      {"$.items[*]..t", true, true, 1000, "a|c"},
      {"$.mixed[*]", true, false, 1000, "1|{\"t\":null}|2"},
      {"$.mixed[*]", true, true, 1000, "1||{\"t\":null}|2"},
      {"$.mixed[*].t", true, true, 1000, "|||"},
      {"$.n", true, true, 1000, ""},
      {"$.list[0:2]", true, true, 1000, "0|1"},
      {"$.store.book[?(@.price < 10)].isbn", true, true, 1000, "|0-553"},
      {"$.store.book[0,2].isbn", true, true, 1000, "|0-553"},
      {"$.list[*]", true, false, 2, "0|1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Select(c.expr, c.all, c.optional, c.most), c.want)
        << c.expr << " all=" << c.all << " optional=" << c.optional;
  }
}

TEST(JSONPath, EndsWithTheContextsCause) {
  // About 200,000 values: 20,000 objects of an x and a list of eight numbers.
  std::string text = "[";
  for (int i = 0; i < 20000; i++) text += base::Sprintf("%s{\"x\":%d,\"k\":[1,2,3,4,5,6,7,8]}", i ? "," : "", i);
  text += "]";
  value doc = parseJSON(text).value();
  auto p = compileJSONPath("$..[?(@..x)]").value();

  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  const base::Error cause = base::New("paused");
  // Cancelled before the evaluation starts. The context is tested only once in a number of visited
  // values, so some results may still come; the test asks for fewer than all 20,000.
  cancel(cause);
  size_t seen = 0;
  auto err = evalJSONPath(ctx, p.frags, doc, doc, [&](const value&) {
    seen++;
    return true;
  });
  EXPECT_TRUE(base::Is(err, cause)) << err.Text();
  EXPECT_LT(seen, 20000u);

  // The limit is far above the number of results, so the context is what ends this call, and it
  // gives the error and no partial list.
  auto texts = jsonpathTexts(ctx, p, doc, 1000000, false);
  ASSERT_FALSE(texts.has_value());
  EXPECT_TRUE(base::Is(texts.error(), cause));

  // Without cancellation the same query finishes: it gives each object, which holds an x.
  seen = 0;
  EXPECT_FALSE(evalJSONPath(base::Background(), p.frags, doc, doc, [&](const value&) {
    seen++;
    return true;
  }));
  EXPECT_EQ(seen, 20000u);
}

}  // namespace
}  // namespace wendloft::rules
