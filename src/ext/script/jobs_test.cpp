/*
 * Runs engine jobs end to end through a small JavaScript plugin held in a string, and checks
 * reportFigure directly. Job picks the script step through the "do" option, Load builds the
 * Extractor, and Recorder supplies hooks that keep what they receive. What happened inside the
 * script comes back as the path or remote given to ctx.done, so several steps put caught error
 * messages into remote for the C++ side to compare. Failed runs are compared as text made by
 * CodeAndDetail.
 */
#include "ext/script/jobs.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>

#include "ext/script/extractor.h"
#include "ext/script/transport.h"
#include "model/codes.h"
#include "model/error.h"

// The script engine itself is started by the environment of extractor_test.cpp, which is
// linked into the same test program.

namespace wendloft::script {
namespace {

// An engine "e" (and "bare", which has no actions) whose start runs the job's "do" option.
constexpr std::string_view kEngines = R"js(
const steps = {
  async progress(job, ctx) {
    ctx.progress({ downloaded: 10 });
    ctx.progress({ size: 100 });
    let refused = "";
    try { ctx.progress({ downloaded: -1, size: 5 }); } catch (e) { refused = e.message; }
    try { ctx.progress({ downloaded: 4611686018427388928 }); } catch (e) { refused += "|" + e.message; }
    ctx.progress({ speed: 12.9 });
    ctx.done({ remote: refused });
  },
  async checkpoint(job, ctx) {
    ctx.checkpoint("a".repeat(Number(job.options.n[0]) - 2));  // the JSON text has its quotes
    ctx.done({ path: "x" });
  },
  async bigcheckpoint(job, ctx) {
    try { ctx.checkpoint("a".repeat(65536)); } catch (e) {}
    ctx.done({ path: "caught" });
  },
  async doneTwice(job, ctx) {
    ctx.done({ path: "first.bin" });
    ctx.done({ remote: "nas:/videos" });
  },
  async remote(job, ctx) {
    let msg = "ok";
    try { ctx.done({ remote: "r".repeat(Number(job.options.n[0])) }); } catch (e) { msg = e.message; }
    if (msg !== "ok") ctx.done({ remote: msg });
  },
  async reserve(job, ctx) {
    const out = [ctx.reserveName("  sub/video.mp4  ")];
    for (const bad of ["   ", "\\", "."]) {
      try { ctx.reserveName(bad); out.push("accepted " + bad); } catch (e) { out.push(e.message); }
    }
    ctx.done({ remote: out.join("|") });
  },
  async nothing() {},
  async returned() { return { path: "made.bin" }; },
  async echo(job, ctx) { ctx.done({ remote: JSON.stringify({ job, settings: ctx.settings }) }); },
  async spin(job, ctx) {
    ctx.progress({ downloaded: 1 });
    await new Promise(() => { setInterval(() => {}, 1); });
  },
};
export default defineExtractor({
  handlers: {
    get: async (input, ctx) => {
      await new Promise((resolve) => {
        let n = 0;
        const t = setInterval(() => { if (++n === 60) { clearInterval(t); resolve(); } }, 1);
      });
      let msg = "";
      // The entry module gives resolves no ctx.progress; the host function itself refuses too.
      try { globalThis.__wendloft.engineProgress({ downloaded: 1 }); } catch (e) { msg = e.message; }
      return [{ url: "https://site.test/" + encodeURIComponent(msg) }];
    },
  },
  engines: {
    e: {
      async start(job, ctx) { return steps[job.options.do[0]](job, ctx); },
      async pause(job, ctx) { ctx.done({ remote: "ignored" }); },
      async remove(job, ctx) { if (!job.deleteFiles) throw new Error("deleteFiles is missing"); },
    },
    bare: { async start(job, ctx) { ctx.done({ path: "p" }); } },
  },
});
)js";

// Builds the plugin with a manifest that matches the script: handler "get", engines "e" and
// "bare", and the text setting "quality" that the echo test reads back. A failed load is reported
// here and gives null, so each test asserts the pointer before using it.
std::shared_ptr<Extractor> Load(Limits lim = {}) {
  LoadOptions o;
  o.Manifest.ID = "test.engines";
  o.Manifest.Kind = "script";
  o.Manifest.Main = "main.js";
  o.Manifest.Handlers.push_back(manifest::Handler{.ID = "get"});
  o.Manifest.Settings.push_back(manifest::Setting{.Key = "quality", .Type = "text"});
  for (const char* id : {"e", "bare"}) {
    manifest::Engine en;
    en.ID = id;
    en.Protocols = {std::string("ext:test.engines/") + id};
    o.Manifest.Engines.push_back(std::move(en));
  }
  o.Source = std::string(kEngines);
  o.Limits = lim;
  auto x = Extractor::Load(tracedClient(web::DefaultClient()), std::move(o));
  EXPECT_TRUE(x) << (x ? "" : x.error().Text());
  return x ? *x : nullptr;
}

// Option values are lists, which is why the script reads do[0] and n[0]. The number travels as
// text, and steps that need it convert it with Number.
EngineJob Job(std::string_view step, std::string n = "0") {
  return EngineJob{.URL = "https://site.test/v", .Dir = "/downloads/job", .Options = {{"do", {std::string(step)}}, {"n", {n}}}};
}

std::string CodeAndDetail(const base::Error& err) {
  auto e = model::ErrorOf(err);
  if (!e) return err ? "plain: " + err.Text() : "ok";
  std::string s = e->Code;
  for (const auto& [k, v] : e->Params) s += " " + k + "=" + v.Text();
  return s;
}

// The hooks capture this, so a Recorder must outlive the job it is passed to. They run on the
// script's thread, hence the mutex around the lists.
struct Recorder {
  std::mutex mu;
  std::vector<EngineProgress> reports;
  std::vector<std::string> states;
  std::vector<std::pair<std::string, std::string>> reserved;

