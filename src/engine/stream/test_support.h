// Shared by the package's engine tests: a loopback server that serves
// playlists and segments, a temporary save folder and a client that retries
// without real waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "engine/httpdl/client.h"
#include "engine/stream/stream_engine.h"
#include "model/error.h"
#include "testing/body.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "toolchain/manager.h"
#include "model/codes.h"

namespace wendloft::stream {

using namespace std::chrono_literals;

// Finds tools on a search path only and never downloads: Ensure answers
// "tool.unavailable" for a tool that is not there.
class PathTools final : public Tools {
 public:
  // path: the search path; empty takes the PATH of the environment.
  explicit PathTools(std::string path = {}) : path_(std::move(path)) {}

  Status Find(std::string_view tool) const override {
    Status st{.Tool = std::string(tool)};
    auto found = path_.empty() ? toolchain::LookPath(tool) : toolchain::LookPathIn(path_, tool);
    if (found) st.Path = *found;
    return st;
  }
  base::Result<std::string> Ensure(const base::Context& ctx, std::string_view tool, const ToolProgress&) override {
    if (ctx.Err()) return base::Fail(ctx.Cause());
    Status st = Find(tool);
    if (st.Path.empty())
      return base::Fail(model::Errorf(model::code::kToolUnavailable, {{"Tool", std::string(tool)}},
                                      base::New("not found on the search path")));
    return st.Path;
  }

 private:
  std::string path_;
};

inline const base::Error kPaused = base::New("task paused");

inline std::string Code(const base::Error& err) { return err ? model::CodeOf(err) : ""; }

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(srv_.Start({.threads = 8})); }

  std::shared_ptr<httpdl::Client> Client() {
    httpdl::Options o;
    o.Proxy = [](const base::URL&) -> base::Result<std::optional<base::URL>> { return std::nullopt; };
    o.Backoff = {.Base = 1ms, .Max = 2ms, .Attempts = 2};
    return httpdl::New(std::move(o));
  }

  // A tool manager that finds nothing.
  static std::shared_ptr<Tools> NoTools() { return std::make_shared<PathTools>("/nonexistent"); }

  void Serve(const std::string& path, std::string bytes, std::string type = "application/octet-stream") {
    srv_.Serve(path, testing::Resource{.body = testing::Body::Fixed(std::move(bytes)), .content_type = std::move(type)});
  }

  // Serves every file of the folder under prefix + "/" + its name.
  void ServeDir(const std::filesystem::path& dir, const std::string& prefix) {
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
      auto bytes = ReadAll(f.path());
      Serve(prefix + "/" + f.path().filename().string(), bytes);
    }
  }

  static std::string ReadAll(const std::filesystem::path& p) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return {};
    std::string out;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
  }

  engine::Job JobFor(const std::string& path, std::int64_t quality = 0) {
    engine::Job j;
    j.TaskID = "t1";
    j.Resource.URL = srv_.URL(path);
    j.Resource.Protocol = "hls";
    j.Resource.Quality = quality;
    j.Dir = dir_.Path().string();
    return j;
  }

  // Starts the job and waits (bounded) for its end; the transfer in *out.
  base::Error Run(Engine& e, const engine::Job& job, std::shared_ptr<engine::Transfer>* out = nullptr) {
    auto t = e.Start(base::Background(), job);
    if (!t) return t.error();
    if (out) *out = *t;
    if (!(*t)->Done().WaitFor(60s)) return base::New("test: the transfer did not end");
    return (*t)->Wait();
  }

  testing::HttpServer srv_;
  testing::TempDir dir_;
};

}  // namespace wendloft::stream
