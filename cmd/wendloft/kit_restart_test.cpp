// A browser identity over two runs of the browser kit on one data folder, the first run in a
// process of its own: a site's page sets a stored cookie and a stored item and a Basic
// sign-in is remembered; after the restart a plugin granted the site gets the cookie, the
// settings' sites pane counts it, a download from the browser window carries it and the
// remembered sign-in is used; clearing the identity then leaves none of them, and deleting
// another identity forgets its remembered sign-in.
#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/format.h"
#include "browser/sessions.h"
#include "browser/testing/web_page.h"
#include "browser_kit.h"
#include "core/node.h"
#include "gui/browserwin/fakes.h"
#include "gui/browserwin/launcher.h"
#include "gui/browserwin/session.h"
#include "gui/settings/page.h"
#include "gui/settings/sites_pane.h"
#include "gui/theme/theme_bridge.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "model/task.h"
#include "open_node.h"
#include "prefs.h"
#include "secret/secret.h"
#include "testing/deadline.h"
#include "testing/body.h"
#include "testing/http_server.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

Q_IMPORT_QML_PLUGIN(Wendloft_BrowserWindowPlugin)

namespace wendloft::desktop {
namespace {

namespace fs = std::filesystem;
using browsertest::kWebWait;
using browsertest::OffUI;
using browsertest::TestPage;

// The first run's data folder and the site's address, for the process of the first run.
constexpr const char* kFirstRunVar = "WL_KIT_FIRST_RUN";
constexpr const char* kSiteVar = "WL_KIT_SITE";
constexpr std::string_view kPlugin = "acme.pages";
constexpr std::string_view kMethod = "acme.pages/page";

bool Until(const std::function<bool()>& cond) { return TestPage::WaitUntil(cond, kWebWait); }

// The kit as the program makes it over a data folder, with the program's secret store there.
std::shared_ptr<BrowserKit> KitOver(const std::string& data, std::shared_ptr<Prefs> prefs,
                                    std::shared_ptr<secret::Store> secrets) {
  return newBrowserKit(std::move(prefs), {.Storage = (fs::path(data) / "browser").string(),
                                          .Cache = (fs::path(data) / "cache").string(),
                                          .Available = [] { return true; },
                                          .AllowLoopback = true,
                                          .Secrets = std::move(secrets),
                                          // As the test's web engine maps them.
                                          .RenderLookup = [](const base::Context&, std::string_view host)
                                              -> base::Result<std::vector<std::string>> {
                                            if (host.ends_with(".test")) return std::vector<std::string>{"127.0.0.1"};
                                            return base::Fail(base::New("no such name"));
                                          }});
}

// The site's address under 127.0.0.1 in place of its name.
std::string Loopback(const std::string& site) {
  return "http://127.0.0.1" + site.substr(site.rfind(':'));
}

// The remembered sign-in's entry of an identity at the site.
std::string SignInKey(const std::string& id, const std::string& site) {
  const std::string hostPort = site.substr(site.find("://") + 3);
  return std::string(browserwin::kAuthPrefix) + id + "/http://" + hostPort;
}

std::vector<std::string> KeysOf(secret::Store& s, const std::string& prefix) {
  auto keys = dynamic_cast<secret::KeyLister&>(s).Keys(prefix);
  EXPECT_TRUE(keys.has_value()) << keys.error().Text();
  return keys ? *keys : std::vector<std::string>{"?"};
}

// The browser window over the kit's identities and sessions, as the program fills it in.
class BrowserWindow {
 public:
  BrowserWindow(BrowserKit& kit, std::shared_ptr<secret::Store> secrets, std::shared_ptr<client::Client> node,
                const std::string& identity) {
    qml_.addImportPath("qrc:/qt/qml");
    theme::ThemeBridge::of(qml_);
    prefs_.profile = identity;
    launcher_.Client = std::move(node);
    launcher_.Host = &host_;
    launcher_.Prefs = &prefs_;
    launcher_.Profiles = kit.profiles;
    launcher_.Sessions = kit.sessions;
    launcher_.Engine = &qml_;
    launcher_.Secrets = std::move(secrets);
  }

  browserwin::Session& session() { return *launcher_.current(); }
  int loads() { return launcher_.current() ? session().loads() : 0; }
  std::string url() { return session().page() ? session().page()->URL() : std::string(); }

