// The Browser Extension, Command Line and About panes without a window: the shortened code,
// the token hint, the identity menu, the notes, and the actions on the page.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/demo/demo.h"
#include "gui/settings/integrations.h"
#include "gui/settings/page.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "model/error.h"
#include "testing/fake_clock.h"

namespace wendloft::settings {
namespace {

// A local server whose problem, token and reset the test sets.
class TestLocal final : public LocalServer {
 public:
  // Equal values stand for a server running on the port the user chose; the problem test sets them
  // apart.
  int port = 51770, chosen = 51770;
  std::string token = "abcd";
  base::Error problem{};
  // Empty means that a reset succeeds; a set error is what ResetToken returns.
  base::Error resetFails{};
  std::vector<int> ports;

  int Port() const override { return port; }
  int ChosenPort() const override { return chosen; }
  base::Error SetPort(int p) override {
    // Only records the argument: port and chosen stay as they are, so tests see what setPort
    // passed on and not the effect of a restart.
    ports.push_back(p);
    return {};
  }
  base::Error Problem() const override { return problem; }
  std::string Token() const override { return token; }
  base::Result<std::string> ResetToken() override {
    // Returns before token is assigned, so a failed reset leaves the old token in place.
    if (resetFails) return base::Fail(resetFails);
    return token = "0123456789abcdef0123456789abcdef";
  }
  // With the initial values this gives wendloft:51770:abcd, the shape that shortCode splits at its
  // last colon.
  std::string ConnectionCode() const override { return "wendloft:" + std::to_string(port) + ":" + token; }
  // The MCP members give fixed values; no test here depends on them.
  bool MCPEnabled() const override { return false; }
  void SetMCPEnabled(bool) override {}
  std::string MCPURL() const override { return {}; }
  std::string MCPToken() const override { return {}; }
  base::Result<std::string> ResetMCPToken() override { return std::string(); }
};

// Identities whose options and current ID the test sets. SetPlugins appends to set and leaves
// current alone, so a store can be checked but does not move the selection.
class TestIdentities final : public Identities {
 public:
  std::vector<Identity> options;
  std::string current = "default";
  std::vector<std::string> set;

  std::vector<Identity> Options() const override { return options; }
  std::string Plugins() const override { return current; }
  void SetPlugins(const std::string& id) override { set.push_back(id); }
};

// Mind the order of the two flags in calls: installed first, then registered, so true, false is a
// browser that is present but not connected.
nativehost::Status status(std::string name, std::string family, bool installed, bool registered) {
  return {.Browser = {.Name = std::move(name), .Family = std::move(family)},
          .Installed = installed,
          .Registered = registered};
}

class IntegrationsTest : public ::testing::Test {
 protected:
  // The expected notes are English texts, so the language is fixed before each test body. The
  // plain TESTs that compare translated text set it themselves.
  IntegrationsTest() { i18n::SetLanguage("en"); }

