// Requests of script plugins against loopback servers: the request check with its
// permissions and budget, the transport's agent, cookies and body cap, redirects.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "ext/exttrace/exttrace.h"
#include "ext/script/extractor.h"
#include "ext/script/transport.h"
#include "model/codes.h"
#include "model/error.h"
#include "testing/http_server.h"

namespace wendloft::script {
namespace {

using base::Json;

// Turns an error into text for comparison: "ok" for none, the code with its parameters for a model
// error such as "ext.limit Limit=size", and "plain: " plus the text for others.
std::string codeOf(const base::Error& err) {
  auto e = model::ErrorOf(err);
  if (!e) return err ? "plain: " + err.Text() : "ok";
  std::string s = e->Code;
  for (const auto& [k, v] : e->Params) s += " " + k + "=" + v.String();
  return s;
}

// The "answer " prefix separates a refusal the script caught and returned, answer
// "ext.permission", from a call that failed with that same code.
std::string outcome(const base::Result<Json>& r) { return r ? "answer " + r->dump() : codeOf(r.error()); }

// A plugin whose handler runs body (with `base`, the server's URL ending in "/") and returns
// what it gives as the meta "r" of its one item.
std::string plugin(const std::string& body) {
  // The body sits in an inner async function so that its return gives a value to wrap instead of
  // ending the handler. An undefined result becomes null, since JSON.stringify(undefined) yields
  // no text to parse later.
  return "export default defineExtractor({ handlers: { get: async (input, ctx) => {\n"
         "  const base = input.url;\n"
         "  const out = await (async () => {\n" +
         body +
         "\n  })();\n"
         "  return [{ url: 'https://example.com/x', meta: { r: JSON.stringify(out === undefined ? null : out) } }];\n"
         "} } });";
}

// Gives each test a fresh loopback server and the means to load a plugin against it. allowAddr_ is
// copied when load runs, so a test must set it first; ports_ is shared, so the extractor's options
// hold the same object the test changes.
class ScriptFetch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(srv_.Start()); }

  // The default permission covers the server's own host. Passing an empty list leaves a request to
  // depend on a registered port or the user's grant.
  std::shared_ptr<Extractor> load(const std::string& body, std::vector<std::string> network = {"127.0.0.1"},
                                  Limits lim = {}) {
    LoadOptions o;
    o.Manifest.ID = "test.fetch";
    o.Manifest.Kind = "script";
    o.Manifest.Main = "main.js";
    manifest::Handler h;
    h.ID = "get";
    o.Manifest.Handlers.push_back(h);
    o.Manifest.Permissions.Network = std::move(network);
    o.Source = plugin(body);
    o.Limits = lim;
    o.Ports = ports_;
    o.AllowAddr = allowAddr_;
    auto e = Extractor::Load(tracedClient(web::DefaultClient()), std::move(o));
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value, so a failed
    // load is reported here and a null pointer returned.
    EXPECT_TRUE(e.has_value()) << e.error().Text();
    return e ? *e : nullptr;
  }
  // The handler's answer, or the call's error.
  base::Result<Json> resolve(Extractor& e, std::string url = "") {
    // Without a link the handler gets the server's root, whose trailing slash lets a body write
    // base + 'ok'.
    Input in;
    in.URL = url.empty() ? srv_.URL("/") : url;
    auto r = e.ResolveResult(base::Context(), "get", in);
    if (!r) return base::Fail(r.error());
    if (r->Items.size() != 1) return base::Fail(base::New("not one item"));
    // Undoes the JSON.stringify of the wrapper, so tests compare values rather than text.
    return Json::parse(r->Items[0].Meta["r"]);
  }

  testing::HttpServer srv_;
  std::shared_ptr<Ports> ports_ = std::make_shared<Ports>();
  AddrCheck allowAddr_;
};