  // Opens the address (the window is made the first time); true once it has loaded.
  bool Open(const std::string& address) {
    const int before = loads();
    launcher_.Open(address);
    if (launcher_.current() == nullptr || !QTest::qWaitForWindowExposed(launcher_.window())) return false;
    return Until([&] { return loads() > before && url() == address && !session().page()->IsLoading(); });
  }
  // The script's text in the page; "?" when it gives none.
  std::string Text(const std::string& script) {
    auto r = OffUI([&] {
      auto [ctx, cancel] = base::WithTimeout(base::Background(), kWebWait);
      auto got = session().page()->EvalContext(ctx, script);
      cancel();
      return got;
    });
    return r && r->is_string() ? r->get<std::string>() : std::string("?");
  }
  // What the keeping page found: the cookies its request carried and its stored item.
  std::string Seen() { return Text("document.body.dataset.seen"); }
  bool SheetShown() { return session().auth().Sheet().has_value(); }

 private:
  QQmlEngine qml_;
  browserwin::fake::Host host_;
  browserwin::fake::Prefs prefs_;
  browserwin::Launcher launcher_;
};

// The first run, started by the test below as a process of its own.
TEST(KitFirstRun, AnIdentitySignsInToASite) {
  const char* data = std::getenv(kFirstRunVar);
  const char* site = std::getenv(kSiteVar);
  if (data == nullptr || site == nullptr) GTEST_SKIP() << "the first run of KitRestart.*";
  i18n::SetLanguage("en");
  std::shared_ptr<Prefs> prefs = Prefs::Load(data);
  auto secrets = std::shared_ptr<secret::Store>(secret::NewFile(data));
  std::shared_ptr<BrowserKit> kit = KitOver(data, prefs, secrets);
  ASSERT_NE(kit, nullptr);
  auto work = kit->profiles->Add("Work");
  auto other = kit->profiles->Add("Other");
  ASSERT_TRUE(work && other);
  ASSERT_FALSE(secrets->Set(SignInKey(other->ID, site), R"({"user":"ann","password":"other"})"));
  {
    BrowserWindow w(*kit, secrets, nullptr, work->ID);
    // The site under its name (for the plugin's grant) and under its address (the node
    // downloads from there: it resolves no test names).
    for (const std::string& keep : {std::string(site) + "/keep", Loopback(site) + "/keep"}) {
      ASSERT_TRUE(w.Open(keep));
      EXPECT_EQ(w.Seen(), "|");
    }
    const std::string auth = std::string(site) + "/auth";
    w.Open(auth);
    ASSERT_TRUE(Until([&] { return w.SheetShown(); }));
    const int before = w.loads();
    w.session().auth().Submit({.User = "wend", .Password = "loft"}, true);
    ASSERT_TRUE(Until([&] { return w.loads() > before && w.Text("document.title") == "Signed in"; }));
  }
  EXPECT_EQ(KeysOf(*secrets, std::string(browserwin::kAuthPrefix) + work->ID + "/"),
            std::vector<std::string>{SignInKey(work->ID, site)});
  kit->close();
  ASSERT_TRUE(Until([] { return browser::LiveViews() == 0; }));
}

class KitRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetLanguage("en");
    ASSERT_FALSE(srv.Start());
    site = base::Sprintf("http://site.test:%d", srv.Port());
    srv.Handle("/keep", [](const testing::Request& r) {
      const std::string sent = testing::FindHeader(r.headers, "Cookie").value_or("");
      return testing::Reply{.status = 200,
                            .headers = {{"Content-Type", "text/html"},
                                        {"Set-Cookie", "sid=s3cr3t; Max-Age=86400; Path=/; HttpOnly"},
                                        {"Set-Cookie", "visit=1; Path=/"}},
                            .body = "<!doctype html><body data-sent=\"" + sent + "\"><script>"
                                    "document.body.dataset.seen = document.body.dataset.sent + '|' + "
                                    "(localStorage.getItem('kept') || ''); localStorage.setItem('kept', 'yes');"
                                    "</script></body>"};
    });
    srv.Handle("/auth", [](const testing::Request& r) {
      if (testing::FindHeader(r.headers, "Authorization").value_or("") == "Basic d2VuZDpsb2Z0") {  // wend:loft
        return testing::Reply{200, {{"Content-Type", "text/html"}}, "<!doctype html><title>Signed in</title>"};
      }
      return testing::Reply{401, {{"WWW-Authenticate", "Basic realm=\"Staff\""}, {"Content-Type", "text/html"}},
                            "<!doctype html><title>Refused</title>"};
    });
    // The plugin's render shows the Cookie header it was asked with.
    srv.Handle("/echo", [](const testing::Request& r) {
      const std::string cookie = testing::FindHeader(r.headers, "Cookie").value_or("none");
      return testing::Reply{200, {{"Content-Type", "text/html"}}, "<html><body><p id=\"c\">" + cookie + "</p></body></html>"};
    });
    // A download.
    testing::Resource file;
    file.body = testing::Body::Fixed(std::string(4096, 'z'));
    file.content_type = "application/zip";
    file.content_disposition = "attachment; filename=\"a.zip\"";
    srv.Serve("/file", std::move(file));
  }
  void TearDown() override {
    if (kit) kit->close();
    if (node.close) node.close();
    node = {};
    EXPECT_TRUE(Until([] { return browser::LiveViews() == 0; })) << "every hidden view is gone";
    kit.reset();
    srv.Close();
  }

