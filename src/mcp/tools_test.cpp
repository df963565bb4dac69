/*
 * Exercises the MCP tool server end to end against a demo client, and its helper functions on
 * their own. The fixture builds the server and its shared tool state over one demo and one fake
 * clock, so a test can call a tool through a connection and then look the result up in the demo.
 * Table tests feed argument parsing, progress and catalog search directly. The wait tests call the
 * state object instead of a tool and control time by hand, with a second thread where the wait has
 * to sleep.
 */
#include "mcp/tools.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "client/demo/demo.h"
#include "mcp/conn_test.h"
#include "model/error.h"
#include "testing/fake_clock.h"

namespace wendloft::mcp {
namespace {

using testconn::Conn;

// Member order matters: demo is built from clock, so clock has to come first, and destruction runs
// backwards, so state and server go before the demo and clock they were made with.
class ToolsTest : public ::testing::Test {
 protected:
  ToolsTest() : demo(clock, 7) {
    auto [s, t] = newServer(demo, clock, nullptr, "dev");
    server = std::move(s);
    state = std::move(t);
  }
  testing::FakeClock clock;
  demo::Client demo;
  std::unique_ptr<Server> server;
  std::shared_ptr<tools> state;
};

TEST_F(ToolsTest, IdentityAndTheNineTools) {
  Conn c(*server);
  base::Json init = c.Initialize()["result"];
  EXPECT_EQ(init["serverInfo"], base::Json({{"name", "wendloft"}, {"title", "Wendloft"}, {"version", "dev"}}));
  // This is the byte length of the text, so an edit that changes the length of the instructions
  // has to change this number too.
  EXPECT_EQ(init["instructions"].get<std::string>().size(), 295u);

  c.Request(1, "tools/list");
  base::Json tools = c.Answer(1)["result"]["tools"];
  struct Want {
    const char* name;
    const char* hint;
  };
  // The rows stand in the order in which the server lists its tools, because the loop compares by
  // index. The annotations must equal an object with this one hint, so a second hint on a tool
  // fails as well.
  const Want want[] = {{"wend_download", "openWorldHint"},      {"wend_resolve", "readOnlyHint"},
                       {"wend_task_status", "readOnlyHint"},    {"wend_list_tasks", "readOnlyHint"},
                       {"wend_control_task", "destructiveHint"}, {"wend_list_handlers", "readOnlyHint"},
                       {"wend_list_plugins", "readOnlyHint"},   {"wend_search_plugins", "readOnlyHint"},
                       {"wend_list_nodes", "readOnlyHint"}};
  ASSERT_EQ(tools.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(tools[i]["name"], want[i].name);
    EXPECT_EQ(tools[i]["annotations"], base::Json({{want[i].hint, true}})) << want[i].name;
  }
  const base::Json& dl = tools[0]["inputSchema"];
  // Neither input nor inputs is required by the schema, so a call with neither has to be answered
  // by the tool itself, as the next test checks.
  EXPECT_FALSE(dl.contains("required"));
  EXPECT_EQ(dl["properties"].begin().key(), "input");
  EXPECT_EQ(dl["properties"]["inputs"]["items"]["type"], "string");
  EXPECT_EQ(tools[4]["inputSchema"]["required"], base::Json({"task_id", "action"}));
}

// Missing arguments and present but empty ones must give the same answer. The text is compared as
// a raw string, so key order and spacing count.
TEST_F(ToolsTest, DownloadWithNoInputIsAnErrorAnswer) {
  Conn c(*server);
  for (base::Json args : {base::Json::object(), base::Json{{"input", ""}, {"inputs", base::Json::array()}}}) {
    base::Json a = c.Call(1, "wend_download", args);
    EXPECT_EQ(a["result"]["isError"], true);
    EXPECT_EQ(a["result"]["content"][0]["text"], R"({"error":{"code":"input.empty"},"hint":""})");
  }
}

// A batch_id appears only once a call makes more than one task: input alone gives none, input plus
// one entry of inputs gives two tasks and an id, and a single entry of inputs gives none again.
TEST_F(ToolsTest, DownloadMakesTasksThatWaitForConfirmation) {
  Conn c(*server);
  auto [one, bad] = c.CallText(1, "wend_download", {{"input", "https://example.com/a.zip"}});
  ASSERT_FALSE(bad) << one.dump();
  ASSERT_EQ(one["tasks"].size(), 1u);
  EXPECT_FALSE(one.contains("batch_id"));
  EXPECT_EQ(one["tasks"][0]["status"], "pending_confirm");
  EXPECT_EQ(one["tasks"][0]["note"], kPendingNote);
  // Reads the task from the demo and not from the answer, to check what was really submitted.
  auto t = demo.Task(one["tasks"][0]["id"].get<std::string>());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Origin, "mcp");

