#include "browser/sessions.h"

#include <QString>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "base/format.h"
#include "browser/profiles.h"
#include "browser/ui_internal.h"

namespace wendloft::browser {

namespace {

struct state {
  struct open {
    QQuickWebEngineProfile* profile = nullptr;  // owned; deleted on the UI thread
    std::shared_ptr<Session> session;
  };

  std::string storage;
  std::string cache;
  std::mutex mu;
  std::map<std::string, open, std::less<>> opened;  // guarded by mu; by id; made on the UI thread only
  bool closed = false;                               // guarded by mu: the profiles are gone

  std::string markOf(const std::string& name) const {
    return (std::filesystem::path(storage) / (name + std::string(kClearedSuffix))).string();
  }

  // On the UI thread: the identity's session, its profile opened when it is not yet (for a
  // page about to load: without the clearing that opens its cookie service).
  const open& openOnUI(const std::string& id, bool forPage = false) {
    {
      std::lock_guard lock(mu);
      if (closed) return none();
      auto it = opened.find(id);
      if (it != opened.end()) return it->second;
    }
    const std::string name = SessionName(id);
    RemoveIfCleared(storage, cache, name);
    auto* p = new QQuickWebEngineProfile();
    p->setStorageName(QString::fromStdString(name));
    p->setOffTheRecord(false);
    p->setPersistentStoragePath(QString::fromStdString((std::filesystem::path(storage) / name).string()));
    p->setCachePath(QString::fromStdString((std::filesystem::path(cache) / name).string()));
    p->setPersistentCookiesPolicy(QQuickWebEngineProfile::AllowPersistentCookies);
    open o{p, SessionOf(p, markOf(name), forPage)};
    std::lock_guard lock(mu);
    return opened.emplace(id, std::move(o)).first->second;
  }

  // What a closed set of sessions hands out: no profile, a session that has gone.
  static const open& none() {
    static const open o{nullptr, SessionOf(static_cast<QQuickWebEngineProfile*>(nullptr), std::string())};
    return o;
  }

  // On the UI thread: deletes the profiles, each once the cache clearing that opened or
  // cleared it has had its time (a profile deleted during one is read after it is freed).
  // The lock is not held meanwhile: the events run may open sessions, which now get none.
  void closeOnUI() {
    std::map<std::string, open, std::less<>> all;
    {
      std::lock_guard lock(mu);
      closed = true;
      all.swap(opened);
    }
    std::vector<std::shared_ptr<Session>> sessions;
    for (auto& [id, o] : all) sessions.push_back(o.session);
    AwaitCacheClears(sessions);
    for (auto& [id, o] : all) delete o.profile;
  }
};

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

  QQuickWebEngineProfile* ProfileForPage(std::string_view id) override {
    if (!ProfileIDForm(id) || !onUIThread()) return nullptr;
    return st_->openOnUI(std::string(id), true).profile;
  }

  base::Result<std::shared_ptr<Store>> StoreOf(std::string_view id) override {
    auto s = sessionOf(id);
    if (!s) return base::Fail(s.error());
    return std::shared_ptr<Store>(std::make_shared<Data>(*s));
  }

  base::Error Clear(std::string_view id) override {
    auto s = StoreOf(id);
    if (!s) return s.error();
    return (*s)->ClearData();
  }

 private:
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
