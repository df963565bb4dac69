#include "core/node.h"

#include "core/builtin_parts.h"
#include "core/handler/handler.h"
#include "core/idle_scheduler_test.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/sync.h"
#include "core/scheduler/scheduler.h"
#include "core/vault/vault.h"
#include "logx/capture.h"
#include "model/codes.h"
#include "model/error.h"
#include "secret/secret.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace wendloft::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWait = 20s;

// Threads of this process.
int Threads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// Open descriptors of this process on files under dir.
int OpenFilesUnder(const fs::path& dir) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    auto target = fs::read_symlink(e.path(), ec);
    if (!ec && target.string().rfind(dir.string(), 0) == 0) ++n;
  }
  return n;
}

std::vector<fs::path> DatabaseFiles(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("wendloft.db", 0) == 0) out.push_back(e.path());
  return out;
}

// Names of the parts in the order they were opened and closed.
struct Journal {
  std::mutex mu;
  std::vector<std::string> lines;
  void Add(std::string s) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(s));
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// Each fake notes its close and checks that the database is still open then.
struct Fakes {
  Journal journal;
  store::Store* db = nullptr;
  base::Error btClose;
  base::Error restoreErr;
  base::Error builtinsErr;
  base::Error pluginsErr;
  std::vector<model::EngineInfo> engines;  // of the plugins
  std::function<void(const std::function<bool(std::string_view)>&)> enginesGone;

  void closing(const std::string& what) {
    journal.Add(what + ".close");
    if (db) {
      EXPECT_TRUE(db->Batches(base::Background()).has_value()) << what << " closed after the database";
    }
  }

  struct sched final : testfakes::IdleScheduler {
    Fakes* f;
    explicit sched(Fakes* f) : f(f) {}
    base::Error Restore(const base::Context&) override { return f->restoreErr; }
    void Close() override { f->closing("scheduler"); }
    core::Counts Counts() override { return {.Speed = 7, .Running = 3, .Active = 2, .Paused = 1}; }
    void Hold(std::uint32_t b) override { f->journal.Add("hold " + std::to_string(b)); }
    void Release(std::uint32_t b) override { f->journal.Add("release " + std::to_string(b)); }
    void Wake() override { f->journal.Add("wake"); }
    void NetworkChanged() override { f->journal.Add("network"); }
    void PauseProtocols(const std::function<bool(std::string_view)>& gone) override {
      f->journal.Add(std::string("pause ext:a/b ") + (gone("ext:a/b") ? "yes" : "no"));
    }
  };
  struct bt final : BTEngine {
    Fakes* f;
    explicit bt(Fakes* f) : f(f) {}
    std::string Name() const override { return "bt"; }
    base::Result<std::shared_ptr<engine::Transfer>> Start(const base::Context&, const engine::Job&) override {
      return base::Fail(base::New("not here"));
    }
    base::Error Close() override {
      f->closing("bt");
      return f->btClose;
    }
  };
  struct plugins final : PluginManager {
    Fakes* f;
    explicit plugins(Fakes* f) : f(f) {}
    void Close() override { f->closing("plugins"); }
    int UpdatePrograms(const base::Context&) override { return 0; }
    base::Result<model::Catalog> Catalog(const base::Context&, bool) override { return model::Catalog{}; }
    std::vector<model::Tool> Tools(std::string_view) override { return {}; }
    base::Error UpdateProgram(const base::Context&, std::string_view, std::string_view, const ProgressFunc&) override {
      return {};
    }
    std::shared_ptr<engine::Engine> Engine(std::string_view) override { return nullptr; }
    std::vector<model::EngineInfo> Engines() override { return f->engines; }
  };
  struct push final : PushManager {
    Fakes* f;
    explicit push(Fakes* f) : f(f) {}
    void Close() override { f->closing("push"); }
    void Seed(const model::Task&) override {}
    void Observe(const model::Task&, bool) override {}
    void Forget(std::string_view id) override { f->journal.Add("push.forget " + std::string(id)); }
    std::vector<model::PushChannel> Channels() override { return {}; }
    std::vector<std::string> IDs() override { return {}; }
    base::Error SetChannels(const std::vector<model::PushChannel>&) override { return {}; }
    base::Error Test(const base::Context&, const model::PushChannel&) override { return {}; }
  };

  Parts Make() {
    Parts p;
    p.BT = [this](const BTOptions&) -> base::Result<std::shared_ptr<BTEngine>> {
      journal.Add("bt.open");
      return std::make_shared<bt>(this);
    };
    p.Builtins = [this](HandlerRegistry&, bool withBT, const base::Error&) {
      journal.Add(withBT ? "builtins+bt" : "builtins");
      return builtinsErr;
    };
    p.Plugins = [this](const PluginOptions& o) -> base::Result<std::shared_ptr<PluginManager>> {
      journal.Add("plugins.open");
      enginesGone = o.EnginesGone;
      // Before the scheduler exists the callback does nothing.
      enginesGone([](std::string_view) { return true; });
      if (pluginsErr) return base::Fail(pluginsErr);
      return std::make_shared<Fakes::plugins>(this);
    };
    p.Scheduler = [this](const SchedulerOptions& o) -> std::shared_ptr<Scheduler> {
      db = o.Store;
      journal.Add("scheduler.open");
      return std::make_shared<sched>(this);
    };
    p.Push = [this](const PushOptions&) -> std::shared_ptr<PushManager> {
      journal.Add("push.open");
      return std::make_shared<push>(this);
    };
    return p;
  }
};

