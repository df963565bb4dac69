// The official index and installs from it or from a link, against a loopback HTTPS server
// with a certificate made at run time, packages signed by keys made at run time and a
// fake clock.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "core/plugins/catalog_client.h"
#include "core/plugins/manager.h"
#include "core/plugins/manager_internal.h"
#include "ext/pkg/test_support.h"
#include "ext/sandbox/engine.h"
#include "model/error.h"
#include "testing/fake_clock.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"

namespace wendloft::plugins {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class EngineEnv : public ::testing::Environment {
 public:
  void SetUp() override { sandbox::StartEngine(); }
  void TearDown() override { sandbox::StopEngine(); }
};
[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new EngineEnv);

std::string Sum(std::string_view bytes) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), sum, &n, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; i++) {
    out += digits[sum[i] >> 4];
    out += digits[sum[i] & 15];
  }
  return out;
}

struct Item {
  std::string id{};
  std::string version = "1.0.0";
  std::string url{};  // relative to the index
  std::string sha{};
  std::int64_t size = 0;
  std::string category = "media";
  std::string min{};
};

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ca = testing::TestCA::New();
    ASSERT_TRUE(ca) << ca.error().Text();
    ca_ = std::move(*ca);
    ASSERT_FALSE(srv.Start({.tls = ca_->Server(), .threads = 4}));
    ASSERT_FALSE(plain.Start({.threads = 2}));
  }

  void Open(std::vector<std::shared_ptr<const base::FileTree>> bundled = {}) {
    Options o;
    o.Dir = tmp.Join("extensions").string();
    o.AppVersion = "1.0.0";
    o.Trust = trust;
    o.Handlers = &reg;
    o.Now = &clock;
    o.CatalogURL = srv.URL("/ext/index.json");
    o.CatalogCache = cache;
    o.CatalogClient = newCatalogClient({.CAFile = ca_->CAFile().string()});
    o.UserAgent = "wendloft-test";
    o.Bundled = std::move(bundled);
    o.OnChange = [this] { changes++; };
    auto r = plugins::Open(std::move(o));
    ASSERT_TRUE(r) << r.error().Text();
    m = std::move(*r);
  }

  static std::string IndexText(const std::vector<Item>& items) {
    nlohmann::json list = nlohmann::json::array();
    for (const Item& i : items) {
      nlohmann::json e = {{"id", i.id},     {"version", i.version}, {"kind", "script"},
                          {"url", i.url},   {"sha256", i.sha},      {"size", i.size},
                          {"name", {{"en", "Name of " + i.id}}}};
      if (!i.category.empty()) e["category"] = i.category;
      if (!i.min.empty()) e["minAppVersion"] = i.min;
      list.push_back(e);
    }
    return nlohmann::json{{"schema", 1}, {"generatedAt", "2024-01-01T00:00:00Z"}, {"plugins", list}}.dump();
  }

  void ServeIndex(const std::vector<Item>& items, std::string etag = "\"v1\"") {
    srv.Serve("/ext/index.json",
              testing::Resource{.body = testing::Body::Fixed(IndexText(items)), .content_type = "application/json", .etag = etag});
  }

  // A package served at /ext/pkgs/<name>, listed by the returned item.
  Item Package(const std::string& id, const std::string& version = "1.0.0", const pkg::Signer* by = nullptr,
               std::string manifestID = "", std::string salt = "") {
    auto files = pkg::test::PluginFiles(manifestID.empty() ? id : manifestID, version);
    files["main.js"] += "\n// " + salt;
    auto bytes = pkg::Build(files, by ? by : &official);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().Text());
    const std::string name = id + "-" + version + ".wendext";
    srv.Serve("/ext/pkgs/" + name, testing::Resource{.body = testing::Body::Fixed(*bytes)});
    return Item{.id = id, .version = version, .url = "pkgs/" + name, .sha = Sum(*bytes),
                .size = static_cast<std::int64_t>(bytes->size())};
  }

  std::uint64_t Hits(const Item& i) { return srv.RequestCount("/ext/" + i.url); }

  testing::TempDir tmp;
  std::unique_ptr<testing::TestCA> ca_;
  testing::HttpServer srv, plain;
  testing::FakeClock clock;
  std::string cache = tmp.Join("data/extensions-catalog.json").string();
  pkg::Signer official = pkg::test::NewSigner("official");
  pkg::Signer reviewer = pkg::test::NewSigner("reviewed");
  pkg::Trust trust{.Official = {pkg::test::PublicOf(official)}, .Reviewed = {pkg::test::PublicOf(reviewer)}};
  handler::Registry reg;
  std::unique_ptr<Manager> m;
  std::atomic<int> changes = 0;
};

