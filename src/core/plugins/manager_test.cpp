/*
 * Runs the plugin manager against a real store on disk. Tests pack and sign small plugins, install
 * them into a temporary directory, then open a manager over that directory and compare its views,
 * its engines and the handler registry with what was installed. Installs made before the manager
 * opens go through the fixture's own store; later ones must go into the manager's store and take
 * effect at Reload. The fixture counts script loads, which shows when a running script was kept.
 * The last two tests call setStatus and programInfo directly and need no store.
 */
#include "core/plugins/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "base/format.h"
#include "core/plugins/manager_internal.h"
#include "ext/pkg/test_support.h"
#include "ext/sandbox/engine.h"
#include "ext/script/extractor.h"
#include "model/error.h"
#include "testing/temp_dir.h"

namespace wendloft::plugins {
namespace {

// The script engine starts on first use and must be stopped before the process exits.
class EngineEnv : public ::testing::Environment {
 public:
  void SetUp() override { sandbox::StartEngine(); }
  void TearDown() override { sandbox::StopEngine(); }
};
// The initialiser runs before main, so the environment is registered by the time the tests start.
// The constant exists only for that side effect, and GoogleTest owns and deletes the object passed
// to it.
[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new EngineEnv);

std::string Code(const base::Error& err) { return model::CodeOf(err); }

// A script plugin with the handler "video" and engines of the given IDs and protocols.
pkg::test::Files ScriptPlugin(std::string_view id, std::string_view version,
                              const std::vector<std::pair<std::string, std::vector<std::string>>>& engines) {
  // The manifest's engine list and the engines object of main.js are built from the same pairs, so
  // their IDs agree. The pair "one" with "ext:acme.script/one" adds an entry with that ID and
  // protocol to the manifest, and "one: { async start() {} }, " to the script.
  std::string list, js;
  for (const auto& [eid, protos] : engines) {
    std::string ps;
    for (const std::string& p : protos) ps += (ps.empty() ? "" : ", ") + base::Quote(p);
    list += (list.empty() ? "" : ", ") + base::Sprintf(R"({"id": %q, "protocols": [%s], "accepts": ["http"]})", eid, ps);
    // The ID becomes an unquoted JavaScript key, so it has to be a valid identifier. The trailing
    // comma is allowed in a JavaScript object but not in a JSON list, which is why the list above
    // puts separators only between entries.
    js += eid + ": { async start() {} }, ";
  }
  auto files = pkg::test::PluginFiles(id, version, "{}", ", \"engines\": [" + list + "]");
  files["main.js"] = "export default defineExtractor({ handlers: { video: async () => [] }, engines: { " + js + "} });";
  return files;
}

// Both handlers match the same domain and differ only in ID. Tests rely on "page" being declared
// before "list", since they compare groups and index handlers in that order.
pkg::test::Files RulesPlugin(std::string_view id, std::string_view version = "1.0.0") {
  return {{"manifest.json", base::Sprintf(R"({"id": %q, "name": "Pages", "version": %q, "kind": "rules",
 "rules": "rules.yaml", "author": "Acme Ltd",
 "handlers": [{"id": "page", "name": "Page", "specificity": "site", "match": {"domains": ["site.test"]}},
              {"id": "list", "name": "List", "specificity": "site", "match": {"domains": ["site.test"]}}],
 "permissions": {"network": ["site.test"]}})",
                                          id, version)},
          {"rules.yaml",
           "handlers:\n  page:\n    steps:\n      - fetch: '{{input.url}}'\n    output: {url: '{{input.url}}'}\n"
           "  list:\n    steps:\n      - fetch: '{{input.url}}'\n    output: {url: '{{input.url}}'}\n"}};
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = installed::Open(dir, {.AppVersion = "1.0.0"});
    ASSERT_TRUE(s) << s.error().Text();
    store = std::move(*s);
  }

  // With a null target the package goes into the fixture's store, which is gone once OpenManager
  // has run; from then on pass the manager's store. A failed assertion returns from this helper
  // only, so the calling test records the failure and carries on.
  void Install(const pkg::test::Files& files, installed::Store* into = nullptr) {
    auto bytes = pkg::Build(files, &author);
    ASSERT_TRUE(bytes) << bytes.error().Text();
    auto p = pkg::OpenBytes(*bytes);
    ASSERT_TRUE(p) << p.error().Text();
    auto r = (into ? into : store.get())->Install(*p, {}, {});
    ASSERT_TRUE(r) << r.error().Text();
  }

  // Dir, AppVersion and Handlers are overwritten whatever the caller set, while other options such
  // as EnginesGone pass through. The result is null when opening fails, so callers assert on it
  // before use.
  std::unique_ptr<Manager> OpenManager(Options o = {}) {
    store.reset();  // the manager opens its own
    o.Dir = dir;
    o.AppVersion = "1.0.0";
    o.Handlers = &reg;
    managerSeams seams;
    seams.loadScript = [this](std::shared_ptr<web::Client> client, script::LoadOptions lo) {
      // The count goes up for each attempt, even one that fails, and the real loader then does the
      // work.
      loads++;
      return script::Extractor::Load(std::move(client), std::move(lo));
    };
    auto m = openManager(std::move(o), std::move(seams));
    EXPECT_TRUE(m) << (m ? "" : m.error().Text());
    return m ? std::move(*m) : nullptr;
  }

  std::vector<std::string> Groups() {
    // Entries keep the registry's own order, as "owner handlerID", for example "acme.rules
    // acme.rules/page".
    std::vector<std::string> out;
    for (const handler::Info& i : reg.Handlers()) out.push_back(i.Owner + " " + i.Handler.ID);
    return out;
  }

  static const model::Extension* Find(const std::vector<model::Extension>& list, std::string_view id) {
    for (const auto& e : list) {
      if (e.ID == id) return &e;
    }
    return nullptr;
  }

  testing::TempDir tmp;
  // Initialised from tmp, so it has to stay declared after it.
  std::string dir = tmp.Join("extensions").string();
  pkg::Signer author = pkg::test::NewSigner("author");
  std::unique_ptr<installed::Store> store;
  handler::Registry reg;
  std::atomic<int> loads = 0;
};

