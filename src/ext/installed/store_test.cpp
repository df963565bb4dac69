/*
 * Runs the plugin store against real folders in a temporary directory, with a fake clock and
 * freshly made signing keys. Most tests prepare the disk by hand or through Install, call the
 * store, and then check both what it answers and what lies on disk: names, modes and the exact
 * state text. Packages are built and signed in memory by the fixture. Tests of repair write the
 * state file before the store is opened, because Open is where damage is noticed. The last test
 * runs readers in threads beside a series of updates.
 */
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/file.h"
#include "ext/installed/installed.h"
#include "ext/pkg/test_support.h"
#include "model/error.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace wendloft::installed {
namespace {

namespace fs = std::filesystem;
using pkg::test::PluginFiles;

// A file that cannot be read gives a marker text, so a comparison fails with a readable message.
std::string Slurp(const fs::path& p) { return testing::ReadFile(p).value_or("<missing>"); }

// The permission bits without the file type. A path that does not exist gives 0, and lstat reports
// on a link itself rather than its target.
unsigned Mode(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sorted, because a directory is listed in no fixed order. A folder that cannot be listed gives an
// empty list, so comparing with an empty list does not prove that the folder exists.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string Code(const base::Error& err) { return model::CodeOf(err); }

// The two markers tell an error that carries no code from a coded one that lacks this parameter.
std::string Param(const base::Error& err, std::string_view name) {
  auto e = model::ErrorOf(err);
  if (!e) return "<uncoded: " + err.Text() + ">";
  auto it = e->Params.find(name);
  return it == e->Params.end() ? "<none>" : it->second.Text();
}

// Declares the program and the setting that permissions may name.
constexpr std::string_view kExtra =
    R"(, "requires": ["ffmpeg"], "settings": [{"key": "address", "type": "url", "label": "Address"}])";

// Gives each test its own root folder, clock and keys. The root is not created here, so Open has
// to make it unless a test writes files below it first.
class StoreTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path root = tmp.Join("extensions");
  // A fraction with nine different digits shows whether a time goes through the state file without
  // losing nanoseconds.
  testing::FakeClock clock{testing::FakeClock::kStart + std::chrono::nanoseconds(123456789)};
  pkg::Signer official = pkg::test::NewSigner("official");
  // Two different keys that options() both lists as official, for an update signed with another
  // key of the same standing.
  pkg::Signer official2 = pkg::test::NewSigner("official");
  pkg::Signer reviewed = pkg::test::NewSigner("reviewed");
  pkg::Signer author = pkg::test::NewSigner("author");
  pkg::Signer author2 = pkg::test::NewSigner("author");

  // The two author keys are in neither trust list, which makes their packages community ones. The
  // clock is passed by address and stays owned by the fixture, so a store must not outlive the
  // test.
  Options options() {
    return Options{.AppVersion = "1.2.0",
                   .Trust = {.Official = {pkg::test::PublicOf(official), pkg::test::PublicOf(official2)},
                             .Reviewed = {pkg::test::PublicOf(reviewed)}},
                   .Now = &clock};
  }

  std::unique_ptr<Store> open() {
    auto s = Open(root.string(), options());
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().Text());
    // EXPECT does not end the test, so a failed opening comes back as null and the caller has to
    // check it.
    return s ? std::move(*s) : nullptr;
  }

  // Builds the archive and opens it again, so the store gets a package that has been through the
  // real format. After a failure value_or hands on an empty value instead of reading a result that
  // holds none.
  static pkg::Package Package(const pkg::test::Files& files, const pkg::Signer* signer) {
    auto bytes = pkg::Build(files, signer);
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().Text());
    auto p = pkg::OpenBytes(bytes.value_or(""));
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().Text());
    return p.value_or(pkg::Package());
  }

  static pkg::Package Package(std::string_view id, std::string_view version, const pkg::Signer* signer,
                              std::string_view permissions = "{}") {
    // The extra manifest text goes into each package made here, so permissions may name ffmpeg and
    // the address setting without being refused as undeclared.
    return Package(PluginFiles(id, version, permissions, kExtra), signer);
  }

  // A release folder with a manifest, as an install leaves it.
  void Release(std::string_view id, std::string_view version) {
    tmp.WriteFile(std::string("extensions/") + std::string(id) + "/" + std::string(version) + "/manifest.json",
                  PluginFiles(id, version).at("manifest.json"));
    tmp.WriteFile(std::string("extensions/") + std::string(id) + "/" + std::string(version) + "/main.js", "x");
  }

  // An enabled community entry that does not create any folder. Open drops it unless Release has
  // made the matching version folder.
  static Plugin Entry(std::string id, std::string version, std::optional<std::string> previous = std::nullopt) {
    Plugin p{.ID = std::move(id), .Enabled = true};
    p.Current = installed::Release{.Version = std::move(version), .Source = "community", .Badge = "community"};
    if (previous) p.Previous = installed::Release{.Version = *previous, .Source = "community", .Badge = "community"};
    return p;
  }

  // Skips the store's own checks, so it can also write entries that Open has to refuse or repair.
  void WriteState(const std::vector<Plugin>& plugins) {
    tmp.WriteFile("extensions/state.json", encodeState(1, plugins));
  }
};

