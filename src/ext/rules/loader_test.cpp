// Loading rules files: every problem with its path, in order; the limits; the readers'
// typing of scalars and their guards against aliases and deep nesting.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/file.h"
#include "base/tree.h"
#include "ext/manifest/manifest.h"
#include "ext/rules/rules.h"
#include "ext/rules/source.h"
#include "ext/rules/spec.h"

namespace wendloft::rules {
namespace {

// Feeds small rules documents to the loader and compares what comes back, mostly as text: the full
// error report, one problem a line, or an empty string when the document loads. Most checks take
// one route, where WithSteps wraps a fragment in a loadable document, Errs parses it against a
// fresh manifest and the report is matched whole, so the order, the paths and the wording all
// count. The model tests keep the parsed result instead and look at its fields, and the source
// tests also call the YAML and JSON readers directly. The tests share no changing state, since the
// manifest is built anew on each call.
std::shared_ptr<const manifest::Manifest> Man(bool browser = true) {
  auto m = std::make_shared<manifest::Manifest>();
  m->ID = "acme.album";
  m->Kind = "rules";
  m->Rules = "rules.yaml";
  // Only the check of a render step without the permission passes false here; the others rely on
  // render being allowed.
  m->Permissions.Browser = browser;
  m->Permissions.Network = {"*"};
  // The two handlers differ on purpose: album may ask options because choose is set, while options
  // under video are refused. Both must appear in a rules text, or the report gains a line about
  // the one that is missing.
  m->Handlers = {manifest::Handler{.ID = "album", .Choose = true}, manifest::Handler{.ID = "video"}};
  // Makes {{setting.token}} a known name in templates, while a name such as setting.nope stays
  // unknown.
  m->Settings = {manifest::Setting{.Key = "token", .Type = "text"}};
  return m;
}

// The load's errors, one line each; empty when it loads.
std::string Errs(std::string_view text, bool json = false, std::shared_ptr<const manifest::Manifest> m = Man()) {
  // The default manifest is evaluated anew for each call, so moving it into Parse takes nothing
  // from another check.
  auto r = Parse(text, json, std::move(m));
  if (r) return "";
  return r.error().Text();
}

// Joins n copies of s, and gives an empty string for n = 0. The count is unsigned, so a caller
// that passes n - 1 must start from at least 1.
std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

// A valid YAML rules file with both handlers, and the album handler's steps in place of STEPS.
std::string WithSteps(std::string_view steps, std::string_view output = "{url: '{{input.url}}'}") {
  // The steps text goes in as it is, so it must carry its own six spaces of indent and end with a
  // newline, or the output key after it lands on the wrong line. The video handler is there only
  // to satisfy the manifest. A single output is written as an object by default; a caller may pass
  // a list in brackets instead.
  return "handlers:\n  album:\n    steps:\n" + std::string(steps) + "    output: " + std::string(output) +
         "\n  video:\n    steps: [{fetch: '{{input.url}}'}]\n    output: {url: '{{doc.url}}'}\n";
}

// One document with many faults shows that loading goes on after a problem and reports the rest in
// a fixed order. A change in the order of the loader's checks shows up here even when each message
// stays the same.
TEST(Load, GoldenFaultsInOrder) {
  // The step kinds are arranged so that one fault doesn't hide another. The name later is set only
  // inside the paginate step: the foreach before it may not use it, but the output after it may,
  // so {{later}} adds no line to the report.
  const std::string yaml = R"(version: 2
handlers:
  album:
    steps:
      - fetch: {url: "{{input.url}}", method: put, body: x, as: xml}
      - Fetch: x
      - {fetch: x, select: {}}
      - select:
          2nd: {css: a}
          title: {css: h1, regex: x}
          link: {css: "a[href='{{input.url}}']"}
          year: {regex: '(\d+)-(\d+)', group: 3, attr: href}
          name: {regex: '(?P<y>\d+)', group: "1"}
          cover: {css: img, template: "{{value}}/{{name}}", from: x}
      - foreach: {in: later, as: 1x, steps: [{fetch: "{{item}}"}]}
      - paginate: {next: {css: a.next, all: true}, from: 2, max: 0, until_empty: title, steps: [{select: {later: {css: b}}}]}
      - render: {url: "{{nothing}}"}
    options:
      - {key: Quality, label: Q, kind: list, values: []}
      - {key: fmt, label: F, kind: toggle, values: [a], hide_when: {size: [1, true]}}
      - 7
    output:
      - {url: "{{later}}", protocol: HTTP, checksum: {algo: SHA1}, headers: {Cookie: a, "bad name": b}, URL: x}
  extra:
    steps: []
    output: []
)";
  // Within an object the order is that of the sorted keys, not of the text: select reports 2nd,
  // cover, link, name, title, year. Steps and options keep their list order, but hide_when of
  // option 1 comes after the fault of option 2, as it can be judged only against the keys of the
  // whole list. An unknown handler such as extra is still read for its own faults, and the
  // declared handler that has no rules comes last.
  const std::string want = R"(version: unknown key; the keys here are handlers
handlers.album.steps[0].fetch.method: should be GET or POST
handlers.album.steps[0].fetch.body: only a POST has a body
handlers.album.steps[0].fetch.as: should be auto, html, json or text
handlers.album.steps[1]: unknown step "Fetch": fetch, select, paginate, foreach or render
handlers.album.steps[2]: a step is an object with one key: fetch, select, paginate, foreach or render
handlers.album.steps[3].select.2nd: not a name for a variable: letters, digits and _, not starting with a digit, and none of input, setting, doc, value, page, index, option
handlers.album.steps[3].select.cover.from: from is for regex
handlers.album.steps[3].select.cover.template: name is not set by an earlier step, the input or the plugin's settings
handlers.album.steps[3].select.link.css: a reference in a selector comes quoted for its language: write it without quote marks of your own
handlers.album.steps[3].select.name.group: the expression has no group named "1"
handlers.album.steps[3].select.title: needs exactly one of css, xpath, jsonpath and regex
handlers.album.steps[3].select.year.attr: attr is for css and xpath
handlers.album.steps[3].select.year.group: the expression has 2 group(s)
handlers.album.steps[4].foreach.in: later is not set by an earlier step
handlers.album.steps[4].foreach.as: not a name for a variable
handlers.album.steps[4].foreach.steps[0].fetch: item is not set by an earlier step, the input or the plugin's settings
handlers.album.steps[5].paginate.next: all is not for next: it is one link
handlers.album.steps[5].paginate.from: from is for fetch
handlers.album.steps[5].paginate.max: should be from 1 to 1000
handlers.album.steps[5].paginate.until_empty: "title" is not set by the steps
handlers.album.steps[6].render.url: nothing is not set by an earlier step, the input or the plugin's settings
handlers.album.options[0].key: "Quality" is not a key: lower case letters, digits, - and _, from a letter
handlers.album.options[0].kind: should be single, multi or toggle
handlers.album.options[0].values: needs at least one value
handlers.album.options[1].values: a toggle has no values
handlers.album.options[2]: should be an object, got a number
handlers.album.options[1].hide_when: "size" is not an option of this handler
handlers.album.output[0].URL: unknown key; the keys here are url, filename, size, protocol, headers, checksum, meta
handlers.album.output[0].protocol: should be http, bt, magnet, hls, dash or ftp
handlers.album.output[0].headers.Cookie: the runtime sets this header; a plugin may not
handlers.album.output[0].headers.bad name: not a header name
handlers.album.output[0].checksum.algo: should be md5, sha1 or sha256
handlers.album.output[0].checksum.value: required
handlers.extra: the manifest has no handler of this id
handlers.extra.steps: should be a list of steps
handlers.extra.output: needs at least one entry
handlers.video: the manifest declares this handler, and the rules have none for it)";
  EXPECT_EQ(Errs(yaml), want);
}

