// The MCP server as AI tools meet it: the core in a temporary data folder behind the
// local API on loopback, the tools on a remote client of kind "mcp" that finds it
// through its endpoint file, files from a loopback HTTP server, and the official SDK
// client on the other side.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/endpoint.h"
#include "api/http.h"
#include "api/server.h"
#include "base/file.h"
#include "client/remote/remote.h"
#include "core/builtin_parts.h"
#include "core/handler/handler.h"
#include "core/node.h"
#include "core/parts.h"
#include "mcp/http.h"
#include "model/error.h"
#include "mcp/plugin_tools.h"
#include "mcp/sdk_client_test.h"
#include "mcp/tools.h"
#include "secret/secret.h"
#include "testing/http_server.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "test_paths.h"

namespace wendloft::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One value for three places: the endpoint file, the callback given to the HTTP handler and the
// SDK client that connects to it.
const std::string kMCPToken(64, 'e');

// SetUp builds everything up to the listening API; a test then picks how the SDK client reaches
// the tools: over descriptors with ServeOverFds, over HTTP by filling in http, or by spawning the
// wend program. Members for the ways not taken stay empty, which is why TearDown checks them
// before use.
class NodeMCP : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing SDK fails the test instead of skipping it. GoogleTest still runs TearDown after a
    // fatal failure here, with most members unset.
    if (auto why = sdk::Missing(); !why.empty()) GTEST_FAIL() << why;
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_FALSE(files.Start());
    auto c = core::Open(core::NodeOptions{.Dir = data(),
                                          .SaveDir = downloads().string(),
                                          .Secrets = secret::NewMemory(),
                                          .NodeName = "mcp node",
                                          .NoBT = true});
    ASSERT_TRUE(c) << c.error().Text();
    node = std::move(*c);
    api::Options o{.Token = "api-token"};
    o.Info.AppVersion = "1.1.1";
    server = api::Server::New(*node, std::move(o));
    // Made before Listen has written the endpoint file, so the client cannot learn the port here
    // and has to find it later. That also lets it follow a listener that is opened anew on another
    // port.
    remote = remote::Client::Dial(data(), "mcp");
    Listen();
  }
  // Works from the outside in: the SDK client first, then the tools' server and its thread, then
  // the listener, and the node last, because calls still running may depend on what comes later in
  // this list.
  void TearDown() override {
    client.reset();
    if (close) close();
    // Destroying a std::thread that is still joinable ends the whole process, so the join has to
    // come before the fixture goes away.
    if (serving.joinable()) serving.join();
    if (listener) listener->Close();
    // The handler was made with a reference to remote, so it is let go after the listener that
    // calls it has closed and before remote is destroyed.
    http = nullptr;
    if (node) {
      EXPECT_FALSE(node->Close());
    }
  }
  // The local API, with /mcp carried by the MCP handler once it is made.
  void Listen() {
    // The callback reads http and server through this at each request, not when the listener is
    // made. A test can therefore fill in http later, or put a new server in place before calling
    // Listen again.
    auto l = api::Listener::Listen(
        [this](const api::Request& r) {
          if (r.path.starts_with("/mcp") && http) return http(r);
          return server->ServeHTTP(r);
        },
        api::ListenOptions{.body_limit = [](std::string_view m, std::string_view p) {
          return BodyLimit(m, p, api::BodyLimit(m, p));
        }});
    ASSERT_TRUE(l) << l.error().Text();
    listener = std::move(*l);
    // Written last, since base() needs the port of a listener that already exists. A second call
    // records the new address in the same data folder.
    ASSERT_FALSE(api::WriteEndpoint(data(), base(), "api-token", ::getpid(), "1.1.1", base() + "/mcp", kMCPToken));
  }
  // Valid only once Listen has stored the listener.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(listener->Port()); }
  // The complete server over descriptors to the SDK client.
  void ServeOverFds() {
    // close is kept apart from the server so that TearDown can call it from the test's thread
    // while Serve runs on another.
    std::tie(mcp, close) = ServeWithClose(*remote, "1.2.3");
    int in = -1, out = -1;
    client = sdk::Client::OverFds(&in, &out);
    ASSERT_TRUE(client);
    // The descriptors are captured by value because the locals are gone once this function
    // returns. The thread closes both after Serve ends, so nothing else here may close them.
    serving = std::thread([this, in, out] {
      (void)mcp->Serve(base::Background(), in, out);
      ::close(in);
      ::close(out);
    });
  }
  void Trust(bool on) {
    // Starts from the current settings and changes one field, so that saving them leaves the rest
    // as they were.
    auto s = node->Settings();
    s.TrustAgents = on;
    // The plugin test lists a tool made from a plugin's method, so plugin tools must not be
    // switched off in the settings saved here.
    ASSERT_FALSE(s.NoPluginTools);
    ASSERT_FALSE(node->SetSettings(s));
  }
  std::string data() const { return dir.Join("data").string(); }
  fs::path downloads() const { return dir.Join("downloads"); }

  // Members are destroyed in reverse order, so the folder outlives everything that keeps files in
  // it, and the node outlives the server and the listener built on it.
  testing::TempDir dir;
  testing::HttpServer files;
  std::unique_ptr<core::Core> node;
  std::unique_ptr<api::Server> server;
  std::unique_ptr<api::Listener> listener;
  std::unique_ptr<remote::Client> remote;
  api::Handler http;
  std::unique_ptr<Server> mcp;
  std::function<void()> close;
  std::unique_ptr<sdk::Client> client;
  std::thread serving;
};

