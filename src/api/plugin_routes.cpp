// The plugin, download-method, cookie and push routes.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "api/internal.h"
#include "api/plugin_bodies.h"
#include "base/ascii.h"
#include "base/json_codec.h"
#include "base/utf8.h"
#include "base/url.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/site.h"

namespace wendloft::api {

namespace {

// BodyLimit and the route table both use these names, so a path and its body cap change together.
// A route registered under another path would fall back to the general cap.
constexpr std::string_view kPackagePath = "/v1/extensions";
constexpr std::string_view kPreviewPath = "/v1/extensions/preview";
constexpr std::string_view kImportPath = "/v1/actions/import-cookies";

// Works in two steps: ParseBody applies the cap and brings its own error, then a mismatch with T's
// fields becomes a bad request. An empty Error means out was filled.
template <class T>
base::Error DecodeWithin(const Request& req, T& out, std::size_t cap = kMaxJSONBody) {
  auto j = ParseBody(req, cap);
  if (!j) return j.error();
  if (auto err = base::DecodeJSON(*j, out)) return BadRequest(err);
  return {};
}

base::Error Unauthorized(std::string_view cause) {
  return model::Errorf(model::code::kNodeUnauthorized, {}, base::New(std::string(cause)));
}

// Whether the peer address (no port) is a loopback one; an IPv4-mapped IPv6
// address counts as the IPv4 address.
bool LoopbackPeer(std::string_view remote) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string s(remote);
  std::array<unsigned char, 16> b{};
  if (::inet_pton(AF_INET, s.c_str(), b.data()) == 1) return b[0] == 127;
  if (::inet_pton(AF_INET6, s.c_str(), b.data()) != 1) return false;
  static constexpr std::array<unsigned char, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (b == kLoopback6) return true;
  for (int i = 0; i < 10; ++i)
    if (b[i] != 0) return false;
  return b[10] == 0xff && b[11] == 0xff && b[12] == 127;
}

// Wraps a route so that a request with an Origin (a web page, or the browser
// extension) is refused before the route does anything.
RouteFunc NoWeb(RouteFunc fn) {
  return [fn = std::move(fn)](const Request& req, const PathParams& p) {
    if (!req.Header("Origin").empty()) return fail(Unauthorized("api: plugins are not managed from the web"));
    return fn(req, p);
  };
}

// Builds the error body by hand because this answer needs status 413; the same code passed through
// fail, as for an empty package, is answered with 422.
Response BadPackage(std::string_view detail) {
  model::Error e{.Code = std::string(model::code::kExtBadPackage), .Params = {{"Detail", std::string(detail)}}};
  base::Json body = base::Json::object();
  body["error"] = base::EncodeJSON(e);
  return reply(413, body);
}

// The cookie-audit limit of the query: 0 (the node's default) when absent.
base::Result<int> LimitOf(const Request& req) {
  std::string v = req.Query().Get("limit");
  if (v.empty()) return 0;
  std::int64_t n = 0;
  // from_chars skips no spaces and takes no plus sign, and end has to reach the last character, so
  // "1.5" stops at the dot and is refused.
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Digits that overflow 64 bits are still a number, only a large one, and get the cap like 50000
  // does. from_chars has then consumed them all, so end still tells "999...9" from "999...9x". A
  // negative overflow falls through to the refusal.
  if (ec == std::errc::result_out_of_range && end == v.data() + v.size() && v.front() != '-')
    return kMaxCookieUses;
  if (ec != std::errc() || end != v.data() + v.size() || n < 0)
    return base::Fail(BadRequest(base::New("api: limit")));
  // The minimum is taken in 64 bits before the cast, so a value too wide for int cannot wrap.
  return static_cast<int>(std::min<std::int64_t>(n, kMaxCookieUses));
}

template <class T>
Response ReplyList(const base::Result<std::vector<T>>& r) {
  if (!r) return fail(r.error());
  return reply(200, base::EncodeJSON(*r));
}

}  // namespace

// Matches method and exact path, so a GET on the package path keeps the general limit. The
// listener takes this function as its body_limit, which lets a big upload be read at all.
std::size_t BodyLimit(std::string_view method, std::string_view path) {
  if (method == "POST" && (path == kPackagePath || path == kPreviewPath)) return kMaxPackageBody;
  if (method == "POST" && path == kImportPath) return kMaxCookieImportBody;
  return kMaxRequestBody;
}

