// The resource panel drawn offscreen beside a stand-in page, over scripted snapshots: its
// rows, filter, ticks, footer, empty state and page hint, found by key and driven with
// QTest, with sends going to a recording client around the demo client; and the identity
// chip, its menu and its dialog over the kit's identity list.
#include <gtest/gtest.h>

#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "gui/browserwin/bridge.h"
#include "gui/browserwin/fake_client.h"
#include "gui/browserwin/fakes.h"
#include "gui/browserwin/identity_samples.h"
#include "gui/browserwin/panel_samples.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "i18n/i18n.h"

namespace wendloft::browserwin {
namespace {

using guitest::FindItem;
using guitest::WaitFor;

// The first video of PanelSnapshot(), one of the two resources ShowPanel() ticks. It must match
// the sample's address to the letter, as the recorded submissions are compared with it.
constexpr const char* k1080 = "https://cdn.example-media.com/films/northern-lights-1080p.mp4";

// Each test calls load() before the other helpers, which reach the window through what it sets.
// Clicks and keys go through the real view, while w() gives the state behind it, so a test can
// compare both sides of one action.
class PanelView : public ::testing::Test {
 protected:
  // Returns void because GoogleTest's fatal assertions need it. The recorder and the jar replace
  // the window's own client and cookies after the screen is up, so only sends made from here on
  // are recorded.
  void load(const char* screen) {
    i18n::SetLanguage("en");
    auto view = harness_.Load(*guitest::FindScreen(screen), false);
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    // QTest's clicks and keys are delivered to this window, so it has to be on screen before a
    // test sends one.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    // The screen's root item carries the bridge in its "window" property; the cast gives null if
    // another type is there, which the next line turns into a failure.
    b_ = qobject_cast<WindowBridge*>(root()->property("window").value<QObject*>());
    ASSERT_NE(b_, nullptr);
    client_ = std::make_shared<fake::Recorder>(*harness_.clock());
    w().Client = client_;
    w().Cookies = std::make_shared<fake::Jar>();
    host_ = static_cast<fake::Host*>(w().Host);
  }
  // Members are destroyed in reverse order, so without this the view would outlive client_, which
  // is declared after it.
  void TearDown() override { view_.reset(); }

