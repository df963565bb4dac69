// Installs, updates, rollback, switching and removal through a real manager and store,
// with packages built and signed by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/format.h"
#include "base/tree.h"
#include "core/plugins/manager.h"
#include "core/plugins/manager_internal.h"
#include "core/plugins/memory_values_test.h"
#include "ext/pkg/test_support.h"
#include "ext/sandbox/engine.h"
#include "logx/capture.h"
#include "model/error.h"
#include "testing/temp_dir.h"

namespace wendloft::plugins {

// Exercises the manager's changes end to end, with a real store in a temporary folder and a real
// script engine. Script() writes a plugin whose answer contains its version, Pack() builds and
// signs it, and Serves() asks the registry for that answer, so a test can tell which release is
// really live and not just recorded. The struct here reaches the private install overload, which
// takes a check that the public Install does not offer. Tests call Open() themselves, because some
// need bundled plugins in place at opening.
struct managerAccess {
  static base::Result<std::string> install(Manager& m, std::string_view bytes, Manager::previewCheck check) {
    return m.install(bytes, check, {});
  }
};

namespace {

namespace fs = std::filesystem;

// The script engine is process-wide, so it is started once before the first test and stopped after
// the last one, not per test.
class EngineEnv : public ::testing::Environment {
 public:
  void SetUp() override { sandbox::StartEngine(); }
  void TearDown() override { sandbox::StopEngine(); }
};
// Initialising this global registers the environment before the tests run. GoogleTest takes
// ownership of the object, so nothing here deletes it.
[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new EngineEnv);

// A script plugin whose handler answers one link naming the version; passwords are the
// keys of its password settings.
pkg::test::Files Script(std::string_view id, std::string_view version, std::vector<std::string> hosts = {"example.com"},
                        std::vector<std::string> passwords = {}, std::vector<std::string> cookies = {}) {
  // Writes a list as JSON text: {"a", "b"} becomes ["a", "b"] and an empty list becomes [].
  auto list = [](const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : ", ") + base::Quote(s);
    return "[" + out + "]";
  };
  std::string settings;
  for (const std::string& k : passwords) {
    settings += (settings.empty() ? "" : ", ") + base::Sprintf(R"({"key": %q, "type": "password", "label": "P"})", k);
  }
  auto files = pkg::test::PluginFiles(id, version,
                                      base::Sprintf(R"({"network": %s, "cookies": %s})", list(hosts), list(cookies)),
                                      ", \"settings\": [" + settings + "]");
  files["main.js"] = base::Sprintf(
      "export default defineExtractor({ handlers: { video: async () => [{ url: %q }] } });",
      "https://example.com/v" + std::string(version));
  return files;
}

// Members are built in the order they are declared and destroyed in reverse. tmp comes first
// because storageDir is made from it, and m comes last so the manager is gone before the registry
// it points to.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {}

  // The secrets, values and registry are shared with the fixture, so a test can look at them
  // directly after the manager has acted.
  void Open(std::vector<std::shared_ptr<const base::FileTree>> bundled = {}) {
    Options o;
    o.Dir = tmp.Join("extensions").string();
    o.StorageDir = storageDir;
    o.AppVersion = "1.0.0";
    o.Trust = trust;
    o.Handlers = &reg;
    o.Secrets = secrets;
    o.Values = values;
    o.Bundled = std::move(bundled);
    auto r = plugins::Open(std::move(o));
    ASSERT_TRUE(r) << r.error().Text();
    m = std::move(*r);
  }

  // Signs with the author key unless another signer is given. A failed build is reported as a test
  // failure and yields an empty string, which keeps the helper usable inside expressions.
  std::string Pack(const pkg::test::Files& files, const pkg::Signer* by = nullptr) {
    auto b = pkg::Build(files, by ? by : &author);
    EXPECT_TRUE(b) << (b ? "" : b.error().Text());
    return b.value_or("");
  }

  // The link the plugin's handler answers, or the failure's code.
  std::string Serves(const std::string& id) {
    // Goes through the registry as the app would, so a plugin that is stored but not registered
    // shows up as "error " and a code.
    auto r = reg.ResolveResult(base::Background(), id + "/video", handler::Request{.Input = "https://example.com/x"});
    if (!r) return "error " + model::CodeOf(r.error());
    if (!r->Resources || r->Resources->empty()) return "nothing";
    return (*r->Resources)[0].URL;
  }

  model::ExtensionPermissions Hosts(std::vector<std::string> h) { return {.Network = std::move(h)}; }

