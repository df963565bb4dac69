// The identities' persistent sessions in the real web engine: confirmed cookie writes, sites,
// clearing, the cookie source, the import and the copy of the default profile's cookies.
#include <gtest/gtest.h>

#include <QtWebEngineQuick/QQuickWebEngineProfile>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "browser/cookies.h"
#include "browser/sessions.h"
#include "browser/sites.h"
#include "browser/testing/web_page.h"
#include "model/error.h"
#include "testing/deadline.h"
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

class IdentitiesWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Sessions::Open(dir_.Join("storage").string(), dir_.Join("cache").string());
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    sessions_ = std::move(*s);
  }
  void TearDown() override { sessions_.reset(); }

  std::shared_ptr<Store> store(std::string_view id) {
    auto s = browsertest::OffUI([&] { return sessions_->StoreOf(id); });
    EXPECT_TRUE(s.has_value()) << s.error().Text();
    return s ? *s : std::make_shared<Data>();
  }

  testing::Deadline deadline_{6 * kWebWait};
  testing::TempDir dir_;
  std::shared_ptr<Sessions> sessions_;
};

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

TEST_F(IdentitiesWebTest, ClearingDropsCookiesAtOnceAndTheStorageAtTheNextOpening) {
  auto s = store(kWork);
  ASSERT_FALSE(browsertest::OffUI([&] { return s->Set(web("a", "example.com")); }));
  ASSERT_EQ(names(*s), std::vector<std::string>{"a"});
  base::Error err = browsertest::OffUI([&] { return sessions_->Clear(kWork); });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(names(*s).empty());
  EXPECT_TRUE(fs::exists(dir_.Join("storage") / "browser-a1b2c3d4e5f6.cleared"));
}

// The engine reads a profile's freed settings when the profile goes while its cache
// clearing runs (from some tens of milliseconds after the clearing began, later on a busy
// machine): the sessions keep their profiles until the clearings of their opening and of
// Clear have had their time. The profiles here are opened one by one, so that their
// clearings are at every stage when the sessions go, the last one just begun.
TEST_F(IdentitiesWebTest, ProfilesOutliveTheirCacheClearings) {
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
      if (i == 8) ASSERT_FALSE(browsertest::OffUI([&] { return sessions->Clear(std::string(11, '0') + "c"); }));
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

TEST(SessionFolders, TheStorageOfAClearedSessionGoesAtTheNextOpeningItsCookiesStay) {
  testing::TempDir dir;
  dir.WriteFile("storage/browser-a1b2c3d4e5f6/Cookies", "db");
  dir.WriteFile("storage/browser-a1b2c3d4e5f6/Local Storage/leveldb/000003.log", "x");
  dir.WriteFile("storage/browser-a1b2c3d4e5f6/IndexedDB/x", "x");
  dir.WriteFile("storage/browser-a1b2c3d4e5f6.cleared", "");
  dir.WriteFile("cache/browser-a1b2c3d4e5f6/Cache/data_0", "x");
  dir.WriteFile("storage/browser-default/Local Storage/kept", "x");
  auto s = Sessions::Open(dir.Join("storage").string(), dir.Join("cache").string());
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_TRUE(fs::exists(dir.Join("storage/browser-a1b2c3d4e5f6/Cookies")));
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
