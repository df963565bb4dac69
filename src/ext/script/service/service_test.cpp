// Local services from scripts through the real runner and a small service program: one
// service per key, the idle stop on a fake clock, the ports the fetch check consults, Close.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "ext/exec/exec.h"
#include "ext/exec/service.h"
#include "ext/script/extractor.h"
#include "ext/script/transport.h"
#include "logx/capture.h"
#include "model/error.h"
#include "testing/fake_clock.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "test_paths.h"

namespace wendloft::script {
namespace {

using base::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Reports every name as available and resolves each to the test's own service program.
class servicePrograms final : public Programs {
 public:
  bool Available(std::string_view) override { return true; }
  base::Result<std::string> Path(const base::Context&, std::string_view) override { return std::string(SCRIPT_SERVICE); }
};

// The handler reads its arguments as JSON from behind the # of the link and starts the service
// with them. A rejection is caught and its message becomes the answer in place of the url and
// port. With fetch set, it also requests /hello from the service and answers with the status and
// port. The result travels as JSON text in meta.r, which the tests parse or compare.
std::string plugin() {
  return "export default defineExtractor({ handlers: { get: async (input, ctx) => {\n"
         "  const a = JSON.parse(input.url.slice('https://x.test/#'.length));\n"
         "  let r;\n"
         "  try { r = await ctx.service('svc', a.args, a.opts); } catch (e) { r = e.message; }\n"
         "  if (a.fetch) r = [(await ctx.fetch(r.url + '/hello')).status, r.port];\n"
         "  return [{ url: 'https://example.com/x', meta: { r: JSON.stringify(r) } }];\n"
         "} } });";
}

class ScriptService : public ::testing::Test {
 protected:
  void SetUp() override {
    exec::Options o;
    // Null unless a derived fixture has filled clock_ before calling this SetUp.
    o.Clock = clock_ ? clock_.get() : nullptr;
    runner_ = exec::NewManager(o);
    LoadOptions l;
    l.Manifest.ID = "test.svc";
    l.Manifest.Kind = "script";
    l.Manifest.Main = "main.js";
    manifest::Handler h;
    h.ID = "get";
    l.Manifest.Handlers.push_back(h);
    l.Source = plugin();
    // The same name that the script passes to ctx.service.
    l.Exec = {"svc"};
    l.Programs = std::make_shared<servicePrograms>();
    l.Procs = runner_.get();
    l.TempDir = work_.Path().string();
    // Shared with the test, which can so ask which ports the plugin holds at the moment.
    l.Ports = ports_;
    auto e = Extractor::Load(tracedClient(web::DefaultClient()), std::move(l));
    ASSERT_TRUE(e.has_value()) << e.error().Text();
    ext_ = *e;
  }
  void TearDown() override {
    // Comes before the runner's shutdown because the plugin was given a raw pointer to the runner.
    // ext_ is null if loading failed, and a test may have closed the plugin already, so a second
    // Close has to work.
    if (ext_) ext_->Close();
    runner_->Shutdown();
  }

  // The service call's answer: {"url", "port"} or the rejection's message.
  Json service(const Json& args, const Json& opts = Json::object(), const base::Context& ctx = base::Context()) {
    Input in;
    // The link ends in, for example, #{"args":["--port={port}"],"opts":{}}; the script cuts off
    // everything up to the # and parses the rest.
    in.URL = "https://x.test/#" + Json{{"args", args}, {"opts", opts}}.dump();
    auto r = ext_->ResolveResult(ctx, "get", in);
    // The prefix tells a call that failed as a whole from a rejection that the script caught,
    // which comes back as a bare message.
    if (!r) return "call: " + r.error().Text();
    return Json::parse(r->Items.at(0).Meta["r"]);
  }
  // Looks in the folder given to the plugin as TempDir, so the count shows which service folders
  // still exist.
  std::vector<std::string> svcFolders() const {
    std::vector<std::string> out;
    for (const auto& d : fs::directory_iterator(work_.Path()))
      if (d.path().filename().string().starts_with("svc-")) out.push_back(d.path().string());
    return out;
  }