// Tries each limit on both sides: the largest input that loads and one just past it. Whoever
// changes a limit must change the numbers in the messages here too.
TEST(Load, Limits) {
  // A file of exactly the limit loads (padded with a comment); one byte more does not.
  std::string base = WithSteps("      - fetch: '{{input.url}}'\n");
  // The padding leaves room for the two bytes around it, the # and the newline: base.size() + 1 +
  // (kMaxRulesBytes - base.size() - 2) + 1 is exactly kMaxRulesBytes.
  std::string exact = base + "#" + std::string(kMaxRulesBytes - base.size() - 2, 'x') + "\n";
  ASSERT_EQ(exact.size(), kMaxRulesBytes);
  EXPECT_EQ(Errs(exact), "");
  EXPECT_EQ(Errs(exact + "\n"), "the rules file is too large");

  // Gives n steps, one a line. The repeated piece ends with the dash of the next step, so n - 1
  // copies and the final {fetch: x} make n; n must be at least 1.
  auto stepsOf = [](int n) { return "      - " + Repeat("{fetch: '{{input.url}}'}\n      - ", n - 1) + "{fetch: x}\n"; };
  EXPECT_EQ(Errs(WithSteps(stepsOf(300))), "");
  // Indexes start at 0, so steps[300] is the 301st step. The 302nd is over the limit too, yet the
  // report has one line: the limit is told once, not for each step beyond it.
  EXPECT_EQ(Errs(WithSteps(stepsOf(302))), "handlers.album.steps[300]: too many steps (at most 300 in a handler)");
  // Nested steps count, and two handlers of 200 each load.
  std::string nested = "      - foreach: {in: input.url, steps: [" + Repeat("{fetch: x}, ", 299) + "{fetch: x}]}\n";
  // The foreach itself takes one of the 300 places. With its 300 inner steps the handler has 301,
  // so the fault falls on the last inner one, at index 299.
  EXPECT_EQ(Errs(WithSteps(nested)),
            "handlers.album.steps[0].foreach.steps[299]: too many steps (at most 300 in a handler)");
  std::string two = "handlers:\n  album:\n    steps:\n" + stepsOf(200) + "    output: {url: x}\n  video:\n    steps:\n" +
                    stepsOf(200) + "    output: {url: x}\n";
  // 400 steps in the document, but 200 in each handler: the count has to start again for each
  // handler, or the second would fail.
  EXPECT_EQ(Errs(two), "");

  // Three loops inside each other use up the four levels: the handler's own list is the first and
  // each foreach opens one more. The outer loop leaves out as, so its variable has the default
  // name item, which the second loop reads.
  std::string three = "      - foreach: {in: input.url, steps: [{foreach: {in: item, as: b, steps: [{foreach: {in: b, as: c, "
                      "steps: [{fetch: '{{c}}'}]}}]}}]}\n";
  EXPECT_EQ(Errs(WithSteps(three)), "");
  // The paginate stands in a list of the fourth level, and its own steps would be the fifth. The
  // path of the fault ends at the paginate, not at a step inside it.
  std::string four = "      - foreach: {in: input.url, steps: [{foreach: {in: item, as: b, steps: [{foreach: {in: b, as: c, "
                     "steps: [{paginate: {fetch: x, max: 1, steps: [{fetch: y}]}}]}}]}}]}\n";
  EXPECT_EQ(Errs(WithSteps(four)),
            "handlers.album.steps[0].foreach.steps[0].foreach.steps[0].foreach.steps[0].paginate: nested too deep (at most 4 levels)");

  // The last two values fail earlier than 0 and 1001 do: they are not accepted as whole numbers at
  // all, so the message is about the type and not about the range from 1 to 1000.
  for (auto [max, want] : std::initializer_list<std::pair<const char*, const char*>>{
           {"1", ""}, {"1000", ""}, {"0", "should be from 1 to 1000"}, {"1001", "should be from 1 to 1000"},
           {"9223372036854775807", "should be a whole number, got a number"}, {"2.5", "should be a whole number, got a number"}}) {
    // Uses {{page}} both in the address to fetch and in the inner steps, so the cases that load
    // also show that the name is known in both places.
    std::string s = "      - paginate: {fetch: 'x?p={{page}}', max: " + std::string(max) + ", steps: [{fetch: '{{page}}'}]}\n";
    // An empty want stands for a value that loads, so the path is put in front only when there is
    // a message to follow it.
    std::string w = *want ? std::string("handlers.album.steps[0].paginate.max: ") + want : "";
    EXPECT_EQ(Errs(WithSteps(s)), w) << max;
  }
  // from has no upper bound in its message, but a number this large is still turned down as not
  // whole, the same as for max.
  EXPECT_EQ(Errs(WithSteps("      - paginate: {fetch: x, max: 3, from: 9223372036854775807, steps: [{fetch: y}]}\n")),
            "handlers.album.steps[0].paginate.from: should be a whole number, got a number");

  auto opts = [](int n) {
    std::string s = "    options:\n";
    for (int i = 0; i < n; i++) s += "      - {key: o" + std::to_string(i) + ", label: L, kind: toggle}\n";
    // Writes its own output after the options, then ends with a #. WithSteps adds its output line
    // right behind that, so the # turns it into a comment and the handler doesn't get the key
    // output twice.
    return WithSteps("      - fetch: x\n" + s + "    output: {url: x}\n#");
  };
  EXPECT_EQ(Errs(opts(16)), "");
  // Too many options is a fault of the list, so the path has no index, unlike the one for too many
  // steps.
  EXPECT_EQ(Errs(opts(17)), "handlers.album.options: at most 16 options");

  // The reference is 13 characters and the x before it is one, so 8192 - 14 letters fill the text
  // to exactly 8192. The limit counts the template as written, not the text it gives once the
  // address is filled in.
  std::string t8192 = "x" + Repeat("{{input.url}}", 1) + std::string(8192 - 14, 'a');
  ASSERT_EQ(t8192.size(), 8192u);
  EXPECT_EQ(Errs(WithSteps("      - fetch: '" + t8192 + "'\n")), "");
  EXPECT_EQ(Errs(WithSteps("      - fetch: '" + t8192 + "a'\n")), "handlers.album.steps[0].fetch: too long");

  // In JSON every number is decimal: whole ones are whole numbers all the same.
  auto json = [](std::string_view max) {
    // The same document for each value of max, with both handlers the manifest declares. The raw
    // string holds the braces and quotes of JSON without escapes.
    return R"({"handlers": {"album": {"steps": [{"paginate": {"fetch": "x{{page}}", "max": )" + std::string(max) +
           R"(, "steps": [{"fetch": "y"}]}}], "output": {"url": "x"}}, "video": {"steps": [{"fetch": "x"}], "output": {"url": "x"}}}})";
  };
  EXPECT_EQ(Errs(json("5"), true), "");
  EXPECT_EQ(Errs(json("5.5"), true), "handlers.album.steps[0].paginate.max: should be a whole number, got a number");
  // 3000000000 has no fraction but is above 2147483647, the largest 32-bit signed value, and is
  // refused as not whole. The JSON reader must end with the same bounds as the YAML one.
  EXPECT_EQ(Errs(json("3000000000"), true), "handlers.album.steps[0].paginate.max: should be a whole number, got a number");
}

