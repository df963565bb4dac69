// The task drawer in the main window over the demo client: opened by a row click, switched by
// another, closed by its button, Escape, a press on the page and a removal; the torrent's
// ticks, the masked headers, the link's copy button and the action bar.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QPointer>
#include <QTest>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gui/components/toasts.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "i18n/i18n.h"

namespace wendloft::panels {
namespace {

using guitest::WaitFor;

// Records what the drawer hands the desktop.
class Desk final : public viewmodel::Desktop {
 public:
  void CheckForUpdates() override {}
  void ChooseFolder(const std::string&, viewmodel::PathAnswer) override {}
  void ChoosePlugin(viewmodel::PathAnswer) override {}
  void ChooseTorrents() override {}
  void ConfirmRemove(const std::vector<model::Task>&, viewmodel::RemoveAnswer) override {}
  // An entry is the method's name, a space and the argument, so one comparison checks which call
  // was made, with what and in which order.
  void CopySecret(const std::string& text) override { asked.push_back("CopySecret " + text); }
  void CopyText(const std::string& text) override { asked.push_back("CopyText " + text); }
  void DownloadOnMetered() override {}
  void ExportDiagnostics() override {}
  void ImportLinks() override {}
  void OpenFile(const std::string& path) override { asked.push_back("OpenFile " + path); }
  void OpenSettings() override {}
  void OpenURL(const std::string&) override {}
  void ShowAddWindow() override {}
  void ShowInFolder(const std::string& path) override { asked.push_back("ShowInFolder " + path); }
  void ShowLogs() override {}