class NodeTest : public ::testing::Test {
 protected:
  NodeOptions Options() {
    return NodeOptions{
        .Dir = dir.Join("data").string(),
        .SaveDir = dir.Join("downloads").string(),
        .Secrets = secrets,
        .NodeName = "test node",
        .Now = &clock,
    };
  }
  // Open with the real parts, less the BitTorrent engine, which would listen on every address.
  static base::Result<std::unique_ptr<Core>> OpenReal(NodeOptions o) {
    o.NoBT = true;
    return Open(std::move(o));
  }

  // A database in the data folder holding the settings record as JSON text.
  void StoreSettings(const std::string& json) {
    fs::create_directories(dir.Join("data"));
    auto st = store::Open(dir.Join("data/wendloft.db").string());
    ASSERT_TRUE(st) << st.error().Text();
    auto j = base::ParseJSON(json);
    ASSERT_TRUE(j);
    ASSERT_FALSE((*st)->SetSetting(base::Background(), kSettingsKey, *j));
    ASSERT_FALSE((*st)->Close());
  }

  wendloft::testing::TempDir dir;
  wendloft::testing::FakeClock clock;
  std::shared_ptr<secret::Memory> secrets = secret::NewMemory();
};

TEST_F(NodeTest, EmptyFolderOpensWithDefaults) {
  auto c = OpenReal(Options());
  ASSERT_TRUE(c) << c.error().Text();
  const config::Settings s = (*c)->Settings();
  const config::Settings want = config::Defaults(dir.Join("downloads").string());
  EXPECT_EQ(base::DumpJSON(ToJSON(s)), base::DumpJSON(ToJSON(want)));
  EXPECT_TRUE(fs::exists(dir.Join("data/wendloft.db")));
  EXPECT_EQ((*c)->SecretStoreKind(), "");
  EXPECT_EQ((*c)->BuiltinEngines().count("http"), 1u);
  EXPECT_EQ((*c)->BuiltinEngines().count("bt"), 0u);

  const model::Overview o = (*c)->Overview();
  EXPECT_EQ(o.NodeName, "test node");
  EXPECT_EQ(o.SpeedLimit, 0);
  EXPECT_FALSE(o.SpeedLimitUntil.has_value());
  // The save folder does not exist yet: its nearest existing parent answers.
  EXPECT_GT(o.FreeSpace, 0);

  EXPECT_TRUE((*c)->Tasks().empty());
  EXPECT_EQ(model::CodeOf((*c)->Pause("t1")), model::code::kTaskNotFound);
  EXPECT_FALSE((*c)->Close());
  EXPECT_FALSE((*c)->Close());
  EXPECT_EQ(OpenFilesUnder(dir.Path()), 0);
}

TEST_F(NodeTest, BuiltinEnginesAndTheHandlerRegistry) {
  auto c = OpenReal(Options());
  ASSERT_TRUE(c) << c.error().Text();
  const auto& e = (*c)->BuiltinEngines();
  for (const char* p : {"http", "hls", "dash", "ftp"}) EXPECT_EQ(e.count(p), 1u) << p;
  EXPECT_EQ(e.at("hls"), e.at("dash"));  // one stream engine serves both
  EXPECT_EQ(e.at("ftp")->Name(), "ftp");
  auto* real = dynamic_cast<RealHandlers*>(&(*c)->HandlerParts());
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real->Registry().Canonical("builtin/yt-dlp"), "official.yt-dlp/video");
  // Without the BitTorrent engine the group "builtin" holds four methods.
  std::vector<std::string> ids;
  for (const auto& h : real->Registry().Handlers()) ids.push_back(h.Owner + " " + h.Handler.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"builtin builtin/direct", "builtin builtin/advanced", "builtin builtin/stream",
                                           "builtin builtin/ftp"}));
  EXPECT_FALSE((*c)->Close());
}

TEST_F(NodeTest, TheBuiltinGroupWithBitTorrentAndTheMethodsTheSettingsSwitchOff) {
  StoreSettings(R"({"save_dir":"/d","max_active":3,"schema":2,
    "disabled_handlers":["builtin/stream","builtin/direct","builtin/yt-dlp","some.plugin/later"]})");
  Fakes f;
  Parts p = f.Make();
  p.Handlers = NewHandlers;
  p.Builtins = RegisterBuiltins;
  auto c = OpenWith(Options(), p);
  ASSERT_TRUE(c) << c.error().Text();
  auto* real = dynamic_cast<RealHandlers*>(&(*c)->HandlerParts());
  ASSERT_NE(real, nullptr);
  std::vector<std::string> on;
  for (const auto& h : real->Registry().Handlers()) on.push_back(h.Handler.ID + (h.Enabled ? " on" : " off"));
  EXPECT_EQ(on, (std::vector<std::string>{"builtin/direct on", "builtin/advanced on", "builtin/stream off",
                                          "builtin/ftp on", "builtin/bt on"}));
  // The essential method is left out; the alias is stored as its target; a method that
  // is not loaded yet stays switched off.
  EXPECT_EQ((*c)->HandlerParts().Disabled(),
            (std::vector<std::string>{"builtin/stream", "official.yt-dlp/video", "some.plugin/later"}));
  ASSERT_FALSE((*c)->Close());
}