  EngineHooks Hooks() {
    return EngineHooks{
        .Progress =
            [this](const EngineProgress& p) {
              std::lock_guard lock(mu);
              reports.push_back(p);
            },
        .Checkpoint =
            [this](std::string_view s) {
              std::lock_guard lock(mu);
              states.emplace_back(s);
            },
        .Reserve = [this](const std::string& dir, const std::string& name) -> base::Result<std::string> {
          std::lock_guard lock(mu);
          reserved.emplace_back(dir, name);
          // Answers with a full path, "/downloads/job/video (1).mp4" for "video.mp4", so the test
          // can see that the script gets the bare name.
          return dir + "/" + name.substr(0, name.find('.')) + " (1).mp4";
        }};
  }
};

TEST(EngineJobs, ProgressReportsKeepWhatTheyLeaveOut) {
  auto x = Load();
  ASSERT_TRUE(x);
  Recorder rec;
  auto r = x->RunEngineJob(base::Background(), "e", Job("progress"), rec.Hooks());
  ASSERT_TRUE(r) << r.error().Text();
  // Both refusals are caught in the script and joined with a bar. The second figure is 2^62 +
  // 1024, the next double above the limit, so it is the smallest excess a JavaScript number can
  // express.
  EXPECT_EQ(r->Remote,
            "ctx.progress: downloaded must be a size in bytes|ctx.progress: downloaded must be a size in bytes");
  // The step reports five times; the two refused reports never reach the hook.
  ASSERT_EQ(rec.reports.size(), 3u) << "a refused report is not stored";
  struct {
    std::int64_t downloaded, size, speed;
    std::string path;
  } want[] = {{10, -1, 0, ""}, {10, 100, 0, ""}, {10, 100, 12, ""}};
  // The last row shows that a refusal drops the whole report: downloaded stays 10 and size stays
  // 100, although the refused report also carried a valid size of 5. The speed of 12.9 arrives as
  // 12.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rec.reports[i].Downloaded, want[i].downloaded) << i;
    EXPECT_EQ(rec.reports[i].Size, want[i].size) << i;
    EXPECT_EQ(rec.reports[i].Speed, want[i].speed) << i;
    EXPECT_EQ(rec.reports[i].Path, want[i].path) << i;
  }
}

TEST(EngineJobs, ReportFigures) {
  struct {
    base::Json v;
    std::optional<std::int64_t> want;
  } cases[] = {
      {base::Json(0), 0},
      {base::Json(kMaxReportFigure), kMaxReportFigure},
      {base::Json(kMaxReportFigure + 1), std::nullopt},
      {base::Json(-1), std::nullopt},
      {base::Json(9.99), 9},
      {base::Json("1e3"), 1000},
      {base::Json("-0.5"), std::nullopt},
      {base::Json("12x"), std::nullopt},
      {base::Json(""), std::nullopt},
      {base::Json(true), std::nullopt},
      {base::Json(std::numeric_limits<double>::infinity()), std::nullopt},
  };
  // The cases sit at the edges: the limit itself passes and one more fails, which needs an exact
  // integer comparison. 9.99 is cut to 9, not rounded, and a boolean is not taken as a number.
  for (const auto& c : cases) EXPECT_EQ(reportFigure(c.v), c.want) << c.v.dump();
}

