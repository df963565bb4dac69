// The local API served over a real node in a temporary data folder, called over
// loopback; downloads come from a loopback HTTP server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/test_http.h"
#include "core/node.h"
#include "core/plugins/catalog_client.h"
#include "secret/secret.h"
#include "store/store.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"

namespace wendloft::api {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so a comparison with the expected bytes fails rather than this helper.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Keeps the order of the list, which several tests compare.
std::vector<std::string> IDs(const Json& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t["id"].get<std::string>());
  return out;
}

// Runs a whole node behind the HTTP API. Call sends a request over loopback to the listener, which
// hands it to the server and so to the node; the node fetches what it downloads from files, a
// second loopback server. A test can therefore check an answer against the node's own state or the
// disk. SetUp goes from the inside out, node, server, listener, and TearDown starts from the
// listener.
class NodeAPITest : public ::testing::Test {
 protected:
  // What a fixture of its own adds to the node's options.
  virtual void Tune(core::NodeOptions&) {}

  void SetUp() override {
    ASSERT_FALSE(files.Start());
    // Data and downloads both lie under the temporary folder and the secrets stay in memory, so
    // each test starts with a node of its own.
    core::NodeOptions opts{.Dir = dir.Join("data").string(),
                           .SaveDir = dir.Join("downloads").string(),
                           .Secrets = secret::NewMemory(),
                           .NodeName = "api node",
                           .NoBT = true};
    // Comes before Open, which takes the options away; a change made later would not reach the
    // node.
    Tune(opts);
    auto c = core::Open(std::move(opts));
    ASSERT_TRUE(c) << c.error().Text();
    node = std::move(*c);
    Options o;
    o.Token = kToken;
    o.Info = model::NodeInfo{.ID = "node-1", .AppVersion = "1.2.3", .Platform = "windows"};
    server = Server::New(*node, std::move(o));
    auto l = Listener::Listen([this](const Request& r) { return server->ServeHTTP(r); },
                              ListenOptions{.body_limit = BodyLimit,
                                            .gate = [this](const Request& head) { return server->Gate(head); }});
    ASSERT_TRUE(l) << l.error().Text();
    listener = std::move(*l);
  }
  void TearDown() override {
    // A failed assertion in SetUp leaves the later pointers null, and TearDown still runs, hence
    // the tests. The listener goes first so that requests stop before the node closes.
    if (listener) listener->Close();
    if (node) {
      EXPECT_FALSE(node->Close());
    }
  }

  // Each request carries the token, and a JSON content type when there is a body. The client kind
  // is not set here: without an X-Wend-Client header the node records the origin "remote".
  Answer Call(const std::string& method, const std::string& path, std::optional<std::string> body = std::nullopt,
              std::vector<std::string> headers = {}) {
    headers.push_back("Authorization: Bearer " + kToken);
    if (body) headers.push_back("Content-Type: application/json");
    return http.Do(method, "http://127.0.0.1:" + std::to_string(listener->Port()) + path, headers, body);
  }

  // Polls the task until its status is the one wanted, for at most 90 seconds.
  Json WaitFor(const std::string& id, const std::string& status) {
    // Declared outside the loop so that the last answer can go into the failure message. A task
    // that ends in another state is still polled until the time is up, and the failure does not
    // stop the caller.
    Json t;
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < end) {
      t = Call("GET", "/v1/tasks/" + id).JSON();
      if (t.is_object() && t.value("status", "") == status) return t;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "task " << id << " never became " << status << ": " << t.dump();
    return t;
  }

  std::string Link(const std::string& path) const { return files.URL(path); }

  // Members are destroyed from the last to the first: the listener goes before the server it
  // calls, the server before the node it refers to, and the temporary folder at the very end.
  wendloft::testing::TempDir dir;
  wendloft::testing::HttpServer files;
  std::unique_ptr<core::Core> node;
  std::unique_ptr<Server> server;
  std::unique_ptr<Listener> listener;
  HttpClient http;
};

