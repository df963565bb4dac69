// Development plugins loaded from folders the test writes, through a real manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/format.h"
#include "core/plugins/manager.h"
#include "core/plugins/manager_internal.h"
#include "core/plugins/memory_values_test.h"
#include "ext/pkg/test_support.h"
#include "ext/sandbox/engine.h"
#include "model/error.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace wendloft::plugins {
namespace {

namespace fs = std::filesystem;

// Loads development plugins from folders written to a temporary directory and checks what a real
// manager then serves, grants and forgets. The script engine starts once for the whole program,
// while each DevTest case opens its own manager over in-memory secrets and values. Most cases
// write a folder, load it, and resolve a link through the handler registry, where the counter
// script's answer shows both which script ran and how often its store was written. The cookie case
// builds its own manager, because it needs a local server and a cookie source.
class EngineEnv : public ::testing::Environment {
 public:
  void SetUp() override { sandbox::StartEngine(); }
  void TearDown() override { sandbox::StopEngine(); }
};
// Registered during static initialisation, before main can run the tests. GoogleTest owns the
// environment, so the pointer is never deleted here.
[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new EngineEnv);

// The handler counts its calls in its key-value store and answers a link with the tag and
// the count.
std::string Counter(std::string_view tag) {
  // An empty store gives n = 0, so with the tag "a" the first answer ends in /a/1 and the next in
  // /a/2.
  return base::Sprintf(
      "export default defineExtractor({ handlers: { video: async (input, ctx) => {"
      " const n = (await ctx.storage.get(\"n\")) ?? 0; await ctx.storage.set(\"n\", n + 1);"
      " return [{ url: \"https://example.com/%s/\" + (n + 1) }]; } } });",
      tag);
}

class DevTest : public ::testing::Test {
 protected:
  // The manager gets a pointer to reg and shares secrets and values, so a test can look at them
  // directly, behind the manager's back.
  void SetUp() override {
    Options o;
    o.Dir = tmp.Join("extensions").string();
    o.AppVersion = "1.0.0";
    o.Handlers = &reg;
    o.Secrets = secrets;
    o.Values = values;
    auto r = Open(std::move(o));
    ASSERT_TRUE(r) << r.error().Text();
    m = std::move(*r);
  }

  // Writes a plugin folder; extra holds more manifest members.
  std::string Folder(const std::string& name, std::string_view id, std::string_view permissions = R"({"network": ["example.com"]})",
                     std::string_view extra = "", const std::string& js = Counter("a")) {
    const fs::path d = tmp.Join(name);
    fs::create_directories(d);
    auto files = pkg::test::PluginFiles(id, "1.0.0", permissions, extra);
    files["main.js"] = js;
    // Truncating lets a second call with the same name replace the files, which is how a test
    // edits a plugin that is already loaded.
    for (const auto& [f, text] : files) std::ofstream(d / f, std::ios::trunc) << text;
    return d.string();
  }

  // Folds the outcome into one string: "error " and the code when the resolve fails, "nothing"
  // without resources, otherwise the first resource's URL.
  std::string Serves(const std::string& id) {
    auto r = reg.ResolveResult(base::Background(), id + "/video", handler::Request{.Input = "https://example.com/x"});
    if (!r) return "error " + model::CodeOf(r.error());
    if (!r->Resources || r->Resources->empty()) return "nothing";
    return (*r->Resources)[0].URL;
  }

