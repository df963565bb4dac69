#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QMouseEvent>
#include <QQuickItem>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "gui/pages/plugins/bridge.h"
#include "gui/pages/plugins/svg.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "gui/theme/theme_bridge.h"
#include "model/extension.h"

namespace wendloft::pages::plugins {
namespace {

using guitest::WaitFor;

std::string Text(QQuickItem* item, const char* prop = "text") {
  return item == nullptr ? std::string("<none>") : item->property(prop).toString().toStdString();
}

// "#aarrggbb".
std::string Color(QQuickItem* item, const char* prop) {
  return item == nullptr ? std::string("<none>") : item->property(prop).value<QColor>().name(QColor::HexArgb).toStdString();
}
std::string Hex(const QColor& c) { return c.name(QColor::HexArgb).toStdString(); }

// A screen loaded in light or dark, items found by key.
class ScreenTest : public ::testing::TestWithParam<bool> {
 protected:
  void Open(const char* name) {
    auto view = harness_.Load(*guitest::FindScreen(name), GetParam());
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    theme_ = theme::ThemeBridge::of(*view_->engine());
    ASSERT_NE(theme_, nullptr);
    // Laid out and drawn once.
    (void)guitest::ScreenHarness::Grab(*view_);
  }
  QQuickItem* Item(const QString& name) { return guitest::FindItem(view_->rootObject(), name); }
  QQuickItem* Inside(QQuickItem* parent, const QString& name) {
    return parent == nullptr ? nullptr : guitest::FindItem(parent, name);
  }
  std::string Token(QColor (theme::ThemeBridge::*token)() const) { return Hex((theme_->*token)()); }
  // Clicks the middle of an item. The events are delivered at once, without running the event
  // loop, so that no background result lands between two clicks.
  void Click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF global = view_->mapToGlobal(at.toPoint());
    // Far apart in time, so that two clicks never make a double click.
    static int stamp = 0;
    stamp += 1000;
    qt_handleMouseEvent(view_.get(), at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {}, stamp);
    qt_handleMouseEvent(view_.get(), at, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, {},
                        stamp + 10);
  }
  // Reloads the plugin lists from the demo after a change made behind the model's back.
  void Reload() {
    const std::size_t want = harness_.demo()->Extensions().size();
    harness_.clock()->Advance(std::chrono::seconds(2));
    harness_.bridge()->refresh();
    ASSERT_TRUE(WaitFor([&] { return M().Plugins.Extensions.size() == want; }));
  }
  viewmodel::Model& M() { return *harness_.model(); }

  guitest::ScreenHarness harness_;
  std::unique_ptr<QQuickView> view_;
  theme::ThemeBridge* theme_ = nullptr;
};

using InstalledCards = ScreenTest;

TEST_P(InstalledCards, TheDemoPluginsReadBack) {
  Open("plugin-cards");
  QQuickItem* grid = Item("installed-cards");
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->property("columnCount").toInt(), 3);
  for (const char* id : {"official.yt-dlp", "ext.yt", "ext.bili", "ext.yt-list", "ext.news",
                         "official.github-releases"}) {
    EXPECT_NE(Item(QString("card-") + id), nullptr) << id;
  }

  // A plugin that is off: its tile at half opacity, the pill "Off" in muted text, the switch off.
  QQuickItem* list = Item("card-ext.yt-list");
  EXPECT_DOUBLE_EQ(Inside(list, "tile")->opacity(), 0.5);
  QQuickItem* pill = Inside(list, "statusPill");
  EXPECT_EQ(Text(pill), "Off");
  EXPECT_EQ(Color(pill, "tone"), Token(&theme::ThemeBridge::muted));
  EXPECT_FALSE(Item("switch-ext.yt-list")->property("checked").toBool());
  EXPECT_DOUBLE_EQ(Inside(Item("card-ext.bili"), "tile")->opacity(), 1);

  // A plugin that failed to load: the error's sentence in the danger colour, no settings button.
  QQuickItem* news = Item("card-ext.news");
  QQuickItem* newsText = Inside(Item("open-ext.news"), "summary");
  EXPECT_EQ(Text(newsText), "This is not a valid plugin package: rules.yaml: line 12: unknown step");
  EXPECT_EQ(Color(newsText, "color"), Token(&theme::ThemeBridge::danger));
  EXPECT_FALSE(Item("settings-ext.news")->isVisible());
  EXPECT_TRUE(Inside(news, "unsigned")->isVisible());
  EXPECT_EQ(Text(Inside(news, "statusPill")), "Failed to load");