TEST_F(NodeMCP, AnAgentsDownloadWaitsForTheUserUnlessTrusted) {
  ServeOverFds();
  const auto body = testing::Body::Generated(31, 120000);
  files.Serve("/files/agent.bin", {.body = body});
  auto [one, bad] = client->Call("wend_download", {{"input", files.URL("/files/agent.bin")}});
  ASSERT_FALSE(bad) << one.dump();
  ASSERT_EQ(one["tasks"].size(), 1u);
  // A single input answers with its task alone; a batch id comes with several, as the next test
  // shows.
  EXPECT_FALSE(one.contains("batch_id"));
  EXPECT_EQ(one["tasks"][0]["status"], "pending_confirm");
  EXPECT_EQ(one["tasks"][0]["note"], "Waiting for the user to confirm it in the Wendloft app.");
  // Read straight from the core, so this checks the stored task and not the tool's account of it.
  auto task = node->Task(one["tasks"][0]["id"].get<std::string>());
  ASSERT_TRUE(task);
  EXPECT_EQ(task->Origin, "mcp");
  EXPECT_FALSE(fs::exists(downloads() / "agent.bin"));

  // Only the user starts it: resuming it from the tool is refused, and it keeps waiting.
  const std::string id = one["tasks"][0]["id"].get<std::string>();
  auto [resumed, refused] = client->Call("wend_control_task", {{"task_id", id}, {"action", "resume"}});
  EXPECT_TRUE(refused) << resumed.dump();
  EXPECT_EQ(resumed["error"]["code"], "task.bad_state") << resumed.dump();
  // A task that has vanished is replaced by a default one, so the comparison fails with a message
  // instead of reading an empty result.
  EXPECT_EQ(node->Task(id).value_or(model::Task{}).Status, "pending_confirm");
  // Nor through the local API under the tools' client kind.
  const std::vector<std::pair<std::string, base::Json>> commands = {
      {"/resume", nullptr},
      {"/top", nullptr},
      {"/retry", {{"handler", ""}}},
      {"/schedule", {{"start_at", "2030-01-01T00:00:00Z"}}},
      {"/confirm", {{"start", true}}},
  };
  // The commands run in turn on the same task, so a command that got through would also change
  // what the later ones meet. A null body in the table is sent as no body at all.
  for (const auto& [path, body] : commands) {
    base::Error err = remote->do_(base::Background(), "POST", "/v1/tasks/" + id + path, {},
                                  body.is_null() ? nullptr : &body, nullptr);
    EXPECT_EQ(model::CodeOf(err), "task.bad_state") << path;
  }
  EXPECT_EQ(node->Task(id).value_or(model::Task{}).Status, "pending_confirm");
  EXPECT_FALSE(fs::exists(downloads() / "agent.bin"));

  // Trusted, the call waits for the file.
  Trust(true);
  const auto other = testing::Body::Generated(32, 150000);
  files.Serve("/files/trusted.bin", {.body = other});
  auto [done, bad2] = client->Call("wend_download", {{"input", files.URL("/files/trusted.bin")}, {"wait", true}});
  ASSERT_FALSE(bad2) << done.dump();
  ASSERT_EQ(done["tasks"].size(), 1u);
  EXPECT_EQ(done["tasks"][0]["status"], "completed") << done.dump();
  // nlohmann compares integers and floating-point numbers by value, so a progress of 1.0 matches
  // as well.
  EXPECT_EQ(done["tasks"][0]["progress"], 1);
  EXPECT_EQ(done["tasks"][0]["path"], (downloads() / "trusted.bin").string());
  EXPECT_EQ(testing::ReadFile(downloads() / "trusted.bin").value_or(""), other.Bytes());
  // The id goes back in as the tool gave it, which checks that one tool's answer can feed another.
  auto [status, bad3] = client->Call("wend_task_status", {{"task_id", done["tasks"][0]["id"]}});
  EXPECT_FALSE(bad3);
  EXPECT_EQ(status["status"], "completed");
}

