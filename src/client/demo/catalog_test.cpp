/*
 * Checks the demo catalogue through the client's public calls, and the free functions beneath it
 * directly. The client tests share a fixture that switches the global language to English and puts
 * the old one back, because catalogue texts are resolved at call time. They follow a plugin from
 * catalogue entry through preview and install to the installed record, counting change
 * notifications on the way. The last test builds small in-memory trees and needs no client.
 */
#include <gtest/gtest.h>

#include "client/demo/fixture_test.h"
#include "base/json_codec.h"
#include "client/demo/plugins.h"
#include "i18n/i18n.h"
#include "plugins/plugins.h"

namespace wendloft::demo {
namespace {

using Strings = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

// The demo client starts with this plugin installed at 0.9.0, so it serves as the update case
// throughout.
constexpr std::string_view kReleases = "official.github-releases";

// The base class is constructed before language_ is read and English is set, so records made in
// the base constructor carry texts in the earlier language. built() returns that language for
// comparing them.
class DemoCatalog : public DemoTest {
 protected:
  DemoCatalog() : language_(i18n::Language()) { i18n::SetLanguage("en"); }
  // The language is shared by the whole process, so leaving it changed would leak into tests that
  // run later.
  ~DemoCatalog() override { i18n::SetLanguage(language_); }

  // A failed call is recorded and gives an empty list, so the helpers built on this one can go on
  // without touching a missing value.
  std::vector<model::CatalogEntry> entries() {
    auto cat = c->Catalog(ctx, false);
    EXPECT_TRUE(cat.has_value());
    return cat ? cat->Entries.value_or(std::vector<model::CatalogEntry>{}) : std::vector<model::CatalogEntry>{};
  }
  // Returns a copy, because the list it searches is a temporary. A missing ID fails the test but
  // still yields an empty entry.
  model::CatalogEntry entry(std::string_view id) {
    for (auto& e : entries())
      if (e.ID == id) return e;
    ADD_FAILURE() << id << " is not in the catalogue";
    return {};
  }
  model::Extension plugin(std::string_view id) {
    for (const auto& e : c->Extensions())
      if (e.ID == id) return e;
    ADD_FAILURE() << id << " is not installed";
    return {};
  }
  // The static empty manifest gives the reference something to point to when the lookup fails.
  const manifest::Manifest& releases() {
    const auto* m = officialManifest(kReleases);
    EXPECT_NE(m, nullptr);
    static const manifest::Manifest none;
    return m != nullptr ? *m : none;
  }

 // The language the client was made in.
  const std::string& built() const { return language_; }

