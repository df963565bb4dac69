// The commands' reads over the remote client, against a loopback node that answers its
// info and fails every other read: each command reports the node's error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "api/endpoint.h"
#include "testing/http_server.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "test_paths.h"

namespace wendloft::cli {
namespace {

class FailingNode : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fail = [](const testing::Request&) {
      return testing::Reply{.status = 500,
                            .headers = {{"Content-Type", "application/json"}},
                            .body = R"({"error":{"code":"task.save_dir","params":{"Dir":"/x"}}})"};
    };
    for (const char* path : {"/v1/tasks", "/v1/tasks/t1", "/v1/settings", "/v1/handlers", "/v1/batches/t1"})
      server.Handle(path, fail);
    server.Handle("/v1/tasks/t404", [](const testing::Request&) {
      return testing::Reply{.status = 404, .body = R"({"error":{"code":"task.not_found","params":{"ID":"t404"}}})"};
    });
    server.Handle("/v1/batches/t404", [](const testing::Request&) {
      return testing::Reply{.status = 404, .body = R"({"error":{"code":"batch.not_found","params":{"ID":"t404"}}})"};
    });
    server.Handle("/v1/node", [](const testing::Request&) {
      return testing::Reply{.body = R"({"id":"n1","name":"desk","app_version":"1.1.1"})"};
    });
    ASSERT_FALSE(server.Start());
    ASSERT_FALSE(api::WriteEndpoint(dir.Path().string(), "http://127.0.0.1:" + std::to_string(server.Port()), "tok",
                                    ::getpid(), "1.1.1", "", ""));
  }

  testing::RunResult wend(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "-i", "LANG=en_US.UTF-8", "WEND_DATA_DIR=" + dir.Path().string(),
                                     WL_WEND_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testing::RunProgram(argv, std::chrono::seconds(120));
    EXPECT_TRUE(r.has_value());
    return r.value_or(testing::RunResult{});
  }

  testing::TempDir dir;
  testing::HttpServer server;
};

TEST_F(FailingNode, EveryReadReportsTheNodesError) {
  const std::vector<std::vector<std::string>> cases = {
      {"ls"},
      {"ls", "--status", "queued", "--limit", "2"},
      {"status", "t1"},
      {"config", "get"},
      {"config", "get", "max_active"},
      {"config", "set", "max_active", "3"},
      {"handler", "ls"},
      {"rm", "--all"},
  };
  for (const auto& args : cases) {
    auto text = wend(args);
    EXPECT_EQ(text.exit_code, 1) << args[0];
    EXPECT_EQ(text.out, "") << args[0];
    EXPECT_TRUE(text.err.starts_with("wend: ")) << args[0] << ": " << text.err;

    std::vector<std::string> with_json = {"--json"};
    with_json.insert(with_json.end(), args.begin(), args.end());
    auto js = wend(with_json);
    EXPECT_EQ(js.exit_code, 1) << args[0];
    auto j = nlohmann::json::parse(js.out, nullptr, false);
    EXPECT_EQ(j.is_object() ? j["error"].value("code", "") : "", "task.save_dir") << args[0] << ": " << js.out;
  }
  // Nothing was ever written: a setting is never sent on top of a record that was not read,
  // and rm --all removes nothing when the list could not be read.
  for (const auto& r : server.Requests()) EXPECT_EQ(r.method, "GET") << r.method << " " << r.target;
}

TEST_F(FailingNode, StatusOfNeitherTaskNorBatch) {
  auto r = wend({"status", "t404"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "wend: No such task\n");
  EXPECT_EQ(server.Requests("/v1/batches/t404").size(), 1u);
  // Two reads in one run: the node was checked once, when the client was made.
  EXPECT_EQ(server.Requests("/v1/node").size(), 1u);
  // A task read that fails otherwise is not taken for a batch.
  EXPECT_EQ(wend({"status", "t1"}).exit_code, 1);
  EXPECT_TRUE(server.Requests("/v1/batches/t1").empty());
}

}  // namespace
}  // namespace wendloft::cli
