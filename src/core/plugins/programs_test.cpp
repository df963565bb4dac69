// Plugin programs through a real manager: a program built for the tests served over
// loopback HTTPS as a declared program, the real program store and tool manager, and a
// fake clock for the time rules.
#include "core/plugins/programs.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/format.h"
#include "engine/httpdl/client.h"
#include "core/plugins/manager_internal.h"
#include "ext/pkg/test_support.h"
#include "ext/sandbox/engine.h"
#include "ext/script/extractor.h"
#include "model/error.h"
#include "testing/fake_clock.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"
#include "test_paths.h"

namespace wendloft::plugins {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Real time, unlike the fake clock that drives the manager's time rules. It bounds waits for
// threads and loopback requests. A wait ends as soon as its condition holds, so only a failing run
// uses it up.
constexpr auto kWait = 60s;

// Starts the sandbox engine once before the first test and stops it after the last, because the
// tests load real scripts and share the one engine.
class EngineEnv : public ::testing::Environment {
 public:
  void SetUp() override { sandbox::StartEngine(); }
  void TearDown() override { sandbox::StopEngine(); }
};
// GoogleTest takes ownership of the environment and deletes it, hence the bare new. Registration
// has to happen before the tests are run, which the initialisation of this constant does.
[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new EngineEnv);

// Lower-case hex of the digest, high half of each byte first: the byte 0xAF becomes "af", so 32
// bytes give 64 digits. Declarations and SUMS files in the tests use this form.
std::string Sha256(std::string_view bytes) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), sum, &n, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; i++) {
    out += digits[sum[i] >> 4];
    out += digits[sum[i] & 15];
  }
  return out;
}

