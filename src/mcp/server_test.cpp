/*
 * Drives a Server through a test client and checks what comes back on the wire: version
 * negotiation, schemas, argument checks, cancelling, concurrency, the end of a connection and tool
 * changes. Tools that must still be running at some point are held by a latch or by their context
 * instead of by sleeps. A ping sent after a call serves as a barrier: lines are handled in order,
 * so its answer proves the call was read.
 */
#include "mcp/server.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <latch>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp/conn_test.h"

namespace wendloft::mcp {
namespace {

using testconn::Conn;

// Has one argument of each ArgType, with only "text" required, so a single tool covers the whole
// schema and each kind of misfit. The text "fail" makes it report a tool error.
Tool Echo() {
  Tool t;
  t.Name = "echo";
  t.Description = "Says the text back.";
  t.Args = {{"text", ArgType::kString, true, "what to say"},
            {"times", ArgType::kInteger, false, "how often"},
            {"loud", ArgType::kBoolean, false, "upper case"},
            {"tags", ArgType::kStrings, false, "labels"},
            {"extra", ArgType::kObject, false, "anything"}};
  t.Hints.ReadOnly = true;
  t.Fn = [](const base::Context&, const base::Json& args) {
    // Needs no check of its own: the server runs a tool only after CheckArgs has found the
    // required string.
    std::string text = args.at("text").get<std::string>();
    return ToolResult{text, text == "fail"};
  };
  return t;
}

TEST(Server, InitializeNegotiatesTheVersion) {
  Server s({"name", "Title", "1.2"}, "Use the tools.");
  Conn c(s);
  struct Case {
    std::string asked;
    std::string given;
  };
  // The first two are served and come back unchanged; the last is not, so the newest version is
  // offered instead. All three go over one connection, each with the version asked as its request
  // ID.
  const Case cases[] = {{"2025-06-18", "2025-06-18"}, {"2024-11-05", "2024-11-05"}, {"1999-01-01", "2025-11-25"}};
  for (const Case& k : cases) {
    c.Request(k.asked, "initialize", {{"protocolVersion", k.asked}, {"capabilities", base::Json::object()}});
    base::Json a = c.Answer(k.asked);
    EXPECT_EQ(a["result"]["protocolVersion"], k.given);
    EXPECT_EQ(a["result"]["serverInfo"], base::Json({{"name", "name"}, {"title", "Title"}, {"version", "1.2"}}));
    EXPECT_EQ(a["result"]["instructions"], "Use the tools.");
    EXPECT_EQ(a["result"]["capabilities"]["tools"]["listChanged"], true);
  }
}

TEST(Server, BadLinesGetErrorsAndServingGoesOn) {
  Server s({"n", "N", "v"}, "");
  Conn c(s);
  c.SendLine("this is not json");
  base::Json a = *c.Next();
  EXPECT_EQ(a["error"]["code"], jsonrpc::kParseError);
  // Nothing could be read from the line, so there is no ID to give back.
  EXPECT_TRUE(a["id"].is_null());

  // Ten characters over the limit and all spaces. A shorter line of spaces would be skipped as
  // blank without an answer, so this error can come only from the length.
  c.SendLine(std::string(jsonrpc::kMaxLine + 10, ' '));
  a = *c.Next();
  EXPECT_EQ(a["error"]["code"], jsonrpc::kInvalidRequest);

  // A well-formed request for a method the server does not have gets an error under its own ID,
  // and the ping after it shows that serving continues.
  c.Request(5, "resources/list");
  a = c.Answer(5);
  EXPECT_EQ(a["error"]["code"], jsonrpc::kMethodNotFound);

  c.Request(6, "ping");
  EXPECT_EQ(c.Answer(6)["result"], base::Json::object());
  EXPECT_FALSE(c.Finish());
}

TEST(Server, ListsToolsWithSchemasAndAnnotations) {
  Server s({"n", "N", "v"}, "");
  s.AddTool(Echo());
  // A tool without arguments, for the schema's empty case: properties is {} and "required" is
  // absent rather than an empty list.
  Tool none;
  none.Name = "none";
  none.Description = "No arguments.";
  none.Hints.Destructive = true;
  none.Fn = [](const base::Context&, const base::Json&) { return ToolResult{"{}", false}; };
  s.AddTool(none);
  Conn c(s);
  c.Request(1, "tools/list");
  base::Json tools = c.Answer(1)["result"]["tools"];
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0]["name"], "echo");
  // Hints left false do not appear at all.
  EXPECT_EQ(tools[0]["annotations"], base::Json({{"readOnlyHint", true}}));
  base::Json want = base::Json::parse(R"({"type":"object","properties":{
    "text":{"type":"string","description":"what to say"},
    "times":{"type":"integer","description":"how often"},
    "loud":{"type":"boolean","description":"upper case"},
    "tags":{"type":"array","items":{"type":"string"},"description":"labels"},
    "extra":{"type":"object","description":"anything"}},
    "required":["text"],"additionalProperties":false})");
  EXPECT_EQ(tools[0]["inputSchema"], want);
  // Walks the members to check their order, which must follow Echo's Args. Sorted by key they
  // would be extra, loud, tags, text, times.
  std::vector<std::string> order;
  const base::Json& props = tools[0]["inputSchema"]["properties"];
  for (auto it = props.begin(); it != props.end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<std::string>{"text", "times", "loud", "tags", "extra"}));
  EXPECT_EQ(tools[1]["inputSchema"],
            base::Json::parse(R"({"type":"object","properties":{},"additionalProperties":false})"));
  EXPECT_EQ(tools[1]["annotations"], base::Json({{"destructiveHint", true}}));
}

