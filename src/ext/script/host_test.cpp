// The host functions as plugins call them: scripts written here run in a real sandbox, through
// the development kit's ctx and through the global directly.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include <nlohmann/json.hpp>

#include "ext/exttrace/exttrace.h"
#include "ext/script/extractor.h"
#include "ext/script/transport.h"
#include "ext/script/host.h"
#include "logx/capture.h"
#include "model/error.h"
#include "testing/fake_clock.h"
#include "testing/http_server.h"

namespace wendloft::script {
namespace {

using base::Json;

// Flattens an error into one line that a table can compare: "ok" for none, "plain: " and the text
// for one without a code, otherwise the code and its parameters, as in "http.status Status=404".
std::string codeOf(const base::Error& err) {
  auto e = model::ErrorOf(err);
  if (!e) return err ? "plain: " + err.Text() : "ok";
  std::string s = e->Code;
  for (const auto& [k, v] : e->Params) s += " " + k + "=" + v.String();
  return s;
}

// Lines the plugin's scripts wrote.
std::size_t scriptLines(const logx::CaptureDefault& logs) {
  // Counts by the from=script attribute that the log function adds, so lines the program itself
  // writes during the call are left out.
  std::size_t n = 0;
  for (const auto& l : logs.Lines()) n += l.find("from=script") != std::string::npos;
  return n;
}

// An answer is shown as JSON, so text keeps its quotes: a script returning the text held gives
// answer "held", which cannot be mistaken for an error code.
std::string outcome(const base::Result<Json>& r) { return r ? "answer " + r->dump() : codeOf(r.error()); }

// The handler runs body and gives what it returns as the meta "r" of its one item.
std::string plugin(const std::string& body) {
  // The body sits in an inner async function, so its return sets out instead of ending the handler
  // before the item is built. An undefined result is turned into null, because
  // JSON.stringify(undefined) gives no text.
  return "export default defineExtractor({ handlers: { get: async (input, ctx) => {\n"
         "  const H = globalThis.__wendloft;\n"
         "  const out = await (async () => {\n" +
         body +
         "\n  })();\n"
         "  return [{ url: 'https://example.com/x', meta: { r: JSON.stringify(out === undefined ? null : out) } }];\n"
         "} } });";
}

// A body that runs each expression of the list and gives, for each, its value or "throws: " and
// the message of what it threw.
std::string tableBody(const std::vector<std::string>& exprs) {
  // Each expression gets its own async function and try, so a direct throw and a rejected promise
  // end in the same catch, and a failure leaves the later ones running. One entry is pushed per
  // expression, which lets callers compare by index.
  std::string b = "const out = [];\n";
  for (const auto& e : exprs)
    b += "try { out.push(await (async () => (" + e + "))()); } catch (e) { out.push('throws: ' + e.message); }\n";
  return b + "return out;";
}

// A clock a second further on every reading: no two log lines share a window.
class steppingClock final : public base::Clock {
 public:
  // The first reading is kStart, the next kStart plus one second, and so on. logGate then opens a
  // new window at each line, and what still limits the log is the cap of the call.
  std::chrono::system_clock::time_point Now() const override {
    return testing::FakeClock::kStart + std::chrono::seconds(n_.fetch_add(1));
  }
  std::chrono::steady_clock::time_point Steady() const override { return fake_.Steady(); }
  base::Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) override {
    return fake_.AfterFunc(d, std::move(fn));
  }