TEST_F(NodeAPITest, ASubmittedLinkArrivesAsAFile) {
  const auto body = wendloft::testing::Body::Generated(7, 300000);
  files.Serve("/files/report.bin", {.body = body});
  // A body claiming the desktop as its origin, without the client header, is a remote client's.
  Answer a = Call("POST", "/v1/tasks", Json{{"input", Link("/files/report.bin")}, {"origin", "gui"}}.dump());
  ASSERT_EQ(a.status, 201) << a.body;
  Json t = a.JSON();
  EXPECT_EQ(t["origin"], "remote");
  EXPECT_EQ(t["name"], "report.bin");
  EXPECT_EQ(t["handler"], "builtin/direct");

  Json done = WaitFor(t["id"].get<std::string>(), "completed");
  ASSERT_TRUE(done.contains("path")) << done.dump();
  const fs::path path = done["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), dir.Join("downloads"));
  // Status alone would not show a damaged file, so the bytes on disk are compared with those
  // served.
  EXPECT_EQ(ReadFile(path), body.Bytes());

  // The same body with a client header: the header decides the origin, and the "gui" in the body
  // again has no effect.
  Answer cli = Call("POST", "/v1/tasks", Json{{"input", Link("/files/report.bin")}, {"origin", "gui"}}.dump(),
                    {"X-Wend-Client: cli"});
  ASSERT_EQ(cli.status, 201) << cli.body;
  EXPECT_EQ(cli.JSON()["origin"], "cli");

  // Errors of the node answer with their status and code.
  Answer none = Call("POST", "/v1/tasks", R"({"input":"gopher://x/y"})");
  EXPECT_EQ(none.status, 422);
  EXPECT_EQ(none.Code(), "handler.none");
  Answer outside = Call("POST", "/v1/tasks", Json{{"input", Link("/files/report.bin")}, {"save_dir", "/srv"}}.dump());
  EXPECT_EQ(outside.status, 403);
  EXPECT_EQ(outside.Code(), "task.save_dir");

  // A link inside the download folder that leads out of it is judged where it leads.
  fs::create_directories(dir.Join("downloads"));
  // elsewhere is a sibling of downloads, so the path downloads/out looks inside while its target
  // is not.
  fs::create_directories(dir.Join("elsewhere"));
  fs::create_directory_symlink(dir.Join("elsewhere"), dir.Join("downloads/out"));
  for (const std::string kind : {"cli", "remote"}) {
    Answer linked = Call("POST", "/v1/tasks",
                         Json{{"input", Link("/files/report.bin")}, {"save_dir", dir.Join("downloads/out").string()}}.dump(),
                         {"X-Wend-Client: " + kind});
    EXPECT_EQ(linked.status, 403) << kind << ": " << linked.body;
    EXPECT_EQ(linked.Code(), "task.save_dir") << kind;
    // A batch names a folder by its name inside the download folder, so "out" leads through the
    // same link.
    Answer batch = Call("POST", "/v1/batches",
                        Json{{"items", Json::array({Json{{"input", Link("/files/report.bin")}}})}, {"folder", "out"}}.dump(),
                        {"X-Wend-Client: " + kind});
    EXPECT_EQ(batch.Code(), "task.save_dir") << kind << ": " << batch.body;
  }
  EXPECT_TRUE(fs::is_empty(dir.Join("elsewhere")));
}

// A folder inside the download folder when an AI tool's task was submitted, and a link
// leading out by the time it starts: the task fails before its file is made.
TEST_F(NodeAPITest, TheSaveFolderIsJudgedAgainWhenTheFileIsMade) {
  files.Serve("/files/late.bin", {.body = wendloft::testing::Body::Generated(9, 4096)});
  const fs::path sub = dir.Join("downloads/sub"), elsewhere = dir.Join("elsewhere");
  fs::create_directories(sub);
  fs::create_directories(elsewhere);
  Answer a = Call("POST", "/v1/tasks", Json{{"input", Link("/files/late.bin")}, {"save_dir", sub.string()}}.dump(),
                  {"X-Wend-Client: mcp"});
  ASSERT_EQ(a.status, 201) << a.body;
  // The task waits for a confirmation, which gives the test time to swap the folder before
  // anything starts.
  ASSERT_EQ(a.JSON()["status"], "pending_confirm");
  const std::string id = a.JSON()["id"].get<std::string>();

  // remove takes a directory only while it is empty, which it is as the task has not started.
  fs::remove(sub);
  fs::create_directory_symlink(elsewhere, sub);
  // The confirmation itself succeeds; the folder is judged when the task starts, so the refusal
  // shows as a failed task.
  ASSERT_EQ(Call("POST", "/v1/tasks/" + id + "/confirm", R"({"start":true})").status, 200);
  Json t = WaitFor(id, "failed");
  EXPECT_EQ(t["error"]["code"], "task.save_dir") << t.dump();
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "a file was made where the link leads";
}

// A save folder holding a line feed is refused whoever asks.
TEST_F(NodeAPITest, ASaveFolderWithALineFeedIsRefused) {
  // Absolute and below the download folder, so the line feed is the only thing to object to.
  const std::string folder = dir.Join("downloads").string() + "/a\nb";
  for (const std::string kind : {"cli", "remote", "browser-ext"}) {
    Answer d = Call("PUT", "/v1/settings", Json{{"save_dir", folder}}.dump(), {"X-Wend-Client: " + kind});
    EXPECT_EQ(d.status, 422) << kind;
    EXPECT_EQ(d.Code(), "settings.invalid") << kind;
  }
  EXPECT_EQ(node->Settings().SaveDir, dir.Join("downloads").string());
}

TEST_F(NodeAPITest, TheListAndTheActionsOverTheScheduler) {
  node->Suspend();  // nothing starts: the tasks stay queued
  std::vector<std::string> ids;
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    Answer a = Call("POST", "/v1/tasks", Json{{"input", Link(std::string("/q/") + name)}}.dump());
    ASSERT_EQ(a.status, 201) << a.body;
    ids.push_back(a.JSON()["id"].get<std::string>());
  }
  Answer paused = Call("POST", "/v1/tasks/" + ids[1] + "/pause");
  ASSERT_EQ(paused.status, 200) << paused.body;
  EXPECT_EQ(paused.JSON()["status"], "paused");
  // Pausing again changes nothing; confirming a task that waits for nothing is refused.
  EXPECT_EQ(Call("POST", "/v1/tasks/" + ids[1] + "/pause").status, 200);
  Answer confirm = Call("POST", "/v1/tasks/" + ids[1] + "/confirm", R"({"start":true})");
  EXPECT_EQ(confirm.status, 409);
  EXPECT_EQ(confirm.Code(), "task.bad_state");

  // With b paused between a and c, the queued ones are a and c. The order is the queue's, not that
  // of the statuses named: "paused,queued" still gives a before b.
  struct Case {
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"", {ids[0], ids[1], ids[2]}},
      {"?status=queued", {ids[0], ids[2]}},
      {"?status=downloading,queued&limit=1", {ids[0]}},
      {"?status=paused,queued&limit=2", {ids[0], ids[1]}},
      {"?status=completed", {}},
  };
  for (const auto& c : cases) {
    Answer a = Call("GET", "/v1/tasks" + c.query);
    ASSERT_EQ(a.status, 200) << c.query;
    EXPECT_EQ(IDs(a.JSON()), c.want) << c.query;
  }

  // Moves c from the end to the front: the queue becomes c, a, b, which the last check of this
  // test also relies on.
  Answer top = Call("POST", "/v1/tasks/" + ids[2] + "/top");
  ASSERT_EQ(top.status, 200) << top.body;
  EXPECT_EQ(IDs(Call("GET", "/v1/tasks?status=queued").JSON()), (std::vector<std::string>{ids[2], ids[0]}));
  Answer resumed = Call("POST", "/v1/tasks/" + ids[1] + "/resume");
  ASSERT_EQ(resumed.status, 200) << resumed.body;
  EXPECT_EQ(resumed.JSON()["status"], "queued");
  Answer limited = Call("POST", "/v1/tasks/" + ids[0] + "/limit", R"({"bytes_per_second":4096})");
  ASSERT_EQ(limited.status, 200) << limited.body;
  EXPECT_EQ(limited.JSON()["limit"], 4096);
  Answer nothing = Call("POST", "/v1/tasks/" + ids[0] + "/post-password", R"({"password":"x"})");
  EXPECT_EQ(nothing.status, 409);
  EXPECT_EQ(nothing.Code(), "task.bad_state");

  EXPECT_EQ(Call("DELETE", "/v1/tasks/" + ids[0]).status, 204);
  Answer gone = Call("GET", "/v1/tasks/" + ids[0]);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.Code(), "task.not_found");
  EXPECT_EQ(Call("POST", "/v1/tasks/" + ids[0] + "/pause").status, 404);
  EXPECT_EQ(node->Tasks().size(), 2u);

  EXPECT_EQ(Call("POST", "/v1/actions/pause-all").status, 204);
  // With all tasks paused, c and b keep the order that top gave them.
  EXPECT_EQ(IDs(Call("GET", "/v1/tasks?status=paused").JSON()), (std::vector<std::string>{ids[2], ids[1]}));
}

