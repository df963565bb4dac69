// The cookie scope and the hand-outs through the gate.
#include "core/plugins/cookies.h"

#include <algorithm>

namespace wendloft::plugins {

namespace {
// Private to this file, so scopes are stored and read only through withScope and scopeOf.
const base::ContextKey<cookieScope> kScopeKey;
}  // namespace

base::Context withScope(const base::Context& ctx, std::string_view plugin, std::string_view task,
                        const std::vector<model::Cookie>& taskCookies, const model::ExtensionPermissions& granted,
                        std::function<std::vector<manifest::Address>()> addrs) {
  cookieScope s;
  s.plugin = plugin;
  s.granted = granted.Cookies;
  s.task = task;
  // Without task cookies no source is added, so the request to the gate carries an empty list.
  if (!taskCookies.empty()) s.sources.push_back(std::make_shared<cookiegrant::TaskSource>(taskCookies));
  s.addrs = std::move(addrs);
  return base::WithValue(ctx, kScopeKey, std::move(s));
}

const cookieScope* scopeOf(const base::Context& ctx) { return ctx.Value(kScopeKey); }

std::vector<model::Cookie> hand(const cookiegrant::Gate& gate, const base::Context& ctx, const base::URL* url,
                                std::string_view purpose) {
  const cookieScope* s = scopeOf(ctx);
  // Outside a plugin call there is no scope, so nothing is handed out and the gate is not asked.
  if (!s || !url) return {};
  return gate.Cookies(cookiegrant::Request{s->plugin, s->granted, *url, std::string(purpose), s->task, s->sources});
}

std::string cookieHeader(const cookiegrant::Gate& gate, const base::Context& ctx, const base::URL& url) {
  const auto cookies = hand(gate, ctx, &url, cookiegrant::kFetch);
  if (cookies.empty()) return {};
  return model::CookieHeader(url.String(), cookies);
}

std::vector<model::Cookie> execCookies(const cookiegrant::Gate& gate, const base::Context& ctx, std::string_view url) {
  auto u = base::ParseURL(url);
  if (!u || u->Hostname().empty()) return {};
  return hand(gate, ctx, &*u, cookiegrant::kExec);
}

base::Result<std::string> signedRenderer::Render(const base::Context& ctx, std::string_view url) {
  // A URL that does not parse, a missing gate and an empty hand-out all end in the plain Render
  // below, so the page is still rendered, just without cookies.
  if (auto u = base::ParseURL(url); u && gate_) {
    auto cookies = hand(*gate_, ctx, &*u, cookiegrant::kRender);
    if (!cookies.empty()) return cr_->RenderCookies(ctx, url, cookies);
  }
  return cr_->Render(ctx, url);
}

std::vector<std::string> revokedCookies(const cookiegrant::Grants& grants, std::string_view plugin,
                                        const std::vector<std::string>& domains) {
  std::vector<std::string> wanted;
  for (const std::string& d : domains) wanted.push_back(manifest::NormHost(d));
  std::vector<std::string> out;
  // Walks the revoked domains and not the wanted list, so the result keeps their order and a
  // domain listed twice in the argument appears once.
  for (std::string& d : grants.Revoked(plugin)) {
    if (std::find(wanted.begin(), wanted.end(), d) != wanted.end()) out.push_back(std::move(d));
  }
  return out;
}

base::Error recordCookieImport(cookiegrant::Audit& audit, std::string_view browser, std::string_view domain) {
  // The time is left empty for Record to fill in. Normalising the domain lets "Site.Test" and
  // "site.test" count as the same use.
  cookiegrant::Use use{{}, "", manifest::NormHost(domain), std::string(cookiegrant::kImport),
                       "import:" + std::string(browser), ""};
  return audit.Record(std::move(use)).second;
}

}  // namespace wendloft::plugins
