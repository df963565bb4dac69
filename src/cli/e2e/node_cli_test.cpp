// The wend program run as a child against a real node: the core in a temporary data
// folder behind the local API on loopback, its endpoint file where WEND_DATA_DIR points;
// downloads come from a loopback HTTP server.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/endpoint.h"
#include "api/http.h"
#include "api/server.h"
#include "cli/host_child_test.h"
#include "core/node.h"
#include "ext/pkg/pkg.h"
#include "ext/pkg/test_support.h"
#include "secret/secret.h"
#include "testing/http_server.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "test_paths.h"

namespace wendloft::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Each test gets its own folder, file server, node and listener. Commands go through a child
// process, while checks often read the node object directly, so a test can compare what the
// program prints with what the node really holds.
class NodeCLI : public ::testing::Test {
 protected:
  // Builds the chain from the bottom up: file server, node, API server, listener, then the
  // endpoint file. A failed ASSERT returns from here at once and leaves the later pointers null,
  // which TearDown allows for.
  void SetUp() override {
    // The result is an error value, so false means success. WriteEndpoint and Close are checked
    // the same way.
    ASSERT_FALSE(files.Start());
    auto c = core::Open(core::NodeOptions{.Dir = data(),
                                          .SaveDir = downloads().string(),
                                          .Secrets = secret::NewMemory(),
                                          .NodeName = "cli node",
                                          .NoBT = true,
                                          .Trust = trust});
    ASSERT_TRUE(c) << c.error().Text();
    node = std::move(*c);
    // The same token goes into the endpoint file below. The two literals have to stay equal, and
    // NativeHostAddsForTheBrowser expects the value as well.
    api::Options o{.Token = "cli-test-token"};
    o.Info.AppVersion = "1.1.1";
    server = api::Server::New(*node, std::move(o));
    // The handler captures this and reads the server and the flag on every request, so the
    // listener has to be closed before the fixture goes away.
    auto l = api::Listener::Listen(
        [this](const api::Request& r) {
          // The flag is read for each request, so a test can switch it between two commands
          // without restarting the listener.
          if (!as_agent) return server->ServeHTTP(r);
          // The node takes this request as an agent's.
          api::Request copy = r;
          // Only a header that is already present is rewritten, and its name is compared with
          // exact case. A request without it goes through unchanged.
          for (auto& [k, v] : copy.headers) {
            if (k == "X-Wend-Client") v = "mcp";
          }
          return server->ServeHTTP(copy);
        },
        api::ListenOptions{.body_limit = api::BodyLimit});
    ASSERT_TRUE(l) << l.error().Text();
    listener = std::move(*l);
    // This comes last because the port is known only once the listener is up. The process ID is
    // the test's own, as the node runs inside the test process.
    ASSERT_FALSE(api::WriteEndpoint(data(), "http://127.0.0.1:" + std::to_string(listener->Port()),
                                    "cli-test-token", ::getpid(), "1.1.1", "", ""));
  }
  // Runs after a failed SetUp too, and after ANodeThatStoppedIsNotRunning has reset the listener,
  // hence the null checks. The listener closes first, so that requests stop coming in before the
  // node closes.
  void TearDown() override {
    if (listener) listener->Close();
    if (node) {
      EXPECT_FALSE(node->Close());
    }
  }

  // The data and download folders are siblings, so a scan of the downloads does not meet the
  // node's own files.
  std::string data() const { return dir.Join("data").string(); }
  fs::path downloads() const { return dir.Join("downloads"); }

  // Runs one command to its end and returns its exit code and both output streams. The arguments
  // must not be empty, since the first one labels a timeout.
  testing::RunResult wend(const std::vector<std::string>& args) {
    // With env -i the child sees just the variables named here, so neither a data folder nor a
    // locale set on the machine gets in. The fixed language matters because many tests compare
    // whole English sentences.
    std::vector<std::string> argv = {"/usr/bin/env", "-i", "LANG=en_US.UTF-8", "HOME=" + dir.Path().string(),
                                     "WEND_DATA_DIR=" + data(), WL_WEND_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testing::RunProgram(argv, 180s);
    EXPECT_TRUE(r.has_value());
    EXPECT_FALSE(r && r->timed_out) << args[0];
    // A program that could not be started is already recorded as a failure above. The default
    // result lets the caller go on to its own checks instead of reading an empty optional.
    return r.value_or(testing::RunResult{});
  }
  // The standard output of a --json command, which must succeed.
  Json json(std::vector<std::string> args) {
    // With the flag put in front, args[1] is the first word of the command, which the failure
    // message below uses.
    args.insert(args.begin(), "--json");
    auto r = wend(args);
    EXPECT_EQ(r.exit_code, 0) << args[1] << ": " << r.out << r.err;
    // The last argument turns exceptions off, so bad output gives a discarded value. Calling
    // value() on anything but an object still throws, which is why tests assert is_object() before
    // reading fields they depend on.
    auto j = Json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out;
    return j;
  }

  // Waits up to 90 seconds for the task's status, as the node holds it.
  bool reaches(const std::string& id, const std::string& status) {
    // The steady clock keeps the deadline unaffected by changes to the system time.
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < end) {
      auto t = node->Task(id);
      // The status is sampled about every 20 ms, so one that the task merely passes through can be
      // missed. Use this for statuses that last, such as completed.
      if (t && t->Status == status) return true;
      std::this_thread::sleep_for(20ms);
    }
    // One more reading for the message, where a task that no longer exists shows as "gone".
    // ADD_FAILURE does not stop the test, so callers that cannot go on wrap the call in
    // ASSERT_TRUE.
    auto t = node->Task(id);
    ADD_FAILURE() << id << " is " << (t ? t->Status : "gone") << ", never " << status;
    return false;
  }
  // An unreadable file yields a marker text instead of an empty string, so a comparison fails with
  // a visible cause and a log that does not exist yet matches none of the awaited texts.
  static std::string read(const fs::path& p) { return testing::ReadFile(p).value_or("(unreadable)"); }

