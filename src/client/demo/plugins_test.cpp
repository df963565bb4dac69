/*
 * Drives the demo client's plugin calls from outside and checks the state that front ends would
 * read back: plugins, their methods, settings, cookie grants and cookie uses. Most tests share the
 * fixture's client c, where changes add up, so the rows of a case table often depend on the rows
 * before them. The counter told is set to 0 before a call and read after it: a call that works
 * gives one notice, a refused one gives none. Errors are compared by code and by the parameter
 * that names the culprit.
 */
#include <gtest/gtest.h>

#include "client/demo/fixture_test.h"
#include "client/demo/plugins.h"
#include "model/codes.h"
#include "plugins/plugins.h"

namespace wendloft::demo {
namespace {

using Strings = std::vector<std::string>;

// Each helper asks the client again and returns a copy, so a value taken before a change still
// shows the old state.
class DemoPlugins : public DemoTest {
 protected:
  // A missing ID marks the test as failed but does not stop it; the caller goes on with an empty
  // record.
  model::Extension plugin(std::string_view id) {
    for (const auto& e : c->Extensions())
      if (e.ID == id) return e;
    ADD_FAILURE() << id << " is not installed";
    return {};
  }
  Strings pluginIDs() {
    Strings out;
    for (const auto& e : c->Extensions()) out.push_back(e.ID);
    return out;
  }
  // Reading the result with [] gives false for an unknown ID too, so a method that is off and one
  // that is gone look alike. Use count() where the difference matters.
  std::map<std::string, bool> enabledMethods() {
    std::map<std::string, bool> out;
    for (const auto& h : c->Handlers()) out[h.Handler.ID] = h.Enabled;
    return out;
  }
  // An empty result means that the pair has no grant at all, which differs from "revoked", a grant
  // that is still listed.
  std::string grantState(std::string_view plugin, std::string_view domain) {
    // Held in a local because looping straight over the value of a temporary result could leave
    // the loop with a dangling reference.
    const auto grants = c->CookieGrants().value();
    for (const auto& g : grants)
      if (g.Plugin == plugin && g.Domain == domain) return g.State;
    return "";
  }
  std::map<std::string, std::string> settingValues(std::string_view id) {
    std::map<std::string, std::string> out;
    // Settings is a data member of the returned temporary, so the range loop keeps the whole
    // record alive until it ends.
    for (const auto& s : plugin(id).Settings) out[s.Key] = s.Value;
    return out;
  }
};

TEST_F(DemoPlugins, SamplesAtStart) {
  EXPECT_EQ(pluginIDs(),
            (Strings{"official.yt-dlp", "ext.yt", "ext.bili", "ext.yt-list", "ext.news", "official.github-releases"}));
  auto ytdlp = plugin("official.yt-dlp");
  EXPECT_TRUE(ytdlp.Bundled);
  // An exact match works only because the clock stands still between the making of the samples and
  // this check.
  EXPECT_EQ(ytdlp.InstalledAt, clock.Now() - std::chrono::days(30));
  EXPECT_EQ(ytdlp.Granted.Cookies, (Strings{"youtube.com", "bilibili.com", "vimeo.com"}));
  EXPECT_EQ(ytdlp.UpdateAvailable, "");  // shipped with the program, never offered an update
  // Its icon is the shipped plugin's own.
  auto shipped = plugins::Bundled().at(0)->Read("icon.svg", 1 << 20);
  // Stops here on failure, since the next check dereferences the result.
  ASSERT_TRUE(shipped.has_value());
  EXPECT_EQ(ytdlp.Icon, *shipped);
  // Equality alone would also hold if both icons were empty, so this asks for real SVG text.
  EXPECT_NE(ytdlp.Icon.find("<svg"), std::string::npos);
  EXPECT_EQ(bundledIcon("ext.yt"), "");

  auto news = plugin("ext.news");
  EXPECT_EQ(news.Status, "failed");
  ASSERT_TRUE(news.Error.has_value());
  EXPECT_EQ(news.Error->Code, "ext.bad_package");
  EXPECT_EQ(news.Error->Params.at("Detail").Text(), "rules.yaml: line 12: unknown step");
  EXPECT_EQ(plugin("ext.yt-list").Status, "disabled");
}

TEST_F(DemoPlugins, MethodsAtStart) {
  Strings ids;
  for (const auto& h : c->Handlers()) ids.push_back(h.Handler.ID);
  // The built-in methods, then those of the plugins that loaded (none of the failed ext.news).
  EXPECT_EQ(ids, (Strings{"builtin/direct", "builtin/advanced", "builtin/bt", "builtin/stream",
                          "official.yt-dlp/video", "ext.yt/video", "ext.bili/video", "ext.yt-list/video",
                          "official.github-releases/latest", "official.github-releases/tag",
                          "official.github-releases/repo"}));
  // The indexes below rely on the order just checked: 0 to 3 are the built-in methods, 4 is the
  // shipped plugin's and 5 is ext.yt/video.
  auto all = c->Handlers();
  for (const auto& h : all) {
    SCOPED_TRACE(h.Handler.ID);
    EXPECT_EQ(h.Builtin, h.Owner == "builtin");
    EXPECT_EQ(h.Required, h.Handler.ID == "builtin/direct");
    EXPECT_EQ(h.Enabled, h.Handler.ID != "ext.yt-list/video");  // its plugin is off
  }
  EXPECT_EQ(all[1].Handler.Tags, (Strings{"threads", "proxy", "headers"}));
  EXPECT_EQ(all[1].Handler.Badge, "official");
  EXPECT_EQ(all[1].Handler.Name, "");
  EXPECT_EQ(all[5].Owner, "ext.yt");
  EXPECT_EQ(all[5].Handler.Provider, "YT Pro");
  EXPECT_EQ(all[5].Handler.Badge, "reviewed");
  EXPECT_EQ(all[5].Handler.Tags, (Strings{"4K", "Subtitles"}));
}

// The rows run in order on one client. "off again" repeats the row before it and still expects
// success and one notice, so setting a method to the state it already has counts as a change.
TEST_F(DemoPlugins, SwitchingMethods) {
  struct Case {
    std::string what, id;
    bool on;
    std::string code;  // empty: works
    std::string param_name, param_value;
  } cases[] = {
      {"a required method", "builtin/direct", false, "handler.required", "ID", "builtin/direct"},
      {"a required method switched on", "builtin/direct", true, "", "", ""},
      {"no such method", "builtin/nope", false, "handler.none", "Handler", "builtin/nope"},
      {"a method of a plugin that failed", "ext.broken/page", false, "handler.none", "Handler", "ext.broken/page"},
      {"off", "builtin/advanced", false, "", "", ""},
      {"off again", "builtin/advanced", false, "", "", ""},
      {"a plugin's method", "ext.yt/video", false, "", "", ""},
  };
  // The handler is marked enabled on purpose: the row for ext.broken/page then shows that the
  // plugin's failed status alone is enough to make the method unknown.
  c->AddPlugin({.ID = "ext.broken",
                .Enabled = true,
                .Status = "failed",
                .Handlers = {{.ID = "ext.broken/page", .Enabled = true}}});
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    told = 0;
    auto err = c->SetHandlerEnabled(cs.id, cs.on);
    EXPECT_EQ(model::CodeOf(err), cs.code);
    EXPECT_EQ(told, cs.code.empty() ? 1 : 0);
    if (!cs.code.empty()) {
      EXPECT_EQ(param(err, cs.param_name), cs.param_value);
    }
  }
  // The refused attempt to switch off builtin/direct must have left it on, while the two accepted
  // ones show here.
  auto on = enabledMethods();
  EXPECT_TRUE(on["builtin/direct"]);
  EXPECT_FALSE(on["builtin/advanced"]);
  EXPECT_FALSE(on["ext.yt/video"]);
  // Switched off twice, one switch on brings it back.
  ASSERT_FALSE(c->SetHandlerEnabled("builtin/advanced", true));
  EXPECT_TRUE(enabledMethods()["builtin/advanced"]);
  // The plugin itself stays on; only its method is off.
  EXPECT_TRUE(plugin("ext.yt").Enabled);
}

TEST_F(DemoPlugins, SwitchingPlugins) {
  told = 0;
  // Switching a failed plugin off clears Enabled but leaves the status "failed", so the reason for
  // the failure is not hidden behind "disabled".
  ASSERT_FALSE(c->SetExtensionEnabled("ext.news", false));
  EXPECT_EQ(plugin("ext.news").Status, "failed");
  EXPECT_FALSE(plugin("ext.news").Enabled);
  ASSERT_FALSE(c->SetExtensionEnabled("ext.yt-list", true));
  EXPECT_EQ(plugin("ext.yt-list").Status, "active");
  // A plugin's method follows the plugin's switch: it comes on with ext.yt-list here and goes off
  // with ext.bili below.
  EXPECT_TRUE(enabledMethods()["ext.yt-list/video"]);
  ASSERT_FALSE(c->SetExtensionEnabled("ext.bili", false));
  EXPECT_EQ(plugin("ext.bili").Status, "disabled");
  EXPECT_FALSE(enabledMethods()["ext.bili/video"]);
  // Three accepted switches since the reset give three notices; the unknown ID below must leave
  // the count at 3.
  EXPECT_EQ(told, 3);
  auto err = c->SetExtensionEnabled("ext.nope", true);
  EXPECT_EQ(model::CodeOf(err), "ext.not_found");
  EXPECT_EQ(param(err, "ID"), "ext.nope");
  EXPECT_EQ(told, 3);
}

// The order of the rows matters: the first rollback uses up the one earlier version, so the second
// finds nothing to go back to, and the second removal of ext.bili needs the first. The shipped
// plugin refuses both operations with its own code, ext.bundled, instead of ext.not_found.
TEST_F(DemoPlugins, RollbackAndRemoval) {
  struct Case {
    std::string what;
    // One signature for both operations: errOf reduces a rollback's result to its error, while a
    // removal is used as an error already.
    std::function<base::Error()> op;
    std::string code, id;  // empty code: works
  } cases[] = {
      {"roll back", [&] { return errOf(c->RollbackExtension("ext.yt")); }, "", ""},
      {"roll back again", [&] { return errOf(c->RollbackExtension("ext.yt")); }, "ext.not_found", "ext.yt"},
      {"roll back the shipped plugin", [&] { return errOf(c->RollbackExtension("official.yt-dlp")); },
       "ext.bundled", "official.yt-dlp"},
      {"roll back what is not there", [&] { return errOf(c->RollbackExtension("ext.nope")); },
       "ext.not_found", "ext.nope"},
      {"remove the shipped plugin", [&] { return c->UninstallExtension("official.yt-dlp"); }, "ext.bundled",
       "official.yt-dlp"},
      {"remove what is not there", [&] { return c->UninstallExtension("ext.nope"); }, "ext.not_found", "ext.nope"},
      {"remove", [&] { return c->UninstallExtension("ext.bili"); }, "", ""},
      {"remove again", [&] { return c->UninstallExtension("ext.bili"); }, "ext.not_found", "ext.bili"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    told = 0;
    auto err = cs.op();
    EXPECT_EQ(model::CodeOf(err), cs.code);
    EXPECT_EQ(told, cs.code.empty() ? 1 : 0);
    if (!cs.code.empty()) {
      EXPECT_EQ(param(err, "ID"), cs.id);
    }
  }
  auto yt = plugin("ext.yt");
  EXPECT_EQ(yt.Version, "2.2.1");
  EXPECT_EQ(yt.PreviousVersion, "");
  EXPECT_EQ(pluginIDs(), (Strings{"official.yt-dlp", "ext.yt", "ext.yt-list", "ext.news", "official.github-releases"}));
  // Counts the key instead of reading it, because [] would give false for a method that is merely
  // off.
  EXPECT_EQ(enabledMethods().count("ext.bili/video"), 0u);
}

TEST_F(DemoPlugins, RollbackReturnsThePluginAfterIt) {
  auto back = c->RollbackExtension("ext.yt");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Version, "2.2.1");
  EXPECT_EQ(back->PreviousVersion, "");
  // The settings are still there after the version went back.
  EXPECT_EQ(back->Settings.size(), 3u);
}

// Different bytes lead to the same plugin, ext.pages, so the second install is an update of the
// first. That lets one test follow a preview, a first install, a preview of the update and the
// update itself.
TEST_F(DemoPlugins, InstallingAnyBytesTwice) {
  const model::ExtensionPermissions allowed{.Network = {"*"}, .Cookies = {"example.org"}};
  auto first = c->PreviewExtension(ctx, "PK\x03\x04 whatever");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->ID, "ext.pages");
  EXPECT_FALSE(first->Update);
  EXPECT_EQ(first->Ask.Network, (Strings{"*"}));
  EXPECT_EQ(first->Declared.Network, (Strings{"*"}));
  EXPECT_EQ(first->Icon, "");

