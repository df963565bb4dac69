// The per-site view of a cookie store (sites with their cookie counts, clearing one site) and
// copying cookies from one store into another.
#pragma once

#include <QNetworkCookie>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "browser/store.h"

namespace wendloft::browser {

class Sessions;

struct Site {
  std::string Domain{};  // a registrable domain, or a host that has none
  int Cookies = 0;

  bool operator==(const Site&) const = default;
};

// The cookies counted per site of their domains (those with a site), most cookies first,
// ties by domain in byte order.
std::vector<Site> SitesOf(std::span<const QNetworkCookie> cookies);
// SitesOf every cookie of the store.
base::Result<std::vector<Site>> Sites(const CookieLister& store);

struct Cleared {
  int Deleted = 0;
  base::Error Err{};  // the listing's error, or the first deletion's (the others still ran)
};
// Deletes every cookie of the store whose domain has the host's site.
Cleared ClearSite(Store& store, std::string_view host);

struct Copied {
  int Copied = 0;
  int Failed = 0;
  base::Error Err{};  // the listing's error (no counts then)
};
// Sets every cookie of the source that has not expired (session cookies included) in the
// destination.
Copied CopyCookies(const CookieLister& source, CookieSetter& destination, base::Clock& clock = base::RealClock());

// Copies the cookies of the engine's default profile into the default identity's session.
// The engine's default profile keeps nothing on disk, so there is nothing to copy from an
// earlier run; what this run put there is copied.
Copied MigrateDefaultStore(Sessions& sessions);

}  // namespace wendloft::browser
