// The local API: the node's JSON routes under /v1 for the command-line program, the
// browser extension and the MCP server, behind a gate of host, origin and token checks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "base/context.h"
#include "base/error.h"
#include "client/client.h"
#include "model/cookie.h"
#include "model/node.h"
#include "model/task.h"

namespace wendloft::api {

// The desktop window as the routes reach it. Every operation may be called from
// several request threads at once.
class Desktop {
 public:
  virtual ~Desktop();
  // Asks the user to confirm an import of a site's cookies into the built-in browser;
  // returns once the user answered or the wait ran out.
  virtual base::Result<model::CookieImportResult> ImportCookies(const base::Context& ctx,
                                                                const model::CookieImport& import) = 0;
  // Opens the task's file with the system's default application.
  virtual void Open(const model::Task& task) = 0;
  // Shows the task's file in the file manager.
  virtual void Reveal(const model::Task& task) = 0;
  // Opens the new-download window with the input; returns at once.
  virtual void ShowAdd(const std::string& input, const std::map<std::string, std::string>& header,
                       const std::vector<model::Cookie>& cookies) = 0;
  // Opens the new-download window's batch panel with the links; returns at once.
  virtual void ShowBatch(const std::vector<std::string>& links, const std::map<std::string, std::string>& header,
                         const std::vector<model::Cookie>& cookies) = 0;
};

struct Options {
  std::string Token{};
  model::NodeInfo Info{};  // completed per request by GET /v1/node
  // Which web origins may call; absent: no request with an Origin header passes.
  std::function<bool(std::string_view origin)> AllowOrigin{};
  api::Desktop* Desktop = nullptr;  // none on a node without a window; outlives the server
};

// Limits of the desktop routes and of JSON bodies.
inline constexpr std::size_t kMaxJSONBody = 1 << 20;
inline constexpr std::size_t kMaxAddInput = 65536;
inline constexpr std::size_t kMaxDesktopHeaders = 50;
inline constexpr std::size_t kMaxDesktopCookies = 500;
inline constexpr std::size_t kMaxBatchLinks = 5000;
inline constexpr std::size_t kMaxBatchLink = 4096;

// Limits of the plugin, cookie and push routes.
inline constexpr std::size_t kMaxPackageBody = 64 << 20;
inline constexpr std::size_t kMaxGranted = 32768;
inline constexpr std::size_t kMaxCookieImportBody = 4 << 20;
inline constexpr std::size_t kMaxImportCookies = 2000;
inline constexpr std::size_t kMaxImportBrowser = 64;
inline constexpr std::size_t kMaxImportDomain = 253;
inline constexpr std::size_t kMaxSiteHosts = 1000;
// Cookie imports that may wait for the user's confirmation at once; a further one is
// refused with "cookies.import_busy".
inline constexpr int kMaxWaitingImports = 4;
inline constexpr int kMaxCookieUses = 10000;

// The most body the listener should read for a request: the package uploads and the
// cookie import take more than other routes. Fits ListenOptions::body_limit.
std::size_t BodyLimit(std::string_view method, std::string_view path);

class Server {
 public:
  // The client must outlive the server.
  static std::unique_ptr<Server> New(client::Client& c, Options opts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Replaces the token at once; requests past the gate keep going.
  void SetToken(std::string token);
  // Answers one request: the gate, then the route table. Safe from many threads.
  Response ServeHTTP(const Request& req) const;
  // The gate alone, on a request's head before its body is read: the refusal (or the
  // preflight answer), none when the request may go on. Fits ListenOptions::gate.
  std::optional<Response> Gate(const Request& head) const;
  // Every route as "METHOD /pattern", in the table's order.
  std::vector<std::string> Routes() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The client kind a request names in X-Wend-Client: "cli", "mcp", "browser-ext", else "remote".
model::Origin ClientKind(const Request& req);
// Whether a Host value names this machine: "localhost" or a loopback address.
bool LocalHost(std::string_view host);
// The HTTP status that answers an error code.
int StatusOf(std::string_view code);

}  // namespace wendloft::api
