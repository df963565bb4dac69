/*
 * Checks the text catalog, the functions that choose a bar's fill and colour from a task, and the
 * widgets that show them. The first tests call the C++ functions directly. The WidgetsScreen tests
 * load the "widgets" screen through the harness, find items by name and read their properties,
 * once in the light and once in the dark theme. Theme colours are mostly taken from the view's own
 * ThemeBridge, so the same checks hold for both; the literal colours must be the same in both.
 */
#include "gui/components/widgets.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>

#include "gui/components/texts_bridge.h"
#include "gui/components/widgets_bridge.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "gui/theme/theme_bridge.h"
#include "i18n/i18n.h"

namespace wendloft::components {
namespace {

model::Task T(std::string status, std::int64_t size, std::int64_t downloaded) {
  model::Task t;
  t.Status = std::move(status);
  t.Size = size;
  t.Downloaded = downloaded;
  return t;
}

// Takes the task by value and returns the changed copy, so that calls can be nested in the table
// of cases.
model::Task WithPost(model::Task t, std::string phase, std::int64_t done, std::int64_t total) {
  t.Post = model::PostState{.Phase = std::move(phase), .Done = done, .Total = total};
  return t;
}

TEST(TextCatalog, FillsKeysAndFollowsTheLanguage) {
  const std::string was = i18n::Language();
  SetLanguage("en");
  TextCatalog texts;
  // Whole numbers pick the plural form, whichever type QML hands them in.
  EXPECT_EQ(texts.text("time.ago.days", {{"Count", 1}}).toStdString(), "1 day ago");
  EXPECT_EQ(texts.text("time.ago.days", {{"Count", 2.0}}).toStdString(), "2 days ago");
  EXPECT_EQ(texts.text("time.ago.days", {{"Count", qlonglong{5}}}).toStdString(), "5 days ago");
  // Paused is passed as a string and is filled in as it stands, next to a real number.
  EXPECT_EQ(texts.text("speed.summary", {{"Active", 3}, {"Paused", "1"}}).toStdString(), "3 downloading · 1 paused");
  EXPECT_EQ(texts.speed(3 * 1'048'576.0).toStdString(), i18n::Speed(3 * 1'048'576));

  QSignalSpy spy(&texts, &TextCatalog::revisionChanged);
  // The counter behind the revision is shared by the process, so the test compares with an earlier
  // value and not with a fixed number.
  const int before = texts.revision();
  SetLanguage("zh-CN");
  // The catalog lives in this thread, so the signal arrives before SetLanguage returns and no
  // event loop is needed.
  EXPECT_EQ(spy.count(), 1);
  EXPECT_GT(texts.revision(), before);
  EXPECT_EQ(texts.language().toStdString(), "zh-CN");
  EXPECT_EQ(texts.text("nav.extensions", {}).toStdString(), "插件");
  SetLanguage("en");
  EXPECT_EQ(texts.text("nav.extensions", {}).toStdString(), "Plugins");
  EXPECT_EQ(spy.count(), 2);
  // Puts back the language found at the start, whatever it was.
  i18n::SetLanguage(was);
}

TEST(Widgets, BarToneAndFraction) {
  struct Case {
    const char* name;
    model::Task task;
    Tone tone;
    double fraction;
  };
  // The fraction is held between 0 and 1: 250 of 100 gives 1 and -5 gives 0. A size of zero gives
  // 0 while downloading, but post-processing without a total gives 1. Post counts replace the
  // download's own only in the post_processing status: 1 of 4 gives 0.25 although the download is
  // complete, while a downloading task with a password phase stays at 50 of 100.
  const Case cases[] = {
      {"unknown size while downloading", T("downloading", 0, 5000), Tone::kBrand, 0},
      {"half", T("downloading", 200, 100), Tone::kBrand, 0.5},
      {"over-full", T("downloading", 100, 250), Tone::kBrand, 1},
      {"negative count", T("downloading", 100, -5), Tone::kBrand, 0},
      {"failed", T("failed", 100, 25), Tone::kDanger, 0.25},
      {"paused", T("paused", 100, 25), Tone::kMuted, 0.25},
      {"queued", T("queued", 100, 0), Tone::kMuted, 0},
      {"post without a total is full", WithPost(T("post_processing", 0, 0), "running", 0, 0), Tone::kBrand, 1},
      {"post counts its own", WithPost(T("post_processing", 100, 100), "running", 1, 4), Tone::kBrand, 0.25},
      {"password", WithPost(T("post_processing", 100, 100), "password", 0, 8), Tone::kWarning, 0},
      {"post without state", T("post_processing", 100, 50), Tone::kBrand, 0.5},
      {"password phase outside post", WithPost(T("downloading", 100, 50), "password", 0, 0), Tone::kBrand, 0.5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BarTone(c.task), c.tone) << c.name;
    EXPECT_DOUBLE_EQ(BarFraction(c.task), c.fraction) << c.name;
    // The same through the map the QML side passes.
    EXPECT_DOUBLE_EQ(BarFraction(TaskFromMap(TaskMap(c.task))), c.fraction) << c.name;
    EXPECT_EQ(BarTone(TaskFromMap(TaskMap(c.task))), c.tone) << c.name;
  }
}

TEST(Widgets, StatusAndBadgeColours) {
  EXPECT_EQ(StatusTone("completed"), Tone::kSuccess);
  EXPECT_EQ(StatusTone("downloading"), Tone::kBrand);
  EXPECT_EQ(StatusTone("failed"), Tone::kDanger);
  // Statuses without a colour of their own, the empty and unknown ones included, fall back to
  // muted.
  for (const char* s : {"pending_confirm", "queued", "paused", "post_processing", "", "odd"}) {
    EXPECT_EQ(StatusTone(s), Tone::kMuted) << s;
  }
  struct Badge {
    const char* badge;
    const char* color;
  };
  const Badge badges[] = {{"official", "#2f9e91"}, {"reviewed", "#4c8dff"}, {"community", "#d08a1e"},
                          {"ai", "#8b6cf0"},       {"dev", "#e0568a"}};
  for (const auto& b : badges) {
    auto c = BadgeColor(b.badge);
    // Stops before the next line reads a colour that is not there.
    ASSERT_TRUE(c) << b.badge;
    EXPECT_EQ(theme::Hex(*c), b.color);
  }
  EXPECT_FALSE(BadgeColor("unsigned"));
  EXPECT_FALSE(BadgeColor(""));
  // The lookup is case-sensitive.
  EXPECT_FALSE(BadgeColor("Official"));
}

// The parameter selects the theme: false loads the screen light, true loads it dark.
class WidgetsScreen : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    auto view = harness_.Load(*guitest::FindScreen("widgets"), GetParam());
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    theme_ = theme::ThemeBridge::of(*view_->engine());
    ASSERT_NE(theme_, nullptr);
  }
  // Returns a value, so it cannot use ASSERT, which needs a void function. A missing item is
  // reported here and still returned as null.
  QQuickItem* Item(const QString& name) {
    QQuickItem* item = guitest::FindItem(view_->rootObject(), name);
    EXPECT_NE(item, nullptr) << name.toStdString();
    return item;
  }
  // Searches below one item only, since names such as "fill" and "track" occur in each bar.
  QQuickItem* Inside(QQuickItem* parent, const QString& name) {
    QQuickItem* item = guitest::FindItem(parent, name);
    EXPECT_NE(item, nullptr) << name.toStdString();
    return item;
  }

