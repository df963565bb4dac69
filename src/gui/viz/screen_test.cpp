/*
 * Loads whole QML screens in both themes and checks that the pictures show what the functions of
 * viz.h compute for the same task. Items are found by name and read through their properties, so
 * the tests cover the path from the model through the QML to the item. One test follows a live
 * task while the clock advances, one checks tasks that stand still, and one counts paints to show
 * that a paused picture rests while a live one keeps painting. Frames arrive asynchronously, so
 * whatever depends on them goes through WaitFor.
 */
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "gui/viz/viz.h"
#include "testing/fake_clock.h"

namespace wendloft::viz {
namespace {

using guitest::WaitFor;

// The parameter chooses the theme: true is dark. Each test has to call Load() first, since the
// item lookups start at the loaded view's root.
class VizScreen : public ::testing::TestWithParam<bool> {
 protected:
  // A failed ASSERT only leaves this function and view_ stays null, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE. The screen's name must be a known one, as the lookup is dereferenced
  // unchecked.
  void Load(const char* screen) {
    auto view = harness_.Load(*guitest::FindScreen(screen), GetParam());
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
  }
  // A missing item is recorded as a failure but the test goes on, so the result can be null.
  QQuickItem* Item(QQuickItem* parent, const QString& name) {
    QQuickItem* item = guitest::FindItem(parent, name);
    EXPECT_NE(item, nullptr) << name.toStdString();
    return item;
  }
  QQuickItem* Item(const QString& name) { return Item(view_->rootObject(), name); }
  std::string Text(QQuickItem* parent, const QString& name) {
    QQuickItem* item = Item(parent, name);
    return item != nullptr ? item->property("text").toString().toStdString() : std::string();
  }
  // Returns the task by value: a snapshot that stays as it was when the model moves on.
  model::Task Task(const char* id) {
    auto [t, ok] = harness_.model()->Task(id);
    EXPECT_TRUE(ok) << id;
    return t;
  }
  // The section's note and the lanes under its bar, checked against the task.
  void ExpectLanes(const char* id, int lanes) {
    // Names the task in failures below, because several calls share these checks.
    SCOPED_TRACE(id);
    const model::Task t = Task(id);
    QQuickItem* map = Item(QString("segments-") + id);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(Text(Item(map, "title"), "note"), SegmentNote(t));
    EXPECT_EQ(map->property("lanes").toInt(), lanes);
    for (int c = 1; c <= lanes; ++c) {
      QQuickItem* lane = Item(map, QString("lane%1").arg(c));
      ASSERT_NE(lane, nullptr) << c;
      EXPECT_EQ(Text(lane, "label"), LaneLabel(c)) << c;
      EXPECT_EQ(Text(lane, "status"), LaneStatus(t, c)) << c;
      EXPECT_EQ(lane->property("animating").toBool(), LaneAnimates(t, c)) << c;
    }
    // The lane after the last must not exist; with 0 lanes this looks for lane1. It calls FindItem
    // directly, since Item() would report the expected absence as a failure.
    EXPECT_EQ(guitest::FindItem(map, QString("lane%1").arg(lanes + 1)), nullptr);
  }

