// Engine cases over an engine written in the test: it makes its requests through the client
// the harness hands it, so every request meets the exchange site.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/context.h"
#include "ext/sandbox/engine.h"
#include "ext/exttest/exttest.h"
#include "model/error.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace wendloft::exttest {
namespace {

namespace fs = std::filesystem;

// A small script engine: it asks the exchange site to add the job, polls it, checkpoints and
// reports progress, and ends with the remote ID; "pause" is not defined.
constexpr std::string_view kScript = R"js(
export default defineExtractor({
  handlers: { page: async (input, ctx) => [{ url: input.url }] },
  engines: {
    dl: {
      async start(job, ctx) {
        const base = "https://dl.example.com";
        const add = await ctx.fetch(base + "/api/add", {
          method: "POST", headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ link: job.url, resume: typeof job.state === "string" ? JSON.parse(job.state) : (job.state ?? null) }),
        });
        if (!add.ok) ctx.fail("ext.failed", { Detail: "add answered " + add.status });
        const { id } = await add.json();
        ctx.checkpoint({ id, step: "added", seen: [1, 2] });
        for (;;) {
          const st = await (await ctx.fetch(base + "/api/status?id=" + id)).json();
          ctx.progress({ downloaded: st.done, size: st.size });
          if (st.done >= st.size) break;
        }
        ctx.done({ remote: id });
      },
    },
    slow: {
      async start(job, ctx) {
        ctx.progress({ downloaded: 1 });
        await new Promise(() => {});
      },
    },
  },
});
)js";

// What an engine function does with the client, the job and the hooks.
using Body = std::function<base::Result<EngineResult>(const base::Context& ctx, web::Client& client,
                                                      const EngineJob& job, const EngineHooks& hooks)>;

// An engine host whose engine is a C++ function. It ignores the engine and action names it is
// given, so one start and one action stand for whatever a case names, while the actions set alone
// tells RunEngineCase which actions exist.
class TestEngine final : public EngineHost {
 public:
  TestEngine(std::shared_ptr<web::Client> c, Body start, std::set<std::string, std::less<>> actions, Body action)
      : client_(std::move(c)), start_(std::move(start)), actions_(std::move(actions)), action_(std::move(action)) {}

  base::Result<EngineResult> RunEngineJob(const base::Context& ctx, std::string_view, const EngineJob& job,
                                          const EngineHooks& hooks) override {
    return start_(ctx, *client_, job, hooks);
  }
  base::Error RunEngineAction(const base::Context& ctx, std::string_view, std::string_view, const EngineJob& job,
                              const EngineHooks& hooks) override {
    auto r = action_(ctx, *client_, job, hooks);
    // Only the error survives, so a remote ID in the action's result is lost, as the interface has
    // no place for it.
    return r ? base::Error{} : r.error();
  }
  std::set<std::string, std::less<>> EngineActions() const override { return actions_; }
  void Close() override { closed = true; }

  // Set by Close and read after the run, to show that RunEngineCase closed the host on the path
  // the case took.
  bool closed = false;

 private:
  std::shared_ptr<web::Client> client_;
  Body start_;
  std::set<std::string, std::less<>> actions_;
  Body action_;
};

// Status stays 0 until a response head has arrived.
struct Reply {
  int status = 0;
  std::string body;
};

// One request through the client; the status and body, or the failure.
base::Result<Reply> Send(const base::Context& ctx, web::Client& c, std::string method, std::string url,
                         std::string body = "", web::Headers header = {}) {
  web::Request req;
  req.Method = std::move(method);
  req.URL = base::ParseURL(url).value();
  req.Body = std::move(body);
  req.Header = std::move(header);
  struct sink final : web::Sink {
    base::Error Head(const web::ResponseHead& h) override {
      r.status = h.Status;
      return {};
    }
    base::Error Body(std::string_view b) override {
      // Appended, since a body may come in more than one piece.
      r.body += b;
      return {};
    }
    Reply r;
  } s;
  // Only a failed exchange is an error here; a reply with status 500 comes back as a normal Reply
  // for the caller to judge.
  if (auto err = c.Do(ctx, req, s)) return base::Fail(err);
  return s.r;
}

