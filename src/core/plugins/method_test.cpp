// Plugin methods, settings, cookies and traces through a real manager over a real store, with
// rules plugins resolving pages of the loopback test server.
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "core/plugins/manager.h"
#include "core/plugins/manager_internal.h"
#include "core/plugins/memory_values_test.h"
#include "core/plugins/method.h"
#include "core/plugins/settings.h"
#include "core/plugins/traces.h"
#include "ext/pkg/test_support.h"
#include "model/error.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace wendloft::plugins {
namespace {

// No error gives "", so a table can hold "" for an accepted call and a code for a refused one.
std::string Code(const base::Error& err) { return err ? model::CodeOf(err) : ""; }

// An error that is no model error and one without a Detail parameter both give "".
std::string Detail(const base::Error& err) {
  auto e = model::ErrorOf(err);
  if (!e || !e->Params.contains("Detail")) return "";
  return e->Params.at("Detail").Text();
}

// The browser's cookies: one sign-in cookie of site.test.
class browserSource final : public cookiegrant::Source {
 public:
  // Matches the host exactly, so a browser cookie at the server shows that the client asked for
  // site.test and not for the loopback address it connects to.
  std::vector<model::Cookie> Cookies(std::string_view host) const override {
    if (host != "site.test") return {};
    return {model::Cookie{.Name = "sid", .Value = "browser", .Domain = "site.test", .Path = "/"}};
  }
  std::string Name() const override { return "browser:default"; }
};

// Option q leaves out kind and reresolve, and a test below reads the defaults. who is the one
// required setting and has no default, so a test must store a value before page can resolve.
constexpr std::string_view kManifest = R"({"id": "acme.pages", "name": "Pages", "version": "1.0.0", "kind": "rules",
 "rules": "rules.yaml", "author": "Acme Ltd",
 "handlers": [{"id": "page", "name": "Page", "specificity": "site", "match": {"domains": ["site.test"]},
               "options": [{"key": "q", "label": "Quality", "values": [{"value": "hd", "label": "HD"}]},
                           {"key": "a", "label": "Audio", "kind": "toggle"}]},
              {"id": "plain", "name": "Plain", "specificity": "site", "match": {"domains": ["site.test"]}},
              {"id": "local", "name": "Local", "specificity": "site", "match": {"domains": ["site.test"]}}],
 "settings": [{"key": "who", "type": "text", "label": "Who", "required": true},
              {"key": "t", "type": "text", "label": "Text"},
              {"key": "pw", "type": "password", "label": "Password"},
              {"key": "b", "type": "bool", "label": "Flag"},
              {"key": "n", "type": "number", "label": "Number"},
              {"key": "addr", "type": "text", "label": "Address"},
              {"key": "s", "type": "select", "label": "Pick", "options": [{"value": "x", "label": "X"}]}],
 "permissions": {"network": ["site.test"], "cookies": ["site.test"]}})";

// Each handler fetches its input first, so a resolve that gets that far shows up at the test
// server. local then returns a file URL, which has to be refused after the fetch.
constexpr std::string_view kRules = R"(handlers:
  page:
    steps:
      - fetch: '{{input.url}}'
      - select: {title: {css: h1}}
    output: {url: 'http://site.test/file.zip', filename: '{{title}}', meta: {title: '{{title}}', who: '{{setting.who}}'}}
  plain:
    steps:
      - fetch: '{{input.url}}'
    output: {url: 'http://site.test/plain.zip'}
  local:
    steps:
      - fetch: '{{input.url}}'
    output: {url: 'file:///etc/passwd'}
)";