  guitest::ScreenHarness harness_;
  // Declared after the harness, so the view is destroyed before it.
  std::unique_ptr<QQuickView> view_;
  theme::ThemeBridge* theme_ = nullptr;
};

TEST_P(WidgetsScreen, PillsAndBarsFollowTheTasks) {
  const theme::Tokens tokens = theme_->tokens();
  auto color = [](QQuickItem* item, const char* prop) { return item->property(prop).value<QColor>(); };

  QQuickItem* pending = Item("pill-t5");
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(color(pending, "tone"), theme::ToQColor(tokens.muted));
  EXPECT_FALSE(pending->property("pulseRunning").toBool());
  EXPECT_EQ(Inside(pending, "label")->property("text").toString(), "Awaiting confirmation");
  // With no pulse running the dot must be fully opaque, not stopped halfway through a fade.
  EXPECT_DOUBLE_EQ(Inside(pending, "dot")->opacity(), 1.0);

  QQuickItem* running = Item("pill-t1");
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(color(running, "tone"), QColor("#3fb6a8"));
  EXPECT_TRUE(running->property("pulseRunning").toBool());
  EXPECT_EQ(color(Item("pill-t10"), "tone"), theme::ToQColor(tokens.danger));
  EXPECT_EQ(color(Item("pill-t6"), "tone"), theme::ToQColor(tokens.success));

  // Waiting for an archive password: the warning colour.
  for (const char* bar : {"bar-t9", "stillbar-t9"}) {
    QQuickItem* fill = Inside(Item(bar), "fill");
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(color(fill, "color"), theme::ToQColor(tokens.warning)) << bar;
  }
  // More downloaded than the size: exactly the track's width.
  for (const char* bar : {"bar-t8", "stillbar-t8"}) {
    QQuickItem* track = Inside(Item(bar), "track");
    QQuickItem* fill = Inside(Item(bar), "fill");
    ASSERT_TRUE(track && fill);
    // Without this, two widths of zero would count as equal below.
    EXPECT_GT(track->width(), 0) << bar;
    EXPECT_DOUBLE_EQ(fill->width(), track->width()) << bar;
  }
  QQuickItem* still = Item("stillbar-t1");
  ASSERT_NE(still, nullptr);
  EXPECT_EQ(still->height(), 6);
  EXPECT_EQ(Item("bar-t1")->height(), 3);
  EXPECT_FALSE(still->property("animated").toBool());

  // The grabbed frame shows the over-full fill at the track's far end.
  QImage frame = guitest::ScreenHarness::Grab(*view_);
  QQuickItem* fill = Inside(Item("stillbar-t8"), "fill");
  // Samples four units inside the right end at half height, so the point lies on the fill and not
  // on its edge.
  QPointF end = fill->mapToScene(QPointF(fill->width() - 4, fill->height() / 2));
  // The frame is indexed with scene coordinates, which fits a frame that has one pixel per scene
  // unit.
  EXPECT_EQ(QColor(frame.pixel(end.toPoint())).rgb(), QColor("#3fb6a8").rgb());
}

