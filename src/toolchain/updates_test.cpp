/*
 * Tests how a newer version of a program is found, remembered and put in force, and how a file
 * already on disk is adopted. The fixture opens a store on a temporary folder and plays the code
 * host with a local server, so a test first sets the served answers, then calls the store. Latest
 * only reports a newer program; Remember writes it to updates.json under a key, and Effective
 * weighs that entry against the declared program. The last tests look at the files themselves:
 * exact text, modes, leftovers and what survives a failure.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "toolchain/programs.h"
#include "toolchain/test_support.h"

namespace wendloft::toolchain {
namespace {

TEST(Newer, Order) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  // Parts compare as numbers, so 1.10 beats 1.9 because 10 > 9. A missing part counts as zero: 1.2
  // and 1.2.0 stand in both orders, and neither is newer. Text that is no version, such as beta,
  // ranks no higher than 0 and below 0.1.
  const Case cases[] = {
      {"1.10", "1.9", true},          {"1.9", "1.10", false},        {"v2", "1.9.9", true},
      {"1.2", "1.2.0", false},        {"1.2.0", "1.2", false},       {"1.2.0-rc1", "1.2.0", false},
      {"2026.01.02", "2025.12.31", true}, {"beta", "0", false},      {"0.1", "beta", true},
      {"1.x3", "1.0", false},         {"vv1", "0", false},
      // Parts of more than 18 digits all count as the largest number.
      {"1234567890123456789", "999999999999999999", true},
      {"99999999999999999999", "1234567890123456789", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  for (const char* ok : {"v1.4.0", "1", "2026.08.19", "1.0.0-rc_1"}) EXPECT_TRUE(releaseTag(ok)) << ok;
  for (const char* bad : {"nightly", "v", "vv1", "1 2", "1/2", ""}) EXPECT_FALSE(releaseTag(bad)) << bad;
  // The length limit from both sides: 42 characters are refused, 41 still pass.
  EXPECT_FALSE(releaseTag("1" + std::string(41, 'a')));
  EXPECT_TRUE(releaseTag("1" + std::string(40, 'a')));
}

class UpdatesTest : public ToolTest {
 protected:
  // The base fixture must be set up first. The store is declared after the manager and the root,
  // so it is destroyed before them.
  void SetUp() override {
    ToolTest::SetUp();
    m = Manager::New(Base({}));
    store = m->Programs(root.string());
  }

  // tool 1.3.0 of the repository o/tool on the fake code host.
  Program Declared() {
    return Program{
        .Name = "tool",
        .Version = "1.3.0",
        .URL = srv.URL("/gh/o/tool/releases/download/v1.3.0/tool-1.3.0-win64.zip"),
        .SHA256 = std::string(64, '1'),
        .Archive = "zip",
        .PathInArchive = "tool-1.3.0/bin/tool",
        .Official = true,
        .Update = ProgramUpdate{.Kind = "github-release", .Repo = "o/tool", .Sums = "SHA256SUMS"},
    };
  }

  // The newest version is read from where the redirect points: the last part of its target is the
  // tag.
  void Release(const std::string& repoPath, const std::string& tag) {
    srv.Serve(repoPath + "/releases/latest", testing::Redirect(302, repoPath + "/releases/tag/" + tag));
  }

  std::shared_ptr<Manager> m;
  fs::path root = tmp.Path() / "extensions-bin";
  std::unique_ptr<Programs> store;
};

TEST_F(UpdatesTest, LatestBuildsTheNewerProgram) {
  const std::string digest(64, 'c');
  Release("/gh/o/tool", "v1.4.0");
  Serve("/gh/o/tool/releases/download/v1.4.0/SHA256SUMS", digest + "  tool-1.4.0-win64.zip\n");
  auto r = store->Latest(base::Background(), Declared());
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_TRUE(r->second);
  Program want = Declared();
  // The version moves in every place that holds it: 1.3.0 becomes 1.4.0 in the tag, the asset name
  // and the path inside the archive. The digest comes from the sums line that names the new asset.
  want.Version = "1.4.0";
  want.URL = srv.URL("/gh/o/tool/releases/download/v1.4.0/tool-1.4.0-win64.zip");
  want.SHA256 = digest;
  want.PathInArchive = "tool-1.4.0/bin/tool";
  EXPECT_EQ(r->first, want);

  // The same version, or an older one, is nothing newer.
  for (const char* tag : {"v1.3.0", "1.2.9"}) {
    Release("/gh/o/tool", tag);
    r = store->Latest(base::Background(), Declared());
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_FALSE(r->second) << tag;
    EXPECT_EQ(r->first, Declared());
  }
}

// Either lack is enough by itself: a program that is not official, or one without an update rule.
// The request count shows that the host was never contacted.
TEST_F(UpdatesTest, LatestAsksNothingWithoutARule) {
  Program p = Declared();
  p.Official = false;
  EXPECT_FALSE(store->Latest(base::Background(), p)->second);
  p = Declared();
  p.Update.reset();
  EXPECT_FALSE(store->Latest(base::Background(), p)->second);
  EXPECT_EQ(srv.RequestCount(), 0u);
}

TEST_F(UpdatesTest, LatestFailures) {
  struct Case {
    const char* what;
    std::string tag;
    std::string url;  // empty: the declared one
    std::string cause;
  };
  const std::string latest = srv.URL("/gh/o/tool/releases/latest");
  // Each case breaks a different step: reading the tag, matching the declared URL to a release
  // asset of the repository, and finding the new asset's digest.
  const std::vector<Case> cases = {
      {"a tag of another form", "nightly", "", latest + ": not a release: /gh/o/tool/releases/tag/nightly"},
      {"a foreign URL", "v1.4.0", srv.URL("/elsewhere/tool-1.3.0-win64.zip"),
       srv.URL("/elsewhere/tool-1.3.0-win64.zip") + " is not an asset of a release of o/tool"},
      {"an asset in a subfolder", "v1.4.0", srv.URL("/gh/o/tool/releases/download/v1.3.0/a/tool.zip"),
       srv.URL("/gh/o/tool/releases/download/v1.3.0/a/tool.zip") + " is not an asset of a release of o/tool"},
      {"no sums line", "v1.4.0", "",
       srv.URL("/gh/o/tool/releases/download/v1.4.0/SHA256SUMS") + ": no digest of tool-1.4.0-win64.zip"},
  };
  // The sums file exists but lists only another asset, so the last case fails on the missing line
  // and not on the download.
  Serve("/gh/o/tool/releases/download/v1.4.0/SHA256SUMS", std::string(64, 'd') + "  other.zip\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Release("/gh/o/tool", c.tag);
    Program p = Declared();
    if (!c.url.empty()) p.URL = c.url;
    auto r = store->Latest(base::Background(), p);
    ASSERT_FALSE(r);
    EXPECT_EQ(Code(r.error()), "tool.unavailable");
    // The coded error carries the program name as a parameter and keeps the underlying cause
    // apart, so both are checked.
    auto coded = model::ErrorOf(r.error());
    EXPECT_EQ(coded->Params.at("Tool").Text(), "tool");
    EXPECT_EQ(coded->Err.Text(), c.cause);
  }
  // A Codeberg rule asks the Codeberg base.
  Program p = Declared();
  p.Update->Kind = "codeberg-release";
  Release("/cb/o/tool", "v1.3.0");
  // The tag equals the declared version, so there is nothing newer to build; the request count is
  // what proves which base was asked.
  EXPECT_FALSE(store->Latest(base::Background(), p)->second);
  EXPECT_EQ(srv.RequestCount("/cb/o/tool/releases/latest"), 1u);
}

TEST_F(UpdatesTest, RememberedVersionsInForce) {
  const Program declared = Declared();
  // Starts from a valid newer entry without a rule and applies the change last, so a case can
  // override any of these values.
  auto with = [&](auto change) {
    Program p = declared;
    p.Version = "1.4.0";
    p.SHA256 = std::string(64, '4');
    p.Update.reset();
    change(p);
    return p;
  };
  struct Case {
    const char* what;
    Program remembered;
    bool inForce;
  };
  const std::vector<Case> cases = {
      {"newer", with([](Program&) {}), true},
      {"older", with([](Program& p) { p.Version = "1.2.0"; }), false},
      {"equal", with([](Program& p) { p.Version = "1.3.0"; }), false},
      {"another name", with([](Program& p) { p.Name = "other"; }), false},
      {"not official", with([](Program& p) { p.Official = false; }), false},
      {"invalid", with([](Program& p) { p.SHA256 = "x"; }), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Remember accepts even the older and invalid entries; the choice is made in Effective. Each
    // case overwrites the same key.
    ASSERT_FALSE(store->Remember("official.x/tool", c.remembered));
    Program got = store->Effective("official.x/tool", declared);
    if (c.inForce) {
      Program want = c.remembered;
      want.Update = declared.Update;  // the declared rule stays in force
      EXPECT_EQ(got, want);
    } else {
      EXPECT_EQ(got, declared);
    }
    // An entry counts only under its own key, so the same program under another key stays as
    // declared.
    EXPECT_EQ(store->Effective("official.y/tool", declared), declared);
  }
  // A program of a plugin that is not official never looks.
  ASSERT_FALSE(store->Remember("official.x/tool", with([](Program&) {})));
  Program unofficial = declared;
  unofficial.Official = false;
  EXPECT_EQ(store->Effective("official.x/tool", unofficial), unofficial);
}

TEST_F(UpdatesTest, TheUpdatesFile) {
  Program p{.Name = "t", .Version = "2", .URL = "u", .SHA256 = std::string(64, 'a'), .Official = true};
  ASSERT_FALSE(store->Remember("b/t", p));
  p.Update = ProgramUpdate{.Kind = "github-release", .Repo = "o/t", .Sums = "S"};
  ASSERT_FALSE(store->Remember("a/t", p));
  const std::string a64(64, 'a');
  // Entries come out sorted by key, although b/t was remembered first, and a missing rule is
  // written as null.
  EXPECT_EQ(Slurp(root / "updates.json"), R"({
  "a/t": {
    "Name": "t",
    "Version": "2",
    "URL": "u",
    "SHA256": ")" + a64 + R"(",
    "Archive": "",
    "PathInArchive": "",
    "Official": true,
    "Update": {
      "Kind": "github-release",
      "Repo": "o/t",
      "Sums": "S"
    }
  },
  "b/t": {
    "Name": "t",
    "Version": "2",
    "URL": "u",
    "SHA256": ")" + a64 + R"(",
    "Archive": "",
    "PathInArchive": "",
    "Official": true,
    "Update": null
  }
})");
  EXPECT_EQ(ModeOf(root / "updates.json"), 0644u);
  EXPECT_FALSE(fs::exists(root / "updates.json.tmp"));

  // Names in any letter case are read.
  tmp.WriteFile("extensions-bin/updates.json",
                R"({"k":{"name":"t","VERSION":"3","url":"u","sha256":")" + a64 + R"(","official":true,"x":1}})");
  Program declared{.Name = "t", .Version = "2", .URL = "u", .SHA256 = a64, .Official = true};
  // The unknown key x does not spoil the entry, nor do the absent Archive, PathInArchive and
  // Update; version 3 wins over the declared 2.
  EXPECT_EQ(store->Effective("k", declared).Version, "3");
}

TEST_F(UpdatesTest, RememberKeepsWhatItCannotRead) {
  Program p{.Name = "t", .Version = "2", .URL = "u", .SHA256 = std::string(64, 'a'), .Official = true};
  // Two writers at once lose neither entry.
  {
    // Each Remember must keep the entries already in the file, so two overlapping calls could drop
    // one. The threads join at the end of the block, before the file is read.
    std::jthread a([&] { EXPECT_FALSE(store->Remember("one/t", p)); });
    std::jthread b([&] { EXPECT_FALSE(store->Remember("two/t", p)); });
  }
  auto both = parseUpdates(Slurp(root / "updates.json"));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 2u);
  EXPECT_TRUE(both->contains("one/t") && both->contains("two/t"));

  // A file that is not JSON is kept aside, then the new one holds the entry.
  tmp.WriteFile("extensions-bin/updates.json", "{");
  // For Effective a broken file is no error: the declared program stands.
  EXPECT_EQ(store->Effective("one/t", p), p);
  ASSERT_FALSE(store->Remember("three/t", p));
  EXPECT_EQ(Slurp(root / "updates.json.bad"), "{");
  auto fresh = parseUpdates(Slurp(root / "updates.json"));
  ASSERT_TRUE(fresh);
  // Only three/t is there: the earlier entries are not carried over from a file that did not
  // parse.
  EXPECT_EQ(fresh->size(), 1u);

  // One that cannot be read (a folder, which even root cannot read) stops the write.
  fs::remove(root / "updates.json");
  // The inner folder shows afterwards that Remember did not clear the path away to make room for
  // its own file.
  fs::create_directories(root / "updates.json" / "inside");
  base::Error err = store->Remember("four/t", p);
  ASSERT_TRUE(err);
  EXPECT_TRUE(fs::is_directory(root / "updates.json" / "inside"));
  EXPECT_FALSE(fs::exists(root / "updates.json.tmp"));
  EXPECT_EQ(store->Effective("four/t", p), p);
}

TEST_F(UpdatesTest, Adopt) {
  const std::string bytes = "#!/bin/sh\necho adopted\n";
  const fs::path given = tmp.WriteFile("cache/tools/yt-dlp/1/yt-dlp", bytes);
  // Sets the file's times to 5000 seconds after the epoch, so that a later write to the given file
  // would show in its modification time.
  struct timespec times[2] = {{.tv_sec = 5000, .tv_nsec = 0}, {.tv_sec = 5000, .tv_nsec = 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, given.c_str(), times, 0), 0);
  // Names under .invalid never resolve, so the bytes can only come from the given file.
  Program p{.Name = "yt-dlp", .Version = "1", .URL = "https://unused.invalid/y", .SHA256 = Sha256(bytes)};

  // A wrong digest writes no version.
  Program wrong = p;
  wrong.SHA256 = std::string(64, '0');
  auto r = store->Adopt(given.string(), wrong);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), given.string() + ": sha256 " + Sha256(bytes) + ", want " + std::string(64, '0'));
  EXPECT_FALSE(fs::exists(root / "yt-dlp" / std::string(16, '0')));
  // The program's own folder must exist even after the failure, or the iterator throws; anything
  // still inside it, such as a partial copy, fails the test.
  for (const auto& e : fs::directory_iterator(root / "yt-dlp")) ADD_FAILURE() << "left " << e.path();

  Program archived = p;
  archived.Archive = "zip";
  archived.PathInArchive = "yt-dlp";
  // The path does not exist, yet the error is about the archive, so the kind of program is checked
  // before the file is opened.
  r = store->Adopt("/nonexistent", archived);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "yt-dlp: only a program that is a plain file can be adopted");
  EXPECT_EQ(store->Adopt(given.string(), Program{.Name = "Bad"}).error().Text(), R"("Bad" is not a program name)");

  r = store->Adopt(given.string(), p);
  ASSERT_TRUE(r) << r.error().Text();
  // Adopt returns the same place that Path gives for this program, holding an executable copy of
  // the bytes.
  EXPECT_EQ(store->Path(p), *r);
  EXPECT_EQ(Slurp(*r), bytes);
  EXPECT_EQ(ModeOf(*r), 0755u);
  // The given file is as it was.
  EXPECT_EQ(Slurp(given), bytes);
  struct stat sb {};
  ASSERT_EQ(::stat(given.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mtim.tv_sec, 5000);
  // Already verified: the given file is not even opened.
  EXPECT_EQ(store->Adopt("/nonexistent", p), *r);
}

}  // namespace
}  // namespace wendloft::toolchain
