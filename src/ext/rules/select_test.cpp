// The select step, the output and the options at run time, case by case.
#include <gtest/gtest.h>

#include "ext/rules/test_support.h"

namespace wendloft::rules::test {
namespace {

// Runs fetch, select, output and options on small pages of a test server and compares the values,
// the exact failure texts and the limits. Tables hold the varying part of a rule set; the loop
// around them completes it, loads it and resolves it. Values of a select field are observed
// through the output, as links or as meta entries. This page is shared by several tests, so a
// change to its links, titles or date alters expected values in more than one of them.
const char* kPage = R"(<html><body>
<ul>
  <li><a href="a/1" title="One">
     first
     link</a></li>
  <li><a href="/2" title="Two" data-n="x">second</a></li>
  <li><a title="Three">third</a></li>
</ul>
<p id=date>released 2024-05-17</p>
</body></html>)";

TEST_F(RunTest, SelectTable) {
  ServePage(srv_, "/dir/page", kPage);
  // Served as JSON by its content type, which is what lets jsonpath read it.
  ServePage(srv_, "/data", R"({"u": "rel/x", "list": [1, 2.5, "t"]})", "application/json");
  struct Case {
    const char* name;
    std::string path;
    std::string field;  // the select field "v"
    std::string want;   // {{v | join:"|"}} for lists, {{v}} else
    bool list = false;
  };
  // Relative links resolve against the directory of /dir/page, so "a/1" becomes this prefix plus
  // "a/1", while "/2" starts at the root of the server.
  const std::string dir = srv_.URL("/dir/");
  // The page has three links: the third has no href and just the second has data-n. So data-n
  // gives "|x|" when places are kept and "x" when they are not. A regular expression yields its
  // group named value, else group 1, else the whole match: "05", "2024", "2024-05-17" from the
  // same date. '//a/@href' stays relative because the field names no link attribute, unlike '//a'
  // with attr: href.
  const Case cases[] = {
      {"first match only", "/dir/page", "{css: a}", "first link"},
      {"all in document order", "/dir/page", "{css: a, all: true}", "first link|second|third", true},
      {"href made absolute", "/dir/page", "{css: a, attr: href, all: true}", dir + "a/1|" + srv_.URL("/2"), true},
      {"kept with absolute false", "/dir/page", "{css: a, attr: href, absolute: false}", "a/1"},
      {"title unchanged", "/dir/page", "{css: a, attr: title}", "One"},
      {"all and optional keep places", "/dir/page", "{css: a, attr: data-n, all: true, optional: true}", "|x|", true},
      {"without optional they go", "/dir/page", "{css: a, attr: data-n, all: true}", "x", true},
      {"xpath attribute nodes", "/dir/page", "{xpath: '//a/@href', all: true}", "a/1|/2", true},
      {"xpath with a link attribute", "/dir/page", "{xpath: '//a', attr: href}", dir + "a/1"},
      {"xpath count", "/dir/page", "{xpath: 'count(//li)'}", "3"},
      {"xpath boolean", "/dir/page", "{xpath: 'count(//li) > 5'}", "false"},
      {"regex absolute on request", "/dir/page", "{regex: 'href=\"(a/\\d)\"', absolute: true}", dir + "a/1"},
      {"regex group value", "/dir/page", "{regex: '(?P<id>\\d{4})-(?P<value>\\d\\d)'}", "05"},
      {"regex group 1", "/dir/page", "{regex: '(\\d{4})-(\\d\\d)'}", "2024"},
      {"regex whole match", "/dir/page", "{regex: '\\d{4}-\\d\\d-\\d\\d'}", "2024-05-17"},
      {"html", "/dir/page", "{css: 'li:nth-child(2)', attr: html}", "<a href=\"/2\" title=\"Two\" data-n=\"x\">second</a>"},
      {"template per value", "/dir/page", "{css: a, attr: title, all: true, template: 'http://x/{{value | lower}}'}",
       "http://x/one|http://x/two|http://x/three", true},
      {"template skips empty places", "/dir/page", "{css: a, attr: data-n, all: true, optional: true, template: '<{{value}}>'}",
       "|<x>|", true},
      {"jsonpath never resolved", "/data", "{jsonpath: $.u}", "rel/x"},
      {"jsonpath numbers as text", "/data", "{jsonpath: '$.list[*]', all: true}", "1|2.5|t", true},
      {"optional without a match", "/dir/page", "{css: a.none, optional: true}", ""},
  };
  for (const Case& c : cases) {
    // A list cannot stand in a plain template, so it is joined; the bar also makes empty places
    // visible.
    std::string ref = c.list ? "{{v | join:\"|\"}}" : "{{v}}";
    Rules r = Load("    steps: [{fetch: '{{input.url}}'}, {select: {v: " + c.field + "}}]\n    output: {url: 'http://o/', meta: {v: '" +
                   ref + "'}}\n");
    auto res = Run(r, c.path);
    ASSERT_TRUE(res) << c.name << ": " << res.error().Text() << " " << Param(res.error(), "Detail");
    auto it = res->Items[0].Meta.find("v");
    // A missing entry counts as empty text, so the case without a match passes whether or not an
    // empty meta value is stored.
    EXPECT_EQ(it == res->Items[0].Meta.end() ? "" : it->second, c.want) << c.name;
  }

  // Named groups: NAME.G from the first match; a field with all sets none.
  Rules groups = Load(
      "    steps: [{fetch: '{{input.url}}'}, {select: {d: {regex: '(?P<y>\\d{4})-(?P<m>\\d\\d)'}, e: {regex: 'x(?P<q>\\d)', "
      "optional: true}}}]\n    output: {url: 'http://o/{{d.y}}/{{d.m}}/{{d}}/{{e.q}}-end'}\n");
  // d has no group named value, so d itself is its group 1, 2024. e matches nothing but is
  // optional, so e.q is empty and leaves "/-end".
  EXPECT_EQ(URLs(Run(groups, "/dir/page")), std::vector<std::string>{"http://o/2024/05/2024/-end"});
}

TEST_F(RunTest, FailuresByteExact) {
  ServePage(srv_, "/page", kPage);
  ServePage(srv_, "/data", R"({"u": "x"})", "application/json");
  struct Case {
    const char* name;
    std::string steps, output, path;
    std::string code, detail;
  };
  // Puts the fetch at steps[0], which is why failures of the select after it name steps[1]; the
  // case that omits it names steps[0].
  const std::string fetch = "{fetch: '{{input.url}}'}, ";
  // A field with all that finds nothing passes its step and fails at the end with nothing to
  // download, while one without all fails in the step itself. In the first case the page has three
  // links and the second selector takes those of the first two list items, hence 3 against 2. An
  // output written as a list is named output[0], a single one just output. The doubled backslash
  // in the header leaves an escape for YAML, which turns it into a real line break.
  const Case cases[] = {
      {"lists side by side", fetch + "{select: {links: {css: a, all: true}, names: {css: 'li:nth-child(-n+2) a', all: true}}}",
       "[{url: 'http://o/{{links}}', filename: '{{names}}'}]", "/page", "ext.failed",
       "handlers.h.output[0]: links has 3 items, but names has 2: lists read side by side must match"},
      {"nothing to download", fetch + "{select: {links: {css: a.none, all: true}}}", "{url: '{{links}}'}", "/page", "ext.failed",
       "the rules found nothing to download"},
      {"not a link", fetch + "{select: {t: {css: a}}}", "{url: 'javascript:x'}", "/page", "ext.failed",
       "handlers.h.output.url: \"javascript:x\" is not a link that can be downloaded"},
      {"empty url", fetch + "{select: {t: {css: a.none, optional: true}}}", "{url: '{{t}}'}", "/page", "ext.failed",
       "handlers.h.output.url: empty"},
      {"size with a unit", fetch + "{select: {t: {css: a}}}", "{url: x, size: '10 KB'}", "/page", "ext.failed",
       "handlers.h.output.size: \"10 KB\" is not a size in bytes"},
      {"negative size", fetch + "{select: {t: {css: a}}}", "{url: x, size: '-1'}", "/page", "ext.failed",
       "handlers.h.output.size: \"-1\" is not a size in bytes"},
      {"no match", fetch + "{select: {t: {css: a.none}}}", "{url: x}", "/page", "ext.failed",
       "handlers.h.steps[1].select.t: nothing on the page matches the css \"a.none\""},
      {"css before a fetch", "{select: {t: {css: a}}}", "{url: x}", "/page", "ext.failed",
       "handlers.h.steps[0].select.t: there is no page to read: a fetch or render comes first"},
      {"css on JSON", fetch + "{select: {t: {css: a}}}", "{url: x}", "/data", "ext.failed",
       "handlers.h.steps[1].select.t: the page is JSON, which css and xpath cannot read: use jsonpath or regex"},
      {"jsonpath on HTML", fetch + "{select: {t: {jsonpath: $.u}}}", "{url: x}", "/page", "ext.failed",
       "handlers.h.steps[1].select.t: the page is not JSON, which jsonpath reads: use css, xpath or regex, or fetch it as: json"},
      {"list in a plain template", fetch + "{select: {t: {css: a, all: true}}}, {fetch: '{{t}}'}", "{url: x}", "/page", "ext.failed",
       "handlers.h.steps[2].fetch.url: t is a list: use foreach, a filter such as first or join, or an output entry to take items "
       "from it"},
      {"header line break", fetch + "{select: {t: {css: a}}}", "{url: x, headers: {X-A: \"a\\nb\"}}", "/page", "ext.failed",
       "handlers.h.output.headers.X-A: a header value cannot hold a line break"},
  };
  for (const Case& c : cases) {
    // These rule sets have to load without trouble: the mistakes show up when values are known, so
    // the error must come from the run.
    Rules r = Load("    steps: [" + c.steps + "]\n    output: " + c.output + "\n");
    auto res = Run(r, c.path);
    ASSERT_FALSE(res) << c.name;
    EXPECT_EQ(Code(res.error()), c.code) << c.name;
    EXPECT_EQ(Param(res.error(), "Detail"), c.detail) << c.name;
  }

  // The handler's own name leads its paths.
  Rules album = Load(
      "    steps: [" + fetch + "{select: {links: {css: a, all: true}, names: {css: 'li:nth-child(-n+2) a', all: true}}}]\n"
      "    output: [{url: 'http://o/{{links}}', filename: '{{names}}'}]\n", false, "album");
  // Resolves by the name the handler was loaded under, and the failure path has to begin with that
  // same name.
  auto res = album.ResolveResult(base::Background(), "album", Input{.URL = srv_.URL("/page")}, PlainClient(), Env{});
  EXPECT_EQ(Param(res.error(), "Detail"),
            "handlers.album.output[0]: links has 3 items, but names has 2: lists read side by side must match");
}

TEST_F(RunTest, ItemLimits) {
  std::string many;
  for (int i = 0; i < 1001; i++) many += "<a href=/f" + std::to_string(i) + ">x</a>";
  ServePage(srv_, "/many", many);
  // The output needs just the first link, yet the limit applies to what the field matched, so 1001
  // links fail under the default of 1000.
  Rules matches = Load("    steps: [{fetch: '{{input.url}}'}, {select: {l: {css: a, attr: href, all: true}}}]\n"
                       "    output: {url: '{{l | first}}'}\n");
  EXPECT_EQ(Param(Run(matches, "/many").error(), "Limit"), "items");
  // Exactly as many matches as allowed is still within the limit.
  EXPECT_EQ(URLs(Run(matches, "/many", Env{.Limits = {.Items = 1001}})), std::vector<std::string>{srv_.URL("/f0")});
  // 1001 items from two entries that each stay under the limit.
  Rules items = Load("    steps: [{fetch: '{{input.url}}'}, {select: {l: {css: 'a:nth-child(-n+600)', attr: href, all: true}}}]\n"
                     "    output: [{url: '{{l}}'}, {url: '{{l}}', filename: x}]\n");
  // Each entry gives 600 items, under the default of 1000, but together they make 1200: the limit
  // holds for the whole output, not for one entry.
  EXPECT_EQ(Param(Run(items, "/many").error(), "Limit"), "items");
  // With the limit raised to the exact sum, the same rules pass.
  EXPECT_EQ(Run(items, "/many", Env{.Limits = {.Items = 1200}})->Items.size(), 1200u);

  // 201 values of one option.
  std::string values;
  // Values 0 to 200, which is 201 elements. The count is far below the default of 1000 items, so
  // the failure shows a separate, lower bound for one option.
  for (int i = 0; i < 201; i++) values += "<i>" + std::to_string(i) + "</i>";
  ServePage(srv_, "/values", values);
  // Selects the elements from the given position on: from = 1 keeps 201 values, from = 2 skips the
  // first and keeps 200.
  auto opt = [](int from) {
    return "    steps: [{fetch: '{{input.url}}'}, {select: {v: {css: 'i:nth-child(n+" + std::to_string(from) +
           ")', all: true}}}]\n    options: [{key: q, label: Q, values: '{{v}}'}]\n    output: {url: 'http://o/'}\n";
  };
  EXPECT_EQ(Param(Run(Load(opt(1)), "/values").error(), "Limit"), "items");
  auto two = Run(Load(opt(2)), "/values");
  ASSERT_TRUE(two);
  // Two hundred values are the most that one option can have here.
  EXPECT_EQ(two->Options[0].Values.size(), 200u);
}

TEST_F(RunTest, StoredTextAllowance) {
  // Eight nested elements around 912 bytes of text: css div with all stores the text 8 times.
  const std::string text(912, 't');
  // The text of an element includes that of the elements inside it, so each div yields the same
  // 912 bytes, 7296 in total. The page itself is 40 + 912 + 48 = 1000 bytes and stays below the
  // MaxBytes of 1024 used here.
  ServePage(srv_, "/nested", Repeat("<div>", 8) + text + Repeat("</div>", 8));
  // Stores the nested texts and then a copy of a setting with the given length, which allows the
  // total to be tuned to the byte.
  auto run = [&](size_t extra) {
    Rules r = Load("    steps: [{fetch: '{{input.url}}'}, {select: {d: {css: div, all: true}, e: {regex: '.+', from: '{{setting.s}}'}}}]\n"
                   "    output: {url: 'http://o/'}\n");
    return Run(r, "/nested", Env{.Limits = {.MaxBytes = 1024}}, Input{.Settings = {{"s", std::string(extra, 'e')}}});
  };
  // 8 × 912 + 896 = 8 × 1024.
  EXPECT_TRUE(run(896));
  // One byte more than the allowance of 8192 is enough to fail.
  auto over = run(897);
  ASSERT_FALSE(over);
  EXPECT_EQ(Code(over.error()), "ext.limit");
  EXPECT_EQ(Param(over.error(), "Limit"), "size");

  // Deep nesting fails while it is read, long before the copies add up.
  ServePage(srv_, "/deep", Repeat("<div>", 200) + std::string(3000, 't') + Repeat("</div>", 200));
  Rules deep = Load("    steps: [{fetch: '{{input.url}}'}, {select: {d: {xpath: '//div', all: true}}}]\n    output: {url: 'http://o/'}\n");
  EXPECT_EQ(Param(Run(deep, "/deep", Env{.Limits = {.MaxBytes = 5000}}).error(), "Limit"), "size");

  // What loops gather counts too: 4002 bytes found and 4002 gathered pass 8 × 1000.
  Rules loop = Load("    steps:\n      - foreach: {in: setting.s, steps: [{select: {g: {regex: '.+', from: '{{item}}{{item}}'}}}]}\n"
                    "    output: {url: 'http://o/'}\n");
  // The setting is doubled by the template, so 2001 bytes become 4002 in the select. That alone is
  // within the 8000 allowed; the second 4002, counted when the loop gathers g, brings the sum to
  // 8004.
  auto gathered = loop.ResolveResult(base::Background(), "h", Input{.URL = "x", .Settings = {{"s", std::string(2001, 'g')}}},
                                     PlainClient(), Env{.Limits = {.MaxBytes = 1000}});
  ASSERT_FALSE(gathered);
  EXPECT_EQ(Param(gathered.error(), "Limit"), "size");
}

TEST_F(RunTest, OutputDetails) {
  ServePage(srv_, "/dir/page", kPage);
  // The field l keeps its links relative, so it is the output that has to resolve them. It holds
  // two links and the second entry adds one item, which makes three.
  Rules r = Load(
      "    steps: [{fetch: '{{input.url}}'}, {select: {l: {css: a, attr: href, all: true, absolute: false}, "
      "t: {css: a, attr: title}}}]\n"
      "    output:\n      - {url: '{{l}}', filename: ' a/b:c ', size: ' 1024 ', protocol: hls, headers: {Referer: '{{doc.url}}', X-Empty: ''},"
      " checksum: {algo: md5, value: ''}, meta: {t: '{{t}}'}}\n      - {url: 'magnet:?xt=urn:btih:ABC'}\n");
  auto res = Run(r, "/dir/page");
  ASSERT_TRUE(res) << Param(res.error(), "Detail");
  ASSERT_EQ(res->Items.size(), 3u);
  const auto& first = res->Items[0].Resource;
  EXPECT_EQ(first.URL, srv_.URL("/dir/a/1")) << "relative links resolve against the top frame's page";
  // Blanks around the name go, the slash becomes an underscore and the colon is dropped.
  EXPECT_EQ(first.Filename, "a_bc");
  // Blanks around the number are accepted, unlike a unit after it.
  EXPECT_EQ(first.Size, 1024);
  EXPECT_EQ(first.Protocol, "hls");
  // The header with an empty value is left out, not sent as empty.
  EXPECT_EQ(first.Header, (std::map<std::string, std::string>{{"Referer", srv_.URL("/dir/page")}}));
  EXPECT_FALSE(first.Checksum) << "an empty value stores no checksum";
  // t is a single text, not a list, so it does not have to match the number of links.
  EXPECT_EQ(res->Items[0].Meta.at("t"), "One");
  EXPECT_EQ(res->Items[2].Resource.URL, "magnet:?xt=urn:btih:ABC");
  // The entry names no protocol; it follows from the link.
  EXPECT_EQ(res->Items[2].Resource.Protocol, "magnet");
  EXPECT_TRUE(res->Items[2].Meta.empty());

  // Without a page in the top frame, the last page fetched in a loop is the base.
  Rules inLoop = Load("    steps: [{foreach: {in: input.url, steps: [{fetch: '{{item}}'}]}}]\n    output: {url: 'b/c'}\n");
  // The page is fetched in the frame of the loop and does not reach the top frame, so 'b/c'
  // resolves against /dir/page as the last page fetched.
  EXPECT_EQ(URLs(Run(inLoop, "/dir/page")), std::vector<std::string>{srv_.URL("/dir/b/c")});
}

}  // namespace
}  // namespace wendloft::rules::test
