/*
 * Turns the node's settings into drafts that controls can edit, and writes them back without
 * undoing what other callers changed. Load keeps two copies of the record, s for editing and last
 * as the point of comparison; apply converts the drafts into a record, merges it field by field
 * over the node's present one, and makes the result the new s and last. A refused write leaves
 * both copies as they were. The pane functions stand apart from this: they give titles, sidebar
 * order and a one-time entry step for each change of pane.
 */
#include "gui/settings/page.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <concepts>
#include <cmath>
#include <thread>

#include "base/json_codec.h"
#include "gui/present/present.h"
#include "gui/settings/folders.h"
#include "i18n/i18n.h"
#include "platform/dirs.h"

namespace wendloft::settings {

namespace {

constexpr double kMB = 1'048'576;

// A control's draft holds the position in its table. For a value not in the table this gives -1,
// which callers map to a valid choice.
template <std::size_t N>
int indexOf(const std::string_view (&table)[N], std::string_view value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i] == value) return static_cast<int>(i);
  }
  return -1;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// Records without a comparison of their own compare as their JSON.
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  // The sizes must match before the loop, which reads b at indexes checked only against a.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToJSON(a[i]) != ToJSON(b[i])) return false;
  }
  return true;
}
// Lists go to the vector overload above, which is more specialised: a vector can pass for
// comparable even when its elements have no == of their own.
template <class T>
bool same(const T& a, const T& b) {
  if constexpr (std::equality_comparable<T>) {
    return a == b;
  } else {
    return ToJSON(a) == ToJSON(b);
  }
}

// Takes mine's value of a field into out when mine changed it from last.
template <class T>
void take(T& out, const T& last, const T& mine) {
  // With last 3 and mine 3, a fresh value of 7 stays; with mine 5, the result is 5 whatever fresh
  // holds.
  if (!same(last, mine)) out = mine;
}

struct Title {
  std::string_view pane;
  std::string_view key;
};
// A pane listed by sections needs a row here: without one, known refuses it and its title falls
// back to the downloads one.
constexpr Title kTitles[] = {
    {"general", "settings.section.general"}, {"downloads", "settings.section.downloads"},
    {"speed", "settings.section.speed"},     {"network", "settings.section.network"},
    {"routes", "settings.section.routes"},   {"sites", "settings.section.sites"},
    {"browsers", "settings.section.browsers"}, {"push", "settings.section.push"},
    {"cli", "settings.section.cli"},         {"ai", "settings.section.ai"},
    {"about", "settings.section.about"},
};

}  // namespace

config::Settings merge(const config::Settings& last, const config::Settings& mine, const config::Settings& fresh) {
  // Starting from fresh keeps the node's value for a field with no line below, so a new setting
  // edited on the page needs its own take here.
  config::Settings out = fresh;
  take(out.SaveDir, last.SaveDir, mine.SaveDir);
  take(out.MaxActive, last.MaxActive, mine.MaxActive);
  take(out.Connections, last.Connections, mine.Connections);
  take(out.SpeedLimit, last.SpeedLimit, mine.SpeedLimit);
  take(out.SpeedSchedule, last.SpeedSchedule, mine.SpeedSchedule);
  // Mode and URL are compared separately, so a mode changed here keeps a URL changed elsewhere.
  take(out.Proxy.Mode, last.Proxy.Mode, mine.Proxy.Mode);
  take(out.Proxy.URL, last.Proxy.URL, mine.Proxy.URL);
  take(out.ProxyRules, last.ProxyRules, mine.ProxyRules);
  take(out.Routes, last.Routes, mine.Routes);
  take(out.Classify, last.Classify, mine.Classify);
  take(out.Folders, last.Folders, mine.Folders);
  take(out.VerifySignatures, last.VerifySignatures, mine.VerifySignatures);
  take(out.PostSteps, last.PostSteps, mine.PostSteps);
  take(out.Extract, last.Extract, mine.Extract);
  take(out.BTPort, last.BTPort, mine.BTPort);
  take(out.SeedMinutes, last.SeedMinutes, mine.SeedMinutes);
  take(out.TrustAgents, last.TrustAgents, mine.TrustAgents);
  take(out.NoPluginTools, last.NoPluginTools, mine.NoPluginTools);
  take(out.PluginDebug, last.PluginDebug, mine.PluginDebug);
  take(out.AutoChoose, last.AutoChoose, mine.AutoChoose);
  // Remembered methods site by site: what the page added, changed or forgot.
  auto methodChange = [&](const std::string& site) {
    auto was = last.Methods.find(site);
    auto now = mine.Methods.find(site);
    const bool had = was != last.Methods.end(), has = now != mine.Methods.end();
    // The !has test comes before the comparison because both iterators may be dereferenced only
    // when the site is in both maps.
    if (had == has && (!has || was->second == now->second)) return;
    if (has) {
      out.Methods[site] = now->second;
    } else {
      out.Methods.erase(site);
    }
  };
  for (const auto& [site, _] : last.Methods) methodChange(site);
  for (const auto& [site, _] : mine.Methods) {
    // Sites in last were handled by the first loop; this one adds only those new in mine.
    if (!last.Methods.contains(site)) methodChange(site);
  }
  return out;
}

