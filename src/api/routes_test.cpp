/*
 * Drives the HTTP routes with Call and checks both the answer and what reached the client behind
 * them. TaskRoutes seeds four tasks and RemoveRoute a folder tree, while plain APITest tests set
 * up their own state. The client keeps state and a running log of calls within a test, so table
 * rows run in a fixed order and a row that counts calls notes the log's size first. Tests of
 * refusals also check that nothing was recorded, since a right status alone would not show that
 * the request stopped in time.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/test_http.h"
#include "base/json.h"
#include "base/json_codec.h"
#include "base/path.h"
#include "base/time.h"
#include "testing/temp_dir.h"

namespace wendloft::api {
namespace {

using Json = nlohmann::ordered_json;

// Other tests rely on these values: one segment and three history entries show that a task came
// whole, and a non-empty files list lets the list test tell dropped detail from detail that was
// never there. PiecesTotal of 8 must survive the slimming.
model::Task MakeTask(std::string id, std::string status, std::string batch = {}) {
  model::Task t;
  t.ID = std::move(id);
  t.Status = std::move(status);
  t.BatchID = std::move(batch);
  t.Segments = {model::Segment{.Start = 0, .End = 10}};
  t.Files = {model::TaskFile{.Path = "a.bin"}};
  t.History = {1, 2, 3};
  t.PiecesTotal = 8;
  return t;
}

// Keeps the order of the list, so comparing the result checks sorting and limits as well as
// membership.
std::vector<std::string> IDs(const Json& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t["id"].get<std::string>());
  return out;
}

class TaskRoutes : public APITest {
 protected:
  // t2 alone has no batch, so a batch filter has something to leave out. The order of these calls
  // is the order the list test expects back.
  void SetUp() override {
    APITest::SetUp();
    client.AddTask(MakeTask("t1", "downloading", "b1"));
    client.AddTask(MakeTask("t2", "queued"));
    client.AddTask(MakeTask("t3", "paused", "b1"));
    client.AddTask(MakeTask("t4", "queued", "b1"));
  }
};

TEST_F(TaskRoutes, ListFiltersAndSlimsTasks) {
  // The filters narrow first and the limit cuts last. With batch=b1, status=paused,queued and
  // limit=1, t1 falls to its status and t2 to its batch, t3 passes and uses up the limit, and t4
  // is cut. A limit that is negative or not a number counts as none, while 0 is a real limit and
  // gives an empty list.
  struct Case {
    const char* query;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"t1", "t2", "t3", "t4"}},
      {"?status=downloading,queued", {"t1", "t2", "t4"}},
      {"?status=downloading,queued&limit=1", {"t1"}},
      {"?status=downloading,%20queued", {"t1"}},  // pieces are not trimmed
      {"?status=queued&limit=2", {"t2", "t4"}},
      {"?limit=abc", {"t1", "t2", "t3", "t4"}},
      {"?limit=-1", {"t1", "t2", "t3", "t4"}},
      {"?limit=99", {"t1", "t2", "t3", "t4"}},
      {"?limit=0", {}},
      {"?batch=b1&status=queued", {"t4"}},
      {"?batch=b1&status=paused,queued&limit=1", {"t3"}},  // the limit counts what passes
      {"?status=completed", {}},
  };
  for (const auto& c : cases) {
    Answer a = Call("GET", std::string("/v1/tasks") + c.query);
    ASSERT_EQ(a.status, 200) << c.query;
    Json list = a.JSON();
    // An empty result must still be an array, not null, and IDs relies on that when it walks the
    // list.
    ASSERT_TRUE(list.is_array()) << c.query << ": " << a.body;
    EXPECT_EQ(IDs(list), c.ids) << c.query;
    for (const auto& t : list) {
      // The keys must be missing altogether; an empty array under any of them would fail here too.
      EXPECT_FALSE(t.contains("segments") || t.contains("files") || t.contains("history")) << t.dump();
      EXPECT_EQ(t["pieces_total"], 8);
    }
  }
  // One task comes whole.
  Json one = Call("GET", "/v1/tasks/t1").JSON();
  EXPECT_EQ(one["segments"].size(), 1u);
  EXPECT_EQ(one["history"].size(), 3u);
  Answer missing = Call("GET", "/v1/tasks/nope");
  EXPECT_EQ(missing.status, 404);
  // The whole error object is compared, so an extra key or a differently named parameter fails as
  // well.
  EXPECT_EQ(missing.JSON()["error"], Json::parse(R"({"code":"task.not_found","params":{"ID":"nope"}})"));
}

TEST_F(TaskRoutes, ListIsTheRecordsTextLessTheirDetail) {
  // Times with fractions and strings that need escapes, written as the record's own text.
  model::Task t = MakeTask("t5", "paused");
  // The quotes and the newline must be escaped on output, and the last character lies outside
  // ASCII.
  t.Name = "a \"quoted\" name\n\u4e0b";
  // The three times cover nine fractional digits, one digit and none, so padding or trimming the
  // fraction would show in the text.
  t.CreatedAt = *base::ParseRFC3339("2023-11-14T22:13:20.123456789Z");
  t.FinishedAt = *base::ParseRFC3339("2024-02-29T00:00:00.5Z");
  t.StartAt = *base::ParseRFC3339("1999-12-31T23:59:59Z");
  client.AddTask(t);
  Answer a = Call("GET", "/v1/tasks?status=paused");
  ASSERT_EQ(a.status, 200);
  std::string want = "[";
  // Each task is a copy, so clearing its detail does not touch what the client holds. Two tasks
  // pass the status check: t3 from SetUp and t5 from here, in that order.
  for (model::Task each : client.Tasks()) {
    if (each.Status != "paused") continue;
    each.Segments.clear();
    each.Pieces = {};
    each.Files.clear();
    each.History.clear();
    // The text starts as a lone bracket of size 1, so the comma is written only from the second
    // task on.
    if (want.size() > 1) want += ',';
    want += base::DumpJSON(base::EncodeJSON(each));
  }
  // The closing newline belongs to the answer: reply adds one after the JSON.
  want += "]\n";
  EXPECT_EQ(a.body, want);
  // These literals pin the time format itself. The expected text above is built with the encoder,
  // so a change there could move both sides together and go unseen.
  EXPECT_NE(a.body.find(R"("created_at":"2023-11-14T22:13:20.123456789Z")"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find(R"("finished_at":"2024-02-29T00:00:00.5Z")"), std::string::npos) << a.body;
}

// The origin comes from ClientKind, which reads the X-Wend-Client header; the "gui" in the body is
// ignored. The match is exact, so "CLI" in capitals counts as unknown and becomes "remote", just
// like a request without the header.
TEST_F(TaskRoutes, SubmissionsTakeTheOriginFromTheClientHeader) {
  Answer plain = Call("POST", "/v1/tasks", R"({"input":"http://127.0.0.1/a.bin","origin":"gui"})");
  ASSERT_EQ(plain.status, 201) << plain.body;
  EXPECT_EQ(plain.JSON()["origin"], "remote");
  Answer cli = Call("POST", "/v1/tasks", R"({"input":"http://127.0.0.1/b.bin","origin":"gui"})", {"X-Wend-Client: cli"});
  EXPECT_EQ(cli.JSON()["origin"], "cli");
  Call("POST", "/v1/tasks", R"({"input":"http://127.0.0.1/c.bin"})", {"X-Wend-Client: CLI"});
  auto subs = client.calls().submits;
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_EQ(subs[0].Origin, "remote");
  EXPECT_EQ(subs[1].Origin, "cli");
  EXPECT_EQ(subs[2].Origin, "remote");

  Answer empty = Call("POST", "/v1/tasks", R"({"input":""})");
  EXPECT_EQ(empty.status, 422);
  EXPECT_EQ(empty.Code(), "input.empty");
}

TEST_F(TaskRoutes, InputsGoTheBatchWayWithOnlyInputAndHandler) {
  // The answer is prepared in advance, so the id b9 in the reply shows that the client's batch
  // result is passed on.
  client.SetBatchResult(model::BatchResult{.Batch = {.ID = "b9"}, .Tasks = std::vector<model::Task>{MakeTask("x", "queued")}});
  Answer a = Call("POST", "/v1/tasks",
                  R"({"inputs":["u1","u2"],"handler":"builtin/direct","name":"N","header":{"A":"B"},
                      "save_dir":"/dl","start_at":"2030-01-02T03:04:05Z","origin":"gui"})",
                  {"X-Wend-Client: mcp"});
  ASSERT_EQ(a.status, 201) << a.body;
  EXPECT_EQ(a.JSON()["batch"]["id"], "b9");
  auto b = client.calls().batches;
  ASSERT_EQ(b.size(), 1u);
  ASSERT_TRUE(b[0].Items);
  ASSERT_EQ(b[0].Items->size(), 2u);
  // The handler is copied to both items, but the name and header of the body are dropped.
  for (const auto& item : *b[0].Items) {
    EXPECT_EQ(item.Handler, "builtin/direct");
    EXPECT_TRUE(item.Name.empty());
    EXPECT_TRUE(item.Header.empty());
  }
  EXPECT_EQ((*b[0].Items)[1].Input, "u2");
  // The save folder, start time and origin land on the batch itself, not on its items.
  EXPECT_EQ(b[0].SaveDir, "/dl");
  EXPECT_EQ(b[0].Origin, "mcp");
  EXPECT_TRUE(b[0].StartAt.has_value());
  EXPECT_TRUE(b[0].Folder.empty());
  EXPECT_FALSE(b[0].Paused);
  // A body with inputs must take the batch call alone; a submit beside it would add the work
  // twice.
  EXPECT_TRUE(client.calls().submits.empty());

  // An empty inputs list is refused even with a usable input next to it, so the presence of inputs
  // decides the way taken.
  Answer none = Call("POST", "/v1/tasks", R"({"inputs":[],"input":"ignored"})");
  EXPECT_EQ(none.status, 422);
  EXPECT_EQ(none.Code(), "input.empty");
}

// The answer is 422 when nothing was added and something failed. One added task is enough for 201
// despite a failure, and so is a result with neither list.
TEST_F(TaskRoutes, BatchStatusFollowsWhatWasAdded) {
  const auto failure = model::Failure{.Input = "bad", .Error = model::Error{.Code = "handler.none"}};
  struct Case {
    // The optionals keep an absent list apart from an empty one, and the rows use both.
    std::optional<std::vector<model::Task>> tasks;
    std::optional<std::vector<model::Failure>> failed;
    long status;
  } cases[] = {
      {std::vector<model::Task>{}, std::vector<model::Failure>{failure}, 422},
      {std::vector<model::Task>{MakeTask("x", "queued")}, std::vector<model::Failure>{failure}, 201},
      {std::nullopt, std::nullopt, 201},
  };
  for (const auto& c : cases) {
    client.SetBatchResult(model::BatchResult{.Tasks = c.tasks, .Failed = c.failed});
    Answer a = Call("POST", "/v1/batches", R"({"items":[{"input":"bad"}],"origin":"gui"})");
    EXPECT_EQ(a.status, c.status) << a.body;
    // The last row has no failures, so there is no first entry to look into.
    if (c.failed) EXPECT_EQ(a.JSON()["failed"][0]["error"]["code"], "handler.none");
  }
  EXPECT_EQ(client.calls().batches.back().Origin, "remote");
  Answer unknown = Call("GET", "/v1/batches/zz");
  // batch.not_found has no row in the table of StatusOf, so it gets the default 500 while the code
  // and the id still reach the caller.
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(unknown.JSON()["error"]["params"]["ID"], "zz");
  EXPECT_EQ(unknown.Code(), "batch.not_found");
  EXPECT_EQ(Call("GET", "/v1/batches/b1").JSON()["total"], 2);
  EXPECT_EQ(Call("GET", "/v1/batches").body, "[]\n");
}

// Rows share the tasks and depend on their order: the first pause of t1 succeeds and the second
// gets 409 because t1 is already paused. An empty action means that the client must record nothing
// for that row.
TEST_F(TaskRoutes, ActionsAnswerTheTaskAfterOrNoContent) {
  // Two waiting tasks are needed because one row declines and the other starts. The declined one
  // answers 204 with no body, the started one comes back as a whole task.
  client.AddTask(MakeTask("w1", "pending_confirm"));
  client.AddTask(MakeTask("w2", "pending_confirm"));
  struct Case {
    const char* path;
    std::optional<std::string> body;
    long status;
    std::string code;
    std::string action;
  } cases[] = {
      {"/v1/tasks/t1/pause", std::nullopt, 200, "", "pause t1"},
      {"/v1/tasks/t1/pause", std::nullopt, 409, "task.bad_state", ""},
      {"/v1/tasks/t9/pause", std::nullopt, 404, "task.not_found", ""},
      {"/v1/tasks/t2/resume", std::nullopt, 200, "", "resume t2"},
      {"/v1/tasks/t2/top", std::nullopt, 200, "", "top t2"},
      {"/v1/tasks/t2/limit", R"({"bytes_per_second":2048})", 200, "", "limit t2 2048"},
      {"/v1/tasks/t2/limit", R"({"bytes_per_second":"fast"})", 400, "api.bad_request", ""},
      {"/v1/tasks/t2/schedule", R"({"start_at":null})", 200, "", "schedule t2"},
      {"/v1/tasks/w1/confirm", R"({"start":false})", 204, "", "confirm w1 no"},
      {"/v1/tasks/w2/confirm", R"({"start":true})", 200, "", "confirm w2 yes"},
      {"/v1/tasks/t2/retry", R"({"handler":""})", 422, "handler.none", ""},
      {"/v1/tasks/t2/retry", R"({"handler":"builtin/direct"})", 200, "", "retry t2 builtin/direct"},
      {"/v1/tasks/t2/post-password", R"({"password":"pw"})", 200, "", "post-password t2 pw"},
      {"/v1/tasks/t2/post-password", R"({})", 400, "api.bad_request", ""},
      {"/v1/tasks/t2/post-skip", std::nullopt, 200, "", "post-skip t2"},
      {"/v1/tasks/t2/files", R"({"select":[0,2]})", 200, "", "files t2 2"},
      {"/v1/tasks/t2/files", R"({"select":null})", 200, "", "files t2 all"},
  };
  for (const auto& c : cases) {
    // The log grows from row to row, so each row is judged by the difference, not by the total.
    const auto before = client.calls().actions.size();
    Answer a = Call("POST", c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.path << " " << c.body.value_or("") << ": " << a.body;
    // A row that succeeds has an empty code, so this also catches an error body sent with a good
    // status.
    EXPECT_EQ(a.Code(), c.code) << c.path;
    const auto actions = client.calls().actions;
    if (c.action.empty()) {
      EXPECT_EQ(actions.size(), before) << c.path;
    } else {
      // This has to stop the test, since back() on an empty vector is undefined behaviour.
      ASSERT_EQ(actions.size(), before + 1) << c.path;
      EXPECT_EQ(actions.back(), c.action);
    }
    if (a.status == 200) EXPECT_EQ(a.JSON()["segments"].size(), 1u) << "the task comes whole";
  }
  // t1 has been paused since the first row, which is why From and To are the same.
  Answer bad = Call("POST", "/v1/tasks/t1/pause");
  EXPECT_EQ(bad.JSON()["error"]["params"], Json::parse(R"({"From":"paused","To":"paused"})"));
  // A schedule set and lifted again.
  EXPECT_TRUE(Call("POST", "/v1/tasks/t2/schedule", R"({"start_at":"2030-01-01T00:00:00Z"})").JSON().contains("start_at"));
  // Leaving start_at out lifts the schedule, as the null in the table does, and the key then
  // vanishes from the task instead of turning null.
  EXPECT_FALSE(Call("POST", "/v1/tasks/t2/schedule", R"({})").JSON().contains("start_at"));
  EXPECT_EQ(Call("POST", "/v1/actions/pause-all").status, 204);
  EXPECT_EQ(Call("POST", "/v1/actions/resume-all").status, 204);
  EXPECT_EQ(client.calls().actions.back(), "resume-all");
}

// A task an AI tool added waits for the user: under the tools' client kind, nothing but
// declining it goes through; other kinds and other statuses are served as ever.
TEST_F(TaskRoutes, ToolsCannotStartATaskThatWaitsForTheUser) {
  // The refused rows leave w1 waiting, so the same task can serve all of them. The two cli rows
  // come last because they do act on it.
  client.AddTask(MakeTask("w1", "pending_confirm"));
  const std::string mcp = "X-Wend-Client: mcp";
  struct Case {
    const char* path;
    std::optional<std::string> body;
    // Holds a complete header line, such as "X-Wend-Client: mcp", which is handed to Call as it
    // stands.
    std::string kind;
    long status;
    std::string to;      // the refusal's To, when refused
    std::string action;  // what reached the node
  } cases[] = {
      {"/v1/tasks/w1/resume", std::nullopt, mcp, 409, "queued", ""},
      {"/v1/tasks/w1/top", std::nullopt, mcp, 409, "top", ""},
      {"/v1/tasks/w1/retry", R"({"handler":"builtin/direct"})", mcp, 409, "reassigned", ""},
      {"/v1/tasks/w1/schedule", R"({"start_at":"2030-01-01T00:00:00Z"})", mcp, 409, "scheduled", ""},
      {"/v1/tasks/w1/confirm", R"({"start":true})", mcp, 409, "queued", ""},
      {"/v1/tasks/t2/resume", std::nullopt, mcp, 200, "", "resume t2"},
      {"/v1/tasks/w1/pause", std::nullopt, mcp, 409, "paused", ""},  // the node's own refusal
      {"/v1/tasks/w1/top", std::nullopt, "X-Wend-Client: cli", 200, "", "top w1"},
      {"/v1/tasks/w1/resume", std::nullopt, "X-Wend-Client: cli", 200, "", "resume w1"},
  };
  for (const auto& c : cases) {
    const auto before = client.calls().actions.size();
    Answer a = Call("POST", c.path, c.body, {c.kind});
    EXPECT_EQ(a.status, c.status) << c.path << " as " << c.kind << ": " << a.body;
    // To names what the request tried to reach, so it differs by route: resume and confirm give
    // "queued", retry gives "reassigned".
    if (!c.to.empty()) {
      EXPECT_EQ(a.Code(), "task.bad_state") << c.path;
      EXPECT_EQ(a.JSON()["error"]["params"]["To"], c.to) << c.path;
    }
    const auto actions = client.calls().actions;
    // Besides the refusal itself, this proves that a refused request never became an action on the
    // client.
    if (c.action.empty()) {
      EXPECT_EQ(actions.size(), before) << c.path;
    } else {
      ASSERT_EQ(actions.size(), before + 1) << c.path;
      EXPECT_EQ(actions.back(), c.action);
    }
  }
  // Declining stays open to the tools.
  EXPECT_EQ(Call("POST", "/v1/tasks/w1/confirm", R"({"start":false})", {mcp}).status, 204);
}

// Lays out a save folder beside a folder called elsewhere, with a symlink inside the first leading
// to the second. A path through that link looks inside when read as text but ends up outside,
// which a check of prefixes alone would miss.
class RemoveRoute : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    save = tmp.Path() / "downloads";
    std::filesystem::create_directories(save / "sub");
    std::filesystem::create_directories(tmp.Path() / "elsewhere");
    std::filesystem::create_symlink(tmp.Path() / "elsewhere", save / "link");
    // The record makes this folder the configured save folder, against which the delete route
    // judges paths.
    config::Settings s;
    s.SaveDir = save.string();
    client.SetSettingsRecord(s);
  }
  // The path is stored exactly as given, so ".." steps reach the route unresolved. An empty dir
  // falls back to the save folder; the task named out passes its own.
  void Add(std::string id, std::string path, std::string dir = {}) {
    model::Task t = MakeTask(std::move(id), "completed");
    t.Path = std::move(path);
    t.SaveDir = dir.empty() ? save.string() : std::move(dir);
    client.AddTask(std::move(t));
  }
  testing::TempDir tmp;
  std::filesystem::path save;
};

TEST_F(RemoveRoute, FilesGoOnlyFromInsideTheSaveFolder) {
  const std::string out = (tmp.Path() / "elsewhere").string();
  // Only in, dotdot-name and nopath may lose files. The dots path climbs out with "..", link
  // leaves through the symlink and itself is the whole save folder. The file "..hidden" merely
  // begins with two dots and stays inside, so a test for that prefix would wrongly refuse it.
  Add("in", (save / "sub" / "a.bin").string());
  Add("out", out + "/b.bin", out);
  Add("dots", (save / ".." / "elsewhere" / "c.bin").string());
  Add("link", (save / "link" / "d.bin").string());
  Add("itself", save.string());
  Add("dotdot-name", (save / "..hidden").string());
  Add("nopath", "");
  // Only "true" and "1" ask for the files. With "yes" the task called out is removed with 204 and
  // its files flag stays false, so the folder rule does not come into play.
  struct Case {
    const char* id;
    const char* query;
    long status;
    std::string dir;  // the Dir of a refusal
    bool files;
  } cases[] = {
      {"out", "?delete_files=true", 403, out, false},
      {"dots", "?delete_files=1", 403, save.string() + "/../elsewhere", false},
      {"link", "?delete_files=true", 403, save.string() + "/link", false},
      {"itself", "?delete_files=true", 403, tmp.Path().string(), false},
      {"out", "?delete_files=yes", 204, "", false},
      {"in", "?delete_files=true", 204, "", true},
      {"dotdot-name", "?delete_files=1", 204, "", true},
      {"nopath", "?delete_files=1", 204, "", true},
      {"gone", "?delete_files=1", 404, "", false},
  };
  for (const auto& c : cases) {
    const auto before = client.calls().removes.size();
    Answer a = Call("DELETE", std::string("/v1/tasks/") + c.id + c.query);
    EXPECT_EQ(a.status, c.status) << c.id << ": " << a.body;
    const auto removes = client.calls().removes;
    // A refusal keeps the task too: the record is not removed on its own when its files may not
    // be.
    if (c.status == 204) {
      ASSERT_EQ(removes.size(), before + 1) << c.id;
      EXPECT_EQ(removes.back(), std::make_pair(std::string(c.id), c.files));
    } else {
      EXPECT_EQ(removes.size(), before) << c.id << ": nothing is removed";
    }
    if (c.status == 403) {
      EXPECT_EQ(a.Code(), "task.save_dir");
      // The dots row spells its folder with a ".." step, so the expected value is cleaned before
      // comparing. The link row expects the link's own path, not the folder it leads to.
      EXPECT_EQ(a.JSON()["error"]["params"]["Dir"], base::Clean(c.dir)) << c.id;
    }
  }
}

// A body with max_active alone must leave the folder, speed limit and disabled handlers as stored;
// starting from blank settings would wipe them.
TEST_F(APITest, SettingsKeepWhatABodyLeavesOut) {
  config::Settings s;
  s.SaveDir = "/downloads";
  s.MaxActive = 3;
  s.SpeedLimit = 1000;
  s.DisabledHandlers = {"builtin/stream"};
  client.SetSettingsRecord(s);
  Answer a = Call("PUT", "/v1/settings", R"({"max_active":5})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.JSON()["max_active"], 5);
  config::Settings now = client.stored();
  EXPECT_EQ(now.MaxActive, 5);
  EXPECT_EQ(now.SaveDir, "/downloads");
  EXPECT_EQ(now.SpeedLimit, 1000);
  EXPECT_EQ(now.DisabledHandlers, std::vector<std::string>{"builtin/stream"});

  // With a cap of 10 the value 50 is refused. The speed_limit of 1 in the same body is valid by
  // itself, yet it must not be stored, so the settings change as a whole or not at all.
  client.SetMaxActiveCap(10);
  Answer refused = Call("PUT", "/v1/settings", R"({"max_active":50,"speed_limit":1})");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.Code(), "settings.invalid");
  EXPECT_EQ(client.stored().SpeedLimit, 1000);
  EXPECT_EQ(Call("GET", "/v1/settings").JSON()["max_active"], 5);

  EXPECT_EQ(Call("PUT", "/v1/speed-limit", R"({"bytes_per_second":0})").status, 204);
  // Zero has to arrive as a value of its own and not be taken for a missing field.
  EXPECT_EQ(client.calls().speed_limits, std::vector<std::int64_t>{0});
}

// Sends 8 bodies to 14 routes, 111 requests after the one skipped pair, and expects the same code
// each time.
TEST_F(APITest, BadBodiesAreRefusedAndChangeNothing) {
  client.AddTask(MakeTask("t1", "downloading"));
  config::Settings s;
  s.SaveDir = "/downloads";
  client.SetSettingsRecord(s);
  RecordingDesktop window;
  // A desktop is needed here: without one the window routes answer 501 before reading the body,
  // and their body checks would not be reached.
  Restart(&window);

  struct Route {
    const char* method;
    const char* path;
  } routes[] = {
      {"POST", "/v1/tasks"},           {"POST", "/v1/batches"},           {"POST", "/v1/tasks/t1/limit"},
      {"POST", "/v1/tasks/t1/schedule"}, {"POST", "/v1/tasks/t1/confirm"}, {"POST", "/v1/tasks/t1/retry"},
      {"POST", "/v1/tasks/t1/post-password"}, {"POST", "/v1/tasks/t1/files"}, {"POST", "/v1/route"},
      {"POST", "/v1/resolve"},         {"PUT", "/v1/settings"},           {"PUT", "/v1/speed-limit"},
      {"POST", "/v1/actions/add-window"}, {"POST", "/v1/actions/batch-window"},
  };
  // The brackets balance, so the text is well formed and only its depth of 100000 and its type are
  // at odds with what the routes take. Parsing it must not exhaust the stack.
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  // The wrong types body carries the fields of many routes at once, each with a type that does not
  // fit, so one text serves the whole table.
  struct Body {
    const char* what;
    std::string bytes;
  } bodies[] = {
      {"not JSON", "hello"},
      {"truncated", R"({"input":"http://x/","inputs":["a")"},
      {"wrong types", R"({"input":5,"items":"x","bytes_per_second":"1","start_at":7,"start":"yes","handler":[],)"
                      R"("password":{},"select":"all","resource":1,"options":[1],"max_active":"3","links":{},"header":1})"},
      {"deeply nested", nested},
      {"invalid UTF-8", "{\"input\":\"\xff\xfe\",\"handler\":\"\xc3\x28\",\"password\":\"\xed\xa0\x80\"}"},
      {"10 MB", "{\"input\":\"" + std::string(10 << 20, 'a') + "\"}"},
      {"a number too large", R"({"bytes_per_second":1e400})"},
      {"empty", ""},
  };
  for (const auto& b : bodies) {
    for (const auto& r : routes) {
      // An empty add-window body opens the window empty.
      if (b.bytes.empty() && std::string_view(r.path) == "/v1/actions/add-window") continue;
      Answer a = Call(r.method, r.path, b.bytes);
      EXPECT_GE(a.status, 400) << b.what << " to " << r.path << ": " << a.body.substr(0, 200);
      EXPECT_LT(a.status, 500) << b.what << " to " << r.path << ": " << a.body.substr(0, 200);
      EXPECT_EQ(a.Code(), "api.bad_request") << b.what << " to " << r.path << ": " << a.body.substr(0, 200);
    }
  }
  // Checked once after all requests, so a single bad body that slipped through to the client or
  // the window fails the test.
  const auto calls = client.calls();
  EXPECT_TRUE(calls.submits.empty());
  EXPECT_TRUE(calls.batches.empty());
  EXPECT_TRUE(calls.actions.empty());
  EXPECT_TRUE(calls.set_settings.empty());
  EXPECT_TRUE(calls.speed_limits.empty());
  EXPECT_TRUE(window.Calls().empty());
  EXPECT_EQ(client.stored().SaveDir, "/downloads");
  // The server must still answer normally after the deep and the 10 MB bodies.
  EXPECT_EQ(Call("GET", "/v1/tasks/t1").status, 200);
}

// Covers the second attempt in ParseBody, which cuts the body where the trailing text begins. In
// the second request the 8 is used and the 9 is never read.
TEST_F(APITest, OnlyTheFirstJSONValueIsRead) {
  EXPECT_EQ(Call("PUT", "/v1/speed-limit", R"({"bytes_per_second":7} and then some)").status, 204);
  EXPECT_EQ(Call("PUT", "/v1/speed-limit", "{\"bytes_per_second\":8}\n{\"bytes_per_second\":9}").status, 204);
  EXPECT_EQ(client.calls().speed_limits, (std::vector<std::int64_t>{7, 8}));
}

TEST_F(APITest, DesktopRoutesWithoutAWindowAnswer501) {
  client.AddTask(MakeTask("t1", "completed"));
  for (const char* path : {"/v1/actions/add-window", "/v1/actions/batch-window", "/v1/tasks/t1/open",
                           "/v1/tasks/t1/reveal", "/v1/tasks/missing/open"}) {
    // The body is broken on purpose and one path names a missing task. Getting 501 for all five
    // shows that the desktop is checked before the body is read and before the task is looked up.
    Answer a = Call("POST", path, "{not json");
    EXPECT_EQ(a.status, 501) << path;
    EXPECT_EQ(a.Code(), "node.no_desktop") << path;
  }
}

TEST_F(APITest, DesktopRoutesReachTheWindow) {
  RecordingDesktop window;
  Restart(&window);
  client.AddTask(MakeTask("done", "completed"));
  client.AddTask(MakeTask("busy", "downloading"));

  EXPECT_EQ(Call("POST", "/v1/actions/add-window").status, 204);
  EXPECT_EQ(Call("POST", "/v1/actions/add-window", R"({"input":"http://a/b"})").status, 204);
  EXPECT_EQ(window.last_input, "http://a/b");
  // One character over the limit is enough for a refusal, and the window must not see it: the
  // final list holds just two adds.
  EXPECT_EQ(Call("POST", "/v1/actions/add-window", "{\"input\":\"" + std::string(kMaxAddInput + 1, 'x') + "\"}").status, 400);

  // Four of the eleven links survive, in their order. The first is trimmed, which makes the second
  // a duplicate; the scheme is matched without regard to case, but the link keeps its spelling. A
  // blank inside the link, a missing host and other schemes each drop a link.
  Answer batch = Call("POST", "/v1/actions/batch-window",
                      R"({"links":[" http://a/1 ","http://a/1","HTTPS://b/2","ftp://c/3","ftps://d/4","mailto:x",
                                   "relative/path","http://a/ 1","file:///etc/passwd","http:///nohost","sftp://e/5"]})");
  EXPECT_EQ(batch.status, 204) << batch.body;
  EXPECT_EQ(window.last_links, (std::vector<std::string>{"http://a/1", "HTTPS://b/2", "ftp://c/3", "ftps://d/4"}));

  // When no usable link is left, the request is refused instead of opening an empty window.
  EXPECT_EQ(Call("POST", "/v1/actions/batch-window", R"({"links":["mailto:x","relative/path"]})").status, 400);
  Json many = {{"links", Json::array()}};
  // Only three of the 5001 links are usable, so the refusal shows that the count is taken before
  // the filtering.
  for (int i = 0; i < 5001; ++i) many["links"].push_back(i < 3 ? "http://a/" + std::to_string(i) : "mailto:x");
  EXPECT_EQ(Call("POST", "/v1/actions/batch-window", many.dump()).status, 400);
  Json headers = {{"links", {"http://a/1"}}, {"header", Json::object()}};
  // The link is good, so the 51 headers alone cause the refusal.
  for (int i = 0; i < 51; ++i) headers["header"]["h" + std::to_string(i)] = "v";
  EXPECT_EQ(Call("POST", "/v1/actions/batch-window", headers.dump()).status, 400);

  EXPECT_EQ(Call("POST", "/v1/tasks/done/open").status, 204);
  // Opening needs a finished task, while reveal below works on the same unfinished one.
  Answer busy = Call("POST", "/v1/tasks/busy/open");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.JSON()["error"]["params"], Json::parse(R"({"From":"downloading","To":"open"})"));
  EXPECT_EQ(Call("POST", "/v1/tasks/busy/reveal").status, 204);
  EXPECT_EQ(Call("POST", "/v1/tasks/nope/reveal").Code(), "task.not_found");
  // Holds the five accepted calls alone; the refused ones left no trace in the window.
  EXPECT_EQ(window.Calls(), (std::vector<std::string>{"add", "add", "batch", "open done", "reveal busy"}));
}

TEST_F(APITest, NodeAndLookupRoutes) {
  config::Settings s;
  s.SaveDir = "/downloads";
  client.SetSettingsRecord(s);
  Json node = Call("GET", "/v1/node").JSON();
  EXPECT_EQ(node["protocol_version"], "1");
  EXPECT_EQ(node["download_dirs"], Json::parse(R"(["/downloads"])"));
  EXPECT_EQ(node["name"], "test-node");
  EXPECT_EQ(node["free_space"], 12345);
  EXPECT_EQ(node["id"], "node-1");
  EXPECT_EQ(node["app_version"], "1.2.3");

  // Without input the answer is an empty array, whereas a resolve that finds nothing answers null.
  // Callers can tell the two apart, so the exact bytes are compared.
  EXPECT_EQ(Call("GET", "/v1/candidates").body, "[]\n");
  EXPECT_EQ(Call("GET", "/v1/candidates?input=http%3A%2F%2Fa%2Fb").JSON()[0]["name"], "http://a/b");
  EXPECT_EQ(Call("GET", "/v1/engines").body, "[]\n");
  EXPECT_EQ(Call("GET", "/v1/resolve?input=nothing").body, "null\n");
  // The colon and slashes may stand unescaped in a query; the candidates request above sends the
  // escaped form.
  EXPECT_EQ(Call("GET", "/v1/resolve?input=http://a/b").JSON()[0]["url"], "http://a/b");
  EXPECT_EQ(Call("GET", "/v1/resolve").Code(), "input.empty");
  Json res = Call("POST", "/v1/resolve", R"({"input":"http://a/c","options":{"pick":["x"]}})").JSON();
  EXPECT_EQ(res["resources"][0]["filename"], "x");
  // A resource that is present decides the routing, and a null one counts as absent, so the second
  // call is routed by its input.
  EXPECT_EQ(Call("POST", "/v1/route", R"({"input":"i","resource":{"url":"http://a/"}})").JSON()["protocol"], "resource");
  EXPECT_EQ(Call("POST", "/v1/route", R"({"input":"i","resource":null})").JSON()["protocol"], "http");
}

TEST_F(APITest, EscapedIDsReachTheRoute) {
  client.AddTask(MakeTask("a b/c", "queued"));
  // The path is split before it is unescaped, so the %2F stays inside one segment and becomes a
  // slash only in the id.
  EXPECT_EQ(Call("GET", "/v1/tasks/a%20b%2Fc").JSON()["id"], "a b/c");
  // A segment that cannot be unescaped matches no route, so the answer is 404 and not a lookup of
  // the raw text.
  EXPECT_EQ(Call("GET", "/v1/tasks/%zz").status, 404);
}

}  // namespace
}  // namespace wendloft::api
