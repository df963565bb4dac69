// The browser kit inside the desktop program, in the real web engine: a real node opened with
// the kit's renderer and cookie source, the local server with the desktop host, the main
// window's frame over the node's view model; cookie imports pushed as the browser extension
// and answered in the window; a rules plugin's render that carries the imported sign-in; the
// settings window's identities and sites; the one-time cookie copy.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/test_http.h"
#include "base/format.h"
#include "base/json.h"
#include "browser/testing/web_page.h"
#include "browser_kit.h"
#include "core/node.h"
#include "gui/settings/page.h"
#include "gui/settings/sites_pane.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "gui/viewmodel/viewmodel.h"
#include "host.h"
#include "i18n/i18n.h"
#include "local_server.h"
#include "logx/capture.h"
#include "model/codes.h"
#include "model/error.h"
#include "open_node.h"
#include "prefs.h"
#include "secret/secret.h"
#include "testing/deadline.h"
#include "testing/fake_clock.h"
#include "testing/http_server.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::desktop {
namespace {

namespace fs = std::filesystem;
using browsertest::kWebWait;
using browsertest::OffUI;
using browsertest::TestPage;

constexpr std::string_view kPlugin = "acme.pages";
// The method Render asks the node for: the plugin's ID, a slash and the ID of the handler "page"
// that WritePlugin puts in the manifest. The three must change together, or Render asks for a
// method that the loaded plugin does not have.
constexpr std::string_view kMethod = "acme.pages/page";
// An identity ID that no test adds, for asking the kit about an identity it does not hold.
constexpr std::string_view kUnheld = "a1b2c3d4e5f6";

// Runs the UI thread's events until cond holds or the bound has passed.
bool Until(const std::function<bool()>& cond, std::chrono::milliseconds bound = kWebWait) {
  return TestPage::WaitUntil(cond, bound);
}

// The domain is taken as written. With a leading dot the cookie covers subdomains too, and without
// one it is bound to the host, so the tests can give one site a cookie of each kind. Secure is off
// unless asked for, and the cookie copy test relies on that.
QNetworkCookie webCookie(const char* name, const char* domain, bool secure = false) {
  QNetworkCookie c(name, "v");
  c.setDomain(QString::fromUtf8(domain));
  c.setPath(QStringLiteral("/"));
  c.setSecure(secure);
  return c;
}

// A cookie store's names, read off the UI thread.
std::vector<std::string> names(const std::shared_ptr<browser::Store>& store) {
  // Without a store the list is empty, so an empty answer alone does not show that the identity
  // exists. The names are sorted so that callers can compare them with a literal list, whatever
  // order the store answers in.
  std::vector<std::string> out;
  if (!store) return out;
  auto all = OffUI([&] { return store->List(""); });
  EXPECT_TRUE(all.has_value()) << all.error().Text();
  if (all) {
    for (const auto& c : *all) out.push_back(c.name().toStdString());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The shared store as the migration sees it: fails, or lists the cookies; counts its calls.
struct Lister final : browser::CookieLister {
  bool fail = false;
  std::vector<QNetworkCookie> cookies;
  // List is const and still has to count, hence mutable. It is atomic because the migration runs
  // through OffUI while the test reads the count on its own thread. A call is counted before the
  // fail check, so failed tries count too.
  mutable std::atomic<int> calls{0};
  base::Result<std::vector<QNetworkCookie>> List(std::string_view) const override {
    ++calls;
    if (fail) return base::Fail(base::New("test: the shared store is out of reach"));
    return cookies;
  }
};

// A development rules plugin for "site.test" that renders the page it is given and answers
// an address holding what the page shows in #c.
void WritePlugin(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream(dir / "manifest.json", std::ios::trunc)
      << base::Sprintf(R"({"id": %q, "name": "Pages", "version": "1.0.0", "kind": "rules",
 "rules": "rules.yaml", "author": "Acme Ltd",
 "handlers": [{"id": "page", "name": "Page", "specificity": "site", "match": {"domains": ["site.test"]}}],
 "permissions": {"browser": true, "network": ["site.test"], "cookies": ["site.test"]}})",
                       kPlugin);
  // The select step reads the text of #c into v, and the output puts v at the end of an address.
  // With /echo as input, a request that carried "sid=s3cr3t" shows that text in #c, so the value
  // turns up in the resolved URL, which is where the test looks for it.
  std::ofstream(dir / "rules.yaml", std::ios::trunc)
      << "handlers:\n  page:\n    steps:\n      - render: '{{input.url}}'\n"
         "      - select: {v: {css: '#c'}}\n    output: {url: 'http://site.test/got/{{v}}'}\n";
}

class KitTest : public ::testing::Test {
 protected:
  // The tests compare shown texts such as "2 cookies" and "Default" literally, so the language is
  // fixed before anything is built.
  KitTest() { i18n::SetLanguage("en"); }

