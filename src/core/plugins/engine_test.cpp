// Plugin engines through a real manager over a real store: script plugins written here run
// their jobs on the loopback test server and in folders the test makes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/format.h"
#include "core/plugins/manager.h"
#include "core/plugins/manager_internal.h"
#include "core/scheduler/scheduler.h"
#include "ext/pkg/test_support.h"
#include "ext/script/extractor.h"
#include "model/error.h"
#include "testing/fake_clock.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace wendloft::plugins {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Flattens an error into one line the tests compare whole: a model error gives its code and then "
// key=value" for its parameters, as in "ext.engine_off Plugin=acme.eng". Another error gives
// "plain: " and its text, and no error gives "ok".
std::string CodeAndDetail(const base::Error& err) {
  auto e = model::ErrorOf(err);
  if (!e) return err ? "plain: " + err.Text() : "ok";
  std::string s = e->Code;
  for (const auto& [k, v] : e->Params) s += " " + k + "=" + v.Text();
  return s;
}

// A format string: Install puts the version in at "%s", so a literal percent sign added here would
// have to be doubled. "local" answers to two protocols, "far" is remote, and "quiet" accepts
// nothing, which the listing test relies on.
constexpr std::string_view kManifest = R"({"id": "acme.eng", "name": "Engines", "version": "%s", "kind": "script",
 "main": "main.js", "author": "Acme Ltd",
 "handlers": [{"id": "video", "name": "Video", "specificity": "site", "match": {"domains": ["site.test"]}}],
 "engines": [{"id": "local", "protocols": ["ext:acme.eng/local", "ext:acme.eng/local-b"], "accepts": ["http"]},
             {"id": "far", "protocols": ["ext:acme.eng/far"], "accepts": ["magnet"], "remote": true},
             {"id": "quiet", "protocols": ["ext:acme.eng/quiet"]}],
 "permissions": {"network": ["site.test"], "cookies": ["site.test"]}})";

// Each job runs the step its option "do" names.
constexpr std::string_view kMain = R"js(
const opt = (job, k) => (job.options[k] || [""])[0];
const steps = {
  // Waits at the server's gate, reports, then waits until cancelled.
  async wait(job, ctx) {
    await (await fetch(job.url + "/gate")).text();
    ctx.progress({ downloaded: 10 });
    ctx.progress({ size: 100, path: opt(job, "report") });
    ctx.checkpoint({ at: 10 });
    await (await fetch(job.url + "/started")).text();
    await new Promise(() => { setInterval(() => {}, 1000); });
  },
  // The server pauses the job while it answers; the engine then ends as if it had finished.
  async race(job, ctx) {
    await (await fetch(job.url + "/race")).text();
    ctx.done({ path: opt(job, "path") });
  },
  async name(job, ctx) {
    const body = await (await fetch(job.url + "/data")).text();
    ctx.progress({ downloaded: body.length });
    ctx.done({ path: opt(job, "path") });
  },
  async reserve(job, ctx) { ctx.done({ remote: ctx.reserveName("video.mp4") }); },
  async echo(job, ctx) {
    ctx.done({ remote: JSON.stringify({ protocol: job.protocol || "", limit: job.limit,
                                        torrent: (job.torrent || "").length }) });
  },
  async spin(job, ctx) { await new Promise(() => { setInterval(() => {}, 1); }); },
};
export default defineExtractor({
  handlers: {
    video: async (input, ctx) => {
      ctx.log.info("asking", input.url);
      const body = await (await fetch(input.url + "/data")).text();
      return [{ url: "https://site.test/" + body }];
    },
  },
  engines: {
    local: {
      async start(job, ctx) { return steps[opt(job, "do")](job, ctx); },
      async pause(job, ctx) {
        await (await fetch(job.url + "/paused?state=" + encodeURIComponent(JSON.stringify(job.state)))).text();
        if (opt(job, "hang") === "yes") await new Promise(() => { setInterval(() => {}, 1000); });
      },
    },
    far: {
      async start(job, ctx) {
        ctx.progress({ size: 50 });
        ctx.done({ remote: "nas:/" + opt(job, "name") });
      },
      async remove(job, ctx) { await (await fetch(job.url + "/removed?delete=" + job.deleteFiles)).text(); },
    },
    quiet: { async start(job, ctx) { ctx.done({ remote: "x" }); } },
  },
});
)js";

