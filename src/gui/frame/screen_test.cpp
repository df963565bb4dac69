/*
 * Drives the loaded main window with clicks, keys and drop events, then checks both the model and
 * the QML items found by objectName. Every test runs twice, once for each value of the suite's
 * bool parameter. A test that writes the model's fields itself calls Changed() before it looks at
 * the items, and one that changes the demo client calls Refresh(), which reads the client again.
 * Popovers and menus appear some time after the click, so tests wait for them with WaitFor and
 * often grab a frame to have them laid out before they click inside.
 */
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDropEvent>
#include <QMimeData>
#include <QQuickItem>
#include <QKeySequence>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/components/texts_bridge.h"
#include "gui/panels/welcome/welcome_bridge.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "gui/viewmodel/desktop_test.h"
#include "i18n/i18n.h"
#include "testing/temp_dir.h"

namespace wendloft::frame {
namespace {

constexpr std::int64_t MiB = 1'048'576;

using guitest::WaitFor;

// The name the item's Accessible attached object gives screen readers.
std::string AccessibleName(QQuickItem* item) {
  if (item == nullptr) return "(no item)";
  // Qt makes the attached object a child of the item, and its class is in a private header, so it
  // is known here by its class name. The bracketed results make a failed comparison say which
  // lookup found nothing.
  for (QObject* o : item->children()) {
    if (std::string_view(o->metaObject()->className()) == "QQuickAccessibleAttached") {
      return o->property("name").toString().toStdString();
    }
  }
  return "(no accessible name)";
}

// The main window's content over the demo client, found by objectName and clicked.
class FrameScreen : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    auto view = harness_.Load(*guitest::FindScreen("main-downloads"), GetParam());
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    // This only asks the window system for activation. The wait that follows is for the window to
    // be exposed, so that the test's first event meets a window that is on screen.
    view_->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  }
  void TearDown() override {
    view_.reset();
    // The language is shared by the whole process, so without this the tests that run after a
    // change to Chinese would compare against English texts and fail.
    components::SetLanguage("en");
  }
  viewmodel::Model& m() { return *harness_.model(); }
  // Items of the popovers live in the window's overlay, outside the root.
  QQuickItem* Find(const QString& name) { return guitest::FindItem(view_->contentItem(), name); }
  // A missing item is reported by name, but the test goes on with null. Text, Shown, Click and the
  // nested Item accept null; a direct call on the result does not. Where absence is a valid
  // answer, use Find.
  QQuickItem* Item(const QString& name) {
    QQuickItem* item = Find(name);
    EXPECT_NE(item, nullptr) << name.toStdString();
    return item;
  }
  QQuickItem* Item(QQuickItem* parent, const QString& name) {
    QQuickItem* item = parent != nullptr ? guitest::FindItem(parent, name) : nullptr;
    EXPECT_NE(item, nullptr) << name.toStdString();
    return item;
  }
  std::string Text(QQuickItem* item) { return item ? item->property("text").toString().toStdString() : ""; }
  bool Shown(QQuickItem* item) { return item != nullptr && item->isVisible(); }
  void Click(QQuickItem* item) {
    // ASSERT_NE leaves only this function, so after a null item the calling test carries on
    // without the click.
    ASSERT_NE(item, nullptr);
    // mouseClick wants window coordinates, while width and height are in the item's own, so the
    // centre is mapped to the scene.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // The model changed under the bridge.
  void Changed() { harness_.bridge()->changed(); }
  void Refresh() { harness_.bridge()->refresh(); }
  // A drag over the window's middle and its drop.
  void Drop(QMimeData& data) {
    const QPointF at(600, 400);
    // The enter event has to come before the drop, as it is what starts the drag for the window
    // and brings up the hint. sendEvent returns after the event is handled, so the flags can be
    // read at once. The events only point at data, which must outlive both.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view_.get(), &enter);
    EXPECT_TRUE(view_->rootObject()->property("dragging").toBool());
    EXPECT_TRUE(Shown(Find("drop-hint")));
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view_.get(), &drop);
    EXPECT_FALSE(Shown(Find("drop-hint")));
  }

  guitest::ScreenHarness harness_;
  std::unique_ptr<QQuickView> view_;
};