  Window& w() { return b_->window(); }
  QQuickItem* root() { return view_->rootObject(); }
  // A null parent means the whole screen. A missing key fails the test but lets it run on, so the
  // null result has to be checked before it is used.
  QQuickItem* item(const QString& key, QQuickItem* under = nullptr) {
    QQuickItem* i = FindItem(under ? under : root(), key);
    EXPECT_NE(i, nullptr) << key.toStdString();
    return i;
  }
  // A property of the item of a key; none when there is no such item (which fails the test).
  QVariant prop(const QString& key, const char* name, QQuickItem* under = nullptr) {
    QQuickItem* i = item(key, under);
    return i ? i->property(name) : QVariant();
  }
  // Qt reports an item under a hidden parent as not visible, so this is what the user sees. The
  // item must exist all the same: a missing key reads as false but also fails the test.
  bool shown(const QString& key, QQuickItem* under = nullptr) { return prop(key, "visible", under).toBool(); }
  // A missing item gives "?" and not an empty string, so it can't pass for a text expected to be
  // empty.
  std::string text(const QString& key, QQuickItem* under = nullptr) {
    QQuickItem* i = item(key, under);
    return i ? i->property("text").toString().toStdString() : std::string("?");
  }
  // Clicks the middle of an item once it is shown, laid out and drawn: what has just appeared
  // (a menu's entries, the filter's clear button) takes its place in the window's next layout.
  void click(QQuickItem* i) {
    ASSERT_NE(i, nullptr);
    // Waiting and drawing run the event loop, in which the list may destroy the item; the guarded
    // pointer then turns null where a plain one would dangle.
    QPointer<QQuickItem> at(i);
    ASSERT_TRUE(WaitFor([&] { return at && at->isVisible() && at->width() > 0 && at->height() > 0; }))
        << i->objectName().toStdString();
    guitest::ScreenHarness::Grab(*view_);
    ASSERT_TRUE(at) << "gone before the click";
    // Scene coordinates are the window's own: an item of 40 by 20 at (100, 50) is clicked at (120,
    // 60).
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, at->mapToScene(QPointF(at->width() / 2, at->height() / 2)).toPoint());
  }
  // Key events go to the item with the focus, so the click comes first and the focus is waited
  // for. The characters are added to whatever the filter already holds.
  void type(const std::string& s) {
    click(item("filter"));
    ASSERT_TRUE(WaitFor([&] {
      // FindItem and not item(), which would record a failure on each poll that finds nothing.
      QQuickItem* f = FindItem(root(), "filter");
      return f != nullptr && f->hasActiveFocus();
    }));
    for (char c : s) QTest::keyClick(view_.get(), c);
  }
  // Puts the snapshot straight into the window, without a page event, and redraws so that the
  // bridge's readers ask again. Tests read texts right after it but wait for sizes, which come
  // with a layout.
  void snapshot(browser::Snapshot s) {
    w().SetSnapshot(std::move(s));
    b_->redraw();
  }
  // The rows as shown: "#Kind n" for a title, the name (with " [Link]" for a weak link and
  // " [x]" when ticked) for a resource.
  std::vector<std::string> rows() {
    // Rows are keyed "row0", "row1" and so on without gaps, so the first missing key ends the
    // list. Only rows the list has made at that moment can be found.
    std::vector<std::string> out;
    for (int i = 0;; i++) {
      QQuickItem* r = FindItem(root(), "row" + QString::number(i));
      if (r == nullptr) break;
      QQuickItem* kind = FindItem(r, "kind");
      // A visible "kind" marks a title row; its name, weak mark and tick box are then not read.
      if (kind != nullptr && kind->isVisible()) {
        out.push_back("#" + kind->property("text").toString().toStdString() + " " + text("count", r));
        continue;
      }
      std::string line = text("name", r);
      if (shown("weak", r)) line += " [Link]";
      if (prop("on", "checked", r).toBool()) line += " [x]";
      out.push_back(line);
    }
    return out;
  }
  // Waits until the list shows these rows: the list drops and makes rows in its next layout.
  ::testing::AssertionResult rowsBecome(const std::vector<std::string>& want) {
    // The rows are read once more for the message, so it shows the state after the time ran out.
    if (WaitFor([&] { return rows() == want; })) return ::testing::AssertionSuccess();
    std::string got;
    for (const std::string& r : rows()) got += "\n  " + r;
    return ::testing::AssertionFailure() << "rows shown:" << got;
  }
  // An index past the end gives a text that no row has, so the comparison fails with a readable
  // value instead of reading out of range.
  std::string row(std::size_t i) {
    auto r = rows();
    return i < r.size() ? r[i] : std::string("(none)");
  }
  // The resource row of a name.
  QQuickItem* rowOf(const std::string& name) {
    // The first match wins. Title rows are passed over, since a name counts only while it is
    // visible, and null comes back when the rows run out.
    for (int i = 0;; i++) {
      QQuickItem* r = FindItem(root(), "row" + QString::number(i));
      if (r == nullptr) return nullptr;
      QQuickItem* n = FindItem(r, "name");
      if (n != nullptr && n->isVisible() && n->property("text").toString().toStdString() == name) return r;
    }
  }
  // Reads the control's own "disabled" property, not Qt's enabled state, which the menu entries of
  // IdentityView are asked for.
  bool disabled(const char* key) { return prop(key, "disabled").toBool(); }
  // Toasts in the order of their keys, up to the first missing one, so back() is the one with the
  // highest number.
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (int i = 0;; i++) {
      QQuickItem* t = FindItem(root(), "toast" + QString::number(i));
      if (t == nullptr) return out;
      out.push_back(text("text", t));
    }
  }

  // Declared before the view, so it is destroyed after it.
  guitest::ScreenHarness harness_;
  std::unique_ptr<QQuickView> view_;
  // Taken from the loaded screen and not owned here, like host_; neither may be used once the view
  // is gone.
  WindowBridge* b_ = nullptr;
  std::shared_ptr<fake::Recorder> client_;
  fake::Host* host_ = nullptr;
};

