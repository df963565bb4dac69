// The server: its gate, the route table, the body reader and the answer writers.
#include "api/server.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <array>
#include <cstring>

#include "api/internal.h"
#include "base/format.h"
#include "base/json_codec.h"
#include "base/utf8.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::api {

Desktop::~Desktop() = default;

namespace {

constexpr std::string_view kJSONType = "application/json; charset=utf-8";
// Gate lets this path through without a token, though the host and origin checks still apply to
// it.
constexpr std::string_view kOpenAPIPath = "/v1/openapi.json";
// The one path whose token may come in the query; Authorized compares against it.
constexpr std::string_view kEventsPath = "/v1/events";

// Drops one leading slash and keeps empty pieces: "/v1/tasks/" gives "v1", "tasks" and "", and an
// empty path gives one empty piece. Nothing is unescaped here, so an escaped slash cannot create a
// new segment.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> out;
  if (path.starts_with('/')) path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Used when no handler runs, so these answers are plain text without an error code. The nosniff
// header keeps a browser from guessing another type.
Response PlainText(int status, std::string body) {
  return Response{.status = status, .headers = {{"Content-Type", "text/plain; charset=utf-8"},
                                                {"X-Content-Type-Options", "nosniff"}},
                  .body = std::move(body)};
}

bool IsLoopbackAddress(std::string_view text) {
  // inet_pton needs a terminated string, which a view does not promise.
  std::string s(text);
  std::array<unsigned char, 16> b{};
  if (::inet_pton(AF_INET, s.c_str(), b.data()) == 1) return b[0] == 127;
  if (::inet_pton(AF_INET6, s.c_str(), b.data()) != 1) return false;
  static constexpr std::array<unsigned char, 16> kV6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (b == kV6Loopback) return true;
  // IPv4-mapped: ::ffff:a.b.c.d
  for (int i = 0; i < 10; ++i)
    if (b[i] != 0) return false;
  return b[10] == 0xff && b[11] == 0xff && b[12] == 127;
}

// Cuts "host:port" and "[v6]:port" the usual way; nullopt when the value has no port
// or does not split cleanly.
std::optional<std::string> HostOfHostPort(std::string_view v) {
  auto colon = v.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = v.substr(0, colon);
  if (host.starts_with('[')) {
    auto end = host.find(']');
    // The closing bracket must come right before the port's colon, so "[::1]x:80" does not split.
    if (end == std::string_view::npos || end != host.size() - 1) return std::nullopt;
    host = host.substr(1, end - 1);
    if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    return std::string(host);
  }
  // A colon left in an unbracketed host means a bare IPv6 address: "::1" would otherwise be cut in
  // the middle. The caller then uses the whole value.
  if (host.find_first_of(":[]") != std::string_view::npos) return std::nullopt;
  return std::string(host);
}

}  // namespace

// Takes the value with or without a port. "[::1]" has no port and does not split, so the whole
// value is used and the brackets are stripped below, leaving "::1". Names other than the exact
// lowercase "localhost" fail, and so does an empty value.
bool LocalHost(std::string_view value) {
  std::string host = HostOfHostPort(value).value_or(std::string(value));
  // Looks into host, which therefore has to stay alive and unchanged until the end.
  std::string_view h = host;
  while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
  if (h == "localhost") return true;
  return IsLoopbackAddress(h);
}

// Only three kinds are accepted as sent, by exact spelling. Any other value becomes remote instead
// of an error, so a client cannot pass itself off as "gui".
model::Origin ClientKind(const Request& req) {
  std::string v = req.Header("X-Wend-Client");
  if (v == model::kOriginCLI || v == model::kOriginMCP || v == model::kOriginBrowserExt) return v;
  return std::string(model::kOriginRemote);
}