  // The key whose packages the node takes as official.
  const pkg::Signer official = pkg::test::NewSigner("official");
  // Built from the signer above. Members are initialised in the order they are declared, so the
  // signer has to stay first.
  std::shared_ptr<pkg::Trust> trust =
      std::make_shared<pkg::Trust>(pkg::Trust{.Official = {pkg::test::PublicOf(official)}});
  // Members are destroyed in reverse order: the listener, the server that refers to the node, the
  // node, and only then the folder they work in. Keep this order when adding members.
  testing::TempDir dir;
  testing::HttpServer files;
  std::unique_ptr<core::Core> node;
  std::unique_ptr<api::Server> server;
  std::unique_ptr<api::Listener> listener;
  // Atomic because the test thread sets it while requests are served on another thread: wend()
  // blocks the test thread until the child has ended.
  std::atomic<bool> as_agent{false};
};

// Follows a link from add to the finished file, then asks for the same task in JSON and in text.
// The JSON path must equal the place where the file was found.
TEST_F(NodeCLI, AnAddedLinkArrivesAsAFile) {
  const auto body = testing::Body::Generated(11, 200000);
  files.Serve("/files/report.bin", {.body = body});
  auto added = json({"add", files.URL("/files/report.bin")});
  ASSERT_TRUE(added.is_object()) << added.dump();
  const std::string id = added.value("id", "");
  EXPECT_EQ(added.value("name", ""), "report.bin");
  EXPECT_EQ(added.value("origin", ""), "cli");
  // A plain add may return before the download has ended, so the file is compared only after the
  // node reports it complete.
  ASSERT_TRUE(reaches(id, "completed"));
  EXPECT_EQ(read(downloads() / "report.bin"), body.Bytes());

  auto shown = json({"status", id});
  EXPECT_EQ(shown.value("status", ""), "completed");
  EXPECT_EQ(shown.value("path", ""), (downloads() / "report.bin").string());
  auto text = wend({"status", id});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_NE(text.out.find("Completed"), std::string::npos) << text.out;

  // With --wait the program returns once the file is there.
  const auto other = testing::Body::Generated(12, 150000);
  files.Serve("/files/other.bin", {.body = other});
  auto waited = wend({"add", "--wait", files.URL("/files/other.bin")});
  EXPECT_EQ(waited.exit_code, 0) << waited.err;
  EXPECT_TRUE(waited.out.starts_with("Added t")) << waited.out;
  EXPECT_NE(waited.out.find("other.bin (Completed)"), std::string::npos) << waited.out;
  // This fails on an empty error stream too, so --wait has to write something there and finish its
  // last line.
  EXPECT_TRUE(waited.err.ends_with("\n")) << waited.err;
  EXPECT_EQ(read(downloads() / "other.bin"), other.Bytes());

  // What no method takes, and an empty standard input.
  auto none = wend({"add", "gopher://x/y"});
  // Exit code 3 is what add gives when it has no link it can use. It differs from 1, a refusal,
  // and from 2, something still waiting for a yes.
  EXPECT_EQ(none.exit_code, 3);
  EXPECT_TRUE(none.err.starts_with("wend: ")) << none.err;
  EXPECT_EQ(wend({"add", "-"}).exit_code, 3);
  // Just report.bin and other.bin: neither of the two failed commands left a task behind.
  EXPECT_EQ(node->Tasks().size(), 2u);
}

