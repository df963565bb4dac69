// The browser window's page hooks for real: the window on an X server over the fixture's
// loopback sites, its sign-in sheet, certificate warning, pop-up bar, refused navigations and
// permissions, the page's own save after the node refused a download, and the menus.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QWebEngineDownloadRequest>
#include <QtQml/qqmlextensionplugin.h>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/capture.h"
#include "browser/sessions.h"
#include "browser/testing/web_page.h"
#include "browser/testing/web_sites.h"
#include "gui/browserwin/fake_client.h"
#include "gui/browserwin/fakes.h"
#include "gui/browserwin/launcher.h"
#include "gui/browserwin/session.h"
#include "gui/browserwin/window_web_fixture.h"
#include "gui/theme/theme_bridge.h"
#include "i18n/i18n.h"
#include "testing/deadline.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

Q_IMPORT_QML_PLUGIN(Wendloft_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_BrowserWindowPlugin)

namespace wendloft::browserwin {

// Every download the identity's web session reports, handed to a function.
class DownloadWatch final : public QObject {
  Q_OBJECT

 public:
  explicit DownloadWatch(std::function<void(QWebEngineDownloadRequest*)> fn) : fn_(std::move(fn)) {}
  Q_INVOKABLE void download(QObject* d) {
    if (auto* r = qobject_cast<QWebEngineDownloadRequest*>(d)) fn_(r);
  }

 private:
  std::function<void(QWebEngineDownloadRequest*)> fn_;
};

namespace {

using browsertest::kWebWait;
using browsertest::TestPage;
using browsertest::WebSites;

// A page of site A whose requests for its path are counted with their Authorization header.
struct Counted {
  std::mutex mu;
  std::vector<std::string> auths;  // "" for none
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return auths;
  }
};

class GuardWeb : public WindowWebTest {
 protected:
  void SetUp() override {
    WindowWebTest::SetUp();
    secrets_ = std::shared_ptr<secret::Store>(secret::NewMemory());
    launcher_->Secrets = secrets_;
  }

  QQuickItem* root() { return launcher_->window()->rootObject(); }
  // Popups sit on the window's overlay, outside the root.
  QQuickItem* item(const char* key) { return findItem(launcher_->window()->contentItem(), key); }
  bool shown(const char* key) {
    QQuickItem* i = item(key);
    return i != nullptr && i->isVisible();
  }
  PromptsBridge& prompts() { return *session().bridge()->prompts(); }
  std::string title() { return evalText("document.title"); }
  // Types into the item of the key and presses Enter there.
  void typeInto(const char* key, const std::string& text, bool enter) {
    QQuickItem* field = item(key);
    ASSERT_NE(field, nullptr) << key;
    field->forceActiveFocus();
    for (char c : text) QTest::keyClick(launcher_->window(), c);
    if (enter) QTest::keyClick(launcher_->window(), Qt::Key_Return);
  }
  // Serves a page at the path of site A that counts its requests' sign-ins.
  std::string authPage(Counted& counted) {
    const std::string path = "/auth/counted.html";
    sites_->SiteA().Handle(path, [&counted](const ::wendloft::testing::Request& req) {
      const std::string got = ::wendloft::testing::FindHeader(req.headers, "Authorization").value_or("");
      {
        std::lock_guard lock(counted.mu);
        counted.auths.push_back(got);
      }
      if (got == "Basic d2VuZDpsb2Z0")  // wend:loft
        return ::wendloft::testing::Reply{200, {{"Content-Type", "text/html; charset=utf-8"}},
                                          "<!doctype html><title>Private</title><p>Signed in</p>"};
      return ::wendloft::testing::Reply{
          401, {{"WWW-Authenticate", "Basic realm=\"Staff\""}, {"Content-Type", "text/html; charset=utf-8"}},
          "<!doctype html><title>Refused</title>"};
    });
    return sites_->A(path);
  }
  void serve(const std::string& path, const std::string& html) {
    sites_->SiteA().Handle(path, [html](const ::wendloft::testing::Request&) {
      return ::wendloft::testing::Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, html};
    });
  }

  std::shared_ptr<secret::Store> secrets_;
};