TEST_F(StoreTest, EmptyRootWritesNoState) {
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->List().empty());
  // Nothing was damaged or dropped, so Open had no reason to write.
  EXPECT_FALSE(fs::exists(root / "state.json"));
  EXPECT_EQ(Mode(root), 0700u);
  EXPECT_EQ(Code(s->Get("acme.tool").error()), "ext.not_found");
  EXPECT_EQ(Param(s->Dir("acme.tool").error(), "ID"), "acme.tool");
  EXPECT_EQ(Code(s->SetEnabled("acme.tool", false)), "ext.not_found");
  EXPECT_EQ(Code(s->Uninstall("acme.tool")), "ext.not_found");
  EXPECT_EQ(Code(s->Manifest("acme.tool").error()), "ext.not_found");
}

// Follows a damaged state through two openings. The first keeps the bad text under another name
// and starts empty, and the second is the one that cleans up.
TEST_F(StoreTest, StateThatIsNotJSONIsSetAside) {
  Release("acme.tool", "1.0.0");
  tmp.WriteFile("extensions/state.json", "not json");
  {
    auto s = open();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->List().empty());
  }
  EXPECT_EQ(Slurp(root / "state.json.bad"), "not json");
  EXPECT_EQ(Slurp(root / "state.json"), "{\n  \"version\": 1,\n  \"plugins\": null\n}");
  EXPECT_EQ(Mode(root / "state.json"), 0600u);
  EXPECT_TRUE(fs::exists(root / "acme.tool/1.0.0"));  // kept until the next opening
  // The state now reads as a valid empty one, so this opening tidies strictly and the release
  // folder, named by no entry, goes.
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_FALSE(fs::exists(root / "acme.tool"));
}

// A state from a newer program must survive untouched: opening fails, and the file is neither
// rewritten nor renamed, so the newer program can still use it.
TEST_F(StoreTest, NewerStateIsLeftInPlace) {
  std::string text = R"({"version": 2, "plugins": null})";
  tmp.WriteFile("extensions/state.json", text);
  auto s = Open(root.string(), options());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "open the plugin store: " + (root / "state.json").string() +
                                  " is of version 2, which is newer than this app reads");
  // This is what keeps Open from treating the file as damaged.
  EXPECT_FALSE(base::Is(s.error(), ErrStateUnreadable));
  EXPECT_EQ(Slurp(root / "state.json"), text);
  EXPECT_FALSE(fs::exists(root / "state.json.bad"));
}

TEST_F(StoreTest, UnreadableStates) {
  struct {
    std::string name;
    std::string text;
    std::string error;
  } cases[] = {
      {"a repeated ID", encodeState(1, {Entry("acme.tool", "1.0.0"), Entry("acme.tool", "1.0.0")}),
       "the state file does not read: plugin \"acme.tool\""},
      {"an empty ID", encodeState(1, {Entry("", "1.0.0")}), "the state file does not read: plugin \"\""},
      {"no current version", encodeState(1, {Entry("acme.tool", "")}),
       "the state file does not read: plugin \"acme.tool\""},
      {"a wrong type", R"({"version": "1"})", ""},
  };
  for (const auto& c : cases) {
    // These files lie beside the store's root, not in it, so the opening further down does not see
    // them.
    auto st = readState(tmp.WriteFile("s-" + c.name, c.text).string());
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_TRUE(base::Is(st.error(), ErrStateUnreadable)) << c.name;
    // The wrong type leaves its text empty, as the wording there comes from the JSON decoder and
    // not from the store.
    if (!c.error.empty()) {
      EXPECT_EQ(st.error().Text(), c.error) << c.name;
    }
  }
  // At opening, a repeated ID sets the whole file aside.
  Release("acme.tool", "1.0.0");
  // Both entries are fine alone and their folder exists, so the repetition is the only reason for
  // refusing them.
  WriteState({Entry("acme.tool", "1.0.0"), Entry("acme.tool", "1.0.0")});
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->List().empty());
  EXPECT_TRUE(fs::exists(root / "state.json.bad"));
  // Versions 0 and 1 read alike; unknown keys are ignored, keys match in any case.
  auto st = readState(tmp.WriteFile("s0", R"({"plugins": [{"ID": "a.b", "Current": {"Version": "1.0.0"}, "x": 1}]})")
                          .string());
  // The text has no version key at all, which reads as version 0.
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  ASSERT_EQ(st->Plugins.size(), 1u);
  EXPECT_EQ(st->Plugins[0].Current.Version, "1.0.0");
}

