// The Download rules pane in the settings window over the demo client, by its element keys:
// what each rule shows, and that what its controls write is what the demo routes by.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <string>
#include <vector>

#include "client/demo/demo.h"
#include "gui/settings/bridge.h"
#include "gui/settings/routes_pane.h"
#include "gui/settings/window_fixture.h"
#include "gui/testing/items.h"
#include "testing/fake_clock.h"

namespace wendloft::settings {
namespace {

using guitest::FindItem;
using guitest::WaitFor;
using windowtest::Shown;
using windowtest::Text;

constexpr const char* kMagnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";

// Drives the pane through clicks and keys on elements found by key, then reads the result both
// from the drawn rows and from the demo client's settings. Rules are stored before the window
// opens, because the drafts are made when the pane is loaded.
class RoutesWindowTest : public windowtest::WindowFixture {
 protected:
  void Store(std::vector<model::RouteRule> rules) {
    config::Settings s = demo_.Settings();
    s.Routes = std::move(rules);
    ASSERT_FALSE(demo_.SetSettings(s));
  }
  // The window on the pane; noEngines: as over a node without engine plugins.
  void Open(bool noEngines = false) {
    Page page{.Client = &demo_, .Pane = "routes"};
    if (noEngines) {
      // Stands in for the usual loading step. It must still call draftRoutes, since clearing the
      // engines alone would leave the stored rules without drafts to draw.
      page.hooks.loadRoutes = [](Page& p) {
        p.engines.clear();
        draftRoutes(p);
      };
    }
    OpenWindow(std::move(page), {900, 1400});
  }
  // The text of an element inside another one.
  std::string TextIn(const QString& key, const QString& inner) {
    QQuickItem* item = Item(key);
    return item ? Text(FindItem(item, inner)) : "<none>";
  }
  std::string Placeholder(int i) {
    QQuickItem* field = Item(QStringLiteral("route%1-name").arg(i));
    // The placeholder is searched for from the field's parent, not from the field itself.
    return field ? Text(FindItem(field->parentItem(), "placeholder")) : "<none>";
  }
  std::vector<std::string> StoredIDs() {
    std::vector<std::string> out;
    for (const auto& r : demo_.Settings().Routes) out.push_back(r.ID);
    return out;
  }

