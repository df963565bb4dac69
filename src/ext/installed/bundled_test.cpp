/*
 * Runs SyncBundled against a real store in a temporary folder and checks which release ends up
 * installed. The shipped plugin serves as the base: its files are used as they are, with another
 * version written into the manifest, or copied to disk with extra files. Releases from packages
 * are signed with a key the store trusts as official, so the tests can set a packaged release
 * against a shipped one. Results are read through the store, from state.json and from the folders
 * on disk.
 */
#include <sys/stat.h>

#include <filesystem>

#include "ext/installed/installed.h"
#include "ext/pkg/test_support.h"
#include "logx/capture.h"
#include "model/error.h"
#include "plugins/plugins.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace wendloft::installed {
namespace {

namespace fs = std::filesystem;
using Trees = std::vector<std::shared_ptr<const base::FileTree>>;

// Lists folders as well as files, relative to dir. The result is sorted because directory
// iteration has no fixed order, and a missing dir gives an empty list instead of an exception.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The shipped files with another version.
std::map<std::string, std::string> ShippedAt(std::string_view version) {
  auto files = bundleFiles(*plugins::Bundled()[0]);
  EXPECT_TRUE(files.has_value());
  std::string& m = (*files)["manifest.json"];
  // Looks for the version with its quotes, 7 bytes in all, so the shipped manifest must say
  // exactly "1.0.3"; raising its version means changing this text and the expectations below.
  size_t at = m.find("\"1.0.3\"");
  EXPECT_NE(at, std::string::npos);
  m.replace(at, 7, "\"" + std::string(version) + "\"");
  return *files;
}

std::shared_ptr<const base::FileTree> Tree(std::map<std::string, std::string> files) {
  return std::make_shared<base::MapTree>(std::move(files));
}

// Holds what the stores of one test share: the folder, the clock and the official key. A test may
// point root elsewhere before calling open, which reads it at that moment.
class SyncTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  // Built from tmp, so tmp has to be declared first.
  fs::path root = tmp.Join("extensions");
  testing::FakeClock clock;
  pkg::Signer official = pkg::test::NewSigner("official");

  // Trusts only the fixture's own key as official. On failure it records the error and returns
  // null.
  std::unique_ptr<Store> open() {
    auto s = Open(root.string(), Options{.AppVersion = "1.0.0", .Trust = {.Official = {pkg::test::PublicOf(official)}},
                                         .Now = &clock});
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().Text());
    return s ? std::move(*s) : nullptr;
  }

  // Installs the shipped files at a version from a package signed with the official key.
  void InstallPackage(Store& s, std::string_view version) {
    auto bytes = pkg::Build(ShippedAt(version), &official);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().Text();
    auto p = pkg::OpenBytes(*bytes);
    ASSERT_TRUE(p.has_value());
    // Grants no permissions, which install accepts because nothing exceeds what the plugin
    // declares.
    auto r = s.Install(*p, {}, {});
    ASSERT_TRUE(r.has_value()) << r.error().Text();
  }

  std::string State() { return testing::ReadFile(root / "state.json").value_or("<missing>"); }
};

TEST_F(SyncTest, FirstAndSecondStart) {
  auto s = open();
  auto [ids, err] = s->SyncBundled(plugins::Bundled());
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(ids, std::vector<std::string>{"official.yt-dlp"});
  auto p = s->Get("official.yt-dlp");
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->Enabled);
  EXPECT_EQ(p->Current.Version, "1.0.3");
  EXPECT_EQ(p->Current.Source, "official");
  EXPECT_EQ(p->Current.Badge, "official");
  EXPECT_TRUE(p->Current.Bundled);
  // A shipped release has no signer, so the author stays empty, and state.json below leaves the
  // field out altogether.
  EXPECT_EQ(p->Current.Author, "");
  EXPECT_FALSE(p->Previous.has_value());
  auto m = s->Manifest("official.yt-dlp");
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  // Nobody is asked about a shipped plugin: the grants equal the declared permissions.
  EXPECT_EQ(p->Current.Granted.Network, m->Permissions.Network);
  EXPECT_EQ(p->Current.Granted.Cookies, m->Permissions.Cookies);
  EXPECT_EQ(p->Current.Granted.Exec, m->Permissions.Exec);
  const std::string state = State();
  EXPECT_EQ(state.find("\"author\""), std::string::npos);
  EXPECT_NE(state.find("\"bundled\": true"), std::string::npos);
  EXPECT_FALSE(fs::exists(root / "official.yt-dlp/1.0.3/SIGNATURE"));
  EXPECT_TRUE(fs::exists(root / "official.yt-dlp/1.0.3/main.ts"));
  // A shipped release can be switched off, not rolled back or removed.
  EXPECT_EQ(model::CodeOf(s->Uninstall("official.yt-dlp")), "ext.bundled");

  // Closes the first store before another opens the same folder. The clock then moves on an hour,
  // so that a needless reinstall would write a new install time and show up in the comparison of
  // state.json.
  s.reset();
  clock.Advance(std::chrono::hours(1));
  auto again = open();
  auto [ids2, err2] = again->SyncBundled(plugins::Bundled());
  EXPECT_TRUE(err2.ok());
  EXPECT_TRUE(ids2.empty());
  EXPECT_EQ(State(), state);
}

