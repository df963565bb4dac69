/*
 * Checks templates from source to final text, comparing outputs and error messages word for word.
 * Tables of sources and wanted texts cover the grammar and the filters, with Vars supplying the
 * values and Render joining parsing and rendering into one call. The last tests build values
 * around kMaxRendered to see both sides of the limit, and to show that filters enforce it
 * themselves.
 */
#include "ext/rules/template.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace wendloft::rules {
namespace {

// Variables for a render: texts and lists by name.
struct Vars {
  std::map<std::string, val, std::less<>> m;

  // The returned function holds this and hands out pointers into m, so the Vars must outlive it.
  // It reads m at each call, so a value changed between two renders is seen by the second.
  Lookup lookup() const {
    return [this](std::string_view name) -> const val* {
      auto it = m.find(name);
      return it == m.end() ? nullptr : &it->second;
    };
  }
};

// A parse failure and a render failure come back the same way, so a test that expects a render
// error must use a source that parses.
base::Result<std::string> Render(std::string_view src, const Vars& vars, Quoter q = nullptr) {
  auto t = parseTemplate(src);
  if (!t) return base::Fail(t.error());
  return t->renderWith(vars.lookup(), q);
}

TEST(ParseTemplate, Errors) {
  // A space after the colon ends an empty first argument. "replace: x,y" thus has one argument and
  // fails on the count, while "default: x" has the one it needs and fails later, at "x". In
  // replace:a"b,"c the quote inside a"b is an ordinary character, but the one that starts the
  // second argument opens a string that never closes.
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"{{}}", "empty {{ }}"},
      {"a {{ \t }}", "empty {{ }}"},
      {"a {{ x", "unclosed {{ in \" x\""},
      {"{{ x }} {{ \"}}\" ", "unclosed {{ in \" \\\"}}\\\" \""},
      {"{{ 9lives }}", "\"9lives\" is not a name"},
      {"{{ a..b }}", "\"a..b\" is not a name"},
      {"{{ a\n| trim }}", "\"a\\n\" is not a name"},
      {"{{ x | replace: x,y }}", "filter replace takes 2 argument(s)"},
      {"{{ x | default: x }}", "expected | before \"x\""},
      {"{{ x y }}", "expected | before \"y\""},
      {"{{ x | trim rest_of_a_long_text_here }}", "expected | before \"rest_of_a_long_text_...\""},
      {"{{ x | join:a,b }}", "filter join takes 0 to 1 arguments"},
      {"{{ x | trim:a }}", "filter trim takes no arguments"},
      {"{{ x | default }}", "filter default takes 1 argument(s)"},
      {"{{ x | Upper }}", "unknown filter \"Upper\""},
      {"{{ x | }}", "unknown filter \"\""},
      {"{{ x | replace:a\"b,\"c }}", "unclosed string in \"\\\"c\""},
      {"{{ " "abcdefghijklmnopqrstuvwxyz0123456789abcdefghij!" " }}",
       "\"abcdefghijklmnopqrstuvwxyz0123456789abcd...\" is not a name"},
  };
  for (const auto& c : cases) {
    auto t = parseTemplate(c.src);
    // Must be an ASSERT: it leaves the test before error() is read from a result that holds a
    // template.
    ASSERT_FALSE(t.has_value()) << c.src;
    EXPECT_EQ(t.error().Text(), c.want) << c.src;
  }
}

TEST(ParseTemplate, Parts) {
  // The quoted literal holds both an escaped quote and "}}", and neither may end the reference.
  // The first argument of replace is a quoted comma, which must not separate arguments.
  auto t = parseTemplate("a {{ input.url }} b {{ \"q\\\"}}\" | replace:\",\",\";\" | upper }}");
  ASSERT_TRUE(t.has_value()) << t.error().Text();
  ASSERT_EQ(t->parts().size(), 4u);
  EXPECT_EQ(t->parts()[0].lit, "a ");
  EXPECT_EQ(t->parts()[1].ref->name, "input.url");
  EXPECT_EQ(t->parts()[2].lit, " b ");
  const tref& lit = *t->parts()[3].ref;
  EXPECT_EQ(lit.name, "");
  EXPECT_EQ(lit.lit, "q\"}}");
  ASSERT_EQ(lit.filters.size(), 2u);
  EXPECT_EQ(lit.filters[0].args, (std::vector<std::string>{",", ";"}));

  EXPECT_TRUE(parseTemplate("{{ a.9-b }}").has_value());
  EXPECT_TRUE(parseTemplate("").value().parts().empty());

  // c is left out of rowNames although join is its second filter, the literal "l" has no name to
  // report, and a appears twice because repeats are kept.
  auto names = parseTemplate("{{ a }}{{ b | first }}{{ c | trim | join:- }}{{ d | trim }}{{ \"l\" }}{{ a }}");
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->names(), (std::vector<std::string>{"a", "b", "c", "d", "a"}));
  EXPECT_EQ(names->rowNames(), (std::vector<std::string>{"a", "d", "a"}));
}