  testing::TempDir tmp;
  std::string storageDir = tmp.Join("extensions-data").string();
  pkg::Signer author = pkg::test::NewSigner("author");
  pkg::Signer official = pkg::test::NewSigner("official");
  pkg::Trust trust{.Official = {pkg::test::PublicOf(official)}};
  handler::Registry reg;
  std::shared_ptr<secret::Store> secrets = secret::NewMemory();
  std::shared_ptr<testfakes::MemoryValues> values = std::make_shared<testfakes::MemoryValues>();
  std::unique_ptr<Manager> m;
};

// Follows one plugin from preview to first install to update, checking the store, the view and the
// served link along the way.
TEST_F(InstallTest, PreviewInstallAndUpdate) {
  Open();
  const std::string v1 = Pack(Script("acme.tool", "1.0.0"));
  auto pv = m->Preview(v1);
  ASSERT_TRUE(pv) << pv.error().Text();
  EXPECT_EQ(pv->ID, "acme.tool");
  EXPECT_EQ(pv->Version, "1.0.0");
  EXPECT_EQ(pv->Name, "Acme");
  EXPECT_EQ(pv->Author, "Acme Ltd");
  EXPECT_FALSE(pv->Update);
  EXPECT_EQ(pv->InstalledVersion, "");
  EXPECT_EQ(pv->Ask.Network, (std::vector<std::string>{"example.com"}));
  EXPECT_EQ(pv->Declared.Network, pv->Ask.Network);
  ASSERT_EQ(pv->Handlers.size(), 1u);
  EXPECT_EQ(pv->Handlers[0].ID, "acme.tool/video");
  EXPECT_TRUE(pv->Handlers[0].Enabled);
  EXPECT_FALSE(m->Store().Get("acme.tool")) << "a preview changes nothing";

  auto id = m->Install(v1, Hosts({"example.com"}));
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(*id, "acme.tool");
  auto view = m->Extension("acme.tool");
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->Enabled);
  EXPECT_EQ(view->Status, "active");
  EXPECT_EQ(Serves("acme.tool"), "https://example.com/v1.0.0");

  // The update wants one host more than 1.0.0 was granted, which makes the declared permissions
  // and the ones to ask for differ.
  const std::string v2 = Pack(Script("acme.tool", "1.1.0", {"example.com", "cdn.example.com"}));
  auto up = m->Preview(v2);
  ASSERT_TRUE(up) << up.error().Text();
  EXPECT_TRUE(up->Update);
  EXPECT_EQ(up->InstalledVersion, "1.0.0");
  // Declared example.com and cdn.example.com, less the granted example.com, leaves
  // cdn.example.com.
  EXPECT_EQ(up->Ask.Network, (std::vector<std::string>{"cdn.example.com"})) << "only what was not granted";
  ASSERT_TRUE(m->Install(v2, Hosts({"example.com", "cdn.example.com"})));
  EXPECT_EQ(Serves("acme.tool"), "https://example.com/v1.1.0");
}

