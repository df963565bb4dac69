// Cookie conversions, sites of a store, copying, the cookie source and the sign-in import,
// over stores the test makes.
#include "browser/cookies.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <mutex>
#include <string>
#include <vector>

#include "browser/sites.h"
#include "model/error.h"
#include "testing/fake_clock.h"

namespace wendloft::browser {
namespace {

using namespace std::chrono_literals;

// Whole seconds since the epoch, the unit in which the tests give a cookie's Expires.
std::int64_t unixNow(base::Clock& c) {
  return std::chrono::duration_cast<std::chrono::seconds>(c.Now().time_since_epoch()).count();
}

// A session cookie with the value "v", not secure. The domain is kept as given, because its
// leading dot decides whether the cookie covers subdomains or one host only.
QNetworkCookie web(const char* name, const char* domain, const char* path = "/") {
  QNetworkCookie c(name, "v");
  c.setDomain(QString::fromUtf8(domain));
  c.setPath(QString::fromUtf8(path));
  return c;
}

// A store in memory whose failures the tests choose. List ignores its argument and returns
// everything, so any filtering the tests see is done by the code under test.
class FakeStore final : public Store {
 public:
  // Mutable because the const readers, List and names, lock it too.
  mutable std::mutex mu;
  std::vector<QNetworkCookie> cookies;
  // While set, only listing fails; writes and deletions still go by the list of refused names.
  base::Error listError{};
  std::vector<std::string> refuse;  // names whose writes and deletions fail
  int cleared = 0;

  base::Result<std::vector<QNetworkCookie>> List(std::string_view) const override {
    std::lock_guard lock(mu);
    if (listError) return base::Fail(listError);
    return cookies;
  }
  base::Error Set(const QNetworkCookie& c) override {
    std::lock_guard lock(mu);
    // Goes by the name alone, whatever the cookie's domain or path.
    if (refused(c)) return base::New("refused");
    // Appends without replacing an equal cookie, so the number stored equals the number of
    // successful writes. The import of 1999 equal cookies can rely on that.
    cookies.push_back(c);
    return {};
  }
  base::Error Delete(const QNetworkCookie& c) override {
    std::lock_guard lock(mu);
    if (refused(c)) return base::New("cannot delete " + c.name().toStdString());
    // Qt takes name, domain and path as a cookie's identity, so the value and the expiry play no
    // part in what is deleted.
    std::erase_if(cookies, [&](const QNetworkCookie& o) { return o.hasSameIdentifier(c); });
    return {};
  }
  base::Error ClearData() override {
    std::lock_guard lock(mu);
    cookies.clear();
    cleared++;
    return {};
  }
  // The names in the order they were written, so that expectations can check order as well as
  // content.
  std::vector<std::string> names() const {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& c : cookies) out.push_back(c.name().toStdString());
    return out;
  }