  void SetUp() override {
    ASSERT_FALSE(srv.Start());
    // The page shows the Cookie header it was asked with.
    srv.Handle("/echo", [](const testing::Request& r) {
      // A request without cookies gets the word "none" in the page, so the resolved address tells
      // a render without a sign-in apart from one with it.
      const std::string cookie = testing::FindHeader(r.headers, "Cookie").value_or("none");
      return testing::Reply{.status = 200,
                            .headers = {{"Content-Type", "text/html"}},
                            .body = "<html><body><p id=\"c\">" + cookie + "</p></body></html>"};
    });
    link = base::Sprintf("http://site.test:%d/echo", srv.Port());
    fs::create_directories(data());
    prefs = Prefs::Load(data());
    auto port = testing::FreePort();
    ASSERT_TRUE(port.has_value());
    // Set before Start runs, since the local server is made from these same preferences. A free
    // port for each test keeps it apart from other servers on the machine.
    prefs->SetAPIPort(*port);
  }

  // The order follows who points at whom: the local server holds a plain pointer to the host, and
  // the host one to the window, so each goes before what it uses. The kit is closed before the
  // node, but its last reference here is dropped after the hidden views are gone. Tests that call
  // MakeKit alone have no host, window or node, hence the checks.
  void TearDown() override {
    local.reset();
    host.reset();
    view.reset();
    if (kit) kit->close();
    if (node.close) node.close();
    node = {};
    // Until keeps the UI thread's events running while it waits, which a view needs to be torn
    // down. Counting here, before the kit is released, makes a leaked view fail the test that made
    // it.
    EXPECT_TRUE(Until([] { return browser::LiveViews() == 0; })) << "every hidden view is gone";
    kit.reset();
    srv.Close();
  }

  std::string data() const { return dir.Join("data").string(); }

  // The kit over the test's folders; none when web says there is no web engine.
  void MakeKit(bool web = true) {
    // Storage and cache lie in the test's own folder, so no cookies pass from one test to the
    // next. Shared hands out the fixture's Lister by pointer, so a test can change its fail flag
    // and cookies between two migrations of the same kit.
    kit = newBrowserKit(prefs, {.Storage = dir.Join("browser").string(),
                                .Cache = dir.Join("cache").string(),
                                .Available = [web] { return web; },
                                .Shared = [this] { return std::shared_ptr<const browser::CookieLister>(shared); },
                                .AllowLoopback = true,
                                // As the test's web engine maps them.
                                .RenderLookup = [](const base::Context&, std::string_view host)
                                    -> base::Result<std::vector<std::string>> {
                                  // Names under .test lead to the local server and any other name
                                  // fails, so a render cannot reach a real host by name.
                                  // AllowLoopback goes with this, as the address given is a
                                  // loopback one.
                                  if (host.ends_with(".test")) return std::vector<std::string>{"127.0.0.1"};
                                  return base::Fail(base::New("no such name"));
                                }});
  }