// Sets up one example of each repair and of each thing that must be left alone, then opens once.
// Entries lose what has no folder, and folders go when no entry names them.
TEST_F(StoreTest, RepairAtOpening) {
  Release("kept.one", "1.0.0");
  Release("kept.one", "0.9.0");
  Release("lost.current", "1.0.0");  // the state names 2.0.0
  // The state also names 1.0.0 as its previous release. No such folder exists, so that half is
  // dropped and the entry stays.
  Release("lost.previous", "2.0.0");
  Release("climbs", "1.0.0");
  fs::create_directories(root / "stray.plugin/1.0.0");
  fs::create_directories(root / ".tmp-12345/a");
  // A capital letter or an underscore cannot be part of a plugin ID, so this folder and the next
  // are not the store's to remove, though no entry names them.
  fs::create_directories(root / "Upper.Case");
  fs::create_directories(root / "under_score");
  tmp.WriteFile("extensions/notes.txt", "mine");
  // Inside a plugin's folder the rule is stricter than in the root: only the two named releases
  // stay, so this file and the 3.0.0 folder go.
  tmp.WriteFile("extensions/kept.one/stray-file", "x");
  fs::create_directories(root / "kept.one/3.0.0");
  // "../../x" from the root names a folder beside it.
  fs::create_directories(tmp.Join("x"));
  // The ID dot..dot has only allowed characters and is refused for its two dots in a row; Bad.ID
  // is refused for its capitals.
  WriteState({Entry("kept.one", "1.0.0", "0.9.0"), Entry("lost.current", "2.0.0"),
              Entry("lost.previous", "2.0.0", "1.0.0"), Entry("climbs", "../../x"), Entry("Bad.ID", "1.0.0"),
              Entry("dot..dot", "1.0.0")});
  auto s = open();
  ASSERT_TRUE(s);
  auto list = s->List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ID, "kept.one");
  ASSERT_TRUE(list[0].Previous.has_value());
  EXPECT_EQ(list[1].ID, "lost.previous");
  EXPECT_FALSE(list[1].Previous.has_value());
  // The sort goes by byte value, which puts capitals first. The folders of lost.current and climbs
  // are gone along with their entries, while the plain file notes.txt stays.
  EXPECT_EQ(Names(root), (std::vector<std::string>{"Upper.Case", "kept.one", "lost.previous", "notes.txt",
                                                   "state.json", "under_score"}));
  EXPECT_EQ(Names(root / "kept.one"), (std::vector<std::string>{"0.9.0", "1.0.0"}));
  EXPECT_TRUE(fs::exists(tmp.Join("x")));
  // The rewritten state holds the kept entries only.
  auto st = readState((root / "state.json").string());
  ASSERT_TRUE(st.has_value());
  ASSERT_EQ(st->Plugins.size(), 2u);
  EXPECT_FALSE(st->Plugins[1].Previous.has_value());
  EXPECT_EQ(s->Dir("kept.one").value_or(""), (root / "kept.one/1.0.0").string());
}

