// The downloads page in the main window over the demo client: rows found by key, hovered,
// clicked, double-clicked and right-clicked, the effects read in the view model, a recording
// desktop and the toast queue.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/components/texts_bridge.h"
#include "gui/components/toasts.h"
#include "gui/listmodel/keyed_list_model.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "gui/viewmodel/desktop_test.h"
#include "i18n/i18n.h"

namespace wendloft::downloads {
namespace {

using viewmodel::RecordingDesktop;

using guitest::WaitFor;

// Each test runs once per theme: the bool parameter is passed to the harness, and the suite at the
// end names false "light" and true "dark". The tests act through real mouse events and read the
// result from the items, the model, the recording desktop or the toast queue.
class DownloadsScreen : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { Load("downloads"); }
  // The window goes first, so the switch back to English does not reach live items. The language
  // outlives the fixture, and ChineseTexts would otherwise leave its own to the next test.
  void TearDown() override {
    view_.reset();
    components::SetLanguage("en");
  }
  void Load(const char* screen) {
    // Dropping the old window first lets a test call Load again on top of the one from SetUp. The
    // desktop belongs to the fixture, so requests it has recorded survive such a second load.
    view_.reset();
    auto view = harness_.Load(*guitest::FindScreen(screen), GetParam());
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    m().Desktop = desktop_;
    // Mouse events are sent to positions in the window, so it has to be on screen before a test
    // clicks.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  }
  viewmodel::Model& m() { return *harness_.model(); }
  // Finds quietly: null is a valid answer here, which makes this the call for checking that
  // something is absent. Item reports a missing name as a failure.
  QQuickItem* Find(const QString& name) { return guitest::FindItem(view_->contentItem(), name); }
  QQuickItem* Item(const QString& name) {
    QQuickItem* item = Find(name);
    EXPECT_NE(item, nullptr) << name.toStdString();
    return item;
  }
  // Searches below one parent, because names such as "row", "figure" and "toggle" repeat in the
  // lines of the list and a search of the whole window could land in another line. A null parent
  // fails like a missing child.
  QQuickItem* Item(QQuickItem* parent, const QString& name) {
    QQuickItem* item = parent != nullptr ? guitest::FindItem(parent, name) : nullptr;
    EXPECT_NE(item, nullptr) << name.toStdString();
    return item;
  }
  // The list's line of a key, scrolled into view; null when the list has no such key.
  QQuickItem* Line(const QString& key) {
    QQuickItem* list = Item("downloads");
    if (list == nullptr) return nullptr;
    // The key is looked up in the model and not among the items, since a list view creates items
    // just for the lines near its visible part. A key can therefore be listed while Find still
    // returns null.
    auto* entries = qobject_cast<listmodel::KeyedListModel*>(list->property("model").value<QObject*>());
    const int index = entries != nullptr ? entries->indexOf(key) : -1;
    if (index < 0) return nullptr;
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 2));  // Contain
    // Lets the list create and lay out the line it was moved to before Find looks for it.
    QCoreApplication::processEvents();
    return Find(key);
  }
  // A row of the list by its key.
  QQuickItem* Row(const QString& key) {
    // Fails the test when the key is not listed, where Line alone just returns null.
    QQuickItem* line = Line(key);
    EXPECT_NE(line, nullptr) << key.toStdString();
    return line != nullptr ? Item(line, "row") : nullptr;
  }
  // Whether the list lost the key (its line is gone once deleted).
  bool Gone(const QString& key) {
    return WaitFor([&] {
      // Items taken out of the list may be waiting for a deferred delete, which ordinary event
      // processing can leave pending. Flushing them keeps a removed line from being found again by
      // its name.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return Line(key) == nullptr;
    });
  }
  // Null gives an empty string, so a missing item fails the text comparison instead of crashing.
  std::string Text(QQuickItem* item) { return item ? item->property("text").toString().toStdString() : ""; }
  // Visibility includes that of the parents but not opacity, so tests of a fade look at opacity as
  // well.
  bool Shown(QQuickItem* item) { return item != nullptr && item->isVisible(); }
  // Mouse events take window coordinates: an item of 100 by 40 whose corner is at (10, 20) in the
  // scene gives (60, 40).
  QPoint Centre(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }
  void Click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton) {
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(view_.get(), button, Qt::NoModifier, Centre(item));
  }
  void Hover(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    QTest::mouseMove(view_.get(), Centre(item));
    // Gives the hover time to reach the item and its bindings before the caller reads them.
    QTest::qWait(20);
  }
  // The model changed under the bridge.
  void Refresh() { harness_.bridge()->refresh(); }
  QStringList Toasts() { return components::ToastQueue::of(*view_->engine())->texts(); }

  // The window is declared after the harness it came from, so it is also destroyed before it.
  guitest::ScreenHarness harness_;
  std::shared_ptr<RecordingDesktop> desktop_ = std::make_shared<RecordingDesktop>();
  std::unique_ptr<QQuickView> view_;
};