 private:
  mutable std::atomic<int> n_{0};
  mutable testing::FakeClock fake_;
};

// Notes the link, then picks its answer by the link's ending, so a test chooses a result through
// the URL. The lock guards urls, which the render test reads directly at its end.
class fakeRenderer final : public rules::Renderer {
 public:
  base::Result<std::string> Render(const base::Context& ctx, std::string_view url) override {
    std::lock_guard lock(mu);
    urls.emplace_back(url);
    if (url.ends_with("/held")) {
      // "held" needs both halves: a host test in the context, and one that admits the allowed host
      // while refusing the other. A missing test, or one that admits both, gives "open".
      const rules::HostTest* t = rules::RenderHostTest(ctx);
      return std::string(t && (*t)("allowed.example") && !(*t)("other.example") ? "held" : "open");
    }
    if (url.ends_with("/big")) return std::string(101, 'p');
    if (url.ends_with("/coded")) return base::Fail(model::Errorf("net.failed"));
    if (url.ends_with("/plain")) return base::Fail(base::New("the view crashed"));
    return "<html>" + std::string(url) + "</html>";
  }
  std::mutex mu;
  std::vector<std::string> urls;
};

// The limits of calls that move megabytes: time is no part of what they test.
constexpr Limits kSlowCall{.Timeout = std::chrono::minutes(5)};

struct loadWith {
  Limits lim{};
  base::Clock* clock = nullptr;
  std::shared_ptr<rules::Renderer> renderer{};
  bool browser = false;
  std::shared_ptr<kv::KV> kv{};
  std::vector<std::string> network{"127.0.0.1", "allowed.example"};
};

std::shared_ptr<Extractor> load(const std::string& body, loadWith w = {}) {
  LoadOptions o;
  o.Manifest.ID = "test.host";
  o.Manifest.Kind = "script";
  o.Manifest.Main = "main.js";
  manifest::Handler h;
  h.ID = "get";
  o.Manifest.Handlers.push_back(h);
  o.Manifest.Permissions.Network = w.network;
  o.Source = plugin(body);
  o.Limits = w.lim;
  o.Clock = w.clock;
  o.Renderer = w.renderer;
  o.Browser = w.browser;
  o.KV = w.kv;
  auto e = Extractor::Load(tracedClient(web::DefaultClient()), std::move(o));
  // The message is built only if the expectation fails, so error() is not read on a good result.
  EXPECT_TRUE(e.has_value()) << e.error().Text();
  return e ? *e : nullptr;
}

// Undoes plugin(): runs the handler once, insists on a single item and parses its meta "r" back
// into JSON. An error of the call comes back unchanged, so outcome() can show its code.
base::Result<Json> resolve(Extractor& e, const base::Context& ctx = base::Context(), std::string url = "https://example.com/") {
  Input in;
  in.URL = std::move(url);
  auto r = e.ResolveResult(ctx, "get", in);
  if (!r) return base::Fail(r.error());
  if (r->Items.size() != 1) return base::Fail(base::New("not one item"));
  return Json::parse(r->Items[0].Meta["r"]);
}

TEST(HostFunctions, CryptoTable) {
  struct Case {
    std::string expr;
    Json want;
  };
  // A JavaScript expression, not the text itself: the sandbox builds the 8388608 characters,
  // exactly kMaxHashText, and the rows that add one 'a' use the first length refused.
  const std::string big = "'a'.repeat(8388608)";
  // Some rows fix the order and strictness of the checks. 'nope' with an overlong text reports the
  // length, not the name. "YQ=a" fails because '=' is stripped at the end alone. 'hé' is three
  // UTF-8 bytes, 68 c3 a9, so "aMOp" has no padding.
  const Case cases[] = {
      {"ctx.crypto.md5('')", "d41d8cd98f00b204e9800998ecf8427e"},
      {"ctx.crypto.sha1('abc')", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"ctx.crypto.sha256('abc')", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"ctx.crypto.md5('\\u00e9')", "66ddcd97cfdeabb2f6fb8a999b4bc76f"},  // of its UTF-8 bytes
      {"ctx.crypto.hmacSHA256('Jefe', 'what do ya want for nothing?')",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"ctx.crypto.hmacSHA256('', '')", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {"H.hash('SHA256', 'x')", "throws: unknown hash \"SHA256\""},
      {"H.hash('md5')", "throws: argument 1 is missing"},
      {"H.hash()", "throws: argument 0 is missing"},
      {"H.hash(null, 'x')", "throws: argument 0 must be a string"},
      {"H.hmac('k', 5)", "throws: argument 1 must be a string"},
      {"ctx.crypto.md5(" + big + ").length", 32},
      {"ctx.crypto.md5(" + big + " + 'a')", "throws: the text is too long to hash"},
      {"H.hash('nope', " + big + " + 'a')", "throws: the text is too long to hash"},
      {"ctx.crypto.hmacSHA256('k', " + big + ").length", 64},
      {"ctx.crypto.hmacSHA256('k', " + big + " + 'a')", "throws: the text is too long to hash"},
      {"ctx.crypto.base64Encode('h\\u00e9')", "aMOp"},
      {"[ctx.crypto.base64Encode(''), ctx.crypto.base64Encode('a'), ctx.crypto.base64Encode('ab')]",
       Json::array({"", "YQ==", "YWI="})},
      {"ctx.crypto.base64Decode('  aGk=  ')", "hi"},
      {"ctx.crypto.base64Decode('\\n aGk= \\t')", "hi"},
      {"ctx.crypto.base64Decode('aG\\r\\nk')", "hi"},
      {"ctx.crypto.base64Decode('Pz4_')", "?>?"},
      {"ctx.crypto.base64Decode('Pz4/')", "?>?"},
      {"ctx.crypto.base64Decode('fn5-')", "~~~"},
      {"ctx.crypto.base64Decode('YQ')", "a"},
      {"ctx.crypto.base64Decode('')", ""},
      {"ctx.crypto.base64Decode('!!')", "throws: base64Decode: not base64"},
      {"ctx.crypto.base64Decode('Pz4_/')", "throws: base64Decode: not base64"},
      {"ctx.crypto.base64Decode('YQ=a')", "throws: base64Decode: not base64"},
      {"ctx.crypto.base64Decode('Y')", "throws: base64Decode: not base64"},
      {"ctx.crypto.base64Decode('//4=')", "throws: base64Decode: the bytes are not UTF-8 text"},
      {"H.base64Decode(7)", "throws: argument 0 must be a string"},
  };
  std::vector<std::string> exprs;
  for (const auto& c : cases) exprs.push_back(c.expr);
  // Megabytes of text pass through the bridge: a generous time for slow, sanitized builds.
  auto e = load(tableBody(exprs), loadWith{.lim = kSlowCall});
  auto got = resolve(*e);
  ASSERT_TRUE(got) << got.error().Text();
  // The whole table ran in one call and the rows are matched by position, so the sizes must agree
  // before the loop indexes both.
  ASSERT_EQ(got->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); i++) EXPECT_EQ((*got)[i], cases[i].want) << cases[i].expr;
}

TEST(HostFunctions, UUIDs) {
  auto e = load("const out = []; for (let i = 0; i < 64; i++) out.push(ctx.crypto.randomUUID()); return out;");
  auto got = resolve(*e);
  ASSERT_TRUE(got) << got.error().Text();
  // ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$
  auto shaped = [](const std::string& s) {
    // The length comes first, so that positions 14 and 19 exist. They hold the two digits newUUID
    // fixes: the version, and the one whose top bits are 10, which leaves 8, 9, a or b.
    if (s.size() != 36 || s[14] != '4' || std::string_view("89ab").find(s[19]) == std::string_view::npos) return false;
    for (std::size_t i = 0; i < s.size(); i++) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      // Fails both ways: a dash missing from its place and a dash where a digit belongs.
      if (dash != (s[i] == '-')) return false;
      if (!dash && std::string_view("0123456789abcdef").find(s[i]) == std::string_view::npos) return false;
    }
    return true;
  };
  std::set<std::string> seen;
  for (const auto& u : *got) {
    EXPECT_TRUE(shaped(u.get<std::string>())) << u;
    seen.insert(u.get<std::string>());
  }
  EXPECT_EQ(seen.size(), 64u);
}