TEST_F(IndexTest, ReadsKeepsAndRevalidates) {
  Item a = Package("official.a");
  ServeIndex({a});
  Open();
  EXPECT_EQ(srv.RequestCount("/ext/index.json"), 0u) << "nothing read before it is asked for";
  auto [cat, err] = m->Catalog(base::Background(), false);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(cat.Entries);
  ASSERT_EQ(cat.Entries->size(), 1u);
  EXPECT_EQ(cat.CheckedAt, clock.Now());
  EXPECT_EQ(changes, 1);
  struct stat st {};
  ASSERT_EQ(::stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& f : fs::directory_iterator(fs::path(cache).parent_path())) {
    EXPECT_EQ(f.path().string(), cache) << "no temporary file is left";
  }
  auto kept = nlohmann::json::parse(testing::ReadFile(cache).value_or("{}"));
  EXPECT_EQ(kept["url"], srv.URL("/ext/index.json"));
  EXPECT_EQ(kept["etag"], "\"v1\"");
  EXPECT_EQ(kept["index"]["plugins"][0]["id"], "official.a");
  auto reqs = srv.Requests("/ext/index.json");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(testing::FindHeader(reqs[0].headers, "User-Agent").value_or(""), "wendloft-test");
  EXPECT_FALSE(testing::FindHeader(reqs[0].headers, "If-None-Match"));

  // A failure, then a 304 to a forced check: the time moves, the failure goes, no change.
  srv.Script("/ext/index.json", {testing::Outcome{.status = 503}});
  clock.Advance(1h);
  auto failed = m->Catalog(base::Background(), true);
  EXPECT_FALSE(failed.second) << "a failure travels in the catalogue once one was read";
  ASSERT_TRUE(failed.first.Error);
  EXPECT_EQ(failed.first.Error->Code, "ext.catalog_unavailable");
  EXPECT_EQ(failed.first.Entries->size(), 1u) << "the held index stays";
  srv.Script("/ext/index.json", {testing::Outcome{.status = 304}});
  clock.Advance(1h);
  auto same = m->Catalog(base::Background(), true);
  EXPECT_FALSE(same.first.Error);
  EXPECT_EQ(same.first.CheckedAt, clock.Now());
  EXPECT_EQ(changes, 1) << "a 304 calls no OnChange";
  reqs = srv.Requests("/ext/index.json");
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(testing::FindHeader(reqs[2].headers, "If-None-Match").value_or(""), "\"v1\"");

  // The same content once more with 200: a new index all the same.
  clock.Advance(1h);
  (void)m->Catalog(base::Background(), true);
  EXPECT_EQ(changes, 2);

  // A new manager serves the cache without a request while it is fresh.
  m.reset();
  Open();
  auto cached = m->Catalog(base::Background(), false);
  EXPECT_EQ(cached.first.Entries->size(), 1u);
  EXPECT_EQ(srv.RequestCount("/ext/index.json"), 4u);
}

TEST_F(IndexTest, TheSixHourAndFiveMinuteRules) {
  ServeIndex({Package("official.a")});
  Open();
  (void)m->Catalog(base::Background(), false);
  ASSERT_EQ(srv.RequestCount("/ext/index.json"), 1u);
  clock.Advance(6h - 1s);
  (void)m->Catalog(base::Background(), false);
  EXPECT_EQ(srv.RequestCount("/ext/index.json"), 1u) << "fresh";
  clock.Advance(1s);
  srv.Script("/ext/index.json", {testing::Outcome{.status = 500}});
  auto due = m->Catalog(base::Background(), false);
  EXPECT_EQ(srv.RequestCount("/ext/index.json"), 2u) << "due at exactly 6 hours";
  ASSERT_TRUE(due.first.Error);
  clock.Advance(4min);
  (void)m->Catalog(base::Background(), false);
  EXPECT_EQ(srv.RequestCount("/ext/index.json"), 2u) << "a failure 4 minutes ago: nothing sent";
  (void)m->Catalog(base::Background(), true);
  EXPECT_EQ(srv.RequestCount("/ext/index.json"), 3u) << "forced: sent";
}