TEST_P(FrameScreen, ChipStates) {
  // The demo's three downloads.
  ASSERT_EQ(m().Overview.Active, 3);
  EXPECT_TRUE(Shown(Item(Item("nav0"), "badge")));
  EXPECT_EQ(Text(Item(Item("nav0"), "count")), "3");
  EXPECT_FALSE(Shown(Item(Item("nav1"), "badge")));
  QQuickItem* chip = Item("node");
  EXPECT_EQ(Text(Item(chip, "name")), "MacBook Pro");
  // Compared with the model's own speed, so the test does not depend on which number the demo
  // client gives.
  EXPECT_EQ(Text(Item(chip, "state")), i18n::Speed(m().Overview.Speed));
  EXPECT_TRUE(Shown(Item(chip, "speed-icon")));
  EXPECT_FALSE(Shown(Item(chip, "limit-icon")));
  // Screen readers still reach the hidden gauge: it names no limit, not a limit of nothing.
  EXPECT_EQ(AccessibleName(Item(chip, "limit-icon")), "No limit");

  // Only paused tasks.
  std::vector<std::string> running;
  // The IDs are gathered first and paused in one call, so the task list is not being walked while
  // the model changes it.
  for (const auto& t : m().Tasks) {
    if (t.Status == "downloading" || t.Status == "queued") running.push_back(t.ID);
  }
  ASSERT_FALSE(m().PauseTasks(running));
  Refresh();
  // chipState gives kPaused only with no active task and at least one paused, so both are made
  // sure of before the text is compared.
  ASSERT_EQ(m().Overview.Active, 0);
  ASSERT_GT(m().Overview.Paused, 0);
  EXPECT_EQ(Text(Item(chip, "state")), "Paused");
  EXPECT_TRUE(Shown(Item(chip, "pause-icon")));
  EXPECT_FALSE(Shown(Item(chip, "speed-icon")));
  EXPECT_FALSE(Shown(Item(Item("nav0"), "badge")));

  // Nothing active or paused; an empty name still draws the dot and the separator.
  m().Overview.Paused = 0;
  // Written to the model's overview, not to the client. Refresh() would read the client again and
  // undo these edits, so Changed() follows.
  m().Overview.NodeName.clear();
  m().Overview.SpeedLimit = 2 * MiB;
  Changed();
  EXPECT_EQ(Text(Item(chip, "state")), "Idle");
  EXPECT_FALSE(Shown(Item(chip, "pause-icon")));
  EXPECT_EQ(Text(Item(chip, "name")), "");
  for (const char* part : {"dot", "separator"}) {
    QQuickItem* item = Item(chip, part);
    EXPECT_TRUE(Shown(item)) << part;
    // An item without width still counts as visible, though it draws nothing, so the width is
    // checked as well.
    EXPECT_GT(item->width(), 0) << part;
  }
  QQuickItem* gauge = Item(chip, "limit-icon");
  EXPECT_TRUE(Shown(gauge));
  EXPECT_EQ(AccessibleName(gauge),
            "Limited to " + i18n::Speed(2 * MiB));
}

