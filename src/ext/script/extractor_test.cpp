/*
 * Loads script plugins from inline JavaScript and TypeScript and checks which ones loading refuses
 * and what resolve calls answer. The load helper pairs a small manifest with the source text and
 * passes both to Extractor::Load; tests then call handlers by ID through ResolveResult. Successful
 * answers are compared field by field, failed calls by the text codeAndDetail makes of the error.
 * The sandbox engine is shared by the whole process, so a global test environment starts it before
 * the tests and stops it after them. No handler here sends a request, so the client is needed only
 * to satisfy loading.
 */
#include "ext/script/extractor.h"
#include "ext/script/transport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "ext/sandbox/engine.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::script {
namespace {

// The engine starts on first use and must be stopped before the process exits.
class EngineEnv : public ::testing::Environment {
 public:
  void SetUp() override { sandbox::StartEngine(); }
  void TearDown() override { sandbox::StopEngine(); }
};
// GoogleTest takes ownership of the environment and deletes it, so the new has no matching delete.
// The pointer exists only so that registration runs during static initialization, before the tests
// start.
[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new EngineEnv);

// The handlers listed here are only what the manifest promises; what the source really defines is
// up to the caller, and several tests make the two differ.
manifest::Manifest plugin(std::string main, std::vector<std::string> handlers) {
  manifest::Manifest m;
  m.ID = "test.plugin";
  m.Kind = "script";
  m.Main = std::move(main);
  for (auto& h : handlers) {
    manifest::Handler mh;
    mh.ID = std::move(h);
    m.Handlers.push_back(std::move(mh));
  }
  return m;
}

base::Result<std::shared_ptr<Extractor>> load(std::string main, std::string source,
                                              std::vector<std::string> handlers = {"get"}) {
  LoadOptions o;
  o.Manifest = plugin(std::move(main), std::move(handlers));
  o.Source = std::move(source);
  return Extractor::Load(tracedClient(web::DefaultClient()), std::move(o));
}

// Gives one comparable text: "ok" for no error, the code followed by each " key=value" for a model
// error, such as "handler.none ID=absent", and a "plain: " prefix for any other error so it cannot
// pass for a code.
std::string codeAndDetail(const base::Error& err) {
  auto e = model::ErrorOf(err);
  if (!e) return err ? "plain: " + err.Text() : "ok";
  std::string s = e->Code;
  for (const auto& [k, v] : e->Params) s += " " + k + "=" + v.String();
  return s;
}

// Each step repairs the fault before it, so the next check is the one that answers. Passing o as
// an lvalue copies it, which lets the same options be changed and loaded again.
TEST(ScriptLoad, ManifestChecks) {
  LoadOptions o;
  o.Manifest = plugin("main.js", {});
  o.Manifest.Kind = "rules";
  auto kind = Extractor::Load(tracedClient(web::DefaultClient()), o);
  ASSERT_FALSE(kind.has_value());
  EXPECT_EQ(kind.error().Text(), "kind: not a script plugin");
  o.Manifest.Kind = "script";
  o.Manifest.Main = "";
  auto main = Extractor::Load(tracedClient(web::DefaultClient()), o);
  ASSERT_FALSE(main.has_value());
  EXPECT_EQ(main.error().Text(), "main: required");
  // No client: the plugin's requests would have nothing to go through.
  o.Manifest.Main = "main.js";
  auto none = Extractor::Load(nullptr, o);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "script: no HTTP client given");
}

// The check runs one way: a handler named in the manifest must exist in the script, while a
// handler only the script defines is accepted and listed as well.
TEST(ScriptLoad, ScriptMustDefineManifestHandlers) {
  auto missing = load("main.js", "export default defineExtractor({ handlers: { other: async () => [] } });",
                      {"get"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(),
            "handlers: the handler \"get\" is in the manifest, but main.js does not define it");

  auto extra = load("main.js",
                    "export default defineExtractor({ handlers: { get: async () => [], more: async () => [] } });");
  ASSERT_TRUE(extra.has_value()) << extra.error().Text();
  auto ids = (*extra)->Handlers();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"get", "more"}));
}

// The annotation on n is a syntax error in plain JavaScript, so the text loads only if its types
// are removed first. That happens for "main.ts" and not for "main.TS".
TEST(ScriptLoad, TypeScriptOnlyForLowerCaseTs) {
  const std::string typed = "const n: number = 1;\nexport default defineExtractor({ handlers: { get: async () => [] } });";
  auto ts = load("main.ts", typed);
  EXPECT_TRUE(ts.has_value()) << ts.error().Text();
  auto upper = load("main.TS", typed);
  ASSERT_FALSE(upper.has_value());
}