TEST_F(ManagerTest, OpensEveryPluginOfTheStore) {
  Install(RulesPlugin("acme.rules"));
  Install(ScriptPlugin("acme.script", "1.0.0", {{"one", {"ext:acme.script/one"}}, {"two", {"ext:acme.script/two"}}}));
  Install(ScriptPlugin("acme.broken", "1.0.0", {}));
  // The folder is asked for now because OpenManager releases this store. Overwriting the manifest
  // after the install leaves a plugin that the store still records but whose manifest no longer
  // parses.
  auto bdir = store->Dir("acme.broken");
  ASSERT_TRUE(bdir);
  std::ofstream(std::filesystem::path(*bdir) / "manifest.json", std::ios::trunc) << "{ not json";

  auto m = OpenManager();
  ASSERT_TRUE(m);
  // The broken plugin adds nothing to the registry and does not keep the other two from loading.
  EXPECT_EQ(Groups(), (std::vector<std::string>{"acme.rules acme.rules/page", "acme.rules acme.rules/list",
                                                "acme.script acme.script/video"}));
  for (std::string_view proto : {"ext:acme.script/one", "ext:acme.script/two"}) {
    auto e = m->Engine(proto);
    ASSERT_TRUE(e) << proto;
    EXPECT_EQ(e->Name(), proto);
  }
  EXPECT_FALSE(m->Engine("ext:acme.script/three"));

  auto list = m->Extensions();
  ASSERT_EQ(list.size(), 3u);
  // The broken plugin was installed last and is listed first, so the list does not follow install
  // order. Its manifest cannot supply a name, so the ID stands in for it, while the version still
  // comes from the store's record.
  EXPECT_EQ(list[0].ID, "acme.broken");
  EXPECT_EQ(list[0].Name, "acme.broken");
  EXPECT_EQ(list[0].Status, "failed");
  ASSERT_TRUE(list[0].Error);
  EXPECT_EQ(list[0].Error->Code, "ext.bad_package");
  EXPECT_EQ(list[0].Version, "1.0.0");
  EXPECT_TRUE(list[0].Handlers.empty());
  EXPECT_EQ(list[1].Status, "active");
  EXPECT_EQ(list[1].Name, "Pages");
  EXPECT_EQ(list[2].Status, "active");
  EXPECT_EQ(list[2].Kind, "script");

  auto one = m->Extension("acme.rules");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Handlers.size(), 2u);
  // An unknown ID gives a coded error, not an empty view.
  EXPECT_EQ(Code(m->Extension("acme.none").error()), "ext.not_found");
}

TEST_F(ManagerTest, AnEmptyStoreServesNothing) {
  auto m = OpenManager();
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->Extensions().empty());
  EXPECT_FALSE(m->Engine("ext:acme.script/one"));
  EXPECT_TRUE(reg.Handlers().empty());
}