  // The order of these members matters: demo is built from clock and page points at demo, and
  // members are initialised in the order they are declared.
  testing::FakeClock clock;
  demo::Client demo{clock, 5};
  Page page{.Client = &demo};
};

TEST(ShortCode, ALongTokenShowsItsEndsAndAShortOneShowsWhole) {
  // The two lengths sit on either side of kWholeToken: 20 bytes still show whole, while 21 are cut
  // to 01234567 and defghijk, dropping 89abc.
  const std::string t20 = "0123456789abcdefghij";
  const std::string t21 = t20 + "k";
  struct Case {
    std::string code, want;
  };
  const std::vector<Case> cases = {
      {"wendloft:51770:" + t21, "wendloft:51770:01234567…defghijk"},
      {"wendloft:51770:" + t20, "wendloft:51770:" + t20},
      {"wendloft:51770:", "wendloft:51770:"},
      // The head ends at the last ':'; without one the whole code is the token part.
      {"a:b:c:" + t21, "a:b:c:01234567…defghijk"},
      {t21, "01234567…defghijk"},
      {t20, t20},
  };
  for (const Case& c : cases) EXPECT_EQ(shortCode(c.code), c.want) << c.code;
}

TEST(TokenHint, ShowsTheFirstSixBytesThenAnEllipsis) {
  i18n::SetLanguage("en");
  const std::string rest = " · After a reset, paste the new connection code into the browser extension";
  // The ellipsis is added whatever the length: tokens of four bytes, of exactly six and of none
  // get it just like the longer one.
  EXPECT_EQ(tokenHint("abcd"), "abcd…" + rest);
  EXPECT_EQ(tokenHint("3f9a1c0e5b7d2468"), "3f9a1c…" + rest);
  EXPECT_EQ(tokenHint("3f9a1c"), "3f9a1c…" + rest);
  EXPECT_EQ(tokenHint(""), "…" + rest);
}

TEST(IdentityMenu, TheLabelIsTheLastOptionsAndAnUnknownIDShowsItself) {
  // Two options share the ID "work" on purpose: the label comes from the later one, yet both items
  // are checked, because each is compared with the current ID by itself.
  const std::vector<Identity> options = {{"default", "Default"}, {"work", "Work"}, {"work", "Work (renamed)"}};
  struct Case {
    std::string current, label;
    std::vector<bool> checked;
  };
  const std::vector<Case> cases = {
      {"default", "Default", {true, false, false}},
      {"work", "Work (renamed)", {false, true, true}},
      {"gone-7f3a", "gone-7f3a", {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    IdentityMenu m = identityMenu(options, c.current);
    EXPECT_EQ(m.Label, c.label);
    // An ASSERT, because the loop below indexes m.Items up to options.size().
    ASSERT_EQ(m.Items.size(), options.size());
    for (std::size_t i = 0; i < options.size(); ++i) {
      EXPECT_EQ(m.Items[i].ID, options[i].ID);
      EXPECT_EQ(m.Items[i].Label, options[i].Label);
      EXPECT_EQ(m.Items[i].Checked, c.checked[i]) << i;
    }
  }
  // Without options the ID still serves as the label, unlike the overload for a page without
  // Identity, which gives an empty label.
  EXPECT_EQ(identityMenu({}, "default"), (IdentityMenu{"default", {}}));
}

TEST(DiagnosticsNote, NamesTheFileWithoutItsFoldersOrGivesTheError) {
  i18n::SetLanguage("en");
  EXPECT_EQ(diagnosticsNote("/home/u/Desktop/Wendloft-diagnostics-20260302-090000.zip", {}),
            "Exported Wendloft-diagnostics-20260302-090000.zip, shown in its folder");
  // With an error set the path plays no part, so it may be empty.
  EXPECT_EQ(diagnosticsNote("", base::New("diag: the disk is full")), "Not exported: diag: the disk is full");
}

TEST_F(IntegrationsTest, TheBrowsersAreReadWhileNoneAreKnownAndOnlyInstalledOnesShow) {
  int checks = 0;
  std::vector<nativehost::Status> found;
  // Captures by reference, so each change to found below alters what the next check would return,
  // and checks counts the calls.
  page.Browsers = [&] {
    ++checks;
    return found;
  };
  EXPECT_TRUE(hostRows(page).empty());
  EXPECT_TRUE(hostRows(page).empty());
  EXPECT_EQ(checks, 2);  // nothing found: asked again at the next draw

  // Brave is known but not installed: it stays in page.hosts and gives no row.
  found = {status("Google Chrome", "chromium", true, false), status("Brave", "chromium", false, false),
           status("Firefox", "firefox", true, true)};
  const std::vector<HostRow> want = {{"Google Chrome", "Chromium-based", false, "Not connected"},
                                     {"Firefox", "Firefox-based", true, "Connected"}};
  EXPECT_EQ(hostRows(page), want);
  found.clear();
  EXPECT_EQ(hostRows(page), want);  // read once: a later check is not asked
  EXPECT_EQ(checks, 3);
}

TEST_F(IntegrationsTest, ARegistrationReplacesTheStatusesAndNotesItsOutcome) {
  page.Browsers = [] { return std::vector{status("Google Chrome", "chromium", true, false)}; };
  // Fills page.hosts first, so the cases below show a registration replacing known statuses rather
  // than filling an empty list.
  ASSERT_EQ(hostRows(page).size(), 1u);
  struct Case {
    const char* name;
    std::vector<nativehost::Status> given;
    base::Error err;
    std::string note;
    std::vector<bool> connected;
  };
  const std::vector<Case> cases = {
      {"one browser fails",
       {status("Google Chrome", "chromium", true, true), status("Firefox", "firefox", true, false)},
       base::New("nativehost: writing the manifest of Firefox: permission denied"),
       "Not all connected: nativehost: writing the manifest of Firefox: permission denied",
       {true, false}},
      {"all connected",
       {status("Google Chrome", "chromium", true, true), status("Firefox", "firefox", true, true)},
       {},
       "Connected; reopen the browsers for it to apply",
       {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda refers to the loop's current case; it is replaced in each round and not called
    // after the loop.
    page.RegisterBrowsers = [&c] { return std::pair{c.given, c.err}; };
    registerBrowsers(page);
    EXPECT_EQ(page.hostNote, c.note);
    auto rows = hostRows(page);
    // Two rows prove that the statuses came from the registration, since Browsers would have given
    // one. The ASSERT also guards the indexing below.
    ASSERT_EQ(rows.size(), c.connected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].Connected, c.connected[i]) << i;
  }
}

TEST_F(IntegrationsTest, TheInstallNotesThePathOrTheError) {
  installCLI(page);  // none passed: nothing happens
  EXPECT_EQ(page.cliNote, "");
  page.InstallCLI = [] { return base::Result<std::string>("/home/u/.local/bin/wend"); };
  installCLI(page);
  EXPECT_EQ(page.cliNote, "Installed at /home/u/.local/bin/wend");
  // The failure replaces the note of the earlier success; nothing is appended.
  page.InstallCLI = [] { return base::Result<std::string>(base::Fail(base::New("wend: not in this build (make helpers)"))); };
  installCLI(page);
  EXPECT_EQ(page.cliNote, "Not installed: wend: not in this build (make helpers)");
}

TEST_F(IntegrationsTest, TheLocalConnectionsProblemPortAndToken) {
  TestLocal local;
  page.Local = &local;
  EXPECT_EQ(localProblem(page), "");
  // Now the server runs on another port than the chosen one; the note must name both, each in its
  // place.
  local.port = 51771;
  local.problem = base::New("listen 127.0.0.1:51770: address already in use");
  EXPECT_EQ(localProblem(page), "Port 51770 is taken; using 51771 for now: listen 127.0.0.1:51770: address already in use");

  // The fraction is cut off, not rounded, so 51772.9 arrives as 51772.
  setPort(page, 51772.9);
  setPort(page, 2048);
  EXPECT_EQ(local.ports, (std::vector<int>{51772, 2048}));

  // A reset shows the new token at the next draw; a failed one keeps the old and says why.
  EXPECT_EQ(tokenHint(local.Token()).substr(0, 7), "abcd…");
  resetToken(page);
  EXPECT_EQ(page.err, "");
  // The ellipsis takes three bytes in UTF-8, so nine bytes hold six of the token and the ellipsis;
  // the seven above held four and the ellipsis.
  EXPECT_EQ(tokenHint(local.Token()).substr(0, 9), "012345…");
  // The error carries a code, and page.err is expected to hold the readable sentence that
  // present::Error makes of it.
  local.resetFails = model::Errorf(model::code::kSettingsInvalid);
  resetToken(page);
  EXPECT_EQ(page.err, "A setting is out of its range");
  EXPECT_EQ(local.Token(), "0123456789abcdef0123456789abcdef");
}

TEST_F(IntegrationsTest, TheIdentityIsStoredThroughIdentities) {
  setPluginIdentity(page, "work");  // no identities: nothing to store
  TestIdentities ids;
  ids.options = {{"default", "Default"}, {"work", "Work"}};
  page.Identity = &ids;
  setPluginIdentity(page, "work");
  EXPECT_EQ(ids.set, std::vector<std::string>{"work"});
  // Still "Default" after storing "work", because the fake keeps its current ID; the label follows
  // what Plugins() returns, not what was last stored.
  EXPECT_EQ(identityMenu(page).Label, "Default");
  page.Identity = nullptr;
  EXPECT_EQ(identityMenu(page), IdentityMenu{});
}

TEST_F(IntegrationsTest, TheSecretNoteFollowsTheNodesStoreAtEveryAsk) {
  // The demo client starts with a store other than "file", and only that exact value gives true.
  EXPECT_FALSE(secretsInFile(page));
  demo.SetSecretStore("file");
  EXPECT_TRUE(secretsInFile(page));
  demo.SetSecretStore("keyring");
  EXPECT_FALSE(secretsInFile(page));
}

TEST_F(IntegrationsTest, OneExportRunsAtATimeAndItsEndComesBackThroughLater) {
  EXPECT_FALSE(exportDiagnostics(page));  // none passed
  // Keeps the completion callbacks instead of running them, so the test decides when each export
  // ends.
  std::vector<std::function<void(const std::string&, base::Error)>> started;
  page.ExportDiagnostics = [&](std::function<void(const std::string&, base::Error)> done) {
    started.push_back(std::move(done));
  };
  std::vector<Step> posted;
  // Plays the window's queue: a step waits in posted until the test runs it.
  page.Later = [&](Step s) { posted.push_back(std::move(s)); };
  // A leftover from an earlier export, there to show that a new start clears it.
  page.diagNote = "Not exported: earlier";

  EXPECT_TRUE(exportDiagnostics(page));
  // Refused because page.exporting is set; the size of started confirms that the callback was not
  // called a second time.
  EXPECT_FALSE(exportDiagnostics(page));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(page.exporting);
  EXPECT_EQ(page.diagNote, "");

  started[0]("/tmp/Wendloft-diagnostics-20260302-090000.zip", {});
  EXPECT_TRUE(page.exporting);  // not before the window's thread runs it
  ASSERT_EQ(posted.size(), 1u);
  posted[0]();
  EXPECT_FALSE(page.exporting);
  EXPECT_EQ(page.diagNote, "Exported Wendloft-diagnostics-20260302-090000.zip, shown in its folder");

  // Without Later the end applies at once.
  page.Later = nullptr;
  // Can start again because the first export's end reset exporting. Later is copied when an export
  // starts, so it has to be cleared before this call, not merely before the callback runs.
  EXPECT_TRUE(exportDiagnostics(page));
  started[1]("", base::New("diag: no space left"));
  EXPECT_FALSE(page.exporting);
  EXPECT_EQ(page.diagNote, "Not exported: diag: no space left");
}

}  // namespace
}  // namespace wendloft::settings