  auto [two, bad2] = c.CallText(2, "wend_download",
                                {{"input", "https://example.com/b.zip"}, {"inputs", {"https://example.com/c.zip"}}});
  ASSERT_FALSE(bad2) << two.dump();
  ASSERT_EQ(two["tasks"].size(), 2u);
  ASSERT_TRUE(two.contains("batch_id"));
  EXPECT_EQ(demo.Task(two["tasks"][0]["id"].get<std::string>())->BatchID, two["batch_id"].get<std::string>());

  auto [single, bad3] = c.CallText(3, "wend_download", {{"inputs", {"https://example.com/d.zip"}}});
  EXPECT_FALSE(bad3);
  EXPECT_FALSE(single.contains("batch_id"));
}

// Covers which argument wins and how values become lists of text. An audio_format beats quality,
// and an entry in options beats the argument of the same name, so quality 1080 with
// options.quality "720" gives "720". A quality of 0 or below, empty lists and nulls leave no key,
// while a single value such as 3 becomes ["3"].
TEST(Selection, FromDownloadArguments) {
  struct Case {
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {R"({"audio_format":"mp3","quality":1080})", R"({"quality":["mp3"]})"},
      {R"({"audio_format":"m4a","quality":1080})", R"({"quality":["audio"]})"},
      {R"({"audio_only":true})", R"({"quality":["audio"]})"},
      {R"({"quality":1080,"options":{"quality":"720"}})", R"({"quality":["720"]})"},
      {R"({"quality":0})", R"({})"},
      {R"({"quality":-5})", R"({})"},
      {R"({"subtitles":["zh","en"],"kinds":[]})", R"({"subtitles":["zh","en"]})"},
      {R"({"options":{"kinds":["video","audio"],"mode":true,"n":3,"x":null,"e":[]}})",
       R"({"kinds":["video","audio"],"mode":["true"],"n":["3"]})"},
      {R"({"options":{"list":[1.5,null,false]}})", R"({"list":["1.5","false"]})"},
  };
  for (const Case& k : cases) {
    model::Selection sel = DownloadArgs(base::Json::parse(k.args)).selection();
    // Starts as an object because a default Json is null, which would not equal the {} wanted for
    // an empty selection.
    base::Json got = base::Json::object();
    for (const auto& [key, values] : sel) got[key] = values;
    EXPECT_EQ(got, base::Json::parse(k.want)) << k.args;
  }
}

// The wanted values follow the same rules as Share in src/model/batch.cpp. While post-processing,
// 1 of 4 steps gives 0.25 even though half the bytes are there, 9 of 4 is capped at 1, and a total
// of 0 counts as 1.
TEST(Brief, Progress) {
  struct Case {
    const char* status;
    std::int64_t size, downloaded;
    std::optional<std::pair<std::int64_t, std::int64_t>> post;  // done, total
    double want;
  };
  const Case cases[] = {
      {"post_processing", 100, 50, std::pair<std::int64_t, std::int64_t>{0, 0}, 1},
      {"post_processing", 100, 50, std::pair<std::int64_t, std::int64_t>{1, 4}, 0.25},
      {"post_processing", 100, 50, std::pair<std::int64_t, std::int64_t>{9, 4}, 1},
      {"post_processing", 100, 50, std::nullopt, 0.5},
      {"downloading", 0, 10, std::nullopt, 0},
      {"downloading", 10, 30, std::nullopt, 1},
      {"completed", 0, 0, std::nullopt, 1},
      {"queued", 200, 50, std::nullopt, 0.25},
  };
  for (const Case& k : cases) {
    model::Task t;
    t.Status = k.status;
    t.Size = k.size;
    t.Downloaded = k.downloaded;
    // Without a post state the task keeps Post unset, which makes progress fall back to bytes: 50
    // of 100 gives 0.5.
    if (k.post) t.Post = model::PostState{.Done = k.post->first, .Total = k.post->second};
    EXPECT_DOUBLE_EQ(briefOf(t)["progress"].get<double>(), k.want) << k.status << " " << k.size;
  }
  model::Task plain;
  plain.ID = "t1";
  plain.Status = "failed";
  plain.Err = model::Error{"net.timeout"};
  // The whole object is compared, so an empty name must still be written and the error must carry
  // nothing but its code.
  EXPECT_EQ(briefOf(plain), base::Json::parse(R"({"id":"t1","name":"","status":"failed","progress":0,"size":0,
    "downloaded":0,"error":{"code":"net.timeout"}})"));
}

TEST(Search, WordsWithExtraSpacesMatchInAnyCase) {
  auto words = queryWords("  Video   GitHub  ");
  EXPECT_EQ(words, (std::vector<std::string>{"video", "github"}));
  struct Case {
    model::CatalogEntry e;
    bool want;
  };
  // Each word has to occur somewhere in the entry, but the words may be in different fields:
  // "video" is in the ID and "github" in the Name of the first row. The last two rows hold only
  // one of the two words.
  const Case cases[] = {
      {{.ID = "gh-video", .Name = "GitHub"}, true},
      {{.ID = "x", .Name = "Clips", .Description = "Videos from github.com"}, true},
      {{.ID = "x", .Name = "Clips", .Handlers = {"x/VIDEO", "x/github"}}, true},
      {{.ID = "video-only", .Name = "Video"}, false},
      {{.ID = "gitlab", .Description = "video"}, false},
  };
  for (const Case& k : cases) EXPECT_EQ(catalogMatch(k.e, words), k.want) << k.e.ID;
  // A blank query gives no words, and an entry then matches with nothing to fail on.
  EXPECT_TRUE(catalogMatch({.ID = "any"}, queryWords("   ")));
}

TEST_F(ToolsTest, ControlStatusAndList) {
  Conn c(*server);
  std::string id = demo.Tasks().front().ID;
  auto [bad, isErr] = c.CallText(1, "wend_control_task", {{"task_id", id}, {"action", "Pause"}});
  EXPECT_TRUE(isErr);
  EXPECT_EQ(bad, base::Json::parse(R"({"error":{"code":"api.bad_request"},"hint":""})"));

  auto [unknown, isErr2] = c.CallText(2, "wend_task_status", {{"task_id", "nope"}});
  EXPECT_TRUE(isErr2);
  EXPECT_EQ(unknown["error"]["code"], "task.not_found");
  EXPECT_EQ(unknown["hint"], HintOf("task.not_found"));

  auto [two, e3] = c.CallText(3, "wend_download", {{"inputs", {"https://example.com/1", "https://example.com/2"}}});
  ASSERT_FALSE(e3);
  // The batch's id goes in the task_id argument, and the answer then holds the counts of the
  // batch.
  auto [batch, e4] = c.CallText(4, "wend_task_status", {{"task_id", two["batch_id"]}});
  ASSERT_FALSE(e4) << batch.dump();
  EXPECT_EQ(batch["total"], 2);
  EXPECT_EQ(batch["pending_confirm"], 2);
  EXPECT_EQ(batch.begin().key(), "batch_id");

  auto [listed, e5] = c.CallText(5, "wend_list_tasks", {{"status", "pending_confirm"}});
  ASSERT_FALSE(e5);
  // Exactly two also shows that none of the tasks the demo starts with is pending_confirm.
  ASSERT_EQ(listed["tasks"].size(), 2u);
  EXPECT_EQ(listed["tasks"][0]["id"], two["tasks"][0]["id"]);
  auto [limited, e6] = c.CallText(6, "wend_list_tasks", {{"limit", 1}});
  EXPECT_EQ(limited["tasks"].size(), 1u);

  std::string target = two["tasks"][1]["id"];
  auto [removed, e7] = c.CallText(7, "wend_control_task", {{"task_id", target}, {"action", "remove"}});
  ASSERT_FALSE(e7) << removed.dump();
  EXPECT_EQ(removed, base::Json({{"removed", target}}));
  EXPECT_FALSE(demo.Task(target));
}

TEST_F(ToolsTest, NoNodeRecordIsUnreachableWithItsHint) {
  Conn c(*server);
  auto [a, isErr] = c.CallText(1, "wend_list_nodes", base::Json::object());
  EXPECT_TRUE(isErr);
  EXPECT_EQ(a["error"]["code"], "node.unreachable");
  // The hint is compared word for word, so a change to its wording has to be made here too.
  EXPECT_EQ(a["hint"], "Wendloft is not running. Ask the user to open the Wendloft app.");
}

TEST_F(ToolsTest, WaitEndsAtOnceOnPendingConfirm) {
  // The mcp origin is what makes the demo hold the task for confirmation; the next test submits
  // without it and gets "queued". Nothing advances the clock here, so a wait that slept would
  // never return.
  model::Submission sub{.Input = "https://example.com/w.zip", .Origin = std::string(model::kOriginMCP)};
  auto t = demo.Submit({}, sub);
  ASSERT_TRUE(t);
  auto got = state->wait({}, {*t}, kWaitSpan);  // no time passes on the fake clock
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Status, "pending_confirm");
}