 private:
  std::string language_;
};

TEST_F(DemoCatalog, EveryOfficialPluginButTheShippedOne) {
  auto all = entries();
  Strings ids;
  for (const auto& e : all) ids.push_back(e.ID);
  // The order comes from the sort by ID when the repository is built.
  EXPECT_TRUE(std::ranges::is_sorted(ids)) << ::testing::PrintToString(ids);
  EXPECT_EQ(std::ranges::count(ids, "official.yt-dlp"), 0);
  // Every embedded tree loads: only the shipped plugin is missing.
  EXPECT_EQ(all.size() + 1, plugins::Repository().size());
  // Equal sizes show that no built-in manifest was dropped on loading.
  EXPECT_EQ(repository().size(), plugins::Repository().size());
  const auto categories = plugins::Categories();
  for (const auto& e : all) {
    SCOPED_TRACE(e.ID);
    // Spelled out in plain numbers, so a change to the size constants fails here. The 24
    // characters of "official.github-releases" give 24 * 211 + 6144 = 11208.
    EXPECT_EQ(e.Size, static_cast<std::int64_t>(e.ID.size()) * 211 + 6144);
    EXPECT_FALSE(e.Name.empty());
    EXPECT_NE(e.Icon.find("<svg"), std::string::npos);
    EXPECT_EQ(e.Category, categories.at(e.ID));
    EXPECT_FALSE(e.Incompatible);
    // "official.yt-dlp" is installed as well, but it has no entry in the catalogue.
    EXPECT_EQ(e.Installed, e.ID == kReleases);
  }

  auto aria2 = entry("official.aria2");
  EXPECT_EQ(aria2.Size, 9'098);
  EXPECT_EQ(aria2.Category, "remote");
  EXPECT_EQ(aria2.Author, "Wendloft");
  EXPECT_EQ(aria2.Kind, "script");
  EXPECT_EQ(aria2.Declared.NetworkFrom, (Strings{"address"}));
  auto rel = entry(kReleases);
  EXPECT_EQ(rel.Name, "GitHub releases");
  EXPECT_EQ(rel.Handlers, (Strings{"Latest release", "Tagged release", "Repository"}));
}

TEST_F(DemoCatalog, TextsInTheCurrentLanguage) {
  // The client exists already, so the Chinese texts below show that the catalogue, the preview and
  // the install each read the language when called.
  i18n::SetLanguage("zh-CN");
  auto rel = entry(kReleases);
  EXPECT_EQ(rel.Name, "GitHub 发行版");
  EXPECT_EQ(rel.Handlers.at(0), "最新发行版");
  auto p = c->PreviewExtensionFrom(ctx, {.ID = "official.aria2"});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Description, "通过 JSON-RPC 把下载交给 aria2。");
  auto put = c->InstallExtensionFrom(ctx, {.ID = std::string(kReleases)}, {});
  ASSERT_TRUE(put.has_value());
  EXPECT_EQ(put->Name, "GitHub 发行版");
  // Index 2 is the third handler in the manifest's order, "Repository" in English.
  EXPECT_EQ(put->Handlers.at(2).Name, "仓库");
}

TEST_F(DemoCatalog, Categories) {
  // The last three rows are categories the program does not know: a foreign word, empty text, and
  // a known name in the wrong case. All must become "other", as must "x.none", which has no row.
  const std::map<std::string, std::string> table{
      {"x.a", "media"}, {"x.b", "software"}, {"x.c", "files"}, {"x.d", "remote"}, {"x.e", "other"}, {"x.f", "games"},
      {"x.g", ""},      {"x.h", "Media"}};
  struct Case {
    std::string id, want;
  } cases[] = {{"x.a", "media"}, {"x.b", "software"}, {"x.c", "files"}, {"x.d", "remote"}, {"x.e", "other"},
               {"x.f", "other"}, {"x.g", "other"},    {"x.h", "other"}, {"x.none", "other"}};
  for (const auto& cs : cases) EXPECT_EQ(categoryOf(table, cs.id), cs.want) << cs.id;
  // This overload reads the built-in table instead of the one above.
  EXPECT_EQ(categoryOf("official.nothing"), "other");
  EXPECT_EQ(categoryOf("official.podcast"), "media");
}

TEST_F(DemoCatalog, CheckedAt) {
  const auto start = clock.Now();
  // A new client claims its last check was three hours ago.
  EXPECT_EQ(c->Catalog(ctx, false)->CheckedAt, start - std::chrono::hours(3));
  clock.Advance(std::chrono::minutes(7));
  auto checked = c->Catalog(ctx, true);
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(checked->CheckedAt, clock.Now());
  EXPECT_FALSE(checked->Error.has_value());
  clock.Advance(std::chrono::minutes(7));
  auto later = c->Catalog(ctx, false);
  // The clock now stands at start plus 14 minutes, but the time of the forced check at 7 minutes
  // is kept.
  EXPECT_EQ(later->CheckedAt, start + std::chrono::minutes(7));
  // A check changes nothing of what the catalogue holds.
  EXPECT_EQ(base::EncodeJSON(*later->Entries), base::EncodeJSON(*checked->Entries));
}

TEST_F(DemoCatalog, OutdatedOfficialPlugin) {
  const auto& m = releases();
  // Must stop the test when it fails, since pop_back and back() below need at least one entry.
  ASSERT_FALSE(m.Permissions.Network.empty());
  auto installed = plugin(kReleases);
  EXPECT_EQ(installed.Version, "0.9.0");
  EXPECT_EQ(installed.UpdateAvailable, m.Version);
  EXPECT_EQ(installed.Source, "official");
  EXPECT_EQ(installed.Fingerprint, kOfficialFingerprint);
  // Holds because the clock has not moved since the client was made.
  EXPECT_EQ(installed.InstalledAt, clock.Now() - std::chrono::days(12));
  EXPECT_EQ(installed.Handlers.at(0).ID, "official.github-releases/latest");
  // Its texts are those of the language the client was made in.
  EXPECT_EQ(installed.Handlers.at(0).Name, m.Text(built(), "handlers.latest.name"));
  EXPECT_EQ(installed.Name, m.Text(built(), "name"));
  // Repeats what demoOfficialUpdate does: everything declared except the last network entry.
  Strings lacking = m.Permissions.Network;
  lacking.pop_back();
  EXPECT_EQ(installed.Granted.Network, lacking);
  EXPECT_EQ(installed.Declared.Network, m.Permissions.Network);
  auto before = entry(kReleases);
  EXPECT_TRUE(before.Update);
  EXPECT_EQ(before.InstalledVersion, "0.9.0");

  // The update asks only for what the installed plugin was not granted.
  auto p = c->PreviewExtensionFrom(ctx, {.ID = std::string(kReleases)});
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->Update);
  EXPECT_EQ(p->InstalledVersion, "0.9.0");
  EXPECT_EQ(p->Version, m.Version);
  // Declared minus granted leaves just the entry that was held back.
  EXPECT_EQ(p->Ask.Network, Strings{m.Permissions.Network.back()});
  EXPECT_TRUE(p->Ask.Cookies.empty());
  EXPECT_TRUE(p->Ask.Exec.empty());
  EXPECT_FALSE(p->Ask.Browser);
  EXPECT_EQ(p->Declared.Network, m.Permissions.Network);

