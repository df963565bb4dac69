/*
 * Runs cookies from their sources through grants, gate and audit to the three ways out: plugin
 * HTTP requests, programs and page renders. The fixture wires one in-memory backend and one fake
 * clock into all parts, so a test can revoke a domain or move time and see the effect in the next
 * hand-out or in the recorded uses. A local server and a recording renderer show what was really
 * sent.
 */
#include "core/plugins/cookies.h"

#include <gtest/gtest.h>

#include "core/plugins/net_internal.h"
#include "testing/fake_clock.h"
#include "testing/http_server.h"

namespace wendloft::plugins {
namespace {

// A fixed cookie jar that filters by host only. It returns cookies of every path, so any choice by
// path seen in the tests is made after the source.
class Browser final : public cookiegrant::Source {
 public:
  explicit Browser(std::vector<model::Cookie> c) : c_(std::move(c)) {}
  std::vector<model::Cookie> Cookies(std::string_view host) const override {
    std::vector<model::Cookie> out;
    for (const auto& c : c_) {
      if (c.AppliesTo(host)) out.push_back(c);
    }
    return out;
  }
  std::string Name() const override { return "browser:default"; }

 private:
  std::vector<model::Cookie> c_;
};

// Writes each call down as one line, with the cookies in the order received, so a test can check
// both the method chosen and the cookie order.
class Renderer final : public CookieRenderer {
 public:
  base::Result<std::string> Render(const base::Context&, std::string_view url) override {
    calls.push_back("Render " + std::string(url));
    return std::string("<html>");
  }
  base::Result<std::string> RenderCookies(const base::Context&, std::string_view url,
                                          const std::vector<model::Cookie>& cookies) override {
    std::string names;
    for (const auto& c : cookies) names += " " + c.Name + "=" + c.Value;
    calls.push_back("RenderCookies " + std::string(url) + names);
    return std::string("<html>");
  }
  std::vector<std::string> calls;
};

class CookiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The grants come first because the gate needs them and the audit. Grants and audit share the
    // backend, which is also where Uses() reads.
    auto g = cookiegrant::NewGrants(backend, clock);
    ASSERT_TRUE(g);
    grants = std::move(*g);
    audit = std::make_shared<cookiegrant::Audit>(backend, cookiegrant::kKeep, cookiegrant::kWindow, clock);
    gate = std::make_shared<cookiegrant::Gate>(grants, audit, clock);
    // The two cookies differ in path, so a request to /v should get sid alone and one under
    // /account should get both.
    gate->AddSource(std::make_shared<Browser>(std::vector<model::Cookie>{
        {.Name = "sid", .Value = "browser-sid", .Domain = "site.test"},
        {.Name = "pref", .Value = "dark", .Domain = "site.test", .Path = "/account"},
    }));
    perms.Cookies = {"site.test"};
  }

  std::vector<cookiegrant::Use> Uses() { return *backend->Uses("", 100); }

  // Declared first and so destroyed last, after the grants, audit and gate that were made with it.
  testing::FakeClock clock;
  std::shared_ptr<cookiegrant::Memory> backend = std::make_shared<cookiegrant::Memory>();
  std::shared_ptr<cookiegrant::Grants> grants;
  std::shared_ptr<cookiegrant::Audit> audit;
  std::shared_ptr<cookiegrant::Gate> gate;
  model::ExtensionPermissions perms;
};