  // Nothing empties this list during a test, so a comparison covers the calls recorded since the
  // test began and also fails on an extra one.
  std::vector<std::string> asked;
};

// The parameter picks the dark look when true. The tests either send real mouse and key events or
// write to m() and call Changed(). Effects on the model are checked at once, while effects on the
// drawer, which slides and is refilled, are mostly awaited with WaitFor.
class DrawerScreen : public ::testing::TestWithParam<bool> {
 protected:
  // A failed ASSERT here makes the framework skip the test body but still run TearDown, where
  // resetting an empty view_ does nothing.
  void SetUp() override {
    i18n::SetLanguage("en");
    auto view = harness_.Load(*guitest::FindScreen("downloads"), GetParam());
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    m().Desktop = desk_;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  }
  void TearDown() override {
    // The view is destroyed before the language is reset, so no live item sees that change.
    view_.reset();
    i18n::SetLanguage("");
  }
  viewmodel::Model& m() { return *harness_.model(); }
  // Needed after a direct write to m(): the bridge is what tells the QML side that the model is
  // different.
  void Changed() { harness_.bridge()->changed(); }
  // Returns null quietly, for polls and for items that are expected to be absent. The search
  // starts at the window's content item unless a narrower root is given, which matters for names
  // used more than once, such as "value", "check" or "copy".
  QQuickItem* Find(const QString& name, QQuickItem* under = nullptr) {
    return view_ ? guitest::FindItem(under ? under : view_->contentItem(), name) : nullptr;
  }
  // Unlike Find, a miss is recorded as a failure. Inside a WaitFor one miss fails the test even
  // when a later poll finds the item.
  QQuickItem* Item(const QString& name, QQuickItem* under = nullptr) {
    QQuickItem* item = Find(name, under);
    EXPECT_NE(item, nullptr) << name.toStdString();
    return item;
  }
  std::string Text(QQuickItem* item) { return item ? item->property("text").toString().toStdString() : ""; }
  // The drawer has slid fully in, or fully away.
  bool In() {
    QQuickItem* d = Find("detail");
    // The drawer is already visible while it slides in, so full opacity marks the end. During a
    // slide, or with no "detail" item at all, both In and Away are false.
    return d != nullptr && d->isVisible() && d->opacity() >= 1;
  }
  bool Away() {
    QQuickItem* d = Find("detail");
    return d != nullptr && !d->isVisible();
  }
  QPoint Centre(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }
  // Points at the spot first, as a user's pointer would, then clicks.
  // A frame is drawn first, so the place clicked is the one laid out and shown.
  void ClickAt(QPoint at) {
    guitest::ScreenHarness::Grab(*view_);
    QTest::mouseMove(view_.get(), at);
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, at);
  }
  void Click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    // The frame is drawn before the centre is measured, so a pending layout cannot move the item
    // between measuring and clicking.
    guitest::ScreenHarness::Grab(*view_);
    ClickAt(Centre(item));
  }
  // A row of the drawer's file list, brought into sight and clicked once it stands still over
  // two frames (the list is made anew when the node's change arrives).
  void ClickFile(const QString& row) {
    // The item is looked up again in each round because a rebuilt list leaves old pointers behind.
    // A file row is clicked on its "check" child; a row without one is clicked itself.
    auto find = [&]() -> QQuickItem* {
      QQuickItem* r = Find(row);
      QQuickItem* check = r ? Find("check", r) : nullptr;
      return check ? check : r;
    };
    QQuickItem* scroll = Item("detail-scroll");
    ASSERT_NE(scroll, nullptr);
    // Stands for "no position yet". It is set back after a scroll or a click without effect, so
    // two fresh frames must agree before the next click.
    QPoint last(-1, -1);
    for (int i = 0; i < 50; ++i) {
      guitest::ScreenHarness::Grab(*view_);
      QQuickItem* item = find();
      ASSERT_NE(item, nullptr) << row.toStdString();
      const QPointF top = item->mapToItem(scroll, QPointF(0, 0));
      // The row must start at least 60 inside the scroll view's top and bottom edges. For a view
      // 600 high at contentY 0 and a row at 900, the new contentY is 0 + 900 - 100 = 800; the row
      // then starts at 100, within 60 to 540.
      if (top.y() < 60 || top.y() > scroll->height() - 60) {
        const double y = scroll->property("contentY").toDouble() + top.y() - 100;
        scroll->setProperty("contentY", std::max(0.0, y));
        last = QPoint(-1, -1);
        continue;
      }
      const QPoint at = Centre(item);
      if (at == last) {
        // The click may rebuild the list and destroy this item. QPointer turns null then, which
        // counts as a click that took effect, and the dead item is not read.
        const QPointer<QQuickItem> clicked(item);
        // An item without a "checked" property gives an invalid value. There is nothing to compare
        // then, so a single click is taken as enough.
        const QVariant before = item->property("checked");
        QTest::mouseMove(view_.get(), at);
        QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, at);
        // A click takes effect at once; one that went nowhere is placed again.
        if (!before.isValid() || clicked.isNull() || clicked->property("checked") != before) return;
        last = QPoint(-1, -1);
        continue;
      }
      last = at;
    }
    // Reached after 50 rounds. FAIL leaves this helper only, so the calling test goes on to its
    // own checks.
    FAIL() << row.toStdString() << " never stood still, or no click on it took";
  }
  // The left part of a task row, clear of the drawer.
  void ClickRow(const QString& id) {
    QQuickItem* line = Item(id);
    QQuickItem* row = line ? Item("row", line) : nullptr;
    ASSERT_NE(row, nullptr);
    // The drawer covers x from 1200 - 12 - 380 = 808 to 1188, so a point 120 into the row can be
    // clicked while the drawer is open.
    ClickAt(row->mapToScene(QPointF(120, row->height() / 2)).toPoint());
  }
  // Sets the task directly, without a row click, and waits for the slide to end, so that later
  // clicks in the drawer meet items at their final place.
  void Open(const char* id) {
    m().Detail = id;
    Changed();
    ASSERT_TRUE(WaitFor([&] { return In(); }));
  }
  // Reads the demo client's own tasks, neither the model's copy nor the check boxes, so a match
  // proves that the click got through to the node. An unknown id gives an empty list, which
  // matches none of the expected ones.
  std::vector<bool> Ticks(std::string_view id) {
    std::vector<bool> out;
    for (const model::Task& t : harness_.demo()->Tasks()) {
      if (t.ID != id) continue;
      for (const auto& f : t.Files) out.push_back(f.Selected);
    }
    return out;
  }
  QStringList Toasts() { return components::ToastQueue::of(*view_->engine())->texts(); }

  guitest::ScreenHarness harness_;
  std::unique_ptr<QQuickView> view_;
  // Shared with the model, which calls it; the test keeps its own pointer to read what was asked.
  std::shared_ptr<Desk> desk_ = std::make_shared<Desk>();
};