bool JSONMediaType(std::string_view content_type) {
  // Without a semicolon find gives npos and substr keeps the whole value. A value such as ";;;"
  // leaves an empty type, which is not JSON.
  std::string_view t = content_type.substr(0, content_type.find(';'));
  return base::EqualFoldASCII(base::TrimSpace(t), "application/json");
}

// Has three outcomes: failure set, source set, or neither, which means that the package is
// req.body itself. Callers must test failure first, since a failed read also has no source and
// would pass for bytes.
PackageBody ReadPackageOrSource(const Request& req) {
  PackageBody out;
  if (JSONMediaType(req.Header("Content-Type"))) {
    model::ExtensionSource src;
    if (auto err = DecodeWithin(req, src)) {
      out.failure = fail(err);
      return out;
    }
    // The two are equal when both are missing or both are given, so this one test refuses {} as
    // well as an id together with a url.
    if (src.ID.empty() == src.URL.empty()) {
      out.failure = fail(BadRequest(base::New("api: a source is an id or a url")));
      return out;
    }
    out.source = std::move(src);
    return out;
  }
  // Tested before the empty case, so a body flagged as too large is never reported as empty,
  // however much of it was kept.
  if (req.body_too_large || req.body.size() > kMaxPackageBody) {
    out.failure = BadPackage("too large");
    return out;
  }
  if (req.body.empty()) {
    out.failure = fail(model::Errorf(model::code::kExtBadPackage, {{"Detail", "empty"}}));
    return out;
  }
  return out;
}

base::Result<model::ExtensionPermissions> DecodeGranted(std::string_view value) {
  model::ExtensionPermissions granted;
  if (value.empty()) return granted;
  // The length is checked before parsing, which bounds the work spent on a query value.
  if (value.size() > kMaxGranted) return base::Fail(BadRequest(base::New("api: granted")));
  auto j = base::ParseJSON(value);
  // The order matters: *j may be read only once parsing succeeded, and a value like [1] is turned
  // away before decoding.
  if (!j || !j->is_object() || base::DecodeJSON(*j, granted))
    return base::Fail(BadRequest(base::New("api: granted")));
  return granted;
}

base::Error CheckImport(const model::CookieImport& imp) {
  // Sizes come first, so an oversized domain is a plain bad request and is not copied into the
  // error's parameters.
  if (imp.Cookies.size() > kMaxImportCookies || imp.Browser.size() > kMaxImportBrowser ||
      imp.Domain.size() > kMaxImportDomain)
    return BadRequest(base::New("api: import too large"));
  auto reg = model::Registrable(imp.Domain);
  std::string site = model::SiteHost(imp.Domain);
  if (!reg || site.empty() || *reg != site)
    return model::Errorf(model::code::kCookiesImportBadDomain, {{"Domain", imp.Domain}});
  return {};
}