// The stepping clock takes the per-second gate out of play, leaving the call's cap of 200 lines.
// The two bad calls throw before a line is counted, so they take nothing from the loop's share.
TEST(HostLog, LevelsAndTheCallCap) {
  logx::CaptureDefault logs(logx::Level::Debug);
  steppingClock clock;
  auto e = load(R"js(
let levels = [];
for (const l of ['debug', 'info', 'warn', 'error']) H.log(l, 'level ' + l);
try { H.log('trace', 'x'); } catch (e) { levels.push(e.message); }
try { H.log('info'); } catch (e) { levels.push(e.message); }
for (let i = 0; i < 250; i++) ctx.log.info('line', i);
return levels;
)js",
                loadWith{.clock = &clock});
  auto got = resolve(*e);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, Json::array({"unknown log level \"trace\"", "argument 1 is missing"}));
  const std::string text = logs.Text();
  for (auto l : {"level debug", "level info", "level warn", "level error"}) EXPECT_NE(text.find(l), std::string::npos) << l;
  // 4 lines of levels and 196 of the loop: the 201st line of the call is dropped.
  EXPECT_NE(text.find("line 195"), std::string::npos);
  EXPECT_EQ(text.find("line 196"), std::string::npos);
  EXPECT_NE(text.find("from=script"), std::string::npos) << text.substr(0, 300);
  EXPECT_NE(text.find("plugin=test.host"), std::string::npos) << text.substr(0, 300);
  EXPECT_EQ(scriptLines(logs), 200u);

  // The next call has a count of its own.
  auto again = resolve(*e);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(scriptLines(logs), 400u);
}