TEST_F(ScriptFetch, RedirectsAreCountedPerHop) {
  // Builds the chain r0, r1, r2, r3: three redirects and a final answer, so one fetch costs four
  // requests.
  for (int i = 0; i < 3; i++) srv_.Serve("/r" + std::to_string(i), testing::Redirect(302, "/r" + std::to_string(i + 1)));
  srv_.Handle("/r3", [](const testing::Request&) { return testing::Reply{200, {}, "end"}; });
  const std::string body = "const r = await ctx.fetch(base + 'r0'); return [r.url, await r.text()];";
  auto four = load(body, {"127.0.0.1"}, Limits{.Requests = 4});
  auto got = resolve(*four);
  ASSERT_TRUE(got) << got.error().Text();
  // The response reports the address of the last hop, not the one the script asked for.
  EXPECT_EQ(*got, Json::array({srv_.URL("/r3"), "end"}));
  for (int i = 0; i < 4; i++) EXPECT_EQ(srv_.RequestCount("/r" + std::to_string(i)), 1u) << i;

  auto three = load(body, {"127.0.0.1"}, Limits{.Requests = 3});
  // With a budget of three, r0 to r2 use it up and the hop to r3 is refused. The count of r3
  // therefore stays at the one request from the first plugin.
  EXPECT_EQ(outcome(resolve(*three)), "ext.limit Limit=requests");
  EXPECT_EQ(srv_.RequestCount("/r3"), 1u);

  // A hop to a host the plugin may not reach is refused like a first request.
  srv_.Serve("/away", testing::Redirect(302, "http://localhost:" + std::to_string(srv_.Port()) + "/r3"));
  // Permission goes by host name: "localhost" reaches the same server but is not in the list, so
  // the second hop is refused.
  auto away = load("await ctx.fetch(base + 'away');");
  EXPECT_EQ(outcome(resolve(*away)), "ext.permission Host=localhost");

  // Twenty requests at most, whatever the budget.
  for (int i = 0; i < 25; i++) srv_.Serve("/c" + std::to_string(i), testing::Redirect(302, "/c" + std::to_string(i + 1)));
  // The default budget of 50 is not reached, so the redirect cap ends this one: c0 to c19 are
  // twenty requests and c20 is never asked for. Unlike an exceeded budget, this error can be
  // caught and the call still succeeds.
  auto many = load("try { await ctx.fetch(base + 'c0'); return 'answered'; } catch (e) { return e.message; }");
  auto loop = resolve(*many);
  ASSERT_TRUE(loop) << loop.error().Text();
  EXPECT_EQ(*loop, "fetch: too many redirects");
  EXPECT_EQ(srv_.RequestCount("/c19"), 1u);
  EXPECT_EQ(srv_.RequestCount("/c20"), 0u);
}

TEST_F(ScriptFetch, PermissionsAndTheBudget) {
  srv_.Handle("/ok", [](const testing::Request&) { return testing::Reply{200, {}, "ok"}; });
  const std::string port = std::to_string(srv_.Port());
  std::vector<std::pair<std::string, int>> asked;
  std::mutex mu;
  // Refuses every address but notes it, so the test can tell which requests got as far as asking
  // the user's grant. The lock keeps the list whole whichever thread makes the call.
  allowAddr_ = [&](const base::Context&, std::string_view host, int p) {
    std::lock_guard lock(mu);
    asked.emplace_back(std::string(host), p);
    return false;
  };
  ports_->add(srv_.Port());
  struct Case {
    std::string url;
    std::string caught;    // what the script answers when it catches the refusal
    std::string uncaught;  // the call's result when it does not
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/ok", "answer \"ok\"", "answer \"ok\""},
      {"http://localhost:" + port + "/ok", "answer \"ext.permission\"", "ext.permission Host=localhost"},
      {"http://[::1]:" + port + "/ok", "answer \"ext.permission\"", "ext.permission Host=::1"},
      {"http://127.0.0.1:1/ok", "answer \"ext.permission\"", "ext.permission Host=127.0.0.1"},
      {"https://blocked.example/x", "answer \"ext.permission\"", "ext.permission Host=blocked.example"},
      {"http://blocked.example/x", "answer \"ext.permission\"", "ext.permission Host=blocked.example"},
      {"ftp://127.0.0.1/x", "answer \"only http and https links can be fetched\"",
       "ext.failed Detail=TypeError: only http and https links can be fetched"},
  };
  for (const auto& c : cases) {
    // Dumping the link as JSON also makes it a correctly quoted JavaScript string.
    const std::string fetch = "return await (await ctx.fetch(" + Json(c.url).dump() + ")).text();";
    // A refusal the script catches and gets past does not fail the call.
    auto caught = load("try { " + fetch + " } catch (e) { return e.message; }", {});
    EXPECT_EQ(outcome(resolve(*caught)), c.caught) << c.url;
    auto uncaught = load(fetch, {});
    EXPECT_EQ(outcome(resolve(*uncaught)), c.uncaught) << c.url;
  }
  // Five of the seven cases ask for a grant. The registered port passes without asking and the ftp
  // link is turned down without it. Where a link names no port, its scheme gives one: 443 for
  // https, 80 for http.
  const std::vector<std::pair<std::string, int>> refused = {{"localhost", srv_.Port()},
                                                            {"::1", srv_.Port()},
                                                            {"127.0.0.1", 1},
                                                            {"blocked.example", 443},
                                                            {"blocked.example", 80}};
  // Each case is loaded and resolved twice, caught and then uncaught, so every refused address
  // appears twice in a row.
  std::vector<std::pair<std::string, int>> twice;
  for (const auto& r : refused) twice.insert(twice.end(), {r, r});
  EXPECT_EQ(asked, twice);

  // A service port is counted like any request; the user's grant lets a refused host through.
  auto one = load("await ctx.fetch('http://127.0.0.1:" + port + "/ok'); await ctx.fetch('http://127.0.0.1:" + port + "/ok');",
                  {}, Limits{.Requests = 1});
  // The first fetch spends the only request; the second fails on the budget, though its address is
  // still allowed.
  EXPECT_EQ(outcome(resolve(*one)), "ext.limit Limit=requests");
  // With the port unregistered and no network permission, only the grant set next can let the
  // request through.
  ports_->remove(srv_.Port());
  allowAddr_ = [](const base::Context&, std::string_view host, int p) { return host == "127.0.0.1" && p > 1; };
  auto granted = load("return await (await ctx.fetch('http://127.0.0.1:" + port + "/ok')).text();", {});
  auto g = resolve(*granted);
  ASSERT_TRUE(g) << g.error().Text();
  EXPECT_EQ(*g, "ok");

  // The 51st request of a call never leaves.
  const std::uint64_t before = srv_.RequestCount("/ok");
  auto spender = load("for (let i = 0; i < 51; i++) { try { await ctx.fetch(base + 'ok'); } catch (e) {} } return 'done';");
  // The script catches every error and returns normally, yet the call fails: going over the budget
  // is held against the call, not just thrown into the script.
  EXPECT_EQ(outcome(resolve(*spender)), "ext.limit Limit=requests");
  // The difference leaves out the requests that earlier parts of this test made to the same path.
  EXPECT_EQ(srv_.RequestCount("/ok") - before, 50u);
}