TEST_F(NodeAPITest, BatchesThroughTheRoutes) {
  node->Suspend();
  const std::string a = Link("/b/a.bin"), b = Link("/b/b.bin");
  // The link a is given twice. The repeat is reported in failed while the others go ahead, so the
  // answer is a 201 with two tasks and one failure.
  Answer made = Call("POST", "/v1/batches",
                     Json{{"items", Json::array({{{"input", a}}, {{"input", a}}, {{"input", b}}})}, {"paused", true}}
                         .dump());
  ASSERT_EQ(made.status, 201) << made.body;
  Json r = made.JSON();
  ASSERT_EQ(r["tasks"].size(), 2u);
  EXPECT_EQ(r["tasks"][0]["status"], "paused");
  ASSERT_EQ(r["failed"].size(), 1u);
  EXPECT_EQ(r["failed"][0]["input"], a);
  EXPECT_EQ(r["failed"][0]["error"]["code"], "input.duplicate");
  const std::string id = r["batch"]["id"].get<std::string>();
  EXPECT_EQ(r["batch"]["total"], 2);
  EXPECT_EQ(r["batch"]["paused"], 2);
  EXPECT_EQ(r["batch"]["origin"], "remote");

  // A list of inputs to POST /v1/tasks is a batch too.
  Answer inputs = Call("POST", "/v1/tasks", Json{{"inputs", Json::array({Link("/b/c.bin")})}}.dump());
  ASSERT_EQ(inputs.status, 201) << inputs.body;
  const std::string second = inputs.JSON()["batch"]["id"].get<std::string>();

  Answer list = Call("GET", "/v1/batches");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(IDs(list.JSON()), (std::vector<std::string>{id, second}));
  Answer one = Call("GET", "/v1/batches/" + id);
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(one.JSON()["total"], 2);
  EXPECT_EQ(IDs(Call("GET", "/v1/tasks?batch=" + id).JSON()).size(), 2u);

  // No item could be taken, so the status is 422, yet the body still lists each failure with its
  // code; the empty list below gets a plain coded error instead.
  Answer failed = Call("POST", "/v1/batches", R"({"items":[{"input":"gopher://x"}]})");
  EXPECT_EQ(failed.status, 422);
  EXPECT_EQ(failed.JSON()["failed"][0]["error"]["code"], "handler.none");
  Answer empty = Call("POST", "/v1/batches", R"({"items":[]})");
  EXPECT_EQ(empty.status, 422);
  EXPECT_EQ(empty.Code(), "input.empty");
  // folder is a single name: a path with a slash is refused even though it would stay inside the
  // download folder.
  Answer folder = Call("POST", "/v1/batches", Json{{"items", Json::array({{{"input", b}}})}, {"folder", "a/b"}}.dump());
  EXPECT_EQ(folder.status, 403);
  EXPECT_EQ(folder.Code(), "task.save_dir");
  Answer unknown = Call("GET", "/v1/batches/nope");
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(unknown.Code(), "batch.not_found");
  // None of the refused requests left a batch behind, so there are still the two from above.
  EXPECT_EQ(IDs(Call("GET", "/v1/batches").JSON()).size(), 2u);
}

TEST_F(NodeAPITest, SettingsAndTheSpeedLimit) {
  Answer got = Call("GET", "/v1/settings");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.JSON()["save_dir"], dir.Join("downloads").string());

  // A partial body changes only its keys.
  Answer put = Call("PUT", "/v1/settings", R"({"max_active":5})");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.JSON()["max_active"], 5);
  EXPECT_EQ(put.JSON()["save_dir"], dir.Join("downloads").string());
  // The node is asked directly, as the answer alone could repeat the request without it having
  // taken effect.
  EXPECT_EQ(node->Settings().MaxActive, 5);

  Answer bad = Call("PUT", "/v1/settings", R"({"max_active":0})");
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.Code(), "settings.invalid");
  EXPECT_EQ(node->Settings().MaxActive, 5);
  // The save folder is absolute, and not the root of everything.
  for (const char* folder : {"/", "//", "downloads", "./x", "~/Downloads"}) {
    Answer d = Call("PUT", "/v1/settings", Json{{"save_dir", folder}}.dump());
    EXPECT_EQ(d.status, 422) << folder;
    EXPECT_EQ(d.Code(), "settings.invalid") << folder;
  }
  EXPECT_EQ(node->Settings().SaveDir, dir.Join("downloads").string());

  EXPECT_EQ(Call("PUT", "/v1/speed-limit", R"({"bytes_per_second":65536})").status, 204);
  Answer o = Call("GET", "/v1/overview");
  ASSERT_EQ(o.status, 200);
  EXPECT_EQ(o.JSON()["speed_limit"], 65536);
  EXPECT_EQ(o.JSON()["node_name"], "api node");
  EXPECT_EQ(node->Settings().SpeedLimit, 65536);
}