TEST_F(CookiesTest, PluginRequestsCarryGrantedCookiesOnlyInsideTheirCall) {
  testing::HttpServer server;
  server.Handle("/v", [](const testing::Request&) { return testing::Reply{.body = "ok"}; });
  ASSERT_FALSE(server.Start());
  netSeams seams;
  seams.resolve = {"media.site.test:80:192.0.2.10"};
  seams.dial = [&](const IP&, int) { return std::pair{*parseIP("127.0.0.1"), server.Port()}; };
  ClientOptions o;
  o.Cookies = [g = gate](const base::Context& ctx, const base::URL& u) { return cookieHeader(*g, ctx, u); };
  auto c = newClient(o, seams);
  auto cookieSent = [&] {
    auto reqs = server.Requests();
    // "(none)" means that no request arrived, which keeps that case apart from a request without a
    // Cookie header.
    return reqs.empty() ? std::optional<std::string>("(none)") : testing::FindHeader(reqs.back().headers, "Cookie");
  };

  const base::Context call = withScope(base::Background(), "p", "t1", {}, perms);
  ASSERT_TRUE(c->Do(call, {.URL = "http://media.site.test/v"}));
  EXPECT_EQ(cookieSent(), "sid=browser-sid");
  ASSERT_EQ(Uses().size(), 1u);
  EXPECT_EQ(Uses()[0].Source, "browser:default");
  EXPECT_EQ(Uses()[0].Task, "t1");

  // The same client without a scope: the request goes out, but with no cookies.
  ASSERT_TRUE(c->Do(base::Background(), {.URL = "http://media.site.test/v"}));
  EXPECT_EQ(cookieSent(), std::nullopt);

  // The revocation works on the context made earlier, although its scope still lists the domain,
  // because the gate looks at the grants for each request. The odd spelling checks that the domain
  // is normalised.
  ASSERT_FALSE(grants->Revoke("p", "Site.TEST."));
  ASSERT_TRUE(c->Do(call, {.URL = "http://media.site.test/v"}));
  EXPECT_EQ(cookieSent(), std::nullopt);
  ASSERT_FALSE(grants->Grant("p", "site.test"));
  ASSERT_TRUE(c->Do(call, {.URL = "http://media.site.test/v"}));
  EXPECT_EQ(cookieSent(), "sid=browser-sid");
  // The clock has not moved since the first request, so the use after the new grant falls into the
  // same window.
  EXPECT_EQ(Uses().size(), 1u) << "the same use within a minute is recorded once";

  // The task brings its own sid, which must win over the browser's cookie of the same name.
  const base::Context withTask = withScope(
      base::Background(), "p", "t2", {{.Name = "sid", .Value = "task-sid", .Domain = "site.test"}}, perms);
  ASSERT_TRUE(c->Do(withTask, {.URL = "http://media.site.test/v"}));
  EXPECT_EQ(cookieSent(), "sid=task-sid");
  // The newest use comes first, so index 0 is the task's.
  EXPECT_EQ(Uses()[0].Source, "task");
}

TEST_F(CookiesTest, ProgramsAndRenders) {
  const base::Context call = withScope(base::Background(), "p", "", {}, perms);
  auto names = [](const std::vector<model::Cookie>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.push_back(c.Name);
    return out;
  };
  // A program gets pref too, although its path is /account and the URL asks for /; only the
  // renders and requests here are narrowed by path.
  EXPECT_EQ(names(execCookies(*gate, call, "https://site.test/")), (std::vector<std::string>{"sid", "pref"}));
  EXPECT_TRUE(execCookies(*gate, call, "not a url at all\x7f").empty());
  EXPECT_TRUE(execCookies(*gate, call, "file:///tmp/x").empty());
  EXPECT_TRUE(execCookies(*gate, base::Background(), "https://site.test/").empty());

  auto cr = std::make_shared<Renderer>();
  signedRenderer r(cr, gate);
  ASSERT_TRUE(r.Render(call, "https://site.test/account/x"));
  ASSERT_TRUE(r.Render(call, "https://elsewhere.test/"));
  ASSERT_TRUE(r.Render(base::Background(), "https://site.test/"));
  // The first page gets pref before sid, the cookie with the longer path leading. The other two
  // have no cookies to set, one for its foreign host and one for its missing scope, and fall back
  // to Render.
  EXPECT_EQ(cr->calls, (std::vector<std::string>{"RenderCookies https://site.test/account/x pref=dark sid=browser-sid",
                                                 "Render https://elsewhere.test/", "Render https://site.test/"}));
}

TEST_F(CookiesTest, RevokedSubsetAndImports) {
  ASSERT_FALSE(grants->Revoke("p", "b.test"));
  ASSERT_FALSE(grants->Revoke("p", "a.test"));
  ASSERT_FALSE(grants->Revoke("p", "gone.test"));
  ASSERT_FALSE(grants->Revoke("q", "a.test"));
  // gone.test is revoked but not asked for, c.test is asked for but not revoked, and the
  // revocation for q belongs to another plugin; none of them may appear.
  EXPECT_EQ(revokedCookies(*grants, "p", {"B.Test.", "a.test", "c.test"}), (std::vector<std::string>{"a.test", "b.test"}));

  ASSERT_FALSE(recordCookieImport(*audit, "chrome", "Site.Test"));
  ASSERT_FALSE(recordCookieImport(*audit, "chrome", "site.test"));
  // Moves past the one-minute window, so the next import cannot be merged with the earlier ones.
  clock.Advance(std::chrono::seconds(61));
  ASSERT_FALSE(recordCookieImport(*audit, "firefox", "site.test"));
  auto uses = Uses();
  // Three imports leave two records: the second chrome import repeats the first within the window.
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses[1], (cookiegrant::Use{testing::FakeClock::kStart, "", "site.test", "import", "import:chrome", ""}));
  EXPECT_EQ(uses[0].Source, "import:firefox");
}

}  // namespace
}  // namespace wendloft::plugins
