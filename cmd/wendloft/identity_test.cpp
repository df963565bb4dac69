/*
 * Checks the desktop program's small services against real files in temporary folders, so
 * permissions, links and path errors come from the operating system itself. The plain tests call
 * one function each and compare its result with what is left on disk. The browser tests share a
 * fixture that lays out a home folder and a stand-alone program file, then follow a registration
 * from the returned statuses to the manifest written under that home. Failures are provoked with
 * files placed where folders are needed, or with an error passed in place of the program's path.
 */
#include "identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "logx/capture.h"
#include "testing/temp_dir.h"

namespace wendloft::desktop {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// True for an empty string too, so callers check the length separately.
bool isHex(const std::string& s) { return s.find_first_not_of("0123456789abcdef") == std::string::npos; }

TEST(RandomHex, LengthAndDigits) {
  std::set<std::string> seen;
  // Zero is the edge case where no random bytes are drawn and the result must be empty, not an
  // error.
  for (int n : {0, 1, 16, 32}) {
    auto h = randomHex(n);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->size(), static_cast<size_t>(2 * n));
    EXPECT_TRUE(isHex(*h)) << *h;
    if (n >= 16) {
      EXPECT_TRUE(seen.insert(*h).second);
    }
  }
}

// The cases straddle the length limit after trimming: 16 characters stay, 15 are replaced. White
// space alone trims to nothing and is replaced as well.
TEST(NodeID, KeptOrReplaced) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::string want;                    // empty: a fresh ID
  } cases[] = {
      {"trailing line feed", "0123456789abcdef0123456789abcdef\n", "0123456789abcdef0123456789abcdef"},
      {"spaces around", "  node-of-seventeen  \t\n", "node-of-seventeen"},
      {"sixteen characters", "abcdefghijklmnop", "abcdefghijklmnop"},
      {"fifteen characters", "abcdefghijklmno", ""},
      {"only white space", "   \n", ""},
      {"no file", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir d;
    const auto file = d.Join("node-id");
    if (c.content) d.WriteFile("node-id", *c.content);
    const std::string id = nodeID(d.Path().string());
    if (!c.want.empty()) {
      EXPECT_EQ(id, c.want);
      // The comparison is with the raw content, so the surrounding spaces must survive: nodeID
      // trims what it returns, not what is stored.
      EXPECT_EQ(slurp(file), *c.content) << "a good file is left as it is";
      continue;
    }
    EXPECT_EQ(id.size(), 32u);
    EXPECT_TRUE(isHex(id));
    // The returned ID must be the one on disk, followed by a line feed, or the next start would
    // read another.
    EXPECT_EQ(slurp(file), id + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask leaves just the permission bits, dropping the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(nodeID(d.Path().string()), id) << "the same ID at the next start";
  }
}

TEST(NodeID, UnwritableFolderStillGivesAnID) {
  testing::TempDir d;
  // A path below a regular file can be neither read nor created, whatever the user's rights, so
  // this fails for root too, which permission bits would not ensure.
  const auto notDir = d.WriteFile("plain", "x");
  const std::string id = nodeID((notDir / "sub").string());
  EXPECT_EQ(id.size(), 32u);
}

// The names are spelled out instead of taken from the constants, so a changed constant fails here:
// it would make the program look for its secrets under another name.
TEST(SecretService, DevelopmentBuildsKeepTheirOwn) {
  EXPECT_EQ(SecretService(true), "com.brisel.wendloft");
  EXPECT_EQ(SecretService(false), "com.brisel.wendloft.dev");
}

TEST(CommandLine, PathInTheResourcesFolder) {
  testing::TempDir d;
  auto missing = cliPath(d.Path().string());
  ASSERT_FALSE(missing.has_value());
  // The error must match ErrNoCLI by identity as well as by text, since callers can test for it
  // with base::Is.
  EXPECT_TRUE(base::Is(missing.error(), ErrNoCLI));
  EXPECT_EQ(missing.error().Text(), "wend: not in this build (make helpers)");

  const auto program = d.WriteFile("bin/wend", "#!/bin/sh\n");
  auto found = cliPath(d.Path().string());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, program.string());
}

TEST(CommandLine, Folders) {
  EXPECT_EQ(CommandFolders("/home/u"), (std::vector<std::string>{"/usr/local/bin", "/home/u/.local/bin"}));
  // An unknown home must drop the second folder, not give a relative ".local/bin".
  EXPECT_EQ(CommandFolders(""), (std::vector<std::string>{"/usr/local/bin"}));
}

TEST(CommandLine, InstallSkipsFilesAndReplacesLinks) {
  testing::TempDir d;
  const auto program = d.WriteFile("res/bin/wend", "#!/bin/sh\n").string();
  const auto first = d.Join("first").string();
  // This folder does not exist yet, so the install also has to create the nested path.
  const auto second = d.Join("home/.local/bin").string();

  // A regular file of that name in the first folder is never replaced.
  d.WriteFile("first/wend", "someone else's\n");
  auto link = installCLI(program, {first, second});
  ASSERT_TRUE(link.has_value()) << link.error().Text();
  EXPECT_EQ(*link, second + "/wend");
  EXPECT_EQ(std::filesystem::read_symlink(*link).string(), program);
  EXPECT_EQ(slurp(first + "/wend"), "someone else's\n");

  // A stale link is replaced by one to the current program.
  std::filesystem::remove(first + "/wend");
  // The target does not exist on purpose: the link is found only if the install examines the link
  // itself and not what it points to.
  std::filesystem::create_symlink("/nowhere/old-wend", first + "/wend");
  link = installCLI(program, {first, second});
  ASSERT_TRUE(link.has_value()) << link.error().Text();
  EXPECT_EQ(*link, first + "/wend");
  EXPECT_EQ(std::filesystem::read_symlink(*link).string(), program);

  // Nothing works: the last folder's error.
  d.WriteFile("blocked", "x");
  // Both folders fail when they are created: the first lies below "wend", by now a link to a
  // regular file, the second below the plain file "blocked". The error must name the second.
  auto none = installCLI(program, {d.Join("first").string() + "/wend/under-a-link", d.Join("blocked/sub").string()});
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().Text().find("blocked"), std::string::npos) << none.error().Text();
}