std::string Upper(std::string s) {
  // std::toupper is undefined for negative values other than EOF, so a plain char, which may be
  // signed, goes through unsigned char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Reads in binary so that programs compare byte for byte. A file that cannot be opened reads as an
// empty string, which is why SetUp checks that the test program is not empty.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The text of one parameter of the model error inside err. An error without a model error, or
// without that parameter, gives an empty string, so a comparison fails instead of the test
// crashing.
std::string Param(const base::Error& err, const std::string& name) {
  auto e = model::ErrorOf(err);
  if (!e) return "";
  auto it = e->Params.find(name);
  return it == e->Params.end() ? "" : it->second.Text();
}

// Waits at most kWait for the condition.
template <class F>
bool Eventually(F f) {
  // The condition is tested before the deadline, so it runs at least once, then about every 5 ms.
  // It runs on the calling thread while others work, so whatever it reads must be atomic or
  // locked.
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (!f()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Holds a handler's answer until opened; opens itself when destroyed.
class Gate {
 public:
  // A test that leaves early on a failed assertion still releases its handler here. Otherwise the
  // server thread would sit in the wait for up to kWait.
  ~Gate() { Open(); }
  void Open() { open_->Set(); }
  std::function<void()> Waiter() const {
    // The waiter holds its own reference to the signal, so a handler still waiting, or called
    // later, stays valid after the Gate is gone. Once the signal is set, later requests pass
    // straight through.
    return [s = open_] { s->WaitFor(kWait); };
  }

 private:
  std::shared_ptr<base::Signal> open_ = std::make_shared<base::Signal>();
};

// One entry of a manifest's "binaries". The defaults make a program "prog" 1.0.0 for the platform
// of this build, so a test names only what it changes.
struct Decl {
  std::string name = "prog";
  std::string version = "1.0.0";
  std::string url{};
  std::string sha{};
  std::string platform = std::string(kPlatform);
  std::string update{};  // the text of an "update" member, or empty
};

// The usual order in a test is Install, Open, then Prepared for the plugin. Install writes through
// the fixture's own store, which Open gives up, so packages must be installed before the manager
// is opened.
class ProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ca = testing::TestCA::New();
    ASSERT_TRUE(ca) << ca.error().Text();
    ca_ = std::move(*ca);
    // Start returns an error, so false means success. With several threads the server can answer
    // other requests while a Gate holds one handler.
    ASSERT_FALSE(srv.Start({.tls = ca_->Server(), .threads = 8}));
    program = Slurp(PLUGIN_PROGRAM);
    ASSERT_FALSE(program.empty());
    // This directory is the whole search path the tool manager sees. It starts empty, so a copy of
    // a program installed on the test machine cannot change a result.
    fs::create_directories(tmp.Join("path"));
    httpdl::Options ho;
    // No proxy for any address, so that requests to the loopback server go there directly whatever
    // the machine's settings are.
    ho.Proxy = [](const base::URL&) -> base::Result<std::optional<base::URL>> { return std::nullopt; };
    ho.TLS = httpdl::TLSConfig{.CAFile = ca_->CAFile().string()};
    // The release hosts point at the test server under /gh and /cb, lookups are confined to the
    // directory above, and the clock is the fake one, so nothing here depends on the network or on
    // real time.
    toolchain::Config tc{
        .dir = tmp.Join("tools").string(),
        .http = httpdl::New(std::move(ho)),
        .sources = {},
        .github = srv.URL("/gh"),
        .codeberg = srv.URL("/cb"),
        .lookPath = [p = tmp.Join("path").string()](std::string_view name) { return toolchain::LookPathIn(p, name); },
        .clock = &clock,
    };
    // The pinned digest is that of the test program. A test can therefore make ffmpeg's download
    // succeed by answering with program, or fail its check by answering with other bytes.
    tc.sources["ffmpeg"]["linux/amd64"] =
        toolchain::Source{.Version = "7.0", .URL = srv.URL("/ffmpeg"), .SHA256 = Sha256(program)};
    tools = toolchain::Manager::New(std::move(tc));
    auto s = installed::Open(dir, {.AppVersion = "1.0.0", .Trust = trust});
    ASSERT_TRUE(s) << s.error().Text();
    store = std::move(*s);
  }

  void TearDown() override {
    m.reset();  // joins the manager's threads before the fixture goes
    live = nullptr;
    // GoogleTest runs TearDown even when SetUp stopped at a failed assertion, and then tools may
    // still be null. It is closed after the manager, which uses it.
    if (tools) tools->Close();
  }

  // A script plugin granted the exec list, declaring the programs and the shared tools.
  pkg::test::Files Plugin(std::string_view id, const std::vector<Decl>& decls, const std::vector<std::string>& exec,
                          std::string_view needs = "[]", std::string_view version = "1.0.0") {
    std::string bins, list;
    for (const Decl& d : decls) {
      // One JSON member per program, with a comma before each but the first. The update text is
      // inserted as it stands, so it must itself be valid JSON; when it is empty the whole
      // "update" member is left out.
      bins += (bins.empty() ? "" : ", ") +
              base::Sprintf(R"(%q: {"version": %q, "platforms": {%q: {"url": %q, "sha256": %q}}%s})", d.name, d.version,
                            d.platform, d.url, d.sha, d.update.empty() ? "" : ", \"update\": " + d.update);
    }
    for (const std::string& e : exec) list += (list.empty() ? "" : ", ") + base::Quote(e);
    // The engine's protocol carries the plugin's id, for example ext:acme.prog/e. Tests look the
    // engine up by that name to see whether the plugin is in service.
    auto files = pkg::test::PluginFiles(
        id, version, "{\"exec\": [" + list + "]}",
        base::Sprintf(R"(, "binaries": {%s}, "requires": %s, "engines": [{"id": "e", "protocols": ["ext:%s/e"]}])", bins,
                      needs, id));
    // The script matches the manifest's engine "e" and a "video" handler but does no work, since
    // most tests are about loading and programs. A test that needs a working handler replaces this
    // text.
    files["main.js"] = "export default defineExtractor({ handlers: { video: async () => [] }, engines: { e: { async start() {} } } });";
    return files;
  }

  // The signing key decides whether the plugin is official, because the trust settings name only
  // officialKey. The exec argument is what the user grants, given apart from the list that the
  // manifest asks for.
  void Install(const pkg::test::Files& files, const std::vector<std::string>& exec, bool official = false) {
    auto bytes = pkg::Build(files, official ? &officialKey : &author);
    ASSERT_TRUE(bytes) << bytes.error().Text();
    auto p = pkg::OpenBytes(*bytes);
    ASSERT_TRUE(p) << p.error().Text();
    auto r = store->Install(*p, manifest::Permissions{.Exec = exec}, {});
    ASSERT_TRUE(r) << r.error().Text();
  }

  // The program served at path: its declaration.
  Decl Served(const std::string& path, std::string name = "prog", std::string version = "1.0.0") {
    // The declared digest is that of the served bytes, so the download passes its check unless the
    // test scripts another answer for the path.
    srv.Serve(path, testing::Resource{.body = testing::Body::Fixed(program)});
    return Decl{.name = std::move(name), .version = std::move(version), .url = srv.URL(path), .sha = Sha256(program)};
  }

  void Open(std::vector<Adoption> adopt = {}) {
    // The store is released before the manager opens the same directory. From here on it is null,
    // so Install cannot be used after Open.
    store.reset();
    Options o;
    o.Dir = dir;
    o.AppVersion = "1.0.0";
    o.Trust = trust;
    o.Handlers = &reg;
    o.Tools = tools;
    o.BinDir = bin;
    o.Now = &clock;
    o.Adopt = std::move(adopt);
    // Records every adoption the manager reports, in order and by program name only. The plugin's
    // name is not kept, so tests that compare the list use different program names per plugin.
    o.Adopted = [this](const Adoption& a) {
      std::lock_guard lock(mu);
      adopted.push_back(a.Program);
    };
    // The count goes up before the test's own callback runs, and it is atomic because changes may
    // be reported from the manager's threads.
    o.OnChange = [this] {
      changes++;
      if (onChange) onChange();
    };
    managerSeams seams;
    // Wraps the real loader. It counts the loads of each plugin and keeps the newest program set,
    // so after a reload Set returns the new one, while a pointer taken earlier still refers to the
    // old load's set.
    seams.loadScript = [this](std::shared_ptr<web::Client> client, script::LoadOptions lo) {
      {
        // The lock covers the two maps only and ends before the real load starts, so Set and Loads
        // can be called from the test while a script is loading.
        std::lock_guard lock(mu);
        loads[lo.Manifest.ID]++;
        sets[lo.Manifest.ID] = std::dynamic_pointer_cast<progs>(lo.Programs);
      }
      return script::Extractor::Load(std::move(client), std::move(lo));
    };
    auto r = openManager(std::move(o), std::move(seams));
    ASSERT_TRUE(r) << r.error().Text();
    m = std::move(*r);
    // Published only after opening has succeeded. Change callbacks that arrive while the manager
    // is still being opened read null and must return.
    live = m.get();
  }

  // Null for a plugin that has never been loaded, since the lookup adds an empty entry. Callers
  // check the pointer before they use it.
  std::shared_ptr<progs> Set(const std::string& id) {
    std::lock_guard lock(mu);
    return sets[id];
  }
  int Loads(const std::string& id) {
    std::lock_guard lock(mu);
    return loads[id];
  }
  // Waits for the load's preparation to finish its required part.
  void Prepared(const std::string& id) {
    // Takes the set of the newest load. After a reload, wait until Loads has reached the new count
    // first, or this waits on the old preparation, which has already ended. The optional programs
    // may still be under way when it returns.
    auto s = Set(id);
    ASSERT_TRUE(s && s->pr);
    ASSERT_TRUE(s->pr->done.WaitFor(kWait));
    (void)m->Extension(id);  // the rest of the ending ran under the manager's lock
  }
  // Whether the registry holds at least one handler of this plugin. A plugin can be known to the
  // manager and yet serve nothing, as a failed one does.
  bool Serving(const std::string& id) {
    for (const handler::Info& i : reg.Handlers()) {
      if (i.Owner == id) return true;
    }
    return false;
  }

  // Declared first because dir and bin below are built from it, and so destroyed last, after
  // everything that keeps files in it.
  testing::TempDir tmp;
  std::unique_ptr<testing::TestCA> ca_;
  testing::HttpServer srv;
  // Stands before tools and m, which hold a pointer to it, so it is destroyed after them.
  testing::FakeClock clock;
  std::string program;
  std::string dir = tmp.Join("extensions").string();
  std::string bin = tmp.Join("extensions-bin").string();
  pkg::Signer author = pkg::test::NewSigner("author");
  pkg::Signer officialKey = pkg::test::NewSigner("official");
  // Built from officialKey, so it must stay below it. The key named author is in no list, and
  // packages signed with it count as not official.
  pkg::Trust trust{.Official = {pkg::test::PublicOf(officialKey)}};
  std::shared_ptr<toolchain::Manager> tools;
  std::unique_ptr<installed::Store> store;
  handler::Registry reg;
  std::unique_ptr<Manager> m;

  // Guards loads, sets and adopted, which the manager's callbacks write while the test reads them.
  std::mutex mu;
  std::map<std::string, int> loads;
  std::map<std::string, std::shared_ptr<progs>> sets;
  std::vector<std::string> adopted;
  std::atomic<int> changes = 0;
  std::function<void()> onChange;  // set before Open, never changed after
  std::atomic<Manager*> live = nullptr;
};

TEST(ProgramDescriptions, ThisPlatformOnlyAndUpdatesOfOfficialPlugins) {
  manifest::Manifest man;
  const manifest::Update gh{.Kind = "github-release", .Repo = "o/r", .Sums = "SUMS"};
  man.Binaries["here"] = {.Version = "1", .Platforms = {{std::string(kPlatform), {.URL = "u", .SHA256 = "s"}}}, .Update = gh};
  // The only build is for another platform, so this program gets no description. That is why two
  // of the three entries are expected below.
  man.Binaries["other"] = {.Version = "1", .Platforms = {{"zeta-os", {.URL = "u", .SHA256 = "s"}}}};
  man.Binaries["odd"] = {.Version = "1",
                         .Platforms = {{std::string(kPlatform), {.URL = "u", .SHA256 = "s"}}},
                         .Update = manifest::Update{.Kind = "gitlab-release", .Repo = "o/r"}};
  auto off = programsOf(man, true);
  ASSERT_EQ(off.size(), 2u);
  ASSERT_TRUE(off.at("here").Update);
  EXPECT_EQ(off.at("here").Update->Repo, "o/r");
  EXPECT_TRUE(off.at("here").Official);
  EXPECT_FALSE(off.at("odd").Update) << "another kind of rule is ignored";
  EXPECT_FALSE(programsOf(man, false).at("here").Update) << "only official plugins follow releases";
  // The error names both the program and the platform as parameters and keeps the readable reason
  // as its inner cause; all three are checked.
  const base::Error u = unsupported("x");
  EXPECT_EQ(model::CodeOf(u), "tool.unsupported");
  EXPECT_EQ(Param(u, "Platform"), kPlatform);
  EXPECT_EQ(model::ErrorOf(u)->Err.Text(), base::Sprintf("no build for %s", kPlatform));
}

TEST_F(ProgramsTest, AllPresentFinishesAtOnce) {
  Decl d = Served("/dl/1.0.0/prog");
  Install(Plugin("acme.prog", {d}, {"prog"}), {"prog"});
  {
    // Puts the program into the manager's own directory beforehand. The block ends this program
    // store before the manager opens the same directory.
    auto pre = tools->Programs(bin);
    ASSERT_TRUE(pre->Ensure(base::Background(), toolchain::Program{.Name = "prog", .Version = "1.0.0", .URL = d.url, .SHA256 = d.sha}));
  }
  Open();
  auto s = Set("acme.prog");
  ASSERT_TRUE(s && s->pr);
  // IsSet does not wait. With every program present the preparation must end within the load
  // itself, so this has to hold as soon as Open returns.
  EXPECT_TRUE(s->pr->done.IsSet()) << "finished before the load returned";
  EXPECT_FALSE(s->pr->state().running);
  EXPECT_EQ(m->Extension("acme.prog")->Status, "active");
  auto path = s->Path(base::Background(), "prog");
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(Slurp(*path), program);
  EXPECT_EQ(srv.RequestCount("/dl/1.0.0/prog"), 1u) << "only the download before opening";
  EXPECT_TRUE(s->Available("prog"));
  EXPECT_FALSE(s->Available("elsewhere"));
  auto tl = m->Tools("acme.prog");
  ASSERT_EQ(tl.size(), 1u);
  EXPECT_EQ(tl[0].Path, *path);
  EXPECT_TRUE(tl[0].Managed);
  EXPECT_EQ(tl[0].Version, "1.0.0");
  EXPECT_FALSE(tl[0].Preparing);
}

TEST_F(ProgramsTest, NoBuildForThisPlatformIsFinal) {
  Decl d = Served("/dl/prog");
  // The address is served and the digest is right, so the missing build for this platform is the
  // only thing that can make the preparation fail.
  d.platform = "windows-arm64";
  Install(Plugin("acme.prog", {d}, {"prog"}), {"prog"});
  Open();
  Prepared("acme.prog");
  auto v = m->Extension("acme.prog");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Status, "failed");
  ASSERT_TRUE(v->Error);
  EXPECT_EQ(v->Error->Code, "tool.unsupported");
  EXPECT_EQ(v->Error->Params.at("Tool").Text(), "prog");
  EXPECT_EQ(v->Error->Params.at("Platform").Text(), kPlatform);
  EXPECT_FALSE(Serving("acme.prog"));
  EXPECT_FALSE(m->Engine("ext:acme.prog/e"));
  // One second past the time at which a failed plugin would be reloaded. Close then joins any
  // reload that was started, so the count below is final and not merely early.
  clock.Advance(kRetryAfter + 1s);
  m->Close();  // joins what the timers started
  EXPECT_EQ(Loads("acme.prog"), 1) << "no reload after tool.unsupported";
}

