/*
 * Chooses the engine for each resource. A caller may name an engine, which is then used or refused
 * outright; with no name, the rules decide, and the built-in engine is the fallback. routeAll
 * applies that choice to a batch in place, while routePreview goes straight to the rules and so
 * has no error to report. The free functions work only from their arguments; the Core methods at
 * the end feed them the rules from liveSettings() and the engines from ext_.
 */
#include "core/routing.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/url.h"
#include "base/utf8.h"
#include "core/node.h"
#include "core/route/route.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::core {
namespace {

// The listed plugin engine with exactly this ID, when it takes the protocol.
const model::EngineInfo* engineTaking(std::span<const model::EngineInfo> engines, std::string_view id,
                                      std::string_view protocol) {
  if (protocol.empty()) return nullptr;
  for (const auto& e : engines) {
    if (e.ID != id) continue;
    // A match on ID alone is not enough. The returned pointer points into engines, so it lasts
    // only as long as the caller's list.
    if (std::find(e.Accepts.begin(), e.Accepts.end(), protocol) != e.Accepts.end()) return &e;
  }
  return nullptr;
}

// The decision of the rules; the built-in engine when none decides.
Routed byRules(std::span<const model::RouteRule> rules, std::span<const model::EngineInfo> engines,
               const route::Subject& s) {
  // Lets the rule search pass over a target that is not listed or does not take this protocol.
  auto available = [&](std::string_view target) { return engineTaking(engines, target, s.Protocol) != nullptr; };
  auto d = route::Decide(rules, available, s);
  if (!d) return Routed{};
  // Engine stays empty but Rule is set, which tells a rule that chose the built-in engine from no
  // rule at all.
  if (d->Rule->Target == route::kBuiltin) return Routed{.Rule = d->Rule->ID};
  return Routed{.Engine = d->Rule->Target, .Rule = d->Rule->ID};
}

}  // namespace

base::Result<Routed> routeOne(std::span<const model::RouteRule> rules, std::span<const model::EngineInfo> engines,
                              std::string_view asked, const model::Resource& r) {
  const route::Subject s = route::SubjectOf(r);
  // Tested before any look at the protocol, so asking for the built-in engine succeeds even for a
  // stream.
  if (asked == route::kBuiltin) return Routed{};
  if (!asked.empty()) {
    if (!engineTaking(engines, asked, s.Protocol)) {
      return base::Fail(model::Errorf(model::code::kEngineUnavailable, {{"Protocol", std::string(asked)}}));
    }
    return Routed{.Engine = std::string(asked)};
  }
  return byRules(rules, engines, s);
}

base::Error routeAll(std::span<const model::RouteRule> rules, const EngineList& engines,
                     std::vector<model::Resource>& resources, std::string_view asked) {
  const bool routing = !rules.empty() || !asked.empty();
  std::vector<model::EngineInfo> list;
  // With no engine source the list stays empty, and asking for a plugin engine then fails.
  if (routing && engines) list = engines();
  for (auto& r : resources) {
    // Cleared even when nothing routes, so that an earlier decision does not linger.
    r.Engine.clear();
    r.Route.clear();
    r.Remote.clear();
    if (!routing) continue;
    auto got = routeOne(rules, list, asked, r);
    // Resources before this one keep their new engine, this one stays cleared, and later ones are
    // untouched.
    if (!got) return got.error();
    r.Engine = std::move(got->Engine);
    r.Route = std::move(got->Rule);
  }
  return {};
}

model::Resource resourceOfInput(std::string_view input) {
  const std::string_view text = base::TrimSpace(input);
  // Used for matching only; the returned URL keeps the case of the input.
  const std::string lower = base::ToLowerASCII(text);
  std::string_view protocol;
  // Both tests come before URL parsing, so a local path to a .torrent file counts too. Only the
  // text before the first question mark must end in .torrent: "a.TORRENT?x=1" matches,
  // "get?f=a.torrent" goes on to its scheme.
  if (lower.starts_with("magnet:?")) {
    protocol = model::kProtocolMagnet;
  } else if (std::string_view(lower).substr(0, lower.find('?')).ends_with(".torrent")) {
    protocol = model::kProtocolBT;
  } else {
    auto u = base::ParseURL(text);
    if (!u) return {};
    if (u->Scheme == "http" || u->Scheme == "https") {
      protocol = model::kProtocolHTTP;
    } else if (u->Scheme == "ftp" || u->Scheme == "ftps" || u->Scheme == "sftp") {
      protocol = model::kProtocolFTP;
    } else {
      return {};
    }
  }
  return model::Resource{.URL = std::string(text), .Protocol = std::string(protocol)};
}

model::RouteResult routePreview(std::span<const model::RouteRule> rules, const EngineList& engines,
                                std::string_view input, const model::Resource* resource) {
  const model::Resource r = resource ? *resource : resourceOfInput(input);
  const route::Subject s = route::SubjectOf(r);
  if (s.Protocol.empty()) return {};
  model::RouteResult out{.Protocol = s.Protocol};
  const std::vector<model::EngineInfo> list = engines ? engines() : std::vector<model::EngineInfo>{};
  Routed got = byRules(rules, list, s);
  out.Engine = std::move(got.Engine);
  out.Rule = std::move(got.Rule);
  for (const auto& e : list) {
    // The built-in engine has an empty ID here and gets no name.
    if (!out.Engine.empty() && e.ID == out.Engine) {
      out.Name = e.Name;
      break;
    }
  }
  for (const auto& rule : rules) {
    if (!out.Rule.empty() && rule.ID == out.Rule) {
      out.RuleName = route::Describe(rule);
      break;
    }
  }
  return out;
}

base::Error Core::route(std::vector<model::Resource>& resources, std::string_view engine) {
  // Must outlive the call below, which only views s.Routes.
  const config::Settings s = liveSettings();
  return routeAll(s.Routes, [this] { return ext_->Engines(); }, resources, engine);
}

model::RouteResult Core::RoutePreview(std::string_view input, const std::optional<model::Resource>& resource) {
  const config::Settings s = liveSettings();
  return routePreview(s.Routes, [this] { return ext_->Engines(); }, input, resource ? &*resource : nullptr);
}

std::vector<model::EngineInfo> Core::Engines() { return ext_->Engines(); }

}  // namespace wendloft::core