TEST_F(IndexTest, NoCacheAndAFailedFirstRead) {
  srv.Serve("/ext/index.json", testing::Resource{.body = testing::Body::Fixed("nope")});
  srv.Script("/ext/index.json", {testing::Outcome{.status = 500}});
  // A cache of another address is ignored.
  fs::create_directories(fs::path(cache).parent_path());
  std::ofstream(cache) << R"({"url":"https://elsewhere.test/i.json","checkedAt":"2024-01-01T00:00:00Z","index":{"schema":1,"generatedAt":"2024-01-01T00:00:00Z","plugins":[]}})";
  Open();
  auto [cat, err] = m->Catalog(base::Background(), false);
  ASSERT_TRUE(err);
  EXPECT_EQ(model::CodeOf(err), "ext.catalog_unavailable");
  ASSERT_TRUE(cat.Entries);
  EXPECT_TRUE(cat.Entries->empty());
  EXPECT_TRUE(base::IsZero(cat.CheckedAt));
  ASSERT_TRUE(cat.Error);
  EXPECT_EQ(cat.Error->Code, "ext.catalog_unavailable");
}

TEST_F(IndexTest, TheCatalogueView) {
  pkg::test::Files shipped = pkg::test::PluginFiles("official.shipped");
  Item inst = Package("official.inst", "1.0.0");
  Item other = Package("official.other", "1.0.0");
  Open({std::make_shared<base::MapTree>(std::map<std::string, std::string>(shipped.begin(), shipped.end()))});
  ASSERT_TRUE(m->Install(*pkg::Build(pkg::test::PluginFiles("official.inst", "1.0.0"), &official), {}));
  // The same ID from a reviewer: installed, never offered as an update.
  ASSERT_TRUE(m->Install(*pkg::Build(pkg::test::PluginFiles("acme.rev", "1.0.0"), &reviewer), {}));
  Item newer = Package("official.inst", "1.2.0");
  ServeIndex({
      Item{.id = "official.shipped", .version = "9.0.0", .url = "x", .sha = inst.sha, .size = 1},
      Item{.id = "official.caps", .version = "1.0.0", .url = "x", .sha = inst.sha, .size = 1, .category = "Media"},
      Item{.id = "official.none", .version = "1.0.0", .url = "x", .sha = inst.sha, .size = 1, .category = ""},
      Item{.id = "official.future", .version = "2.0.0", .url = "x", .sha = inst.sha, .size = 1, .min = "9.0.0"},
      Item{.id = "official.inst", .version = "1.2.0", .url = newer.url, .sha = newer.sha, .size = newer.size},
      Item{.id = "official.other", .version = "1.0.0", .url = other.url, .sha = other.sha, .size = other.size,
           .category = "files"},
  });
  auto [cat, err] = m->Catalog(base::Background(), false);
  ASSERT_FALSE(err) << err.Text();
  std::map<std::string, model::CatalogEntry> by;
  std::vector<std::string> ids;
  for (const auto& e : *cat.Entries) {
    by[e.ID] = e;
    ids.push_back(e.ID);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"official.caps", "official.future", "official.inst", "official.none",
                                           "official.other"}))
      << "sorted; the shipped plugin never listed";
  EXPECT_EQ(by["official.caps"].Category, "other");
  EXPECT_EQ(by["official.none"].Category, "other");
  EXPECT_EQ(by["official.other"].Category, "files");
  EXPECT_TRUE(by["official.future"].Incompatible);
  EXPECT_FALSE(by["official.future"].Update);
  EXPECT_TRUE(by["official.inst"].Installed);
  EXPECT_EQ(by["official.inst"].InstalledVersion, "1.0.0");
  EXPECT_TRUE(by["official.inst"].Update);
  EXPECT_EQ(by["official.inst"].Name, "Name of official.inst");
  EXPECT_EQ(m->Extension("official.inst")->UpdateAvailable, "1.2.0");
  EXPECT_EQ(m->Extension("official.shipped")->UpdateAvailable, "") << "a shipped plugin is offered nothing";
}