// Loads its own plugin because the fixture's wrapper returns one item, and two are needed to show
// that a caught permission refusal costs none of the results.
TEST_F(ScriptFetch, ACaughtRefusalStaysInTheTraceAndTheCallGoesOn) {
  LoadOptions o;
  o.Manifest.ID = "test.fetch";
  o.Manifest.Kind = "script";
  o.Manifest.Main = "main.js";
  o.Manifest.Handlers.push_back(manifest::Handler{.ID = "get"});
  o.Manifest.Permissions.Network = {"127.0.0.1"};
  o.Source = R"js(export default defineExtractor({ handlers: { get: async (input, ctx) => {
  try { await ctx.fetch("https://undeclared.example/list"); } catch (e) {}
  return [{ url: "https://127.0.0.1/a" }, { url: "https://127.0.0.1/b" }];
} } });)js";
  auto e = Extractor::Load(tracedClient(web::DefaultClient()), std::move(o));
  ASSERT_TRUE(e) << e.error().Text();
  auto trace = std::make_shared<exttrace::Trace>();
  // The trace travels in the context, so the caller keeps a handle on it and can read it after the
  // call.
  auto r = (*e)->ResolveResult(exttrace::With(base::Background(), trace), "get", Input{.URL = srv_.URL("/")});
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->Items.size(), 2u);
  EXPECT_EQ(r->Items[0].Resource.URL, "https://127.0.0.1/a");
  EXPECT_EQ(r->Items[1].Resource.URL, "https://127.0.0.1/b");
  const auto reqs = trace->Take().Requests;
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].URL, "https://undeclared.example/list");
  EXPECT_EQ(reqs[0].Method, "GET");
  // Status 0 means no response arrived. The entry carries the bare code, without the Host
  // parameter the call error would have.
  EXPECT_EQ(reqs[0].Status, 0);
  EXPECT_EQ(reqs[0].Error, "ext.permission");
  // The returned links are only results; nothing fetches them, and the refused request went
  // nowhere.
  EXPECT_EQ(srv_.RequestCount(), 0u);
}