TEST_F(NodeMCP, BatchesFoldersAndANodeThatStopped) {
  ServeOverFds();
  files.Serve("/files/a.bin", {.body = testing::Body::Generated(1, 1000)});
  files.Serve("/files/b.bin", {.body = testing::Body::Generated(2, 1000)});
  // The inner braces hold two plain strings, which nlohmann reads as an array. It would make an
  // object only if each element were itself a pair starting with a string.
  auto [two, bad] = client->Call("wend_download", {{"inputs", {files.URL("/files/a.bin"), files.URL("/files/b.bin")}}});
  ASSERT_FALSE(bad) << two.dump();
  ASSERT_TRUE(two.contains("batch_id")) << two.dump();
  ASSERT_EQ(two["tasks"].size(), 2u);
  auto batch = node->Batch(two["batch_id"].get<std::string>());
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->Total, 2);
  // A batch id is accepted where a task id is expected, and the answer then holds counts by
  // status: both tasks wait, so total and pending_confirm are each 2.
  auto [counts, bad2] = client->Call("wend_task_status", {{"task_id", two["batch_id"]}});
  ASSERT_FALSE(bad2) << counts.dump();
  EXPECT_EQ(counts["total"], 2);
  EXPECT_EQ(counts["pending_confirm"], 2);

  // An absolute folder outside downloads() has to be refused with a hint that the tool's caller
  // can act on.
  auto [outside, bad3] = client->Call("wend_download", {{"input", files.URL("/files/a.bin")}, {"save_dir", "/etc"}});
  EXPECT_TRUE(bad3);
  EXPECT_EQ(outside["error"]["code"], "task.save_dir") << outside.dump();
  EXPECT_EQ(outside["hint"],
            "Tools may only save inside the user's download folder. Leave save_dir out, or choose a folder inside it.");

  api::RemoveEndpoint(data());  // first, as the desktop program stops
  listener->Close();
  auto [gone, bad4] = client->Call("wend_list_tasks", nlohmann::json::object());
  EXPECT_TRUE(bad4);
  // Compares parsed values, so the line break and spacing in the literal do not count, but an
  // extra or missing field does.
  EXPECT_EQ(gone, nlohmann::json::parse(R"({"error":{"code":"node.unreachable"},
    "hint":"Wendloft is not running. Ask the user to open the Wendloft app."})"));
}

