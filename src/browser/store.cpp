// Sessions over the engine's profiles: the cookie mirror, confirmed writes, clearing, and the
// cookie conversions.
#include "browser/store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/url.h"
#include "browser/store_internal.h"
#include "browser/ui_internal.h"
#include "logx/log.h"

namespace wendloft::browser {

namespace {

// The engine tells no end of a store's listing, and a clearing of a profile's cache (which
// opens its cookie service when no page has) replaces that service when it ends, dropping
// what was asked of the old one and the session cookies it held. So the store is asked in
// rounds, each setting a marker cookie whose value names the round, until a round's marker
// is reported: from then on the service answers, and the mirror follows its reports. After
// a clearing began, the service that answers may still be the one it replaces: a marker
// set over the previous round's is reported with that one's removal, so a round's marker
// reported without one, after an earlier round's was, comes from the new service. The
// marker lives on a host that can never be reached and is a session cookie, which the
// engine drops when it opens a profile's stored cookies.
const QUrl& markerOrigin() {
  static const QUrl u(QStringLiteral("http://listed.wendloft.invalid/"));
  return u;
}
constexpr const char* kMarkerName = "wendloft-listed";

QNetworkCookie probeCookie(const char* name, const QByteArray& value) {
  QNetworkCookie c(name, value);
  c.setPath(QStringLiteral("/"));
  return c;
}
bool isProbe(const QNetworkCookie& c, const char* name) {
  return c.name() == name && c.domain().toLower() == markerOrigin().host();
}

// How often a round is started until one has come whole.
constexpr std::chrono::milliseconds kListAskAgain{250};

}  // namespace

class Session {
 public:
  std::mutex mu;
  std::condition_variable cv;
  std::vector<QNetworkCookie> cookies;  // guarded by mu: the mirror, in the order reported
  bool loaded = false;                  // guarded by mu: the cookie service answers
  bool gone = false;                    // guarded by mu: the profile has gone
  bool closed = false;                  // guarded by mu: the profile closed (its data cleared); it binds again
  bool woken = false;                   // guarded by mu: wake was called since it closed
  std::function<void()> wake;           // guarded by mu: opens the profile again (UI thread)

  // UI thread only.
  QPointer<QWebEngineCookieStore> store;
  std::function<void()> clearOthers;  // the rest of the browsing data
  std::weak_ptr<Session> self;
  QPointer<QObject> ctx;              // the connections' context
  QPointer<QTimer> rounds;            // starts rounds until a listing has come
  std::uint64_t round = 0;            // the current round's number
  std::chrono::steady_clock::time_point cacheCleared{};  // when the last cache clearing began
  bool replacing = false;         // a clearing began and its new service has not answered yet
  bool answered = false;          // a round's marker was reported since the clearing began
  bool overwrote = false;         // the last marker reported removed the one the service held
  std::uint64_t firstRound = 0;   // the first round of the current listing
  std::uint64_t binding = 0;      // the number of the store's connections: earlier ones end nothing
  bool listing = false;           // the mirror waits for the service's listing (no rounds)
  std::vector<std::pair<bool, QNetworkCookie>> journal;  // changes reported meanwhile (removed, cookie)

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

  // Waits for the service to answer (for a session closed meanwhile, opened again first);
  // whether it came or the session has gone (which its callers report themselves).
  bool waitLoaded() {
    std::function<void()> w;
    {
      std::lock_guard lock(mu);
      if (closed && !gone && !woken && wake) {
        woken = true;
        w = wake;
      }
    }
    if (w) postToUI(std::move(w));
    // A listing may take its whole limit; so may a profile opened again for this call.
    waitFor([this] { return loaded; }, kListLimit + kCookieWriteWait);
    std::lock_guard lock(mu);
    return loaded || gone;
  }

  // UI thread: mirrors the store's reports; the connections of an earlier binding end nothing.
  void bind(QWebEngineCookieStore* to) {
    store = to;
    if (to == nullptr) return;
    const std::uint64_t n = ++binding;
    std::weak_ptr<Session> weak = self;
    auto* c = new QObject(to);
    ctx = c;
    // The session's methods run from these connections only while the session lives: the
    // context is deleted with the store, or by unbind.
    QObject::connect(to, &QWebEngineCookieStore::cookieAdded, c, [weak](const QNetworkCookie& k) {
      if (auto s = weak.lock()) s->added(k);
    });
    QObject::connect(to, &QWebEngineCookieStore::cookieRemoved, c, [weak](const QNetworkCookie& k) {
      if (auto s = weak.lock()) s->removed(k);
    });
    QObject::connect(c, &QObject::destroyed, [weak, n] {
      if (auto s = weak.lock(); s && s->binding == n) s->ended();
    });
  }

  // UI thread: the store goes; users wait for the next binding.
  void unbind() {
    ++binding;
    delete ctx.data();
    store = nullptr;
    if (rounds) rounds->stop();
    {
      std::lock_guard lock(mu);
      loaded = false;
      closed = true;
      woken = false;
    }
    listing = false;
    journal.clear();
  }