  // The order matters: members are destroyed in reverse, so the manager goes first, while the
  // registry it points to still exists, and the temporary folder goes last.
  testing::TempDir tmp;
  handler::Registry reg;
  std::shared_ptr<secret::Store> secrets = secret::NewMemory();
  std::shared_ptr<testfakes::MemoryValues> values = std::make_shared<testfakes::MemoryValues>();
  std::unique_ptr<Manager> m;
};

// Each bad path is tried twice, through LocalDir alone and through LoadDev, which must pass the
// same code on. An empty cause skips the check of the text, as for the missing folder, whose error
// holds the system's own message.
TEST_F(DevTest, TheFolderMustBeALocalFolder) {
  const std::string file = tmp.Join("file").string();
  std::ofstream(file) << "x";
  struct Case {
    std::string dir, code, cause;
  } cases[] = {
      {"", "api.bad_request", R"(plugins: the folder "" is not a path)"},
      {"rel/dir", "api.bad_request", R"(plugins: the folder "rel/dir" is not an absolute path)"},
      {"//host/share", "api.bad_request", R"(plugins: the folder "//host/share" is not on this machine)"},
      {file, "api.bad_request", base::Sprintf("plugins: the folder %q is not a folder", file)},
      {tmp.Join("missing").string(), "ext.bad_package", ""},
  };
  for (const Case& c : cases) {
    auto r = LocalDir(c.dir);
    ASSERT_FALSE(r) << c.dir;
    EXPECT_EQ(model::CodeOf(r.error()), c.code) << c.dir;
    if (!c.cause.empty()) {
      EXPECT_EQ(model::ErrorOf(r.error())->Err.Text(), c.cause) << c.dir;
    }
    auto l = m->LoadDev({.Dir = c.dir});
    ASSERT_FALSE(l);
    EXPECT_EQ(model::CodeOf(l.error()), c.code) << c.dir;
  }
  const std::string good = Folder("good", "acme.good");
  // The "." and the doubled slash at the end are cleaned away, leaving the very path that Folder
  // returned.
  auto clean = LocalDir(tmp.Path().string() + "/./good//");
  ASSERT_TRUE(clean) << clean.error().Text();
  EXPECT_EQ(*clean, good);
}

TEST_F(DevTest, IDsOfTheirOwn) {
  auto official = m->LoadDev({.Dir = Folder("off", "official.x")});
  // Any code will do here; the test only asks that the ID is refused with one.
  ASSERT_FALSE(official);
  EXPECT_FALSE(model::CodeOf(official.error()).empty());

  auto bytes = pkg::Build(pkg::test::PluginFiles("acme.taken"), nullptr);
  ASSERT_TRUE(bytes);
  auto signer = pkg::test::NewSigner("author");
  bytes = pkg::Build(pkg::test::PluginFiles("acme.taken"), &signer);
  // With the ID taken by an installed package, LoadDev must fail on its store check, before it
  // touches entries_.
  ASSERT_TRUE(m->Install(*bytes, {}));
  auto taken = m->LoadDev({.Dir = Folder("taken", "acme.taken")});
  ASSERT_FALSE(taken);
  EXPECT_EQ(pkg::test::Detail(taken.error()),
            "the plugin acme.taken is installed; give the development plugin an ID of its own");
  // The refused load left the installed plugin in place, still not marked as a development one.
  EXPECT_FALSE(m->Extension("acme.taken")->Dev);
}

TEST_F(DevTest, AtMostSixteen) {
  std::vector<std::string> dirs;
  for (int i = 0; i < kMaxDevPlugins; i++) {
    dirs.push_back(Folder("p" + std::to_string(i), "acme.p" + std::to_string(i)));
    // The last of these loads sees kMaxDevPlugins - 1 others and passes; the one after the loop
    // sees kMaxDevPlugins and is refused.
    ASSERT_TRUE(m->LoadDev({.Dir = dirs.back()})) << i;
  }
  auto over = m->LoadDev({.Dir = Folder("over", "acme.over")});
  ASSERT_FALSE(over);
  EXPECT_EQ(model::CodeOf(over.error()), "api.bad_request");
  EXPECT_EQ(model::ErrorOf(over.error())->Err.Text(), "plugins: too many development plugins");
  // At the limit, loading a known folder again still works, since it replaces its own entry and is
  // not counted as new.
  for (const std::string& d : dirs) EXPECT_TRUE(m->LoadDev({.Dir = d})) << d;
  EXPECT_FALSE(m->Extension("acme.over"));
}

TEST_F(DevTest, ProgramsAndCookiesOnlyWithConsent) {
  // The fragment starts with a comma because it is added after other members of the manifest.
  const std::string extra =
      R"(, "binaries": {"prog": {"version": "1.0.0", "platforms": {")" + std::string(kPlatform) +
      R"(": {"url": "https://127.0.0.1:1/prog", "sha256": ")" + std::string(64, 'a') + R"("}}}})";
  const std::string perms = R"({"network": ["example.com"], "cookies": ["example.com"], "exec": ["prog"]})";
  auto plain = m->LoadDev({.Dir = Folder("plain", "acme.plain", perms, extra)});
  ASSERT_TRUE(plain) << plain.error().Text();
  // The manifest asks for all three permissions, but without consent devGrants copies only the
  // network ones.
  EXPECT_TRUE(plain->Granted.Exec.empty());
  EXPECT_TRUE(plain->Granted.Cookies.empty());
  EXPECT_EQ(plain->Granted.Network, (std::vector<std::string>{"example.com"}));
  EXPECT_EQ(plain->Status, "active") << "no preparation";
  EXPECT_FALSE(plain->Prepare);
  // The declared program is still listed as a tool, but nothing prepares it while Exec is not
  // granted.
  EXPECT_TRUE(m->Tools("acme.plain").size() == 1 && !m->Tools("acme.plain")[0].Preparing);

  // The same permissions under another ID, so nothing of the first load can affect this one.
  auto allowed = m->LoadDev({.Dir = Folder("allowed", "acme.allowed", perms, extra), .AllowExec = true, .AllowCookies = true});
  ASSERT_TRUE(allowed) << allowed.error().Text();
  EXPECT_EQ(allowed->Granted.Exec, (std::vector<std::string>{"prog"}));
  EXPECT_EQ(allowed->Granted.Cookies, (std::vector<std::string>{"example.com"}));
  EXPECT_TRUE(allowed->Dev);
  EXPECT_EQ(allowed->Source, "dev");
  EXPECT_EQ(allowed->DevDir, tmp.Join("allowed").string());
}

