// Sessions over the engine's profiles: the cookie mirror, confirmed writes, clearing, and the
// cookie conversions.
#include "browser/store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "base/format.h"
#include "base/url.h"
#include "browser/ui_internal.h"

namespace wendloft::browser {

class Session {
 public:
  std::mutex mu;
  std::condition_variable cv;
  std::vector<QNetworkCookie> cookies;  // guarded by mu: the mirror, in the order reported
  bool gone = false;                    // guarded by mu: the profile has gone

  // UI thread only.
  QPointer<QWebEngineCookieStore> store;
  std::function<void()> clearOthers;  // the rest of the browsing data

  // Waits until pred (called with mu held) holds, the session has gone or the bound passed;
  // whether pred holds.
  bool waitFor(const std::function<bool()>& pred, base::Duration bound) {
    if (onUIThread()) {
      auto check = [&] {
        std::lock_guard lock(mu);
        return pred() || gone;
      };
      spinUntil(check, bound);
      std::lock_guard lock(mu);
      return pred();
    }
    std::unique_lock lock(mu);
    cv.wait_for(lock, bound, [&] { return pred() || gone; });
    return pred();
  }

  void added(const QNetworkCookie& c) {
    {
      std::lock_guard lock(mu);
      auto it = std::find_if(cookies.begin(), cookies.end(), [&](const QNetworkCookie& o) { return o.hasSameIdentifier(c); });
      if (it != cookies.end()) cookies.erase(it);
      cookies.push_back(c);
    }
    cv.notify_all();
  }
  void removed(const QNetworkCookie& c) {
    {
      std::lock_guard lock(mu);
      std::erase_if(cookies, [&](const QNetworkCookie& o) { return o.hasSameIdentifier(c); });
    }
    cv.notify_all();
  }
  void ended() {
    {
      std::lock_guard lock(mu);
      gone = true;
    }
    cv.notify_all();
  }
};

namespace {

// Mirrors the store into the session; must run on the UI thread.
std::shared_ptr<Session> mirror(QWebEngineCookieStore* store, std::function<void()> clearOthers) {
  auto s = std::make_shared<Session>();
  if (store == nullptr) {
    s->gone = true;
    return s;
  }
  s->store = store;
  s->clearOthers = std::move(clearOthers);
  std::weak_ptr<Session> weak = s;
  auto* ctx = new QObject(store);
  QObject::connect(store, &QWebEngineCookieStore::cookieAdded, ctx, [weak](const QNetworkCookie& c) {
    if (auto s = weak.lock()) s->added(c);
  });
  QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, ctx, [weak](const QNetworkCookie& c) {
    if (auto s = weak.lock()) s->removed(c);
  });
  QObject::connect(ctx, &QObject::destroyed, [weak] {
    if (auto s = weak.lock()) s->ended();
  });
  store->loadAllCookies();
  return s;
}

QString pathOf(const QNetworkCookie& c) { return c.path().isEmpty() ? QStringLiteral("/") : c.path(); }

// The cookie to hand to the store with the origin it is set for: a host-only cookie goes
// without a domain to its host's address; a domain cookie names its domain itself.
struct outgoing {
  QNetworkCookie cookie;
  QUrl origin;
};

base::Result<outgoing> outgoingOf(const QNetworkCookie& c) {
  outgoing out{c, QUrl()};
  const QString domain = c.domain().toLower();
  const QString host = domain.startsWith(u'.') ? domain.mid(1) : domain;
  QUrl origin(QStringLiteral("%1://%2%3").arg(c.isSecure() ? "https" : "http", host, pathOf(c)));
  if (host.isEmpty() || !origin.isValid() || origin.host().isEmpty()) {
    return base::Fail(base::Errorf("%w: %s has no usable domain", ErrCookieNotTaken, base::Quote(c.name().toStdString())));
  }
  const QByteArray& name = c.name();
  bool prefixed = name.startsWith("__Secure-") || name.startsWith("__Host-");
  if ((prefixed && !c.isSecure()) ||
      (name.startsWith("__Host-") && (domain.startsWith(u'.') || pathOf(c) != QStringLiteral("/")))) {
    return base::Fail(base::Errorf("%w: %s breaks the rules of its name's prefix", ErrCookieNotTaken,
                                   base::Quote(name.toStdString())));
  }
  if (!domain.startsWith(u'.')) {
    out.cookie.setDomain(QString());
    out.origin = origin;
  }
  return out;
}

// Whether the mirror holds the cookie as it was set (the store's own form of its domain).
bool holds(const std::vector<QNetworkCookie>& mirror, const QNetworkCookie& c, bool withValue) {
  const QString domain = c.domain().toLower();
  const QString path = pathOf(c);
  return std::any_of(mirror.begin(), mirror.end(), [&](const QNetworkCookie& m) {
    return m.name() == c.name() && m.domain().toLower() == domain && pathOf(m) == path &&
           (!withValue || m.value() == c.value());
  });
}

}  // namespace

std::shared_ptr<Session> SessionOf(QWebEngineProfile* profile) {
  if (profile == nullptr) return mirror(nullptr, nullptr);
  QPointer<QWebEngineProfile> p(profile);
  return mirror(profile->cookieStore(), [p] {
    if (!p) return;
    p->clearHttpCache();
    p->clearAllVisitedLinks();
  });
}