// The host must stay the one that the manifest in Fixture lists under network, or the allow rule
// would refuse it.
const std::string kBase = "https://dl.example.com";

// Writes a small plugin to a temporary directory and builds options that put a TestEngine in place
// of the script engines. Those options capture this, so the fixture must outlive every run that
// uses them.
struct Fixture {
  Fixture() {
    // The "server" setting is named in networkFrom, which is what lets an address typed there pass
    // the address rule; "dl" is the engine that the cases name.
    dir.WriteFile("manifest.json", R"({"id": "acme.remote", "name": "Remote", "version": "0.1.0", "kind": "script",
      "main": "main.js", "author": "Acme",
      "handlers": [{"id": "page", "name": "Page", "specificity": "site", "match": {"domains": ["dl.example.com"]}}],
      "settings": [{"key": "server", "type": "text", "label": "Server"}],
      "engines": [{"id": "dl", "protocols": ["ext:acme.remote/dl"]}],
      "permissions": {"network": ["dl.example.com"], "networkFrom": ["server"]}})");
    // Defines no engine, so only runs with a replaced opt.Engines get as far as a job.
    dir.WriteFile("main.js", "export default {}");
    dir.WriteFile("testdata/cases.json", "{}");
    dir.WriteFile("testdata/answer.json", R"({"id": "r-7"})");
  }
  Plugin load() {
    auto p = Load(dir.Path().string(), false);
    EXPECT_TRUE(p) << (p ? "" : p.error().Text());
    // A failed load yields a Plugin without a manifest, which is why the tests assert p.Manifest
    // before they go on.
    return p ? std::move(*p) : Plugin{};
  }
  // An empty action belongs with an empty actions set: RunEngineCase turns down an undeclared
  // action before the empty function could be called, which would throw.
  Options options(Body start, Body action = {}, std::set<std::string, std::less<>> actions = {}) {
    Options opt;
    opt.Engines = [this, start, action, actions](const EngineLoad& l) -> base::Result<std::shared_ptr<EngineHost>> {
      // Kept so that a test can call the Allow and AllowAddress rules itself after the run; a
      // later run overwrites it.
      load_seen = l;
      auto e = std::make_shared<TestEngine>(l.Client, start, actions, action);
      // A second owner, so that closed can still be read after RunEngineCase has let go of its
      // host.
      engine = e;
      return e;
    };
    return opt;
  }

  wendloft::testing::TempDir dir;
  EngineLoad load_seen;
  std::shared_ptr<TestEngine> engine;
};

// An engine that sends the requests in order and ends with the remote ID "r-1".
Body Requests(std::vector<std::pair<std::string, std::string>> reqs) {
  // The list is captured by value because the returned function outlives the parameter.
  return [reqs](const base::Context& ctx, web::Client& c, const EngineJob&, const EngineHooks&) -> base::Result<EngineResult> {
    for (const auto& [method, path] : reqs) {
      auto r = Send(ctx, c, method, kBase + path, method == "POST" ? "{\"name\": \"a\"}" : "");
      // Only a failed Send ends the run; the status is not looked at, so the engine goes on after
      // an error reply.
      if (!r) return base::Fail(r.error());
    }
    return EngineResult{.Remote = "r-1"};
  };
}

// One row of the table: change fills in a case that already has its name and the engine "dl", and
// failures holds the exact texts expected, in order. An empty list means the case must pass.
struct EngineTableCase {
  std::string name;
  Body start;
  std::function<void(EngineCase&)> change;
  std::vector<std::string> failures;
};

