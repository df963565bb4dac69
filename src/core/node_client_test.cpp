/*
 * Drives a node through its client interface and checks plugin, download-method and cookie
 * operations by error code, error parameters, settings, events and audit rows. The fixture keeps
 * one temporary directory, clock and secret store per test, and Open builds a node on them,
 * optionally with a fake plugin manager whose values live in the node's settings. Tests of
 * persistence close the first node and open a second on the same directory, so what the second
 * reports has survived a restart. Settings that must be present at start have to be written by
 * StoreSettings before Open.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/sync.h"
#include "client/client.h"
#include "core/builtin_parts.h"
#include "core/node.h"
#include "model/codes.h"
#include "model/error.h"
#include "secret/secret.h"
#include "store/store.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace wendloft::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Code(const base::Error& err) { return model::CodeOf(err); }
std::string Param(const base::Error& err, const std::string& name) {
  auto e = model::ErrorOf(err);
  if (!e || !e->Params.contains(name)) return "<none>";
  return e->Params.at(name).Text();
}

// A plugin manager with one installed plugin "a.b" that declares the handler
// "official.yt-dlp/video" without registering it; it keeps its values through the node.
class onePlugin final : public PluginManager {
 public:
  explicit onePlugin(PluginOptions o) : o_(std::move(o)) {}
  void Close() override {}
  int UpdatePrograms(const base::Context&) override { return 0; }
  base::Result<model::Catalog> Catalog(const base::Context&, bool) override { return model::Catalog{}; }
  std::vector<model::Tool> Tools(std::string_view) override { return {}; }
  base::Error UpdateProgram(const base::Context&, std::string_view, std::string_view, const ProgressFunc&) override {
    return {};
  }
  std::shared_ptr<engine::Engine> Engine(std::string_view) override { return nullptr; }
  std::vector<model::EngineInfo> Engines() override { return {}; }
  // The registry does not list this id, so SetHandlerEnabled can accept it on the plugin manager's
  // word alone.
  bool HasHandler(std::string_view id) override { return id == "official.yt-dlp/video"; }
  // Success for "a.b" lets Core::UninstallExtension go on to its own cleanup of values and
  // disabled methods. Other ids get the base class's answer.
  base::Error Uninstall(std::string_view id) override {
    if (id != "a.b") return PluginManager::Uninstall(id);
    return {};
  }
  // Nothing is kept here: the values go straight to the SetValues callback, and its error is what
  // the client sees.
  base::Error SetSettings(std::string_view id, const std::map<std::string, std::string>& values) override {
    return o_.SetValues(id, values);
  }
  // Reads back through the callback rather than from a copy, so a test sees what the node holds
  // now. No value means the plugin has no entry.
  std::optional<std::map<std::string, std::string>> Values(std::string_view id) { return o_.GetValues(id); }

 private:
  PluginOptions o_;
};

class NodeClientTest : public ::testing::Test {
 protected:
  void SetUp() override { settings = config::Defaults(dir.Join("downloads").string()); }

  // Writes the settings under the key a starting node reads, before any node has the database
  // open. The directory is created first because no node has run yet to make it, and the path must
  // match the database the node opens under its Dir.
  void StoreSettings() {
    fs::create_directories(dir.Join("data"));
    auto st = store::Open(dir.Join("data/wendloft.db").string());
    ASSERT_TRUE(st) << st.error().Text();
    ASSERT_FALSE((*st)->SetSetting(base::Background(), kSettingsKey, ToJSON(settings)));
    // Closed before the test opens its node, which then has the file to itself.
    ASSERT_FALSE((*st)->Close());
  }

  // The real parts (less BitTorrent); the plugin manager is onePlugin when asked for.
  std::unique_ptr<Core> Open(bool withPlugin = false) {
    Parts p{.Handlers = NewHandlers, .Builtins = RegisterBuiltins};
    if (withPlugin) {
      // Keeps a second reference in the fixture, so a test can question the very manager the node
      // uses. Another Open(true) replaces it.
      p.Plugins = [this](const PluginOptions& o) -> base::Result<std::shared_ptr<PluginManager>> {
        plugin = std::make_shared<onePlugin>(o);
        return plugin;
      };
    }
    auto c = OpenWith(NodeOptions{.Dir = dir.Join("data").string(),
                                  .SaveDir = dir.Join("downloads").string(),
                                  .Secrets = secrets,
                                  .NodeName = "client",
                                  .Now = &clock,
                                  .NoBT = true},
                      p);
    // EXPECT and not ASSERT, since a fatal assertion needs a function returning void. A failure
    // yields nullptr, which is why callers assert on the node before using it.
    EXPECT_TRUE(c) << c.error().Text();
    if (!c) return nullptr;
    (*c)->Suspend();
    return std::move(*c);
  }

  wendloft::testing::TempDir dir;
  wendloft::testing::FakeClock clock;
  std::shared_ptr<secret::Memory> secrets = secret::NewMemory();
  config::Settings settings;
  std::shared_ptr<onePlugin> plugin;
};

TEST_F(NodeClientTest, PluginOperationsWithoutPluginsAnswerCodedErrors) {
  auto node = Open();
  ASSERT_TRUE(node);
  client::Client& c = *node;
  const base::Context ctx = base::Background();
  // Each call is wrapped in a lambda so that it runs in the loop below, in table order and against
  // the same node. The Result-returning operations are reduced to their error, which gives all
  // rows one type.
  struct Case {
    std::string what;
    std::function<base::Error()> call;
    std::string_view code;
  } cases[] = {
      {"PreviewExtension", [&] { return c.PreviewExtension(ctx, "PK").error(); }, model::code::kExtFailed},
      {"InstallExtension", [&] { return c.InstallExtension(ctx, "PK", {}).error(); }, model::code::kExtFailed},
      {"PreviewExtensionFrom", [&] { return c.PreviewExtensionFrom(ctx, {.ID = "a.b"}).error(); },
       model::code::kExtFailed},
      {"InstallExtensionFrom", [&] { return c.InstallExtensionFrom(ctx, {.ID = "a.b"}, {}).error(); },
       model::code::kExtFailed},
      {"LoadDevExtension", [&] { return c.LoadDevExtension(ctx, {.Dir = "/x"}).error(); }, model::code::kExtFailed},
      {"ExtensionDebug", [&] { return c.ExtensionDebug(ctx, "a.b").error(); }, model::code::kExtNotFound},
      {"SetExtensionEnabled", [&] { return c.SetExtensionEnabled("a.b", false); }, model::code::kExtNotFound},
      {"RollbackExtension", [&] { return c.RollbackExtension("a.b").error(); }, model::code::kExtNotFound},
      {"UninstallExtension", [&] { return c.UninstallExtension("a.b"); }, model::code::kExtNotFound},
      {"SetExtensionSettings", [&] { return c.SetExtensionSettings("a.b", {{"k", "v"}}); },
       model::code::kExtNotFound},
      {"AllowExtensionCookies", [&] { return c.AllowExtensionCookies("a.b", "x.test").error(); },
       model::code::kExtNotFound},
      {"RevokeExtensionCookies", [&] { return c.RevokeExtensionCookies("a.b", "x.test").error(); },
       model::code::kExtNotFound},
      {"PostPassword empty", [&] { return c.PostPassword("t1", ""); }, model::code::kAPIBadRequest},
      {"PostPassword", [&] { return c.PostPassword("t1", "pw"); }, model::code::kTaskNotFound},
      {"PostSkip", [&] { return c.PostSkip("t1"); }, model::code::kTaskNotFound},
      {"SetHandlerEnabled unknown", [&] { return c.SetHandlerEnabled("no.such/method", false); },
       model::code::kHandlerNone},
      {"SetHandlerEnabled required", [&] { return c.SetHandlerEnabled("builtin/direct", false); },
       model::code::kHandlerRequired},
      {"SetHandlerEnabled alias of nothing", [&] { return c.SetHandlerEnabled("builtin/yt-dlp", false); },
       model::code::kHandlerNone},
  };
  for (const auto& k : cases) EXPECT_EQ(Code(k.call()), k.code) << k.what;
  // The caller passes the alias but the error names the canonical id, because SetHandlerEnabled
  // resolves the alias before it looks the method up.
  EXPECT_EQ(Param(c.SetHandlerEnabled("builtin/yt-dlp", false), "Handler"), "official.yt-dlp/video");
  // A required method is found and then refused, so this error carries ID, while the failed lookup
  // above carries Handler.
  EXPECT_EQ(Param(c.SetHandlerEnabled("builtin/direct", false), "ID"), "builtin/direct");
  EXPECT_EQ(Param(c.UninstallExtension("a.b"), "ID"), "a.b");
  EXPECT_TRUE(c.Extensions().empty());
  auto grants = c.CookieGrants();
  ASSERT_TRUE(grants);
  EXPECT_TRUE(grants->empty());
  // Refused switches must leave the settings alone: "builtin/direct" would appear here if the list
  // were stored before the registry agreed.
  EXPECT_TRUE(c.Settings().DisabledHandlers.empty());

  // A task with no prompt waiting refuses the answer with its status.
  auto t = c.Add(ctx, "http://127.0.0.1:9/a.bin", "");
  ASSERT_TRUE(t) << t.error().Text();
  // The id "t1" above belonged to no task. This one exists, so the answer depends on its status,
  // and From and To name the refused move from queued to password.
  base::Error err = c.PostPassword(t->ID, "pw");
  EXPECT_EQ(Code(err), model::code::kTaskBadState);
  EXPECT_EQ(Param(err, "From"), "queued");
  EXPECT_EQ(Param(err, "To"), "password");
  EXPECT_FALSE(node->Close());
}

TEST_F(NodeClientTest, MethodsSwitchedAreStoredAndAnnounced) {
  auto node = Open(true);
  ASSERT_TRUE(node);
  client::Client& c = *node;
  // An atomic count and a signal keep the test correct even if events are delivered on another
  // thread.
  std::atomic<int> changes{0};
  base::Signal two;
  // The signal is set exactly at the second change, one for each of the two switches below. The
  // later third switch raises the count to 3 and does not set it again.
  auto stop = node->Bus().Subscribe([&](const event::Event& e) {
    if (e.Kind == event::Kind::ExtensionsChanged && ++changes == 2) two.Set();
  });

  // Each method becomes one string, so a single comparison covers order, id and flags together.
  std::vector<std::string> listed;
  for (const auto& h : c.Handlers())
    listed.push_back(h.Handler.ID + (h.Builtin ? " builtin" : "") + (h.Required ? " required" : "") +
                     (h.Enabled ? " on" : " off"));
  // The plugin's "official.yt-dlp/video" is missing although it can be switched, since this list
  // comes from the registry and the method was never registered.
  EXPECT_EQ(listed, (std::vector<std::string>{"builtin/direct builtin required on",
                                              "builtin/advanced builtin required on", "builtin/stream builtin on",
                                              "builtin/ftp builtin on"}));

  ASSERT_FALSE(c.SetHandlerEnabled("builtin/stream", false));
  // An alias switches what it stands for, here a method a plugin declares but has not registered.
  ASSERT_FALSE(c.SetHandlerEnabled("builtin/yt-dlp", false));
  // The settings hold the canonical id and not the alias that was passed, so the entry still
  // matches when the registry is asked by canonical id.
  EXPECT_EQ(c.Settings().DisabledHandlers, (std::vector<std::string>{"builtin/stream", "official.yt-dlp/video"}));
  // The minute is an upper bound for a slow machine; the wait ends as soon as the signal is set.
  EXPECT_TRUE(two.WaitFor(60s));
  for (const auto& h : c.Handlers()) {
    if (h.Handler.ID == "builtin/stream") {
      EXPECT_FALSE(h.Enabled);
    }
  }
  ASSERT_FALSE(c.SetHandlerEnabled("builtin/stream", true));
  EXPECT_EQ(c.Settings().DisabledHandlers, (std::vector<std::string>{"official.yt-dlp/video"}));
  // Unsubscribes while the captured locals still exist. The node was declared before them and so
  // outlives them, and its bus must not be left with a callback that refers to destroyed
  // variables.
  stop();
  ASSERT_FALSE(node->Close());

  // The list came through the stored settings.
  auto again = Open();
  // This node runs without onePlugin, so nothing declares the method any more, yet its id must
  // stay in the list for when the plugin returns.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Settings().DisabledHandlers, (std::vector<std::string>{"official.yt-dlp/video"}));
  // The stored settings and the registry each hold a list; checking both shows that the stored one
  // was applied at start.
  EXPECT_EQ(again->HandlerParts().Disabled(), (std::vector<std::string>{"official.yt-dlp/video"}));
  ASSERT_FALSE(again->Close());
}

TEST_F(NodeClientTest, UninstallDropsThePluginsValuesAndDisabledMethodsOnly) {
  settings.Extensions = {{"a.b", {{"k", "1"}}}, {"c.d", {{"k", "2"}}}};
  // The ids "a.b/x" and "a.b/y" belong to the plugin being removed. "a.bc/z" merely begins with
  // the same letters and catches a prefix match that forgets the slash.
  settings.DisabledHandlers = {"a.b/x", "a.b/y", "a.bc/z", "builtin/stream"};
  StoreSettings();
  auto node = Open(true);
  ASSERT_TRUE(node);
  client::Client& c = *node;

  // The values store: a map replaces the plugin's entry, an empty one removes it.
  ASSERT_FALSE(c.SetExtensionSettings("c.d", {{"k", "3"}, {"j", "4"}}));
  // The seeded entry was k=2, so this shows the old value overwritten and a new key added in one
  // call.
  EXPECT_EQ(plugin->Values("c.d"), (std::map<std::string, std::string>{{"j", "4"}, {"k", "3"}}));
  ASSERT_FALSE(c.SetExtensionSettings("e.f", {{"x", "y"}}));
  ASSERT_FALSE(c.SetExtensionSettings("e.f", {}));
  EXPECT_FALSE(plugin->Values("e.f"));
  EXPECT_FALSE(c.Settings().Extensions.contains("e.f"));

  ASSERT_FALSE(c.UninstallExtension("a.b"));
  const config::Settings s = c.Settings();
  EXPECT_EQ(s.DisabledHandlers, (std::vector<std::string>{"a.bc/z", "builtin/stream"}));
  EXPECT_FALSE(s.Extensions.contains("a.b"));
  EXPECT_TRUE(s.Extensions.contains("c.d"));
  // Uninstalling updates the registry's list as well as the settings, and the two must agree.
  EXPECT_EQ(node->HandlerParts().Disabled(), (std::vector<std::string>{"a.bc/z", "builtin/stream"}));
  ASSERT_FALSE(node->Close());
}

TEST_F(NodeClientTest, CookieImportsAreAuditedInTheStore) {
  {
    auto node = Open();
    ASSERT_TRUE(node);
    // Uses the narrow interface through which imports are recorded, which also checks that Core
    // converts to it.
    client::importAuditor& audit = *node;
    ASSERT_FALSE(audit.AuditCookieImport("firefox", "example.com"));
    // The same import within a minute is recorded once.
    ASSERT_FALSE(audit.AuditCookieImport("firefox", "example.com"));
    // Moves time on so that the two kept rows get different times and their order can be checked.
    clock.Advance(2min);
    ASSERT_FALSE(audit.AuditCookieImport("chromium", "example.org"));
    ASSERT_FALSE(node->Close());
  }
  auto node = Open();
  ASSERT_TRUE(node);
  auto uses = node->CookieUses(10);
  ASSERT_TRUE(uses);
  // Three calls leave two rows, as the repeated firefox import was merged. The newest comes first,
  // which puts chromium at index 0.
  ASSERT_EQ(uses->size(), 2u);
  EXPECT_EQ((*uses)[0].Source, "import:chromium");
  EXPECT_EQ((*uses)[0].Domain, "example.org");
  EXPECT_EQ((*uses)[1].Source, "import:firefox");
  EXPECT_EQ((*uses)[1].Purpose, "import");
  // AuditCookieImport fills in just the domain, purpose and source, so plugin and task keep their
  // defaults.
  EXPECT_EQ((*uses)[1].Plugin, "");
  EXPECT_EQ((*uses)[1].Task, "");
  // With two rows stored, a limit of 1 must cut the answer to one.
  EXPECT_EQ(node->CookieUses(1)->size(), 1u);
  // Import rows name no plugin, so they must not turn up among the uses of "a.b".
  EXPECT_TRUE(node->ExtensionCookieUses("a.b", 10)->empty());
  ASSERT_FALSE(node->Close());
}

}  // namespace
}  // namespace wendloft::core