// The browser's cookies: one sign-in cookie of site.test.
class browserSource final : public cookiegrant::Source {
 public:
  // Matches the host exactly, so a subdomain of site.test gets no cookie.
  std::vector<model::Cookie> Cookies(std::string_view host) const override {
    if (host != "site.test") return {};
    return {model::Cookie{.Name = "sid", .Value = "browser", .Domain = "site.test", .Path = "/"}};
  }
  std::string Name() const override { return "browser:default"; }
};

// A one-shot door: the server's handler waits at it until the test opens it.
struct Door {
  // Guards both flags. The server's thread and the test's thread meet here.
  std::mutex mu;
  std::condition_variable cv;
  // "reached" stays set once a handler has come by, so a second wait for the same door needs Reset
  // first.
  bool reached = false, open = false;
  // Marks the door as reached before it waits, so AwaitReached can return while the handler is
  // still held. After 120 seconds it lets the handler go anyway, so a failed test does not hang on
  // it.
  void Pass() {
    std::unique_lock lock(mu);
    reached = true;
    cv.notify_all();
    cv.wait_for(lock, 120s, [&] { return open; });
  }
  // False means that no handler came within 120 seconds. Tests assert on the result, because what
  // they check next holds only once the script has got this far.
  bool AwaitReached() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 120s, [&] { return reached; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  void Close() {
    std::lock_guard lock(mu);
    open = false;
  }
  // Forgets an earlier visit, so that AwaitReached waits for the next one. Close leaves "reached"
  // as it was.
  void Reset(bool opened) {
    std::lock_guard lock(mu);
    reached = false;
    open = opened;
  }
};

// The cancel of the job the server pauses while it answers.
struct Pauser {
  std::mutex mu;
  base::CancelFunc cancel;
  // Must run before the job starts: the /v/race handler calls the stored function without checking
  // that there is one.
  void Set(base::CancelFunc c) {
    std::lock_guard lock(mu);
    cancel = std::move(c);
  }
  void Pause() {
    std::lock_guard lock(mu);
    cancel(scheduler::errPaused);
  }
};

// Fixture that joins a loopback server, a signed script plugin and a real manager. SetUp starts
// the server and installs the plugin, then each test calls OpenManager itself, so it can choose
// the script limits. Jobs run script steps that fetch from the server, and the doors hold those
// fetches, which lets a test look at a job at a known point without sleeping.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The paths start with /v because the job's URL ends in it and the script appends "/gate",
    // "/started" and so on.
    server.Handle("/v/gate", [this](const testing::Request&) {
      gate.Pass();
      return testing::Reply{.body = "in"};
    });
    server.Handle("/v/started", [this](const testing::Request&) {
      started.Pass();
      return testing::Reply{.body = "ok"};
    });
    // Cancels the job before it replies, so the cancel has happened by the time the script sees
    // the answer and calls done.
    server.Handle("/v/race", [this](const testing::Request&) {
      pauser.Pause();
      return testing::Reply{.body = "ok"};
    });
    // Ten bytes. The name step reports this length as downloaded, and the video handler puts the
    // text into the URL it returns.
    server.Handle("/v/data", [](const testing::Request&) { return testing::Reply{.body = "0123456789"}; });
    server.Handle("/v/paused", [this](const testing::Request&) {
      pausing.Pass();
      return testing::Reply{.body = "ok"};
    });
    server.Handle("/v/removed", [](const testing::Request&) { return testing::Reply{.body = "ok"}; });
    ASSERT_FALSE(server.Start());
    // The port is known only once the server has started. The script sees the name site.test, the
    // one host its manifest asks for.
    url = base::Sprintf("http://site.test:%d/v", server.Port());
    pausing.Open();  // tests that hold the pause action close it again
    Install("1.0.0");
  }

  // Builds, signs and installs the plugin at the given version. Without a store it opens one of
  // its own and drops it on return, before OpenManager opens the same directory. With a manager
  // running, pass the manager's own store. An ASSERT in here ends this helper and not the test
  // that called it.
  void Install(std::string_view version, installed::Store* into = nullptr) {
    std::unique_ptr<installed::Store> own;
    if (!into) {
      auto s = installed::Open(dir, {.AppVersion = "1.0.0"});
      ASSERT_TRUE(s) << s.error().Text();
      own = std::move(*s);
      into = own.get();
    }
    pkg::test::Files files{{"manifest.json", base::Sprintf(std::string(kManifest), version)},
                           {"main.js", std::string(kMain)}};
    // Signed with the fixture's one author key, so version 1.1.0 comes from the same signer as the
    // 1.0.0 it replaces. The package is then read back from its bytes.
    auto bytes = pkg::Build(files, &author);
    ASSERT_TRUE(bytes) << bytes.error().Text();
    auto p = pkg::OpenBytes(*bytes);
    ASSERT_TRUE(p) << p.error().Text();
    // Grants just what the manifest asks for: network and cookies for site.test.
    auto r = into->Install(*p, manifest::Permissions{.Network = {"site.test"}, .Cookies = {"site.test"}}, {});
    ASSERT_TRUE(r) << r.error().Text();
  }

  // Opens the manager on the directory Install filled, with the given script limits. The options
  // point at members of the fixture (the registry, the clock, the global limit), so these have to
  // outlive the manager.
  void OpenManager(script::Limits lim = {}) {
    Options o;
    o.Dir = dir;
    o.AppVersion = "1.0.0";
    o.Handlers = &reg;
    // Both this and the host override below are needed for site.test to reach the test server,
    // which listens on the loopback address.
    o.AllowLoopback = true;
    o.Hosts = {{"site.test", "127.0.0.1"}};
    // Read at each call and not copied, so a test can change the limit after the manager is open.
    // It is atomic because the call may come from another thread.
    o.GlobalLimit = [this] { return global.load(); };
    o.Now = &clock;
    o.Debug = [] { return true; };
    auto g = cookiegrant::NewGrants();
    ASSERT_TRUE(g);
    CookieAccess access;
    access.Grants = std::move(*g);
    access.Audit = std::make_shared<cookiegrant::Audit>(std::make_shared<cookiegrant::Memory>());
    // The gate is built from the grants and the audit, so both are filled in before it. The
    // browser source is added before the first job runs, so the job's fetches can carry its
    // cookie.
    access.Gate = std::make_shared<cookiegrant::Gate>(access.Grants, access.Audit);
    access.Gate->AddSource(std::make_shared<browserSource>());
    o.Cookies = access;
    managerSeams seams;
    // Changes only the limits and then loads through the real extractor, so the tests run the real
    // script engine.
    seams.loadScript = [lim](std::shared_ptr<web::Client> client, script::LoadOptions lo) {
      lo.Limits = lim;
      return script::Extractor::Load(std::move(client), std::move(lo));
    };
    auto m = openManager(std::move(o), std::move(seams));
    ASSERT_TRUE(m) << m.error().Text();
    mgr = std::move(*m);
  }

  // Uses EXPECT because ASSERT works only in functions that return void. The protocol is printed
  // when no engine answers to it.
  std::shared_ptr<PluginEngine> Engine(std::string_view proto) {
    auto e = mgr->Engine(proto);
    EXPECT_TRUE(e) << proto;
    return e;
  }

  // Makes a job for the script step named by "step". The "do" option is written last, so it wins
  // over one in "more". The far engine does not read "do", which is why its jobs can pass any
  // word.
  engine::Job Job(std::string_view step, model::Selection more = {}) {
    engine::Job j{.TaskID = "t1", .Dir = folder.string()};
    j.Resource.URL = url;
    j.Resource.Protocol = "http";
    j.Options = std::move(more);
    j.Options["do"] = {std::string(step)};
    return j;
  }

  // Starts the job and waits for its end.
  base::Result<std::shared_ptr<engine::Transfer>> Run(std::string_view proto, const engine::Job& job,
                                                      base::Error* end) {
    // Leaves *end untouched when the start is refused, so callers look at the returned transfer
    // first. An empty *end after a start means the job succeeded.
    auto t = Engine(proto)->Start(base::Background(), job);
    if (t) *end = (*t)->Wait();
    return t;
  }

  testing::HttpServer server;
  std::string url;
  // Declared before dir and folder, which are built from it.
  testing::TempDir tmp;
  std::string dir = tmp.Join("extensions").string();
  fs::path folder = tmp.Join("downloads");
  pkg::Signer author = pkg::test::NewSigner("author");
  handler::Registry reg;
  testing::FakeClock clock;
  // The global speed limit that OpenManager hands to the manager. Zero means none.
  std::atomic<std::int64_t> global = 0;
  // Doors start closed. SetUp opens only "pausing", so a test that runs the wait step has to open
  // "gate" and "started" itself.
  Door gate, started, pausing;
  Pauser pauser;
  // Declared last and so destroyed first, while the registry, clock and doors its jobs use are
  // still there.
  std::unique_ptr<Manager> mgr;
};