 private:
  // Called with mu already held. It must not lock again, as a std::mutex cannot be taken twice by
  // one thread.
  bool refused(const QNetworkCookie& c) const {
    return std::find(refuse.begin(), refuse.end(), c.name().toStdString()) != refuse.end();
  }
};

TEST(WebCookies, ConversionsBothWays) {
  struct Case {
    model::Cookie in;
    std::string domain;  // of the engine's cookie
  };
  // A cookie for a whole domain gets a lower-case domain with exactly one leading dot, whether or
  // not it came with one. A host-only cookie loses one leading dot, so "..example.com" keeps the
  // second. An empty domain that is not host-only becomes a single dot.
  const Case cases[] = {
      {{.Name = "a", .Value = "1", .Domain = "Example.COM", .Path = "/p"}, ".example.com"},
      {{.Name = "b", .Value = "2", .Domain = ".example.com", .Secure = true}, ".example.com"},
      {{.Name = "c", .Value = "3", .Domain = ".Example.com", .HostOnly = true}, "example.com"},
      {{.Name = "d", .Value = "4", .Domain = "..example.com", .HostOnly = true}, ".example.com"},
      {{.Name = "e", .Value = "5", .Domain = ""}, "."},
      {{.Name = "f", .Value = "6", .Domain = "example.com", .HostOnly = true, .HTTPOnly = true, .Expires = 1893456000},
       "example.com"},
  };
  for (const Case& c : cases) {
    QNetworkCookie w = ToWebCookie(c.in);
    EXPECT_EQ(w.name().toStdString(), c.in.Name);
    EXPECT_EQ(w.value().toStdString(), c.in.Value);
    EXPECT_EQ(w.domain().toStdString(), c.domain) << c.in.Name;
    EXPECT_EQ(w.path().toStdString(), c.in.Path);
    EXPECT_EQ(w.isSecure(), c.in.Secure);
    EXPECT_EQ(w.isHttpOnly(), c.in.HTTPOnly);
    // Zero or less means no expiry, so the engine's cookie must be a session cookie.
    EXPECT_EQ(w.isSessionCookie(), c.in.Expires <= 0) << c.in.Name;
    EXPECT_EQ(w.sameSitePolicy(), QNetworkCookie::SameSite::Default);
    if (c.in.Expires > 0) {
      EXPECT_EQ(w.expirationDate().toSecsSinceEpoch(), c.in.Expires);
    }
    model::Cookie back = FromWebCookie(w);
    EXPECT_EQ(back.Domain, c.domain);
    // On the way back only the leading dot decides. Row "d" therefore goes in as host-only and
    // returns as a domain cookie, since its domain still starts with a dot.
    EXPECT_EQ(back.HostOnly, c.domain.empty() || c.domain[0] != '.') << c.in.Name;
    EXPECT_EQ(back.Expires, c.in.Expires > 0 ? c.in.Expires : 0);
    EXPECT_EQ(back.Secure, c.in.Secure);
    EXPECT_EQ(back.HTTPOnly, c.in.HTTPOnly);
  }
  // A negative expiry comes back as 0 and not as -5: both mean a session cookie, and the round
  // trip settles on one form.
  EXPECT_EQ(FromWebCookie(ToWebCookie({.Name = "g", .Value = "7", .Expires = -5})).Expires, 0);
}

// The engine's listing of a cookie service: each cookie as the store would report it, and
// anything that is not a whole listing refused.
TEST(WebCookies, TheEnginesListing) {
  // The three cookies differ in their expiry: a fractional time, -1, and 0 together with a false
  // "session".
  auto got = CookiesOfListing(R"({"id": 7, "result": {"cookies": [
    {"name": "p", "value": "1", "domain": "127.0.0.1", "path": "/", "expires": 1798425199.449706, "size": 2,
     "httpOnly": false, "secure": false, "session": false, "priority": "Medium"},
    {"name": "sid", "value": "s3cr3t", "domain": ".example.com", "path": "/app", "expires": -1,
     "httpOnly": true, "secure": true, "session": true, "sameSite": "Lax"},
    {"name": "", "value": "nameless", "domain": "a.test", "path": "/", "expires": 0, "session": false}]}})");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  ASSERT_EQ(got->size(), 3u);
  const QNetworkCookie& p = (*got)[0];
  EXPECT_EQ(p.name(), "p");
  EXPECT_EQ(p.value(), "1");
  EXPECT_EQ(p.domain(), "127.0.0.1");
  // The expiry is rounded to the nearest millisecond: 1798425199.449706 seconds are
  // 1798425199449.706 milliseconds, which gives ...450 where cutting off would give ...449.
  EXPECT_EQ(p.expirationDate().toMSecsSinceEpoch(), 1798425199450);
  EXPECT_FALSE(p.isSecure());
  const model::Cookie sid = FromWebCookie((*got)[1]);
  EXPECT_EQ(sid.Domain, ".example.com");
  EXPECT_FALSE(sid.HostOnly);
  EXPECT_EQ(sid.Path, "/app");
  EXPECT_EQ(sid.Expires, 0) << "a session cookie";
  EXPECT_TRUE(sid.Secure);
  EXPECT_TRUE(sid.HTTPOnly);
  EXPECT_EQ((*got)[1].sameSitePolicy(), QNetworkCookie::SameSite::Lax);
  // The listing says "session": false here, so the expiry of 0 is what makes it a session cookie.
  EXPECT_TRUE((*got)[2].isSessionCookie()) << "no expiry";
  // The domain "a.test" has no leading dot, hence host-only.
  EXPECT_TRUE(FromWebCookie((*got)[2]).HostOnly);

  struct Case {
    const char* answer;
    const char* want;
  };
  // One bad cookie refuses the whole listing. An empty value is accepted, as the last two rows get
  // past it to the expiry, but a missing value is not. An expiry in quotes is not converted to a
  // number.
  for (const Case& c : std::vector<Case>{
           {R"({"id": 7, "error": {"code": -32601, "message": "'Network.getAllCookies' wasn't found"}})",
            "browser: the cookie listing was refused: 'Network.getAllCookies' wasn't found"},
           {"[1]", "browser: the cookie listing is not an object"},
           {R"({"result": {}})", "browser: the cookie listing has no cookies"},
           {R"({"method": "Network.requestWillBeSent"})", "browser: the cookie listing has no result"},
           {R"({"result": {"cookies": [{"name": "x", "domain": "a.test", "path": "/"}]}})",
            "browser: the cookie listing holds a cookie without its name, value, domain or path"},
           {R"({"result": {"cookies": [{"name": "x", "value": "", "domain": "a.test", "path": "/", "expires": 1e300}]}})",
            "browser: the cookie listing holds an expiry out of range"},
           {R"({"result": {"cookies": [{"name": "x", "value": "", "domain": "a.test", "path": "/", "expires": "1"}]}})",
            "browser: the cookie listing holds an expiry that is not a number"},
       }) {
    auto bad = CookiesOfListing(c.answer);
    ASSERT_FALSE(bad.has_value()) << c.answer;
    EXPECT_EQ(bad.error().Text(), c.want);
  }
  // Text cut off in the middle must fail as well; its message is not pinned.
  EXPECT_FALSE(CookiesOfListing("{\"result\"").has_value());
}