// Routing reads the live settings' rules and the plugin manager's engines.
TEST_F(NodeTest, RoutePreviewAndEnginesReadTheSettingsAndThePlugins) {
  StoreSettings(R"({"save_dir":"/d","max_active":3,"schema":2,
    "routes":[{"id":"torrents","match":{"kinds":["torrent"]},"target":"ext:seed.box/bt"}]})");
  Fakes f;
  f.engines = {{.ID = "ext:seed.box/bt", .Plugin = "seed.box", .Name = "Seed box", .Accepts = {"bt", "magnet"}}};
  auto c = OpenWith(Options(), f.Make());
  ASSERT_TRUE(c) << c.error().Text();
  ASSERT_EQ((*c)->Engines().size(), 1u);
  EXPECT_EQ((*c)->Engines()[0].ID, "ext:seed.box/bt");
  const model::RouteResult torrent = (*c)->RoutePreview("https://example.com/a.torrent", std::nullopt);
  EXPECT_EQ(base::DumpJSON(ToJSON(torrent)),
            R"({"protocol":"bt","engine":"ext:seed.box/bt","name":"Seed box","rule":"torrents","rule_name":"torrent"})");
  const model::RouteResult web = (*c)->RoutePreview("https://example.com/a.zip", std::nullopt);
  EXPECT_EQ(base::DumpJSON(ToJSON(web)), R"({"protocol":"http"})");
  // A resource given wins over the input.
  const model::RouteResult given =
      (*c)->RoutePreview("https://example.com/a.zip", model::Resource{.URL = "magnet:?xt=urn:btih:00", .Protocol = "magnet"});
  EXPECT_EQ(given.Rule, "torrents");
  ASSERT_FALSE((*c)->Close());
}

TEST_F(NodeTest, WithoutASecretStoreTheSecretsFileInTheDataFolderServes) {
  NodeOptions o = Options();
  o.Secrets = nullptr;
  auto c = OpenReal(o);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ((*c)->SecretStoreKind(), "file");
  EXPECT_EQ((*c)->Overview().SecretStore, "file");
  ASSERT_FALSE((*c)->Vault().Store()->Set("k", "v"));
  EXPECT_TRUE(fs::exists(dir.Join("data/secrets.enc")));
}

TEST_F(NodeTest, InvalidStoredSettingsOpenWithDefaultsAndOneWarning) {
  StoreSettings(R"({"save_dir":"/elsewhere","max_active":99,"schema":2})");
  logx::CaptureDefault logs(logx::Level::Warn);
  auto c = OpenReal(Options());
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ((*c)->Settings().SaveDir, dir.Join("downloads").string());
  EXPECT_EQ((*c)->Settings().MaxActive, config::Defaults("").MaxActive);
  const auto lines = logs.Lines();
  ASSERT_EQ(lines.size(), 1u) << logs.Text();
  EXPECT_NE(lines[0].find("the stored settings do not hold; using the defaults"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("WARN"), std::string::npos) << lines[0];
}

TEST_F(NodeTest, StoredSettingsAreUsed) {
  StoreSettings(R"({"save_dir":"/elsewhere","max_active":5,"speed_limit":300000,"schema":2})");
  auto c = OpenReal(Options());
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ((*c)->Settings().SaveDir, "/elsewhere");
  EXPECT_EQ((*c)->Settings().MaxActive, 5);
  EXPECT_EQ((*c)->Limiter()->Limit(), 300000);
  EXPECT_EQ((*c)->Overview().SpeedLimit, 300000);
}

TEST_F(NodeTest, ClearProxyPasswordsMoveToTheVaultAndLeaveTheDatabase) {
  StoreSettings(R"({"save_dir":"/d","max_active":3,"schema":2,
    "proxy":{"mode":"custom","url":"http://ann:global-pw-4821@proxy.test:3128"},
    "proxy_rules":[{"domain":"example.org","mode":"custom","url":"socks5://bob:rule-pw-9377@127.0.0.1:1080"}]})");
  {
    auto c = OpenReal(Options());
    ASSERT_TRUE(c) << c.error().Text();
    // The node runs with the passwords; front ends see them masked.
    EXPECT_EQ((*c)->Settings().Proxy.URL, "http://ann:********@proxy.test:3128");
    EXPECT_EQ(secrets->Get("proxy/global/password").value_or(""), "global-pw-4821");
    EXPECT_EQ(secrets->Get("proxy/rule/example.org/password").value_or(""), "rule-pw-9377");
    for (const auto& f : DatabaseFiles(dir.Join("data"))) {
      const std::string bytes = wendloft::testing::ReadFile(f).value_or("");
      EXPECT_EQ(bytes.find("global-pw-4821"), std::string::npos) << f;
      EXPECT_EQ(bytes.find("rule-pw-9377"), std::string::npos) << f;
    }
    ASSERT_FALSE((*c)->Close());
  }
  const auto files = DatabaseFiles(dir.Join("data"));
  EXPECT_GE(files.size(), 1u);
  for (const auto& f : files) {
    const std::string bytes = wendloft::testing::ReadFile(f).value_or("");
    EXPECT_EQ(bytes.find("global-pw-4821"), std::string::npos) << f;
    EXPECT_EQ(bytes.find("rule-pw-9377"), std::string::npos) << f;
  }
  // A second start reads the sealed record and fills the passwords back in.
  auto c = OpenReal(Options());
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ((*c)->Settings().Proxy.URL, "http://ann:********@proxy.test:3128");
  config::Settings stored;
  auto found = (*c)->Store().Setting(base::Background(), kSettingsKey, stored);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(stored.Proxy.URL, "http://ann@proxy.test:3128");
}