  // An outdated official plugin offers its update; the others do not.
  QQuickItem* update = Item("update-official.github-releases");
  ASSERT_NE(update, nullptr);
  EXPECT_TRUE(update->isVisible());
  EXPECT_EQ(Text(update), "Update to v1.1.0");
  EXPECT_FALSE(Item("update-ext.yt")->isVisible());

  // The shipped plugin: the seal with the bundled hint, no "Official" tag.
  QQuickItem* ytdlp = Item("card-official.yt-dlp");
  QQuickItem* mark = Inside(ytdlp, "officialMark");
  ASSERT_NE(mark, nullptr);
  EXPECT_TRUE(mark->isVisible());
  EXPECT_EQ(Text(mark, "tip"), "An official plugin, kept up to date with Wendloft. You can turn it off, but not remove it.");
  EXPECT_FALSE(Inside(ytdlp, "badge")->isVisible());
  EXPECT_TRUE(Inside(Item("card-ext.yt"), "badge")->isVisible());
  EXPECT_FALSE(Inside(Item("card-ext.yt"), "officialMark")->isVisible());
  // Its icon is drawn; a plugin without one shows its initial on its colour at 16 %.
  EXPECT_TRUE(Inside(ytdlp, "tile")->property("pictured").toBool());
  QQuickItem* yt = Inside(Item("card-ext.yt"), "tile");
  EXPECT_FALSE(yt->property("pictured").toBool());
  EXPECT_EQ(Text(yt, "initial"), "Y");
  EXPECT_EQ(Color(yt, "tone"), "#ffd08a1e");
  EXPECT_EQ(Color(yt, "color"), "#29d08a1e");
  EXPECT_EQ(Color(Inside(yt, "initial"), "color"), "#ffd08a1e");

  // Settings buttons: only plugins with settings; ext.yt's required settings all have values.
  EXPECT_TRUE(Item("settings-ext.yt")->isVisible());
  EXPECT_FALSE(Inside(Item("settings-ext.yt"), "missingDot")->isVisible());
}

TEST_P(InstalledCards, ColumnsFollowTheWidth) {
  Open("plugin-cards");
  QQuickItem* grid = Item("installed-cards");
  ASSERT_NE(grid, nullptr);
  struct Case {
    double width;
    int columns;
  } cases[] = {{591, 1}, {592, 2}, {894, 3}, {0, 2}};
  for (const auto& cs : cases) {
    grid->setWidth(cs.width);
    EXPECT_EQ(grid->property("columnCount").toInt(), cs.columns) << cs.width;
  }
  grid->setWidth(592);
  (void)guitest::ScreenHarness::Grab(*view_);
  // Two columns side by side.
  QQuickItem* first = Item("card-official.yt-dlp");
  QQuickItem* second = Item("card-ext.yt");
  QQuickItem* third = Item("card-ext.bili");
  EXPECT_DOUBLE_EQ(first->width(), 290);
  EXPECT_DOUBLE_EQ(second->x(), 302);
  EXPECT_DOUBLE_EQ(third->x(), 0);
  EXPECT_GT(third->y(), first->y());
}

TEST_P(InstalledCards, ASwitchTurnedTwiceQuicklyChangesTheDemoOnce) {
  Open("plugin-cards");
  std::atomic<int> told = 0;
  auto stop = harness_.demo()->Subscribe([&] { ++told; });
  QQuickItem* sw = Item("switch-ext.bili");
  ASSERT_NE(sw, nullptr);
  Click(sw);
  // The list shows the new value at once; the switch and the update button wait.
  EXPECT_FALSE(sw->property("checked").toBool());
  EXPECT_FALSE(sw->isEnabled());
  Click(sw);
  ASSERT_TRUE(WaitFor([&] { return M().Plugins.Busy.empty() && !M().PluginsPending(); }));
  ASSERT_TRUE(WaitFor([&] { return Item("switch-ext.bili")->isEnabled(); }));
  stop();
  EXPECT_EQ(told, 1);
  auto [bili, ok] = M().Plugins.Plugin("ext.bili");
  EXPECT_FALSE(bili.Enabled);
  EXPECT_FALSE(Item("switch-ext.bili")->property("checked").toBool());
}

