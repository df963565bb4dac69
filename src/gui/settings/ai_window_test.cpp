// The AI Tools pane in the settings window over the demo client and a temporary home
// folder, by its element keys: the agents' rows and their installs, the export, the JSON
// rows and their copies, and the switches.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "client/demo/demo.h"
#include "gui/settings/bridge.h"
#include "gui/settings/window_fixture.h"
#include "gui/testing/items.h"
#include "gui/testing/settings_samples.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace wendloft::settings {
namespace {

namespace fs = std::filesystem;
using guitest::FindItem;
using guitest::WaitFor;
using windowtest::Shown;
using windowtest::Text;

// Runs the pane through clicks and element keys. A test takes a Page from Over(), may alter it,
// and hands it to Open(); effects are then read from the items, the demo client, the local server
// or the recorded copies.
class AiWindowTest : public windowtest::WindowFixture {
 protected:
  // The callbacks capture this and the Page points at members, so the fixture has to outlive the
  // window's Page. Wend is not set, which makes the stdio JSON name plain "wend".
  Page Over() {
    return Page{.Client = &demo_,
                .ChooseFolder = [this](const std::string& start, std::function<void(const std::string&)> done) {
                  // Stands in for the folder picker: it records the start folder and answers
                  // within the same call. An empty answer_ never calls done, like a picker that
                  // was cancelled.
                  asked_ = start;
                  if (!answer_.empty()) done(answer_);
                },
                .Home = home_.Path().string(),
                .Local = &local_,
                .CopyText = [this](const std::string& text) { copied_.push_back(text); },
                .Pane = "ai"};
  }
  void Open(Page page) { OpenWindow(std::move(page), {820, 1300}); }
  std::string Hint(const QString& row) {
    QQuickItem* r = Item(row);
    return r ? Text(FindItem(r, "hint")) : "<none>";
  }