TEST_F(EngineTest, ProgressBeforeAndAfterReports) {
  OpenManager();
  gate.Close();
  const fs::path inFolder = folder / "part.bin";
  auto job = Job("wait", {{"report", {inFolder.string()}}});
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  auto t = Engine("ext:acme.eng/local")->Start(ctx, job);
  ASSERT_TRUE(t) << t.error().Text();
  ASSERT_TRUE(gate.AwaitReached());
  // The script is held in its first fetch and has reported nothing yet, so these are the starting
  // values, with -1 for a size that is not known.
  engine::Progress before = (*t)->Progress();
  EXPECT_EQ(before.Size, -1);
  EXPECT_EQ(before.Downloaded, 0);
  EXPECT_EQ(before.Connections, 1);
  EXPECT_NE(before.SampledAt, base::Time{}) << "the start time until the first report";
  gate.Open();
  // The script makes its reports before it fetches /started, so once this door is reached the
  // progress and the checkpoint are in place.
  ASSERT_TRUE(started.AwaitReached());
  engine::Progress after = (*t)->Progress();
  // Comes from the first report. The second one carried only size and path and left this value
  // alone.
  EXPECT_EQ(after.Downloaded, 10);
  EXPECT_EQ(after.Size, 100);
  EXPECT_EQ(after.Path, inFolder.string());
  EXPECT_EQ((*t)->Checkpoint().value_or(""), R"({"at":10})");
  // Lets the held handler answer before the job is cancelled.
  started.Open();
  cancel(base::New("test: removed"));
  base::Error end = (*t)->Wait();
  EXPECT_EQ(end.Text(), "test: removed") << "the scheduler's own cause";
  EXPECT_EQ((*t)->Progress().Connections, 0);
  EXPECT_EQ(server.RequestCount("/v/paused"), 0u) << "only a pause runs the pause action";
}

