#include "browser/sites.h"

#include <QDateTime>

#include <algorithm>
#include <map>

#include "browser/profiles.h"
#include "browser/sessions.h"

namespace wendloft::browser {

std::vector<Site> SitesOf(std::span<const QNetworkCookie> cookies) {
  std::map<std::string, int> counts;
  for (const QNetworkCookie& c : cookies) {
    std::string site = SiteOf(c.domain().toStdString());
    if (!site.empty()) counts[site]++;
  }
  std::vector<Site> out;
  out.reserve(counts.size());
  for (auto& [domain, n] : counts) out.push_back(Site{.Domain = domain, .Cookies = n});
  std::stable_sort(out.begin(), out.end(), [](const Site& a, const Site& b) { return a.Cookies > b.Cookies; });
  return out;
}

base::Result<std::vector<Site>> Sites(const CookieLister& store) {
  auto all = store.List("");
  if (!all) return base::Fail(all.error());
  return SitesOf(*all);
}

Cleared ClearSite(Store& store, std::string_view host) {
  Cleared out;
  auto all = store.List("");
  if (!all) {
    out.Err = all.error();
    return out;
  }
  const std::string site = SiteOf(host);
  if (site.empty()) return out;
  for (const QNetworkCookie& c : *all) {
    if (SiteOf(c.domain().toStdString()) != site) continue;
    if (base::Error err = store.Delete(c)) {
      if (!out.Err) out.Err = err;
      continue;
    }
    out.Deleted++;
  }
  return out;
}

Copied CopyCookies(const CookieLister& source, CookieSetter& destination, base::Clock& clock) {
  Copied out;
  auto all = source.List("");
  if (!all) {
    out.Err = all.error();
    return out;
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
  for (const QNetworkCookie& c : *all) {
    if (c.expirationDate().isValid() && c.expirationDate().toSecsSinceEpoch() <= now) continue;
    if (destination.Set(c)) {
      out.Failed++;
    } else {
      out.Copied++;
    }
  }
  return out;
}

Copied MigrateDefaultStore(Sessions& sessions) {
  auto to = sessions.StoreOf(kDefaultProfile);
  if (!to) return Copied{.Err = to.error()};
  return CopyCookies(*DefaultStore(), **to);
}

}  // namespace wendloft::browser