TEST_P(FrameScreen, QuickLimits) {
  // 3 MiB is not among the quick limits, so it must be added as a row of its own: 3 * 1'048'576 =
  // 3145728, the number in the row's name.
  harness_.demo()->SetSpeedLimit(3 * MiB);
  Refresh();
  Click(Item("node"));
  ASSERT_TRUE(view_->rootObject()->property("nodeOpen").toBool());
  QQuickItem* popover = Item("node-popover");
  ASSERT_TRUE(WaitFor([&] { return Shown(popover) && Find("limit3145728") != nullptr; }));
  guitest::ScreenHarness::Grab(*view_);  // laid out

  QQuickItem* three = Item("limit3145728");
  QQuickItem* one = Item("limit1048576");
  QQuickItem* five = Item("limit5242880");
  ASSERT_TRUE(three && one && five);
  // The added row has to stand in its sorted place, between 1 MiB and 5 MiB, and not at the end.
  EXPECT_LT(one->y(), three->y());
  EXPECT_LT(three->y(), five->y());
  EXPECT_EQ(Text(Item(three, "text")), i18n::Speed(3 * MiB));
  // isVisible() takes no account of opacity, so the check mark is judged by its opacity.
  EXPECT_EQ(Item(three, "check")->opacity(), 1);
  EXPECT_EQ(Item(five, "check")->opacity(), 0);
  EXPECT_EQ(Text(Item(Item("limit0"), "text")), "No limit");
  EXPECT_EQ(Text(Item(popover, "footnote")), "Set other limits and a schedule in Settings › Speed");

  Click(Item("limit10485760"));
  // The choice has to arrive in the demo client as well as in the model's overview, so the two are
  // compared separately.
  EXPECT_EQ(harness_.demo()->Overview().SpeedLimit, 10 * MiB);
  EXPECT_EQ(m().Overview.SpeedLimit, 10 * MiB);
  // 10 MiB is a quick limit itself, so once it is the current one nothing adds 3 MiB any more and
  // that row goes. The row may outlast the click for a moment, hence the wait.
  ASSERT_TRUE(WaitFor([&] { return Find("limit3145728") == nullptr; }));
  EXPECT_EQ(Item(Item("limit10485760"), "check")->opacity(), 1);
  EXPECT_TRUE(Shown(Item(Item("node"), "limit-icon")));

  // A press outside closes it.
  QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(600, 500));
  EXPECT_TRUE(WaitFor([&] { return !view_->rootObject()->property("nodeOpen").toBool(); }));
}

TEST_P(FrameScreen, ScheduledLimitAndTheButtons) {
  auto s = harness_.demo()->Settings();
  // The entry covers the whole week, so it holds at whatever time the harness's clock shows. 7 *
  // 1'048'576 = 7340032 is not a quick limit, so its row can only come from the limit in force.
  s.SpeedSchedule = {{.Days = {0, 1, 2, 3, 4, 5, 6}, .From = 0, .To = 1440, .Limit = 7 * MiB}};
  ASSERT_FALSE(harness_.demo()->SetSettings(s));
  Refresh();
  view_->rootObject()->setProperty("nodeOpen", true);
  ASSERT_TRUE(WaitFor([&] { return Find("limit7340032") != nullptr; }));
  guitest::ScreenHarness::Grab(*view_);
  EXPECT_EQ(Item(Item("limit7340032"), "check")->opacity(), 1);
  // The wording takes the present time too, so the harness's clock is passed; the system's could
  // give another text than the window shows.
  const std::string until = i18n::At(*m().Overview.SpeedLimitUntil, harness_.clock()->Now());
  EXPECT_EQ(Text(Item("footnote")),
            "Scheduled limit until " + until + "; a limit chosen here lasts until then too");

  QQuickItem* resume = Item("resume-all");
  QQuickItem* pause = Item("pause-all");
  ASSERT_GT(m().Overview.Running, 0);
  EXPECT_TRUE(pause->isEnabled());
  // Pausing leaves nothing running, which turns this button off and the other one on. The popover
  // stays open through both clicks, as Connect is clicked below without opening it again.
  Click(pause);
  EXPECT_EQ(m().Overview.Running, 0);
  EXPECT_FALSE(pause->isEnabled());
  EXPECT_TRUE(resume->isEnabled());
  Click(resume);
  EXPECT_GT(m().Overview.Running, 0);

  Click(Item("connect"));
  EXPECT_EQ(m().Page, 2);
  EXPECT_FALSE(view_->rootObject()->property("nodeOpen").toBool());
  EXPECT_TRUE(Shown(Item("devices-page")));
  EXPECT_FALSE(Shown(Item("downloads-page")));
}