TEST_F(PanelView, AnEmptySnapshotShowsTheEmptyStateAndNothingElse) {
  load("browser-panel-empty");
  EXPECT_TRUE(shown("empty"));
  EXPECT_EQ(text("empty-title"), "No resources found yet");
  EXPECT_EQ(text("empty-body"), i18n::T("browser.empty.body"));
  // The text has to take up room too: an item can be visible with the right text and still be laid
  // out with no height.
  EXPECT_TRUE(WaitFor([&] { return prop("empty-body", "height").toReal() > 0; }));
  EXPECT_EQ(text("found"), "");
  EXPECT_FALSE(shown("footer"));
  EXPECT_FALSE(shown("resources"));

  // Resources come: the list and the footer, laid out across the panel.
  snapshot(PanelSnapshot());
  EXPECT_FALSE(shown("empty"));
  EXPECT_EQ(text("found"), "7 found") << "the embedded page is not counted";
  ASSERT_TRUE(shown("footer"));
  // The footer was hidden until now, so its width comes only with the next layout.
  EXPECT_TRUE(WaitFor([&] { return prop("footer", "width").toReal() > 300; })) << prop("footer", "width").toReal();
  QQuickItem* found = item("found");
  QQuickItem* title = item("title");
  ASSERT_TRUE(found != nullptr && title != nullptr);
  // The count must stand well to the right of the title, which fails if the header's items
  // collapse onto each other.
  EXPECT_GT(found->mapToScene({0, 0}).x(), title->mapToScene({0, 0}).x() + 100);
}

TEST_F(PanelView, WeakLinksComeLastAndSelectAllLeavesThemOut) {
  load("browser-panel");
  // Ten rows: three titles and seven resources. The trailer is second in the snapshot but last
  // among the videos, as it is the weak one, and the image without a name goes by its host.
  const std::vector<std::string> shown = {"#Video 3",
                                          "northern-lights-1080p.mp4 [x]",
                                          "northern-lights-720p.webm",
                                          "northern-lights.mp4 [Link]",
                                          "#Images 3",
                                          "northern-lights.jpg [x]",
                                          "aurora-over-the-fjord.webp",
                                          "img.example-media.com",
                                          "#Streams 1",
                                          "master.m3u8"};
  EXPECT_TRUE(rowsBecome(shown));
  EXPECT_EQ(text("download"), "Download Selected (2)");

  click(item("none"));
  EXPECT_TRUE(w().selected().empty());
  EXPECT_TRUE(disabled("none"));
  EXPECT_TRUE(disabled("download"));
  EXPECT_EQ(text("download"), "Download Selected (0)");

  // Seven resources are listed and one of them is weak, so six get ticked.
  click(item("all"));
  EXPECT_EQ(text("download"), "Download Selected (6)");
  EXPECT_FALSE(w().selected().contains("https://media.example.com/trailers/northern-lights.mp4"));
  // A weak link can be ticked by hand.
  click(item("on", rowOf("northern-lights.mp4")));
  EXPECT_EQ(text("download"), "Download Selected (7)");
  click(item("on", rowOf("northern-lights.mp4")));
  EXPECT_EQ(text("download"), "Download Selected (6)");
}

TEST_F(PanelView, TheFilterKeepsWhatHoldsEveryWord) {
  load("browser-panel");
  // Case doesn't matter, and each word may match anywhere in the address. The 1080p file has both
  // words; the trailer has "mp4" but not "cdn", and the 720p file has "cdn" but not "mp4".
  type("mp4 CDN");
  EXPECT_TRUE(rowsBecome({"#Video 1", "northern-lights-1080p.mp4 [x]"}));
  // The header counts what the page offers, whatever the filter hides; the button counts only
  // ticked rows that are showing.
  EXPECT_EQ(text("found"), "7 found");
  EXPECT_EQ(text("download"), "Download Selected (1)") << "the hidden poster's tick is not counted";

  click(item("filter-clear"));
  EXPECT_EQ(w().filter, "");
  EXPECT_FALSE(shown("filter-clear"));
  EXPECT_TRUE(WaitFor([&] { return rows().size() == 10u; })) << rows().size();

  // The filter is empty again at this point, so the typed text is the whole filter. No match uses
  // the empty state's items with another title and no body.
  type("zzz");
  EXPECT_EQ(text("empty-title"), "Nothing matches \u201czzz\u201d");
  EXPECT_EQ(text("empty-body"), "");
  EXPECT_FALSE(shown("footer"));
  EXPECT_EQ(text("found"), "7 found");

  // Set directly, since blanks hold no word to look for and must therefore bring back all ten
  // rows.
  w().filter = "   ";
  b_->redraw();
  EXPECT_TRUE(WaitFor([&] { return rows().size() == 10u; })) << "blanks filter nothing";
}