TEST_F(SyncTest, VersionsAgainstWhatIsInstalled) {
  {
    // A newer release from a package stays.
    testing::TempDir dir;
    // Every block gets a fresh folder, so no release carries over from the block before. The
    // folder is declared ahead of the store and so outlives it.
    root = dir.Path() / "ext";
    auto s = open();
    InstallPackage(*s, "1.0.4");
    auto [ids, err] = s->SyncBundled(plugins::Bundled());
    EXPECT_TRUE(err.ok()) << err.Text();
    // 1.0.3 is older than 1.0.4 and the installed release is not bundled, so syncOne changes
    // nothing and reports no ID.
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(s->Get("official.yt-dlp")->Current.Version, "1.0.4");
    EXPECT_FALSE(s->Get("official.yt-dlp")->Current.Bundled);
  }
  {
    // A newer shipped release goes back to the program's own.
    testing::TempDir dir;
    root = dir.Path() / "ext";
    auto s = open();
    // Plays a program that shipped 1.0.4; the next sync is then a program that ships 1.0.3.
    auto [first, ferr] = s->SyncBundled({Tree(ShippedAt("1.0.4"))});
    ASSERT_TRUE(ferr.ok()) << ferr.Text();
    ASSERT_EQ(first, std::vector<std::string>{"official.yt-dlp"});
    auto [ids, err] = s->SyncBundled(plugins::Bundled());
    EXPECT_TRUE(err.ok()) << err.Text();
    EXPECT_EQ(ids, std::vector<std::string>{"official.yt-dlp"});
    auto p = s->Get("official.yt-dlp");
    EXPECT_EQ(p->Current.Version, "1.0.3");
    ASSERT_TRUE(p->Previous.has_value());
    EXPECT_EQ(p->Previous->Version, "1.0.4");
    // The replaced release keeps its own bundled mark when it becomes the previous one.
    EXPECT_TRUE(p->Previous->Bundled);
  }
  {
    // An older release from a package is replaced; the switch stays as it was.
    testing::TempDir dir;
    root = dir.Path() / "ext";
    auto s = open();
    InstallPackage(*s, "1.0.2");
    // Switched off before the sync, to show that replacing a release does not switch the plugin on
    // again.
    ASSERT_TRUE(s->SetEnabled("official.yt-dlp", false).ok());
    auto [ids, err] = s->SyncBundled(plugins::Bundled());
    EXPECT_TRUE(err.ok()) << err.Text();
    EXPECT_EQ(ids, std::vector<std::string>{"official.yt-dlp"});
    auto p = s->Get("official.yt-dlp");
    EXPECT_EQ(p->Current.Version, "1.0.3");
    EXPECT_EQ(p->Previous->Version, "1.0.2");
    EXPECT_EQ(p->Previous->Source, "official");
    // The replaced release came from a signed package, so unlike a shipped one it names an author.
    EXPECT_FALSE(p->Previous->Author.empty());
    EXPECT_FALSE(p->Enabled);
    // The folder of the replaced release is still on disk; it sorts ahead of everything under
    // 1.0.3.
    EXPECT_EQ(Names(root / "official.yt-dlp").front(), "1.0.2");
  }
}

