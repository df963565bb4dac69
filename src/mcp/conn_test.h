// A server connection over real pipes for tests: the server serves on its own thread,
// the test writes lines and reads what comes back, every read bounded.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "mcp/jsonrpc/jsonrpc.h"
#include "mcp/server.h"

namespace wendloft::mcp::testconn {

inline constexpr int kWaitMillis = 120'000;

class Conn {
 public:
  explicit Conn(Server& server, base::Context parent = {}) {
    EXPECT_EQ(::pipe(in_), 0);
    EXPECT_EQ(::pipe(out_), 0);
    auto [ctx, cancel] = base::WithCancelCause(parent);
    cancel_ = cancel;
    thread_ = std::jthread([this, &server, ctx] {
      served_ = server.Serve(ctx, in_[0], out_[1]);
      ::close(out_[1]);
    });
  }
  ~Conn() {
    CloseInput();
    cancel_({});
    thread_ = {};
    ::close(in_[0]);
    CloseOutput();
  }

  void SendLine(std::string_view line) {
    std::string s(line);
    s.push_back('\n');
    std::size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::write(in_[1], s.data() + off, s.size() - off);
      ASSERT_GT(n, 0);
      off += static_cast<std::size_t>(n);
    }
  }
  void Request(const base::Json& id, std::string_view method, const base::Json& params = nullptr) {
    SendLine(jsonrpc::EncodeRequest(id, method, params));
  }
  void Notify(std::string_view method, const base::Json& params = nullptr) {
    SendLine(jsonrpc::EncodeNotification(method, params));
  }
  // The next message the server writes; none at the end of its output or after the wait.
  std::optional<base::Json> Next() {
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        auto j = base::ParseJSON(line);
        EXPECT_TRUE(j) << line;
        if (!j) return std::nullopt;
        return *j;
      }
      pollfd p{out_[0], POLLIN, 0};
      if (::poll(&p, 1, kWaitMillis) <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t n = ::read(out_[0], chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The answer to id; notifications read on the way are kept in Notes, other answers until
  // they are asked for.
  base::Json Answer(const base::Json& id) {
    for (auto it = early_.begin(); it != early_.end(); ++it) {
      if ((*it)["id"] == id) {
        base::Json a = std::move(*it);
        early_.erase(it);
        return a;
      }
    }
    while (auto m = Next()) {
      if (m->contains("id") && (*m)["id"] == id) return *m;
      if (m->contains("method")) {
        Notes.push_back(*m);
      } else {
        early_.push_back(*m);
      }
    }
    ADD_FAILURE() << "no answer to " << id.dump();
    return nullptr;
  }
  base::Json Call(const base::Json& id, std::string_view name, const base::Json& args) {
    Request(id, "tools/call", {{"name", std::string(name)}, {"arguments", args}});
    return Answer(id);
  }
  // The parsed JSON text of a call's answer, and its error flag.
  std::pair<base::Json, bool> CallText(const base::Json& id, std::string_view name, const base::Json& args) {
    base::Json a = Call(id, name, args);
    EXPECT_TRUE(a.contains("result")) << a.dump();
    if (!a.contains("result")) return {nullptr, false};
    auto text = base::ParseJSON(a["result"]["content"][0]["text"].get<std::string>());
    EXPECT_TRUE(text);
    return {text ? *text : base::Json(nullptr), a["result"]["isError"].get<bool>()};
  }
  base::Json Initialize() {
    Request("init", "initialize",
            {{"protocolVersion", "2025-06-18"}, {"capabilities", base::Json::object()},
             {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
    base::Json a = Answer("init");
    Notify("notifications/initialized");
    return a;
  }
  void CloseInput() {
    if (in_[1] >= 0) ::close(in_[1]);
    in_[1] = -1;
  }
  // The client stops reading: the server's next write fails.
  void CloseOutput() {
    if (out_[0] >= 0) ::close(out_[0]);
    out_[0] = -1;
  }
  // Waits for the server to return with input left open; its error.
  base::Error Join() {
    thread_ = {};
    return served_;
  }
  // Waits for the server to return; its error.
  base::Error Finish() {
    CloseInput();
    thread_ = {};
    return served_;
  }

  std::vector<base::Json> Notes;

 private:
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::string buf_;
  std::vector<base::Json> early_;
  base::CancelFunc cancel_;
  base::Error served_;
  std::jthread thread_;
};

}  // namespace wendloft::mcp::testconn
