// The node with the real plugin manager: a rules plugin from a package signed by the
// test, installed, used for a download and uninstalled.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/format.h"
#include "base/tree.h"
#include "base/sync.h"
#include "core/builtin_parts.h"
#include "core/node.h"
#include "ext/pkg/pkg.h"
#include "ext/pkg/test_support.h"
#include "model/codes.h"
#include "model/error.h"
#include "secret/secret.h"
#include "testing/body.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace wendloft::core {
namespace {

using namespace std::chrono_literals;

// Takes one small rules plugin, kept here as a manifest and a rules text, into a node in two ways.
// The first test packs the two texts with a signature, installs the package, downloads through the
// plugin, then uninstalls it and checks that its settings go while those of others stay. The
// second hands the same texts over as an unpacked tree when the node opens and expects the plugin
// to be listed at once. Both open the node with the same parts and an in-memory secret store.
constexpr std::string_view kPagesManifest = R"({"id": "acme.pages", "name": "Pages", "version": "1.0.0",
 "kind": "rules", "rules": "rules.yaml", "author": "Acme Ltd",
 "handlers": [{"id": "page", "name": "Page", "specificity": "site", "match": {"domains": ["site.test"]}},
              {"id": "other", "name": "Other", "specificity": "site", "match": {"domains": ["site.test"]}}],
 "settings": [{"key": "who", "type": "text", "label": "Who"}],
 "permissions": {"network": ["site.test"]}})";

// The keys page and other must match the handler ids in the manifest. The first answers the href
// of the page's link under the fixed name got.bin, the second answers the link it was given.
constexpr std::string_view kPagesRules = R"(handlers:
  page:
    steps:
      - fetch: '{{input.url}}'
      - select: {u: {css: a, attr: href}}
    output: {url: '{{u}}', filename: 'got.bin'}
  other:
    steps:
      - fetch: '{{input.url}}'
    output: {url: '{{input.url}}'}
)";