  // Compared before and after the install, to show that an update replaces the record where it
  // stands instead of appending it.
  const auto order = [&] {
    Strings ids;
    for (const auto& e : c->Extensions()) ids.push_back(e.ID);
    return ids;
  };
  const auto was = order();
  // Reset here so that the count below covers this one install.
  told = 0;
  // Granting all that is declared closes the gap, which the check of the stored grant below relies
  // on.
  auto put = c->InstallExtensionFrom(ctx, {.ID = std::string(kReleases)}, p->Declared);
  ASSERT_TRUE(put.has_value());
  EXPECT_EQ(told, 1);
  EXPECT_EQ(put->Version, m.Version);
  EXPECT_EQ(put->PreviousVersion, "0.9.0");
  EXPECT_EQ(put->UpdateAvailable, "");
  EXPECT_EQ(put->InstalledAt, clock.Now());
  EXPECT_EQ(order(), was);  // in its place
  EXPECT_EQ(plugin(kReleases).UpdateAvailable, "");
  EXPECT_EQ(plugin(kReleases).Granted.Network, m.Permissions.Network);
  auto after = entry(kReleases);
  EXPECT_FALSE(after.Update);
  EXPECT_EQ(after.InstalledVersion, m.Version);
  // Rolled back, the update shows again.
  ASSERT_TRUE(c->RollbackExtension(kReleases).has_value());
  // The rollback brings the old version back, and the offer is worked out again from it.
  EXPECT_EQ(plugin(kReleases).UpdateAvailable, m.Version);
  EXPECT_TRUE(entry(kReleases).Update);
}

TEST_F(DemoCatalog, FirstInstallFromTheCatalogue) {
  auto p = c->PreviewExtensionFrom(ctx, {.ID = "official.aria2"});
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->Update);
  EXPECT_EQ(p->Source, "official");
  EXPECT_EQ(p->Badge, "official");
  EXPECT_EQ(p->Fingerprint, kOfficialFingerprint);
  // Nothing is granted yet, so the two must be equal. Comparing the JSON covers all encoded
  // permissions at once.
  EXPECT_EQ(model::ToJSON(p->Ask), model::ToJSON(p->Declared));
  EXPECT_EQ(p->Ask.NetworkFrom, (Strings{"address"}));
  EXPECT_NE(p->Icon.find("<svg"), std::string::npos);

