/*
 * Edits the download rules of a page and writes them back. Each rule in page.s.Routes has a draft
 * at the same index in page.routes, holding the domains as text, the sizes in MB and the chosen
 * target. An edit changes the rule or its draft, then applyRoutes() merges the drafts into the
 * rules and applies the page. Typing alone skips that step until the field is left. The bool
 * results tell the caller whether something changed, and the two lists must be moved, grown and
 * shrunk together.
 */
#include "gui/settings/routes_pane.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/ascii.h"
#include "base/format.h"
#include "gui/settings/editors.h"
#include "gui/settings/page.h"
#include "i18n/i18n.h"

namespace wendloft::settings {

namespace {

constexpr double kRouteMB = 1'048'576;

std::string joinSites(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// Splits at spaces, commas, semicolons and newlines, dropping empty pieces: "A.com, b.com;;c.com"
// gives a.com, b.com and c.com.
std::vector<std::string> splitSites(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  auto flush = [&] {
    if (!piece.empty()) out.push_back(base::ToLowerASCII(piece));
    piece.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == ',' || c == ';' || c == '\n') {
      flush();
    } else {
      piece += c;
    }
  }
  // The last piece has no separator after it to flush it.
  flush();
  return out;
}

// Fractions of a byte are cut off: 1.5 MB gives 1572864. Casting a double outside the 64-bit range
// is undefined, so the range is tested first, in a form that NaN fails too; NaN then gives -1.
std::int64_t routeBytes(double mb) {
  const double bytes = mb * kRouteMB;
  // Beyond the 64-bit range (or not a number) the node refuses what it is given.
  if (!(bytes > -9.2e18 && bytes < 9.2e18)) return bytes > 0 ? INT64_MAX : -1;
  return static_cast<std::int64_t>(bytes);
}

bool engineLoaded(const Page& page, std::string_view id) {
  return std::ranges::any_of(page.engines, [&](const model::EngineInfo& e) { return e.ID == id; });
}

// Null unless both the rule and its draft exist. The pointer goes stale once applyRoutes()
// replaces the list, so callers finish with it before that.
model::RouteRule* routeAt(Page& page, std::size_t i) {
  return i < page.s.Routes.size() && i < page.routes.size() ? &page.s.Routes[i] : nullptr;
}

// Checking appends the value, unchecking drops every equal entry; false when nothing changes.
bool flipValue(std::vector<std::string>& list, std::string_view value, bool on) {
  const bool has = std::ranges::find(list, value) != list.end();
  if (on == has) return false;
  if (on) {
    list.emplace_back(value);
  } else {
    std::erase(list, std::string(value));
  }
  return true;
}

}  // namespace

// IDs and Texts run in parallel, with the built-in engines at entry 0.
routeChoices routeTargets(const Page& page, std::string_view current) {
  routeChoices out;
  out.IDs.emplace_back(kBuiltinTarget);
  out.Texts.push_back(i18n::T("settings.routes.builtin"));
  for (const model::EngineInfo& e : page.engines) {
    out.IDs.push_back(e.ID);
    out.Texts.push_back(e.Name);
  }
  // A target whose engine is not loaded is added at the end, so the rule keeps it until another is
  // chosen. With two engines loaded, it becomes entry 3.
  if (!current.empty() && std::ranges::find(out.IDs, current) == out.IDs.end()) {
    out.IDs.emplace_back(current);
    out.Texts.push_back(i18n::T("settings.routes.missing", {{"Engine", std::string(current)}}));
  }
  return out;
}

routeDraft draftOfRule(const Page& page, const model::RouteRule& rule) {
  routeDraft d{.domains = joinSites(rule.Match.Domains),
               .minMB = static_cast<double>(rule.Match.MinSize) / kRouteMB,
               .maxMB = static_cast<double>(rule.Match.MaxSize) / kRouteMB};
  const routeChoices choices = routeTargets(page, rule.Target);
  // Any other target is in the list by now, so this fails just for an empty one, which then shows
  // as the built-in engines.
  const bool offered = std::ranges::find(choices.IDs, rule.Target) != choices.IDs.end();
  d.target = offered ? rule.Target : choices.IDs.front();
  return d;
}

void draftRoutes(Page& page) {
  // Rebuilding throws away unsaved domain text and any pending focus for a new rule.
  page.routes.clear();
  page.routeAdded = false;
  for (const model::RouteRule& r : page.s.Routes) page.routes.push_back(draftOfRule(page, r));
}

void loadRoutes(Page& page) {
  page.engines = page.Client ? page.Client->Engines() : std::vector<model::EngineInfo>{};
  draftRoutes(page);
}

// Returns the rules with their drafts merged in and leaves the page itself unchanged.
std::vector<model::RouteRule> routeRules(const Page& page) {
  std::vector<model::RouteRule> out;
  const std::size_t n = std::min(page.s.Routes.size(), page.routes.size());
  for (std::size_t i = 0; i < n; ++i) {
    model::RouteRule r = page.s.Routes[i];
    const routeDraft& d = page.routes[i];
    r.Match.Domains = splitSites(d.domains);
    r.Match.MinSize = routeBytes(d.minMB);
    r.Match.MaxSize = routeBytes(d.maxMB);
    const routeChoices choices = routeTargets(page, r.Target);
    // A drafted target that is no longer offered is ignored, and the rule keeps its own.
    if (std::ranges::find(choices.IDs, d.target) != choices.IDs.end()) r.Target = d.target;
    out.push_back(std::move(r));
  }
  return out;
}

// Merges every draft, not just the edited one, so domains half typed in another row are written
// too.
void applyRoutes(Page& page) {
  page.s.Routes = routeRules(page);
  page.apply();
}

std::string newRouteID(const std::vector<model::RouteRule>& rules) {
  // Rules r2 and r3 left after r1 was removed suggest "r3" again; as that is taken, the new one
  // becomes "r3x".
  std::string id = base::Sprintf("r%d", rules.size() + 1);
  while (std::ranges::any_of(rules, [&](const model::RouteRule& r) { return r.ID == id; })) id += 'x';
  return id;
}

bool moveRoute(Page& page, std::size_t i, int d) {
  const std::size_t n = std::min(page.s.Routes.size(), page.routes.size());
  if (d != -1 && d != 1) return false;
  // Testing i against n first also stops the largest size_t, for which i + 1 would wrap to 0.
  if (i >= n || (d < 0 && i == 0) || (d > 0 && i + 1 >= n)) return false;
  const std::size_t j = d < 0 ? i - 1 : i + 1;
  std::swap(page.s.Routes[i], page.s.Routes[j]);
  std::swap(page.routes[i], page.routes[j]);
  applyRoutes(page);
  return true;
}

bool addRoute(Page& page) {
  if (page.s.Routes.size() >= model::kMaxRouteRules) return false;
  model::RouteRule r{.ID = newRouteID(page.s.Routes),
                     .Target = page.engines.empty() ? std::string(kBuiltinTarget) : page.engines.front().ID};
  // Evens out the two lists first, so that the new draft lands at the index of the new rule.
  page.routes.resize(page.s.Routes.size());
  // The draft is made before the rule is moved from on the next line.
  page.routes.push_back(draftOfRule(page, r));
  page.s.Routes.push_back(std::move(r));
  page.routeAdded = true;
  applyRoutes(page);
  return true;
}

bool removeRoute(Page& page, std::size_t i) {
  if (!routeAt(page, i)) return false;
  page.s.Routes.erase(page.s.Routes.begin() + static_cast<std::ptrdiff_t>(i));
  page.routes.erase(page.routes.begin() + static_cast<std::ptrdiff_t>(i));
  applyRoutes(page);
  return true;
}

bool typeRouteName(Page& page, std::size_t i, std::string text) {
  model::RouteRule* r = routeAt(page, i);
  if (!r) return false;
  // The name goes straight into the rule, as it needs no parsing, but is not applied yet.
  r->Name = std::move(text);
  return true;
}

bool typeRouteDomains(Page& page, std::size_t i, std::string text) {
  if (!routeAt(page, i)) return false;
  // Kept as typed; splitting it on each key would remove the separators while the user is still
  // typing.
  page.routes[i].domains = std::move(text);
  return true;
}

bool routeNameFocus(Page& page, std::size_t i, bool focused, bool submitted) {
  // Writes once left() reports that the edit has ended. Name and domains each have their own flag,
  // so one field does not end the other's edit.
  if (!routeAt(page, i) || !left(submitted, focused, page.routes[i].nameEditing)) return false;
  applyRoutes(page);
  return true;
}

bool routeDomainsFocus(Page& page, std::size_t i, bool focused, bool submitted) {
  if (!routeAt(page, i) || !left(submitted, focused, page.routes[i].editing)) return false;
  applyRoutes(page);
  return true;
}

bool setRouteOn(Page& page, std::size_t i, bool on) {
  model::RouteRule* r = routeAt(page, i);
  if (!r || r->Off == !on) return false;
  r->Off = !on;
  applyRoutes(page);
  return true;
}

bool setRouteProtocol(Page& page, std::size_t i, std::string_view protocol, bool on) {
  model::RouteRule* r = routeAt(page, i);
  if (!r || !flipValue(r->Match.Protocols, protocol, on)) return false;
  applyRoutes(page);
  return true;
}

bool setRouteKind(Page& page, std::size_t i, std::string_view kind, bool on) {
  model::RouteRule* r = routeAt(page, i);
  if (!r || !flipValue(r->Match.Kinds, kind, on)) return false;
  applyRoutes(page);
  return true;
}

bool setRouteSize(Page& page, std::size_t i, bool max, double mb) {
  if (!routeAt(page, i)) return false;
  (max ? page.routes[i].maxMB : page.routes[i].minMB) = mb;
  applyRoutes(page);
  return true;
}

bool setRouteTarget(Page& page, std::size_t i, std::size_t entry) {
  model::RouteRule* r = routeAt(page, i);
  if (!r) return false;
  // Built from the same stored target as the row's list, so an entry means the same choice in
  // both.
  const routeChoices choices = routeTargets(page, r->Target);
  if (entry >= choices.IDs.size()) return false;
  page.routes[i].target = choices.IDs[entry];
  applyRoutes(page);
  return true;
}

bool routeSkipped(const Page& page, std::size_t i) {
  if (i >= page.s.Routes.size()) return false;
  // An empty target shows as the built-in engines and is stored so at the next write.
  const std::string& t = page.s.Routes[i].Target;
  return !t.empty() && t != kBuiltinTarget && !engineLoaded(page, t);
}

bool takeRouteFocus(Page& page, std::size_t i) {
  // True once, and just for the last rule, which is where addRoute() puts a new one.
  if (!page.routeAdded || page.routes.empty() || i != page.routes.size() - 1) return false;
  page.routeAdded = false;
  return true;
}

}  // namespace wendloft::settings