// The clock stands still unless advanced, and 60 lines are well under the call's cap, so the
// plugin's gate alone decides: the first call writes 60, the second 40.
TEST(HostLog, OneSecondGateOfThePlugin) {
  logx::CaptureDefault logs(logx::Level::Debug);
  testing::FakeClock clock;
  auto e = load("for (let i = 0; i < 60; i++) ctx.log.info('gate', i);", loadWith{.clock = &clock});
  for (int i = 0; i < 2; i++) ASSERT_TRUE(resolve(*e));
  // 120 lines in one second of the clock, across two calls: 100 pass.
  EXPECT_EQ(scriptLines(logs), 100u);
  // At 999 ms the window is still open and already full, so the 60 lines of this call are dropped.
  clock.Advance(std::chrono::milliseconds(999));
  ASSERT_TRUE(resolve(*e));
  EXPECT_EQ(scriptLines(logs), 100u);
  // Exactly 1000 ms after the window began a new one opens, and 60 more lines make 160.
  clock.Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(resolve(*e));
  EXPECT_EQ(scriptLines(logs), 160u);
}

// The capture starts at Info while the trace also gets the debug line, which tells the two apart.
// Both long messages pass the 2048-byte cut, one between characters and one inside the é.
TEST(HostLog, LongMessagesAndTracedCalls) {
  logx::CaptureDefault logs(logx::Level::Info);
  steppingClock clock;
  auto e = load(R"js(
ctx.log.warn('m'.repeat(3000));
ctx.log.warn('m'.repeat(2047) + '\u00e9' + 'tail');
ctx.log.debug('a quiet line');
)js",
                loadWith{.clock = &clock});
  auto t = std::make_shared<exttrace::Trace>();
  ASSERT_TRUE(resolve(*e, exttrace::With(base::Context(), t)));
  auto s = t->Take();
  ASSERT_EQ(s.Logs.size(), 3u);
  EXPECT_EQ(s.Logs[0].Message, std::string(2048, 'm') + "...");
  EXPECT_EQ(s.Logs[0].Level, "warn");
  // The split character is dropped by the log function; the trace then keeps its own 2048 bytes.
  EXPECT_TRUE(s.Logs[1].Message.starts_with(std::string(2047, 'm') + ".")) << s.Logs[1].Message.substr(2040);
  // The space after the dots marks the end of the message: neither half of the split é nor "tail"
  // is left.
  EXPECT_NE(logs.Text().find("msg=" + std::string(2047, 'm') + "... "), std::string::npos);
  EXPECT_EQ(s.Logs[2].Message, "a quiet line");
  EXPECT_EQ(s.Logs[2].Level, "debug");
  // The debug line reaches the trace, not the file.
  EXPECT_EQ(logs.Text().find("a quiet line"), std::string::npos);
  EXPECT_NE(logs.Text().find(std::string(2048, 'm') + "..."), std::string::npos);
}

