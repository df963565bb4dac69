// The clipboard banner in the main window over the demo client: the strip that lets clicks
// through, the sentence, "Add" and "Ignore", and the offer's life while the pointer rests on
// the banner, on the view model's fake clock.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "gui/viewmodel/fixture_test.h"
#include "i18n/i18n.h"

namespace wendloft::clip {
namespace {

using guitest::WaitFor;
using namespace std::chrono_literals;

constexpr char kOne[] = "https://releases.example.org/atlas-4.2-linux-x64.tar.gz";
constexpr char kTwo[] = "https://releases.example.org/atlas-4.2-macos.dmg";

// Loads the downloads screen in one theme per parameter and drives the banner through real mouse
// events, while offers go straight into the model. Time moves only through Advance, as far as the
// offer's timers are concerned.
class ClipScreen : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    auto view = harness_.Load(*guitest::FindScreen("downloads"), GetParam());
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    // The offer's timers run on the fake clock.
    viewmodel::ModelAccess::setTimers(m(), viewmodel::ClockTicker(*harness_.clock()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  }
  // The view goes before the harness that holds the model and bridge it draws from.
  void TearDown() override { view_.reset(); }
  viewmodel::Model& m() { return *harness_.model(); }
  // Calling changed() by hand after the model call is what ClipBridge::touched() does too; it
  // makes QML read the offer again.
  void Offer(const std::string& text) {
    m().OfferClipboard(text, {});
    harness_.bridge()->changed();
  }
  // Records a failure when the item is missing but still returns null, since ASSERT macros cannot
  // be used in a function that returns a value. Callers that go on to use the item must allow for
  // that.
  QQuickItem* Item(const QString& name) {
    QQuickItem* item = view_ ? guitest::FindItem(view_->contentItem(), name) : nullptr;
    EXPECT_NE(item, nullptr) << name.toStdString();
    return item;
  }
  // Unlike Item, a missing item is no failure here, so this also serves to check that the banner
  // is gone. A banner still fading counts as shown until its opacity reaches 0.
  bool Shown(const QString& name) {
    QQuickItem* item = view_ ? guitest::FindItem(view_->contentItem(), name) : nullptr;
    return item != nullptr && item->isVisible() && item->opacity() > 0;
  }
  QPoint Centre(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }
  // The centre is worked out after Grab, so it follows any layout change made during it. A failed
  // ASSERT leaves this helper only, not the test that called it.
  void Click(const QString& name) {
    QQuickItem* item = Item(name);
    ASSERT_NE(item, nullptr);
    guitest::ScreenHarness::Grab(*view_);
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, Centre(item));
  }
  // Moves the fake clock on and lets the steps its timers post run.
  void Advance(std::chrono::nanoseconds d) {
    harness_.clock()->Advance(d);
    guitest::ScreenHarness::Grab(*view_);
  }

  guitest::ScreenHarness harness_;
  std::unique_ptr<QQuickView> view_;
};

TEST_P(ClipScreen, WithoutAnOfferAClickNearTheBottomReachesTheRowBelow) {
  // The strip "clip-place" exists even while the banner "clip" inside it is not shown, which is
  // why it could swallow clicks.
  QQuickItem* place = Item("clip-place");
  ASSERT_NE(place, nullptr);
  EXPECT_FALSE(Shown("clip"));
  guitest::ScreenHarness::Grab(*view_);
  // A task row under the strip, its centre line inside it.
  const QRectF strip = place->mapRectToScene(QRectF(0, 0, place->width(), place->height()));
  ASSERT_GT(strip.height(), 0);
  std::string under;
  QPoint at;
  for (const model::Task& t : m().Tasks) {
    QQuickItem* line = guitest::FindItem(view_->contentItem(), QString::fromStdString(t.ID));
    QQuickItem* row = line ? guitest::FindItem(line, "row") : nullptr;
    // Tasks without a visible row on screen are passed over.
    if (row == nullptr || !row->isVisible()) continue;
    const QRectF r = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
    // Picks a point 2 pixels inside the overlap of row and strip, which must be more than 4 pixels
    // high. A row from 500 to 560 and a strip from 540 to 600 give y = 542, accepted because it is
    // below 558. The margin also absorbs the rounding down to whole pixels.
    const qreal y = std::max(r.top(), strip.top()) + 2;
    if (y < std::min(r.bottom(), strip.bottom()) - 2) {
      under = t.ID;
      at = QPoint(static_cast<int>(strip.center().x()), static_cast<int>(y));
      break;
    }
  }
  ASSERT_FALSE(under.empty()) << "no row under the strip";
  QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, at);
  // Detail naming this row's task proves that the click went through the strip.
  EXPECT_TRUE(WaitFor([&] { return m().Detail == under; }));
}

