#include "browser/sessions.h"

#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/format.h"
#include "browser/lister.h"
#include "browser/profiles.h"
#include "browser/store_internal.h"
#include "browser/ui_internal.h"

namespace wendloft::browser {

namespace {

namespace fs = std::filesystem;

inline const base::Error ErrClearing = base::New("browser: the identity's data is being cleared");

struct state : std::enable_shared_from_this<state> {
  struct open {
    QQuickWebEngineProfile* profile = nullptr;  // owned; deleted on the UI thread; null while closed
    std::shared_ptr<Session> session;
    QPointer<CookieListing> listing;  // while the profile's cookies are being listed
    bool clearing = false;            // its data is being removed; it opens again afterwards
    bool wanted = false;              // asked for while clearing
  };

  std::string storage;
  std::string cache;
  std::mutex mu;
  std::map<std::string, open, std::less<>> opened;  // guarded by mu; by id; changed on the UI thread only
  bool closed = false;                               // guarded by mu: the profiles are gone
  // UI thread only.
  std::unique_ptr<QQmlEngine> qml;                   // makes the listings' pages
  std::vector<std::shared_ptr<ProfileWatch>> watches;

  std::string markOf(const std::string& name) const {
    return (fs::path(storage) / (name + std::string(kClearedSuffix))).string();
  }

  QQuickWebEngineProfile* makeProfile(const std::string& name) {
    auto* p = new QQuickWebEngineProfile();
    p->setStorageName(QString::fromStdString(name));
    p->setOffTheRecord(false);
    p->setPersistentStoragePath(QString::fromStdString((fs::path(storage) / name).string()));
    p->setCachePath(QString::fromStdString((fs::path(cache) / name).string()));
    p->setPersistentCookiesPolicy(QQuickWebEngineProfile::AllowPersistentCookies);
    return p;
  }

  // UI thread: lists the cookies of the entry's profile into its session.
  void list(open& o) {
    if (!qml) qml = std::make_unique<QQmlEngine>();
    std::weak_ptr<Session> s = o.session;
    o.listing = CookieListing::Start(
        *qml, o.profile, std::chrono::duration_cast<std::chrono::milliseconds>(kListLimit),
        [s](base::Result<std::vector<QNetworkCookie>> r) {
          if (auto session = s.lock()) Listed(*session, std::move(r));
        });
  }

  // On the UI thread: the identity's session, its profile opened when it is not (again, after
  // a clearing), and its cookies listed. While its data is cleared, no profile.
  const open& openOnUI(const std::string& id) {
    {
      std::lock_guard lock(mu);
      if (closed) return none();
      auto it = opened.find(id);
      if (it != opened.end()) {
        if (it->second.profile != nullptr) return it->second;
        if (it->second.clearing) {
          it->second.wanted = true;
          return it->second;
        }
      }
    }
    const std::string name = SessionName(id);
    RemoveIfCleared(storage, cache, name);
    QQuickWebEngineProfile* p = makeProfile(name);
    std::unique_lock lock(mu);
    auto it = opened.find(id);
    if (it == opened.end()) {
      std::shared_ptr<Session> s = ListedSession(p);
      std::weak_ptr<state> self = weak_from_this();
      SetWake(*s, [self, id] {
        if (auto st = self.lock()) st->openOnUI(id);
      });
      it = opened.emplace(id, open{.profile = p, .session = std::move(s), .listing = {}}).first;
    } else {
      it->second.profile = p;
      it->second.wanted = false;
      lock.unlock();
      Rebind(*it->second.session, p);
    }
    list(it->second);
    return it->second;
  }

  // What a closed set of sessions hands out: no profile, a session that has gone.
  static const open& none() {
    static const open o{.profile = nullptr,
                        .session = SessionOf(static_cast<QQuickWebEngineProfile*>(nullptr), std::string()),
                        .listing = {}};
    return o;
  }

  void tell(const std::string& id, bool closing) {
    auto all = watches;  // a watch may end its own or others' meanwhile
    for (const auto& w : all) {
      if (std::find(watches.begin(), watches.end(), w) == watches.end()) continue;
      const auto& fn = closing ? w->Closing : w->Cleared;
      if (fn) fn(id);
    }
  }

  // Clear, step by step. On the UI thread: the entry marked as clearing, the marker written,
  // the profile's pages deleted (the watchers' included) and its session let go of it; the
  // profile to delete.
  base::Result<QQuickWebEngineProfile*> closeForClearing(const std::string& id) {
    open* o = nullptr;
    {
      std::lock_guard lock(mu);
      if (closed) return base::Fail(ErrNoCookieStore);
      auto it = opened.find(id);
      if (it == opened.end()) {
        std::shared_ptr<Session> s = ListedSession(nullptr);
        std::weak_ptr<state> self = weak_from_this();
        SetWake(*s, [self, id] {
          if (auto st = self.lock()) st->openOnUI(id);
        });
        it = opened.emplace(id, open{.profile = nullptr, .session = std::move(s), .listing = {}}).first;
      }
      if (it->second.clearing) return base::Fail(ErrClearing);
      o = &it->second;
    }
    const std::string name = SessionName(id);
    // Written before anything goes: an end meanwhile leaves the rest to the next opening.
    if (base::Error err = base::WriteFileAtomic(markOf(name), std::string(kClearedAll), 0600)) {
      return base::Fail(base::Errorf("browser: marking %s for clearing: %w", base::Quote(name), err));
    }
    o->clearing = true;
    if (o->profile == nullptr) return nullptr;
    tell(id, true);
    delete o->listing.data();
    Unbind(*o->session);
    return std::exchange(o->profile, nullptr);
  }