TEST_F(ProgramsTest, FailedDownloadAnswersFromTheRecordThenReloads) {
  Decl d = Served("/dl/prog");
  // Only the first request gets the 500; later ones get the served program. The first preparation
  // therefore fails and the one after the reload succeeds.
  srv.Script("/dl/prog", {testing::Outcome{.status = 500}});
  Install(Plugin("acme.prog", {d}, {"prog"}), {"prog"});
  Open();
  Prepared("acme.prog");
  auto s = Set("acme.prog");
  const auto requests = srv.RequestCount("/dl/prog");
  EXPECT_EQ(requests, 1u);
  auto v = m->Extension("acme.prog");
  EXPECT_EQ(v->Status, "failed");
  EXPECT_EQ(v->Error->Code, "tool.unavailable");
  EXPECT_FALSE(Serving("acme.prog"));
  EXPECT_FALSE(m->Engine("ext:acme.prog/e"));
  auto tl = m->Tools("acme.prog");
  ASSERT_EQ(tl.size(), 1u);
  ASSERT_TRUE(tl[0].Error);
  EXPECT_EQ(tl[0].Error->Code, "tool.unavailable");

  // The steps add up: the first question comes at 0 s and the second at 59 s, both inside
  // kFailureWindow of 60 s.
  for (auto step : {0s, 59s}) {
    clock.Advance(step);
    auto p = s->Path(base::Background(), "prog");
    ASSERT_FALSE(p);
    EXPECT_EQ(model::CodeOf(p.error()), "tool.unavailable");
    EXPECT_FALSE(s->Available("prog"));
  }
  EXPECT_EQ(srv.RequestCount("/dl/prog"), requests) << "answered from the record";
  // Now 61 s after the failure. The record no longer answers, so the program counts as obtainable
  // again although nothing has been fetched yet.
  clock.Advance(2s);
  EXPECT_TRUE(s->Available("prog")) << "the window is over";

  // The reload at 120 s prepares again; the download now succeeds.
  clock.Advance(kRetryAfter);
  ASSERT_TRUE(Eventually([&] { return Loads("acme.prog") == 2; }));
  Prepared("acme.prog");
  EXPECT_EQ(m->Extension("acme.prog")->Status, "active");
  EXPECT_TRUE(Serving("acme.prog"));
  EXPECT_TRUE(m->Engine("ext:acme.prog/e"));
}

