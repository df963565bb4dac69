// The renderer on window-backed views in the real web engine, on the fixture's sites: what
// pages give, reused views, rules render steps, and what hidden pages may not do.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <QWebEngineProfile>

#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/context.h"
#include "browser/render.h"
#include "browser/testing/web_page.h"
#include "browser/testing/web_sites.h"
#include "browser/views.h"
#include "ext/manifest/manifest.h"
#include "ext/rules/rules.h"
#include "model/error.h"
#include "testing/deadline.h"

namespace wendloft::browser {
namespace {

using browsertest::kWebWait;
using browsertest::TestPage;
using browsertest::WebSites;

// Quiet (300 ms) lies well under Settle (2 s), so a page that goes idle is given as quiet, while
// one that never does is given once Settle is over. The test of the held page compares its total
// time with this same Settle.
Options webOptions() {
  return Options{.Max = 2,
                 .IdleTTL = std::chrono::seconds(60),
                 .Timeout = kWebWait,
                 .Quiet = std::chrono::milliseconds(300),
                 .Settle = std::chrono::seconds(2),
                 .Poll = std::chrono::milliseconds(50),
                 .UIThread = OnUIThread};
}

std::string param(const base::Error& err, const std::string& name) {
  auto e = model::ErrorOf(err);
  if (!e) return "";
  auto it = e->Params.find(name);
  return it == e->Params.end() ? "" : it->second.String();
}

class RenderWebTest : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so the tests use sites_ unchecked.
  // TearDown still runs and has to allow for sites_ being null.
  void SetUp() override {
    auto s = WebSites::Start();
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    sites_ = std::move(*s);
  }
  void TearDown() override {
    // Renderers are closed first and the sites last, so a view that is still going away does not
    // lose the server under it. The wait between them polls the count of live views, which may
    // drop a little after Close returns; a view left over would show up in a later test's count.
    for (auto& r : renderers_) r->Close();
    EXPECT_TRUE(TestPage::WaitUntil([] { return LiveViews() == 0; })) << "every view is destroyed";
    if (sites_) sites_->Close();
  }

  // Loopback allowed, or the fence of the program with the fixture's names: the web engine
  // sends the names under ".test" to site A, so the fence takes them for a public address;
  // every other name is asked of the system's resolver.
  std::shared_ptr<Renderer> renderer(bool allowLoopback = true, Options options = webOptions()) {
    plugins::FenceOptions fence{.AllowLoopback = allowLoopback};
    if (!allowLoopback) fence.Lookup = fixtureNames;
    auto r = std::make_shared<Renderer>(options, WindowViews("", Mode::Windowed, std::move(fence)));
    // The fixture keeps a reference of its own, so TearDown can close the renderer even when an
    // assertion ended the test early.
    renderers_.push_back(r);
    return r;
  }
  static base::Result<std::vector<std::string>> fixtureNames(const base::Context&, std::string_view host) {
    if (host.ends_with(".test")) return std::vector<std::string>{std::string(kPublicAddress)};
    addrinfo hints{};
    // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
    // The family stays unset, so IPv4 and IPv6 addresses both come back and the loop has to tell
    // them apart.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(std::string(host).c_str(), nullptr, &hints, &res) != 0) return base::Fail(base::New("no such name"));
    std::vector<std::string> out;
    for (addrinfo* a = res; a; a = a->ai_next) {
      char text[INET6_ADDRSTRLEN] = {};
      // The address sits at a different offset in each family's structure, so the cast must follow
      // ai_family; with the wrong one inet_ntop would print other bytes as an address.
      const void* at = a->ai_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr)
                                                 : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
      if (inet_ntop(a->ai_family, at, text, sizeof text)) out.emplace_back(text);
    }
    freeaddrinfo(res);
    return out;
  }
  static constexpr std::string_view kPublicAddress = "93.184.216.34";

  // Renders from another thread, since the test body is on the UI thread and RenderWith refuses
  // that one. The captured references hold because OffUI gives the result back before this
  // returns.
  std::pair<Result, base::Error> render(Renderer& r, const std::string& url, const base::Context& ctx = {},
                                        std::vector<model::Cookie> cookies = {}) {
    return browsertest::OffUI([&] { return r.RenderWith(ctx, url, cookies); });
  }