std::string paneTitleKey(std::string_view pane) {
  for (const Title& t : kTitles) {
    if (t.pane == pane) return std::string(t.key);
  }
  return "settings.section.downloads";
}

std::string paneTitle(std::string_view pane) { return i18n::T(paneTitleKey(pane)); }

bool Page::known(std::string_view pane) {
  return std::ranges::any_of(kTitles, [&](const Title& t) { return t.pane == pane; });
}

void Page::fillLimit(const config::Settings& from) {
  limitOn = from.SpeedLimit > 0;
  // An unlimited node still gets a draft of 5, so switching the limit on writes 5,242,880 bytes.
  limitMB = from.SpeedLimit > 0 ? static_cast<double>(from.SpeedLimit) / kMB : 5;
}

void Page::fillConnections(const config::Settings& from) {
  custom = 0;
  conns = 8;
  if (from.Connections > 0) {
    custom = 1;
    conns = static_cast<double>(from.Connections);
  }
}

// A mode outside the table gives -1 and so shows as 0, "system"; the next apply then writes
// "system", because that differs from the stored mode.
void Page::fillProxy(const config::Settings& from) { proxy = std::max(0, indexOf(proxyModes, from.Proxy.Mode)); }

void Page::Load() {
  s = Client->Settings();
  last = s;
  loaded = true;
  err.clear();
  methodNames.clear();
  for (const model::HandlerInfo& h : Client->Handlers()) methodNames[h.Handler.ID] = present::HandlerName(h.Handler);
  fillLimit(s);
  fillConnections(s);
  if (hooks.loadRules) hooks.loadRules(*this);
  // Taken from the drafts just loaded and not from s, so that a difference made only by turning
  // rules into drafts and back does not count as an edit. It must therefore follow loadRules.
  ruleBase = hooks.proxyRules ? hooks.proxyRules(*this) : s.ProxyRules;
  if (hooks.loadRoutes) hooks.loadRoutes(*this);
  fillProxy(s);
  if (Prefs) {
    login = Prefs->OpenAtLogin();
    update = Prefs->AutoUpdate();
    notify = Prefs->Notify();
    awake = Prefs->KeepAwake();
    clip = Prefs->ClipboardWatch();
    sites = join(Prefs->ClipboardSites(), ", ");
    capsule = Prefs->Capsule();
    metered = Prefs->MeteredPause();
    stats = Prefs->Analytics();
    look = std::max(0, indexOf(looks, Prefs->Appearance()));
    // 0 stands for following the system: a tag not in the table gives -1 + 1 = 0, "zh-CN" gives 1
    // and "en" gives 2.
    lang = indexOf(languages, Prefs->Language()) + 1;
  }
}