TEST_P(DownloadsScreen, SectionsAndSummary) {
  // The demo client lists ten tasks: five in progress, one failed and four completed. The summary
  // counts three of the five as downloading, so it is not the section's count.
  EXPECT_EQ(Text(Item("summary")), "3 downloading · ↓ 31.0 MB/s · 412 GB free");
  struct Want {
    const char* key;
    const char* title;
    const char* count;
  };
  for (const Want& w : {Want{"section:downloads.section.active", "In Progress", "5"},
                        Want{"section:downloads.section.failed", "Failed", "1"},
                        Want{"section:downloads.section.completed", "Recently Completed", "4"}}) {
    QQuickItem* section = Line(w.key);
    EXPECT_EQ(Text(Item(section, "title")), w.title);
    EXPECT_EQ(Text(Item(section, "count")), w.count);
  }
  // A section without tasks has no line at all, hence Find and not Item.
  EXPECT_EQ(Find("section:downloads.section.pending"), nullptr);
  EXPECT_FALSE(Shown(Find("metered")));
  EXPECT_FALSE(Shown(Find("empty")));

  // The filter "Completed": t6 to t9 without sections.
  Click(Item("filter-2"));
  EXPECT_EQ(m().Filter, 2);
  EXPECT_TRUE(Gone("section:downloads.section.completed"));
  for (const char* id : {"t6", "t7", "t8", "t9"}) EXPECT_NE(Line(id), nullptr) << id;
  EXPECT_TRUE(Gone("t1"));

  // The kind menu: the chosen kind names the button.
  m().Filter = 0;
  m().Kind = "video";
  Refresh();
  EXPECT_EQ(Text(Item(Item("kind"), "label")), "Videos");
  EXPECT_FALSE(Shown(Find("empty")));
  // With the filter back at 0, the completed t6 and t7 differ by kind alone: t7 is a video and
  // stays, t6 goes.
  EXPECT_NE(Line("t7"), nullptr);
  EXPECT_TRUE(Gone("t6"));
}

TEST_P(DownloadsScreen, KindMenuIsAllTypesADividerThenTheKinds) {
  Click(Item("kind"));
  // The menu opens after the click has returned, so its entries have to be waited for.
  ASSERT_TRUE(WaitFor([&] { return Shown(Find("kind-doc")); }));
  (void)guitest::ScreenHarness::Grab(*view_);
  EXPECT_EQ(Text(Item("kind-all")), "All Types");
  EXPECT_TRUE(Item("kind-all")->property("checked").toBool());
  // Top to bottom: All Types, the divider, then the kinds in their fixed order.
  double y = -1;
  for (const char* name : {"kind-all", "kind-line", "kind-app", "kind-video", "kind-audio", "kind-image",
                           "kind-torrent", "kind-archive", "kind-data", "kind-doc"}) {
    QQuickItem* item = Item(name);
    ASSERT_NE(item, nullptr);
    const double top = item->mapToScene({0, 0}).y();
    // Strictly greater, so two entries at the same height fail too. The start at -1 lets the first
    // entry stand at 0.
    EXPECT_GT(top, y) << name;
    y = top;
  }
  EXPECT_EQ(Text(Item("kind-video")), "Videos");
  Click(Item("kind-video"));
  EXPECT_TRUE(WaitFor([&] { return m().Kind == "video"; }));

  Click(Item("kind"));
  ASSERT_TRUE(WaitFor([&] { return Shown(Find("kind-all")); }));
  (void)guitest::ScreenHarness::Grab(*view_);
  EXPECT_FALSE(Item("kind-all")->property("checked").toBool());
  EXPECT_TRUE(Item("kind-video")->property("checked").toBool());
  Click(Item("kind-all"));
  // An empty kind means no restriction, which is what All Types sets.
  EXPECT_TRUE(WaitFor([&] { return m().Kind.empty(); }));
}