TEST(EngineJobs, CheckpointsDoneAndNames) {
  auto x = Load();
  ASSERT_TRUE(x);
  struct {
    std::string step, n;
    std::string want;  // the result: path|remote, or the error
    // How many checkpoints must reach the hook; rows that leave it out expect none.
    std::size_t states = 0;
  } cases[] = {
      {"checkpoint", "65536", "x|", 1},
      {"checkpoint", "65537", "ext.limit Limit=size"},
      {"bigcheckpoint", "0", "ext.limit Limit=size"},
      {"doneTwice", "0", "|nas:/videos"},
      {"remote", "2048", "|" + std::string(2048, 'r')},
      {"remote", "2049", "|ctx.done: remote is too long"},
      {"returned", "0", "made.bin|"},
      {"nothing", "0",
       "ext.failed Detail=the engine ended without telling what it made: call ctx.done({ path }), or "
       "ctx.done({ remote }) if it is on another machine"},
      {"reserve", "0", "|video (1).mp4|ctx.reserveName: not a file name|ctx.reserveName: not a file name|"
                       "ctx.reserveName: not a file name"},
  };
  // The length limits are tried on both sides. For the checkpoint step, n = 65536 repeats the
  // letter 65534 times and the two JSON quotes fill the rest. The bigcheckpoint step catches its
  // error and calls ctx.done, yet the job must still fail. The remote step at 2049 catches a plain
  // error instead, so its second ctx.done counts.
  for (const auto& c : cases) {
    Recorder rec;
    auto r = x->RunEngineJob(base::Background(), "e", Job(c.step, c.n), rec.Hooks());
    EXPECT_EQ(r ? r->Path + "|" + r->Remote : CodeAndDetail(r.error()), c.want) << c.step << " " << c.n;
    EXPECT_EQ(rec.states.size(), c.states) << c.step << " " << c.n;
    if (c.states == 1 && !rec.states.empty()) {
      EXPECT_EQ(rec.states[0].size(), 65536u);
    }
    if (c.step == "reserve") {
      // One entry proves two things: the name arrives trimmed and without its folder, and the
      // three bad names are turned away before the hook is called.
      EXPECT_EQ(rec.reserved, (std::vector<std::pair<std::string, std::string>>{{"/downloads/job", "video.mp4"}}));
    }
  }
  // Without a Reserve hook the first ctx.reserveName throws outside the script's try block and
  // ends the run. The message is searched for because the detail may hold more text around it.
  auto noHooks = x->RunEngineJob(base::Background(), "e", Job("reserve"), {});
  ASSERT_FALSE(noHooks) << "the first reservation is not caught";
  EXPECT_NE(CodeAndDetail(noHooks.error()).find("ctx.reserveName: this node cannot reserve names"), std::string::npos)
      << CodeAndDetail(noHooks.error());
}

// Each of these jobs is refused before the script runs. The step "nothing" would fail as well, but
// with the message about ctx.done, so the expected texts tell the two apart.
TEST(EngineJobs, JobsTheEngineCannotRun) {
  auto x = Load();
  ASSERT_TRUE(x);
  EngineJob blank = Job("nothing");
  // Two spaces, to check that the address is trimmed before the test for emptiness.
  blank.URL = "  ";
  EngineJob noDir = Job("nothing");
  noDir.Dir.clear();
  struct {
    std::string engine;
    EngineJob job;
    std::string want;
  } cases[] = {
      {"none", Job("nothing"), "ext.failed Detail=the plugin has no engine \"none\""},
      {"e", blank, "input.empty"},
      {"e", noDir, "ext.failed Detail=the engine has no folder to save in"},
  };
  for (const auto& c : cases) {
    auto r = x->RunEngineJob(base::Background(), c.engine, c.job, {});
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(CodeAndDetail(r.error()), c.want);
  }
  // The doneTwice step ends with a remote place and no path, which RunEngineJob accepts and
  // RunEngine must refuse.
  auto onlyRemote = x->RunEngine(base::Background(), "e", Job("doneTwice"), {});
  ASSERT_FALSE(onlyRemote);
  EXPECT_EQ(CodeAndDetail(onlyRemote.error()),
            "ext.failed Detail=the engine ended without telling the file it made: call ctx.done({ path })");
  // The engine "bare" never looks at the options, so the step name "x" does not matter.
  auto path = x->RunEngine(base::Background(), "bare", Job("x"), {});
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(*path, "p");
}