TEST(Sites, CountsPerSiteLargestFirst) {
  std::vector<QNetworkCookie> cookies = {web("a", "www.example.com"), web("b", ".example.com"),
                                         web("c", "shop.example.com"), web("d", "other.org"),
                                         web("e", "a b"),                 web("f", "zeta.net"),
                                         web("g", "10.0.0.2")};
  EXPECT_EQ(SitesOf(cookies), (std::vector<Site>{{"example.com", 3}, {"10.0.0.2", 1}, {"other.org", 1}, {"zeta.net", 1}}));

  FakeStore store;
  store.cookies = cookies;
  auto sites = Sites(store);
  ASSERT_TRUE(sites.has_value());
  EXPECT_EQ(sites->front(), (Site{"example.com", 3}));
  store.listError = base::New("no store");
  // The store's own error must come through, not a new one with the same text.
  EXPECT_TRUE(Sites(store).error().SameAs(store.listError));
}

TEST(Sites, ClearingASubdomainClearsItsWholeSite) {
  FakeStore store;
  store.cookies = {web("a", "www.example.com"), web("b", ".example.com"), web("c", "other.org"),
                   web("d", "deep.shop.example.com")};
  // The host is widened to its site "example.com", so a, b and d go, three in all, and only the
  // cookie of "other.org" stays.
  Cleared c = ClearSite(store, "shop.example.com");
  EXPECT_FALSE(c.Err);
  EXPECT_EQ(c.Deleted, 3);
  EXPECT_EQ(store.names(), std::vector<std::string>{"c"});

  store.cookies = {web("a", "example.com"), web("b", "example.com"), web("c", "example.com")};
  store.refuse = {"a"};
  c = ClearSite(store, "example.com");
  EXPECT_EQ(c.Deleted, 2) << "the other deletions still run";
  EXPECT_EQ(c.Err.Text(), "cannot delete a");

  // A failed listing means nothing is known to delete, so the count is 0 and the listing's error
  // is returned.
  store.listError = base::New("no store");
  c = ClearSite(store, "example.com");
  EXPECT_EQ(c.Deleted, 0);
  EXPECT_TRUE(c.Err.SameAs(store.listError));
}

