// The Plugins page in the window's frame over the demo client, driven by key.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "gui/components/toasts.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "gui/theme/theme_bridge.h"
#include "gui/viewmodel/desktop_test.h"
#include "gui/viewmodel/recording_test.h"

namespace wendloft::pages::plugins::page {
namespace {

using guitest::WaitFor;

constexpr char kDigest[] = "3f9c1e7a52b8d04c6e1f2a9b7d3c5e8f0a4b6c2d9e1f3a5b7c8d0e2f4a6b8c1d";

std::string Text(QQuickItem* item, const char* prop = "text") {
  return item == nullptr ? std::string("<none>") : item->property(prop).toString().toStdString();
}
std::string Color(QQuickItem* item, const char* prop) {
  return item == nullptr ? std::string("<none>") : item->property(prop).value<QColor>().name(QColor::HexArgb).toStdString();
}
bool Shows(QQuickItem* item) { return item != nullptr && item->isVisible(); }

class PageTest : public ::testing::TestWithParam<bool> {
 protected:
  // Loads the screen; the view model answers to a recording desktop.
  void Open(const char* name) { Open(*guitest::FindScreen(name)); }
  void Open(const guitest::Screen& screen) {
    auto view = harness_.Load(screen, GetParam());
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    harness_.model()->Desktop = desktop_;
    theme_ = theme::ThemeBridge::of(*view_->engine());
    (void)guitest::ScreenHarness::Grab(*view_);
  }
  QQuickItem* Item(const QString& name) { return guitest::FindItem(view_->rootObject(), name); }
  QQuickItem* Inside(QQuickItem* parent, const QString& name) {
    return parent == nullptr ? nullptr : guitest::FindItem(parent, name);
  }
  // Waits until the item with the key is on show.
  QQuickItem* Shown(const QString& name) {
    QQuickItem* found = nullptr;
    EXPECT_TRUE(WaitFor([&] {
      found = Item(name);
      return Shows(found);
    })) << name.toStdString();
    return found;
  }
  // Clicks the middle of the item, once the layouts have settled.
  void Click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    (void)guitest::ScreenHarness::Grab(*view_);
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF global = view_->mapToGlobal(at.toPoint());
    static int stamp = 0;
    stamp += 1000;
    qt_handleMouseEvent(view_.get(), at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {}, stamp);
    qt_handleMouseEvent(view_.get(), at, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, {},
                        stamp + 10);
  }
  // Brings the item into the page's view: the page scrolls.
  void Reveal(QQuickItem* item) {
    QQuickItem* scroll = Item("plugins");
    ASSERT_NE(scroll, nullptr);
    ASSERT_NE(item, nullptr);
    const QPointF at = item->mapToItem(scroll->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
    scroll->setProperty("contentY", std::max(0.0, at.y() - 120));
    (void)guitest::ScreenHarness::Grab(*view_);
  }
  void Type(QQuickItem* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    field->forceActiveFocus();
    QMetaObject::invokeMethod(field, "selectAll");
    for (const QChar c : text) QTest::keyClick(view_.get(), c.toLatin1());
    QCoreApplication::processEvents();
  }
  std::vector<std::string> Toasts() {
    std::vector<std::string> out;
    for (const QString& t : components::ToastQueue::of(*view_->engine())->texts()) out.push_back(t.toStdString());
    return out;
  }
  bool Toasted(const std::string& text) {
    std::vector<std::string> all = Toasts();
    return std::ranges::find(all, text) != all.end();
  }
  std::string Token(QColor (theme::ThemeBridge::*token)() const) {
    return (theme_->*token)().name(QColor::HexArgb).toStdString();
  }
  viewmodel::Model& M() { return *harness_.model(); }
  void ToMarket() {
    Click(Inside(Item("plugins-tab"), "segment-1"));
    ASSERT_NE(Shown("category-all"), nullptr);
  }

  guitest::ScreenHarness harness_;
  std::shared_ptr<viewmodel::RecordingDesktop> desktop_ = std::make_shared<viewmodel::RecordingDesktop>();
  std::unique_ptr<QQuickView> view_;
  theme::ThemeBridge* theme_ = nullptr;
};

using PluginsPage = PageTest;

TEST_P(PluginsPage, HeaderTabsAndBadge) {
  Open("plugins-installed");
  QQuickItem* header = Item("plugins-header");
  EXPECT_EQ(Text(Inside(header, "title")), "Plugins");
  EXPECT_EQ(Text(Inside(header, "summary")), "6 installed · 4 on · 1 update available");
  EXPECT_TRUE(Shows(Item("installed-cards")));
  EXPECT_FALSE(Shows(Item("plugins-empty")));
  for (const char* key : {"check-updates", "install-link", "install"}) EXPECT_TRUE(Shows(Item(key))) << key;
  EXPECT_FALSE(Shows(Item("plugins-search")));
  EXPECT_EQ(Text(Item("check-updates")), "Check Plugin Updates");
  EXPECT_EQ(Text(Item("install")), "Install Plugin…");

  auto badge = [&](int segment) { return Inside(Inside(Item("plugins-tab"), QString("segment-%1").arg(segment)), "updates-badge"); };
  ASSERT_TRUE(Shows(badge(0)));
  EXPECT_EQ(Text(Inside(badge(0), "count")), "1");
  EXPECT_FALSE(Shows(badge(1)));

  ToMarket();
  EXPECT_EQ(M().Plugins.Tab, 1);
  EXPECT_FALSE(Shows(Item("install-link")));
  EXPECT_FALSE(Shows(Item("install")));
  EXPECT_TRUE(Shows(Item("check-updates")));
  EXPECT_TRUE(Shows(Item("plugins-search")));
  EXPECT_FALSE(Shows(Item("installed-cards")));
  // The badge stays in the Installed segment; the market segment never carries one.
  EXPECT_TRUE(Shows(badge(0)));
  EXPECT_EQ(Text(Inside(badge(0), "count")), "1");
  EXPECT_FALSE(Shows(badge(1)));
  EXPECT_EQ(Text(Inside(Item("plugins-header"), "summary")),
            "19 plugins in the official repository · 1 update available");
}

TEST_P(PluginsPage, InstallPluginAsksTheDesktopForAFile) {
  Open("plugins-installed");
  // A cancelled choice opens nothing.
  Click(Item("install"));
  ASSERT_EQ(desktop_->asked.size(), 1u);
  EXPECT_EQ(desktop_->asked[0].op, "ChoosePlugin");
  EXPECT_EQ(M().Plugins.Install, nullptr);

  desktop_->plugin = "/tmp/wendloft-test/none.wendext";
  Click(Item("install"));
  ASSERT_NE(M().Plugins.Install, nullptr);
  EXPECT_EQ(M().Plugins.Install->Path, desktop_->plugin);
  EXPECT_EQ(M().Plugins.Install->Target, "");
  EXPECT_TRUE(M().Plugins.Install->Source.ID.empty());

  // The install sheet is modal: it is closed before the header takes a click again.
  // It lies in the window's overlay, beside the page.
  const auto overlay = [&](const char* key) { return guitest::FindItem(view_->contentItem(), key); };
  ASSERT_TRUE(WaitFor([&] { return Shows(overlay("install-cancel")); }));
  Click(overlay("install-cancel"));
  ASSERT_TRUE(WaitFor([&] { return M().Plugins.Install == nullptr && !Shows(overlay("plugin-install")); }));
  Click(Item("install-link"));
  EXPECT_TRUE(M().Plugins.LinkOpen);
  EXPECT_EQ(M().Plugins.Link, "");
}

TEST_P(PluginsPage, MarketChipsShelvesAndSearch) {
  Open("plugins-installed");
  ToMarket();
  EXPECT_EQ(Text(Item("check-status")), "Checked 3 hr ago");
  struct Chip {
    const char* key;
    const char* label;
    const char* count;
  } chips[] = {{"category-all", "All", "19"},
               {"category-media", "Media & Images", "4"},
               {"category-software", "Software & Code", "8"},
               {"category-files", "Cloud & Archives", "3"},
               {"category-remote", "Remote Downloaders", "4"}};
  for (const auto& c : chips) {
    QQuickItem* chip = Item(c.key);
    ASSERT_TRUE(Shows(chip)) << c.key;
    EXPECT_EQ(Text(Inside(chip, "label")), c.label);
    EXPECT_EQ(Text(Inside(chip, "count")), c.count);
  }
  EXPECT_EQ(Item("category-other"), nullptr);
  EXPECT_TRUE(Item("category-all")->property("selected").toBool());
  // With no category chosen every shelf has its heading.
  for (const char* shelf : {"shelf-media", "shelf-software", "shelf-files", "shelf-remote"}) {
    EXPECT_TRUE(Shows(Inside(Item(shelf), "heading"))) << shelf;
  }

  Click(Item("category-files"));
  EXPECT_EQ(M().Plugins.Category, "files");
  ASSERT_TRUE(WaitFor([&] { return Item("shelf-media") == nullptr; }));
  QQuickItem* files = Item("shelf-files");
  ASSERT_TRUE(Shows(files));
  EXPECT_FALSE(Shows(Inside(files, "heading")));
  EXPECT_TRUE(Item("category-files")->property("selected").toBool());
  Click(Item("category-all"));
  EXPECT_EQ(M().Plugins.Category, "");

  // Two words in any case: the three "-releases" plugins; the chips keep counting all.
  Type(Item("plugins-search"), "Releases GIT");
  EXPECT_EQ(M().Plugins.Search, "Releases GIT");
  ASSERT_TRUE(WaitFor([&] { return Item("shelf-media") == nullptr; }));
  std::vector<std::string> found;
  for (const auto& shelf : M().Plugins.Shelves()) {
    for (const auto& e : shelf.Entries) found.push_back(e.ID);
  }
  EXPECT_EQ(found.size(), 3u);
  for (const std::string& id : found) {
    EXPECT_TRUE(id.ends_with("-releases")) << id;
    EXPECT_TRUE(Shows(Item(QString::fromStdString("official-" + id)))) << id;
  }
  EXPECT_EQ(Text(Inside(Item("category-all"), "count")), "19");
  EXPECT_TRUE(Shows(Item("plugins-search-clear")));

  Type(Item("plugins-search"), "zzz");
  QQuickItem* none = Shown("market-none");
  EXPECT_EQ(Text(Inside(none, "text")), "No plugins match “zzz”.");
  EXPECT_FALSE(Shows(Inside(none, "official-retry")));

  // Back on Installed and again on the market: the search stays.
  Click(Inside(Item("plugins-tab"), "segment-0"));
  Click(Inside(Item("plugins-tab"), "segment-1"));
  EXPECT_EQ(Text(Item("plugins-search")), "zzz");
  Click(Item("plugins-search-clear"));
  EXPECT_EQ(M().Plugins.Search, "");
  EXPECT_FALSE(Shows(Item("plugins-search-clear")));
  EXPECT_NE(Shown("shelf-media"), nullptr);
}

TEST_P(PluginsPage, ACategoryChosenBeforeTheCatalogLoads) {
  Open("plugins-market-files");
  ASSERT_NE(Shown("category-all"), nullptr);
  EXPECT_EQ(M().Plugins.Category, "files");
  EXPECT_TRUE(Item("category-files")->property("selected").toBool());
  QQuickItem* files = Item("shelf-files");
  ASSERT_TRUE(Shows(files));
  EXPECT_FALSE(Shows(Inside(files, "heading")));
  for (const char* other : {"shelf-media", "shelf-software", "shelf-remote"}) EXPECT_EQ(Item(other), nullptr) << other;
}

TEST_P(PluginsPage, MarketCardsAndTheUpdateCheck) {
  Open("plugins-installed");
  ToMarket();
  EXPECT_EQ(Text(Inside(Item("official-official.gallery-dl"), "permission-summary")),
            "Reaches Any website · uses cookies · runs programs");
  EXPECT_EQ(Text(Inside(Item("official-official.aria2"), "permission-summary")), "Reaches the address you enter");
  QQuickItem* update = Item("market-update-official.github-releases");
  ASSERT_TRUE(Shows(update));
  EXPECT_EQ(Text(update), "Update to v1.1.0");
  // An entry not installed offers Install; the head of an installed one opens its drawer.
  EXPECT_TRUE(Shows(Item("get-official.gallery-dl")));
  QQuickItem* head = Item("market-open-official.github-releases");
  Reveal(head);
  Click(head);
  EXPECT_EQ(M().Plugins.Detail, "official.github-releases");
  EXPECT_EQ(M().Plugins.Install, nullptr);
  ASSERT_TRUE(WaitFor([&] { return Item("official-official.github-releases")->property("selected").toBool(); }));

  QQuickItem* check = Item("check-updates");
  Click(check);
  EXPECT_EQ(Text(check), "Checking…");
  EXPECT_FALSE(check->isEnabled());
  EXPECT_EQ(Text(Item("check-status")), "Checking…");
  ASSERT_TRUE(WaitFor([&] { return Toasted("1 plugin has an update"); }));
  EXPECT_EQ(Text(check), "Check Plugin Updates");
  EXPECT_TRUE(check->isEnabled());
  EXPECT_EQ(Text(Item("check-status")), "Checked just now");
}

TEST_P(PluginsPage, TheMarketInstallOpensTheSheet) {
  Open("plugins-installed");
  ToMarket();
  QQuickItem* get = Item("get-official.gallery-dl");
  Reveal(get);
  Click(get);
  ASSERT_NE(M().Plugins.Install, nullptr);
  EXPECT_EQ(M().Plugins.Install->Source.ID, "official.gallery-dl");
  EXPECT_EQ(M().Plugins.Install->Target, "");
  // While the sheet is open every Install and market update button waits.
  ASSERT_TRUE(WaitFor([&] { return !Item("get-official.gallery-dl")->isEnabled(); }));
  EXPECT_FALSE(Item("market-update-official.github-releases")->isEnabled());
}

using EmptyPage = PageTest;

TEST_P(EmptyPage, NoPluginsThenBrowseTheMarket) {
  // The node lists no plugins, and the first list waits until the test lets it go.
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  harness_.wrap = [gate](std::shared_ptr<demo::Client> demo) {
    auto thin = std::make_shared<viewmodel::Recording>(std::move(demo));
    thin->OnExtensions([gate](std::vector<model::Extension>) {
      (void)gate.wait_for(std::chrono::seconds(60));
      return std::vector<model::Extension>{};
    });
    return thin;
  };
  guitest::Screen screen = *guitest::FindScreen("plugins-installed");
  screen.ready = nullptr;
  Open(screen);
  // Before the first load: the header and the tabs, no body.
  EXPECT_TRUE(Shows(Item("plugins-header")));
  EXPECT_TRUE(Shows(Item("plugins-tab")));
  EXPECT_FALSE(Shows(Item("plugins-empty")));
  EXPECT_FALSE(Shows(Item("installed-cards")));
  go.set_value();

  QQuickItem* empty = Shown("plugins-empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Text(Inside(empty, "empty-title")), "No plugins installed");
  EXPECT_EQ(Text(Inside(Item("plugins-header"), "summary")), "No plugins installed");
  EXPECT_FALSE(Shows(Item("updates-badge")));
  Click(Item("install-empty"));
  ASSERT_EQ(desktop_->asked.size(), 1u);
  EXPECT_EQ(desktop_->asked[0].op, "ChoosePlugin");
  // Clicked tabs stay bound to the model: a later switch by the model marks its segment.
  QQuickItem* tabs = Item("plugins-tab");
  ASSERT_NE(Inside(tabs, "segment-0"), nullptr);
  ASSERT_NE(Inside(tabs, "segment-1"), nullptr);
  Click(Inside(tabs, "segment-1"));
  EXPECT_EQ(M().Plugins.Tab, 1);
  Click(Inside(tabs, "segment-0"));
  EXPECT_EQ(M().Plugins.Tab, 0);
  ASSERT_NE(Shown("browse-market"), nullptr);
  Click(Item("browse-market"));
  EXPECT_EQ(M().Plugins.Tab, 1);
  EXPECT_NE(Shown("category-all"), nullptr);
  EXPECT_TRUE(Inside(tabs, "segment-1")->property("current").toBool());
  EXPECT_FALSE(Inside(tabs, "segment-0")->property("current").toBool());
}

using PermissionsView = PageTest;

TEST_P(PermissionsView, TheShippedPluginsGrantsProgramsAndRevoke) {
  Open("plugin-permissions");
  QQuickItem* panel = Item("panel-official.yt-dlp");
  ASSERT_NE(panel, nullptr);
  QQuickItem* any = Inside(Inside(panel, "perm-network"), "line-0");
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(Text(any), "Any website");
  EXPECT_TRUE(any->property("granted").toBool());
  EXPECT_EQ(Color(Inside(any, "text"), "color"), Token(&theme::ThemeBridge::danger));
  EXPECT_FALSE(Shows(Inside(any, "denied")));

  for (const char* domain : {"youtube.com", "bilibili.com", "vimeo.com"}) {
    QQuickItem* line = Inside(panel, QString("cookie-") + domain);
    ASSERT_NE(line, nullptr) << domain;
    EXPECT_TRUE(Shows(Inside(line, QString("revoke-") + domain))) << domain;
    EXPECT_FALSE(Shows(Inside(line, "state"))) << domain;
  }

  QQuickItem* exec = Inside(panel, "exec-yt-dlp");
  ASSERT_NE(exec, nullptr);
  EXPECT_EQ(Text(Inside(exec, "source")), "From https://github.com/yt-dlp/yt-dlp/releases");
  EXPECT_EQ(Text(Inside(exec, "digest")), "3f9c1e7a52b8…4a6b8c1d");
  Click(Inside(exec, "copy"));
  ASSERT_FALSE(desktop_->asked.empty());
  EXPECT_EQ(desktop_->asked.back().op, "CopyText");
  EXPECT_EQ(desktop_->asked.back().arg, kDigest);
  EXPECT_TRUE(Toasted("SHA-256 copied"));
  // ffmpeg is a shared tool: no source, no digest.
  QQuickItem* ffmpeg = Inside(panel, "exec-ffmpeg");
  EXPECT_TRUE(Shows(Inside(ffmpeg, "shared")));
  EXPECT_FALSE(Shows(Inside(ffmpeg, "hash")));

  // Revoking shows at once, before the node has answered.
  QQuickItem* vimeo = Inside(panel, "cookie-vimeo.com");
  Click(Inside(vimeo, "revoke-vimeo.com"));
  EXPECT_FALSE(Shows(Inside(vimeo, "revoke-vimeo.com")));
  EXPECT_TRUE(Shows(Inside(vimeo, "state")));
  EXPECT_EQ(Text(Inside(vimeo, "state")), "Revoked");
  ASSERT_TRUE(WaitFor([&] { return M().Plugins.Busy.empty(); }));
  auto grants = harness_.demo()->CookieGrants();
  ASSERT_TRUE(grants);
  auto it = std::ranges::find_if(*grants, [](const model::CookieGrant& g) {
    return g.Plugin == "official.yt-dlp" && g.Domain == "vimeo.com";
  });
  ASSERT_NE(it, grants->end());
  EXPECT_EQ(it->State, "revoked");
}

TEST_P(PermissionsView, CookieUsesOfAPlugin) {
  Open("plugin-permissions");
  QQuickItem* panel = Item("panel-ext.yt");
  ASSERT_TRUE(WaitFor([&] { return Shows(Inside(panel, "cookie-use-3")); }));
  EXPECT_EQ(Inside(panel, "cookie-use-4"), nullptr);
  QQuickItem* first = Inside(panel, "cookie-use-0");
  EXPECT_EQ(Text(Inside(first, "domain")), "youtube.com");
  EXPECT_EQ(Text(Inside(first, "ago"), "tip"), "Task t7");
  EXPECT_FALSE(Shows(Inside(panel, "uses-more")));
  EXPECT_TRUE(Shows(Inside(panel, "uses-hint")));
  // Its hosts are patterns of subdomains, all granted.
  EXPECT_EQ(Text(Inside(Inside(panel, "perm-network"), "line-0")), "youtube.com and all its subdomains");
}

INSTANTIATE_TEST_SUITE_P(Themes, PluginsPage, ::testing::Bool());
INSTANTIATE_TEST_SUITE_P(Themes, EmptyPage, ::testing::Bool());
INSTANTIATE_TEST_SUITE_P(Themes, PermissionsView, ::testing::Bool());

}  // namespace
}  // namespace wendloft::pages::plugins::page
