// The manager's operations on cookie grants and the audit.
#include <algorithm>

#include "core/plugins/cookies.h"
#include "core/plugins/manager.h"
#include "core/plugins/manager_internal.h"
#include "model/codes.h"
#include "model/cookie.h"
#include "model/error.h"

namespace wendloft::plugins {

namespace {

model::CookieUse toModel(const cookiegrant::Use& u) {
  return model::CookieUse{
      .Time = u.Time, .Plugin = u.Plugin, .Domain = u.Domain, .Purpose = u.Purpose, .Source = u.Source, .Task = u.Task};
}

}  // namespace

// Only domains from the install grant can be revoked here; one added later is refused as a bad
// request. The stored grant is left as it is: the revocation is recorded in the grants under the
// normalised host.
base::Result<model::Extension> Manager::RevokeCookies(std::string_view id, std::string_view domain) {
  std::lock_guard lock(mu_);
  auto p = store_->Get(id);
  if (!p) return base::Fail(p.error());
  // Both sides of the comparison are normalised, so another spelling of the same host still
  // matches.
  const std::string d = manifest::NormHost(domain);
  const auto& granted = p->Current.Granted.Cookies;
  if (std::none_of(granted.begin(), granted.end(), [&](const std::string& g) { return manifest::NormHost(g) == d; })) {
    return base::Fail(model::Errorf(model::code::kAPIBadRequest, {},
                                    base::New("plugins: the plugin was not granted the cookies of that domain")));
  }
  if (base::Error err = cookies_.Grants->Revoke(id, d)) {
    return base::Fail(model::Errorf(model::code::kInternal, {}, err));
  }
  return describeLocked(language(), *p);
}

// The counterpart of RevokeCookies: it accepts just the domains that the grants list as revoked
// for this plugin, so it cannot be used to add a new one.
base::Result<model::Extension> Manager::AllowCookies(std::string_view id, std::string_view domain) {
  std::lock_guard lock(mu_);
  auto p = store_->Get(id);
  if (!p) return base::Fail(p.error());
  const std::string d = manifest::NormHost(domain);
  const auto revoked = cookies_.Grants->Revoked(id);
  // The revoked list is compared as it stands, which relies on RevokeCookies having passed the
  // normalised host to the grants.
  if (std::find(revoked.begin(), revoked.end(), d) == revoked.end()) {
    return base::Fail(model::Errorf(model::code::kAPIBadRequest, {},
                                    base::New("plugins: the plugin's access to that domain was not revoked")));
  }
  if (base::Error err = cookies_.Grants->Grant(id, d)) {
    return base::Fail(model::Errorf(model::code::kInternal, {}, err));
  }
  return describeLocked(language(), *p);
}

std::vector<model::CookieGrant> Manager::CookieGrants() const {
  std::map<std::pair<std::string, std::string>, cookiegrant::Row> rows;
  // The key is copied from the row before the assignment moves the row's contents out.
  for (cookiegrant::Row& r : cookies_.Grants->Rows()) rows[{r.Plugin, r.Domain}] = std::move(r);
  std::vector<model::CookieGrant> out;
  for (const model::Extension& v : Extensions()) {
    std::vector<std::string> seen;
    for (const std::string& raw : v.Granted.Cookies) {
      const std::string d = manifest::NormHost(raw);
      // Spellings that normalise to the same host give one entry, and hosts that normalise to
      // nothing give none.
      if (d.empty() || std::find(seen.begin(), seen.end(), d) != seen.end()) continue;
      seen.push_back(d);
      model::CookieGrant g{.Plugin = v.ID,
                           .Name = v.Name,
                           .Domain = d,
                           .State = std::string(model::kGrantGranted),
                           .From = std::string(model::kGrantFromInstall),
                           .At = v.InstalledAt};
      // A row replaces the install time with its own, whatever its state, while the origin stays
      // install.
      if (auto it = rows.find({v.ID, d}); it != rows.end()) {
        g.At = it->second.At;
        if (it->second.State == cookiegrant::kRevoked) g.State = std::string(model::kGrantRevoked);
      }
      out.push_back(std::move(g));
    }
    for (const auto& [key, r] : rows) {
      // A revoked row for a domain outside the install grant is left out.
      if (key.first != v.ID || r.State != cookiegrant::kGranted) continue;
      if (std::find(seen.begin(), seen.end(), key.second) != seen.end()) continue;
      out.push_back({.Plugin = v.ID,
                     .Name = v.Name,
                     .Domain = key.second,
                     .State = std::string(model::kGrantGranted),
                     .From = std::string(model::kGrantFromAdded),
                     .At = r.At});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const model::CookieGrant& a, const model::CookieGrant& b) {
    return std::tie(a.Plugin, a.Domain) < std::tie(b.Plugin, b.Domain);
  });
  return out;
}

base::Result<std::vector<model::CookieUse>> Manager::CookieUses(std::string_view id, std::int64_t count) const {
  {
    // The lookup only turns an unknown plugin into an error instead of an empty list. The lock
    // ends with this block, so the audit is read without holding it.
    std::lock_guard lock(mu_);
    if (auto p = store_->Get(id); !p) return base::Fail(p.error());
  }
  return uses(id, count);
}

// The empty ID asks for the uses of all plugins, so it must bypass the store lookup in CookieUses.
base::Result<std::vector<model::CookieUse>> Manager::AllCookieUses(std::int64_t count) const { return uses("", count); }

base::Result<std::vector<model::CookieUse>> Manager::uses(std::string_view id, std::int64_t count) const {
  if (!cookies_.Audit) return std::vector<model::CookieUse>{};
  auto got = cookies_.Audit->Uses(id, count);
  if (!got) return base::Fail(model::Errorf(model::code::kInternal, {}, got.error()));
  std::vector<model::CookieUse> out;
  for (const cookiegrant::Use& u : *got) out.push_back(toModel(u));
  return out;
}

base::Error Manager::RecordCookieImport(std::string_view browser, std::string_view domain) {
  // Without an audit the import goes unrecorded and still counts as success.
  if (!cookies_.Audit) return {};
  return recordCookieImport(*cookies_.Audit, browser, domain);
}

}  // namespace wendloft::plugins