// A code without a row is answered with 500, so a new error code meant for the caller needs an
// entry here.
int StatusOf(std::string_view code) {
  static const std::map<std::string_view, int, std::less<>> kStatus = {
      {"api.bad_request", 400},
      {"task.bad_option", 400},
      {"node.unauthorized", 401},
      {"task.save_dir", 403},
      {"cookies.import_declined", 403},
      {"task.not_found", 404},
      {"ext.not_found", 404},
      {"cookies.import_timeout", 408},
      {"task.bad_state", 409},
      {"handler.required", 409},
      {"ext.author_changed", 409},
      {"input.empty", 422},
      {"handler.none", 422},
      {"bt.bad_torrent", 422},
      {"ext.bad_package", 422},
      {"ext.incompatible", 422},
      {"ext.bad_signature", 422},
      {"settings.invalid", 422},
      {"engine.unavailable", 422},
      {"cookies.import_nothing", 422},
      {"cookies.import_bad_domain", 422},
      {"cookies.import_busy", 429},
      {"node.no_desktop", 501},
      {"cookies.import_no_browser", 501},
      {"push.failed", 502},
  };
  auto it = kStatus.find(code);
  return it == kStatus.end() ? 500 : it->second;
}

// ---- route table

void Mux::Handle(std::string method, std::string pattern, RouteFunc fn) {
  // The pattern is split once, at registration: Score works on the pieces, and Routes lists the
  // original text.
  Route r{std::move(method), pattern, SplitPath(pattern), std::move(fn)};
  routes_.push_back(std::move(r));
}

// Returns -1 for no match, otherwise a rank that grows with literal segments. Values may already
// be in params when a later segment fails, so Serve passes null while comparing routes and a map
// only for the chosen one.
int Mux::Score(const Route& r, const std::vector<std::string>& segs, PathParams* params) {
  int score = 0;
  const auto& pat = r.segments;
  for (size_t i = 0; i < pat.size(); ++i) {
    const std::string& p = pat[i];
    const bool wild = p.size() >= 2 && p.front() == '{' && p.back() == '}';
    // Takes the rest of the path and returns at once, so pattern segments after it would not be
    // looked at.
    if (wild && p.ends_with("...}")) {
      if (i >= segs.size()) return -1;
      std::string rest;
      for (size_t k = i; k < segs.size(); ++k) {
        if (k > i) rest += '/';
        rest += segs[k];
      }
      auto value = base::PathUnescape(rest);
      if (!value || value->empty()) return -1;
      // Cuts the opening brace and the four closing characters: "{path...}" has 9 characters,
      // leaving the 4 of "path".
      if (params) (*params)[p.substr(1, p.size() - 5)] = *value;
      return score;
    }
    if (i >= segs.size()) return -1;
    if (wild) {
      auto value = base::PathUnescape(segs[i]);
      // An empty piece is no value, so "/v1/tasks/" does not match a pattern that ends in a
      // wildcard.
      if (!value || value->empty()) return -1;
      if (params) (*params)[p.substr(1, p.size() - 2)] = *value;
    } else {
      if (p != segs[i]) return -1;
      // Segment 0 adds 65536, segment 1 adds 32768 and so on by halves. "/v1/tasks/{id}/pause"
      // scores 65536 + 32768 + 8192 = 106496. From segment 15 on the weight stays at 2, which
      // keeps the shift from going negative.
      score += 1 << (16 - std::min<size_t>(i, 15));  // an earlier literal counts more
    }
  }
  // A path shorter than the pattern has failed above, so this turns away paths with segments left
  // over.
  return pat.size() == segs.size() ? score : -1;
}

Response Mux::Serve(const Request& req) const {
  const auto segs = SplitPath(req.path);
  const Route* best = nullptr;
  int best_score = -1;
  std::vector<std::string> allow;
  for (const auto& r : routes_) {
    int s = Score(r, segs, nullptr);
    if (s < 0) continue;
    // The path fits but the method does not; the method is kept once for the Allow header in case
    // nothing better turns up.
    if (r.method != req.method) {
      if (std::find(allow.begin(), allow.end(), r.method) == allow.end()) allow.push_back(r.method);
      continue;
    }
    // Strictly greater, so of two routes with equal scores the one registered first wins.
    if (s > best_score) {
      best = &r;
      best_score = s;
    }
  }
  if (!best) {
    if (allow.empty()) return PlainText(404, "404 no such route\n");
    // Sorting makes the header independent of the order of registration.
    std::sort(allow.begin(), allow.end());
    std::string methods;
    for (const auto& m : allow) methods += (methods.empty() ? "" : ", ") + m;
    Response r = PlainText(405, "method not allowed\n");
    r.headers.emplace_back("Allow", methods);
    return r;
  }
  PathParams params;
  Score(*best, segs, &params);
  return best->fn(req, params);
}

