// The server as a client nobody here wrote sees it: the official SDK client over
// standard-input-style descriptors, the tools reaching a node over the local API through
// the remote client of kind "mcp".
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "api/endpoint.h"
#include "api/http.h"
#include "api/server.h"
#include "base/sync.h"
#include "client/demo/demo.h"
#include "client/remote/remote.h"
#include "mcp/sdk_client_test.h"
#include "mcp/tools.h"
#include "model/error.h"
#include "testing/fake_clock.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::mcp {
namespace {

// The demo node behind the local API on loopback, writing its endpoint file.
struct ApiNode {
  explicit ApiNode(base::Clock& clock) : demo(clock, 7) {}

  // Can be called again after Stop. The old listener goes before server is replaced, because its
  // handler calls through that pointer. The endpoint file comes last, since the port is known only
  // once the listener is open.
  void Start(const std::string& d) {
    dir = d;
    listener.reset();
    server = api::Server::New(demo, api::Options{.Token = "tok"});
    auto l = api::Listener::Listen([this](const api::Request& r) { return server->ServeHTTP(r); });
    ASSERT_TRUE(l.has_value());
    listener = std::move(*l);
    // An error is returned on failure, so false is the good outcome.
    ASSERT_FALSE(api::WriteEndpoint(d, "http://127.0.0.1:" + std::to_string(listener->Port()), "tok", ::getpid(), "1.0",
                                    "", ""));
  }
  // As the desktop program stops: the endpoint file goes first, so that a client
  // never trusts a port that another server may take next.
  void Stop() {
    api::RemoveEndpoint(dir);
    listener.reset();
  }

  std::string dir;
  demo::Client demo;
  std::unique_ptr<api::Server> server;
  // Declared after server and demo, so it is destroyed first and no request can reach a node that
  // is already gone.
  std::unique_ptr<api::Listener> listener;
};

// The MCP server over the remote client, served to the SDK client on a thread.
class SdkTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body but still runs TearDown, which therefore has to cope
  // with a client and a thread that were never set. SIGPIPE is ignored so that writing to a pipe
  // whose reader has gone returns an error instead of ending the test program.
  void SetUp() override {
    if (auto why = sdk::Missing(); !why.empty()) GTEST_FAIL() << why;
    ::signal(SIGPIPE, SIG_IGN);
    node.Start(dir.Path().string());
    // The kind given here turns up as the Origin of the tasks this client creates.
    remote = remote::Client::Dial(dir.Path().string(), "mcp");
    auto [s, t] = newServer(*remote, clock, nullptr, "1.2.3");
    server = std::move(s);
    int in = -1, out = -1;
    client = sdk::Client::OverFds(&in, &out);
    ASSERT_TRUE(client);
    // The thread owns both descriptors and closes them once Serve returns, which the SDK client
    // sees as the end of its input.
    serving = std::jthread([this, in, out] {
      served = server->Serve(ctx, in, out);
      ::close(in);
      ::close(out);
    });
  }
  // The order matters: ending the child closes its pipe ends, cancel stops a Serve that is still
  // busy, and only then does assigning an empty jthread join the old one. Joining first could wait
  // forever.
  void TearDown() override {
    client.reset();
    cancel({});
    serving = {};
  }

  testing::TempDir dir;
  testing::FakeClock clock;
  ApiNode node{clock};
  std::unique_ptr<remote::Client> remote;
  std::unique_ptr<Server> server;
  std::unique_ptr<sdk::Client> client;
  base::Context ctx;
  base::CancelFunc cancel;
  base::Error served;
  // Last of the fields, so even without TearDown the join comes before the server, context and
  // remote client it uses are destroyed.
  std::jthread serving;

 public:
  // Set in the constructor rather than in SetUp, so that TearDown has a cancel to call even when
  // SetUp stopped early.
  SdkTest() { std::tie(ctx, cancel) = base::WithCancelCause(base::Background()); }
};

