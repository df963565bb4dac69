/*
 * Turns the view-model of the plugin pages into translated text, a market state and category
 * chips, keeping nothing between calls. MarketStateOf picks what the market tab shows, and
 * MarketError, Chips and NoShelfText word its parts; Summary and CheckStatus describe the same
 * data in one line. ClearVanishedCategory is the one function that changes what it is given.
 * Catalog.Entries may be unset, so the functions that look inside test it first.
 */
#include "gui/pages/plugins/market.h"

#include <algorithm>

#include "gui/pages/plugins/permissions.h"
#include "gui/present/present.h"
#include "gui/viewmodel/viewmodel.h"
#include "i18n/i18n.h"

namespace wendloft::pages::plugins {

std::string PermissionSummary(const model::CatalogEntry& e) {
  const model::ExtensionPermissions& d = e.Declared;
  std::vector<std::string> parts;
  if (!d.Network.empty()) {
    std::string hosts = HostText(d.Network[0]);
    if (d.Network.size() > 1) hosts += ", " + HostText(d.Network[1]);
    // At most two hosts are named and the rest become a number: hosts a to e give “a, b” as Hosts
    // and 5 - 2 = 3 as Count, which reads “a, b and 3 more”.
    if (d.Network.size() > 2) {
      hosts = i18n::T("plugins.official.hosts_more",
                      {{"Hosts", hosts}, {"Count", static_cast<std::int64_t>(d.Network.size() - 2)}});
    }
    parts.push_back(i18n::T("plugins.official.reaches", {{"Hosts", hosts}}));
  }
  if (!d.NetworkFrom.empty()) parts.push_back(i18n::T("plugins.official.address"));
  if (!d.Cookies.empty()) parts.push_back(i18n::T("plugins.official.cookies"));
  if (d.Browser) parts.push_back(i18n::T("plugins.official.browser"));
  if (!d.Exec.empty()) parts.push_back(i18n::T("plugins.official.exec"));
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += " · ";
    out += part;
  }
  return out;
}

MarketState MarketStateOf(const viewmodel::Plugins& p) {
  const bool known = p.Catalog.Entries && !p.Catalog.Entries->empty();
  if (!p.CatalogLoaded) return MarketState::kLoading;
  // A failed refresh does not hide entries already held: with both an error and entries the state
  // is kEntries.
  if (p.CatalogErr && !known) return MarketState::kError;
  if (known) return MarketState::kEntries;
  return MarketState::kEmpty;
}

std::string MarketError(const viewmodel::Plugins& p) {
  const std::string lead = i18n::T("plugins.official.error");
  // The lead is compared with translated text, so the doubling is avoided as long as the error's
  // translation opens with the very words of plugins.official.error.
  std::string sentence = present::Error(p.CatalogErr);
  // The index's own failure already says so: its sentence is not led in twice.
  if (sentence.starts_with(lead)) return sentence;
  return lead + ": " + sentence;
}

std::string CategoryLabel(std::string_view category) { return i18n::T("plugins.category." + std::string(category)); }

std::vector<Chip> Chips(const viewmodel::Plugins& p) {
  const std::map<std::string, std::int64_t> counts = p.Counts();
  const bool chosen = !p.Category.empty() && counts.contains(p.Category);
  const std::int64_t all = p.Catalog.Entries ? static_cast<std::int64_t>(p.Catalog.Entries->size()) : 0;
  std::vector<Chip> out{{.Key = "category-all", .Label = i18n::T("plugins.category.all"), .Count = all, .Selected = !chosen}};
  // Walking the fixed list gives the chips its order instead of the map's alphabetical one. A
  // count under a key outside the list gets no chip, though All still includes its entries.
  for (std::string_view category : viewmodel::kMarketCategories) {
    auto it = counts.find(std::string(category));
    if (it == counts.end() || it->second <= 0) continue;
    out.push_back({.Key = "category-" + std::string(category),
                   .Category = std::string(category),
                   .Label = CategoryLabel(category),
                   .Count = it->second,
                   .Selected = chosen && p.Category == category});
  }
  return out;
}

bool ClearVanishedCategory(viewmodel::Plugins& p) {
  // Only a catalog with entries shows the chips; before it is read the choice waits.
  if (p.Category.empty() || !p.Catalog.Entries || p.Catalog.Entries->empty()) return false;
  if (p.Counts().contains(p.Category)) return false;
  p.Category.clear();
  return true;
}

std::string CheckStatus(const viewmodel::Plugins& p, base::Time now) {
  if (p.Checking) return i18n::T("plugins.check.busy");
  // A running check is tested first, since CheckedAt can still hold the time of an earlier one.
  // kZeroTime means no check is on record.
  if (p.Catalog.CheckedAt != base::kZeroTime) {
    return i18n::T("plugins.official.checked", {{"When", i18n::Ago(now - p.Catalog.CheckedAt)}});
  }
  if (p.CatalogLoaded) return i18n::T("plugins.official.never");
  return {};
}

std::string NoShelfText(const viewmodel::Plugins& p) {
  if (p.Search.empty()) return i18n::T("plugins.market.empty");
  return i18n::T("plugins.market.nomatch", {{"Query", p.Search}});
}

std::string Summary(const viewmodel::Plugins& p) {
  if (p.Tab == 1) {
    if (!p.Catalog.Entries || p.Catalog.Entries->empty()) return i18n::T("plugins.market.summary.none");
    std::string out = i18n::T("plugins.market.summary",
                              {{"Count", static_cast<std::int64_t>(p.Catalog.Entries->size())}});
    if (const std::int64_t m = p.Catalog.Updates(); m >= 1)
      out += " · " + i18n::T("plugins.summary.updates", {{"Count", m}});
    return out;
  }
  if (p.Extensions.empty()) return i18n::T("plugins.summary.none");
  // A failed plugin does not count as on even while enabled: of three with one disabled and one
  // failed, 1 is on.
  const auto on = std::ranges::count_if(p.Extensions, [](const model::Extension& e) {
    return e.Enabled && e.Status != model::kExtFailedStatus;
  });
  std::string out = i18n::T("plugins.summary", {{"Count", static_cast<std::int64_t>(p.Extensions.size())},
                                                {"On", static_cast<std::int64_t>(on)}});
  if (const std::int64_t n = p.Updates(); n >= 1) out += " · " + i18n::T("plugins.summary.updates", {{"Count", n}});
  return out;
}

std::string IncompatibleText(const model::CatalogEntry& e) {
  return i18n::T("plugins.official.incompatible", {{"Need", e.MinAppVersion}});
}

std::string DoneText(const viewmodel::PluginDone& d) {
  // Kind becomes part of the translation key, so a new kind needs its own plugins.done text. Name
  // and Count are passed whatever the kind, and the text uses what it needs.
  return i18n::T("plugins.done." + d.Kind, {{"Name", d.Name}, {"Count", d.Count}});
}

}  // namespace wendloft::pages::plugins
