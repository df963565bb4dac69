// What the kit does before the web engine is needed: the sessions' folders, and the lazy
// sessions, views and default store that load the engine at their first use.
#include "browser/engine.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/file.h"
#include "base/format.h"
#include "browser/profiles.h"
#include "browser/sessions.h"
#include "browser/ui_internal.h"

namespace wendloft::browser {

namespace {

// The flag is needed beside the pointer: engine is null both before the first use and after a load
// that gave nothing, and only asked tells the two apart.
struct engineSlot {
  std::mutex mu;
  std::function<const WebEngine*()> load;  // guarded by mu
  bool asked = false;                      // guarded by mu
  const WebEngine* engine = nullptr;       // guarded by mu
};

// Built at the first call, so SetEngine also works from another file's static initialiser,
// whatever order those run in.
engineSlot& slot() {
  static engineSlot s;
  return s;
}

// create_directories reports no error for a folder that is already there, so the chmod also
// narrows an existing one to 0700. Parents made on the way keep their default mode.
base::Error makeOwnerDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Errorf("browser: making %s: %s", base::Quote(dir), ec.message());
  if (::chmod(dir.c_str(), 0700) != 0) return base::Errorf("browser: making %s owner-only", base::Quote(dir));
  return {};
}

// Sessions that open the engine's at their first use; a failure to load it stays.
class lazySessions final : public Sessions {
 public:
  lazySessions(std::string storage, std::string cache) : storage_(std::move(storage)), cache_(std::move(cache)) {}

  QQuickWebEngineProfile* Profile(std::string_view id) override {
    auto s = real();
    // A plain pointer cannot carry the error, so a failed load shows here as null, while StoreOf
    // and Clear pass the error on.
    return s ? (*s)->Profile(id) : nullptr;
  }
  QQuickWebEngineProfile* ProfileForPage(std::string_view id) override {
    auto s = real();
    return s ? (*s)->ProfileForPage(id) : nullptr;
  }
  base::Result<std::shared_ptr<Store>> StoreOf(std::string_view id) override {
    auto s = real();
    if (!s) return base::Fail(s.error());
    return (*s)->StoreOf(id);
  }
  base::Error Clear(std::string_view id) override {
    auto s = real();
    if (!s) return s.error();
    return (*s)->Clear(id);
  }
  std::function<void()> Watch(ProfileWatch w) override {
    auto s = real();
    // Nothing is watched, but the caller still gets a function it can call.
    if (!s) return [] {};
    return (*s)->Watch(std::move(w));
  }

 private:
  // Holds mu_ through the whole opening, so callers that arrive together wait for one attempt and
  // share its outcome. Once real_ or err_ is set, no further attempt is made. The pointer is
  // returned by value, so the forwarded call runs with mu_ released.
  base::Result<std::shared_ptr<Sessions>> real() {
    std::lock_guard lock(mu_);
    if (!real_ && !err_) {
      const WebEngine* e = Engine();
      if (e == nullptr) {
        err_ = ErrNoEngine;
      } else if (auto s = e->OpenSessions(storage_, cache_)) {
        real_ = std::move(*s);
      } else {
        err_ = s.error();
      }
    }
    if (err_) return base::Fail(err_);
    return real_;
  }

  const std::string storage_;
  const std::string cache_;
  std::mutex mu_;
  std::shared_ptr<Sessions> real_;  // guarded by mu_
  base::Error err_;                 // guarded by mu_
};

// The default store without an engine: nothing to list, nothing taken.
struct noStore final : Store {
  base::Error ClearData() override { return ErrNoCookieStore; }
  base::Error Delete(const QNetworkCookie&) override { return ErrNoCookieStore; }
  base::Result<std::vector<QNetworkCookie>> List(std::string_view) const override {
    return base::Fail(ErrNoCookieStore);
  }
  base::Error Set(const QNetworkCookie&) override { return ErrNoCookieStore; }
};

}  // namespace

void SetEngine(std::function<const WebEngine*()> load) {
  engineSlot& s = slot();
  std::lock_guard lock(s.mu);
  // Until the first use, a later loader replaces an earlier one.
  if (!s.asked) s.load = std::move(load);
}

const WebEngine* Engine() {
  engineSlot& s = slot();
  std::lock_guard lock(s.mu);
  if (!s.asked) {
    s.asked = true;
    // Runs with mu held: other threads' first calls wait here, and the loader must not call Engine
    // or SetEngine itself, as the mutex is not recursive.
    if (s.load) s.engine = s.load();
  }
  return s.engine;
}

void RemoveIfCleared(const std::string& storage, const std::string& cache, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path mark = fs::path(storage) / (name + std::string(kClearedSuffix));
  if (!fs::exists(mark, ec)) return;
  auto all = base::ReadFile(mark.string(), kClearedAll.size() + 1);
  // A mark that cannot be read, or that holds anything else, counts as the narrower clearing,
  // which keeps the two cookie files.
  const bool everything = all && *all == kClearedAll;
  for (const auto& e : fs::directory_iterator(fs::path(storage) / name, ec)) {
    const std::string file = e.path().filename().string();
    if (!everything && (file == "Cookies" || file == "Cookies-journal")) continue;
    std::error_code rec;
    fs::remove_all(e.path(), rec);
  }
  fs::remove_all(fs::path(cache) / name, ec);
  // The mark goes last, so a run cut short before this point leaves it and the next Open goes
  // through the removal again.
  fs::remove(mark, ec);
}

base::Result<std::shared_ptr<Sessions>> Sessions::Open(std::string storage, std::string cache) {
  if (base::Error err = makeOwnerDir(storage)) return base::Fail(err);
  if (base::Error err = makeOwnerDir(cache)) return base::Fail(err);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(storage, ec)) {
    const std::string file = e.path().filename().string();
    if (!file.ends_with(kClearedSuffix) || !file.starts_with(kSessionPrefix)) continue;
    // Cutting the suffix gives the folder's name: browser-old.cleared stands for browser-old.
    RemoveIfCleared(storage, cache, file.substr(0, file.size() - kClearedSuffix.size()));
  }
  return std::shared_ptr<Sessions>(std::make_shared<lazySessions>(std::move(storage), std::move(cache)));
}

ViewFactory WindowViews(std::string userAgent, Mode mode, plugins::FenceOptions fence) {
  // The fence is built once and shared by the views this factory makes. The engine is asked for
  // only when a script arrives, so making the factory loads nothing.
  return [userAgent = std::move(userAgent), mode, fence = std::make_shared<plugins::Fence>(std::move(fence))](
             const std::string& script) -> base::Result<std::unique_ptr<View>> {
    const WebEngine* e = Engine();
    if (e == nullptr) return base::Fail(ErrNoEngine);
    return e->Views(userAgent, mode, fence)(script);
  };
}

ViewFactory WindowViews(std::string userAgent, Mode mode, bool allowLoopback) {
  return WindowViews(std::move(userAgent), mode, plugins::FenceOptions{.AllowLoopback = allowLoopback});
}

std::shared_ptr<Store> DefaultStore() {
  const WebEngine* e = Engine();
  // Callers get a store that answers with ErrNoCookieStore, so they need no null check for a
  // missing engine.
  if (e == nullptr) return std::make_shared<noStore>();
  return e->DefaultStore();
}

// The match is exact and case-sensitive: "Offscreen", like any unknown value, gives Windowed.
Mode ModeOf(std::string_view value) {
  if (value == "offscreen") return Mode::Offscreen;
  if (value == "offscreen-live") return Mode::OffscreenLive;
  return Mode::Windowed;
}

bool OnUIThread() { return onUIThread(); }

}  // namespace wendloft::browser
