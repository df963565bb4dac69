// How cookies move between the built-in browser's identities and the rest of the program:
// the cookie source the node's cookie-grant gate reads for plugins, the cookies that go with
// a download captured in the browser, and the import of a site's sign-in cookies that the
// browser extension pushes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "browser/store.h"
#include "core/cookiegrant/cookiegrant.h"
#include "model/cookie.h"

namespace wendloft::browser {

class Sessions;

// The most cookies one import may bring.
inline constexpr std::size_t kMaxImportCookies = 2000;
// How long the user has to confirm an import when the importer sets no time.
inline constexpr std::chrono::seconds kImportConfirmTimeout{120};
// The longest domain an import's refusal repeats, in characters.
inline constexpr std::size_t kMaxReportedDomain = 80;
// The longest source name, in characters.
inline constexpr std::size_t kMaxSourceName = 24;

// The cookies of one chosen identity for plugins that hold a grant. Every function may be
// absent.
struct CookieSource final : cookiegrant::Source {
  std::function<std::string()> Profile{};                       // the chosen identity; absent or empty: "default"
  std::function<std::string(std::string_view id)> Label{};      // absent: the id itself
  std::function<std::shared_ptr<const CookieLister>(std::string_view id)> Open{};  // absent: Sessions
  std::shared_ptr<browser::Sessions> Sessions{};                // the identities' sessions, when Open is absent

  // The chosen identity's cookies that apply to the host, in store order; none when the
  // store cannot be listed.
  std::vector<model::Cookie> Cookies(std::string_view host) const override;
  // "browser:" and the chosen identity's label.
  std::string Name() const override;

 private:
  std::string profile() const;
};

// The cookies a request to the address would carry, from the store (the engine's default
// profile when none is given).
base::Result<std::vector<model::Cookie>> CookiesFor(const CookieLister* store, std::string_view address);

// One import of a site's sign-in cookies. Filled for each import.
struct Importer {
  // Asks the user; given the browser's display name, the source name, the site and the
  // number of cookies: the identity chosen and whether the import was confirmed.
  std::function<std::pair<std::string, bool>(const base::Context& ctx, std::string_view browser,
                                             std::string_view source, std::string_view site, std::size_t count)>
      Confirm{};
  std::function<std::shared_ptr<Store>(std::string_view id)> Open{};          // the identity's store
  std::function<std::string(std::string_view id)> Label{};                   // may be absent
  std::function<base::Error(std::string_view source, std::string_view site)> Audit{};  // may be absent
  base::Duration Timeout{0};  // for the confirmation; 0 or less: kImportConfirmTimeout
  base::Clock* Now = nullptr;  // null: the system clock

  // Imports the cookies of the domain's site into the identity the user picks. The result
  // holds the counts and the identity's label, also with the failure "cookies.import_nothing"
  // after writes that all failed. Every failure is a coded error.
  std::pair<model::CookieImportResult, base::Error> Import(const base::Context& ctx, std::string_view browser,
                                                           std::string_view domain,
                                                           const std::vector<model::Cookie>& cookies) const;
};

// The browser's name as a source word: lower case, only "-", digits and "a" to "z" (white
// space, "_" and "." become "-"), at most 24 characters, no "-" at the ends; "browser" when
// nothing is left.
std::string SourceName(std::string_view browser);
// The display name of a source name: the known browsers' own, else the source name; empty for
// "browser".
std::string BrowserName(std::string_view browser);

}  // namespace wendloft::browser