TEST(ScriptLoad, DefaultExportRequired) {
  auto none = load("main.js", "export const x = 1;");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(),
            "main.js: sandbox: script threw TypeError: the default export must be "
            "defineExtractor({ handlers: { ... }, engines: { ... } })");
}

// The loop stands before the export, so the module never finishes evaluating. Loading has to give
// up by itself, which makes this test take about as long as the limit in the message.
TEST(ScriptLoad, EndlessTopLevel) {
  auto endless = load("main.js", "for (;;) {}\nexport default defineExtractor({ handlers: { get: async () => [] } });");
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().Text(), "main.js: the top level of the module ran for more than 3s");
}

// A plugin with engines and no handlers loads too. Actions are listed as "engine/action" and
// "start" is left out. The set sorts its entries, so defining remove before pause in the source
// makes no difference.
TEST(ScriptLoad, EngineActionsListPauseFirst) {
  LoadOptions o;
  o.Manifest = plugin("main.js", {});
  o.Source = "export default defineExtractor({ engines: { e: { async start() {}, remove() {}, pause() {} } } });";
  auto x = Extractor::Load(tracedClient(web::DefaultClient()), o);
  ASSERT_TRUE(x.has_value()) << x.error().Text();
  EXPECT_TRUE((*x)->Handlers().empty());
  EXPECT_EQ((*x)->EngineActions(), (std::set<std::string, std::less<>>{"e/pause", "e/remove"}));
}

TEST(ScriptResolve, ItemsOptionsAndErrors) {
  // The manifest lists only "get"; the other handlers are called below without being declared. No
  // translations are given, so ctx.t falls back to its default text, then to the key, and a
  // placeholder without a value stays as written.
  auto x = load("main.js", R"(
import { defineExtractor } from "@wendloft/sdk";
export default defineExtractor({ handlers: {
  get: async (input, ctx) => ({
    resources: [{ url: "f.zip", filename: ctx.t("name", "Hi {who}", { who: "Ann" }) },
                { url: "g.zip", filename: ctx.t("missing.key") },
                { url: "h.zip", filename: ctx.t("k", "{nobody}", {}) }],
    options: [{ key: "q", label: "Quality", values: ["720p"] }] }),
  nothing: async () => null,
  caught: async (input, ctx) => { try { ctx.fail("media.failed", { Detail: "x", Site: "y" }); } catch (e) {} return [{ url: "a" }]; },
  throws: async () => { throw new Error("x".repeat(400)); },
  never: () => new Promise(() => {}),
}});
)",
                   {"get"});
  ASSERT_TRUE(x.has_value()) << x.error().Text();
  base::Context ctx;
  // The spaces around the link are trimmed before use. A relative link replaces the last path
  // segment: "f.zip" against "/d/page" becomes "/d/f.zip".
  auto r = (*x)->ResolveResult(ctx, "get", Input{.URL = " https://example.com/d/page "});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  ASSERT_EQ(r->Items.size(), 3u);
  EXPECT_EQ(r->Items[0].Resource.URL, "https://example.com/d/f.zip");
  EXPECT_EQ(r->Items[0].Resource.Filename, "Hi Ann");
  EXPECT_EQ(r->Items[1].Resource.Filename, "missing.key");
  EXPECT_EQ(r->Items[2].Resource.Filename, "{nobody}");
  ASSERT_EQ(r->Options.size(), 1u);
  // An option value given as a bare string serves as its own label.
  EXPECT_EQ(r->Options[0].Values[0].Label, "720p");

  auto null = (*x)->ResolveResult(ctx, "nothing", Input{.URL = "https://example.com/"});
  ASSERT_FALSE(null.has_value());
  EXPECT_EQ(codeAndDetail(null.error()),
            "ext.failed Detail=TypeError: the handler must return an array of resources, or { resources, options }, "
            "not null");
  // Catching what ctx.fail throws does not undo it: the failure stays with the call and wins over
  // the returned array. The "Site" parameter is dropped and only "Detail" comes through.
  auto caught = (*x)->ResolveResult(ctx, "caught", Input{.URL = "https://example.com/"});
  ASSERT_FALSE(caught.has_value());
  EXPECT_EQ(codeAndDetail(caught.error()), "media.failed Detail=x");
  auto thrown = (*x)->ResolveResult(ctx, "throws", Input{.URL = "https://example.com/"});
  ASSERT_FALSE(thrown.has_value());
  // The detail is cut to 300 characters before the dots: "Error: " takes 7, which leaves room for
  // 293 of the 400 x's.
  EXPECT_EQ(codeAndDetail(thrown.error()), "ext.failed Detail=Error: " + std::string(293, 'x') + "...");
  // A promise nothing can settle gets an error of its own, distinct from that of a handler that
  // throws.
  auto never = (*x)->ResolveResult(ctx, "never", Input{.URL = "https://example.com/"});
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(codeAndDetail(never.error()),
            "ext.failed Detail=the handler never finished: a promise it waits for is never settled");
  auto none = (*x)->ResolveResult(ctx, "absent", Input{.URL = "https://example.com/"});
  EXPECT_EQ(codeAndDetail(none.error()), "handler.none ID=absent");
  // A link of spaces only is empty once trimmed, so it is refused as missing input.
  auto blank = (*x)->ResolveResult(ctx, "get", Input{.URL = "  "});
  EXPECT_EQ(codeAndDetail(blank.error()), "input.empty");
}

