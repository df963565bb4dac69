// The capsule's card over the demo client at the harness's fixed clock: the pill's rotation,
// dots and position, the open card's rows, buttons and "more" row, the shape it reports, and
// the sparkline painted on an image.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QTest>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gui/mini/capsule_bridge.h"
#include "gui/mini/speeds.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "i18n/i18n.h"

namespace wendloft::mini {
namespace {

using namespace std::chrono_literals;

class Card : public ::testing::Test {
 protected:
  void Load(const char* screen, bool dark = false) {
    auto view = harness_.Load(*guitest::FindScreen(screen), dark);
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  }
  void TearDown() override { view_.reset(); }
  CapsuleBridge& capsule() { return *CapsuleBridge::of(*view_->engine()); }
  demo::Client& demo() { return *harness_.demo(); }
  // The demo changed: the view model and the card follow.
  void Refresh() { harness_.bridge()->refresh(); }
  QQuickItem* Item(const QString& name, QQuickItem* in = nullptr) {
    QQuickItem* item = guitest::FindItem(in ? in : view_->contentItem(), name);
    EXPECT_NE(item, nullptr) << name.toStdString();
    return item;
  }
  QString Text(const QString& name, QQuickItem* in = nullptr) {
    QQuickItem* item = Item(name, in);
    return item ? item->property("text").toString() : QString();
  }
  QString PillName() { return Text("name", Item("line-current")); }
  bool Shown(QQuickItem* item) { return item != nullptr && item->isVisible() && item->opacity() > 0; }
  void Click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    guitest::ScreenHarness::Grab(*view_);
    const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, at);
  }
  // Makes the tasks downloading, each with a size and some progress.
  void Downloading(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
      ASSERT_FALSE(demo().Tweak(id, [](model::Task& t) {
        t.Status = "downloading";
        t.Downloaded = t.Size / 3;
        t.Speed = 1 << 20;
      }));
    }
  }
  void Set(const std::string& id, const char* status) {
    ASSERT_FALSE(demo().Tweak(id, [status](model::Task& t) { t.Status = status; }));
  }
  // Moves the clock on and lets the card read it.
  void Advance(std::chrono::nanoseconds d) {
    harness_.clock()->Advance(d);
    QMetaObject::invokeMethod(view_->rootObject(), "tick");
  }
  int Slot() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        harness_.clock()->Now().time_since_epoch()).count();
    return static_cast<int>(ms / 4000);
  }

  guitest::ScreenHarness harness_;
  std::unique_ptr<QQuickView> view_;
};

TEST_F(Card, PillTurnsEveryFourSecondsOnTheViewModelsClock) {
  ASSERT_NO_FATAL_FAILURE(Load("capsule-pill"));
  EXPECT_EQ(PillName(), "VSCode-darwin-arm64.zip");
  EXPECT_TRUE(view_->rootObject()->property("turning").toBool());
  EXPECT_FALSE(Shown(Item("line-previous"))) << "still: no slide";
  EXPECT_TRUE(Shown(Item("dot0")));
  EXPECT_FALSE(Shown(Item("position")));
  Advance(4s);
  EXPECT_EQ(PillName(), QString::fromUtf8("流浪地球 2 4K HDR.mkv"));
  EXPECT_EQ(Text("progress", Item("line-current")).toStdString(),
            "50% · 9.0 MB/s · " + i18n::T("mini.capsule.left", {{"Time", "6 min"}}));

  // Without Still the turn slides: both lines show, the old one risen by 11 of 22 at half way
  // (1 - (1 - 0.5)^3 of the way is 0.875).
  capsule().state().Still = false;
  capsule().redraw();
  Advance(4s + 150ms);
  QQuickItem* previous = Item("line-previous");
  QQuickItem* current = Item("line-current");
  EXPECT_TRUE(Shown(previous));
  EXPECT_EQ(Text("name", previous), QString::fromUtf8("流浪地球 2 4K HDR.mkv"));
  EXPECT_EQ(Text("name", current), "ubuntu-26.04-desktop-amd64.iso");
  EXPECT_NEAR(previous->y(), -22 * 0.875, 0.01);
  EXPECT_NEAR(current->y(), 22 * 0.125, 0.01);
  EXPECT_NEAR(previous->opacity(), 0.125, 0.01);
}