TEST_P(DrawerScreen, ARowClickOpensItAnotherSwitchesItAndTheSameRowClosesIt) {
  EXPECT_TRUE(Away());
  ClickRow("t1");
  // The click changes Detail before mouseClick returns, so this needs no wait; only the slide
  // does.
  ASSERT_EQ(m().Detail, "t1");
  ASSERT_TRUE(WaitFor([&] { return In(); }));
  QQuickItem* drawer = Item("detail");
  // Pinned 52 below the top, 12 from the right and the bottom, 380 wide.
  const QRectF r = drawer->mapRectToScene(QRectF(0, 0, drawer->width(), drawer->height()));
  EXPECT_DOUBLE_EQ(r.top(), 52);
  // The window is 1200 by 760, so the right edge is at 1188 and the bottom at 748, which leaves
  // the drawer 748 - 52 = 696 high.
  EXPECT_DOUBLE_EQ(r.right(), 1200 - 12);
  EXPECT_DOUBLE_EQ(r.bottom(), 760 - 12);
  EXPECT_DOUBLE_EQ(r.width(), 380);
  EXPECT_EQ(Text(Item("name", Item("detail-header"))), "VSCode-darwin-arm64.zip");
  EXPECT_TRUE(Item("detail-segments")->isVisible());
  EXPECT_FALSE(Item("detail-pieces")->isVisible());

  ClickRow("t2");
  EXPECT_EQ(m().Detail, "t2");
  EXPECT_TRUE(WaitFor([&] { return Text(Item("name", Item("detail-header"))) == "流浪地球 2 4K HDR.mkv"; }));
  // The drawer must still be fully in when the new name shows: a click on another row swaps the
  // content and does not count as a press on the page.
  EXPECT_TRUE(In());

  ClickRow("t2");
  EXPECT_EQ(m().Detail, "");
  EXPECT_TRUE(WaitFor([&] { return Away(); }));
}

TEST_P(DrawerScreen, EscapeClosesItUnlessTheAddPanelIsOpen) {
  Open("t1");
  m().Adding = true;  // the add window holds the key
  Changed();
  // The key is handled before keyClick returns, so an unchanged Detail on the next line means that
  // Escape was really ignored.
  QTest::keyClick(view_.get(), Qt::Key_Escape);
  EXPECT_EQ(m().Detail, "t1");
  m().Adding = false;
  Changed();
  QTest::keyClick(view_.get(), Qt::Key_Escape);
  EXPECT_EQ(m().Detail, "");
  EXPECT_TRUE(WaitFor([&] { return Away(); }));
}

TEST_P(DrawerScreen, APressOnThePageClosesItAPressInsideDoesNot) {
  Open("t1");
  // Inside the drawer, on its empty status area.
  QQuickItem* amounts = Item("amounts");
  // Four short of the right end of the amounts line, at mid height, where its text does not reach.
  ClickAt(amounts->mapToScene(QPointF(amounts->width() - 4, amounts->height() / 2)).toPoint());
  EXPECT_EQ(m().Detail, "t1");
  // The page's title, far from any row.
  ClickAt(QPoint(60, 80));
  EXPECT_EQ(m().Detail, "");
  EXPECT_TRUE(WaitFor([&] { return Away(); }));

  // The press on the page emptied Detail, so the drawer is opened again to try its close button.
  Open("t1");
  Click(Item("close"));
  EXPECT_EQ(m().Detail, "");
}

TEST_P(DrawerScreen, ItClosesWhenItsTaskIsRemoved) {
  Open("t5");
  ASSERT_FALSE(harness_.demo()->Remove("t5", false));
  // Refresh takes the demo's tasks into the model and Changed passes that on. The test never
  // clears Detail itself; that has to follow from the task being gone.
  m().Refresh();  // as the node's change brings it
  Changed();
  EXPECT_TRUE(WaitFor([&] { return m().Detail.empty() && Away(); }));
}

