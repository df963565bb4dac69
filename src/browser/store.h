// A web session's cookie store as the browser kit sees it, the session wrapper over the web
// engine's profiles, and the conversions between the engine's cookies and the node's.
//
// The engine's cookie store cannot be listed (it reports changes only, not what it loaded
// from disk): each session mirrors what the store reports added and removed, and reads come
// from the mirror, under a lock, on any thread; an identity's session starts its mirror from
// a listing of the profile's cookie service (sessions.h). Writes go to the store on the UI
// thread and wait until the mirror shows them.
#pragma once

#include <QNetworkCookie>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/cookie.h"

class QWebEngineProfile;
class QQuickWebEngineProfile;

namespace wendloft::browser {

// How long a write waits for the store to show it.
inline constexpr std::chrono::seconds kCookieWriteWait{10};

inline const base::Error ErrNoCookieStore = base::New("browser: the session has no cookie store");
inline const base::Error ErrCookieNotTaken = base::New("browser: the cookie store did not take the cookie");
inline const base::Error ErrStoreNotListed = base::New("browser: the cookie store did not answer in time");

// Lists the cookies that apply to an address (all of them for an empty one).
class CookieLister {
 public:
  virtual ~CookieLister() = default;
  virtual base::Result<std::vector<QNetworkCookie>> List(std::string_view filter) const = 0;
};

class CookieSetter {
 public:
  virtual ~CookieSetter() = default;
  virtual base::Error Set(const QNetworkCookie& cookie) = 0;
};

// What the kit needs of a web session's cookie store.
class Store : public CookieLister, public CookieSetter {
 public:
  // Clears every kind of browsing data of the session.
  virtual base::Error ClearData() = 0;
  virtual base::Error Delete(const QNetworkCookie& cookie) = 0;
};

// One web session (an engine profile) with its cookie mirror. Made on the UI thread; used
// from any thread; it outlives its profile harmlessly (its operations then fail).
class Session;

// A session over an off-the-record or persistent engine profile, made on the UI thread
// before the profile's first page loads (the profile must outlive nothing of it). A
// profile that gets no page of its own (pageless) gets a blank one to open its cookie
// store; it must live to the end of the application (the default profile), and the blank
// page goes as the application ends, before the engine deletes the profile.
std::shared_ptr<Session> SessionOf(QWebEngineProfile* profile, bool pageless = false);
// As above for a profile that may have no page: a clearing of its cache opens its cookie
// store, unless a page of its own is about to (withPage): a load begun while a clearing
// runs never ends, the clearing replacing the profile's network service when it ends.
// Clearing the session also marks its storage folder for removal at its next opening
// (clearMark: the marker file written then; empty: none).
std::shared_ptr<Session> SessionOf(QQuickWebEngineProfile* profile, std::string clearMark, bool withPage = false);

// How long a profile is kept after a clearing of its cache began, and how long its session
// waits for the new cookie service to show itself before it takes the one that answers. The
// engine tells no end of a clearing, and a profile deleted while its clearing runs reads its
// own freed settings when the clearing is reported done from inside its teardown.
inline constexpr std::chrono::seconds kCacheClearSettle{5};

// UI thread, before the sessions' profiles are deleted: runs the UI thread's events until
// the last cache clearing of every session began kCacheClearSettle ago (at once for
// sessions never cleared).
void AwaitCacheClears(const std::vector<std::shared_ptr<Session>>& sessions);

// A session as a Store.
struct Data final : Store {
  std::shared_ptr<Session> S;

  explicit Data(std::shared_ptr<Session> s = nullptr) : S(std::move(s)) {}
  base::Error ClearData() override;
  base::Error Delete(const QNetworkCookie& cookie) override;
  base::Result<std::vector<QNetworkCookie>> List(std::string_view filter) const override;
  base::Error Set(const QNetworkCookie& cookie) override;
};

// The store of the web engine's default profile (the built-in browser's store before it had
// identities), made on first use (Engine(): the web engine is loaded then); without an
// engine, a store whose operations fail with ErrNoCookieStore.
std::shared_ptr<Store> DefaultStore();
// The engine's side of DefaultStore.
std::shared_ptr<Store> EngineDefaultStore();

// The node's cookie as the engine's: name, value and path as they are; the domain
// lower-cased, with one leading "." for a domain cookie and none for a host-only one; a
// session cookie for an expiry of 0 or less.
QNetworkCookie ToWebCookie(const model::Cookie& c);
// The engine's cookie as the node's: host-only when the domain has no leading ".", the
// expiry in Unix seconds (0 for a session cookie).
model::Cookie FromWebCookie(const QNetworkCookie& c);

// The cookies of a profile's cookie service as the engine's developer tools list them: the
// answer to "Network.getAllCookies", {"result": {"cookies": [...]}}, each with its name,
// value, domain (a leading "." for a domain cookie), path, expiry in Unix seconds (none for
// a session cookie), flags and same-site rule. Anything else, an error answer included, is
// an error.
base::Result<std::vector<QNetworkCookie>> CookiesOfListing(std::string_view answer);

}  // namespace wendloft::browser