  // Moves the clock away from the start, so that the check of InstalledAt proves the time of the
  // install and not that of the client's making.
  clock.Advance(std::chrono::minutes(5));
  told = 0;
  auto put = c->InstallExtension(ctx, "PK\x03\x04 whatever", allowed);
  ASSERT_TRUE(put.has_value());
  EXPECT_EQ(told, 1);
  EXPECT_EQ(put->Version, "1.1.0");
  EXPECT_EQ(put->PreviousVersion, "");
  EXPECT_EQ(put->InstalledAt, clock.Now());
  // What the caller allowed is granted as it stands.
  EXPECT_EQ(put->Granted.Cookies, (Strings{"example.org"}));
  EXPECT_EQ(pluginIDs().back(), "ext.pages");
  EXPECT_EQ(grantState("ext.pages", "example.org"), "granted");

  auto again = c->PreviewExtension(ctx, "other bytes");
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->Update);
  EXPECT_EQ(again->InstalledVersion, "1.1.0");
  // The first install granted the "*" that the package declares, so the update has nothing new to
  // ask for.
  EXPECT_TRUE(again->Ask.Empty());

  // Installs with no permissions at all. The empty grant checked at the end shows that an update
  // replaces what was granted before instead of adding to it.
  auto second = c->InstallExtension(ctx, "other bytes", {});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->PreviousVersion, "1.1.0");
  auto ids = pluginIDs();
  // The update takes the place of the installed record; a second entry with the same ID would
  // break lookups by ID.
  EXPECT_EQ(std::ranges::count(ids, "ext.pages"), 1);
  EXPECT_EQ(ids.back(), "ext.pages");
  EXPECT_TRUE(plugin("ext.pages").Granted.Empty());
}

