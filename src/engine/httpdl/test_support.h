// Shared by the package's tests of segmented transfers: a loopback server,
// a temporary folder and a client that retries without real waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/httpdl/client.h"
#include "engine/httpdl/transfer.h"
#include "model/error.h"
#include "testing/body.h"
#include "testing/deadline.h"
#include "testing/http_server.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::httpdl {

using namespace std::chrono_literals;
using testing::Body;
using testing::HttpServer;
using testing::Outcome;

inline constexpr std::int64_t kMiB = 1 << 20;
inline const base::Error kPaused = base::New("task paused");
inline const engine::Backoff kQuick{.Base = 1ms, .Max = 2ms, .Attempts = kDefaultBackoff.Attempts};

inline ProxyFunc Direct() {
  return [](const base::URL&) -> base::Result<std::optional<base::URL>> { return std::nullopt; };
}

inline std::string Code(const base::Error& err) { return err ? model::CodeOf(err) : ""; }

inline std::string Sha(const std::string& path) {
  auto s = testing::FileSha256(path);
  return s ? *s : "unreadable: " + s.error().Text();
}

// The Range header's first byte of each request for a path that carries one.
inline std::vector<std::int64_t> RangeStarts(const HttpServer& srv, const std::string& path) {
  std::vector<std::int64_t> out;
  for (const auto& r : srv.Requests(path)) {
    auto range = testing::FindHeader(r.headers, "Range");
    if (!range || *range == "bytes=0-0") continue;
    out.push_back(std::stoll(range->substr(6)));
  }
  return out;
}

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(srv_.Start({.threads = 8})); }

  std::shared_ptr<Client> NewClient(Options o = {}) {
    if (!o.Proxy) o.Proxy = Direct();
    if (o.Backoff.Attempts == 0) o.Backoff = kQuick;
    return New(std::move(o));
  }

  std::string In(std::string_view name) const { return dir_.Join(name).string(); }

  // Starts a client-level transfer and waits (bounded) for its end.
  base::Error Run(Client& c, Request req, std::shared_ptr<Transfer>* out = nullptr) {
    auto t = c.Start(base::Background(), req);
    if (!t) return t.error();
    if (!(*t)->Done().WaitFor(30s)) return base::New("test: the transfer did not end");
    if (out) *out = *t;
    return (*t)->Wait();
  }

  // First: destroyed last, so it covers the transfers and the server's threads too.
  testing::Deadline deadline_{240s};
  HttpServer srv_;
  testing::TempDir dir_;
};

}  // namespace wendloft::httpdl