TEST_P(DownloadsScreen, CompletedRowShowsSizeThenButtons) {
  QQuickItem* row = Row("t6");
  EXPECT_EQ(Text(Item(row, "figure")), "640 MB");
  // Before the hover the button does not exist anywhere in the window; it is created on demand
  // rather than hidden.
  EXPECT_EQ(Find("open"), nullptr);
  EXPECT_TRUE(Shown(Item(row, "divider")));
  Hover(row);
  EXPECT_TRUE(row->property("hovered").toBool());
  EXPECT_TRUE(Shown(Item(row, "open")));
  EXPECT_TRUE(Shown(Item(row, "reveal")));
  // The buttons take the place of the size, and the divider goes while the row is hovered.
  EXPECT_FALSE(Shown(Item(row, "figure")));
  EXPECT_FALSE(Shown(Item(row, "divider")));

  Click(Item(row, "reveal"));
  ASSERT_EQ(desktop_->asked.size(), 1u);
  EXPECT_EQ(desktop_->asked[0].op, "ShowInFolder");

  // The last row of a section has no divider.
  EXPECT_FALSE(Shown(Item(Row("t9"), "divider")));
}

TEST_P(DownloadsScreen, ClicksOpenAndCloseTheDrawer) {
  QQuickItem* row = Row("t1");
  Click(row);
  EXPECT_EQ(m().Detail, "t1");
  EXPECT_TRUE(row->property("selected").toBool());
  Click(Row("t2"));
  EXPECT_EQ(m().Detail, "t2");
  // The same row a second time closes the drawer, while a different row just moves it, as from t1
  // to t2 above.
  Click(Row("t2"));
  EXPECT_EQ(m().Detail, "");

  // A double click opens a completed file only.
  QTest::mouseDClick(view_.get(), Qt::LeftButton, Qt::NoModifier, Centre(Row("t1")));
  EXPECT_TRUE(desktop_->asked.empty());
  QTest::mouseDClick(view_.get(), Qt::LeftButton, Qt::NoModifier, Centre(Row("t6")));
  ASSERT_EQ(desktop_->asked.size(), 1u);
  EXPECT_EQ(desktop_->asked[0].op, "OpenFile");
  // A double click contains two presses, and two plain clicks would open the drawer and close it
  // again. The drawer has to stay open on t6.
  EXPECT_EQ(m().Detail, "t6");
}