  // On the UI thread: the clearing is over; the profile opens again when it was asked for.
  void endClearing(const std::string& id) {
    bool reopen = false;
    {
      std::lock_guard lock(mu);
      auto it = opened.find(id);
      if (it == opened.end()) return;
      it->second.clearing = false;
      reopen = std::exchange(it->second.wanted, false) && !closed;
    }
    tell(id, false);
    if (reopen) openOnUI(id);
  }

  // On the UI thread: deletes the profiles, each after its pages and once the cache clearing
  // of its session had its time (a profile deleted during one is read after it is freed).
  // The lock is not held meanwhile: the events run may open sessions, which now get none.
  void closeOnUI() {
    std::map<std::string, open, std::less<>> all;
    {
      std::lock_guard lock(mu);
      closed = true;
      all.swap(opened);
    }
    std::vector<std::shared_ptr<Session>> sessions;
    for (auto& [id, o] : all) {
      delete o.listing.data();
      sessions.push_back(o.session);
    }
    AwaitCacheClears(sessions);
    for (auto& [id, o] : all) delete o.profile;
    qml.reset();
  }
};

// Waits on the calling thread; on the UI thread its events run meanwhile.
void pause(base::Duration d) {
  if (onUIThread()) {
    const auto until = std::chrono::steady_clock::now() + d;
    spinUntil([until] { return std::chrono::steady_clock::now() >= until; }, d);
    return;
  }
  std::this_thread::sleep_for(d);
}

// The sessions on the engine's profiles.
class engineSessions final : public Sessions {
 public:
  explicit engineSessions(std::shared_ptr<state> st) : st_(std::move(st)) {}
  ~engineSessions() override {
    if (onUIThread()) {
      st_->closeOnUI();
      return;
    }
    // The last holder may be any thread; the profiles go on the UI thread.
    (void)runOnUI([st = st_] { st->closeOnUI(); }, kUIWait + kCacheClearSettle);
  }

  QQuickWebEngineProfile* Profile(std::string_view id) override {
    if (!ProfileIDForm(id) || !onUIThread()) return nullptr;
    return st_->openOnUI(std::string(id)).profile;
  }

  QQuickWebEngineProfile* ProfileForPage(std::string_view id) override { return Profile(id); }

  base::Result<std::shared_ptr<Store>> StoreOf(std::string_view id) override {
    auto s = sessionOf(id);
    if (!s) return base::Fail(s.error());
    return std::shared_ptr<Store>(std::make_shared<Data>(*s));
  }

  base::Error Clear(std::string_view id) override {
    if (!ProfileIDForm(id)) return base::Errorf("browser: %s is not a profile id", base::Quote(id));
    const std::string key(id);
    const std::string name = SessionName(id);
    auto closing = std::make_shared<base::Result<QQuickWebEngineProfile*>>(base::Fail(ErrUIBusy));
    if (base::Error err = runOnUI([st = st_, key, closing] { *closing = st->closeForClearing(key); })) return err;
    if (!*closing) return closing->error();
    base::Error err;
    if (QQuickWebEngineProfile* doomed = **closing) {
      err = runOnUI(
          [st = st_, key, doomed] {
            std::shared_ptr<Session> s;
            {
              std::lock_guard lock(st->mu);
              if (auto it = st->opened.find(key); it != st->opened.end()) s = it->second.session;
            }
            AwaitCacheClears({s});
            delete doomed;
          },
          kUIWait + kCacheClearSettle);
      // The engine ends its work on the profile's files after the profile has gone.
      if (!err) pause(kProfileCloseSettle);
    }
    if (!err) err = removeStorage(name);
    base::Error ended = runOnUI([st = st_, key] { st->endClearing(key); });
    return err ? err : ended;
  }

  std::function<void()> Watch(ProfileWatch w) override {
    if (!onUIThread()) return [] {};
    auto held = std::make_shared<ProfileWatch>(std::move(w));
    st_->watches.push_back(held);
    std::weak_ptr<state> st = st_;
    return [st, held] {
      if (auto s = st.lock()) std::erase(s->watches, held);
    };
  }

 private:
  // Removes the session's folders, then its marker.
  base::Error removeStorage(const std::string& name) const {
    for (const fs::path& dir : {fs::path(st_->storage) / name, fs::path(st_->cache) / name}) {
      std::error_code ec;
      fs::remove_all(dir, ec);
      if (ec) return base::Errorf("browser: removing %s: %s", base::Quote(dir.string()), ec.message());
    }
    std::error_code ec;
    fs::remove(st_->markOf(name), ec);
    return {};
  }

  base::Result<std::shared_ptr<Session>> sessionOf(std::string_view id) {
    if (!ProfileIDForm(id)) return base::Fail(base::Errorf("browser: %s is not a profile id", base::Quote(id)));
    {
      std::lock_guard lock(st_->mu);
      auto it = st_->opened.find(id);
      if (it != st_->opened.end()) return it->second.session;
    }
    auto out = std::make_shared<std::shared_ptr<Session>>();
    if (base::Error err = runOnUI([st = st_, id = std::string(id), out] { *out = st->openOnUI(id).session; }))
      return base::Fail(err);
    return *out;
  }

  std::shared_ptr<state> st_;
};

}  // namespace

base::Result<std::shared_ptr<Sessions>> OpenEngineSessions(std::string storage, std::string cache) {
  auto st = std::make_shared<state>();
  st->storage = std::move(storage);
  st->cache = std::move(cache);
  return std::shared_ptr<Sessions>(std::make_shared<engineSessions>(std::move(st)));
}

}  // namespace wendloft::browser