TEST_F(DevTest, ReloadKeepsTheSwitchAndTheStore) {
  const std::string dir = Folder("c", "acme.c");
  ASSERT_TRUE(m->LoadDev({.Dir = dir}));
  EXPECT_EQ(Serves("acme.c"), "https://example.com/a/1");
  // SetEnabled returns an error, so a false value means that it worked.
  ASSERT_FALSE(m->SetEnabled("acme.c", false));
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(Serves("acme.c").rfind("error", 0), 0u);
  auto again = m->LoadDev({.Dir = dir});
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Enabled) << "stays off";
  EXPECT_EQ(again->Status, "disabled");
  ASSERT_FALSE(m->SetEnabled("acme.c", true));
  // The resolve made while the plugin was off never reached the script, so the count goes from 1
  // to 2.
  EXPECT_EQ(Serves("acme.c"), "https://example.com/a/2") << "the stored value survived";

  // An edited script serves once loaded again.
  Folder("c", "acme.c", R"({"network": ["example.com"]})", "", Counter("b"));
  ASSERT_TRUE(m->LoadDev({.Dir = dir}));
  // The tag shows that the new script ran, and the 3 that it kept counting in the old store.
  EXPECT_EQ(Serves("acme.c"), "https://example.com/b/3");
}

TEST_F(DevTest, RemovalTakesEverything) {
  const std::string extra = R"(, "settings": [{"key": "token", "type": "password", "label": "T"}])";
  const std::string dir = Folder("r", "acme.r", R"({"network": ["example.com"]})", extra);
  ASSERT_TRUE(m->LoadDev({.Dir = dir}));
  EXPECT_EQ(Serves("acme.r"), "https://example.com/a/1");
  // The key has the form unloadDevLocked builds, and the manifest above declares "token" as a
  // password; without that type the secret would not be deleted.
  ASSERT_FALSE(secrets->Set("ext/acme.r/token", "s"));
  ASSERT_FALSE(values->Set("acme.r", {{"k", "v"}}));
  auto traces = m->Debug("acme.r");
  ASSERT_TRUE(traces);
  // One resolve has run so far, so there is one trace.
  EXPECT_EQ(traces->size(), 1u) << "a development plugin's resolves are traced";

  ASSERT_FALSE(m->Uninstall("acme.r"));
  EXPECT_EQ(Serves("acme.r").rfind("error", 0), 0u);
  EXPECT_FALSE(m->Extension("acme.r"));
  EXPECT_FALSE(secrets->Get("ext/acme.r/token"));
  EXPECT_TRUE(values->Get("acme.r").empty());
  EXPECT_EQ(model::CodeOf(m->Debug("acme.r").error()), "ext.not_found");

  ASSERT_TRUE(m->LoadDev({.Dir = dir}));
  // A count of 2 here would mean that the store had outlived the removal.
  EXPECT_EQ(Serves("acme.r"), "https://example.com/a/1") << "a new load starts with an empty store";
  EXPECT_TRUE(m->Debug("acme.r")->size() == 1u) << "the old traces are gone";
}