  // The kit, the node with the kit's parts, the frame over the node's view model, the host
  // and the local server, as the program wires them.
  void Start(bool web = true) {
    MakeKit(web);
    // The kit is null exactly when there is no web engine. The rest of Start copes with both
    // cases, so the same wiring serves the test without a browser.
    ASSERT_EQ(kit != nullptr, web);
    // Without a kit the node gets a null renderer and no cookie source. Both arms of the
    // conditional name the vector type in full, because a bare braced list cannot be an operand of
    // ?:.
    auto n = openCore({.DataDir = data(),
                       .SaveDir = dir.Join("downloads").string(),
                       .Version = "9.9.9",
                       .Secrets = secret::NewMemory(),
                       .Renderer = kit ? kit->renderer : nullptr,
                       .CookieSources = kit ? std::vector<std::shared_ptr<const cookiegrant::Source>>{kit->source}
                                            : std::vector<std::shared_ptr<const cookiegrant::Source>>{},
                       .Tune = [](core::NodeOptions& o) {
                         o.NoBT = true;
                         o.CheckPlugins = false;
                         o.AllowLoopback = true;
                         // The node's own lookup, separate from the kit's RenderLookup. Both must
                         // map site.test, as one serves the node and the other the web engine's
                         // renders.
                         o.Hosts = {{"site.test", "127.0.0.1"}};
                       }});
    ASSERT_TRUE(n.has_value()) << n.error().Text();
    node = std::move(*n);
    // Replaces the harness's demo client with the node's, so the view model works on the real
    // node. It has to be set before Load, which builds the screen.
    harness.wrap = [c = node.client](std::shared_ptr<demo::Client>) { return c; };
    auto v = harness.Load(*guitest::FindScreen("downloads"), false);
    ASSERT_TRUE(v.has_value()) << v.error().Text();
    view = std::move(*v);
    // A window that is not exposed draws nothing. The test that clicks in the import modal needs a
    // live window, so Start waits for it here.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The host works on the fixture's fake clock, so the time allowed for an import question
    // passes when a test advances the clock and not while it waits.
    host = std::make_unique<Host>(HostOptions{
        .Model = harness.model(),
        .Dirs = {.Data = data(), .Cache = {}, .Logs = dir.Join("logs").string(), .Downloads = {}},
        .Audit = node.audit,
        .Post = [b = harness.bridge()](std::function<void()> step) { b->Post(std::move(step)); },
        .MakeSettings = [this](settings::Page&& page) {
          // Keeps the page the host built in place of showing a settings window, so a test can
          // look at its Identity and Sites directly. The empty window is there because the host
          // expects one back.
          pages.push_back(std::move(page));
          return new QWindow();
        },
        .Kit = kit,
        .Clock = &clock,
    });
    host->SetMain(view.get());
    // Made last, because it takes a plain pointer to the host and can be asked as soon as it
    // listens. A port above zero shows that it does.
    local = Local::New(*node.client, data(), prefs, {.Version = "9.9.9", .NodeID = "n1", .Desktop = host.get()});
    ASSERT_GT(local->Port(), 0);
  }