// The node opens the real scheduler over its database: a queue left by an earlier
// run comes back in its order, commands reach it, and the order survives a restart.
// An "http" engine whose transfers run until they are stopped.
struct parkedEngine final : engine::Engine {
  struct transfer final : engine::Transfer {
    explicit transfer(const base::Context& c) : ctx(c) { stop = base::AfterFunc(ctx, [this] { done.Set(); }); }
    ~transfer() override { stop.StopAndWait(); }
    base::Result<std::string> Checkpoint() override { return std::string(); }
    const base::Signal& Done() const override { return done; }
    engine::Progress Progress() const override { return {}; }
    void SetLimit(std::int64_t) override {}
    base::Error Wait() override {
      done.Wait();
      return ctx.Cause();
    }
    base::Context ctx;
    base::Signal done;
    base::AfterFuncStop stop;
  };
  std::string Name() const override { return "http"; }
  base::Result<std::shared_ptr<engine::Transfer>> Start(const base::Context& ctx, const engine::Job&) override {
    return std::shared_ptr<engine::Transfer>(std::make_shared<transfer>(ctx));
  }
};

TEST_F(NodeTest, TheStoredQueueComesBackInOrder) {
  fs::create_directories(dir.Join("data"));
  {
    auto st = store::Open(dir.Join("data/wendloft.db").string(), clock);
    ASSERT_TRUE(st) << st.error().Text();
    auto v = vault::New(secrets);
    auto s = scheduler::New({.Store = st->get(), .Vault = v.get(), .Clock = &clock});
    s->Hold(scheduler::HoldMetered);  // it has no engines: nothing may start
    ASSERT_FALSE(s->Restore(base::Background()));
    for (const char* id : {"t1", "t2", "t3"}) {
      model::Task t{.ID = id, .Input = std::string("https://127.0.0.1/") + id};
      ASSERT_TRUE(s->Add(t, {model::Resource{.URL = t.Input, .Protocol = "http"}}));
    }
    ASSERT_FALSE(s->MoveToTop("t3"));
    s->Close();
    ASSERT_FALSE((*st)->Close());
  }
  auto ids = [](Core& c) {
    std::vector<std::string> out;
    for (const auto& t : c.Tasks()) out.push_back(t.ID);
    return out;
  };
  auto parked = [&] {
    NodeOptions o = Options();
    o.TuneScheduler = [](SchedulerOptions& so) { so.Engines["http"] = std::make_shared<parkedEngine>(); };
    return o;
  };
  {
    auto c = OpenReal(parked());
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_EQ(ids(**c), (std::vector<std::string>{"t3", "t1", "t2"}));
    EXPECT_EQ((*c)->Task("t1")->URL, "https://127.0.0.1/t1");
    EXPECT_EQ((*c)->Overview().Running, 3);
    ASSERT_FALSE((*c)->MoveToTop("t2"));
    ASSERT_FALSE((*c)->Pause("t1"));
    EXPECT_EQ((*c)->Overview().Paused, 1);
    ASSERT_FALSE((*c)->Remove("t3", false));
    EXPECT_EQ(model::CodeOf((*c)->Remove("t9", false)), model::code::kTaskNotFound);
    ASSERT_FALSE((*c)->Close());
  }
  auto c = OpenReal(parked());
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(ids(**c), (std::vector<std::string>{"t2", "t1"}));
  EXPECT_EQ((*c)->Task("t1")->Status, "paused");
  auto recs = (*c)->Store().Tasks(base::Background());
  ASSERT_TRUE(recs);
  std::vector<std::int64_t> seqs;
  for (const auto& r : *recs) seqs.push_back(r.Seq);
  EXPECT_EQ(seqs, (std::vector<std::int64_t>{-1, 1}));
}

TEST_F(NodeTest, CloseRunsInOrderAndSystemEventsReachTheScheduler) {
  Fakes f;
  auto c = OpenWith(Options(), f.Make());
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ((*c)->BuiltinEngines().count("bt"), 1u);
  EXPECT_EQ((*c)->BuiltinEngines().count("magnet"), 1u);
  (*c)->Suspend();
  (*c)->HoldForMetered(true);
  (*c)->HoldForMetered(false);
  (*c)->NetworkChanged();
  (*c)->Wake();
  const model::Overview o = (*c)->Overview();
  EXPECT_EQ(o.Speed, 7);
  EXPECT_EQ(o.Running, 3);
  EXPECT_EQ(o.Active, 2);
  EXPECT_EQ(o.Paused, 1);
  // Push hears the bus.
  (*c)->Bus().Publish(event::Event{.Kind = event::Kind::TaskRemoved, .TaskID = "t9"});
  ASSERT_FALSE((*c)->Close());
  const std::vector<std::string> want = {
      "bt.open",  "builtins+bt",   "plugins.open",    "scheduler.open", "push.open",
      "hold 1",   "hold 2",        "release 2",       "network",        "wake",
      "push.forget t9", "push.close", "scheduler.close", "plugins.close", "bt.close",
  };
  EXPECT_EQ(f.journal.Lines(), want);
  EXPECT_TRUE(base::Is((*c)->Store().Batches(base::Background()).error(), store::ErrClosed));
}

TEST_F(NodeTest, PluginEnginesGonePauseTheirTasks) {
  Fakes f;
  auto c = OpenWith(Options(), f.Make());
  ASSERT_TRUE(c) << c.error().Text();
  f.enginesGone([](std::string_view p) { return p == "ext:a/b"; });
  ASSERT_FALSE((*c)->Close());
  const auto lines = f.journal.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "pause ext:a/b yes"), 1) << ::testing::PrintToString(lines);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("pause"); }), 1);
}