// Each row is a small document and the exact report it must give. The whole report is compared, so
// a row also fails when a second fault follows from the first, for example a name reported as
// unknown because the field that sets it was wrong.
TEST(Load, EdgeCases) {
  // name is printed when a row fails; text is the whole document, not just the steps; want is the
  // report, empty when the document must load.
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // Ends right after the select key, so a row goes on with fields indented by ten spaces. The
  // fetch before it is steps[0], which is why the paths of these rows start at steps[1].
  const std::string sel = "      - fetch: '{{input.url}}'\n      - select:\n";
  // Some rows differ by one detail that decides the result. A group written as 1 is a position,
  // but '1' in quotes is looked up as a name and not found. A reference inside quote marks is
  // refused in css but accepted in regex. Fields of one select can't read each other, though a
  // later step or the output can. {{page}} is known in the url and body of a paginate's fetch but
  // not in its headers. Header names are matched without regard to case, so HOST is refused like
  // Cookie.
  const Case cases[] = {
      {"empty file", "", "should be an object, got nothing"},
      {"url null", WithSteps("      - fetch: {url: }\n"), "handlers.album.steps[0].fetch.url: should be a string, got nothing"},
      {"boolean null", WithSteps(sel + "          a: {css: a, all: }\n"),
       "handlers.album.steps[1].select.a.all: should be true or false, got nothing"},
      {"cookie", WithSteps("      - fetch: {url: x, headers: {Cookie: a, HOST: b, X-N: 5}}\n"),
       "handlers.album.steps[0].fetch.headers.Cookie: the runtime sets this header; a plugin may not\n"
       "handlers.album.steps[0].fetch.headers.HOST: the runtime sets this header; a plugin may not"},
      {"variable page", WithSteps(sel + "          page: {css: a}\n"),
       "handlers.album.steps[1].select.page: not a name for a variable: letters, digits and _, not starting with a digit, and "
       "none of input, setting, doc, value, page, index, option"},
      {"quoted ref in css", WithSteps(sel + "          a: {css: \"a[href='{{input.url}}']\"}\n"),
       "handlers.album.steps[1].select.a.css: a reference in a selector comes quoted for its language: write it without quote "
       "marks of your own"},
      {"quoted ref in regex", WithSteps(sel + "          a: {regex: \"href='{{input.url}}'\"}\n"), ""},
      {"unquoted ref in css", WithSteps(sel + "          a: {css: 'a[href={{input.url}}]'}\n"), ""},
      {"group value by default", WithSteps(sel + "          a: {regex: '(?P<id>\\d)(?P<value>\\w)'}\n", "{url: '{{a}}{{a.id}}'}"), ""},
      {"group too large", WithSteps(sel + "          a: {regex: '(a)(b)', group: 3}\n"),
       "handlers.album.steps[1].select.a.group: the expression has 2 group(s)"},
      {"group quoted number", WithSteps(sel + "          a: {regex: '(a)', group: '1'}\n"),
       "handlers.album.steps[1].select.a.group: the expression has no group named \"1\""},
      {"same select", WithSteps(sel + "          a: {css: a}\n          b: {css: 'b', template: '{{a}}'}\n"),
       "handlers.album.steps[1].select.b.template: a is not set by an earlier step, the input or the plugin's settings"},
      {"before select", WithSteps("      - fetch: '{{a}}'\n" + sel + "          a: {css: a}\n"),
       "handlers.album.steps[0].fetch: a is not set by an earlier step, the input or the plugin's settings"},
      {"failed field still sets its name", WithSteps(sel + "          a: {css: a, regex: b}\n", "{url: '{{a}}'}"),
       "handlers.album.steps[1].select.a: needs exactly one of css, xpath, jsonpath and regex"},
      {"page in a fetch header", WithSteps("      - paginate: {fetch: {url: 'x{{page}}', method: POST, body: '{{page}}', headers: {X: '{{page}}'}}, max: 2, steps: [{fetch: y}]}\n"),
       "handlers.album.steps[0].paginate.fetch.headers.X: page is not set by an earlier step, the input or the plugin's settings"},
      {"setting and option known", WithSteps("      - fetch: '{{setting.token}}{{option.quality}}'\n    options: [{key: quality, label: Q, values: [a]}]\n"), ""},
      {"undeclared setting and option", WithSteps("      - fetch: '{{setting.nope}}{{option.quality}}'\n"),
       "handlers.album.steps[0].fetch: setting.nope is not set by an earlier step, the input or the plugin's settings\n"
       "handlers.album.steps[0].fetch: option.quality is not set by an earlier step, the input or the plugin's settings"},
      {"option keys", WithSteps("      - fetch: x\n    options: [{key: Quality, label: Q, values: [a]}, {key: 9x, label: Q, values: [a]}, {key: q, label: Q, values: [a]}, {key: q, label: R, values: a}]\n"),
       "handlers.album.options[0].key: \"Quality\" is not a key: lower case letters, digits, - and _, from a letter\n"
       "handlers.album.options[1].key: \"9x\" is not a key: lower case letters, digits, - and _, from a letter\n"
       "handlers.album.options[3].key: \"q\" twice"},
      {"single without values", WithSteps("      - fetch: x\n    options: [{key: q, label: Q}]\n"),
       "handlers.album.options[0].values: required: the values to choose among"},
      {"foreach over a later name", WithSteps("      - foreach: {in: links, steps: [{fetch: '{{item}}'}]}\n" + sel + "          links: {css: a, all: true}\n"),
       "handlers.album.steps[0].foreach.in: links is not set by an earlier step"},
      {"names set inside a foreach reach the output", WithSteps("      - foreach: {in: input.url, as: u, steps: [{fetch: '{{u}}{{index}}'}, {select: {t: {css: h1}}}]}\n", "{url: '{{t}}'}"), ""},
      {"until_empty set before", WithSteps(sel + "          t: {css: a}\n      - paginate: {next: {css: a}, max: 2, until_empty: t, steps: [{select: {u: {css: b}}}]}\n"),
       "handlers.album.steps[2].paginate.until_empty: \"t\" is not set by the steps"},
      {"both next and fetch", WithSteps("      - paginate: {next: {css: a}, fetch: x, max: 2, steps: [{fetch: y}]}\n"),
       "handlers.album.steps[0].paginate: needs exactly one of next (follow the link to the next page) and fetch (fetch page "
       "after page by its number, as {{page}})"},
      {"no max", WithSteps("      - paginate: {fetch: x, steps: [{fetch: y}]}\n"),
       "handlers.album.steps[0].paginate.max: required: the most pages to read"},
      {"render without browser", WithSteps("      - render: '{{input.url}}'\n"), ""},
      {"checksum upper case", WithSteps("      - fetch: x\n", "{url: x, checksum: {algo: SHA256, value: '{{doc.url}}'}}"),
       "handlers.album.output.checksum.algo: should be md5, sha1 or sha256"},
      {"without choose", "handlers:\n  album: {steps: [{fetch: x}], output: {url: x}}\n  video:\n    steps: [{fetch: x}]\n"
                         "    options: [{key: q, label: Q, kind: toggle}]\n    output: {url: x}\n",
       "handlers.video.options: the manifest's handler \"video\" needs \"choose\": true, for the new download dialog to ask these"},
      {"plain yes is text", WithSteps("      - fetch: yes\n"), ""},
      {"quoted true is text", WithSteps("      - select: {a: {regex: x, from: y, all: 'true'}}\n"),
       "handlers.album.steps[0].select.a.all: should be true or false, got a string"},
      {"plain yes is no boolean", WithSteps("      - select: {a: {regex: x, from: y, all: yes}}\n"),
       "handlers.album.steps[0].select.a.all: should be true or false, got a string"},
      {"whole numbers past 2^31", WithSteps("      - select: {a: {regex: '(x)', from: y, group: 0x80000000}}\n"),
       "handlers.album.steps[0].select.a.group: should be a whole number, got a number"},
      {"output key URL", WithSteps("      - fetch: x\n", "{URL: x}"),
       "handlers.album.output.URL: unknown key; the keys here are url, filename, size, protocol, headers, checksum, meta\n"
       "handlers.album.output.url: required"},
  };
  for (const Case& c : cases) EXPECT_EQ(Errs(c.text), c.want) << c.name;

  // Stands outside the table because the rows there use the default manifest, which has the
  // browser permission. The document is fine in itself; only the manifest makes the step a fault.
  EXPECT_EQ(Errs(WithSteps("      - render: x\n"), false, Man(false)),
            "handlers.album.steps[0].render: render needs permissions.browser in the manifest");
}