TEST(ScriptResolve, TypeScriptFixture) {
  // The interface, the parameter types and the "as" cast all have to be stripped. The script names
  // no protocol, so "hls" must come from the .m3u8 ending, and with no Language option ctx.lang is
  // "en".
  auto x = load("main.ts", R"(
interface Found { url: string; size?: number }
export default defineExtractor({ handlers: {
  get: async (input: { url: string }, ctx: any) => ({
    resources: [{ url: input.url + "x.m3u8", size: 5 }] as Found[],
    options: [{ key: "lang", label: ctx.lang, kind: "multi", values: ["de", "fr"], default: ["fr"] }],
  }),
}});
)");
  ASSERT_TRUE(x.has_value()) << x.error().Text();
  auto r = (*x)->ResolveResult(base::Context(), "get", Input{.URL = "https://example.com/"});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->Items[0].Resource.Protocol, "hls");
  EXPECT_EQ(r->Items[0].Resource.Size, 5);
  ASSERT_EQ(r->Options.size(), 1u);
  EXPECT_EQ(r->Options[0].Label, "en");
  EXPECT_EQ(r->Options[0].Kind, "multi");
  EXPECT_EQ(r->Options[0].Default, std::vector<std::string>{"fr"});
}

// Eight threads share one extractor, and the timer keeps the successful calls open long enough to
// overlap. A failure recorded by an odd call must not show up in an even one.
TEST(ScriptResolve, CallsAtOnceKeepTheirOwnState) {
  auto x = load("main.js", R"(
export default defineExtractor({ handlers: {
  get: async (input, ctx) => {
    if (input.url.endsWith("fail")) ctx.fail("stream.live", {});
    await new Promise((r) => setTimeout(r, 1));
    return [{ url: input.url }];
  },
}});
)");
  ASSERT_TRUE(x.has_value()) << x.error().Text();
  std::vector<std::string> got(8);
  std::vector<std::thread> ts;
  for (size_t i = 0; i < got.size(); i++) {
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own element of a vector that is already full size, so no lock is needed.
    ts.emplace_back([&, i] {
      std::string url = "https://example.com/" + std::to_string(i) + (i % 2 ? "fail" : "ok");
      auto r = (*x)->ResolveResult(base::Context(), "get", Input{.URL = url});
      got[i] = r ? r->Items[0].Resource.URL : codeAndDetail(r.error());
    });
  }
  // The results may be read only after all threads have ended.
  for (auto& t : ts) t.join();
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i], i % 2 ? "stream.live" : "https://example.com/" + std::to_string(i) + "ok");
  }
}

TEST(ScriptResolve, WallTime) {
  auto x = load("main.js", "export default defineExtractor({ handlers: { get: async () => [] } });");
  ASSERT_TRUE(x.has_value()) << x.error().Text();
  using namespace std::chrono_literals;
  // Two hours is cut to kMaxWall, and zero picks the default, which is 10 seconds for a plugin
  // without programs.
  EXPECT_EQ((*x)->wallOf(2h), 30min);
  EXPECT_EQ((*x)->wallOf(0s), 10s);
  LoadOptions o;
  o.Manifest = plugin("main.js", {"get"});
  o.Source = "export default defineExtractor({ handlers: { get: async () => [] } });";
  // Being allowed to run a program raises the default wall time to 120 seconds; no program is
  // started here.
  o.Exec = {"tool"};
  auto e = Extractor::Load(tracedClient(web::DefaultClient()), o);
  ASSERT_TRUE(e.has_value()) << e.error().Text();
  EXPECT_EQ((*e)->wallOf(0s), 120s);
}

}  // namespace
}  // namespace wendloft::script
