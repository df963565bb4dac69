// The identities' persistent sessions in the real web engine: confirmed cookie writes, sites,
// the cookies of an earlier run, clearing, the cookie source, the import and the copy of the
// default profile's cookies.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "browser/cookies.h"
#include "browser/sessions.h"
#include "browser/sites.h"
#include "browser/testing/web_page.h"
#include "browser/testing/web_sites.h"
#include "model/error.h"
#include "testing/deadline.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::browser {
namespace {

using browsertest::kWebWait;
using browsertest::TestPage;
namespace fs = std::filesystem;

constexpr std::string_view kWork = "a1b2c3d4e5f6";

QNetworkCookie web(const char* name, const char* domain, bool secure = false) {
  QNetworkCookie c(name, "v");
  c.setDomain(QString::fromUtf8(domain));
  c.setPath(QStringLiteral("/"));
  c.setSecure(secure);
  return c;
}

std::vector<std::string> names(const CookieLister& store) {
  std::vector<std::string> out;
  auto all = store.List("");
  EXPECT_TRUE(all.has_value()) << all.error().Text();
  if (all) {
    for (const auto& c : *all) out.push_back(c.name().toStdString());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A windowless web view of a profile, for pages that keep cookies and storage.
class ProfilePage {
 public:
  ProfilePage(QQmlEngine& engine, QQuickWebEngineProfile* profile) {
    QQmlComponent c(&engine);
    c.setData(R"(import QtQuick
import QtWebEngine
WebEngineView {
    id: view
    width: 200; height: 200
    property string answer: ""
    property int answers: 0
    function ask(script) { view.runJavaScript(script, function (r) { view.answer = r === undefined || r === null ? "" : String(r); view.answers++ }) }
}
)",
              QUrl("qrc:/test/page.qml"));
    QObject* made = c.beginCreate(engine.rootContext());
    view_ = qobject_cast<QQuickItem*>(made);
    EXPECT_NE(view_, nullptr) << c.errorString().toStdString();
    if (view_ == nullptr) {
      delete made;
      return;
    }
    view_->setProperty("profile", QVariant::fromValue(profile));
    c.completeCreate();
  }
  ~ProfilePage() { Drop(); }
  void Drop() {
    delete view_.data();
    view_ = nullptr;
  }
  bool Live() const { return view_ != nullptr; }

  // The script's value as text; "?" when no answer came.
  std::string Eval(const std::string& script) {
    if (!view_) return "?";
    const int before = view_->property("answers").toInt();
    QMetaObject::invokeMethod(view_, "ask", Q_ARG(QVariant, QString::fromStdString(script)));
    if (!TestPage::WaitUntil([&] { return view_ && view_->property("answers").toInt() > before; })) return "?";
    return view_->property("answer").toString().toStdString();
  }
  // Loads the keeping page; what it found of its cookies and its stored item ("cookies|item").
  std::string Visit(const std::string& url) {
    if (!view_) return "?";
    view_->setProperty("url", QUrl(QString::fromStdString(url)));
    std::string seen;
    TestPage::WaitUntil([&] {
      seen = Eval("location.href === '" + url + "' && document.body && document.body.dataset.seen !== undefined ? "
                  "document.body.dataset.seen : ''");
      return !seen.empty();
    });
    return seen;
  }

 private:
  QPointer<QQuickItem> view_;
};

// The keeping page: writes the cookies its request carried and the stored item "kept" it
// found into the body's "data-seen" ("cookies|item"), then stores the item; its answer sets a
// stored HTTP-only cookie, another one and a session cookie.
constexpr std::string_view kKeepPage = "/keep.html";
void ServeKeepPage(testing::HttpServer& site) {
  site.Handle(std::string(kKeepPage), [](const testing::Request& r) {
    const std::string sent = testing::FindHeader(r.headers, "Cookie").value_or("");
    return testing::Reply{
        .status = 200,
        .headers = {{"Content-Type", "text/html"},
                    {"Set-Cookie", "sid=s3cr3t; Max-Age=86400; Path=/; HttpOnly"},
                    {"Set-Cookie", "lang=en; Max-Age=86400; Path=/"},
                    {"Set-Cookie", "visit=1; Path=/"}},
        .body = "<!doctype html><body data-sent=\"" + sent + "\"><script>"
                "document.body.dataset.seen = document.body.dataset.sent + '|' + (localStorage.getItem('kept') || '');"
                "localStorage.setItem('kept', 'yes');"
                "</script></body>"};
  });
}

// The folder of the first of two runs, given to the second process by this variable.
constexpr const char* kFirstRunVar = "WL_IDENTITIES_FIRST_RUN";

class IdentitiesWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Sessions::Open(dir_.Join("storage").string(), dir_.Join("cache").string());
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    sessions_ = std::move(*s);
    auto sites = browsertest::WebSites::Start();
    ASSERT_TRUE(sites.has_value()) << sites.error().Text();
    sites_ = std::move(*sites);
    ServeKeepPage(sites_->SiteA());
  }
  void TearDown() override {
    sessions_.reset();
    sites_.reset();
  }