void Server::Impl::RegisterPlugins() {
  // This list is left without NoWeb, so the browser extension can read it.
  mux.Handle("GET", "/v1/extensions",
             [this](const Request&, const PathParams&) { return reply(200, base::EncodeJSON(c.Extensions())); });
  // Builds the handler for both catalogue routes; check is captured by value and decides what is
  // asked of the node.
  auto catalog = [this](bool check) {
    return NoWeb([this, check](const Request& req, const PathParams&) {
      auto cat = c.Catalog(req.ctx, check);
      if (!cat) return fail(cat.error());
      // An unset list becomes an empty one, so clients find "entries" as [] even when the
      // catalogue carries just an error.
      if (!cat->Entries) cat->Entries.emplace();
      return reply(200, base::EncodeJSON(*cat));
    });
  };
  mux.Handle("GET", "/v1/catalog", catalog(false));
  mux.Handle("POST", "/v1/catalog/check", catalog(true));
  mux.Handle("POST", std::string(kPreviewPath), NoWeb([this](const Request& req, const PathParams&) {
               PackageBody b = ReadPackageOrSource(req);
               if (b.failure) return *b.failure;
               auto r = b.source ? c.PreviewExtensionFrom(req.ctx, *b.source) : c.PreviewExtension(req.ctx, req.body);
               if (!r) return fail(r.error());
               return reply(200, base::EncodeJSON(*r));
             }));
  mux.Handle("POST", std::string(kPackagePath), NoWeb([this](const Request& req, const PathParams&) {
               // The grant is read before the body, so a malformed grant is refused without
               // looking at the package.
               auto granted = DecodeGranted(req.Query().Get("granted"));
               if (!granted) return fail(granted.error());
               PackageBody b = ReadPackageOrSource(req);
               if (b.failure) return *b.failure;
               auto r = b.source ? c.InstallExtensionFrom(req.ctx, *b.source, *granted)
                                 : c.InstallExtension(req.ctx, req.body, *granted);
               if (!r) return fail(r.error());
               return reply(201, base::EncodeJSON(*r));
             }));
  mux.Handle("POST", "/v1/extensions/dev", NoWeb([this](const Request& req, const PathParams&) {
               // Both conditions must hold: a local caller without the command line's header is
               // refused, and so is that header from another machine.
               if (req.Header("X-Wend-Client") != model::kOriginCLI || !LoopbackPeer(req.remote))
                 return fail(Unauthorized("api: development plugins are loaded from the command line of this machine"));
               model::DevRequest dev;
               if (auto err = DecodeWithin(req, dev)) return fail(err);
               auto r = c.LoadDevExtension(req.ctx, dev);
               if (!r) return fail(r.error());
               return reply(200, base::EncodeJSON(*r));
             }));
  mux.Handle("GET", "/v1/extensions/{id}/debug", NoWeb([this](const Request& req, const PathParams& p) {
               return ReplyList(c.ExtensionDebug(req.ctx, p.at("id")));
             }));
  mux.Handle("PATCH", "/v1/extensions/{id}", NoWeb([this](const Request& req, const PathParams& p) {
               const std::string& id = p.at("id");
               ExtensionPatch b;
               if (auto err = DecodeWithin(req, b)) return fail(err);
               // A null member decodes as unset, so {"enabled":null} is refused just like {}.
               if (!b.Enabled && !b.Settings) return fail(BadRequest(base::New("api: nothing to change")));
               // Settings go first, so refused values leave the switch untouched. An empty map
               // still counts as given and is passed on.
               if (b.Settings)
                 if (auto err = c.SetExtensionSettings(id, *b.Settings)) return fail(err);
               if (b.Enabled)
                 if (auto err = c.SetExtensionEnabled(id, *b.Enabled)) return fail(err);
               // The setters return only an error, so the changed plugin is looked up in a fresh
               // list; one that has gone by then is answered as not found.
               for (const auto& e : c.Extensions())
                 if (e.ID == id) return reply(200, base::EncodeJSON(e));
               return fail(model::Errorf(model::code::kExtNotFound, {{"ID", id}}));
             }));
  // The shared ending of routes whose call returns the changed plugin. Handlers capture it by
  // value because this local is gone once registration returns.
  auto after = [](const base::Result<model::Extension>& r) {
    if (!r) return fail(r.error());
    return reply(200, base::EncodeJSON(*r));
  };
  mux.Handle("POST", "/v1/extensions/{id}/rollback", NoWeb([this, after](const Request&, const PathParams& p) {
               return after(c.RollbackExtension(p.at("id")));
             }));
  mux.Handle("DELETE", "/v1/extensions/{id}/cookies/{domain}",
             NoWeb([this, after](const Request&, const PathParams& p) {
               return after(c.RevokeExtensionCookies(p.at("id"), p.at("domain")));
             }));
  mux.Handle("PUT", "/v1/extensions/{id}/cookies/{domain}", NoWeb([this, after](const Request&, const PathParams& p) {
               return after(c.AllowExtensionCookies(p.at("id"), p.at("domain")));
             }));
  mux.Handle("GET", "/v1/extensions/{id}/cookie-uses", NoWeb([this](const Request& req, const PathParams& p) {
               auto limit = LimitOf(req);
               if (!limit) return fail(limit.error());
               return ReplyList(c.ExtensionCookieUses(p.at("id"), *limit));
             }));
  mux.Handle("DELETE", "/v1/extensions/{id}", NoWeb([this](const Request&, const PathParams& p) {
               if (auto err = c.UninstallExtension(p.at("id"))) return fail(err);
               return noContent();
             }));
  mux.Handle("GET", "/v1/handlers",
             [this](const Request&, const PathParams&) { return reply(200, base::EncodeJSON(c.Handlers())); });
  // The pattern takes the rest of the path, because method IDs such as builtin/direct contain a
  // slash.
  mux.Handle("PATCH", "/v1/handlers/{id...}", NoWeb([this](const Request& req, const PathParams& p) {
               const std::string& id = p.at("id");
               HandlerPatch b;
               if (auto err = DecodeWithin(req, b)) return fail(err);
               if (!b.Enabled) return fail(BadRequest(base::New("api: enabled")));
               if (auto err = c.SetHandlerEnabled(id, *b.Enabled)) return fail(err);
               for (const auto& h : c.Handlers())
                 if (h.Handler.ID == id) return reply(200, base::EncodeJSON(h));
               // The switch itself succeeded, so a method that is no longer listed gives an empty
               // success and not an error.
               return noContent();
             }));
}

