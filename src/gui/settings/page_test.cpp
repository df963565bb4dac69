// The settings page without a window: loading, writing back over changes made elsewhere,
// the sidebar and the panes, the kind folders after the language, and the editors' rules.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "api/fake_client.h"
#include "client/demo/demo.h"
#include "gui/settings/editors.h"
#include "gui/settings/folders.h"
#include "gui/settings/page.h"
#include "gui/viewmodel/gui_thread_test.h"
#include "gui/viewmodel/recording_test.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "model/error.h"
#include "testing/fake_clock.h"

namespace wendloft::settings {
namespace {

// An integer twin of the page's own factor, so that expected byte counts are exact.
constexpr std::int64_t kMiB = 1'048'576;

// Preferences kept in memory.
class MemoryPrefs final : public Prefs {
 public:
  bool analytics = true, autoUpdate = false, capsule = true, clipboard = true, awake = true, metered = true,
       notify = true, login = false;
  // The empty language is in no table, so by default the page shows 0, which follows the system.
  std::string appearance = "system", language;
  std::vector<std::string> clipSites;

  bool Analytics() const override { return analytics; }
  void SetAnalytics(bool on) override { analytics = on; }
  std::string Appearance() const override { return appearance; }
  void SetAppearance(const std::string& a) override { appearance = a; }
  bool Updater() const override { return true; }
  bool AutoUpdate() const override { return autoUpdate; }
  void SetAutoUpdate(bool on) override { autoUpdate = on; }
  bool Capsule() const override { return capsule; }
  void SetCapsule(bool on) override { capsule = on; }
  std::vector<std::string> ClipboardSites() const override { return clipSites; }
  void SetClipboardSites(const std::vector<std::string>& s) override { clipSites = s; }
  bool ClipboardWatch() const override { return clipboard; }
  void SetClipboardWatch(bool on) override { clipboard = on; }
  bool KeepAwake() const override { return awake; }
  void SetKeepAwake(bool on) override { awake = on; }
  std::string Language() const override { return language; }
  void SetLanguage(const std::string& tag) override { language = tag; }
  bool MeteredPause() const override { return metered; }
  void SetMeteredPause(bool on) override { metered = on; }
  bool Notify() const override { return notify; }
  void SetNotify(bool on) override { notify = on; }
  bool OpenAtLogin() const override { return login; }
  base::Error SetOpenAtLogin(bool on) override {
    login = on;
    // An empty error means success.
    return {};
  }
};

// Page tests run over a demo node wrapped in a recorder. The page talks to the recorder while
// store goes straight to the demo node, so the recorded calls leave out changes made by "others",
// and a test can check both what the page sent and what the node ended up with.
class PageTest : public ::testing::Test {
 protected:
  PageTest() {
    // The language is shared by the whole program, and the tests compare English texts; the
    // destructor sets it back because some tests switch to Chinese.
    i18n::SetLanguage("en");
    node = std::make_shared<viewmodel::Recording>(demo);
  }
  ~PageTest() override { i18n::SetLanguage("en"); }

  // Stores a record as another caller would.
  void store(const std::function<void(config::Settings&)>& change) {
    // Reads the whole record and changes only part of it, so earlier changes in the same test
    // remain.
    config::Settings s = demo->Settings();
    change(s);
    ASSERT_FALSE(demo->SetSettings(s));
  }
  // A loaded page over the node.
  Page page(Prefs* prefs = nullptr) {
    // The page keeps plain pointers to node and prefs, so both must outlive it; a test declares
    // its preferences before the page.
    Page p{.Client = node.get(), .Prefs = prefs};
    p.prepare();
    return p;
  }
  // The record of the last write.
  config::Settings written() {
    auto calls = node->Calls();
    // Searches from the newest call back, since one test may write several times.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->op == "SetSettings") return it->settings;
    }
    // ASSERT macros need a function that returns void, so this records the failure and returns an
    // empty record.
    ADD_FAILURE() << "nothing was written";
    return {};
  }