TEST_F(ToolsTest, WaitOnASilentNodeEndsAtTheDeadlineWithTheLastCopy) {
  auto t = demo.Submit({}, {.Input = "https://example.com/s.zip"});
  ASSERT_TRUE(t);
  ASSERT_EQ(t->Status, "queued");
  // Changes the stored task after t was copied, so finding 42 at the end proves that wait read the
  // task again and did not hand back its argument.
  ASSERT_FALSE(demo.Tweak(t->ID, [](model::Task& x) { x.Downloaded = 42; }));
  std::vector<model::Task> got;
  auto start = clock.Now();
  // The thread writes to got by reference. It is declared later, so on an early return it is
  // joined before got is destroyed.
  std::jthread waiter([&] { got = state->wait({}, {*t}, kWaitSpan); });
  // The demo's clock never ticks, so the task never moves; step the fake clock through.
  while (clock.Now() - start < kWaitSpan) {
    // The clock may move only once the thread is asleep on it; an earlier step could pass before
    // the sleep began and would not wake it.
    ASSERT_TRUE(clock.BlockUntilWaiters(1, std::chrono::seconds(60)));
    clock.Advance(kWaitStep);
  }
  waiter.join();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Status, "queued");
  EXPECT_EQ(got[0].Downloaded, 42);
}

TEST_F(ToolsTest, CancelEndsAWaitWithinTheSecond) {
  auto t = demo.Submit({}, {.Input = "https://example.com/c.zip"});
  ASSERT_TRUE(t);
  auto [ctx, cancel] = base::WithCancelCause({});
  std::vector<model::Task> got;
  auto start = clock.Now();
  std::jthread waiter([&] { got = state->wait(ctx, {*t}, kWaitSpan); });
  ASSERT_TRUE(clock.BlockUntilWaiters(1, std::chrono::seconds(60)));  // asleep in its first second
  cancel({});
  // Nothing here advances the clock, so it is this join returning at all that shows the cancel
  // woke the sleeper.
  waiter.join();
  EXPECT_EQ(clock.Now(), start);  // ended without the clock moving
  // A cancelled wait still hands back the task and not an empty list.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ID, t->ID);
}

}  // namespace
}  // namespace wendloft::mcp