// Checks what a document that loads turns into: which values are normalised, which lists are
// sorted and how defaults are filled in. The input is written out of order and in mixed case so
// that each of these changes is visible.
TEST(Load, ReadsTheModel) {
  auto r = Parse(WithSteps("      - fetch: {url: '{{input.url}}', method: post, body: 'a={{input.url}}', headers: {X-B: 1, X-A: '{{input.url}}'}}\n"
                           "      - select:\n          t: {regex: '(?P<y>\\d{4})-(?P<m>\\d\\d)', all: false}\n"
                           "          b: {css: A, attr: HREF, absolute: false}\n",
                           "[{url: '{{b}}', meta: {z: '{{t.y}}', a: '{{t.m}}'}}, {url: x, protocol: hls}]"),
                 false, Man());
  // An assert and not an expect: r holds no model after a failure, and the lines below read from
  // it.
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Handlers(), (std::vector<std::string>{"album", "video"}));
  // h is a plain pointer taken from the parsed result, so it is used only while r is alive.
  const handler* h = r->Find("album");
  ASSERT_TRUE(h);
  ASSERT_EQ(h->steps.size(), 2u);
  // The path of a step includes its kind, so a message about it can point at the same place as the
  // load errors do.
  EXPECT_EQ(h->steps[0].path, "handlers.album.steps[0].fetch");
  // Written as post in the document: the method is accepted in any case and stored in upper case.
  // The protocol and checksum names get no such treatment.
  EXPECT_EQ(h->steps[0].fetch.method, "POST");
  ASSERT_EQ(h->steps[0].fetch.headers.size(), 2u);
  // X-B comes first in the text, but headers are stored in the order of their names.
  EXPECT_EQ(h->steps[0].fetch.headers[0].name, "X-A");
  // The header value is the number 1 in YAML; a scalar becomes template text, so its source is
  // "1".
  EXPECT_EQ(h->steps[0].fetch.headers[1].val.src(), "1");
  const auto& fields = h->steps[1].fields;
  ASSERT_EQ(fields.size(), 2u);
  // Fields are sorted by name as well: b is first although t is written before it.
  EXPECT_EQ(fields[0].name, "b");
  EXPECT_EQ(fields[0].attr, "href");
  // absolute is optional, and false that was written must stay distinct from a key left out.
  // Comparing with an optional that holds false fails for an empty one.
  EXPECT_EQ(fields[0].absolute, std::optional<bool>(false));
  EXPECT_EQ(fields[1].groups, (std::vector<std::string>{"y", "m"}));
  // The field names no group and none of its groups is called value, so the first one, y, gives
  // the field's value. The other groups remain reachable by name, as the output does with {{t.m}}.
  EXPECT_EQ(fields[1].groupIdx, 1);
  ASSERT_EQ(h->output.size(), 2u);
  // A list of outputs puts the index in the path. A single output object has none: its faults are
  // reported under handlers.album.output.
  EXPECT_EQ(h->output[0].path, "handlers.album.output[0]");
  // meta is sorted by key too, so a is ahead of z.
  EXPECT_EQ(h->output[0].meta[0].name, "a");
  EXPECT_EQ(h->output[1].protocol, "hls");
}

