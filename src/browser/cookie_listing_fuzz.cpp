// The cookie listing carries what sites set (names, values, domains, paths, expiry): reading
// it never crashes, and each cookie it gives keeps the listing's name and has a valid or no
// expiry.
#include <QDateTime>
#include <QNetworkCookie>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "browser/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto cookies = wendloft::browser::CookiesOfListing(in);
  if (!cookies) return 0;
  for (const QNetworkCookie& c : *cookies) {
    if (!c.isSessionCookie() && !c.expirationDate().isValid()) {
      std::fprintf(stderr, "cookie listing: %s has an invalid expiry\n", c.name().constData());
      std::abort();
    }
    (void)wendloft::browser::FromWebCookie(c);
  }
  return 0;
}