TEST_F(EngineTest, ProgressPathsOutsideTheFolderShowEmpty) {
  OpenManager();
  gate.Open();
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  // The path is absolute and outside the job's folder. The step reports it together with a size of
  // 100.
  auto t = Engine("ext:acme.eng/local")->Start(ctx, Job("wait", {{"report", {"/etc/passwd"}}}));
  ASSERT_TRUE(t) << t.error().Text();
  ASSERT_TRUE(started.AwaitReached());
  // Only the path is blanked: the size from the same report still shows, and the job goes on
  // running.
  EXPECT_EQ((*t)->Progress().Path, "");
  EXPECT_EQ((*t)->Progress().Size, 100);
  started.Open();
  cancel(base::New("test: removed"));
  (void)(*t)->Wait();
}

TEST_F(EngineTest, TheNamedFileMustBeARegularFileInsideTheFolder) {
  OpenManager();
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "sub" / "a.bin") << "12345";
  std::ofstream(tmp.Join("secret.txt")) << "private";
  // The link lies inside the folder but its target does not. It shows that the check follows links
  // and does not just compare the text of the path.
  fs::create_symlink(tmp.Join("secret.txt"), folder / "link.txt");
  fs::create_directories(folder / "d");
  // Covers absolute and relative paths, one with dot segments that still ends inside the folder,
  // the folder itself, a directory and a missing file. The wanted path is the full, tidied one
  // even when the script gave a relative one.
  struct {
    std::string path;
    std::string want;  // "ok <path> <size>" or the error
  } cases[] = {
      {(folder / "sub" / "a.bin").string(), "ok " + (folder / "sub" / "a.bin").string() + " 5"},
      {"sub/a.bin", "ok " + (folder / "sub" / "a.bin").string() + " 5"},
      {"sub/../sub/./a.bin", "ok " + (folder / "sub" / "a.bin").string() + " 5"},
      {"link.txt", "ext.failed Detail=the engine named a file outside the folder it saves in"},
      {folder.string(), "ext.failed Detail=the engine named a file outside the folder it saves in"},
      {".", "ext.failed Detail=the engine named a file outside the folder it saves in"},
      {"../secret.txt", "ext.failed Detail=the engine named a file outside the folder it saves in"},
      {"d", "ext.failed Detail=the engine named something that is not a file: d"},
      {"missing.bin", "ext.failed Detail=the engine named a file that is not there: \"missing.bin\""},
  };
  {
    // Runs ahead of the table so that /v/data has had exactly one request, whose headers can then
    // be checked.
    base::Error end;
    auto t = Run("ext:acme.eng/local", Job("name", {{"path", {"sub/a.bin"}}}), &end);
    ASSERT_TRUE(t) << t.error().Text();
    auto data = server.Requests("/v/data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(testing::FindHeader(data[0].headers, "Cookie"), "sid=browser") << "the job's call carries its cookie scope";
  }
  for (const auto& c : cases) {
    base::Error end;
    auto t = Run("ext:acme.eng/local", Job("name", {{"path", {c.path}}}), &end);
    ASSERT_TRUE(t) << t.error().Text();
    const engine::Progress p = (*t)->Progress();
    // Compares one string for both outcomes: for sub/a.bin, "ok", the full path and 5, the length
    // of "12345".
    EXPECT_EQ(end ? CodeAndDetail(end) : base::Sprintf("ok %s %d", p.Path, p.Size), c.want) << c.path;
    if (!end) {
      // The script reported 10 bytes, the length of the server's answer, but the file holds 5. At
      // the end the file's real size replaces the reported count, so both figures read 5.
      EXPECT_EQ(p.Downloaded, p.Size) << c.path;
      EXPECT_EQ(p.Speed, 0) << c.path;
    }
  }
}