  testing::TempDir home_;
  testing::FakeClock clock_;
  demo::Client demo_{clock_, 11};
  guitest::SampleLocal local_;
  std::vector<std::string> copied_;
  std::string asked_, answer_;
};

TEST_F(AiWindowTest, InstallingTheSkillForAnAgentNotFound) {
  Open(Over());
  EXPECT_TRUE(Shown(Item("group-skills")));
  EXPECT_FALSE(Shown(Item("group-mcp")));
  EXPECT_EQ(Hint("skill-row-claude-code"), "Not found");
  QQuickItem* button = Item("skill-claude-code");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(Text(FindItem(button, "label")), "Install");

  Click("skill-claude-code");
  // Waits for the row rather than reading it at once, so the test does not depend on when the
  // window redraws after the click.
  ASSERT_TRUE(WaitFor([&] { return Hint("skill-row-claude-code") == "Installed · ~/.claude/skills/wendloft"; }))
      << Hint("skill-row-claude-code");
  EXPECT_EQ(Text(FindItem(Item("skill-claude-code"), "label")), "Reinstall");
  EXPECT_TRUE(Toasts().contains("Installed for Claude Code at ~/.claude/skills/wendloft")) << Toasts().join("|").toStdString();
  EXPECT_TRUE(fs::exists(home_.Join(".claude/skills/wendloft/SKILL.md")));

  // Filled logos take the whole tile; the others sit on it at 20 by 20.
  struct Tile {
    const char* agent;
    double logo;
  };
  for (const Tile& t : {Tile{"codex", 32}, Tile{"gemini", 32}, Tile{"cursor", 20}, Tile{"claude-code", 20}}) {
    QQuickItem* tile = Item(QStringLiteral("agent-%1").arg(t.agent));
    ASSERT_NE(tile, nullptr) << t.agent;
    EXPECT_EQ(tile->width(), 32) << t.agent;
    EXPECT_EQ(FindItem(tile, "logo")->width(), t.logo) << t.agent;
  }
}

TEST_F(AiWindowTest, ExportWritesIntoTheChosenFolder) {
  answer_ = home_.Join("shared").string();
  Open(Over());
  Click("skill-export");
  ASSERT_TRUE(WaitFor([&] { return Toasts().contains("Exported to ~/shared/wendloft"); })) << Toasts().join("|").toStdString();
  // The picker was asked to start in the home folder.
  EXPECT_EQ(asked_, home_.Path().string());
  EXPECT_TRUE(fs::exists(home_.Join("shared/wendloft/SKILL.md")));
  // An export into a free folder does not count as an install for an agent.
  EXPECT_EQ(Hint("skill-row-claude-code"), "Not found");
}

TEST_F(AiWindowTest, TheMCPViewCopiesItsJSONAndStoresItsSwitches) {
  Open(Over());
  // Positions count from 0, so this selects the second view; the Skill group is then hidden.
  Click("ai-way-1");
  ASSERT_TRUE(WaitFor([&] { return Shown(Item("group-mcp")); }));
  EXPECT_FALSE(Shown(Item("group-skills")));

  const std::string stdio =
      "{\n  \"mcpServers\": {\n    \"wendloft\": {\n      \"command\": \"wend\",\n      \"args\": [\n        \"mcp\"\n"
      "      ]\n    }\n  }\n}";
  EXPECT_EQ(Text(Item("copy-mcp-json-text")), stdio);
  Click("copy-mcp-json");
  ASSERT_EQ(copied_.size(), 1u);
  // The copy must be the same text as shown, byte for byte.
  EXPECT_EQ(copied_[0], stdio);
  EXPECT_TRUE(Toasts().contains("Copied"));

  // The HTTP row shows six bytes of the token and copies it whole.
  const std::string shown = Text(Item("copy-mcp-http-text"));
  EXPECT_NE(shown.find("\"Authorization\": \"Bearer 8c2e4a…\""), std::string::npos) << shown;
  // One byte more than the six allowed.
  EXPECT_EQ(shown.find("8c2e4a6"), std::string::npos);
  Click("copy-mcp-http");
  // The second copy, so the HTTP text is at index 1.
  ASSERT_EQ(copied_.size(), 2u);
  EXPECT_NE(copied_[1].find("\"Bearer 8c2e4a6b0d1f3579\""), std::string::npos) << copied_[1];
  EXPECT_NE(copied_[1].find("\"url\": \"http://127.0.0.1:51770/mcp\""), std::string::npos) << copied_[1];

  Click("reset-mcp-token");
  // The sample server's new token differs in its first byte, so the change is visible within the
  // six bytes shown.
  ASSERT_TRUE(WaitFor([&] { return Text(Item("copy-mcp-http-text")).find("Bearer bc2e4a…") != std::string::npos; }));

  // The plugin tools switch shows the negation of the stored flag.
  EXPECT_TRUE(Item("plugin-tools")->property("checked").toBool());
  // The switch starts on because the stored flag is false; one click turns it off and stores true.
  Click("plugin-tools");
  ASSERT_TRUE(WaitFor([&] { return demo_.Settings().NoPluginTools; }));
  EXPECT_FALSE(Item("plugin-tools")->property("checked").toBool());
  Click("trust");
  ASSERT_TRUE(WaitFor([&] { return demo_.Settings().TrustAgents; }));

  // Off, the switch row stays alone.
  Click("mcp-http");
  ASSERT_TRUE(WaitFor([&] { return !Shown(Item("mcp-token-row")); }));
  // The click reached the server itself, not just the window.
  EXPECT_FALSE(local_.mcp);
  EXPECT_TRUE(Shown(Item("mcp-http")));
  // The copy row is gone from the window altogether, whereas the switch is still shown.
  EXPECT_EQ(Item("copy-mcp-http"), nullptr);
}

// Without a server the whole HTTP group is hidden, its switch included, but the stdio JSON is
// still offered and here names the path of wend.
TEST_F(AiWindowTest, WithoutALocalServerThereIsNoHTTPGroup) {
  Page page = Over();
  // Page fields are set before Open, which moves the Page into the window.
  page.Local = nullptr;
  page.Wend = "/opt/wendloft/bin/wend";
  Open(std::move(page));
  Click("ai-way-1");
  ASSERT_TRUE(WaitFor([&] { return Shown(Item("group-mcp")); }));
  EXPECT_FALSE(Shown(Item("group-mcp-http")));
  EXPECT_NE(Text(Item("copy-mcp-json-text")).find("\"command\": \"/opt/wendloft/bin/wend\""), std::string::npos);
}

}  // namespace
}  // namespace wendloft::settings
