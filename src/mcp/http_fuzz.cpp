// Requests from outside through MCP over HTTP: the guard, the session table and the
// messages, over a fake node. The input is a run of requests split at lines "---"; each
// is a line "METHOD PATH", header lines "Name: value" up to an empty line, and the body.
// A header value "$SID" stands for the session ID the last initialize answer gave. Every
// request is answered with an HTTP status and nothing crashes or waits.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/fake_client.h"
#include "mcp/http.h"
#include "mcp/plugin_tools.h"

namespace {

using namespace wendloft;

// Time that passes at once for short waits (a tool waiting for its tasks has its answer at
// once), and never for long ones (the plugin tools' periodic resync, whose timer arms the
// next one while it holds a lock: it must not run inside the call that arms it).
class HurriedClock final : public base::Clock {
 public:
  std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::time_point{} + d(); }
  std::chrono::steady_clock::time_point Steady() const override { return std::chrono::steady_clock::time_point{} + d(); }
  base::Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) override {
    if (d >= std::chrono::seconds(10)) return {};
    passed_ += d.count() > 0 ? d.count() : 0;
    fn();
    return {};
  }

 private:
  std::chrono::nanoseconds d() const { return std::chrono::nanoseconds(passed_.load()); }
  std::atomic<std::int64_t> passed_{1'700'000'000'000'000'000};
};

constexpr std::string_view kToken = "fuzz-token-0123456789abcdef0123456789abcdef";

mcp::Server& TheServer() {
  static api::FakeClient* node = new api::FakeClient();
  static HurriedClock* clock = new HurriedClock();
  // Kept for the whole run: its close function, never called, holds the resync worker.
  static auto* served = new auto(mcp::ServeWithClose(*node, "1.0.0", *clock));
  return *served->first;
}

std::string_view Line(std::string_view& rest) {
  const std::size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // A transport of its own for each input, so that sessions do not pile up between inputs.
  mcp::StreamableHTTP transport(TheServer());
  const mcp::TokenFunc token = [] { return std::string(kToken); };
  const api::Handler next = [&transport](const api::Request& r) { return transport.Serve(r); };
  std::string session;
  int requests = 0;
  while (!in.empty() && requests++ < 8) {
    std::string_view one = in;
    if (auto sep = in.find("\n---\n"); sep != std::string_view::npos) {
      one = in.substr(0, sep);
      in.remove_prefix(sep + 5);
    } else {
      in = {};
    }
    api::Request req;
    std::string_view first = Line(one);
    const std::size_t sp = first.find(' ');
    req.method = std::string(first.substr(0, sp));
    req.target = sp == std::string_view::npos ? "/mcp" : std::string(first.substr(sp + 1));
    const std::size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    req.headers = {{"Host", "127.0.0.1"}, {"Authorization", "Bearer " + std::string(kToken)}};
    for (std::string_view h = Line(one); !h.empty(); h = Line(one)) {
      const std::size_t colon = h.find(':');
      std::string name(h.substr(0, colon));
      std::string value(colon == std::string_view::npos ? std::string_view{} : h.substr(colon + 1));
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (value == "$SID") value = session;
      api::SetHeader(req.headers, std::move(name), std::move(value));
    }
    req.body.assign(one);
    req.content_length = req.body.size();
    req.remote = "127.0.0.1";
    api::Response resp = mcp::guard(req, token, next);
    if (resp.status < 200 || resp.status > 599 || resp.taken) {
      std::fprintf(stderr, "answered %d%s\n", resp.status, resp.taken ? " on a taken connection" : "");
      std::abort();
    }
    if (std::string sid = api::HeaderValue(resp.headers, std::string(mcp::kSessionHeader)); !sid.empty()) session = sid;
  }
  return 0;
}
