// A real node with its real plugin manager: a development plugin written by the test
// loads, serves links of its site and downloads from a loopback server; switching it off
// and removing it take its method away.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "client/client.h"
#include "core/node.h"
#include "model/codes.h"
#include "model/error.h"
#include "secret/secret.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace wendloft::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kPlugin = "acme.pages";
constexpr std::string_view kMethod = "acme.pages/page";
constexpr std::string_view kFile = "the file the page points to\n";

bool Until(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A rules plugin for the site "site.test": it fetches the page it is given and answers
// the file at target.
void WritePlugin(const fs::path& dir, const std::string& target,
                 std::string_view permissions = R"({"network": ["site.test"]})") {
  fs::create_directories(dir);
  std::ofstream(dir / "manifest.json", std::ios::trunc)
      << base::Sprintf(R"({"id": %q, "name": "Pages", "version": "1.0.0", "kind": "rules",
 "rules": "rules.yaml", "author": "Acme Ltd",
 "handlers": [{"id": "page", "name": "Page", "specificity": "site", "match": {"domains": ["site.test"]}}],
 "permissions": %s})",
                       kPlugin, permissions);
  std::ofstream(dir / "rules.yaml", std::ios::trunc)
      << "handlers:\n  page:\n    steps:\n      - fetch: '{{input.url}}'\n    output: {url: '" << target << "'}\n";
}

class NodePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(srv.Start());
    srv.Serve("/v", {.body = testing::Body::Fixed("<html>a page</html>"), .content_type = "text/html"});
    srv.Serve("/f.bin", {.body = testing::Body::Fixed(std::string(kFile))});
    link = base::Sprintf("http://site.test:%d/v", srv.Port());
    plugin = dir.Join("dev/pages");
    WritePlugin(plugin, srv.URL("/f.bin"));
  }

  void TearDown() override {
    if (node) {
      EXPECT_FALSE(node->Close());
    }
    node.reset();
    srv.Close();
  }

  // The node as the programs open it: the default parts, so the real plugin manager.
  void OpenNode() {
    auto c = Open(NodeOptions{.Dir = dir.Join("data").string(),
                              .SaveDir = dir.Join("downloads").string(),
                              .Secrets = secrets,
                              .NodeName = "plugins",
                              .NoBT = true,
                              .AllowLoopback = true,
                              .Hosts = {{"site.test", "127.0.0.1"}}});
    ASSERT_TRUE(c) << c.error().Text();
    node = std::move(*c);
  }

  std::optional<model::Extension> Listed() {
    for (auto& e : node->Extensions())
      if (e.ID == kPlugin) return e;
    return std::nullopt;
  }

  bool Candidate() {
    auto list = node->Candidates(link);
    return std::any_of(list.begin(), list.end(), [](const model::Handler& h) { return h.ID == kMethod; });
  }

  // The URL the plugin's method answers for the link, or "error " and the code.
  std::string Serves() {
    auto r = node->Resolve(base::Background(), link, kMethod);
    if (!r) return "error " + model::CodeOf(r.error());
    if (r->empty()) return "nothing";
    return (*r)[0].URL;
  }

  testing::TempDir dir;
  testing::HttpServer srv;
  std::shared_ptr<secret::Memory> secrets = secret::NewMemory();
  std::unique_ptr<Core> node;
  std::string link;
  fs::path plugin;
};

TEST_F(NodePluginTest, ADevelopmentPluginServesItsSiteAndDownloads) {
  OpenNode();
  ASSERT_TRUE(node);
  ASSERT_FALSE(Listed()) << "nothing is installed yet";
  EXPECT_FALSE(Candidate());

  auto loaded = node->LoadDevExtension(base::Background(), {.Dir = plugin.string()});
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->ID, kPlugin);
  EXPECT_TRUE(loaded->Dev);
  EXPECT_TRUE(loaded->Enabled);

  auto listed = Listed();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->Dev);
  EXPECT_EQ(listed->DevDir, plugin.string());
  EXPECT_EQ(listed->Kind, "rules");

  // Its method is the node's own: a candidate for the link, first as the site's method.
  auto candidates = node->Candidates(link);
  ASSERT_FALSE(candidates.empty());
  ASSERT_EQ(candidates.front().ID, kMethod);

  EXPECT_EQ(Serves(), srv.URL("/f.bin"));
  EXPECT_FALSE(srv.Requests("/v").empty()) << "the plugin fetched the page through the hosts map";

  // Added with no method named, the best candidate resolves it and the file downloads.
  auto t = node->Add(base::Background(), link, "");
  ASSERT_TRUE(t) << t.error().Text();
  const std::string id = t->ID;
  ASSERT_TRUE(Until([&] {
    auto got = node->Task(id);
    return got && (got->Status == model::kStatusCompleted || got->Status == model::kStatusFailed);
  }));
  const model::Task done = *node->Task(id);
  ASSERT_EQ(done.Status, model::kStatusCompleted) << (done.Err ? done.Err->Code : "");
  EXPECT_EQ(done.HandlerID, kMethod);
  EXPECT_EQ(testing::ReadFile(done.Path).value_or("<missing>"), kFile);
}