// Requests marked as an agent's make the node hold the download until it is confirmed. The test
// takes one held task through confirm and a second through reject.
TEST_F(NodeCLI, ATaskAwaitingConfirmationExitsTwo) {
  const auto body = testing::Body::Generated(21, 100000);
  files.Serve("/files/agent.bin", {.body = body});
  // Stays set through the ls below, so the listing is requested as an agent as well.
  as_agent = true;
  auto added = wend({"add", files.URL("/files/agent.bin")});
  EXPECT_EQ(added.exit_code, 2) << added.out << added.err;
  EXPECT_NE(added.out.find("agent.bin (Awaiting confirmation)"), std::string::npos) << added.out;
  auto waiting = json({"ls", "--status", "pending_confirm"});
  ASSERT_EQ(waiting.size(), 1u) << waiting.dump();
  const std::string id = waiting[0].value("id", "");
  EXPECT_FALSE(fs::exists(downloads() / "agent.bin"));

  // From here the program's requests go through unaltered, so the confirmation arrives as the
  // program's own.
  as_agent = false;
  auto confirmed = wend({"confirm", id});
  EXPECT_EQ(confirmed.exit_code, 0) << confirmed.err;
  ASSERT_TRUE(reaches(id, "completed"));
  EXPECT_EQ(read(downloads() / "agent.bin"), body.Bytes());

  // A second confirmation finds nothing waiting; a rejected one never starts.
  auto again = wend({"confirm", id});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "wend: The task cannot do that now\n");
  files.Serve("/files/rejected.bin", {.body = body});
  as_agent = true;
  // Run through wend() and not json(), because json() requires exit code 0 and a held task exits
  // with 2 even though its JSON is complete.
  auto pending = wend({"--json", "add", files.URL("/files/rejected.bin")});
  as_agent = false;
  EXPECT_EQ(pending.exit_code, 2);
  auto second = Json::parse(pending.out, nullptr, false);
  ASSERT_TRUE(second.is_object()) << pending.out;
  const std::string rejected = second.value("id", "");
  EXPECT_EQ(second.value("status", ""), "pending_confirm");
  EXPECT_EQ(wend({"confirm", "--reject", rejected}).exit_code, 0);
  auto after = node->Task(rejected);
  // Rejecting may remove the task or leave it in some other status. Either is accepted, as long as
  // it no longer waits.
  EXPECT_TRUE(!after || after->Status != "pending_confirm");
  EXPECT_FALSE(fs::exists(downloads() / "rejected.bin"));
}

// The range keeps its leading zeros, so [001-003] becomes f001, f002 and f003, the names served in
// the loop. The loop writes "f00" before the number, which fits single digits.
TEST_F(NodeCLI, APatternMakesOneBatch) {
  std::vector<testing::Body> bodies;
  for (int i = 1; i <= 3; ++i) {
    bodies.push_back(testing::Body::Generated(30 + i, 50000 + i));
    files.Serve("/p/f00" + std::to_string(i) + ".bin", {.body = bodies.back()});
  }
  const std::string pattern = "http://127.0.0.1:" + std::to_string(files.Port()) + "/p/f[001-003].bin";
  auto r = json({"add", pattern});
  ASSERT_TRUE(r.is_object()) << r.dump();
  // For a pattern the answer holds a batch object and a tasks array, whereas a single link is
  // answered with the task itself.
  const std::string batch = r["batch"].value("id", "");
  ASSERT_FALSE(batch.empty()) << r.dump();
  ASSERT_EQ(r["tasks"].size(), 3u) << r.dump();
  for (const auto& t : r["tasks"]) {
    EXPECT_EQ(t.value("batch_id", ""), batch);
    EXPECT_TRUE(reaches(t.value("id", ""), "completed"));
  }
  // The batch's files in its folder (or the save folder), each as served.
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(downloads())) {
    if (e.is_regular_file()) found.push_back(e.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"f001.bin", "f002.bin", "f003.bin"}));

  // The status command takes a batch ID as well as a task ID. For a batch it reports counts, here
  // 3 completed out of 3.
  auto shown = json({"status", batch});
  EXPECT_EQ(shown.value("id", ""), batch);
  EXPECT_EQ(shown.value("total", 0), 3);
  EXPECT_EQ(shown.value("completed", 0), 3);
  EXPECT_EQ(node->Batches().size(), 1u);
}

// The range 00001-10001 stands for 10001 links. The command is refused as a whole: nothing on the
// standard output, and no task or batch in the node.
TEST_F(NodeCLI, TooManyLinksSendNothing) {
  const std::string pattern = "http://127.0.0.1:" + std::to_string(files.Port()) + "/p/f[00001-10001].bin";
  auto r = wend({"add", pattern});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("wend: ")) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(node->Tasks().empty());
  EXPECT_TRUE(node->Batches().empty());
}

