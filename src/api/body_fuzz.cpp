// Requests from outside through the gate and the route table. The first byte picks a
// route that reads a body; the rest is the body. When its top bit is set, the first
// line of the rest is the path and query, the second the Host, the third the
// Authorization value, the fourth the Origin, and what follows the body. No input may
// crash or answer outside the HTTP statuses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "api/fake_client.h"
#include "api/server.h"

namespace {

struct Target {
  const char* method;
  const char* path;
};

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
  static auto server = api::Server::New(*client, api::Options{.Token = "tok", .Desktop = &window});
  const Target& t = kTargets[(data[0] & 0x7f) % std::size(kTargets)];
  api::Request req;
  req.method = t.method;
  req.path = req.target = t.path;
  req.headers = {{"Host", "127.0.0.1"}, {"Authorization", "Bearer tok"}};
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
  req.body.assign(rest);
  req.content_length = req.body.size();
  api::Response resp = server->ServeHTTP(req);
  if (resp.status < 200 || resp.status > 599) __builtin_trap();
  return 0;
}