TEST_F(ManagerTest, UpdatesKeepOrStopEngines) {
  Install(ScriptPlugin("acme.script", "1.0.0",
                       {{"one", {"ext:acme.script/one"}}, {"two", {"ext:acme.script/two", "ext:acme.script/two-b"}}}));
  std::vector<ProtocolTest> told;
  // The callback has to exist before the manager does, so it reaches the manager through this
  // pointer. It is null until the open has returned, which means the callback must not fire during
  // the open.
  Manager* self = nullptr;
  std::size_t seenInside = 0;
  Options o;
  o.EnginesGone = [&](ProtocolTest t) {
    // Extensions is called from inside the callback on purpose: a manager that still held its lock
    // here could hang. The size seen is checked below as proof that the call went through.
    seenInside = self->Extensions().size();  // the lock is free
    told.push_back(std::move(t));
  };
  auto m = OpenManager(o);
  ASSERT_TRUE(m);
  self = m.get();
  auto oldOne = m->Engine("ext:acme.script/one");
  auto oldTwo = m->Engine("ext:acme.script/two");
  ASSERT_TRUE(oldOne && oldTwo);

  // Version 1.1.0 declares the same engines and protocols. The reload must then report nothing
  // gone and leave the old engine unstopped, while new lookups get a different engine object.
  Install(ScriptPlugin("acme.script", "1.1.0",
                       {{"one", {"ext:acme.script/one"}}, {"two", {"ext:acme.script/two", "ext:acme.script/two-b"}}}),
          &m->Store());
  m->Reload("acme.script");
  EXPECT_TRUE(told.empty()) << "the same engine IDs";
  EXPECT_FALSE(oldOne->Stopped());
  auto newOne = m->Engine("ext:acme.script/one");
  ASSERT_TRUE(newOne);
  EXPECT_NE(newOne, oldOne);

  // Version 1.2.0 drops engine "two". Its protocol "ext:acme.script/two" moves to "three", and
  // "ext:acme.script/two-b" is left with no engine, so only the latter may count as gone.
  Install(ScriptPlugin("acme.script", "1.2.0",
                       {{"one", {"ext:acme.script/one"}}, {"three", {"ext:acme.script/two", "ext:acme.script/three"}}}),
          &m->Store());
  // Fetched between the install and the reload: an install alone does not change what the manager
  // serves, so this is still the engine of 1.1.0. After the reload the protocol could no longer be
  // looked up.
  auto midTwo = m->Engine("ext:acme.script/two-b");
  ASSERT_TRUE(midTwo);
  m->Reload("acme.script");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(seenInside, 1u);
  // The test handed to the callback goes by protocol, not by engine ID, which is why "two" is not
  // reported although the engine of that name is gone.
  EXPECT_TRUE(told[0]("ext:acme.script/two-b"));
  EXPECT_FALSE(told[0]("ext:acme.script/two")) << "served by three now";
  EXPECT_FALSE(told[0]("ext:acme.script/one"));
  EXPECT_TRUE(midTwo->Stopped());
  EXPECT_EQ(m->Engine("ext:acme.script/two")->ID(), "three");

  // An heir keeps only old engines with running jobs (engine_test.cpp); an idle one is
  // dropped, and closing stops the current engines.
  auto current = m->Engine("ext:acme.script/one");
  // The shared pointer taken before keeps the engine object alive, so its stopped state can still
  // be read after the close.
  m->Close();
  EXPECT_TRUE(current->Stopped());
}

TEST_F(ManagerTest, ReapplyingKeepsTheRunningScript) {
  Install(ScriptPlugin("acme.script", "1.0.0", {{"one", {"ext:acme.script/one"}}}));
  auto m = OpenManager();
  ASSERT_TRUE(m);
  EXPECT_EQ(loads, 1);
  auto engine = m->Engine("ext:acme.script/one");
  // Nothing changed in the store, so the reload must keep both the loaded script and the very same
  // engine object.
  m->Reload("acme.script");
  EXPECT_EQ(loads, 1) << "same version and grants";
  EXPECT_EQ(m->Engine("ext:acme.script/one"), engine);

  // SetEnabled returns an error that is true on failure, so a false value means success. The store
  // alone changes here; the manager follows at the reload.
  ASSERT_FALSE(m->Store().SetEnabled("acme.script", false));
  m->Reload("acme.script");
  EXPECT_FALSE(m->Engine("ext:acme.script/one"));
  EXPECT_TRUE(engine->Stopped());
  EXPECT_EQ(m->Extension("acme.script")->Status, "disabled");
  EXPECT_TRUE(Groups().empty());
  // The registry no longer lists the handler, yet HasHandler still knows it, so the two answers
  // differ for a plugin that is switched off.
  EXPECT_TRUE(m->HasHandler("acme.script/video")) << "a switched-off plugin's handler";

  ASSERT_FALSE(m->Store().SetEnabled("acme.script", true));
  m->Reload("acme.script");
  EXPECT_EQ(loads, 2) << "off then on loads afresh";
  EXPECT_TRUE(m->Engine("ext:acme.script/one"));
}