// Runs each row through RunEngineCase with its own engine function and compares the whole failure
// list, so an extra failure breaks a row as much as a missing one.
TEST(EngineCases, Table) {
  const std::vector<EngineTableCase> cases = {
      {"times 1, then the next matching exchange",
       Requests({{"GET", "/status"}, {"GET", "/status"}}),
       [](EngineCase& c) {
         // The first request uses up the exchange with Times 1 and the second falls to the next
         // one. Had either gone unused, the row would list a failure for it.
         c.Exchanges = {{.Match = "GET /status", .Times = 1, .Body = "first"}, {.Match = "GET /status", .Body = "rest"}};
       },
       {}},
      {"times 1, then a stray",
       Requests({{"GET", "/status"}, {"GET", "/status?x=1"}}),
       [](EngineCase& c) { c.Exchanges = {{.Match = "GET /status", .Times = 1}}; },
       {"the plugin asked GET /status?x=1 , which no exchange answers"}},
      {"repeated lines logged once",
       Requests({{"GET", "/a"}, {"GET", "/a"}, {"GET", "/b"}, {"GET", "/a"}}),
       [](EngineCase& c) {
         // One exchange answers all four requests, as "GET /" fits both paths. Only neighbouring
         // repeats are merged in the log: a, a, b, a becomes a, b, a.
         c.Exchanges = {{.Match = "GET /"}};
         c.WantRequests = std::vector<std::string>{"GET /a", "GET /b", "GET /a"};
       },
       {}},
      {"other requests than wanted",
       Requests({{"GET", "/a"}}),
       [](EngineCase& c) {
         // An empty match answers the request too, so the request list is the only thing left to
         // differ.
         c.Exchanges = {{.Match = ""}};
         c.WantRequests = std::vector<std::string>{"GET /b"};
       },
       {"requests [GET /a], want [GET /b]"}},
      {"the body and header decide",
       [](const base::Context& ctx, web::Client& c, const EngineJob&, const EngineHooks&) -> base::Result<EngineResult> {
         auto r = Send(ctx, c, "POST", kBase + "/add", R"({"link": "x", "paused": false})", {{"Authorization", "Bearer t0k"}});
         if (!r) return base::Fail(r.error());
         // A reply from one of the "wrong" exchanges turns into a run error, which would show up
         // as a failure of the row.
         if (r->body.find("r-7") == std::string::npos) return base::Fail(base::New("body " + r->body));
         return EngineResult{.Remote = "r-7"};
       },
       [](EngineCase& c) {
         // The first three exchanges fit the method and path but each misses on one condition: the
         // body has paused false, it does contain "link", and the header holds no "nope". Only the
         // fourth fits, though it spells the header name in lower case.
         c.Exchanges = {{.Match = "POST /add", .BodyContains = {"\"paused\": true"}, .Body = "wrong"},
                        {.Match = "POST /add", .BodyExcludes = {"link"}, .Body = "wrong"},
                        {.Match = "POST /add", .HeaderContains = {{"authorization", "nope"}}, .Body = "wrong"},
                        {.Match = "POST /add", .BodyContains = {"\"link\""}, .HeaderContains = {{"authorization", "t0k"}},
                         .File = "answer.json"}};
         // The three that must not answer have no file; they are made optional so that going
         // unused is no failure.
         for (auto& e : c.Exchanges) {
           if (e.File.empty()) e.Optional = true;
         }
         c.WantRemote = "r-7";
       },
       {}},
      {"an exchange never asked",
       Requests({{"GET", "/a"}}),
       [](EngineCase& c) {
         // Only the middle exchange is reported: the first is used and the last is optional. The
         // number in the text counts from zero, so it is 1.
         c.Exchanges = {{.Match = "GET /a"}, {.Match = "POST /b", .BodyContains = {"x", "y"}}, {.Match = "GET /c", .Optional = true}};
       },
       {"exchange 1 (POST /b [x y]) answered nothing: the plugin did not ask it"}},
      {"a case that wants an error does not miss its exchanges",
       [](const base::Context&, web::Client&, const EngineJob&, const EngineHooks&) -> base::Result<EngineResult> {
         return base::Fail(model::Errorf("ext.failed", {{"Detail", "the server refused the job"}}));
       },
       [](EngineCase& c) {
         // This exchange is neither asked nor optional, yet the row passes because an error is
         // wanted.
         c.Exchanges = {{.Match = "GET /a"}};
         c.Error = "ext.failed";
         c.ErrorDetail = "refused";
       },
       {}},
      {"another code",
       [](const base::Context&, web::Client&, const EngineJob&, const EngineHooks&) -> base::Result<EngineResult> {
         return base::Fail(model::Errorf("ext.failed", {{"Detail", "boom"}}));
       },
       [](EngineCase& c) { c.Error = "ext.limit"; }, {"error ext.failed map[Detail:boom], want code ext.limit"}},
      {"a detail that differs",
       [](const base::Context&, web::Client&, const EngineJob&, const EngineHooks&) -> base::Result<EngineResult> {
         return base::Fail(model::Errorf("ext.failed", {{"Detail", "boom"}}));
       },
       [](EngineCase& c) {
         c.Error = "ext.failed";
         c.ErrorDetail = "bang";
       },
       {R"(error detail "boom", want it to contain "bang")"}},
      {"an error wanted, none came", Requests({}), [](EngineCase& c) { c.Error = "ext.failed"; },
       {"error no error, want code ext.failed"}},
      {"a failed run is its error text",
       [](const base::Context&, web::Client&, const EngineJob&, const EngineHooks&) -> base::Result<EngineResult> {
         return base::Fail(base::New("the engine broke"));
       },
       [](EngineCase& c) { c.WantRemote = "never judged"; }, {"the engine broke"}},
      {"the remote, state and progress",
       [](const base::Context&, web::Client&, const EngineJob&, const EngineHooks& h) -> base::Result<EngineResult> {
         h.Checkpoint(R"({"step": 1})");
         // Replaces the first checkpoint. Its 2.0 and its key order differ from the wanted text,
         // which must not matter.
         h.Checkpoint(R"({"step": 2, "ids": [1, 2.0], "nested": {"b": true, "a": null}})");
         h.Progress(EngineProgress{.Downloaded = 10, .Size = 100, .Remote = "box:/x"});
         return EngineResult{.Remote = "r-1"};
       },
       [](EngineCase& c) {
         c.WantRemote = "r-1";
         c.WantState = R"({"nested": {"a": null, "b": true}, "ids": [1, 2], "step": 2})";
         c.WantProgress = WantProgress{.Downloaded = 10, .Size = 100, .Remote = "box:/x"};
       },
       {}},
      {"remote, state and progress that differ",
       [](const base::Context&, web::Client&, const EngineJob&, const EngineHooks& h) -> base::Result<EngineResult> {
         h.Checkpoint(R"({"step": 1})");
         h.Progress(EngineProgress{.Downloaded = 10, .Size = -1});
         return EngineResult{.Remote = "r-1"};
       },
       [](EngineCase& c) {
         // Everything wanted differs, so the five failures also fix the order of judging: remote,
         // state, then downloaded, size and remote of the progress.
         c.WantRemote = "r-2";
         c.WantState = R"({"step": 2})";
         c.WantProgress = WantProgress{.Downloaded = 11, .Size = 100, .Remote = "r"};
       },
       {R"(remote "r-1", want "r-2")", R"(state {"step": 1}, want {"step": 2})", "downloaded 10, want 11",
        "size -1, want 100", R"(progress remote "", want "r")"}},
      {"a state wanted from an engine that never checkpointed", Requests({}),
       [](EngineCase& c) { c.WantState = "{}"; }, {"state , want {}"}},
      {"an unknown action", Requests({}), [](EngineCase& c) { c.Action = "resume"; }, {R"(unknown action "resume")"}},
      {"pause without the action", Requests({}),
       [](EngineCase& c) {
         // The action is refused before the exchange log is read, so the unused exchange adds no
         // second failure.
         c.Action = "pause";
         c.Exchanges = {{.Match = "GET /never"}};
       },
       {"the engine has no pause"}},
      {"a torrent that is not base64", Requests({}), [](EngineCase& c) { c.Job.TorrentBase64 = "not base64!"; },
       {"torrent_base64: illegal base64 data"}},
      {"an exchange file outside testdata",
       [](const base::Context& ctx, web::Client& c, const EngineJob&, const EngineHooks&) -> base::Result<EngineResult> {
         auto r = Send(ctx, c, "GET", kBase + "/key");
         if (!r) return base::Fail(r.error());
         // The site must answer with status 500 and without the file's text; anything else becomes
         // a run error and so a failure of the row.
         if (r->status != 500 || r->body.find("secret") != std::string::npos) {
           return base::Fail(base::New("served " + std::to_string(r->status) + " " + r->body));
         }
         return EngineResult{.Remote = "r"};
       },
       [](EngineCase& c) { c.Exchanges = {{.Match = "GET /key", .File = "../../outside/key"}}; }, {}},
  };
  for (const auto& tc : cases) {
    // A new fixture for each row, so that f.engine is null unless this row's own run built an
    // engine.
    Fixture f;
    Plugin p = f.load();
    ASSERT_TRUE(p.Manifest);
    EngineCase c{.Name = tc.name, .Engine = "dl"};
    tc.change(c);
    Result r = p.RunEngineCase(base::Background(), c, f.options(tc.start));
    EXPECT_EQ(r.Failures, tc.failures) << tc.name;
    EXPECT_EQ(r.Status, tc.failures.empty() ? "pass" : "fail") << tc.name;
    // This also covers the rows that return early, such as an unknown action, because the host is
    // loaded before the action is looked at.
    if (f.engine) {
      EXPECT_TRUE(f.engine->closed) << tc.name;
    }
  }
}