TEST(Sites, CopyingSkipsExpiredCookiesAndCountsFailures) {
  testing::FakeClock clock;
  FakeStore from, to;
  QNetworkCookie session = web("session", "example.com");
  QNetworkCookie expired = web("expired", "example.com");
  // The expiry times lie one second before, exactly at and one second after the clock's time. An
  // expiry equal to the present already counts as expired, so of these three only "later" is
  // copied.
  expired.setExpirationDate(QDateTime::fromSecsSinceEpoch(unixNow(clock) - 1));
  QNetworkCookie now = web("now", "example.com");
  now.setExpirationDate(QDateTime::fromSecsSinceEpoch(unixNow(clock)));
  QNetworkCookie later = web("later", "example.com");
  later.setExpirationDate(QDateTime::fromSecsSinceEpoch(unixNow(clock) + 1));
  QNetworkCookie refused = web("refused", "example.com");
  from.cookies = {session, expired, now, later, refused};
  to.refuse = {"refused"};
  Copied c = CopyCookies(from, to, clock);
  EXPECT_FALSE(c.Err);
  // "session" and "later" are copied and "refused" is the one failure. The two expired cookies
  // count as neither, and the failed write does not set Err.
  EXPECT_EQ(c.Copied, 2);
  EXPECT_EQ(c.Failed, 1);
  EXPECT_EQ(to.names(), (std::vector<std::string>{"session", "later"}));

  from.listError = base::New("no store");
  c = CopyCookies(from, to, clock);
  EXPECT_TRUE(c.Err.SameAs(from.listError));
  EXPECT_EQ(c.Copied + c.Failed, 0);
}

TEST(CookieSource, TheChosenIdentitysCookiesForAHost) {
  auto def = std::make_shared<FakeStore>();
  auto work = std::make_shared<FakeStore>();
  def->cookies = {web("d", ".example.com")};
  // One cookie each for the host itself, for a subdomain only, for the whole domain and for
  // another site.
  work->cookies = {web("host", "example.com"), web("sub", "a.example.com"), web("dom", ".example.com"),
                   web("other", "example.org")};
  std::vector<std::string> opened;
  CookieSource src;
  src.Label = [](std::string_view id) { return id == "default" ? std::string("default") : "Work " + std::string(id); };
  src.Open = [&](std::string_view id) -> std::shared_ptr<const CookieLister> {
    opened.emplace_back(id);
    return id == "default" ? def : work;
  };

  EXPECT_EQ(src.Name(), "browser:default") << "without Profile: the default identity";
  // The single cookie shows that the default identity's store was opened, as the other store holds
  // two that apply to this host.
  ASSERT_EQ(src.Cookies("example.com").size(), 1u);

  src.Profile = [] { return std::string("a1b2c3d4e5f6"); };
  EXPECT_EQ(src.Name(), "browser:Work a1b2c3d4e5f6");
  std::vector<std::string> names;
  // The host is matched in any letter case. "host" and "sub" have no leading dot and apply to
  // their exact host only, while "dom" applies to both hosts asked for.
  for (const auto& c : src.Cookies("Example.com")) names.push_back(c.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"host", "dom"}));
  names.clear();
  for (const auto& c : src.Cookies("a.example.com")) names.push_back(c.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "dom"}));
  // The store is opened by the identity's id and not by its label.
  EXPECT_EQ(opened.back(), "a1b2c3d4e5f6");

  work->listError = base::New("no store");
  EXPECT_TRUE(src.Cookies("example.com").empty()) << "a store that cannot be listed gives no cookies";
  // With no label function and an empty choice, the name falls back to the id "default".
  src.Label = nullptr;
  src.Profile = [] { return std::string(); };
  EXPECT_EQ(src.Name(), "browser:default");
  // With neither Open nor Sessions there is no store to read, which must give an empty list rather
  // than a failure.
  CookieSource none;
  EXPECT_TRUE(none.Cookies("example.com").empty());
}