// A plugin manager holding one installed plugin, "acme.pages", whose one method
// resolves a page of site.test to the file the loopback server serves.
class pagesMethod final : public handler::Handler {
 public:
  // The file's address is fixed when the method is made, as the loopback server's port is known
  // only at run time.
  explicit pagesMethod(std::string file) : file_(std::move(file)) {}
  model::Handler Info() const override {
    return {.ID = "acme.pages/get", .Name = "Get", .Provider = "Pages", .Tags = {"files"}};
  }
  // Claims a link by its prefix alone; for other input it returns nothing and leaves the link to
  // other methods.
  std::optional<handler::Precision> Match(std::string_view input) const override {
    if (input.starts_with("http://site.test/")) return handler::kPrecisionSite;
    return std::nullopt;
  }
  // Looks at neither the context nor the request, so every page leads to the same file. The name
  // given here is the one the test later looks for in the download folder.
  base::Result<std::vector<model::Resource>> Resolve(const base::Context&, const handler::Request&) const override {
    return std::vector<model::Resource>{{.URL = file_, .Protocol = std::string(model::kProtocolHTTP), .Filename = "page.bin"}};
  }

 private:
  std::string file_;
};

// Answers just enough for one rules plugin: HasHandler and Extensions describe its method, while
// the remaining members report nothing or plain success.
class pagesPlugin final : public core::PluginManager {
 public:
  void Close() override {}
  int UpdatePrograms(const base::Context&) override { return 0; }
  base::Result<model::Catalog> Catalog(const base::Context&, bool) override { return model::Catalog{}; }
  std::vector<model::Tool> Tools(std::string_view) override { return {}; }
  base::Error UpdateProgram(const base::Context&, std::string_view, std::string_view,
                            const core::ProgressFunc&) override {
    return {};
  }
  std::shared_ptr<engine::Engine> Engine(std::string_view) override { return nullptr; }
  std::vector<model::EngineInfo> Engines() override { return {}; }
  // The id must be the same here, in Extensions and in pagesMethod::Info, because the node meets
  // the method through all three.
  bool HasHandler(std::string_view id) override { return id == "acme.pages/get"; }
  std::vector<model::Extension> Extensions() override {
    // The name and description come back in the tool description that the test below compares word
    // for word.
    model::Extension e{.ID = "acme.pages", .Name = "Pages", .Description = "Files of the site's pages",
                       .Version = "1.0.0", .Kind = "rules", .Source = "dev", .Enabled = true};
    e.Status = "active";
    e.Handlers.push_back({.ID = "acme.pages/get", .Name = "Get"});
    return {e};
  }
};

