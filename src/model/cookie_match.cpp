// Which cookies go with a request.
#include <algorithm>
#include <chrono>

#include "base/url.h"
#include "model/cookie.h"
#include "model/text.h"

namespace wendloft::model {

namespace {

bool PathMatches(std::string_view cookie_path, std::string_view request_path) {
  if (cookie_path.empty() || cookie_path == "/") return true;
  if (cookie_path == request_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  // The equality test above has failed, so a request path with this prefix is strictly longer and
  // the index stays in range. Cookie path "/a" takes "/a/b" because index 2 holds a slash, and
  // refuses "/ab"; "/a/" has its boundary built in.
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

std::int64_t NowUnix() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::vector<Cookie> MatchCookies(std::string_view url, std::span<const Cookie> cookies, std::int64_t now) {
  if (cookies.empty()) return {};
  auto u = base::ParseURL(url);
  // A URL that does not parse yields no cookies rather than an error, so callers cannot tell it
  // from a URL without matches.
  if (!u) return {};
  std::string host = ToLower(u->Hostname());
  std::string path = u->EscapedPath();
  if (path.empty()) path.push_back('/');
  const bool https = u->Scheme == "https";

  std::vector<Cookie> kept;
  for (const Cookie& c : cookies) {
    if (c.Expired(now)) continue;
    if (c.Secure && !https) continue;
    if (!c.AppliesTo(host)) continue;
    if (!PathMatches(c.Path, path)) continue;
    kept.push_back(c);
  }
  // Longer paths go first. The sort has to be stable so that cookies with paths of equal length
  // keep their order from the input.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Cookie& a, const Cookie& b) { return a.Path.size() > b.Path.size(); });
  return kept;
}

std::vector<Cookie> MatchCookies(std::string_view url, std::span<const Cookie> cookies) {
  return MatchCookies(url, cookies, NowUnix());
}

std::string CookieHeader(std::string_view url, std::span<const Cookie> cookies, std::int64_t now) {
  std::string out;
  for (const Cookie& c : MatchCookies(url, cookies, now)) {
    // The equals sign makes out non-empty after the first cookie, even if its name and value are
    // both empty, so the separator is not missed.
    if (!out.empty()) out += "; ";
    out += c.Name + "=" + c.Value;
  }
  return out;
}

std::string CookieHeader(std::string_view url, std::span<const Cookie> cookies) {
  return CookieHeader(url, cookies, NowUnix());
}

}  // namespace wendloft::model