TEST(HostFail, CodesAPluginMayEndWith) {
  struct Case {
    std::string body;
    std::string want;
  };
  // The first script catches the throw and returns, yet the call ends with the code. True is
  // neither text nor number, so its parameter is left out. An earlier stream.drm stands against
  // net.failed but gives way to a code off the list. H.fail() throws before the call's state is
  // touched, so that script can catch it and answer.
  const Case cases[] = {
      {"try { ctx.fail('http.status', { Status: 404.7, Extra: 'x' }); } catch (e) {} return 'caught';",
       "http.status Status=404"},
      {"ctx.fail('http.status', { Status: -3.9 });", "http.status Status=-3"},
      {"ctx.fail('http.status', { Status: '404' });", "http.status Status=404"},
      {"ctx.fail('http.status', { Status: true });", "http.status"},
      {"ctx.fail('stream.live', { Detail: 'dropped' });", "stream.live"},
      {"ctx.fail('tool.unavailable', { Tool: 'ffmpeg', Detail: 'x' });", "tool.unavailable Tool=ffmpeg"},
      {"ctx.fail('media.failed', { Detail: 'd'.repeat(400) });", "media.failed Detail=" + std::string(300, 'd') + "..."},
      {"ctx.fail('nope');", "ext.failed Detail=ctx.fail: \"nope\" is not an error a plugin may end with"},
      {"ctx.fail('x'.repeat(50));",
       "ext.failed Detail=ctx.fail: \"" + std::string(40, 'x') + "...\" is not an error a plugin may end with"},
      {"try { ctx.fail('stream.drm'); } catch (e) {} ctx.fail('net.failed');", "stream.drm"},
      {"try { ctx.fail('stream.drm'); } catch (e) {} ctx.fail('made.up');",
       "ext.failed Detail=ctx.fail: \"made.up\" is not an error a plugin may end with"},
      {"try { H.fail(); } catch (e) { return e.message; }", "answer \"argument 0 is missing\""},
  };
  for (const auto& c : cases) {
    auto e = load(c.body);
    EXPECT_EQ(outcome(resolve(*e)), c.want) << c.body;
  }
}

TEST(HostRender, PermissionsLinksAndPages) {
  auto r = std::make_shared<fakeRenderer>();
  struct Case {
    std::string link;
    bool browser;
    std::string want;
  };
  // In the second row the scheme comes out in lower case, while host spelling, port and fragment
  // reach the renderer as written. Where a row starts with answer, the script went on to return;
  // the big page has none, since a limit ends the call in spite of the catch.
  const Case cases[] = {
      {"https://allowed.example/page", true, "answer \"<html>https://allowed.example/page</html>\""},
      {"HTTP://Allowed.Example:8080/p#f", true, "answer \"<html>http://Allowed.Example:8080/p#f</html>\""},
      // Caught, these end the script's call normally: only limits end it anyway.
      {"https://allowed.example/page", false, "answer \"ext.no_browser\""},
      {"ftp://allowed.example/x", true, "answer \"render: \\\"ftp://allowed.example/x\\\" is not an http or https link\""},
      {"http:///nohost", true, "answer \"render: \\\"http:///nohost\\\" is not an http or https link\""},
      {"https://other.example/", true, "answer \"ext.permission\""},
      {"https://allowed.example/big", true, "ext.limit Limit=size"},
      {"https://allowed.example/coded", true, "answer \"net.failed\""},
      {"https://allowed.example/plain", true, "answer \"render: the view crashed\""},
      // The renderer gets the plugin's host test, to hold the page's navigations to it.
      {"https://allowed.example/held", true, "answer \"held\""},
  };
  for (const auto& c : cases) {
    // dump() turns the link into a quoted JavaScript literal. The renderer is set in every row, so
    // the false row tests the browser flag alone.
    auto e = load("try { return await ctx.browser.render(" + Json(c.link).dump() + "); } catch (e) { return e.message; }",
                  loadWith{.lim = Limits{.MaxBytes = 100}, .renderer = r, .browser = c.browser});
    EXPECT_EQ(outcome(resolve(*e)), c.want) << c.link;
  }
  // A long link is cut in the message.
  const std::string longLink = "ftp://" + std::string(100, 'h');
  auto e = load("try { await ctx.browser.render(" + Json(longLink).dump() + "); } catch (e) { return e.message; }",
                loadWith{.renderer = r, .browser = true});
  EXPECT_EQ(outcome(resolve(*e)), "answer " + Json("render: \"" + longLink.substr(0, 80) + "...\" is not an http or https link").dump());

  // A render is a request of the call's budget; without a renderer there is no browser either.
  auto two = load("await ctx.browser.render('https://allowed.example/a'); await ctx.browser.render('https://allowed.example/b');",
                  loadWith{.lim = Limits{.Requests = 1}, .renderer = r, .browser = true});
  // The first render uses up the budget of one, and the second is refused before it reaches the
  // renderer, which the count of /b at the end confirms.
  EXPECT_EQ(outcome(resolve(*two)), "ext.limit Limit=requests");
  auto none = load("await ctx.browser.render('https://allowed.example/a');", loadWith{.browser = true});
  EXPECT_EQ(outcome(resolve(*none)), "ext.no_browser");
  // Not caught, a coded renderer error is the call's end as it was.
  auto coded = load("await ctx.browser.render('https://allowed.example/coded');", loadWith{.renderer = r, .browser = true});
  EXPECT_EQ(outcome(resolve(*coded)), "net.failed");
  std::lock_guard lock(r->mu);
  EXPECT_EQ(std::count(r->urls.begin(), r->urls.end(), "https://allowed.example/b"), 0);
}