class builtinMethod final : public handler::Handler {
 public:
  model::Handler Info() const override { return {.ID = "builtin/http", .Name = "HTTP"}; }
  std::optional<handler::Precision> Match(std::string_view) const override { return std::nullopt; }
  base::Result<std::vector<model::Resource>> Resolve(const base::Context&, const handler::Request&) const override {
    return std::vector<model::Resource>{};
  }
};

TEST_F(ManagerTest, TheBuiltinNameIsTheProgramsOwn) {
  // Registered before the manager opens, so the owner name is already taken when the plugin of
  // that name is loaded.
  ASSERT_FALSE(reg.Register(std::make_shared<builtinMethod>()));
  Install(RulesPlugin("acme.rules"));
  // A state file edited by hand: the plugin recorded under "builtin".
  const std::string state = (std::filesystem::path(dir) / std::string(installed::kStateFile)).string();
  // The record and the folder are renamed together, so the store still finds files under the new
  // ID. The fixture's store is open meanwhile, but the manager opens its own and reads the edited
  // state from disk.
  auto st = installed::readState(state);
  ASSERT_TRUE(st);
  st->Plugins[0].ID = "builtin";
  ASSERT_FALSE(installed::writeState(state, st->Version, st->Plugins));
  std::filesystem::rename(std::filesystem::path(dir) / "acme.rules", std::filesystem::path(dir) / "builtin");
  auto m = OpenManager();
  ASSERT_TRUE(m);
  // Only the app's method remains: the plugin's handlers neither replace it nor join its group,
  // and the plugin shows up as failed.
  EXPECT_EQ(Groups(), (std::vector<std::string>{"builtin builtin/http"}));
  auto v = m->Extension("builtin");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Status, "failed");
  ASSERT_TRUE(v->Error);
  EXPECT_EQ(v->Error->Code, "ext.bad_package");
  EXPECT_EQ(v->Error->Params.at("Detail").Text(), "\"builtin\" is the name of the methods that come with the app");
}

TEST_F(ManagerTest, SwitchedOffHandlersAndHandlerIDs) {
  Install(RulesPlugin("acme.rules"));
  auto m = OpenManager();
  ASSERT_TRUE(m);
  // Switched off in the registry after the load, with no reload: the view must pick up the
  // registry's present state when it is asked for.
  ASSERT_FALSE(reg.SetEnabled("acme.rules/list", false));
  auto v = m->Extension("acme.rules");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->Handlers.size(), 2u);
  EXPECT_TRUE(v->Handlers[0].Enabled);
  EXPECT_FALSE(v->Handlers[1].Enabled);

  // Only the full "plugin/handler" form of a declared handler counts. A bare plugin ID, a bare
  // handler ID, an undeclared handler and an unknown plugin are all refused.
  struct {
    std::string_view id;
    bool want;
  } cases[] = {
      {"acme.rules", false}, {"acme.rules/page", true}, {"acme.rules/none", false}, {"acme.other/page", false},
      {"page", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(m->HasHandler(tc.id), tc.want) << tc.id;
  // The slash and the space each become an underscore, while letters, digits, dots, hyphens and
  // underscores stay as they are.
  EXPECT_EQ(storageName("a/b c") + ".json", "a_b_c.json");
  EXPECT_EQ(storageName("acme.tool-2_x"), "acme.tool-2_x");
}

TEST_F(ManagerTest, BrokenPluginsSwitchedOff) {
  auto rules = RulesPlugin("acme.rules");
  // An unclosed list, so the rules cannot be parsed. The manifest stays valid, which is why
  // HasHandler still finds the page handler below.
  rules["rules.yaml"] = "handlers: [";
  Install(rules);
  auto script = ScriptPlugin("acme.script", "1.0.0", {});
  script["main.js"] = "this is not a module";
  Install(script);
  ASSERT_FALSE(store->SetEnabled("acme.rules", false));
  ASSERT_FALSE(store->SetEnabled("acme.script", false));
  auto m = OpenManager();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Extension("acme.rules")->Status, "failed") << "the rules load even when switched off";
  EXPECT_TRUE(m->HasHandler("acme.rules/page"));
  auto s = m->Extension("acme.script");
  EXPECT_EQ(s->Status, "disabled");
  EXPECT_FALSE(s->Error) << "a switched-off script is not loaded";
  // The zero count shows that the script's invalid text was never read by the loader, which is why
  // the view carries no error.
  EXPECT_EQ(loads, 0);
}