TEST_P(DownloadsScreen, AnInvalidSignatureAsksBeforeOpening) {
  // Tweak returns an error, so false means it worked. The lambda writes through Signature, which
  // needs t8 to carry one in the demo data.
  ASSERT_FALSE(harness_.demo()->Tweak("t8", [](model::Task& t) { t.Signature->Status = "invalid"; }));
  Refresh();
  QQuickItem* row = Row("t8");
  EXPECT_EQ(row->property("task").toMap().value("tone").toString(), "danger");
  QTest::mouseDClick(view_.get(), Qt::LeftButton, Qt::NoModifier, Centre(row));
  // The double click still opens the drawer; the file itself waits for the answer in the dialog.
  EXPECT_EQ(m().Detail, "t8");
  EXPECT_TRUE(desktop_->asked.empty());
  ASSERT_TRUE(WaitFor([&] { return Shown(Find("open-anyway")); }));

  // Cancel opens nothing; Open Anyway opens the file.
  Click(Item("cancel"));
  EXPECT_TRUE(WaitFor([&] { return !Shown(Find("open-anyway")); }));
  EXPECT_TRUE(desktop_->asked.empty());
  QTest::mouseDClick(view_.get(), Qt::LeftButton, Qt::NoModifier, Centre(row));
  ASSERT_TRUE(WaitFor([&] { return Shown(Find("open-anyway")); }));
  Click(Item("open-anyway"));
  // Exactly one request in the whole test, so neither the two double clicks nor Cancel reached the
  // desktop.
  ASSERT_EQ(desktop_->asked.size(), 1u);
  EXPECT_EQ(desktop_->asked[0].op, "OpenFile");
}

TEST_P(DownloadsScreen, RowsByState) {
  // 99.9 % reads 99%; a task waiting for a password shows the padlock without hover.
  ASSERT_FALSE(harness_.demo()->Tweak("t1", [](model::Task& t) { t.Downloaded = t.Size * 999 / 1000; }));
  // Turns a completed task back into one whose extraction has stopped for a password.
  ASSERT_FALSE(harness_.demo()->Tweak("t9", [](model::Task& t) {
    t.Status = "post_processing";
    t.Post = model::PostState{.Step = "extract", .Phase = "password"};
  }));
  Refresh();
  // With a size of 1000 the task has 999, which is 99.9 %. Rounding would show 100% for an
  // unfinished file, so the figure is cut down to 99%.
  EXPECT_EQ(Text(Item(Row("t1"), "figure")), "99%");
  EXPECT_TRUE(Shown(Item(Row("t9"), "password")));
  // A failed task always shows its accent Retry.
  QQuickItem* retry = Item(Row("t10"), "toggle");
  ASSERT_NE(retry, nullptr);
  // Checked before the pointer moves onto any row, so the accent does not come from a hover.
  EXPECT_TRUE(retry->property("active").toBool());
  Hover(Row("t1"));
  EXPECT_TRUE(Shown(Item(Row("t1"), "toggle")));
  // Last: the password dialog it opens covers the page.
  Click(Item(Row("t9"), "password"));
  EXPECT_EQ(m().Passwording, "t9");
}

TEST_P(DownloadsScreen, RowMenuAndToast) {
  Click(Row("t5"), Qt::RightButton);
  ASSERT_TRUE(WaitFor([&] { return Shown(Find("item-move_to_top")); }));
  EXPECT_TRUE(Shown(Find("item-schedule")));
  // An entry that does not apply is left out of the menu, not just hidden.
  EXPECT_EQ(Find("item-open"), nullptr);
  Click(Item("item-copy_link"));
  ASSERT_EQ(desktop_->asked.size(), 1u);
  EXPECT_EQ(desktop_->asked[0].op, "CopyText");
  EXPECT_EQ(Toasts(), QStringList({"Link copied"}));
  // The queue holds the text at once, but the item that shows it appears later.
  ASSERT_TRUE(WaitFor([&] { return Shown(Find("toast0")); }));
  EXPECT_EQ(Text(Item(Item("toast0"), "text")), "Link copied");
}