  std::shared_ptr<Store> store(std::string_view id) {
    auto s = browsertest::OffUI([&] { return sessions_->StoreOf(id); });
    EXPECT_TRUE(s.has_value()) << s.error().Text();
    return s ? *s : std::make_shared<Data>();
  }

  testing::Deadline deadline_{6 * kWebWait};
  testing::TempDir dir_;
  std::shared_ptr<Sessions> sessions_;
  std::unique_ptr<browsertest::WebSites> sites_;
  QQmlEngine qml_;
};

// The first run, in a process of its own (started by the test after it): a page of the
// identity sets its cookies; the run ends.
TEST(IdentitiesFirstRun, APageSetsCookies) {
  const char* dir = std::getenv(kFirstRunVar);
  if (dir == nullptr) GTEST_SKIP() << "the first run of IdentitiesWebTest.CookiesStoredByAnEarlierRunAreListed";
  auto s = Sessions::Open(std::string(dir) + "/storage", std::string(dir) + "/cache");
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  std::shared_ptr<Sessions> sessions = std::move(*s);
  auto sites = browsertest::WebSites::Start();
  ASSERT_TRUE(sites.has_value()) << sites.error().Text();
  ServeKeepPage((*sites)->SiteA());
  QQmlEngine qml;
  {
    ProfilePage page(qml, sessions->ProfileForPage(kWork));
    ASSERT_EQ(page.Visit((*sites)->A(kKeepPage)), "|");
    auto store = browsertest::OffUI([&] { return sessions->StoreOf(kWork); });
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(TestPage::WaitUntil([&] {
      return names(**store) == std::vector<std::string>{"lang", "sid", "visit"};
    }));
  }
  sessions.reset();
}

// After a restart the identity's store lists what the earlier run stored, before any page
// of the identity loads: the cookie source hands it out and the sites count it. The session
// cookie of that run is gone, as the engine drops those at a start.
TEST_F(IdentitiesWebTest, CookiesStoredByAnEarlierRunAreListed) {
  testing::TempDir earlier;
  std::error_code ec;
  const auto self = fs::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec) << ec.message();
  ::setenv(kFirstRunVar, earlier.Path().c_str(), 1);
  auto ran = testing::RunProgram({self.string(), "--gtest_filter=IdentitiesFirstRun.APageSetsCookies"}, 3 * kWebWait);
  ::unsetenv(kFirstRunVar);
  ASSERT_TRUE(ran.has_value()) << ran.error().Text();
  ASSERT_EQ(ran->exit_code, 0) << ran->out << ran->err;
  ASSERT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out;

  auto s = Sessions::Open(earlier.Join("storage").string(), earlier.Join("cache").string());
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  std::shared_ptr<Sessions> restarted = std::move(*s);
  CookieSource src;
  src.Profile = [] { return std::string(kWork); };
  src.Sessions = restarted;
  auto got = browsertest::OffUI([&] { return src.Cookies("127.0.0.1"); });
  ASSERT_EQ(got.size(), 2u);
  std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  EXPECT_EQ(got[0].Name, "lang");
  EXPECT_EQ(got[1].Name, "sid");
  EXPECT_EQ(got[1].Value, "s3cr3t");
  EXPECT_TRUE(got[1].HTTPOnly) << "an HTTP-only cookie, which no page script sees";
  EXPECT_TRUE(got[1].HostOnly);
  EXPECT_GT(got[1].Expires, 0);
  auto restartedStore = browsertest::OffUI([&] { return restarted->StoreOf(kWork); });
  ASSERT_TRUE(restartedStore.has_value());
  auto sites = browsertest::OffUI([&] { return Sites(**restartedStore); });
  ASSERT_TRUE(sites.has_value()) << sites.error().Text();
  EXPECT_EQ(*sites, (std::vector<Site>{{"127.0.0.1", 2}}));

  // A change after the listing shows as any other.
  ASSERT_FALSE(browsertest::OffUI([&] { return (*restartedStore)->Delete(web("lang", "127.0.0.1")); }));
  EXPECT_EQ(names(**restartedStore), std::vector<std::string>{"sid"});
  restarted.reset();
}

