// What the API's own files share: the route table, the body reader and the answer writers.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "api/server.h"
#include "base/error.h"
#include "base/json.h"

namespace wendloft::api {

// The wildcard values of a matched pattern, already unescaped.
using PathParams = std::map<std::string, std::string, std::less<>>;
using RouteFunc = std::function<Response(const Request&, const PathParams&)>;

// Routes keyed by method and pattern: "{name}" takes one path segment, a final
// "{name...}" the rest of the path. Literal segments win over wildcards.
class Mux {
 public:
  void Handle(std::string method, std::string pattern, RouteFunc fn);
  // The route's answer; 404 when no pattern has the path, 405 with Allow when none
  // of those that have it takes the method (both plain text).
  Response Serve(const Request& req) const;
  std::vector<std::string> Routes() const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<std::string> segments;
    RouteFunc fn;
  };
  // How well the route's pattern takes the path; -1 when it does not.
  static int Score(const Route& r, const std::vector<std::string>& segs, PathParams* params);
  std::vector<Route> routes_;
};

// A JSON body parsed within the cap: "api.bad_request" with the cause when it is
// missing, too large, not UTF-8 or not JSON. Only the first value is read.
base::Result<base::Json> ParseBody(const Request& req, std::size_t cap = kMaxJSONBody);
// The answer with the value as JSON and a line feed.
Response reply(int status, const base::Json& value);
// The same with the JSON text already written, its line feed included.
Response replyText(int status, std::string json);
// 204 without a body.
Response noContent();
// The error answer: its coded record (or "internal"), the status of its code.
Response fail(const base::Error& err);
// "api.bad_request" with the cause.
base::Error BadRequest(base::Error cause = {});

struct Server::Impl {
  client::Client& c;
  Options opts;
  Mux mux;
  mutable std::mutex token_mu;
  std::shared_ptr<const std::string> token;  // guarded by token_mu
  // The length of the last whole task list's text: the next one's room is taken at once.
  std::atomic<std::size_t> lastListSize{0};
  // Cookie imports waiting for the user's answer.
  std::atomic<int> importsWaiting{0};

  Impl(client::Client& client, Options o) : c(client), opts(std::move(o)) {}
  std::shared_ptr<const std::string> Token() const;
  bool Authorized(const Request& req) const;
  // The gate: a refusal or the preflight answer; none lets the request go on, with the
  // cross-origin headers its answer takes.
  std::optional<Response> Gate(const Request& req, Headers& cors) const;

  void RegisterNode();
  void RegisterTasks();
  void RegisterSettings();
  void RegisterDesktop();
  void RegisterEvents();
  void RegisterPlugins();
  void RegisterCookies();
  void RegisterPush();
};

}  // namespace wendloft::api