// Pins the state text byte for byte and the modes of what an install creates, then checks that a
// reopened store reads the same values back.
TEST_F(StoreTest, StateFileAndModesAfterAnInstall) {
  auto s = open();
  ASSERT_TRUE(s);
  pkg::test::Files files = PluginFiles("acme.tool", "1.0.0", R"({"network": ["api.example.com"]})");
  // A file two folders deep shows that unpack makes the folders in between.
  files["lib/deep/x.js"] = "export const x = 1;";
  auto p = Package(files, &author);
  // The manifest declares a host but nothing is granted, so the state below has to show an empty
  // grant and not the declared one.
  auto rec = s->Install(p, {}, {});
  ASSERT_TRUE(rec.has_value()) << rec.error().Text();
  std::string fp = pkg::Fingerprint(pkg::test::PublicOf(author));
  // The text has no "previous" and no "bundled" key: a first install has no earlier release, and a
  // false flag is left out.
  EXPECT_EQ(Slurp(root / "state.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"plugins\": [\n"
            "    {\n"
            "      \"id\": \"acme.tool\",\n"
            "      \"enabled\": true,\n"
            "      \"current\": {\n"
            "        \"version\": \"1.0.0\",\n"
            "        \"source\": \"community\",\n"
            "        \"badge\": \"community\",\n"
            "        \"author\": \"" + fp + "\",\n"
            "        \"granted\": {},\n"
            "        \"installedAt\": \"2024-01-01T00:00:00.123456789Z\"\n"
            "      }\n"
            "    }\n"
            "  ]\n"
            "}");
  fs::path rel = root / "acme.tool/1.0.0";
  EXPECT_EQ(Mode(root), 0700u);
  EXPECT_EQ(Mode(root / "acme.tool"), 0755u);
  // The release folder is for the owner alone, while the folders unpack makes below it have the
  // wider 0755.
  EXPECT_EQ(Mode(rel), 0700u);
  EXPECT_EQ(Mode(rel / "lib"), 0755u);
  EXPECT_EQ(Mode(rel / "lib/deep"), 0755u);
  EXPECT_EQ(Mode(rel / "lib/deep/x.js"), 0644u);
  EXPECT_EQ(Mode(rel / "manifest.json"), 0644u);
  EXPECT_EQ(Mode(rel / "SIGNATURE"), 0644u);
  EXPECT_EQ(Slurp(rel / "SIGNATURE"), *p.Signature());
  EXPECT_EQ(Mode(root / "state.json"), 0600u);
  EXPECT_EQ(Names(root), (std::vector<std::string>{"acme.tool", "state.json"}));

  // The grant is written with the manifest's keys; "bundled" only when set.
  Plugin q = *rec;
  q.Current.Granted.Network = {"api.example.com"};
  q.Current.Granted.Browser = true;
  q.Current.Bundled = true;
  // An empty author has to disappear from the text, which the search for the key further down
  // checks.
  q.Current.Author = "";
  // Half a second is written as .5, without trailing zeros.
  q.Current.InstalledAt = testing::FakeClock::kStart + std::chrono::milliseconds(500);
  std::string text = encodeState(1, {q});
  EXPECT_NE(text.find("\"granted\": {\n          \"network\": [\n            \"api.example.com\"\n          ],\n"
                      "          \"browser\": true\n        },\n        \"installedAt\": \"2024-01-01T00:00:00.5Z\",\n"
                      "        \"bundled\": true\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("author"), std::string::npos);

  auto m = s->Manifest("acme.tool");
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->Version, "1.0.0");
  // Reopening reads the same table.
  s.reset();
  auto again = open();
  ASSERT_TRUE(again);
  ASSERT_EQ(again->List().size(), 1u);
  // The fake clock has not moved since the install, so equality shows that all nine digits came
  // back from the file.
  EXPECT_EQ(again->List()[0].Current.InstalledAt, clock.Now());
  EXPECT_EQ(again->List()[0].Current.Author, fp);
}

// Each case installs 1.0.0 and then tries its steps in order on the same store. Refused steps come
// before one that installs, which shows that a refusal left nothing in the way. Force permits an
// older version or another author, but neither an equal version nor a reviewed package over an
// official one.
TEST_F(StoreTest, Updates) {
  const std::string host = R"({"network": ["*.example.com"], "cookies": ["example.com"]})";
  struct Step {
    std::string version;
    const pkg::Signer* signer;
    InstallOptions opts;
    std::string code;  // empty: installed
    std::string detail;
  };
  struct {
    std::string name;
    const pkg::Signer* first;
    std::vector<Step> steps;
  } cases[] = {
      {"an equal version", &author,
       {{"1.0.0", &author, {}, "ext.bad_package", "version 1.0.0 is already installed; raise the version to update"},
        {"1.0.0", &author, {.Force = true}, "ext.bad_package",
         "version 1.0.0 is already installed; raise the version to update"}}},
      {"a lower version", &author,
       {{"0.9.0", &author, {}, "ext.bad_package",
         "version 0.9.0 is older than the installed 1.0.0; use rollback to go back"},
        {"0.9.0", &author, {.Force = true}, "", ""}}},
      {"official over official with another key", &official, {{"1.1.0", &official2, {}, "", ""}}},
      {"reviewed over official", &official,
       {{"1.1.0", &reviewed, {}, "ext.author_changed", ""}, {"1.1.0", &reviewed, {.Force = true}, "ext.author_changed", ""}}},
      {"reviewed over reviewed", &reviewed, {{"1.1.0", &reviewed, {}, "", ""}}},
      {"community with another key", &author,
       {{"1.1.0", &author2, {}, "ext.author_changed", ""}, {"1.1.0", &author2, {.Force = true}, "", ""}}},
      {"unsigned over unsigned", nullptr,
       {{"1.1.0", nullptr, {}, "ext.bad_signature", ""}, {"1.1.0", nullptr, {.AllowUnsigned = true}, "", ""}}},
      {"unsigned over community", &author,
       {{"1.1.0", nullptr, {.AllowUnsigned = true}, "ext.author_changed", ""},
        {"1.1.0", nullptr, {.Force = true, .AllowUnsigned = true}, "", ""}}},
  };
  for (const auto& c : cases) {
    // Each case gets a folder of its own, so no release carries over from the one before.
    testing::TempDir dir;
    auto s = Open((dir.Path() / "ext").string(), options());
    ASSERT_TRUE(s.has_value());
    std::string id = "acme.tool";
    // Unsigned packages are allowed here for the case that starts with one; the steps then set
    // their own options.
    auto first = (*s)->Install(Package(id, "1.0.0", c.first, host), {}, {.AllowUnsigned = true});
    ASSERT_TRUE(first.has_value()) << c.name << ": " << first.error().Text();
    for (const Step& st : c.steps) {
      auto p = Package(id, st.version, st.signer, host);
      auto r = (*s)->Install(p, {}, st.opts);
      if (st.code.empty()) {
        ASSERT_TRUE(r.has_value()) << c.name << " " << st.version << ": " << r.error().Text();
        EXPECT_EQ(r->Current.Version, st.version) << c.name;
        ASSERT_TRUE(r->Previous.has_value()) << c.name;
        // Previous is the release that was replaced, not the lower version: after the forced 0.9.0
        // it is still 1.0.0.
        EXPECT_EQ(r->Previous->Version, "1.0.0") << c.name;
        continue;
      }
      ASSERT_FALSE(r.has_value()) << c.name << " " << st.version;
      EXPECT_EQ(Code(r.error()), st.code) << c.name << ": " << r.error().Text();
      if (!st.detail.empty()) {
        EXPECT_EQ(Param(r.error(), "Detail"), st.detail) << c.name;
      }
      // A refused step leaves the installed release current.
      EXPECT_EQ((*s)->Get(id)->Current.Version, "1.0.0") << c.name;
    }
  }
}

TEST_F(StoreTest, AuthorChangedNamesBothSides) {
  auto s = open();
  ASSERT_TRUE(s->Install(Package("acme.tool", "1.0.0", &author), {}, {}).has_value());
  auto r = s->Install(Package("acme.tool", "1.1.0", &author2), {}, {});
  ASSERT_FALSE(r.has_value());
  auto e = model::ErrorOf(r.error());
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(Param(r.error(), "ID"), "acme.tool");
  // The cause names source and key fingerprint of both sides. The two sources are equal here, so
  // only the fingerprints tell the authors apart.
  EXPECT_EQ(e->Err.Text(), base::Sprintf("installed: community %q, package: community %q",
                                         pkg::Fingerprint(pkg::test::PublicOf(author)),
                                         pkg::Fingerprint(pkg::test::PublicOf(author2))));
}

// Goes through refusals that come before anything is written. The store stays empty throughout, so
// each one starts from the same state.
TEST_F(StoreTest, PlanRefusals) {
  auto s = open();
  auto r = s->Install(Package("acme.tool", "1.0.0", nullptr), {}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(Code(r.error()), "ext.bad_signature");
  EXPECT_EQ(model::ErrorOf(r.error())->Err.Text(), "the package is not signed");

  pkg::test::Files files = PluginFiles();
  // Position 1 is just after the opening brace, so the new key becomes the first one and the rest
  // of the manifest stays as it was.
  files["manifest.json"].insert(1, R"("minAppVersion": "2.0.0", )");
  r = s->Install(Package(files, &author), {}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(Code(r.error()), "ext.incompatible");
  EXPECT_EQ(Param(r.error(), "Need"), "2.0.0");
  EXPECT_EQ(model::ErrorOf(r.error())->Err.Text(), "acme.tool needs app 2.0.0, this is \"1.2.0\"");

  manifest::Permissions ask{.Cookies = {"x"}};
  // Install would accept this package as a new plugin; Update refuses it because nothing with that
  // ID is installed.
  r = s->Update(Package("acme.tool", "1.0.0", &author), {}, {}, &ask);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(Code(r.error()), "ext.not_found");
  EXPECT_EQ(Param(r.error(), "ID"), "acme.tool");
  EXPECT_TRUE(s->List().empty());
  // None of the three refusals has written a state file.
  EXPECT_FALSE(fs::exists(root / "state.json"));

  // A bad signature comes back unchanged from the check.
  auto good = Package("acme.tool", "1.0.0", &author);
  auto es = pkg::test::EntriesOf(good);
  // One space added after signing is enough: the archive still opens, but its content is no longer
  // what the signature covers.
  es[0].Data += " ";
  auto tampered = pkg::OpenBytes(pkg::test::RawZip(es));
  ASSERT_TRUE(tampered.has_value());
  // The mismatch comes up while planning, not when the archive is opened, which succeeded above.
  auto pv = s->Preview(*tampered, {});
  ASSERT_FALSE(pv.has_value());
  EXPECT_EQ(pkg::test::Refusal(pv.error()), "the signature does not match the files");
}

// Checks two limits: what the user grants may not go beyond what the manifest declares, and an
// update asks only for what the earlier grant does not cover.
TEST_F(StoreTest, GrantsAndAsk) {
  auto s = open();
  const std::string declared = R"({"network": ["*.example.com", "api.other.org"], "cookies": ["Example.com"],
                                   "exec": ["ffmpeg"], "networkFrom": ["address"]})";
  auto p = Package("acme.tool", "1.0.0", &author, declared);
  auto pv = s->Preview(p, {});
  ASSERT_TRUE(pv.has_value()) << pv.error().Text();
  // With nothing installed there is no earlier grant, so everything declared is asked for.
  EXPECT_EQ(pv->Ask.Network, (std::vector<std::string>{"*.example.com", "api.other.org"}));
  EXPECT_FALSE(pv->Installed.has_value());
  EXPECT_EQ(pv->Badge, "community");

  // Each grant is tried against the same declared permissions. A pattern such as *.example.com
  // covers cdn.example.com but not example.com itself, and a grant of * is wider than any single
  // host. Granting nothing is fine.
  struct {
    std::string name;
    manifest::Permissions granted;
    bool ok;
  } grants[] = {
      {"a subdomain of a *. pattern", {.Network = {"cdn.example.com"}}, true},
      {"the bare domain of a *. pattern", {.Network = {"example.com"}}, false},
      {"a cookie domain in other case", {.Cookies = {"EXAMPLE.COM"}}, true},
      {"any host for one declared host", {.Network = {"*"}}, false},
      {"the browser, undeclared", {.Browser = true}, false},
      {"an undeclared program", {.Exec = {"other"}}, false},
      {"an undeclared setting", {.NetworkFrom = {"other"}}, false},
      {"nothing", {}, true},
  };
  for (const auto& g : grants) {
    auto r = s->Preview(p, {});
    ASSERT_TRUE(r.has_value());
    // A fresh store each time, as a second install of 1.0.0 in the same one would be refused for
    // its equal version.
    testing::TempDir dir;
    auto fresh = Open((dir.Path() / "ext").string(), options());
    ASSERT_TRUE(fresh.has_value());
    auto rec = (*fresh)->Install(p, g.granted, {});
    if (g.ok) {
      ASSERT_TRUE(rec.has_value()) << g.name << ": " << rec.error().Text();
      EXPECT_EQ(rec->Current.Granted.Network, g.granted.Network) << g.name;
      EXPECT_EQ(rec->Current.Granted.Cookies, g.granted.Cookies) << g.name;
    } else {
      ASSERT_FALSE(rec.has_value()) << g.name;
      EXPECT_EQ(Code(rec.error()), "api.bad_request") << g.name;
      EXPECT_EQ(model::ErrorOf(rec.error())->Err.Text(), "the permissions granted are more than the plugin declares");
      // The grant is refused with nothing left behind, neither a temporary folder nor a state
      // file.
      EXPECT_EQ(Names(dir.Path() / "ext"), std::vector<std::string>{}) << g.name;
    }
  }

  // An update that declares one more cookie domain asks for that one only.
  ASSERT_TRUE(s->Install(p, {.Network = {"cdn.example.com"}, .Cookies = {"example.com"}, .Exec = {"ffmpeg"},
                             .NetworkFrom = {"address"}},
                         {})
                  .has_value());
  // Switched off first, so the update below can show that it keeps the switch as the user left it.
  ASSERT_TRUE(s->SetEnabled("acme.tool", false).ok());
  const std::string more = R"({"network": ["*.example.com", "api.other.org"], "cookies": ["Example.com", "media.org"],
                               "exec": ["ffmpeg"], "networkFrom": ["address"]})";
  manifest::Permissions ask;
  // The grant holds only the new domain, which shows whether the store adds the earlier grant to
  // it.
  auto up = s->Update(Package("acme.tool", "1.1.0", &author, more), {.Cookies = {"media.org"}}, {}, &ask);
  ASSERT_TRUE(up.has_value()) << up.error().Text();
  // The earlier grant of example.com covers the declared Example.com, since case does not count,
  // and leaves media.org alone to ask for.
  EXPECT_EQ(ask.Cookies, std::vector<std::string>{"media.org"});
  // A granted subdomain does not cover the declared pattern itself.
  EXPECT_EQ(ask.Network, (std::vector<std::string>{"*.example.com", "api.other.org"}));
  EXPECT_TRUE(ask.Exec.empty());
  EXPECT_FALSE(up->Enabled);  // switched off stays off
  EXPECT_EQ(up->Current.Granted.Cookies, std::vector<std::string>{"media.org"});  // not merged
  // A third release leaves two version folders.
  ASSERT_TRUE(s->Update(Package("acme.tool", "1.2.0", &author, more), {}, {}).has_value());
  // Release 1.0.0 is neither current nor previous after the second update, so its folder is gone.
  EXPECT_EQ(Names(root / "acme.tool"), (std::vector<std::string>{"1.1.0", "1.2.0"}));
  EXPECT_FALSE(s->Get("acme.tool")->Enabled);
}