TEST_F(ProgramsTest, ACallDuringPreparationJoinsTheDownload) {
  Gate gate;
  std::atomic<int> hits = 0;
  // The hit is counted before the handler waits, so the test can tell that the download is under
  // way while the gate is still closed.
  srv.Handle("/dl/prog", [&, pass = gate.Waiter()](const testing::Request&) {
    hits++;
    pass();
    return testing::Reply{.body = program};
  });
  Decl d{.url = srv.URL("/dl/prog"), .sha = Sha256(program)};
  Install(Plugin("acme.prog", {d}, {"prog"}), {"prog"});
  Open();
  auto s = Set("acme.prog");
  ASSERT_TRUE(Eventually([&] { return hits == 1; }));
  EXPECT_EQ(m->Extension("acme.prog")->Status, "preparing");
  EXPECT_TRUE(Serving("acme.prog")) << "the handlers stay while preparing";
  // Starts as an error, so the check after the join holds only if the call really delivered a
  // path.
  base::Result<std::string> got = base::Fail(base::New("not yet"));
  std::thread call([&] { got = s->Path(base::Background(), "prog"); });
  // Two waiters are the preparation itself and the call from the second thread. Opening the gate
  // before this point could let the download end first, and the test would no longer show that
  // they share it.
  ASSERT_TRUE(Eventually([&] { return s->waiting("prog") == 2; })) << "the call waits for the same download";
  auto st = m->Tools("acme.prog");
  ASSERT_EQ(st.size(), 1u);
  EXPECT_TRUE(st[0].Preparing);
  gate.Open();
  call.join();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(Slurp(*got), program);
  Prepared("acme.prog");
  EXPECT_EQ(hits, 1) << "fetched once";
  EXPECT_EQ(m->Extension("acme.prog")->Status, "active");
}

TEST_F(ProgramsTest, UnloadingEndsTheWaitWithoutRetry) {
  Gate gate;
  std::atomic<int> hits = 0;
  srv.Handle("/dl/prog", [&, pass = gate.Waiter()](const testing::Request&) {
    hits++;
    pass();
    return testing::Reply{.status = 500};
  });
  Decl d{.url = srv.URL("/dl/prog"), .sha = Sha256(program)};
  Install(Plugin("acme.prog", {d}, {"prog"}), {"prog"});
  Open();
  auto s = Set("acme.prog");
  ASSERT_TRUE(Eventually([&] { return hits == 1; }));
  // The gate is still closed, so the server has not answered. Close must return all the same,
  // which means that cancelling ends the wait without waiting for the download's own end.
  m->Close();  // cancels the preparation and joins its thread
  EXPECT_TRUE(s->pr->done.IsSet());
  EXPECT_FALSE(s->pr->state().err) << "cancelled is no failure";
  gate.Open();
}

TEST_F(ProgramsTest, AMissingOptionalToolLeavesThePluginActive) {
  // The handler may still answer a retry after the test's body ends: it owns what it uses.
  auto counter = std::make_shared<std::atomic<int>>(0);
  std::atomic<int>& hits = *counter;
  // The handler captures the counter by shared pointer and the body by value. The body is large
  // enough for a report with some bytes done to be seen before the check fails.
  srv.Handle("/ffmpeg", [counter, body = std::string(300000, 'x')](const testing::Request&) {
    (*counter)++;
    return testing::Reply{.body = body};  // not the pinned program: the check fails
  });
  Install(Plugin("acme.prog", {}, {"ffmpeg"}, R"([{"name": "ffmpeg", "optional": true}])"), {"ffmpeg"});
  std::mutex seenMu;
  bool sawBytes = false;
  // Looks at the tool list on every change and remembers whether ffmpeg was ever shown as
  // preparing with bytes received. That state is brief, so polling from the test could miss it.
  onChange = [&] {
    Manager* mgr = live.load();
    if (!mgr) return;
    for (const model::Tool& t : mgr->Tools("acme.prog")) {
      std::lock_guard lock(seenMu);
      if (t.Preparing && t.Done > 0) sawBytes = true;
    }
  };
  Open();
  auto s = Set("acme.prog");
  // Nothing is required here, so the preparation is done without regard to ffmpeg. Its download
  // may still be running, which is why its final state is awaited separately below.
  ASSERT_TRUE(s->pr->done.WaitFor(kWait));
  EXPECT_EQ(m->Extension("acme.prog")->Status, "active");
  EXPECT_TRUE(Serving("acme.prog"));
  auto p = s->Path(base::Background(), "ffmpeg");
  ASSERT_FALSE(p);
  EXPECT_EQ(model::CodeOf(p.error()), "tool.unavailable");
  EXPECT_FALSE(s->Available("ffmpeg"));
  ASSERT_TRUE(Eventually([&] {
    auto t = m->Tools("acme.prog");
    return t.size() == 1 && !t[0].Preparing && t[0].Error;
  }));
  auto t = m->Tools("acme.prog");
  EXPECT_TRUE(t[0].Optional);
  EXPECT_EQ(t[0].Error->Code, "tool.unavailable");
  {
    std::lock_guard lock(seenMu);
    EXPECT_TRUE(sawBytes) << "shown preparing with its bytes";
  }
  // The Path call above either joined the running download or was answered from its failure; it
  // did not cause a second request.
  EXPECT_EQ(hits, 1);
  // The retry is set by another thread. If the clock moved before that, its 120 s would count from
  // the later time and the two steps below would not reach it.
  ASSERT_TRUE(clock.BlockUntilWaiters(1, kWait)) << "the retry is set";
  // 119 s and then 2 s make 121 s, just past kRetryAfter.
  clock.Advance(kRetryAfter - 1s);
  clock.Advance(2s);
  ASSERT_TRUE(Eventually([&] { return hits == 2; })) << "fetched again 120 s later";
  m.reset();  // the retry may still report: no change reaches this body's locals after it
  live = nullptr;
}