void Page::apply() {
  // Works on a copy, so a refused write leaves s as the user edited it.
  config::Settings mine = s;
  // The cast drops the fraction: 0.1 MB is 104,857.6 bytes and is written as 104,857.
  mine.SpeedLimit = limitOn ? static_cast<std::int64_t>(limitMB * kMB) : 0;
  mine.Proxy.Mode = std::string(proxyModes[std::clamp(proxy, 0, 2)]);
  // The proxy rules as the drafts have them, against what the drafts were made from.
  config::Settings base = last;
  // Both sides come from drafts here, the present ones against those first loaded, so unedited
  // rules compare equal and the node's list stays.
  if (hooks.proxyRules) {
    mine.ProxyRules = hooks.proxyRules(*this);
    base.ProxyRules = ruleBase;
  }
  mine.Connections = custom == 1 ? static_cast<std::int64_t>(conns) : 0;

  // Written over the node's record as it is now: what others changed meanwhile stays.
  config::Settings out = merge(base, mine, Client->Settings());
  // Done on the merged record, so that folders changed elsewhere are judged too, and before the
  // next line, which fills an empty map in the current language.
  if (auto [folders, changed] = FollowLanguage(out.Folders); changed) out.Folders = std::move(folders);
  if (out.Classify && out.Folders.empty()) out.Folders = DefaultFolders();

  if (auto e = Client->SetSettings(out)) {
    err = present::Error(e);
    // Returns before s and last move on, so the next apply sends the same edits again.
    return;
  }
  err.clear();
  // The drafts of fields changed elsewhere show the record written.
  if (out.SpeedLimit != mine.SpeedLimit) fillLimit(out);
  if (out.Connections != mine.Connections) fillConnections(out);
  if (out.Proxy.Mode != mine.Proxy.Mode) fillProxy(out);
  // The rule lists others changed: their drafts are made again from the record written, so
  // that the next write neither puts the old list back nor mixes drafts with other rules.
  const bool rulesMoved = hooks.proxyRules && !same(out.ProxyRules, mine.ProxyRules);
  // Both comparisons must come before out is moved into last below.
  const bool routesMoved = !same(out.Routes, mine.Routes);
  s = out;
  last = std::move(out);
  if (rulesMoved && hooks.loadRules) hooks.loadRules(*this);
  // Runs even when no rules moved, since the drafts just written are now what the next edit is
  // measured from.
  if (hooks.proxyRules) ruleBase = hooks.proxyRules(*this);
  if (routesMoved && hooks.loadRoutes) hooks.loadRoutes(*this);
}

void Page::prepare() {
  if (!loaded) Load();
  if (Pane.empty() || (Pane == "general" && !Prefs)) Pane = Prefs ? "general" : "downloads";
}

void Page::enter() {
  if (Pane == shown) return;
  // Set before the hooks run, so a hook that calls enter again for the same pane returns at once.
  shown = Pane;
  if (shown == "sites" && hooks.enterSites) hooks.enterSites(*this);
  if (shown == "push" && hooks.enterPush) hooks.enterPush(*this);
  if (shown == "routes" && hooks.loadRoutes) hooks.loadRoutes(*this);
}

std::vector<NavSection> Page::sections() const {
  std::vector<NavSection> out;
  NavSection basics{"settings.nav.basics", {}};
  if (Prefs) basics.Panes.push_back("general");
  basics.Panes.insert(basics.Panes.end(), {"downloads", "speed", "network"});
  out.push_back(std::move(basics));
  out.push_back({"settings.nav.rules", {"routes", "sites"}});
  NavSection connect{"settings.nav.connect", {}};
  // Either service is enough to offer the pane.
  if (Browsers || Identity) connect.Panes.push_back("browsers");
  connect.Panes.insert(connect.Panes.end(), {"push", "cli", "ai"});
  out.push_back(std::move(connect));
  out.push_back({"", {"about"}});
  return out;
}

void Page::later(std::function<Step()> job) {
  // Without a poster, the job and its follow-up run on the caller's thread before this returns.
  if (!Later) {
    Step follow = job();
    if (follow) follow();
    return;
  }
  // The thread owns copies of the job and of Later and does not hold the page, which may be
  // destroyed meanwhile. Nothing joins it, so whatever the job captures must stay valid until it
  // ends.
  std::thread([job = std::move(job), post = Later] {
    Step follow = job();
    if (follow) post(std::move(follow));
  }).detach();
}

std::string Page::home() const {
  if (!Home.empty()) return Home;
  auto h = platform::HomeDir();
  return h ? *h : std::string();
}

}  // namespace wendloft::settings
