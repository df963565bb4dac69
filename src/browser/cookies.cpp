/*
 * Reads cookies out of browser identities and writes imported ones into them. CookieSource and
 * CookiesFor both list a whole store, convert each cookie and then filter, the first by host and
 * the second by full address. Importer checks the domain and the cookies before it asks the user,
 * and opens the chosen identity's store only after a confirmation. SourceName reduces a browser's
 * name to a plain word that BrowserName looks up for display.
 */
#include "browser/cookies.h"

#include <unicode/uchar.h>

#include <array>

#include "base/utf8.h"
#include "browser/profiles.h"
#include "browser/sessions.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/site.h"

namespace wendloft::browser {

namespace {

struct knownBrowser {
  std::string_view source;
  std::string_view display;
};

constexpr std::array<knownBrowser, 9> kKnownBrowsers = {{
    {"arc", "Arc"},
    {"edge", "Edge"},
    {"brave", "Brave"},
    {"opera", "Opera"},
    {"chrome", "Chrome"},
    {"firefox", "Firefox"},
    {"vivaldi", "Vivaldi"},
    {"chromium", "Chromium"},
    {"browser", ""},
}};

// The first n characters of the text.
std::string firstChars(std::string_view s, std::size_t n) {
  // Advances by whole decoded characters, so the cut does not fall inside a multi-byte one.
  std::size_t at = 0;
  for (std::size_t i = 0; i < n && at < s.size(); i++) at += base::DecodeRune(s.substr(at)).second;
  return std::string(s.substr(0, at));
}

}  // namespace

std::string CookieSource::profile() const {
  std::string id = Profile ? Profile() : std::string();
  return id.empty() ? std::string(kDefaultProfile) : id;
}

std::string CookieSource::Name() const {
  const std::string id = profile();
  return "browser:" + (Label ? Label(id) : id);
}

std::vector<model::Cookie> CookieSource::Cookies(std::string_view host) const {
  const std::string id = profile();
  std::shared_ptr<const CookieLister> store;
  if (Open) {
    store = Open(id);
  } else if (Sessions) {
    // A failed lookup leaves the store null, which gives no cookies below.
    if (auto s = Sessions->StoreOf(id)) store = *s;
  }
  if (!store) return {};
  auto all = store->List("");
  if (!all) return {};
  std::vector<model::Cookie> out;
  for (const QNetworkCookie& c : *all) {
    model::Cookie m = FromWebCookie(c);
    if (m.AppliesTo(host)) out.push_back(std::move(m));
  }
  return out;
}

base::Result<std::vector<model::Cookie>> CookiesFor(const CookieLister* store, std::string_view address) {
  std::shared_ptr<Store> fallback;
  if (store == nullptr) {
    // The shared pointer keeps the default store alive while the raw pointer is in use.
    fallback = DefaultStore();
    store = fallback.get();
  }
  auto all = store->List("");
  if (!all) return base::Fail(all.error());
  std::vector<model::Cookie> cookies;
  cookies.reserve(all->size());
  for (const QNetworkCookie& c : *all) cookies.push_back(FromWebCookie(c));
  return model::MatchCookies(address, cookies);
}

std::string SourceName(std::string_view browser) {
  std::string out;
  // The limit applies before the dashes are trimmed, so the result can be shorter than 24 even for
  // a long name.
  while (!browser.empty() && out.size() < kMaxSourceName) {
    auto [r, n] = base::DecodeRune(browser);
    browser.remove_prefix(n);
    char32_t c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(r)));
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      out += static_cast<char>(c);
    } else if (base::IsSpace(c) || c == '_' || c == '.') {
      out += '-';
    }
  }
  std::size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return "browser";
  std::size_t e = out.find_last_not_of('-');
  return out.substr(b, e - b + 1);
}

std::string BrowserName(std::string_view browser) {
  const std::string source = SourceName(browser);
  for (const knownBrowser& k : kKnownBrowsers)
    if (k.source == source) return std::string(k.display);
  return source;
}

std::pair<model::CookieImportResult, base::Error> Importer::Import(const base::Context& ctx, std::string_view browser,
                                                                   std::string_view domain,
                                                                   const std::vector<model::Cookie>& cookies) const {
  using model::Errorf;
  namespace code = model::code;
  const std::string site = model::SiteHost(domain);
  auto reg = model::Registrable(domain);
  if (!reg || site.empty() || *reg != site) {
    return {{}, Errorf(code::kCookiesImportBadDomain, {{"Domain", firstChars(domain, kMaxReportedDomain)}})};
  }
  if (cookies.size() > kMaxImportCookies) return {{}, Errorf(code::kAPIBadRequest)};

  base::Clock& clock = Now ? *Now : base::RealClock();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
  auto [kept, dropped] = model::SiteCookies(site, cookies, now);
  if (kept.empty()) return {{}, Errorf(code::kCookiesImportNothing, {{"Domain", site}})};

  const std::string source = SourceName(browser);
  auto [cctx, cancel] =
      base::WithTimeout(ctx, clock, Timeout > base::Duration::zero() ? Timeout : base::Duration(kImportConfirmTimeout));
  std::pair<std::string, bool> answer{"", false};
  if (Confirm) answer = Confirm(cctx, BrowserName(browser), source, site, kept.size());
  // Both flags must be read before cancel(), which ends cctx itself. An answer given after the
  // deadline does not count, and a caller that went away is reported as declined, not as a
  // timeout.
  const bool confirmed = answer.second && !cctx.Err();
  const bool timedOut = !ctx.Err() && cctx.Err();
  cancel();

  if (!confirmed) {
    if (timedOut) return {{}, Errorf(code::kCookiesImportTimeout)};
    return {{}, Errorf(code::kCookiesImportDeclined)};
  }

  model::CookieImportResult res;
  res.Dropped = dropped;
  res.Profile = Label ? Label(answer.first) : std::string();
  std::shared_ptr<Store> store = Open ? Open(answer.first) : nullptr;
  for (const model::Cookie& c : kept) {
    // Set returns an error, so a false value means the cookie was written. Without a store every
    // kept cookie counts as dropped.
    if (store && !store->Set(ToWebCookie(c))) {
      res.Imported++;
    } else {
      res.Dropped++;
    }
  }
  if (res.Imported == 0) return {res, Errorf(code::kCookiesImportNothing, {{"Domain", site}})};
  if (Audit) {
    // The cookies are already written by now, so a failed audit is only logged.
    if (base::Error err = Audit(source, site)) {
      logx::Default().Warn("auditing an import of sign-in state", {logx::Err(err)});
    }
  }
  return {res, {}};
}

}  // namespace wendloft::browser