TEST(Load, FromATree) {
  const std::string json = R"({"handlers": {"album": {"steps": [{"fetch": "x"}], "output": {"url": "x"}},
                               "video": {"steps": [{"fetch": "x"}], "output": {"url": "x"}}}})";
  // Man returns a manifest that can't be changed, so the test takes a copy it can edit. The edits
  // below build on each other, and their order matters.
  auto m = std::make_shared<manifest::Manifest>(*Man());
  m->Rules = "rules/Rules.JSON";
  EXPECT_TRUE(Load(base::MapTree({{"rules/Rules.JSON", json}}), m));
  m->Rules = "rules.yml";
  // The same JSON text under a YAML name goes through the YAML reader and must load there too.
  EXPECT_TRUE(Load(base::MapTree({{"rules.yml", json}}), m)) << "JSON is YAML too";
  auto missing = Load(base::MapTree(), m);
  ASSERT_FALSE(missing);
  // The caller must be able to tell a missing file from a bad one, so the kind of the error has to
  // survive whatever text Load adds to it.
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist)) << missing.error().Text();
  // A file of spaces would read as an empty document and be reported as nothing where an object
  // should be. The message about size shows that the length is checked before the content is
  // parsed.
  auto big = Load(base::MapTree({{"rules.yml", std::string(kMaxRulesBytes + 1, ' ')}}), m);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "the rules file is too large");
  m->Kind = "script";
  // The tree is empty, so the message also shows that the kind is checked before the file is
  // opened; otherwise the error would be that the file doesn't exist.
  EXPECT_EQ(Load(base::MapTree(), m).error().Text(), "kind: not a rules plugin");
  m->Kind = "rules";
  // The kind has to be valid again first, or its own check would answer before the empty path is
  // looked at.
  m->Rules = "";
  EXPECT_EQ(Load(base::MapTree(), m).error().Text(), "rules: required");
}