TEST_F(DemoPlugins, PackagesThatRunAProgram) {
  // The first four bytes choose this package, and whatever follows them does not matter. The match
  // is exact, as the two counterexamples further down show.
  auto p = c->PreviewExtension(ctx, "exec-and-more");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->ID, "ext.grab");
  EXPECT_EQ(p->Version, "0.4.0");
  EXPECT_EQ(p->Author, "pagesmith");
  EXPECT_EQ(p->Declared.Network, (Strings{"*.example.com", "cdn.example.com"}));
  EXPECT_EQ(p->Ask.Cookies, (Strings{"example.com"}));
  EXPECT_EQ(p->Ask.Exec, (Strings{"yt-dlp"}));
  ASSERT_EQ(p->Programs.size(), 1u);
  // A SHA-256 digest is 32 bytes, which makes 64 hex digits.
  EXPECT_EQ(p->Programs[0].SHA256.size(), 64u);
  ASSERT_EQ(p->Handlers.size(), 1u);
  EXPECT_EQ(p->Handlers[0].ID, "ext.grab/stream");
  // Fewer than four bytes, or another start, give the package without a program.
  EXPECT_EQ(c->PreviewExtension(ctx, "exe")->ID, "ext.pages");
  EXPECT_EQ(c->PreviewExtension(ctx, "Exec")->ID, "ext.pages");

  auto put = c->InstallExtension(ctx, "exec", {.Exec = {"yt-dlp"}});
  ASSERT_TRUE(put.has_value());
  EXPECT_EQ(put->Settings.at(0).Key, "min_size");
  EXPECT_TRUE(enabledMethods()["ext.grab/stream"]);
  // A tool update readies the program of the new plugin too.
  ASSERT_FALSE(c->UpdateTool(ctx, "yt-dlp", nullptr).second);
  EXPECT_TRUE(plugin("ext.grab").Programs.at(0).Ready);
}

