/*
 * Answers a plugin's requests from recorded data through two kinds of loopback site. Start builds
 * the site, then a Server whose handler is the site's answer method, then a client that sends
 * requests to that server with the original URL and method in two extra headers. Site looks these
 * up as a key among the routes, while ExchangeSite tries its scripted exchanges in order. Handlers
 * run on the server's threads, so what they log is kept under mu_. The plugin and the engine case
 * are held by reference and must outlive the site.
 */
#include "ext/exttest/site.h"

#include "base/file.h"
#include "base/format.h"
#include "base/url.h"
#include "ext/exttest/transport.h"

namespace wendloft::exttest {
namespace {

// The most bytes a site reads of one fixture file; the route check holds routes to far less.
constexpr size_t kMaxServed = 1ull << 30;

std::string trimSpace(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// "METHOD /path?query" of the URL the plugin asked for.
std::string requestLine(std::string_view method, std::string_view url) {
  // Stays "/" when the URL does not parse or has an empty request URI. The host is left out: a
  // POST to path /x with query q=1 gives "POST /x?q=1" on whatever host.
  std::string target = "/";
  if (auto u = base::ParseURL(url)) {
    target = u->RequestURI();
    if (target.empty()) target = "/";
  }
  return std::string(method) + " " + target;
}

}  // namespace

std::string TypeByExtension(std::string_view file) {
  // The last path segment is cut off first, so that a dot in a directory name does not count:
  // "v1.json/page" has no extension and falls through to text/html.
  const auto slash = file.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? file : file.substr(slash + 1);
  const auto dot = last.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : last.substr(dot);
  if (ext == ".json") return "application/json; charset=utf-8";
  if (ext == ".xml" || ext == ".rss" || ext == ".atom") return "application/xml; charset=utf-8";
  if (ext == ".bin") return "application/octet-stream";
  return "text/html; charset=utf-8";
}

// --- fixture site

base::Result<std::unique_ptr<Site>> Site::Start(const Plugin& p) {
  std::unique_ptr<Site> s(new Site(p));
  // The handler keeps this bare pointer, so the site must stay at its heap address until Close has
  // joined the server's threads.
  Site* raw = s.get();
  auto server = Server::Start([raw](const ServerRequest& req) { return raw->answer(req); });
  if (!server) return base::Fail(server.error());
  s->server_ = std::move(*server);
  s->client_ = RedirectingClient(s->server_->Addr());
  return s;
}

// Close must run before the members go: the lock and the logs are destroyed ahead of server_, and
// a handler still running would use them.
Site::~Site() { Close(); }

std::vector<std::string> Site::Fetched() const {
  std::lock_guard lock(mu_);
  return fetched_;
}

std::vector<std::string> Site::Unrecorded() const {
  std::lock_guard lock(mu_);
  return unrecorded_;
}

void Site::Close() {
  // Both pointers are still null when Start failed, and the destructor comes through here in that
  // case too.
  if (client_) client_->CloseIdleConnections();
  if (server_) server_->Close();
}

ServerResponse Site::answer(const ServerRequest& req) {
  const std::string url = req.Get(kOriginalURL);
  if (url.empty()) return TextResponse(400, "not a request of the plugin");
  const std::string method = req.Get(kOriginalMethod);
  // GET or a missing method gives the bare URL as key; another method is put in front, as in "POST
  // " and the URL.
  const std::string key = method.empty() || method == "GET" ? url : method + " " + url;
  {
    std::lock_guard lock(mu_);
    fetched_.push_back(key);
  }
  auto it = p_.File.Routes.find(key);
  if (it == p_.File.Routes.end()) {
    std::lock_guard lock(mu_);
    unrecorded_.push_back(key);
    return TextResponse(404, "404 page not found");
  }
  const Route& r = it->second;
  ServerResponse res;
  for (const auto& [k, v] : r.Headers) res.Set(k, v);
  // A redirect answers with no body and no default Content-Type. Location is set after the
  // recorded headers, so the route's own field wins over a recorded one.
  if (r.Status >= 300 && r.Status <= 399) {
    res.Set("Location", r.Location);
    res.Status = r.Status;
    return res;
  }
  if (!r.File.empty()) {
    auto bytes = [&]() -> base::Result<std::string> {
      auto path = p_.fixture(r.File);
      if (!path) return base::Fail(path.error());
      return base::ReadFile(*path, kMaxServed);
    }();
    if (!bytes) {
      std::lock_guard lock(mu_);
      // The key is logged with the error text in parentheses, so the cause shows in Unrecorded and
      // not just as a status 500.
      unrecorded_.push_back(key + " (" + bytes.error().Text() + ")");
      return TextResponse(500, "the fixture does not read");
    }
    res.Body = std::move(*bytes);
  }
  // A recorded header comes first, then the route's Type, then the file's extension. A route with
  // neither type nor file ends up as text/html.
  if (!res.Has("Content-Type")) res.Set("Content-Type", r.Type.empty() ? TypeByExtension(r.File) : r.Type);
  // Zero means the route gives no status, which leaves the response's default of 200.
  if (r.Status != 0) res.Status = r.Status;
  return res;
}

// --- exchange site

base::Result<std::unique_ptr<ExchangeSite>> ExchangeSite::Start(const Plugin& p, const EngineCase& c) {
  std::unique_ptr<ExchangeSite> s(new ExchangeSite(p, c));
  ExchangeSite* raw = s.get();
  auto server = Server::Start([raw](const ServerRequest& req) { return raw->answer(req); });
  if (!server) return base::Fail(server.error());
  s->server_ = std::move(*server);
  s->client_ = RedirectingClient(s->server_->Addr());
  return s;
}

// As with Site, the handlers must have ended before the lock and the logs are destroyed.
ExchangeSite::~ExchangeSite() { Close(); }

ExchangeLog ExchangeSite::Log() const {
  std::lock_guard lock(mu_);
  // Copied under one lock, so the three lists describe the same moment.
  return ExchangeLog{.Requests = requests_, .Strays = strays_, .Uses = uses_};
}

void ExchangeSite::Close() {
  if (client_) client_->CloseIdleConnections();
  if (server_) server_->Close();
}

ServerResponse ExchangeSite::answer(const ServerRequest& req) {
  const std::string url = req.Get(kOriginalURL);
  if (url.empty()) return TextResponse(400, "not a request of the plugin");
  const std::string line = requestLine(req.Get(kOriginalMethod), url);

  // One request at a time, from the choice of the exchange to the end of the answer.
  std::lock_guard lock(mu_);
  // Repeats in a row are logged once, so a retry does not show: A, A, B, A becomes A, B, A.
  if (requests_.empty() || requests_.back() != line) requests_.push_back(line);
  for (size_t i = 0; i < c_.Exchanges.size(); ++i) {
    const Exchange& e = c_.Exchanges[i];
    // Times of 0 sets no limit. With Times 2 the exchange answers two requests, and the third goes
    // on to later exchanges or ends as a stray.
    if (e.Times > 0 && uses_[i] >= e.Times) continue;
    // A prefix is enough: "GET /list" also takes "GET /list?page=2", so a more specific exchange
    // has to stand earlier.
    if (!line.starts_with(e.Match)) continue;
    bool ok = true;
    for (const auto& s : e.BodyContains) ok = ok && req.Body.find(s) != std::string::npos;
    for (const auto& s : e.BodyExcludes) ok = ok && req.Body.find(s) == std::string::npos;
    // An absent header reads as empty and so fails a non-empty part.
    for (const auto& [name, part] : e.HeaderContains) ok = ok && req.Get(name).find(part) != std::string::npos;
    if (!ok) continue;

    // Counted before the fixture is read, so an answer that fails to read still uses up a turn.
    ++uses_[i];
    ServerResponse res;
    if (!e.File.empty()) {
      auto path = p_.fixture(e.File);
      auto bytes = path ? base::ReadFile(*path, kMaxServed) : base::Result<std::string>(base::Fail(path.error()));
      if (!bytes) return TextResponse(500, bytes.error().Text());
      res.Body = std::move(*bytes);
    } else if (e.BodyJSON) {
      res.Body = *e.BodyJSON;
    } else {
      res.Body = e.Body;
    }
    for (const auto& [k, v] : e.Headers) res.Set(k, v);
    if (!res.Has("Content-Type")) res.Set("Content-Type", "application/json");
    if (e.Status != 0) res.Status = e.Status;
    return res;
  }
  // No exchange took the request; its body is logged too, because a body condition may be what
  // ruled an exchange out.
  strays_.push_back(line + " " + trimSpace(req.Body));
  return TextResponse(501, "no exchange answers this");
}

}  // namespace wendloft::exttest