TEST_F(NodePluginTest, SwitchingOffAndRemovingTakeTheMethodAway) {
  OpenNode();
  ASSERT_TRUE(node);
  ASSERT_TRUE(node->LoadDevExtension(base::Background(), {.Dir = plugin.string()}));
  ASSERT_EQ(Serves(), srv.URL("/f.bin"));

  struct Step {
    std::string what;
    std::function<base::Error()> act;
    bool listed, enabled, serves;
  } steps[] = {
      {"off", [&] { return node->SetExtensionEnabled(kPlugin, false); }, true, false, false},
      {"off again", [&] { return node->SetExtensionEnabled(kPlugin, false); }, true, false, false},
      {"on", [&] { return node->SetExtensionEnabled(kPlugin, true); }, true, true, true},
      {"uninstalled", [&] { return node->UninstallExtension(kPlugin); }, false, false, false},
  };
  for (const Step& s : steps) {
    base::Error err = s.act();
    ASSERT_FALSE(err) << s.what << ": " << err.Text();
    auto e = Listed();
    EXPECT_EQ(e.has_value(), s.listed) << s.what;
    if (e) {
      EXPECT_EQ(e->Enabled, s.enabled) << s.what;
    }
    EXPECT_EQ(Candidate(), s.serves) << s.what;
    const std::string got = Serves();
    if (s.serves) {
      EXPECT_EQ(got, srv.URL("/f.bin")) << s.what;
    } else {
      EXPECT_EQ(got.rfind("error ", 0), 0u) << s.what << ": " << got;
    }
  }

  // The folder was the developer's: removing the plugin leaves it as it was.
  EXPECT_TRUE(fs::exists(plugin / "manifest.json"));
  EXPECT_TRUE(fs::exists(plugin / "rules.yaml"));

  // Gone is gone: switching or removing it again finds no such plugin.
  EXPECT_EQ(model::CodeOf(node->UninstallExtension(kPlugin)), model::code::kExtNotFound);
  EXPECT_EQ(model::CodeOf(node->SetExtensionEnabled(kPlugin, true)), model::code::kExtNotFound);

  // The node opens again over the plugin store it left.
  EXPECT_FALSE(node->Close());
  node.reset();
  OpenNode();
  ASSERT_TRUE(node);
  EXPECT_FALSE(Listed());
  EXPECT_FALSE(Candidate());
}

// A development plugin allowed the site's cookies shows in the node's grants, which the
// node and the manager share.
TEST_F(NodePluginTest, CookiesAllowedToADevelopmentPluginAreListedAsGrants) {
  WritePlugin(plugin, srv.URL("/f.bin"), R"({"network": ["site.test"], "cookies": ["site.test"]})");
  OpenNode();
  ASSERT_TRUE(node);
  auto none = node->CookieGrants();
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());

  auto loaded = node->LoadDevExtension(base::Background(), {.Dir = plugin.string(), .AllowCookies = true});
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->Granted.Cookies, (std::vector<std::string>{"site.test"}));
  auto grants = node->CookieGrants();
  ASSERT_TRUE(grants) << grants.error().Text();
  ASSERT_EQ(grants->size(), 1u);
  EXPECT_EQ((*grants)[0].Plugin, kPlugin);
  EXPECT_EQ((*grants)[0].Domain, "site.test");
  EXPECT_EQ((*grants)[0].State, model::kGrantGranted);
  EXPECT_EQ(Serves(), srv.URL("/f.bin"));

  ASSERT_FALSE(node->UninstallExtension(kPlugin));
  grants = node->CookieGrants();
  ASSERT_TRUE(grants);
  EXPECT_TRUE(grants->empty());
}

// A folder that holds no plugin is refused with a coded error and nothing is listed.
TEST_F(NodePluginTest, AFolderWithoutAPluginIsRefused) {
  OpenNode();
  ASSERT_TRUE(node);
  fs::create_directories(dir.Join("dev/empty"));
  struct Case {
    std::string what, dir;
  } cases[] = {
      {"empty folder", dir.Join("dev/empty").string()},
      {"missing folder", dir.Join("dev/none").string()},
      {"relative path", "dev/pages"},
  };
  for (const Case& c : cases) {
    auto r = node->LoadDevExtension(base::Background(), {.Dir = c.dir});
    ASSERT_FALSE(r) << c.what;
    EXPECT_FALSE(model::CodeOf(r.error()).empty()) << c.what;
  }
  EXPECT_TRUE(node->Extensions().empty());
}

}  // namespace
}  // namespace wendloft::core