// Calls Diff directly with mixed cases and patterns. Hosts and cookie domains are compared without
// regard to case, program names with it.
TEST_F(StoreTest, DiffTable) {
  manifest::Permissions asked{.Network = {"a.example.com", "A.EXAMPLE.com", "example.com", "x.org"},
                              .Cookies = {"Example.com", "other.com"},
                              .Browser = true,
                              .Exec = {"yt", "Yt"},
                              .NetworkFrom = {"k"}};
  manifest::Permissions allowing{.Network = {"*.Example.com"}, .Cookies = {"example.COM"}, .Exec = {"yt"}};
  auto d = Diff(asked, allowing);
  // Both spellings of a.example.com fall under *.Example.com. The bare example.com does not, and
  // x.org matches nothing, so these two remain in the order asked.
  EXPECT_EQ(d.Network, (std::vector<std::string>{"example.com", "x.org"}));
  EXPECT_EQ(d.Cookies, std::vector<std::string>{"other.com"});
  EXPECT_TRUE(d.Browser);
  // The program yt is covered, but Yt counts as another one.
  EXPECT_EQ(d.Exec, std::vector<std::string>{"Yt"});
  EXPECT_EQ(d.NetworkFrom, std::vector<std::string>{"k"});
  // The host pattern * covers every host, the bare domain included, so with the other lists
  // matched in full nothing is left.
  EXPECT_TRUE(Diff(asked, {.Network = {"*"}, .Cookies = {"example.com", "other.com"}, .Browser = true,
                           .Exec = {"yt", "Yt"}, .NetworkFrom = {"k"}})
                  .IsZero());
}

