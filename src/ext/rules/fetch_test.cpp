// Fetching pages in a run: URL checks on every hop, the request budget, bodies and statuses,
// documents by media type, headers, rendering.
#include <gtest/gtest.h>

#include "ext/rules/test_support.h"

namespace wendloft::rules::test {
namespace {

using testing::FindHeader;

const char* kFetchOnly = "    steps: [{fetch: '{{input.url}}'}]\n    output: {url: '{{doc.url}}'}\n";

TEST_F(RunTest, Redirects) {
  // /c<n>/r0 -> ... -> /c<n>/r<n-1> -> /c<n>/end
  auto chain = [&](int n) {
    std::string prefix = "/c" + std::to_string(n) + "/";
    for (int i = 0; i < n; i++) {
      srv_.Serve(prefix + "r" + std::to_string(i),
                 testing::Redirect(302, prefix + (i + 1 < n ? "r" + std::to_string(i + 1) : "end")));
    }
    ServePage(srv_, prefix + "end", "<p>end</p>");
    return prefix;
  };
  Rules r = Load(kFetchOnly);
  std::string p9 = chain(9);
  EXPECT_EQ(URLs(Run(r, p9 + "r0")), std::vector<std::string>{srv_.URL(p9 + "end")});
  std::string p10 = chain(10);
  auto ten = Run(r, p10 + "r0");
  ASSERT_FALSE(ten);
  EXPECT_EQ(Code(ten.error()), "ext.failed");
  EXPECT_EQ(Param(ten.error(), "Detail"), "too many redirects");
  EXPECT_EQ(srv_.RequestCount(p10 + "r9"), 1u);
  EXPECT_EQ(srv_.RequestCount(p10 + "end"), 0u);

  // Three redirects spend four requests.
  std::string p3 = chain(3);
  EXPECT_TRUE(Run(r, p3 + "r0", Env{.Limits = {.Requests = 4}}));
  auto short_ = Run(r, p3 + "r0", Env{.Limits = {.Requests = 3}});
  ASSERT_FALSE(short_);
  EXPECT_EQ(Code(short_.error()), "ext.limit");
  EXPECT_EQ(Param(short_.error(), "Limit"), "requests");
  EXPECT_EQ(srv_.RequestCount(p3 + "end"), 1u);

  // A hop to another host is checked like the first request.
  srv_.Serve("/away", testing::Redirect(302, "http://localhost:" + std::to_string(srv_.Port()) + "/end"));
  auto away = Run(r, "/away");
  ASSERT_FALSE(away);
  EXPECT_EQ(Code(away.error()), "ext.permission");
  EXPECT_EQ(Param(away.error(), "Host"), "localhost");
  srv_.Serve("/ftp", testing::Redirect(302, "ftp://127.0.0.1/x"));
  EXPECT_EQ(Param(Run(r, "/ftp").error(), "Detail"), "\"ftp://127.0.0.1/x\" is not an http or https link");
}

TEST_F(RunTest, URLChecksAndTheRequestBudget) {
  struct Case {
    std::string url;
    std::string code, detail;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/a", "ext.failed", "\"ftp://127.0.0.1/a\" is not an http or https link"},
      {"http:///p", "ext.failed", "\"http:///p\" has no host"},
      {"/relative", "ext.failed", "handlers.h.steps[0].fetch: \"/relative\" is not a link"},
      {"http://example.com/", "ext.permission", ""},
  };
  Rules r = Load("    steps: [{fetch: '{{setting.s}}'}]\n    output: {url: '{{doc.url}}'}\n");
  for (const Case& c : cases) {
    auto res = r.ResolveResult(base::Background(), "h", Input{.URL = "x", .Settings = {{"s", c.url}}}, PlainClient(), Env{});
    ASSERT_FALSE(res) << c.url;
    EXPECT_EQ(Code(res.error()), c.code) << c.url;
    if (!c.detail.empty()) {
      EXPECT_EQ(Param(res.error(), "Detail"), c.detail) << c.url;
    }
  }
  // The password of a refused link is never shown.
  auto secret = r.ResolveResult(base::Background(), "h", Input{.URL = "x", .Settings = {{"s", "ftp://u:pw@h/"}}}, PlainClient(), Env{});
  EXPECT_EQ(Param(secret.error(), "Detail"), "\"ftp://u:xxxxx@h/\" is not an http or https link");