// A list of links whose batch is over the node's body limit: the node refuses it, and wend
// says why, in its message and in its JSON.
TEST_F(NodeCLI, ALinkListOverTheNodesLimitIsToldTheLimit) {
  std::string links;
  // The 200 filler characters make each link long, so the list grows past the body limit in bytes
  // without needing very many links.
  const std::string base = "http://127.0.0.1:" + std::to_string(files.Port()) + "/" + std::string(200, 'p') + "/";
  // Each line is roughly 230 bytes, so 9000 of them come to about 2 MB against a limit of 1048576
  // bytes. The count stays below the 10001 links refused in TooManyLinksSendNothing, so here it is
  // the size that decides.
  for (int i = 0; i < 9000; ++i) links += base + std::to_string(i) + ".bin\n";
  const std::string list = dir.WriteFile("links.txt", links).string();
  const std::string detail = "the request body is larger than the limit of 1 MiB (1048576 bytes)";

  auto r = wend({"add", "-i", list});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, "wend: The request is malformed: " + detail + "\n");
  auto j = wend({"--json", "add", "-i", list});
  EXPECT_EQ(j.exit_code, 1) << j.err;
  // The JSON form gives the error code and its parameters instead of the finished sentence. The
  // same detail text has to appear in both forms.
  EXPECT_EQ(Json::parse(j.out, nullptr, false)["error"],
            Json::parse(R"j({"code":"api.bad_request","params":{"Detail":")j" + detail + R"j("}})j"))
      << j.out;
  EXPECT_TRUE(node->Tasks().empty());
}

TEST_F(NodeCLI, TaskCommands) {
  node->Suspend();  // nothing starts: the tasks stay queued
  std::vector<std::string> ids;
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    auto t = json({"add", files.URL(std::string("/q/") + name)});
    ids.push_back(t.value("id", ""));
  }
  auto ls = wend({"ls"});
  EXPECT_EQ(ls.exit_code, 0);
  EXPECT_TRUE(ls.out.starts_with("TASK")) << ls.out;
  // Two spaces between ID and status mean that the status column directly follows the ID column.
  for (const auto& id : ids) EXPECT_NE(ls.out.find(id + "  Queued"), std::string::npos) << ls.out;

  EXPECT_EQ(wend({"pause", ids[1]}).exit_code, 0);
  // Read without waiting: by the time the command has exited, the node must already have made the
  // change.
  EXPECT_EQ(node->Task(ids[1])->Status, "paused");
  auto paused = json({"ls", "--status", "paused"});
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0].value("id", ""), ids[1]);
  EXPECT_EQ(json({"ls", "--limit", "2"}).size(), 2u);
  EXPECT_EQ(wend({"resume", ids[1]}).exit_code, 0);
  // The node is still suspended, so a resumed task goes back to the queue and does not start.
  EXPECT_EQ(node->Task(ids[1])->Status, "queued");

  // An unknown ID among known ones: the others are still handled, the exit is 1.
  auto mixed = wend({"rm", ids[0], "t-none"});
  EXPECT_EQ(mixed.exit_code, 1);
  EXPECT_EQ(mixed.err, "wend: No such task\n");
  EXPECT_FALSE(node->Task(ids[0]));
  auto gone = wend({"status", ids[0]});
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_EQ(gone.err, "wend: No such task\n");

  // Removes the two tasks that are left, b.bin and c.bin. The empty list is then a sentence in
  // text form but an empty array in JSON, so a script can always parse it.
  EXPECT_EQ(wend({"rm", "--all"}).exit_code, 0);
  EXPECT_TRUE(node->Tasks().empty());
  auto empty = wend({"ls"});
  EXPECT_EQ(empty.out, "No tasks\n");
  EXPECT_EQ(json({"ls"}), Json::array());
}

