// Requests from outside through the gate and the route table. The first byte picks a
// route that reads a body (for the routes that read the query instead, the rest is the
// query); the rest is the body. When its top bit is set, the first
// line of the rest is the path and query, the second the Host, the third the
// Authorization value, the fourth the Origin, and what follows the body. No input may
// crash or answer outside the HTTP statuses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "api/fake_client.h"
#include "api/server.h"
#include "base/url.h"

namespace {

struct Target {
  const char* method;
  const char* path;
  const char* content_type = "application/json";
  const char* origin = "";     // the cookie import wants the browser extension's
  const char* query_key = "";  // the rest is this query parameter instead of the body
};

constexpr const char* kOrigin = "ext://fuzz";

constexpr Target kTargets[] = {
    {"POST", "/v1/tasks"},
    {"POST", "/v1/batches"},
    {"POST", "/v1/tasks/t1/limit"},
    {"POST", "/v1/tasks/t1/schedule"},
    {"POST", "/v1/tasks/t1/confirm"},
    {"POST", "/v1/tasks/t1/retry"},
    {"POST", "/v1/tasks/t1/post-password"},
    {"POST", "/v1/tasks/t1/files"},
    {"POST", "/v1/route"},
    {"POST", "/v1/resolve"},
    {"PUT", "/v1/settings"},
    {"PUT", "/v1/speed-limit"},
    {"POST", "/v1/actions/add-window"},
    {"POST", "/v1/actions/batch-window"},
    {"POST", "/v1/extensions/preview"},
    {"POST", "/v1/extensions", "application/json; charset=utf-8"},
    {"POST", "/v1/extensions", "application/zip", "", "granted"},
    {"POST", "/v1/extensions/preview", "application/zip"},
    {"POST", "/v1/extensions/dev"},
    {"PATCH", "/v1/extensions/p1"},
    {"PATCH", "/v1/handlers/builtin/direct"},
    {"PUT", "/v1/push/channels"},
    {"POST", "/v1/push/test"},
    {"POST", "/v1/actions/import-cookies", "application/json", kOrigin},
    {"GET", "/v1/cookies/sites", "", "", "host"},
    {"GET", "/v1/cookies/uses", "", "", "limit"},
};

struct NoWindow : wendloft::api::Desktop {
  wendloft::base::Result<wendloft::model::CookieImportResult> ImportCookies(
      const wendloft::base::Context&, const wendloft::model::CookieImport&) override {
    return wendloft::model::CookieImportResult{};
  }
  void Open(const wendloft::model::Task&) override {}
  void Reveal(const wendloft::model::Task&) override {}
  void ShowAdd(const std::string&, const std::map<std::string, std::string>&,
               const std::vector<wendloft::model::Cookie>&) override {}
  void ShowBatch(const std::vector<std::string>&, const std::map<std::string, std::string>&,
                 const std::vector<wendloft::model::Cookie>&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  if (size == 0) return 0;
  static api::FakeClient* client = [] {
    auto* c = new api::FakeClient();
    c->AddTask(model::Task{.ID = "t1", .Status = std::string(model::kStatusDownloading)});
    return c;
  }();
  static NoWindow window;
  static auto server = api::Server::New(
      *client, api::Options{.Token = "tok",
                            .AllowOrigin = [](std::string_view o) { return o == kOrigin; },
                            .Desktop = &window});
  const Target& t = kTargets[(data[0] & 0x7f) % std::size(kTargets)];
  api::Request req;
  req.method = t.method;
  req.path = req.target = t.path;
  req.headers = {{"Host", "127.0.0.1"}, {"Authorization", "Bearer tok"}, {"X-Wend-Client", "cli"}};
  if (*t.content_type) req.headers.emplace_back("Content-Type", t.content_type);
  if (*t.origin) req.headers.emplace_back("Origin", t.origin);
  req.remote = "127.0.0.1";
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 0x80) {
    auto line = [&rest] {
      auto nl = rest.find('\n');
      std::string out(rest.substr(0, nl));
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      return out;
    };
    req.target = line();
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    req.headers = {{"Host", line()}, {"Authorization", line()}, {"Origin", line()}};
  }
  if (*t.query_key && !(data[0] & 0x80)) {
    // Each line is one value of the parameter.
    std::string q;
    for (std::string_view r = rest; !r.empty();) {
      auto nl = r.find('\n');
      q += std::string(q.empty() ? "" : "&") + t.query_key + "=" + base::QueryEscape(r.substr(0, nl));
      r = nl == std::string_view::npos ? std::string_view{} : r.substr(nl + 1);
    }
    req.query = q;
    req.target = req.path + "?" + q;
    rest = {};
  }
  req.body.assign(rest);
  req.content_length = req.body.size();
  api::Response resp = server->ServeHTTP(req);
  if (resp.status < 200 || resp.status > 599) __builtin_trap();
  return 0;
}