// Each task has its own edge, keyed by its ID: at a turn the new task's edge shows its own
// width at once, and no edge eases from one task's width to another's.
TEST_F(Card, EachTaskKeepsItsOwnProgressEdge) {
  ASSERT_NO_FATAL_FAILURE(Load("capsule-pill"));
  capsule().state().Still = false;
  capsule().redraw();
  Advance(4s);
  const QVariantMap was = capsule().task(Slot() % capsule().count());
  Advance(4s + 150ms);  // the next slot, while the turn slides
  const QVariantMap now = capsule().task(Slot() % capsule().count());
  ASSERT_NE(was["id"], now["id"]);
  ASSERT_NE(was["edge"].toDouble(), now["edge"].toDouble()) << "the sample needs two widths";
  for (const QVariantMap& t : {was, now}) {
    QQuickItem* edge = Item("edge-" + t["id"].toString());
    ASSERT_NE(edge, nullptr);
    EXPECT_DOUBLE_EQ(edge->width(), 324 * t["edge"].toDouble()) << t["id"].toString().toStdString();
  }
  // The new task's edge comes in as the old one goes, the others stay hidden.
  EXPECT_NEAR(Item("edge-" + now["id"].toString())->opacity(), 0.875, 0.01);
  EXPECT_NEAR(Item("edge-" + was["id"].toString())->opacity(), 0.125, 0.01);
  int shown = 0;
  for (int i = 0; i < capsule().count(); ++i) {
    if (Shown(Item("edge-" + capsule().task(i)["id"].toString()))) ++shown;
  }
  EXPECT_EQ(shown, 2);
}

TEST_F(Card, OneTaskHasNoDotsAndNoTimerAndNineShowTheirPosition) {
  ASSERT_NO_FATAL_FAILURE(Load("capsule-pill"));
  Set("t2", "paused");
  Set("t3", "paused");
  Refresh();
  EXPECT_EQ(capsule().count(), 1);
  EXPECT_EQ(PillName(), "VSCode-darwin-arm64.zip");
  EXPECT_FALSE(view_->rootObject()->property("turning").toBool());
  EXPECT_FALSE(Shown(Item("dots")));
  Advance(4s);
  EXPECT_EQ(PillName(), "VSCode-darwin-arm64.zip");

  Downloading({"t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"});
  Refresh();
  ASSERT_EQ(capsule().count(), 9);
  Advance(std::chrono::seconds(4 * ((2 - Slot() % 9 + 9) % 9)));
  EXPECT_TRUE(Shown(Item("position")));
  EXPECT_EQ(Text("position"), "3/9");
  EXPECT_EQ(guitest::FindItem(view_->contentItem(), "dot0"), nullptr);
}

TEST_F(Card, OpenCardListsFiveRowsAndMoreUntilAllAreAsked) {
  ASSERT_NO_FATAL_FAILURE(Load("capsule-open"));
  EXPECT_EQ(Text("summary"), "3 downloading · 21 min left");
  EXPECT_TRUE(Shown(Item("row-t1")));
  EXPECT_FALSE(Shown(Item("more")));
  Downloading({"t4", "t5", "t6", "t7"});
  Refresh();
  ASSERT_EQ(capsule().count(), 7);
  EXPECT_EQ(capsule().tasks()->count(), 5);
  QQuickItem* more = Item("more");
  EXPECT_TRUE(Shown(more));
  EXPECT_EQ(more->property("label").toString(), "Show 2 more tasks");
  EXPECT_EQ(capsule().openHeight(), 383);

  Click(more);
  EXPECT_TRUE(capsule().state().All);
  EXPECT_EQ(capsule().tasks()->count(), 7);
  EXPECT_FALSE(Shown(Item("more")));
  EXPECT_EQ(capsule().openHeight(), 465);

  // With a More callback the host decides.
  int asked = 0;
  capsule().state().All = false;
  capsule().state().More = [&] { ++asked; };
  capsule().redraw();
  Click(Item("more"));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(capsule().state().All);
}

