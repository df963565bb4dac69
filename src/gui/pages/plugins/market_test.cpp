/*
 * Checks the wording and decisions of the plugin pages by value, with no window and no node. The
 * tests build records by hand, partly through Entry, Catalog and Plugin, and compare the English
 * results, often from tables whose rows name the case in a failure. One group covers the market:
 * summaries, chips, states and finished operations. The other covers permission groups, program
 * facts, cookie uses and the reach line. Where one object is carried through several steps, their
 * order matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "gui/pages/plugins/market.h"
#include "gui/pages/plugins/permissions.h"
#include "i18n/i18n.h"
#include "model/codes.h"

namespace wendloft::pages::plugins {
namespace {

using namespace std::chrono_literals;

// Fixes the language, since the expected strings are English texts and not translation keys.
struct PluginPage : ::testing::Test {
  void SetUp() override { i18n::SetLanguage("en"); }
};

model::CatalogEntry Entry(std::string id, std::string category, model::ExtensionPermissions declared = {}) {
  return {.ID = std::move(id), .Name = "Name", .Declared = std::move(declared), .Category = std::move(category)};
}

// A lone star and a leading “*.” have their own wording. The other patterns come back unchanged,
// including “**” and the empty string, so an odd pattern is shown as declared.
TEST_F(PluginPage, HostWording) {
  struct Case {
    const char* pattern;
    const char* want;
  } cases[] = {
      {"*", "Any website"},
      {"*.example.com", "example.com and all its subdomains"},
      {"cdn.example.com", "cdn.example.com"},
      {"**", "**"},
      {"", ""},
  };
  for (const auto& cs : cases) EXPECT_EQ(HostText(cs.pattern), cs.want) << cs.pattern;
}

// The parts come in a fixed order, whichever of them are present. The host cases walk the border:
// two hosts are both named, three give two names and “1 more”, five give two names and “3 more”.
// Declaring nothing gives an empty string.
TEST_F(PluginPage, PermissionSummaries) {
  struct Case {
    const char* what;
    model::ExtensionPermissions declared;
    const char* want;
  } cases[] = {
      {"nothing", {}, ""},
      {"one host", {.Network = {"api.example.com"}}, "Reaches api.example.com"},
      {"two hosts", {.Network = {"a.example", "*.b.example"}}, "Reaches a.example, b.example and all its subdomains"},
      {"three hosts name two",
       {.Network = {"*", "*.example.com", "third.example"}},
       "Reaches Any website, example.com and all its subdomains and 1 more"},
      {"five hosts", {.Network = {"a", "b", "c", "d", "e"}}, "Reaches a, b and 3 more"},
      {"cookies and programs", {.Cookies = {"x.com"}, .Exec = {"yt-dlp"}}, "uses cookies · runs programs"},
      {"every part",
       {.Network = {"*"}, .Cookies = {"x.com"}, .Browser = true, .Exec = {"ffmpeg"}, .NetworkFrom = {"host"}},
       "Reaches Any website · Reaches the address you enter · uses cookies · uses the built-in browser · runs "
       "programs"},
      {"an address alone", {.NetworkFrom = {"server"}}, "Reaches the address you enter"},
  };
  for (const auto& cs : cases) {
    EXPECT_EQ(PermissionSummary(Entry("e", "media", cs.declared)), cs.want) << cs.what;
  }
}

viewmodel::Plugins Catalog(std::vector<model::CatalogEntry> entries) {
  viewmodel::Plugins p;
  p.Catalog.Entries = std::move(entries);
  p.CatalogLoaded = true;
  return p;
}

TEST_F(PluginPage, ChipsCountTheWholeCatalog) {
  // A choice made before the catalog is read waits for it.
  viewmodel::Plugins unread;
  // Entries is unset here, which differs from a catalog that lacks “files”: the choice is kept
  // until there are entries to judge it by.
  unread.Category = "files";
  EXPECT_FALSE(ClearVanishedCategory(unread));
  EXPECT_EQ(unread.Category, "files");

  // Two media, one files, one remote, and “” and “gadgets” together as other make 2 + 1 + 1 + 2 =
  // 6, the number on All.
  viewmodel::Plugins p = Catalog({Entry("a", "media"), Entry("b", "files"), Entry("c", "media"), Entry("d", ""),
                                  Entry("e", "gadgets"), Entry("f", "remote")});
  p.Search = "zzz";  // the chips ignore the search
  struct Want {
    const char* key;
    std::int64_t count;
  };
  auto check = [](const std::vector<Chip>& chips, const std::vector<Want>& want) {
    ASSERT_EQ(chips.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(chips[i].Key, want[i].key);
      EXPECT_EQ(chips[i].Count, want[i].count) << want[i].key;
    }
  };
  // No software entry: no chip for it; an empty and an unknown category count as other.
  check(Chips(p), {{"category-all", 6}, {"category-media", 2}, {"category-files", 1}, {"category-remote", 1},
                   {"category-other", 2}});
  EXPECT_EQ(Chips(p)[4].Label, "Other");
  EXPECT_TRUE(Chips(p)[0].Selected);

  p.Category = "files";
  std::vector<Chip> chips = Chips(p);
  EXPECT_FALSE(chips[0].Selected);
  EXPECT_TRUE(chips[2].Selected);
  EXPECT_FALSE(ClearVanishedCategory(p));
  EXPECT_EQ(p.Category, "files");

  // A refreshed catalog without the chosen category drops the choice.
  p.Catalog.Entries = std::vector<model::CatalogEntry>{Entry("a", "media")};
  // Chips already falls back to All while Category still says “files”, so this has to be checked
  // before the next line clears it.
  EXPECT_TRUE(Chips(p)[0].Selected);
  EXPECT_TRUE(ClearVanishedCategory(p));
  EXPECT_EQ(p.Category, "");
  p.Search.clear();
  EXPECT_EQ(p.Shelves().size(), 1u);
}

TEST_F(PluginPage, MarketStatesAndCheckStatus) {
  const base::Time now = base::Time{} + 1000h;
  // One object is carried through the states, each step building on the last. It starts with
  // nothing read and nothing checked, which gives loading and an empty status.
  viewmodel::Plugins p;
  EXPECT_EQ(MarketStateOf(p), MarketState::kLoading);
  EXPECT_EQ(CheckStatus(p, now), "");
  p.CatalogLoaded = true;
  EXPECT_EQ(MarketStateOf(p), MarketState::kEmpty);
  EXPECT_EQ(CheckStatus(p, now), "Not checked yet");
  // An error with no entries to fall back on. Its sentence does not begin with the lead, so
  // MarketError puts the lead and a colon before it.
  p.CatalogErr = model::Errorf(model::code::kInternal, {});
  EXPECT_EQ(MarketStateOf(p), MarketState::kError);
  EXPECT_EQ(MarketError(p), "Could not read the list of official plugins: Something went wrong; please try again");
  // The index's own failure is not led in twice.
  p.CatalogErr = model::Errorf(model::code::kExtCatalogUnavailable, {{"Detail", "503 Service Unavailable"}});
  EXPECT_EQ(MarketError(p), "Could not read the list of official plugins: 503 Service Unavailable");
  // A failed refresh keeps the entries known: they show.
  p.Catalog.Entries = std::vector<model::CatalogEntry>{Entry("a", "media")};
  // The error from above is still set, yet the entries outrank it. The age is now - CheckedAt = 3
  // h, shown as “3 hr ago”.
  p.Catalog.CheckedAt = now - 3h;
  EXPECT_EQ(MarketStateOf(p), MarketState::kEntries);
  EXPECT_EQ(CheckStatus(p, now), "Checked 3 hr ago");
  p.Checking = true;
  EXPECT_EQ(CheckStatus(p, now), "Checking…");

  p.Search = "  zzz ";
  EXPECT_EQ(NoShelfText(p), "No plugins match “  zzz ”.");
  p.Search.clear();
  EXPECT_EQ(NoShelfText(p), "The official repository has no plugins yet.");
}

// A non-empty update version makes the plugin count as having an update; the summary shows how
// many there are, not the version.
model::Extension Plugin(bool enabled, std::string status, std::string update = "") {
  return {.ID = "p", .Name = "P", .UpdateAvailable = std::move(update), .Enabled = enabled, .Status = std::move(status)};
}

// In the second case three are installed, but the disabled and the failed one drop out, leaving 1
// on. An update counts for a disabled plugin too: the last case has 1 on and 2 updates. Without
// updates that part is left out.
TEST_F(PluginPage, Summaries) {
  const std::string active(model::kExtActive), failed(model::kExtFailedStatus), off(model::kExtDisabled);
  struct Case {
    const char* what;
    std::vector<model::Extension> plugins;
    const char* want;
  } cases[] = {
      {"none", {}, "No plugins installed"},
      {"one off, one failed while on", {Plugin(true, active), Plugin(false, off), Plugin(true, failed)},
       "3 installed · 1 on"},
      {"one update", {Plugin(true, active, "2.0.0"), Plugin(true, active)}, "2 installed · 2 on · 1 update available"},
      {"two updates", {Plugin(true, active, "2.0.0"), Plugin(false, off, "1.1.0")},
       "2 installed · 1 on · 2 updates available"},
  };
  for (const auto& cs : cases) {
    viewmodel::Plugins p;
    p.Extensions = cs.plugins;
    EXPECT_EQ(Summary(p), cs.want) << cs.what;
  }

  viewmodel::Plugins market;
  // Tab 1 switches Summary to the catalog; the cases above leave Tab at its default and get the
  // installed plugins.
  market.Tab = 1;
  EXPECT_EQ(Summary(market), "Plugins of the official repository");
  market.Catalog.Entries = std::vector<model::CatalogEntry>{Entry("a", "media")};
  EXPECT_EQ(Summary(market), "1 plugin in the official repository");
  model::CatalogEntry updated = Entry("b", "files");
  updated.Update = true;
  market.Catalog.Entries->push_back(updated);
  EXPECT_EQ(Summary(market), "2 plugins in the official repository · 1 update available");
}

// The texts show which fields a kind uses: the four about a single plugin take Name, “updates”
// takes Count with a singular and a plural form, and “checked” takes neither.
TEST_F(PluginPage, DoneTexts) {
  struct Case {
    viewmodel::PluginDone done;
    const char* want;
  } cases[] = {
      {{.Kind = "installed", .Name = "YT Pro"}, "Installed YT Pro"},
      {{.Kind = "updated", .Name = "YT Pro"}, "Updated YT Pro"},
      {{.Kind = "rolled_back", .Name = "YT Pro"}, "YT Pro is back to its previous version"},
      {{.Kind = "removed", .Name = "YT Pro"}, "Uninstalled YT Pro"},
      {{.Kind = "checked"}, "The plugins are up to date"},
      {{.Kind = "updates", .Count = 1}, "1 plugin has an update"},
      {{.Kind = "updates", .Count = 2}, "2 plugins have updates"},
  };
  for (const auto& cs : cases) EXPECT_EQ(DoneText(cs.done), cs.want) << cs.done.Kind;
}

// Sets what a plugin declares against what it was granted. Rows follow the declared list, so a
// refused permission still has a row, marked as not granted.
TEST_F(PluginPage, PermissionGroups) {
  model::Extension none{.ID = "n"};
  EXPECT_TRUE(Permissions(none).None);
  EXPECT_TRUE(Permissions(none).Groups.empty());

  // The grants leave out one host, one cookie domain, the browser and one program, and b.com is
  // both granted and revoked; the rows below tell these cases apart.
  model::Extension e{.ID = "x",
                     .Declared = {.Network = {"*", "*.example.com", "api.example.org"},
                                  .Cookies = {"a.com", "b.com", "c.com"},
                                  .Browser = true,
                                  .Exec = {"yt-dlp", "tool"},
                                  .NetworkFrom = {"server"}},
                     .Granted = {.Network = {"*", "api.example.org"},
                                 .Cookies = {"a.com", "b.com"},
                                 .Exec = {"yt-dlp"},
                                 .NetworkFrom = {"server"}},
                     .RevokedCookies = {"b.com"},
                     .Programs = {{.Name = "yt-dlp", .Source = "https://example.org/yt-dlp", .SHA256 = "ab"}}};
  const PermissionList list = Permissions(e);
  EXPECT_FALSE(list.None);
  ASSERT_EQ(list.Groups.size(), 5u);
  // The groups come in this order, with the address before the programs, and the indexes used
  // further down rely on it.
  const char* kinds[] = {"network", "cookies", "browser", "address", "exec"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(list.Groups[i].Kind, kinds[i]);

  const auto& net = list.Groups[0].Lines;
  ASSERT_EQ(net.size(), 3u);
  EXPECT_EQ(net[0].Text, "Any website");
  EXPECT_TRUE(net[0].Granted && net[0].Danger);
  EXPECT_EQ(net[1].Text, "example.com and all its subdomains");
  EXPECT_FALSE(net[1].Granted || net[1].Danger);
  EXPECT_TRUE(net[2].Granted);
  EXPECT_EQ(list.Groups[0].Hint, "");

  const auto& cookies = list.Groups[1].Cookies;
  ASSERT_EQ(cookies.size(), 3u);
  EXPECT_TRUE(cookies[0].Granted);
  EXPECT_EQ(cookies[0].Mark, "");
  // b.com is in both Granted and RevokedCookies, and the revocation wins. c.com was declared but
  // not granted, which reads “Not allowed” and is not a revocation.
  EXPECT_TRUE(cookies[1].Revoked);
  EXPECT_FALSE(cookies[1].Granted);
  EXPECT_EQ(cookies[1].Mark, "Revoked");
  EXPECT_FALSE(cookies[2].Granted || cookies[2].Revoked);
  EXPECT_EQ(cookies[2].Mark, "Not allowed");
  EXPECT_NE(list.Groups[1].Hint, "");

  EXPECT_FALSE(list.Groups[2].Lines.at(0).Granted);
  EXPECT_TRUE(list.Groups[3].Lines.at(0).Granted);

  const auto& programs = list.Groups[4].Programs;
  ASSERT_EQ(programs.size(), 2u);
  EXPECT_TRUE(programs[0].Line.Granted);
  EXPECT_FALSE(programs[0].Line.Danger);
  EXPECT_EQ(programs[0].Program.SHA256, "ab");
  // A declared program the list lacks: only its name, and the shared-tool facts.
  EXPECT_FALSE(programs[1].Line.Granted);
  EXPECT_EQ(programs[1].Program.Name, "tool");
  EXPECT_TRUE(ProgramInfo(programs[1].Program).Shared);
}

TEST_F(PluginPage, ProgramFacts) {
  const std::string digest = "3f9c1e7a52b8d04c6e1f2a9b7d3c5e8f0a4b6c2d9e1f3a5b7c8d0e2f4a6b8c1d";
  ProgramFacts f = ProgramInfo({.Name = "yt-dlp", .Source = "https://github.com/yt-dlp/yt-dlp/releases", .SHA256 = digest});
  EXPECT_FALSE(f.Shared);
  EXPECT_EQ(f.Source, "From https://github.com/yt-dlp/yt-dlp/releases");
  EXPECT_EQ(f.Digest, digest);
  // The short form is the first 12 characters, an ellipsis and the last 8. A digest as short as
  // “abc” below is returned whole.
  EXPECT_EQ(f.ShortDigest, "3f9c1e7a52b8…4a6b8c1d");
  // With neither source nor digest the program is described as a shared tool. Optional puts its
  // own sentence before that one.
  f = ProgramInfo({.Name = "ffmpeg", .Optional = true});
  EXPECT_TRUE(f.Shared);
  EXPECT_EQ(f.SharedText, "Optional: the plugin works without it · A shared tool that comes with Wendloft");
  EXPECT_EQ(ProgramInfo({.Name = "ffmpeg"}).SharedText, "A shared tool that comes with Wendloft");
  f = ProgramInfo({.Name = "x", .SHA256 = "abc"});
  EXPECT_EQ(f.Source, "");
  EXPECT_EQ(f.ShortDigest, "abc");
}

TEST_F(PluginPage, CookieUseRows) {
  const base::Time now = base::Time{} + 1000h;
  auto uses = [&](int n) {
    std::vector<model::CookieUse> out;
    for (int i = 0; i < n; ++i) {
      out.push_back({.Time = now - std::chrono::minutes(i * 3), .Plugin = "ext.yt", .Domain = "youtube.com",
                     .Purpose = "fetch"});
    }
    return out;
  };
  // At most 8 rows are shown and the rest becomes a count: 9 uses give 8 rows and 1 more, 20 give
  // 8 and 12. Exactly 8 leaves nothing over, and the text is then empty rather than naming zero.
  struct Case {
    int uses;
    std::size_t rows;
    std::int64_t more;
    const char* moreText;
  } cases[] = {{0, 0, 0, ""}, {8, 8, 0, ""}, {9, 8, 1, "1 older records"}, {20, 8, 12, "12 older records"}};
  for (const auto& cs : cases) {
    const CookieUseList list = CookieUses(uses(cs.uses), now);
    EXPECT_EQ(list.Rows.size(), cs.rows) << cs.uses;
    EXPECT_EQ(list.More, cs.more) << cs.uses;
    EXPECT_EQ(list.MoreText, cs.moreText) << cs.uses;
  }

  // Purpose and Source are worded separately and joined; the last record has no Source, so its
  // line is the purpose alone. The part after the colon in Source ends up in the text, as
  // “import:chrome” gives “from Chrome”. The first record has a task, which becomes its tip.
  const std::vector<model::CookieUse> mixed = {
      {.Time = now - 3min, .Domain = "youtube.com", .Purpose = "exec", .Source = "task", .Task = "t7"},
      {.Time = now - 2h, .Domain = "bilibili.com", .Purpose = "fetch", .Source = "browser:default"},
      {.Time = now - 5h, .Domain = "bilibili.com", .Purpose = "import", .Source = "import:chrome"},
      {.Time = now - 26h, .Domain = "vimeo.com", .Purpose = "render"},
  };
  const CookieUseList list = CookieUses(mixed, now);
  ASSERT_EQ(list.Rows.size(), 4u);
  struct Row {
    const char* purpose;
    const char* ago;
    const char* tip;
  } want[] = {
      {"given to a program · the cookies the browser sent with the task", "3 min ago", "Task t7"},
      {"added to a request · the built-in browser’s sign-ins (Default)", "2 hr ago", ""},
      {"sign-in state imported from the browser · from Chrome", "5 hr ago", ""},
      {"given to a rendered page", "1 day ago", ""},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list.Rows[i].Purpose, want[i].purpose) << i;
    EXPECT_EQ(list.Rows[i].Ago, want[i].ago) << i;
    EXPECT_EQ(list.Rows[i].Tip, want[i].tip) << i;
  }
}

TEST_F(PluginPage, ReachVerdicts) {
  // The grant names the key of the setting, “server”, and not an address; the settings below all
  // use that key.
  model::Extension granted{.ID = "nas", .Granted = {.NetworkFrom = {"server"}}};
  model::Extension refused{.ID = "nas"};
  const model::ExtensionSetting saved{.Key = "server", .Value = "192.168.1.5:9091", .Network = true,
                                      .Reach = "192.168.1.5:9091"};
  // No Value is set, so the default is what the plugin reaches, and typing that same default
  // counts as unchanged.
  const model::ExtensionSetting fromDefault{.Key = "server", .Default = "nas.local:80", .Network = true,
                                            .Reach = "nas.local:80"};
  // Reach is empty, so there is no address to name, and the line asks for one even when “x” is
  // typed.
  const model::ExtensionSetting unset{.Key = "server", .Network = true};
  // Shared by the three refused cases: without the grant the answer is the same whether the text
  // is as saved, edited or empty.
  const std::string denied =
      "You did not allow this plugin to reach an address of your own when you installed it, so it cannot use this one.";
  struct Case {
    const char* what;
    const model::Extension* e;
    const model::ExtensionSetting* s;
    const char* typed;
    std::string text;
    const char* icon;
    Tone tone;
  } cases[] = {
      {"refused, as saved", &refused, &saved, "192.168.1.5:9091", denied, "Warning", Tone::kDanger},
      {"refused, edited", &refused, &saved, "10.0.0.1:80", denied, "Warning", Tone::kDanger},
      {"refused, empty", &refused, &unset, "", denied, "Warning", Tone::kDanger},
      {"allowed, as saved", &granted, &saved, "192.168.1.5:9091", "This lets the plugin reach 192.168.1.5:9091.", "Check",
       Tone::kSuccess},
      {"allowed, edited", &granted, &saved, "192.168.1.6:9091",
       "Saving a new address allows the plugin to reach that one, and takes 192.168.1.5:9091 back.", "Check",
       Tone::kMuted},
      {"allowed, the default as stored", &granted, &fromDefault, "nas.local:80", "This lets the plugin reach nas.local:80.",
       "Check", Tone::kSuccess},
      {"allowed, nothing reached", &granted, &unset, "x", "Enter an address to let the plugin reach it.", "Check",
       Tone::kMuted},
  };
  for (const auto& cs : cases) {
    const ReachVerdict v = ReachLine(*cs.e, *cs.s, cs.typed);
    EXPECT_EQ(v.Text, cs.text) << cs.what;
    EXPECT_EQ(v.Icon, cs.icon) << cs.what;
    EXPECT_EQ(v.Color, cs.tone) << cs.what;
  }
}

}  // namespace
}  // namespace wendloft::pages::plugins