// Bodies that do not decode, sent to every route of the node that reads one, are
// refused with the coded body; the node keeps serving, and its tasks, batches and
// stored settings are as they were.
TEST_F(NodeAPITest, BadBodiesLeaveTheNodeAsItWas) {
  // A suspended node starts nothing, so the answers saved below can only change through the
  // requests under test.
  node->Suspend();
  Answer added = Call("POST", "/v1/tasks", Json{{"input", Link("/files/kept.bin")}}.dump());
  ASSERT_EQ(added.status, 201) << added.body;
  const std::string id = added.JSON()["id"];
  ASSERT_EQ(Call("POST", "/v1/tasks/" + id + "/pause").status, 200);

  // Reads the settings from the store rather than from the node's memory, so that a bad body
  // written to disk but not yet in effect would show too. The decoder keeps the record as text and
  // returns an empty error, meaning success.
  auto storedSettings = [&] {
    std::string raw;
    auto found = node->Store().Setting(base::Background(), core::kSettingsKey, store::SettingDecoder([&](const base::Json& j) {
                                         raw = j.dump();
                                         return base::Error{};
                                       }));
    EXPECT_TRUE(found);
    return raw;
  };
  // Whole bodies are kept, so a change in any field the routes show is caught, not just in the
  // number of tasks.
  const std::string tasks = Call("GET", "/v1/tasks").body;
  const std::string batches = Call("GET", "/v1/batches").body;
  const std::string settings = Call("GET", "/v1/settings").body;
  const std::string stored = storedSettings();

  // A task that exists, so that a 400 comes from the body and not from a missing ID.
  const std::string task = "/v1/tasks/" + id;
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"POST", "/v1/tasks"},           {"POST", "/v1/batches"},         {"POST", task + "/limit"},
      {"POST", task + "/schedule"},    {"POST", task + "/confirm"},     {"POST", task + "/retry"},
      {"POST", task + "/post-password"}, {"POST", task + "/files"},     {"POST", "/v1/route"},
      {"POST", "/v1/resolve"},         {"PUT", "/v1/settings"},         {"PUT", "/v1/speed-limit"},
  };
  // Several of these would do harm if taken in part: the truncated one begins with a valid
  // max_active. The one with wrong types has a bad value for fields of many routes, so that one
  // body serves them all. The 10 MB one is well-formed and is refused for its size.
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"not JSON", "{max_active: 9}"},
      {"truncated", R"({"max_active":9,"inputs":[")"},
      {"wrong types", R"({"input":5,"items":"x","bytes_per_second":"1","start_at":7,"start":"yes","handler":[],)"
                      R"("password":{},"select":"all","resource":1,"options":[1],"max_active":"3"})"},
      {"deeply nested", std::string(5000, '[') + std::string(5000, ']')},
      {"invalid UTF-8", "{\"input\":\"\xc3\x28\",\"save_dir\":\"\xff\"}"},
      {"10 MB", "{\"save_dir\":\"" + std::string(10 << 20, 'a') + "\"}"},
  };
  for (const auto& [what, body] : bodies) {
    for (const auto& [method, path] : routes) {
      Answer a = Call(method, path, body);
      EXPECT_EQ(a.status, 400) << what << " to " << path << ": " << a.body.substr(0, 200);
      EXPECT_EQ(a.Code(), "api.bad_request") << what << " to " << path;
    }
  }
  EXPECT_EQ(Call("GET", "/v1/tasks").body, tasks);
  EXPECT_EQ(Call("GET", "/v1/batches").body, batches);
  EXPECT_EQ(Call("GET", "/v1/settings").body, settings);
  EXPECT_EQ(storedSettings(), stored);
  EXPECT_EQ(node->Tasks().size(), 1u);
}