// Checks how the fields of a case arrive in the EngineJob, which addresses the engine's client may
// reach, and how an action is run and judged.
TEST(EngineCases, TheJobAndTheActions) {
  Fixture f;
  Plugin p = f.load();
  ASSERT_TRUE(p.Manifest);
  EngineJob seen;
  std::string action;
  Body keep = [&](const base::Context&, web::Client&, const EngineJob& job, const EngineHooks&) -> base::Result<EngineResult> {
    // Each run with keep overwrites seen, so the checks after a run speak of that run.
    seen = job;
    return EngineResult{.Path = "/tmp/x"};
  };
  // The torrent text is twelve characters without padding and decodes to the nine bytes
  // "d4:infoee". No URL is given, so the placeholder is expected.
  EngineCase c{.Name = "job", .Engine = "dl", .Settings = {{"server", "10.0.0.7:9091"}},
               .Job = {.Filename = "a.iso", .Protocol = "bt", .TorrentBase64 = "ZDQ6aW5mb2Vl", .State = R"({"id":3})",
                       .DeleteFiles = true, .Size = 42, .Headers = {{"Referer", "https://dl.example.com/"}}}};
  Result r = p.RunEngineCase(base::Background(), c, f.options(keep));
  EXPECT_EQ(r.Failures, std::vector<std::string>{});
  EXPECT_EQ(seen.URL, kPlaceholderURL);
  EXPECT_EQ(seen.Filename, "a.iso");
  EXPECT_EQ(seen.Protocol, "bt");
  EXPECT_EQ(seen.Torrent, "d4:infoee");
  EXPECT_EQ(seen.State, R"({"id":3})");
  EXPECT_TRUE(seen.DeleteFiles);
  EXPECT_EQ(seen.Size, 42);
  EXPECT_EQ(seen.Settings.at("server"), "10.0.0.7:9091");
  EXPECT_EQ(seen.Dir, fs::temp_directory_path().string());
  // RunEngineCase fills in neither Options nor Limit, so both must still have their defaults.
  EXPECT_TRUE(seen.Options.empty());
  EXPECT_EQ(seen.Limit, 0);

  // The address rule: the address typed in the setting that networkFrom names, unless denied.
  ASSERT_TRUE(f.load_seen.AllowAddress);
  EXPECT_TRUE(f.load_seen.AllowAddress("10.0.0.7", 9091));
  // The port is the same and only the host differs from the typed address, so the whole address
  // has to match.
  EXPECT_FALSE(f.load_seen.AllowAddress("10.0.0.8", 9091));
  EXPECT_TRUE(f.load_seen.Allow("dl.example.com"));
  EXPECT_FALSE(f.load_seen.Allow("other.example.com"));
  Options deny = f.options(keep);
  // Denying comes before the permissions, so the address that passed above is now refused. The
  // check reads load_seen from this second run.
  deny.DenyAddresses = true;
  (void)p.RunEngineCase(base::Background(), c, deny);
  EXPECT_FALSE(f.load_seen.AllowAddress("10.0.0.7", 9091));

  // "remove" runs the action with the job when the script declares it.
  Body act = [&](const base::Context&, web::Client&, const EngineJob& job, const EngineHooks&) -> base::Result<EngineResult> {
    action = job.DeleteFiles ? "remove with files" : "remove";
    return EngineResult{};
  };
  c.Action = "remove";
  // An empty wanted remote is not compared, so the action passes without giving one.
  c.WantRemote = "";
  // The name must be "dl/remove", engine and action joined, or the case would fail with "the
  // engine has no remove".
  r = p.RunEngineCase(base::Background(), c, f.options(keep, act, {"dl/remove"}));
  EXPECT_EQ(r.Failures, std::vector<std::string>{});
  EXPECT_EQ(action, "remove with files");
  c.WantRemote = "r";
  r = p.RunEngineCase(base::Background(), c, f.options(keep, act, {"dl/remove"}));
  EXPECT_EQ(r.Failures, std::vector<std::string>{R"(remote "", want "r")"}) << "an action gives no remote ID";

  // A state that the case gives as a JSON value of any shape.
  c = EngineCase{.Name = "state", .Engine = "dl", .Job = {.State = "[1, {\"a\": 2}]"}};
  r = p.RunEngineCase(base::Background(), c, f.options(keep));
  EXPECT_EQ(seen.State, R"([1,{"a":2}])");

  // By default the engines are the script's: this main module defines none, so the load fails
  // and that one failure ends the case.
  r = p.RunEngineCase(base::Background(), c, Options{});
  // Only the number of failures is checked, not the text that the script host gives.
  EXPECT_EQ(r.Failures.size(), 1u) << ::testing::PrintToString(r.Failures);
}