TEST_F(NodeTest, FailedCloseOfAPartIsLoggedAndTheDatabaseStillCloses) {
  Fakes f;
  f.btClose = base::New("bt: stuck");
  auto c = OpenWith(Options(), f.Make());
  ASSERT_TRUE(c) << c.error().Text();
  logx::CaptureDefault logs;
  EXPECT_FALSE((*c)->Close());
  EXPECT_NE(logs.Text().find("closing BT"), std::string::npos) << logs.Text();
  EXPECT_NE(logs.Text().find("bt: stuck"), std::string::npos) << logs.Text();
  EXPECT_TRUE(base::Is((*c)->Store().Batches(base::Background()).error(), store::ErrClosed));
  EXPECT_EQ(OpenFilesUnder(dir.Path()), 0);
}

TEST_F(NodeTest, BTThatFailsToStartIsLeftOff) {
  Fakes f;
  Parts p = f.Make();
  p.BT = [](const BTOptions&) -> base::Result<std::shared_ptr<BTEngine>> { return base::Fail(base::New("port taken")); };
  logx::CaptureDefault logs;
  auto c = OpenWith(Options(), p);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ((*c)->BuiltinEngines().count("bt"), 0u);
  EXPECT_EQ((*c)->BTError().Text(), "port taken");
  EXPECT_NE(logs.Text().find("BT is off"), std::string::npos);
  ASSERT_FALSE((*c)->Close());
  EXPECT_EQ(f.journal.Lines().front(), "builtins");  // without the BitTorrent method
}

TEST_F(NodeTest, WhileBTIsOffAMagnetLinkSaysWhy) {
  Fakes f;
  Parts p = f.Make();
  p.Handlers = NewHandlers;
  p.Builtins = RegisterBuiltins;
  const base::Error why = model::Errorf(model::code::kBTPort, {{"Port", 51735}}, base::New("address in use"));
  p.BT = [why](const BTOptions&) -> base::Result<std::shared_ptr<BTEngine>> { return base::Fail(why); };
  auto c = OpenWith(Options(), p);
  ASSERT_TRUE(c) << c.error().Text();
  auto* real = dynamic_cast<RealHandlers*>(&(*c)->HandlerParts());
  ASSERT_NE(real, nullptr);
  const std::string magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
  auto found = real->Registry().Candidates(magnet, "");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].ID, "builtin/bt");
  auto r = real->Registry().Resolve(base::Background(), "builtin/bt", {.Input = magnet});
  ASSERT_FALSE(r);
  EXPECT_EQ(model::CodeOf(r.error()), model::code::kBTPort);
  EXPECT_EQ(model::ErrorOf(r.error())->Params.at("Port").Int(), 51735);
  ASSERT_FALSE((*c)->Close());
}

// Whatever step fails, what was opened is closed in reverse and nothing is left:
// no thread, no open file in the data folder.
TEST_F(NodeTest, OpenFailingAtEachStepLeavesNothingBehind) {
  {  // the process-wide timer thread starts on first use and stays
    Fakes warm;
    auto c = OpenWith(Options(), warm.Make());
    ASSERT_TRUE(c);
  }
  const int threads = Threads();
  const base::Error injected = base::New("injected");
  struct Case {
    std::string step;
    std::vector<std::string> closed;  // the fakes' closes, in order
  };
  const std::vector<std::string> none;
  const std::vector<std::string> afterBT = {"bt.close"};
  const std::vector<std::string> afterPlugins = {"plugins.close", "bt.close"};
  const std::vector<std::string> afterScheduler = {"scheduler.close", "plugins.close", "bt.close"};
  const std::vector<std::string> afterPush = {"push.close", "scheduler.close", "plugins.close", "bt.close"};
  const Case cases[] = {
      {"store", none},          {"vault", none},          {"handlers", none},       {"settings", none},
      {"limiter", none},        {"http", none},           {"tools", none},          {"engines", none},
      {"aliases", none},        {"bt", afterBT},          {"builtins", afterBT},    {"disabled", afterBT},
      {"plugins", afterPlugins}, {"scheduler", afterScheduler}, {"restore", afterScheduler},
      {"batches", afterScheduler}, {"push", afterPush},   {"loops", afterPush},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.step);
    Fakes f;
    Parts p = f.Make();
    p.Fault = [&](std::string_view step) { return step == tc.step ? injected : base::Error{}; };
    NodeOptions o = Options();
    o.CheckPlugins = true;
    auto c = OpenWith(o, p);
    ASSERT_FALSE(c);
    EXPECT_TRUE(base::Is(c.error(), injected)) << c.error().Text();
    std::vector<std::string> closed;
    for (const auto& l : f.journal.Lines())
      if (l.ends_with(".close")) closed.push_back(l);
    EXPECT_EQ(closed, tc.closed);
    EXPECT_EQ(Threads(), threads);
    EXPECT_EQ(OpenFilesUnder(dir.Path()), 0);
  }
}

// The failures that the parts themselves report.
TEST_F(NodeTest, OpenFailuresOfTheParts) {
  {  // the process-wide timer thread starts on first use and stays
    auto c = OpenReal(Options());
    ASSERT_TRUE(c);
  }
  const int threads = Threads();
  {
    Fakes f;
    f.builtinsErr = base::New("builtin: taken");
    auto c = OpenWith(Options(), f.Make());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Text(), "builtin: taken");
    EXPECT_EQ(f.journal.Lines().back(), "bt.close");
  }
  {
    Fakes f;
    f.pluginsErr = base::New("plugins: no store");
    auto c = OpenWith(Options(), f.Make());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Text(), "plugins: no store");
  }
  {
    Fakes f;
    f.restoreErr = base::New("scheduler: restoring");
    auto c = OpenWith(Options(), f.Make());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Text(), "scheduler: restoring");
    EXPECT_EQ(f.journal.Lines().back(), "bt.close");
  }
  {  // the data folder is a file: the database cannot open
    NodeOptions o = Options();
    o.Dir = dir.WriteFile("plain", "x").string();
    auto c = OpenReal(o);
    ASSERT_FALSE(c);
  }
  EXPECT_EQ(Threads(), threads);
  EXPECT_EQ(OpenFilesUnder(dir.Path()), 0);
}