TEST_F(PanelView, AHiddenTickIsNeitherCountedNorSentAndClearTakesItToo) {
  load("browser-panel");
  type("mp4");
  // Both MP4 videos stay. The poster's tick is now out of sight but still in selected(), which the
  // next steps rely on.
  EXPECT_TRUE(rowsBecome({"#Video 2", "northern-lights-1080p.mp4 [x]", "northern-lights.mp4 [Link]"}));
  EXPECT_EQ(text("download"), "Download Selected (1)");
  click(item("download"));
  ASSERT_EQ(client_->submitted().size(), 1u);
  EXPECT_EQ(client_->submitted()[0].Input, k1080);
  // Both the sent video and the hidden poster are still ticked, though only the video was
  // submitted.
  EXPECT_EQ(w().selected().size(), 2u) << "ticks stay after sending";

  // The toast's button shows the Downloads page.
  ASSERT_TRUE(WaitFor([&] { return toasts() == std::vector<std::string>{"Handed to Wendloft"}; }));
  QQuickItem* toast = item("toast0");
  ASSERT_NE(toast, nullptr);
  QQuickItem* action = item("action", toast);
  ASSERT_TRUE(action != nullptr && action->isVisible());
  EXPECT_EQ(text("action-text", action), "View");
  // Using the action also dismisses the toast, which the wait below checks.
  click(action);
  EXPECT_EQ(host_->calls, std::vector<std::string>{"downloads"});
  ASSERT_TRUE(WaitFor([&] { return toasts().empty(); }));

  click(item("none"));
  EXPECT_TRUE(w().selected().empty()) << "the hidden poster's tick goes too";
  click(item("filter-clear"));
  // With the filter gone, row 5 is the first image: title, three videos, title, poster. The
  // missing " [x]" proves that its tick was dropped while it was hidden.
  EXPECT_TRUE(WaitFor([&] { return row(5) == "northern-lights.jpg"; })) << row(5);
}

TEST_F(PanelView, TicksLastWhileThePageStays) {
  load("browser-panel");
  browser::Snapshot again = PanelSnapshot();
  // A later snapshot of the same address, as when a page goes on loading; the added archive must
  // not disturb the ticks.
  again.Seq++;
  again.Resources.push_back({.URL = "https://cdn.example-media.com/films/extras.zip", .Kind = "archive", .Name = "extras.zip"});
  snapshot(again);
  EXPECT_EQ(text("download"), "Download Selected (2)");
  EXPECT_EQ(row(1), "northern-lights-1080p.mp4 [x]");

  // The resources are the same as before, so only the changed page address can be what drops the
  // ticks.
  browser::Snapshot other = PanelSnapshot();
  other.PageURL = "https://media.example.com/films/midnight-sun";
  snapshot(other);
  EXPECT_TRUE(w().selected().empty());
  EXPECT_EQ(row(1), "northern-lights-1080p.mp4");
  EXPECT_TRUE(disabled("download"));
}

TEST_F(PanelView, ARowDownloadsOrCopiesItsResource) {
  load("browser-panel");
  // 250880 bytes are exactly 245 times 1024.
  EXPECT_EQ(text("note", rowOf("northern-lights.jpg")), "img.example-media.com \u00b7 245 KB");
  // Its size is 0, which is left out of the note, so the host stands alone there and also serves
  // as the row's name.
  EXPECT_EQ(text("note", rowOf("img.example-media.com")), "img.example-media.com") << "no name: the host, twice";

  click(item("dl", rowOf("master.m3u8")));
  ASSERT_EQ(client_->submitted().size(), 1u);
  EXPECT_EQ(client_->submitted()[0].Input, "https://stream.example-media.com/live/northern-lights/master.m3u8");
  // The row's kind decides the handler: a stream is not sent as a plain file.
  EXPECT_EQ(client_->submitted()[0].Handler, "builtin/stream");

  click(item("copy", rowOf("aurora-over-the-fjord.webp")));
  EXPECT_EQ(host_->calls.back(), "copy https://img.example-media.com/stills/aurora-over-the-fjord.webp");
  // The toast of the download above may still be up, so only the last one is compared.
  ASSERT_TRUE(WaitFor([&] {
    auto t = toasts();
    return !t.empty() && t.back() == "Link copied";
  }));
}