TEST_F(ProgramsTest, RequiredBeforeOptionalInGrantedOrder) {
  std::mutex orderMu;
  std::vector<std::string> order;
  // Handlers run on the server's threads, so the list of requests is kept under its own lock.
  auto note = [&](std::string what) {
    std::lock_guard lock(orderMu);
    order.push_back(std::move(what));
  };
  srv.Handle("/ffmpeg", [&](const testing::Request&) {
    note("ffmpeg");
    return testing::Reply{.body = program};
  });
  srv.Handle("/dl/a", [&](const testing::Request&) {
    note("a");
    return testing::Reply{.body = program};
  });
  srv.Handle("/dl/b", [&](const testing::Request&) {
    note("b");
    return testing::Reply{.body = program + "b"};
  });
  Decl a{.name = "a", .url = srv.URL("/dl/a"), .sha = Sha256(program)};
  Decl b{.name = "b", .url = srv.URL("/dl/b"), .sha = Sha256(program + "b")};
  // The grant lists ffmpeg first and b before a, while the manifest declares a before b. The
  // expected order b, a, ffmpeg therefore shows that optional programs wait for the required ones
  // and that the required ones follow the grant.
  Install(Plugin("acme.prog", {a, b}, {"ffmpeg", "b", "a"}, R"([{"name": "ffmpeg", "optional": true}])"),
          {"ffmpeg", "b", "a"});
  Open();
  // The tool list follows the grant too, so entry 0 is ffmpeg. As it is fetched last, its path
  // appears only once all three requests have been made.
  ASSERT_TRUE(Eventually([&] {
    auto t = m->Tools("acme.prog");
    return t.size() == 3 && !t[0].Path.empty();
  }));
  std::lock_guard lock(orderMu);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "ffmpeg"}));
}

TEST_F(ProgramsTest, ProgressIsAnnouncedAtMostEvery500ms) {
  // Used alone, with no thread behind it and an empty reference to the reaper, because only the
  // rule for progress reports is tested.
  prep r(clock, {});
  // The reports fall at 0, 100, 499, 500 and 999 ms. Those at 0 and 500 are announced, and the 500
  // ms count from the last announced report, not from the last one made. The next is therefore due
  // at 1000 ms, which the step after the loop reaches.
  struct Step {
    std::chrono::milliseconds advance;
    std::int64_t total;
    bool announced;
  } steps[] = {{0ms, 100, true}, {100ms, 100, false}, {399ms, 100, false}, {1ms, -1, true}, {499ms, 100, false}};
  for (const Step& st : steps) {
    clock.Advance(st.advance);
    EXPECT_EQ(r.progressed("x", 10, st.total), st.announced);
  }
  clock.Advance(1ms);
  EXPECT_TRUE(r.progressed("x", 10, -1));
  EXPECT_EQ(r.state().step.Total, 0) << "an unknown total reads 0";
  EXPECT_EQ(r.state().step.Done, 10);
}

TEST_F(ProgramsTest, Adoption) {
  const std::string other = program + "newer";
  auto file = [&](const std::string& name, const std::string& bytes) {
    const std::string p = tmp.Join(name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  };
  // The file same has the digest the manifests pin, and newer does not. An offer of newer can only
  // be taken as a later version, never as the declared one.
  const std::string same = file("same", program), newer = file("newer", other);
  const std::string upd = R"({"kind": "github-release", "repo": "o/prog", "sums": "SUMS"})";
  // The declared checksum in upper case.
  Decl up{.name = "up", .url = srv.URL("/dl/1.0.0/up"), .sha = Upper(Sha256(program))};
  Decl follows{.name = "follows", .url = srv.URL("/gh/o/prog/releases/download/1.0.0/follows"), .sha = Sha256(program), .update = upd};
  // Has no update rule, so the offer of 1.1.0 is refused although the plugin is official.
  Decl fixed{.name = "fixed", .url = srv.URL("/dl/1.0.0/fixed"), .sha = Sha256(program)};
  // Has an update rule, but its address holds the version only inside the last segment,
  // noseg-1.0.0, and not as a segment of its own. Its offer is not adopted.
  Decl noseg{.name = "noseg", .url = srv.URL("/dl/noseg-1.0.0"), .sha = Sha256(program), .update = upd};
  // Could follow releases like follows, but is offered 0.9.0, which is below the declared 1.0.0,
  // and then a file without a version whose digest does not match. Both are refused.
  Decl older{.name = "older", .url = srv.URL("/gh/o/prog/releases/download/1.0.0/older"), .sha = Sha256(program), .update = upd};
  Install(Plugin("official.prog", {up, follows, fixed, noseg, older}, {"up", "follows", "fixed", "noseg", "older"}),
          {"up", "follows", "fixed", "noseg", "older"}, true);
  Decl theirs{.name = "theirs", .url = srv.URL("/dl/1.0.0/theirs"), .sha = Sha256(program)};
  Install(Plugin("acme.prog", {theirs}, {"theirs"}), {"theirs"});
  // Ten offers, of which three are reported as adopted. Among the others, theirs belongs to a
  // plugin that is not official, acme.gone is not installed, and absent is not declared by its
  // plugin.
  Open({
      {.Plugin = "official.prog", .Program = "up", .Version = "", .Path = same},
      {.Plugin = "official.prog", .Program = "follows", .Version = "1.1.0", .Path = newer},
      {.Plugin = "official.prog", .Program = "fixed", .Version = "1.1.0", .Path = newer},
      {.Plugin = "official.prog", .Program = "noseg", .Version = "1.1.0", .Path = newer},
      {.Plugin = "official.prog", .Program = "older", .Version = "0.9.0", .Path = newer},
      {.Plugin = "official.prog", .Program = "older", .Version = "", .Path = newer},
      {.Plugin = "official.prog", .Program = "follows", .Version = "0.9.0", .Path = newer},
      {.Plugin = "acme.prog", .Program = "theirs", .Version = "1.1.0", .Path = newer},
      {.Plugin = "acme.gone", .Program = "x", .Version = "", .Path = same},
      {.Plugin = "official.prog", .Program = "absent", .Version = "", .Path = same},
  });
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(adopted, (std::vector<std::string>{"up", "follows", "follows"}))
        << "the second offer of follows finds the newer version in force";
  }
  EXPECT_EQ(srv.RequestCount("/dl/1.0.0/up"), 0u) << "adopted, not downloaded";
  auto t = m->Tools("official.prog");
  ASSERT_EQ(t.size(), 5u);
  EXPECT_FALSE(t[0].Path.empty());
  EXPECT_EQ(Slurp(t[0].Path), program);
  // An adopted program gets the same record file beside it as the program store keeps, so it is a
  // full entry of the store and not just a copied file.
  EXPECT_TRUE(fs::exists(fs::path(t[0].Path).parent_path() / std::string(toolchain::kRecordName)));
  EXPECT_EQ(t[1].Version, "1.1.0") << "the newer file is in force";
  EXPECT_EQ(Slurp(t[1].Path), other);
  EXPECT_TRUE(fs::exists(same)) << "the file itself stays";
}