  testing::Deadline deadline_{6 * kWebWait};
  std::unique_ptr<WebSites> sites_;
  std::vector<std::shared_ptr<Renderer>> renderers_;
};

TEST_F(RenderWebTest, GivesWhatALateRequestWroteOnceThePageHasSettled) {
  auto r = renderer();
  const std::string url = sites_->A(WebSites::kLatePage);
  auto [res, err] = render(*r, url);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(res.Quiet);
  EXPECT_NE(res.HTML.find("id=\"late\" href=\"" + std::string(WebSites::kLateLink) + "\""), std::string::npos) << res.HTML;
  EXPECT_EQ(res.URL, url);
  EXPECT_EQ(res.Title, "Late");
  EXPECT_EQ(res.Snapshot.Ready, "complete");
  EXPECT_FALSE(res.Reused);
  EXPECT_EQ(res.ViewCount, 1);
  EXPECT_EQ(sites_->SiteA().RequestCount(std::string(WebSites::kLateData)), 1u);
}

TEST_F(RenderWebTest, APageHoldingARequestOpenGivesItsHTMLAfterSettle) {
  auto r = renderer();
  auto [res, err] = render(*r, sites_->A(WebSites::kHeldPage));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(res.Quiet);
  EXPECT_NE(res.HTML.find("Held open"), std::string::npos);
  // The snapshot still counts the held request, which is why Quiet is false. The render does not
  // fail for it; it ends when Settle has passed, so the total below is at least that long.
  EXPECT_GE(res.Snapshot.Pending, 1);
  EXPECT_GE(res.Total, webOptions().Settle);
}

TEST_F(RenderWebTest, AReusedViewSeesNothingOfThePageBefore) {
  auto r = renderer();
  const std::string url = sites_->A(WebSites::kStoragePage);
  const std::vector<model::Cookie> given = {{.Name = "given", .Value = "1", .Domain = "127.0.0.1", .Path = "/", .HostOnly = true}};
  auto [first, err1] = render(*r, url, {}, given);
  ASSERT_FALSE(err1) << err1.Text();
  EXPECT_NE(first.HTML.find("data-seen=\"given=1|\""), std::string::npos) << first.HTML;

  // No cookies are passed this time. Reused and the view count of 1 matter as much as the empty
  // data-seen: a fresh view would have nothing to show anyway, and the test would prove nothing.
  auto [second, err2] = render(*r, url);
  ASSERT_FALSE(err2) << err2.Text();
  EXPECT_TRUE(second.Reused);
  EXPECT_EQ(second.ViewCount, 1);
  EXPECT_NE(second.HTML.find("data-seen=\"|\""), std::string::npos) << "no cookie and no stored item: " << second.HTML;
  EXPECT_EQ(r->Views(), 1);
}

TEST_F(RenderWebTest, ARenderOnTheUIThreadFailsAtOnce) {
  auto r = renderer();
  // Called without OffUI on purpose. A render blocks its caller, and the views need the UI
  // thread's event loop, so waiting here would hold up the very page it waits for. Views() staying
  // 0 shows that no view is made or kept.
  auto [res, err] = r->RenderWith({}, sites_->A(WebSites::kLatePage), {});
  EXPECT_TRUE(base::Is(err, ErrOnUIThread)) << err.Text();
  EXPECT_EQ(r->Views(), 0);
}

