// The General, Downloads, Speed and Network panes in the settings window over the demo
// client, driven by their element keys: the preferences a control sets (recorded by a Prefs
// of the test) and the node's record read back after each action, with the writes counted
// by a recording client.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gui/settings/bridge.h"
#include "gui/settings/window_fixture.h"
#include "gui/testing/items.h"

namespace wendloft::settings::basics_tests {
namespace {

using guitest::FindItem;
using guitest::WaitFor;
// The shared Text, by the name these tests use.
constexpr auto TextOf = windowtest::Text;

// The desktop program's preferences held here; every setter call is noted as
// "Name(value)", and open at login fails while loginFails is set.
class NotedPrefs final : public Prefs {
 public:
  // The calls in the order they came; LastCall reads the last one, and a test may clear them to
  // look at one action alone.
  std::vector<std::string> calls;
  base::Error loginFails{};
  // The starting values decide what a first click does: notify starts on, so it calls
  // SetNotify(false), while awake starts off and gives SetKeepAwake(true).
  bool analytics = true, capsule = true, clipboard = true, awake = false, metered = true, notify = true, login = false;
  std::string appearance = "system", language;
  std::vector<std::string> sites{"example.com"};

  bool Analytics() const override { return analytics; }
  void SetAnalytics(bool on) override { note("SetAnalytics", on, analytics); }
  std::string Appearance() const override { return appearance; }
  void SetAppearance(const std::string& a) override {
    calls.push_back("SetAppearance(" + a + ")");
    appearance = a;
  }
  bool Updater() const override { return false; }
  bool AutoUpdate() const override { return false; }
  void SetAutoUpdate(bool) override { calls.emplace_back("SetAutoUpdate"); }
  bool Capsule() const override { return capsule; }
  void SetCapsule(bool on) override { note("SetCapsule", on, capsule); }
  std::vector<std::string> ClipboardSites() const override { return sites; }
  void SetClipboardSites(const std::vector<std::string>& s) override {
    // The sites are joined with "|" and not a comma, so that a text left unsplit shows up:
    // {"a.com", "b.com"} is noted as a.com|b.com, and an empty list as SetClipboardSites().
    std::string joined;
    for (const auto& site : s) joined += (joined.empty() ? "" : "|") + site;
    calls.push_back("SetClipboardSites(" + joined + ")");
    sites = s;
  }
  bool ClipboardWatch() const override { return clipboard; }
  void SetClipboardWatch(bool on) override { note("SetClipboardWatch", on, clipboard); }
  bool KeepAwake() const override { return awake; }
  void SetKeepAwake(bool on) override { note("SetKeepAwake", on, awake); }
  std::string Language() const override { return language; }
  void SetLanguage(const std::string& tag) override {
    calls.push_back("SetLanguage(" + tag + ")");
    language = tag;
  }
  bool MeteredPause() const override { return metered; }
  void SetMeteredPause(bool on) override { note("SetMeteredPause", on, metered); }
  bool Notify() const override { return notify; }
  void SetNotify(bool on) override { note("SetNotify", on, notify); }
  bool OpenAtLogin() const override { return login; }
  base::Error SetOpenAtLogin(bool on) override {
    // The call is noted before it can fail, so a test sees the attempt; login keeps its value on a
    // failure.
    calls.push_back(std::string("SetOpenAtLogin(") + (on ? "true" : "false") + ")");
    if (loginFails) return loginFails;
    login = on;
    return {};
  }

 private:
  // Notes the call, then stores the value through the reference, so that the getter answers with
  // it from then on.
  void note(const char* name, bool on, bool& field) {
    calls.push_back(std::string(name) + "(" + (on ? "true" : "false") + ")");
    field = on;
  }
};

constexpr std::int64_t kMB = 1'048'576;

// Opens the window on one pane, with helpers that find, click and read its items by their keys.
// The preferences outlive each opened window of a test, while the node's record is made anew by
// Open.
class BasicPanes : public windowtest::RecordedWindowFixture {
 protected:
  BasicPanes() : RecordedWindowFixture(windowtest::Search::Root) {}