TEST_F(ProgramsTest, AdoptionOfAnArchiveIsRefused) {
  Decl d{.name = "zipped", .url = srv.URL("/dl/1.0.0/z.zip"), .sha = Sha256(program)};
  auto files = Plugin("acme.prog", {d}, {"zipped"});
  const std::string from = R"("sha256": ")" + Sha256(program) + "\"";
  auto& man = files["manifest.json"];
  // The archive members are inserted right after the digest, inside the platform's object. The
  // search text must match the spacing that Plugin writes; if it did not, replace would throw
  // std::out_of_range.
  man.replace(man.find(from), from.size(), from + R"(, "archive": "zip", "path-in-archive": "prog")");
  Install(files, {"zipped"});
  // The offered file has exactly the declared digest, so only the archive form stands in the way
  // of its adoption. With an archive the digest belongs to the packed file, not to the program
  // inside.
  const std::string p = tmp.Join("same").string();
  std::ofstream(p, std::ios::binary) << program;
  srv.Serve("/dl/1.0.0/z.zip", testing::Resource{.body = testing::Body::Fixed("not a zip")});
  Open({{.Plugin = "acme.prog", .Program = "zipped", .Path = p}});
  std::lock_guard lock(mu);
  EXPECT_TRUE(adopted.empty());
}

TEST_F(ProgramsTest, UpdateProgramsFindsNewerReleasesOfOfficialPlugins) {
  const std::string upd = R"({"kind": "github-release", "repo": "o/prog", "sums": "SUMS"})";
  Decl d = Served("/gh/o/prog/releases/download/1.0.0/prog-1.0.0");
  d.update = upd;
  Install(Plugin("official.prog", {d}, {"prog"}), {"prog"}, true);
  Open();
  Prepared("official.prog");
  auto before = m->Tools("official.prog");
  ASSERT_EQ(before.size(), 1u);
  ASSERT_FALSE(before[0].Path.empty());

  // Nothing newer: nothing counted, pruned or announced.
  srv.Serve("/gh/o/prog/releases/latest", testing::Redirect(302, "/gh/o/prog/releases/tag/1.0.0"));
  const int quiet = changes;
  EXPECT_EQ(m->UpdatePrograms(base::Background()), 0);
  EXPECT_EQ(changes, quiet);
  EXPECT_TRUE(fs::exists(before[0].Path));

  const std::string next = program + "1.1";
  // The version is replaced throughout the declared address: both the 1.0.0 segment and the file
  // name prog-1.0.0 become 1.1.0. SUMS then gives the digest for that file name, and the download
  // is checked against it.
  srv.Serve("/gh/o/prog/releases/latest", testing::Redirect(302, "/gh/o/prog/releases/tag/1.1.0"));
  srv.Serve("/gh/o/prog/releases/download/1.1.0/SUMS", testing::Resource{.body = testing::Body::Fixed(Sha256(next) + "  prog-1.1.0\n")});
  srv.Serve("/gh/o/prog/releases/download/1.1.0/prog-1.1.0", testing::Resource{.body = testing::Body::Fixed(next)});
  // The result is the number of programs brought up to date, 1 here and 0 in the quiet round
  // above.
  EXPECT_EQ(m->UpdatePrograms(base::Background()), 1);
  EXPECT_GT(changes, quiet);
  EXPECT_FALSE(fs::exists(before[0].Path)) << "the old version is pruned";
  auto after = m->Tools("official.prog");
  EXPECT_EQ(after[0].Version, "1.1.0");
  EXPECT_EQ(Slurp(after[0].Path), next);
  auto path = Set("official.prog")->Path(base::Background(), "prog");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, after[0].Path) << "the loaded plugin finds the new version";
}

TEST_F(ProgramsTest, UpdatePrograms_SkipsPluginsThatAreNotOfficial) {
  const std::string upd = R"({"kind": "github-release", "repo": "o/prog", "sums": "SUMS"})";
  Decl d = Served("/gh/o/prog/releases/download/1.0.0/prog-1.0.0");
  Install(Plugin("acme.prog", {d}, {"prog"}), {"prog"});
  Open();
  Prepared("acme.prog");
  EXPECT_EQ(m->UpdatePrograms(base::Background()), 0);
  EXPECT_EQ(srv.RequestCount("/gh/o/prog/releases/latest"), 0u);
}

