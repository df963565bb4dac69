// Messages from outside through a session: whatever a client sends, every request gets
// exactly one answer line that decodes as an answer to its ID, and nothing throws.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/jsonrpc/jsonrpc.h"
#include "mcp/server.h"

namespace {

// Built once on first use and shared by all inputs, so what one input leaves in the server is
// there for the next.
wendloft::mcp::Server& TheServer() {
  using namespace wendloft::mcp;
  static Server* s = [] {
    auto* srv = new Server({"n", "N", "1"}, "x");
    Tool t;
    t.Name = "t";
    t.Args = {{"s", ArgType::kString, true, "s"},
              {"i", ArgType::kInteger, false, "i"},
              {"b", ArgType::kBoolean, false, "b"},
              {"l", ArgType::kStrings, false, "l"},
              {"o", ArgType::kObject, false, "o"}};
    // Echoes the arguments as text, so a successful call's answer carries fuzzed strings back
    // through the encoder.
    t.Fn = [](const wendloft::base::Context&, const wendloft::base::Json& a) {
      return ToolResult{a.dump(), false};
    };
    srv->AddTool(t);
    return srv;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Declared before the session, because the callback holds references to mu and lines.
  std::mutex mu;
  std::vector<std::string> lines;
  bool answers = false;
  {
    mcp::Session session(TheServer(), base::Background());
    answers = session.Handle(in, [&](const std::string& line) {
      std::lock_guard lock(mu);
      lines.push_back(line);
    });
    // Comes before lines is counted, since the reads below take no lock.
    session.Drain();
  }
  jsonrpc::Decoded d = jsonrpc::Decode(in);
  const bool request = d.Msg && d.Msg->IsRequest();
  // A request or undecodable input must give true and one line; a decoded message that is no
  // request, false and none.
  if (answers != (request || !d.Msg) || lines.size() != (answers ? 1u : 0u)) {
    std::fprintf(stderr, "answers %d, lines %zu\n", answers, lines.size());
    std::abort();
  }
  // Undecodable input is left out: it has no ID to compare.
  if (request) {
    auto back = jsonrpc::Decode(lines[0]);
    if (!back.Msg || !back.Msg->IsAnswer() || *back.Msg->ID != *d.Msg->ID) {
      std::fprintf(stderr, "not an answer to the request: %s\n", lines[0].c_str());
      std::abort();
    }
  }
  return 0;
}