  // The window on a pane over the record as changed; fill adds services to the page.
  void Open(const std::string& pane, const std::function<void(config::Settings&)>& change = nullptr,
            const std::function<void(Page&)>& fill = nullptr) {
    // This comes first because the page below takes its pointer from node_. A fatal failure inside
    // ends Open as well.
    ASSERT_NO_FATAL_FAILURE(Record(change));
    Page page{.Client = node_.get(), .Prefs = &prefs_, .Pane = pane};
    // Runs before the window takes the page over, so a test can add services or take Prefs away.
    if (fill) fill(page);
    OpenWindow(std::move(page), {760, 900}, true);
  }
  bool Shown(const char* key) { return windowtest::Shown(Item(key)); }
  // Scrolls the pane so that the item is in the window, then clicks its middle.
  void Click(QQuickItem* item) {
    // A failed ASSERT leaves this helper but not the test that called it; the failure is still
    // reported.
    ASSERT_NE(item, nullptr);
    Settle();
    ASSERT_TRUE(windowtest::Shown(item));
    ASSERT_NO_FATAL_FAILURE(ScrollTo(item));
    ClickCentre(item);
  }
  void Click(const char* key) { Click(Item(key)); }
  void Click(const std::string& key) { Click(Item(key)); }
  // Empties the field, types the text into it and presses Return.
  void Enter(const char* key, const QString& text) {
    Click(key);
    ASSERT_TRUE(Item(key)->hasActiveFocus()) << key;
    // The field usually holds a value already, so typing without selecting and deleting it first
    // would add to the old text.
    QTest::keyClick(view_.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view_.get(), Qt::Key_Delete);
    Keys(text);
    QTest::keyClick(view_.get(), Qt::Key_Return);
  }
  // Gives -1 for an absent control, which no segment has, so a missing item fails the comparison
  // instead of passing as segment 0.
  int Current(const char* key) {
    QQuickItem* item = Item(key);
    return item != nullptr ? item->property("current").toInt() : -1;
  }
  // The texts of a segmented control's segments, in order.
  std::vector<std::string> Segments(const std::string& key) {
    std::vector<std::string> out;
    // The segments are keyed "lang-0", "lang-1" and so on; the first missing number ends the list.
    // A segment's text is expected as its first child.
    for (int i = 0;; ++i) {
      QQuickItem* segment = Item(key + "-" + std::to_string(i));
      if (segment == nullptr || segment->childItems().isEmpty()) return out;
      out.push_back(TextOf(segment->childItems().front()));
    }
  }
  std::string Hint(const char* key) { return TextOf(FindItem(Item(key), "hint")); }
  std::string LastCall() { return prefs_.calls.empty() ? "<none>" : prefs_.calls.back(); }