// Guards against small documents that cost a lot to read. Expansion, cycles and depth are bounded
// in the readers, before the loader sees a value.
TEST(Source, AliasesAndNesting) {
  // Nine levels of ten aliases each stand for 10^9 values; they fail without expanding.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 9; i++) {
    std::string p = "*a" + std::to_string(i - 1);
    // Each line has ten aliases of the line before: nine with a comma and one without. a0 holds 10
    // values, a1 stands for 100, a2 for 1000, so a6 alone is already far over the limit of
    // 1048576.
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + Repeat(p + ", ", 9) + p + "]\n";
  }
  EXPECT_EQ(Errs(bomb), "not YAML: aliases expand to more than 1048576 values");
  EXPECT_EQ(Errs("x: &a [1, *a]\n"), "not YAML: an alias refers to a node that contains it");
  // The alias sits two mappings below its anchor. The check must look at the whole chain of nodes
  // still being read, not just at the direct parent.
  EXPECT_EQ(Errs("x: &a {b: {c: *a}}\n"), "not YAML: an alias refers to a node that contains it");
  // A plain alias of a finished node is its value.
  auto ok = readYAMLSource("a: &x {u: 1}\nb: *x\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->members.at("b").members.at("u").i, 1);

  for (bool json : {false, true}) {
    // 256 levels is the deepest that is read. The fault is then the loader's, a list where an
    // object belongs, which proves that the reader got through to the end.
    std::string deep = Repeat("[", 256) + Repeat("]", 256);
    std::string deeper = Repeat("[", 257) + Repeat("]", 257);
    EXPECT_EQ(Errs(deep, json), "should be an object, got a list");
    EXPECT_EQ(Errs(deeper, json), json ? "not JSON: nested more than 256 levels deep" : "not YAML: nested more than 256 levels deep");
  }
  // The brackets are never closed, yet the report is about depth: the limit must stop the reader
  // on the way down, before it meets the end of the text or uses up the stack.
  EXPECT_EQ(Errs(Repeat("[", 100000), true), "not JSON: nested more than 256 levels deep");
  // Only the prefix is checked, as the rest of the message is the parser's own wording.
  EXPECT_NE(Errs("{", true).find("not JSON: "), std::string::npos);
  EXPECT_NE(Errs("a: [", false).find("not YAML: "), std::string::npos);
}