std::vector<std::string> Mux::Routes() const {
  std::vector<std::string> out;
  for (const auto& r : routes_) out.push_back(r.method + " " + r.pattern);
  return out;
}

// ---- bodies and answers

base::Error BadRequest(base::Error cause) { return model::Errorf(model::code::kAPIBadRequest, {}, std::move(cause)); }

namespace {

// What a body over the limit is told: the limit, so that a caller that sent too much at
// once learns why.
std::string OverLimit(std::size_t cap) {
  // Picks the largest unit that divides the limit evenly, so nothing is rounded: 2097152 gives "2
  // MiB", 65536 gives "64 KiB" and 1500 gives "1500 bytes".
  const std::string limit = cap % (std::size_t{1} << 20) == 0 ? base::Sprintf("%d MiB", cap >> 20)
                            : cap % 1024 == 0                 ? base::Sprintf("%d KiB", cap >> 10)
                                                              : base::Sprintf("%d bytes", cap);
  return base::Sprintf("the request body is larger than the limit of %s (%d bytes)", limit, cap);
}

}  // namespace

// Refuses in order of cost: size, emptiness, encoding, then syntax. All four give the same code,
// and only the size refusal carries a Detail parameter.
base::Result<base::Json> ParseBody(const Request& req, std::size_t cap) {
  if (req.body_too_large || req.body.size() > cap) {
    return base::Fail(model::Errorf(model::code::kAPIBadRequest, {{"Detail", OverLimit(cap)}},
                                    base::New("http: request body too large")));
  }
  std::string_view body = req.body;
  if (base::TrimSpace(body).empty()) return base::Fail(BadRequest(base::New("EOF")));
  if (!base::ValidUTF8(body)) return base::Fail(BadRequest(base::New("api: the body is not UTF-8")));
  auto j = base::ParseJSON(body);
  if (!j) {
    // Only the first value counts: what follows it is not read.
    const auto* syn = base::As<base::JsonSyntaxError>(j.error());
    // The wording is the parser's own and means that a complete value was followed by something
    // else. If that text changed, trailing data would be refused. The bounds on Byte keep the cut
    // non-empty and within the body.
    if (syn && syn->Byte > 1 && syn->Byte <= body.size() &&
        syn->Message.find("expected end of input") != std::string::npos) {
      // If the shortened text does not parse either, the first error is the one reported.
      if (auto first = base::ParseJSON(body.substr(0, syn->Byte - 1))) return first;
    }
    return base::Fail(BadRequest(j.error()));
  }
  return j;
}

// Ends the body with a newline, so an empty list is sent as "[]" and a line break; tests compare
// those bytes.
Response reply(int status, const base::Json& value) {
  return Response{.status = status, .headers = {{"Content-Type", std::string(kJSONType)}},
                  .body = base::DumpJSON(value) + "\n"};
}

// Sends text that is JSON already, exactly as given, so the caller supplies any final newline.
Response replyText(int status, std::string json) {
  return Response{.status = status, .headers = {{"Content-Type", std::string(kJSONType)}}, .body = std::move(json)};
}

Response noContent() { return Response{.status = 204}; }

Response fail(const base::Error& err) {
  // An error that carries no code becomes an internal one.
  model::Error e = model::Coded(err).value_or(model::Error{.Code = std::string(model::code::kInternal)});
  // Only internal errors are logged, with the full cause, because the caller is sent just the
  // coded form.
  if (e.Code == model::code::kInternal) logx::Warn("api: failed", {logx::Err(err)});
  base::Json body = base::Json::object();
  body["error"] = base::EncodeJSON(e);
  return reply(StatusOf(e.Code), body);
}

// ---- the server

std::shared_ptr<const std::string> Server::Impl::Token() const {
  // The lock covers only the copy of the pointer. The string is const, so a reader can go on using
  // it after SetToken has put another in place.
  std::lock_guard lock(token_mu);
  return token;
}