// Makes the state file impossible to write and checks that an install, a switch and an uninstall
// each fail with memory and release folders as before.
TEST_F(StoreTest, FailedCommitChangesNothing) {
  auto s = open();
  ASSERT_TRUE(s->Install(Package("acme.tool", "1.0.0", &author), {}, {}).has_value());
  fs::remove(root / "state.json");
  // A folder with something in it takes the state file's place, so the new text cannot be put
  // there. Unlike taking away write permission, this also works when the tests run as root.
  fs::create_directories(root / "state.json/inside");
  auto r = s->Install(Package("acme.tool", "1.1.0", &author), {}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("save the plugin state: ")) << r.error().Text();
  ASSERT_EQ(s->List().size(), 1u);
  EXPECT_EQ(s->List()[0].Current.Version, "1.0.0");
  // The folder of 1.1.0 must not stay behind when its entry could not be saved.
  EXPECT_EQ(Names(root / "acme.tool"), std::vector<std::string>{"1.0.0"});
  for (const std::string& n : Names(root)) EXPECT_FALSE(n.starts_with(".tmp-")) << n;
  EXPECT_FALSE(s->SetEnabled("acme.tool", false).ok());
  EXPECT_TRUE(s->Get("acme.tool")->Enabled);
  EXPECT_FALSE(s->Uninstall("acme.tool").ok());
  // Uninstall saves the state before it removes the folder, so a failed save leaves the release on
  // disk.
  EXPECT_TRUE(fs::exists(root / "acme.tool/1.0.0"));
}