TEST_F(NodeCLI, SettingsAndMethods) {
  const config::Settings before = node->Settings();
  auto got = wend({"config", "get", "max_active"});
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.out, std::to_string(before.MaxActive) + "\n");

  // Picks a value that differs from the current one: 5 becomes 4, anything else becomes 5.
  // Otherwise a set command that did nothing could pass.
  const std::int64_t wanted = before.MaxActive == 5 ? 4 : 5;
  auto set = wend({"config", "set", "max_active", std::to_string(wanted)});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "");
  config::Settings expect = before;
  expect.MaxActive = wanted;
  // The whole settings are compared, not just the one field, so a set command that disturbs
  // another setting fails here.
  EXPECT_EQ(config::ToJSON(node->Settings()).dump(), config::ToJSON(expect).dump());
  EXPECT_EQ(json({"config", "get"}).value("max_active", std::int64_t{-1}), wanted);

  auto refused = wend({"config", "set", "max_active", "100000"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "wend: A setting is out of its range\n");
  auto bad = wend({"config", "set", "classify", "yes"});
  EXPECT_EQ(bad.exit_code, 1);
  // Still the value set above, so neither refused command changed it.
  EXPECT_EQ(node->Settings().MaxActive, wanted);

  // Nothing is served at this path, yet the command still names methods for the link, the direct
  // download first.
  auto methods = json({"handlers", files.URL("/x.bin")});
  ASSERT_TRUE(methods.is_array() && !methods.empty()) << methods.dump();
  EXPECT_EQ(methods[0].value("id", ""), "builtin/direct");

  auto list = json({"handler", "ls"});
  ASSERT_TRUE(list.is_array()) << list.dump();
  std::string required, optional;
  // Takes the first built-in method and the first one that can be switched off from the node's own
  // list, so the test does not depend on particular IDs.
  for (const auto& h : list) {
    if (h.value("required", false) && required.empty()) required = h.value("id", "");
    if (!h.value("required", false) && optional.empty()) optional = h.value("id", "");
  }
  ASSERT_FALSE(required.empty()) << list.dump();
  auto refusedOff = wend({"handler", "disable", required});
  EXPECT_EQ(refusedOff.exit_code, 1);
  EXPECT_TRUE(refusedOff.err.starts_with("wend: This download method is built in")) << refusedOff.err;
  ASSERT_FALSE(optional.empty()) << list.dump();
  // Asks through a new process each time. A method missing from the list counts as enabled, so the
  // check after disable fails if the method vanished instead of being switched off.
  auto enabled = [&] {
    for (const auto& h : json({"handler", "ls"})) {
      if (h.value("id", "") == optional) return h.value("enabled", true);
    }
    return true;
  };
  EXPECT_EQ(wend({"handler", "disable", optional}).exit_code, 0);
  EXPECT_FALSE(enabled());
  EXPECT_EQ(wend({"handler", "enable", optional}).exit_code, 0);
  EXPECT_TRUE(enabled());
}

TEST_F(NodeCLI, PluginCommandsReachTheNode) {
  auto listed = json({"ext", "ls"});
  ASSERT_TRUE(listed.is_array()) << listed.dump();
  EXPECT_EQ(listed.size(), node->Extensions().size());

  // Plugins the node does not hold: its own refusal, for each ID in turn.
  const std::string missing = "wend: No such plugin, or no earlier version of it: nosuch.plugin\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"ext", "rollback", "nosuch.plugin"}, missing},
      {{"ext", "enable", "nosuch.plugin"}, missing},
      {{"ext", "rm", "nosuch.plugin"}, missing},
      {{"ext", "set", "nosuch.plugin", "a=1"}, missing},
      {{"ext", "rollback", "nosuch.plugin", "nosuch.plugin"}, missing + missing},
  };
  // In the last case both IDs are unknown and the message appears twice, so the program goes on
  // after the first refusal and reports each ID.
  for (const auto& c : cases) {
    auto r = wend(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
  // A package file that is not there never reaches the node.
  auto none = wend({"--json", "ext", "install", (dir.Path() / "none.wendext").string()});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(Json::parse(none.out, nullptr, false)["error"].value("code", ""), "ext.bad_package") << none.out;
}

// Shared by the package test and the two development tests. Its ID, name and version appear in the
// messages they expect, so a change here has to be carried through to those strings.
constexpr std::string_view kRulesManifest = R"({"id": "acme.pages", "name": "Pages", "version": "1.0.0",
 "kind": "rules", "rules": "rules.yaml", "author": "Acme Ltd",
 "handlers": [{"id": "page", "name": "Page", "specificity": "site", "match": {"domains": ["site.test"]}}],
 "permissions": {"network": ["site.test"]}})";

// The key under handlers has to match the handler ID in the manifest, "page".
constexpr std::string_view kRulesFile = R"(handlers:
  page:
    steps:
      - fetch: '{{input.url}}'
    output: {url: '{{input.url}}'}
)";