  // Declared before the view, so the view is destroyed first and the harness outlives it.
  guitest::ScreenHarness harness_;
  std::unique_ptr<QQuickView> view_;
};

TEST_P(VizScreen, LiveTaskHalfASecondAfterItsSample) {
  ASSERT_NO_FATAL_FAILURE(Load("viz"));
  const model::Task t1 = Task("t1");
  ASSERT_EQ(t1.Status, "downloading");
  // Makes sure that lane3, read below, exists.
  ASSERT_GT(t1.Threads, 3);
  ExpectLanes("t1", static_cast<int>(t1.Threads));
  QQuickItem* lane3 = Item(Item("segments-t1"), "lane3");
  ASSERT_NE(lane3, nullptr);
  // A literal text, because ExpectLanes() compares the label only with the function that produces
  // it.
  EXPECT_EQ(Text(lane3, "label"), "#03");

  QQuickItem* speed = Item("speed-t1");
  QQuickItem* bar = Item(Item("segments-t1"), "bar");
  QQuickItem* pieces = Item("pieces-t3");
  ASSERT_TRUE(speed && bar && pieces);
  EXPECT_EQ(Text(Item(speed, "title"), "note"), SpeedNote(t1));
  EXPECT_EQ(Text(Item(pieces, "title"), "note"), PieceNote(Task("t3")));
  for (QQuickItem* live : {speed, Item("segments-t1"), pieces}) {
    EXPECT_TRUE(live->property("animating").toBool()) << live->objectName().toStdString();
  }
  // The frame is the view model's clock, half a second after the sample.
  EXPECT_DOUBLE_EQ(Eased(FromMillis(bar->property("time").toDouble()), t1), 0.5);
  EXPECT_DOUBLE_EQ(Item(pieces, "grid")->height(), GridHeight(Task("t3").Pieces.size(), kDrawerWidth));

  // The clock moves on: the next frames paint at its time.
  harness_.clock()->Advance(std::chrono::milliseconds(250));
  // Taken once after the advance; both pictures have to arrive at exactly this value.
  const double now = Millis(harness_.clock()->Now());
  QQuickItem* box = Item(speed, "box");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(WaitFor([&] { return box->property("time").toDouble() == now; }));
  EXPECT_TRUE(WaitFor([&] { return bar->property("time").toDouble() == now; }));
  // The half second from before plus the 250 ms, measured from the sample time in the snapshot t1.
  EXPECT_DOUBLE_EQ(Eased(FromMillis(now), t1), 0.75);
}

TEST_P(VizScreen, StillTasks) {
  ASSERT_NO_FATAL_FAILURE(Load("viz-still"));
  const model::Task t4 = Task("t4");
  ASSERT_EQ(t4.Status, "paused");
  ExpectLanes("t4", static_cast<int>(t4.Threads));
  for (int c = 1; c <= t4.Threads; ++c) {
    // A connection without a segment shows the idle text instead of a remaining size.
    if (LaneSegment(t4, c) == nullptr) continue;
    EXPECT_TRUE(Text(Item(Item("segments-t4"), QString("lane%1").arg(c)), "status").ends_with(" to go")) << c;
  }
  // Completed: merged, no lanes.
  const model::Task t6 = Task("t6");
  ExpectLanes("t6", 0);
  EXPECT_EQ(SegmentNote(t6), std::to_string(t6.Segments.size()) + " segments merged");
  // No size yet, no segments: idle lanes over an empty track.
  ExpectLanes("t5", 4);
  EXPECT_EQ(Text(Item(Item("segments-t5"), "lane2"), "status"), "Idle");
  for (const char* still : {"speed-t4", "segments-t4", "segments-t6", "segments-t5"}) {
    EXPECT_FALSE(Item(still)->property("animating").toBool()) << still;
  }
  EXPECT_EQ(Item(Item("speed-t4"), "title")->property("title").toString(), "Speed");
}

TEST_P(VizScreen, OnlyLivePicturesAskForFrames) {
  ASSERT_NO_FATAL_FAILURE(Load("viz"));
  // A paused task's segments beside the live ones, in the same window.
  QQmlComponent component(view_->engine());
  // Compiled from memory, so the extra picture needs no screen of its own.
  component.setData("import Wendloft.Viz\nSegmentMap { objectName: \"segments-t4\"; width: 340; taskId: \"t4\" }\n",
                    QUrl());
  std::unique_ptr<QObject> made(component.create());
  // A failed create() gives null, which the cast passes on, so the assertion below can print the
  // component's errors.
  auto* paused = qobject_cast<QQuickItem*>(made.get());
  ASSERT_NE(paused, nullptr) << component.errorString().toStdString();
  // The visual parent puts the item into the window, without which it would not be painted.
  // Ownership stays with `made`, which is destroyed before the component and the view.
  paused->setParentItem(view_->rootObject());
  paused->setY(640);

  QQuickItem* live = Item(Item("segments-t1"), "bar");
  QQuickItem* still = Item(paused, "bar");
  ASSERT_TRUE(live && still);
  EXPECT_FALSE(paused->property("animating").toBool());
  auto paints = [](QQuickItem* item) { return item->property("paints").toInt(); };
  // Waits for the first paint of both, so that the counts below start from a settled picture.
  ASSERT_TRUE(WaitFor([&] { return paints(still) > 0 && paints(live) > 0; }));

  const int before = paints(still);
  const int from = paints(live);
  // Three more live paints prove that frames really went by; without them the unchanged count of
  // the paused picture would mean nothing.
  EXPECT_TRUE(WaitFor([&] { return paints(live) >= from + 3; }));
  EXPECT_EQ(paints(still), before);
  // A model change paints it again, then it rests.
  harness_.bridge()->refresh();
  // The paused picture gets this paint from reload(), not from a frame.
  EXPECT_TRUE(WaitFor([&] { return paints(still) > before; }));
  // Both counts are taken anew, so the same comparison shows that the refresh did not set off a
  // lasting animation.
  const int after = paints(still);
  const int again = paints(live);
  EXPECT_TRUE(WaitFor([&] { return paints(live) >= again + 3; }));
  EXPECT_EQ(paints(still), after);
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, VizScreen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Dark") : std::string("Light"); });

}  // namespace
}  // namespace wendloft::viz