TEST_F(SyncTest, FolderTreesSkipDevelopmentFilesAndLinks) {
  auto shipped = bundleFiles(*plugins::Bundled()[0]);
  ASSERT_TRUE(shipped.has_value());
  for (const auto& [name, data] : *shipped) tmp.WriteFile("src/" + name, data);
  // From here on come the entries that must not be packed: test data, Finder files at two depths,
  // a package.json, a packed plugin and a link.
  tmp.WriteFile("src/testdata/case.json", "{}");
  tmp.WriteFile("src/.DS_Store", "junk");
  tmp.WriteFile("src/locales/.DS_Store", "junk");
  tmp.WriteFile("src/package.json", "{}");
  tmp.WriteFile("src/old.wendext", "PK");
  // The target is relative, so the link resolves to the main.ts beside it; it must be left out
  // although what it points to is an ordinary file.
  fs::create_symlink("main.ts", tmp.Join("src/link.ts"));
  auto files = bundleFiles(base::DirTree(tmp.Join("src").string()));
  ASSERT_TRUE(files.has_value()) << files.error().Text();
  std::vector<std::string> names;
  for (const auto& [n, _] : *files) names.push_back(n);
  // Only file paths appear, in the map's sorted order; the installed folder checked below also
  // lists "locales" itself.
  EXPECT_EQ(names, (std::vector<std::string>{"icon.svg", "locales/en.json", "locales/zh-CN.json", "main.ts",
                                             "manifest.json"}));

  auto s = open();
  auto [ids, err] = s->SyncBundled({std::make_shared<base::DirTree>(tmp.Join("src").string())});
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(Names(root / "official.yt-dlp/1.0.3"),
            (std::vector<std::string>{"icon.svg", "locales", "locales/en.json", "locales/zh-CN.json", "main.ts",
                                      "manifest.json"}));
}

TEST_F(SyncTest, FailuresAreLoggedAndJoined) {
  // Must exist before the sync, since the failures go to the default logger.
  logx::CaptureDefault logs;
  auto s = open();
  auto broken = ShippedAt("1.0.3");
  // Inserts right after the opening brace, so the manifest has to begin with it.
  broken["manifest.json"].insert(1, "\"minAppVersion\": \"9.0.0\", ");
  // The two failing trees come first, to show that the good one after them is still installed.
  auto [ids, err] = s->SyncBundled({Tree({}), Tree(broken), plugins::Bundled()[0]});
  EXPECT_EQ(ids, std::vector<std::string>{"official.yt-dlp"});
  ASSERT_FALSE(err.ok());
  // Failures are joined in the order of the trees, one per line.
  EXPECT_EQ(err.Text(), "bundled plugin: no files\nbundled plugin official.yt-dlp needs app 9.0.0, this is \"1.0.0\"");
  std::string text = logs.Text();
  size_t first = text.find("installing a plugin that comes with the app");
  // A second search starts one byte past the first hit, which proves that both failures were
  // logged and not just one.
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("installing a plugin that comes with the app", first + 1), std::string::npos) << text;
  EXPECT_NE(text.find("err="), std::string::npos) << text;
  EXPECT_NE(text.find("bundled plugin: no files"), std::string::npos) << text;

  struct {
    std::string name;
    std::map<std::string, std::string> files;
    std::string error;
  } cases[] = {
      {"a file the package refuses", {{"manifest.json", "{}"}, {"CON.txt", "x"}},
       "bundled plugin: the package would not open: ext.bad_package: an entry's path is not allowed (reserved name): "
       "\"CON.txt\""},
      {"a manifest that does not load", {{"manifest.json", "{}"}}, "bundled plugin: "},
  };
  for (const auto& c : cases) {
    auto [none, e] = s->SyncBundled({Tree(c.files)});
    EXPECT_TRUE(none.empty()) << c.name;
    // Compares only the beginning, because the rest of a manifest error is worded by the loader.
    EXPECT_TRUE(e.Text().starts_with(c.error)) << c.name << ": " << e.Text();
  }
}

TEST_F(SyncTest, BundleIDs) {
  // Of these seven only two give an ID. The others have no id, no manifest, text that is not JSON,
  // a number or an empty string; the third has two spellings of the key, and the later one counts.
  Trees trees = {plugins::Bundled()[0], Tree({{"manifest.json", R"({"name": "no id"})"}}),
                 Tree({{"manifest.json", R"({"ID": "acme.one", "id": "acme.two"})"}}), Tree({}),
                 Tree({{"manifest.json", "not json"}}), Tree({{"manifest.json", R"({"id": 5})"}}),
                 Tree({{"manifest.json", R"({"id": ""})"}})};
  EXPECT_EQ(BundleIDs(trees), (std::vector<std::string>{"official.yt-dlp", "acme.two"}));
}

}  // namespace
}  // namespace wendloft::installed