TEST_F(GuardWeb, ASignInIsAskedForOnceAnsweredAndRememberedOnlyWhereItBelongs) {
  Counted counted;
  const std::string page = authPage(counted);
  open(page);
  // Shown once the window has redrawn.
  ASSERT_TRUE(TestPage::WaitUntil([&] { return prompts().signInShown() && shown("signin-column"); }));
  EXPECT_EQ(prompts().signInRealm().toStdString(), "Staff");
  EXPECT_FALSE(prompts().signInFailed());
  EXPECT_TRUE(item("signin-remember")->isVisible());

  // A wrong answer, remembered: refused at once, forgotten, and the failure line.
  prompts().setRemember(true);
  typeInto("signin-user", "wend", false);
  typeInto("signin-password", "wrong", true);
  ASSERT_TRUE(TestPage::WaitUntil(
      [&] { return prompts().signInShown() && prompts().signInFailed() && shown("signin-failed"); }));
  const std::string key = "browser/auth/default/" + std::string("http://") + page.substr(7, page.find('/', 7) - 7);
  EXPECT_FALSE(secrets_->Get(key).has_value()) << key;
  EXPECT_EQ(item("signin-user")->property("text").toString().toStdString(), "") << "a new sheet, empty fields";

  // The right one, remembered: the page opens; the server got it exactly once.
  prompts().setRemember(true);
  typeInto("signin-user", "wend", false);
  typeInto("signin-password", "loft", true);
  ASSERT_TRUE(TestPage::WaitUntil([&] { return title() == "Private"; }));
  auto seen = counted.seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "Basic d2VuZDpsb2Z0"), 1) << seen.size();
  EXPECT_EQ(secrets_->Get(key).value_or(""), R"({"user":"wend","password":"loft"})");
  EXPECT_FALSE(prompts().signInShown());

  // A private window neither uses it nor offers to remember.
  session().swap("incognito");
  ASSERT_TRUE(TestPage::WaitUntil([&] { return prompts().signInShown() && shown("signin-column"); }));
  EXPECT_FALSE(item("signin-remember")->isVisible());
  prompts().cancelSignIn();

  // Back in "default", another visit signs in silently with the remembered one.
  session().swap("default");
  ASSERT_TRUE(TestPage::WaitUntil([&] { return title() == "Private"; }));
  EXPECT_FALSE(prompts().signInShown());
}

TEST_F(GuardWeb, AnUntrustedCertificateOfThePagesHostWarnsUntilTheUserContinues) {
  const std::string page = sites_->Secure(WebSites::kSecurePage);
  open(page);
  ASSERT_TRUE(TestPage::WaitUntil([&] { return prompts().certShown() && shown("cert"); }));
  EXPECT_FALSE(item("web")->isVisible()) << "the warning stands in place of the page";
  EXPECT_EQ(prompts().certHost().toStdString(), "127.0.0.1");
  EXPECT_FALSE(prompts().certError().isEmpty());
  const QStringList lines = prompts().certFingerprint().split('\n');
  ASSERT_EQ(lines.size(), 2);
  for (const QString& l : lines) EXPECT_EQ(l.split(' ').size(), 16) << l.toStdString();
  EXPECT_TRUE(item("cert-continue")->isVisible());

  prompts().certContinue();
  ASSERT_TRUE(TestPage::WaitUntil([&] { return title() == "Secure"; }));
  EXPECT_FALSE(prompts().certShown());

  // Another identity: the same certificate warns again.
  auto work = profiles_->Add("Work");
  ASSERT_TRUE(work.has_value());
  session().swap(work->ID);
  ASSERT_TRUE(TestPage::WaitUntil([&] { return prompts().certShown(); }));

  // Back to Safety on a first page only removes the warning; a faulty image of another
  // host on a sound page shows nothing.
  prompts().certBack();
  EXPECT_FALSE(prompts().certShown());
  serve("/with-image.html", "<!doctype html><title>Pictures</title><img src=\"" +
                                sites_->Secure("/missing.png") + "\" onerror=\"document.title='no image'\">");
  launcher_->Open(sites_->Named(WebSites::kAllowedName, "/with-image.html"));
  ASSERT_TRUE(TestPage::WaitUntil([&] { return title() == "no image"; }));
  EXPECT_FALSE(prompts().certShown());
}