// Preview and install refuse an empty package in the same way, and the plugin count stays at the
// six of the start with no notice sent.
TEST_F(DemoPlugins, EmptyPackages) {
  told = 0;
  auto p = c->PreviewExtension(ctx, "");
  EXPECT_EQ(model::CodeOf(p.error()), "ext.bad_package");
  EXPECT_EQ(param(p.error(), "Detail"), "empty");
  auto i = c->InstallExtension(ctx, "", {});
  EXPECT_EQ(model::CodeOf(i.error()), "ext.bad_package");
  EXPECT_EQ(param(i.error(), "Detail"), "empty");
  EXPECT_EQ(told, 0);
  EXPECT_EQ(pluginIDs().size(), 6u);
}

TEST_F(DemoPlugins, CookieGrants) {
  auto grants = c->CookieGrants();
  ASSERT_TRUE(grants.has_value());
  Strings seen;
  // The expected list is ordered by plugin and then by domain, so bilibili.com comes before
  // youtube.com although the plugin's own Granted list starts with youtube.com.
  for (const auto& g : *grants) seen.push_back(g.Plugin + " " + g.Domain + " " + g.State);
  EXPECT_EQ(seen, (Strings{"ext.yt youtube.com granted", "official.yt-dlp bilibili.com granted",
                           "official.yt-dlp vimeo.com granted", "official.yt-dlp youtube.com granted"}));
  EXPECT_EQ(grants->at(0).Name, "YT Pro");
  EXPECT_EQ(grants->at(0).From, "install");
  EXPECT_EQ(grants->at(0).At, clock.Now() - std::chrono::days(9));

  // Each row builds on the one before. Revoking twice works both times, but allowing works only on
  // a grant that is revoked at that moment: after the "allow" row the same call is a bad request.
  // Revoking needs a grant to exist, so ext.bili is refused.
  struct Case {
    std::string what;
    bool revoke;
    std::string plugin, domain;
    std::string code;   // empty: works
    std::string state;  // of the grant afterwards
  } cases[] = {
      {"revoke", true, "ext.yt", "youtube.com", "", "revoked"},
      {"revoke again", true, "ext.yt", "youtube.com", "", "revoked"},
      {"allow", false, "ext.yt", "youtube.com", "", "granted"},
      {"allow one never revoked", false, "ext.yt", "youtube.com", "api.bad_request", "granted"},
      {"revoke one not granted", true, "ext.bili", "bilibili.com", "api.bad_request", ""},
      {"another plugin's grant", true, "official.yt-dlp", "youtube.com", "", "revoked"},
      {"no such plugin", true, "ext.nope", "youtube.com", "ext.not_found", ""},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    told = 0;
    auto r = cs.revoke ? c->RevokeExtensionCookies(cs.plugin, cs.domain)
                       : c->AllowExtensionCookies(cs.plugin, cs.domain);
    EXPECT_EQ(model::CodeOf(errOf(r)), cs.code);
    EXPECT_EQ(told, cs.code.empty() ? 1 : 0);
    if (r) {
      // The domain may stand in the list just once, even after the second revoke.
      EXPECT_EQ(std::ranges::count(r->RevokedCookies, cs.domain), cs.state == "revoked" ? 1 : 0);
    }
    EXPECT_EQ(grantState(cs.plugin, cs.domain), cs.state);
  }
  // Revoking for one plugin leaves the same domain of another as it was.
  ASSERT_TRUE(c->AllowExtensionCookies("official.yt-dlp", "youtube.com").has_value());
  ASSERT_TRUE(c->RevokeExtensionCookies("ext.yt", "youtube.com").has_value());
  EXPECT_EQ(grantState("official.yt-dlp", "youtube.com"), "granted");
}