TEST_F(ScriptFetch, OutsideACall) {
  RequestPolicy p;
  // Every host is allowed here, so the missing call state in the context is the only ground left
  // for refusal.
  p.allow = [](std::string_view) { return true; };
  web::Request r;
  r.URL = *base::ParseURL(srv_.URL("/x"));
  EXPECT_EQ(p.allowRequest(base::Context(), r).Text(), "no resolve is running");
  struct nothing final : web::Sink {
    base::Error Head(const web::ResponseHead&) override { return {}; }
    base::Error Body(std::string_view) override { return {}; }
  } sink;
  // The transport makes the same check itself, so using it without the policy outside a call also
  // sends nothing.
  transport t(web::DefaultClient(), std::string(kDefaultUserAgent), 100);
  EXPECT_EQ(t.Do(base::Context(), r, sink).Text(), "no resolve is running");
  EXPECT_EQ(srv_.RequestCount(), 0u);
}

TEST_F(ScriptFetch, BodiesAreCapped) {
  // The framing decides when an excess can be noticed: with kLength the size is announced up
  // front, with kChunked it shows only as the bytes arrive.
  auto serve = [&](const std::string& path, std::size_t n, testing::Framing f) {
    testing::Resource res;
    res.body = testing::Body::Fixed(std::string(n, 'b'));
    res.framing = f;
    srv_.Serve(path, res);
  };
  serve("/exact", 100, testing::Framing::kChunked);
  serve("/over", 101, testing::Framing::kChunked);
  serve("/declared", 101, testing::Framing::kLength);
  const std::string read = "try { return (await (await ctx.fetch(base + PATH)).text()).length; } catch (e) { return e.message; }";
  auto with = [&](const std::string& path) {
    std::string b = read;
    // Swaps the four letters of PATH for a quoted string. The paths passed in have no leading
    // slash because base already ends in one.
    b.replace(b.find("PATH"), 4, Json(path).dump());
    return b;
  };
  // The cap is inclusive: a body of exactly 100 bytes is read in full.
  auto exact = load(with("exact"), {"127.0.0.1"}, Limits{.MaxBytes = 100});
  auto e = resolve(*exact);
  ASSERT_TRUE(e) << e.error().Text();
  EXPECT_EQ(*e, 100);
  // The script catches the error and returns its message, but the size limit still fails the call,
  // whether the excess was declared or found while reading.
  for (auto path : {"over", "declared"}) {
    auto x = load(with(path), {"127.0.0.1"}, Limits{.MaxBytes = 100});
    EXPECT_EQ(outcome(resolve(*x)), "ext.limit Limit=size") << path;
  }

  // The transport's reads: the one that crosses gives its bytes; a declared excess gives none.
  struct count final : web::Sink {
    std::size_t n = 0;
    base::Error Head(const web::ResponseHead&) override { return {}; }
    base::Error Body(std::string_view b) override {
      n += b.size();
      return {};
    }
  };
  transport t(web::DefaultClient(), std::string(kDefaultUserAgent), 100);
  // Each pair is a path and the number of bytes the sink should get. The chunked body delivers all
  // 101 before the error; the declared one is stopped before any reach the sink.
  for (auto [path, bytes] : {std::pair{"/exact", 100}, {"/over", 101}, {"/declared", 0}}) {
    // A new state for each path keeps a violation from one request out of the checks on the next.
    CallState st(50);
    // The context holds only a pointer to the state, so the state has to live until the transport
    // is done.
    base::Context ctx = base::WithValue(base::Context(), stateKey, &st);
    web::Request r;
    r.URL = *base::ParseURL(srv_.URL(path));
    count c;
    base::Error err = t.Do(ctx, r, c);
    EXPECT_EQ(c.n, static_cast<std::size_t>(bytes)) << path;
    EXPECT_EQ(codeOf(err), std::string(path) == "/exact" ? "ok" : "ext.limit Limit=size") << path;
    // The limit is both returned and recorded in the call state, so it is still known after a
    // script has swallowed the error.
    EXPECT_EQ(codeOf(st.violation()), std::string(path) == "/exact" ? "ok" : "ext.limit Limit=size") << path;
  }
}