TEST_P(FrameScreen, MoreMenu) {
  Click(Item("more"));
  ASSERT_TRUE(WaitFor([&] { return Shown(Find("more-popover")); }));
  guitest::ScreenHarness::Grab(*view_);
  EXPECT_NE(Find("more-search"), nullptr);
  EXPECT_NE(Find("more-clear-completed"), nullptr);
  // The model has no launcher yet, and the row is not merely hidden: it is not there to be found.
  EXPECT_EQ(Find("more-browser"), nullptr);
  EXPECT_EQ(Text(Item(Item("more-settings"), "keys")), "Ctrl+,");
  // Rows without an accelerator show no key label.
  EXPECT_FALSE(Shown(Item(Item("more-import-links"), "keys")));
  EXPECT_EQ(Text(Item(Item("more-feedback"), "label")), "Send Feedback");
  // y() counts from an item's own parent, so positions are compared in scene coordinates.
  EXPECT_LT(Item("more-feedback")->mapToScene({0, 0}).y(), Item("more-settings")->mapToScene({0, 0}).y());

  m().Browser = std::make_shared<viewmodel::RecordingBrowser>();
  Changed();
  // The next frame lays the rows out again with the new one among them.
  guitest::ScreenHarness::Grab(*view_);
  ASSERT_NE(Find("more-browser"), nullptr);
  EXPECT_GT(Item("more-browser")->mapToScene({0, 0}).y(), Item("more-import-links")->mapToScene({0, 0}).y());
  EXPECT_EQ(Text(Item(Item("more-browser"), "label")), "Open Built-in Browser");

  Click(Item("more-search"));
  // Page 3 is the search page, which has no entry in the navigation.
  EXPECT_EQ(m().Page, 3);
  EXPECT_FALSE(view_->rootObject()->property("moreOpen").toBool());
  EXPECT_TRUE(Shown(Item("search-page")));

  // The More button toggles it.
  Click(Item("more"));
  ASSERT_TRUE(WaitFor([&] { return Shown(Find("more-popover")); }));
  // This press lands outside the popover and on the button that opens it. The two must not add up
  // to closing it and opening it again.
  Click(Item("more"));
  EXPECT_FALSE(view_->rootObject()->property("moreOpen").toBool());
}