TEST_F(EngineTest, APauseRunsThePauseActionBeforeWaitReturns) {
  OpenManager();
  gate.Open();
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  auto t = Engine("ext:acme.eng/local")->Start(ctx, Job("wait"));
  ASSERT_TRUE(t) << t.error().Text();
  ASSERT_TRUE(started.AwaitReached());
  started.Open();
  // A pause, unlike the plain cancel of the first test, makes the engine run the script's pause
  // action, which fetches /v/paused.
  cancel(scheduler::errPaused);
  EXPECT_TRUE(base::Is((*t)->Wait(), scheduler::errPaused));
  auto paused = server.Requests("/v/paused");
  ASSERT_EQ(paused.size(), 1u) << "the action ended before Wait returned";
  // The action sends the checkpoint {"at":10} as a URL-encoded query value. The encoded text is
  // passed as an argument, since its percent signs would be read as formatting in the format
  // string.
  EXPECT_NE(paused[0].target.find(base::Sprintf("state=%s", "%7B%22at%22%3A10%7D")), std::string::npos)
      << paused[0].target << ": the last checkpoint";
}

TEST_F(EngineTest, APauseActionThatHangsIsCutAfterItsBound) {
  OpenManager();
  gate.Open();
  // SetUp left this door open. Closed, it holds the pause action in its fetch, so the test can
  // look at the job while the action runs.
  pausing.Close();
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  auto t = Engine("ext:acme.eng/local")->Start(ctx, Job("wait", {{"hang", {"yes"}}}));
  ASSERT_TRUE(t) << t.error().Text();
  ASSERT_TRUE(started.AwaitReached());
  started.Open();
  cancel(base::New("plain cancel"));  // no action for other causes
  (void)(*t)->Wait();
  EXPECT_EQ(server.RequestCount("/v/paused"), 0u);

  auto [ctx2, cancel2] = base::WithCancelCause(base::Background());
  // The first job already went through this door. Without clearing "reached", the wait below would
  // return before the second job got there. It stays open, so the second job is not held.
  started.Reset(true);
  auto t2 = Engine("ext:acme.eng/local")->Start(ctx2, Job("wait", {{"hang", {"yes"}}}));
  ASSERT_TRUE(t2) << t2.error().Text();
  ASSERT_TRUE(started.AwaitReached());
  // Requeueing runs the pause action just as pausing does.
  cancel2(scheduler::errRequeued);
  ASSERT_TRUE(pausing.AwaitReached());
  // The transfer does not count as done while its pause action is still running.
  EXPECT_FALSE((*t2)->Done().IsSet());
  // Lets the action's fetch finish. With "hang" set to "yes" the action then waits on a promise
  // that never settles, so only the bound can end it.
  pausing.Open();
  // The bound is met by moving the fake clock, so the test does not sleep for 20 real seconds.
  // Wait still gives the requeue as the cause, not an error about the action.
  clock.Advance(20s);
  EXPECT_TRUE(base::Is((*t2)->Wait(), scheduler::errRequeued));
}

