// Browser cookies and the rules for which of them go with a request.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/time.h"

namespace wendloft::model {

struct Cookie {
  std::string Name{};
  std::string Value{};
  std::string Domain{};  // a leading "." is allowed and ignored
  std::string Path{};    // empty counts as "/"
  bool Secure = false;
  bool HostOnly = false;
  bool HTTPOnly = false;
  std::int64_t Expires = 0;  // Unix seconds; 0 (or less) for a session cookie

  // Whether the cookie goes to this host.
  bool AppliesTo(std::string_view host) const;
  // Expires is above 0 and below now (Unix seconds).
  bool Expired(std::int64_t now) const;

  bool operator==(const Cookie&) const = default;
};

// The sign-in state of a site that the browser extension read from a browser.
struct CookieImport {
  std::string Browser{};
  std::string Domain{};  // a registrable domain
  std::vector<Cookie> Cookies{};
};

struct CookieImportResult {
  std::int64_t Imported = 0;
  std::int64_t Dropped = 0;  // of other sites, expired, malformed or refused by the store
  std::string Profile{};  // the identity of the built-in browser they went to
};

inline constexpr std::string_view kGrantGranted = "granted";
inline constexpr std::string_view kGrantRevoked = "revoked";
inline constexpr std::string_view kGrantFromInstall = "install";
inline constexpr std::string_view kGrantFromAdded = "added";

// A plugin's access to the cookies of a domain and its subdomains; never holds a cookie.
struct CookieGrant {
  std::string Plugin{};
  std::string Name{};  // the plugin's name in the node's language
  std::string Domain{};
  std::string State{};  // "granted" or "revoked"
  std::string From{};   // "install" or "added"
  base::Time At{};
};

inline constexpr std::string_view kPurposeFetch = "fetch";
inline constexpr std::string_view kPurposeExec = "exec";
inline constexpr std::string_view kPurposeRender = "render";
inline constexpr std::string_view kPurposeImport = "import";

// One audited hand-out of cookies; never holds a cookie.
struct CookieUse {
  base::Time Time{};
  std::string Plugin{};  // empty for an import the user made
  std::string Domain{};
  std::string Purpose{};  // "fetch", "exec", "render" or "import"
  std::string Source{};   // "task", "browser:" + identity or "import:" + browser
  std::string Task{};
};

WL_JSON_DECLARE(Cookie);
WL_JSON_DECLARE(CookieImport);
WL_JSON_DECLARE(CookieImportResult);
WL_JSON_DECLARE(CookieGrant);
WL_JSON_DECLARE(CookieUse);

// The cookies that go with a request to the URL at the time now (Unix seconds), in sending
// order: longest path first, list order among equal lengths. Empty for a URL that does not parse.
std::vector<Cookie> MatchCookies(std::string_view url, std::span<const Cookie> cookies, std::int64_t now);
// As above at the current time.
std::vector<Cookie> MatchCookies(std::string_view url, std::span<const Cookie> cookies);
// The Cookie header value for the URL ("a=1; b=2"); empty when none match.
std::string CookieHeader(std::string_view url, std::span<const Cookie> cookies, std::int64_t now);
std::string CookieHeader(std::string_view url, std::span<const Cookie> cookies);

// The cookies as a Netscape cookie file; cookies with a tab, CR, LF or NUL in a field are left out.
std::string NetscapeCookies(std::span<const Cookie> cookies);

// The usable cookies of a site (a host in SiteHost form), in list order with lower-case
// domains, and how many were dropped.
std::pair<std::vector<Cookie>, int> SiteCookies(std::string_view site, std::span<const Cookie> cookies,
                                                std::int64_t now);

}  // namespace wendloft::model