bool Server::Impl::Authorized(const Request& req) const {
  std::string auth = req.Header("Authorization");
  std::string presented;
  // The prefix is matched by exact case and is 7 characters long. Without it the events path looks
  // at its query and ignores the header, while other paths take the whole header as the token.
  if (auth.size() >= 7 && auth.starts_with("Bearer ")) presented = auth.substr(7);
  else if (req.path == kEventsPath) presented = req.Query().Get("token");
  else presented = auth;
  auto current = Token();
  // An unset or empty token refuses every request instead of matching an empty one.
  if (!current || current->empty()) return false;
  // CRYPTO_memcmp reads the given length from both sides, so unequal lengths must be turned away
  // first. Its running time does not depend on where the bytes differ.
  if (presented.size() != current->size()) return false;
  return CRYPTO_memcmp(presented.data(), current->data(), current->size()) == 0;
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

std::unique_ptr<Server> Server::New(client::Client& c, Options opts) {
  auto impl = std::make_unique<Impl>(c, std::move(opts));
  // opts has been moved from by now, so the token is read from the copy inside impl.
  impl->token = std::make_shared<const std::string>(impl->opts.Token);
  impl->RegisterNode();
  impl->RegisterTasks();
  impl->RegisterSettings();
  impl->RegisterDesktop();
  impl->RegisterEvents();
  impl->RegisterPlugins();
  impl->RegisterCookies();
  impl->RegisterPush();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::SetToken(std::string token) {
  // Built before the lock is taken, so the lock is held only for the swap. A request that already
  // fetched the old token finishes its check against that one.
  auto next = std::make_shared<const std::string>(std::move(token));
  std::lock_guard lock(impl_->token_mu);
  impl_->token = std::move(next);
}

std::vector<std::string> Server::Routes() const { return impl_->mux.Routes(); }

// Returns nullopt when the request may go on, and then leaves in cors the headers the caller must
// add to its answer. The host is checked first, then the origin, then a preflight is answered, and
// the token comes last.
std::optional<Response> Server::Impl::Gate(const Request& req, Headers& cors) const {
  const std::string host = req.Header("Host");
  if (!LocalHost(host))
    return fail(model::Errorf(model::code::kNodeUnauthorized, {}, base::New("api: host " + host)));
  // A request without an Origin header skips this block, so it gets no CORS headers and its
  // OPTIONS is not treated as a preflight.
  if (std::string origin = req.Header("Origin"); !origin.empty()) {
    if (!opts.AllowOrigin || !opts.AllowOrigin(origin))
      return fail(model::Errorf(model::code::kNodeUnauthorized, {}, base::New("api: origin " + origin)));
    cors.emplace_back("Access-Control-Allow-Origin", origin);
    // The allowed origin is echoed back, so the answer differs by origin and caches must be told
    // so.
    cors.emplace_back("Vary", "Origin");
    // Browsers send a preflight without the Authorization header, so it has to be answered before
    // the token check.
    if (req.method == "OPTIONS") {
      cors.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE");
      cors.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type, X-Wend-Client");
      cors.emplace_back("Access-Control-Max-Age", "600");
      return Response{.status = 204, .headers = std::move(cors)};
    }
  }
  if (req.path != kOpenAPIPath && !Authorized(req)) {
    Response resp = fail(model::Errorf(model::code::kNodeUnauthorized));
    // With these headers a page from an allowed origin can read the 401; without them the browser
    // would hide it.
    for (auto& [k, v] : cors) SetHeader(resp.headers, k, v);
    return resp;
  }
  return std::nullopt;
}

// Gives the verdict on method, path and headers without looking at the body. The CORS headers are
// dropped here, as ServeHTTP collects its own.
std::optional<Response> Server::Gate(const Request& head) const {
  Headers cors;
  return impl_->Gate(head, cors);
}

Response Server::ServeHTTP(const Request& req) const {
  Headers cors;
  // The refusal already carries whatever CORS headers it needs, so it is returned as it is and no
  // handler runs.
  if (auto refused = impl_->Gate(req, cors)) return std::move(*refused);
  Response resp = impl_->mux.Serve(req);
  // Added after the handler has run, so error answers and 404s from the route table get them too.
  for (auto& [k, v] : cors) SetHeader(resp.headers, k, v);
  return resp;
}

}  // namespace wendloft::api
