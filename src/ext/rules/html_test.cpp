/*
 * Checks page parsing, the node readers and XPath evaluation, mostly through the XPath helper,
 * which parses a page, compiles an expression and joins the values into one string to compare.
 * Errors come back from the helper as text starting with "error: ", so a table of cases can hold
 * both results and failures. The limit tests call parseHTML and xpathValues directly, because they
 * look at the error itself.
 */
#include "ext/rules/html.h"

#include <gtest/gtest.h>

#include <string>

#include "ext/rules/xpath.h"
#include "model/error.h"

namespace wendloft::rules {
namespace {

std::unique_ptr<htmlTree> Parse(std::string_view page) {
  auto t = parseHTML(page);
  // The message is evaluated only when the check fails, so error() is not called on a good result.
  // The test goes on after a failure, hence the null that XPath looks for.
  EXPECT_TRUE(t.has_value()) << t.error().Text();
  return t ? std::move(*t) : nullptr;
}

// The XPath's values over the page, joined with "|".
std::string XPath(std::string_view page, std::string_view expr, std::string_view attr = "",
                  bool keepEmpty = false) {
  auto tree = Parse(page);
  if (!tree) return "no tree";
  auto x = compileXPath(expr);
  if (!x) return "error: " + x.error().Text();
  auto got = xpathValues(base::Background(), **x, *tree, attr, 100, keepEmpty);
  if (!got) return "error: " + got.error().Text();
  std::string out;
  for (size_t i = 0; i < got->size(); i++) out += (i ? "|" : "") + (*got)[i];
  return out;
}

TEST(ParseHTML, TreeAsBrowsersBuildIt) {
  EXPECT_EQ(XPath("<table><tr><td>1</td></tr></table>", "count(//tbody)"), "1");
  // The a is left open when the next p starts, and the parser opens it again inside the new p. One
  // tag in the source thus gives three elements, with the href copied to them.
  EXPECT_EQ(XPath("<p><a href=x>1<p>2<p>3", "count(//a)"), "3");
  EXPECT_EQ(XPath("<p><a href=x>1<p>2<p>3", "//a/@href"), "x|x|x");
  EXPECT_EQ(XPath("<My-Card data-ID=7>c</My-Card>", "//my-card/@data-id"), "7");
  EXPECT_EQ(XPath("<svg><path d='M0'/><circle r=1 /></svg>", "count(//svg/*)"), "2");
  EXPECT_EQ(XPath("<template><b>in</b></template>", "//template/b"), "in");
  EXPECT_EQ(XPath("<title>a &amp; b</title>", "string(//title)"), "a & b");
}

TEST(NodeValues, TextHTMLAndAttributes) {
  constexpr std::string_view kPage =
      "<div id=d>\n  one\n\t two <!-- note --> <b>three</b></div>"
      "<p>é<br><a href=\"a b\" title=' t '>t</a></p>"
      "<pre>x &lt; y &amp;&nbsp;z</pre><script>if (a < b) {}</script>";
  EXPECT_EQ(XPath(kPage, "//div"), "one two three");
  EXPECT_EQ(XPath(kPage, "//p", "html"), "é<br><a href=\"a b\" title=\" t \">t</a>");
  EXPECT_EQ(XPath(kPage, "//pre", "html"), "x &lt; y &amp;&nbsp;z");
  EXPECT_TRUE(XPath(kPage, "//body", "html").starts_with("<div id=\"d\">\n  one")) << XPath(kPage, "//body", "html");
  EXPECT_EQ(XPath(kPage, "//script", "html"), "if (a < b) {}");
  EXPECT_EQ(XPath(kPage, "//a", "title"), "t");
  // The b comes first in the page but has no title. It is dropped here and kept as an empty value
  // in the next check, which gives "|t".
  EXPECT_EQ(XPath(kPage, "//a | //b", "title"), "t");
  EXPECT_EQ(XPath(kPage, "//a | //b", "title", true), "|t");
  EXPECT_EQ(XPath(kPage, "//a/@title"), "t");
  EXPECT_EQ(XPath(kPage, "//comment()"), "note");
  EXPECT_EQ(XPath(kPage, "//div/text()"), "one two|");  // the blank between the comment and b
}

TEST(XPath, Results) {
  constexpr std::string_view kPage = "<ul><li>1</li><li>2</li><li> 3 </li></ul><p>  a \n b </p>";
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {
      {"count(//li)", "3"},
      {"sum(//li)", "6"},
      {"1 div 3", "0.3333333333333333"},
      {"0 div 0", "NaN"},
      {"-1 div 0", "-Inf"},
      {"1e0 * 100000000000000000000000", "100000000000000000000000"},
      {"boolean(//li)", "true"},
      {"boolean(//table)", "false"},
      {"string(//p)", "a b"},
      {"concat('x', \"'\")", "x'"},
      {"//li[last()]", "3"},
      {"//p/namespace::*", "http://www.w3.org/XML/1998/namespace"},
      {"//table", ""},
      {"//a[", "error: not an XPath: "},
      {"//li[foo()]", "error: "},
  };
  for (const auto& c : cases) {
    std::string got = XPath(kPage, c.expr);
    // A wanted error matches on the prefix alone; the exact texts of two compile errors are
    // checked after the loop.
    if (std::string_view(c.want).starts_with("error: ")) {
      EXPECT_TRUE(got.starts_with("error: ")) << c.expr << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.expr;
    }
  }
  // The position is a byte offset from the start. Both expressions break off at their end, so it
  // equals their length: 4 and 10.
  EXPECT_EQ(compileXPath("//a[").error().Text(), "Invalid expression at byte 4");
  EXPECT_EQ(compileXPath("//a[@x='y]").error().Text(), "Unfinished literal at byte 10");
}

TEST(XPath, OperationLimitEndsWithTimeLimit) {
  std::string page;
  for (int i = 0; i < 100000; i++) page += "<i></i>";
  auto tree = Parse(page);
  // The inner count walks the whole page again for every element of the outer one. With 100000
  // elements that is about 10^10 visits, far past the limit of 2000000 passed below.
  auto x = compileXPath("count(//*[count(//*) > 0])");
  ASSERT_TRUE(x.has_value());
  // The default limit takes seconds to reach; a lower one ends the same way.
  auto got = xpathValues(base::Background(), **x, *tree, "", 1, false, 2'000'000);
  ASSERT_FALSE(got.has_value());
  auto coded = model::ErrorOf(got.error());
  ASSERT_TRUE(coded.has_value()) << got.error().Text();
  EXPECT_EQ(coded->Code, "ext.limit");
  EXPECT_EQ(coded->Params.at("Limit").Text(), "time");

  // A usual query over the same page stays well inside the default limit.
  auto usual = compileXPath("count(//i)");
  EXPECT_EQ(xpathValues(base::Background(), **usual, *tree, "", 1, false).value(),
            std::vector<std::string>{"100000"});

  // The context is canceled before the call, so the query that has just succeeded must now end
  // with ErrCanceled.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_TRUE(base::Is(xpathValues(ctx, **usual, *tree, "", 1, false).error(), base::ErrCanceled));
}

TEST(ParseHTML, NestingLimit) {
  auto nested = [](int n, std::string_view open) {
    std::string s;
    for (int i = 0; i < n; i++) s += open;
    return s;
  };
  // 513 is the first depth past the limit; 100000 must give the same error, as the scan stops at
  // the 513th tag.
  for (int n : {100000, 513}) {
    auto t = parseHTML(nested(n, "<div>"));
    ASSERT_FALSE(t.has_value()) << n;
    EXPECT_EQ(t.error().Text(), "elements nested more than 512 levels deep");
  }
  EXPECT_EQ(XPath(nested(500, "<div>"), "count(//div)"), "500");
  EXPECT_FALSE(parseHTML(nested(600, "<b>x")).has_value());

  // Elements whose end tags the parsing rules imply do not nest.
  for (std::string page : {"<ul>" + nested(5000, "<li>x"), nested(5000, "<p>x"),
                           "<table>" + nested(3000, "<tr><td>x<td>y"), "<select>" + nested(3000, "<option>o"),
                           nested(3000, "<a href=x>l"), "<dl>" + nested(3000, "<dt>t<dd>d"),
                           nested(3000, "<div></div>"), nested(3000, "<br><img src=x><input>"),
                           "<svg>" + nested(3000, "<path d='M0'/>") + "</svg>",
                           nested(3000, "<script>if (a<b) '<div>'</script>"),
                           nested(3000, "<div title='<div>'></div>"), nested(3000, "<h1>x<h2>y")}) {
    EXPECT_TRUE(parseHTML(page).has_value()) << page.substr(0, 40);
  }
}

}  // namespace
}  // namespace wendloft::rules
