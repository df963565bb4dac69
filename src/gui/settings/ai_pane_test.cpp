// The AI Tools pane without a window: the MCP settings JSON byte for byte and beside what
// wend mcp install writes, the skill's rows over a temporary home folder, the export, and
// the two node settings and the MCP token.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "client/demo/demo.h"
#include "gui/settings/ai_pane.h"
#include "gui/settings/page.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "model/error.h"
#include "skill/skill.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace wendloft::settings {
namespace {

namespace fs = std::filesystem;

// The MCP half of the local server, in memory; a reset fails while failReset is set.
class McpLocal final : public LocalServer {
 public:
  bool on = true;
  std::string url = "http://127.0.0.1:51770/mcp";
  std::string token = "8c2e4a6b0d1f3579";
  bool failReset = false;

  int Port() const override { return 51770; }
  int ChosenPort() const override { return 51770; }
  base::Error SetPort(int) override { return {}; }
  base::Error Problem() const override { return {}; }
  std::string Token() const override { return "api"; }
  base::Result<std::string> ResetToken() override { return std::string("api"); }
  std::string ConnectionCode() const override { return "wendloft:51770:api"; }
  bool MCPEnabled() const override { return on; }
  void SetMCPEnabled(bool v) override { on = v; }
  // Empty while switched off, whatever url holds; the tests clear url to get a server that is on
  // but has no address.
  std::string MCPURL() const override { return on ? url : ""; }
  std::string MCPToken() const override { return token; }
  // The failing branch returns before the assignment, so the old token survives.
  base::Result<std::string> ResetMCPToken() override {
    if (failReset) return std::unexpected(model::Errorf(model::code::kInternal));
    return token = "fresh0123456789";
  }
};

// Every Page a test opens shares this home folder, demo client and local server. Opening a second
// Page thus acts like reopening the window: its cached states and notes start empty, while files
// and stored settings remain.
class AiPaneTest : public ::testing::Test {
 protected:
  // The tests compare translated sentences, so the language must be fixed before a Page is opened.
  AiPaneTest() { i18n::SetLanguage("en"); }

  // The Page holds plain pointers to the fixture's client and server and must not outlive it. Wend
  // is left empty, which stands for a wend that was not found; tests that need a path set it
  // afterwards.
  Page open() {
    Page p{.Client = demo.get(), .Wend = {}, .Home = home.Path().string(), .Local = &local, .Pane = "ai"};
    p.prepare();
    return p;
  }
  // Returns a reference into rows. With a temporary, as in row(skillRows(p), "cursor").Subtitle,
  // it is valid only until the end of that full expression.
  const skillRow& row(const std::vector<skillRow>& rows, std::string_view id) {
    for (const auto& r : rows) {
      if (r.ID == id) return r;
    }
    // Static, so that the reference stays valid after the return; ADD_FAILURE marks the test as
    // failed but lets it run on.
    static const skillRow none{};
    ADD_FAILURE() << "no row " << id;
    return none;
  }

