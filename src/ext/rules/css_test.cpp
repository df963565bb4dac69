/*
 * Checks the selector compiler and matcher, for the most part on one page parsed once and kept for
 * the run. Select compiles, walks that page and packs the count and texts, or the error, into one
 * string, so a table of selectors can be compared entry by entry. The remaining tests cover texts
 * that must not compile, the limits on size and nesting, the cost of a failing search and stopping
 * by context.
 */
#include "ext/rules/css.h"

#include <gtest/gtest.h>

#include <string>

#include "ext/rules/html.h"

namespace wendloft::rules {
namespace {

// The white space between tags becomes text nodes, so + and ~ are tested across them, and the b
// holding just a comment is there for :empty.
constexpr std::string_view kPage = R"(<html><head><title>T</title></head><body>
<div id="main" class="box wide" lang="en-US">
  <p class="first">one</p>
  <p>two <a href="/a.zip" title="Alpha">a</a></p>
  <span>s</span>
  <p data-x="Hello World">three</p>
  <b><!-- only a comment --></b>
  <ul><li>1</li><li>2</li><li>3</li><li>4</li><li>5</li></ul>
  <my-card data-id="7">card</my-card>
</div>
<a href="https://x/b.ZIP">b</a>
</body></html>)";

// Built on the first call and shared by the cases, which only read it.
const htmlTree& Tree() {
  static const auto tree = parseHTML(kPage).value();
  return *tree;
}

// The count of matches and their texts: "2:a|b".
std::string Select(std::string_view sel) {
  auto g = compileCSS(sel);
  if (!g) return "error: " + g.error().Text();
  std::string texts;
  int n = 0;
  auto err = cssSelect(base::Background(), **g, Tree().root(), [&](const _xmlNode* e) {
    // The separator goes in before each match but the first, where n is still 0; returning true
    // keeps the walk going to the end.
    texts += (n++ ? "|" : "") + nodeText(e);
    return true;
  });
  if (err) return "error: " + err.Text();
  return std::to_string(n) + ":" + texts;
}

TEST(CSS, Forms) {
  struct Case {
    const char* sel;
    const char* want;
  } cases[] = {
      {"p", "3:one|two a|three"},
      {"div#main > p.first", "1:one"},
      {"MY-CARD", "1:card"},
      {"#\\6d ain > .first", "1:one"},
      {".box.wide > span", "1:s"},
      {".box.narrow > span", "0:"},
      {"[data-x]", "1:three"},
      {"[data-x=\"Hello World\"]", "1:three"},
      {"[data-x='hello world']", "0:"},
      {"[data-x=\"hello world\" i]", "1:three"},
      {"[data-x=\"Hello\\20 World\"]", "1:three"},
      {"[DATA-X=\"Hello World\" s]", "1:three"},
      {"div[class~=wide] > span", "1:s"},
      {"[class~=\"box wide\"]", "0:"},
      {"[lang|=en] > my-card", "1:card"},
      {"[lang|=e] > my-card", "0:"},
      {"a[href^=\"/\"]", "1:a"},
      {"a[href$=\".zip\" i]", "2:a|b"},
      {"a[href$=\".zip\"]", "1:a"},
      {"a[href*=\"x/\"]", "1:b"},
      {"a[href*=\"\"]", "0:"},
      {"a[title=Alpha]", "1:a"},
      {"div p a", "1:a"},
      {"body > p", "0:"},
      {"p + span", "1:s"},
      {"span + *", "1:three"},
      {"p ~ ul > li:nth-child(2n+1)", "3:1|3|5"},
      {"li:nth-child(odd)", "3:1|3|5"},
      {"li:nth-child(even)", "2:2|4"},
      {"li:nth-child(-n+2)", "2:1|2"},
      {"li:nth-child( -2n + 5 )", "3:1|3|5"},
      {"li:nth-child(0n+2)", "1:2"},
      {"li:nth-child(3)", "1:3"},
      {"ul li:nth-child(n+4)", "2:4|5"},
      {"li:nth-last-child(2)", "1:4"},
      {"li:nth-child(2) ~ li", "3:3|4|5"},
      {"li:last-child, li:first-child", "2:1|5"},
      {"li:only-child", "0:"},
      {"title:only-child", "1:T"},
      {"p:first-of-type", "1:one"},
      {"p:last-of-type", "1:three"},
      {"p:nth-of-type(2)", "1:two a"},
      {"p:nth-last-of-type(1)", "1:three"},
      {"span:only-of-type", "1:s"},
      {"div > :empty", "1:"},
      {":root > body > a", "1:b"},
      {"#main > :not(p, span, ul, b)", "1:card"},
      {"li:not(:not(:nth-child(1)))", "1:1"},
      {"*:not(li):not(p):not(a) > li:first-child", "1:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Select(c.sel), c.want) << c.sel;
}

TEST(CSS, Errors) {
  for (const char* sel : {"a[href", "", "a >", "a,", "p::before", ":hover", "li:nth-child(x)",
                          "li:nth-child(2", "a[href~]", "[x=\"unclosed]", "a[href=x y]", "#", ".",
                          "a:not(p", "p\\"}) {
    auto g = compileCSS(sel);
    EXPECT_FALSE(g.has_value()) << sel;
  }
  // The text has six bytes, so byte 6 is the place just past its end.
  EXPECT_EQ(compileCSS("a[href").error().Text(), "unexpected end at byte 6");
  std::string deep;
  // The <= gives 17 levels, one past the limit of 16.
  for (size_t i = 0; i <= kMaxCSSNesting; i++) deep += ":not(";
  EXPECT_FALSE(compileCSS(deep + "a" + std::string(kMaxCSSNesting + 1, ')')).has_value());
  std::string many = "a";
  // With the first a this makes 257 compounds; the last one starts at byte 2 * 256 = 512.
  for (size_t i = 0; i < kMaxCSSCompounds; i++) many += ">a";
  EXPECT_EQ(compileCSS(many).error().Text(), "more than 256 compound selectors at byte 512");
}

TEST(CSS, FailingDescendantsStayFast) {
  // Each "x *" step would try every ancestor again without the matcher's cut-off.
  std::string page;
  for (int i = 0; i < 400; i++) page += "<div>";
  auto tree = parseHTML(page).value();
  std::string sel = "x";
  // No element is called x, but * fits any, so the failure shows at the leftmost step. Running out
  // of ancestors there returns failsCompletely, which ends the outer loops at once.
  for (int i = 0; i < 30; i++) sel += " *";
  auto g = compileCSS(sel).value();
  int n = 0;
  EXPECT_FALSE(cssSelect(base::Background(), *g, tree->root(), [&](const _xmlNode*) { return ++n, true; }));
  EXPECT_EQ(n, 0);
}

TEST(CSS, CancelledContextStops) {
  std::string page;
  for (int i = 0; i < 100000; i++) page += "<p>x</p>";
  auto tree = parseHTML(page).value();
  auto g = compileCSS("p").value();
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  const base::Error cause = base::New("stopped");
  // Cancelled before the walk, but the context is looked at once per kCSSCheckEvery ticks. A p
  // costs two, one in cssSelect and one in complex, so about two thousand are reported before the
  // stop; hence the test is for fewer than 100000, not for 0.
  cancel(cause);
  int n = 0;
  auto err = cssSelect(ctx, *g, tree->root(), [&](const _xmlNode*) { return ++n, true; });
  EXPECT_TRUE(base::Is(err, cause)) << err.Text();
  EXPECT_LT(n, 100000);
}

}  // namespace
}  // namespace wendloft::rules