TEST_F(RenderWebTest, ARulesRenderStepListsTheLinkThePagesScriptWrote) {
  auto m = std::make_shared<manifest::Manifest>();
  m->ID = "acme.pages";
  m->Kind = "rules";
  m->Rules = "rules.yaml";
  m->Permissions.Browser = true;
  m->Permissions.Network = {"127.0.0.1"};
  m->Handlers = {manifest::Handler{.ID = "h", .Choose = true}};
  auto rules = rules::Parse(
      "handlers:\n"
      "  h:\n"
      "    steps: [{render: '{{input.url}}'}, {select: {u: {css: 'a#late', attr: href}}}]\n"
      "    output: {url: '{{u}}'}\n",
      false, m);
  ASSERT_TRUE(rules.has_value()) << rules.error().Text();
  auto r = renderer();
  const std::string url = sites_->A(WebSites::kLatePage);
  auto res = browsertest::OffUI([&] {
    return rules->ResolveResult(base::Background(), "h", rules::Input{.URL = url}, rules::PlainClient(),
                                rules::Env{.Renderer = r, .Limits = {.Timeout = kWebWait}});
  });
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  ASSERT_EQ(res->Items.size(), 1u);
  // The page's HTML holds the link as the path that the first test looks for, while the item holds
  // it resolved against site A. The link is there only once the page's script has written it.
  EXPECT_EQ(res->Items[0].Resource.URL, sites_->A(WebSites::kLateLink));
}

TEST_F(RenderWebTest, ARedirectToANameTheHostTestRefusesFailsTheRender) {
  auto r = renderer(false);
  rules::HostTest allowed = [](std::string_view h) { return h == WebSites::kAllowedName; };
  auto ctx = rules::WithRenderHostTest(base::Background(), allowed);
  auto [res, err] = render(*r, sites_->Named(WebSites::kAllowedName, WebSites::kToOther), ctx);
  ASSERT_TRUE(err);
  EXPECT_EQ(model::CodeOf(err), "ext.permission") << err.Text();
  EXPECT_EQ(param(err, "Host"), WebSites::kOtherName);
  EXPECT_TRUE(res.HTML.empty());
  // The redirecting address was asked for once and its target not at all: the refusal falls
  // between the two, before a request leaves for the other name.
  EXPECT_EQ(sites_->SiteA().RequestCount(std::string(WebSites::kToOther)), 1u);
  EXPECT_EQ(sites_->SiteA().RequestCount(std::string(WebSites::kOtherLanding)), 0u);
  EXPECT_EQ(r->Views(), 0);

  // Without a test on the context, the render address's own host is the one allowed.
  auto [res2, err2] = render(*r, sites_->Named(WebSites::kAllowedName, WebSites::kToOther));
  EXPECT_EQ(param(err2, "Host"), WebSites::kOtherName) << err2.Text();
  EXPECT_EQ(sites_->SiteA().RequestCount(std::string(WebSites::kOtherLanding)), 0u);
}

TEST_F(RenderWebTest, NoRequestReachesAPrivateAddress) {
  // The engine sends connections to the private address to the fixture: a plain page asks.
  {
    TestPage plain;
    ASSERT_TRUE(plain.Load(sites_->Named(WebSites::kAllowedName, WebSites::kControlPage)));
    EXPECT_TRUE(TestPage::WaitUntil(
        [&] { return sites_->SiteA().RequestCount(std::string(WebSites::kControlPixel)) > 0; }))
        << "the private address is reachable in this test, so its refusal below means something";
  }
  auto r = renderer(false);
  auto [res, err] = render(*r, sites_->Named(WebSites::kAllowedName, WebSites::kPrivatePage));
  // A refused image does not fail the render, unlike a refused redirect of the page itself further
  // down. The HTML still names the pixel, so the count of 0 does not come from a page that lacked
  // it.
  ASSERT_FALSE(err) << err.Text();
  EXPECT_NE(res.HTML.find(std::string(WebSites::kPrivatePixel)), std::string::npos);
  EXPECT_EQ(sites_->SiteA().RequestCount(std::string(WebSites::kPrivatePixel)), 0u);

  // With loopback refused, a redirect to it is stopped even when the host test would let it.
  rules::HostTest both = [](std::string_view h) { return h == WebSites::kAllowedName || h == "127.0.0.1"; };
  auto [res2, err2] = render(*r, sites_->Named(WebSites::kAllowedName, WebSites::kToLoopback),
                             rules::WithRenderHostTest(base::Background(), both));
  ASSERT_TRUE(err2);
  EXPECT_EQ(model::CodeOf(err2), "ext.permission") << err2.Text();
  EXPECT_EQ(param(err2, "Host"), "127.0.0.1");
  EXPECT_EQ(sites_->SiteA().RequestCount(std::string(WebSites::kLoopbackLanding)), 0u);

  // And a render of a loopback address fails before any request.
  auto [res3, err3] = render(*r, sites_->A(WebSites::kLatePage), rules::WithRenderHostTest(base::Background(), both));
  EXPECT_EQ(param(err3, "Host"), "127.0.0.1") << err3.Text();
  EXPECT_EQ(sites_->SiteA().RequestCount(std::string(WebSites::kLatePage)), 0u);
}