  // Pushes cookies as the browser extension does, on a thread of its own.
  std::future<api::Answer> Push(const std::string& browser, const std::string& domain,
                                const std::vector<model::Cookie>& cookies) {
    // The address, token and body are made on the calling thread, and the worker gets copies, so
    // it touches neither the preferences nor the server object. Callers must keep the future: one
    // from std::async blocks in its destructor until the request ends, and the request may be
    // waiting for an answer from this very thread.
    const std::string url = base::Sprintf("http://127.0.0.1:%d/v1/actions/import-cookies", local->Port());
    const std::string token = prefs->APIToken();
    const std::string body =
        base::DumpJSON(model::ToJSON(model::CookieImport{.Browser = browser, .Domain = domain, .Cookies = cookies}));
    return std::async(std::launch::async, [url, token, body] {
      api::HttpClient http;
      return http.Do("POST", url,
                     {"Authorization: Bearer " + token, "Origin: moz-extension://4c1d2a", "Content-Type: application/json"},
                     body);
    });
  }
  static api::Answer Wait(std::future<api::Answer>& f) {
    // The question is put and answered on the UI thread, so blocking in get() right away would
    // stop the answer it waits for. The future is polled with a zero wait while events run. get()
    // empties the future, so each push is waited for once.
    EXPECT_TRUE(Until([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return f.get();
  }
  // Reads the code out of a body shaped {"error": {"code": ...}}. A body that is not JSON, or
  // holds no error, gives an empty string, so a comparison with a code fails plainly instead of
  // throwing.
  static std::string Code(const api::Answer& a) {
    auto j = base::ParseJSON(a.body);
    if (!j || !j->is_object() || !j->contains("error")) return "";
    return (*j)["error"].value("code", "");
  }

  std::deque<std::shared_ptr<viewmodel::ImportAsk>>& Imports() { return harness.model()->Imports; }
  QQuickItem* Item(const char* name) { return guitest::FindItem(view->contentItem(), name); }
  std::string Text(const char* name) {
    QQuickItem* item = Item(name);
    return item ? item->property("text").toString().toStdString() : "";
  }
  bool Shown(const char* name) {
    QQuickItem* item = Item(name);
    // Opacity is checked as well, because Qt Quick still reports an item that is fully transparent
    // as visible.
    return item != nullptr && item->isVisible() && item->opacity() > 0;
  }

  // The plugin's answer for the link, or "error " and the code.
  std::string Render() {
    // WritePlugin must have run first, since the plugin is loaded from that folder. AllowCookies
    // grants the cookie permission that the manifest asks for.
    auto loaded = node.client->LoadDevExtension(base::Background(),
                                                {.Dir = dir.Join("dev/pages").string(), .AllowCookies = true});
    EXPECT_TRUE(loaded.has_value()) << loaded.error().Text();
    // Resolve blocks until the render is done, and the render needs the UI thread's events, so the
    // call is made off that thread.
    auto r = OffUI([&] { return node.client->Resolve(base::Background(), link, kMethod); });
    if (!r) return "error " + model::CodeOf(r.error());
    if (r->empty()) return "nothing";
    return (*r)[0].URL;
  }

  // Declared first and so destroyed last, which makes it outlive TearDown and the other members.
  // The temporary folder comes next, so it outlasts the things that keep files in it.
  testing::Deadline deadline{8 * kWebWait};
  testing::TempDir dir;
  testing::HttpServer srv;
  testing::FakeClock clock;
  std::string link;
  std::shared_ptr<Prefs> prefs;
  std::shared_ptr<Lister> shared = std::make_shared<Lister>();
  std::shared_ptr<BrowserKit> kit;
  Node node;
  guitest::ScreenHarness harness;
  std::unique_ptr<QQuickView> view;
  std::unique_ptr<Host> host;
  std::unique_ptr<Local> local;
  std::vector<settings::Page> pages;
};

TEST(RenderMode, FollowsTheEnvironmentsValue) {
  struct Case {
    const char* value;
    browser::Mode want;
  };
  // No value, an empty one and an unknown one all mean Windowed. "offscreen-live" begins with
  // "offscreen", so the pair also shows that the whole value is compared and not its beginning.
  for (const Case& c : std::vector<Case>{{nullptr, browser::Mode::Windowed},
                                          {"", browser::Mode::Windowed},
                                          {"x", browser::Mode::Windowed},
                                          {"offscreen", browser::Mode::Offscreen},
                                          {"offscreen-live", browser::Mode::OffscreenLive}}) {
    EXPECT_EQ(static_cast<int>(renderMode(c.value)), static_cast<int>(c.want)) << (c.value ? c.value : "unset");
  }
}

TEST(WebView, AMissingEngineHelperMeansNone) {
  testing::TempDir dir;
  const auto helper = dir.WriteFile("QtWebEngineProcess", "not a program");
  setenv("QTWEBENGINE_PROCESS_PATH", helper.c_str(), 1);
  const base::Error missing = webViewProblem();
  // Unset before the first assertion that can end the test, so a failure does not leave the
  // variable to later tests. The second check below then has to find the real engine, which also
  // shows that the earlier failure is not remembered.
  unsetenv("QTWEBENGINE_PROCESS_PATH");
  ASSERT_TRUE(missing);
  EXPECT_NE(missing.Text().find("is not installed"), std::string::npos) << missing.Text();
  EXPECT_FALSE(webViewProblem()) << "the engine of this machine, its sandbox off under root";
}

TEST_F(KitTest, TheRenderModeComesFromTheEnvironment) {
  setenv("WEND_RENDER_MODE", "offscreen-live", 1);
  MakeKit();
  // The variable is gone before the mode is read, so the kit must have taken it when it was made.
  // The second kit, made without it, is back to Windowed.
  unsetenv("WEND_RENDER_MODE");
  ASSERT_NE(kit, nullptr);
  EXPECT_EQ(kit->mode, browser::Mode::OffscreenLive);
  kit.reset();
  MakeKit();
  EXPECT_EQ(kit->mode, browser::Mode::Windowed);
}

TEST_F(KitTest, AConfirmedImportSignsARulesRenderIn) {
  ASSERT_NO_FATAL_FAILURE(Start());
  auto work = kit->profiles->Add("Work");
  ASSERT_TRUE(work.has_value());
  WritePlugin(dir.Join("dev/pages"));

  // Two cookies are pushed for site.test, one of them belonging to other.test. The question
  // therefore counts 1, and the answer reports 1 imported and 1 dropped.
  auto pushed = Push("Firefox", "site.test",
                     {{.Name = "sid", .Value = "s3cr3t", .Domain = "site.test", .Path = "/", .HostOnly = true},
                      {.Name = "other", .Value = "x", .Domain = "other.test", .Path = "/"}});
  ASSERT_TRUE(Until([&] { return Imports().size() == 1; }));
  const viewmodel::ImportAsk& ask = *Imports().front();
  EXPECT_EQ(ask.Browser, "Firefox");
  EXPECT_EQ(ask.Domain, "site.test");
  EXPECT_EQ(ask.Cookies, 1) << "the cookie of another site is left out";
  ASSERT_EQ(ask.Profiles.size(), 2u);
  EXPECT_EQ(ask.Profiles[0].ID, "default");
  EXPECT_EQ(ask.Profiles[0].Label, "Default");
  EXPECT_EQ(ask.Profiles[1].ID, work->ID);
  EXPECT_EQ(ask.Profiles[1].Label, "Work");
  EXPECT_EQ(ask.Profile, 0);

  // Accepts the question with its chosen identity, index 0, which is "default". The cookie must
  // then be in that store and not in the one of "Work".
  harness.model()->AnswerImport(true);
  api::Answer got = Wait(pushed);
  ASSERT_EQ(got.status, 200) << got.body;
  auto j = base::ParseJSON(got.body);
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ((*j)["imported"], 1);
  EXPECT_EQ((*j)["dropped"], 1);
  EXPECT_EQ((*j)["profile"], "Default");
  EXPECT_EQ(names(kit->storeOf("default")), std::vector<std::string>{"sid"});
  EXPECT_TRUE(names(kit->storeOf(work->ID)).empty());

  const std::string rendered = Render();
  EXPECT_NE(rendered.find("s3cr3t"), std::string::npos) << rendered;
  auto uses = node.client->CookieUses(10);
  ASSERT_TRUE(uses.has_value()) << uses.error().Text();
  bool rendering = false, imported = false;
  // The log holds entries for both the import and the render, so they are looked up by purpose and
  // not by position. The sources differ: the import is named after the browser in lower case, the
  // render after the identity that gave the cookie.
  for (const auto& u : *uses) {
    if (u.Purpose == "render" && u.Source == "browser:default" && u.Plugin == kPlugin && u.Domain == "site.test")
      rendering = true;
    if (u.Purpose == "import" && u.Source == "import:firefox" && u.Domain == "site.test") imported = true;
  }
  EXPECT_TRUE(rendering) << "the render's hand-out is audited";
  EXPECT_TRUE(imported) << "the import is audited";
}

TEST_F(KitTest, ImportsQueueOldestFirstAndOneLeftUnansweredIsWithdrawn) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::vector<model::Cookie> two = {{.Name = "a", .Value = "1", .Domain = "site.test", .Path = "/"},
                                          {.Name = "b", .Value = "2", .Domain = "site.test", .Path = "/"}};
  auto first = Push("Chrome", "site.test", two);
  ASSERT_TRUE(Until([&] { return Imports().size() == 1; }));
  // Pushed after the first question has arrived. Sent together, the two requests would race and
  // the order checked below would be a matter of chance.
  auto second = Push("Edge", "example.com", {{.Name = "e", .Value = "3", .Domain = "example.com", .Path = "/"}});
  ASSERT_TRUE(Until([&] { return Imports().size() == 2; }));
  EXPECT_EQ(Imports()[0]->Browser, "Chrome");
  EXPECT_EQ(Imports()[1]->Browser, "Edge");

  // The modal shows the oldest question; Import answers it alone.
  ASSERT_TRUE(Until([&] { return Shown("import-ok"); }));
  EXPECT_NE(Text("import-title").find("Chrome"), std::string::npos) << Text("import-title");
  EXPECT_EQ(Text("import-count"), "2 cookies");
  QQuickItem* ok = Item("import-ok");
  guitest::ScreenHarness::Grab(*view);
  // Clicks the middle of the real button, so this goes through the window's own input handling,
  // unlike the tests that call AnswerImport.
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier,
                    ok->mapToScene(QPointF(ok->width() / 2, ok->height() / 2)).toPoint());
  api::Answer a = Wait(first);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(names(kit->storeOf("default")), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(Imports().size(), 1u);
  EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the second waits for its own";

  // Nobody answers the second: when its wait runs out it is withdrawn and refused.
  std::shared_ptr<viewmodel::ImportAsk> late = Imports().front();
  EXPECT_EQ(late->Browser, "Edge");
  clock.Advance(browser::kImportConfirmTimeout);
  api::Answer b = Wait(second);
  EXPECT_EQ(b.status, 408) << b.body;
  EXPECT_EQ(Code(b), "cookies.import_timeout");
  ASSERT_TRUE(Until([&] { return Imports().empty(); }));
  EXPECT_TRUE(Until([&] { return !Shown("import-ok"); }));
  // A late answer goes nowhere and holds nothing up.
  late->Done("default", true);
  EXPECT_EQ(names(kit->storeOf("default")), (std::vector<std::string>{"a", "b"}));
}

TEST_F(KitTest, WithoutAWebViewThereIsNoBrowserToImportIntoOrRenderWith) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  host->OpenSettings();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].Identity, nullptr);
  EXPECT_EQ(host->kitSites(), nullptr);