TEST_F(IndexTest, PreviewThenInstallDownloadsOnce) {
  Item a = Package("official.a");
  ServeIndex({a});
  Open();
  auto pv = m->PreviewFrom(base::Background(), {.ID = "official.a"});
  ASSERT_TRUE(pv) << pv.error().Text();
  EXPECT_EQ(pv->ID, "official.a");
  EXPECT_EQ(Hits(a), 1u);
  auto id = m->InstallFrom(base::Background(), {.ID = "official.a"}, {});
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(Hits(a), 1u) << "the kept package served";
  ASSERT_FALSE(m->Uninstall("official.a"));
  ASSERT_TRUE(m->InstallFrom(base::Background(), {.ID = "official.a"}, {}));
  EXPECT_EQ(Hits(a), 2u) << "a kept package serves one install";

  // After 15 minutes the kept package is stale.
  ASSERT_FALSE(m->Uninstall("official.a"));
  ASSERT_TRUE(m->PreviewFrom(base::Background(), {.ID = "official.a"}));
  EXPECT_EQ(Hits(a), 3u);
  clock.Advance(kKeptFor);
  ASSERT_TRUE(m->InstallFrom(base::Background(), {.ID = "official.a"}, {}));
  EXPECT_EQ(Hits(a), 4u);

  // A changed checksum in the index makes another key.
  ASSERT_FALSE(m->Uninstall("official.a"));
  ASSERT_TRUE(m->PreviewFrom(base::Background(), {.ID = "official.a"}));
  EXPECT_EQ(Hits(a), 5u);
  Item b = Package("official.a", "1.0.0", nullptr, "", "again");  // the same version, other bytes
  ServeIndex({b}, "\"v2\"");
  (void)m->Catalog(base::Background(), true);
  ASSERT_TRUE(m->InstallFrom(base::Background(), {.ID = "official.a"}, {}));
  EXPECT_EQ(Hits(b), 6u) << "downloaded anew";
}

