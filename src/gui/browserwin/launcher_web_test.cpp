// The browser window for real: the launcher over the identities' web sessions, its window on
// an X server with the web view drawn, items found by key, the loopback sites of the fixture.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "browser/sessions.h"
#include "core/node.h"
#include "secret/secret.h"
#include "browser/testing/web_page.h"
#include "browser/testing/web_sites.h"
#include "gui/browserwin/fakes.h"
#include "gui/browserwin/launcher.h"
#include "gui/browserwin/session.h"
#include "gui/browserwin/window_web_fixture.h"
#include "gui/theme/theme_bridge.h"
#include "i18n/i18n.h"
#include "testing/deadline.h"
#include "testing/temp_dir.h"

Q_IMPORT_QML_PLUGIN(Wendloft_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_BrowserWindowPlugin)

namespace wendloft::browserwin {
namespace {

using browsertest::kWebWait;
using browsertest::TestPage;
using browsertest::WebSites;

class LauncherWeb : public WindowWebTest {
 protected:
  void SetUp() override {
    WindowWebTest::SetUp();
    auto work = profiles_->Add("Work");
    ASSERT_TRUE(work.has_value());
    work_ = work->ID;
    prefs_.profile = "0123456789ab";  // gone: the window opens on "default"
  }

  // What the storage page found of its cookies and stored items: "cookies|stored".
  std::string seen() { return evalText("document.body.getAttribute('data-seen')"); }
  std::string windowTitle() { return launcher_->window()->title().toStdString(); }

  // How many downloads the bar says wait: 0 while it is hidden.
  int heldOnBar() {
    QQuickItem* bar = findItem(launcher_->window()->rootObject(), "download-bar");
    return bar != nullptr && bar->isVisible() ? bar->property("count").toInt() : 0;
  }
  std::string text(const char* key) {
    QQuickItem* i = findItem(launcher_->window()->rootObject(), key);
    return i ? i->property("text").toString().toStdString() : std::string("?");
  }
  // A click of the user on the item, at its middle.
  void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(launcher_->window(), Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  }
  // A node of its own for each test: the fixture's folder lives for the whole run.
  std::shared_ptr<core::Core> openNode() {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    auto opened = core::Open(core::NodeOptions{.Dir = dir_->Join("node-" + name).string(),
                                               .SaveDir = dir_->Join("downloads-" + name).string(),
                                               .Secrets = secret::NewMemory(),
                                               .NodeName = "browser node",
                                               .NoBT = true});
    EXPECT_TRUE(opened) << opened.error().Text();
    return opened ? std::move(*opened) : nullptr;
  }

  std::string work_;
};

TEST_F(LauncherWeb, OpensOneWindowAndReusesIt) {
  launcher_->Open("");
  ASSERT_NE(launcher_->current(), nullptr);
  QQuickView* window = launcher_->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_EQ(session().Active(), "default");
  EXPECT_EQ(windowTitle(), "Wendloft Browser");
  EXPECT_EQ(window->width(), 1180);
  EXPECT_EQ(window->minimumSize(), QSize(720, 480));
  ASSERT_TRUE(loadedAfter(0, "about:blank"));
  QQuickItem* root = window->rootObject();
  EXPECT_TRUE(findItem(root, "external")->property("disabled").toBool());
  EXPECT_FALSE(findItem(root, "stand")->isVisible()) << "the web view stands in the page area";
  EXPECT_TRUE(findItem(root, "web") != nullptr);

  // Minimised, then asked for an address: the same window, restored and loading it.
  window->showMinimized();
  const std::string page = sites_->A(WebSites::kStoragePage);
  int before = loads();
  launcher_->Open(page);
  EXPECT_EQ(launcher_->window(), window);
  EXPECT_FALSE(window->windowStates() & Qt::WindowMinimized);
  ASSERT_TRUE(loadedAfter(before, page));
  ASSERT_TRUE(TestPage::WaitUntil([&] { return windowTitle() == "Storage"; })) << windowTitle();
  EXPECT_EQ(findItem(root, "address")->property("text").toString().toStdString(), page);
  EXPECT_FALSE(findItem(root, "external")->property("disabled").toBool());

  // A person sees a page inside its frame.
  if (const char* out = std::getenv("WL_SCREENS_DIR")) {
    before = loads();
    launcher_->Open(sites_->A(WebSites::kSniffPage));
    ASSERT_TRUE(loadedAfter(before, sites_->A(WebSites::kSniffPage)));
    TestPage::WaitUntil([&] { return windowTitle().starts_with("fetched"); });
    QDir().mkpath(out);
    QImage shot = launcher_->window()->grabWindow();
    EXPECT_TRUE(shot.save(QString::fromUtf8(out) + "/browser-window-page.png"));
  }

  // A refused scheme: the toast and the blank page.
  before = loads();
  launcher_->Open("file:///x");
  ASSERT_TRUE(loadedAfter(before, "about:blank"));
  ASSERT_TRUE(TestPage::WaitUntil([&] { return findItem(root, "toast0") != nullptr; }));
  EXPECT_EQ(findItem(findItem(root, "toast0"), "text")->property("text").toString().toStdString(),
            "Only http and https addresses can be opened here");

  // Closed: the next Open makes a new window.
  window->close();
  ASSERT_TRUE(TestPage::WaitUntil([&] { return launcher_->current() == nullptr; }));
  launcher_->Open("");
  ASSERT_NE(launcher_->current(), nullptr);
  EXPECT_NE(launcher_->window(), window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(launcher_->window()));
  ASSERT_TRUE(loadedAfter(0, "about:blank"));
  before = loads();
  launcher_->Open(page);
  ASSERT_TRUE(loadedAfter(before, page)) << "the new window's page loads";
}

// Each identity here is opened by the window itself, its first load at once.
TEST_F(LauncherWeb, SwitchingIdentityReloadsThePageInTheOtherSession) {
  auto home = profiles_->Add("Home");
  ASSERT_TRUE(home.has_value());
  prefs_.profile = work_;
  const std::string page = sites_->A(WebSites::kStoragePage);
  launcher_->Open(page);
  EXPECT_EQ(session().Active(), work_) << "the preferred identity";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(launcher_->window()));
  ASSERT_TRUE(loadedAfter(0, page)) << pageURL() << " after " << loads();
  EXPECT_EQ(seen(), "|");
  // The second visit finds what the first left in this identity.
  int before = loads();
  session().page()->Reload();
  ASSERT_TRUE(loadedAfter(before, page));
  EXPECT_EQ(seen(), "left=1|yes");