TEST_F(GuardWeb, PopupsAreHeldNavigationsOutsideTheWebAndPermissionsRefused) {
  const std::string first = sites_->A("/first.html"), second = sites_->A("/second.html");
  serve("/first.html", "<!doctype html><title>First</title>");
  serve("/second.html", "<!doctype html><title>Second</title>");
  serve("/two-popups.html",
        "<!doctype html><title>Two</title><script>window.addEventListener('load', function () {"
        " window.open('" + first + "'); window.open('" + second + "'); });</script>");
  const std::string page = sites_->A("/two-popups.html");
  open(page);
  ASSERT_TRUE(TestPage::WaitUntil([&] { return prompts().popups() == 2 && shown("popup-bar"); }));
  EXPECT_EQ(findItem(item("popup-bar"), "popup-text")->property("text").toString().toStdString(), "2 pop-ups blocked");
  EXPECT_EQ(pageURL(), page) << "no pop-up opened anywhere";
  int before = loads();
  prompts().allowPopup();
  ASSERT_TRUE(loadedAfter(before, second)) << pageURL();
  EXPECT_EQ(prompts().popups(), 0);
  EXPECT_FALSE(item("popup-bar")->isVisible());

  // The page cannot leave the web.
  for (const char* to : {"file:///etc/hosts", "data:text/html,<title>data</title>"}) {
    eval(std::string("location.href = '") + to + "'; true");
    TestPage::WaitUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(pageURL(), second) << to;
    EXPECT_EQ(title(), "Second") << to;
  }

  // Notifications are refused, on a site and on the blank page.
  before = loads();
  launcher_->Open(sites_->A(WebSites::kAskingPage));
  ASSERT_TRUE(TestPage::WaitUntil([&] {
    auto a = eval("window.asked || ''");
    return a.is_string() && !a.get<std::string>().empty();
  }));
  auto asked = base::Json::parse(eval("window.asked").get<std::string>());
  EXPECT_EQ(asked["notifications"], "denied");
  before = loads();
  session().blank();
  ASSERT_TRUE(loadedAfter(before, "about:blank"));
  eval("window.asked = ''; (window.Notification ? Notification.requestPermission() : Promise.resolve('denied'))"
       ".then(function (p) { window.asked = p; }); true");
  ASSERT_TRUE(TestPage::WaitUntil([&] {
    auto a = eval("window.asked || ''");
    return a.is_string() && !a.get<std::string>().empty();
  }));
  EXPECT_EQ(eval("window.asked"), "denied");
}

// The session's capture hands page downloads to the node; one the node refused is saved by
// the web view once, and the next download of that URL goes to the node again.
TEST_F(GuardWeb, ADownloadTheNodeRefusedIsSavedByThePageOnce) {
  const std::string page = sites_->A(WebSites::kPopupTarget);
  open(page);
  ASSERT_TRUE(loadedAfter(0, page));
  const std::string url = sites_->A(WebSites::kDownloadPath);
  testing::FakeClock clock;
  auto node = std::make_shared<fake::Recorder>(clock);
  node->refuse = {url};
  // The capture takes the node client when the view is made: a view made anew takes this one.
  session().window().Client = node;
  int before = loads();
  session().swap(std::string(browser::kIncognito));
  ASSERT_TRUE(loadedAfter(before, page));
  before = loads();
  session().swap(std::string(browser::kDefaultProfile));
  ASSERT_TRUE(loadedAfter(before, page));
  QQuickWebEngineProfile* profile = sessions_->ProfileForPage("default");
  profile->setDownloadPath(QString::fromStdString(dir_->Join("saved").string()));
  // Every download the view reports, after the session's capture has taken or kept it.
  std::vector<std::string> seen;  // UI thread
  DownloadWatch watch([&seen](QWebEngineDownloadRequest* d) {
    seen.push_back(d->state() == QWebEngineDownloadRequest::DownloadCancelled ? "taken" : "saved");
  });
  QQmlComponent component(engine_.get());
  component.setData("import QtQuick\nConnections { property QtObject watch\n"
                    " function onDownloadRequested(d) { watch.download(d) } }",
                    QUrl("qrc:/test/downloads.qml"));
  std::unique_ptr<QObject> conn(component.beginCreate(engine_->rootContext()));
  ASSERT_NE(conn, nullptr) << component.errorString().toStdString();
  conn->setProperty("watch", QVariant::fromValue<QObject*>(&watch));
  conn->setProperty("target", QVariant::fromValue<QObject*>(profile));
  component.completeCreate();

  // The user clicks a link to it.
  eval("(function () { var a = document.createElement('a'); a.href = '" + url + "'; a.textContent = 'get';"
       " a.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:40px;display:block';"
       " document.body.appendChild(a); return true; })()");
  QQuickItem* web = item("web");
  ASSERT_NE(web, nullptr);
  auto click = [&] { QTest::mouseClick(launcher_->window(), Qt::LeftButton, {}, web->mapToScene(QPointF(100, 20)).toPoint()); };
  click();
  ASSERT_TRUE(TestPage::WaitUntil([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"taken", "saved"}));
  EXPECT_EQ(node->submitted().size(), 1u);
  node->refuse.clear();
  click();
  ASSERT_TRUE(TestPage::WaitUntil([&] { return seen.size() >= 3 && node->submitted().size() >= 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"taken", "saved", "taken"})) << "the next download goes to the node again";
  EXPECT_EQ(node->submitted().size(), 2u);
}