TEST_F(DemoPlugins, PluginSettings) {
  using Values = std::map<std::string, std::string>;
  // A stored secret reads as the mask, while one that holds nothing reads as empty, so a front end
  // can tell whether a key is set without seeing it.
  const Values start{{"quality", "1080"}, {"subtitles", ""}, {"api_key", "********"}};
  ASSERT_EQ(settingValues("ext.yt"), start);
  struct Case {
    std::string what;
    Values change;
    bool ok;
    Values want;  // the values afterwards
  } cases[] = {
      {"an option", {{"quality", "720"}}, true, {{"quality", "720"}, {"subtitles", ""}, {"api_key", "********"}}},
      {"not an option", {{"quality", "480"}}, false, start},
      {"an option's label", {{"quality", "4K"}}, false, start},
      {"a bool", {{"subtitles", "false"}}, true, {{"quality", "1080"}, {"subtitles", "false"}, {"api_key", "********"}}},
      {"not a bool", {{"subtitles", "yes"}}, false, start},
      {"the mask keeps the secret", {{"api_key", "********"}}, true, start},
      {"empty clears", {{"api_key", ""}}, true, {{"quality", "1080"}, {"subtitles", ""}, {"api_key", ""}}},
      {"a secret reads masked", {{"api_key", "hunter2"}}, true, start},
      {"no such setting", {{"volume", "11"}}, false, start},
      {"one bad entry changes nothing", {{"api_key", ""}, {"quality", "480"}, {"subtitles", "true"}}, false, start},
      {"several at once", {{"api_key", ""}, {"quality", "2160"}, {"subtitles", "true"}}, true,
       {{"quality", "2160"}, {"subtitles", "true"}, {"api_key", ""}}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    // A new client for each row, so every row starts from the same values and none depends on an
    // earlier one.
    auto fresh = New(clock, 42);
    int calls = 0;
    auto cancel = fresh->Subscribe([&] { ++calls; });
    auto err = fresh->SetExtensionSettings("ext.yt", cs.change);
    EXPECT_EQ(model::CodeOf(err), cs.ok ? "" : "settings.invalid");
    // A change of several settings is checked as a whole: three entries at once give one notice,
    // and a single bad entry gives none and keeps all the old values.
    EXPECT_EQ(calls, cs.ok ? 1 : 0);
    Values got;
    for (const auto& e : fresh->Extensions())
      if (e.ID == "ext.yt")
        for (const auto& s : e.Settings) got[s.Key] = s.Value;
    EXPECT_EQ(got, cs.want);
    // The callback refers to calls, which is destroyed before fresh, so the subscription has to
    // end first.
    cancel();
  }
  // The mask sent for a password that holds nothing keeps it empty; number values pass as given.
  ASSERT_FALSE(c->SetExtensionSettings("ext.yt", {{"api_key", ""}}));
  ASSERT_FALSE(c->SetExtensionSettings("ext.yt", {{"api_key", "********"}}));
  EXPECT_EQ(settingValues("ext.yt")["api_key"], "");
  ASSERT_FALSE(c->SetExtensionSettings("ext.bili", {{"parts", "many"}}));
  EXPECT_EQ(settingValues("ext.bili")["parts"], "many");
  EXPECT_EQ(model::CodeOf(c->SetExtensionSettings("ext.nope", {{"a", "b"}})), "ext.not_found");
}

TEST_F(DemoPlugins, CookieUses) {
  auto all = c->CookieUses(0);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 6u);
  EXPECT_EQ(all->at(0).Time, clock.Now() - std::chrono::minutes(3));
  EXPECT_EQ(all->at(4).Plugin, "");
  EXPECT_EQ(all->at(4).Source, "import:chrome");
  // A limit of zero or less falls back to kDefaultUses, which is 100 and so covers all six uses.
  EXPECT_EQ(c->CookieUses(-1)->size(), 6u);
  EXPECT_EQ(c->CookieUses(2)->size(), 2u);

  // The limit applies after the filter by plugin, and the newest uses come first: ext.yt has four,
  // and a limit of 2 keeps both of t7. With one of the shipped plugin and one without a plugin
  // that makes the six. An installed plugin without uses gives an empty list, while an unknown one
  // is an error.
  struct Case {
    std::string plugin;
    int limit;
    Strings tasks;  // of the uses returned
    std::string code;
  } cases[] = {
      {"ext.yt", 2, {"t7", "t7"}, ""},
      {"ext.yt", 0, {"t7", "t7", "t2", "t9"}, ""},
      {"official.yt-dlp", 10, {""}, ""},
      {"ext.bili", 10, {}, ""},
      {"ext.nope", 10, {}, "ext.not_found"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.plugin);
    auto got = c->ExtensionCookieUses(cs.plugin, cs.limit);
    EXPECT_EQ(model::CodeOf(errOf(got)), cs.code);
    if (!got) continue;
    Strings tasks;
    for (const auto& u : *got) {
      EXPECT_EQ(u.Plugin, cs.plugin);
      tasks.push_back(u.Task);
    }
    EXPECT_EQ(tasks, cs.tasks);
  }
  // A removed plugin's uses stay in the audit.
  ASSERT_FALSE(c->UninstallExtension("ext.yt"));
  EXPECT_EQ(c->CookieUses(0)->size(), 6u);
  EXPECT_EQ(model::CodeOf(c->ExtensionCookieUses("ext.yt", 0).error()), "ext.not_found");
}

}  // namespace
}  // namespace wendloft::demo