TEST_F(Card, PauseButtonsKeepTheirPlaceAndPause) {
  ASSERT_NO_FATAL_FAILURE(Load("capsule-open"));
  ASSERT_FALSE(demo().Tweak("t2", [](model::Task& t) {
    t.Status = "post_processing";
    t.Post = model::PostState{.Step = "merge", .Phase = "running", .Done = 1, .Total = 4};
  }));
  Refresh();
  QQuickItem* post = Item("pause-t2");
  QQuickItem* live = Item("pause-t1");
  ASSERT_TRUE(post && live);
  EXPECT_EQ(post->opacity(), 0);
  EXPECT_FALSE(post->isEnabled());
  EXPECT_EQ(post->mapToScene(QPointF()).x(), live->mapToScene(QPointF()).x());
  EXPECT_EQ(Text("percent", Item("row-t2")), "25%");
  EXPECT_EQ(Text("how", Item("row-t2")), "Processing");

  Click(live);
  EXPECT_EQ(harness_.model()->Task("t1").first.Status, "paused");
  EXPECT_EQ(guitest::FindItem(view_->contentItem(), "row-t1"), nullptr);
}

TEST_F(Card, AllButtonPausesWhileSomethingRunsElseResumes) {
  ASSERT_NO_FATAL_FAILURE(Load("capsule-open"));
  QQuickItem* all = Item("all");
  EXPECT_EQ(all->property("icon").toString(), "Pause");
  EXPECT_EQ(all->property("label").toString(), "Pause All");
  // Only post-processing is left: nothing runs, though the capsule lists it.
  ASSERT_FALSE(demo().Tweak("t1", [](model::Task& t) { t.Status = "post_processing"; }));
  Set("t2", "paused");
  Set("t3", "paused");
  Set("t5", "paused");
  Refresh();
  ASSERT_EQ(capsule().count(), 1);
  EXPECT_EQ(all->property("icon").toString(), "Play");
  EXPECT_EQ(all->property("label").toString(), "Resume All");
  Click(all);
  EXPECT_NE(harness_.model()->Task("t2").first.Status, "paused") << "resumed";
}

TEST_F(Card, CloseCallsDismissAndTheShapeFollowsTheCard) {
  ASSERT_NO_FATAL_FAILURE(Load("capsule-open"));
  int dismissed = 0;
  std::vector<std::pair<float, std::vector<Shape>>> shapes;
  capsule().state().Dismiss = [&] { ++dismissed; };
  capsule().state().Shape = [&](float h, const std::vector<Shape>& s) { shapes.emplace_back(h, s); };
  Click(Item("close"));
  EXPECT_EQ(dismissed, 1);

  view_->resize(348, 80);
  capsule().state().Open = false;
  capsule().redraw();
  ASSERT_TRUE(guitest::WaitFor([&] { return !shapes.empty() && shapes.back().first == 80; }));
  EXPECT_EQ(shapes.back().second, (std::vector<Shape>{{12, 12, 324, 56, 28, 56}}));
  Set("t1", "paused");
  Set("t2", "paused");
  Set("t3", "paused");
  Refresh();
  EXPECT_FALSE(Shown(Item("capsule")));
  EXPECT_TRUE(shapes.back().second.empty());
}

// The image's pixels that are not fully transparent.
int Painted(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) != 0;
  }
  return n;
}

QImage Paint(const std::vector<std::int64_t>& samples) {
  QImage image(72, 24, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  drawSpeeds(p, samples, 0, 0, 72, 24, 0.32);
  p.end();
  return image;
}

TEST(DrawSpeeds, NothingForOneSampleOrAllZeroElseTheLineToTheNewestDot) {
  EXPECT_EQ(Painted(Paint({})), 0);
  EXPECT_EQ(Painted(Paint({900})), 0);
  EXPECT_EQ(Painted(Paint({0, 0, 0, 0})), 0);
  const QImage image = Paint({0, 10, 5, 10});
  EXPECT_GT(Painted(image), 0);
  // The newest dot in the accent, centred on the right edge at 1/1.1 of the height.
  const QColor dot = image.pixelColor(70, static_cast<int>(24 - 24 / 1.1) + 1);
  EXPECT_EQ(dot.name(), "#3fb6a8");
  // Under the line the fill is the accent, faint; the bottom row is nearly clear.
  const QColor under = image.pixelColor(24, 12);
  EXPECT_GT(under.alpha(), 0);
  EXPECT_LT(under.alpha(), 0.32 * 255 + 1);
  EXPECT_LT(image.pixelColor(24, 23).alpha(), 16);
}

}  // namespace
}  // namespace wendloft::mini