// The accelerators work while the page has the focus.
TEST_F(GuardWeb, CtrlLFocusesTheAddressAndTheContextMenuEndsWithTheEntriesToTheNode) {
  std::vector<std::string> sent;
  const std::string file = sites_->A("/files/report.zip");
  serve("/links.html", "<!doctype html><title>Links</title><body style='margin:0'>"
                       "<a id='f' href='" + file + "' style='display:block;width:300px;height:40px'>report</a>"
                       "<input id='t' style='display:block;width:300px;height:40px'></body>");
  const std::string page = sites_->A("/links.html");
  open(page);
  session().Download = [&sent](const std::string& kind, const std::string& url) { sent.push_back(kind + " " + url); };
  ASSERT_TRUE(TestPage::WaitUntil([&] { return title() == "Links"; }));
  QQuickItem* web = item("web");
  ASSERT_NE(web, nullptr);

  // The page has the focus; Ctrl+L moves it to the address field.
  web->forceActiveFocus();
  QTest::mouseClick(launcher_->window(), Qt::LeftButton, {}, web->mapToScene(QPointF(150, 120)).toPoint());
  QTest::keyClick(launcher_->window(), Qt::Key_L, Qt::ControlModifier);
  ASSERT_TRUE(TestPage::WaitUntil([&] { return item("address")->hasActiveFocus(); }));

  // A right click on the file link: the view's entries, a separator, ours.
  std::vector<std::string> ids;
  QObject::connect(&prompts(), &PromptsBridge::contextRequested, &prompts(), [&ids](const QVariantList& items, double, double) {
    ids.clear();
    for (const QVariant& v : items) ids.push_back(v.toMap().value("id").toString().toStdString());
  });
  QTest::mouseClick(launcher_->window(), Qt::RightButton, {}, web->mapToScene(QPointF(100, 20)).toPoint());
  ASSERT_TRUE(TestPage::WaitUntil([&] { return !ids.empty(); }));
  const std::vector<std::string> want = {"openLink", "copyLink", "", "wendloft.link", "wendloft.page"};
  EXPECT_EQ(ids, want);
  // A person sees the menu over the page.
  if (const char* out = std::getenv("WL_SCREENS_DIR")) {
    TestPage::WaitUntil([] { return false; }, std::chrono::milliseconds(300));
    QDir().mkpath(out);
    EXPECT_TRUE(launcher_->window()->grabWindow().save(QString::fromUtf8(out) + "/browser-context-menu.png"));
  }
  prompts().runContext(3);
  EXPECT_EQ(sent, std::vector<std::string>{"link " + file});

  // In a text field: the view's edit entries and nothing of ours.
  if (QObject* open = root()->findChild<QObject*>("context-menu")) QMetaObject::invokeMethod(open, "close");
  ids.clear();
  QTest::mouseClick(launcher_->window(), Qt::RightButton, {}, web->mapToScene(QPointF(100, 60)).toPoint());
  ASSERT_TRUE(TestPage::WaitUntil([&] { return !ids.empty(); }));
  for (const std::string& id : ids) EXPECT_FALSE(id.starts_with("wendloft.")) << id;
  EXPECT_NE(std::find(ids.begin(), ids.end(), "paste"), ids.end());

  // Ctrl+W closes the window. Its keys go one by one, and only while the window is there: the
  // press may take it away before the release comes.
  if (QObject* open = root()->findChild<QObject*>("context-menu")) QMetaObject::invokeMethod(open, "close");
  QPointer<QQuickView> window(launcher_->window());
  auto key = [&window](bool press, Qt::Key code, Qt::KeyboardModifiers mods) {
    if (window) QTest::simulateEvent(window.data(), press, code, mods, QString(), false);
  };
  key(true, Qt::Key_Control, Qt::ControlModifier);
  key(true, Qt::Key_W, Qt::ControlModifier);
  key(false, Qt::Key_W, Qt::ControlModifier);
  key(false, Qt::Key_Control, Qt::NoModifier);
  EXPECT_TRUE(TestPage::WaitUntil([&] { return launcher_->current() == nullptr && window.isNull(); }));
}

}  // namespace
}  // namespace wendloft::browserwin

#include "guard_web_test.moc"