  // UI thread: waits for the service's listing.
  void awaitListing() {
    {
      std::lock_guard lock(mu);
      loaded = false;
      closed = false;
      cookies.clear();
    }
    listing = true;
    journal.clear();
  }

  // UI thread: the listing, with what the store reported meanwhile laid over it.
  void listed(base::Result<std::vector<QNetworkCookie>> all) {
    if (!listing) return;
    listing = false;
    {
      std::lock_guard lock(mu);
      if (all) {
        cookies.clear();
        for (QNetworkCookie& c : *all) {
          if (!isProbe(c, kMarkerName)) cookies.push_back(std::move(c));
        }
        for (auto& [removal, c] : journal) apply(c, removal);
      }
      loaded = true;
    }
    journal.clear();
    if (!all) logx::Warn("listing the cookies of a browser identity", {logx::Err(all.error())});
    cv.notify_all();
  }

  // mu held.
  void apply(const QNetworkCookie& c, bool removal) {
    std::erase_if(cookies, [&](const QNetworkCookie& o) { return o.hasSameIdentifier(c); });
    if (!removal) cookies.push_back(c);
  }

  // UI thread: waits anew for the service to answer.
  void relist() {
    if (!store || listing) return;
    {
      std::lock_guard lock(mu);
      loaded = false;
    }
    answered = false;
    overwrote = false;
    firstRound = round + 1;
    startRound();
    if (!rounds && ctx) {
      rounds = new QTimer(ctx);
      rounds->setInterval(kListAskAgain);
      QObject::connect(rounds, &QTimer::timeout, ctx, [weak = self, t = rounds] {
        if (auto s = weak.lock()) {
          s->startRound();
        } else if (t) {
          t->deleteLater();
        }
      });
    }
    if (rounds) rounds->start();
  }

  // UI thread: a cache clearing began, which replaces the cookie service when it ends.
  void clearingBegan() {
    cacheCleared = std::chrono::steady_clock::now();
    replacing = true;
  }

  // The new service is taken to answer once the clearing had its time (its end is not
  // told): when the old service's reports were dropped, the new one's first answer looks
  // like the old one's.
  bool clearingSettled() const { return std::chrono::steady_clock::now() >= cacheCleared + kCacheClearSettle; }

  // listAll: the service is asked for all its cookies first (a new one reports none it
  // loads unasked).
  void startRound(bool listAll = false) {
    {
      std::lock_guard lock(mu);
      if (loaded || gone) {
        if (rounds) rounds->stop();
        return;
      }
    }
    if (replacing && answered && clearingSettled()) {
      replacing = false;
      listAll = true;
    }
    if (!store) return;
    ++round;
    if (round == 1 || listAll) store->loadAllCookies();
    store->setCookie(probeCookie(kMarkerName, QByteArray::number(round)), markerOrigin());
  }

  // The service answers: writes may go to it.
  void acceptService() {
    replacing = false;
    {
      std::lock_guard lock(mu);
      if (loaded || gone) return;
      loaded = true;
    }
    if (rounds) rounds->stop();
    cv.notify_all();
    if (store) store->deleteCookie(probeCookie(kMarkerName, QByteArray::number(round)), markerOrigin());
  }