TEST(RenderWith, Table) {
  // The empty list and the blank text are separate cases: first and join turn the list into an
  // empty text, while default tests a text for being blank.
  Vars vars{{
      {"tags", listOf({"a", "b", "c"})},
      {"none", listOf({})},
      {"blank", scalar(" \t ")},
      {"padded", scalar(" a ")},
      {"q", scalar("a b&c/d~e")},
      {"abc", scalar("abc")},
      {"word", scalar(" straße ")},
      {"caps", scalar("ÀB İ")},
      {"v", scalar("V")},
      {"doc.url", scalar("https://h/")},
  }};
  // Braces that close nothing are plain text, so "{{ v }} }}" renders as "V }}". The source
  // "replace:b," has an empty second argument and deletes the b, giving "ac".
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"", ""},
      {"plain }} text", "plain }} text"},
      {"{{ tags | first }}", "a"},
      {"{{ none | first }}", ""},
      {"{{ tags | join }}", "a,b,c"},
      {"{{ tags | join:\"\" }}", "abc"},
      {"{{ tags | join:\", \" }}", "a, b, c"},
      {"{{ none | join }}", ""},
      {"{{ v | first }}{{ v | join }}", "VV"},
      {"{{ blank | default:none }}", "none"},
      {"{{ padded | default:none }}", " a "},
      {"{{ q | urlencode }}", "a+b%26c%2Fd~e"},
      {"{{ abc | replace:\"\",- }}", "-a-b-c-"},
      {"{{ abc | replace:b, }}", "ac"},
      {"{{ \"aabab\" | replace:ab,x }}", "axx"},
      {"{{ \"a b c\" | replace:\" \",_ }}", "a_b_c"},
      {"{{ word | trim | upper }}", "STRAßE"},  // simple mapping keeps ß
      {"{{ caps | lower }}", "àb i"},
      {"{{ \"}}\" }}", "}}"},
      {"{{ \"a\\\"b\\\\c\\nd\\te\" }}", "a\"b\\c\nd\te"},
      {"{{ v }} }}", "V }}"},
      {"[{{ doc.url }}]", "[https://h/]"},
  };
  for (const auto& c : cases) {
    auto got = Render(c.src, vars);
    ASSERT_TRUE(got.has_value()) << c.src << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.src;
  }
}

TEST(RenderWith, Errors) {
  Vars vars{{{"tags", listOf({"a"})}, {"s", scalar("x")}}};
  // In the second case the first reference succeeds, because first has already made a text for
  // upper; the error comes from trim in the second reference. The last case shows that text
  // already rendered is dropped when a later name has no value.
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"{{ tags | upper }}", "tags is a list, which filter upper cannot take"},
      {"{{ tags | first | upper }}{{ tags | trim }}", "tags is a list, which filter trim cannot take"},
      {"a{{ tags }}",
       "tags is a list: use foreach, a filter such as first or join, or an output entry to take "
       "items from it"},
      {"{{ s }}{{ missing.name }}", "missing.name has no value"},
  };
  for (const auto& c : cases) {
    auto got = Render(c.src, vars);
    ASSERT_FALSE(got.has_value()) << c.src;
    EXPECT_EQ(got.error().Text(), c.want) << c.src;
  }
}