TEST_P(FrameScreen, NavigationAndShortcuts) {
  // Begins away from page 0, where the window opens, so that each click has to change the page.
  for (int page : {2, 1, 0}) {
    Click(Item(QString("nav%1").arg(page)));
    EXPECT_EQ(m().Page, page);
  }
  const Qt::Key digits[] = {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4};
  for (int page : {3, 1, 2, 0}) {
    QTest::keyClick(view_.get(), digits[page], Qt::ControlModifier);
    EXPECT_EQ(m().Page, page);
    // The search page has no item of its own, so nav0 is looked at in its place and must not be
    // marked current. For the other pages the page's own item must be.
    EXPECT_EQ(Item(QString("nav%1").arg(page == 3 ? 0 : page))->property("current").toBool(), page != 3);
  }
  EXPECT_FALSE(m().Adding);
  QTest::keyClick(view_.get(), Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(m().Adding);

  // With a menu bar the frame leaves the keys alone.
  m().CloseAdd();
  view_->rootObject()->setProperty("menuBar", true);
  // The loop ended on page 0 and the add panel is closed, so either key getting through would show
  // in the checks below.
  QTest::keyClick(view_.get(), Qt::Key_2, Qt::ControlModifier);
  QTest::keyClick(view_.get(), Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(m().Page, 0);
  EXPECT_FALSE(m().Adding);

  Click(Item("add"));
  EXPECT_TRUE(m().Adding);
}

TEST_P(FrameScreen, TableShortcuts) {
  QTest::keyClick(view_.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(m().Page, 3);
  ASSERT_GT(m().Overview.Running, 0);
  // Pressed with the search page in front, so this shows that pausing and resuming everything does
  // not need the downloads page.
  QTest::keyClick(view_.get(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(m().Overview.Running, 0);
  QTest::keyClick(view_.get(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_GT(m().Overview.Running, 0);

  // The browser's shortcut counts only while the model has a launcher.
  auto browser = std::make_shared<viewmodel::RecordingBrowser>();
  // The model has no launcher at this press. A single entry in opened after the second one shows
  // that the first was not kept for later.
  QTest::keyClick(view_.get(), Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
  m().Browser = browser;
  Changed();
  QTest::keyClick(view_.get(), Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(browser->opened, std::vector<std::string>{""});
}

TEST_P(FrameScreen, TitleMenu) {
  // A right click on the title bar's free room, beside the navigation.
  QTest::mouseClick(view_.get(), Qt::RightButton, Qt::NoModifier, QPoint(330, 26));
  ASSERT_TRUE(WaitFor([&] { return Shown(Find("menu-file-row")); }));
  const char* tops[] = {"menu-file-row", "menu-edit-row",     "menu-tasks-row", "menu-view-row",
                        "menu-window-row", "menu-help-row",   "menu-check-updates", "menu-settings", "menu-quit"};
  // Lies above every possible row, so the first one passes. After that each row must be strictly
  // lower than the one before, which checks the order of the whole menu.
  double y = -1;
  for (const char* name : tops) {
    QQuickItem* item = Item(name);
    ASSERT_NE(item, nullptr) << name;
    EXPECT_GT(item->mapToScene({0, 0}).y(), y) << name;
    y = item->mapToScene({0, 0}).y();
  }
  EXPECT_EQ(Item("menu-file-row")->property("text").toString().toStdString(), "File");
  EXPECT_EQ(Item("menu-quit")->property("text").toString().toStdString(), "Quit Wendloft");
  // Entries known from macOS menus. Find must give null for them, so they may not be present even
  // as hidden rows.
  for (const char* gone : {"menu-about", "menu-services", "menu-hide", "menu-hideOthers", "menu-unhide", "menu-front"}) {
    EXPECT_EQ(Find(gone), nullptr) << gone;
  }

  // File, built without a browser launcher.
  Click(Item("menu-file-row"));
  ASSERT_TRUE(WaitFor([&] { return Shown(Find("menu-new")); }));
  guitest::ScreenHarness::Grab(*view_);
  EXPECT_EQ(Text(Item(Item("menu-new"), "label")), "New Download…");
  EXPECT_EQ(Text(Item(Item("menu-new"), "keys")), "Ctrl+N");
  EXPECT_EQ(Find("menu-browser"), nullptr);
  // The submenu is as wide as its widest row: no label is cut.
  for (const char* name : {"menu-new", "menu-open-torrent", "menu-import-links", "menu-close"}) {
    ASSERT_NE(Find(name), nullptr) << name;
    // Text sets truncated when it is laid out, so this relies on the frame grabbed above.
    EXPECT_FALSE(Item(Item(name), "label")->property("truncated").toBool()) << name;
  }
  EXPECT_LT(Item("menu-import-links")->mapToScene({0, 0}).y(), Item("menu-close")->mapToScene({0, 0}).y());
  Click(Item("menu-new"));
  EXPECT_TRUE(m().Adding);
  // Choosing an entry has to close the whole menu, so the top level's row is watched and not the
  // submenu's.
  EXPECT_TRUE(WaitFor([&] { return !Shown(Find("menu-file-row")); }));

  // Tasks › Pause All runs on the model.
  QTest::mouseClick(view_.get(), Qt::RightButton, Qt::NoModifier, QPoint(330, 26));
  ASSERT_TRUE(WaitFor([&] { return Shown(Find("menu-tasks-row")); }));
  Click(Item("menu-tasks-row"));
  ASSERT_TRUE(WaitFor([&] { return Shown(Find("menu-pause-all")); }));
  guitest::ScreenHarness::Grab(*view_);  // laid out
  ASSERT_GT(m().Overview.Running, 0);
  Click(Item("menu-pause-all"));
  EXPECT_EQ(m().Overview.Running, 0);

  // With a launcher the File menu offers the browser; Close Window hides the window.
  m().Browser = std::make_shared<viewmodel::RecordingBrowser>();
  Changed();
  QTest::mouseClick(view_.get(), Qt::RightButton, Qt::NoModifier, QPoint(330, 26));
  ASSERT_TRUE(WaitFor([&] { return Shown(Find("menu-file-row")); }));
  Click(Item("menu-file-row"));
  ASSERT_TRUE(WaitFor([&] { return Shown(Find("menu-close")); }));
  guitest::ScreenHarness::Grab(*view_);
  ASSERT_TRUE(Shown(Find("menu-browser")));
  EXPECT_GT(Item("menu-browser")->mapToScene({0, 0}).y(), Item("menu-import-links")->mapToScene({0, 0}).y());
  Click(Item("menu-close"));
  // The last step of the test, because a hidden window has nothing left to click.
  EXPECT_TRUE(WaitFor([&] { return !view_->isVisible(); }));
}

TEST_P(FrameScreen, Drops) {
  testing::TempDir dir;
  const std::string links = dir.WriteFile("links.TXT", "https://a.example/1.zip\nhttps://a.example/2.zip\n");
  const std::string gz = dir.WriteFile("notes.txt.gz", "https://not.read/");
  {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(links))});
    Drop(data);
    EXPECT_TRUE(m().Adding);
    EXPECT_EQ(m().Draft, "https://a.example/1.zip\nhttps://a.example/2.zip");
  }
  {
    // Two packages and a link file.
    m().CloseAdd();
    const std::string first = dir.WriteFile("first.wendext", "not a zip");
    const std::string second = dir.WriteFile("second.wendext", "not a zip");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(first)), QUrl::fromLocalFile(QString::fromStdString(second)),
                  QUrl::fromLocalFile(QString::fromStdString(links))});
    Drop(data);
    EXPECT_EQ(m().Page, 1);
    ASSERT_NE(m().Plugins.Install, nullptr);
    EXPECT_EQ(m().Plugins.Install->Path, first);
    EXPECT_EQ(m().Plugins.Install->Target, "");
    EXPECT_TRUE(Shown(Item("plugins-page")));
    EXPECT_TRUE(m().Adding);
    EXPECT_EQ(m().Draft, "https://a.example/1.zip\nhttps://a.example/2.zip");
    // The sheet's reading ends in the background.
    EXPECT_TRUE(WaitFor([&] { return !m().Plugins.Install->Reading; }));
  }
  {
    // The panel is closed before each further drop, so Adding and Draft tell of that drop and not
    // of the one before.
    m().CloseAdd();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(gz))});
    Drop(data);
    // The extension is the part from the last dot, ".gz", so the file is not read for links and
    // its path becomes the draft.
    EXPECT_EQ(m().Draft, gz);
  }
  {
    // Both formats: the URI list wins.
    m().CloseAdd();
    QMimeData data;
    // A web address is no local file, so FrameBridge::dropFiles takes nothing from it and the data
    // is read as text. The line end is trimmed off before it becomes the draft.
    data.setData("text/uri-list", "https://b.example/list.iso\r\n");
    data.setData("text/plain", "https://b.example/plain.iso");
    Drop(data);
    EXPECT_TRUE(m().Adding);
    EXPECT_EQ(m().Draft, "https://b.example/list.iso");
  }
  {
    // Blank URIs give way to the text.
    m().CloseAdd();
    QMimeData data;
    // dropText gives false for white space alone, and that is what lets the next format have its
    // turn.
    data.setData("text/uri-list", "  \r\n");
    data.setText("  https://c.example/c.iso ");
    Drop(data);
    EXPECT_EQ(m().Draft, "https://c.example/c.iso");
  }
}