  NotedPrefs prefs_;
};

// --- General

TEST_F(BasicPanes, EachGeneralControlCallsItsSetterAndShowsWhatItSet) {
  Open("general");
  EXPECT_EQ(Current("look"), 0);
  EXPECT_EQ(Current("lang"), 0);
  // The languages stand under their own names whatever the window's language, and just the entry
  // that follows the system is translated.
  EXPECT_EQ(Segments("lang"), (std::vector<std::string>{"System", "简体中文", "English"}));
  EXPECT_EQ(Segments("look"), (std::vector<std::string>{"System", "Light", "Dark"}));
  struct Case {
    const char* click;
    std::string call;
    const char* shows;  // the control that follows
    int current;        // its segment, or 1/0 for a switch
  };
  // The cases run in one window and build on each other. "lang-0" comes after "lang-1" so that it
  // really changes the language, and its empty tag means following the system. The last case turns
  // on again what "notify" turned off.
  const Case cases[] = {
      {"look-2", "SetAppearance(dark)", "look", 2},
      {"look-1", "SetAppearance(light)", "look", 1},
      {"lang-2", "SetLanguage(en)", "lang", 2},
      {"lang-1", "SetLanguage(zh-CN)", "lang", 1},
      {"lang-0", "SetLanguage()", "lang", 0},
      {"login", "SetOpenAtLogin(true)", "login", 1},
      {"awake", "SetKeepAwake(true)", "awake", 1},
      {"notify", "SetNotify(false)", "notify", 0},
      {"capsule", "SetCapsule(false)", "capsule", 0},
      {"analytics", "SetAnalytics(false)", "analytics", 0},
      // A click on a switch row's text flips it too.
      {"notify-name", "SetNotify(true)", "notify", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.click);
    Click(c.click);
    EXPECT_EQ(LastCall(), c.call);
    QQuickItem* shows = Item(c.shows);
    ASSERT_NE(shows, nullptr);
    // A segmented control has a "current" property and a switch has not; asking an item for a
    // property it lacks gives an invalid value, which tells the two apart.
    if (shows->property("current").isValid()) {
      EXPECT_EQ(shows->property("current").toInt(), c.current);
    } else {
      EXPECT_EQ(shows->property("checked").toBool(), c.current == 1);
    }
  }
  EXPECT_EQ(Writes(), 0);  // preferences only: the node's settings are not written
}

TEST_F(BasicPanes, AFailedOpenAtLoginPutsTheSwitchBackAndShowsTheError) {
  // The cause names a path of the system. The expected text below has none of it, since the page
  // shows the internal error in its place.
  prefs_.loginFails = base::New("autostart: writing ~/.config/autostart/wendloft.desktop: permission denied");
  Open("general");
  EXPECT_FALSE(Shown("pane-error"));
  Click("login");
  EXPECT_EQ(LastCall(), "SetOpenAtLogin(true)");
  // Both the switch on screen and the page's draft must be back: a switch that flipped by itself
  // at the click could otherwise disagree with the page.
  EXPECT_FALSE(Checked("login"));
  EXPECT_FALSE(bridge_->page().login);
  ASSERT_TRUE(WaitFor([&] { return Shown("pane-error"); }));
  EXPECT_EQ(TextOf(Item("pane-error")), "Something went wrong; please try again");

  // With the failure gone the same click succeeds. It ends switched on, which also shows that the
  // failed attempt had left the switch off.
  prefs_.loginFails = {};
  Click("login");
  EXPECT_TRUE(Checked("login"));
  EXPECT_TRUE(prefs_.login);
}

TEST_F(BasicPanes, TheCardsHintFollowsWhereTheSystemPutsWindows) {
  struct Case {
    bool systemPlaces;
    std::string hint;
  };
  const Case cases[] = {
      {false, "While tasks download, shows their progress in the screen's bottom right corner; drag it elsewhere"},
      {true, "While tasks download, shows their progress where the system puts it, mostly in the middle of the screen"},
  };
  for (const Case& c : cases) {
    // The page is filled before the window opens, so each case needs a window of its own.
    Open("general", nullptr, [&](Page& page) { page.SystemPlaces = c.systemPlaces; });
    EXPECT_EQ(Hint("capsule-name"), c.hint) << c.systemPlaces;
  }
}

// --- Downloads

TEST_F(BasicPanes, TheSaveFolderShowsShortAndAChosenOneIsWritten) {
  std::string start;
  std::function<void(const std::string&)> answer;
  Open(
      "downloads", [](config::Settings& s) { s.SaveDir = "/home/ada/Downloads/Wendloft"; },
      [&](Page& page) {
        page.Home = "/home/ada";
        // Stands in for the system's folder picker: it keeps the starting folder and the callback,
        // so the test decides when the answer comes.
        page.ChooseFolder = [&](const std::string& from, std::function<void(const std::string&)> done) {
          start = from;
          answer = std::move(done);
        };
      });
  EXPECT_EQ(TextOf(Item("save-dir")), "~/Downloads/Wendloft");
  Click("choose");
  // The picker gets the full path; the "~" form is for display and names no folder to the system.
  EXPECT_EQ(start, "/home/ada/Downloads/Wendloft");
  ASSERT_TRUE(answer);
  // Opening the picker alone writes nothing.
  EXPECT_EQ(Writes(), 0);
  // The picker answers from its own thread; the page takes it on the window's.
  std::thread([&] { answer("/srv/media/incoming"); }).join();
  // The join shows just that the callback has returned. The page takes the folder later on the
  // window's thread, so the write has to be waited for.
  ASSERT_TRUE(WaitFor([&] { return Writes() == 1; }));
  EXPECT_EQ(Stored().SaveDir, "/srv/media/incoming");
  ASSERT_TRUE(WaitFor([&] { return TextOf(Item("save-dir")) == "/srv/media/incoming"; }));

  // Without a picker the button does nothing.
  Open("downloads");
  // This page has no ChooseFolder. The count of writes started again at 0 with the new record.
  Click("choose");
  EXPECT_EQ(Writes(), 0);

  // A long folder gives way: the title stays on one line and the button keeps its room.
  Open("downloads", [](config::Settings& s) {
    // Three parts of 40 letters make a path of 127 characters, more than the row has room for.
    s.SaveDir = "/srv/" + std::string(40, 'a') + "/" + std::string(40, 'b') + "/" + std::string(40, 'c');
  });
  Settle();
  QQuickItem* folder = Item("save-dir");
  QQuickItem* choose = Item("choose");
  ASSERT_NE(folder, nullptr);
  ASSERT_NE(choose, nullptr);
  // A width below the implicit one means that the folder's text got less room than it asks for, so
  // it is the part that gave way.
  EXPECT_LT(folder->width(), folder->implicitWidth());
  // At least 10 pixels stay between the folder and the button, with half a pixel allowed for
  // rounding.
  EXPECT_LE(folder->mapToScene(QPointF(folder->width(), 0)).x() + 10, choose->mapToScene(QPointF(0, 0)).x() + 0.5);
  // Climbs from the folder to the row that also holds the title, so it depends on how deep the
  // folder sits in the row.
  QQuickItem* title = FindItem(folder->parentItem()->parentItem()->parentItem(), "title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(TextOf(title), "Save to");
  EXPECT_EQ(title->property("lineCount").toInt(), 1);
  // Compares the end of the title's drawn text, not of its item, with the start of the folder: the
  // two must not overlap.
  EXPECT_LE(title->mapToScene(QPointF(title->property("contentWidth").toDouble(), 0)).x(),
            folder->mapToScene(QPointF(0, 0)).x());
}

TEST_F(BasicPanes, ClipboardSitesAreSplitAsTypedAndStayWhenOffersGoOff) {
  Open("downloads");
  EXPECT_EQ(TextOf(Item("clip-sites")), "example.com");
  EXPECT_EQ(TextOf(FindItem(Item("clip-sites")->parentItem(), "placeholder")), "example.com, example.org");
  Click("clip-sites");
  QTest::keyClick(view_.get(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(view_.get(), Qt::Key_Delete);
  // An emptied field is a valid entry and writes an empty list at once, without Return.
  EXPECT_EQ(LastCall(), "SetClipboardSites()");
  Keys(" a.com , ,b.com");
  // Each key writes the sites again, so just the last call has both of them.
  EXPECT_EQ(LastCall(), "SetClipboardSites(a.com|b.com)");
  EXPECT_EQ(prefs_.sites, (std::vector<std::string>{"a.com", "b.com"}));
  // The field keeps the raw text. Were it redrawn from the split sites, the spaces and the empty
  // piece would vanish while the user is still typing.
  EXPECT_EQ(TextOf(Item("clip-sites")), " a.com , ,b.com");
  // Cleared so that the comparison below covers Return alone: it sends the same sites once more,
  // and exactly once.
  prefs_.calls.clear();
  QTest::keyClick(view_.get(), Qt::Key_Return);
  EXPECT_EQ(prefs_.calls, std::vector<std::string>{"SetClipboardSites(a.com|b.com)"});
  EXPECT_EQ(TextOf(Item("clip-sites")), " a.com , ,b.com");
  EXPECT_EQ(Writes(), 0);

  Click("clipboard");
  EXPECT_EQ(LastCall(), "SetClipboardWatch(false)");
  // The row may take a while to go, so both the field's removal and the row's hiding are waited
  // for.
  EXPECT_TRUE(WaitFor([&] { return Item("clip-sites") == nullptr && !Shown("clip-sites-row"); }));
  EXPECT_EQ(prefs_.sites, (std::vector<std::string>{"a.com", "b.com"}));
  Click("clipboard");
  ASSERT_TRUE(WaitFor([&] { return Shown("clip-sites"); }));
  // The text comes back as typed, from the page's draft; rebuilt from the stored sites it would
  // read differently.
  EXPECT_EQ(TextOf(Item("clip-sites")), " a.com , ,b.com");
}

TEST_F(BasicPanes, WithoutPreferencesTheirRowsAreAbsent) {
  // Both panes are searched for all three keys, so a row that turned up in the wrong pane would be
  // found too.
  for (const char* pane : {"downloads", "network"}) {
    Open(pane, nullptr, [](Page& page) { page.Prefs = nullptr; });
    for (const char* key : {"clipboard", "clip-sites", "metered"}) EXPECT_EQ(Item(key), nullptr) << pane << " " << key;
  }
  // The window is still on "network", the last pane of the loop. The metered group goes with the
  // preferences, while the port is a node setting and stays.
  EXPECT_FALSE(Shown("group-metered"));
  EXPECT_TRUE(Shown("bt-port"));
}

TEST_F(BasicPanes, RememberedMethodsAreListedBySiteAndForgottenOneByOne) {
  Open("downloads", [](config::Settings& s) {
    // Given out of order to show that the rows are sorted by site. The three IDs cover the three
    // ways a name is found.
    s.Methods = {{"b.example", "ext.yt/video"}, {"c.example", "ghost.plugin/none"}, {"a.example", "builtin/ftp"}};
  });
  struct Row {
    std::string site, name;
  };
  // Named as the node lists it, by a built-in ID alone, or by the ID itself.
  const std::vector<Row> rows = {
      {"a.example", "FTP / SFTP download"}, {"b.example", "YouTube Video"}, {"c.example", "ghost.plugin/none"}};
  // Starts above the window's top edge so that the first row passes; each later row must then lie
  // strictly below the one before it.
  double above = -1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.site);
    QQuickItem* row = Item("method-" + r.site);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(TextOf(FindItem(row, "title")), r.site);
    EXPECT_EQ(TextOf(FindItem(row, "hint")), r.name);
    EXPECT_GT(SceneY("method-" + r.site), above);
    above = SceneY("method-" + r.site);
  }
  EXPECT_FALSE(Shown("methods-none"));

  Click("forget-a.example");
  // Just the clicked site goes; the methods of the others stay as they were.
  EXPECT_EQ(Stored().Methods, (std::map<std::string, std::string>{{"b.example", "ext.yt/video"},
                                                                   {"c.example", "ghost.plugin/none"}}));
  EXPECT_TRUE(WaitFor([&] { return Item("forget-a.example") == nullptr; }));
  Click("forget-b.example");
  Click("forget-c.example");
  EXPECT_TRUE(Stored().Methods.empty());
  // Each forgotten site is a write of its own, made at the click.
  EXPECT_EQ(Writes(), 3);
  ASSERT_TRUE(WaitFor([&] { return Shown("methods-none"); }));
  EXPECT_EQ(TextOf(Item("methods-none")),
            "Sites you tick “Always use this method” for in the new download panel show here");
}

TEST_F(BasicPanes, TheDownloadSwitchesWriteTheRecord) {
  // All three start off, so that the first click on each has an effect to see in the record.
  Open("downloads", [](config::Settings& s) {
    s.VerifySignatures = false;
    s.AutoChoose = false;
    s.PluginDebug = false;
  });
  EXPECT_EQ(Current("auto-choose"), 0);
  Click("verify-signatures");
  EXPECT_TRUE(Stored().VerifySignatures);
  Click("auto-choose-1");
  EXPECT_TRUE(Stored().AutoChoose);
  EXPECT_EQ(Current("auto-choose"), 1);
  Click("plugin-debug-name");
  EXPECT_TRUE(Stored().PluginDebug);
  EXPECT_TRUE(Checked("plugin-debug"));
  Click("auto-choose-0");
  EXPECT_FALSE(Stored().AutoChoose);
  // One write for each of the four clicks, the switch back to asking included.
  EXPECT_EQ(Writes(), 4);
  // The editors of other groups stand among these.
  EXPECT_LT(SceneY("verify-signatures"), SceneY("post-verify"));
  EXPECT_LT(SceneY("post-verify"), SceneY("auto-choose"));
}

// --- Speed

TEST_F(BasicPanes, ThreadsSwitchBetweenSmartAndCustom) {
  // A stored 0 stands for the smart mode, so the number field is absent and the hint gives the
  // automatic thread counts.
  Open("speed", [](config::Settings& s) { s.Connections = 0; });
  EXPECT_EQ(Item("conns"), nullptr);
  EXPECT_EQ(Hint("conns-row"), "8 threads under 1 GB, 16 from 1 GB; fewer where the server limits connections");
  // Choosing Custom writes at once, here with 8 connections, so the record doesn't stay at 0 while
  // the field shows a number.
  Click("conns-mode-1");
  EXPECT_EQ(Stored().Connections, 8);
  ASSERT_TRUE(WaitFor([&] { return Shown("conns"); }));
  EXPECT_EQ(TextOf(Item("conns")), "8");
  // A search that may match at position 0 alone tests how the hint starts; the rest of its text is
  // left open.
  EXPECT_EQ(Hint("conns-row").rfind("Connections each task uses at once.", 0), 0u) << Hint("conns-row");
  // 99 is above the limit of 64. The field must show the value that was stored and not the typed
  // one.
  Enter("conns", "99");
  EXPECT_EQ(Stored().Connections, 64);
  EXPECT_EQ(TextOf(Item("conns")), "64");
  Click("conns-mode-0");
  // Going back to smart stores 0 again; the record needs no separate flag for the mode.
  EXPECT_EQ(Stored().Connections, 0);
  EXPECT_EQ(Hint("conns-row"), "8 threads under 1 GB, 16 from 1 GB; fewer where the server limits connections");
  EXPECT_TRUE(WaitFor([&] { return Item("conns") == nullptr; }));
}

TEST_F(BasicPanes, TheSpeedLimitIsHeldToItsRangeAndWrittenInBytes) {
  // A stored 0 means no limit, so the switch is off and the field absent.
  Open("speed", [](config::Settings& s) { s.SpeedLimit = 0; });
  EXPECT_FALSE(Checked("limit-on"));
  EXPECT_EQ(Item("limit"), nullptr);
  Click("limit-on-name");  // the row's text flips it
  // The limit starts at 5 MB/s, stored as 5 * 1,048,576 = 5,242,880 bytes.
  EXPECT_EQ(Stored().SpeedLimit, 5 * kMB);
  ASSERT_TRUE(WaitFor([&] { return Shown("limit"); }));
  EXPECT_TRUE(Checked("limit-on"));
  EXPECT_EQ(TextOf(FindItem(Item("limit")->parentItem()->parentItem(), "unit")), "MB/s");

  struct Case {
    QString typed;
    std::string shown;
    std::int64_t stored;
  };
  // 12000 is held to the upper end, 10000. 0.04 is raised to the lower end, 0.1, which is
  // 104,857.6 bytes and is cut to 104,857. 1.46 is rounded to one decimal before it is stored, so
  // 1.5 gives 1,572,864 bytes and the field and the record agree.
  const Case cases[] = {
      {"12000", "10000.0", 10'000 * kMB},
      {"0.04", "0.1", 104'857},
      {"1.46", "1.5", static_cast<std::int64_t>(1.5 * kMB)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    Enter("limit", c.typed);
    EXPECT_EQ(Stored().SpeedLimit, c.stored);
    EXPECT_EQ(TextOf(Item("limit")), c.shown);
  }
  Click("limit-on");
  EXPECT_EQ(Stored().SpeedLimit, 0);
  EXPECT_TRUE(WaitFor([&] { return Item("limit") == nullptr; }));
  // Switching on again takes the last limit, 1.5, and not the 5 of the first time, although the
  // record held 0 in between.
  Click("limit-on");
  EXPECT_EQ(Stored().SpeedLimit, static_cast<std::int64_t>(1.5 * kMB));  // the draft stayed
}

TEST_F(BasicPanes, DownloadsAtOnceIsTruncatedAndHeldToItsRange) {
  Open("speed", [](config::Settings& s) { s.MaxActive = 3; });
  EXPECT_EQ(TextOf(Item("active")), "3");
  // 25 is above the range and is held to its upper end, 20.
  Enter("active", "25");
  EXPECT_EQ(Stored().MaxActive, 20);
  EXPECT_EQ(TextOf(Item("active")), "20");
  // The fraction is cut off before the value is stored, so 4.4 becomes 4.
  Enter("active", "4.4");
  EXPECT_EQ(Stored().MaxActive, 4);

  // The field shows the page's copy at every refresh.
  bridge_->page().s.MaxActive = 7;
  // The copy was changed behind the control's back, so the signal has to be raised by hand. The
  // field must follow even though the user typed in it before.
  bridge_->changed();
  EXPECT_EQ(TextOf(Item("active")), "7");
}

// --- Network

TEST_F(BasicPanes, ACustomProxyIsWrittenWithItsAddressOnReturn) {
  Open("network", [](config::Settings& s) { s.Proxy = {.Mode = "system", .URL = ""}; });
  EXPECT_EQ(Current("proxy"), 0);
  EXPECT_EQ(Item("proxy-url"), nullptr);
  EXPECT_EQ(TextOf(FindItem(Item("group-proxy"), "group-note")),
            "System uses the proxy of the system's settings, else HTTP_PROXY and the like. PAC auto-configuration is "
            "not supported.");

  Click("proxy-2");
  // Custom without an address would be an incomplete setting, so the choice stays in the page
  // until Return.
  EXPECT_EQ(Writes(), 0);
  ASSERT_TRUE(WaitFor([&] { return Shown("proxy-url"); }));
  // The new field takes the focus by itself, which is why the keys below are typed without a
  // click.
  EXPECT_TRUE(Item("proxy-url")->hasActiveFocus());
  EXPECT_EQ(TextOf(FindItem(Item("proxy-url")->parentItem(), "placeholder")), "socks5://127.0.0.1:7890");

  // A scheme the node does not take: refused, and kept in the field.
  Keys("socks4://127.0.0.1:1080");
  EXPECT_EQ(Writes(), 0);
  QTest::keyClick(view_.get(), Qt::Key_Return);
  // The recording client counts the attempt although the node refused it; the stored mode below
  // shows that nothing changed.
  EXPECT_EQ(Writes(), 1);
  ASSERT_TRUE(WaitFor([&] { return Shown("pane-error"); }));
  EXPECT_EQ(TextOf(Item("pane-error")), "A setting is out of its range");
  EXPECT_EQ(Stored().Proxy.Mode, "system");
  // The refused address stays in the field, so the user can correct it instead of typing it again.
  EXPECT_EQ(TextOf(Item("proxy-url")), "socks4://127.0.0.1:1080");

  Enter("proxy-url", "http://127.0.0.1:3128");
  // A write that succeeds takes the earlier error away.
  EXPECT_FALSE(Shown("pane-error"));
  EXPECT_EQ(Stored().Proxy.Mode, "custom");
  EXPECT_EQ(Stored().Proxy.URL, "http://127.0.0.1:3128");

  // System writes at once and keeps the address.
  Click("proxy-0");
  // System and none need no address, so they write at the click. The address is kept for a later
  // return to custom.
  EXPECT_EQ(Stored().Proxy.Mode, "system");
  EXPECT_EQ(Stored().Proxy.URL, "http://127.0.0.1:3128");
  EXPECT_TRUE(WaitFor([&] { return Item("proxy-url") == nullptr; }));
  Click("proxy-1");
  EXPECT_EQ(Stored().Proxy.Mode, "none");
  EXPECT_EQ(Stored().Proxy.URL, "http://127.0.0.1:3128");
}

TEST_F(BasicPanes, AnAddressTypedWithoutReturnGoesWithTheNextChange) {
  Open("network", [](config::Settings& s) {
    s.Proxy = {.Mode = "none", .URL = ""};
    s.SeedMinutes = 0;
  });
  Click("proxy-2");
  ASSERT_TRUE(WaitFor([&] { return Shown("proxy-url"); }));
  Keys("socks5://127.0.0.1:7890");
  EXPECT_EQ(Writes(), 0);
  // A change to any node setting writes the page's whole copy, so the waiting proxy mode and
  // address go along in the same single write.
  Enter("seed", "30");
  EXPECT_EQ(Writes(), 1);
  EXPECT_EQ(Stored().SeedMinutes, 30);
  EXPECT_EQ(Stored().Proxy.Mode, "custom");
  EXPECT_EQ(Stored().Proxy.URL, "socks5://127.0.0.1:7890");
}

TEST_F(BasicPanes, ADefaultBTPortStaysZeroUntilItsFieldChanges) {
  Open("network", [](config::Settings& s) {
    s.BTPort = 0;
    s.SeedMinutes = 60;
  });
  // The field shows the default port while the record keeps 0.
  EXPECT_EQ(TextOf(Item("bt-port")), "51735");
  EXPECT_EQ(TextOf(Item("seed")), "60");
  EXPECT_EQ(TextOf(FindItem(Item("seed")->parentItem()->parentItem(), "unit")), "min");

  // The step of 10 sets the increments only.
  Enter("seed", "7");
  EXPECT_EQ(Stored().SeedMinutes, 7);
  // Writing another setting must not turn the shown default into a stored port, or a 0 would stop
  // meaning the default.
  EXPECT_EQ(Stored().BTPort, 0);
  EXPECT_EQ(TextOf(Item("seed")), "7");
  EXPECT_EQ(TextOf(Item("bt-port")), "51735");
  // One step up adds 10 to the typed 7 and gives 17; the value is not moved to a multiple of 10.
  QTest::keyClick(view_.get(), Qt::Key_Up);
  EXPECT_EQ(Stored().SeedMinutes, 17);
  // 5000 minutes is above the range and is held to 1440, which is one day.
  Enter("seed", "5000");
  EXPECT_EQ(Stored().SeedMinutes, 1440);

  struct Case {
    QString typed;
    std::int64_t stored;
    std::string shown;
  };
  // The port is held to 1024 through 65535: 80 is raised to the lower end, 70000 is lowered to the
  // upper end and 6881 stays as typed.
  const Case cases[] = {{"6881", 6881, "6881"}, {"80", 1024, "1024"}, {"70000", 65535, "65535"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    Enter("bt-port", c.typed);
    EXPECT_EQ(Stored().BTPort, c.stored);
    EXPECT_EQ(TextOf(Item("bt-port")), c.shown);
  }
}

TEST_F(BasicPanes, MeteredPauseIsAPreference) {
  Open("network");
  EXPECT_TRUE(Checked("metered"));
  // The preference starts on in NotedPrefs, so the click turns it off.
  Click("metered");
  EXPECT_EQ(LastCall(), "SetMeteredPause(false)");
  EXPECT_FALSE(Checked("metered"));
  // The pane holds node settings too, yet this switch goes to Prefs alone.
  EXPECT_EQ(Writes(), 0);
  // The other groups stand in their order.
  EXPECT_LT(SceneY("proxy"), SceneY("rule-add"));
  EXPECT_LT(SceneY("rule-add"), SceneY("metered"));
  EXPECT_LT(SceneY("metered"), SceneY("bt-port"));
}

}  // namespace
}  // namespace wendloft::settings::basics_tests
