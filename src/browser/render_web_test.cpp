// The renderer on window-backed views in the real web engine, on the fixture's sites: what
// pages give, reused views, rules render steps, and what hidden pages may not do.
#include <gtest/gtest.h>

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
  void SetUp() override {
    auto s = WebSites::Start();
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    sites_ = std::move(*s);
  }
  void TearDown() override {
    for (auto& r : renderers_) r->Close();
    EXPECT_TRUE(TestPage::WaitUntil([] { return LiveViews() == 0; })) << "every view is destroyed";
    if (sites_) sites_->Close();
  }

  std::shared_ptr<Renderer> renderer(bool allowLoopback = true) {
    auto r = std::make_shared<Renderer>(webOptions(), WindowViews("", Mode::Windowed, allowLoopback));
    renderers_.push_back(r);
    return r;
  }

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

  auto [second, err2] = render(*r, url);
  ASSERT_FALSE(err2) << err2.Text();
  EXPECT_TRUE(second.Reused);
  EXPECT_EQ(second.ViewCount, 1);
  EXPECT_NE(second.HTML.find("data-seen=\"|\""), std::string::npos) << "no cookie and no stored item: " << second.HTML;
  EXPECT_EQ(r->Views(), 1);
}

TEST_F(RenderWebTest, ARenderOnTheUIThreadFailsAtOnce) {
  auto r = renderer();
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