TEST_F(EngineTest, ASuccessAtThePauseEndsWithThePause) {
  OpenManager();
  fs::create_directories(folder);
  // A real file inside the folder, so the script's done call would count as a success if the pause
  // had not come first.
  std::ofstream(folder / "done.bin") << "x";
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  // Stored before the start, as the server's handler uses it while the job is running.
  pauser.Set(cancel);
  auto t = Engine("ext:acme.eng/local")->Start(ctx, Job("race", {{"path", {"done.bin"}}}));
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_TRUE(base::Is((*t)->Wait(), scheduler::errPaused));
}

TEST_F(EngineTest, JobsAsTheScriptGetsThem) {
  OpenManager();
  const fs::path torrent = tmp.Join("t.torrent");
  // Runs the job and gives back what the script put in "remote", or the error as text, whether it
  // came from Start or from Wait.
  auto echo = [&](engine::Job job) -> std::string {
    base::Error end;
    auto t = Run("ext:acme.eng/local", job, &end);
    if (!t) return CodeAndDetail(t.error());
    if (end) return CodeAndDetail(end);
    return (*t)->Progress().Remote;
  };
  {
    // 8388608 bytes is 8 * 1024 * 1024. Base64 turns each group of 3 bytes, the last one padded,
    // into 4 characters: 2796203 groups make the 11184812 checked below.
    std::ofstream(torrent, std::ios::binary) << std::string(8388608, 'd');
  }
  engine::Job bt = Job("echo");
  bt.Resource.Protocol = "bt";
  bt.Resource.URL = torrent.string();
  EXPECT_EQ(echo(bt), R"({"protocol":"bt","limit":0,"torrent":11184812})") << "8 MiB exactly, in Base64";
  {
    // One byte over the limit. The refusal now comes from Start itself, so no transfer is made and
    // the engine has no live job.
    std::ofstream(torrent, std::ios::binary) << std::string(8388609, 'd');
  }
  auto local = Engine("ext:acme.eng/local");
  auto big = local->Start(base::Background(), bt);
  ASSERT_FALSE(big);
  EXPECT_EQ(CodeAndDetail(big.error()), "ext.failed Detail=the torrent file is too large");
  EXPECT_EQ(local->Live(), 0u) << "no thread started";

  engine::Job own = Job("echo");
  // For the engine's own protocol the script gets an empty protocol name, and no torrent data.
  own.Resource.Protocol = "ext:acme.eng/local";
  // The script gets the smaller of the job's limit and the global one, where 0 means no limit:
  // 1000 and 500 give 500, 0 and 500 give 500, 300 and 0 give 300.
  struct {
    std::int64_t job, global, want;
  } limits[] = {{1000, 500, 500}, {200, 500, 200}, {0, 500, 500}, {300, 0, 300}, {0, 0, 0}};
  for (const auto& l : limits) {
    own.Limit = l.job;
    global = l.global;
    EXPECT_EQ(echo(own), base::Sprintf(R"({"protocol":"","limit":%d,"torrent":0})", l.want)) << l.job << " " << l.global;
  }

  // Nothing in the folder holds the name, so it comes back unchanged. The step returns it through
  // "remote", so no file has to exist at the end.
  auto reserved = echo(Job("reserve"));
  EXPECT_EQ(reserved, "video.mp4");
  EXPECT_FALSE(fs::exists(folder / "video.mp4.wendpart")) << "placeholders go when the job ends";
}