  auto pushed = Push("Firefox", "site.test", {{.Name = "sid", .Value = "v", .Domain = "site.test", .Path = "/"}});
  // Nobody answers a question here: the request is refused without one, and the empty queue below
  // confirms it.
  api::Answer got = Wait(pushed);
  EXPECT_EQ(got.status, 501) << got.body;
  EXPECT_EQ(Code(got), "cookies.import_no_browser");
  EXPECT_TRUE(Imports().empty());

  WritePlugin(dir.Join("dev/pages"));
  EXPECT_EQ(Render(), "error ext.no_browser");
}

TEST_F(KitTest, SettingsSeeTheIdentitiesAndPluginsFallBackToDefault) {
  ASSERT_NO_FATAL_FAILURE(Start());
  host->OpenSettings();
  ASSERT_EQ(pages.size(), 1u);
  settings::Identities* ids = pages[0].Identity;
  ASSERT_NE(ids, nullptr);
  ASSERT_NE(host->kitSites(), nullptr);
  EXPECT_EQ(pages[0].Sites, host->kitSites()) << "the sites pane clears through the kit";
  auto work = kit->profiles->Add("Work");
  ASSERT_TRUE(work.has_value());
  EXPECT_EQ(ids->Options(),
            (std::vector<settings::Identity>{{.ID = "default", .Label = "Default"}, {.ID = work->ID, .Label = "Work"}}));
  ASSERT_FALSE(prefs->browserProfiles().empty());
  EXPECT_EQ(prefs->browserProfiles().back(), (BrowserProfile{.ID = work->ID, .Name = "Work"}))
      << "the identities are stored in the preferences";

  EXPECT_EQ(ids->Plugins(), "default");
  ids->SetPlugins(work->ID);
  EXPECT_EQ(prefs->PluginProfile(), work->ID);
  EXPECT_EQ(ids->Plugins(), work->ID);
  EXPECT_EQ(kit->source->Name(), "browser:Work");
  // An identity that is not held is not stored; the choice goes back to "default". Plugins thus do
  // not end up pointing at an identity that has no store.
  ids->SetPlugins(std::string(kUnheld));
  EXPECT_EQ(prefs->PluginProfile(), "default");

  // The default identity is "default" to plugins whatever its name.
  ASSERT_FALSE(kit->profiles->Rename("default", "Home"));
  // Plugins now use the default identity, whose label has become "Home". Other identities are
  // named to plugins by their label, as "browser:Work" above, but this one keeps a fixed name.
  EXPECT_EQ(kit->source->Name(), "browser:default");

  ids->SetPlugins(work->ID);
  // Deletes the identity plugins are using at that moment, so the choice has to fall back to the
  // default one by itself.
  ASSERT_FALSE(OffUI([&] { return kit->profiles->Delete(work->ID); }));
  EXPECT_EQ(ids->Plugins(), "default");
  EXPECT_EQ(kit->source->Name(), "browser:default");
  EXPECT_EQ(ids->Options(), (std::vector<settings::Identity>{{.ID = "default", .Label = "Home"}}));

  // A question asks with the plugins' identity chosen.
  auto other = kit->profiles->Add("Other");
  ASSERT_TRUE(other.has_value());
  ids->SetPlugins(other->ID);
  auto pushed = Push("Chrome", "site.test", {{.Name = "sid", .Value = "v", .Domain = "site.test", .Path = "/"}});
  ASSERT_TRUE(Until([&] { return Imports().size() == 1; }));
  // Profile is an index into the question's list and not an ID. "Work" is deleted by now, which
  // leaves the default at 0 and "Other" at 1.
  EXPECT_EQ(Imports().front()->Profile, 1);
  harness.model()->AnswerImport(false);
  api::Answer got = Wait(pushed);
  EXPECT_EQ(got.status, 403) << got.body;
  EXPECT_EQ(Code(got), "cookies.import_declined");
}