TEST(RenderWith, QuotingAppliesToReferencesOnly) {
  Quoter brackets = [](std::string_view s) { return "[" + std::string(s) + "]"; };
  Vars vars{{{"a", scalar("v\"")}}};
  // The quotes written around the first reference stay bare, while the value and the literal "lit"
  // are both bracketed. LIT inside the brackets shows that the filter ran before the quoting.
  EXPECT_EQ(Render("x\"{{ a }}\"{{ \"lit\" | upper }}", vars, brackets).value(), "x\"[v\"]\"[LIT]");

  auto t = parseTemplate("a[href*={{ id }}] {{ id | upper }}");
  ASSERT_TRUE(t.has_value());
  // The brackets in the selector are literal text, so the quoter adds a second pair around x.
  EXPECT_EQ(t->probe(brackets).value(), "a[href*=[x]] [X]");
  EXPECT_EQ(t->probe(nullptr).value(), "a[href*=x] X");
}

TEST(Eval, GivesListsForDefaults) {
  Vars vars{{{"formats", listOf({"mp4", "webm"})}}};
  auto t = parseTemplate("{{ formats }}");
  ASSERT_TRUE(t.has_value());
  // Calls eval directly because renderWith refuses a list that no filter has turned into text.
  auto v = t->parts()[0].ref->eval(vars.lookup(), t->src());
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->isList);
  EXPECT_EQ(v->list, (std::vector<std::string>{"mp4", "webm"}));

  t = parseTemplate("{{ formats | first }}");
  v = t->parts()[0].ref->eval(vars.lookup(), t->src());
  ASSERT_TRUE(v.has_value());
  EXPECT_FALSE(v->isList);
  EXPECT_EQ(v->s, "mp4");
}

// The source is longer than the excerpt, so the message shows its first 40 bytes.
constexpr std::string_view kLongSource = "a literal head that makes the source long: {{ v }}";
// The excerpt ends after 40 bytes, in the middle of "long", and three dots follow.
constexpr std::string_view kTooLong =
    "the text of \"a literal head that makes the source lon...\" is too long";

TEST(RenderWith, LengthLimit) {
  // The literal text is 43 bytes, so v gets 262144 - 43 = 262101 bytes and the render lands
  // exactly on the limit.
  const size_t head = kLongSource.size() - std::string_view("{{ v }}").size();
  Vars vars{{{"v", scalar(std::string(kMaxRendered - head, 'v'))}}};
  auto got = Render(kLongSource, vars);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->size(), kMaxRendered);

  // One more byte in the value makes the render 262145 bytes, the smallest size that must fail.
  vars.m["v"].s.push_back('v');
  got = Render(kLongSource, vars);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), kTooLong);
}

TEST(RenderWith, FiltersStopAtTheLimit) {
  // 1048576 bytes, four times kMaxRendered, so a filter that returns this text unchanged must
  // already fail.
  std::string mib(1 << 20, 'a');
  Vars vars{{{"v", scalar(mib)},
             {"items", listOf(std::vector<std::string>(1000, std::string(1000, 'i')))},
             {"small", scalar(std::string(kMaxRendered, 's'))}}};
  for (const char* filters : {"replace:\"\",xxxxxxxx", "replace:a,bb", "upper", "urlencode", "trim",
                              "default:x"}) {
    // Cutting seven bytes removes "{{ v }}" and keeps the long literal, so the message has the
    // same excerpt. After trim, urlencode or default, the closing replace would delete each a and
    // leave nothing, so the failure must come from the filter itself and not from the size of the
    // finished text.
    std::string src = std::string(kLongSource.substr(0, kLongSource.size() - 7)) + "{{ v | " +
                      filters + " | replace:a, }}";
    auto got = Render(src, vars);
    ASSERT_FALSE(got.has_value()) << filters;
    EXPECT_EQ(got.error().Text(), kTooLong) << filters;
  }
  // The items hold 1000 bytes each. After 261 of them the joined text has 261260 bytes with its
  // commas; the 262nd brings it to 262261, past the limit, and join stops there.
  auto got = Render("a literal head that makes the source long: {{ items | join }}", vars);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), kTooLong);

  // A filter whose result is small passes, however large its input.
  EXPECT_EQ(Render("{{ v | replace:a, }}", vars).value(), "");
  // A result of exactly the limit passes the filter.
  EXPECT_EQ(Render("{{ small | upper }}", vars).value().size(), kMaxRendered);
}

}  // namespace
}  // namespace wendloft::rules