  // 51 links under the default budget: the 51st is never sent.
  std::string list;
  for (int i = 0; i < 51; i++) {
    list += "<a href=/p" + std::to_string(i) + ">x</a>";
    ServePage(srv_, "/p" + std::to_string(i), "<p>" + std::to_string(i) + "</p>");
  }
  ServePage(srv_, "/list", list);
  Rules each = Load(
      "    steps:\n      - fetch: '{{input.url}}'\n      - select: {links: {css: a, attr: href, all: true}}\n"
      "      - foreach: {in: links, steps: [{fetch: '{{item}}'}]}\n    output: {url: '{{input.url}}'}\n");
  auto res = Run(each, "/list");
  ASSERT_FALSE(res);
  EXPECT_EQ(Code(res.error()), "ext.limit");
  EXPECT_EQ(Param(res.error(), "Limit"), "requests");
  EXPECT_EQ(srv_.RequestCount("/p48"), 1u);
  EXPECT_EQ(srv_.RequestCount("/p49"), 0u) << "the list page and 49 links make 50 requests";
  EXPECT_EQ(srv_.RequestCount("/p50"), 0u);

  // A request past the budget is refused before its headers are made.
  Rules headers = Load(
      "    steps:\n      - fetch: '{{input.url}}'\n      - select: {links: {css: a, attr: href, all: true}}\n"
      "      - fetch: {url: '{{input.url}}', headers: {x-a: '{{links | upper}}'}}\n    output: {url: '{{input.url}}'}\n");
  auto spent = Run(headers, "/list", Env{.Limits = {.Requests = 1}});
  ASSERT_FALSE(spent);
  EXPECT_EQ(Param(spent.error(), "Limit"), "requests") << Param(spent.error(), "Detail");
  auto unspent = Run(headers, "/list");
  ASSERT_FALSE(unspent);
  EXPECT_NE(Param(unspent.error(), "Detail").find("is a list"), std::string::npos) << unspent.error().Text();
}

TEST_F(RunTest, BodiesStatusesAndDocuments) {
  Rules r = Load(kFetchOnly);
  ServePage(srv_, "/1000", std::string(1000, 'a'));
  ServePage(srv_, "/1001", std::string(1001, 'a'));
  srv_.Handle("/declared", [](const testing::Request&) {
    return testing::Reply{.headers = {{"Content-Length", "5000"}, {"Connection", "close"}}, .body = "short"};
  });
  EXPECT_TRUE(Run(r, "/1000", Env{.Limits = {.MaxBytes = 1000}}));
  for (std::string path : {"/1001", "/declared"}) {
    auto res = Run(r, path, Env{.Limits = {.MaxBytes = 1000}});
    ASSERT_FALSE(res) << path;
    EXPECT_EQ(Code(res.error()), "ext.limit") << path;
    EXPECT_EQ(Param(res.error(), "Limit"), "size") << path;
  }
  ServePage(srv_, "/8m", std::string(kDefaultMaxBytes, 'a'));
  ServePage(srv_, "/8m1", std::string(kDefaultMaxBytes + 1, 'a'));
  EXPECT_TRUE(Run(r, "/8m"));
  EXPECT_EQ(Param(Run(r, "/8m1").error(), "Limit"), "size");

  srv_.Handle("/503", [](const testing::Request&) { return testing::Reply{.status = 503}; });
  srv_.Handle("/204", [](const testing::Request&) { return testing::Reply{.status = 204}; });
  EXPECT_EQ(Code(Run(r, "/none").error()), "http.not_found");
  auto unavailable = Run(r, "/503");
  EXPECT_EQ(Code(unavailable.error()), "http.status");
  EXPECT_EQ(Param(unavailable.error(), "Status"), "503");
  EXPECT_EQ(URLs(Run(r, "/204")), std::vector<std::string>{srv_.URL("/204")});

  // The media type decides how the page reads.
  ServePage(srv_, "/problem", R"({"u": "http://x/a"})", "application/problem+json");
  ServePage(srv_, "/plain", "<a href=http://x/b>b</a>", "text/plain");
  ServePage(srv_, "/notjson", "{", "application/json");
  Rules json = Load("    steps: [{fetch: '{{input.url}}'}, {select: {u: {jsonpath: $.u}}}]\n    output: {url: '{{u}}'}\n");
  Rules css = Load("    steps: [{fetch: '{{input.url}}'}, {select: {u: {css: a, attr: href}}}]\n    output: {url: '{{u}}'}\n");
  EXPECT_EQ(URLs(Run(json, "/problem")), std::vector<std::string>{"http://x/a"});
  EXPECT_EQ(URLs(Run(css, "/plain")), std::vector<std::string>{"http://x/b"});
  EXPECT_EQ(Param(Run(css, "/problem").error(), "Detail"),
            "handlers.h.steps[1].select.u: the page is JSON, which css and xpath cannot read: use jsonpath or regex");
  EXPECT_TRUE(Param(Run(json, "/notjson").error(), "Detail").starts_with("handlers.h.steps[0].fetch: the page is not JSON: "));
}

TEST_F(RunTest, RequestHeaders) {
  srv_.Handle("/echo", [](const testing::Request&) { return testing::Reply{.body = "ok"}; });
  Rules plain = Load("    steps: [{fetch: {url: '{{input.url}}', method: post, body: 'a=1'}}]\n    output: {url: '{{doc.url}}'}\n");
  Rules own = Load(
      "    steps: [{fetch: {url: '{{input.url}}', method: POST, body: '{}', headers: {user-agent: mine/1, content-type: "
      "application/json}}}]\n    output: {url: '{{doc.url}}'}\n");
  ASSERT_TRUE(Run(plain, "/echo"));
  ASSERT_TRUE(Run(plain, "/echo", Env{.UserAgent = "Program/2"}));
  ASSERT_TRUE(Run(own, "/echo"));
  auto reqs = srv_.Requests("/echo");
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "a=1");
  EXPECT_EQ(FindHeader(reqs[0].headers, "User-Agent"), std::string(kDefaultUserAgent));
  EXPECT_EQ(FindHeader(reqs[0].headers, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(FindHeader(reqs[1].headers, "User-Agent"), "Program/2");
  EXPECT_EQ(FindHeader(reqs[2].headers, "User-Agent"), "mine/1");
  EXPECT_EQ(FindHeader(reqs[2].headers, "Content-Type"), "application/json");

  // A value that would break the request line fails before anything is sent.
  Rules broken = Load("    steps: [{fetch: {url: '{{input.url}}', headers: {X-T: '{{setting.s}}'}}}]\n    output: {url: x}\n");
  auto res = Run(broken, "/echo", {}, Input{.Settings = {{"s", "a\r\nX-Evil: 1"}}});
  ASSERT_FALSE(res);
  EXPECT_EQ(Param(res.error(), "Detail"), "handlers.h.steps[0].fetch.headers.X-T: a header value cannot hold a line break");
  EXPECT_EQ(srv_.RequestCount("/echo"), 3u);
}

class fakeRenderer final : public Renderer {
 public:
  std::string html = "<a href=/r>r</a>";
  std::vector<std::string> urls;
  bool sawHostTest = false;
  base::Result<std::string> Render(const base::Context& ctx, std::string_view url) override {
    urls.emplace_back(url);
    const HostTest* t = RenderHostTest(ctx);
    sawHostTest = t && (*t)("127.0.0.1") && !(*t)("example.com");
    return html;
  }
};

TEST_F(RunTest, Render) {
  Rules r = Load("    steps: [{render: '{{input.url}}'}, {select: {u: {css: a, attr: href}}}]\n    output: {url: '{{u}}'}\n", true);
  auto renderer = std::make_shared<fakeRenderer>();
  EXPECT_EQ(URLs(Run(r, "/page", Env{.Renderer = renderer})), std::vector<std::string>{srv_.URL("/r")});
  EXPECT_EQ(renderer->urls, std::vector<std::string>{srv_.URL("/page")});
  EXPECT_TRUE(renderer->sawHostTest);
  EXPECT_EQ(srv_.RequestCount(), 0u);
  EXPECT_EQ(Code(Run(r, "/page").error()), "ext.no_browser");
  renderer->html = std::string(1001, 'a');
  EXPECT_EQ(Param(Run(r, "/page", Env{.Renderer = renderer, .Limits = {.MaxBytes = 1000}}).error(), "Limit"), "size");
}

}  // namespace
}  // namespace wendloft::rules::test