TEST_F(ManagerTest, EnginesAreListedByID) {
  // Declared as "two" then "one", so the order checked below can only come from sorting.
  Install(ScriptPlugin("acme.script", "1.0.0", {{"two", {"ext:acme.script/two"}}, {"one", {"ext:acme.script/one"}}}));
  auto m = OpenManager();
  ASSERT_TRUE(m);
  auto list = m->Engines();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ID, "ext:acme.script/one");
  EXPECT_EQ(list[0].Plugin, "acme.script");
  EXPECT_EQ(list[1].ID, "ext:acme.script/two");
  EXPECT_EQ(list[1].Name, "Acme") << "the plugin's name";
}

TEST(Status, FirstRuleThatHolds) {
  const base::Error loadErr = model::Errorf("ext.bad_package", {{"Detail", "x"}});
  const base::Error prepErr = model::Errorf("tool.unavailable", {{"Tool", "ffmpeg"}});
  const prepState running{.running = true, .step = {.Program = "ffmpeg", .Done = 10, .Total = 100}};
  const prepState failed{.err = prepErr};
  // Rows set several conditions at once to pin their order: a load error wins over being switched
  // off, which wins over a failed preparation. In the second row the preparation's error must not
  // appear in the view either, hence the empty code.
  struct {
    const char* name;
    statusInputs in;
    std::string status, code;
    bool prepare;
  } cases[] = {
      {"load error over switched off", {.loadErr = loadErr, .enabled = false, .loaded = true}, "failed", "ext.bad_package", false},
      {"switched off over a failed preparation", {.enabled = false, .prep = failed, .loaded = true}, "disabled", "", false},
      {"failed preparation", {.enabled = true, .prep = failed, .loaded = true}, "failed", "tool.unavailable", false},
      {"preparing", {.enabled = true, .prep = running, .loaded = true}, "preparing", "", true},
      {"active", {.enabled = true, .prep = prepState{}, .loaded = true}, "active", "", false},
      {"nothing loaded", {.enabled = true}, "no_runtime", "", false},
  };
  for (const auto& tc : cases) {
    model::Extension v;
    setStatus(v, tc.in);
    EXPECT_EQ(v.Status, tc.status) << tc.name;
    EXPECT_EQ(v.Error ? v.Error->Code : "", tc.code) << tc.name;
    // Asserted, not just expected, because the lines below read through the optional.
    ASSERT_EQ(v.Prepare.has_value(), tc.prepare) << tc.name;
    if (tc.prepare) {
      EXPECT_EQ(v.Prepare->Program, "ffmpeg");
      EXPECT_EQ(v.Prepare->Done, 10);
      EXPECT_EQ(v.Prepare->Total, 100);
    }
  }
}

TEST(Programs, DescriptionsWithoutState) {
  auto m = manifest::Manifest{};
  // The descriptions come back in the order of this list, which the indexes below depend on.
  m.Permissions.Exec = {"tool", "other", "ffmpeg"};
  m.Binaries["tool"] = manifest::Binary{
      .Version = "1.0", .Platforms = {{"linux-amd64", {.URL = "https://dl.test:8443/tool", .SHA256 = "aa"}}}};
  m.Binaries["other"] = manifest::Binary{
      .Version = "2.0",
      .Platforms = {{"zeta-os", {.URL = "https://z.test/o", .SHA256 = "zz"}}, {"beta-os", {.URL = "https://b.test/o", .SHA256 = "bb"}}}};
  // This program has no entry among the binaries, so its source stays empty; the optional flag is
  // taken from this requirement.
  m.Requires = {{.Name = "ffmpeg", .Optional = true}};
  auto p = programInfo(m);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].Source, "dl.test");
  EXPECT_EQ(p[0].SHA256, "aa");
  EXPECT_EQ(p[1].Source, "b.test") << "the first platform by name";
  EXPECT_EQ(p[1].SHA256, "bb");
  EXPECT_TRUE(p[2].Optional);
  EXPECT_EQ(p[2].Source, "");
}

}  // namespace
}  // namespace wendloft::plugins
