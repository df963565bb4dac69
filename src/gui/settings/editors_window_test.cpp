// The settings editors in the window, driven by their element keys over the demo client:
// the after-download steps, the scheduled speed limits and the proxies by domain. The
// node's record is read back after each action, and a recording client counts the writes.
#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <functional>
#include <string>

#include "gui/settings/bridge.h"
#include "gui/settings/window_fixture.h"
#include "gui/testing/items.h"

namespace wendloft::settings::editors_tests {
namespace {

using guitest::FindItem;
using guitest::WaitFor;
// The shared Text, by the name these tests use.
constexpr auto TextOf = windowtest::Text;

class EditorsWindow : public windowtest::RecordedWindowFixture {
 protected:
  EditorsWindow() : RecordedWindowFixture(windowtest::Search::Root) {}

  // The window on a pane, over the record as changed.
  void Open(const std::string& pane, const std::function<void(config::Settings&)>& change = nullptr) {
    ASSERT_NO_FATAL_FAILURE(Record(change));
    OpenWindow(Page{.Client = node_.get(), .Pane = pane}, {760, 900}, true);
  }
  bool Shown(const char* key) {
    QQuickItem* item = Item(key);
    return item != nullptr && item->isVisible();
  }
  // Once the window has laid out what changed (a row that came or went, the error above the
  // pane), scrolls the pane so that the item is in the window, then clicks its middle.
  void Click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    QPointer<QQuickItem> at(item);
    Settle();
    ASSERT_TRUE(at) << "gone before the click";
    ASSERT_TRUE(at->isVisible() && at->width() > 0 && at->height() > 0) << at->objectName().toStdString();
    ASSERT_NO_FATAL_FAILURE(ScrollTo(at));
    ClickCentre(at);
  }
  void Click(const char* key) {
    QQuickItem* item = Item(key);
    ASSERT_NE(item, nullptr) << key;
    Click(item);
  }
};

std::vector<std::string> Plan(const config::Settings& s) {
  std::vector<std::string> out;
  for (const auto& st : s.PostSteps) out.push_back(st.ID + (st.On ? "+" : "-"));
  return out;
}

// --- after-download steps

TEST_F(EditorsWindow, AnEmptyPlanShowsTheDefaultsAndAMoveWritesAllOfThemOnce) {
  Open("downloads", [](config::Settings& s) {
    s.PostSteps.clear();
    s.Classify = true;
  });
  EXPECT_EQ(TextOf(FindItem(Item("post-verify-name"), "title")), "Verify the checksum");
  EXPECT_EQ(TextOf(FindItem(Item("post-extract-name"), "title")), "Extract archives");
  EXPECT_EQ(TextOf(FindItem(Item("classify-name"), "title")), "Sort into folders by type");
  EXPECT_LT(SceneY("post-verify"), SceneY("post-extract"));
  EXPECT_LT(SceneY("post-extract"), SceneY("classify"));
  EXPECT_TRUE(Checked("post-verify"));
  EXPECT_FALSE(Checked("post-extract"));
  EXPECT_TRUE(Checked("classify"));
  // No Up on the first row, no Down on the last; the switches still line up.
  EXPECT_EQ(Item("post-verify-up"), nullptr);
  EXPECT_NE(Item("post-verify-down"), nullptr);
  EXPECT_EQ(Item("classify-down"), nullptr);
  EXPECT_NE(Item("classify-up"), nullptr);
  EXPECT_DOUBLE_EQ(SceneX("post-verify"), SceneX("classify"));
  EXPECT_DOUBLE_EQ(SceneX("post-verify"), SceneX("post-extract"));

  bridge_->changed();  // a refresh alone
  EXPECT_EQ(Writes(), 0);

  Click("post-extract-up");
  EXPECT_EQ(Writes(), 1);
  EXPECT_EQ(Plan(Stored()), (std::vector<std::string>{"extract-", "verify+", "classify+"}));
  EXPECT_TRUE(WaitFor([&] { return SceneY("post-extract") < SceneY("post-verify"); }));
  EXPECT_EQ(Item("post-extract-up"), nullptr);
  EXPECT_NE(Item("post-verify-up"), nullptr);
}

TEST_F(EditorsWindow, SortingAndTheDeleteArchiveRowFollowTheirSwitches) {
  Open("downloads", [](config::Settings& s) {
    s.PostSteps = {{"classify", true}, {"verify", true}, {"scan", true}};
    s.Classify = true;
    s.Extract.DeleteArchive = false;
  });
  EXPECT_LT(SceneY("classify"), SceneY("post-verify"));
  EXPECT_LT(SceneY("post-verify"), SceneY("post-extract"));
  EXPECT_EQ(TextOf(FindItem(Item("post-scan-name"), "title")), "scan");
  EXPECT_EQ(TextOf(FindItem(Item("post-scan-name"), "hint")), "A step that is not installed now");

  Click("classify");
  EXPECT_FALSE(Stored().Classify);
  EXPECT_EQ(Plan(Stored()).front(), "classify+");
  EXPECT_FALSE(Checked("classify"));
  Click("classify-name");
  EXPECT_TRUE(Stored().Classify);
  EXPECT_TRUE(Checked("classify"));

  EXPECT_EQ(Item("delete-archive"), nullptr);
  Click("post-extract");
  // Shown, and laid out below its step.
  ASSERT_TRUE(WaitFor([&] { return Shown("delete-archive") && SceneY("delete-archive") > SceneY("post-extract") + 20; }));
  // Indented under its step.
  EXPECT_NEAR(Item("delete-archive-name")->mapToScene(QPointF(0, 0)).x() -
                  Item("post-extract-name")->mapToScene(QPointF(0, 0)).x(),
              28, 0.5);
  Click("delete-archive");
  EXPECT_TRUE(Stored().Extract.DeleteArchive);
  Click("post-extract");
  EXPECT_TRUE(WaitFor([&] { return Item("delete-archive") == nullptr; }));
  EXPECT_TRUE(Stored().Extract.DeleteArchive);
  EXPECT_EQ(Writes(), 5);
}

// --- scheduled speed limits

TEST_F(EditorsWindow, APeriodIsAddedAndEditedByItsKeys) {
  Open("speed", [](config::Settings& s) { s.SpeedSchedule.clear(); });
  ASSERT_TRUE(Shown("period-add-empty"));
  EXPECT_EQ(TextOf(Item("period-add-empty")), "Say, limited on workday daytimes, free at night");
  Click("period-add");
  ASSERT_EQ(Stored().SpeedSchedule.size(), 1u);
  const config::SpeedPeriod added = Stored().SpeedSchedule[0];
  EXPECT_EQ(added.Days, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(added.From, 540);
  EXPECT_EQ(added.To, 1080);
  EXPECT_EQ(added.Limit, 2'097'152);
  EXPECT_FALSE(added.Off);
  EXPECT_FALSE(Shown("period-add-empty"));
  ASSERT_TRUE(WaitFor([&] { return Item("period0-day1") != nullptr; }));
  // Monday first, Sunday last.
  EXPECT_LT(SceneX("period0-day1"), SceneX("period0-day6"));
  EXPECT_LT(SceneX("period0-day6"), SceneX("period0-day0"));
  EXPECT_EQ(TextOf(FindItem(Item("period0-day1"), "text")), "Mo");
  EXPECT_EQ(Item("period0-day1")->property("look").toInt(), 0);
  EXPECT_EQ(Item("period0-day0")->property("look").toInt(), 2);
  EXPECT_FALSE(Shown("period0-next-day"));
  EXPECT_EQ(TextOf(FindItem(FindItem(Item("period0-from"), "hour"), "text")), "09");
  EXPECT_EQ(TextOf(FindItem(FindItem(Item("period0-to"), "hour"), "text")), "18");

  // 22:00 to 06:00, typed.
  Click(FindItem(Item("period0-from"), "hour"));
  Keys("22");
  EXPECT_EQ(Stored().SpeedSchedule[0].From, 1320);
  Click(FindItem(Item("period0-to"), "hour"));
  Keys("06");
  EXPECT_EQ(Stored().SpeedSchedule[0].To, 360);
  EXPECT_TRUE(WaitFor([&] { return Shown("period0-next-day"); }));
  EXPECT_EQ(TextOf(FindItem(Item("period0-next-day"), "text")), "+1 day");

  // Sunday on, then Monday off.
  Click("period0-day0");
  Click("period0-day1");
  EXPECT_EQ(Stored().SpeedSchedule[0].Days, (std::vector<std::int64_t>{2, 3, 4, 5, 0}));
  EXPECT_EQ(Item("period0-day1")->property("look").toInt(), 2);
  EXPECT_EQ(Item("period0-day0")->property("look").toInt(), 0);

  // The limit in MB/s.
  auto typeLimit = [&](const QString& text) {
    QQuickItem* field = Item("period0-limit");
    ASSERT_NE(field, nullptr);
    Click(field);
    field->setProperty("text", "");
    Keys(text);
    QTest::keyClick(view_.get(), Qt::Key_Return);
  };
  typeLimit("1.5");
  EXPECT_EQ(Stored().SpeedSchedule[0].Limit, 1'572'864);
  EXPECT_EQ(TextOf(FindItem(Item("period0-limit")->parentItem()->parentItem(), "unit")), "MB/s");
  typeLimit("0");
  EXPECT_EQ(Stored().SpeedSchedule[0].Limit, 0);
  EXPECT_EQ(TextOf(FindItem(Item("period0-limit")->parentItem()->parentItem(), "unit")), "No limit");

  // Off: stored, and its days dimmed.
  Click("period0-on");
  EXPECT_TRUE(Stored().SpeedSchedule[0].Off);
  EXPECT_EQ(Item("period0-day2")->property("look").toInt(), 1);
  EXPECT_FALSE(Checked("period0-on"));

  Click("period0-remove");
  EXPECT_TRUE(Stored().SpeedSchedule.empty());
  EXPECT_TRUE(WaitFor([&] { return Item("period0-day1") == nullptr && Shown("period-add-empty"); }));
}

TEST_F(EditorsWindow, TheOnlyDayStaysAndATwentyFirstPeriodShowsTheError) {
  Open("speed", [](config::Settings& s) {
    s.SpeedSchedule.assign(20, config::SpeedPeriod{.Days = {3}, .From = 60, .To = 120, .Limit = 0});
  });
  Click("period0-day3");
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(Item("period0-day3")->property("look").toInt(), 0);
  EXPECT_EQ(TextOf(FindItem(Item("period0-limit")->parentItem()->parentItem(), "unit")), "No limit");

  Click("period-add");
  EXPECT_EQ(Writes(), 1);
  EXPECT_TRUE(WaitFor([&] { return Shown("pane-error"); }));
  EXPECT_EQ(TextOf(Item("pane-error")), "A setting is out of its range");
  EXPECT_EQ(Stored().SpeedSchedule.size(), 20u);
  EXPECT_NE(Item("period20-remove"), nullptr);
  Click("period20-remove");
  EXPECT_FALSE(Shown("pane-error"));
  EXPECT_EQ(Item("period20-remove"), nullptr);
}

// --- proxies by domain

TEST_F(EditorsWindow, ANewRuleTakesTheFocusAndIsStoredOnceItsDomainIsFilled) {
  Open("network", [](config::Settings& s) {
    s.ProxyRules = {{.Domain = "a.example", .Proxy = {.Mode = "none"}},
                    {.Domain = "b.example", .Proxy = {.Mode = "custom", .URL = "socks5://127.0.0.1:7890"}}};
  });
  EXPECT_EQ(TextOf(Item("rule0-domain")), "a.example");
  EXPECT_EQ(Item("rule0-url"), nullptr);
  EXPECT_EQ(TextOf(Item("rule1-url")), "socks5://127.0.0.1:7890");
  EXPECT_EQ(Item("rule1-mode")->property("current").toInt(), 2);
  EXPECT_FALSE(Shown("rule-add-empty"));

  Click("rule-add");
  EXPECT_EQ(Writes(), 0);
  ASSERT_TRUE(WaitFor([&] { return Item("rule2-domain") != nullptr; }));
  EXPECT_TRUE(Item("rule2-domain")->hasActiveFocus());
  EXPECT_EQ(TextOf(FindItem(Item("rule2-domain")->parentItem(), "placeholder")), "example.com");
  Keys(" HTTPS://me@Example.COM:8080/x ");
  EXPECT_EQ(Writes(), 0);
  QTest::keyClick(view_.get(), Qt::Key_Return);
  EXPECT_EQ(Writes(), 1);
  EXPECT_EQ(TextOf(Item("rule2-domain")), "example.com");
  ASSERT_EQ(Stored().ProxyRules.size(), 3u);
  EXPECT_EQ(Stored().ProxyRules[2].Domain, "example.com");
  EXPECT_EQ(Stored().ProxyRules[2].Proxy.Mode, "none");

  // Custom without an address stays out until one is typed and left.
  Click("rule2-mode-2");
  EXPECT_EQ(Stored().ProxyRules.size(), 2u);
  ASSERT_TRUE(WaitFor([&] { return Item("rule2-url") != nullptr; }));
  EXPECT_FALSE(Item("rule2-domain")->hasActiveFocus());
  EXPECT_EQ(TextOf(FindItem(Item("rule2-url")->parentItem(), "placeholder")), "socks5://127.0.0.1:7890");
  Click("rule2-url");
  Keys("http://127.0.0.1:3128");
  Click("rule0-domain");  // leaving the address writes it
  ASSERT_EQ(Stored().ProxyRules.size(), 3u);
  EXPECT_EQ(Stored().ProxyRules[2].Proxy.URL, "http://127.0.0.1:3128");
  EXPECT_FALSE(Item("rule2-domain")->hasActiveFocus());  // the focus came once only
}

TEST_F(EditorsWindow, ModesKeepTheAddressAndARemovalMovesTheRulesUp) {
  Open("network", [](config::Settings& s) {
    s.ProxyRules = {{.Domain = "a.example", .Proxy = {.Mode = "system"}},
                    {.Domain = "b.example", .Proxy = {.Mode = "custom", .URL = "socks5://127.0.0.1:7890"}}};
  });
  Click("rule1-mode-0");
  EXPECT_EQ(Stored().ProxyRules[1].Proxy.Mode, "none");
  EXPECT_EQ(Stored().ProxyRules[1].Proxy.URL, "");
  EXPECT_TRUE(WaitFor([&] { return Item("rule1-url") == nullptr; }));
  Click("rule1-mode-2");
  EXPECT_EQ(Stored().ProxyRules[1].Proxy.URL, "socks5://127.0.0.1:7890");
  ASSERT_TRUE(WaitFor([&] { return Item("rule1-url") != nullptr; }));
  EXPECT_EQ(TextOf(Item("rule1-url")), "socks5://127.0.0.1:7890");

  // A bracketed IPv6 address loses its brackets and is refused; the draft stays.
  Click("rule0-domain");
  Item("rule0-domain")->setProperty("text", "");
  Keys("[::1]");
  QTest::keyClick(view_.get(), Qt::Key_Return);
  EXPECT_EQ(TextOf(Item("rule0-domain")), "::1");
  EXPECT_TRUE(WaitFor([&] { return Shown("pane-error"); }));
  EXPECT_EQ(Stored().ProxyRules[0].Domain, "a.example");

  Click("rule0-remove");
  EXPECT_FALSE(Shown("pane-error"));
  ASSERT_EQ(Stored().ProxyRules.size(), 1u);
  EXPECT_EQ(Stored().ProxyRules[0].Domain, "b.example");
  EXPECT_TRUE(WaitFor([&] { return Item("rule1-domain") == nullptr; }));
  EXPECT_EQ(TextOf(Item("rule0-domain")), "b.example");
  EXPECT_NE(Item("rule0-url"), nullptr);

  Click("rule0-remove");
  EXPECT_TRUE(Stored().ProxyRules.empty());
  EXPECT_TRUE(WaitFor([&] { return Shown("rule-add-empty"); }));
  EXPECT_EQ(TextOf(Item("rule-add-empty")), "Say, mirrors direct, other sites through a proxy");
}

TEST_F(EditorsWindow, AtAHundredRulesAddDoesNothingUntilOneGoes) {
  Open("network", [](config::Settings& s) {
    s.ProxyRules.clear();
    for (int i = 0; i < 100; ++i)
      s.ProxyRules.push_back({.Domain = "site" + std::to_string(i) + ".example", .Proxy = {.Mode = "none"}});
  });
  ASSERT_NE(Item("rule99-domain"), nullptr);
  Click("rule-add");
  EXPECT_EQ(Item("rule100-domain"), nullptr);
  EXPECT_EQ(bridge_->page().rules.size(), 100u);
  Click("rule5-remove");
  EXPECT_EQ(Stored().ProxyRules.size(), 99u);
  Click("rule-add");
  EXPECT_TRUE(WaitFor([&] { return Item("rule99-domain") != nullptr && Item("rule99-domain")->hasActiveFocus(); }));
  EXPECT_EQ(TextOf(Item("rule99-domain")), "");
  EXPECT_EQ(Writes(), 1);
}

}  // namespace
}  // namespace wendloft::settings::editors_tests