TEST(CookiesFor, TheCookiesARequestCarries) {
  FakeStore store;
  QNetworkCookie secure = web("secure", "example.com");
  secure.setSecure(true);
  store.cookies = {web("root", "example.com"), web("deep", "example.com", "/a/b"), secure,
                   web("other", "example.org")};
  // Plain http leaves out the secure cookie. "deep" comes before "root" although the store lists
  // it later, because the cookie with the longer path goes first.
  auto got = CookiesFor(&store, "http://example.com/a/b/c");
  ASSERT_TRUE(got.has_value());
  std::vector<std::string> names;
  for (const auto& c : *got) names.push_back(c.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"deep", "root"}));
  store.listError = base::New("no store");
  EXPECT_TRUE(CookiesFor(&store, "http://example.com/").error().SameAs(store.listError));
}

TEST(SourceNames, NormalisedAndDisplayed) {
  struct Case {
    std::string in, source, display;
  };
  // A display name needs the whole source name to match, so "Nimbus Edge" does not become "Edge".
  // Letters outside "a" to "z" are dropped, as in "n-browser". The name of 23 letters and a dash
  // fills all 24 places, then loses the dash and ends with 23.
  const Case cases[] = {
      {" Chrome ", "chrome", "Chrome"},
      {"Nimbus Edge", "nimbus-edge", "nimbus-edge"},
      {"EDGE", "edge", "Edge"},
      {"", "browser", ""},
      {"!!!", "browser", ""},
      {"Fire_fox 2.0", "fire-fox-2-0", "fire-fox-2-0"},
      {"--Arc--", "arc", "Arc"},
      {"Ünï Browser", "n-browser", "n-browser"},
      {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwx"},
      {"abcdefghijklmnopqrstuvw- x", "abcdefghijklmnopqrstuvw", "abcdefghijklmnopqrstuvw"},
      {"\xE2\x84\xAA" "ey", "key", "key"},  // the Kelvin sign lower-cases to k
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SourceName(c.in), c.source) << c.in;
    EXPECT_EQ(BrowserName(c.in), c.display) << c.in;
  }
}

// An importer whose callbacks record what they were given, so a test can check which steps ran and
// with what.
class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    imp_.Now = &clock_;
    imp_.Open = [this](std::string_view id) -> std::shared_ptr<Store> {
      opened_.emplace_back(id);
      // Reads store_ at the time of the call, so a test can put another store in place without
      // setting Open again. The audit error and the answer work the same way.
      return store_;
    };
    imp_.Label = [](std::string_view id) { return "label of " + std::string(id); };
    imp_.Audit = [this](std::string_view source, std::string_view site) {
      audits_.push_back(std::string(source) + " " + std::string(site));
      return auditError_;
    };
    imp_.Confirm = [this](const base::Context& ctx, std::string_view browser, std::string_view source,
                          std::string_view site, std::size_t count) {
      asked_.push_back(std::string(browser) + "|" + std::string(source) + "|" + std::string(site) + "|" +
                       std::to_string(count));
      return answer_(ctx);
    };
  }

  // Not host-only, and a session cookie unless the test gives an expiry.
  model::Cookie cookie(std::string name, std::string domain = "example.com", std::int64_t expires = 0) {
    return {.Name = std::move(name), .Value = "v", .Domain = std::move(domain), .Expires = expires};
  }

  testing::FakeClock clock_;
  std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
  std::vector<std::string> opened_, audits_, asked_;
  base::Error auditError_{};
  // Confirms by default; a test replaces it to decline, to let time pass or to cancel.
  std::function<std::pair<std::string, bool>(const base::Context&)> answer_ = [](const base::Context&) {
    return std::pair<std::string, bool>{"a1b2c3d4e5f6", true};
  };
  Importer imp_;
};