// Each bad package must be refused by Preview and by Install with the same code, and the release
// that was there must go on serving.
TEST_F(InstallTest, RefusalsChangeNothing) {
  Open();
  ASSERT_TRUE(m->Install(Pack(Script("acme.tool", "1.0.0")), Hosts({"example.com"})));
  struct Case {
    const char* name;
    pkg::test::Files files;
    std::string code, detail;
  } cases[] = {
      {"the same version", Script("acme.tool", "1.0.0"), "ext.bad_package",
       "version 1.0.0 is already installed; raise the version to update"},
      {"an older version", Script("acme.tool", "0.9.0"), "ext.bad_package",
       "version 0.9.0 is older than the installed 1.0.0; use rollback to go back"},
      // The manifest reader already refuses the name (its IDs have dots); the manager's own
      // refusal stands behind it.
      {"the app's own id", Script("builtin", "1.0.0"), "ext.bad_package", ""},
  };
  for (const Case& c : cases) {
    const std::string bytes = Pack(c.files);
    auto pv = m->Preview(bytes);
    ASSERT_FALSE(pv) << c.name;
    EXPECT_EQ(model::CodeOf(pv.error()), c.code) << c.name;
    auto r = m->Install(bytes, Hosts({"example.com"}));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(model::CodeOf(r.error()), c.code) << c.name;
    // An empty detail in the table means that only the code is compared.
    if (!c.detail.empty()) {
      EXPECT_EQ(pkg::test::Detail(pv.error()), c.detail) << c.name;
      EXPECT_EQ(pkg::test::Detail(r.error()), c.detail) << c.name;
    }
  }
  EXPECT_FALSE(m->Store().Get("builtin"));

  // A check that refuses leaves the store and the registry as they were.
  int asked = 0;
  // The check must run exactly once and see the new version, 2.0.0, although the store still holds
  // 1.0.0 afterwards.
  auto r = managerAccess::install(*m, Pack(Script("acme.tool", "2.0.0")), [&](const installed::Preview& p) {
    asked++;
    EXPECT_EQ(p.Manifest.Version, "2.0.0");
    return model::Errorf("ext.failed", {{"Detail", "no"}});
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(model::CodeOf(r.error()), "ext.failed");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(m->Store().Get("acme.tool")->Current.Version, "1.0.0");
  EXPECT_EQ(Serves("acme.tool"), "https://example.com/v1.0.0");
  // The same refusal for an ID that was not installed before: there must be neither a store record
  // nor a handler.
  auto fresh = managerAccess::install(*m, Pack(Script("acme.new", "1.0.0")), [](const installed::Preview&) {
    return model::Errorf("ext.failed", {{"Detail", "no"}});
  });
  ASSERT_FALSE(fresh);
  EXPECT_FALSE(m->Store().Get("acme.new"));
  // rfind with position 0 matches only at the start, so this asks whether the answer begins with
  // "error".
  EXPECT_EQ(Serves("acme.new").rfind("error", 0), 0u) << "nothing registered";
}

// SetEnabled and Rollback return an error object that is false on success, hence the ASSERT_FALSE
// on calls that must work.
TEST_F(InstallTest, RollbackAndSwitch) {
  Open();
  ASSERT_TRUE(m->Install(Pack(Script("acme.tool", "1.0.0")), Hosts({"example.com"})));
  // With a single release there is nothing to go back to; the call fails and 1.0.0 stays current
  // and serving.
  base::Error none = m->Rollback("acme.tool");
  EXPECT_EQ(model::CodeOf(none), "ext.not_found");
  EXPECT_EQ(m->Store().Get("acme.tool")->Current.Version, "1.0.0");
  EXPECT_EQ(Serves("acme.tool"), "https://example.com/v1.0.0");

  ASSERT_TRUE(m->Install(Pack(Script("acme.tool", "1.1.0")), Hosts({"example.com"})));
  ASSERT_FALSE(m->SetEnabled("acme.tool", false));
  EXPECT_EQ(m->Extension("acme.tool")->Status, "disabled");
  EXPECT_EQ(Serves("acme.tool").rfind("error", 0), 0u) << "switched off: not serving";
  ASSERT_FALSE(m->SetEnabled("acme.tool", true));
  EXPECT_EQ(Serves("acme.tool"), "https://example.com/v1.1.0");
  ASSERT_FALSE(m->SetEnabled("acme.tool", true)) << "the state it has already";
  EXPECT_EQ(model::CodeOf(m->SetEnabled("acme.none", true)), "ext.not_found");

  // Rolling back swaps the two releases: current 1.1.0 with previous 1.0.0 becomes current 1.0.0
  // with previous 1.1.0.
  ASSERT_FALSE(m->Rollback("acme.tool"));
  EXPECT_EQ(Serves("acme.tool"), "https://example.com/v1.0.0");
  auto v = m->Extension("acme.tool");
  EXPECT_TRUE(v->Enabled) << "the switch is kept";
  EXPECT_EQ(v->Version, "1.0.0");
  EXPECT_EQ(v->PreviousVersion, "1.1.0");
}

// A shipped plugin is in the store as soon as the manager opens, without a call to Install, and
// cannot be removed.
TEST_F(InstallTest, PluginsThatComeWithTheAppStay) {
  pkg::test::Files shipped = Script("acme.shipped", "1.0.0");
  Open({std::make_shared<base::MapTree>(std::map<std::string, std::string>(shipped.begin(), shipped.end()))});
  ASSERT_TRUE(m->Store().Get("acme.shipped"));
  base::Error err = m->Uninstall("acme.shipped");
  EXPECT_EQ(model::CodeOf(err), "ext.bundled");
  EXPECT_EQ(model::ErrorOf(err)->Params.at("ID").Text(), "acme.shipped");
  EXPECT_EQ(model::ErrorOf(err)->Err.Text(), "the plugin comes with the app");

  // Replaces the shipped release with a newer one signed by the key that the trust settings list
  // as official. The refusal goes by ID, so it must outlast the update.
  auto r = m->Install(Pack(Script("acme.shipped", "2.0.0"), &official), Hosts({"example.com"}));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(model::CodeOf(m->Uninstall("acme.shipped")), "ext.bundled") << "also once replaced";
  EXPECT_TRUE(m->Store().Get("acme.shipped"));
}

// Leaves a trace of the plugin in each place that uninstalling has to clear: secrets, cookie
// grants and the storage file.
TEST_F(InstallTest, UninstallCleansUp) {
  Open();
  // The password key changes from "old" to "token" between the releases. The current manifest
  // knows only "token", so deleting "old" depends on reading the previous release too.
  ASSERT_TRUE(m->Install(Pack(Script("acme.tool", "1.0.0", {"example.com"}, {"old"}, {"example.com"})),
                         {.Network = {"example.com"}, .Cookies = {"example.com"}}));
  ASSERT_TRUE(m->Install(Pack(Script("acme.tool", "1.1.0", {"example.com"}, {"token"}, {"example.com"})),
                         {.Network = {"example.com"}, .Cookies = {"example.com"}}));
  // The third key belongs to another plugin and must survive, which shows that deletion goes by
  // the full ext/<id>/<key> name.
  for (const char* k : {"ext/acme.tool/old", "ext/acme.tool/token", "ext/acme.other/old"}) ASSERT_FALSE(secrets->Set(k, "s"));
  // Revoking leaves a row in the grants, as the next line confirms; without one, the later check
  // for no rows would prove nothing.
  ASSERT_TRUE(m->RevokeCookies("acme.tool", "example.com"));
  ASSERT_FALSE(m->Cookies().Grants->Rows().empty());
  fs::create_directories(storageDir);
  // The file name is the ID plus .json, since each character of acme.tool is kept by storageName.
  // Writing the file directly spares the test from running a script that stores something.
  const fs::path kvFile = fs::path(storageDir) / "acme.tool.json";
  std::ofstream(kvFile) << R"({"k": "1"})";

  // Capturing starts just before the uninstall, so the later search of the log covers only that
  // call and what follows.
  logx::CaptureDefault logs;
  ASSERT_FALSE(m->Uninstall("acme.tool"));
  EXPECT_FALSE(m->Store().Get("acme.tool"));
  EXPECT_FALSE(m->Extension("acme.tool"));
  EXPECT_EQ(Serves("acme.tool").rfind("error", 0), 0u);
  EXPECT_FALSE(secrets->Get("ext/acme.tool/old")) << "a password only the previous release declared";
  EXPECT_FALSE(secrets->Get("ext/acme.tool/token"));
  EXPECT_TRUE(secrets->Get("ext/acme.other/old"));
  EXPECT_FALSE(fs::exists(kvFile));
  EXPECT_TRUE(m->Cookies().Grants->Rows().empty());
  EXPECT_EQ(logs.Text().find("deleting the passwords"), std::string::npos);
  EXPECT_EQ(model::CodeOf(m->Uninstall("acme.tool")), "ext.not_found");
}

// Clean-up trouble must be logged and not returned, because the plugin itself is already removed
// by then.
TEST_F(InstallTest, UninstallSucceedsWhenTheCleanUpFails) {
  Open();
  ASSERT_TRUE(m->Install(Pack(Script("acme.tool", "1.0.0", {"example.com"}, {"token"})), Hosts({"example.com"})));
  ASSERT_FALSE(secrets->Set("ext/acme.tool/token", "s"));
  const fs::path kvFile = fs::path(storageDir) / "acme.tool.json";
  // A folder with something in it stands where the storage file should be, so removing that file
  // fails.
  fs::create_directories(kvFile / "inside");
  logx::CaptureDefault logs;
  ASSERT_FALSE(m->Uninstall("acme.tool"));
  EXPECT_FALSE(m->Store().Get("acme.tool"));
  EXPECT_FALSE(secrets->Get("ext/acme.tool/token")) << "the rest of the clean-up still ran";
  int lines = 0;
  // Each matching line adds one, and the total must be 1: failures are joined into a single log
  // entry.
  for (const std::string& l : logs.Lines()) lines += l.find("deleting the passwords of a plugin that was uninstalled") != std::string::npos;
  EXPECT_EQ(lines, 1);
}

// A development plugin holds its ID in the manager without a store record, so the refusal has to
// come from the manager.
TEST_F(InstallTest, AnIDLoadedForDevelopmentIsRefused) {
  Open();
  const fs::path folder = tmp.Join("dev");
  fs::create_directories(folder);
  // Writes the unpacked files to a folder, as a development plugin is loaded from there and not
  // from a signed package.
  for (const auto& [name, text] : Script("acme.dev", "1.0.0")) std::ofstream(folder / name) << text;
  auto v = m->LoadDev({.Dir = folder.string()});
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(Serves("acme.dev"), "https://example.com/v1.0.0");
  auto r = m->Install(Pack(Script("acme.dev", "2.0.0")), Hosts({"example.com"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(pkg::test::Detail(r.error()), "the plugin acme.dev is loaded for development; remove it first");
  EXPECT_FALSE(m->Store().Get("acme.dev"));
  EXPECT_EQ(Serves("acme.dev"), "https://example.com/v1.0.0");
  EXPECT_TRUE(m->Extension("acme.dev")->Dev);
}

}  // namespace
}  // namespace wendloft::plugins