// The rows share one script and depend on those before them: 'A' is stored, listed and deleted,
// after which H.kvKeys() finds 'b' alone. ctx.storage takes values and stores them as JSON, while
// H.kvSet takes text that must already be JSON, and so refuses 'bare'.
TEST(HostStorageAndXML, ThroughAScript) {
  auto store = std::make_shared<kv::KV>();
  auto e = load(tableBody({
                    "ctx.storage.set('b', { x: [1, 2] })",
                    "ctx.storage.set('A', 'text')",
                    "ctx.storage.get('b')",
                    "ctx.storage.get('missing').then(v => v === undefined)",
                    "ctx.storage.keys()",
                    "ctx.storage.delete('missing')",
                    "ctx.storage.delete('A')",
                    "H.kvKeys()",
                    "H.kvSet('k', 'bare')",
                    "H.kvSet('k')",
                    "H.kvGet(5)",
                    "H.kvSet('', '1')",
                    "ctx.xml.parse('<r xmlns=\"urn:x\" a=\"1\"><c>t&nbsp;u</c></r>')",
                    "ctx.xml.parse('<a/><b/>')",
                    "H.xmlParse()",
                }),
                loadWith{.kv = store});
  auto got = resolve(*e);
  ASSERT_TRUE(got) << got.error().Text();
  // Calls that give nothing back appear as null. The keys come as 'A', 'b', though 'b' was stored
  // first. In the parsed XML the child has its parent's namespace, and the nbsp entity has become
  // U+00A0.
  const Json want = Json::array({
      nullptr, nullptr, Json{{"x", {1, 2}}}, true, Json::array({"A", "b"}), nullptr, nullptr, Json::array({"b"}),
      "throws: storage: the value is not JSON", "throws: argument 1 is missing", "throws: argument 0 must be a string",
      "throws: storage: a key is 1 to 256 bytes",
      Json{{"name", "r"}, {"ns", "urn:x"}, {"attrs", {{"a", "1"}}}, {"children", Json::array({Json{{"name", "c"}, {"ns", "urn:x"}, {"text", "t\u00a0u"}}})}},
      "throws: ctx.xml.parse: more than one root element", "throws: argument 0 is missing",
  });
  ASSERT_EQ(got->size(), want.size());
  for (std::size_t i = 0; i < want.size(); i++) EXPECT_EQ((*got)[i], want[i]) << i;
  // Read from the C++ side, to show that the stored form is compact JSON text. The assertion tests
  // first for an error, then for a missing key.
  auto b = store->Get("b");
  ASSERT_TRUE(b && *b);
  EXPECT_EQ(**b, R"({"x":[1,2]})");
}

// Tries the size and item limits on both sides of the edge. Nesting too deep is different: an
// ordinary error that the script can catch and answer.
TEST(HostStorageAndXML, LimitsOfXMLEndTheCall) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The root's two tags take 7 characters, so 8388609 - 7 makes a text one over the limit and
  // 8388608 - 7 one exactly at it, whose 8388601 characters come back as the answer. The root
  // counts as an item: 250000 children make 250001 elements, and 249999 make the 250000 that still
  // pass.
  const Case cases[] = {
      {"'<r>' + 'x'.repeat(8388609 - 7) + '</r>'", "ext.limit Limit=size"},
      {"'<r>' + 'x'.repeat(8388608 - 7) + '</r>'", "answer 8388601"},
      {"'<r>' + '<i/>'.repeat(250000) + '</r>'", "ext.limit Limit=items"},
      {"'<r>' + '<i/>'.repeat(249999) + '</r>'", "answer 249999"},
      {"'<e>'.repeat(65)", "answer \"ctx.xml.parse: elements nested more than 64 deep\""},
  };
  for (const auto& c : cases) {
    // Caught, and still the call ends with the limit.
    auto e = load("try { const r = ctx.xml.parse(" + c.text +
                  "); return r.children ? r.children.length : r.text.length; } catch (e) { return e.message; }",
                  loadWith{.lim = kSlowCall});
    EXPECT_EQ(outcome(resolve(*e)), c.want) << c.text.substr(0, 40);
  }
}