  void added(const QNetworkCookie& c) {
    if (isProbe(c, kMarkerName)) {
      const bool over = std::exchange(overwrote, false);
      bool number = false;
      const std::uint64_t v = c.value().toULongLong(&number);
      if (!number || v > round) return;
      if (replacing) {
        // The old service drops nothing while it lives and reports in order: an earlier
        // round never reported, or a marker gone, shows the new one.
        if (!clearingSettled()) {
          const bool replaced = answered ? !over : v > firstRound;
          answered = true;
          if (!replaced) return;
        }
        replacing = false;
        startRound(true);
        return;
      }
      if (v == round) acceptService();
      return;
    }
    if (listing) journal.emplace_back(false, c);
    {
      std::lock_guard lock(mu);
      apply(c, false);
    }
    cv.notify_all();
  }
  void removed(const QNetworkCookie& c) {
    if (isProbe(c, kMarkerName)) {
      overwrote = true;
      return;
    }
    if (listing) journal.emplace_back(true, c);
    {
      std::lock_guard lock(mu);
      apply(c, true);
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

// The blank pages that opened the cookie services of profiles kept to the end of the
// application (the default one). A page must go before its profile, and the engine deletes
// the default profile when the application ends, in a routine of its own: the one here,
// added after it, runs before it (the routines run last added first).
std::vector<QPointer<QWebEnginePage>>& blankPages() {
  static std::vector<QPointer<QWebEnginePage>> pages;
  return pages;
}
void deleteBlankPages() {
  for (auto& p : blankPages()) delete p.data();
  blankPages().clear();
}
// UI thread.
void keepToTheEnd(QWebEnginePage* page) {
  static bool routine = false;
  if (!routine) qAddPostRoutine(deleteBlankPages);
  routine = true;
  blankPages().emplace_back(page);
}

// Mirrors the store into the session; must run on the UI thread. The engine opens a
// profile's cookie service only with its first page or its first clearing, and until then
// holds every request to the store back: openService, when given, opens it by either, and
// tells whether it began a clearing.
std::shared_ptr<Session> mirror(QWebEngineCookieStore* store, std::function<void()> clearOthers,
                                const std::function<bool()>& openService) {
  auto s = std::make_shared<Session>();
  if (store == nullptr) {
    s->gone = true;
    s->loaded = true;
    return s;
  }
  s->clearOthers = std::move(clearOthers);
  s->self = s;
  s->bind(store);
  if (openService && openService()) s->clearingBegan();
  s->relist();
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

std::shared_ptr<Session> SessionOf(QWebEngineProfile* profile, bool pageless) {
  if (profile == nullptr) return mirror(nullptr, nullptr, nullptr);
  QPointer<QWebEngineProfile> p(profile);
  // A blank page opens the service without a clearing, which would replace the service
  // (and, off the record, drop its cookies) when it ends.
  std::function<bool()> open;
  if (pageless) {
    open = [p] {
      auto* page = new QWebEnginePage(p.data(), p.data());
      page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
      page->setHtml(QString(), markerOrigin());
      keepToTheEnd(page);
      return false;
    };
  }
  return mirror(
      profile->cookieStore(),
      [p] {
        if (!p) return;
        p->clearHttpCache();
        p->clearAllVisitedLinks();
      },
      open);
}

std::shared_ptr<Session> SessionOf(QQuickWebEngineProfile* profile, std::string clearMark, bool withPage) {
  if (profile == nullptr) return mirror(nullptr, nullptr, nullptr);
  QPointer<QQuickWebEngineProfile> p(profile);
  std::function<bool()> open;
  if (!withPage) {
    open = [p] {
      p->clearHttpCache();
      return true;
    };
  }
  return mirror(
      profile->cookieStore(),
      [p, mark = QString::fromStdString(clearMark)] {
        if (!mark.isEmpty()) {
          QFile f(mark);
          if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.close();
        }
        if (p) p->clearHttpCache();
      },
      open);
}

base::Result<std::vector<QNetworkCookie>> Data::List(std::string_view filter) const {
  if (!S) return base::Fail(ErrNoCookieStore);
  if (!S->waitLoaded()) return base::Fail(ErrStoreNotListed);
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
  if (!s->waitLoaded()) return ErrStoreNotListed;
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
  if (!s->waitLoaded()) return ErrStoreNotListed;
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
  if (!s->waitLoaded()) return ErrStoreNotListed;
  auto sent = std::make_shared<std::atomic<bool>>(false);
  base::Error err = runOnUI([s, sent] {
    if (!s->store) return;
    s->store->deleteAllCookies();
    *sent = true;
  });
  if (err) return err;
  if (!*sent) return ErrNoCookieStore;
  if (!s->waitFor([&] { return s->cookies.empty(); }, kCookieWriteWait)) {
    return base::New("browser: the cookie store kept some of its cookies");
  }
  // Clearing the rest replaces the cookie service when it ends: the store is listed anew.
  return runOnUI([s] {
    if (!s->clearOthers) return;
    s->clearOthers();
    s->clearingBegan();
    s->relist();
  });
}

std::shared_ptr<Session> ListedSession(QQuickWebEngineProfile* profile) {
  auto s = std::make_shared<Session>();
  s->self = s;
  if (profile == nullptr) {
    s->closed = true;
    return s;
  }
  Rebind(*s, profile);
  return s;
}

void Unbind(Session& s) { s.unbind(); }

void Rebind(Session& s, QQuickWebEngineProfile* profile) {
  QPointer<QQuickWebEngineProfile> p(profile);
  s.clearOthers = [p] {
    if (p) p->clearHttpCache();
  };
  s.awaitListing();
  s.bind(profile->cookieStore());
}

void Listed(Session& s, base::Result<std::vector<QNetworkCookie>> listing) { s.listed(std::move(listing)); }

void SetWake(Session& s, std::function<void()> wake) {
  std::lock_guard lock(s.mu);
  s.wake = std::move(wake);
}

void AwaitCacheClears(const std::vector<std::shared_ptr<Session>>& sessions) {
  std::chrono::steady_clock::time_point until{};
  for (const auto& s : sessions) {
    if (s && s->cacheCleared != std::chrono::steady_clock::time_point{}) {
      until = std::max(until, s->cacheCleared + kCacheClearSettle);
    }
  }
  spinUntil([until] { return std::chrono::steady_clock::now() >= until; }, kCacheClearSettle);
}

std::shared_ptr<Store> EngineDefaultStore() {
  static std::mutex mu;
  static std::shared_ptr<Session> made;
  std::lock_guard lock(mu);
  if (!made) {
    auto s = std::make_shared<std::shared_ptr<Session>>();
    base::Error err = runOnUI([s] { *s = SessionOf(QWebEngineProfile::defaultProfile(), true); });
    if (err || !*s) return std::make_shared<Data>();
    made = *s;
  }
  return std::make_shared<Data>(made);
}

}  // namespace wendloft::browser