TEST_F(NodeMCP, OverHTTPWithAPluginsTool) {
  // This test's node has the plugin: reopened with the manager above.
  listener->Close();
  // The old node is closed and destroyed before another is opened on the same data folder. The
  // listener was closed first, so no request can reach the old server, which still refers to that
  // node.
  ASSERT_FALSE(node->Close());
  node.reset();
  const auto body = testing::Body::Generated(41, 90000);
  files.Serve("/files/page.bin", {.body = body});
  core::Parts parts{.Handlers = core::NewHandlers, .Builtins = core::RegisterBuiltins};
  // Copied into the callback below and from there into the method, so neither depends on this
  // local.
  const std::string file = files.URL("/files/page.bin");
  parts.Plugins = [file](const core::PluginOptions& o) -> base::Result<std::shared_ptr<core::PluginManager>> {
    // The options give the handlers through a more general type, and the registry is reached only
    // through RealHandlers. The cast works because NewHandlers was chosen above; with another kind
    // the node would fail to open with this error.
    auto* real = dynamic_cast<core::RealHandlers*>(o.Handlers);
    if (!real) return base::Fail(base::New("no registry"));
    // Puts the method into the node's registry under the plugin's id. The manager returned below
    // only describes it; resolving goes through this object.
    if (auto err = real->Registry().RegisterGroup("acme.pages", {std::make_shared<pagesMethod>(file)})) {
      return base::Fail(err);
    }
    return std::shared_ptr<core::PluginManager>(std::make_shared<pagesPlugin>());
  };
  auto c = core::OpenWith(core::NodeOptions{.Dir = data(),
                                            .SaveDir = downloads().string(),
                                            .Secrets = secret::NewMemory(),
                                            .NodeName = "mcp node",
                                            .NoBT = true},
                          parts);
  ASSERT_TRUE(c) << c.error().Text();
  node = std::move(*c);
  // The old server was bound to the destroyed node, so a new one is needed before Listen opens the
  // port.
  server = api::Server::New(*node, api::Options{.Token = "api-token"});
  Listen();
  // Made once the node answers, as the desktop program makes it: its first resync
  // finds the plugin's method. No request reaches /mcp before it is there.
  http = HTTPHandler(*remote, "1.2.3", [] { return kMCPToken; });
  // Without trust the download below would stop at pending_confirm and never complete.
  Trust(true);

  client = sdk::Client::OverHTTP(base() + "/mcp", kMCPToken);
  ASSERT_TRUE(client);
  nlohmann::json info = client->Step({{"op", "info"}});
  EXPECT_EQ(info["version"]["name"], "wendloft") << info.dump();
  nlohmann::json tools = client->Step({{"op", "list"}})["tools"];
  // Nine built-in tools and one for the plugin's method, which comes last.
  ASSERT_EQ(tools.size(), 10u) << tools.dump();
  EXPECT_EQ(tools[0]["name"], "wend_download");
  // The handler id with its dot and slash turned into underscores: "acme.pages/get" gives
  // acme_pages_get after "download_with_".
  EXPECT_EQ(tools[9]["name"], "download_with_acme_pages_get");
  EXPECT_EQ(tools[9]["description"],
            "Download a link with \"Get\" from the plugin \"Pages\". Files of the site's pages. Capabilities: files. "
            "Equivalent to wend_download with handler \"acme.pages/get\"; the task waits for the user's "
            "confirmation in Wendloft unless they trust AI tools.");

  // The link only has to match the method's prefix. Resolve swaps it for the loopback address, so
  // the bytes come from the local file server.
  auto [got, bad] = client->Call("download_with_acme_pages_get", {{"url", "http://site.test/p/1"}, {"wait", true}});
  ASSERT_FALSE(bad) << got.dump();
  ASSERT_EQ(got["tasks"].size(), 1u);
  EXPECT_EQ(got["tasks"][0]["status"], "completed") << got.dump();
  // Compared inside EXPECT_TRUE, so a mismatch does not print the 90000 bytes of each side.
  EXPECT_TRUE(testing::ReadFile(downloads() / "page.bin").value_or("") == body.Bytes());
  auto task = node->Task(got["tasks"][0]["id"].get<std::string>());
  ASSERT_TRUE(task);
  EXPECT_EQ(task->Origin, "mcp");

  // The method switched off on the node: the client is told, and the tool is gone.
  ASSERT_FALSE(node->SetHandlerEnabled("acme.pages/get", false));
  // Checked before the tools are listed again, so the shorter list is one that the client was told
  // to fetch.
  EXPECT_EQ(client->Step({{"op", "listChanged"}}), nlohmann::json({{"listChanged", true}}));
  tools = client->Step({{"op", "list"}})["tools"];
  EXPECT_EQ(tools.size(), 9u) << tools.dump();
  EXPECT_EQ(client->Close(), 0);
}