  ASSERT_TRUE(TestPage::WaitUntil([&] { return windowTitle() == "Storage \u2014 Work"; })) << windowTitle();

  // Another identity: the page again, without them.
  before = loads();
  session().swap(home->ID);
  EXPECT_EQ(session().Active(), home->ID);
  ASSERT_TRUE(loadedAfter(before, page)) << pageURL() << " after " << loads() << " of " << before;
  EXPECT_EQ(seen(), "|");
  EXPECT_EQ(prefs_.profile, home->ID);
  ASSERT_TRUE(TestPage::WaitUntil([&] { return windowTitle() == "Storage \u2014 Home"; })) << windowTitle();

  // The same identity: nothing happens.
  QuickPage* same = session().page();
  session().swap(home->ID);
  EXPECT_EQ(session().page(), same);

  // The private identity starts empty every time.
  for (int i = 0; i < 2; i++) {
    before = loads();
    session().swap("incognito");
    ASSERT_TRUE(loadedAfter(before, page)) << i;
    EXPECT_EQ(seen(), "|") << i;
    ASSERT_TRUE(TestPage::WaitUntil([&] { return windowTitle() == "Storage \u2014 Private"; })) << windowTitle();
  }
  EXPECT_EQ(prefs_.profile, home->ID) << "the private identity is never remembered";
}

// The window's page opens the cookie service of the identity it opened: its store answers,
// blank first, then with what the page set.
TEST_F(LauncherWeb, TheStoreOfAnIdentityTheWindowOpenedAnswers) {
  prefs_.profile = work_;
  launcher_->Open("");
  ASSERT_EQ(session().Active(), work_);
  ASSERT_TRUE(loadedAfter(0, "about:blank"));
  auto cookies = [&]() -> std::string {
    return browsertest::OffUI([&]() -> std::string {
      auto store = sessions_->StoreOf(work_);
      if (!store) return store.error().Text();
      auto all = (*store)->List("");
      if (!all) return all.error().Text();
      std::string names;
      for (const auto& c : *all) names += c.name().toStdString() + ";";
      return names;
    });
  };
  EXPECT_EQ(cookies(), "");
  const std::string page = sites_->A(WebSites::kStoragePage);
  int before = loads();
  launcher_->Open(page);
  ASSERT_TRUE(loadedAfter(before, page));
  EXPECT_EQ(seen(), "|");
  std::string last;
  EXPECT_TRUE(TestPage::WaitUntil([&] { return (last = cookies()) == "left;"; })) << last;
}

TEST_F(LauncherWeb, DeletingTheIdentityInUseMovesTheWindowToDefault) {
  launcher_->Open("");
  session().swap(work_);
  ASSERT_EQ(session().Active(), work_);
  Session* s = &session();
  auto err = browsertest::OffUI([&] { return s->Delete(work_); });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(session().Active(), "default");
  EXPECT_FALSE(profiles_->Has(work_));
  EXPECT_TRUE(base::Is(browsertest::OffUI([&] { return s->Delete("default"); }), browser::ErrDefaultProfileKept));
}

// Clearing the identity the window shows: the view goes before the identity's profile closes
// and comes back on the emptied identity with the same page, which finds none of its cookies
// or stored items; the identity's remembered sign-ins are forgotten, another identity's kept.
TEST_F(LauncherWeb, ClearingTheIdentityInUseEmptiesItUnderTheSamePage) {
  launcher_->Profiles = nullptr;  // the launcher's own identities clear through the sessions
  auto secrets = std::shared_ptr<secret::Store>(secret::NewMemory());
  launcher_->Secrets = secrets;
  auto mine = launcher_->profiles()->Add("Mine");
  ASSERT_TRUE(mine.has_value());
  prefs_.profile = mine->ID;
  const std::string page = sites_->A(WebSites::kStoragePage);
  launcher_->Open(page);
  ASSERT_EQ(session().Active(), mine->ID);
  ASSERT_TRUE(loadedAfter(0, page));
  EXPECT_EQ(seen(), "|");
  int before = loads();
  session().page()->Reload();
  ASSERT_TRUE(loadedAfter(before, page));
  EXPECT_EQ(seen(), "left=1|yes");
  const Challenge site{.Host = "127.0.0.1", .Port = sites_->SiteA().Port(), .Protocol = "http"};
  const std::string minesKey = SecretKey(mine->ID, site);
  const std::string defaultsKey = SecretKey("default", site);
  for (const std::string& key : {minesKey, defaultsKey}) {
    ASSERT_FALSE(secrets->Set(key, R"({"user":"wend","password":"loft"})"));
  }

  before = loads();
  Session* s = &session();
  auto err = browsertest::OffUI([&] { return s->Clear(mine->ID); });
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(loadedAfter(before, page));
  EXPECT_EQ(&session(), s) << "the same window";
  EXPECT_EQ(session().Active(), mine->ID);
  EXPECT_EQ(seen(), "|");
  EXPECT_TRUE(base::Is(secrets->Get(minesKey).error(), secret::ErrNotFound));
  EXPECT_TRUE(secrets->Get(defaultsKey).has_value());
}

// The window's identity operations outlive it: a task still holding them after the window
// closed works on the identity list and touches no window.
TEST_F(LauncherWeb, IdentityOperationsStillHeldAfterTheWindowClosed) {
  launcher_->Open("");
  session().swap(work_);
  std::shared_ptr<ProfileHost> ids = session().window().Profiles;
  ASSERT_NE(ids, nullptr);
  launcher_->window()->close();
  ASSERT_TRUE(TestPage::WaitUntil([&] { return launcher_->current() == nullptr; }));
  EXPECT_EQ(ids->Active(), "default");
  auto err = browsertest::OffUI([&] { return ids->Delete(work_); });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_FALSE(profiles_->Has(work_));
  err = browsertest::OffUI([&] { return ids->Add("Later"); });
  EXPECT_FALSE(err) << err.Text();
  QCoreApplication::processEvents();
  EXPECT_EQ(launcher_->current(), nullptr);
}

// A download the page starts goes to a real node, which fetches it as the page would: with
// the page as Referer, the page's user agent and the identity's cookie.
TEST_F(LauncherWeb, APageDownloadGoesToTheNodeAsThePageWouldAskForIt) {
  std::shared_ptr<core::Core> node = openNode();
  ASSERT_NE(node, nullptr);
  launcher_->Client = node;
  prefs_.profile = work_;
  // The panel lists what the page's sniffer finds.
  const std::string sniff = sites_->A(WebSites::kSniffPage);
  launcher_->Open(sniff);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(launcher_->window()));
  ASSERT_TRUE(loadedAfter(0, sniff));
  QQuickItem* root = launcher_->window()->rootObject();
  auto listed = [&](const std::string& name) {
    for (int i = 0;; i++) {
      QQuickItem* row = findItem(root, "row" + QString::number(i));
      if (row == nullptr) return false;
      QQuickItem* n = findItem(row, "name");
      if (n != nullptr && n->isVisible() && n->property("text").toString().toStdString() == name) return true;
    }
  };
  EXPECT_TRUE(TestPage::WaitUntil([&] { return listed("clip.mp4"); }));