TEST_F(ProgramsTest, UpdateProgramReloadsAFailedPlugin) {
  Decl d = Served("/dl/prog");
  srv.Script("/dl/prog", {testing::Outcome{.status = 500}});
  Install(Plugin("acme.prog", {d}, {"prog"}), {"prog"});
  Open();
  Prepared("acme.prog");
  EXPECT_EQ(m->Extension("acme.prog")->Status, "failed");
  // An unknown program of a known plugin and an unknown plugin give the same code.
  EXPECT_EQ(model::CodeOf(m->UpdateProgram(base::Background(), "acme.prog", "other")), "ext.not_found");
  EXPECT_EQ(model::CodeOf(m->UpdateProgram(base::Background(), "acme.none", "prog")), "ext.not_found");
  std::vector<std::int64_t> seen;
  // The clock has not moved since the failure, so its record is still fresh. An explicit update
  // fetches at once all the same, and the scripted 500 is used up, so this request succeeds.
  ASSERT_FALSE(m->UpdateProgram(base::Background(), "acme.prog", "prog", [&](std::int64_t done, std::int64_t) { seen.push_back(done); }));
  EXPECT_FALSE(seen.empty());
  // No wait is needed: the reload has been started by the time UpdateProgram returns. Its
  // preparation may still be running, hence the Prepared call that follows.
  EXPECT_EQ(Loads("acme.prog"), 2) << "reloaded at once";
  Prepared("acme.prog");
  EXPECT_EQ(m->Extension("acme.prog")->Status, "active");
}

TEST_F(ProgramsTest, ADevelopmentPluginIsBackAfterTheDelayedReload) {
  Decl d = Served("/dl/prog");
  srv.Script("/dl/prog", {testing::Outcome{.status = 500}});
  Open();
  const fs::path folder = tmp.Join("dev");
  fs::create_directories(folder);
  // Each stream is a temporary that is closed at the end of its step, so all files are complete
  // before the folder is loaded.
  for (const auto& [name, text] : Plugin("acme.dev", {d}, {"prog"})) std::ofstream(folder / name) << text;
  // A development plugin is not in the installed store, so the later reload has to remember this
  // folder and the exec permission given here.
  auto v = m->LoadDev({.Dir = folder.string(), .AllowExec = true});
  ASSERT_TRUE(v) << v.error().Text();
  Prepared("acme.dev");
  EXPECT_EQ(m->Extension("acme.dev")->Status, "failed");
  EXPECT_FALSE(Serving("acme.dev"));
  clock.Advance(kRetryAfter);
  ASSERT_TRUE(Eventually([&] { return Loads("acme.dev") == 2; }));
  Prepared("acme.dev");
  auto back = m->Extension("acme.dev");
  ASSERT_TRUE(back) << "reloaded from its folder, not dropped";
  EXPECT_TRUE(back->Dev);
  EXPECT_EQ(back->Status, "active");
  EXPECT_TRUE(Serving("acme.dev"));
}

// An official plugin's program whose build pins no digest: the copy on the system's search path
// serves, its version read from "--version"; a pinned digest beside it is downloaded as always.
class SystemProgramsTest : public ProgramsTest {
 protected:
  // A program on the search path that prints its version line when asked as its kind is.
  std::string OnPath(const std::string& name, const std::string& version) {
    const fs::path file = tmp.Join("path/" + name);
    // The script answers only the flag that belongs to its kind, "-version" for ffmpeg and
    // "--version" for the others, and fails on anything else. A version in the results thus shows
    // that the right flag was used. Calling this again for the same name replaces the copy.
    std::ofstream(file) << "#!/bin/sh\n[ \"$1\" = " << (name == "ffmpeg" ? "-version" : "--version")
                        << " ] || exit 1\necho '" << version << "'\n";
    fs::permissions(file, fs::perms::owner_all);
    return file.string();
  }
  // "prog" without a pinned digest, following releases; "pinned" with its digest; ffmpeg, optional.
  void InstallBoth(bool official) {
    // The program is served although it must not be fetched. A request count of zero then shows
    // that nobody asked for it, and not that a download failed.
    Decl unpinned = Served("/gh/o/prog/releases/download/1.0.0/prog");
    unpinned.sha = std::string(64, '0');
    if (official) unpinned.update = R"({"kind": "github-release", "repo": "o/prog", "sums": "SUMS"})";
    Decl pinned = Served("/dl/1.0.0/pinned", "pinned");
    const std::vector<std::string> exec = {"prog", "pinned", "ffmpeg"};
    Install(Plugin(official ? "official.prog" : "acme.prog", {unpinned, pinned}, exec,
                   R"([{"name": "ffmpeg", "optional": true}])"),
            exec, official);
  }
};

TEST_F(SystemProgramsTest, TheSystemsCopyServesAndIsNeverReplaced) {
  const std::string sys = OnPath("prog", "2023.03.04");
  // A copy of pinned also lies on the search path, with another version. It must not be used,
  // since its build pins a digest.
  OnPath("pinned", "9.9");
  const std::string ff = OnPath("ffmpeg", "ffmpeg version 6.0-1 Copyright (c) the developers");
  InstallBoth(true);
  Open();
  Prepared("official.prog");
  EXPECT_EQ(m->Extension("official.prog")->Status, "active");
  auto s = Set("official.prog");
  auto path = s->Path(base::Background(), "prog");
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(*path, sys);
  auto pinned = s->Path(base::Background(), "pinned");
  ASSERT_TRUE(pinned) << pinned.error().Text();
  EXPECT_TRUE(pinned->starts_with(bin)) << "a pinned digest wins over the system's copy: " << *pinned;
  EXPECT_EQ(srv.RequestCount("/gh/o/prog/releases/download/1.0.0/prog"), 0u) << "nothing downloaded";
  EXPECT_EQ(srv.RequestCount("/dl/1.0.0/pinned"), 1u);

  auto tl = m->Tools("official.prog");
  ASSERT_EQ(tl.size(), 3u);
  EXPECT_EQ(tl[0].Path, sys);
  EXPECT_EQ(tl[0].Version, "2023.03.04");
  EXPECT_FALSE(tl[0].Managed) << "the system's";
  EXPECT_FALSE(tl[0].Error);
  EXPECT_TRUE(tl[1].Managed);
  EXPECT_EQ(tl[2].Path, ff);
  EXPECT_EQ(tl[2].Version, "6.0-1") << "the word after \"version\"";
  EXPECT_FALSE(tl[2].Managed);
  auto view = m->Extension("official.prog");
  ASSERT_EQ(view->Programs.size(), 3u);
  EXPECT_EQ(view->Programs[0].Source, "system");
  EXPECT_TRUE(view->Programs[0].Ready);
  EXPECT_EQ(view->Programs[0].Version, "2023.03.04");
  // Nothing is pinned for the system's copy, so the view shows no digest, and it does not follow
  // releases although the manifest has an update rule.
  EXPECT_EQ(view->Programs[0].SHA256, "");
  EXPECT_FALSE(view->Programs[0].Follows);

  // Updates never ask for a newer release of the system's copy.
  srv.Serve("/gh/o/prog/releases/latest", testing::Redirect(302, "/gh/o/prog/releases/tag/2.0.0"));
  EXPECT_EQ(m->UpdatePrograms(base::Background()), 0);
  // False means no error: an update asked for by name succeeds and leaves the system's copy as it
  // was.
  EXPECT_FALSE(m->UpdateProgram(base::Background(), "official.prog", "prog"));
  EXPECT_EQ(srv.RequestCount("/gh/o/prog/releases/latest"), 0u);
  EXPECT_EQ(*s->Path(base::Background(), "prog"), sys);

  // A copy that changed is asked for its version again.
  OnPath("prog", "2024.01.01.1");
  ASSERT_TRUE(s->Path(base::Background(), "prog"));
  EXPECT_EQ(m->Tools("official.prog")[0].Version, "2024.01.01.1");
}