TEST_F(NodeTest, SubscribeSeesEveryEventUntilCancelled) {
  auto c = OpenReal(Options());
  ASSERT_TRUE(c) << c.error().Text();
  std::atomic<int> calls{0};
  base::Signal got;
  auto cancel = (*c)->Subscribe([&] {
    if (++calls == 2) got.Set();
  });
  (*c)->Bus().Publish(event::Event{.Kind = event::Kind::TaskProgress, .TaskID = "t1"});
  (*c)->Bus().Publish(event::Event{.Kind = event::Kind::Resync});
  EXPECT_TRUE(got.WaitFor(kWait));
  cancel();
  cancel();
  (*c)->Bus().Publish(event::Event{.Kind = event::Kind::TaskProgress, .TaskID = "t1"});
  EXPECT_EQ(calls, 2);
}

TEST_F(NodeTest, UpdateToolOfAnUndeclaredProgram) {
  auto c = OpenReal(Options());
  ASSERT_TRUE(c) << c.error().Text();
  auto [tool, err] = (*c)->UpdateTool(base::Background(), "ffmpeg", {});
  EXPECT_EQ(tool.Name, "ffmpeg");
  EXPECT_TRUE(tool.Path.empty());
  auto coded = model::ErrorOf(err);
  ASSERT_TRUE(coded) << err.Text();
  EXPECT_EQ(coded->Code, model::code::kToolUnavailable);
  EXPECT_EQ(coded->Params.at("Tool").Text(), "ffmpeg");
  EXPECT_EQ(model::CodeOf(coded->Err), model::code::kExtNotFound);
}

TEST_F(NodeTest, OverviewWithoutSaveFolderHasNoFreeSpace) {
  NodeOptions o = Options();
  o.SaveDir = "";
  auto c = OpenReal(o);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ((*c)->Overview().FreeSpace, 0);
}

// A speed period that ends while nothing else happens reaches the limiter through the
// 15-second keeper, which announces it.
TEST_F(NodeTest, LimitKeeperFollowsTheSchedule) {
  const std::time_t t = std::chrono::system_clock::to_time_t(clock.Now());
  std::tm local{};
  localtime_r(&t, &local);
  const int minute = local.tm_hour * 60 + local.tm_min;
  ASSERT_LT(minute, 1439);
  StoreSettings(R"({"save_dir":"/d","max_active":3,"schema":2,"speed_limit":0,"speed_schedule":[{"days":[0,1,2,3,4,5,6],"from":)" +
                std::to_string(minute) + R"(,"to":)" + std::to_string(minute + 1) + R"(,"limit":5000}]})");
  auto c = OpenReal(Options());
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ((*c)->Limiter()->Limit(), 5000);
  ASSERT_TRUE((*c)->Overview().SpeedLimitUntil.has_value());

  base::Signal changed;
  auto cancel = (*c)->Bus().Subscribe([&](const event::Event& e) {
    if (e.Kind == event::Kind::SettingsChanged) changed.Set();
  });
  // Two loops wait on the clock: the program updater and the limit keeper.
  for (int i = 0; i < 8 && (*c)->Limiter()->Limit() != 0; ++i) {
    ASSERT_TRUE(clock.BlockUntilWaiters(2, kWait));
    clock.Advance(kLimitEvery);
    // The keeper runs after the clock has moved; wait for it to settle on the clock again.
    ASSERT_TRUE(clock.BlockUntilWaiters(2, kWait));
  }
  EXPECT_EQ((*c)->Limiter()->Limit(), 0);
  EXPECT_TRUE(changed.WaitFor(kWait));
  cancel();
}