TEST_P(InstalledCards, TheUpdateButtonOpensTheSheetAndWaitsForIt) {
  Open("plugin-cards");
  QQuickItem* update = Item("update-official.github-releases");
  ASSERT_NE(update, nullptr);
  EXPECT_TRUE(update->isEnabled());
  Click(update);
  ASSERT_NE(M().Plugins.Install, nullptr);
  EXPECT_EQ(M().Plugins.Install->Source.ID, "official.github-releases");
  EXPECT_EQ(M().Plugins.Install->Target, "official.github-releases");
  EXPECT_FALSE(update->isEnabled());
  M().Plugins.Install.reset();
  harness_.bridge()->changed();
  EXPECT_TRUE(update->isEnabled());
}

TEST_P(InstalledCards, HeadAndSettingsOpenTheDrawer) {
  Open("plugin-cards");
  Click(Item("open-ext.bili"));
  EXPECT_EQ(M().Plugins.Detail, "ext.bili");
  QQuickItem* card = Item("card-ext.bili");
  EXPECT_TRUE(card->property("selected").toBool());
  EXPECT_EQ(Color(card, "borderColor"), "#b33fb6a8");
  Click(Item("settings-ext.yt"));
  EXPECT_EQ(M().Plugins.Detail, "ext.yt");
  EXPECT_EQ(M().Plugins.DetailFor, "ext.yt");
  EXPECT_EQ(M().Plugins.DetailTab, 1);
  EXPECT_TRUE(Item("card-ext.yt")->property("selected").toBool());
  EXPECT_FALSE(Item("card-ext.bili")->property("selected").toBool());
}

model::Extension Sample(std::string id, std::string name) {
  return {.ID = std::move(id),
          .Name = std::move(name),
          .Description = "A sample",
          .Version = "1.0.0",
          .Source = std::string(model::kSourceCommunity),
          .Badge = std::string(model::kSourceCommunity),
          .Enabled = true,
          .Status = std::string(model::kExtActive)};
}

TEST_P(InstalledCards, PreparingMissingSettingsAndBadIcons) {
  Open("plugin-cards");
  model::Extension grab = Sample("ext.grab", "Media Grabber");
  grab.Status = std::string(model::kExtPreparing);
  grab.Prepare = model::ExtensionPrepare{.Program = "yt-dlp"};
  model::Extension form = Sample("ext.form", "Form");
  form.Settings = {{.Key = "token", .Type = "text", .Label = "Token", .Required = true}};
  model::Extension broken = Sample("ext.broken", "broken icon");
  // The cache lives as long as the process: a text of its own for each run.
  static int run = 0;
  broken.Icon = "<svg xmlns='http://www.w3.org/2000/svg'><path d='M0 0 " + std::to_string(++run);
  model::Extension huge = Sample("ext.huge", "huge icon");
  huge.Icon = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>" + std::string(65537, ' ');
  huge.Icon.resize(65537);
  model::Extension markup = Sample("ext.markup", "<b>Bold</b>");
  markup.Description = "<img src='file:///etc/passwd'> <a href='x'>link</a>";
  for (auto* e : {&grab, &form, &broken, &huge, &markup}) harness_.demo()->AddPlugin(*e);
  const std::size_t parses = Icons().Parses();
  Reload();
  (void)guitest::ScreenHarness::Grab(*view_);

  QQuickItem* text = Inside(Item("open-ext.grab"), "summary");
  EXPECT_EQ(Text(text), "Preparing yt-dlp…");
  EXPECT_EQ(Color(text, "color"), "#ff3fb6a8");
  EXPECT_EQ(Text(Inside(Item("card-ext.grab"), "statusPill")), "Preparing");
  EXPECT_TRUE(Inside(Item("settings-ext.form"), "missingDot")->isVisible());

  // A plugin's texts are shown as they are, never read as markup.
  constexpr int kPlainText = 0;
  QQuickItem* head = Item("open-ext.markup");
  for (const char* key : {"name", "summary"}) {
    EXPECT_EQ(Inside(head, key)->property("textFormat").toInt(), kPlainText) << key;
  }
  EXPECT_EQ(Text(Inside(head, "summary")), markup.Description);
  QObject* tip = Inside(head, "summary")->findChild<QObject*>("tip");
  ASSERT_NE(tip, nullptr);
  auto* tipText = tip->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(tipText, nullptr);
  EXPECT_EQ(tipText->property("textFormat").toInt(), kPlainText);

  // The broken icon is parsed once, however often the rows are rebuilt; the huge one never.
  for (const char* id : {"card-ext.broken", "card-ext.huge"}) {
    QQuickItem* tile = Inside(Item(id), "tile");
    EXPECT_FALSE(tile->property("pictured").toBool()) << id;
    EXPECT_EQ(Text(tile, "initial"), id == std::string("card-ext.broken") ? "B" : "H");
  }
  EXPECT_EQ(Icons().Parses(), parses + 1);
  for (int i = 0; i < 3; ++i) harness_.bridge()->changed();
  EXPECT_EQ(Icons().Parses(), parses + 1);
}