TEST_P(FrameScreen, TextsFollowTheLanguage) {
  EXPECT_EQ(Text(Item(Item("nav1"), "text")), "Plugins");
  EXPECT_EQ(Text(Item(Item("node"), "state")).empty(), false);
  // Switched while the window is open, so items already on screen have to change their texts in
  // place. The menus opened further down show that those built later follow too.
  components::SetLanguage("zh-CN");
  EXPECT_EQ(Text(Item(Item("nav1"), "text")), "插件");
  EXPECT_EQ(Text(Item(Item("downloads-page"), "title")), "下载");
  view_->rootObject()->setProperty("moreOpen", true);
  ASSERT_TRUE(WaitFor([&] { return Find("more-search") != nullptr; }));
  EXPECT_EQ(Text(Item(Item("more-search"), "label")), "搜索");
  EXPECT_EQ(Text(Item(Item("more-settings"), "label")), "设置…");
  EXPECT_EQ(Text(Item(Item("more-feedback"), "label")), "发送反馈");
  // Closed before the title menu is opened, or the right click would count as a press outside this
  // popover.
  view_->rootObject()->setProperty("moreOpen", false);

  QTest::mouseClick(view_.get(), Qt::RightButton, Qt::NoModifier, QPoint(330, 26));
  ASSERT_TRUE(WaitFor([&] { return Shown(Find("menu-file-row")); }));
  EXPECT_EQ(Item("menu-file-row")->property("text").toString().toStdString(), "文件");
  EXPECT_EQ(Item("menu-quit")->property("text").toString().toStdString(), "退出 Wendloft");
  Click(Item("menu-file-row"));
  ASSERT_TRUE(WaitFor([&] { return Shown(Find("menu-new")); }));
  EXPECT_EQ(Text(Item(Item("menu-new"), "label")), "新建下载…");
}