TEST_P(DrawerScreen, RowsTheUserWorksInStayWhileTheTaskMovesOn) {
  Open("t1");
  // These pointers are kept to be compared after the update. A row that was rebuilt, even with the
  // same text, would be another item.
  QQuickItem* method = Item("info-handler");
  QQuickItem* referer = Item("header-Referer");
  const std::string amounts = Text(Item("amounts"));
  // The demo moves with the harness clock, so two seconds of progress need no real waiting.
  harness_.clock()->Advance(std::chrono::seconds(2));
  harness_.demo()->Tick(harness_.clock()->Now());
  m().Refresh();
  Changed();
  // Proves that the update has reached the drawer. Without it the comparisons below could pass
  // merely because nothing had been redrawn yet.
  ASSERT_TRUE(WaitFor([&] { return Text(Item("amounts")) != amounts; }));
  // The same rows, not new ones: a selection in them survives.
  EXPECT_EQ(Find("info-handler"), method);
  EXPECT_EQ(Find("header-Referer"), referer);
}

TEST_P(DrawerScreen, ATorrentsTicksReachTheNode) {
  Open("t3");
  EXPECT_TRUE(Item("detail-pieces")->isVisible());
  EXPECT_FALSE(Item("detail-segments")->isVisible());
  EXPECT_EQ(Text(Item("value", Item("figure-peers"))), "42");
  EXPECT_EQ(Text(Item("note", Item("detail-files"))), "3 / 3 chosen · 5.8 GB");
  EXPECT_TRUE(Item("detail-swarm")->isVisible());
  EXPECT_EQ(Text(Item("value", Item("swarm2"))), "42 (31 seeding)");

  QQuickItem* sums = Item("check", Item("file1"));
  ASSERT_EQ(Text(Item("label", sums)), "SHA256SUMS");
  // The list lies below the first screen of the scroll view.
  ClickFile("file1");
  // "file1" is counted from zero, so it is the second of the three ticks that turns false.
  EXPECT_EQ(Ticks("t3"), (std::vector<bool>{true, false, true}));
  // "all" is ticked only while all three files are, so one file unticked clears it and ticking
  // that file again restores it.
  EXPECT_TRUE(WaitFor([&] { return !Item("all")->property("checked").toBool(); }));
  // The node's change has reached the list before the next click is placed.
  EXPECT_TRUE(WaitFor([&] { return Text(Item("note", Item("detail-files"))).starts_with("2 / 3 chosen"); }));
  EXPECT_FALSE(Item("check", Item("file1"))->property("checked").toBool());
  ClickFile("file1");
  EXPECT_EQ(Ticks("t3"), (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(WaitFor([&] { return Item("all")->property("checked").toBool(); }));
  EXPECT_TRUE(WaitFor([&] { return Text(Item("note", Item("detail-files"))) == "3 / 3 chosen · 5.8 GB"; }));
  // "all" is ticked at this point, so the click unticks the three files together.
  ClickFile("all");
  EXPECT_EQ(Ticks("t3"), (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(WaitFor([&] { return Text(Item("note", Item("detail-files"))) == "0 / 3 chosen · 0 B"; }));
}

TEST_P(DrawerScreen, SecretHeadersAreMaskedAndTheLinkIsCopiedWhole) {
  Open("t1");
  // The whole link, taken from the model, because the drawer's own text leaves part of it out.
  const std::string url = m().Task("t1").first.URL;
  EXPECT_EQ(Text(Item("note", Item("detail-headers"))), "3");
  QQuickItem* cookie = Item("value", Item("header-Cookie"));
  EXPECT_EQ(Text(cookie), "********");
  // The masked value cannot be selected with the mouse, whereas an ordinary header such as Referer
  // can.
  EXPECT_FALSE(cookie->property("selectByMouse").toBool());
  EXPECT_TRUE(Item("value", Item("header-Referer"))->property("selectByMouse").toBool());

  QQuickItem* link = Item("info-url");
  EXPECT_EQ(Text(Item("link", link)).find("Lr7tW2qX9bN4"), std::string::npos);
  QQuickItem* copy = Item("copy", link);
  QQuickItem* scroll = Item("detail-scroll");
  // Brings the button to 100 below the top of the scroll view. The mapped y alone serves as the
  // offset because nothing has been scrolled yet; ClickFile, which may scroll repeatedly, adds the
  // current contentY.
  scroll->setProperty("contentY", std::max(0.0, copy->mapToItem(scroll, QPointF(0, 0)).y() - 100));
  Click(copy);
  // The link has to go through CopySecret, not CopyText, which the action bar uses for a task's
  // input.
  EXPECT_EQ(desk_->asked, std::vector<std::string>{"CopySecret " + url});
  EXPECT_TRUE(Toasts().contains("Link copied"));
}

TEST_P(DrawerScreen, TheActionBarFollowsTheTask) {
  Open("t4");
  QQuickItem* toggle = Item("toggle", Item("detail-actions"));
  EXPECT_EQ(Text(Item("label", toggle)), "Resume");
  EXPECT_TRUE(toggle->property("primary").toBool());
  Click(toggle);
  EXPECT_TRUE(model::Running(m().Task("t4").first.Status));
  // The button is looked up again in each poll, so the text is read correctly even if the bar has
  // been rebuilt since the click.
  EXPECT_TRUE(WaitFor([&] { return Text(Item("label", Item("toggle", Item("detail-actions")))) == "Pause"; }));
  EXPECT_FALSE(Item("toggle", Item("detail-actions"))->property("primary").toBool());

  Open("t6");
  guitest::ScreenHarness::Grab(*view_);  // laid out
  // A finished task has nothing to pause or resume. Find is used because the button's absence is
  // the expected result.
  EXPECT_EQ(Find("toggle", Item("detail-actions")), nullptr);
  EXPECT_FALSE(Item("bar", Item("detail-status"))->isVisible());
  QQuickItem* open = Item("open", Item("detail-actions"));
  QQuickItem* reveal = Item("reveal", Item("detail-actions"));
  QQuickItem* copy = Item("copy", Item("detail-actions"));
  EXPECT_EQ(Text(Item("label", reveal)), "Show in Folder");
  // Open takes the free width; the others keep their own.
  EXPECT_NEAR(open->x() + open->width() + 8, reveal->x(), 1);
  EXPECT_NEAR(reveal->width(), reveal->implicitWidth(), 1);
  EXPECT_NEAR(copy->width(), copy->implicitWidth(), 1);
  // The point 32 into "more" is taken as its right edge, which must lie 20 inside the drawer's:
  // 1200 - 12 - 20 = 1168.
  EXPECT_NEAR(Item("more", Item("detail-actions"))->mapToScene(QPointF(32, 0)).x(), 1200 - 12 - 20, 1);
  Click(open);
  Click(reveal);
  Click(copy);
  const model::Task t6 = m().Task("t6").first;
  // The exact list also shows that the click on Resume earlier in this test asked nothing of the
  // desktop that Desk records.
  EXPECT_EQ(desk_->asked, (std::vector<std::string>{"OpenFile " + t6.Path, "ShowInFolder " + t6.Path,
                                                    "CopyText " + t6.Input}));
  EXPECT_EQ(Text(Item("value", Item("info-check"))), "Complete, as on the server");
  EXPECT_EQ(Text(Item("percent")), "100");

  // "More" opens the task's own menu.
  Click(Item("more", Item("detail-actions")));
  ASSERT_TRUE(WaitFor([&] {
    QQuickItem* remove = Find("item-remove", view_->contentItem());
    return remove != nullptr && remove->isVisible();
  }));
  EXPECT_EQ(Text(Find("item-remove")), "Remove Task…");
}

TEST_P(DrawerScreen, ItLiesOverTheDownloadsAndSearchPagesOnly) {
  Open("t6");
  m().Page = viewmodel::kPagePlugins;
  Changed();
  // Checked without a wait: leaving for another page hides the drawer at once, while coming back
  // is awaited until it is fully in.
  EXPECT_FALSE(Item("detail")->isVisible());
  EXPECT_EQ(m().Detail, "t6");  // kept for the way back
  m().Page = viewmodel::kPageSearch;
  Changed();
  EXPECT_TRUE(WaitFor([&] { return In(); }));
}

// Runs each test twice, with false named "Light" and true named "Dark" in the test's name.
INSTANTIATE_TEST_SUITE_P(LightAndDark, DrawerScreen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Dark") : std::string("Light"); });

}  // namespace
}  // namespace wendloft::panels