  // Installing with nothing granted still succeeds; the record simply holds no permissions.
  auto put = c->InstallExtensionFrom(ctx, {.ID = "official.aria2"}, {});
  ASSERT_TRUE(put.has_value());
  EXPECT_EQ(put->PreviousVersion, "");
  EXPECT_TRUE(put->Granted.Empty());
  EXPECT_TRUE(put->Settings.empty());
  // A plugin that was not there before goes to the end of the list.
  EXPECT_EQ(c->Extensions().back().ID, "official.aria2");
  auto e = entry("official.aria2");
  EXPECT_TRUE(e.Installed);
  // Installed from the same manifest the catalogue reads, so the two versions are equal.
  EXPECT_FALSE(e.Update);
  // Previewed again it is an update that asks for what it was not granted: everything.
  auto again = c->PreviewExtensionFrom(ctx, {.ID = "official.aria2"});
  EXPECT_TRUE(again->Update);
  EXPECT_EQ(again->Ask.NetworkFrom, (Strings{"address"}));
}

TEST_F(DemoCatalog, UnknownCatalogueIDs) {
  // The shipped plugin, an ID that does not exist and an empty one are all answered alike.
  for (std::string id : {"official.yt-dlp", "official.nope", ""}) {
    SCOPED_TRACE(id);
    told = 0;
    auto p = c->PreviewExtensionFrom(ctx, {.ID = id});
    EXPECT_EQ(model::CodeOf(errOf(p)), "ext.catalog_unknown");
    // The error carries the ID exactly as asked for, even when it is empty.
    EXPECT_EQ(param(errOf(p), "ID"), id);
    auto i = c->InstallExtensionFrom(ctx, {.ID = id}, {});
    EXPECT_EQ(model::CodeOf(errOf(i)), "ext.catalog_unknown");
    EXPECT_EQ(told, 0);
  }
  // Six is the number a new client starts with, so the refused installs added nothing.
  EXPECT_EQ(c->Extensions().size(), 6u);
  EXPECT_EQ(plugin("official.yt-dlp").Version, "1.0.0");
}

TEST_F(DemoCatalog, PackageLinks) {
  // The scheme may be in capitals, but both slashes are needed, and a leading space is not
  // trimmed, so the last two links are refused.
  struct Case {
    std::string url;
    bool https;
  } cases[] = {
      {"https://plugins.example.com/pages.wendext", true},
      {"HTTPS://Plugins.Example.com/pages.wendext", true},
      {"http://plugins.example.com/pages.wendext", false},
      {"ftp://plugins.example.com/pages.wendext", false},
      {"https:/plugins.example.com", false},
      {" https://plugins.example.com", false},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.url);
    // A client of its own for each link. A package installed by an earlier case would otherwise
    // turn the next preview into an update.
    auto fresh = New(clock, 42);
    int calls = 0;
    auto cancel = fresh->Subscribe([&] { ++calls; });
    // The catalogue ID beside a link is not looked at.
    const model::ExtensionSource source{.ID = "official.nope", .URL = cs.url};
    auto p = fresh->PreviewExtensionFrom(ctx, source);
    auto i = fresh->InstallExtensionFrom(ctx, source, {.Network = {"*"}});
    if (!cs.https) {
      EXPECT_EQ(model::CodeOf(errOf(p)), "ext.bad_package");
      EXPECT_EQ(param(errOf(p), "Detail"), "packages are downloaded over https only");
      EXPECT_EQ(model::CodeOf(errOf(i)), "ext.bad_package");
      EXPECT_EQ(calls, 0);
      EXPECT_EQ(fresh->Extensions().size(), 6u);
    } else {
      ASSERT_TRUE(p.has_value());
      EXPECT_EQ(p->ID, "ext.pages");
      EXPECT_FALSE(p->Update);
      ASSERT_TRUE(i.has_value());
      EXPECT_EQ(i->ID, "ext.pages");
      EXPECT_EQ(i->Granted.Network, (Strings{"*"}));
      // One call for the pair: the install notifies, the preview does not.
      EXPECT_EQ(calls, 1);
    }
    // The callback refers to the local counter, so the subscription ends before the counter goes
    // out of scope.
    cancel();
  }
}