// A rules plugin renders a page whose script tries a service of this machine by the names
// that stand for it: "localhost." and a subdomain of it, and the machine's own host name; by
// fetch, a no-cors POST, an image, a WebSocket and a redirect of its own site. None reaches it.
TEST_F(RenderWebTest, APageReachesNoLocalServiceByAName) {
  testing::HttpServer local;
  ASSERT_FALSE(local.Start());
  // One byte is held back from gethostname and the array starts zeroed, so the name ends in a zero
  // byte even if it fills the room given.
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  const std::string port = std::to_string(local.Port());
  const std::string byName = "http://" + std::string(name) + ":" + port;
  // The page of each side tries paths of its own under the service.
  auto serve = [&](const std::string& side) {
    const std::string at = ":" + port + "/" + side;
    sites_->SiteA().Serve("/" + side + "/to-local", testing::Redirect(302, byName + "/" + side + "/redirected"));
    testing::Resource page;
    page.content_type = "text/html; charset=utf-8";
    // Six tries start together: four fetches, an image and a WebSocket. allSettled waits for each
    // to end whichever way it ends, and the image and socket promises resolve on error too, so a
    // refusal does not stop the count. The redirect is the seventh, so data-tried becomes 6 + 1 =
    // 7, written only after that last fetch has ended.
    page.body = testing::Body::Fixed(
        "<!doctype html><title>Local</title><body><script>\n"
        "const tries = [fetch('http://localhost." + at + "/fetch'),\n"
        "  fetch('http://foo.localhost." + at + "/sub'),\n"
        "  fetch('" + byName + "/" + side + "/named'),\n"
        "  fetch('http://localhost." + at + "/post', {method: 'POST', mode: 'no-cors', body: 'x'}),\n"
        "  new Promise(done => { const i = new Image(); i.onload = i.onerror = done; i.src = '" + byName + "/" + side +
        "/image'; }),\n"
        "  new Promise(done => { const w = new WebSocket('ws://localhost." + at + "/socket');\n"
        "    w.onopen = w.onerror = w.onclose = done; })];\n"
        // The redirect comes once the name has been judged: a redirect the engine follows while
        // the name's first lookup runs may pass unjudged (the README says so).
        "Promise.allSettled(tries).then(() => Promise.allSettled([fetch('/" + side + "/to-local')]))\n"
        "  .then(() => document.body.setAttribute('data-tried', String(tries.length + 1)));\n"
        "</script></body>\n");
    sites_->SiteA().Serve("/" + side + ".html", page);
    return sites_->Named(WebSites::kAllowedName, "/" + side + ".html");
  };
  // Both pages talk to the same service, so requests are told apart by the first part of the path:
  // /plain/fetch is left out when the side is render.
  auto reached = [&](const std::string& side) {
    std::vector<std::string> paths;
    for (const auto& q : local.Requests()) {
      if (q.path.starts_with("/" + side + "/")) paths.push_back(q.method + " " + q.path);
    }
    return paths;
  };

  // A page of the plain browser reaches the service this way, so its refusal below means something.
  {
    TestPage plain;
    ASSERT_TRUE(plain.Load(serve("plain")));
    EXPECT_TRUE(TestPage::WaitUntil([&] { return local.RequestCount("/plain/fetch") > 0; }));
  }
  const std::string url = serve("render");

  auto m = std::make_shared<manifest::Manifest>();
  m->ID = "acme.pages";
  m->Kind = "rules";
  m->Rules = "rules.yaml";
  m->Permissions.Browser = true;
  // Every host is permitted, so the manifest's list is not what keeps the requests away and the
  // fence has to do it.
  m->Permissions.Network = {"*"};
  m->Handlers = {manifest::Handler{.ID = "h", .Choose = true}};
  auto rules = rules::Parse(
      "handlers:\n"
      "  h:\n"
      "    steps: [{render: '{{input.url}}'}, {select: {n: {css: 'body', attr: data-tried}}}]\n"
      "    output: {url: 'https://example.com/{{n}}'}\n",
      false, m);
  ASSERT_TRUE(rules.has_value()) << rules.error().Text();
  // The refused tries end at the pace of the fence's lookups, which a busy machine slows: the
  // page counts as settled only after a longer quiet.
  Options patient = webOptions();
  patient.Quiet = std::chrono::milliseconds(1500);
  // Settle grows with Quiet: with the usual 2 s, a quiet stretch of 1.5 s would have to begin
  // within the first 500 ms.
  patient.Settle = std::chrono::seconds(30);
  auto r = renderer(false, patient);
  auto res = browsertest::OffUI([&] {
    return rules->ResolveResult(base::Background(), "h", rules::Input{.URL = url}, rules::PlainClient(),
                                rules::Env{.Renderer = r, .Limits = {.Timeout = kWebWait}});
  });
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  ASSERT_EQ(res->Items.size(), 1u);
  // The page writes the attribute once, at its very end, so a 7 shows that the empty list below is
  // not due to a render that ended before the tries did.
  EXPECT_EQ(res->Items[0].Resource.URL, "https://example.com/7") << "every try was made";
  EXPECT_EQ(sites_->SiteA().RequestCount("/render/to-local"), 1u);
  EXPECT_EQ(reached("render"), std::vector<std::string>{}) << "no request of the rendered page reached the service";
}

