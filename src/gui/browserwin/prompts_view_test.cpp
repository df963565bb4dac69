// The window's prompts and menus drawn offscreen over a stand-in page: the sign-in sheet's
// fields and remember box, the certificate warning's buttons, the pop-up bar, and the menu
// bar that Alt shows.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include <memory>
#include <string>

#include "gui/browserwin/bridge.h"
#include "gui/browserwin/fake_client.h"
#include "gui/browserwin/fakes.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "i18n/i18n.h"
#include "testing/fake_clock.h"

namespace wendloft::browserwin {
namespace {

using guitest::FindItem;
using guitest::WaitFor;

// Runs each test on a sample screen with real key and mouse events. The parameter picks the dark
// or light theme. Tests change the window either through those events or directly through b_;
// after a direct change they call redraw() so that the view reads it.
class PromptsView : public ::testing::TestWithParam<bool> {
 protected:
  void show(const char* screen) {
    i18n::SetLanguage("en");
    auto view = harness_.Load(*guitest::FindScreen(screen), GetParam());
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    b_ = qobject_cast<WindowBridge*>(view_->rootObject()->property("window").value<QObject*>());
    ASSERT_NE(b_, nullptr);
    web_ = std::dynamic_pointer_cast<fake::Web>(b_->window().Web);
    ASSERT_NE(web_, nullptr);
  }
  // The sample window belongs to the view's root, so b_ must not be used after this.
  void TearDown() override { view_.reset(); }
  // Popups sit on the window's overlay, outside the root.
  QQuickItem* item(const char* key) {
    QQuickItem* i = FindItem(view_->contentItem(), key);
    EXPECT_NE(i, nullptr) << key;
    return i;
  }
  // Clicks the middle of the item, mapped to scene coordinates because the mouse event is sent to
  // the view and not to the item.
  void click(const char* key) {
    QQuickItem* i = item(key);
    ASSERT_NE(i, nullptr);
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, i->mapToScene({i->width() / 2, i->height() / 2}).toPoint());
  }
  // The keys go to whichever item has focus, so a test focuses the field first.
  void type(const std::string& text) {
    for (char c : text) QTest::keyClick(view_.get(), c);
  }
  // A missing item counts as not shown, where item() would fail the test; this makes it fit for
  // waiting and for checking absence.
  bool shown(const char* key) {
    QQuickItem* i = FindItem(view_->contentItem(), key);
    return i != nullptr && i->isVisible();
  }

  // Declared before view_, so it is destroyed after the view it loaded.
  guitest::ScreenHarness harness_;
  std::unique_ptr<QQuickView> view_;
  WindowBridge* b_ = nullptr;
  std::shared_ptr<fake::Web> web_;
};

// Handled twice below: the first time it raises a sheet, and after signing in it is answered with
// the typed credentials.
const Challenge kSite{.Host = "h.example", .Port = 443, .Realm = "Staff", .Protocol = "https"};

TEST_P(PromptsView, TheSheetSendsWhatWasTypedAndOffersNoRememberingInAPrivateWindow) {
  show("browser-signin");
  auto auth = b_->window().Auth;
  ASSERT_TRUE(WaitFor([&] { return shown("signin-column"); }));
  // The sample submits an answer and then meets the same challenge twice: the first takes the
  // answer, the second means it was refused.
  EXPECT_TRUE(shown("signin-failed"));
  EXPECT_EQ(item("signin-realm")->property("text").toString().toStdString(), "Realm: Staff area");

  // A sheet of its own: typed into the fields, Enter in the password signs in.
  auth->Forget();
  // The identity is what makes the window private for Auth, and so what hides the remember box
  // checked below.
  auth->SetIdentity("incognito");
  (void)auth->Handle(kSite);
  b_->redraw();
  ASSERT_TRUE(WaitFor([&] { return shown("signin-column") && !shown("signin-failed"); }));
  EXPECT_FALSE(shown("signin-remember"));
  item("signin-user")->forceActiveFocus();
  // The sample left "ann" in the form. The field and the form are emptied separately, since typing
  // "ann" after a leftover would make "annann".
  item("signin-user")->setProperty("text", "");
  b_->prompts()->setUser("");
  type("ann");
  item("signin-password")->forceActiveFocus();
  type("pw");
  QTest::keyClick(view_.get(), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return !shown("signin-column"); }));
  // The same challenge now gets the submitted credentials back instead of raising another sheet.
  EXPECT_EQ(auth->Handle(kSite), (Credentials{.User = "ann", .Password = "pw"}));

  // Cancel closes it without an answer; the next sheet starts empty.
  b_->redraw();
  (void)auth->Handle({.Host = "other.example", .Protocol = "https"});
  b_->redraw();
  ASSERT_TRUE(WaitFor([&] { return shown("signin-column"); }));
  // Submitting took the form out of the window, so the name typed for the first site must not
  // appear for this one.
  EXPECT_EQ(item("signin-user")->property("text").toString().toStdString(), "");
  click("signin-cancel");
  ASSERT_TRUE(WaitFor([&] { return !shown("signin-column"); }));
  EXPECT_FALSE(auth->Sheet());
}