TEST_F(NodeTest, SettingsWritesKeepMaskedPasswordsAndTheirOwnFields) {
  StoreSettings(R"({"save_dir":"/d","max_active":3,"schema":2,"disabled_handlers":["builtin.direct"],
    "proxy":{"mode":"custom","url":"http://ann:global-pw-4821@proxy.test:3128"},
    "proxy_rules":[{"domain":"example.org","mode":"custom","url":"socks5://bob:rule-pw-9377@127.0.0.1:1080"}]})");
  auto c = OpenReal(Options());
  ASSERT_TRUE(c) << c.error().Text();
  auto noPasswordsInTheDatabase = [&] {
    for (const auto& f : DatabaseFiles(dir.Join("data"))) {
      const std::string bytes = wendloft::testing::ReadFile(f).value_or("");
      for (const char* pw : {"global-pw-4821", "rule-pw-9377", "new-pw-5150"})
        EXPECT_EQ(bytes.find(pw), std::string::npos) << f << " " << pw;
    }
  };

  // Sent back masked with the same users: the passwords stay. What only plugins and
  // the handler switches change is kept.
  config::Settings s = (*c)->Settings();
  s.MaxActive = 5;
  s.DisabledHandlers = {"other"};
  s.Extensions["acme.tools"]["k"] = "v";
  ASSERT_FALSE((*c)->SetSettings(s));
  EXPECT_EQ((*c)->Settings().MaxActive, 5);
  EXPECT_EQ((*c)->Settings().DisabledHandlers, std::vector<std::string>{"builtin.direct"});
  EXPECT_TRUE((*c)->Settings().Extensions.empty());
  EXPECT_EQ(secrets->Get("proxy/global/password").value_or(""), "global-pw-4821");
  EXPECT_EQ(secrets->Get("proxy/rule/example.org/password").value_or(""), "rule-pw-9377");
  EXPECT_EQ((*c)->Settings().Proxy.URL, "http://ann:********@proxy.test:3128");

  // Another user on the rule's proxy: its password goes, in the settings and the store.
  s = (*c)->Settings();
  s.ProxyRules.at(0).Proxy.URL = "socks5://carl:********@127.0.0.1:1080";
  ASSERT_FALSE((*c)->SetSettings(s));
  EXPECT_EQ((*c)->Settings().ProxyRules.at(0).Proxy.URL, "socks5://carl@127.0.0.1:1080");
  EXPECT_FALSE(secrets->Get("proxy/rule/example.org/password"));
  noPasswordsInTheDatabase();

  // Out of range: refused, nothing changes.
  s = (*c)->Settings();
  s.MaxActive = 99;
  EXPECT_EQ(model::CodeOf((*c)->SetSettings(s)), model::code::kSettingsInvalid);
  EXPECT_EQ((*c)->Settings().MaxActive, 5);

  // A write the database refuses: reported, and the old settings and passwords stay.
  {
    auto raw = store::sql::Conn::Open(dir.Join("data/wendloft.db").string());
    ASSERT_TRUE(raw) << raw.error().Text();
    ASSERT_FALSE(raw->Exec("CREATE TRIGGER refuse BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  s = (*c)->Settings();
  s.MaxActive = 7;
  s.Proxy.URL = "http://ann:new-pw-5150@proxy.test:3128";
  EXPECT_TRUE((*c)->SetSettings(s));
  EXPECT_EQ((*c)->Settings().MaxActive, 5);
  EXPECT_EQ(secrets->Get("proxy/global/password").value_or(""), "global-pw-4821");
  noPasswordsInTheDatabase();
  ASSERT_FALSE((*c)->Close());
}

TEST_F(NodeTest, ASpeedLimitInAPeriodHoldsUntilItsEnd) {
  const std::time_t t = std::chrono::system_clock::to_time_t(clock.Now());
  std::tm local{};
  localtime_r(&t, &local);
  const int minute = local.tm_hour * 60 + local.tm_min;
  ASSERT_LT(minute, 1439);
  StoreSettings(R"({"save_dir":"/d","max_active":3,"schema":2,"speed_limit":0,"speed_schedule":[{"days":[0,1,2,3,4,5,6],"from":)" +
                std::to_string(minute) + R"(,"to":)" + std::to_string(minute + 1) + R"(,"limit":5000}]})");
  auto c = OpenReal(Options());
  ASSERT_TRUE(c) << c.error().Text();
  ASSERT_EQ((*c)->Limiter()->Limit(), 5000);
  std::atomic<int> events{0};
  std::atomic<bool> armed{false};
  base::Signal announced;
  auto cancel = (*c)->Bus().Subscribe([&](const event::Event& e) {
    if (e.Kind != event::Kind::SettingsChanged) return;
    ++events;
    if (armed) announced.Set();
  });

  // An override, not the stored limit.
  (*c)->SetSpeedLimit(1000);
  EXPECT_EQ((*c)->Limiter()->Limit(), 1000);
  EXPECT_EQ((*c)->Settings().SpeedLimit, 0);
  ASSERT_TRUE((*c)->Overview().SpeedLimitUntil.has_value());
  // Writing settings with the same schedule keeps it.
  ASSERT_FALSE((*c)->SetSettings((*c)->Settings()));
  EXPECT_EQ((*c)->Limiter()->Limit(), 1000);

  // Until the period's end the override holds; the keeper's first round after it
  // (at most 15 seconds later) brings back what the settings give for the time, and
  // announces it.
  const auto until = (*c)->Overview().SpeedLimitUntil;
  ASSERT_TRUE(until.has_value());
  const base::Time end = *until;
  ASSERT_GT(end, clock.Now());
  // Two loops wait on the clock: the program updater and the limit keeper.
  ASSERT_TRUE(clock.BlockUntilWaiters(2, kWait));
  while (clock.Now() + kLimitEvery < end) {
    clock.Advance(kLimitEvery);
    ASSERT_TRUE(clock.BlockUntilWaiters(2, kWait));
    EXPECT_EQ((*c)->Limiter()->Limit(), 1000);
  }
  armed = true;
  clock.Advance(kLimitEvery);
  ASSERT_TRUE(clock.BlockUntilWaiters(2, kWait));
  ASSERT_GE(clock.Now(), end);
  EXPECT_EQ((*c)->Limiter()->Limit(), 0);
  EXPECT_TRUE(announced.WaitFor(kWait));
  EXPECT_FALSE((*c)->Overview().SpeedLimitUntil.has_value());

  // Outside a period the value becomes the general limit, stored; below 0 is none.
  (*c)->SetSpeedLimit(2000);
  EXPECT_EQ((*c)->Limiter()->Limit(), 2000);
  EXPECT_EQ((*c)->Settings().SpeedLimit, 2000);
  (*c)->SetSpeedLimit(-5);
  EXPECT_EQ((*c)->Settings().SpeedLimit, 0);
  EXPECT_EQ((*c)->Limiter()->Limit(), 0);
  cancel();
  EXPECT_GE(events.load(), 1);
  ASSERT_FALSE((*c)->Close());
  config::Settings stored;
  auto st = store::Open(dir.Join("data/wendloft.db").string());
  ASSERT_TRUE(st);
  auto found = (*st)->Setting(base::Background(), kSettingsKey, stored);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(stored.SpeedLimit, 0);
  EXPECT_EQ(stored.SpeedSchedule.size(), 1u);
  EXPECT_FALSE((*st)->Close());
}

// An override lasts while the schedule it was made under stands: settings that bring
// another schedule drop it, and the new schedule's limit is in force at once.
TEST_F(NodeTest, AChangedScheduleDropsTheOverride) {
  const std::time_t t = std::chrono::system_clock::to_time_t(clock.Now());
  std::tm local{};
  localtime_r(&t, &local);
  const int minute = local.tm_hour * 60 + local.tm_min;
  ASSERT_LT(minute, 1439);
  StoreSettings(R"({"save_dir":"/d","max_active":3,"schema":2,"speed_limit":0,"speed_schedule":[{"days":[0,1,2,3,4,5,6],"from":)" +
                std::to_string(minute) + R"(,"to":)" + std::to_string(minute + 1) + R"(,"limit":5000}]})");
  auto c = OpenReal(Options());
  ASSERT_TRUE(c) << c.error().Text();
  (*c)->SetSpeedLimit(1000);
  ASSERT_EQ((*c)->Limiter()->Limit(), 1000);

  config::Settings s = (*c)->Settings();
  ASSERT_EQ(s.SpeedSchedule.size(), 1u);
  s.SpeedSchedule[0].Limit = 7000;
  ASSERT_FALSE((*c)->SetSettings(s));
  EXPECT_EQ((*c)->Limiter()->Limit(), 7000);
  EXPECT_EQ((*c)->Overview().SpeedLimit, 7000);
  EXPECT_EQ((*c)->Settings().SpeedLimit, 0);
  ASSERT_FALSE((*c)->Close());
}

// The proxy of every connection follows the live settings at each request: the node's
// own clients take a covering rule, else the global choice; the BitTorrent engine takes
// a covering rule, else what the environment names, never the global choice.
TEST_F(NodeTest, ProxyChoosersReadTheSettingsAtEachRequest) {
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(v);
  Fakes f;
  Parts p = f.Make();
  ProxyFunc own, bt;
  p.BT = [&bt, make = p.BT](const BTOptions& o) {
    bt = o.Proxy;
    return make(o);
  };
  p.Plugins = [&own, make = p.Plugins](const PluginOptions& o) {
    own = o.Proxy;
    return make(o);
  };
  auto c = OpenWith(Options(), p);
  ASSERT_TRUE(c) << c.error().Text();
  ASSERT_TRUE(own && bt);
  auto text = [](const ProxyFunc& fn, std::string_view url) -> std::string {
    auto got = fn(*base::ParseURL(url));
    if (!got) return "error " + got.error().Text();
    return *got ? (*got)->String() : "direct";
  };

  const std::string rule = "http://ann:rule-pw@127.0.0.1:3128";
  struct Case {
    std::string what;
    model::Proxy global;
    std::string env;  // HTTP_PROXY
    std::string url;
    std::string own, bt;
  } cases[] = {
      {"a rule over global none", {.Mode = "none"}, "", "http://files.example.org:8443/a", rule, rule},
      {"a rule over a global proxy", {.Mode = "custom", .URL = "http://127.0.0.1:8080"}, "http://127.0.0.1:9999",
       "http://example.org/a", rule, rule},
      {"no rule, global none", {.Mode = "none"}, "", "http://other.test/a", "direct", "direct"},
      {"no rule, global custom", {.Mode = "custom", .URL = "http://127.0.0.1:8080"}, "", "http://other.test/a",
       "http://127.0.0.1:8080", "direct"},
      {"no rule, the environment", {.Mode = "custom", .URL = "http://127.0.0.1:8080"}, "http://127.0.0.1:9999",
       "http://other.test/a", "http://127.0.0.1:8080", "http://127.0.0.1:9999"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.env.empty())
      ::unsetenv("HTTP_PROXY");
    else
      ::setenv("HTTP_PROXY", k.env.c_str(), 1);
    config::Settings s = (*c)->Settings();
    s.Proxy = k.global;
    s.ProxyRules = {{.Domain = "example.org", .Proxy = {.Mode = "custom", .URL = rule}}};
    ASSERT_FALSE((*c)->SetSettings(s));
    EXPECT_EQ(text(own, k.url), k.own);
    EXPECT_EQ(text(bt, k.url), k.bt);
  }
  ::unsetenv("HTTP_PROXY");
  ASSERT_FALSE((*c)->Close());
}

TEST(Tools, FindsTheManagedCopyElseThePath) {
  wendloft::testing::TempDir dir;
  auto tools = NewTools(dir.Path().string());
  EXPECT_EQ(tools->Find("sh").Path.empty(), false);  // on the search path
  EXPECT_FALSE(tools->Find("sh").Managed);
  dir.WriteFile("yt-dlp/current", "2024.01.01\n");
  dir.WriteFile("yt-dlp/2024.01.01/yt-dlp", "#!/bin/sh\n");
  const ToolStatus st = tools->Find("yt-dlp");
  EXPECT_TRUE(st.Managed);
  EXPECT_EQ(st.Version, "2024.01.01");
  EXPECT_EQ(st.Path, dir.Join("yt-dlp/2024.01.01/yt-dlp").string());
  for (const char* bad : {"", "a/b", "a.b", "a\\b"})
    EXPECT_EQ(tools->Forget(bad).Text(), base::Errorf("toolchain: %q is not a tool", bad).Text());
  EXPECT_FALSE(tools->Forget("yt-dlp"));
  EXPECT_FALSE(fs::exists(dir.Join("yt-dlp")));
}

}  // namespace
}  // namespace wendloft::core