TEST_F(RenderWebTest, AHiddenPageOpensNoWindowAndGetsNoPermission) {
  auto make = WindowViews("", Mode::Windowed, true);
  auto v = make("");
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  std::unique_ptr<View> view = std::move(*v);
  auto* guarded = dynamic_cast<GuardedView*>(view.get());
  ASSERT_NE(guarded, nullptr);
  std::vector<std::string> refused;
  auto unguard = guarded->Guard([](std::string_view) { return true; },
                                [&](base::Error e) { refused.push_back(e.Text()); });
  ASSERT_FALSE(view->LoadURL(sites_->A(WebSites::kAskingPage)));
  base::Json asked;
  // The page sets window.asked when it has its answers; until then the expression gives null and
  // the wait goes round again. Each round has its own context, canceled right after the call. The
  // value is JSON as text, hence the second parse.
  ASSERT_TRUE(TestPage::WaitUntil([&] {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), kWebWait);
    auto got = view->EvalContext(ctx, "window.asked || null");
    cancel();
    if (!got || !got->is_string()) return false;
    asked = base::Json::parse(got->get<std::string>());
    return true;
  }));
  EXPECT_EQ(asked, base::Json::parse(R"({"opened":true,"confirmed":false,"notifications":"denied"})"));
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(sites_->SiteA().RequestCount(std::string(WebSites::kPopupTarget)), 0u);

  // Outside a guard only the blank page loads.
  unguard();
  // LoadURL gives no error for the address that does not load; only the missing request on site A
  // tells. The blank page is asked for after it, so the count is read when the later of the two
  // loads has come through.
  ASSERT_FALSE(view->LoadURL(sites_->A(WebSites::kInnerPath)));
  ASSERT_FALSE(view->LoadURL("about:blank"));
  EXPECT_TRUE(TestPage::WaitUntil([&] {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), kWebWait);
    auto got = view->EvalContext(ctx, "location.href");
    cancel();
    return got && *got == "about:blank";
  }));
  EXPECT_EQ(sites_->SiteA().RequestCount(std::string(WebSites::kInnerPath)), 0u);
  view->Close();
}

}  // namespace
}  // namespace wendloft::browser
