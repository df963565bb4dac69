/*
 * Checks the user's routing rules and gives them their JSON form. A list goes through
 * CheckRouteRules, which runs each rule's own Check before comparing IDs. Both stop at the first
 * problem and return it as an error, and an empty error means success. Nothing here changes a
 * rule.
 */
#include "model/route.h"

#include <set>

#include "base/format.h"
#include "base/json_codec.h"
#include "model/site.h"

namespace wendloft::base {
template <>
struct JsonFields<model::RouteMatch> {
  static constexpr std::string_view kName = "RouteMatch";
  static auto Fields() {
    using T = model::RouteMatch;
    constexpr auto E = Omit::kEmpty;
    return std::tuple(Field("protocols", &T::Protocols, E), Field("domains", &T::Domains, E),
                      Field("min_size", &T::MinSize, E), Field("max_size", &T::MaxSize, E),
                      Field("kinds", &T::Kinds, E));
  }
};
template <>
struct JsonFields<model::RouteRule> {
  static constexpr std::string_view kName = "RouteRule";
  static auto Fields() {
    using T = model::RouteRule;
    // id, match and target are written even when empty, so a rule without conditions still shows
    // "match":{}.
    return std::tuple(Field("id", &T::ID), Field("name", &T::Name, Omit::kEmpty), Field("match", &T::Match),
                      Field("target", &T::Target), Field("off", &T::Off, Omit::kEmpty));
  }
};
template <>
struct JsonFields<model::RouteResult> {
  static constexpr std::string_view kName = "RouteResult";
  static auto Fields() {
    using T = model::RouteResult;
    constexpr auto E = Omit::kEmpty;
    return std::tuple(Field("protocol", &T::Protocol, E), Field("engine", &T::Engine, E), Field("name", &T::Name, E),
                      Field("rule", &T::Rule, E), Field("rule_name", &T::RuleName, E));
  }
};
}  // namespace wendloft::base

namespace wendloft::model {

WL_JSON_DEFINE(RouteMatch)
WL_JSON_DEFINE(RouteRule)
WL_JSON_DEFINE(RouteResult)

namespace {
// The order shows outside: RouteProtocols hands out this array and ProtocolList builds the error
// text from it.
constexpr std::string_view kRouteProtocols[] = {"http", "ftp", "bt", "magnet"};

bool IsRouteProtocol(std::string_view p) {
  for (auto r : kRouteProtocols)
    if (r == p) return true;
  return false;
}

std::string ProtocolList() {
  std::string out;
  for (auto p : kRouteProtocols) out += (out.empty() ? "" : ", ") + std::string(p);
  return out;
}
}  // namespace

// The span points at a constant with static storage, so it stays valid for the whole run.
std::span<const std::string_view> RouteProtocols() { return kRouteProtocols; }

bool RouteMatch::Empty() const {
  return Protocols.empty() && Domains.empty() && MinSize == 0 && MaxSize == 0 && Kinds.empty();
}

// The order of the tests decides which message a rule with several problems gets. Off is not
// consulted, so a rule that is switched off must be valid too.
base::Error RouteRule::Check() const {
  if (ID.empty() || ID.size() > kMaxRouteID) return base::New("model: a routing rule needs an ID of at most 64 bytes");
  if (Name.size() > kMaxRouteName) return base::Errorf("model: the name of routing rule %q is too long", ID);
  if (Target.empty() || Target.size() > kMaxRouteTarget) return base::Errorf("model: routing rule %q has no target", ID);
  if (Match.MinSize < 0 || Match.MaxSize < 0) return base::Errorf("model: routing rule %q has a negative size", ID);
  // A MaxSize of 0 sets no upper limit, hence the first condition: 10 with 0 passes, 10 with 10
  // passes, 10 with 5 fails.
  if (Match.MaxSize > 0 && Match.MaxSize < Match.MinSize)
    return base::Errorf("model: routing rule %q has a smallest size over its largest", ID);
  // Counting first refuses an overlong list before any of its sites is parsed.
  if (Match.Domains.size() > kMaxRouteDomains)
    return base::Errorf("model: routing rule %q names %d sites, want at most %d", ID, Match.Domains.size(),
                        kMaxRouteDomains);
  for (const auto& p : Match.Protocols)
    if (!IsRouteProtocol(p))
      return base::Errorf("model: routing rule %q: %q is not a protocol (%s)", ID, p, ProtocolList());
  // The result of SiteHost is only tested for being empty; the rule keeps the site as the user
  // wrote it.
  for (const auto& d : Match.Domains)
    if (SiteHost(d).empty()) return base::Errorf("model: routing rule %q: %q is not a site", ID, d);
  for (const auto& k : Match.Kinds)
    if (!IsFileKind(k)) return base::Errorf("model: routing rule %q: %q is not a kind of file", ID, k);
  return {};
}

base::Error CheckRouteRules(std::span<const RouteRule> rules) {
  if (rules.size() > kMaxRouteRules)
    return base::Errorf("model: %d routing rules, want at most %d", rules.size(), kMaxRouteRules);
  // The set holds views into the rules' own ID strings, which is sound because the rules outlive
  // it and are not modified here.
  std::set<std::string_view> ids;
  for (const auto& r : rules) {
    if (base::Error e = r.Check()) return e;
    if (!ids.insert(r.ID).second) return base::Errorf("model: two routing rules have the ID %q", r.ID);
  }
  return {};
}

}  // namespace wendloft::model