  // Declared before runner_, which gets a raw pointer to it: members are destroyed in reverse
  // order, so the clock outlives the runner.
  std::unique_ptr<testing::FakeClock> clock_;
  logx::CaptureDefault logs_{logx::Level::Debug};
  testing::TempDir work_;
  std::unique_ptr<exec::Manager> runner_;
  std::shared_ptr<Ports> ports_ = std::make_shared<Ports>();
  std::shared_ptr<Extractor> ext_;
};

TEST_F(ScriptService, OneServicePerKey) {
  const Json port = Json::array({"--port={port}"});
  Json a = service(port);
  ASSERT_TRUE(a.is_object()) << a.dump();
  const int p = a["port"];
  EXPECT_EQ(a["url"], "http://127.0.0.1:" + std::to_string(p));
  EXPECT_TRUE(ports_->Has(p));
  // Equal arguments and options must give the same url and port, with no second process.
  EXPECT_EQ(service(port), a);
  EXPECT_EQ(runner_->Running(), 1);

  // A changed argument and a changed health option each make a new key, so the count goes from 1
  // to 3.
  Json other = service(Json::array({"--port={port}", "--code=3"}));
  Json health = service(port, Json{{"health", "/health"}});
  ASSERT_TRUE(other.is_object() && health.is_object()) << other.dump() << health.dump();
  EXPECT_NE(other["port"], p);
  EXPECT_NE(health["port"], p);
  EXPECT_NE(health["port"], other["port"]);
  EXPECT_EQ(runner_->Running(), 3);
  EXPECT_EQ(svcFolders().size(), 3u);

  // Calls at once with one key still make one service.
  std::vector<std::thread> callers;
  std::vector<Json> got(4);
  const Json fresh = Json::array({"--port={port}", "--code=4"});
  // Each thread writes its own element of got, so no lock is needed; the joins come before the
  // results are read.
  for (int i = 0; i < 4; i++) callers.emplace_back([&, i] { got[i] = service(fresh); });
  for (auto& t : callers) t.join();
  for (const auto& g : got) EXPECT_EQ(g, got[0]) << g.dump();
  // Four calls with one new key add a single process to the three before.
  EXPECT_EQ(runner_->Running(), 4);

  struct Case {
    Json opts;
    std::string want;
  };
  const Case refused[] = {
      {Json{{"health", "health"}}, "service: health must be \"tcp\" or a path like \"/health\""},
      {Json{{"health", 5}}, "service: health must be \"tcp\" or a path like \"/health\""},
      {Json{{"health", ""}}, "service: health must be \"tcp\" or a path like \"/health\""},
      {Json{{"other", 1}}, "service: unknown option \"other\""},
      {Json{{"proxyFor", 1}}, "service: proxyFor must be a link"},
  };
  // The messages carry no "call: " prefix, so these are rejections that the script itself could
  // catch.
  for (const auto& c : refused) EXPECT_EQ(service(port, c.opts), c.want) << c.opts.dump();

  // The plugin reaches its own service with no network permission: the port is its own.
  Input in;
  // These are the arguments and options of the very first call, so the script gets that service
  // again and the port must be p.
  in.URL = "https://x.test/#" + Json{{"args", port}, {"opts", Json::object()}, {"fetch", true}}.dump();
  auto fetched = ext_->ResolveResult(base::Context(), "get", in);
  ASSERT_TRUE(fetched) << fetched.error().Text();
  EXPECT_EQ(fetched->Items.at(0).Meta["r"], Json::array({200, p}).dump());

  // Close ends every process and folder; later calls are refused.
  ext_->Close();
  EXPECT_EQ(runner_->Running(), 0);
  EXPECT_TRUE(svcFolders().empty());
  EXPECT_FALSE(ports_->Has(p));
  // The call still reaches the script, where the service request is what gets refused.
  EXPECT_EQ(service(port), "service: the plugin was turned off");
}

TEST_F(ScriptService, OutputIsLoggedAtDebugWithURLsRedacted) {
  // The user and password go entirely, the token's value is masked, and the harmless parameter b
  // stays readable.
  EXPECT_EQ(redactURLs("GET https://u:p@h.test/a?token=1&b=2 done http://x.test/"),
            "GET https://h.test/a?token=***&b=2 done http://x.test/");
  EXPECT_EQ(redactURLs("no links"), "no links");
  Json a = service(Json::array({"--port={port}"}));
  ASSERT_TRUE(a.is_object()) << a.dump();
  // The process's output is logged independently of the answer, so the line may arrive later than
  // the call returns.
  ASSERT_TRUE(testing::WaitUntil([&] { return logs_.Text().find("text=listening") != std::string::npos; }, 60s));
  const std::string text = logs_.Text();
  EXPECT_NE(text.find("msg=\"service output\""), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("program=svc"), std::string::npos);
  EXPECT_NE(text.find("stream=stdout"), std::string::npos);
}

class ScriptServiceIdle : public ScriptService {
 protected:
  void SetUp() override {
    // Must come first: the base SetUp copies the clock's pointer into the runner's options.
    clock_ = std::make_unique<testing::FakeClock>();
    ScriptService::SetUp();
  }
  // Runs the call on a thread of its own and moves the fake clock by probe intervals, once the
  // service says it listens, until the call has answered.
  Json driven(const Json& args) {
    Json got;
    std::atomic<bool> done{false};
    std::thread t([&] {
      got = service(args);
      done = true;
    });
    const std::size_t before = listening();
    bool ok = testing::WaitUntil(
        [&] {
          // Looked at before the clock moves, so a service that has answered is not aged any
          // further here.
          if (done) return true;
          if (listening() > before) clock_->Advance(exec::kProbeInterval);
          return false;
        },
        60s);
    // The thread writes got without a lock, so it is read only after the join.
    t.join();
    EXPECT_TRUE(ok);
    return got;
  }
  std::size_t listening() const { return outputLines("text=listening"); }
  std::size_t outputLines(std::string_view what) const {
    std::size_t n = 0;
    // Adds 1 for each line that contains the text, however often it occurs there.
    for (const auto& l : logs_.Lines()) n += l.find(what) != std::string::npos;
    return n;
  }
};

TEST_F(ScriptServiceIdle, StopsAfterFiveIdleMinutes) {
  const Json args = Json::array({"--port={port}"});
  Json a = driven(args);
  ASSERT_TRUE(a.is_object()) << a.dump();
  const int p = a["port"];
  ASSERT_TRUE(ports_->Has(p));
  // Four idle ticks of 75 s pass five minutes; the service is then stopped and cleaned up.
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        // The port leaving ports_ is the sign that the service was stopped. Until then each poll
        // moves the clock another 75 s, so the test does not depend on an exact number of steps.
        if (!ports_->Has(p)) return true;
        clock_->Advance(kServiceIdle / 4);
        return false;
      },
      60s));
  // The watcher's clean-up ends with its log line.
  ASSERT_TRUE(testing::WaitUntil([&] { return logs_.Text().find("a plugin's service ended") != std::string::npos; }, 60s));
  EXPECT_EQ(runner_->Running(), 0);
  EXPECT_TRUE(svcFolders().empty());

  // The same arguments again: the ended service must not be handed out a second time.
  Json b = driven(args);
  ASSERT_TRUE(b.is_object()) << b.dump();
  // A new process (its output may reach the log after the answer).
  EXPECT_TRUE(testing::WaitUntil([&] { return listening() == 2; }, 60s));
  // The new port may happen to equal the old one, so the test checks that it is registered and not
  // that it differs.
  EXPECT_TRUE(ports_->Has(b["port"]));
}