// The hint needs a sign that media is hidden from the panel, either media-source buffers or
// cross-origin frames, and a page address that can itself be downloaded. One sign is enough.
TEST_F(PanelView, ThePageHintOffersThePagesAddress) {
  load("browser-panel-empty");
  struct Case {
    std::string name, page;
    bool mse;
    int crossOrigin;
    bool hint;
  };
  // The last case has both signs and still no hint, because of its address alone. The empty state
  // shows in all four, so the hint doesn't replace it.
  for (const Case& c : std::vector<Case>{{"nothing hidden", kPanelPage, false, 0, false},
                                         {"media-source buffers", kPanelPage, true, 0, true},
                                         {"cross-origin frames", kPanelPage, false, 2, true},
                                         {"a page that cannot be downloaded", "about:blank", true, 2, false}}) {
    browser::Snapshot s{.PageURL = c.page, .Seq = 3};
    if (c.mse) s.Info.MSE = {"video/mp4"};
    s.Info.CrossOriginFrames = c.crossOrigin;
    snapshot(s);
    EXPECT_EQ(shown("hint"), c.hint) << c.name;
    EXPECT_TRUE(shown("empty")) << c.name;
  }
  snapshot({.PageURL = kPanelPage, .Seq = 4, .Info = {.MSE = {"video/mp4"}}});
  // The hint's button sends the page's own address, and the request names no referring page.
  click(item("page"));
  ASSERT_EQ(client_->submitted().size(), 1u);
  EXPECT_EQ(client_->submitted()[0].Input, kPanelPage);
  EXPECT_FALSE(client_->submitted()[0].Header.contains("Referer"));
}

// Adds the identity kit to the loaded panel, with "Work" active next to the default identity. The
// menu and the dialog are popups over the window, so they are looked up from the view's content
// item and not from the screen's root.
class IdentityView : public PanelView {
 protected:
  void SetUp() override {
    load("browser-panel");
    auto* ids = new SampleIdentities(root());
    kit_ = &ids->kit;
    auto work = kit_->list->Add("Work");
    ASSERT_TRUE(work.has_value());
    work_ = work->ID;
    // Set directly rather than by Switch(), so that switches() starts empty and records only what
    // the tests choose.
    kit_->active = work_;
    // The kit is a member of the sample object, so the shared pointer gets a deleter that does
    // nothing; the default one would delete memory it doesn't own.
    w().Profiles = std::shared_ptr<ProfileHost>(kit_, [](ProfileHost*) {});
    b_->redraw();
  }
  // An item of the open menu or dialog, which live over the window, once it is shown and laid
  // out; none (and the test fails) when it does not come.
  QQuickItem* over(const QString& key) {
    QQuickItem* found = nullptr;
    // The last item found stays in `found` even when the wait fails, which lets the message tell a
    // hidden item from a missing one.
    const bool came = WaitFor([&] {
      found = FindItem(view_->contentItem(), key);
      return found != nullptr && found->isVisible() && found->width() > 0 && found->height() > 0;
    });
    EXPECT_TRUE(came) << key.toStdString() << (found ? " is not shown" : " is missing");
    return came ? found : nullptr;
  }
  QString overText(const QString& key) {
    QQuickItem* i = over(key);
    return i ? i->property("text").toString() : QString("?");
  }
  // Waits for "profile-add" because the menu has that entry in every state, the private one
  // included.
  void openMenu() {
    click(item("profile"));
    ASSERT_TRUE(WaitFor([&] {
      QQuickItem* m = FindItem(view_->contentItem(), "profile-add");
      return m != nullptr && m->isVisible() && m->height() > 0;
    }));
  }
  // Asks over() first, so the menu has to be open already; a closed one fails the test rather than
  // reading as disabled.
  bool enabled(const QString& key) {
    QQuickItem* i = over(key);
    return i != nullptr && i->isEnabled();
  }
  bool checked(const QString& key) {
    QQuickItem* i = over(key);
    return i != nullptr && i->property("checked").toBool();
  }
  // Opens the menu itself by clicking the chip, so the menu must be closed when this is called.
  void choose(const QString& key) {
    openMenu();
    click(over(key));
  }
  // Neither waits nor fails, so it can be polled both for the dialog's coming and for its going.
  bool dialogShown() {
    QQuickItem* d = FindItem(view_->contentItem(), "profile-dialog");
    return d != nullptr && d->isVisible();
  }
  // Replaces the name: the field is emptied first, as it may hold a label or a refused name. With
  // an empty string only the emptying happens.
  void typeName(const std::string& s) {
    QQuickItem* field = over("profile-name");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(WaitFor([&] { return field->hasActiveFocus(); })) << "the field takes the focus";
    field->setProperty("text", "");
    for (char c : s) QTest::keyClick(view_.get(), c);
  }