TEST_F(EngineTest, RemoteEnginesLimitsAndRemoval) {
  OpenManager();
  auto far = Engine("ext:acme.eng/far");
  base::Error end;
  auto t = Run("ext:acme.eng/far", Job("x", {{"name", {"video"}}}), &end);
  ASSERT_TRUE(t) << t.error().Text();
  ASSERT_FALSE(end) << end.Text();
  engine::Progress p = (*t)->Progress();
  EXPECT_EQ(p.Remote, "nas:/video");
  EXPECT_EQ(p.Path, "");
  // The script reported only a size of 50. On success the downloaded count is raised to the size.
  EXPECT_EQ(p.Downloaded, 50);
  // Restarting on a new limit is a separate interface of the transfer, found by a cast.
  auto* restart = dynamic_cast<engine::LimitRestarter*>(t->get());
  ASSERT_TRUE(restart);
  EXPECT_FALSE(restart->RestartOnLimit()) << "a remote engine goes on";
  // The reserve step ends at once and needs no file, which makes it a short way to get a local
  // transfer.
  auto lt = Run("ext:acme.eng/local", Job("reserve"), &end);
  ASSERT_TRUE(lt);
  EXPECT_TRUE(dynamic_cast<engine::LimitRestarter*>(lt->get())->RestartOnLimit());

  // False here means no error. The third argument reaches the script as deleteFiles and shows up
  // as "delete=true" in the request.
  EXPECT_FALSE(far->RemoveTask(base::Background(), Job("x"), true));
  auto removed = server.Requests("/v/removed");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].target, "/v/removed?delete=true");
  EXPECT_FALSE(Engine("ext:acme.eng/local")->RemoveTask(base::Background(), Job("x"), true)) << "no remove action";

  far->Stop();
  // A stopped engine reports no error for a removal but does not call the script, so the request
  // count stays at 1. A start, by contrast, is refused with an error.
  EXPECT_FALSE(far->RemoveTask(base::Background(), Job("x"), true));
  EXPECT_EQ(server.RequestCount("/v/removed"), 1u) << "a stopped engine runs no remove action";
  auto refused = far->Start(base::Background(), Job("x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(CodeAndDetail(refused.error()), "ext.engine_off Plugin=acme.eng");
}

TEST_F(EngineTest, StoppedAndInheritedEngines) {
  OpenManager();
  gate.Open();
  auto old = Engine("ext:acme.eng/local");
  auto t = old->Start(base::Background(), Job("wait"));
  ASSERT_TRUE(t) << t.error().Text();
  ASSERT_TRUE(started.AwaitReached());
  started.Open();

  // Goes through the store the manager already has open. Nothing changes for the engines until
  // Reload.
  Install("1.1.0", &mgr->Store());
  mgr->Reload("acme.eng");
  auto heir = Engine("ext:acme.eng/local");
  // Reload makes a new engine for the same protocol instead of changing the old one, which lives
  // on for the job it started.
  ASSERT_NE(heir, old);
  EXPECT_FALSE((*t)->Done().IsSet()) << "the old engine's job goes on";
  // The heir takes over the old engine's jobs for stopping: this one call ends the job and marks
  // the old engine as stopped too.
  heir->Stop();
  EXPECT_EQ(CodeAndDetail((*t)->Wait()), "ext.engine_off Plugin=acme.eng") << "stopped with its heir";
  EXPECT_TRUE(old->Stopped());
}

TEST_F(EngineTest, AFastTimerSpendsTheCallbackBudget) {
  // The spin step sets a timer of one millisecond that does nothing, so a burst of 20 callbacks is
  // soon used up.
  OpenManager(script::Limits{.CallbackRate = 1, .CallbackBurst = 20});
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 120s);  // a bound, not a figure
  auto t = Engine("ext:acme.eng/local")->Start(ctx, Job("spin"));
  ASSERT_TRUE(t) << t.error().Text();
  // The job ends with the limit's own error. If the budget were not enforced, the 120 second
  // timeout would end it with a different one.
  EXPECT_EQ(CodeAndDetail((*t)->Wait()), "ext.limit Limit=callbacks");
  cancel();
}