TEST_F(ScriptServiceIdle, AWaitingCallerStartsItselfWhenTheFirstIsCancelled) {
  // A service that never listens keeps its start pending, which leaves time to cancel the first
  // caller during it.
  const Json args = Json::array({"--never-listen", "--port={port}"});
  auto [ctx, cancel] = base::WithCancel(base::Context());
  Json first, second;
  std::thread a([&, ctx = ctx] { first = service(args, Json::object(), ctx); });
  // The pid line shows that the first caller's process is running before the second caller exists.
  ASSERT_TRUE(testing::WaitUntil([&] { return outputLines("text=\"pid ") == 1; }, 60s));
  std::atomic<bool> secondDone{false};
  std::thread b([&] {
    second = service(args);
    secondDone = true;
  });
  cancel();
  a.join();
  // Cancelling ends the whole call, hence the prefix; the script does not get to turn it into an
  // answer.
  EXPECT_EQ(first, "call: context canceled") << first.dump();
  // The second caller starts a process of its own, which never listens and so times out.
  ASSERT_TRUE(testing::WaitUntil([&] { return outputLines("text=\"pid ") == 2; }, 60s));
  // Kept in a variable and asserted after the join, since an ASSERT returns at once and destroying
  // a thread that was not joined terminates the program.
  const bool ended = testing::WaitUntil(
      [&] {
        if (secondDone) return true;
        // Each poll jumps one second past the start timeout, so the wait for a listening service
        // runs out without real time passing.
        clock_->Advance(exec::kDefaultStartTimeout + std::chrono::seconds(1));
        return false;
      },
      60s);
  b.join();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(second.is_string()) << second.dump();
  // A string means a rejection caught by the script. Just its start is compared, leaving the
  // reason after it open.
  EXPECT_TRUE(second.get<std::string>().starts_with("service: could not start svc: ")) << second;
  // Clean-up may finish after the answer, so it is waited for; it must cover the cancelled
  // caller's process as well as the second one.
  ASSERT_TRUE(testing::WaitUntil([&] { return runner_->Running() == 0 && svcFolders().empty(); }, 60s));
}

}  // namespace
}  // namespace wendloft::script