  fake::KitProfiles* kit_ = nullptr;
  std::string work_;
};

TEST_F(IdentityView, TheMenuFollowsTheActiveIdentity) {
  EXPECT_EQ(text("profile-label"), "Work");
  EXPECT_LE(prop("profile", "width").toReal(), 160);
  openMenu();
  EXPECT_TRUE(checked(QString::fromStdString("profile-" + work_)));
  EXPECT_FALSE(checked("profile-default"));
  for (const char* key : {"profile-add", "profile-rename", "profile-clear", "profile-delete"}) EXPECT_TRUE(enabled(key)) << key;
  // Closes the menu, since choose() below clicks the chip to open it again.
  QTest::keyClick(view_.get(), Qt::Key_Escape);

  // The default identity is never deleted; it may be renamed and cleared.
  choose("profile-default");
  EXPECT_EQ(kit_->switches(), std::vector<std::string>{"default"});
  b_->redraw();
  EXPECT_EQ(text("profile-label"), "Default");
  openMenu();
  EXPECT_FALSE(enabled("profile-delete"));
  EXPECT_TRUE(enabled("profile-rename"));
  EXPECT_TRUE(enabled("profile-clear"));
  // The active identity again: nothing happens.
  click(over("profile-default"));
  EXPECT_EQ(kit_->switches().size(), 1u);

  // The private identity: the chip inverted, the private item checked, only "new" offered.
  choose("profile-private");
  // The id the host gets is "incognito"; "Private" is only the label shown for it.
  EXPECT_EQ(kit_->switches().back(), "incognito");
  b_->redraw();
  EXPECT_EQ(text("profile-label"), "Private");
  EXPECT_NEAR(prop("profile", "color").value<QColor>().alphaF(), 0.86, 0.01);
  openMenu();
  EXPECT_TRUE(checked("profile-private"));
  EXPECT_TRUE(enabled("profile-add"));
  for (const char* key : {"profile-rename", "profile-clear", "profile-delete"}) EXPECT_FALSE(enabled(key)) << key;
  click(over("profile-private"));
  // Still two switches, to the default and to the private identity.
  EXPECT_EQ(kit_->switches().size(), 2u) << "in the private identity, choosing it again does nothing";
}

TEST_F(IdentityView, ARefusedNameKeepsTheDialogOpenWithItsLine) {
  choose("profile-add");
  ASSERT_TRUE(WaitFor([&] { return dialogShown(); }));
  EXPECT_EQ(overText("profile-name"), "");
  struct Case {
    std::string name, line;
  };
  // All three names are tried in one open dialog: an empty one, one of 33 characters against a
  // limit of 32, and the label already taken in SetUp().
  for (const Case& c : std::vector<Case>{{"", "Enter a name"},
                                         {std::string(33, 'a'), "The name can be 32 characters at most"},
                                         {"Work", "There is an identity of that name"}}) {
    typeName(c.name);
    QTest::keyClick(view_.get(), Qt::Key_Return);
    // The operation runs in the background and its error is posted back, so the line appears some
    // time after the key.
    EXPECT_TRUE(WaitFor([&] { return text("profile-error", view_->contentItem()) == c.line; }))
        << c.name << ": " << text("profile-error", view_->contentItem());
    EXPECT_TRUE(dialogShown()) << c.name;
    EXPECT_EQ(w().dlg.name, c.name) << "what was typed stays";
    EXPECT_FALSE(w().dlg.busy);
  }
  typeName("Home");
  // Confirmed by the button this time, where the refused names used Return, so both ways are
  // covered.
  click(over("profile-ok"));
  EXPECT_TRUE(WaitFor([&] { return !dialogShown(); }));
  EXPECT_EQ(kit_->list->Label(kit_->Active()), "Home") << "the window moved to the new identity";
  // Adding tells its success by the chip alone; toasts are for clearing and deleting.
  EXPECT_TRUE(toasts().empty());
}