TEST_F(SystemProgramsTest, WithoutTheSystemsCopyThePluginWaitsForIt) {
  // Only pinned is put on the search path. The required prog is missing there, which is enough to
  // fail the whole plugin, and the error names it.
  OnPath("pinned", "9.9");
  InstallBoth(true);
  Open();
  Prepared("official.prog");
  auto v = m->Extension("official.prog");
  EXPECT_EQ(v->Status, "failed");
  ASSERT_TRUE(v->Error);
  EXPECT_EQ(v->Error->Code, "tool.unavailable");
  EXPECT_EQ(v->Error->Params.at("Tool").Text(), "prog");
  EXPECT_FALSE(Serving("official.prog"));
  auto s = Set("official.prog");
  auto p = s->Path(base::Background(), "prog");
  ASSERT_FALSE(p);
  // The cause tells the user where to get the program, since the plugin will not download it.
  EXPECT_NE(p.error().Text().find("package manager"), std::string::npos) << p.error().Text();
  auto tl = m->Tools("official.prog");
  ASSERT_TRUE(tl[0].Error);
  EXPECT_EQ(tl[0].Path, "");
  EXPECT_FALSE(m->Extension("official.prog")->Programs[0].Ready);
  // Zero although the manifest gives an address that would answer: a missing system copy does not
  // fall back to a download.
  EXPECT_EQ(srv.RequestCount("/gh/o/prog/releases/download/1.0.0/prog"), 0u);

  // Installed meanwhile: the reload finds it.
  OnPath("prog", "2023.03.04");
  clock.Advance(kRetryAfter);
  ASSERT_TRUE(Eventually([&] { return Loads("official.prog") == 2; }));
  Prepared("official.prog");
  EXPECT_EQ(m->Extension("official.prog")->Status, "active");
  EXPECT_TRUE(Serving("official.prog"));
}

// A plugin installed from a package or loaded from a folder gets no more: its unpinned program
// is never fetched from the address the manifest gives, and the system's copy serves it.
TEST_F(SystemProgramsTest, APluginThatIsNotOfficialRunsTheSystemsCopyAndDownloadsNothing) {
  OnPath("pinned", "9.9");
  InstallBoth(false);
  Open();
  Prepared("acme.prog");
  auto v = m->Extension("acme.prog");
  EXPECT_EQ(v->Status, "failed") << "no copy on the system yet";
  ASSERT_TRUE(v->Error);
  EXPECT_EQ(v->Error->Code, "tool.unavailable");
  EXPECT_EQ(v->Error->Params.at("Tool").Text(), "prog");
  EXPECT_EQ(v->Programs[0].Source, "system");

  // Installed only after the first preparation has failed. The plugin finds it through the
  // ordinary reload after kRetryAfter, with no action by the user.
  const std::string sys = OnPath("prog", "2023.03.04");
  clock.Advance(kRetryAfter);
  ASSERT_TRUE(Eventually([&] { return Loads("acme.prog") == 2; }));
  Prepared("acme.prog");
  EXPECT_EQ(m->Extension("acme.prog")->Status, "active");
  auto s = Set("acme.prog");
  auto path = s->Path(base::Background(), "prog");
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(*path, sys);
  // Succeeds without a request, as for an official plugin, and the path stays that of the system's
  // copy.
  EXPECT_FALSE(m->UpdateProgram(base::Background(), "acme.prog", "prog"));
  EXPECT_EQ(m->Tools("acme.prog")[0].Path, sys);
  EXPECT_EQ(srv.RequestCount("/gh/o/prog/releases/download/1.0.0/prog"), 0u) << "never downloaded";
}

// A script's exec runs the plugin's own program through the manager's runner.
TEST_F(ProgramsTest, AScriptRunsItsProgramThroughTheManager) {
  Decl d = Served("/dl/1.0.0/prog");
  auto files = Plugin("acme.prog", {d}, {"prog"});
  files["main.js"] =
      "export default defineExtractor({ handlers: { video: async (input, ctx) => {"
      " const r = await ctx.exec('prog', ['ran']);"
      " return [{ url: 'https://site.test/' + r.stdoutTail.trim().replace(' ', '-') }]; } },"
      " engines: { e: { async start() {} } } });";
  Install(files, {"prog"});
  Open();
  Prepared("acme.prog");
  // The handler is named by the plugin's id and its own name. The call goes through the registry
  // as an ordinary request does, so the manager's runner is used and no test double.
  auto r = reg.ResolveResult(base::Background(), "acme.prog/video", handler::Request{.Input = "https://example.com/v"});
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_TRUE(r->Resources && r->Resources->size() == 1u);
  EXPECT_EQ((*r->Resources)[0].URL, "https://site.test/program-ran");
}

}  // namespace
}  // namespace wendloft::plugins