TEST_F(ImportTest, RefusedBeforeAnyQuestion) {
  struct Case {
    std::string domain;
    std::vector<model::Cookie> cookies;
    std::string code, param;
  };
  // 96 letters and ".com" make 100 characters, 104 with "sub." in front, well over the 80 that a
  // refusal repeats.
  const std::string longDomain = std::string(96, 'a') + ".com";
  // The first five domains are not a site in themselves: a subdomain, an IP address, a public
  // suffix, empty text and a long subdomain. Next come cookies of which none is left: expired, of
  // another site, or with an unusable name. "notexample.com" shows that a shared ending is not
  // enough to belong to the site. The last row is one cookie over the limit of 2000.
  const Case cases[] = {
      {"www.example.com", {cookie("a")}, "cookies.import_bad_domain", "www.example.com"},
      {"127.0.0.1", {cookie("a", "127.0.0.1")}, "cookies.import_bad_domain", "127.0.0.1"},
      {"co.uk", {cookie("a", "co.uk")}, "cookies.import_bad_domain", "co.uk"},
      {"", {cookie("a")}, "cookies.import_bad_domain", ""},
      {"sub." + longDomain, {cookie("a")}, "cookies.import_bad_domain", ("sub." + longDomain).substr(0, 80)},
      {"example.com", {cookie("old", "example.com", unixNow(clock_) - 1)}, "cookies.import_nothing", "example.com"},
      {"example.com", {cookie("a", "example.org"), cookie("b", "notexample.com")}, "cookies.import_nothing",
       "example.com"},
      {"example.com", {cookie(""), cookie("x;y")}, "cookies.import_nothing", "example.com"},
      {"example.com", std::vector<model::Cookie>(2001, cookie("a")), "api.bad_request", ""},
  };
  for (const Case& c : cases) {
    auto [res, err] = imp_.Import(base::Background(), "Chrome", c.domain, c.cookies);
    EXPECT_EQ(model::CodeOf(err), c.code) << c.domain;
    auto e = model::ErrorOf(err);
    ASSERT_TRUE(e.has_value());
    auto it = e->Params.find("Domain");
    // A missing parameter reads as empty text, which is what the row without a domain in its error
    // expects.
    EXPECT_EQ(it == e->Params.end() ? "" : it->second.String(), c.param) << c.domain;
  }
  // Every refusal above must come before the user is asked and before anything is written.
  EXPECT_TRUE(asked_.empty());
  EXPECT_TRUE(store_->cookies.empty());
  EXPECT_EQ(("sub." + longDomain).size(), 104u);
}