// Covers a fault that may be passed and one that may not, using the same page and the same Certs.
TEST_P(PromptsView, TheWarningGoesBackOrContinuesAndHasNoContinueForAFinalFault) {
  show("browser-cert");
  auto certs = b_->window().Certs;
  std::vector<std::string> retried;
  // Stands in for loading the page again, so that Continue leaves a record of the address it
  // retried.
  certs->Retry = [&retried](const std::string& u) { retried.push_back(u); };
  ASSERT_TRUE(shown("cert"));
  EXPECT_FALSE(item("page-area")->isVisible());
  // One line break means the fingerprint is laid out on two lines.
  EXPECT_EQ(item("cert-fingerprint")->property("text").toString().count('\n'), 1);
  click("cert-continue");
  EXPECT_EQ(retried, std::vector<std::string>{web_->url});
  EXPECT_FALSE(shown("cert"));
  EXPECT_TRUE(item("page-area")->isVisible());

  // A fault the engine will not pass: no Continue, and Back goes back in the page.
  (void)certs->Handle("media.example.com", web_->url, "revoked", "other", false);
  b_->redraw();
  ASSERT_TRUE(shown("cert"));
  EXPECT_FALSE(shown("cert-continue"));
  EXPECT_EQ(item("cert-note")->property("text").toString().toStdString(),
            "This fault cannot be passed over: the page stays closed.");
  // Drops the calls made so far, so that the list below holds just what Back caused. The sample
  // page has an earlier page to return to, which certBack requires before it calls GoBack.
  web_->calls.clear();
  click("cert-back");
  EXPECT_EQ(web_->calls, std::vector<std::string>{"back"});
  EXPECT_FALSE(shown("cert"));
}

// The sample holds back the ads address first and the player second, so the newest is the player.
// Allowing it also removes the bar, though the older one was never opened.
TEST_P(PromptsView, ThePopupBarOpensTheNewestHereOrDismissesThem) {
  show("browser-popup-bar");
  ASSERT_TRUE(shown("popup-bar"));
  EXPECT_EQ(item("popup-text")->property("text").toString().toStdString(), "2 pop-ups blocked");
  web_->calls.clear();
  click("popup-allow");
  EXPECT_EQ(web_->calls, std::vector<std::string>{"load https://media.example.com/player"});
  EXPECT_FALSE(shown("popup-bar"));

  (void)b_->window().Popups->Decide("https://ads.example.net/a", false);
  // The pop-up was added behind the bridge's back, so the bar shows it after this redraw. A single
  // one has a wording without a number.
  b_->redraw();
  EXPECT_EQ(item("popup-text")->property("text").toString().toStdString(), "Pop-up blocked");
  click("popup-dismiss");
  EXPECT_FALSE(shown("popup-bar"));
  EXPECT_EQ(b_->window().Popups->Blocked(), 0u);
}