// Wires a manager to in-memory settings, secrets and cookie grants that the tests hold as well, so
// a test can act through the manager and then look at what was stored underneath.
class MethodTest : public ::testing::Test {
 protected:
  // Installs the package through a store opened here and then opens the manager on the same
  // directory, so the manager starts with a plugin that is already installed and has its grants.
  void SetUp() override {
    server.Handle("/v", [](const testing::Request&) {
      return testing::Reply{.headers = {{"Content-Type", "text/html"}}, .body = "<html><h1>Title</h1></html>"};
    });
    ASSERT_FALSE(server.Start());
    base_ = base::Sprintf("http://site.test:%d", server.Port());

    auto s = installed::Open(dir, {.AppVersion = "1.0.0"});
    ASSERT_TRUE(s) << s.error().Text();
    pkg::test::Files files{{"manifest.json", std::string(kManifest)}, {"rules.yaml", std::string(kRules)}};
    auto bytes = pkg::Build(files, &author);
    ASSERT_TRUE(bytes) << bytes.error().Text();
    auto p = pkg::OpenBytes(*bytes);
    ASSERT_TRUE(p) << p.error().Text();
    manifest::Permissions granted{.Network = {"site.test"}, .Cookies = {"site.test"}};
    auto r = (*s)->Install(*p, granted, {});
    ASSERT_TRUE(r) << r.error().Text();
    // Lets go of this store before the manager opens the same directory.
    s->reset();

    auto g = cookiegrant::NewGrants();
    ASSERT_TRUE(g);
    access.Grants = std::move(*g);
    access.Audit = std::make_shared<cookiegrant::Audit>(std::make_shared<cookiegrant::Memory>());
    access.Gate = std::make_shared<cookiegrant::Gate>(access.Grants, access.Audit);
    access.Gate->AddSource(std::make_shared<browserSource>());

    Options o;
    o.Dir = dir;
    o.AppVersion = "1.0.0";
    o.Handlers = &reg;
    o.Values = values;
    o.Secrets = secrets;
    o.AllowLoopback = true;
    // The URLs keep the name site.test, which the handlers' domains and the cookie grant match,
    // while the connection goes to the test server. AllowLoopback lets the address control accept
    // that destination.
    o.Hosts = {{"site.test", "127.0.0.1"}};
    o.Cookies = access;
    // Reads the flag when called, so a test can turn debugging on after the manager is open.
    o.Debug = [this] { return debug.load(); };
    auto m = Open(std::move(o));
    ASSERT_TRUE(m) << m.error().Text();
    mgr = std::move(*m);
  }

  base::Result<model::Resolution> Resolve(std::string_view handler, std::string input, model::Selection sel = {}) {
    return reg.ResolveResult(base::Background(), std::string("acme.pages/") + std::string(handler),
                             handler::Request{.Input = std::move(input), .Options = std::move(sel)});
  }

  // Tells three cases apart: a cookie, a request without a Cookie header (nullopt), and no request
  // at all.
  std::optional<std::string> LastCookie() {
    auto reqs = server.Requests("/v");
    if (reqs.empty()) return "(no request)";
    return testing::FindHeader(reqs.back().headers, "Cookie");
  }

  testing::HttpServer server;
  std::string base_;
  testing::TempDir tmp;
  // Built from tmp, so it has to stay declared below it.
  std::string dir = tmp.Join("extensions").string();
  pkg::Signer author = pkg::test::NewSigner("author");
  handler::Registry reg;
  std::shared_ptr<testfakes::MemoryValues> values = std::make_shared<testfakes::MemoryValues>();
  std::shared_ptr<secret::Memory> secrets = std::make_shared<secret::Memory>();
  CookieAccess access;
  std::atomic<bool> debug = false;
  // Declared last so that it is destroyed first: it was given a pointer to reg and a callback that
  // reads debug.
  std::unique_ptr<Manager> mgr;
};