// A fetch the script does not read to its end is in the trace as it came, when the call ends:
// the body still on its way neither hides it nor marks it failed.
TEST(HostTrace, ARequestWhoseBodyIsStillComingWhenTheCallEnds) {
  testing::HttpServer srv;
  ASSERT_FALSE(srv.Start());
  testing::Resource slow;
  slow.body = testing::Body::Generated(1, 256 * 1024);
  // Sends 1024 of the 262144 bytes, then holds the rest back for ten minutes, so the body is not
  // complete when the script returns.
  slow.always = testing::Outcome{.stall_after = 1024, .stall = std::chrono::minutes(10)};
  srv.Serve("/slow", slow);
  // The status comes with the headers, so the script can return it without waiting for the body.
  auto e = load("const r = await ctx.fetch(input.url + 'slow'); return r.status;");
  auto t = std::make_shared<exttrace::Trace>();
  auto got = resolve(*e, exttrace::With(base::Context(), t), srv.URL("/"));
  ASSERT_TRUE(got) << got.error().Text();
  auto s = t->Take();
  ASSERT_EQ(s.Requests.size(), 1u);
  EXPECT_EQ(s.Requests[0].Status, 200);
  EXPECT_EQ(s.Requests[0].Error, "");
  srv.Close();
}

TEST(HostTrace, RequestsOfATracedCall) {
  testing::HttpServer srv;
  ASSERT_FALSE(srv.Start());
  srv.Handle("/ok", [](const testing::Request&) { return testing::Reply{200, {}, "ok"}; });
  srv.Handle("/gone", [](const testing::Request&) { return testing::Reply{404, {}, "no"}; });
  // Makes 3 + 100 = 103 requests; the budget of 200 lets them through, so that the trace's own
  // limit of 100 is what shows. Port 1 is expected to have no listener, and the script catches
  // that failure to go on.
  auto e = load(R"js(
await ctx.fetch(input.url + 'ok?access_token=abc&page=2#frag');
await ctx.fetch(input.url + 'gone');
try { await ctx.fetch('http://127.0.0.1:1/closed'); } catch (e) {}
for (let i = 0; i < 100; i++) await ctx.fetch(input.url + 'ok');
ctx.log.info('after the requests');
)js",
                loadWith{.lim = Limits{.Requests = 200}});
  auto t = std::make_shared<exttrace::Trace>();
  auto got = resolve(*e, exttrace::With(base::Context(), t), srv.URL("/"));
  ASSERT_TRUE(got) << got.error().Text();
  auto s = t->Take();
  ASSERT_EQ(s.Requests.size(), 100u);
  EXPECT_EQ(s.Dropped, 3);  // 103 requests
  // The token's value is masked, the page parameter is kept and the fragment is gone.
  EXPECT_EQ(s.Requests[0].URL, srv.URL("/ok?access_token=***&page=2"));
  EXPECT_EQ(s.Requests[0].Method, "GET");
  EXPECT_EQ(s.Requests[0].Status, 200);
  // A 404 is an answer with its status; the failed connection has none, so it shows 0 and an error
  // text.
  EXPECT_EQ(s.Requests[1].Status, 404);
  EXPECT_EQ(s.Requests[2].Status, 0);
  EXPECT_FALSE(s.Requests[2].Error.empty());
  EXPECT_TRUE(s.Requests[0].Error.empty());
  ASSERT_EQ(s.Logs.size(), 1u);
  EXPECT_EQ(s.Logs[0].Message, "after the requests");

  // An untraced call records nothing anywhere.
  auto plain = resolve(*e, base::Context(), srv.URL("/"));
  ASSERT_TRUE(plain) << plain.error().Text();
  // Take() leaves the trace as it was, so the first call's 100 requests are read again here.
  EXPECT_EQ(t->Take().Requests.size(), 100u);
}

}  // namespace
}  // namespace wendloft::script