TEST_F(IdentitiesWebTest, EachIdentityHasAPersistentProfileOfItsName) {
  QQuickWebEngineProfile* p = sessions_->Profile(kWork);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->storageName().toStdString(), "browser-a1b2c3d4e5f6");
  EXPECT_FALSE(p->isOffTheRecord());
  EXPECT_EQ(fs::path(p->persistentStoragePath().toStdString()), dir_.Join("storage") / "browser-a1b2c3d4e5f6");
  EXPECT_EQ(sessions_->Profile(kWork), p) << "opened once";
  EXPECT_NE(sessions_->Profile("default"), p);
  EXPECT_EQ(sessions_->Profile("incognito"), nullptr);
  auto bad = sessions_->StoreOf("../elsewhere");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "browser: \"../elsewhere\" is not a profile id");
}

TEST_F(IdentitiesWebTest, WritesAreConfirmedAndSitesClearWhole) {
  auto s = store("default");
  browsertest::OffUI([&] {
    for (const QNetworkCookie& c : {web("host", "example.com"), web("dom", ".example.com"), web("sub", "www.example.com"),
                                    web("other", "other.org"), web("safe", "other.org", true)}) {
      EXPECT_FALSE(s->Set(c)) << c.name().toStdString();
    }
    QNetworkCookie prefixed = web("__Secure-x", "other.org");
    EXPECT_TRUE(base::Is(s->Set(prefixed), ErrCookieNotTaken)) << "a cookie the store cannot take";
    return 0;
  });
  EXPECT_EQ(names(*s), (std::vector<std::string>{"dom", "host", "other", "safe", "sub"})) << "a write returns once stored";
  auto sites = Sites(*s);
  ASSERT_TRUE(sites.has_value());
  EXPECT_EQ(*sites, (std::vector<Site>{{"example.com", 3}, {"other.org", 2}}));

  auto all = s->List("");
  ASSERT_TRUE(all.has_value());
  for (const QNetworkCookie& c : *all) {
    if (c.name() == "host") {
      EXPECT_EQ(c.domain().toStdString(), "example.com") << "host-only";
    }
    if (c.name() == "dom") {
      EXPECT_EQ(c.domain().toStdString(), ".example.com");
    }
  }

  Cleared cleared = browsertest::OffUI([&] { return ClearSite(*s, "shop.example.com"); });
  EXPECT_FALSE(cleared.Err) << cleared.Err.Text();
  EXPECT_EQ(cleared.Deleted, 3);
  EXPECT_EQ(names(*s), (std::vector<std::string>{"other", "safe"}));
  EXPECT_TRUE(names(*store(kWork)).empty()) << "identities do not share cookies";
}

TEST_F(IdentitiesWebTest, AConfirmedImportShowsInTheIdentitysSitesAndReachesPlugins) {
  Importer imp;
  std::vector<std::string> audited;
  imp.Confirm = [](const base::Context&, std::string_view, std::string_view, std::string_view, std::size_t) {
    return std::pair<std::string, bool>{std::string(kWork), true};
  };
  imp.Open = [this](std::string_view id) -> std::shared_ptr<Store> {
    auto s = sessions_->StoreOf(id);
    return s ? *s : nullptr;
  };
  imp.Label = [](std::string_view) { return std::string("Work"); };
  imp.Audit = [&](std::string_view source, std::string_view site) {
    audited.push_back(std::string(source) + " " + std::string(site));
    return base::Error{};
  };
  const std::vector<model::Cookie> cookies = {
      {.Name = "sid", .Value = "s3cr3t", .Domain = ".example.com", .Path = "/", .Secure = true, .HTTPOnly = true},
      {.Name = "lang", .Value = "en", .Domain = "example.com", .Path = "/", .HostOnly = true},
      {.Name = "elsewhere", .Value = "x", .Domain = "example.org", .Path = "/"},
  };
  auto [res, err] = browsertest::OffUI([&] { return imp.Import(base::Background(), "Chrome", "example.com", cookies); });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(res.Imported, 2);
  EXPECT_EQ(res.Dropped, 1);
  EXPECT_EQ(res.Profile, "Work");
  EXPECT_EQ(audited, std::vector<std::string>{"chrome example.com"});
  auto sites = Sites(*store(kWork));
  ASSERT_TRUE(sites.has_value());
  EXPECT_EQ(*sites, (std::vector<Site>{{"example.com", 2}}));
  EXPECT_TRUE(names(*store("default")).empty());

  CookieSource src;
  src.Profile = [] { return std::string(kWork); };
  src.Sessions = sessions_;
  auto got = browsertest::OffUI([&] { return src.Cookies("www.example.com"); });
  ASSERT_EQ(got.size(), 1u) << "the host-only cookie is not for a subdomain";
  EXPECT_EQ(got[0].Name, "sid");
  EXPECT_EQ(got[0].Value, "s3cr3t");
  EXPECT_TRUE(got[0].Secure);
  EXPECT_FALSE(got[0].HostOnly);
  EXPECT_EQ(src.Name(), "browser:a1b2c3d4e5f6");
}

