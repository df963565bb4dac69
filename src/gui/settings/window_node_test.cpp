// The settings window over a real node that the local API serves on loopback: what another
// client writes through the API while the window is open stays through the window's writes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "api/http.h"
#include "api/server.h"
#include "api/test_http.h"
#include "core/node.h"
#include "gui/settings/page.h"
#include "gui/settings/window_fixture.h"
#include "gui/testing/items.h"
#include "secret/secret.h"
#include "testing/temp_dir.h"

namespace wendloft::settings::node_window_tests {
namespace {

using guitest::WaitFor;
using Json = nlohmann::ordered_json;

const std::string kToken = "settings-window-token";

class WindowOverNode : public windowtest::WindowFixture {
 protected:
  WindowOverNode() : WindowFixture(windowtest::Search::Root) {}

  void SetUp() override {
    auto opened = core::Open(core::NodeOptions{.Dir = dir_.Join("data").string(),
                                               .SaveDir = dir_.Join("downloads").string(),
                                               .Secrets = secret::NewMemory(),
                                               .NodeName = "settings window node",
                                               .NoBT = true});
    ASSERT_TRUE(opened) << opened.error().Text();
    node_ = std::move(*opened);
    api::Options o;
    o.Token = kToken;
    server_ = api::Server::New(*node_, std::move(o));
    auto l = api::Listener::Listen([this](const api::Request& r) { return server_->ServeHTTP(r); },
                                   api::ListenOptions{.gate = [this](const api::Request& head) { return server_->Gate(head); }});
    ASSERT_TRUE(l) << l.error().Text();
    listener_ = std::move(*l);
  }
  void TearDown() override {
    Close();
    if (listener_) listener_->Close();
    if (node_) EXPECT_FALSE(node_->Close());
  }

  api::Answer Call(const std::string& method, const std::string& path, std::optional<std::string> body = std::nullopt) {
    std::vector<std::string> headers{"Authorization: Bearer " + kToken};
    if (body) headers.push_back("Content-Type: application/json");
    return http_.Do(method, "http://127.0.0.1:" + std::to_string(listener_->Port()) + path, headers, body);
  }
  // Another client's write: the node's record as the API gives it, changed, put back.
  void ChangeThroughTheAPI(const std::function<void(Json&)>& change) {
    api::Answer got = Call("GET", "/v1/settings");
    ASSERT_EQ(got.status, 200) << got.body;
    Json s = got.JSON();
    change(s);
    api::Answer put = Call("PUT", "/v1/settings", s.dump());
    ASSERT_EQ(put.status, 200) << put.body;
  }
  // Picks a download folder in the window, as the desktop's folder dialog answers, and waits
  // until the node holds it.
  void PickFolder(const std::string& folder) {
    Click("choose");
    ASSERT_TRUE(answer_);
    std::thread([&] { answer_(folder); }).join();
    ASSERT_TRUE(WaitFor([&] { return node_->Settings().SaveDir == folder; })) << folder;
    ASSERT_EQ(bridge_->page().err, "");
  }

  wendloft::testing::TempDir dir_;
  std::shared_ptr<core::Core> node_;
  std::unique_ptr<api::Server> server_;
  std::unique_ptr<api::Listener> listener_;
  api::HttpClient http_;
  std::function<void(const std::string&)> answer_;
};

TEST_F(WindowOverNode, RulesAddedThroughTheAPIWhileTheWindowIsOpenStayThroughItsWrites) {
  config::Settings seeded = node_->Settings();
  seeded.ProxyRules = {{.Domain = "window.example", .Proxy = {.Mode = "none"}}};
  ASSERT_FALSE(node_->SetSettings(seeded));
  Page page{.Client = node_.get(), .Pane = "downloads"};
  page.ChooseFolder = [this](const std::string&, std::function<void(const std::string&)> done) {
    answer_ = std::move(done);
  };
  OpenWindow(std::move(page), {760, 900}, true);

  ASSERT_NO_FATAL_FAILURE(ChangeThroughTheAPI([](Json& s) {
    s["proxy_rules"].push_back({{"domain", "api.example"}, {"mode", "system"}});
    s["routes"] = Json::array({{{"id", "r1"}, {"match", {{"kinds", {"video"}}}}, {"target", "builtin"}}});
  }));
  // Two writes of the window, each of another field.
  for (const std::string& folder : {dir_.Join("first").string(), dir_.Join("second").string()}) {
    SCOPED_TRACE(folder);
    ASSERT_NO_FATAL_FAILURE(PickFolder(folder));
    const config::Settings got = node_->Settings();
    ASSERT_EQ(got.ProxyRules.size(), 2u);
    EXPECT_EQ(got.ProxyRules[0].Domain, "window.example");
    EXPECT_EQ(got.ProxyRules[1].Domain, "api.example");
    EXPECT_EQ(got.ProxyRules[1].Proxy.Mode, "system");
    ASSERT_EQ(got.Routes.size(), 1u);
    EXPECT_EQ(got.Routes[0].ID, "r1");
  }
  // The window's rule drafts follow what was written: the API's rule is among them.
  const Page& shown = bridge_->page();
  ASSERT_EQ(shown.rules.size(), 2u);
  EXPECT_EQ(shown.rules[1].domain, "api.example");
  ASSERT_EQ(shown.routes.size(), 1u);
}

}  // namespace
}  // namespace wendloft::settings::node_window_tests