TEST_P(WidgetsScreen, BadgesAndButtons) {
  QQuickItem* ai = Item("badge-ai");
  ASSERT_NE(ai, nullptr);
  EXPECT_TRUE(ai->isVisible());
  EXPECT_EQ(ai->property("text").toString(), "AI-made");
  EXPECT_EQ(ai->property("textColor").value<QColor>(), QColor("#8b6cf0"));
  QQuickItem* unsigned_badge = Item("badge-unsigned");
  ASSERT_NE(unsigned_badge, nullptr);
  EXPECT_FALSE(unsigned_badge->isVisible());

  QQuickItem* add = Item("button-add");
  QQuickItem* search = Item("button-search");
  ASSERT_TRUE(add && search);
  EXPECT_EQ(add->width(), 28);
  EXPECT_EQ(add->property("iconColor").value<QColor>(), QColor("#3fb6a8"));
  EXPECT_EQ(search->property("iconColor").value<QColor>(), theme_->muted());

  // A click on the button, and hover turning its icon to the text colour.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get(), 60000));
  // The item is held as a QQuickItem, which has no clicked signal in C++, so the spy takes the
  // signal by name.
  QSignalSpy clicked(search, SIGNAL(clicked()));
  // 14 is half of the 28 checked as the width of the add button.
  QPoint centre = search->mapToScene(QPointF(14, 14)).toPoint();
  QTest::mouseMove(view_.get(), centre);
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, centre);
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_TRUE(search->property("hovered").toBool());
  EXPECT_EQ(search->property("iconColor").value<QColor>(), theme_->text());
}

// The generated names become part of the test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(LightAndDark, WidgetsScreen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Dark") : std::string("Light"); });

}  // namespace
}  // namespace wendloft::components