// An engine that never ends by itself is stopped when 30 s pass on the injected clock, and
// the case is judged on the error it then gives.
TEST(EngineCases, AnEngineRunningPast30sIsStopped) {
  Fixture f;
  Plugin p = f.load();
  ASSERT_TRUE(p.Manifest);
  wendloft::testing::FakeClock clock;
  // Tells the test that the engine is running. The time limit is set before the engine starts, so
  // from then on it counts from the clock's first reading; advancing sooner could move the clock
  // before the limit exists.
  std::promise<void> started;
  Body wait = [&](const base::Context& ctx, web::Client&, const EngineJob&, const EngineHooks&) -> base::Result<EngineResult> {
    // A promise can be set only once, so this function serves a single run.
    started.set_value();
    // Blocks until the context ends, which here takes the limit passing on the fake clock.
    ctx.Done().Wait();
    return base::Fail(model::Errorf("ext.timeout", {}, ctx.Err()));
  };
  Options opt = f.options(wait);
  opt.Clock = &clock;
  EngineCase c{.Name = "slow", .Engine = "dl", .Error = "ext.timeout"};
  // Run on another thread, as RunEngineCase returns only when the engine does and the clock has to
  // be moved meanwhile.
  auto run = std::async(std::launch::async, [&] { return p.RunEngineCase(base::Background(), c, opt); });
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  clock.Advance(std::chrono::seconds(29));
  // Waits 50 ms of real time to show that 29 s on the fake clock do not stop the run.
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "still running before 30 s";
  // 29 s and 1 s make exactly 30 s, so reaching the limit is enough to end the run.
  clock.Advance(std::chrono::seconds(1));
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  Result r = run.get();
  // The engine's error has the wanted code, so being stopped is a pass for this case.
  EXPECT_EQ(r.Failures, std::vector<std::string>{});
}

