// The node's cookies as the engine's and back, and the engine's listing of a cookie service
// (no engine needed).
#include <QDateTime>

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "browser/store.h"

namespace wendloft::browser {

// Translates cookies between the node's model and Qt's QNetworkCookie in both directions, and
// reads a JSON reply that lists cookies into Qt cookies. The two translations share one
// convention: a domain with a leading dot covers subdomains, one without belongs to that host
// alone, and the model states this as HostOnly. The listing is read all or nothing: the first
// malformed entry fails the whole call, so a caller never gets part of a list. A model expiry of 0
// stands for a session cookie, which in Qt is a cookie without an expiration date.
QNetworkCookie ToWebCookie(const model::Cookie& c) {
  QNetworkCookie out(QByteArray::fromStdString(c.Name), QByteArray::fromStdString(c.Value));
  QString domain = QString::fromStdString(c.Domain).toLower();
  // "Example.com" becomes "example.com" when HostOnly is set and ".example.com" when it is not; a
  // domain already in the right form only changes case.
  if (c.HostOnly) {
    if (domain.startsWith(u'.')) domain.remove(0, 1);
  } else if (!domain.startsWith(u'.')) {
    domain.prepend(u'.');
  }
  out.setDomain(domain);
  out.setPath(QString::fromStdString(c.Path));
  // An expiry of 0 or less sets no date, and FromWebCookie gives such a cookie back as 0.
  if (c.Expires > 0) out.setExpirationDate(QDateTime::fromSecsSinceEpoch(c.Expires, Qt::LocalTime));
  out.setSecure(c.Secure);
  out.setHttpOnly(c.HTTPOnly);
  out.setSameSitePolicy(QNetworkCookie::SameSite::Default);
  return out;
}

model::Cookie FromWebCookie(const QNetworkCookie& c) {
  model::Cookie out;
  out.Name = c.name().toStdString();
  out.Value = c.value().toStdString();
  out.Domain = c.domain().toStdString();
  out.Path = c.path().toStdString();
  // Domain keeps its leading dot beside HostOnly, so ToWebCookie finds the dot in place and adds
  // no second one.
  out.HostOnly = !c.domain().startsWith(u'.');
  out.Secure = c.isSecure();
  out.HTTPOnly = c.isHttpOnly();
  out.Expires = c.expirationDate().isValid() ? c.expirationDate().toSecsSinceEpoch() : 0;
  return out;
}

namespace {

// The latest expiry taken: the end of the year 9999.
constexpr double kLastExpiry = 253402300799.0;

base::Error badListing(std::string_view why) { return base::Errorf("browser: the cookie listing %s", why); }

}  // namespace

base::Result<std::vector<QNetworkCookie>> CookiesOfListing(std::string_view answer) {
  auto j = base::ParseJSON(answer);
  if (!j) return base::Fail(base::Errorf("browser: the cookie listing: %w", j.error()));
  if (!j->is_object()) return base::Fail(badListing("is not an object"));
  // Looked at before the result, so that a refusal is told in its own words and not as a missing
  // result; an error without a string message is shown as its JSON.
  if (auto e = j->find("error"); e != j->end()) {
    const std::string message = e->is_object() && e->contains("message") && (*e)["message"].is_string()
                                    ? (*e)["message"].get<std::string>()
                                    : e->dump();
    return base::Fail(base::Errorf("browser: the cookie listing was refused: %s", message));
  }
  auto r = j->find("result");
  if (r == j->end() || !r->is_object()) return base::Fail(badListing("has no result"));
  auto list = r->find("cookies");
  if (list == r->end() || !list->is_array()) return base::Fail(badListing("has no cookies"));
  std::vector<QNetworkCookie> out;
  out.reserve(list->size());
  for (const base::Json& c : *list) {
    if (!c.is_object()) return base::Fail(badListing("holds a cookie that is not an object"));
    // Points into the parsed answer, so it holds while j lives; null when the key is absent or no
    // string. An empty string counts as present.
    auto text = [&](const char* key) -> const std::string* {
      auto it = c.find(key);
      return it != c.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    auto flag = [&](const char* key) {
      auto it = c.find(key);
      return it != c.end() && it->is_boolean() && it->get<bool>();
    };
    const std::string* name = text("name");
    const std::string* value = text("value");
    const std::string* domain = text("domain");
    const std::string* path = text("path");
    if (name == nullptr || value == nullptr || domain == nullptr || path == nullptr) {
      return base::Fail(badListing("holds a cookie without its name, value, domain or path"));
    }
    QNetworkCookie cookie(QByteArray::fromStdString(*name), QByteArray::fromStdString(*value));
    cookie.setDomain(QString::fromStdString(*domain));
    cookie.setPath(QString::fromStdString(*path));
    cookie.setSecure(flag("secure"));
    cookie.setHttpOnly(flag("httpOnly"));
    auto expires = c.find("expires");
    // A session entry's expiry is not read at all, so a bad one cannot fail the listing.
    if (!flag("session") && expires != c.end()) {
      if (!expires->is_number()) return base::Fail(badListing("holds an expiry that is not a number"));
      const double at = expires->get<double>();
      // The range is checked before llround, which has no defined result for a value that does not
      // fit. An expiry of -1 passes and leaves a session cookie.
      if (!std::isfinite(at) || at > kLastExpiry) return base::Fail(badListing("holds an expiry out of range"));
      if (at > 0) {
        cookie.setExpirationDate(QDateTime::fromMSecsSinceEpoch(std::llround(at * 1000), Qt::LocalTime));
      }
    }
    const std::string* sameSite = text("sameSite");
    if (sameSite != nullptr && *sameSite == "Strict") cookie.setSameSitePolicy(QNetworkCookie::SameSite::Strict);
    if (sameSite != nullptr && *sameSite == "Lax") cookie.setSameSitePolicy(QNetworkCookie::SameSite::Lax);
    if (sameSite != nullptr && *sameSite == "None") cookie.setSameSitePolicy(QNetworkCookie::SameSite::None);
    out.push_back(std::move(cookie));
  }
  return out;
}

}  // namespace wendloft::browser