TEST_F(IdentityView, RenameStartsFromTheLabelAndCancelCloses) {
  choose("profile-rename");
  ASSERT_TRUE(WaitFor([&] { return dialogShown(); }));
  EXPECT_EQ(text("profile-title", view_->contentItem()), "Rename Browser Identity");
  EXPECT_EQ(overText("profile-name"), "Work");
  click(over("profile-cancel"));
  EXPECT_TRUE(WaitFor([&] { return !dialogShown(); }));
  EXPECT_TRUE(w().dlg.kind.empty());

  // The dialog opens afresh after the cancel. The new label is then looked up by the old id, which
  // a rename must keep.
  choose("profile-rename");
  typeName("Office");
  QTest::keyClick(view_.get(), Qt::Key_Return);
  EXPECT_TRUE(WaitFor([&] { return !dialogShown(); }));
  EXPECT_EQ(kit_->list->Label(work_), "Office");
}

TEST_F(IdentityView, ClearingAndDeletingTellTheLabel) {
  choose("profile-clear");
  ASSERT_TRUE(WaitFor([&] { return dialogShown(); }));
  EXPECT_EQ(text("profile-title", view_->contentItem()), "Clear the data of \u201cWork\u201d?");
  click(over("profile-ok"));
  EXPECT_TRUE(WaitFor([&] { return !dialogShown(); }));
  // Exactly one wipe, of the active identity's id; the identity itself stays, as the deletion
  // below needs it.
  EXPECT_EQ(kit_->wiped(), std::vector<std::string>{work_});
  EXPECT_TRUE(WaitFor([&] { return toasts() == std::vector<std::string>{"Cleared the data of \u201cWork\u201d"}; }));

  choose("profile-delete");
  ASSERT_TRUE(WaitFor([&] { return dialogShown(); }));
  QQuickItem* ok = over("profile-ok");
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(ok->property("danger").toBool());
  click(over("profile-ok"));
  EXPECT_TRUE(WaitFor([&] { return !dialogShown(); }));
  EXPECT_FALSE(kit_->list->Has(work_));
  // The deleted identity was the active one, so the window has to fall back to the default.
  EXPECT_EQ(kit_->Active(), "default");
  // The toast about the clearing may still be up, hence the last one only.
  EXPECT_TRUE(WaitFor([&] {
    auto t = toasts();
    return !t.empty() && t.back() == "Deleted \u201cWork\u201d";
  }));

  // A store that cannot be wiped: the reason under the question, the dialog open.
  kit_->wipeError = base::New("browser: the store is locked");
  choose("profile-clear");
  click(over("profile-ok"));
  EXPECT_TRUE(WaitFor([&] {
    // The raw error text is not shown: it matches none of the known identity errors and goes
    // through the general wording.
    return text("profile-error", view_->contentItem()) == "Could not do it: Something went wrong; please try again";
  })) << text("profile-error", view_->contentItem());
  EXPECT_TRUE(dialogShown());
}

// The dialog's state is set on purpose without a host, to show that the missing host alone keeps
// the dialog hidden.
TEST_F(IdentityView, AWindowWithoutIdentitiesShowsNeitherChipNorDialog) {
  w().Profiles = nullptr;
  w().dlg = {.kind = "add"};
  b_->redraw();
  EXPECT_FALSE(shown("profile"));
  EXPECT_FALSE(dialogShown());
}

}  // namespace
}  // namespace wendloft::browserwin