TEST_F(StoreTest, UnpackRefusesPathsOutside) {
  auto s = open();
  pkg::test::Files files = PluginFiles();
  // The names climb out directly or from a subfolder, start at the file system's root, or are
  // special on Windows only: a drive letter and the device name nul.
  for (std::string_view bad : {"../x", "/abs", "c:/x", "nul.txt", "a/../../x"}) {
    files[std::string(bad)] = "x";
    // The name has to get as far as unpack, whose message is expected below.
    auto p = pkg::Unchecked(files);
    auto r = s->Install(p, {}, {.AllowUnsigned = true});
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().Text(), base::Sprintf("install acme.tool: %q is not a path inside the plugin", bad));
    // Refusing one file takes back the whole install, the files unpacked before it included.
    EXPECT_EQ(Names(root), std::vector<std::string>{}) << bad;
    // Removed again so that each round holds a single bad name and the message can only be about
    // that one.
    files.erase(std::string(bad));
  }
}

// Goes through the life of one plugin: rollback with and without an earlier release, the switch,
// and removal.
TEST_F(StoreTest, RollbackUninstallAndSwitch) {
  auto s = open();
  ASSERT_TRUE(s->Install(Package("acme.tool", "1.0.0", &author), {}, {}).has_value());
  // There is one release only, so there is nothing to go back to; the error is the same as for an
  // unknown plugin.
  auto once = s->Rollback("acme.tool");
  ASSERT_FALSE(once.has_value());
  EXPECT_EQ(Code(once.error()), "ext.not_found");
  EXPECT_EQ(Param(once.error(), "ID"), "acme.tool");
  ASSERT_TRUE(s->Install(Package("acme.tool", "1.1.0", &author), {}, {}).has_value());
  auto back = s->Rollback("acme.tool");
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->Current.Version, "1.0.0");
  // The newer release is kept as the previous one, and its folder with it, which is what lets the
  // next rollback return to 1.1.0.
  EXPECT_EQ(back->Previous->Version, "1.1.0");
  EXPECT_EQ(s->Dir("acme.tool").value_or(""), (root / "acme.tool/1.0.0").string());
  auto forth = s->Rollback("acme.tool");
  ASSERT_TRUE(forth.has_value());
  EXPECT_EQ(forth->Current.Version, "1.1.0");
  EXPECT_EQ(forth->Previous->Version, "1.0.0");

  // The same state does not rewrite the file.
  std::string compact = R"({"version":1,"plugins":[)" + base::DumpJSON(base::Json::parse(encodeState(1, s->List()))["plugins"][0]) + "]}";
  // The file is replaced while the store is open. The store goes by its table in memory and does
  // not read the file again.
  tmp.WriteFile("extensions/state.json", compact);
  ASSERT_TRUE(s->SetEnabled("acme.tool", true).ok());
  EXPECT_EQ(Slurp(root / "state.json"), compact);
  ASSERT_TRUE(s->SetEnabled("acme.tool", false).ok());
  // A real change writes the whole file anew in the indented form.
  EXPECT_NE(Slurp(root / "state.json"), compact);
  EXPECT_FALSE(s->Get("acme.tool")->Enabled);

  ASSERT_TRUE(s->Uninstall("acme.tool").ok());
  EXPECT_TRUE(s->List().empty());
  EXPECT_FALSE(fs::exists(root / "acme.tool"));
  // Removing the last plugin leaves a state file with a null list; the file itself is not deleted.
  EXPECT_EQ(Slurp(root / "state.json"), "{\n  \"version\": 1,\n  \"plugins\": null\n}");
}