TEST_P(FrameScreen, WindowButtonsAndPlaceholders) {
  for (const char* name : {"window-minimize", "window-maximize", "window-close"}) {
    EXPECT_TRUE(Shown(Item(name))) << name;
  }
  QQuickItem* buttons = Item("window-buttons");
  QQuickItem* chip = Item("node");
  QQuickItem* modules = Item("modules");
  // The chip at the left, the buttons at the right end, the group centred between.
  EXPECT_DOUBLE_EQ(chip->x(), 20);
  // The right edge of the buttons is mapped to the scene and must end 12 short of the window's
  // width of 1200.
  EXPECT_DOUBLE_EQ(buttons->mapToScene(QPointF(buttons->width(), 0)).x(), 1200 - 12);
  // Centred, to the whole pixel.
  EXPECT_NEAR(modules->x() + modules->width() / 2, 600, 0.5);
  EXPECT_LT(chip->x() + chip->width(), modules->x());

  EXPECT_TRUE(Shown(Item("downloads-page")));
  EXPECT_FALSE(Shown(Item("detail")));
  m().Detail = "t1";
  Changed();
  EXPECT_TRUE(guitest::WaitFor([&] { return Shown(Item("detail")); }));
  m().Page = 1;
  Changed();
  // Detail still names a task here, so the drawer is hidden because of the page and not for want
  // of something to show.
  EXPECT_FALSE(Shown(Item("detail-drawer")));
  EXPECT_TRUE(Shown(Item("plugins-panels")));
  EXPECT_TRUE(Shown(Item("plugins-page")));

  // The wizard hangs on the view's QML engine and not on the model, so it is reached through the
  // engine. While it shows, the title bar gives way to it.
  welcome::WelcomeBridge::of(*view_->engine())->show(std::make_shared<welcome::Welcome>());
  Changed();
  EXPECT_TRUE(Shown(Item("welcome")));
  EXPECT_FALSE(Shown(Item("titleBar")));
}

TEST_P(FrameScreen, WhileTheWizardShowsTheWindowsShortcutsRest) {
  welcome::WelcomeBridge* wizard = welcome::WelcomeBridge::of(*view_->engine());
  wizard->show(std::make_shared<welcome::Welcome>());
  Changed();
  ASSERT_TRUE(Shown(Item("welcome")));
  ASSERT_GT(m().Overview.Running, 0);
  // Kept as a number to compare after each press, since Ctrl+Shift+P would otherwise bring the
  // count down to 0.
  const int running = m().Overview.Running;
  struct Press {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
  } presses[] = {{Qt::Key_N, Qt::ControlModifier},
                 {Qt::Key_2, Qt::ControlModifier},
                 {Qt::Key_F, Qt::ControlModifier},
                 {Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier}};
  for (const Press& p : presses) {
    // Names the key combination in a failure. The panel, the page and the running tasks are all
    // checked after each press, so a key that did another one's work would show as well.
    SCOPED_TRACE(QKeySequence(p.key | p.mods).toString().toStdString());
    QTest::keyClick(view_.get(), p.key, p.mods);
    EXPECT_FALSE(m().Adding);
    EXPECT_EQ(m().Page, 0);
    EXPECT_EQ(m().Overview.Running, running);
  }

  // Once it is over, the window's keys act again.
  wizard->skip();
  Changed();
  ASSERT_TRUE(WaitFor([&] { return Shown(Find("titleBar")); }));
  // The same key that did nothing under the wizard, so the difference is the wizard's doing and
  // not the key's.
  QTest::keyClick(view_.get(), Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(m().Adding);
}

// The bool is passed to the harness's Load in SetUp. The last argument only names the runs, so
// that a failure tells which of the two it was.
INSTANTIATE_TEST_SUITE_P(LightAndDark, FrameScreen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Dark") : std::string("Light"); });

}  // namespace
}  // namespace wendloft::frame