// Pins down which kind a plain YAML scalar gets and the text a template sees for it. A change here
// alters the meaning of existing rules files without any error.
TEST(Source, ScalarTyping) {
  struct Case {
    const char* yaml;
    node::kind kind;
    std::string text;  // the value as a template reads it
  };
  // Quotes make text of anything, and yes, on and 1_000 are text without them. Hexadecimal and 0o
  // forms are whole numbers written back in decimal, so 0o17 is 8 + 7 = 15, but a plain leading
  // zero means nothing: 012 is 12. Twenty nines don't fit 64 bits, so the value becomes a floating
  // number, and the nearest one prints as 1 followed by twenty zeros. Large numbers are printed in
  // full, without an exponent.
  const Case cases[] = {
      {"~", node::kind::null, ""},        {"null", node::kind::null, ""},     {"", node::kind::null, ""},
      {"True", node::kind::boolean, "true"}, {"yes", node::kind::text, "yes"}, {"on", node::kind::text, "on"},
      {"'true'", node::kind::text, "true"}, {"0x1F", node::kind::whole, "31"}, {"0o17", node::kind::whole, "15"},
      {"-12", node::kind::whole, "-12"},  {"1.5", node::kind::number, "1.5"}, {"1e21", node::kind::number, "1000000000000000000000"},
      {".inf", node::kind::number, "+Inf"}, {".NaN", node::kind::number, "NaN"}, {"012", node::kind::whole, "12"},
      {"1_000", node::kind::text, "1_000"}, {"'12'", node::kind::text, "12"}, {"99999999999999999999", node::kind::number, "100000000000000000000"},
  };
  for (const Case& c : cases) {
    // An empty scalar leaves just the key and its colon, which YAML reads as null.
    auto n = readYAMLSource(std::string("v: ") + c.yaml + "\n");
    ASSERT_TRUE(n) << c.yaml;
    const node& v = n->members.at("v");
    EXPECT_EQ(v.k, c.kind) << c.yaml;
    // Read as a fetch URL, the value's text form reaches the model.
    if (v.k != node::kind::null) {
      // Null is left out because a url without a value is a load error and has no text. The scalar
      // stands inside braces here, so its typing is tried in a flow mapping as well as on a line
      // of its own.
      auto r = Parse(WithSteps(std::string("      - fetch: {url: ") + c.yaml + "}\n"), false, Man());
      ASSERT_TRUE(r) << c.yaml << ": " << r.error().Text();
      EXPECT_EQ(r->Find("album")->steps[0].fetch.url.src(), c.text) << c.yaml;
    }
  }
  // A JSON 10 is a decimal number written as 10; a key 1 is the text "1".
  auto j = readJSONSource(R"({"a": 10, "a": 11, "b": 1e21})");
  ASSERT_TRUE(j);
  // A JSON number keeps the decimal kind even when it is whole, while YAML tells the two apart.
  // Code that needs an integer must therefore accept a decimal without a fraction.
  EXPECT_EQ(j->members.at("a").k, node::kind::number);
  // The key is given twice, and the later value replaces the earlier one without an error.
  EXPECT_EQ(j->members.at("a").d, 11);
  auto k = readYAMLSource("1: a\n");
  ASSERT_TRUE(k);
  EXPECT_TRUE(k->members.contains("1"));
}

}  // namespace
}  // namespace wendloft::rules
