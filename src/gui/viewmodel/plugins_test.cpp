/*
 * Checks the plugins page at two levels. The plain tests fill a Plugins record by hand and read
 * back its search, shelves, counts and one-time queues. The fixture tests drive a Model against
 * the demo node: a call starts background jobs, settle() lets their steps reach the model, and the
 * recorder tells which node calls were really made. Time comes from a clock the tests move
 * themselves, so the rate limits are checked to the millisecond. The order matters throughout:
 * what a test checks before settle() is what shows at once, and what it checks after load() is
 * what the node kept.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/demo/plugins.h"
#include "gui/viewmodel/plugins_test.h"
#include "i18n/i18n.h"
#include "model/codes.h"

namespace wendloft::viewmodel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

model::CatalogEntry entry(std::string id, std::string name, std::string description, std::string category) {
  return {.ID = std::move(id), .Name = std::move(name), .Description = std::move(description), .Category = std::move(category)};
}

// Keeps the order of the entries, so the comparisons below check the order as well as the choice.
std::vector<std::string> entryIDs(const std::vector<model::CatalogEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.ID);
  return out;
}

// --- the record's market

TEST(PluginMarket, SearchWantsEveryWordInTheNameDescriptionOrID) {
  Plugins p;
  p.Catalog.Entries = std::vector<model::CatalogEntry>{
      entry("acme.tube", "Video Saver", "Grabs clips from pages", "media"),
      entry("acme.video", "Video Only", "Saves whole pages", "media"),
      entry("acme.grab", "Grabber", "Pulls files", "files"),
      entry("acme.zh", "视频下载", "保存网页里的片段", "media"),
  };
  // A search word may match inside a longer one. For "  VIDEO   grab " the words are "video" and
  // "grab"; acme.tube has "Video" in its name and "Grabs" in its description, while acme.video
  // lacks "grab" and acme.grab lacks "video".
  struct Case {
    std::string search;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {"acme.tube", "acme.video", "acme.grab", "acme.zh"}},
      {" \t ", {"acme.tube", "acme.video", "acme.grab", "acme.zh"}},
      {"  VIDEO   grab ", {"acme.tube"}},  // one word in the name, the other in the description
      {"video", {"acme.tube", "acme.video"}},
      {"ACME.GRAB", {"acme.grab"}},  // the ID counts
      {"saver\nonly", {}},           // each word must be in the one entry
      {"视频\u3000片段", {"acme.zh"}},  // split at an ideographic space too
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    p.Search = c.search;
    EXPECT_EQ(entryIDs(p.Market()), c.want);
  }
}

TEST(PluginMarket, ShelvesFollowTheCategoryOrderAndUnknownCategoriesCountAsOther) {
  Plugins p;
  // The entries are out of shelf order on purpose: a remote one comes first and the media one
  // third, so a media shelf in front proves that the order comes from the category list. "gadgets"
  // and the empty category are the two that have to land under "other".
  p.Catalog.Entries = std::vector<model::CatalogEntry>{
      entry("a.remote", "Remote One", "", "remote"),  entry("a.weird", "Weird", "", "gadgets"),
      entry("a.media", "Media One", "", "media"),     entry("a.none", "None", "", ""),
      entry("a.remote2", "Remote Two", "", "remote"),
  };
  EXPECT_EQ(p.Counts(), (std::map<std::string, std::int64_t>{{"media", 1}, {"other", 2}, {"remote", 2}}));

  auto shelves = p.Shelves();
  ASSERT_EQ(shelves.size(), 3u);
  EXPECT_EQ(shelves[0].Category, "media");
  EXPECT_EQ(shelves[1].Category, "remote");
  EXPECT_EQ(entryIDs(shelves[1].Entries), (std::vector<std::string>{"a.remote", "a.remote2"}));
  EXPECT_EQ(shelves[2].Category, "other");
  EXPECT_EQ(entryIDs(shelves[2].Entries), (std::vector<std::string>{"a.weird", "a.none"}));

  p.Category = "other";
  shelves = p.Shelves();
  // A chosen category leaves its own shelf alone, with the same entries in the same order as
  // before.
  ASSERT_EQ(shelves.size(), 1u);
  EXPECT_EQ(entryIDs(shelves[0].Entries), (std::vector<std::string>{"a.weird", "a.none"}));

  // The search narrows the shelves but not the counts.
  p.Category.clear();
  // Only the name "Remote Two" holds this word, so the media and other shelves become empty and
  // are dropped.
  p.Search = "two";
  shelves = p.Shelves();
  ASSERT_EQ(shelves.size(), 1u);
  EXPECT_EQ(entryIDs(shelves[0].Entries), (std::vector<std::string>{"a.remote2"}));
  EXPECT_EQ(p.Counts()["remote"], 2);

  p.Category = "software";  // no entry there
  EXPECT_TRUE(p.Shelves().empty());
}

TEST_F(PluginsPage, EachCategoryOfTheDemoCatalogGivesOneShelfOfItsOwn) {
  m.LoadCatalog();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(m.Plugins.Catalog.Entries);
  const auto counts = m.Plugins.Counts();
  for (std::string_view category : kMarketCategories) {
    // Each category is chosen in turn with no search set, so its shelf must hold exactly as many
    // entries as Counts gives for it.
    SCOPED_TRACE(category);
    m.Plugins.Category = std::string(category);
    auto shelves = m.Plugins.Shelves();
    ASSERT_LE(shelves.size(), 1u);
    // Counts has no key for a category without entries, and at() would throw on it, so a missing
    // key is read as 0.
    const auto count = counts.contains(std::string(category)) ? counts.at(std::string(category)) : 0;
    if (shelves.empty()) {
      EXPECT_EQ(count, 0);
      continue;
    }
    EXPECT_EQ(shelves[0].Category, category);
    EXPECT_EQ(static_cast<std::int64_t>(shelves[0].Entries.size()), count);
  }
  EXPECT_EQ(counts.at("remote"), 4);  // aria2, qBittorrent, Synology, Transmission
}

TEST(PluginRecord, LooksUpCountsUpdatesAndHandsOutWhatIsPendingOnce) {
  Plugins p;
  // Two of the three have a version in UpdateAvailable, which is all that Updates looks at. The
  // plugin without a name must still be found by its ID.
  p.Extensions = {{.ID = "a", .Name = "A", .UpdateAvailable = "2.0.0"}, {.ID = "b", .Name = ""}, {.ID = "c", .UpdateAvailable = "1.1"}};
  EXPECT_EQ(p.Updates(), 2);
  auto [b, found] = p.Plugin("b");
  EXPECT_TRUE(found);
  EXPECT_EQ(b.ID, "b");
  EXPECT_FALSE(p.Plugin("z").second);

  p.ShowSettings("b");
  EXPECT_EQ(p.Detail, "b");
  EXPECT_EQ(p.DetailFor, "b");
  EXPECT_EQ(p.DetailTab, 1);

  // Each queue is taken twice: the first call returns what is pending, the second finds it empty.
  p.Problems = {model::Errorf("ext.not_found")};
  p.Done = {{.Kind = "removed", .Name = "A"}};
  EXPECT_EQ(Codes(p.TakeProblems()), std::vector<std::string>{"ext.not_found"});
  EXPECT_TRUE(p.TakeProblems().empty());
  EXPECT_EQ(p.TakeDone().size(), 1u);
  EXPECT_TRUE(p.TakeDone().empty());
}

// The page shows each announced kind and each shelf by its message: every one is there in
// both languages, and "updates" counts in English.
TEST(PluginRecord, EveryAnnouncedKindAndShelfHasItsText) {
  std::vector<std::string> keys;
  for (std::string_view kind : {"installed", "updated", "rolled_back", "removed", "checked", "updates"})
    keys.push_back("plugins.done." + std::string(kind));
  for (std::string_view category : kMarketCategories) keys.push_back("plugins.category." + std::string(category));
  // A text equal to its key counts as a missing message, and equal texts in both languages as one
  // left untranslated. Both values are passed to each key, whether its message uses them or not.
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const std::string en = i18n::TIn("en", key, {{"Name", "Acme"}, {"Count", 1}});
    const std::string zh = i18n::TIn("zh-CN", key, {{"Name", "Acme"}, {"Count", 1}});
    EXPECT_NE(en, key);
    EXPECT_NE(zh, key);
    EXPECT_NE(en, zh);
  }
  EXPECT_EQ(i18n::TIn("en", "plugins.done.updates", {{"Count", 1}}), "1 plugin has an update");
  EXPECT_EQ(i18n::TIn("en", "plugins.done.updates", {{"Count", 2}}), "2 plugins have updates");
}

// --- list loads

TEST_F(PluginsPage, ListsReloadAtMostOncePerSecondWhileChangesKeepComing) {
  client::Cancel stop = m.Watch(ui.Post(), ClockTicker(clock));
  // The recorder starts empty here, so the counts below hold only the calls the frames cause.
  rec->Clear();
  std::vector<base::Time> loads;
  // One frame asks for the lists and lets the load finish. A load is noted only if the node was
  // really asked, since LoadPlugins returns without a call while the gap lasts.
  auto frame = [&] {
    const int before = calls("Extensions");
    m.LoadPlugins();
    ASSERT_TRUE(settle());
    if (calls("Extensions") > before) loads.push_back(clock.Now());
  };
  frame();
  ASSERT_EQ(loads.size(), 1u);  // never loaded: at once
  // 100 change events over two seconds, a frame after each.
  for (int i = 0; i < 100; ++i) {
    clock.Advance(milliseconds(20));
    tweak("t1", [i](model::Task& t) { t.Name = "renamed " + std::to_string(i); });
    ASSERT_TRUE(settle());  // the refresh Watch posts, when due
    frame();
  }
  ASSERT_EQ(loads.size(), 3u);
  // Exactly one second is allowed, because the gap excludes its own end.
  for (std::size_t i = 1; i < loads.size(); ++i) EXPECT_GE(loads[i] - loads[i - 1], seconds(1));
  EXPECT_EQ(calls("Extensions"), 3);

  // Without a change the lists stay.
  clock.Advance(seconds(5));
  // The gap is long over by now, so the missing stale mark is the only thing that holds this load
  // back.
  m.LoadPlugins();
  EXPECT_FALSE(ModelAccess::loading(m));
  EXPECT_FALSE(m.PluginsPending());
  stop();
}

TEST_F(PluginsPage, AListLoadKeepsEqualListsReplacesChangedOnesAndClosesADrawerWhoseIsGone) {
  load();
  EXPECT_EQ(m.Plugins.Extensions.size(), 6u);
  EXPECT_FALSE(m.Plugins.Handlers.empty());
  EXPECT_FALSE(m.Plugins.DebugOn);
  EXPECT_TRUE(ModelAccess::catalogStale(m));  // the first load marks it

  // Nothing changed: the catalog stays as it is.
  m.LoadCatalog();
  ASSERT_TRUE(settle());
  m.Refresh();
  EXPECT_TRUE(m.PluginsPending());
  // Without this the load would still be inside its gap and return at once, with the change left
  // pending.
  clock.Advance(seconds(2));
  m.LoadPlugins();
  EXPECT_FALSE(m.PluginsPending());  // running
  ASSERT_TRUE(settle());
  EXPECT_FALSE(ModelAccess::catalogStale(m));

  // Gone behind the page's back, with the debug setting switched on.
  m.Plugins.Detail = "ext.bili";
  // The call goes to the demo node directly and returns an error, so ASSERT_FALSE here means that
  // it succeeded. The model knows nothing of it until the next load.
  ASSERT_FALSE(demo->UninstallExtension("ext.bili"));
  auto s = demo->Settings();
  s.PluginDebug = true;
  ASSERT_FALSE(demo->SetSettings(s));
  // The refresh marks the lists stale and the clock passes the gap; the load needs both. One load
  // then has to replace the lists, close the drawer, take over the debug setting and mark the
  // catalogue.
  m.Refresh();
  clock.Advance(seconds(2));
  m.LoadPlugins();
  ASSERT_TRUE(settle());
  EXPECT_EQ(shown("ext.bili"), nullptr);
  EXPECT_TRUE(m.Plugins.Detail.empty());
  EXPECT_TRUE(m.Plugins.DebugOn);
  EXPECT_TRUE(ModelAccess::catalogStale(m));
}

TEST_F(PluginsPage, WithoutPostEachLoadAndOperationEndsBeforeItReturns) {
  // With no Post there is no queue to settle: the job and its step both run inside the call, so
  // the results are checked straight after it.
  m.Post = nullptr;
  m.LoadPlugins();
  EXPECT_TRUE(m.Plugins.Loaded);
  EXPECT_FALSE(ModelAccess::loading(m));
  m.SetPlugin("ext.bili", false);
  EXPECT_TRUE(m.Plugins.Busy.empty());
  // The operation has reset the load time, which lets the next LoadPlugins run although the clock
  // has not moved since the last one.
  EXPECT_EQ(ModelAccess::loadedAt(m), base::kZeroTime);
  m.LoadPlugins();  // due at once after an operation
  ASSERT_NE(shown("ext.bili"), nullptr);
  EXPECT_FALSE(shown("ext.bili")->Enabled);
  EXPECT_EQ(ui.Size(), 0u);
}

// --- operations

TEST_F(PluginsPage, OperationsWithOneKeyRunOneAtATimeAndOthersTogether) {
  using Op = std::function<void(Model&)>;
  struct Case {
    std::string name;
    Op first, second;
    std::vector<std::string> sent;  // the node calls, sorted
  };
  // Plugin operations share the plugin's ID as their key, and method switches use a prefixed key.
  // So a second operation on the same plugin or the same method is dropped, while a method beside
  // its plugin, or two different plugins, send both calls.
  const std::vector<Case> cases = {
      {"two switches of one plugin", [](Model& m) { m.SetPlugin("ext.yt", false); },
       [](Model& m) { m.SetPlugin("ext.yt", true); }, {"SetExtensionEnabled"}},
      {"a method and its plugin", [](Model& m) { m.SetMethod("ext.yt/video", false); },
       [](Model& m) { m.SetPlugin("ext.yt", false); }, {"SetExtensionEnabled", "SetHandlerEnabled"}},
      {"settings while a rollback runs", [](Model& m) { m.Rollback("ext.yt"); },
       [](Model& m) { m.SaveSettings("ext.yt", {{"quality", "720"}}); }, {"RollbackExtension"}},
      {"two plugins", [](Model& m) { m.SetPlugin("ext.yt", false); }, [](Model& m) { m.SetPlugin("ext.bili", false); },
       {"SetExtensionEnabled", "SetExtensionEnabled"}},
      {"one method twice", [](Model& m) { m.SetMethod("builtin/bt", false); },
       [](Model& m) { m.SetMethod("builtin/bt", true); }, {"SetHandlerEnabled"}},
      {"a revoke while settings are saved", [](Model& m) { m.SaveSettings("ext.yt", {{"quality", "720"}}); },
       [](Model& m) { m.RevokeCookies("ext.yt", "youtube.com"); }, {"SetExtensionSettings"}},
  };
  const std::vector<std::string> plugin_ops = {"SetExtensionEnabled", "SetHandlerEnabled", "RollbackExtension",
                                               "SetExtensionSettings", "RevokeExtensionCookies"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from freshly loaded lists, and the recorder is cleared after the load so
    // that the calls of the case before do not count.
    load();
    rec->Clear();
    c.first(m);
    c.second(m);
    // Both calls are made before any step runs when they may run together.
    ASSERT_TRUE(ui.Await(c.sent.size()));
    ASSERT_TRUE(settle());
    std::vector<std::string> sent;
    // Other node calls may be recorded too, so only the plugin operations are kept for the
    // comparison.
    for (const auto& op : rec->Ops()) {
      if (std::ranges::find(plugin_ops, op) != plugin_ops.end()) sent.push_back(op);
    }
    // Two background jobs may reach the node in either order, so the calls are sorted to match the
    // sorted expectation.
    std::ranges::sort(sent);
    EXPECT_EQ(sent, c.sent);
    EXPECT_TRUE(m.Plugins.Busy.empty());
    EXPECT_TRUE(m.PluginsPending());  // reloaded at once, without the one-second pause
    EXPECT_EQ(ModelAccess::loadedAt(m), base::kZeroTime);
  }
}

TEST_F(PluginsPage, ASwitchShowsAtOnceAndTheReloadShowsWhatTheNodeKept) {
  load();
  // The second switch shows but is not sent while the first runs.
  m.SetPlugin("ext.yt", false);
  m.SetPlugin("ext.yt", true);
  EXPECT_TRUE(shown("ext.yt")->Enabled);
  EXPECT_TRUE(m.Plugins.Busy.contains("ext.yt"));
  ASSERT_TRUE(settle());
  // Only the first switch was sent, and it carried false. The list showed true in the meantime
  // because the second call had changed it before busy dropped it; the reload then brings back the
  // node's false.
  auto sent = callsOf("SetExtensionEnabled");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].flag);
  load();
  EXPECT_FALSE(shown("ext.yt")->Enabled);

  // A method switch shows on the method list and on its plugin's.
  m.SetMethod("ext.bili/video", false);
  // The key is the prefix followed by the method's ID, so the plugin's own key stays free.
  EXPECT_TRUE(m.Plugins.Busy.contains("method:ext.bili/video"));
  // The ID sits in the nested Handler, so the search needs a projection that reaches into it.
  auto h = std::ranges::find(m.Plugins.Handlers, "ext.bili/video", [](const model::HandlerInfo& i) { return i.Handler.ID; });
  ASSERT_NE(h, m.Plugins.Handlers.end());
  EXPECT_FALSE(h->Enabled);
  EXPECT_FALSE(shown("ext.bili")->Handlers.at(0).Enabled);
  ASSERT_TRUE(settle());

  // A refused switch shows until the reload puts it back; one problem is queued.
  m.SetMethod("builtin/direct", false);
  ASSERT_TRUE(settle());
  // The node refuses to switch this method off. The reload is only marked as due by then, so the
  // list still shows the switch as off.
  EXPECT_EQ(Codes(m.Plugins.TakeProblems()), std::vector<std::string>{std::string(model::code::kHandlerRequired)});
  h = std::ranges::find(m.Plugins.Handlers, "builtin/direct", [](const model::HandlerInfo& i) { return i.Handler.ID; });
  EXPECT_FALSE(h->Enabled);
  load();
  // The load may have replaced the whole list, which ends the old iterator, so the method is
  // looked up again.
  h = std::ranges::find(m.Plugins.Handlers, "builtin/direct", [](const model::HandlerInfo& i) { return i.Handler.ID; });
  EXPECT_TRUE(h->Enabled);

  // Revoked cookies show at once, once.
  m.RevokeCookies("ext.yt", "youtube.com");
  // The first call has already put the domain on the list, so this one adds nothing; its operation
  // is dropped as well because the plugin's key is still busy.
  m.RevokeCookies("ext.yt", "youtube.com");
  EXPECT_EQ(shown("ext.yt")->RevokedCookies, std::vector<std::string>{"youtube.com"});
  ASSERT_TRUE(settle());
  load();
  EXPECT_EQ(shown("ext.yt")->RevokedCookies, std::vector<std::string>{"youtube.com"});
  EXPECT_TRUE(m.Plugins.Problems.empty());
}

TEST_F(PluginsPage, AFailedOperationQueuesOneProblemAndAnnouncesNothing) {
  struct Case {
    std::string name;
    std::function<void(Model&)> op;
    std::string_view code;
  };
  // The node refuses each case for its own reason. The absent plugin matches nothing in the lists,
  // yet its call is still sent, and that is where the error comes from.
  const Case cases[] = {
      {"uninstall the shipped plugin", [](Model& m) { m.Uninstall("official.yt-dlp"); }, model::code::kExtBundled},
      {"roll back without a previous version", [](Model& m) { m.Rollback("ext.bili"); }, model::code::kExtNotFound},
      {"switch a plugin that is not there", [](Model& m) { m.SetPlugin("ext.gone", true); }, model::code::kExtNotFound},
      {"a bad setting", [](Model& m) { m.SaveSettings("ext.yt", {{"quality", "999"}}); }, model::code::kSettingsInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load();
    c.op(m);
    ASSERT_TRUE(settle());
    EXPECT_EQ(Codes(m.Plugins.TakeProblems()), std::vector<std::string>{std::string(c.code)});
    // The closing function runs only after a success, so a refused uninstall or rollback announces
    // nothing.
    EXPECT_TRUE(m.Plugins.TakeDone().empty());
    // A failed operation asks for a reload too, which undoes whatever the page had shown ahead of
    // the answer.
    EXPECT_TRUE(m.PluginsPending());
  }
}

TEST_F(PluginsPage, UninstallClosesTheDrawerAndAnnouncesTheNameThePluginHad) {
  load();
  m.Plugins.Detail = "ext.bili";
  m.Plugins.Uninstalling = "ext.bili";
  m.Uninstall("ext.bili");
  EXPECT_TRUE(m.Plugins.Uninstalling.empty());  // at once
  // The question goes away at once, but the drawer stays until the node has confirmed the removal.
  EXPECT_EQ(m.Plugins.Detail, "ext.bili");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(m.Plugins.Detail.empty());
  load();
  EXPECT_EQ(shown("ext.bili"), nullptr);
  auto done = m.Plugins.TakeDone();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Kind, "removed");
  // The plugin has left the list by now. The name was taken when Uninstall was called; a lookup at
  // this point would give only the ID.
  EXPECT_EQ(done[0].Name, "BiliWend");

  // Another plugin's removal leaves the drawer open.
  m.Plugins.Detail = "ext.yt";
  m.Uninstall("ext.news");
  ASSERT_TRUE(settle());
  EXPECT_EQ(m.Plugins.Detail, "ext.yt");

  m.Rollback("ext.yt");
  ASSERT_TRUE(settle());
  done = m.Plugins.TakeDone();
  // Nothing was taken between the two operations, so both announcements wait here in the order in
  // which they ended.
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].Name, "News Pages");
  EXPECT_EQ(done[1].Kind, "rolled_back");
  EXPECT_EQ(done[1].Name, "YT Pro");
}

// --- the catalog and update checks

TEST_F(PluginsPage, AnUpdateCheckAnnouncesWhatItFoundAndInstallingTheUpdateClearsItsMark) {
  load();
  EXPECT_EQ(m.Plugins.Updates(), 1);
  m.CheckUpdates();
  m.CheckUpdates();  // ignored while the first runs
  ASSERT_TRUE(settle());
  EXPECT_EQ(calls("Catalog"), 1);
  // The recorded flag tells the two readers of the catalogue apart: CheckUpdates passes true and
  // LoadCatalog passes false.
  EXPECT_TRUE(callsOf("Catalog").at(0).flag);
  EXPECT_TRUE(m.Plugins.CatalogLoaded);
  EXPECT_FALSE(m.Plugins.CatalogErr);
  auto done = m.Plugins.TakeDone();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Kind, "updates");
  EXPECT_EQ(done[0].Count, 1);
  // The check itself marks the lists stale, so that they are read again after it.
  EXPECT_TRUE(m.PluginsPending());

  // The update, from the market's card.
  const std::string id(demo::kOutdatedPlugin);
  m.OpenInstallFrom({.ID = id}, id);
  ASSERT_TRUE(settle());
  // Install() follows only once the preview is ready. The first half of the condition guards the
  // second, since Install may be empty.
  ASSERT_TRUE(m.Plugins.Install && m.Plugins.Install->Ready());
  EXPECT_TRUE(m.Plugins.Install->Preview.Update);
  m.Install();
  ASSERT_TRUE(settle());
  // A finished install leaves no open dialog and opens the drawer on the plugin. The kind is
  // "updated" because the preview said that an older version was there.
  EXPECT_FALSE(m.Plugins.Install);
  EXPECT_EQ(m.Plugins.Detail, id);
  done = m.Plugins.TakeDone();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Kind, "updated");

  // The next load finds the lists changed and the catalog follows.
  load();
  EXPECT_TRUE(shown(id)->UpdateAvailable.empty());
  EXPECT_EQ(m.Plugins.Updates(), 0);
  // The plugin's new version made the loaded lists differ from the old ones, and that marks the
  // catalogue. Its entry loses the Update mark only with the LoadCatalog that follows.
  EXPECT_TRUE(ModelAccess::catalogStale(m));
  m.LoadCatalog();
  ASSERT_TRUE(settle());
  auto it = std::ranges::find(*m.Plugins.Catalog.Entries, id, &model::CatalogEntry::ID);
  ASSERT_NE(it, m.Plugins.Catalog.Entries->end());
  EXPECT_FALSE(it->Update);
  EXPECT_TRUE(it->Installed);

  // With no update left the count is 0, and the check announces "checked" instead of "updates".
  m.CheckUpdates();
  ASSERT_TRUE(settle());
  done = m.Plugins.TakeDone();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Kind, "checked");
}

TEST_F(PluginsPage, AFailedCheckKeepsTheCatalogAndACatalogWithItsOwnErrorIsShownWithIt) {
  m.LoadCatalog();
  ASSERT_TRUE(settle());
  // The size of the demo catalogue, which the first case must still find after its failed call.
  const auto entries = m.Plugins.Catalog.Entries->size();
  ASSERT_GT(entries, 0u);
  const base::Error down = model::Errorf(model::code::kExtCatalogUnavailable, {{"Detail", "offline"}});

  struct Case {
    std::string name;
    std::optional<base::Result<model::Catalog>> answer;
    std::vector<std::string> problems;
    // The entries expected in the model after the check, which need not be those of the answer.
    std::size_t entries;
    bool err;  // CatalogErr set
  };
  model::Catalog carrying{.Entries = std::vector<model::CatalogEntry>{entry("x.one", "One", "", "media")},
                          .Error = model::Error{.Code = std::string(model::code::kExtCatalogUnavailable)}};
  // The node's answer while its index was never read: nothing listed, no check time.
  model::Catalog never{.Entries = std::vector<model::CatalogEntry>{},
                       .Error = model::Error{.Code = std::string(model::code::kExtCatalogUnavailable)}};
  // The order of the cases matters. The first keeps the demo entries, the second stores its single
  // entry, and the third stores nothing, so the 1 it expects is the entry left by the second.
  const Case cases[] = {
      {"the call fails", base::Result<model::Catalog>(base::Fail(down)), {"ext.catalog_unavailable"}, entries, true},
      {"the catalog carries an error", carrying, {"ext.catalog_unavailable"}, 1, false},
      {"a catalog never read carries its error as the read's", never, {"ext.catalog_unavailable"}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec->OnCatalog([&](bool) { return c.answer; });
    m.CheckUpdates();
    ASSERT_TRUE(settle());
    EXPECT_EQ(Codes(m.Plugins.TakeProblems()), c.problems);
    EXPECT_TRUE(m.Plugins.TakeDone().empty());
    EXPECT_EQ(m.Plugins.Catalog.Entries->size(), c.entries);
    // Set only when the read counts as failed. A catalogue that lists entries beside its error is
    // stored as a success, and its error is seen in Catalog.Error and in the queued problem.
    EXPECT_EQ(static_cast<bool>(m.Plugins.CatalogErr), c.err);
    EXPECT_FALSE(m.Plugins.Checking);
    EXPECT_TRUE(m.PluginsPending());
  }
}

TEST_F(PluginsPage, ACatalogLoadRunsOnceUntilTheListsChangeAndAFailureKeepsWhatWasThere) {
  m.LoadCatalog();
  m.LoadCatalog();  // one at a time
  ASSERT_TRUE(settle());
  EXPECT_EQ(calls("Catalog"), 1);
  EXPECT_FALSE(callsOf("Catalog").at(0).flag);
  const auto entries = m.Plugins.Catalog.Entries->size();
  m.LoadCatalog();  // loaded and not stale
  EXPECT_EQ(calls("Catalog"), 1);

  rec->OnCatalog([](bool) -> std::optional<base::Result<model::Catalog>> {
    return base::Fail(model::Errorf(model::code::kExtCatalogUnavailable));
  });
  // LoadCatalog does not load the plugin lists, so this is still their first load, and a first
  // load counts as a change.
  load();  // the first list load marks the catalog stale
  m.LoadCatalog();
  ASSERT_TRUE(settle());
  EXPECT_EQ(calls("Catalog"), 2);
  EXPECT_EQ(model::CodeOf(m.Plugins.CatalogErr), model::code::kExtCatalogUnavailable);
  // The failed read sets CatalogErr but leaves the entries as they were.
  EXPECT_EQ(m.Plugins.Catalog.Entries->size(), entries);
  EXPECT_TRUE(m.Plugins.Problems.empty());  // shown through CatalogErr alone
  // The mark was cleared when the failed load began, so the failure is not repeated until the
  // lists change again.
  m.LoadCatalog();  // not stale any more
  EXPECT_EQ(calls("Catalog"), 2);
}

// --- traces, cookie uses and programs

TEST_F(PluginsPage, TracesAreAskedForAgainASecondAfterTheLastLoadOrAtOnceForAPluginWithoutAny) {
  m.LoadDebug("ext.yt");
  // One flag covers the trace loads of all plugins, so this call is dropped although it names
  // another one.
  m.LoadDebug("ext.bili");  // a trace load runs
  ASSERT_TRUE(settle());
  EXPECT_EQ(calls("ExtensionDebug"), 1);
  ASSERT_TRUE(m.Plugins.Traces.contains("ext.yt"));
  EXPECT_EQ(m.Plugins.Traces["ext.yt"].size(), 2u);

  m.LoadDebug("ext.yt");  // has traces, loaded just now
  EXPECT_EQ(calls("ExtensionDebug"), 1);
  // The clock has not moved since the last load. A plugin without traces skips the wait, so this
  // one is asked for at once.
  m.LoadDebug("ext.bili");  // has none yet
  ASSERT_TRUE(settle());
  EXPECT_EQ(calls("ExtensionDebug"), 2);

  // One second exactly is enough, since the gap excludes its own end.
  clock.Advance(seconds(1));
  rec->Refuse("ExtensionDebug", model::Errorf(model::code::kExtNotFound));
  m.LoadDebug("ext.yt");
  ASSERT_TRUE(settle());
  EXPECT_EQ(calls("ExtensionDebug"), 3);
  EXPECT_EQ(m.Plugins.Traces["ext.yt"].size(), 2u);  // a failure keeps them
  EXPECT_TRUE(m.Plugins.Problems.empty());
}

TEST_F(PluginsPage, CookieUsesLoadAtMostOnceInFiveSecondsPerPluginAlsoAfterAFailure) {
  m.LoadCookieUses("ext.yt");
  m.LoadCookieUses("ext.yt");
  m.LoadCookieUses("ext.gone");  // another plugin runs beside it, and fails
  ASSERT_TRUE(settle());
  // One call for each plugin: the repeated one for ext.yt was dropped while the first was running.
  EXPECT_EQ(calls("ExtensionCookieUses"), 2);
  ASSERT_TRUE(m.Plugins.CookieUses.contains("ext.yt"));
  EXPECT_EQ(m.Plugins.CookieUses["ext.yt"].size(), 4u);
  EXPECT_FALSE(m.Plugins.CookieUses.contains("ext.gone"));

  // One millisecond short of the five seconds both plugins still wait, including the one whose
  // load failed and left nothing to show.
  clock.Advance(milliseconds(4999));
  m.LoadCookieUses("ext.yt");
  m.LoadCookieUses("ext.gone");
  EXPECT_EQ(calls("ExtensionCookieUses"), 2);

  clock.Advance(milliseconds(1));
  // From here both loads fail. They are still counted as calls, which brings the total from 2 to
  // 4.
  rec->Refuse("ExtensionCookieUses", model::Errorf(model::code::kExtNotFound));
  m.LoadCookieUses("ext.yt");
  m.LoadCookieUses("ext.gone");
  ASSERT_TRUE(settle());
  EXPECT_EQ(calls("ExtensionCookieUses"), 4);
  EXPECT_EQ(m.Plugins.CookieUses["ext.yt"].size(), 4u);  // kept
}

TEST_F(PluginsPage, AProgramUpdateRecordsItsOutcomeAndWhetherNothingNewerCame) {
  struct Case {
    std::string name, shown;
    std::string version;
    bool latest;
    std::string code;
  };
  // Latest depends on the version the page showed before: ffmpeg ends at 7.1.2 both times, but
  // only the case that showed 7.1.2 counts as the latest already. A failed update leaves the
  // version empty and is not the latest either.
  const Case cases[] = {
      {"yt-dlp", "2026.09.27", "2026.10.14", false, ""},
      {"ffmpeg", "7.1.2", "7.1.2", true, ""},
      {"ffmpeg", "7.0", "7.1.2", false, ""},
      {"aria2c", "1.0", "", false, std::string(model::code::kToolUnavailable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.shown);
    load();
    rec->Clear();
    m.UpdateProgram(c.name, c.shown);
    m.UpdateProgram(c.name, c.shown);  // one at a time
    EXPECT_TRUE(m.Plugins.ProgramBusy.contains(c.name));
    // The second ffmpeg case starts with the result of the first on record, so this also shows
    // that a new update removes the old outcome before it runs.
    EXPECT_FALSE(m.Plugins.Programs.contains(c.name));
    ASSERT_TRUE(settle());
    EXPECT_EQ(calls("UpdateTool"), 1);
    ASSERT_TRUE(m.Plugins.Programs.contains(c.name));
    const ProgramResult& r = m.Plugins.Programs[c.name];
    EXPECT_EQ(r.Version, c.version);
    EXPECT_EQ(r.Latest, c.latest);
    // CodeOf is asked only when there is an error; a success is compared as an empty code.
    EXPECT_EQ(r.Err ? model::CodeOf(r.Err) : "", c.code);
    EXPECT_TRUE(m.Plugins.ProgramBusy.empty());
    // The reload is due after a failed update as well as after a good one.
    EXPECT_TRUE(m.PluginsPending());
  }
}

}  // namespace
}  // namespace wendloft::viewmodel