// Here the tools run in a process of their own, which shares only the data folder with this one
// and finds the node through the endpoint file there. The fixture's mcp, close and serving stay
// empty.
TEST_F(NodeMCP, TheSDKStartsWendMcp) {
  Trust(true);
  const auto body = testing::Body::Generated(51, 80000);
  files.Serve("/files/spawned.bin", {.body = body});
  client = sdk::Client::Spawning({WL_WEND_BIN, "mcp"},
                                 {"WEND_DATA_DIR=" + data(), "HOME=" + dir.Path().string(), "LANG=en_US.UTF-8"});
  ASSERT_TRUE(client);
  nlohmann::json info = client->Step({{"op", "info"}});
  EXPECT_EQ(info["version"]["name"], "wendloft") << info.dump();
  EXPECT_EQ(info["version"]["title"], "Wendloft");
  // Pins the length of the instructions in bytes, so a change to their text has to change this
  // number too.
  EXPECT_EQ(info["instructions"].get<std::string>().size(), 295u);
  EXPECT_EQ(client->Step({{"op", "list"}})["tools"].size(), 9u);
  // Compares the raw text, so field order and the empty hint count here, unlike in the checks on
  // parsed answers.
  EXPECT_EQ(client->RawText("wend_download", nlohmann::json::object()), R"({"error":{"code":"input.empty"},"hint":""})");
  auto [done, bad] = client->Call("wend_download", {{"input", files.URL("/files/spawned.bin")}, {"wait", true}});
  ASSERT_FALSE(bad) << done.dump();
  EXPECT_EQ(done["tasks"][0]["status"], "completed") << done.dump();
  EXPECT_EQ(testing::ReadFile(downloads() / "spawned.bin").value_or(""), body.Bytes());
  EXPECT_EQ(client->Close(), 0);
}

// wend mcp with no node: it serves all the same, and ends when its input does.
TEST(WendMcp, WithoutANode) {
  if (auto why = sdk::Missing(); !why.empty()) GTEST_FAIL() << why;
  testing::TempDir dir;
  // No node is opened on this data folder, so there is no endpoint file for the program to find.
  const std::vector<std::string> env = {"WEND_DATA_DIR=" + dir.Join("data").string(), "HOME=" + dir.Path().string()};
  auto client = sdk::Client::Spawning({WL_WEND_BIN, "mcp"}, env);
  ASSERT_TRUE(client);
  // Listing needs no node: the nine built-in tools are there, and only the call below fails.
  EXPECT_EQ(client->Step({{"op", "list"}})["tools"].size(), 9u);
  auto [r, bad] = client->Call("wend_list_tasks", nlohmann::json::object());
  EXPECT_TRUE(bad);
  EXPECT_EQ(r["error"]["code"], "node.unreachable");
  EXPECT_EQ(client->Close(), 0);

  // env -i empties the environment, so the program gets just the two variables named here. The
  // extra words after mcp must not make it fail.
  std::vector<std::string> argv = {"/usr/bin/env", "-i", env[0], env[1], WL_WEND_BIN, "mcp", "other", "words"};
  auto ended = testing::RunProgram(argv, 120s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exit_code, 0) << ended->err;
  EXPECT_EQ(ended->out, "");
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}}})";
  // The shell gets the request as $1, the two variables as $2 and $3 and the program as $4, with
  // "sh" filling $0, so the JSON needs no quoting inside the script. printf writes one line and
  // ends, so the server must still answer that request although its input closes right behind it.
  auto answered = testing::RunProgram(
      {"/bin/sh", "-c", "printf '%s\\n' \"$1\" | /usr/bin/env -i \"$2\" \"$3\" \"$4\" mcp", "sh", init, env[0], env[1],
       WL_WEND_BIN},
      120s);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->exit_code, 0) << answered->err;
  // The whole output has to be one JSON value, so stray text or a second message on standard
  // output would fail the test.
  auto line = nlohmann::json::parse(answered->out, nullptr, false);
  EXPECT_EQ(line["result"]["serverInfo"]["name"], "wendloft") << answered->out;
}

}  // namespace
}  // namespace wendloft::mcp