// The echo step sends the job and settings back as JSON in remote, so the whole text has to stay
// within the 2048 bytes ctx.done allows. Keep that in mind when adding fields.
TEST(EngineJobs, TheJobAsTheScriptSeesIt) {
  auto x = Load();
  ASSERT_TRUE(x);
  EngineJob job = Job("echo");
  job.Filename = "a.mp4";
  job.State = R"({"at":5})";
  job.Headers = {{"Referer", "https://site.test/"}};
  job.Meta = {{"title", "A"}};
  job.Limit = 1000;
  job.Protocol = "bt";
  // The length is given because the bytes include a zero, where a plain C string would end: 8
  // letters and digits plus 2 raw bytes make 10, which become 16 base64 characters.
  job.Torrent = std::string("d4:infoe\x00\xff", 10);
  job.Settings = {{"quality", "high"}};
  auto r = x->RunEngineJob(base::Background(), "e", job, {});
  ASSERT_TRUE(r) << r.error().Text();
  auto got = nlohmann::json::parse(r->Remote);
  const auto& j = got["job"];
  EXPECT_EQ(j["url"], "https://site.test/v");
  EXPECT_EQ(j["dir"], "/downloads/job");
  EXPECT_EQ(j["limit"], 1000);
  EXPECT_EQ(j["filename"], "a.mp4");
  // The job carried the text {"at":5}; the script must see an object, not a string.
  EXPECT_EQ(j["state"]["at"], 5) << "the state reaches the script as the value it stored";
  EXPECT_EQ(j["protocol"], "bt");
  EXPECT_EQ(j["torrent"], "ZDQ6aW5mb2UA/w==");
  EXPECT_EQ(j["headers"]["Referer"], "https://site.test/");
  EXPECT_EQ(j["meta"]["title"], "A");
  EXPECT_EQ(j["options"]["do"][0], "echo");
  EXPECT_FALSE(j.contains("size")) << "an open size is left out";
  EXPECT_FALSE(j.contains("deleteFiles"));
  EXPECT_EQ(got["settings"]["quality"], "high");
}

TEST(EngineJobs, Actions) {
  auto x = Load();
  ASSERT_TRUE(x);
  EXPECT_TRUE(x->HasEngineAction("e", "pause"));
  EXPECT_TRUE(x->HasEngineAction("e", "remove"));
  EXPECT_FALSE(x->HasEngineAction("bare", "pause"));
  // RunEngineAction returns an error object, so false means success, here for an engine without
  // that action.
  EXPECT_FALSE(x->RunEngineAction(base::Background(), "bare", "pause", Job("x"), {})) << "no such action: none";
  // The pause action calls ctx.done, and its result must not turn into an error or be needed.
  EXPECT_FALSE(x->RunEngineAction(base::Background(), "e", "pause", Job("x"), {}));
  EngineJob remove = Job("x");
  // The script throws when deleteFiles is absent, which shows that a false flag is left out of the
  // job. The first ten characters are exactly the code "ext.failed", so the thrown message is not
  // compared.
  EXPECT_EQ(CodeAndDetail(x->RunEngineAction(base::Background(), "e", "remove", remove, {})).substr(0, 10), "ext.failed");
  remove.DeleteFiles = true;
  EXPECT_FALSE(x->RunEngineAction(base::Background(), "e", "remove", remove, {}));
  // Compared as sets, so the test does not depend on the order of the ids.
  auto ids = x->Engines();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"bare", "e"}));
}

// A small budget so the test runs in milliseconds: a 1-ms timer empties it in an engine,
// while a resolve spends nothing.
TEST(EngineJobs, TimersSpendTheCallbackBudgetOnlyInEngines) {
  // With one token a second, the few milliseconds the spin step needs for 20 callbacks refill next
  // to nothing, so the burst alone decides when the job ends.
  auto x = Load(Limits{.CallbackRate = 1, .CallbackBurst = 20});
  ASSERT_TRUE(x);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(120));  // a bound, not a figure
  auto r = x->RunEngineJob(ctx, "e", Job("spin"), {});
  cancel();
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeAndDetail(r.error()), "ext.limit Limit=callbacks");

  // The handler waits for 60 timer callbacks, three times the burst, under the same limits and
  // must still succeed.
  auto items = x->Resolve(base::Background(), "get", Input{.URL = "https://site.test/v"});
  ASSERT_TRUE(items) << items.error().Text();
  ASSERT_EQ(items->size(), 1u);
  // The address carries the message the script caught, with its spaces encoded. It shows that
  // engineProgress itself refuses a call made outside an engine job.
  EXPECT_EQ((*items)[0].Resource.URL, "https://site.test/ctx.progress%20is%20for%20a%20download%20engine");
}

TEST(EngineJobs, CancelledJobsEndWithTheCallersCause) {
  // A budget this large keeps the callback limit from ending the job first, which would hide the
  // cause under test.
  auto x = Load(Limits{.CallbackRate = 1000000, .CallbackBurst = 1000000});
  ASSERT_TRUE(x);
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  const base::Error paused = base::New("test: paused");
  // Cancels the caller's context from inside the first progress report. The spin step waits on a
  // promise that never resolves, so the job can end just by being stopped from outside.
  EngineHooks hooks{.Progress = [c = cancel, paused](const EngineProgress&) { c(paused); }};
  auto r = x->RunEngineJob(ctx, "e", Job("spin"), hooks);
  ASSERT_FALSE(r);
  // The caller must find its own cause in the error, so that it can tell a pause from a failure.
  EXPECT_TRUE(base::Is(r.error(), paused)) << r.error().Text();
}

}  // namespace
}  // namespace wendloft::script