TEST_P(DownloadsScreen, SectionActionsFadeInAndRemoveAfterConfirming) {
  QQuickItem* actions = Item(Line("section:downloads.section.failed"), "section-actions");
  ASSERT_NE(actions, nullptr);
  // The actions exist from the start but stay invisible until the pointer enters a row of their
  // section, here t10.
  EXPECT_FALSE(actions->isVisible());
  Hover(Row("t10"));
  // Waits for the fade to be nearly finished, so the click below meets a button that is fully
  // there.
  ASSERT_TRUE(WaitFor([&] { return actions->opacity() > 0.99; }));
  EXPECT_TRUE(Shown(Item(actions, "retry")));
  EXPECT_FALSE(Item(Find("section:downloads.section.active"), "section-actions")->isVisible());

  Click(Item(actions, "remove"));
  ASSERT_EQ(desktop_->removals.size(), 1u);
  EXPECT_EQ(desktop_->removals[0].ids, std::vector<std::string>({"t10"}));
  // Asking is not removing: the task stays until the desktop's question is answered.
  EXPECT_TRUE(m().Task("t10").second);
  // The false is not a refusal, since the task is gone after it.
  desktop_->removals[0].answer(false);
  harness_.bridge()->changed();
  EXPECT_FALSE(m().Task("t10").second);
  EXPECT_TRUE(Gone("section:downloads.section.failed"));

  // Leaving the list fades the actions out.
  QQuickItem* active = Item(Line("section:downloads.section.active"), "section-actions");
  Hover(Row("t2"));
  ASSERT_TRUE(WaitFor([&] { return active->opacity() > 0.99; }));
  // The header belongs to no section, so moving there takes the pointer off the rows.
  Hover(Item(Line("header"), "summary"));
  EXPECT_TRUE(WaitFor([&] { return !active->isVisible(); }));
}

TEST_P(DownloadsScreen, BatchRowExpands) {
  model::BatchSubmission sub;
  // Items is optional and has to exist before the loop can add to it.
  sub.Items.emplace();
  for (const char* l : {"https://example.com/a.zip", "https://example.com/b.zip", "https://example.com/c.zip"}) {
    sub.Items->push_back(model::Submission{.Input = l, .Handler = "builtin/direct"});
  }
  auto r = harness_.demo()->SubmitBatch(base::Background(), sub);
  ASSERT_TRUE(r && r->Tasks && r->Tasks->size() == 3);
  const auto tasks = *r->Tasks;
  ASSERT_FALSE(harness_.demo()->Tweak(tasks[0].ID, [](model::Task& t) { t.Status = "downloading"; }));
  ASSERT_FALSE(harness_.demo()->Tweak(tasks[1].ID, [](model::Task& t) { t.Status = "downloading"; }));
  ASSERT_FALSE(harness_.demo()->Tweak(tasks[2].ID, [](model::Task& t) { t.Status = "completed"; }));
  Refresh();
  const QString key = QString::fromStdString("batch:" + r->Batch.ID);
  QQuickItem* row = Row(key);
  ASSERT_NE(row, nullptr);
  // The batch counts by its tasks and in one section: 5 + 3 = 8 in progress, including the
  // finished third task. The completed section therefore stays at 4.
  EXPECT_EQ(Text(Item(Item("section:downloads.section.active"), "count")), "8");
  EXPECT_EQ(Text(Item(Line("section:downloads.section.completed"), "count")), "4");
  // While the batch is closed, its tasks have no lines of their own.
  EXPECT_EQ(Line(QString::fromStdString(tasks[2].ID)), nullptr);
  EXPECT_EQ(Item(row, "chevron")->property("source").toString().contains("ChevronRight"), true);

  Click(row);
  EXPECT_TRUE(m().OpenBatches[r->Batch.ID]);
  for (const auto& t : tasks) {
    QQuickItem* line = Line(QString::fromStdString(t.ID));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->property("indented").toBool());
    EXPECT_EQ(Item(line, "box")->x() - Item(Item(key), "box")->x(), 28);  // 38 against 10
  }
  EXPECT_FALSE(Shown(Item(Row(key), "divider")));
  Click(Row(key));
  // Closing removes the batch from the map rather than storing false, so the test asks for the key
  // itself.
  EXPECT_FALSE(m().OpenBatches.contains(r->Batch.ID));
}