TEST_F(KitTest, ASiteOfAnIdentityNotHeldIsNeverCleared) {
  MakeKit();
  ASSERT_NE(kit, nullptr);
  std::shared_ptr<browser::Store> def = kit->storeOf("default");
  ASSERT_NE(def, nullptr);
  ASSERT_FALSE(OffUI([&] { return def->Set(webCookie("sid", "site.test")); }));
  ASSERT_FALSE(OffUI([&] { return def->Set(webCookie("dom", ".site.test")); }));
  ASSERT_FALSE(OffUI([&] { return def->Set(webCookie("x", "other.test")); }));
  siteStores sites(kit);

  // Clearing refuses an unknown identity, while listing, further down, falls back to the default
  // one. If clearing fell back the same way, it would delete the sign-ins of an identity nobody
  // named.
  base::Error err = OffUI([&] { return sites.ClearSite(std::string(kUnheld), "site.test"); });
  EXPECT_TRUE(base::Is(err, browser::ErrNoProfile)) << err.Text();
  EXPECT_EQ(err.Text(), "browser: no such profile");
  err = OffUI([&] { return sites.ClearAll(std::string(kUnheld)); });
  EXPECT_TRUE(base::Is(err, browser::ErrNoProfile)) << err.Text();
  EXPECT_EQ(names(def), (std::vector<std::string>{"dom", "sid", "x"})) << "nothing was deleted";

  // Listing an identity not held lists the default one's.
  auto listed = OffUI([&] { return sites.Sites(std::string(kUnheld)); });
  ASSERT_TRUE(listed.has_value()) << listed.error().Text();
  // The host-bound "sid" and the domain-wide "dom" count together as two cookies of site.test.
  EXPECT_EQ(*listed, (std::vector<browser::Site>{{"site.test", 2}, {"other.test", 1}}));

  // A subdomain clears its whole site.
  err = OffUI([&] { return sites.ClearSite("default", "www.site.test"); });
  EXPECT_FALSE(err) << err.Text();
  listed = OffUI([&] { return sites.Sites("default"); });
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, (std::vector<browser::Site>{{"other.test", 1}}));
  err = OffUI([&] { return sites.ClearAll("default"); });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(names(def).empty());
}