  // Declaration order matters: the demo node is built from the clock, and the constructor's body
  // then wraps the demo node.
  testing::FakeClock clock;
  std::shared_ptr<demo::Client> demo = std::make_shared<demo::Client>(clock, 7);
  std::shared_ptr<viewmodel::Recording> node;
};

// Each case stores a record, loads a page from it, checks the drafts, edits one or two of them and
// applies. The expected field is checked twice, in the call the page sent and in the node's
// record.
TEST_F(PageTest, TheDraftsOfTheShellWriteTheirFields) {
  struct Case {
    const char* name;
    std::function<void(config::Settings&)> stored;
    std::function<void(Page&)> check;  // after Load
    std::function<void(Page&)> edit;
    std::function<void(const config::Settings&)> want;
  };
  // The cases share one node and run in order, so a case that stores nothing starts from the last
  // one's result: the 1.5 MB/s case loads a limit of 5,242,880.
  const std::vector<Case> cases = {
      {"a limit of 0 shows off; switching on writes 5 MB/s", [](auto& s) { s.SpeedLimit = 0; },
       [](Page& p) {
         EXPECT_FALSE(p.limitOn);
         // The draft is 5 even while the limit is off, and that is the value switching on writes.
         EXPECT_EQ(p.limitMB, 5);
       },
       [](Page& p) { p.limitOn = true; }, [](const auto& s) { EXPECT_EQ(s.SpeedLimit, 5'242'880); }},
      {"1.5 MB/s", [](auto&) {}, nullptr,
       [](Page& p) {
         p.limitOn = true;
         p.limitMB = 1.5;
       },
       [](const auto& s) { EXPECT_EQ(s.SpeedLimit, 1'572'864); }},
      {"0.1 MB/s is truncated", [](auto&) {}, nullptr,
       [](Page& p) {
         p.limitOn = true;
         p.limitMB = 0.1;
       },
       [](const auto& s) { EXPECT_EQ(s.SpeedLimit, 104'857); }},
      {"a stored limit shows on in MB/s; off writes 0", [](auto& s) { s.SpeedLimit = 3 * kMiB; },
       [](Page& p) {
         EXPECT_TRUE(p.limitOn);
         EXPECT_EQ(p.limitMB, 3);
       },
       [](Page& p) { p.limitOn = false; }, [](const auto& s) { EXPECT_EQ(s.SpeedLimit, 0); }},
      {"connections 0 show Smart; Custom starts at 8", [](auto& s) { s.Connections = 0; },
       [](Page& p) {
         EXPECT_EQ(p.custom, 0);
         // 8 is the draft kept ready behind Smart, written only once Custom is chosen.
         EXPECT_EQ(p.conns, 8);
       },
       [](Page& p) { p.custom = 1; }, [](const auto& s) { EXPECT_EQ(s.Connections, 8); }},
      {"connections 12 show Custom 12; Smart writes 0", [](auto& s) { s.Connections = 12; },
       [](Page& p) {
         EXPECT_EQ(p.custom, 1);
         EXPECT_EQ(p.conns, 12);
       },
       [](Page& p) { p.custom = 0; }, [](const auto& s) { EXPECT_EQ(s.Connections, 0); }},
      {"a proxy mode is chosen by its place", [](auto& s) { s.Proxy.Mode = "none"; },
       [](Page& p) { EXPECT_EQ(p.proxy, 1); }, [](Page& p) { p.proxy = 0; },
       [](const auto& s) { EXPECT_EQ(s.Proxy.Mode, "system"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.stored);
    Page p = page();
    // Empty in cases where the loaded drafts are not the point.
    if (c.check) c.check(p);
    c.edit(p);
    p.apply();
    EXPECT_EQ(p.err, "");
    c.want(written());
    c.want(demo->Settings());
  }
}

// A record the node would not take from the page: the modes it stores from older versions.
TEST(PageOverStoredRecords, AProxyModeOutsideTheTableShowsSystemAndIsWrittenAsSystem) {
  // Uses a fake client that is handed the record directly, since these modes are not ones the page
  // could write.
  i18n::SetLanguage("en");
  for (const char* mode : {"", "pac"}) {
    SCOPED_TRACE(mode);
    api::FakeClient fake;
    config::Settings stored = config::Defaults("/home/someone/Downloads");
    stored.Proxy.Mode = mode;
    fake.SetSettingsRecord(stored);
    Page p{.Client = &fake};
    p.prepare();
    // Neither "" nor "pac" is in the table, so the lookup gives -1, which is raised to 0.
    EXPECT_EQ(p.proxy, 0);
    p.s.SeedMinutes = 45;
    p.apply();
    EXPECT_EQ(p.err, "");
    // The page never touched the proxy, yet the mode is replaced: apply always builds it from the
    // position, and "system" differs from the mode loaded.
    EXPECT_EQ(fake.stored().Proxy.Mode, "system");
    EXPECT_EQ(fake.stored().SeedMinutes, 45);
  }
}

TEST_F(PageTest, LoadReadsThePreferencesAndTheMethodNames) {
  MemoryPrefs prefs;
  prefs.appearance = "dark";
  prefs.language = "zh-CN";
  prefs.clipSites = {"example.com", "files.example.org"};
  prefs.login = true;
  prefs.analytics = false;
  Page p = page(&prefs);
  // "dark" is at position 2 of the looks. "zh-CN" is at position 0 of the languages, but that
  // draft is one higher because 0 means the system's language.
  EXPECT_EQ(p.look, 2);
  EXPECT_EQ(p.lang, 1);
  EXPECT_EQ(p.sites, "example.com, files.example.org");
  EXPECT_TRUE(p.login);
  EXPECT_FALSE(p.stats);
  EXPECT_TRUE(p.clip);
  ASSERT_FALSE(p.methodNames.empty());
  for (const auto& h : demo->Handlers()) EXPECT_TRUE(p.methodNames.contains(h.Handler.ID)) << h.Handler.ID;

  // Values in neither table both end at 0, by different ways: the look is raised from -1 to 0, the
  // language has 1 added to its -1.
  prefs.appearance = "sepia";
  prefs.language = "fr";
  Page other = page(&prefs);
  EXPECT_EQ(other.look, 0);
  EXPECT_EQ(other.lang, 0);
}

TEST_F(PageTest, TheSidebarAndTheFirstPaneFollowTheServices) {
  MemoryPrefs prefs;
  Page with = page(&prefs);
  EXPECT_EQ(with.Pane, "general");
  EXPECT_EQ(with.sections().front().Panes, (std::vector<std::string>{"general", "downloads", "speed", "network"}));

  Page without = page();
  EXPECT_EQ(without.Pane, "downloads");
  const auto sections = without.sections();
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[0].Panes, (std::vector<std::string>{"downloads", "speed", "network"}));
  EXPECT_EQ(sections[1], (NavSection{"settings.nav.rules", {"routes", "sites"}}));
  EXPECT_EQ(sections[2].Panes, (std::vector<std::string>{"push", "cli", "ai"}));
  EXPECT_EQ(sections[3], (NavSection{"", {"about"}}));

  // Asks for a pane that needs preferences without giving any, so prepare moves it to the default.
  Page general{.Client = node.get(), .Pane = "general"};
  general.prepare();
  EXPECT_EQ(general.Pane, "downloads");

  // The function returns no browsers, yet the pane is offered: sections looks only at whether the
  // service is there and does not call it.
  Page browsers{.Client = node.get(), .Browsers = [] { return std::vector<nativehost::Status>{}; }};
  EXPECT_EQ(browsers.sections()[2].Panes.front(), "browsers");

  EXPECT_EQ(paneTitle("routes"), "Download rules");
  // An unknown pane borrows the downloads title, so only known can tell the two apart.
  EXPECT_EQ(paneTitle("nowhere"), "Downloads");
  EXPECT_FALSE(Page::known("nowhere"));
  EXPECT_TRUE(Page::known("about"));
}

TEST_F(PageTest, EachPaneIsEnteredOncePerChange) {
  std::vector<std::string> entered;
  Page p = page();
  // Replaced after the page has loaded, so the loadRoutes call made by Load is not in the list.
  p.hooks.enterPush = [&](Page&) { entered.push_back("push"); };
  p.hooks.enterSites = [&](Page&) { entered.push_back("sites"); };
  p.hooks.loadRoutes = [&](Page&) { entered.push_back("routes"); };
  // The repeated "push" and "sites" count once. "speed" has no hook but still changes the pane
  // shown, and the last "push" counts again because other panes came between.
  for (const char* pane : {"push", "push", "speed", "routes", "sites", "sites", "push"}) {
    p.Pane = pane;
    p.enter();
  }
  EXPECT_EQ(entered, (std::vector<std::string>{"push", "routes", "sites", "push"}));
}

TEST_F(PageTest, ARefusedWriteShowsUntilTheNextSuccess) {
  Page p = page();
  const config::Settings before = demo->Settings();
  // 99 is beyond what the node accepts, so the write is refused and the node keeps its former
  // value.
  p.s.MaxActive = 99;
  p.apply();
  EXPECT_EQ(p.err, "A setting is out of its range");
  EXPECT_EQ(p.s.MaxActive, 99);  // kept for the user to correct
  EXPECT_EQ(demo->Settings().MaxActive, before.MaxActive);
  // Changing panes does not clear the error; only a successful write or a new load does.
  p.Pane = "speed";
  p.enter();
  EXPECT_EQ(p.err, "A setting is out of its range");

  // A plain error, unlike the refusal above, shows as the general message.
  node->RefuseSettings(base::New("disk full"));
  p.s.MaxActive = 5;
  p.apply();
  EXPECT_EQ(p.err, "Something went wrong; please try again");
  node->RefuseSettings({});
  // Nothing is edited again before this call: the refused write left 5 in the page's copy and the
  // old value in last, so the edit still counts as one.
  p.apply();
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(demo->Settings().MaxActive, 5);
}

TEST_F(PageTest, AWriteKeepsWhatOthersChangedMeanwhile) {
  // Stored before the page loads, so both sites are in its last record and count as known to it.
  store([](config::Settings& s) { s.Methods = {{"a.example", "builtin/direct"}, {"b.example", "builtin/stream"}}; });
  Page p = page();
  // Others: the local API, the quick limit, a remembered site and a pick.
  store([](config::Settings& s) {
    s.MaxActive = 7;
    s.Methods["c.example"] = "builtin/advanced";
    s.Choices["builtin/stream|c.example"] = model::Selection{};
  });
  // Also bypasses the recorder, so the page learns of the limit only when it writes.
  demo->SetSpeedLimit(3 * kMiB);

  p.s.SeedMinutes = 90;
  p.apply();
  ASSERT_EQ(p.err, "");
  config::Settings got = demo->Settings();
  EXPECT_EQ(got.SeedMinutes, 90);
  EXPECT_EQ(got.MaxActive, 7);
  EXPECT_EQ(got.SpeedLimit, 3 * kMiB);
  // The site is in neither of the page's two copies, so the merge never looks at it and the node's
  // entry stays.
  EXPECT_EQ(got.Methods.at("c.example"), "builtin/advanced");
  // Choices has no line in the merge and so comes from the node's record.
  EXPECT_TRUE(got.Choices.contains("builtin/stream|c.example"));
  // The drafts of the limit show what was written; the copy is the record.
  EXPECT_TRUE(p.limitOn);
  // The written limit differs from the one the drafts gave, which makes apply fill them again:
  // 3,145,728 bytes show as 3.
  EXPECT_EQ(p.limitMB, 3);
  EXPECT_EQ(p.s.MaxActive, 7);

  // Forgetting one remembered site keeps the others, those added elsewhere included.
  store([](config::Settings& s) { s.Methods["d.example"] = "builtin/direct"; });
  // The earlier write made c.example part of the page's copy, while d.example is known only to the
  // node. The erase shows as a difference from last for a.example alone.
  p.s.Methods.erase("a.example");
  p.apply();
  got = demo->Settings();
  EXPECT_EQ(got.Methods, (std::map<std::string, std::string>{{"b.example", "builtin/stream"},
                                                             {"c.example", "builtin/advanced"},
                                                             {"d.example", "builtin/direct"}}));
  // What the page changed itself wins over the node's older value.
  store([](config::Settings& s) { s.Connections = 4; });
  p.custom = 1;
  p.conns = 16;
  p.apply();
  EXPECT_EQ(demo->Settings().Connections, 16);
  // The last write left 16 in both the draft and last, so the page has no edit of its own here:
  // the node's 6 wins and the draft follows it.
  store([](config::Settings& s) { s.Connections = 6; });
  p.s.SeedMinutes = 100;
  p.apply();
  EXPECT_EQ(demo->Settings().Connections, 6);
  EXPECT_EQ(p.conns, 6);
}

// The page is loaded in English and the language changes before the write, so it is apply, not
// Load, that must bring the folders into line.
TEST_F(PageTest, TheFoldersFollowTheLanguageOnWrite) {
  struct Case {
    const char* name;
    const char* lang;
    bool classify;
    FolderMap stored;
    FolderMap want;
  };
  // DefaultFolders gives names in the language set at the time, so each expected map is made under
  // its own language.
  i18n::SetLanguage("en");
  const FolderMap english = DefaultFolders();
  i18n::SetLanguage("zh-CN");
  const FolderMap chinese = DefaultFolders();
  const std::vector<Case> cases = {
      {"English defaults become Chinese", "zh-CN", false, english, chinese},
      {"no map stays without sorting", "zh-CN", false, {}, {}},
      {"no map gets the defaults while sorting", "zh-CN", true, {}, chinese},
      {"an edited map stays", "en", true, {{"app", "Programs"}}, {{"app", "Programs"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the language left by the case before, so that each page loads in English.
    i18n::SetLanguage("en");
    store([&](config::Settings& s) {
      s.Classify = c.classify;
      s.Folders = c.stored;
    });
    Page p = page();
    i18n::SetLanguage(c.lang);
    // An edit unrelated to folders: the new map must come from apply itself. With Classify off an
    // empty map stays empty, and with it on it gets the defaults.
    p.s.SeedMinutes = 10;
    p.apply();
    EXPECT_EQ(demo->Settings().Folders, c.want);
  }
}

TEST_F(PageTest, FollowLanguageRenamesOnlyAnotherLanguagesDefaults) {
  i18n::SetLanguage("en");
  const FolderMap english = DefaultFolders();
  EXPECT_EQ(english.at("app"), "Apps");
  i18n::SetLanguage("zh-CN");
  const FolderMap chinese = DefaultFolders();
  EXPECT_EQ(chinese.at("app"), "安装包");
  EXPECT_EQ(chinese.at("doc"), "文档");
  // The defaults hold one folder for each file kind.
  EXPECT_EQ(chinese.size(), model::FileKinds().size());

  // Each of these three maps is one step from the English defaults: a name changed, a kind
  // missing, a kind too many. One difference is enough to make a map the user's own, which must be
  // left as it is.
  FolderMap renamed = english;
  renamed["video"] = "Films";
  FolderMap partial = english;
  partial.erase("doc");
  FolderMap added = english;
  added["other"] = "Other";
  struct Case {
    const char* name;
    FolderMap given;
    FolderMap want;
    bool changed;
  };
  // Chinese is still the current language here, so only the complete English defaults are expected
  // to change.
  const std::vector<Case> cases = {
      {"English defaults", english, chinese, true},
      {"the current defaults", chinese, chinese, false},
      {"one folder renamed", renamed, renamed, false},
      {"a kind missing", partial, partial, false},
      {"a kind added", added, added, false},
      {"empty", {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [got, changed] = FollowLanguage(c.given);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(changed, c.changed);

    store([&](config::Settings& s) { s.Folders = c.given; });
    // Counted after store, which bypasses the recorder. LocalizeFolders may then add one call, and
    // only when the folders change; an unneeded write would show here.
    const auto writes = node->Calls().size();
    EXPECT_FALSE(LocalizeFolders(*node));
    EXPECT_EQ(node->Calls().size(), writes + (c.changed ? 1 : 0));
    EXPECT_EQ(demo->Settings().Folders, c.want);
  }

  // The node's refusal comes back unchanged.
  store([&](config::Settings& s) { s.Folders = english; });
  node->RefuseSettings(model::Errorf(model::code::kSettingsInvalid));
  EXPECT_EQ(model::ErrorOf(LocalizeFolders(*node))->Code, model::code::kSettingsInvalid);
}

TEST_F(PageTest, LaterRunsTheJobAndItsFollowUp) {
  Page p = page();
  std::vector<std::string> order;
  // This page has no Later, so both steps have finished when the call returns and their order can
  // be checked directly.
  p.later([&] {
    order.push_back("job");
    return [&] { order.push_back("follow-up"); };
  });
  EXPECT_EQ(order, (std::vector<std::string>{"job", "follow-up"}));

  viewmodel::UIThread ui;
  p.Later = ui.Post();
  // Atomic because the job sets it on another thread than the one that reads it.
  std::atomic<bool> ran{false};
  p.later([&ran] {
    ran = true;
    // The follow-up does nothing but is not empty, so it is still posted; an empty Step would
    // leave RunNext without anything to run.
    return [] {};
  });
  ASSERT_TRUE(ui.RunNext());
  // The job sets the flag before its follow-up is posted, so once the follow-up has run the flag
  // must be set.
  EXPECT_TRUE(ran);

  // A folder given in Home is used as it is, without asking the platform.
  EXPECT_EQ((Page{.Home = "/home/someone"}).home(), "/home/someone");
}

TEST(Editors, LeftReportsTheEndOfAnEdit) {
  // Carried from step to step: left reads it as the focus seen last time and stores the present
  // focus in it.
  bool remembered = false;
  struct Step {
    bool submitted, focused, want;
  };
  // Focus comes, stays, goes; Return while focused; focus never had.
  const std::vector<Step> steps = {{false, true, false}, {false, true, false}, {false, false, true},
                                   {false, false, false}, {false, true, false}, {true, true, true},
                                   {false, false, true}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(left(steps[i].submitted, steps[i].focused, remembered), steps[i].want);
    EXPECT_EQ(remembered, steps[i].focused);
  }
}

TEST(Editors, NumberFieldsKeepTheirStepAndRange) {
  struct Case {
    double value, min, max, step, want;
  };
  // The step sets the number of decimals, not a grid: 12.4 with step 10 gives 12, and 0.125 with
  // step 0.25 gives 0.13. Halves go away from zero, so -2.25 becomes -2.3, and values outside the
  // range end at its nearer limit, as 12000 does at 10000.
  const std::vector<Case> cases = {
      {2.25, 0, 10, 0.5, 2.3},   {2.24, 0, 10, 0.5, 2.2},    {-2.25, -10, 10, 0.5, -2.3},
      {12000, 0, 10000, 1, 10000}, {-4, 0, 10, 1, 0},        {7.5, 0, 64, 1, 8},
      {1.005, 0, 10, 0.01, 1.01}, {12.4, 0, 100, 10, 12},    {0.125, 0, 1, 0.25, 0.13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Allows a tiny difference, since results such as 2.3 have no exact binary form.
    EXPECT_DOUBLE_EQ(fitNumber(c.value, c.min, c.max, c.step), c.want);
  }
  EXPECT_EQ(stepDecimals(1), 0);
  // A step of 10 gives 0 like a step of 1: whole steps need no decimals, and the count does not go
  // below zero.
  EXPECT_EQ(stepDecimals(10), 0);
  EXPECT_EQ(stepDecimals(0.5), 1);
  EXPECT_EQ(stepDecimals(0.25), 2);
}

}  // namespace
}  // namespace wendloft::settings