// Bars are created at their task's fraction rather than easing up from nothing; rows that come
// in before the list has laid out leave it at its top, header shown.
TEST_P(DownloadsScreen, NewLinesStartFilledAndTheListAtItsTop) {
  for (const char* screen : {"downloads-batch", "row-menu"}) {
    SCOPED_TRACE(screen);
    Load(screen);
    QQuickItem* list = Item("downloads");
    ASSERT_NE(list, nullptr);
    // A list view at its top has contentY at originY less the top margin: an origin of 0 and a
    // margin of 8 give -8, not 0.
    EXPECT_DOUBLE_EQ(list->property("contentY").toDouble(),
                     list->property("originY").toDouble() - list->property("topMargin").toDouble());
    QQuickItem* header = Item("header");
    ASSERT_NE(header, nullptr);
    EXPECT_GE(header->mapToItem(list, QPointF(0, 0)).y(), 0);
    QQuickItem* bar = Item(Item("t1"), "bar");
    ASSERT_NE(bar, nullptr);
    // Without this check the comparison below would also pass for an empty bar, with both values
    // at 0.
    EXPECT_GT(bar->property("fraction").toDouble(), 0);
    EXPECT_DOUBLE_EQ(bar->property("shown").toDouble(), bar->property("fraction").toDouble());
  }
}

TEST_P(DownloadsScreen, FailedBatchRetries) {
  model::BatchSubmission sub;
  sub.Items.emplace();
  for (const char* l : {"https://example.com/a.zip", "https://example.com/b.zip", "https://example.com/c.zip",
                        "https://example.com/d.zip"}) {
    sub.Items->push_back(model::Submission{.Input = l, .Handler = "builtin/direct"});
  }
  auto r = harness_.demo()->SubmitBatch(base::Background(), sub);
  ASSERT_TRUE(r && r->Tasks && r->Tasks->size() == 4);
  // The first three tasks complete and the last one fails, so the batch is finished but still has
  // something to retry.
  for (int i = 0; i < 4; ++i) {
    ASSERT_FALSE(harness_.demo()->Tweak((*r->Tasks)[i].ID,
                                        [i](model::Task& t) { t.Status = i == 3 ? "failed" : "completed"; }));
  }
  Refresh();
  const QString key = QString::fromStdString("batch:" + r->Batch.ID);
  QQuickItem* retry = Item(Row(key), "retry");
  ASSERT_NE(retry, nullptr);
  EXPECT_TRUE(retry->isVisible());
  EXPECT_TRUE(retry->property("active").toBool());
  Click(retry);
  // The toast counts the failed tasks, not the four of the batch.
  EXPECT_EQ(Toasts(), QStringList({"Retried 1 failed task"}));
}

TEST_P(DownloadsScreen, EmptyPage) {
  Load("downloads-empty");
  EXPECT_TRUE(Shown(Item("empty")));
  EXPECT_EQ(Text(Item("empty-title")), "No Tasks");
  EXPECT_EQ(Text(Item("empty-hint")), "Click + above or press Ctrl+N to start a download");
}

TEST_P(DownloadsScreen, MeteredNotice) {
  Load("downloads-metered");
  EXPECT_TRUE(Shown(Item("metered")));
  // Changed in the model alone; changed() then has to carry it to the notice without a new load.
  m().MeteredHold = false;
  harness_.bridge()->changed();
  EXPECT_FALSE(Shown(Item("metered")));
}

TEST_P(DownloadsScreen, ChineseTexts) {
  components::SetLanguage("zh-CN");
  // The language changes while the window is open, so the texts follow a little later. The line is
  // looked up again on each try, in case it was created anew.
  EXPECT_TRUE(WaitFor([&] { return Text(Item(Line("section:downloads.section.active"), "title")) == "进行中"; }));
  EXPECT_EQ(Text(Item(Line("header"), "title")), "下载");
  EXPECT_EQ(Text(Item(Line("header"), "summary")), "3 个下载中 · ↓ 31.0 MB/s · 剩余 412 GB");
}

INSTANTIATE_TEST_SUITE_P(Themes, DownloadsScreen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace wendloft::downloads