// Clearing closes the identity's profile (its pages are deleted first, by those who hold
// them) and removes its folders: a page of the profile opened again finds neither its cookies
// nor its stored item, and the identity's store, held across the clearing, answers empty.
TEST_F(IdentitiesWebTest, ClearingRemovesAllSiteDataAndTheProfileOpensAgain) {
  auto page = std::make_unique<ProfilePage>(qml_, sessions_->ProfileForPage(kWork));
  ASSERT_EQ(page->Visit(sites_->A(kKeepPage)), "|");
  ASSERT_EQ(page->Visit(sites_->A(kKeepPage) + "?again"), "sid=s3cr3t; lang=en; visit=1|yes")
      << "the page keeps what it set";
  auto s = store(kWork);
  ASSERT_TRUE(TestPage::WaitUntil([&] { return names(*s) == std::vector<std::string>{"lang", "sid", "visit"}; }));
  ASSERT_FALSE(browsertest::OffUI([&] { return s->Set(web("other", "example.com")); }));

  std::vector<std::string> told;
  std::function<void()> unwatch = sessions_->Watch({.Closing =
                                                        [&](const std::string& id) {
                                                          told.push_back("closing " + id);
                                                          page->Drop();
                                                        },
                                                    .Cleared = [&](const std::string& id) {
                                                      told.push_back("cleared " + id);
                                                    }});
  const fs::path folder = dir_.Join("storage") / "browser-a1b2c3d4e5f6";
  ASSERT_TRUE(fs::exists(folder));
  base::Error err = browsertest::OffUI([&] { return sessions_->Clear(kWork); });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(told, (std::vector<std::string>{"closing a1b2c3d4e5f6", "cleared a1b2c3d4e5f6"}));
  EXPECT_FALSE(page->Live());
  EXPECT_FALSE(fs::exists(dir_.Join("storage") / "browser-a1b2c3d4e5f6.cleared"));
  EXPECT_TRUE(names(*s).empty()) << "the store held across the clearing answers for the new profile";

  ProfilePage again(qml_, sessions_->ProfileForPage(kWork));
  EXPECT_EQ(again.Visit(sites_->A(kKeepPage)), "|");
  EXPECT_TRUE(TestPage::WaitUntil([&] { return names(*s) == std::vector<std::string>{"lang", "sid", "visit"}; }));
  unwatch();

  // An identity never opened: its folders go all the same, the stored cookies too.
  const std::string never = "0000000000aa";
  fs::create_directories(dir_.Join("storage") / "browser-0000000000aa" / "Local Storage");
  std::ofstream(dir_.Join("storage") / "browser-0000000000aa" / "Cookies") << "db";
  err = browsertest::OffUI([&] { return sessions_->Clear(never); });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(fs::exists(dir_.Join("storage") / "browser-0000000000aa"));
  EXPECT_EQ(told.size(), 2u) << "the watch ended";
}

// A profile goes only after its pages: the sessions delete the pages that list a profile's
// cookies first, whatever stage each listing is at. The profiles here are opened one by one,
// so that their listings are at every stage when the sessions go, the last one just begun;
// one identity is cleared meanwhile, and one gets a cache clearing, which the profile
// outlives.
TEST_F(IdentitiesWebTest, ProfilesGoAfterTheirListingsWhateverTheirStage) {
  auto spin = [](std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    TestPage::WaitUntil([&] { return std::chrono::steady_clock::now() >= until; }, d);
  };
  {
    auto s = Sessions::Open(dir_.Join("spread/storage").string(), dir_.Join("spread/cache").string());
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    std::shared_ptr<Sessions> sessions = std::move(*s);
    // Newest first in the order the sessions delete them (by id), the last just opened.
    for (int i = 15; i >= 0; --i) {
      const std::string id = std::string(11, '0') + "0123456789abcdef"[i];
      ASSERT_NE(sessions->Profile(id), nullptr) << id;
      if (i == 8) {
        ASSERT_FALSE(browsertest::OffUI([&] { return sessions->Clear(std::string(11, '0') + "c"); }));
      }
      if (i == 4) {
        auto cleared = browsertest::OffUI([&] { return sessions->StoreOf(std::string(11, '0') + "9"); });
        ASSERT_TRUE(cleared.has_value());
        ASSERT_FALSE(browsertest::OffUI([&] { return (*cleared)->ClearData(); }));
      }
      if (i > 0) spin(std::chrono::milliseconds(25));
    }
    sessions.reset();
  }
  // The last holder on another thread: the profiles still go on the UI thread.
  auto s = Sessions::Open(dir_.Join("thread/storage").string(), dir_.Join("thread/cache").string());
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  std::shared_ptr<Sessions> sessions = std::move(*s);
  ASSERT_NE(sessions->Profile(kWork), nullptr);
  spin(std::chrono::milliseconds(50));
  browsertest::OffUI([&] {
    sessions.reset();
    return 0;
  });
  EXPECT_EQ(sessions, nullptr);
}