TEST_F(DemoCatalog, OnlyOfficialRecordsAreOfferedUpdates) {
  // A community plugin that happens to carry an official ID is never offered the official build.
  c->AddPlugin({.ID = "official.pypi", .Version = "0.0.1", .Source = "community"});
  EXPECT_EQ(plugin("official.pypi").UpdateAvailable, "");
  // The same record with an official source is offered the update, so the source alone makes the
  // difference.
  EXPECT_EQ(updateOf({.ID = "official.pypi", .Version = "0.0.1", .Source = "official"}),
            officialManifest("official.pypi")->Version);
  // An installed version above the manifest's is not offered a step back.
  EXPECT_EQ(updateOf({.ID = "official.pypi", .Version = "99.0.0", .Source = "official"}), "");
  EXPECT_EQ(updateOf({.ID = "official.pypi", .Version = "not a version", .Source = "official"}), "");
  // A leading "v" is accepted by the comparison, unlike the text in the case before.
  EXPECT_EQ(updateOf({.ID = "official.pypi", .Version = "v0.0.1", .Source = "official"}),
            officialManifest("official.pypi")->Version);
  // Bundled rules out the update even though the ID is a real official one.
  EXPECT_EQ(updateOf({.ID = "official.yt-dlp", .Version = "0.0.1", .Source = "official", .Bundled = true}), "");
  EXPECT_EQ(updateOf({.ID = "official.gone", .Version = "0.0.1", .Source = "official"}), "");
}

// Each case puts a different manifest into the same small tree and lists the files of the copy.
// "not JSON" lacks its closing brace, and its result shows that no entry is added then.
TEST(DemoRepository, WithEntriesAddsTheFilesTheManifestNames) {
  struct Case {
    std::string what, manifest;
    Strings want;  // the files of the result
  } cases[] = {
      {"main", R"({"id": "x", "main": "main.ts"})", {"icon.svg", "locales/en.json", "main.ts", "manifest.json"}},
      {"keys in any case", R"({"MAIN": "src/m.js", "Rules": "r.yaml"})",
       {"icon.svg", "locales/en.json", "manifest.json", "r.yaml", "src/m.js"}},
      {"an empty name", R"({"main": ""})", {"icon.svg", "locales/en.json", "manifest.json"}},
      {"a name that is no text", R"({"main": 4})", {"icon.svg", "locales/en.json", "manifest.json"}},
      {"not JSON", R"({"main": "main.ts")", {"icon.svg", "locales/en.json", "manifest.json"}},
      {"replaces a file", R"({"rules": "icon.svg"})", {"icon.svg", "locales/en.json", "manifest.json"}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    base::MapTree tree(Files{{"manifest.json", cs.manifest}, {"icon.svg", "<svg/>"}, {"locales/en.json", "{}"}});
    auto copy = withEntries(tree);
    Strings files;
    (void)base::WalkTree(*copy, ".", [&](const std::string& path, const base::TreeEntry& e) {
      if (!e.Dir) files.push_back(path);
      return base::Error{};
    });
    // The vectors are compared element by element, so the wanted lists must be in the order of the
    // walk, sorted by path.
    EXPECT_EQ(files, cs.want);
    EXPECT_EQ(copy->Read("locales/en.json", 100).value_or("?"), "{}");
    EXPECT_EQ(copy->Read("manifest.json", 100).value_or("?"), cs.manifest);
  }
  base::MapTree named(Files{{"manifest.json", R"({"rules": "icon.svg"})"}, {"icon.svg", "<svg/>"}});
  // The list of names cannot show a replaced file, so its bytes are checked here: the named file
  // is now empty.
  EXPECT_EQ(withEntries(named)->Read("icon.svg", 100).value_or("?"), "");
  // A tree without a manifest is copied as it stands.
  base::MapTree bare(Files{{"a/b.txt", "b"}});
  EXPECT_EQ(withEntries(bare)->Read("a/b.txt", 100).value_or("?"), "b");
}

}  // namespace
}  // namespace wendloft::demo