// The official index on loopback over TLS, answering 503 until told otherwise.
class NodeAPICatalogTest : public NodeAPITest {
 protected:
  // SetUp calls this before the node opens. The index must be listening first, as its URL is put
  // into the options.
  void Tune(core::NodeOptions& o) override {
    auto ca = wendloft::testing::TestCA::New();
    ASSERT_TRUE(ca) << ca.error().Text();
    ca_ = std::move(*ca);
    ASSERT_FALSE(index.Start({.tls = ca_->Server()}));
    index.Handle("/ext/index.json", [](const wendloft::testing::Request&) {
      return wendloft::testing::Reply{.status = 503, .body = "busy"};
    });
    o.CatalogURL = index.URL("/ext/index.json");
    // The client trusts the test's own authority, so the TLS handshake succeeds and the 503 is the
    // failure the node meets.
    o.CatalogClient = plugins::newCatalogClient({.CAFile = ca_->CAFile().string()});
  }

  std::unique_ptr<wendloft::testing::TestCA> ca_;
  wendloft::testing::HttpServer index;
};

// An index that cannot be read is no failure of the request: the status is 200, with no entries
// and the error inside the body. Both routes must behave alike.
TEST_F(NodeAPICatalogTest, AnIndexThatCannotBeReadIsToldInsideTheCatalogue) {
  for (const auto& [method, path] : {std::pair{"GET", "/v1/catalog"}, std::pair{"POST", "/v1/catalog/check"}}) {
    SCOPED_TRACE(path);
    const std::uint64_t before = index.RequestCount("/ext/index.json");
    Answer a = Call(method, path);
    ASSERT_EQ(a.status, 200) << a.body;
    Json cat = a.JSON();
    EXPECT_EQ(cat["entries"], Json::array());
    EXPECT_EQ(cat["error"]["code"], "ext.catalog_unavailable") << a.body;
    EXPECT_NE(cat["error"]["params"]["Detail"].get<std::string>().find("503"), std::string::npos) << a.body;
    // Exactly one more: neither route answers from an earlier failure, and neither asks twice.
    EXPECT_EQ(index.RequestCount("/ext/index.json"), before + 1) << "the index server was asked";
  }
}

}  // namespace
}  // namespace wendloft::api