TEST_F(IndexTest, PackagesMustBeTheListedFiles) {
  Item a = Package("official.a");
  Item big = a;
  big.size = a.size - 1;  // the served file is one byte over what is listed
  Item other = a;
  other.sha = std::string(64, 'b');
  Item rev = Package("official.rev", "1.0.0", &reviewer, "acme.rev");
  Item auth = Package("official.auth", "1.0.0", &official, "official.else");
  ServeIndex({Item{.id = "official.big", .url = big.url, .sha = big.sha, .size = big.size},
              Item{.id = "official.other", .url = other.url, .sha = other.sha, .size = other.size}, rev,
              Item{.id = "official.auth", .url = auth.url, .sha = auth.sha, .size = auth.size}});
  Open();
  struct Case {
    std::string id, code, detail;
  } cases[] = {
      {"official.big", "ext.bad_package", "the package is too large"},
      {"official.other", "ext.bad_package", "the package is not the file the index lists (its checksum differs)"},
      {"official.rev", "ext.bad_signature", ""},
      {"official.auth", "ext.bad_package", "the package is official.else 1.0.0, not the official.auth 1.0.0 the index lists"},
      {"official.absent", "ext.catalog_unknown", ""},
  };
  for (const Case& c : cases) {
    auto pv = m->PreviewFrom(base::Background(), {.ID = c.id});
    ASSERT_FALSE(pv) << c.id;
    EXPECT_EQ(model::CodeOf(pv.error()), c.code) << c.id;
    if (!c.detail.empty()) {
      EXPECT_EQ(pkg::test::Detail(pv.error()), c.detail) << c.id;
    }
  }
  // Nothing was kept by the refused preview: the install downloads again.
  const auto before = srv.RequestCount("/ext/" + rev.url);
  auto r = m->InstallFrom(base::Background(), {.ID = "official.rev"}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(model::CodeOf(r.error()), "ext.bad_signature");
  EXPECT_EQ(model::ErrorOf(r.error())->Err.Text(), "the package of the official repository is not signed with the official key");
  EXPECT_EQ(srv.RequestCount("/ext/" + rev.url), before + 1);
  EXPECT_FALSE(m->Store().Get("acme.rev"));
}

TEST_F(IndexTest, AnOlderIndexVersionIsRefusedBeforeAnyDownload) {
  Item old = Package("official.a", "0.9.0");
  ServeIndex({old});
  Open();
  ASSERT_TRUE(m->Install(*pkg::Build(pkg::test::PluginFiles("official.a", "1.0.0"), &official), {}));
  auto r = m->InstallFrom(base::Background(), {.ID = "official.a"}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(pkg::test::Detail(r.error()), "the repository has 0.9.0, which is older than the installed 1.0.0");
  EXPECT_EQ(Hits(old), 0u);
}

TEST_F(IndexTest, Links) {
  auto bytes = pkg::Build(pkg::test::PluginFiles("acme.link"), &reviewer);
  ASSERT_TRUE(bytes);
  srv.Serve("/dl/link.wendext", testing::Resource{.body = testing::Body::Fixed(*bytes)});
  srv.Serve("/dl/away", testing::Redirect(302, plain.URL("/dl/link.wendext")));
  srv.Serve("/dl/hop", testing::Redirect(302, "/dl/link.wendext"));
  plain.Serve("/dl/link.wendext", testing::Resource{.body = testing::Body::Fixed(*bytes)});
  Open();

  const std::string spaced = "  " + srv.URL("/dl/link.wendext") + " \n";
  auto pv = m->PreviewFrom(base::Background(), {.URL = spaced});
  ASSERT_TRUE(pv) << pv.error().Text();
  EXPECT_EQ(pv->ID, "acme.link");
  ASSERT_TRUE(m->InstallFrom(base::Background(), {.URL = spaced}, {}));
  EXPECT_EQ(srv.RequestCount("/dl/link.wendext"), 1u) << "the kept package served";
  ASSERT_FALSE(m->Uninstall("acme.link"));

  ASSERT_TRUE(m->PreviewFrom(base::Background(), {.URL = srv.URL("/dl/hop")})) << "a redirect to https is followed";

  struct Case {
    std::string link, detail;
  } cases[] = {
      {plain.URL("/dl/link.wendext"), "packages are downloaded over https only: " + plain.URL("/dl/link.wendext")},
      {"http://user:secret@127.0.0.1:" + std::to_string(plain.Port()) + "/dl/link.wendext",
       "packages are downloaded over https only: http://user:xxxxx@127.0.0.1:" + std::to_string(plain.Port()) +
           "/dl/link.wendext"},
      {"not a link", "not a link: not a link"},
      {srv.URL("/dl/missing"), "could not get the package: 404 Not Found"},
  };
  for (const Case& c : cases) {
    auto r = m->PreviewFrom(base::Background(), {.URL = c.link});
    ASSERT_FALSE(r) << c.link;
    EXPECT_EQ(pkg::test::Detail(r.error()), c.detail) << c.link;
  }
  auto away = m->InstallFrom(base::Background(), {.URL = srv.URL("/dl/away")}, {});
  ASSERT_FALSE(away);
  EXPECT_EQ(model::CodeOf(away.error()), "ext.bad_package");
  EXPECT_EQ(plain.RequestCount(), 0u) << "no request ever reached the plain server";
  auto both = m->PreviewFrom(base::Background(), {.ID = "official.a", .URL = srv.URL("/x")});
  ASSERT_FALSE(both);
  EXPECT_EQ(model::CodeOf(both.error()), "api.bad_request");
  auto neither = m->InstallFrom(base::Background(), {}, {});
  EXPECT_EQ(model::CodeOf(neither.error()), "api.bad_request");
}

TEST_F(IndexTest, AtMostTenRedirects) {
  for (int i = 0; i < 11; i++) srv.Serve("/r" + std::to_string(i), testing::Redirect(302, "/r" + std::to_string(i + 1)));
  srv.Serve("/r11", testing::Resource{.body = testing::Body::Fixed("x")});
  srv.Serve("/r10", testing::Redirect(302, "/r11"));
  auto client = newCatalogClient({.CAFile = ca_->CAFile().string()});
  auto ten = client->Get(base::Background(), {.url = srv.URL("/r1"), .cap = 10});
  ASSERT_TRUE(ten) << ten.error().Text();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->url, srv.URL("/r11"));
  auto eleven = client->Get(base::Background(), {.url = srv.URL("/r0"), .cap = 10});
  ASSERT_FALSE(eleven);
  EXPECT_EQ(srv.RequestCount("/r11"), 1u);
}

TEST_F(IndexTest, TheLoop) {
  ServeIndex({Package("official.a")});
  Open();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread loop([&, ctx = ctx] { m->RunCatalogLoop(ctx); });
  ASSERT_TRUE(clock.BlockUntilWaiters(1, 60s));
  clock.Advance(kCatalogFirstRead - 1s);
  EXPECT_EQ(srv.RequestCount("/ext/index.json"), 0u);
  clock.Advance(1s);
  ASSERT_TRUE(clock.BlockUntilWaiters(1, 60s));
  EXPECT_EQ(srv.RequestCount("/ext/index.json"), 1u);
  clock.Advance(kCatalogEvery);
  ASSERT_TRUE(clock.BlockUntilWaiters(1, 60s));
  EXPECT_EQ(srv.RequestCount("/ext/index.json"), 2u) << "forced: a fresh index is read again";
  cancel();
  loop.join();
}

}  // namespace
}  // namespace wendloft::plugins