// With a single folder the refusal is also the last error, so its whole text can be compared.
TEST(CommandLine, FileInTheWayReportsItsPath) {
  testing::TempDir d;
  const auto program = d.WriteFile("res/bin/wend", "x").string();
  d.WriteFile("only/wend", "x");
  auto r = installCLI(program, {d.Join("only").string()});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), d.Join("only").string() + "/wend exists");
}

TEST(ExtensionDir, OnlyInDevelopmentBuilds) {
  EXPECT_EQ(extensionDir(true, "/src/tree"), "");
  // The tree need not exist, as the path is only computed.
  EXPECT_EQ(extensionDir(false, "/src/tree"), "/src/tree/build/extension");
}


// The browsers' native-messaging host over a home folder where Chromium is installed.
class BrowserHost : public ::testing::Test {
 protected:
  // This folder alone makes Chromium count as installed, as the first test below checks.
  void SetUp() override { std::filesystem::create_directories(home.Join(".config/chromium")); }
  std::string homeDir() const { return home.Path().string(); }
  std::filesystem::path manifest() const {
    return home.Join(".config/chromium/NativeMessagingHosts/com.wendloft.host.json");
  }
  // The result refers into the list, so the list must outlive its use; a temporary list lasts to
  // the end of the full expression. The fallback needs a list that is not empty.
  const nativehost::Status& chromium(const std::vector<nativehost::Status>& list) const {
    for (const auto& s : list) {
      if (s.Browser.Name == "Chromium") return s;
    }
    ADD_FAILURE() << "Chromium is not listed";
    return list.front();
  }
  base::Result<std::string> missing() const { return base::Fail(ErrNoCLI); }

  testing::TempDir home;
  testing::TempDir res;
  // Initialized from res, so it must stay declared after it.
  std::string program = res.WriteFile("bin/wend", "#!/bin/sh\n").string();
};

TEST_F(BrowserHost, MissingProgramListsTheBrowsersAndRegistersNothing) {
  const auto list = browsers(homeDir(), missing());
  // A missing program must not shorten the list: each known browser still gets its status.
  EXPECT_EQ(list.size(), nativehost::Browsers(homeDir()).size());
  EXPECT_TRUE(chromium(list).Installed);
  EXPECT_FALSE(chromium(list).Registered);

  auto [after, err] = registerBrowsers(homeDir(), missing());
  EXPECT_TRUE(base::Is(err, ErrNoCLI)) << err.Text();
  EXPECT_EQ(err.Text(), "wend: not in this build (make helpers)");
  EXPECT_EQ(after.size(), list.size());
  EXPECT_FALSE(std::filesystem::exists(manifest()));
}

TEST_F(BrowserHost, RegistersTheInstalledBrowsers) {
  auto [after, err] = registerBrowsers(homeDir(), program);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(chromium(after).Registered);
  ASSERT_TRUE(std::filesystem::exists(manifest()));
  // The manifest has to carry the program's path, as a browser starts the host from there.
  EXPECT_NE(slurp(manifest()).find(program), std::string::npos);
  EXPECT_TRUE(chromium(browsers(homeDir(), program)).Registered);
  // Against another program path the manifest is not current.
  EXPECT_FALSE(chromium(browsers(homeDir(), res.Join("elsewhere/wend").string())).Registered);
}

TEST_F(BrowserHost, AtStartOnlyInPackagedBuilds) {
  {
    auto t = registerAtStart(false, homeDir(), program);
    // A development build gets an empty handle, with no thread to join.
    EXPECT_FALSE(t.joinable());
  }
  EXPECT_FALSE(std::filesystem::exists(manifest())) << "a development build registers only when asked";

  logx::CaptureDefault log(logx::Level::Warn);
  // Joining first makes sure the warning is written before the log is read.
  registerAtStart(true, homeDir(), missing()).join();
  EXPECT_NE(log.Text().find("registering the extension's host"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("not in this build"), std::string::npos) << log.Text();
  EXPECT_FALSE(std::filesystem::exists(manifest()));

  registerAtStart(true, homeDir(), program).join();
  EXPECT_TRUE(std::filesystem::exists(manifest()));
}

TEST(ResourcesDir, HoldsTheRunningProgram) {
  auto dir = resourcesDir();
  ASSERT_TRUE(dir.has_value()) << dir.error().Text();
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
  // The expected folder is worked out from the same kernel link, so the test holds wherever the
  // test program is built.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/self/exe").parent_path().string(), *dir);
}

}  // namespace
}  // namespace wendloft::desktop