TEST_F(ScriptFetch, BodiesAtTheDefaultCap) {
  auto serve = [&](const std::string& path, std::size_t n) {
    testing::Resource res;
    res.body = testing::Body::Fixed(std::string(n, 'b'));
    res.framing = testing::Framing::kChunked;
    srv_.Serve(path, res);
  };
  // The default cap is 8 MiB, 8 * 1024 * 1024 = 8388608 bytes. One body fits it exactly and the
  // other is a single byte longer; both are chunked, so the size is not announced.
  serve("/eight", 8388608);
  serve("/more", 8388609);
  auto eight = load("return (await (await ctx.fetch(base + 'eight')).arrayBuffer()).byteLength;");
  auto got = resolve(*eight);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, 8388608);
  auto more = load("try { await (await ctx.fetch(base + 'more')).arrayBuffer(); } catch (e) { return e.message; }");
  // The script ignores the failed read and returns nothing, and the call fails all the same.
  EXPECT_EQ(outcome(resolve(*more)), "ext.limit Limit=size");
}

TEST_F(ScriptFetch, HeadersBothWays) {
  // Echoes the request's headers as JSON, so the script can report what really reached the server.
  // Names are lowercased because header names are case-insensitive and the checks look them up by
  // exact key.
  srv_.Handle("/h", [](const testing::Request& r) {
    Json seen = Json::object();
    for (const auto& [k, v] : r.headers) seen[base::ToLowerASCII(k)] = v;
    return testing::Reply{200, {{"Set-Cookie", "a=1"}, {"Set-Cookie2", "b=2"}, {"X-Ok", "yes"}}, seen.dump()};
  });
  // The first fetch sets headers a plugin has no say over, the second one it may choose, and the
  // third a value with a carriage return, which must throw a TypeError instead of being sent.
  auto e = load(R"js(
const plain = await ctx.fetch(base + 'h', { headers: { Cookie: 'mine=1', Host: 'evil.example', 'Content-Length': '5' } });
const own = await ctx.fetch(base + 'h', { headers: { 'User-Agent': 'MyAgent/2' } });
let cr;
try { await ctx.fetch(base + 'h', { headers: { 'X-Bad': 'a\rb' } }); } catch (e) { cr = e instanceof TypeError; }
return { plain: await plain.json(), own: (await own.json())['user-agent'], cr,
         cookie: plain.headers.get('set-cookie'), cookie2: plain.headers.has('set-cookie2'),
         names: [...plain.headers.keys()], ok: plain.headers.get('x-ok') };
)js");
  auto got = resolve(*e);
  ASSERT_TRUE(got) << got.error().Text();
  const Json& plain = (*got)["plain"];
  // The script set no agent in this request, so the default one is sent; in the second request its
  // own replaces it.
  EXPECT_EQ(plain["user-agent"], "Mozilla/5.0 (compatible; Wendloft)");
  EXPECT_FALSE(plain.contains("cookie")) << plain.dump();
  EXPECT_NE(plain["host"], "evil.example");
  EXPECT_FALSE(plain.contains("content-length")) << plain.dump();
  EXPECT_EQ((*got)["own"], "MyAgent/2");
  EXPECT_EQ((*got)["cr"], true);
  // A hidden response header looks absent to the script: get gives null and has gives false, while
  // X-Ok from the same reply stays readable.
  EXPECT_EQ((*got)["cookie"], nullptr);
  EXPECT_EQ((*got)["cookie2"], false);
  EXPECT_EQ((*got)["ok"], "yes");
  // Searching for the common prefix covers both cookie headers, so listing the names does not
  // reveal them either.
  for (const auto& n : (*got)["names"]) EXPECT_EQ(std::string(n).find("set-cookie"), std::string::npos) << n;
}

// Ports are counted, not just stored: after two adds the first remove leaves the port registered
// and the second clears it.
TEST(ScriptPorts, CountsAndRequestPorts) {
  Ports p;
  p.add(8080);
  p.add(8080);
  p.remove(8080);
  EXPECT_TRUE(p.Has(8080));
  p.remove(8080);
  EXPECT_FALSE(p.Has(8080));
  // Removing a port that was never added has to leave it unregistered.
  p.remove(9);
  EXPECT_FALSE(p.Has(9));
  struct Case {
    std::string url;
    int port;
  };
  // A port written in the link wins, also after a bracketed IPv6 host. Otherwise https gives 443
  // and the other schemes here, ftp included, give 80.
  for (const auto& c : {Case{"https://h/", 443}, Case{"http://h/", 80}, Case{"http://h:8080/", 8080},
                        Case{"https://[::1]:9/", 9}, Case{"ftp://h/", 80}})
    EXPECT_EQ(requestPort(*base::ParseURL(c.url)), c.port) << c.url;
}

}  // namespace
}  // namespace wendloft::script