// The same path with nothing replaced: the plugin is loaded from disk, its cases are decoded from
// cases.json and kScript runs on the default script engines.
TEST(ScriptEngines, CasesOverTheScriptHost) {
  wendloft::testing::TempDir dir;
  dir.WriteFile("manifest.json", R"({"id": "acme.remote", "name": "Remote", "version": "0.2.0", "kind": "script",
    "main": "main.js", "author": "Acme",
    "handlers": [{"id": "page", "name": "Page", "specificity": "site", "match": {"domains": ["dl.example.com"]}}],
    "engines": [{"id": "dl", "protocols": ["ext:acme.remote/dl"]}, {"id": "slow", "protocols": ["ext:acme.remote/slow"]}],
    "permissions": {"network": ["dl.example.com"]}})");
  dir.WriteFile("main.js", kScript);
  dir.WriteFile("testdata/added.json", R"({"id": "job-9"})");
  // In the first case the polls answer 5 of 10 and then 10 of 10, so the script loops once more
  // and stops. Both polls have the same request line, which is why want_requests lists it once.
  // The state {"from": 3} reaches the script as text, and it parses that before sending it on.
  dir.WriteFile("testdata/cases.json", R"({"engine_cases": [
    {"name": "added and polled", "engine": "dl", "job": {"url": "https://dl.example.com/f.iso", "state": {"from": 3}},
     "exchanges": [
       {"match": "POST /api/add", "body_contains": ["https://dl.example.com/f.iso", "{\"from\":3}"],
        "header_contains": {"Content-Type": "json"}, "file": "added.json"},
       {"match": "GET /api/status?id=job-9", "times": 1, "body_json": {"done": 5, "size": 10}},
       {"match": "GET /api/status?id=job-9", "body_json": {"done": 10, "size": 10}}],
     "want_requests": ["POST /api/add", "GET /api/status?id=job-9"],
     "want_remote": "job-9",
     "want_state": {"seen": [1, 2.0], "step": "added", "id": "job-9"},
     "want_progress": {"downloaded": 10, "size": 10}},
    {"name": "the second poll is stray", "engine": "dl",
     "exchanges": [{"match": "POST /api/add", "body_json": {"id": "x"}},
                   {"match": "GET /api/status", "times": 1, "body_json": {"done": 1, "size": 10}}],
     "error": "ext.failed"},
    {"name": "a refused add", "engine": "dl",
     "exchanges": [{"match": "POST /api/add", "status": 503}, {"match": "GET /never"}],
     "error": "ext.failed", "error_detail": "add answered 503"},
    {"name": "pause", "engine": "dl", "action": "pause"}]})");
  auto p = Load(dir.Path().string(), false);
  ASSERT_TRUE(p) << p.error().Text();
  auto results = p->RunAll(base::Background(), Options{});
  std::vector<std::string> got;
  for (const auto& r : results) got.push_back(r.Name + ": " + r.Status + " " + ::testing::PrintToString(r.Failures));
  // One coverage result and four engine cases make five, so the cases stand at results[1] to
  // results[4] in file order.
  ASSERT_EQ(results.size(), 5u) << ::testing::PrintToString(got);  // the handler's coverage first
  EXPECT_EQ(results[1].Failures, std::vector<std::string>{}) << got[1];
  EXPECT_EQ(results[1].Handler, "dl");
  // The "engine: " prefix is not in the case file; it is added on the way to the result.
  EXPECT_EQ(results[1].Name, "engine: added and polled");
  ASSERT_EQ(results[2].Failures.size(), 1u) << got[2];
  // The first poll answers 1 of 10 and uses up its exchange, so the second is a stray. The wanted
  // ext.failed does come, which leaves the stray as the only failure.
  EXPECT_EQ(results[2].Failures[0], "the plugin asked GET /api/status?id=x , which no exchange answers") << got[2];
  // "GET /never" goes unasked without a failure, because this case wants an error.
  EXPECT_EQ(results[3].Failures, std::vector<std::string>{}) << got[3];
  // The script gives "dl" a start function only, so the pause is refused before anything runs.
  EXPECT_EQ(results[4].Failures, std::vector<std::string>{"the engine has no pause"}) << got[4];

  // An engine that never ends is stopped once 30 s pass on the injected clock.
  wendloft::testing::FakeClock clock;
  Options opt{.Clock = &clock};
  // This engine waits on a promise that never settles, so nothing but the time limit can end it.
  // The case wants no error, so being stopped is a failure here.
  EngineCase slow{.Name = "slow", .Engine = "slow"};
  auto run = std::async(std::launch::async, [&] { return p->RunEngineCase(base::Background(), slow, opt); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Nothing signals when the limit has been set, and an advance made before that does not count
  // towards it. The clock is therefore moved again and again; one step of 31 s after that point
  // passes the 30 s limit.
  while (run.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    clock.Advance(std::chrono::seconds(31));
  }
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  Result r = run.get();
  EXPECT_EQ(r.Status, "fail");
  // The single failure is the error of the stopped run, since the case has no exchanges and a run
  // error ends the judging.
  ASSERT_EQ(r.Failures.size(), 1u) << ::testing::PrintToString(r.Failures);
}

}  // namespace
}  // namespace wendloft::exttest