void Server::Impl::RegisterCookies() {
  mux.Handle("GET", "/v1/cookies/grants",
             NoWeb([this](const Request&, const PathParams&) { return ReplyList(c.CookieGrants()); }));
  mux.Handle("GET", "/v1/cookies/uses", NoWeb([this](const Request& req, const PathParams&) {
               auto limit = LimitOf(req);
               if (!limit) return fail(limit.error());
               return ReplyList(c.CookieUses(*limit));
             }));
  mux.Handle("GET", "/v1/cookies/sites", [](const Request& req, const PathParams&) {
    base::Values q = req.Query();
    auto it = q.find("host");
    base::Json out = base::Json::object();
    if (it == q.end()) return reply(200, out);
    // Counts hosts as sent, repeats included, before any lookup is made.
    if (it->second.size() > kMaxSiteHosts) return fail(BadRequest(base::New("api: too many hosts")));
    // Keys are the hosts exactly as sent, so the caller can match them; "" marks a host without a
    // registrable domain, and repeats fall onto one key.
    for (const auto& host : it->second) out[host] = model::Registrable(host).value_or("");
    return reply(200, out);
  });
  mux.Handle("POST", std::string(kImportPath), [this](const Request& req, const PathParams&) {
    // The reverse of NoWeb: here a request without an Origin is the one refused.
    if (req.Header("Origin").empty())
      return fail(Unauthorized("api: sign-in state is imported by the browser extension"));
    if (!opts.Desktop) return fail(model::Errorf(model::code::kNodeNoDesktop));
    model::CookieImport imp;
    if (auto err = DecodeWithin(req, imp, kMaxCookieImportBody)) return fail(err);
    if (auto err = CheckImport(imp)) return fail(err);
    // fetch_add returns the count before this request, so values 0 to kMaxWaitingImports - 1 go
    // on. Counting before testing keeps two requests from both taking the last place; a refused
    // one must take its own count back.
    if (importsWaiting.fetch_add(1) >= kMaxWaitingImports) {
      importsWaiting.fetch_sub(1);
      return fail(model::Errorf(model::code::kCookiesImportBusy));
    }
    // Waiting for the user, its connection does not keep others out.
    if (req.park) req.park();
    auto r = opts.Desktop->ImportCookies(req.ctx, imp);
    // Given back before the result is examined, so a failed import frees its place too.
    importsWaiting.fetch_sub(1);
    if (!r) return fail(r.error());
    return reply(200, base::EncodeJSON(*r));
  });
}

void Server::Impl::RegisterPush() {
  mux.Handle("GET", "/v1/push/channels",
             NoWeb([this](const Request&, const PathParams&) { return reply(200, base::EncodeJSON(c.PushChannels())); }));
  mux.Handle("PUT", "/v1/push/channels", NoWeb([this](const Request& req, const PathParams&) {
               std::vector<model::PushChannel> list;
               if (auto err = DecodeWithin(req, list)) return fail(err);
               if (auto err = c.SetPushChannels(list)) return fail(err);
               // Answers with the list read back from the node, not with the request's, so the
               // client sees channels as the node presents them.
               return reply(200, base::EncodeJSON(c.PushChannels()));
             }));
  mux.Handle("POST", "/v1/push/test", NoWeb([this](const Request& req, const PathParams&) {
               model::PushChannel ch;
               if (auto err = DecodeWithin(req, ch)) return fail(err);
               if (auto err = c.TestPushChannel(req.ctx, ch)) return fail(err);
               return noContent();
             }));
}

}  // namespace wendloft::api