TEST(Server, ArgumentsThatDoNotFitNameTheMember) {
  Server s({"n", "N", "v"}, "");
  s.AddTool(Echo());
  Conn c(s);
  struct Case {
    base::Json args;
    std::string member;
  };
  // In turn: the required member missing, a wrong type, a number given as a string, a number that
  // is not whole, a list with a non-string in it, a string for an object, a key not in the record,
  // and arguments that are no object. The last has no member to name, so the message speaks of the
  // arguments.
  const Case cases[] = {
      {base::Json::object(), "\"text\""},
      {{{"text", 3}}, "\"text\""},
      {{{"text", "a"}, {"times", "2"}}, "\"times\""},
      {{{"text", "a"}, {"times", 1.5}}, "\"times\""},
      {{{"text", "a"}, {"tags", {"x", 1}}}, "\"tags\""},
      {{{"text", "a"}, {"extra", "no"}}, "\"extra\""},
      {{{"text", "a"}, {"colour", "red"}}, "\"colour\""},
      {"just text", "arguments"},
  };
  int id = 0;
  for (const Case& k : cases) {
    base::Json a = c.Call(++id, "echo", k.args);
    // Stops at the first case that is wrongly accepted, since the checks below read the error
    // object.
    ASSERT_TRUE(a.contains("error")) << k.args.dump();
    EXPECT_EQ(a["error"]["code"], jsonrpc::kInvalidParams);
    EXPECT_NE(a["error"]["message"].get<std::string>().find(k.member), std::string::npos) << a.dump();
  }
  base::Json a = c.Call(++id, "missing", base::Json::object());
  EXPECT_EQ(a["error"]["code"], jsonrpc::kInvalidParams);

  // Fits although "loud" is null, because a null optional member counts as absent.
  a = c.Call(++id, "echo", {{"text", "hi"}, {"times", 2}, {"tags", {"a"}}, {"loud", nullptr}});
  EXPECT_EQ(a["result"], base::Json::parse(R"({"content":[{"type":"text","text":"hi"}],"isError":false})"));
  // The tool ran and failed, so this is a result with isError, unlike the refusals above.
  a = c.Call(++id, "echo", {{"text", "fail"}});
  EXPECT_EQ(a["result"]["isError"], true);
}

TEST(Server, CancelledNotificationEndsTheCallsContext) {
  Server s({"n", "N", "v"}, "");
  Tool wait;
  wait.Name = "wait";
  wait.Fn = [](const base::Context& ctx, const base::Json&) {
    // The wait ends as soon as the context does. The ten minutes only bound the test if the cancel
    // never arrives, and the text then tells which of the two happened.
    bool ended = ctx.Done().WaitFor(std::chrono::minutes(10));
    return ToolResult{ended ? "ended" : "timed out", !ended};
  };
  s.AddTool(wait);
  Conn c(s);
  c.Request("w1", "tools/call", {{"name", "wait"}, {"arguments", base::Json::object()}});
  c.Request(2, "ping");  // answered while the call runs
  EXPECT_EQ(c.Answer(2)["result"], base::Json::object());
  // The ID is a string here, so it has to match the call's key with its quotes included.
  c.Notify("notifications/cancelled", {{"requestId", "w1"}, {"reason", "user"}});
  // A cancelled call is still answered, with whatever its tool returned.
  base::Json a = c.Answer("w1");
  EXPECT_EQ(a["result"]["content"][0]["text"], "ended");
}

TEST(Server, CallsRunConcurrently) {
  Server s({"n", "N", "v"}, "");
  // Neither call can return until both have arrived. Were calls run one after another, the first
  // would wait for good and the test would hang rather than fail.
  std::latch both(2);
  Tool meet;
  meet.Name = "meet";
  meet.Fn = [&](const base::Context&, const base::Json&) {
    both.arrive_and_wait();  // only returns once the other call runs too
    return ToolResult{"met", false};
  };
  s.AddTool(meet);
  Conn c(s);
  // Sent without "arguments", which the server treats as an empty object.
  c.Request(1, "tools/call", {{"name", "meet"}});
  c.Request(2, "tools/call", {{"name", "meet"}});
  EXPECT_EQ(c.Answer(1)["result"]["content"][0]["text"], "met");
  EXPECT_EQ(c.Answer(2)["result"]["content"][0]["text"], "met");
}