TEST_F(NodeCLI, ASignedPackageInstallsSwitchesAndGoes) {
  // Packs the same two files under whichever key is given, so the packages differ only in who
  // signed them.
  auto write = [&](const std::string& name, const pkg::Signer& by) {
    auto bytes = pkg::Build({{"manifest.json", std::string(kRulesManifest)}, {"rules.yaml", std::string(kRulesFile)}},
                            &by);
    EXPECT_TRUE(bytes) << bytes.error().Text();
    return dir.WriteFile(name, bytes.value_or("")).string();
  };
  const std::string signed_pkg = write("pages.wendext", official);
  // The signer carries the same name as the trusted one but another key. The refusal below
  // therefore depends on the key and not on the name.
  const std::string foreign_pkg = write("foreign.wendext", pkg::test::NewSigner("official"));

  // Without --yes, --json shows what would be installed and installs nothing.
  auto preview = wend({"--json", "ext", "install", signed_pkg});
  // Exit code 2 means that a yes is still needed, as with a task awaiting confirmation. The
  // interactive form below ends with 1, because there the question was asked and not answered with
  // yes.
  EXPECT_EQ(preview.exit_code, 2) << preview.out << preview.err;
  auto shown = Json::parse(preview.out, nullptr, false);
  ASSERT_TRUE(shown.is_object()) << preview.out;
  EXPECT_EQ(shown.value("id", ""), "acme.pages") << preview.out;
  EXPECT_EQ(shown.value("version", ""), "1.0.0") << preview.out;
  EXPECT_EQ(shown.value("source", ""), "official") << preview.out;
  EXPECT_EQ(shown["declared"]["network"], Json::parse(R"(["site.test"])")) << preview.out;
  EXPECT_NE(preview.err.find("Not installed: add --yes to install without asking"), std::string::npos) << preview.err;
  EXPECT_TRUE(node->Extensions().empty());

  // Asked with nothing to answer on the standard input: shown, not installed.
  auto asked = wend({"ext", "install", signed_pkg});
  EXPECT_EQ(asked.exit_code, 1) << asked.out << asked.err;
  EXPECT_NE(asked.out.find("Plugin: Pages 1.0.0 (acme.pages)\n"), std::string::npos) << asked.out;
  EXPECT_NE(asked.out.find("Source: Official\n"), std::string::npos) << asked.out;
  EXPECT_NE(asked.out.find("site.test"), std::string::npos) << asked.out;
  EXPECT_TRUE(asked.err.starts_with("Install Pages 1.0.0 with these permissions? [y/N] ")) << asked.err;
  EXPECT_TRUE(asked.err.ends_with("Not installed\n")) << asked.err;
  EXPECT_TRUE(node->Extensions().empty());

  // Signed by a key the node does not trust: refused.
  auto foreign = wend({"ext", "install", foreign_pkg, "-y"});
  EXPECT_EQ(foreign.exit_code, 1) << foreign.out << foreign.err;
  EXPECT_TRUE(foreign.err.starts_with("wend: ")) << foreign.err;
  // Giving --yes answers the permission question only. The signature is still checked, and the
  // JSON form names that reason.
  auto foreignJSON = wend({"--json", "ext", "install", foreign_pkg, "--yes"});
  EXPECT_EQ(foreignJSON.exit_code, 1);
  EXPECT_EQ(Json::parse(foreignJSON.out, nullptr, false)["error"].value("code", ""), "ext.bad_signature")
      << foreignJSON.out;
  EXPECT_TRUE(node->Extensions().empty());

  auto installed = wend({"ext", "install", signed_pkg, "-y"});
  EXPECT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  EXPECT_NE(installed.out.find("Installed Pages 1.0.0"), std::string::npos) << installed.out;
  ASSERT_EQ(node->Extensions().size(), 1u);
  EXPECT_EQ(node->Extensions()[0].ID, "acme.pages");

  // Reads the plugin's status through a fresh ext ls. It also requires the list to hold exactly
  // this one plugin, so every call checks that nothing else was installed.
  auto status = [&]() -> std::string {
    auto list = json({"ext", "ls"});
    EXPECT_TRUE(list.is_array() && list.size() == 1u) << list.dump();
    if (!list.is_array() || list.empty()) return "(none)";
    EXPECT_EQ(list[0].value("id", ""), "acme.pages");
    return list[0].value("status", "");
  };
  EXPECT_EQ(status(), "active");
  auto text = wend({"ext", "ls"});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_TRUE(text.out.starts_with("ID")) << text.out;
  EXPECT_NE(text.out.find("acme.pages"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("On"), std::string::npos) << text.out;

  // Disable comes twice on purpose: switching off a plugin that is already off succeeds and
  // changes nothing.
  struct Step {
    std::string action, status;
  } steps[] = {{"disable", "disabled"}, {"disable", "disabled"}, {"enable", "active"}};
  for (const auto& s : steps) {
    auto r = wend({"ext", s.action, "acme.pages"});
    EXPECT_EQ(r.exit_code, 0) << s.action << ": " << r.err;
    EXPECT_EQ(status(), s.status) << s.action;
  }

  auto removed = wend({"ext", "rm", "acme.pages"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_TRUE(node->Extensions().empty());
  EXPECT_EQ(wend({"ext", "ls"}).out, "No plugins installed\n");
  // Unlike disable, removing is not repeatable: the second rm is an error, as the plugin is gone.
  auto again = wend({"ext", "rm", "acme.pages"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "wend: No such plugin, or no earlier version of it: acme.pages\n");
}

TEST_F(NodeCLI, ADevelopmentPluginLoadsUntilInterrupted) {
  fs::create_directories(dir.Join("dev"));
  dir.WriteFile("dev/manifest.json", kRulesManifest);
  dir.WriteFile("dev/rules.yaml", kRulesFile);
  const fs::path log = dir.Join("dev-output.txt");
  // Spawned directly because wend() waits for the program to end, and this command runs until it
  // is interrupted. The environment repeats the one in wend() and has to be kept in step with it.
  // The output goes to a file that the test can read meanwhile.
  auto child = testing::Process::Spawn({"/usr/bin/env", "-i", "LANG=en_US.UTF-8", "HOME=" + dir.Path().string(),
                                        "WEND_DATA_DIR=" + data(), WL_WEND_BIN, "ext", "dev", dir.Join("dev").string()},
                                       {.output = log});
  ASSERT_TRUE(child) << child.error().Text();
  auto said = [&](std::string_view what) {
    return testing::ReadFile(log).value_or("").find(what) != std::string::npos;
  };
  // The wait also ends when the child exits, so an early failure shows at once and not after 120
  // seconds. The check that follows tells the two outcomes apart.
  ASSERT_TRUE(testing::WaitUntil([&] { return said("Watching for changes") || !(*child)->Running(); }, 120s))
      << read(log);
  ASSERT_TRUE((*child)->Running()) << read(log);
  // The loaded line must already be in the log when the watching line appears, so it is read
  // without a further wait.
  EXPECT_NE(read(log).find("Loaded Pages (acme.pages) from " + dir.Join("dev").string() + " as a development plugin\n"),
            std::string::npos)
      << read(log);
  auto held = node->Extensions();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].ID, "acme.pages");
  EXPECT_TRUE(held[0].Dev);

  // Its record: a development plugin is always recorded, so the command answers.
  auto debug = json({"ext", "debug", "acme.pages"});
  EXPECT_TRUE(debug.is_array()) << debug.dump();
  EXPECT_EQ(wend({"ext", "debug", "acme.pages"}).exit_code, 0);
  auto unknown = wend({"ext", "debug", "nosuch.plugin"});
  EXPECT_EQ(unknown.exit_code, 1) << unknown.out;
  EXPECT_TRUE(unknown.err.starts_with("wend: ")) << unknown.err;

  // Ctrl-C: the plugin goes with the program.
  ASSERT_EQ(::kill((*child)->Pid(), SIGINT), 0);
  // env replaces itself with the program, so the signal reaches wend under the same process ID.
  // Exit code 0 shows that it handled the interrupt and was not killed by it.
  EXPECT_EQ((*child)->Wait(120s), std::optional<int>(0)) << read(log);
  EXPECT_NE(read(log).find("Unloaded acme.pages\n"), std::string::npos) << read(log);
  EXPECT_TRUE(node->Extensions().empty());
}

// A folder that is not a plugin yet: the command keeps watching, loads it once it is
// one and loads it again on each change.
TEST_F(NodeCLI, ADevelopmentFolderIsWatchedUntilItLoads) {
  dir.WriteFile("dev/manifest.json", "{ not a manifest");
  const fs::path log = dir.Join("dev-output.txt");
  auto child = testing::Process::Spawn({"/usr/bin/env", "-i", "LANG=en_US.UTF-8", "HOME=" + dir.Path().string(),
                                        "WEND_DATA_DIR=" + data(), WL_WEND_BIN, "ext", "dev", dir.Join("dev").string()},
                                       {.output = log});
  ASSERT_TRUE(child) << child.error().Text();
  // Waits for the text or the child's end, then searches once more to tell which it was. It
  // searches the log from the beginning, so each awaited text must be one that has not been
  // printed before.
  auto says = [&](std::string_view what) {
    return testing::WaitUntil(
        [&] { return read(log).find(what) != std::string::npos || !(*child)->Running(); }, 120s) &&
           read(log).find(what) != std::string::npos;
  };
  ASSERT_TRUE(says("Watching for changes")) << read(log);
  // The broken manifest is reported but does not end the command, which goes on to watch the
  // folder.
  EXPECT_NE(read(log).find("wend: Not loaded: "), std::string::npos) << read(log);
  EXPECT_TRUE(node->Extensions().empty());

  // The rules file is written while the manifest is still invalid. Once the manifest becomes
  // readable, the file it refers to is already there, so the first successful load finds a
  // complete plugin.
  dir.WriteFile("dev/rules.yaml", kRulesFile);
  dir.WriteFile("dev/manifest.json", kRulesManifest);
  ASSERT_TRUE(says("Loaded Pages (acme.pages)")) << read(log);
  ASSERT_EQ(node->Extensions().size(), 1u);
  EXPECT_EQ(node->Extensions()[0].Version, "1.0.0");

  std::string newer(kRulesManifest);
  // Replaces the five characters of the first "1.0.0", which is the version field, and gives
  // 1.0.10. The new version in the node then proves that the changed file was really loaded.
  newer.replace(newer.find("1.0.0"), 5, "1.0.10");
  dir.WriteFile("dev/manifest.json", newer);
  ASSERT_TRUE(says("Reloaded Pages in ")) << read(log);
  ASSERT_EQ(node->Extensions().size(), 1u);
  EXPECT_EQ(node->Extensions()[0].Version, "1.0.10");

  ASSERT_EQ(::kill((*child)->Pid(), SIGINT), 0);
  EXPECT_EQ((*child)->Wait(120s), std::optional<int>(0)) << read(log);
  EXPECT_NE(read(log).find("Unloaded acme.pages\n"), std::string::npos) << read(log);
  EXPECT_TRUE(node->Extensions().empty());
}

// What is not a folder never reaches the node.
TEST_F(NodeCLI, ADevelopmentPluginNeedsAFolder) {
  const std::string file = dir.WriteFile("plain.txt", "x").string();
  // One path is an ordinary file and the other does not exist. Both must give an error and exit
  // code 1 instead of starting a watch.
  for (const std::string& arg : {file, (dir.Path() / "none").string()}) {
    auto r = wend({"ext", "dev", arg});
    EXPECT_EQ(r.exit_code, 1) << arg << ": " << r.out;
    EXPECT_TRUE(r.err.starts_with("wend: ")) << arg << ": " << r.err;
  }
  EXPECT_TRUE(node->Extensions().empty());
}

// wend started by a browser, against the core: hello, connect and an add whose page
// details reach the file's server.
TEST_F(NodeCLI, NativeHostAddsForTheBrowser) {
  const auto body = testing::Body::Generated(31, 120000);
  files.Serve("/files/page.bin", {.body = body});
  // The browser's extension origin is passed as the program's argument. Its error output goes to a
  // file, which must still be empty at the end.
  hosttest::HostChild host(data(), {"chrome-extension://abc/"}, dir.Join("host-errors.txt"));
  // The host's data folder is WEND_DATA_DIR; its home is that folder too.
  EXPECT_EQ(host.Ask({{"id", "1"}, {"type", "hello"}}),
            Json::parse(R"({"id":"1","ok":true,"version":"1.1.1","node":"cli node"})"));
  // Hands over the address and token from the endpoint file, so the port must be the one this
  // listener was given.
  auto connected = host.Ask({{"type", "connect"}});
  EXPECT_EQ(connected.value("url", ""), "http://127.0.0.1:" + std::to_string(listener->Port()));
  EXPECT_EQ(connected.value("token", ""), "cli-test-token");

  auto added = host.Ask({{"id", "a"},
                         {"type", "add"},
                         {"url", files.URL("/files/page.bin")},
                         {"referrer", "http://127.0.0.1/page"},
                         {"user_agent", "Browser/1.0"},
                         {"cookies", {{{"name", "s"}, {"value", "v1"}, {"domain", "127.0.0.1"}, {"path", "/"}}}}});
  ASSERT_EQ(added.value("ok", false), true) << added.dump();
  const std::string id = added["task"].value("id", "");
  EXPECT_EQ(added["task"].value("name", ""), "page.bin");
  auto t = node->Task(id);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Origin, "browser-ext");
  ASSERT_TRUE(reaches(id, "completed"));
  EXPECT_EQ(read(downloads() / "page.bin"), body.Bytes());
  // Looks at what the file server actually received. The last request must carry the page's
  // referrer and user agent, and the cookie named s with value v1 as "s=v1".
  auto got = files.Requests("/files/page.bin");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(testing::FindHeader(got.back().headers, "Referer").value_or(""), "http://127.0.0.1/page");
  EXPECT_EQ(testing::FindHeader(got.back().headers, "User-Agent").value_or(""), "Browser/1.0");
  EXPECT_EQ(testing::FindHeader(got.back().headers, "Cookie").value_or(""), "s=v1");

  // What no method takes comes back as the node's own error.
  EXPECT_EQ(host.Ask({{"type", "add"}, {"url", "gopher://x/y"}}).value("ok", true), false);
  // Closing the input is what ends the host. The exit code is collected before the error file is
  // read, so that file is complete by then.
  host.CloseInput();
  EXPECT_EQ(host.Exit(), 0);
  EXPECT_EQ(host.Errors(), "");
}

// The node object itself stays open here. Only the endpoint file and the listener go, which is
// enough for the program to report that nothing is running.
TEST_F(NodeCLI, ANodeThatStoppedIsNotRunning) {
  api::RemoveEndpoint(data());  // first, as the desktop program stops
  listener->Close();
  // Leaves the pointer null, so TearDown does not close the listener a second time.
  listener.reset();
  auto r = wend({"ls"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "wend: Wendloft is not running; open it first\n");
  auto j = wend({"--json", "ls"});
  EXPECT_EQ(j.exit_code, 1);
  EXPECT_NE(j.out.find("\"node.unreachable\""), std::string::npos) << j.out;
}

}  // namespace
}  // namespace wendloft::cli