TEST_F(MethodTest, SetSettingsChecksEveryValue) {
  // The rows run in order against one manager, and an accepted value stays stored. The last t
  // accepted is the row of asterisks; the later row with a NUL byte is refused and must not
  // replace it, which the check after the loop relies on. Lengths are tried at the limit and one
  // above: 4096 for text, 2560 for a password.
  struct {
    std::string key, value, code;
  } cases[] = {
      {"t", std::string(4096, 'x'), ""},
      {"t", std::string(4097, 'x'), "settings.invalid"},
      {"t", "********", ""},
      {"pw", std::string(2560, 'x'), ""},
      {"pw", std::string(2561, 'x'), "settings.invalid"},
      {"b", "True", "settings.invalid"},
      {"b", "false", ""},
      {"n", "1e3", ""},
      {"n", "-0.5", ""},
      {"n", "+2", ""},
      {"n", "NaN", "settings.invalid"},
      {"n", "Inf", "settings.invalid"},
      {"n", "0x10", "settings.invalid"},
      {"n", "1e999", "settings.invalid"},
      {"addr", "u@host", ""},
      {"s", "y", "settings.invalid"},
      {"s", "x", ""},
      {"t", std::string("a\0b", 3), "settings.invalid"},
      {"who", "", "settings.invalid"},
      {"nope", "1", "settings.invalid"},
  };
  for (const auto& tc : cases) {
    // Each call passes one key. Rows such as t pass while the required who is still unset, so the
    // values given are judged, not whether the set is complete.
    EXPECT_EQ(Code(mgr->SetSettings("acme.pages", {{tc.key, tc.value}})), tc.code) << tc.key << "=" << tc.value.substr(0, 20);
  }
  EXPECT_EQ(values->Get("acme.pages").at("t"), "********") << "the mask is only a mask for passwords";
  EXPECT_EQ(Code(mgr->SetSettings("acme.none", {})), "ext.not_found");

  // The view shows a stored password as the mask, so a form sent back unchanged returns the mask.
  // That must leave secret1 in place and not become the new password.
  ASSERT_FALSE(mgr->SetSettings("acme.pages", {{"pw", "secret1"}}));
  ASSERT_FALSE(mgr->SetSettings("acme.pages", {{"pw", "********"}}));
  EXPECT_EQ(secrets->Get("ext/acme.pages/pw").value_or(""), "secret1");
  // Reads a value as the extension view shows it; "(none)" sets an undeclared key apart from a
  // setting shown empty.
  auto shown = [&](std::string_view key) {
    auto v = mgr->Extension("acme.pages");
    for (const auto& s : v->Settings) {
      if (s.Key == key) return s.Value;
    }
    return std::string("(none)");
  };
  EXPECT_EQ(shown("pw"), "********");
  // An empty value removes the secret, which works because pw is not required, and the view then
  // shows no mask.
  ASSERT_FALSE(mgr->SetSettings("acme.pages", {{"pw", ""}}));
  EXPECT_FALSE(secrets->Get("ext/acme.pages/pw"));
  EXPECT_EQ(shown("pw"), "");
  EXPECT_FALSE(values->Get("acme.pages").contains("pw")) << "passwords never go to the values";
  EXPECT_EQ(shown("addr"), "u@host");
}

// Negative zero comes out as a plain 0, whether written as a float or an integer, and a string
// loses its quotes. An empty json leaves def null, the case of a setting without a default.
TEST(SettingDefaults, AsText) {
  struct Case {
    const char* json;  // empty: no default
    const char* want;
  } cases[] = {{"", ""},          {"true", "true"}, {"3", "3"},     {"2.5", "2.5"},
               {"-0.0", "0"},     {"-0", "0"},      {"\"hd\"", "hd"}};
  for (const auto& c : cases) {
    std::shared_ptr<const base::Json> def;
    if (*c.json) def = std::make_shared<const base::Json>(base::Json::parse(c.json));
    EXPECT_EQ(defaultText(def), c.want) << c.json;
  }
}

// The network flag puts a text setting under address rules: u@host passes without it and fails
// with it, and port 70000 lies above the highest port, 65535. A url setting refuses u@host even
// without the flag. checkValue returns an error, so its negation means accepted.
TEST(CheckValue, AddressesOfNetworkKeys) {
  const manifest::Setting text{.Key = "addr", .Type = "text"}, url{.Key = "u", .Type = "url"};
  struct {
    const manifest::Setting* s;
    bool network;
    const char* value;
    bool ok;
  } cases[] = {
      {&text, true, "192.0.2.10:8443", true}, {&text, true, "192.0.2.10:70000", false},
      {&text, true, "u@host", false},         {&text, false, "u@host", true},
      {&url, false, "u@host", false},         {&url, false, "nas.local:9091", true},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(!checkValue(tc.value, tc.network, *tc.s), tc.ok) << tc.s->Key << " " << tc.value;
  }
}