std::shared_ptr<Session> SessionOf(QQuickWebEngineProfile* profile, std::string clearMark) {
  if (profile == nullptr) return mirror(nullptr, nullptr);
  QPointer<QQuickWebEngineProfile> p(profile);
  return mirror(profile->cookieStore(), [p, mark = QString::fromStdString(clearMark)] {
    if (!mark.isEmpty()) {
      QFile f(mark);
      if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.close();
    }
    if (p) p->clearHttpCache();
  });
}

base::Result<std::vector<QNetworkCookie>> Data::List(std::string_view filter) const {
  if (!S) return base::Fail(ErrNoCookieStore);
  std::vector<QNetworkCookie> all;
  {
    std::lock_guard lock(S->mu);
    if (S->gone) return base::Fail(ErrNoCookieStore);
    all = S->cookies;
  }
  if (filter.empty()) return all;
  auto u = base::ParseURL(filter);
  if (!u || u->Hostname().empty()) return std::vector<QNetworkCookie>{};
  const std::string host = u->Hostname();
  std::erase_if(all, [&](const QNetworkCookie& c) { return !FromWebCookie(c).AppliesTo(host); });
  return all;
}

base::Error Data::Set(const QNetworkCookie& cookie) {
  if (!S) return ErrNoCookieStore;
  auto out = outgoingOf(cookie);
  if (!out) return out.error();
  QNetworkCookie expected = cookie;
  expected.setDomain(cookie.domain().toLower());
  std::shared_ptr<Session> s = S;
  auto stored = std::make_shared<std::atomic<bool>>(false);
  base::Error err = runOnUI([s, out = *out, stored] {
    if (!s->store) return;
    s->store->setCookie(out.cookie, out.origin);
    *stored = true;
  });
  if (err) return err;
  if (!*stored) return ErrNoCookieStore;
  if (!s->waitFor([&] { return holds(s->cookies, expected, true); }, kCookieWriteWait)) {
    return base::Errorf("%w: %s", ErrCookieNotTaken, base::Quote(cookie.name().toStdString()));
  }
  return {};
}

base::Error Data::Delete(const QNetworkCookie& cookie) {
  if (!S) return ErrNoCookieStore;
  std::shared_ptr<Session> s = S;
  QNetworkCookie target = cookie;
  QUrl origin;
  const QString domain = cookie.domain().toLower();
  if (!domain.startsWith(u'.')) {
    origin = QUrl(QStringLiteral("%1://%2%3").arg(cookie.isSecure() ? "https" : "http", domain, pathOf(cookie)));
    target.setDomain(QString());
  }
  auto sent = std::make_shared<std::atomic<bool>>(false);
  base::Error err = runOnUI([s, target, origin, sent] {
    if (!s->store) return;
    s->store->deleteCookie(target, origin);
    *sent = true;
  });
  if (err) return err;
  if (!*sent) return ErrNoCookieStore;
  QNetworkCookie gone = cookie;
  gone.setDomain(domain);
  if (!s->waitFor([&] { return !holds(s->cookies, gone, false); }, kCookieWriteWait)) {
    return base::Errorf("browser: the cookie store kept the cookie %s", base::Quote(cookie.name().toStdString()));
  }
  return {};
}

base::Error Data::ClearData() {
  if (!S) return ErrNoCookieStore;
  std::shared_ptr<Session> s = S;
  auto sent = std::make_shared<std::atomic<bool>>(false);
  base::Error err = runOnUI([s, sent] {
    if (!s->store) return;
    s->store->deleteAllCookies();
    if (s->clearOthers) s->clearOthers();
    *sent = true;
  });
  if (err) return err;
  if (!*sent) return ErrNoCookieStore;
  if (!s->waitFor([&] { return s->cookies.empty(); }, kCookieWriteWait)) {
    return base::New("browser: the cookie store kept some of its cookies");
  }
  return {};
}

std::shared_ptr<Store> DefaultStore() {
  static std::mutex mu;
  static std::shared_ptr<Session> made;
  std::lock_guard lock(mu);
  if (!made) {
    auto s = std::make_shared<std::shared_ptr<Session>>();
    base::Error err = runOnUI([s] { *s = SessionOf(QWebEngineProfile::defaultProfile()); });
    if (err || !*s) return std::make_shared<Data>();
    made = *s;
  }
  return std::make_shared<Data>(made);
}

QNetworkCookie ToWebCookie(const model::Cookie& c) {
  QNetworkCookie out(QByteArray::fromStdString(c.Name), QByteArray::fromStdString(c.Value));
  QString domain = QString::fromStdString(c.Domain).toLower();
  if (c.HostOnly) {
    if (domain.startsWith(u'.')) domain.remove(0, 1);
  } else if (!domain.startsWith(u'.')) {
    domain.prepend(u'.');
  }
  out.setDomain(domain);
  out.setPath(QString::fromStdString(c.Path));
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
  out.HostOnly = !c.domain().startsWith(u'.');
  out.Secure = c.isSecure();
  out.HTTPOnly = c.isHttpOnly();
  out.Expires = c.expirationDate().isValid() ? c.expirationDate().toSecsSinceEpoch() : 0;
  return out;
}

}  // namespace wendloft::browser