TEST_F(ImportTest, ConfirmedCookiesGoToTheChosenIdentity) {
  // Four of the five belong to the site: the domain may have a leading dot, capitals or a
  // subdomain in front, and "later" expires a minute from now. Only the cookie of "example.org" is
  // dropped, before the question, so the user is told of 4.
  std::vector<model::Cookie> cookies = {cookie("a"), cookie("b", ".Example.COM"), cookie("c", "www.example.com"),
                                        cookie("other", "example.org"), cookie("later", "example.com", unixNow(clock_) + 60)};
  auto [res, err] = imp_.Import(base::Background(), " Chrome ", "Example.com", cookies);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(res.Imported, 4);
  EXPECT_EQ(res.Dropped, 1);
  EXPECT_EQ(res.Profile, "label of a1b2c3d4e5f6");
  EXPECT_EQ(asked_, std::vector<std::string>{"Chrome|chrome|example.com|4"});
  EXPECT_EQ(opened_, std::vector<std::string>{"a1b2c3d4e5f6"});
  EXPECT_EQ(audits_, std::vector<std::string>{"chrome example.com"});
  EXPECT_EQ(store_->names(), (std::vector<std::string>{"a", "b", "c", "later"}));
  EXPECT_EQ(store_->cookies[1].domain().toStdString(), ".example.com");

  // 2000 cookies are taken; writes that fail are dropped; a failed audit does not fail it.
  store_ = std::make_shared<FakeStore>();
  store_->refuse = {"refused"};
  auditError_ = base::New("audit store down");
  // 1999 and one more make exactly the 2000 allowed. Equal cookies are not merged, so each counts
  // as imported.
  std::vector<model::Cookie> many(1999, cookie("a"));
  many.push_back(cookie("refused"));
  auto [res2, err2] = imp_.Import(base::Background(), "Edge", "example.com", many);
  ASSERT_FALSE(err2) << err2.Text();
  EXPECT_EQ(res2.Imported, 1999);
  EXPECT_EQ(res2.Dropped, 1);

  // When every write fails nothing was imported, and the counts still come back.
  store_->refuse = {"a", "refused"};
  auto [res3, err3] = imp_.Import(base::Background(), "Edge", "example.com", {cookie("a"), cookie("refused")});
  EXPECT_EQ(model::CodeOf(err3), "cookies.import_nothing");
  EXPECT_EQ(res3.Dropped, 2);
  EXPECT_EQ(res3.Profile, "label of a1b2c3d4e5f6");
}

TEST_F(ImportTest, UnansweredDeclinedAndAbandoned) {
  const std::vector<model::Cookie> one = {cookie("a")};
  // Nobody answers within the two minutes.
  answer_ = [this](const base::Context& ctx) {
    // The default time is 120 seconds: after 119 the question is still open, and at exactly 120 it
    // has ended.
    clock_.Advance(119s);
    EXPECT_FALSE(ctx.Err());
    clock_.Advance(1s);
    EXPECT_TRUE(ctx.Err());
    return std::pair<std::string, bool>{"", false};
  };
  EXPECT_EQ(model::CodeOf(imp_.Import(base::Background(), "Chrome", "example.com", one).second), "cookies.import_timeout");

  // A confirmation that comes too late counts as none.
  answer_ = [this](const base::Context&) {
    // Here the answer says yes, but one second past the limit, so the timeout wins over the
    // confirmation.
    clock_.Advance(121s);
    return std::pair<std::string, bool>{"a1b2c3d4e5f6", true};
  };
  EXPECT_EQ(model::CodeOf(imp_.Import(base::Background(), "Chrome", "example.com", one).second), "cookies.import_timeout");

  // A plain no within the time is told apart from a timeout, though neither imports anything.
  answer_ = [](const base::Context&) { return std::pair<std::string, bool>{"a1b2c3d4e5f6", false}; };
  EXPECT_EQ(model::CodeOf(imp_.Import(base::Background(), "Chrome", "example.com", one).second), "cookies.import_declined");

  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelling the caller's context also ends the one handed to the question. Because the caller's
  // own has ended, this is reported as declined and not as a timeout.
  answer_ = [c = cancel](const base::Context& ctx) {
    c();
    EXPECT_TRUE(ctx.Err());
    return std::pair<std::string, bool>{"", false};
  };
  EXPECT_EQ(model::CodeOf(imp_.Import(ctx, "Chrome", "example.com", one).second), "cookies.import_declined")
      << "the caller went away";

  // A time of its own replaces the default: five seconds are now enough for the timeout.
  imp_.Timeout = 5s;
  answer_ = [this](const base::Context& ctx) {
    clock_.Advance(5s);
    EXPECT_TRUE(ctx.Err());
    return std::pair<std::string, bool>{"", false};
  };
  EXPECT_EQ(model::CodeOf(imp_.Import(base::Background(), "Chrome", "example.com", one).second), "cookies.import_timeout");
  // None of the five attempts may have written a cookie or left an audit entry.
  EXPECT_TRUE(store_->cookies.empty());
  EXPECT_TRUE(audits_.empty());
}

}  // namespace
}  // namespace wendloft::browser