TEST_F(SdkTest, InitializeAndListTheNineTools) {
  base::Json info = client->Step({{"op", "info"}});
  EXPECT_EQ(info["version"], base::Json({{"name", "wendloft"}, {"title", "Wendloft"}, {"version", "1.2.3"}}));
  EXPECT_EQ(info["instructions"], std::string(kInstructions));
  // The line above compares the constant with itself as sent; the fixed length also catches an
  // edit to the constant.
  EXPECT_EQ(info["instructions"].get<std::string>().size(), 295u);
  EXPECT_EQ(info["capabilities"]["tools"]["listChanged"], true);

  base::Json tools = client->Step({{"op", "list"}})["tools"];
  // The order is part of the check; the indexes below rely on it: 0 is wend_download, 2
  // wend_task_status, 4 wend_control_task and 8 wend_list_nodes.
  const char* names[] = {"wend_download",      "wend_resolve",       "wend_task_status",
                         "wend_list_tasks",    "wend_control_task",  "wend_list_handlers",
                         "wend_list_plugins",  "wend_search_plugins", "wend_list_nodes"};
  ASSERT_EQ(tools.size(), std::size(names)) << tools.dump();
  for (std::size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(tools[i]["name"], names[i]);
  EXPECT_EQ(tools[0]["annotations"]["openWorldHint"], true);
  EXPECT_EQ(tools[4]["annotations"]["destructiveHint"], true);
  EXPECT_EQ(tools[2]["inputSchema"]["required"], base::Json({"task_id"}));
  EXPECT_EQ(tools[2]["inputSchema"]["additionalProperties"], false);
  // A tool without mandatory arguments leaves the key out instead of sending an empty list.
  EXPECT_FALSE(tools[8]["inputSchema"].contains("required"));

  // A missing input is a normal tool result with an error inside, compared as raw text so that key
  // order and the empty hint count too. The unknown argument below is instead thrown by the SDK.
  EXPECT_EQ(client->RawText("wend_download", base::Json::object()), R"({"error":{"code":"input.empty"},"hint":""})");
  // Arguments outside the record are a protocol error that names the member.
  base::Json bad = client->Step({{"op", "call"}, {"name", "wend_task_status"}, {"args", {{"task", "x"}}}});
  EXPECT_NE(bad.value("thrown", "").find("\"task\""), std::string::npos) << bad.dump();
  EXPECT_EQ(client->Close(), 0);
}

TEST_F(SdkTest, DownloadsWaitForConfirmationAndFollowTheNode) {
  auto [one, bad] = client->Call("wend_download", {{"input", "https://example.com/a.zip"}});
  ASSERT_FALSE(bad) << one.dump();
  ASSERT_EQ(one["tasks"].size(), 1u);
  EXPECT_FALSE(one.contains("batch_id"));
  EXPECT_EQ(one["tasks"][0]["status"], "pending_confirm");
  EXPECT_EQ(one["tasks"][0]["note"], kPendingNote);
  // Asks the demo node directly, past the MCP server, to show that the task really arrived there.
  auto task = node.demo.Task(one["tasks"][0]["id"].get<std::string>());
  ASSERT_TRUE(task);
  EXPECT_EQ(task->Origin, "mcp");

  // Two inputs in one call make a batch; a single input, as above, gets no batch_id.
  auto [two, bad2] = client->Call("wend_download", {{"inputs", {"https://example.com/b.zip", "https://example.com/c.zip"}}});
  ASSERT_FALSE(bad2) << two.dump();
  ASSERT_TRUE(two.contains("batch_id")) << two.dump();
  EXPECT_EQ(two["tasks"].size(), 2u);

  // task_id also takes a batch ID and then answers with counts over the batch instead of one task.
  auto [batch, bad3] = client->Call("wend_task_status", {{"task_id", two["batch_id"]}});
  ASSERT_FALSE(bad3) << batch.dump();
  EXPECT_EQ(batch["batch_id"], two["batch_id"]);
  EXPECT_EQ(batch["total"], 2);
  EXPECT_EQ(batch["pending_confirm"], 2);

  auto [none, bad4] = client->Call("wend_task_status", {{"task_id", "nothing"}});
  EXPECT_TRUE(bad4);
  EXPECT_EQ(none["error"]["code"], "task.not_found");
  EXPECT_EQ(none["hint"], HintOf("task.not_found"));

  auto [listed, bad5] = client->Call("wend_list_tasks", {{"status", "pending_confirm"}});
  ASSERT_FALSE(bad5);
  // One task from the first call and two from the batch.
  EXPECT_EQ(listed["tasks"].size(), 3u);

  auto [nodes, bad6] = client->Call("wend_list_nodes", base::Json::object());
  ASSERT_FALSE(bad6) << nodes.dump();
  ASSERT_EQ(nodes["nodes"].size(), 1u);
  EXPECT_FALSE(nodes["nodes"][0]["name"].get<std::string>().empty());
}

TEST_F(SdkTest, AStoppedNodeIsUnreachableWithItsHint) {
  node.Stop();
  // Written out instead of taken from HintOf, so a change of wording shows up here.
  const char* hint = "Wendloft is not running. Ask the user to open the Wendloft app.";
  struct Case {
    const char* tool;
    base::Json args;
  };
  // Each call carries arguments that pass the tool's own checks, so the failure comes from the
  // node: an empty wend_download would stop at input.empty.
  const Case cases[] = {
      {"wend_download", {{"input", "https://example.com/a.zip"}}},
      {"wend_list_tasks", base::Json::object()},
      {"wend_task_status", {{"task_id", "t1"}}},
      {"wend_list_handlers", base::Json::object()},
      {"wend_list_plugins", base::Json::object()},
      {"wend_list_nodes", base::Json::object()},
  };
  for (const auto& c : cases) {
    auto [r, bad] = client->Call(c.tool, c.args);
    EXPECT_TRUE(bad) << c.tool << " " << r.dump();
    EXPECT_EQ(r, base::Json({{"error", {{"code", "node.unreachable"}}}, {"hint", hint}})) << c.tool;
  }
}

// A wait that the SDK client cancels ends at once, without the fake clock moving.
TEST_F(SdkTest, ACancelledWaitEnds) {
  // A client of another kind, so that the demo node queues the task rather than
  // holding it for confirmation; its task then never settles on the still clock.
  auto other = remote::Client::Dial(dir.Path().string(), "cli");
  // A second server with its own pipes and SDK process, beside the one from SetUp.
  auto [s, t] = newServer(*other, clock, nullptr, "1.2.3");
  int in = -1, out = -1;
  auto c = sdk::Client::OverFds(&in, &out);
  ASSERT_TRUE(c);
  // Joined at the end of the test; c->Close() below ends its input, which lets Serve return.
  std::jthread serve([&, in, out] {
    (void)s->Serve(ctx, in, out);
    ::close(in);
    ::close(out);
  });
  auto start = clock.Now();
  // The start step answers at once with the key; the outcome of the call comes later as a separate
  // line under the same key.
  ASSERT_EQ(c->Step({{"op", "start"}, {"key", "w"}, {"name", "wend_download"},
                     {"args", {{"input", "https://example.com/slow.zip"}, {"wait", true}}}})["started"],
            "w");
  ASSERT_TRUE(clock.BlockUntilWaiters(1, std::chrono::seconds(60)));  // asleep in the wait loop
  c->Send({{"op", "abort"}, {"key", "w"}});
  base::Json r = c->Read();
  EXPECT_EQ(r["key"], "w");
  EXPECT_TRUE(r.contains("thrown")) << r.dump();
  // The SDK may give up on its side alone; the waiter leaving the clock shows that the server's
  // wait ended too.
  EXPECT_TRUE(testing::WaitUntil([&] { return clock.Waiters() == 0; }, std::chrono::seconds(60)));
  // With the time unchanged, only the cancellation can have ended the wait.
  EXPECT_EQ(clock.Now(), start);
  EXPECT_EQ(c->Close(), 0);
}

// Uses a bare server with one blocking tool and no node, so the only thing under test is how a
// cancel travels from the SDK to the context of a running call.
TEST(SdkCancel, ACancelFromTheClientEndsTheCallsContext) {
  if (auto why = sdk::Missing(); !why.empty()) GTEST_FAIL() << why;
  ::signal(SIGPIPE, SIG_IGN);
  Server server({"wendloft", "Wendloft", "dev"}, "");
  base::Signal cancelled;
  server.AddTool({.Name = "block", .Description = "waits for its end", .Fn = [&](const base::Context& ctx,
                                                                              const base::Json&) {
                    (void)ctx.Done().WaitFor(std::chrono::seconds(120));
                    // WaitFor also returns when its 120 seconds run out, so the flag is checked
                    // before the signal is set.
                    if (ctx.Done().IsSet()) cancelled.Set();
                    return ToolResult{"ended"};
                  }});
  int in = -1, out = -1;
  auto client = sdk::Client::OverFds(&in, &out);
  ASSERT_TRUE(client);
  base::Error served;
  std::jthread serving([&] {
    // The background context is never cancelled, so Serve can end only through the client.
    served = server.Serve(base::Background(), in, out);
    ::close(in);
    ::close(out);
  });
  ASSERT_EQ(client->Step({{"op", "start"}, {"key", "b"}, {"name", "block"}})["started"], "b");
  client->Send({{"op", "abort"}, {"key", "b"}});
  base::Json r = client->Read();
  EXPECT_EQ(r["key"], "b");
  EXPECT_TRUE(r.contains("thrown")) << r.dump();
  // Waits rather than checks, since the SDK can report its abort before the tool's thread has
  // noticed the cancel.
  EXPECT_TRUE(cancelled.WaitFor(std::chrono::seconds(120)));
  EXPECT_EQ(client->Close(), 0);
  // Joins the thread, so that served is read only after it was written. An ordinary end by the
  // client leaves no error in it.
  serving = {};
  EXPECT_FALSE(served);
}

}  // namespace
}  // namespace wendloft::mcp