  const std::string page = sites_->A(WebSites::kStoragePage);
  int before = loads();
  launcher_->Open(page);
  ASSERT_TRUE(loadedAfter(before, page));
  // The page's cookie is in the identity's store before the download starts.
  ASSERT_TRUE(TestPage::WaitUntil([&] {
    return browsertest::OffUI([&] {
      auto store = sessions_->StoreOf(work_);
      auto all = store ? (*store)->List("") : base::Result<std::vector<QNetworkCookie>>{};
      return all && all->size() == 1;
    });
  }));
  const std::string agent = session().page()->UserAgent();
  ASSERT_FALSE(agent.empty());

  auto started = browsertest::OffUI([&] {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), kWebWait);
    auto r = session().page()->EvalContext(ctx, "location.href = '" + std::string(WebSites::kDownloadPath) + "'; true");
    cancel();
    return r.has_value();
  });
  ASSERT_TRUE(started);
  // The page started it by itself: it waits on the bar until the user allows it.
  ASSERT_TRUE(TestPage::WaitUntil([&] { return heldOnBar() == 1; }));
  EXPECT_TRUE(node->Tasks().empty());
  EXPECT_EQ(text("download-text"), "This site wants to download 1 file");
  click(findItem(root, "download-allow"));
  ASSERT_TRUE(TestPage::WaitUntil([&] { return findItem(root, "toast0") != nullptr; }));
  EXPECT_EQ(findItem(findItem(root, "toast0"), "text")->property("text").toString().toStdString(), "Handed to Wendloft");

  std::vector<model::Task> tasks;
  ASSERT_TRUE(TestPage::WaitUntil([&] {
    tasks = node->Tasks();
    return tasks.size() == 1 && tasks[0].Status == model::kStatusCompleted;
  })) << (tasks.empty() ? std::string("no task") : tasks[0].Status);
  EXPECT_EQ(tasks[0].Origin, "gui");
  EXPECT_TRUE(std::filesystem::exists(tasks[0].Path)) << tasks[0].Path;
  EXPECT_EQ(std::filesystem::path(tasks[0].Path).filename(), WebSites::kDownloadName);

  // The node's requests: those without the web engine's fetch metadata.
  int fromNode = 0;
  for (const auto& req : sites_->SiteA().Requests(std::string(WebSites::kDownloadPath))) {
    if (testing::FindHeader(req.headers, "Sec-Fetch-Mode")) continue;
    fromNode++;
    EXPECT_EQ(testing::FindHeader(req.headers, "Referer").value_or(""), page);
    EXPECT_EQ(testing::FindHeader(req.headers, "User-Agent").value_or(""), agent);
    EXPECT_EQ(testing::FindHeader(req.headers, "Cookie").value_or(""), "left=1");
  }
  EXPECT_GT(fromNode, 0);
  launcher_.reset();
  EXPECT_FALSE(node->Close());
}

