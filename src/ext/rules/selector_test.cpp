/*
 * Exercises the path of a selector field from template to values: quoting a value for its
 * language, binding the template, compiling the result and reading values from a page or a text.
 * The helpers build fields by hand, so a test controls exactly which flags and groups are set.
 * Failure tests compare message text, which makes the wording of those errors part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ext/rules/field.h"
#include "model/error.h"

namespace wendloft::rules {
namespace {

// The NUL case gives its length explicitly, as the literal would otherwise stop at the NUL. Its
// expected text is split before the b so that the C++ hex escape \xBD does not take the b as
// another digit.
TEST(Quoting, Table) {
  struct Case {
    Quoter q;
    std::string in;
    std::string want;
  } cases[] = {
      {cssString, "x\"y", R"("x\"y")"},
      {cssString, "a\\b", R"("a\\b")"},
      {cssString, "\n", R"("\a ")"},
      {cssString, "\x1f\x7f", R"("\1f \7f ")"},
      {cssString, std::string("a\0b", 3), "\"a\xEF\xBF\xBD" "b\""},
      {cssString, "a\xFF", "\"a\xEF\xBF\xBD\""},
      {cssString, "中'", "\"中'\""},
      {xpathString, "plain", "'plain'"},
      {xpathString, "it's", "\"it's\""},
      {xpathString, "\"q\"", "'\"q\"'"},
      {xpathString, "a'b\"c", R"(concat('a', "'", 'b"c'))"},
      {xpathString, "'x'\"", R"(concat('', "'", 'x', "'", '"'))"},
      {quoteMeta, "a.b", R"(a\.b)"},
      {quoteMeta, R"(\.+*?()|[]{}^$-/)", R"(\\\.\+\*\?\(\)\|\[\]\{\}\^\$-/)"},
      {quoterFor("jsonpath"), "o'k", R"('o\'k')"},
      {quoterFor("regex"), "a|b", R"(a\|b)"},
      {quoterFor("css"), "a", "\"a\""},
      {quoterFor("xpath"), "a", "'a'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.q(c.in), c.want) << c.in;
}

// What counts is a quote directly before a reference: a quote after it alone gives false, while
// one between two references gives true.
TEST(QuotedRef, AuthorsQuotesAroundAReference) {
  struct Case {
    const char* src;
    const char* kind;
    bool want;
  } cases[] = {
      {"a[href='{{ l }}']", "css", true},
      {"a[href=\"{{ l }}\"]", "css", true},
      {"//a[@href='{{ l }}']", "xpath", true},
      {"$['{{ l }}']", "jsonpath", true},
      {"^'{{ l }}'$", "regex", false},
      {"a[href={{ l }}]", "css", false},
      {"{{ l }}'", "css", false},
      {"{{ a }}'{{ l }}'", "css", true},
  };
  for (const auto& c : cases) {
    auto t = parseTemplate(c.src).value();
    EXPECT_EQ(quotedRef(t, c.kind), c.want) << c.src << " " << c.kind;
  }
}

// A field of the kind whose expression is the template, compiled from its probe as the
// loader does.
field Templated(std::string_view kind, std::string_view expr) {
  field f{.name = "v", .path = "handlers.h.steps[1].select.v", .kind = std::string(kind), .expr = std::string(expr)};
  f.exprTmpl = parseTemplate(expr).value();
  // The probe goes through the same quoter as a later bind, so a template that compiles here has
  // its quotes in the right places. An Error converts to true when set, hence EXPECT_FALSE for
  // success.
  auto probe = f.exprTmpl->probe(quoterFor(kind));
  EXPECT_TRUE(probe.has_value());
  EXPECT_FALSE(f.compile(*probe)) << *probe;
  return f;
}

// The lookup captures this and returns pointers into the map, so the Vars must outlive it. A
// missing name gives null, which bindField reports as having no value.
struct Vars {
  std::map<std::string, val, std::less<>> m;
  Lookup lookup() const {
    return [this](std::string_view n) -> const val* {
      auto it = m.find(n);
      return it == m.end() ? nullptr : &it->second;
    };
  }
};

std::vector<std::string> Values(const field& f, std::string_view page, size_t most = 100) {
  auto tree = parseHTML(page).value();
  auto got = htmlValues(base::Background(), f, *tree, most);
  EXPECT_TRUE(got.has_value()) << got.error().Text();
  return got.value_or(std::vector<std::string>{});
}

TEST(Bind, ValuesAreQuotedForTheirLanguage) {
  constexpr std::string_view kPage =
      "<a href='/x\"y/z'>quoted</a><a href='/xy'>plain</a><a>it's</a><a>a'b\"c</a>";
  field css = Templated("css", "a[href*={{ id }}]");
  Vars vars{{{"id", scalar("x\"y")}, {"t", scalar("it's")}}};
  // One scratch serves the binds below; this works because each bound field is used before the
  // next bind overwrites it.
  field scratch;
  auto bound = bindField(css, vars.lookup(), scratch);
  ASSERT_TRUE(bound.has_value()) << bound.error().Text();
  EXPECT_EQ(*bound, &scratch);
  // The selector becomes a[href*="x\"y"], which matches the first link but not /xy.
  EXPECT_EQ(Values(**bound, kPage), std::vector<std::string>{"quoted"});

  field xp = Templated("xpath", "//a[text()={{ t }}]");
  EXPECT_EQ(Values(*bindField(xp, vars.lookup(), scratch).value(), kPage), std::vector<std::string>{"it's"});
  // With both quote marks in the value, the XPath literal has to take its concat form.
  vars.m["t"] = scalar("a'b\"c");
  EXPECT_EQ(Values(*bindField(xp, vars.lookup(), scratch).value(), kPage), std::vector<std::string>{"a'b\"c"});

  field re = Templated("regex", "^{{ n }}$");
  // The dot is escaped, giving ^a\.b$, so "axb" must not match.
  vars.m["n"] = scalar("a.b");
  const field* r = bindField(re, vars.lookup(), scratch).value();
  EXPECT_EQ(regexValues(*r, "a.b", 1).values, std::vector<std::string>{"a.b"});
  EXPECT_TRUE(regexValues(*r, "axb", 1).values.empty());

  // A field without references is itself.
  field plain{.kind = "css"};
  ASSERT_FALSE(plain.compile("a"));
  EXPECT_EQ(bindField(plain, vars.lookup(), scratch).value(), &plain);
}

TEST(Bind, Failures) {
  // The values fail at different stages. Blank text is stopped before compiling, whereas the \xFF
  // byte and the NUL pass unchanged through quoteMeta and xpathString and are refused by the
  // compilers. In CSS both would have been replaced with U+FFFD.
  Vars vars{{{"blank", scalar("  ")}, {"bad", scalar("\xFF")}, {"nul", scalar(std::string("a\0b", 3))}}};
  struct Case {
    const char* kind;
    const char* expr;
    const char* want;
  } cases[] = {
      {"regex", "{{ missing }}", "handlers.h.steps[1].select.v.regex: missing has no value"},
      {"regex", "{{ blank }}",
       "handlers.h.steps[1].select.v.regex: the selector made from the template is empty"},
      {"regex", "^{{ bad }}$",
       "handlers.h.steps[1].select.v.regex: the selector made from the template is invalid: not a "
       "regular expression: invalid UTF-8"},
      {"xpath", "//a[@x={{ nul }}]",
       "handlers.h.steps[1].select.v.xpath: the selector made from the template is invalid: not an "
       "XPath: a NUL byte in the expression"},
  };
  for (const auto& c : cases) {
    field f = Templated(c.kind, c.expr);
    field scratch;
    auto got = bindField(f, vars.lookup(), scratch);
    ASSERT_FALSE(got.has_value()) << c.expr;
    auto coded = model::ErrorOf(got.error());
    ASSERT_TRUE(coded.has_value());
    EXPECT_EQ(coded->Code, "ext.failed");
    EXPECT_EQ(coded->Params.at("Detail").Text(), c.want);
  }
}

// The text goes straight to compile, which knows nothing of templates, so the braces in the second
// case are just part of an unclosed string.
TEST(Compile, ErrorsNameTheLanguage) {
  struct Case {
    const char* kind;
    const char* expr;
    const char* prefix;
  } cases[] = {
      {"css", "a[href", "not a CSS selector: "},
      {"css", "a[href='{{ x }}", "not a CSS selector: "},
      {"xpath", "//a[", "not an XPath: "},
      {"regex", "(a", "not a regular expression: missing ): (a"},
      {"jsonpath", "a", "not a JSONPath: "},
  };
  for (const auto& c : cases) {
    field f{.kind = c.kind};
    auto err = f.compile(c.expr);
    ASSERT_TRUE(err) << c.expr;
    EXPECT_TRUE(err.Text().starts_with(c.prefix)) << err.Text();
  }
  field other{.kind = "other"};
  EXPECT_FALSE(other.compile("anything"));
}

TEST(HTMLValues, OptionalPlacesAndLimits) {
  constexpr std::string_view kPage = "<a title=' A '>1</a><a>2</a><a title=C>3</a>";
  field f{.kind = "css", .attr = "title"};
  ASSERT_FALSE(f.compile("a"));
  // Both titles come back although all is not set: htmlValues does not cut the list to one, the
  // caller's limit does.
  EXPECT_EQ(Values(f, kPage), (std::vector<std::string>{"A", "C"}));
  f.all = f.optional = true;
  EXPECT_EQ(Values(f, kPage), (std::vector<std::string>{"A", "", "C"}));
  // The blank entry for the second link counts towards the limit of 2.
  EXPECT_EQ(Values(f, kPage, 2), (std::vector<std::string>{"A", ""}));

  field x{.kind = "xpath", .attr = "title", .all = true, .optional = true};
  ASSERT_FALSE(x.compile("//a"));
  EXPECT_EQ(Values(x, kPage), (std::vector<std::string>{"A", "", "C"}));
  // An unknown function passes compile and fails when the XPath is evaluated. The field has no
  // path, so the message begins with the colon.
  ASSERT_FALSE(x.compile("//a[foo()]"));
  auto tree = parseHTML(kPage).value();
  auto err = htmlValues(base::Background(), x, *tree, 10);
  ASSERT_FALSE(err.has_value());
  EXPECT_TRUE(model::ErrorOf(err.error())->Params.at("Detail").Text().starts_with(": the XPath failed: "));
}

// A regex field set up as the loader does: the group named value, else group 1, else 0.
field Regex(std::string_view expr, int groupIdx = 0, std::string group = "") {
  field f{.kind = "regex", .group = std::move(group), .groupIdx = groupIdx};
  EXPECT_FALSE(f.compile(expr));
  return f;
}

TEST(RegexValues, MatchesAndGroups) {
  auto dates = regexValues(Regex(R"((?P<y>\d{4})-(?P<m>\d\d))", 1), "2024-01 and 2023-12", 10);
  EXPECT_EQ(dates.values, (std::vector<std::string>{"2024", "2023"}));
  EXPECT_EQ(dates.groups, (std::vector<std::pair<std::string, std::string>>{{"y", "2024"}, {"m", "01"}}));

  // The index of -1 shows that the name decides. Values are trimmed to "a", while the named groups
  // keep " a " as matched.
  auto named = regexValues(Regex(R"((?P<id>\d+)=(?P<value> \w+ ))", -1, "value"), "1= a ;2= b ", 10);
  EXPECT_EQ(named.values, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(named.groups[1], (std::pair<std::string, std::string>{"value", " a "}));

  struct Case {
    const char* expr;
    const char* text;
    int group;
    size_t most;
    std::vector<std::string> want;
  } cases[] = {
      // As Go's FindAll: the empty match at "c" touches "aaa" and is skipped.
      {"a*", "baaac", 0, 10, {"", "aaa", ""}},
      {"x*", "", 0, 10, {""}},
      {"", "中", 0, 10, {"", ""}},
      {"\\w+", "a b c", 0, 2, {"a", "b"}},
      {"(a)|(b)", "ab", 2, 10, {"", "b"}},
      {"(a)", "a", 5, 10, {"a"}},
      {"^x", "xx", 0, 10, {"x"}},
      {"\\bb", "ab b", 0, 10, {"b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(regexValues(Regex(c.expr, c.group), c.text, c.most).values, c.want) << c.expr << " " << c.text;
  }
}

}  // namespace
}  // namespace wendloft::rules