// The browser's cookies: one sign-in cookie of site.test.
class siteCookies final : public cookiegrant::Source {
 public:
  std::vector<model::Cookie> Cookies(std::string_view host) const override {
    // Only the exact host matches; a subdomain gets no cookies.
    if (host != "site.test") return {};
    return {model::Cookie{.Name = "sid", .Value = "browser", .Domain = "site.test", .Path = "/"}};
  }
  std::string Name() const override { return "browser:default"; }
};

TEST(DevCookies, OnlyWithConsent) {
  testing::HttpServer server;
  server.Handle("/v", [](const testing::Request&) { return testing::Reply{.body = "<html><h1>T</h1></html>"}; });
  ASSERT_FALSE(server.Start());
  testing::TempDir tmp;
  handler::Registry reg;
  CookieAccess access;
  auto g = cookiegrant::NewGrants();
  ASSERT_TRUE(g);
  // The grants must be in place before the gate is built, since it is given access.Grants.
  access.Grants = std::move(*g);
  access.Audit = std::make_shared<cookiegrant::Audit>(std::make_shared<cookiegrant::Memory>());
  access.Gate = std::make_shared<cookiegrant::Gate>(access.Grants, access.Audit);
  access.Gate->AddSource(std::make_shared<siteCookies>());
  Options o;
  o.Dir = tmp.Join("extensions").string();
  o.AppVersion = "1.0.0";
  o.Handlers = &reg;
  // site.test is mapped to the local server below, so loopback addresses have to be allowed for
  // the fetch to reach it.
  o.AllowLoopback = true;
  o.Hosts = {{"site.test", "127.0.0.1"}};
  o.Cookies = access;
  auto m = Open(std::move(o));
  ASSERT_TRUE(m) << m.error().Text();

  const fs::path d = tmp.Join("rules");
  fs::create_directories(d);
  // A rules plugin has no script: its one step fetches the input link, and that request carries
  // the cookie under test. The output URL is fixed and is not fetched here.
  std::ofstream(d / "manifest.json") << R"({"id": "acme.rules", "name": "R", "version": "1.0.0", "kind": "rules",
 "rules": "rules.yaml", "author": "Acme Ltd",
 "handlers": [{"id": "page", "name": "Page", "specificity": "site", "match": {"domains": ["site.test"]}}],
 "permissions": {"network": ["site.test"], "cookies": ["site.test"]}})";
  std::ofstream(d / "rules.yaml") << "handlers:\n  page:\n    steps:\n      - fetch: '{{input.url}}'\n    output: {url: 'http://site.test/f.zip'}\n";
  const std::string link = base::Sprintf("http://site.test:%d/v", server.Port());
  auto cookie = [&]() -> std::optional<std::string> {
    auto r = reg.ResolveResult(base::Background(), "acme.rules/page", handler::Request{.Input = link});
    EXPECT_TRUE(r) << (r ? "" : r.error().Text());
    auto reqs = server.Requests("/v");
    // Told apart from a request without the header, so a fetch that never happened cannot pass as
    // "no cookie".
    if (reqs.empty()) return "(no request)";
    return testing::FindHeader(reqs.back().headers, "Cookie");
  };
  auto without = (*m)->LoadDev({.Dir = d.string()});
  ASSERT_TRUE(without) << without.error().Text();
  EXPECT_TRUE(without->Granted.Cookies.empty());
  EXPECT_EQ(cookie(), std::nullopt) << "no cookie without allow_cookies";
  // Loading the folder again replaces the grants with those of this request, and the same link is
  // now fetched with the cookie.
  ASSERT_TRUE((*m)->LoadDev({.Dir = d.string(), .AllowCookies = true}));
  EXPECT_EQ(cookie(), "sid=browser");
}

}  // namespace
}  // namespace wendloft::plugins
