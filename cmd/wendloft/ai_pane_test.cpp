// The AI Tools pane's MCP over HTTP group over the desktop program's real local server on
// loopback: the address and token the pane copies are let in at /mcp, and a reset from the
// pane shuts the old token out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "api/test_http.h"
#include "base/format.h"
#include "client/demo/demo.h"
#include "gui/settings/ai_pane.h"
#include "gui/settings/page.h"
#include "i18n/i18n.h"
#include "local_server.h"
#include "prefs.h"
#include "settings_links.h"
#include "testing/fake_clock.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::desktop {
namespace {

class AiPaneHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetLanguage("en");
    prefs = Prefs::Load(tmp.Path().string());
    auto port = testing::FreePort();
    ASSERT_TRUE(port.has_value());
    prefs->SetAPIPort(*port);
    local = Local::New(*node, tmp.Path().string(), prefs, {.Version = "9.9.9", .NodeID = "n1"});
    ASSERT_NE(local, nullptr);
    link = std::make_unique<LocalLink>(*local);
    page = settings::Page{.Client = node.get(), .Local = link.get(), .Pane = "ai"};
    page.prepare();
  }
  void TearDown() override {
    link.reset();
    local.reset();
  }

  // An MCP initialize with the Authorization header of the JSON the pane copies.
  long initialize(const std::string& copied) {
    const auto entry = nlohmann::json::parse(copied).at("mcpServers").at("wendloft");
    const std::string init =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
        R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})";
    return http
        .Do("POST", entry.at("url").get<std::string>(),
            {"Authorization: " + entry.at("headers").at("Authorization").get<std::string>(),
             "Content-Type: application/json", "Accept: application/json, text/event-stream"},
            init)
        .status;
  }

  testing::TempDir tmp;
  testing::FakeClock clock;
  std::shared_ptr<demo::Client> node = demo::New(clock, 42);
  std::shared_ptr<Prefs> prefs;
  std::unique_ptr<Local> local;
  std::unique_ptr<LocalLink> link;
  settings::Page page;
  api::HttpClient http;
};

TEST_F(AiPaneHostTest, TheCopiedTokenIsLetInUntilAReset) {
  settings::setMCPHTTP(page, true);
  ASSERT_TRUE(settings::httpShown(page));
  EXPECT_EQ(page.Local->MCPURL(), base::Sprintf("http://127.0.0.1:%d/mcp", local->Port()));
  const std::string before = settings::httpJSON(page, true);
  EXPECT_NE(before.find("\"url\": \"" + page.Local->MCPURL() + "\""), std::string::npos) << before;
  EXPECT_EQ(settings::httpJSON(page, false).find(prefs->MCPToken()), std::string::npos);
  EXPECT_EQ(initialize(before), 200);

  settings::resetMCPToken(page);
  EXPECT_EQ(page.err, "");
  const std::string after = settings::httpJSON(page, true);
  EXPECT_NE(after, before);
  EXPECT_EQ(initialize(before), 401);
  EXPECT_EQ(initialize(after), 200);

  // Off: the pane shows the switch alone and the address serves nothing.
  settings::setMCPHTTP(page, false);
  EXPECT_FALSE(settings::httpShown(page));
  EXPECT_EQ(page.Local->MCPURL(), "");
  EXPECT_EQ(initialize(after), 404);
}

}  // namespace
}  // namespace wendloft::desktop
