/*
 * Decides which hosts a cookie goes to, filters imported cookies down to one site, and writes
 * cookies as a Netscape file; it also lists the JSON fields of the cookie types. Domains are
 * compared in lower case, and a subdomain counts only at a dot. SiteCookies drops and counts what
 * it cannot use, while NetscapeCookies leaves out unfit cookies without a count.
 */
#include "model/cookie.h"

#include "base/format.h"
#include "base/json_codec.h"
#include "model/site.h"
#include "model/text.h"

namespace wendloft::base {
using namespace wendloft::model;

template <>
struct JsonFields<Cookie> {
  static constexpr std::string_view kName = "Cookie";
  static auto Fields() {
    return std::tuple(Field("name", &Cookie::Name), Field("value", &Cookie::Value),
                      Field("domain", &Cookie::Domain), Field("path", &Cookie::Path, Omit::kEmpty),
                      Field("secure", &Cookie::Secure, Omit::kEmpty),
                      Field("host_only", &Cookie::HostOnly, Omit::kEmpty),
                      Field("http_only", &Cookie::HTTPOnly, Omit::kEmpty),
                      Field("expires", &Cookie::Expires, Omit::kEmpty));
  }
};
template <>
struct JsonFields<CookieImport> {
  static constexpr std::string_view kName = "CookieImport";
  static auto Fields() {
    return std::tuple(Field("browser", &CookieImport::Browser), Field("domain", &CookieImport::Domain),
                      Field("cookies", &CookieImport::Cookies));
  }
};
template <>
struct JsonFields<CookieImportResult> {
  static constexpr std::string_view kName = "CookieImportResult";
  static auto Fields() {
    using T = CookieImportResult;
    return std::tuple(Field("imported", &T::Imported), Field("dropped", &T::Dropped, Omit::kEmpty),
                      Field("profile", &T::Profile, Omit::kEmpty));
  }
};
template <>
struct JsonFields<CookieGrant> {
  static constexpr std::string_view kName = "CookieGrant";
  static auto Fields() {
    using T = CookieGrant;
    return std::tuple(Field("plugin", &T::Plugin), Field("name", &T::Name, Omit::kEmpty),
                      Field("domain", &T::Domain), Field("state", &T::State), Field("from", &T::From),
                      Field("at", &T::At));
  }
};
template <>
struct JsonFields<CookieUse> {
  static constexpr std::string_view kName = "CookieUse";
  static auto Fields() {
    using T = CookieUse;
    return std::tuple(Field("time", &T::Time), Field("plugin", &T::Plugin), Field("domain", &T::Domain),
                      Field("purpose", &T::Purpose), Field("source", &T::Source),
                      Field("task", &T::Task, Omit::kEmpty));
  }
};

}  // namespace wendloft::base

namespace wendloft::model {

WL_JSON_DEFINE(Cookie)
WL_JSON_DEFINE(CookieImport)
WL_JSON_DEFINE(CookieImportResult)
WL_JSON_DEFINE(CookieGrant)
WL_JSON_DEFINE(CookieUse)

bool Cookie::AppliesTo(std::string_view host) const {
  std::string h = ToLower(host);
  std::string d = ToLower(Domain);
  if (d.starts_with('.')) d.erase(0, 1);
  // An empty domain, or one that was just ".", matches no host.
  if (d.empty()) return false;
  if (h == d) return true;
  if (HostOnly) return false;
  // The character before the suffix must be a dot. For "example.com", the host "a.example.com" has
  // one at index 13 - 11 - 1 = 1 and matches, but "badexample.com" has "d" at index 2 and does
  // not.
  return h.size() > d.size() && h.ends_with(d) && h[h.size() - d.size() - 1] == '.';
}

// A cookie that expires exactly at now still counts as live.
bool Cookie::Expired(std::int64_t now) const { return Expires > 0 && Expires < now; }

namespace {
// The length is given because the NUL would otherwise end the string early.
constexpr std::string_view kLineBreakers("\t\r\n\0", 4);

// The file has one cookie per line with tabs between fields, so any of these bytes would split or
// shift a record.
bool NetscapeSafe(const Cookie& c) {
  return !ContainsAny(c.Domain, kLineBreakers) && !ContainsAny(c.Path, kLineBreakers) &&
         !ContainsAny(c.Name, kLineBreakers) && !ContainsAny(c.Value, kLineBreakers);
}
}  // namespace

std::string NetscapeCookies(std::span<const Cookie> cookies) {
  std::string out = "# Netscape HTTP Cookie File\n";
  for (const Cookie& c : cookies) {
    if (!NetscapeSafe(c)) continue;
    std::string domain = ToLower(c.Domain);
    std::string_view flag;
    // The leading dot and the flag must agree: "Example.com" becomes "example.com" with FALSE when
    // host-only, and ".example.com" with TRUE otherwise.
    if (c.HostOnly) {
      if (domain.starts_with('.')) domain.erase(0, 1);
      flag = "FALSE";
    } else {
      if (!domain.starts_with('.')) domain.insert(0, ".");
      flag = "TRUE";
    }
    // Comes after the dot handling, which looks at the first character of the domain.
    if (c.HTTPOnly) domain.insert(0, "#HttpOnly_");
    out += base::Sprintf("%s\t%s\t%s\t%s\t%d\t%s\t%s\n", domain, flag, c.Path.empty() ? "/" : c.Path,
                         c.Secure ? "TRUE" : "FALSE", c.Expires, c.Name, c.Value);
  }
  return out;
}

std::pair<std::vector<Cookie>, int> SiteCookies(std::string_view site, std::span<const Cookie> cookies,
                                                std::int64_t now) {
  // A semicolon separates cookies in a Cookie header, so it is refused here; a tab is not.
  constexpr std::string_view kBad("\0\r\n;", 4);
  std::vector<Cookie> kept;
  int dropped = 0;
  for (const Cookie& c : cookies) {
    std::string host = SiteHost(c.Domain);
    bool in_site = !host.empty() && (host == site || (host.size() > site.size() && host.ends_with(site) &&
                                                      host[host.size() - site.size() - 1] == '.'));
    // Each cookie is either kept or counted, so the kept ones and dropped add up to the input
    // size.
    if (!in_site || c.Name.empty() || c.Expired(now) || ContainsAny(c.Name, kBad) ||
        ContainsAny(c.Value, kBad)) {
      dropped++;
      continue;
    }
    Cookie k = c;
    // Keeps the given domain in lower case and not the SiteHost form used for the comparison, so a
    // leading dot survives.
    k.Domain = ToLower(c.Domain);
    kept.push_back(std::move(k));
  }
  return {std::move(kept), dropped};
}

}  // namespace wendloft::model