  std::string data() const { return dir.Join("data").string(); }

  // A development rules plugin granted the site's cookies that renders /echo.
  void WritePlugin() {
    const fs::path p = dir.Join("dev/pages");
    fs::create_directories(p);
    std::ofstream(p / "manifest.json", std::ios::trunc)
        << base::Sprintf(R"({"id": %q, "name": "Pages", "version": "1.0.0", "kind": "rules",
 "rules": "rules.yaml", "author": "Acme Ltd",
 "handlers": [{"id": "page", "name": "Page", "specificity": "site", "match": {"domains": ["site.test"]}}],
 "permissions": {"browser": true, "network": ["site.test"], "cookies": ["site.test"]}})",
                         kPlugin);
    std::ofstream(p / "rules.yaml", std::ios::trunc)
        << "handlers:\n  page:\n    steps:\n      - render: '{{input.url}}'\n"
           "      - select: {v: {css: '#c'}}\n    output: {url: 'http://site.test/got/{{v}}'}\n";
    auto loaded = node.client->LoadDevExtension(base::Background(), {.Dir = p.string(), .AllowCookies = true});
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  }
  // What the plugin's render of /echo saw of its Cookie header.
  std::string Rendered() {
    auto r = OffUI([&] { return node.client->Resolve(base::Background(), site + "/echo", kMethod); });
    if (!r) return "error " + model::CodeOf(r.error());
    return r->empty() ? "nothing" : (*r)[0].URL;
  }

  testing::Deadline deadline{8 * kWebWait};
  testing::TempDir dir;
  testing::HttpServer srv;
  std::string site;
  std::shared_ptr<BrowserKit> kit;
  Node node;
};