  testing::FakeClock clock_;
  demo::Client demo_{clock_, 11};
};

TEST_F(RoutesWindowTest, RulesShowTheirTargetsAndMoveByTheirButtons) {
  Store({{.ID = "r1", .Match = {.Protocols = {"magnet"}}, .Target = "ext:official.qbittorrent/remote"},
         {.ID = "r2", .Name = "old", .Target = "ext:x/missing"},
         {.ID = "r3", .Target = "builtin"}});
  Open();
  EXPECT_FALSE(Shown(Item("routes-notice")));
  EXPECT_FALSE(Shown(Item("route-add-empty")));

  struct Row {
    std::string target;
    bool skipped, up, down;
  };
  // The first row can't move up and the last can't move down. Only the row whose engine isn't
  // loaded is marked as skipped.
  const Row want[] = {{"qBittorrent", false, false, true},
                      {"ext:x/missing (not installed)", true, true, true},
                      {"Wendloft (built-in)", false, true, false}};
  for (int i = 0; i < 3; ++i) {
    const QString p = QStringLiteral("route%1-").arg(i);
    EXPECT_EQ(TextIn(p + "target", "label"), want[i].target) << i;
    EXPECT_EQ(Shown(Item(p + "skipped")), want[i].skipped) << i;
    EXPECT_EQ(Item(p + "up")->isEnabled(), want[i].up) << i;
    EXPECT_EQ(Item(p + "down")->isEnabled(), want[i].down) << i;
    EXPECT_EQ(Text(Item(p + "position")), std::to_string(i + 1)) << i;
    EXPECT_EQ(Placeholder(i), "Rule " + std::to_string(i + 1)) << i;
  }
  EXPECT_EQ(Item("route0-proto-magnet")->property("checked").toBool(), true);
  EXPECT_EQ(Item("route0-proto-http")->property("checked").toBool(), false);

  // A disabled button does nothing; moving r3 to the top keeps its ID.
  Click("route0-up");
  Click("route2-down");
  EXPECT_EQ(StoredIDs(), (std::vector<std::string>{"r1", "r2", "r3"}));
  // Keys follow positions, not rules. After this click r3 sits at position 1, so the next click
  // has to go to route1-up to lift it to the top: r1, r2, r3 becomes r1, r3, r2 and then r3, r1,
  // r2.
  Click("route2-up");
  Click("route1-up");
  EXPECT_EQ(StoredIDs(), (std::vector<std::string>{"r3", "r1", "r2"}));
  // The store can be compared right after a click, but the rows are read only once the window has
  // settled.
  Settle();
  EXPECT_EQ(TextIn("route0-target", "label"), "Wendloft (built-in)");
  EXPECT_EQ(Placeholder(0), "Rule 1");
  EXPECT_FALSE(Item("route0-up")->isEnabled());
  EXPECT_TRUE(Shown(Item("route2-skipped")));

  // Position 1 now holds r1, so that is the rule removed. Two rows remain, and the wait is for the
  // third to disappear from the window.
  Click("route1-remove");
  EXPECT_EQ(StoredIDs(), (std::vector<std::string>{"r3", "r2"}));
  ASSERT_TRUE(WaitFor([&] { return Item("route2-name") == nullptr; }));
}

TEST_F(RoutesWindowTest, ARuleMadeInThePaneRoutesMagnetsToQBittorrent) {
  Open();
  EXPECT_TRUE(Shown(Item("route-add-empty")));
  Click("route-add");
  ASSERT_TRUE(WaitFor([&] { return Item("route0-name") != nullptr; }));
  // A new rule starts with the engine whose ID sorts first, so the qBittorrent target checked at
  // the end can only come from the select.
  EXPECT_EQ(demo_.Settings().Routes.at(0).Target, "ext:official.aria2/remote");
  ASSERT_TRUE(WaitFor([&] { return Item("route0-name")->hasActiveFocus(); })) << "the new rule's name takes the focus";
  // Keys go to whichever item has the focus, which is why the wait above must succeed before
  // typing starts.
  for (char c : std::string("Magnets")) QTest::keyClick(view_.get(), c);
  QTest::keyClick(view_.get(), Qt::Key_Return);
  EXPECT_FALSE(Shown(Item("route-add-empty")));

  Click("route0-proto-magnet");
  Click("route0-target");
  // The list has to be open before an entry can be clicked. The number in the key is the entry's
  // position: 0 built in, 1 aria2, 2 qBittorrent.
  ASSERT_TRUE(WaitFor([&] { return Shown(Item("route0-target-2")); }));
  EXPECT_EQ(Text(Item("route0-target-2")), "qBittorrent");
  Click("route0-target-2");
  ASSERT_TRUE(WaitFor([&] { return TextIn("route0-target", "label") == "qBittorrent"; }));

  // The preview asks the demo client and not the page, so it proves that the name, protocol and
  // target were all stored.
  const model::RouteResult r = demo_.RoutePreview(kMagnet, {});
  EXPECT_EQ(r.Rule, "r1");
  EXPECT_EQ(r.RuleName, "Magnets");
  EXPECT_EQ(r.Name, "qBittorrent");
  EXPECT_EQ(bridge_->error(), "");
}

TEST_F(RoutesWindowTest, WithoutEnginesTheNoticeShowsAndNewRulesStayBuiltIn) {
  // Only the page's engine list is emptied; the demo client is the same as in the other tests. The
  // "builtin" target below therefore shows that a new rule picks from the page's list.
  Open(true);
  EXPECT_TRUE(Shown(Item("routes-notice")));
  Click("route-add");
  ASSERT_TRUE(WaitFor([&] { return Item("route0-target") != nullptr; }));
  EXPECT_EQ(demo_.Settings().Routes.at(0).Target, "builtin");
  Settle();
  EXPECT_EQ(TextIn("route0-target", "label"), "Wendloft (built-in)");
  EXPECT_FALSE(Shown(Item("route0-skipped")));
  // The notice depends on the engines and not on the rules, so adding a rule doesn't hide it.
  EXPECT_TRUE(Shown(Item("routes-notice")));
}

}  // namespace
}  // namespace wendloft::settings