// A page that clicks 30 download links by itself makes no task until the user allows them on
// the bar; the user's own click on a link, or key on it, makes one task at once.
TEST_F(LauncherWeb, APageMakesNoTaskOfItsOwnDownloadsUntilTheUserAllowsThem) {
  std::shared_ptr<core::Core> node = openNode();
  ASSERT_NE(node, nullptr);
  launcher_->Client = node;
  constexpr int kLinks = 30;
  std::string html = "<!doctype html><title>Files</title><body style='margin:0'>"
                     "<a id='one' download href='/files/one.bin' style='display:block;width:300px;height:40px'>one</a>"
                     "<a id='two' download href='/files/two.bin'>two</a>";
  for (int i = 0; i < kLinks; i++) {
    const std::string path = "/files/f" + std::to_string(i) + ".bin";
    sites_->SiteA().Serve(path, {.body = testing::Body::Fixed("file " + std::to_string(i))});
    html += "<a class='auto' download href='" + path + "'>f" + std::to_string(i) + "</a> ";
  }
  sites_->SiteA().Serve("/files/one.bin", {.body = testing::Body::Fixed("the one")});
  sites_->SiteA().Serve("/files/two.bin", {.body = testing::Body::Fixed("the other")});
  // One after another: the web engine lets only so many downloads of a page start at once.
  html += "<script>const links = [...document.querySelectorAll('a.auto')];"
          "(function next() { const a = links.shift(); if (a) { a.click(); setTimeout(next, 150); } })();</script></body>";
  testing::Resource page;
  page.body = testing::Body::Fixed(html);
  page.content_type = "text/html; charset=utf-8";
  sites_->SiteA().Serve("/files.html", page);
  const std::string url = sites_->A("/files.html");
  open(url);
  ASSERT_TRUE(loadedAfter(0, url));
  QQuickItem* root = launcher_->window()->rootObject();

  ASSERT_TRUE(TestPage::WaitUntil([&] { return heldOnBar() == kLinks; })) << heldOnBar();
  EXPECT_EQ(text("download-text"), "This site wants to download 30 files");
  EXPECT_TRUE(node->Tasks().empty()) << "nothing before Allow";
  click(findItem(root, "download-allow"));
  ASSERT_TRUE(TestPage::WaitUntil([&] { return node->Tasks().size() == static_cast<std::size_t>(kLinks); }))
      << node->Tasks().size();
  EXPECT_EQ(heldOnBar(), 0);

  // The user's click on a link: one task, no bar.
  QQuickItem* web = findItem(root, "web");
  ASSERT_NE(web, nullptr);
  QTest::mouseClick(launcher_->window(), Qt::LeftButton, {}, web->mapToScene(QPointF(100, 20)).toPoint());
  ASSERT_TRUE(TestPage::WaitUntil([&] { return node->Tasks().size() == static_cast<std::size_t>(kLinks) + 1; }))
      << node->Tasks().size();
  std::size_t ones = 0;
  for (const model::Task& t : node->Tasks()) ones += t.Input == sites_->A("/files/one.bin") ? 1 : 0;
  EXPECT_EQ(ones, 1u);
  EXPECT_EQ(heldOnBar(), 0);

  // A key of the user on a link of the page: one more task.
  EXPECT_EQ(eval("document.getElementById('two').focus(), document.activeElement.id"), base::Json("two"));
  QTest::keyClick(launcher_->window(), Qt::Key_Return);
  ASSERT_TRUE(TestPage::WaitUntil([&] { return node->Tasks().size() == static_cast<std::size_t>(kLinks) + 2; }))
      << node->Tasks().size() << " held " << heldOnBar();

  // Dismissed, what the page starts by itself never reaches the node.
  EXPECT_EQ(eval("document.querySelector('a.auto').click(), true"), base::Json(true));
  ASSERT_TRUE(TestPage::WaitUntil([&] { return heldOnBar() == 1; }));
  click(findItem(root, "download-dismiss"));
  ASSERT_TRUE(TestPage::WaitUntil([&] { return heldOnBar() == 0; }));
  EXPECT_EQ(node->Tasks().size(), static_cast<std::size_t>(kLinks) + 2);
  launcher_.reset();
  EXPECT_FALSE(node->Close());
}