TEST_F(MethodTest, ResolvesThroughTheRegistry) {
  auto unset = Resolve("page", base_ + "/v");
  ASSERT_FALSE(unset);
  EXPECT_EQ(Code(unset.error()), "ext.failed");
  EXPECT_EQ(Detail(unset.error()), "the setting who is required, and not set");
  EXPECT_EQ(server.RequestCount(), 0u) << "nothing runs without a required setting";

  ASSERT_FALSE(mgr->SetSettings("acme.pages", {{"who", "ann"}}));
  auto r = Resolve("page", base_ + "/v");
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_TRUE(r->Resources);
  ASSERT_EQ(r->Resources->size(), 1u);
  const model::Resource& res = r->Resources->front();
  EXPECT_EQ(res.URL, "http://site.test/file.zip");
  EXPECT_EQ(res.Filename, "Title");
  EXPECT_EQ(res.Meta, (std::map<std::string, std::string>{{"title", "Title"}, {"who", "ann"}}));

  // Both values are bad: sd is not among the values of q, and maybe is no toggle value. The error
  // names a, although the manifest declares q first.
  auto bad = Resolve("page", base_ + "/v", {{"q", {"sd"}}, {"a", {"maybe"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(Code(bad.error()), "task.bad_option");
  EXPECT_EQ(Detail(bad.error()), "a") << "the first bad key in byte order";

  auto local = Resolve("local", base_ + "/v");
  ASSERT_FALSE(local);
  EXPECT_EQ(Code(local.error()), "ext.failed") << "a file on this machine";
  EXPECT_EQ(Detail(local.error()), "handlers.local.output.url: \"file:///etc/passwd\" is not a link that can be downloaded")
      << "the result check refuses it before the resources do";
}

TEST_F(MethodTest, OnlyMethodsWithOptionsCheckSelections) {
  auto opts = reg.StaticOptions("acme.pages/page");
  ASSERT_EQ(opts.size(), 2u);
  EXPECT_EQ(opts[0].Kind, "single") << "a kind left out";
  EXPECT_TRUE(opts[0].Reresolve) << "reresolve left out";
  EXPECT_EQ(opts[0].Values[0].Label, "HD");
  EXPECT_TRUE(reg.StaticOptions("acme.pages/plain").empty());
  // An undeclared key passes, while a declared key with an unknown value is refused, as the sd
  // case above shows.
  EXPECT_FALSE(reg.Check("acme.pages/page", {{"other", {"x"}}})) << "an undeclared key passes";
}

// The refused rows cover an absolute path, a network share, drive letters with either slash, and
// the file scheme in upper case and without slashes.
TEST(Resources, CopiesMetadataAndRefusesLocalFiles) {
  struct {
    const char* url;
    bool refused;
  } cases[] = {
      {"https://site.test/a.zip", false}, {"magnet:?xt=urn:btih:abc", false}, {"/etc/passwd", true},
      {"\\\\host\\share", true},          {"C:\\Users\\x.torrent", true},      {"c:/x.torrent", true},
      {"file:///etc/passwd", true},       {"FILE:/etc/passwd", true},
  };
  for (const auto& tc : cases) {
    std::vector<resource::Item> items{{.Resource = {.URL = tc.url}, .Meta = {{"k", "v"}}}};
    auto r = resources(items);
    EXPECT_EQ(!r, tc.refused) << tc.url;
    if (!r) {
      EXPECT_EQ(Code(r.error()), "ext.failed") << tc.url;
      EXPECT_EQ(Detail(r.error()), "a plugin result names a file on this machine") << tc.url;
    }
    if (r) {
      EXPECT_EQ(r->front().Meta.at("k"), "v");
      // A change to the result must not reach back into items, so the metadata has to be copied
      // and not shared.
      r->front().Meta["k"] = "changed";
      EXPECT_EQ(items.front().Meta.at("k"), "v");
    }
  }
}

// Follows one grant through use, revocation and return, then adds a second. The steps build on
// each other: each resolve works with the state the last change left.
TEST_F(MethodTest, CookiesOnlyInsideCallsAndOnlyGranted) {
  ASSERT_FALSE(mgr->SetSettings("acme.pages", {{"who", "ann"}}));
  ASSERT_TRUE(Resolve("plain", base_ + "/v"));
  EXPECT_EQ(LastCookie(), "sid=browser");
  auto uses = mgr->AllCookieUses(0);
  ASSERT_TRUE(uses);
  ASSERT_EQ(uses->size(), 1u);
  EXPECT_EQ((*uses)[0].Plugin, "acme.pages");
  EXPECT_EQ((*uses)[0].Purpose, "fetch");
  EXPECT_EQ((*uses)[0].Source, "browser:default");

  // Same client and URL as the plugin's fetch, but this context belongs to no plugin, so there is
  // no grant that could apply.
  ASSERT_TRUE(mgr->HTTPClient()->Do(base::Background(), {.URL = base_ + "/v"}));
  EXPECT_EQ(LastCookie(), std::nullopt) << "outside any plugin call";

  // Mixed case and the trailing dot are normalised away, so this finds the grant for site.test.
  auto revoked = mgr->RevokeCookies("acme.pages", "Site.TEST.");
  ASSERT_TRUE(revoked) << revoked.error().Text();
  EXPECT_EQ(revoked->RevokedCookies, (std::vector<std::string>{"site.test"}));
  ASSERT_TRUE(Resolve("plain", base_ + "/v"));
  EXPECT_EQ(LastCookie(), std::nullopt) << "revoked";
  auto grants = mgr->CookieGrants();
  ASSERT_EQ(grants.size(), 1u);
  // A revoked grant stays in the list, and still shows where it came from.
  EXPECT_EQ(grants[0].State, "revoked");
  EXPECT_EQ(grants[0].From, "install");

  ASSERT_TRUE(mgr->AllowCookies("acme.pages", "site.test"));
  ASSERT_TRUE(Resolve("plain", base_ + "/v"));
  EXPECT_EQ(LastCookie(), "sid=browser") << "given back";
  EXPECT_EQ(Code(mgr->AllowCookies("acme.pages", "site.test").error()), "api.bad_request") << "not revoked";

  // Granted directly on the shared object, for a domain the manifest does not ask for. The manager
  // lists it as added, refuses to revoke it, and puts it ahead of site.test although it was
  // granted later.
  ASSERT_FALSE(access.Grants->Grant("acme.pages", "other.test"));
  EXPECT_EQ(Code(mgr->RevokeCookies("acme.pages", "other.test").error()), "api.bad_request");
  grants = mgr->CookieGrants();
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[0].Domain, "other.test");
  EXPECT_EQ(grants[0].From, "added");
  EXPECT_EQ(grants[1].Domain, "site.test");
  EXPECT_EQ(Code(mgr->RevokeCookies("acme.none", "site.test").error()), "ext.not_found");
  EXPECT_EQ(Code(mgr->CookieUses("acme.none", 0).error()), "ext.not_found");
  ASSERT_TRUE(mgr->CookieUses("acme.pages", 0));
}

TEST_F(MethodTest, TracedResolvesKeepTheNewestTwenty) {
  ASSERT_FALSE(mgr->SetSettings("acme.pages", {{"who", "ann"}}));
  ASSERT_TRUE(Resolve("plain", base_ + "/v"));
  auto none = mgr->Debug("acme.pages");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty()) << "debugging is off";
  EXPECT_EQ(Code(mgr->Debug("acme.none").error()), "ext.not_found");

  debug = true;
  // These 21 resolves, n=0 to n=20, are one more than the list keeps: n=0 falls out, index 0 holds
  // n=20 and index 19 holds n=1. The token has to be masked in the input and in the fetched URL
  // alike.
  for (int i = 0; i < 21; ++i) ASSERT_TRUE(Resolve("plain", base_ + "/v?n=" + std::to_string(i) + "&token=abc"));
  auto traces = mgr->Debug("acme.pages");
  ASSERT_TRUE(traces);
  ASSERT_EQ(traces->size(), 20u);
  EXPECT_EQ((*traces)[0].Input, base_ + "/v?n=20&token=***");
  EXPECT_EQ((*traces)[19].Input, base_ + "/v?n=1&token=***");
  EXPECT_EQ((*traces)[0].Handler, "acme.pages/plain");
  EXPECT_EQ((*traces)[0].Items, 1);
  ASSERT_EQ((*traces)[0].Fetched.size(), 1u);
  EXPECT_EQ((*traces)[0].Fetched[0].Status, 200);
  EXPECT_EQ((*traces)[0].Fetched[0].URL, base_ + "/v?n=20&token=***");

  // A failed resolve is traced too, and as the newest it takes index 0.
  auto failed = Resolve("local", base_ + "/v");
  ASSERT_FALSE(failed);
  traces = mgr->Debug("acme.pages");
  ASSERT_TRUE((*traces)[0].Error);
  EXPECT_EQ((*traces)[0].Error->Code, "ext.failed");
}

TEST(UserAddresses, PortsBySchemeAndJarsPerPluginAndHost) {
  std::vector<manifest::Address> typed{{.Host = "192.0.2.10", .Port = 8443}, {.Host = "192.0.2.11", .Port = 80}};
  const base::Context ctx = withScope(base::Background(), "acme.pages", "", {}, {}, [typed] { return typed; });
  struct {
    const char* url;
    bool user;
  } cases[] = {
      {"https://192.0.2.10:8443/x", true}, {"http://192.0.2.10:8443/x", true}, {"https://192.0.2.10/x", false},
      {"http://192.0.2.11/x", true},       {"https://192.0.2.11/x", false},    {"http://192.0.2.11:80/x", true},
      {"http://192.0.2.12/x", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(userAddress(ctx, *base::ParseURL(tc.url)), tc.user) << tc.url;
  EXPECT_FALSE(userAddress(base::Background(), *base::ParseURL("http://192.0.2.11/x"))) << "outside any call";
  EXPECT_FALSE(userAddress(withScope(base::Background(), "p", "", {}, {}), *base::ParseURL("http://192.0.2.11/x")));

  userJars jars;
  const base::URL a = *base::ParseURL("http://192.0.2.11/x");
  auto first = jars.get(ctx, a);
  ASSERT_TRUE(first);
  EXPECT_EQ(jars.get(ctx, a), first);
  EXPECT_FALSE(jars.get(ctx, *base::ParseURL("http://192.0.2.12/x"))) << "not a typed address";
  // first is one jar, and ports 1 to 63 add 63 more, which makes 64 and still fits. Port 64 needs
  // the 65th, so the jars are cleared, and asking again for the first address gives a new one.
  std::vector<manifest::Address> many;
  for (int port = 1; port <= 64; ++port) many.push_back({.Host = "192.0.2.20", .Port = port});
  const base::Context wide = withScope(base::Background(), "acme.pages", "", {}, {}, [many] { return many; });
  for (int port = 1; port < 64; ++port) {
    ASSERT_TRUE(jars.get(wide, *base::ParseURL("http://192.0.2.20:" + std::to_string(port) + "/")));
  }
  EXPECT_EQ(jars.get(ctx, a), first) << "64 jars";
  ASSERT_TRUE(jars.get(wide, *base::ParseURL("http://192.0.2.20:64/")));
  EXPECT_NE(jars.get(ctx, a), first) << "the 65th dropped them all";
}

TEST(MemoryJar, KeepsWhatTheHostSets) {
  auto jar = newMemoryJar();
  // The folder of /api/login is /api, so pref, which names no path, is kept for /api, and sid for
  // the whole host. gone expires at once, other names a foreign domain and the last entry has no
  // name, so none of these is kept. sub is Secure and shows up for https alone.
  const base::URL u = *base::ParseURL("http://nas.local/api/login");
  jar->SetCookies(u, {"sid=1; Path=/", "pref=dark", "gone=1; Max-Age=0", "other=1; Domain=elsewhere.test",
                      "sub=1; Domain=.nas.local; Secure", "=novalue"});
  auto names = [&](const char* url) {
    std::string out;
    for (const auto& c : jar->Cookies(*base::ParseURL(url))) out += (out.empty() ? "" : ",") + c.Name;
    return out;
  };
  EXPECT_EQ(names("http://nas.local/api/list"), "pref,sid") << "longest path first";
  EXPECT_EQ(names("https://nas.local/api/x"), "pref,sub,sid");
  EXPECT_EQ(names("https://nas.local/other"), "sid") << "the default path is the request's folder";
  // The new sid has the name and path of the stored one and replaces it; the negative Max-Age
  // deletes pref. sub is not sent over http, which leaves one cookie.
  jar->SetCookies(u, {"sid=2; Path=/", "pref=; Max-Age=-1"});
  auto now = jar->Cookies(*base::ParseURL("http://nas.local/api/x"));
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].Value, "2");
}

TEST(Redact, TraceURLs) {
  struct {
    std::string in, want;
  } cases[] = {
      {"https://u:p@site.test/a?token=x&q=1&api_key=k&sid=s&monkey=m#frag",
       "https://site.test/a?token=***&q=1&api_key=***&sid=***&monkey=***"},
      {"https://site.test/a?keyword=1&x-auth=2&Session_ID=3", "https://site.test/a?keyword=1&x-auth=***&Session_ID=***"},
      {"https://site.test/%zz?token=x", "https://site.test/%zz?token=x"},
      {"https://site.test/" + std::string(500, 'a'), "https://site.test/" + std::string(400 - 18, 'a') + "..."},
  };
  for (const auto& tc : cases) EXPECT_EQ(redactURL(tc.in), tc.want) << tc.in;
}

}  // namespace
}  // namespace wendloft::plugins
