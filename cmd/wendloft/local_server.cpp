/*
 * Answers the node's API and /mcp through one listener, which can be replaced on another port
 * while the API server and the MCP handler stay as they are. A request's head passes Gate, then
 * the whole request goes to ServeHTTP; both ask the preferences for the MCP switch each time, so
 * turning it needs no restart. The mutex mu_ guards the listener, its port, the last problem and
 * the stopped flag, and each change that the endpoint file shows ends in writeEndpoint under it.
 * Desktop calls that come before the window wait in LateDesktop.
 */
#include "local_server.h"

#include <unistd.h>

#include "api/endpoint.h"
#include "base/format.h"
#include "client/remote/remote.h"
#include "logx/log.h"
#include "mcp/http.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/task.h"

namespace wendloft::desktop {

namespace {

constexpr int kLowestPort = 1024;
constexpr int kHighestPort = 65535;

std::string baseURL(int port) { return base::Sprintf("http://127.0.0.1:%d", port); }

}  // namespace

bool extensionOrigin(std::string_view origin) {
  // Firefox gives an extension a random host of its own in each profile, so there is no fixed ID
  // to compare with.
  if (origin.starts_with("moz-extension://")) return true;
  constexpr std::string_view kChrome = "chrome-extension://";
  if (!origin.starts_with(kChrome)) return false;
  // The whole rest must equal a known ID; one character more, even a final slash, is refused.
  const auto id = origin.substr(kChrome.size());
  for (auto known : kChromeExtensionIDs) {
    if (id == known) return true;
  }
  return false;
}

void LateDesktop::Set(api::Desktop* window) {
  {
    // The lock ends before the notify, so that a woken call need not wait for it again.
    std::lock_guard lock(mu_);
    window_ = window;
  }
  cv_.notify_all();
}

void LateDesktop::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

api::Desktop* LateDesktop::window(const char* call) {
  std::unique_lock lock(mu_);
  // The condition is tested before sleeping too, so a window set earlier is returned without a
  // wait, and a spurious wake-up does not end it.
  cv_.wait_for(lock, wait_, [this] { return window_ || closed_; });
  // A close wins over a window already set. The lock is released on return, so the window is used
  // without it and Set and Close are not held up meanwhile.
  if (closed_ || !window_) {
    logx::Warn("api: no window for a desktop route", {{"call", call}});
    return nullptr;
  }
  return window_;
}

base::Result<model::CookieImportResult> LateDesktop::ImportCookies(const base::Context& ctx,
                                                                   const model::CookieImport& import) {
  if (auto* w = window("import cookies")) return w->ImportCookies(ctx, import);
  return base::Fail(model::Errorf(model::code::kNodeNoDesktop));
}

void LateDesktop::Open(const model::Task& task) {
  if (auto* w = window("open")) w->Open(task);
}

void LateDesktop::Reveal(const model::Task& task) {
  if (auto* w = window("reveal")) w->Reveal(task);
}

void LateDesktop::ShowAdd(const std::string& input, const std::map<std::string, std::string>& header,
                          const std::vector<model::Cookie>& cookies) {
  if (auto* w = window("add window")) w->ShowAdd(input, header, cookies);
}

void LateDesktop::ShowBatch(const std::vector<std::string>& links, const std::map<std::string, std::string>& header,
                            const std::vector<model::Cookie>& cookies) {
  if (auto* w = window("batch window")) w->ShowBatch(links, header, cookies);
}

Local::Local(std::string dir, std::shared_ptr<Prefs> prefs, LocalOptions opts)
    : dir_(std::move(dir)), prefs_(std::move(prefs)), opts_(std::move(opts)) {}

// The listener's callbacks hold this object's address, so the listener must be closed before the
// members go.
Local::~Local() { stop(); }

std::unique_ptr<Local> Local::New(client::Client& c, std::string dir, std::shared_ptr<Prefs> prefs,
                                  LocalOptions opts) {
  std::unique_ptr<Local> l(new Local(std::move(dir), std::move(prefs), std::move(opts)));
  api::Options o{.Token = l->prefs_->APIToken()};
  o.Info.ID = l->opts_.NodeID;
  o.Info.AppVersion = l->opts_.Version;
  o.Info.Platform = "linux";
  o.Info.Capabilities.Engines = std::vector<std::string>{"http", "bt"};
  o.Info.Capabilities.Features = std::vector<std::string>{"events", "submit_resource", "confirm", "extensions", "push"};
  o.AllowOrigin = extensionOrigin;
  // The address of late_ stays good because Local lives on the heap and cannot be copied.
  // DesktopLater wins when both options are given.
  o.Desktop = l->opts_.DesktopLater ? &l->late_ : l->opts_.Desktop;
  l->node_ = api::Server::New(c, std::move(o));
  // A handler from the options is stored before the listener starts, so the first request already
  // finds it.
  if (l->opts_.MCP) l->mcp_.store(std::make_shared<const api::Handler>(l->opts_.MCP));
  {
    std::lock_guard lock(l->mu_);
    // Only one instance gets here: a file still there is an earlier run's, whose port
    // may be anybody's by now.
    api::RemoveEndpoint(l->dir_);
    l->start();
  }
  if (!l->opts_.MCP) {
    // Tasks that AI tools add carry the origin "mcp"; the node is found through api.json,
    // which now names this server.
    auto remote = remote::Client::Dial(l->dir_, std::string(model::kOriginMCP));
    auto prefs = l->prefs_;
    // Until this store, /mcp answers 503 "starting". The handler refers to the client itself,
    // which stays in place when its pointer moves to mcpNode_ below. The token is fetched by a
    // callback, so a reset needs no new handler.
    l->mcp_.store(std::make_shared<const api::Handler>(
        mcp::HTTPHandler(*remote, l->opts_.Version, [prefs] { return prefs->MCPToken(); })));
    l->mcpNode_ = std::move(remote);
  }
  return l;
}

void Local::start() {
  // The old listener goes first, or a restart on the same port would find it taken by ourselves.
  // Close can wait for requests in progress while mu_ is held, so ServeHTTP and Gate must not lock
  // mu_.
  if (srv_) {
    srv_->Close();
    srv_.reset();
  }
  problem_ = {};
  const int chosen = prefs_->APIPort();
  auto handler = [this](const api::Request& req) { return ServeHTTP(req); };
  api::ListenOptions lo{.port = chosen,
                        .body_limit =
                            [](std::string_view method, std::string_view path) {
                              return mcp::BodyLimit(method, path, api::BodyLimit(method, path));
                            },
                        .gate = [this](const api::Request& head) { return Gate(head); }};
  auto l = api::Listener::Listen(handler, lo);
  if (!l) {
    problem_ = l.error();
    logx::Warn("api: the port chosen is taken", {{"port", chosen}, logx::Err(l.error())});
    // Port 0 lets the system pick a free one. If 5000 was chosen but is taken, the server may get
    // 40123: port_ becomes 40123, the preference stays 5000, and problem_ keeps the first error
    // although the server runs.
    lo.port = 0;
    l = api::Listener::Listen(handler, lo);
    if (!l) {
      problem_ = l.error();
      logx::Error("api: no port", {logx::Err(l.error())});
      return;
    }
  }
  srv_ = std::move(*l);
  port_ = srv_->Port();
  writeEndpoint();
  logx::Info("api: serving", {{"port", port_}});
}

void Local::writeEndpoint() {
  // The setters may still be called after stop; writing then would announce a server that is gone.
  if (stopped_ || !srv_) return;
  const std::string url = baseURL(port_);
  std::string mcpURL, mcpToken;
  if (prefs_->MCPHTTP()) {
    mcpURL = url + std::string(kMCPPath);
    mcpToken = prefs_->MCPToken();
  }
  if (auto err = api::WriteEndpoint(dir_, url, prefs_->APIToken(), getpid(), opts_.Version, mcpURL, mcpToken)) {
    logx::Error("api: the endpoint file", {logx::Err(err)});
  }
}

api::Response Local::ServeHTTP(const api::Request& req) const {
  // Only the exact path is MCP's; "/mcp/" goes on to the node's API.
  if (req.path == kMCPPath) {
    if (prefs_->MCPHTTP()) {
      // The loaded shared pointer keeps the handler alive for the length of the call. The load is
      // atomic because New may store the handler while requests are already served.
      if (auto h = mcp_.load()) return (*h)(req);
      api::Response r{.status = 503, .body = "starting\n"};
      api::SetHeader(r.headers, "Content-Type", "text/plain; charset=utf-8");
      return r;
    }
    api::Response r{.status = 404, .body = "404 page not found\n"};
    api::SetHeader(r.headers, "Content-Type", "text/plain; charset=utf-8");
    return r;
  }
  return node_->ServeHTTP(req);
}

std::optional<api::Response> Local::Gate(const api::Request& head) const {
  if (head.path == kMCPPath) {
    if (!prefs_->MCPHTTP()) return std::nullopt;  // answered 404 without a body
    return mcp::refusal(head, [this] { return prefs_->MCPToken(); });
  }
  return node_->Gate(head);
}

int Local::Port() const {
  std::lock_guard lock(mu_);
  return port_;
}

base::Error Local::Problem() const {
  std::lock_guard lock(mu_);
  return problem_;
}

int Local::ChosenPort() const { return prefs_->APIPort(); }

base::Error Local::SetPort(int port) {
  // Checked before anything is stored: 1023 and 65536 are refused, 1024 and 65535 pass.
  if (port < kLowestPort || port > kHighestPort) {
    return model::Errorf(model::code::kSettingsInvalid, {}, base::Errorf("port %d", port));
  }
  // Stored first because start reads the port back from the preferences. After a stop the choice
  // is still kept, but nothing listens again.
  prefs_->SetAPIPort(port);
  std::lock_guard lock(mu_);
  if (stopped_) return problem_;
  start();
  return problem_;
}

std::string Local::Token() const { return prefs_->APIToken(); }

base::Result<std::string> Local::ResetToken() {
  auto token = prefs_->ResetAPIToken();
  if (!token) return token;
  // The server takes the new token before the file names it, so a program that reads the file
  // finds its token already accepted.
  node_->SetToken(*token);
  std::lock_guard lock(mu_);
  writeEndpoint();
  return token;
}

// Port() locks mu_, which is not recursive, so this must not be called with mu_ held; the same
// goes for MCPURL.
std::string Local::ConnectionCode() const { return base::Sprintf("wendloft:%d:%s", Port(), Token()); }

bool Local::MCPEnabled() const { return prefs_->MCPHTTP(); }

void Local::SetMCPEnabled(bool on) {
  // The switch is stored first, since writeEndpoint reads it from the preferences to decide
  // whether the file names an MCP address and token.
  prefs_->SetMCPHTTP(on);
  std::lock_guard lock(mu_);
  writeEndpoint();
}

std::string Local::MCPURL() const {
  if (!prefs_->MCPHTTP()) return {};
  return base::Sprintf("http://127.0.0.1:%d%s", Port(), kMCPPath);
}

std::string Local::MCPToken() const { return prefs_->MCPToken(); }

base::Result<std::string> Local::ResetMCPToken() {
  auto token = prefs_->ResetMCPToken();
  if (!token) return token;
  std::lock_guard lock(mu_);
  writeEndpoint();
  return token;
}

void Local::SetDesktop(api::Desktop* window) { late_.Set(window); }

void Local::stop() {
  // A request waiting for the window would hold up the server's close.
  late_.Close();
  // Taken only after late_ is closed, and held to the end, so that no setter can restart the
  // listener or write the file between the steps.
  std::lock_guard lock(mu_);
  if (stopped_) return;
  stopped_ = true;
  api::RemoveEndpoint(dir_);
  if (srv_) {
    srv_->Close();
    srv_.reset();
  }
}

}  // namespace wendloft::desktop