INSTANTIATE_TEST_SUITE_P(Themes, InstalledCards, ::testing::Bool());

using PluginWidgets = ScreenTest;

TEST_P(PluginWidgets, TilesPillsAndSegments) {
  Open("plugin-widgets");
  struct Tile {
    const char* key;
    const char* initial;
    const char* color;
  } tiles[] = {{"tile-a", "A", "#4c8dff"}, {"tile-ab", "7", "#8b6cf0"}, {"tile-ext.yt", "Y", "#d08a1e"},
               {"tile-ext.news", "É", nullptr}, {"tile-ext.none", "?", nullptr}};
  for (const auto& t : tiles) {
    QQuickItem* tile = Item(t.key);
    ASSERT_NE(tile, nullptr) << t.key;
    EXPECT_EQ(Text(tile, "initial"), t.initial) << t.key;
    if (t.color != nullptr) {
      EXPECT_EQ(Color(tile, "tone"), std::string("#ff") + (t.color + 1)) << t.key;
    }
  }
  EXPECT_TRUE(Item("tile-shipped")->property("pictured").toBool());
  EXPECT_DOUBLE_EQ(Item("tile-shipped")->width(), 48);

  struct Pill {
    const char* status;
    const char* text;
    std::string color;
  } pills[] = {
      {"active", "On", Token(&theme::ThemeBridge::success)},
      {"disabled", "Off", Token(&theme::ThemeBridge::muted)},
      {"failed", "Failed to load", Token(&theme::ThemeBridge::danger)},
      {"no_runtime", "Can't run here", Token(&theme::ThemeBridge::muted)},
      {"preparing", "Preparing", "#ff3fb6a8"},
  };
  for (const auto& p : pills) {
    QQuickItem* pill = Item(QString("pill-") + p.status);
    EXPECT_EQ(Text(pill), p.text);
    EXPECT_EQ(Color(pill, "tone"), p.color) << p.status;
  }

  QQuickItem* tabs = Item("tabs");
  ASSERT_NE(tabs, nullptr);
  // The extra component adds a count after the first segment's text only.
  QQuickItem* count = Inside(Inside(tabs, "segment-0"), "count");
  ASSERT_NE(count, nullptr);
  EXPECT_TRUE(count->isVisible());
  EXPECT_FALSE(Inside(Inside(tabs, "segment-1"), "count")->isVisible());
  EXPECT_EQ(Color(Inside(Inside(tabs, "segment-0"), "fill"), "color"), Token(&theme::ThemeBridge::window));
  Click(Inside(tabs, "segment-1"));
  EXPECT_EQ(tabs->property("selection").toInt(), 1);
  EXPECT_EQ(view_->rootObject()->property("tab").toInt(), 1);
  EXPECT_EQ(Color(Inside(Inside(tabs, "segment-1"), "text"), "color"), Token(&theme::ThemeBridge::text));
  EXPECT_EQ(Color(Inside(Inside(tabs, "segment-0"), "text"), "color"), Token(&theme::ThemeBridge::muted));
  // A selection outside the items chooses none.
  tabs->setProperty("selection", 5);
  for (const char* s : {"segment-0", "segment-1"}) {
    EXPECT_EQ(Color(Inside(Inside(tabs, s), "fill"), "color"), "#00000000") << s;
  }

  // The preparing plugin: its text and a bar at 12 of 30 MB.
  EXPECT_EQ(Text(Item("prepare-text")), "Preparing yt-dlp · 12.0 MB of 30.0 MB");
  QQuickItem* bar = Item("preparingBar");
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_DOUBLE_EQ(bar->property("fraction").toDouble(), 0.4);
}