TEST_F(EngineTest, EnginesAreListedOnceUnderTheirFirstProtocol) {
  OpenManager();
  auto list = mgr->Engines();
  // The manifest has three engines, and "quiet" names nothing it accepts. The two left come in the
  // order of their IDs, "far" before "local", although the manifest lists "local" first.
  ASSERT_EQ(list.size(), 2u) << "an engine that accepts nothing is left out";
  EXPECT_EQ(list[0].ID, "ext:acme.eng/far");
  EXPECT_TRUE(list[0].Remote);
  EXPECT_EQ(list[0].Accepts, (std::vector<std::string>{"magnet"}));
  EXPECT_EQ(list[1].ID, "ext:acme.eng/local");
  // The manifest gives its engines no names, so the plugin's name is shown.
  EXPECT_EQ(list[1].Name, "Engines");
  EXPECT_EQ(list[1].Plugin, "acme.eng");
  // Compares pointers: both protocols lead to the same engine object, so its jobs and its stopped
  // state are shared.
  EXPECT_EQ(Engine("ext:acme.eng/local-b"), Engine("ext:acme.eng/local"));
}

// The script's requests leave through the plugin HTTP client (site.test reaches the loopback
// server only through its host overrides), and its log lines land in the plugin's trace.
TEST_F(EngineTest, ScriptMethodsFetchThroughThePluginClient) {
  OpenManager();
  auto r = reg.ResolveResult(base::Background(), "acme.eng/video", handler::Request{.Input = url});
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_TRUE(r->Resources);
  ASSERT_EQ(r->Resources->size(), 1u);
  EXPECT_EQ(r->Resources->front().URL, "https://site.test/0123456789");
  auto traces = mgr->Debug("acme.eng");
  ASSERT_TRUE(traces);
  // One call of the handler leaves one trace, holding its one fetch and its one log line.
  ASSERT_EQ(traces->size(), 1u);
  ASSERT_EQ((*traces)[0].Fetched.size(), 1u);
  EXPECT_EQ((*traces)[0].Fetched[0].Status, 200);
  ASSERT_EQ((*traces)[0].Logs.size(), 1u);
  EXPECT_EQ((*traces)[0].Logs[0].Message, "asking " + url);
}

}  // namespace
}  // namespace wendloft::plugins