// The settings' sites pane over the kit's stores: each identity's sites read in the
// background, a site cleared, and a clear of an identity deleted meanwhile refused.
TEST_F(KitTest, TheSitesPaneListsAndClearsEachIdentitysSites) {
  MakeKit();
  ASSERT_NE(kit, nullptr);
  auto work = kit->profiles->Add("Work");
  ASSERT_TRUE(work.has_value());
  std::shared_ptr<browser::Store> def = kit->storeOf("default");
  std::shared_ptr<browser::Store> ws = kit->storeOf(work->ID);
  ASSERT_TRUE(def && ws);
  ASSERT_FALSE(OffUI([&] { return def->Set(webCookie("sid", "site.test")); }));
  ASSERT_FALSE(OffUI([&] { return def->Set(webCookie("dom", ".site.test")); }));
  ASSERT_FALSE(OffUI([&] { return def->Set(webCookie("x", "other.test")); }));
  ASSERT_FALSE(OffUI([&] { return ws->Set(webCookie("a", "example.test")); }));
  // Set on a subdomain, it counts towards example.test. That is why "Work" shows one site with two
  // cookies and not two sites.
  ASSERT_FALSE(OffUI([&] { return ws->Set(webCookie("b", "www.example.test")); }));

  identities ids(kit);
  siteStores stores(kit);
  // The page holds plain pointers to ids and stores, so both are declared before it and outlive
  // it.
  settings::Page page{.Identity = &ids,
                      .Sites = &stores,
                      .Later = [](settings::Step step) {
                        // Queues the step for the UI thread, so what the background work found is
                        // put into the page there. Queued steps run while events are processed,
                        // which is why each result below is awaited with Until.
                        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(step), Qt::QueuedConnection);
                      }};
  auto summaries = [&] {
    std::vector<std::string> out;
    for (const settings::LoginGroup& g : settings::logins(page)) out.push_back(g.Title + ": " + g.Summary);
    return out;
  };
  settings::enterSites(page);
  ASSERT_TRUE(Until([&] {
    return summaries() == std::vector<std::string>{"Default · Used by plugins: 2 sites", "Work: 1 site"};
  })) << ::testing::PrintToString(summaries());
  const std::vector<settings::LoginGroup> groups = settings::logins(page);
  EXPECT_EQ(groups[0].Sites, (std::vector<settings::SiteRow>{{"site.test", "2 cookies"}, {"other.test", "1 cookie"}}));
  EXPECT_EQ(groups[1].Sites, (std::vector<settings::SiteRow>{{"example.test", "2 cookies"}}));

  settings::askClear(page, "default", "site.test");
  settings::clearSite(page, page.auth.ask);
  ASSERT_TRUE(Until([&] { return !page.auth.toast.empty(); }));
  EXPECT_EQ(settings::takeToast(page), "Cleared the sign-in of site.test");
  EXPECT_EQ(page.auth.ask, nullptr);
  // Waited for apart from the toast, because the list of sites need not be up to date at the
  // moment the toast appears.
  ASSERT_TRUE(Until([&] { return summaries()[0] == "Default · Used by plugins: 1 site"; }));
  EXPECT_EQ(names(def), (std::vector<std::string>{"x"}));

  // Deleted while its sheet was open: named by its ID, nothing cleared anywhere.
  settings::askClear(page, work->ID, "example.test");
  ASSERT_FALSE(OffUI([&] { return kit->profiles->Delete(work->ID); }));
  EXPECT_EQ(settings::siteSheet(page).Title, "Clear the sign-in of example.test in “" + work->ID + "”?");
  // Kept apart from the page, which drops its ask after a successful clear, as seen above. This
  // way the end of the work can be watched on the ask itself, whatever the page does with it.
  const std::shared_ptr<settings::siteAsk> ask = page.auth.ask;
  settings::clearSite(page, ask);
  ASSERT_TRUE(Until([&] { return !ask->busy; }));
  EXPECT_EQ(settings::siteSheet(page).Err, "Could not clear it: browser: no such profile");
  EXPECT_EQ(names(def), (std::vector<std::string>{"x"}));
  EXPECT_EQ(summaries(), (std::vector<std::string>{"Default · Used by plugins: 1 site"}));
}