  testing::TempDir home;
  testing::FakeClock clock;
  std::shared_ptr<demo::Client> demo = std::make_shared<demo::Client>(clock, 7);
  McpLocal local;
};

// Whole strings are compared because parsing would hide the indentation and the order of the keys,
// both of which mcpJSON promises.
TEST_F(AiPaneTest, TheSettingsJSONIsWrittenByteForByte) {
  struct Case {
    const char* what;
    mcpEntry entry;
    std::string want;
  };
  const Case cases[] = {
      {"wend not found", {.Command = "wend", .Args = {"mcp"}},
       "{\n  \"mcpServers\": {\n    \"wendloft\": {\n      \"command\": \"wend\",\n      \"args\": [\n        \"mcp\"\n"
       "      ]\n    }\n  }\n}"},
      {"a path with the characters a page could take for markup, a quote and a backslash",
       {.Command = "/opt/<w>&\"x\"\\wend", .Args = {"mcp", "--x"}},
       "{\n  \"mcpServers\": {\n    \"wendloft\": {\n      \"command\": \"/opt/\\u003cw\\u003e\\u0026\\\"x\\\"\\\\wend\",\n"
       "      \"args\": [\n        \"mcp\",\n        \"--x\"\n      ]\n    }\n  }\n}"},
      {"the HTTP entry's keys in the record's order",
       {.Type = "http", .URL = "http://127.0.0.1:1/mcp", .Headers = {{"Authorization", "Bearer t\n"}}},
       "{\n  \"mcpServers\": {\n    \"wendloft\": {\n      \"type\": \"http\",\n      \"url\": \"http://127.0.0.1:1/mcp\",\n"
       "      \"headers\": {\n        \"Authorization\": \"Bearer t\\n\"\n      }\n    }\n  }\n}"},
  };
  for (const Case& k : cases) {
    const std::string got = mcpJSON(k.entry);
    EXPECT_EQ(got, k.want) << k.what;
    // Parsing as well guards the expected texts themselves: a wrong escape copied into both sides
    // would pass the comparison above.
    EXPECT_NO_THROW((void)nlohmann::json::parse(got)) << k.what;
  }
  Page p = open();
  // The opened Page has no Wend, so stdioJSON falls back to "wend" and must equal the first case.
  EXPECT_EQ(stdioJSON(p), cases[0].want);
}

// Runs the real command against the temporary home folder and compares its file with the pane's
// JSON. It needs /proc/self/exe, and so a Linux system.
TEST_F(AiPaneTest, TheStdioEntryIsTheOneWendMcpInstallWrites) {
  // wend mcp install names the running program; the pane is given the same path.
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::istringstream in;
  std::ostringstream out, err;
  cli::Env env;
  env.Stdin = &in;
  env.Stdout = &out;
  env.Stderr = &err;
  // HOME leads to the temporary folder, so the command writes its settings there and not into the
  // home of whoever runs the test. Other variables read as empty.
  env.Getenv = [&](const std::string& name) {
    if (name == "HOME") return home.Path().string();
    if (name == "LANG") return std::string("en_US.UTF-8");
    return std::string();
  };
  ASSERT_EQ(cli::Main({"mcp", "install", "--client", "cursor"}, std::move(env)), 0) << err.str();
  std::ifstream file(home.Join(".cursor/mcp.json"));
  ASSERT_TRUE(file.good());
  const nlohmann::json written = nlohmann::json::parse(file);
  // The command ran with a LANG of its own, so English is set again before the pane is opened.
  i18n::SetLanguage("en");

  Page p = open();
  p.Wend = self;
  const nlohmann::json shown = nlohmann::json::parse(stdioJSON(p));
  // Parsed values are compared, so the two may differ in layout but not in keys or values.
  EXPECT_EQ(shown.at("mcpServers").at("wendloft"), written.at("mcpServers").at("wendloft"));
  EXPECT_EQ(shown.at("mcpServers").size(), 1u);
}

TEST_F(AiPaneTest, TheHTTPEntryShowsSixBytesOfTheTokenAndCopiesItWhole) {
  Page p = open();
  ASSERT_TRUE(httpShown(p));
  const auto shown = nlohmann::json::parse(httpJSON(p, false)).at("mcpServers").at("wendloft");
  EXPECT_EQ(shown.at("headers").at("Authorization"), "Bearer 8c2e4a…");
  EXPECT_EQ(shown.at("url"), "http://127.0.0.1:51770/mcp");
  EXPECT_EQ(shown.at("type"), "http");
  EXPECT_EQ(nlohmann::json::parse(httpJSON(p, true))["mcpServers"]["wendloft"]["headers"]["Authorization"],
            "Bearer 8c2e4a6b0d1f3579");
  // "6b0d" follows directly on the six bytes shown; finding it would mean that more of the token
  // is displayed.
  EXPECT_EQ(httpJSON(p, false).find("6b0d"), std::string::npos);

  // Shorter than the limit: the cut takes the three bytes there are and still adds the ellipsis.
  local.token = "abc";
  EXPECT_NE(httpJSON(p, false).find("\"Bearer abc…\""), std::string::npos) << httpJSON(p, false);

  // Off, or on without an address: the switch alone; no local server: nothing.
  setMCPHTTP(p, false);
  // The switch has no copy on the Page; setMCPHTTP changes the server itself.
  EXPECT_FALSE(local.on);
  EXPECT_FALSE(httpShown(p));
  local.on = true;
  local.url.clear();
  EXPECT_FALSE(httpShown(p));
  p.Local = nullptr;
  EXPECT_FALSE(httpShown(p));
  EXPECT_EQ(httpJSON(p, true), "");
}

TEST_F(AiPaneTest, AFailedTokenResetKeepsTheOldOneAndSaysSo) {
  Page p = open();
  local.failReset = true;
  resetMCPToken(p);
  EXPECT_EQ(local.token, "8c2e4a6b0d1f3579");
  EXPECT_EQ(p.err, "Something went wrong; please try again");
  // The second reset also shows that a success clears the error line left by the first.
  local.failReset = false;
  resetMCPToken(p);
  EXPECT_EQ(local.token, "fresh0123456789");
  EXPECT_EQ(p.err, "");
}

// Reads the flags back from the demo client rather than from p.s, which shows that apply() has
// passed them on. NoPluginTools has the opposite sense: switching the tools off stores true.
TEST_F(AiPaneTest, TheTwoNodeSettingsAreStored) {
  Page p = open();
  EXPECT_FALSE(p.s.NoPluginTools);
  setPluginTools(p, false);
  EXPECT_TRUE(demo->Settings().NoPluginTools);
  setPluginTools(p, true);
  EXPECT_FALSE(demo->Settings().NoPluginTools);
  setTrustAgents(p, true);
  EXPECT_TRUE(demo->Settings().TrustAgents);
  EXPECT_EQ(p.err, "");
}

TEST_F(AiPaneTest, SkillRowsFollowWhatIsInstalled) {
  // With its .codex folder present, Codex counts as found but not installed, while an agent
  // without such a folder is "Not found".
  fs::create_directories(home.Join(".codex"));
  Page p = open();
  std::vector<skillRow> rows = skillRows(p);
  ASSERT_EQ(rows.size(), skill::Agents().size());
  // State is not named here and so must be 0, the "absent" state.
  EXPECT_EQ(rows[0], (skillRow{.ID = "claude-code", .Name = "Claude Code", .Subtitle = "Not found", .Button = "Install"}));
  EXPECT_EQ(row(rows, "codex").Subtitle, "Not installed");
  EXPECT_EQ(row(rows, "codex").Button, "Install");

  // A state changed outside the pane shows when the window opens again.
  fs::create_directories(home.Join(".cursor"));
  EXPECT_EQ(row(skillRows(p), "cursor").Subtitle, "Not found");

  // The install for one agent also brings the .cursor folder made above to light, since readSkills
  // goes over all agents.
  EXPECT_EQ(installSkill(p, "claude-code"), "Installed for Claude Code at ~/.claude/skills/wendloft");
  rows = skillRows(p);
  EXPECT_EQ(row(rows, "claude-code").Subtitle, "Installed · ~/.claude/skills/wendloft");
  EXPECT_EQ(row(rows, "claude-code").Button, "Reinstall");
  EXPECT_EQ(row(rows, "cursor").Subtitle, "Not installed") << "an install reads every state again";
  EXPECT_TRUE(fs::exists(home.Join(".claude/skills/wendloft/SKILL.md")));

  // An older copy, and a file where a folder belongs.
  home.WriteFile(".agents/skills/wendloft/SKILL.md", "old text\n");
  home.WriteFile(".gemini/skills", "a file\n");
  // A new Page has no cached states, so it sees the two files just written.
  Page again = open();
  rows = skillRows(again);
  EXPECT_EQ(row(rows, "codex").Subtitle, "An older version installed · ~/.agents/skills/wendloft");
  EXPECT_EQ(row(rows, "codex").Button, "Update");
  // .gemini/skills is a plain file, so no skill folder can be made inside it. The toast is empty,
  // the reason becomes the row's subtitle, and the button stays "Install" because the state has
  // not changed.
  EXPECT_EQ(installSkill(again, "gemini"), "");
  rows = skillRows(again);
  EXPECT_TRUE(row(rows, "gemini").Subtitle.starts_with("Not installed: ")) << row(rows, "gemini").Subtitle;
  EXPECT_EQ(row(rows, "gemini").Button, "Install");
  EXPECT_EQ(row(rows, "claude-code").Subtitle, "Installed · ~/.claude/skills/wendloft");

  // The note stays until an install succeeds.
  fs::remove(home.Join(".gemini/skills"));
  // With the file out of the way the install succeeds and empties the note, so the subtitle
  // follows the state again.
  EXPECT_EQ(installSkill(again, "gemini"), "Installed for Gemini CLI at ~/.gemini/skills/wendloft");
  EXPECT_EQ(row(skillRows(again), "gemini").Subtitle, "Installed · ~/.gemini/skills/wendloft");
}

TEST_F(AiPaneTest, TheSkillNamesThisComputersWend) {
  Page p = open();
  p.Wend = "/opt/wendloft/bin/wend";
  ASSERT_EQ(installSkill(p, "codex"), "Installed for Codex at ~/.agents/skills/wendloft");
  std::ifstream in(home.Join(".agents/skills/wendloft/SKILL.md"));
  std::stringstream text;
  text << in.rdbuf();
  // The file must be exactly the generated text, which contains the path of wend.
  EXPECT_EQ(text.str(), skill::Generate("/opt/wendloft/bin/wend"));
  EXPECT_NE(text.str().find("/opt/wendloft/bin/wend"), std::string::npos);
  Page plain = open();  // wend not found: the skill text names no path
  // "An older version" means that the file differs from what this Page would write, not that its
  // date is older: the text here is generated without a path, so the copy just installed no longer
  // matches.
  EXPECT_EQ(row(skillRows(plain), "codex").Subtitle, "An older version installed · ~/.agents/skills/wendloft");
}

TEST_F(AiPaneTest, ExportWritesIntoTheFolderAndLeavesTheRows) {
  Page p = open();
  const std::vector<skillRow> before = skillRows(p);
  // A plain file in the place of the target folder makes the export fail, and the reason goes to
  // p.err instead of a row.
  home.WriteFile("taken", "x");
  EXPECT_EQ(exportSkill(p, home.Join("taken").string()), "");
  EXPECT_TRUE(p.err.starts_with("Not installed: ")) << p.err;

  // Neither agents nor agents/mine exists yet; the export creates them and adds the wendloft
  // folder.
  const std::string folder = home.Join("agents/mine").string();
  EXPECT_EQ(exportSkill(p, folder), "Exported to ~/agents/mine/wendloft");
  EXPECT_EQ(p.err, "");
  EXPECT_TRUE(fs::exists(home.Join("agents/mine/wendloft/SKILL.md")));
  // Equal rows show that an export leaves both the cached states and the notes alone.
  EXPECT_EQ(skillRows(p), before);
}

}  // namespace
}  // namespace wendloft::settings