// Waits, within a minute, for the task to reach the status; the last status seen.
std::string WaitStatus(Core& c, const std::string& id, std::string_view want) {
  // Stays empty if the task is not found, so the caller's comparison with the wanted status fails.
  std::string last;
  for (int i = 0; i < 6000; ++i) {
    // Only the wanted status ends the wait early: a task that ends in another one uses up all 6000
    // rounds of 10 ms.
    if (auto t = c.Task(id)) {
      last = t->Status;
      if (last == want) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  return last;
}

TEST(NodePlugins, ARulesPluginInstalledFromASignedPackageDownloadsAndUninstallsCleanly) {
  wendloft::testing::TempDir dir;
  wendloft::testing::HttpServer server;
  const std::string payload = "plugin-found bytes " + std::string(5000, 'x');
  server.Serve("/file.bin", wendloft::testing::Resource{.body = wendloft::testing::Body::Fixed(payload)});
  server.Serve("/other.bin", wendloft::testing::Resource{.body = wendloft::testing::Body::Fixed("other")});
  ASSERT_FALSE(server.Start());
  // The body is built when the request comes in, from the server's own URL, so the link leads back
  // to this running server.
  server.Handle("/page", [&](const wendloft::testing::Request&) {
    return wendloft::testing::Reply{.headers = {{"Content-Type", "text/html"}},
                                    .body = "<html><a href=\"" + server.URL("/file.bin") + "\">get</a></html>"};
  });

  const pkg::Signer official = pkg::test::NewSigner("official");
  // Trust holds the public half of the signer's key; the private half is used only to build the
  // package.
  auto trust = std::make_shared<pkg::Trust>(pkg::Trust{.Official = {pkg::test::PublicOf(official)}});
  auto bytes = pkg::Build({{"manifest.json", std::string(kPagesManifest)}, {"rules.yaml", std::string(kPagesRules)}},
                          &official);
  ASSERT_TRUE(bytes) << bytes.error().Text();

  // The hosts entry sends site.test to the loopback server, so a link can match the plugin's
  // domain and permission while the traffic stays on this machine. AllowLoopback lets the node
  // fetch from there.
  auto opened = OpenWith(NodeOptions{.Dir = dir.Join("data").string(),
                                     .SaveDir = dir.Join("downloads").string(),
                                     .Secrets = secret::NewMemory(),
                                     .NoBT = true,
                                     .AllowLoopback = true,
                                     .Hosts = {{"site.test", "127.0.0.1"}},
                                     .Trust = trust},
                         Parts{.Handlers = NewHandlers, .Builtins = RegisterBuiltins, .Plugins = NewPlugins});
  ASSERT_TRUE(opened) << opened.error().Text();
  Core& c = **opened;
  const base::Context ctx = base::Background();

  // Not signed by a trusted key: refused, nothing announced or installed.
  const pkg::Signer stranger = pkg::test::NewSigner("official");
  // The same two files under a signer of the same name, installed with the same network grant as
  // below: the key is the one difference, so it alone explains the refusal.
  auto foreign = pkg::Build({{"manifest.json", std::string(kPagesManifest)}, {"rules.yaml", std::string(kPagesRules)}},
                            &stranger);
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(c.InstallExtension(ctx, *foreign, {.Network = {"site.test"}}));
  EXPECT_TRUE(c.Extensions().empty());

  auto ext = c.InstallExtension(ctx, *bytes, {.Network = {"site.test"}});
  ASSERT_TRUE(ext) << ext.error().Text();
  EXPECT_EQ(ext->ID, "acme.pages");
  ASSERT_EQ(c.Extensions().size(), 1u);

  // A plain task beside the plugin's.
  auto plain = c.Add(ctx, server.URL("/other.bin"), "builtin/direct");
  ASSERT_TRUE(plain) << plain.error().Text();
  ASSERT_EQ(WaitStatus(c, plain->ID, model::kStatusCompleted), model::kStatusCompleted);

  const std::string page = base::Sprintf("http://site.test:%d/page", server.Port());
  auto task = c.Add(ctx, page, "acme.pages/page");
  ASSERT_TRUE(task) << task.error().Text();
  ASSERT_EQ(WaitStatus(c, task->ID, model::kStatusCompleted), model::kStatusCompleted);
  const auto done = c.Task(task->ID);
  ASSERT_TRUE(done);
  // The limit of 1 MiB is far above the 5019 bytes of the payload, so a full match also shows that
  // nothing was cut off.
  auto got = base::ReadFile(done->Path, 1 << 20);
  ASSERT_TRUE(got) << done->Path;
  EXPECT_EQ(*got, payload);

  // Values and switched-off methods of the plugin and of others.
  ASSERT_FALSE(c.SetExtensionSettings("acme.pages", {{"who", "me"}}));
  // Two methods are switched off, one of the plugin and one built in, so that the uninstall has an
  // entry to drop and one to keep.
  ASSERT_FALSE(c.SetHandlerEnabled("acme.pages/other", false));
  ASSERT_FALSE(c.SetHandlerEnabled("builtin/stream", false));
  EXPECT_EQ(c.Settings().Extensions.at("acme.pages").at("who"), "me");

  std::mutex mu;
  std::vector<event::Kind> kinds;
  base::Signal barrier;
  // The callback can run on another thread than the test, so the list of kinds is touched only
  // under the mutex.
  auto stop = c.Bus().Subscribe([&](const event::Event& e) {
    std::lock_guard lock(mu);
    kinds.push_back(e.Kind);
    if (e.Kind == event::Kind::SettingsChanged) barrier.Set();
  });
  ASSERT_FALSE(c.UninstallExtension("acme.pages"));
  // The count below must not run before the events of the uninstall have arrived, so a
  // SettingsChanged event is published after them and the test waits up to 60 seconds for one.
  c.Bus().Publish(event::Event{.Kind = event::Kind::SettingsChanged});
  ASSERT_TRUE(barrier.WaitFor(60s));
  // The callback holds references to locals that are destroyed before the node is, so the
  // subscription has to end first.
  stop();
  {
    std::lock_guard lock(mu);
    int changes = 0;
    for (auto k : kinds) changes += k == event::Kind::ExtensionsChanged;
    EXPECT_EQ(changes, 1);
  }
  EXPECT_TRUE(c.Extensions().empty());
  const config::Settings s = c.Settings();
  EXPECT_FALSE(s.Extensions.contains("acme.pages"));
  // Only the plugin's own entry has left the list; the built-in method stays switched off.
  EXPECT_EQ(s.DisabledHandlers, (std::vector<std::string>{"builtin/stream"}));
  EXPECT_EQ(c.Task(plain->ID)->Status, model::kStatusCompleted);
  EXPECT_EQ(model::CodeOf(c.UninstallExtension("acme.pages")), model::code::kExtNotFound);
  EXPECT_FALSE(c.Close());
}

// No signer, trust or install call is involved: the tree given in AppPlugins is enough to have the
// plugin listed after opening. Nothing is fetched, so no server or hosts entry is needed.
TEST(NodePlugins, ThePluginsShippedWithTheProgramAreInstalledAndStay) {
  wendloft::testing::TempDir dir;
  auto shipped = std::make_shared<base::MapTree>(std::map<std::string, std::string>{
      {"manifest.json", std::string(kPagesManifest)}, {"rules.yaml", std::string(kPagesRules)}});
  auto opened = OpenWith(NodeOptions{.Dir = dir.Join("data").string(),
                                     .SaveDir = dir.Join("downloads").string(),
                                     .Secrets = secret::NewMemory(),
                                     .NoBT = true,
                                     .AppPlugins = {shipped}},
                         Parts{.Handlers = NewHandlers, .Builtins = RegisterBuiltins, .Plugins = NewPlugins});
  ASSERT_TRUE(opened) << opened.error().Text();
  Core& c = **opened;
  const auto list = c.Extensions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ID, "acme.pages");
  // A plugin that came this way refuses the uninstall with its own code, not the one for an
  // unknown plugin, and the list keeps its single entry.
  EXPECT_EQ(model::CodeOf(c.UninstallExtension("acme.pages")), "ext.bundled");
  EXPECT_EQ(c.Extensions().size(), 1u);
  EXPECT_FALSE(c.Close());
}

}  // namespace
}  // namespace wendloft::core