// A clearing that did not end (its marker says "all") finishes at the next opening, the
// cookies too; an empty marker (of builds whose clearing deleted the cookies at once) keeps
// the cookies set since.
TEST(SessionFolders, TheStorageOfAClearedSessionGoesAtTheNextOpening) {
  testing::TempDir dir;
  dir.WriteFile("storage/browser-a1b2c3d4e5f6/Cookies", "db");
  dir.WriteFile("storage/browser-a1b2c3d4e5f6/Local Storage/leveldb/000003.log", "x");
  dir.WriteFile("storage/browser-a1b2c3d4e5f6/IndexedDB/x", "x");
  dir.WriteFile("storage/browser-a1b2c3d4e5f6.cleared", "");
  dir.WriteFile("cache/browser-a1b2c3d4e5f6/Cache/data_0", "x");
  dir.WriteFile("storage/browser-0123456789ab/Cookies", "db");
  dir.WriteFile("storage/browser-0123456789ab/Service Worker/Database/x", "x");
  dir.WriteFile("storage/browser-0123456789ab.cleared", "all");
  dir.WriteFile("storage/browser-default/Local Storage/kept", "x");
  auto s = Sessions::Open(dir.Join("storage").string(), dir.Join("cache").string());
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_TRUE(fs::exists(dir.Join("storage/browser-a1b2c3d4e5f6/Cookies")));
  EXPECT_FALSE(fs::exists(dir.Join("storage/browser-0123456789ab/Cookies")));
  EXPECT_FALSE(fs::exists(dir.Join("storage/browser-0123456789ab/Service Worker")));
  EXPECT_FALSE(fs::exists(dir.Join("storage/browser-0123456789ab.cleared")));
  EXPECT_FALSE(fs::exists(dir.Join("storage/browser-a1b2c3d4e5f6/Local Storage")));
  EXPECT_FALSE(fs::exists(dir.Join("storage/browser-a1b2c3d4e5f6/IndexedDB")));
  EXPECT_FALSE(fs::exists(dir.Join("storage/browser-a1b2c3d4e5f6.cleared")));
  EXPECT_FALSE(fs::exists(dir.Join("cache/browser-a1b2c3d4e5f6")));
  EXPECT_TRUE(fs::exists(dir.Join("storage/browser-default/Local Storage/kept"))) << "a session not cleared keeps all";
  EXPECT_EQ(fs::status(dir.Join("storage")).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(IdentitiesWebTest, TheDefaultProfilesCookiesAreCopiedToTheDefaultIdentity) {
  std::shared_ptr<Store> def = browsertest::OffUI([] { return DefaultStore(); });
  ASSERT_FALSE(browsertest::OffUI([&] { return def->Set(web("kept", "example.net")); }));
  Copied c = browsertest::OffUI([&] { return MigrateDefaultStore(*sessions_); });
  EXPECT_FALSE(c.Err) << c.Err.Text();
  EXPECT_EQ(c.Copied, 1);
  EXPECT_EQ(c.Failed, 0);
  EXPECT_EQ(names(*store("default")), std::vector<std::string>{"kept"});
  auto matched = browsertest::OffUI([] { return CookiesFor(nullptr, "http://example.net/"); });
  ASSERT_TRUE(matched.has_value()) << matched.error().Text();
  ASSERT_EQ(matched->size(), 1u) << "the default profile's store is the one used when none is given";
  EXPECT_FALSE(browsertest::OffUI([&] { return def->Delete(web("kept", "example.net")); }));
  EXPECT_TRUE(names(*def).empty());
}

}  // namespace
}  // namespace wendloft::browser