TEST_P(PluginWidgets, ProgramRowsCheckForUpdates) {
  Open("plugin-widgets");
  auto status = [&] { return Text(Inside(Item("program-yt-dlp"), "status")); };
  auto result = [&] { return Text(Inside(Item("program-yt-dlp"), "result")); };
  auto button = [&] { return Item("update-program-yt-dlp"); };
  EXPECT_EQ(status(), "Version 2026.09.27 · Ready");
  EXPECT_EQ(Text(button()), "Check for Updates");
  EXPECT_TRUE(button()->isEnabled());
  // ffmpeg is ready and does not follow releases: no button.
  EXPECT_EQ(Text(Inside(Item("program-ffmpeg"), "status")), "Version 7.1.2 · Ready");
  EXPECT_FALSE(Item("update-program-ffmpeg")->isVisible());

  Click(button());
  EXPECT_EQ(Text(button()), "Checking…");
  EXPECT_FALSE(button()->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return M().Plugins.ProgramBusy.empty() && !M().PluginsPending(); }));
  ASSERT_TRUE(WaitFor([&] { return status() == "Version 2026.10.14 · Ready"; })) << status();
  EXPECT_EQ(result(), "Updated");
  EXPECT_EQ(Text(button()), "Check for Updates");

  Click(button());
  ASSERT_TRUE(WaitFor([&] { return M().Plugins.ProgramBusy.empty() && result() == "Up to date"; }))
      << result();
}

TEST_P(PluginWidgets, AFailedOptionalProgramOffersARetry) {
  Open("plugin-widgets");
  // The shipped plugin's ffmpeg failed to prepare, as the next list load would say.
  ASSERT_EQ(M().Plugins.Extensions.front().ID, "official.yt-dlp");
  for (model::ExtensionProgram& p : M().Plugins.Extensions.front().Programs) {
    if (p.Name == "ffmpeg") p = {.Name = "ffmpeg", .Optional = true, .Failed = true};
  }
  harness_.bridge()->changed();
  QQuickItem* row = Item("program-ffmpeg");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(Text(Inside(row, "status")), "Not available for now; it is tried again in the background");
  EXPECT_EQ(Color(Inside(row, "status"), "color"), Token(&theme::ThemeBridge::muted));
  EXPECT_EQ(Text(Item("update-program-ffmpeg")), "Try Again");
  EXPECT_TRUE(Item("update-program-ffmpeg")->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Themes, PluginWidgets, ::testing::Bool());

// The provider draws a cached icon at the size asked, rounded; an unknown ID draws nothing.
TEST(PluginIcons, TheProviderDrawsCachedIcons) {
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><rect width='10' height='10' fill='#ff0000'/></svg>";
  const QString source = IconSource(svg);
  ASSERT_TRUE(source.startsWith("image://wlplugin/")) << source.toStdString();
  EXPECT_EQ(IconSource(svg), source);
  IconProvider provider;
  QSize size;
  QImage image = provider.requestImage(source.section('/', -1), &size, QSize(40, 40));
  ASSERT_EQ(size, QSize(40, 40));
  EXPECT_EQ(image.pixelColor(20, 20), QColor(255, 0, 0));
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);  // the rounded corner
  EXPECT_TRUE(provider.requestImage("999999999", &size, QSize(40, 40)).isNull());
  EXPECT_TRUE(provider.requestImage("junk", &size, QSize(40, 40)).isNull());
  EXPECT_TRUE(IconSource("not svg at all").isEmpty());
  EXPECT_TRUE(IconSource("").isEmpty());
}

}  // namespace
}  // namespace wendloft::pages::plugins