// The engine's default profile with no cookie file in its storage: nothing to copy, so the
// copy is done at once, whatever its store would answer.
TEST_F(KitTest, TheCookieCopyWithNoStoredSharedCookiesIsDoneAtOnce) {
  // The program's data location in the test's folder, for this test only.
  struct dataHome {
    // Empty when the variable was not set at all, which differs from set to an empty string. The
    // destructor restores either state, also when an assertion ends the test early.
    std::optional<std::string> was;
    explicit dataHome(const std::string& dir) {
      if (const char* v = std::getenv("XDG_DATA_HOME")) was = v;
      ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    ~dataHome() { was ? (void)::setenv("XDG_DATA_HOME", was->c_str(), 1) : (void)::unsetenv("XDG_DATA_HOME"); }
  } home(dir.Join("xdg").string());
  // Made without a Shared lister, so the copy goes by the engine's own default profile. The data
  // location must already be changed at this point for that profile to lie in the test's empty
  // folder.
  kit = newBrowserKit(prefs, {.Storage = dir.Join("browser").string(),
                              .Cache = dir.Join("cache").string(),
                              .Available = [] { return true; }});
  ASSERT_NE(kit, nullptr);
  logx::CaptureDefault logs(logx::Level::Info);
  OffUI([&] {
    kit->migrate(*prefs);
    return 0;
  });
  EXPECT_TRUE(prefs->BrowserMigrated());
  EXPECT_NE(logs.Text().find("copied=0 failed=0"), std::string::npos) << logs.Text();
}

TEST_F(KitTest, TheCookieCopyIsTriedUntilItSucceedsThenNeverAgain) {
  MakeKit();
  ASSERT_NE(kit, nullptr);
  {
    // Each round captures its log in its own block, so a text found in the second round cannot
    // have come from the first.
    logx::CaptureDefault logs(logx::Level::Info);
    shared->fail = true;
    OffUI([&] {
      kit->migrate(*prefs);
      return 0;
    });
    EXPECT_FALSE(prefs->BrowserMigrated());
    EXPECT_NE(logs.Text().find("copying the browser's cookies to the default identity"), std::string::npos)
        << logs.Text();
  }
  // Loaded afresh from the folder, so this checks what was saved and not what the object in memory
  // says.
  EXPECT_FALSE(Prefs::Load(data())->BrowserMigrated()) << "the next start tries again";

  // One cookie copies, one the store refuses: done all the same.
  {
    logx::CaptureDefault logs(logx::Level::Info);
    shared->fail = false;
    // A name that begins with __Secure- requires the Secure attribute, which webCookie leaves off,
    // so the store refuses the second cookie. That gives copied=1 failed=1. A refused cookie does
    // not hold the copy open, unlike a list that could not be read.
    shared->cookies = {webCookie("kept", "example.net"), webCookie("__Secure-x", "example.net")};
    OffUI([&] {
      kit->migrate(*prefs);
      return 0;
    });
    EXPECT_TRUE(prefs->BrowserMigrated());
    EXPECT_NE(logs.Text().find("copied=1 failed=1"), std::string::npos) << logs.Text();
  }
  EXPECT_EQ(names(kit->storeOf("default")), std::vector<std::string>{"kept"});
  EXPECT_TRUE(Prefs::Load(data())->BrowserMigrated());

  // The flag alone cannot show that nothing was tried, since it would stay set after another
  // attempt. The unchanged count shows that the shared store was not even asked.
  const int calls = shared->calls;
  shared->fail = true;
  OffUI([&] {
    kit->migrate(*prefs);
    return 0;
  });
  EXPECT_EQ(shared->calls, calls) << "never repeated";
  EXPECT_TRUE(prefs->BrowserMigrated());
}

}  // namespace
}  // namespace wendloft::desktop