// The chip's dialog runs its operation on a background task through the session: a new
// identity moves the window to it, and deleting it moves the window back to "default".
TEST_F(LauncherWeb, TheIdentityDialogRunsThroughTheSession) {
  launcher_->Open("");
  QQuickView* window = launcher_->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  ASSERT_TRUE(loadedAfter(0, "about:blank"));
  QQuickItem* over = window->contentItem();
  auto shown = [&](const char* key) {
    QQuickItem* i = nullptr;
    TestPage::WaitUntil([&] { return (i = findItem(over, key)) != nullptr && i->isVisible() && i->height() > 0; });
    return i;
  };
  auto click = [&](QQuickItem* i) {
    ASSERT_NE(i, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, {}, i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint());
  };
  auto choose = [&](const std::string& key) {
    click(findItem(window->rootObject(), "profile"));
    click(shown(key.c_str()));
  };

  choose("profile-add");
  QQuickItem* name = shown("profile-name");
  ASSERT_NE(name, nullptr);
  ASSERT_TRUE(TestPage::WaitUntil([&] { return name->hasActiveFocus(); }));
  for (char c : std::string("Home")) QTest::keyClick(window, c);
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(TestPage::WaitUntil([&] { return session().Active() != "default"; }));
  const std::string home = session().Active();
  EXPECT_EQ(profiles_->Label(home), "Home");
  ASSERT_TRUE(TestPage::WaitUntil([&] { return windowTitle() == "Wendloft Browser \u2014 Home"; })) << windowTitle();
  EXPECT_EQ(findItem(window->rootObject(), "profile-label")->property("text").toString(), "Home");

  choose("profile-delete");
  click(shown("profile-ok"));
  ASSERT_TRUE(TestPage::WaitUntil([&] { return !profiles_->Has(home); }));
  EXPECT_EQ(session().Active(), "default");
  ASSERT_TRUE(TestPage::WaitUntil([&] { return findItem(window->rootObject(), "toast0") != nullptr; }));
  EXPECT_EQ(findItem(findItem(window->rootObject(), "toast0"), "text")->property("text").toString().toStdString(),
            "Deleted \u201cHome\u201d");
}

}  // namespace
}  // namespace wendloft::browserwin