TEST_P(PromptsView, TheDownloadBarHandsTheHeldDownloadsOverOrDropsThem) {
  show("browser-download-bar");
  ASSERT_TRUE(shown("download-bar"));
  EXPECT_FALSE(shown("popup-bar"));
  EXPECT_EQ(item("download-text")->property("text").toString().toStdString(), "This site wants to download 3 files");
  testing::FakeClock clock;
  auto client = std::make_shared<fake::Recorder>(clock);
  // The sample window has no client; it is given one before Allow, which hands the downloads over
  // to it.
  b_->window().Client = client;
  // Runs the work at once on this thread, so no other thread submits while the recorder is being
  // read.
  b_->window().Spawn = [](std::function<void()> fn) { fn(); };
  click("download-allow");
  ASSERT_TRUE(WaitFor([&] { return !shown("download-bar"); }));
  ASSERT_EQ(client->submitted().size(), 3u);
  EXPECT_EQ(client->submitted()[0].Input, "https://cdn.example-media.com/films/northern-lights-4k.mp4");
  // The page address kept with the held download must travel along as a request header.
  EXPECT_EQ(client->submitted()[0].Header.at("Referer"), web_->url);

  (void)b_->window().Downloads->Hold({.URL = "https://cdn.example-media.com/films/extra.zip", .Referer = web_->url});
  b_->redraw();
  ASSERT_TRUE(shown("download-bar"));
  EXPECT_EQ(item("download-text")->property("text").toString().toStdString(), "This site wants to download 1 file");
  click("download-dismiss");
  EXPECT_FALSE(shown("download-bar"));
  EXPECT_EQ(b_->window().HeldDownloads(), 0u);
  // Still the three from before: the dismissed download was dropped and not submitted.
  EXPECT_EQ(client->submitted().size(), 3u);
}

TEST_P(PromptsView, AltShowsTheMenuBarWhoseItemsRun) {
  show("browser-window");
  std::vector<std::string> ran;
  // Two items get actions here, each noting its name, so ran shows which ran and in what order.
  b_->prompts()->setMenu(menuBar({.Reload = [&ran] { ran.push_back("reload"); },
                                  .TogglePanel = [&ran] { ran.push_back("panel"); }}));
  AltWatch alt([p = b_->prompts()] { p->toggleMenu(); });
  view_->installEventFilter(&alt);
  EXPECT_FALSE(shown("menu-bar"));
  // Alt with another key is an accelerator, not the menu bar.
  QTest::keyPress(view_.get(), Qt::Key_Alt, Qt::AltModifier);
  // This key clears the watcher's mark, so the release of Alt that follows leaves the bar hidden.
  QTest::keyClick(view_.get(), Qt::Key_Left, Qt::AltModifier);
  QTest::keyRelease(view_.get(), Qt::Key_Alt);
  EXPECT_FALSE(shown("menu-bar"));
  // A press and release with nothing between, which is the case that toggles the bar.
  QTest::keyClick(view_.get(), Qt::Key_Alt);
  ASSERT_TRUE(shown("menu-bar"));
  EXPECT_NE(FindItem(item("menu-bar"), "menu-file"), nullptr);
  EXPECT_NE(FindItem(item("menu-bar"), "menu-edit"), nullptr);
  click("menu-view");
  ASSERT_TRUE(WaitFor([&] { return shown("menu-reload") && shown("menu-panel"); }));
  // Positions count from zero, so this is the seventh row of the third menu, here the panel item.
  // It goes through the bridge directly, without a click on the row.
  b_->prompts()->runMenu(2, 6);
  EXPECT_EQ(ran, std::vector<std::string>{"panel"});
  // The accelerator works with the bar hidden.
  QTest::keyClick(view_.get(), Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return !shown("menu-reload"); }));
  EXPECT_FALSE(shown("menu-bar")) << "a closed menu hides the bar";
  QTest::keyClick(view_.get(), Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(ran, (std::vector<std::string>{"panel", "reload"}));
  // The watcher ends with this scope while the view lives on until TearDown, so it is taken off
  // first.
  view_->removeEventFilter(&alt);
}

// Runs the whole suite twice, and names the runs so that a failure tells which theme it came from.
INSTANTIATE_TEST_SUITE_P(Themes, PromptsView, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace wendloft::browserwin