TEST_F(KitRestart, AnIdentityKeepsItsSignInsAcrossARestartUntilItIsCleared) {
  // The first run.
  fs::create_directories(data());
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec) << ec.message();
  ::setenv(kFirstRunVar, data().c_str(), 1);
  ::setenv(kSiteVar, site.c_str(), 1);
  auto ran = testing::RunProgram({self.string(), "--gtest_filter=KitFirstRun.AnIdentitySignsInToASite"}, 3 * kWebWait);
  ::unsetenv(kFirstRunVar);
  ::unsetenv(kSiteVar);
  ASSERT_TRUE(ran.has_value()) << ran.error().Text();
  ASSERT_EQ(ran->exit_code, 0) << ran->out << ran->err;
  ASSERT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out;

  // The second run, over the same folder.
  std::shared_ptr<Prefs> prefs = Prefs::Load(data());
  auto port = testing::FreePort();
  ASSERT_TRUE(port.has_value());
  prefs->SetAPIPort(*port);
  auto secrets = std::shared_ptr<secret::Store>(secret::NewFile(data()));
  kit = KitOver(data(), prefs, secrets);
  ASSERT_NE(kit, nullptr);
  std::string work, other;
  for (const auto& p : kit->profiles->List()) {
    if (p.Name == "Work") work = p.ID;
    if (p.Name == "Other") other = p.ID;
  }
  ASSERT_FALSE(work.empty() || other.empty()) << "the identities are kept in the preferences";
  auto n = openCore({.DataDir = data(),
                     .SaveDir = dir.Join("downloads").string(),
                     .Version = "9.9.9",
                     .Secrets = secret::NewMemory(),
                     .Renderer = kit->renderer,
                     .CookieSources = {kit->source},
                     .Tune = [](core::NodeOptions& o) {
                       o.NoBT = true;
                       o.CheckPlugins = false;
                       o.AllowLoopback = true;
                       o.Hosts = {{"site.test", "127.0.0.1"}};
                     }});
  ASSERT_TRUE(n.has_value()) << n.error().Text();
  node = std::move(*n);
  kit->setPluginProfile(work);

  // The settings' sites pane counts the stored cookie, no page of the identity visited; the
  // session cookie of the first run is gone.
  identities ids(kit);
  siteStores stores(kit);
  settings::Page page{.Identity = &ids,
                      .Sites = &stores,
                      .Later = [](settings::Step step) {
                        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(step), Qt::QueuedConnection);
                      }};
  settings::enterSites(page);
  auto workSites = [&] {
    for (const settings::LoginGroup& g : settings::logins(page))
      if (g.ID == work) return g.Sites;
    return std::vector<settings::SiteRow>{};
  };
  EXPECT_TRUE(Until([&] {
    return workSites() == std::vector<settings::SiteRow>{{"127.0.0.1", "1 cookie"}, {"site.test", "1 cookie"}};
  })) << [&] {
    std::string rows;
    for (const auto& r : workSites()) rows += r.Domain + " " + r.Hint + "; ";
    return rows;
  }();

  // A download the window hands to the node carries it (the page sets no cookie).
  auto w = std::make_unique<BrowserWindow>(*kit, secrets, node.client, work);
  ASSERT_TRUE(w->Open(Loopback(site) + "/echo"));
  EXPECT_EQ(w->Text("location.href = '/file'; 'asked'"), "asked");
  // The page asked for it by itself: it waits until the user allows it.
  ASSERT_TRUE(Until([&] { return w->session().window().HeldDownloads() == 1; }));
  w->session().window().AllowDownloads();
  std::vector<model::Task> tasks;
  ASSERT_TRUE(Until([&] {
    tasks = node.client->Tasks();
    return tasks.size() == 1 && tasks[0].Status == model::kStatusCompleted;
  })) << (tasks.empty() ? std::string("no task") : tasks[0].Status);
  int fromNode = 0;
  for (const testing::Request& r : srv.Requests("/file")) {
    if (testing::FindHeader(r.headers, "Sec-Fetch-Mode")) continue;  // the engine's own
    fromNode++;
    EXPECT_EQ(testing::FindHeader(r.headers, "Cookie").value_or(""), "sid=s3cr3t");
  }
  EXPECT_GT(fromNode, 0);

  // A plugin granted the site gets the stored cookie (its handler would take the site's links,
  // so it is loaded after the download).
  ASSERT_NO_FATAL_FAILURE(WritePlugin());
  EXPECT_EQ(Rendered(), "http://site.test/got/sid=s3cr3t");

  // The remembered sign-in is used without asking.
  ASSERT_TRUE(w->Open(site + "/auth"));
  EXPECT_EQ(w->Text("document.title"), "Signed in");
  EXPECT_FALSE(w->SheetShown());

  // Clearing the identity from the window: it comes back on the same page, which asks for
  // the password again; the cookie is handed out no more and the keeping page finds neither
  // it nor its stored item.
  browserwin::Session* s = &w->session();
  const int before = w->loads();
  base::Error err = OffUI([&] { return s->Clear(work); });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(Until([&] { return w->SheetShown(); })) << "the page asks again";
  EXPECT_TRUE(Until([&] { return w->loads() > before && w->url() == site + "/auth"; })) << w->url();
  EXPECT_TRUE(KeysOf(*secrets, std::string(browserwin::kAuthPrefix) + work).empty());
  EXPECT_EQ(Rendered(), "http://site.test/got/none");
  w->session().auth().Cancel();
  ASSERT_TRUE(w->Open(site + "/keep"));
  EXPECT_EQ(w->Seen(), "|");

  // Deleting the other identity forgets its remembered sign-in.
  ASSERT_EQ(KeysOf(*secrets, std::string(browserwin::kAuthPrefix) + other).size(), 1u);
  err = OffUI([&] { return kit->profiles->Delete(other); });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(KeysOf(*secrets, std::string(browserwin::kAuthPrefix) + other).empty());
  EXPECT_FALSE(kit->profiles->Has(other));
  w.reset();
}

}  // namespace
}  // namespace wendloft::desktop