// Writes the shipped entry by hand, since the flag in the state is all that Rollback and Uninstall
// look at for this refusal.
TEST_F(StoreTest, ShippedReleaseCannotBeRemoved) {
  Release("official.tool", "1.0.0");
  // With an earlier release on disk, a rollback can only be refused because the plugin is shipped,
  // not for want of something to go back to.
  Release("official.tool", "0.9.0");
  Plugin p = Entry("official.tool", "1.0.0", "0.9.0");
  p.Current.Bundled = true;
  p.Current.Source = "official";
  WriteState({p});
  auto s = open();
  ASSERT_EQ(s->List().size(), 1u);
  for (const base::Error& err : {s->Rollback("official.tool").error(), s->Uninstall("official.tool")}) {
    EXPECT_EQ(Code(err), "ext.bundled");
    EXPECT_EQ(Param(err, "ID"), "official.tool");
    EXPECT_EQ(model::ErrorOf(err)->Err.Text(), "the plugin comes with the app");
  }
  // Switching off remains possible, as it removes nothing.
  EXPECT_TRUE(s->SetEnabled("official.tool", false).ok());
  EXPECT_TRUE(fs::exists(root / "official.tool/1.0.0"));
}

// Three threads read without pause while the main one updates and switches the plugin. At no
// moment may a reader find the table without the plugin, which holds because commit replaces it
// under the lock that readers take.
TEST_F(StoreTest, ReadersBesideChanges) {
  auto s = open();
  ASSERT_TRUE(s->Install(Package("acme.tool", "1.0.0", &author), {}, {}).has_value());
  std::vector<pkg::Package> releases;
  // Releases 1.1.0 to 1.6.0 are built before the threads start, so the loop below spends its time
  // in the store and not on packing.
  for (int i = 1; i <= 6; i++) releases.push_back(Package("acme.tool", base::Sprintf("1.%d.0", i), &author));
  std::atomic<bool> done{false};
  // Readers count what went wrong, and the main thread checks the sum once they have ended.
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; r++) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto list = s->List();
        if (list.size() != 1) bad++;
        // The manifest is loaded outside the lock, so two updates meanwhile may remove its
        // folder; only the call itself is exercised here.
        (void)s->Manifest("acme.tool");
        auto d = s->Dir("acme.tool");
        // Dir reads the table and builds a path without looking at the disk, so unlike Manifest it
        // must succeed every time.
        if (!d) bad++;
      }
    });
  }
  for (const auto& p : releases) {
    ASSERT_TRUE(s->Update(p, {}, {}).has_value());
    ASSERT_TRUE(s->SetEnabled("acme.tool", false).ok());
    ASSERT_TRUE(s->SetEnabled("acme.tool", true).ok());
  }
  // Set before the joins, as the readers run until they see it.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(s->Get("acme.tool")->Current.Version, "1.6.0");
  // Six updates later only the last two releases have folders, the same as after a single-threaded
  // run.
  EXPECT_EQ(Names(root / "acme.tool"), (std::vector<std::string>{"1.5.0", "1.6.0"}));
}

}  // namespace
}  // namespace wendloft::installed
