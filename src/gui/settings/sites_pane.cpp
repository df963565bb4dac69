/*
 * Turns the page's auth state into plain rows and texts, and changes that state on the pane's
 * actions. Site reads and clears run in two stages: a closure given to Page::later makes the slow
 * call, and the Step it returns writes the result on the UI thread. Grants and uses are loaded
 * directly instead, and loaded again after a grant change. The drawing functions build their
 * answers afresh from the state. A successful clear ends by asking for a new site read, so the
 * toast comes before the new count.
 */
#include "gui/settings/sites_pane.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <set>
#include <utility>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"
#include "gui/present/present.h"
#include "gui/settings/page.h"
#include "i18n/i18n.h"

namespace wendloft::settings {

namespace {

std::int64_t count(std::size_t n) { return static_cast<std::int64_t>(n); }

bool withSites(const Page& page) { return page.Identity != nullptr && page.Sites != nullptr; }

// Never returns null: the map and the identity's entry are made on demand, so flipAll, or the read
// after a clear, works before enterSites has run.
std::shared_ptr<profileSites> entry(Page& page, const std::string& id) {
  auto& by = page.auth.by;
  if (!by) by = std::make_shared<std::map<std::string, std::shared_ptr<profileSites>>>();
  auto& ps = (*by)[id];
  if (!ps) ps = std::make_shared<profileSites>();
  return ps;
}

}  // namespace

void enterSites(Page& page) {
  sitesState& s = page.auth;
  if (!s.by) s.by = std::make_shared<std::map<std::string, std::shared_ptr<profileSites>>>();
  s.names.clear();
  if (page.Client) {
    for (const model::Extension& e : page.Client->Extensions()) s.names[e.ID] = e.Name;
  }
  loadGrants(page);
  if (!withSites(page)) return;
  for (const Identity& i : page.Identity->Options()) loadSites(page, i.ID);
}

void loadGrants(Page& page) {
  sitesState& s = page.auth;
  // Both lists are emptied before the calls, so without a client, or when a call fails, no rows of
  // an earlier load remain. One failing call does not stop the other list from loading.
  s.grants.clear();
  s.uses.clear();
  if (!page.Client) return;
  if (auto g = page.Client->CookieGrants()) s.grants = std::move(*g);
  if (auto u = page.Client->CookieUses(kUsesLoaded)) s.uses = std::move(*u);
}

void loadSites(Page& page, const std::string& id) {
  if (!page.Sites) return;
  std::shared_ptr<profileSites> ps = entry(page, id);
  // One read per identity at a time. The flag is raised before the work is handed over and lowered
  // by the follow-up, so a second call in between starts nothing.
  if (ps->loading) return;
  ps->loading = true;
  // The work holds its own references to the provider and the entry, and only the returned step
  // writes the entry. If page.auth is replaced meanwhile, the result lands in the old entry and
  // not in the new state.
  page.later([sites = page.Sites, id, ps]() -> Step {
    auto got = sites->SitesOf(id);
    return [ps, got = std::move(got)] {
      ps->loading = false;
      ps->loaded = true;
      // A failed read drops the sites shown before and still counts as loaded, so logins tests err
      // first.
      ps->sites = got ? *got : std::vector<Site>{};
      ps->err = got ? std::string() : got.error().Text();
    };
  });
}

std::string profileName(const Page& page, const std::string& id) {
  if (page.Identity) {
    for (const Identity& i : page.Identity->Options()) {
      if (i.ID == id) return i.Label;
    }
  }
  return id;
}

// --- the sign-ins

std::vector<LoginGroup> logins(Page& page) {
  std::vector<LoginGroup> out;
  if (!withSites(page)) return out;
  const std::string plugins = page.Identity->Plugins();
  for (const Identity& i : page.Identity->Options()) {
    // An identity that came while the pane was shown is read like the others.
    if (!page.auth.by || !page.auth.by->contains(i.ID)) loadSites(page, i.ID);
    const profileSites& ps = *entry(page, i.ID);
    LoginGroup g{.ID = i.ID, .Label = i.Label, .Title = i.Label};
    if (i.ID == plugins) g.Title += " · " + i18n::T("settings.sites.used");
    if (!ps.err.empty()) {
      g.Summary = i18n::T("settings.sites.failed", {{"Reason", ps.err}});
    } else if (ps.loaded) {
      g.Summary = i18n::T("settings.sites.count", {{"Count", count(ps.sites.size())}});
    } else {
      g.Summary = i18n::T("settings.sites.loading");
    }
    // Seven sites give 6 rows and the more button; six give 6 rows and no button. Once unfolded,
    // the button stays and offers fewer.
    const std::size_t shown = ps.all ? ps.sites.size() : std::min(ps.sites.size(), kSitesFolded);
    for (std::size_t k = 0; k < shown; ++k) {
      g.Sites.push_back({.Domain = ps.sites[k].Domain,
                         .Hint = i18n::T("settings.sites.cookies", {{"Count", std::int64_t{ps.sites[k].Cookies}}})});
    }
    g.Folds = ps.sites.size() > kSitesFolded;
    if (g.Folds) {
      g.MoreText = ps.all ? i18n::T("settings.sites.less")
                          : i18n::T("settings.sites.more", {{"Count", count(ps.sites.size())}});
    }
    g.None = ps.loaded && ps.err.empty() && ps.sites.empty();
    out.push_back(std::move(g));
  }
  return out;
}

void flipAll(Page& page, const std::string& id) {
  std::shared_ptr<profileSites> ps = entry(page, id);
  ps->all = !ps->all;
}

// --- the clear sheet

void askClear(Page& page, const std::string& id, const std::string& domain) {
  page.auth.ask = std::make_shared<siteAsk>(siteAsk{.profile = id, .domain = domain});
}

void closeSheet(Page& page, const std::shared_ptr<siteAsk>& shown) {
  // Compared by address, as askClear makes a new object for each question: a late dismissal cannot
  // drop a question asked since.
  if (shown && page.auth.ask == shown) page.auth.ask.reset();
}

void clearSite(Page& page, const std::shared_ptr<siteAsk>& ask) {
  if (!ask || ask->busy || !page.Sites) return;
  ask->busy = true;
  ask->err.clear();
  // The name is looked up before the work starts, so the toast keeps the label even if the
  // identity leaves the list meanwhile.
  const std::string shown = profileName(page, ask->profile);
  page.later([p = &page, sites = page.Sites, ask, id = ask->profile, domain = ask->domain, shown]() -> Step {
    base::Error err = domain.empty() ? sites->ClearAll(id) : sites->ClearSite(id, domain);
    return [p, ask, id, domain, shown, err = std::move(err)] {
      ask->busy = false;
      if (err) {
        // The error goes to the request and not to the page, so a newer sheet does not show it.
        // Busy is already lowered, which lets the same request be tried again; no toast and no new
        // read follow.
        ask->err = i18n::T("settings.sites.clear.failed", {{"Reason", err.Text()}});
        return;
      }
      // Only this request is closed; one asked meanwhile stays. The toast and the new read follow
      // even when the sheet was closed before.
      if (p->auth.ask == ask) p->auth.ask.reset();
      p->auth.toast = domain.empty() ? i18n::T("settings.sites.cleared_all", {{"Profile", shown}})
                                     : i18n::T("settings.sites.cleared", {{"Domain", domain}});
      loadSites(*p, id);
    };
  });
}

ClearSheet siteSheet(const Page& page) {
  const std::shared_ptr<siteAsk>& a = page.auth.ask;
  if (!a || !page.Sites) return {};
  const std::string shown = profileName(page, a->profile);
  ClearSheet out{.Shown = true, .Err = a->err, .Busy = a->busy};
  if (a->domain.empty()) {
    out.Title = i18n::T("settings.sites.clear_all.title", {{"Profile", shown}});
    out.Body = i18n::T("browser.profile.clear.body");
  } else {
    out.Title = i18n::T("settings.sites.clear.title", {{"Domain", a->domain}, {"Profile", shown}});
    out.Body = i18n::T("settings.sites.clear.body");
  }
  return out;
}

std::string takeToast(Page& page) { return std::exchange(page.auth.toast, {}); }

// --- the grants

std::vector<GrantRow> grantsTable(const Page& page) {
  std::vector<GrantRow> out;
  for (const model::CookieGrant& g : page.auth.grants) {
    const bool revoked = g.State == model::kGrantRevoked;
    const std::string name = g.Name.empty() ? g.Plugin : g.Name;
    const i18n::Params who{{"Plugin", name}, {"Domain", g.Domain}};
    out.push_back({
        .Key = "grant-" + g.Plugin + "-" + g.Domain,
        .Domain = g.Domain,
        .Name = name,
        .Revoked = revoked,
        .Tag = i18n::T(revoked ? "settings.grants.revoked" : "settings.grants.granted"),
        .ButtonKey = (revoked ? "allow-" : "revoke-") + g.Plugin + "-" + g.Domain,
        .Button = i18n::T(revoked ? "settings.grants.allow" : "settings.grants.revoke"),
        .ButtonLabel = i18n::T(revoked ? "settings.grants.allow.label" : "settings.grants.revoke.label", who),
    });
  }
  return out;
}

void changeGrant(Page& page, std::size_t index, bool allow) {
  sitesState& s = page.auth;
  if (!page.Client || index >= s.grants.size()) return;
  const model::CookieGrant g = s.grants[index];
  auto done = allow ? page.Client->AllowExtensionCookies(g.Plugin, g.Domain)
                    : page.Client->RevokeExtensionCookies(g.Plugin, g.Domain);
  s.err.clear();
  if (!done) s.err = i18n::T("settings.grants.failed", {{"Reason", present::Error(done.error())}});
  // Loaded again after a refusal too, since the list may be out of date; loadGrants leaves err
  // alone, so the reason stays.
  loadGrants(page);
}

// --- the recent uses

std::string filterName(const sitesState& s, std::string_view value) {
  if (value.empty()) return i18n::T("settings.audit.plugin.all");
  // Tested before the names. kYou starts with a NUL, so a plugin whose ID is the plain text "you"
  // is still looked up as a plugin.
  if (value == kYou) return i18n::T("settings.audit.user");
  auto it = s.names.find(std::string(value));
  return it != s.names.end() && !it->second.empty() ? it->second : std::string(value);
}

std::vector<FilterChoice> filterChoices(const sitesState& s) {
  std::set<std::string> plugins;
  bool you = false;
  for (const model::CookieUse& u : s.uses) {
    if (u.Plugin.empty()) {
      you = true;
    } else {
      plugins.insert(u.Plugin);
    }
  }
  // When the filtered plugin has no loaded use, no choice is checked: its own is not listed, and
  // the filter is not empty, so All is not checked either.
  std::vector<FilterChoice> out{{.Value = "", .Label = filterName(s, ""), .Checked = s.plugin.empty()}};
  for (const std::string& p : plugins) out.push_back({.Value = p, .Label = filterName(s, p), .Checked = s.plugin == p});
  if (you) out.push_back({.Value = std::string(kYou), .Label = filterName(s, kYou), .Checked = s.plugin == kYou});
  return out;
}

UseList useList(const sitesState& s, base::Time now) {
  const std::string site = base::ToLowerASCII(base::TrimSpace(s.domain));
  UseList out;
  std::size_t passing = 0;
  for (const model::CookieUse& u : s.uses) {
    // The user's own imports have an empty Plugin, so for kYou the test is that emptiness, not
    // equal text.
    const bool plugin = s.plugin.empty() || (s.plugin == kYou && u.Plugin.empty()) || u.Plugin == s.plugin;
    if (!plugin || (!site.empty() && base::ToLowerASCII(u.Domain).find(site) == std::string::npos)) continue;
    // Past the limit the loop goes on only to count: 45 passing uses give 30 rows and 15 in More.
    if (++passing > kUseRows) continue;
    std::string line = (u.Plugin.empty() ? i18n::T("settings.audit.user") : filterName(s, u.Plugin)) + " · " +
                       i18n::T("plugins.cookies.use." + u.Purpose);
    if (!u.Source.empty()) line += " · " + present::CookieSources(u.Source);
    out.Rows.push_back(
        {.Domain = u.Domain, .Line = std::move(line), .Ago = i18n::Ago(now - u.Time), .Tip = localStamp(u.Time)});
  }
  if (passing == 0) out.Empty = i18n::T(s.uses.empty() ? "settings.audit.none" : "settings.audit.none_match");
  if (passing > kUseRows) out.More = i18n::T("settings.audit.more", {{"Count", count(passing - kUseRows)}});
  return out;
}

std::string localStamp(base::Time t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return {};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 print as 2026-03.
  return base::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

base::Time sitesNow(const sitesState& s) { return s.now ? s.now() : std::chrono::system_clock::now(); }

}  // namespace wendloft::settings