// A tool "slow" that answers "done" once go opens; call 1 of it is read and running
// when this returns.
void StartSlowCall(Server& s, Conn& c, std::latch& go) {
  Tool slow;
  slow.Name = "slow";
  // Holds the latch by reference, so the caller's latch must outlive the calls.
  slow.Fn = [&go](const base::Context&, const base::Json&) {
    go.wait();
    return ToolResult{"done", false};
  };
  s.AddTool(slow);
  c.Request(1, "tools/call", {{"name", "slow"}});
  c.Request(2, "ping");
  c.Answer(2);  // the call has been read
}

TEST(Server, CallInFlightAtEndOfInputIsAnswered) {
  Server s({"n", "N", "v"}, "");
  std::latch go(1);
  Conn c(s);
  StartSlowCall(s, c, go);
  // The input ends while the tool is still held by the latch, so the answer can come only if Serve
  // waits for running calls instead of cancelling them.
  c.CloseInput();
  go.count_down();
  EXPECT_EQ(c.Answer(1)["result"]["content"][0]["text"], "done");
  EXPECT_FALSE(c.Finish());
}

// A client that stops reading while calls run has hung up: serving ends by itself,
// even with input left open, and the unread answers are no error.
TEST(Server, AClientThatHangsUpEndsServingWithoutError) {
  ::signal(SIGPIPE, SIG_IGN);
  // With the input closed, the read loop ends by itself and the calls are drained. With it open,
  // only the failed write can end serving, by cancelling the context that wakes the reader.
  // SIGPIPE is ignored so that such a write returns an error instead of killing the process.
  for (bool closeInput : {true, false}) {
    Server s({"n", "N", "v"}, "");
    std::latch go(1);
    Conn c(s);
    StartSlowCall(s, c, go);
    c.Request(3, "tools/call", {{"name", "slow"}});  // its answer meets the closed output
    c.Request(4, "ping");
    c.Answer(4);
    if (closeInput) c.CloseInput();
    // Closed before the latch opens, so the answers to calls 1 and 3 are written to an output
    // nobody reads.
    c.CloseOutput();
    go.count_down();
    base::Error err = c.Join();
    EXPECT_FALSE(err) << "input closed " << closeInput << ": " << err.Text();
  }
}

TEST(Server, ToolsChangeAtRunTimeAndClientsAreTold) {
  Server s({"n", "N", "v"}, "");
  s.AddTool(Echo());
  Tool other = Echo();
  other.Name = "other";
  s.AddTool(other);
  Conn c(s);
  // Notifications are dropped until the client has initialised, so without this step Notes would
  // stay empty.
  c.Initialize();

  Tool replaced = Echo();
  replaced.Description = "Replaced.";
  replaced.Fn = [](const base::Context&, const base::Json&) { return ToolResult{"new", false}; };
  // Has the name of the first tool, so it must take that tool's place, with its new description
  // and function, and leave the count at two.
  s.AddTool(replaced);
  c.Request(1, "tools/list");
  base::Json tools = c.Answer(1)["result"]["tools"];
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0]["name"], "echo");
  EXPECT_EQ(tools[0]["description"], "Replaced.");
  // AddTool sends the notice before it returns, so it is written ahead of the answer to the later
  // tools/list.
  ASSERT_FALSE(c.Notes.empty());
  EXPECT_EQ(c.Notes.back()["method"], "notifications/tools/list_changed");
  EXPECT_EQ(c.Call(2, "echo", {{"text", "x"}})["result"]["content"][0]["text"], "new");

  // Cleared so that the count below covers the removals alone.
  c.Notes.clear();
  EXPECT_TRUE(s.RemoveTool("echo"));
  // Nothing is left to remove, so this returns false and sends no notice; hence exactly one note
  // below.
  EXPECT_FALSE(s.RemoveTool("echo"));
  c.Request(3, "tools/list");
  tools = c.Answer(3)["result"]["tools"];
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0]["name"], "other");
  ASSERT_EQ(c.Notes.size(), 1u);
  EXPECT_EQ(c.Notes[0]["method"], "notifications/tools/list_changed");
  // A removed tool is refused like one that never existed.
  EXPECT_EQ(c.Call(4, "echo", {{"text", "x"}})["error"]["code"], jsonrpc::kInvalidParams);
}

}  // namespace
}  // namespace wendloft::mcp