TEST_P(ClipScreen, OneLinkIsNamedTwoAreCountedAndAddOpensThePanelWithBoth) {
  Offer(kOne);
  ASSERT_TRUE(WaitFor([&] { return Shown("clip"); }));
  EXPECT_EQ(Item("clip-text")->property("text").toString().toStdString(),
            std::string("A link to download on the clipboard: ") + kOne);

  // The second offer comes while the first is still shown, so the same banner has to change its
  // text.
  Offer(std::string(kOne) + "\n" + kTwo);
  EXPECT_TRUE(WaitFor([&] {
    return Item("clip-text")->property("text").toString() == "2 links on the clipboard, to add together";
  }));
  // The banner keeps within 560 and its buttons stay inside it.
  QQuickItem* banner = Item("clip");
  EXPECT_LE(banner->width(), 560);
  QQuickItem* ignore = Item("clip-dismiss");
  // The button's right edge is mapped into the banner's own coordinates, so it compares directly
  // with the width.
  EXPECT_LE(ignore->mapToItem(banner, QPointF(ignore->width(), 0)).x(), banner->width());

  Click("clip-add");
  // The click reaches the model through QML, hence the wait. The draft and the cleared offer
  // belong to the same accept and are checked at once, while the banner may need time to
  // disappear.
  EXPECT_TRUE(WaitFor([&] { return m().Adding; }));
  EXPECT_EQ(m().Draft, std::string(kOne) + "\n" + kTwo);
  EXPECT_FALSE(m().Clip.has_value());
  EXPECT_TRUE(WaitFor([&] { return !Shown("clip"); }));
}

TEST_P(ClipScreen, IgnoreDropsTheOffer) {
  Offer(std::string(kOne) + "\n" + kTwo);
  ASSERT_TRUE(WaitFor([&] { return Shown("clip"); }));
  Click("clip-dismiss");
  EXPECT_TRUE(WaitFor([&] { return !m().Clip.has_value(); }));
  // Dropping the offer must not open the panel the way "Add" does.
  EXPECT_FALSE(m().Adding);
  EXPECT_TRUE(WaitFor([&] { return !Shown("clip"); }));
}

TEST_P(ClipScreen, HoveredPastEightSecondsItStaysAndGoesThreeSecondsAfterTheLeave) {
  Offer(std::string(kOne) + "\n" + kTwo);
  ASSERT_TRUE(WaitFor([&] { return Shown("clip"); }));
  guitest::ScreenHarness::Grab(*view_);
  QTest::mouseMove(view_.get(), Centre(Item("clip-text")));
  // The clock must not move before the model knows of the hover, or the offer's normal eight
  // seconds would run on.
  ASSERT_TRUE(WaitFor([&] { return m().Clip && m().Clip->Hovered; }));

  // Nine seconds pass the normal life of eight, and three more would use up the time allowed after
  // a leave, had that countdown started by mistake.
  Advance(9s);
  Advance(3s);
  EXPECT_TRUE(m().Clip.has_value());
  EXPECT_TRUE(Shown("clip"));

  // A point away from the banner. The countdown is measured from the moment the model sees the
  // leave, so that is awaited first.
  QTest::mouseMove(view_.get(), QPoint(600, 200));
  ASSERT_TRUE(WaitFor([&] { return m().Clip && !m().Clip->Hovered; }));
  Advance(2s);
  EXPECT_TRUE(m().Clip.has_value());
  // With the 2 s before it this reaches the three-second mark, and the next step goes clearly past
  // it.
  Advance(1s);
  Advance(1s);
  EXPECT_TRUE(WaitFor([&] { return !m().Clip.has_value(); }));
  EXPECT_TRUE(WaitFor([&] { return !Shown("clip"); }));
}

TEST_P(ClipScreen, ANewerOfferUnderTheRestingPointerStaysPastEightSeconds) {
  Offer(std::string(kOne) + "\n" + kTwo);
  ASSERT_TRUE(WaitFor([&] { return Shown("clip"); }));
  guitest::ScreenHarness::Grab(*view_);
  // From elsewhere onto the banner: a move to where the pointer already is would not count.
  QTest::mouseMove(view_.get(), QPoint(600, 200));
  QTest::mouseMove(view_.get(), Centre(Item("clip")));
  ASSERT_TRUE(WaitFor([&] { return m().Clip && m().Clip->Hovered; }));

  // Copied again while the pointer rests: the newer offer replaces the shown one.
  Offer(kOne);
  // Stops the test before the next lines dereference an empty optional.
  ASSERT_TRUE(m().Clip.has_value());
  ASSERT_EQ(m().Clip->Links, std::vector<std::string>{kOne});
  // No mouse event follows the newer offer, so the hover state has to hold without one.
  EXPECT_TRUE(m().Clip->Hovered);
  Advance(9s);
  Advance(3s);
  EXPECT_TRUE(m().Clip.has_value());
  EXPECT_TRUE(Shown("clip"));
}

// The parameter goes to Load as the theme switch: false runs as "Light", true as "Dark".
INSTANTIATE_TEST_SUITE_P(LightAndDark, ClipScreen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Dark") : std::string("Light"); });

}  // namespace
}  // namespace wendloft::clip
