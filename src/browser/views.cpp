// Window-backed views: the page and its off-the-record profile on the UI thread, the guards
// on its navigations and requests, and the View operations from the renderer's threads.
#include "browser/views.h"

#include <QApplication>
#include <QAuthenticator>
#include <QGuiApplication>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/format.h"
#include "browser/page_evaler.h"
#include "browser/store.h"
#include "browser/ui_internal.h"
#include "core/plugins/fence.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::browser {

namespace {

// Goes up once a view's engine objects are built and down when they are torn down, or when Close()
// finds no application to post to. A rebuild by Wipe() leaves it alone.
std::atomic<int> gLiveViews{0};

constexpr const char* kRendererTitle = "Wendloft renderer";
constexpr int kViewWidth = 1280;
constexpr int kViewHeight = 800;
// X11 positions are signed 16-bit numbers, down to -32768, so this still fits. A window 1280 wide
// placed here ends at -30720, far left of any usual screen.
constexpr int kFarAway = -32000;
constexpr double kNearlyClear = 0.01;

base::Error refusedHost(const std::string& host) {
  return model::Errorf(model::code::kExtPermission, {{"Host", host}});
}

// The text goes to the OnGone callbacks through viewCore::ended(); a crash with code 11 reads
// "crashed (exit code 11)". The first value of what also covers a status the switch does not list.
std::string reasonOf(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
  const char* what = "ended";
  switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
      what = "ended";
      break;
    case QWebEnginePage::AbnormalTerminationStatus:
      what = "ended abnormally";
      break;
    case QWebEnginePage::CrashedTerminationStatus:
      what = "crashed";
      break;
    case QWebEnginePage::KilledTerminationStatus:
      what = "was killed";
      break;
  }
  return base::Sprintf("%s (exit code %d)", what, exitCode);
}

struct viewCore;

// The page: its navigations held to the guard, no windows, no dialogs, no file choosers.
class hiddenPage final : public QWebEnginePage {
 public:
  // Only the profile is passed, so the page has no QObject parent: viewCore must delete it itself,
  // and before the profile it uses.
  hiddenPage(QWebEngineProfile* profile, std::weak_ptr<viewCore> core)
      : QWebEnginePage(profile), core_(std::move(core)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  void javaScriptAlert(const QUrl&, const QString&) override {}
  bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
  QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }

 private:
  std::weak_ptr<viewCore> core_;
};

// Refuses, before it is sent, every request whose host the fence refuses: the local machine
// and private networks, by address and by every address a name resolves to.
class addressGuard final : public QWebEngineUrlRequestInterceptor {
 public:
  addressGuard(std::weak_ptr<viewCore> core, std::shared_ptr<plugins::Fence> fence, QObject* parent)
      : QWebEngineUrlRequestInterceptor(parent), core_(std::move(core)), fence_(std::move(fence)) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

 private:
  // Weak, because the core holds the profile that owns this guard. If the core is gone, a request
  // is still checked against fence_; only the report is dropped.
  std::weak_ptr<viewCore> core_;
  const std::shared_ptr<plugins::Fence> fence_;
};

// What a view's operations (any thread) and its engine objects (the UI thread) share.
struct viewCore : std::enable_shared_from_this<viewCore> {
  viewCore(std::string s, std::string ua, Mode m, std::shared_ptr<plugins::Fence> f)
      : script(std::move(s)), userAgent(std::move(ua)), mode(m), fence(std::move(f)) {}

  const std::string script;
  const std::string userAgent;
  const Mode mode;
  const std::shared_ptr<plugins::Fence> fence;

  // Callbacks and the host test are copied out under this lock and called after its release. It is
  // not recursive, so a callback that subscribes, unsubscribes or closes the view would otherwise
  // deadlock.
  std::mutex mu;
  // Guarded by mu.
  bool closed = false;
  bool built = false;      // the engine objects exist (counted in gLiveViews)
  bool abandoned = false;  // the maker gave up waiting: tear down once built
  // One counter numbers load callbacks, gone callbacks and guards alike. It starts at 1, which
  // leaves 0 free to mean that no guard is set.
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::function<void(base::Error)>> loads;
  std::map<std::uint64_t, std::function<void(std::string)>> gones;
  std::uint64_t guard = 0;  // the current guard's number; 0: none
  rules::HostTest allow;
  std::function<void(base::Error)> refused;
  std::shared_ptr<PageEvaler> evaler;
  std::shared_ptr<Session> session;

  // The UI thread only.
  QWebEngineProfile* profile = nullptr;
  // Null before build() and after teardown(). Work queued by LoadURL() and Wipe() tests it, so a
  // call that arrives after the teardown does nothing.
  hiddenPage* page = nullptr;
  QWebEngineView* window = nullptr;

  // The refusal of a top-frame navigation, if it is refused.
  std::optional<base::Error> checkTop(const QUrl& url) {
    // A blank page has no host and loads nothing from the network, so it passes even while no
    // guard is set.
    if (url.scheme() == QStringLiteral("about") && url.path() == QStringLiteral("blank")) return std::nullopt;
    const std::string host = url.host(QUrl::FullyEncoded).toLower().toStdString();
    if ((url.scheme() != QStringLiteral("http") && url.scheme() != QStringLiteral("https")) || host.empty()) {
      return refusedHost(host.empty() ? url.scheme().toStdString() + ":" : host);
    }
    // The fence comes before the guard's own test, so no HostTest can let in a host that the fence
    // refuses.
    if (base::Error err = fence->Check(host)) return err;
    rules::HostTest test;
    {
      std::lock_guard lock(mu);
      if (guard != 0) test = allow;
    }
    // With no guard set, test stays empty and every web address is refused. A caller has to call
    // Guard() before LoadURL() for a page to load.
    if (!test || !test(host)) return refusedHost(host);
    return std::nullopt;
  }

  void refuse(const base::Error& err) {
    std::function<void(base::Error)> fn;
    {
      std::lock_guard lock(mu);
      fn = refused;
    }
    if (fn) fn(err);
  }

  void loaded(base::Error err) {
    std::vector<std::function<void(base::Error)>> fns;
    {
      std::lock_guard lock(mu);
      // The callbacks are copied, so one that is unsubscribed on another thread at this moment may
      // still run once. What it uses has to outlive that.
      for (auto& [id, fn] : loads) fns.push_back(fn);
    }
    for (auto& fn : fns) fn(err);
  }

  void ended(const std::string& reason) {
    std::vector<std::function<void(std::string)>> fns;
    {
      std::lock_guard lock(mu);
      for (auto& [id, fn] : gones) fns.push_back(fn);
    }
    for (auto& fn : fns) fn(reason);
  }

  // The UI thread: a fresh profile and page (and the window, the first time).
  bool build() {
    // Needs a core already owned by a shared_ptr, as the factory makes it. The handlers below hold
    // it weakly, so the page's connections do not keep the core alive.
    std::weak_ptr<viewCore> weak = weak_from_this();
    auto* prof = new QWebEngineProfile();  // no storage name: off the record
    if (!userAgent.empty()) prof->setHttpUserAgent(QString::fromStdString(userAgent));
    // Parented to the profile, so the guard is deleted with it; each rebuilt profile gets a guard
    // of its own on the same fence.
    prof->setUrlRequestInterceptor(new addressGuard(weak, fence, prof));
    QObject::connect(prof, &QWebEngineProfile::downloadRequested, prof,
                     [](QWebEngineDownloadRequest* d) { d->cancel(); });

    auto* pg = new hiddenPage(prof, weak);
    QWebEngineSettings* set = pg->settings();
    set->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    set->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    set->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    // Spares the request for a site icon, which the page itself did not make.
    set->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    // Installed before anything is loaded, so the first document has the script too. A page made
    // by Wipe() gets it again the same way.
    InstallScript(pg, script);

    // A finished load reaches the OnLoad callbacks as an empty error; a stopped or failed one
    // carries a text. The start is not reported.
    QObject::connect(pg, &QWebEnginePage::loadingChanged, pg, [weak](const QWebEngineLoadingInfo& info) {
      auto c = weak.lock();
      if (!c) return;
      switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
          return;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
          c->loaded({});
          return;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
          c->loaded(base::Errorf("browser: %w", base::New("the load was stopped")));
          return;
        case QWebEngineLoadingInfo::LoadFailedStatus: {
          std::string why = info.errorString().toStdString();
          // The engine may give no text: code -7 then reads "browser: the page did not load (error
          // -7)".
          if (why.empty()) why = base::Sprintf("the page did not load (error %d)", info.errorCode());
          c->loaded(base::Errorf("browser: %w", base::New(why)));
          return;
        }
      }
    });
    QObject::connect(pg, &QWebEnginePage::renderProcessTerminated, pg,
                     [weak](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                       if (auto c = weak.lock()) c->ended(reasonOf(status, code));
                     });
    // No permission, no sign-in, no certificate exception, no client certificate.
    QObject::connect(pg, &QWebEnginePage::featurePermissionRequested, pg,
                     [pg](const QUrl& origin, QWebEnginePage::Feature feature) {
                       pg->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                     });
    QObject::connect(pg, &QWebEnginePage::fullScreenRequested, pg, [](QWebEngineFullScreenRequest r) { r.reject(); });
    QObject::connect(pg, &QWebEnginePage::fileSystemAccessRequested, pg,
                     [](QWebEngineFileSystemAccessRequest r) { r.reject(); });
    QObject::connect(pg, &QWebEnginePage::registerProtocolHandlerRequested, pg,
                     [](QWebEngineRegisterProtocolHandlerRequest r) { r.reject(); });
    // Assigning a null QAuthenticator is how Qt is told to cancel the sign-in; the proxy handler
    // below does the same.
    QObject::connect(pg, &QWebEnginePage::authenticationRequired, pg,
                     [](const QUrl&, QAuthenticator* a) { *a = QAuthenticator(); });
    QObject::connect(pg, &QWebEnginePage::proxyAuthenticationRequired, pg,
                     [](const QUrl&, QAuthenticator* a, const QString&) { *a = QAuthenticator(); });
    QObject::connect(pg, &QWebEnginePage::selectClientCertificate, pg,
                     [](QWebEngineClientCertificateSelection s) { s.selectNone(); });
    QObject::connect(pg, &QWebEnginePage::certificateError, pg,
                     [](QWebEngineCertificateError e) { e.rejectCertificate(); });

    const bool offscreen = mode == Mode::Offscreen || mode == Mode::OffscreenLive;
    // QWebEngineView is a widget and needs a QApplication, not just a QGuiApplication. When any of
    // these conditions fails, the page runs without a window. On a rebuild the existing window is
    // kept and only its page changes.
    if (offscreen && window == nullptr && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
        QGuiApplication::platformName() == QStringLiteral("xcb")) {
      window = new QWebEngineView();
      window->setWindowTitle(QString::fromLatin1(kRendererTitle));
      // Bypassing the window manager keeps it from placing, decorating or focusing the window, so
      // the far-off position can hold.
      window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                             Qt::WindowDoesNotAcceptFocus);
      window->setAttribute(Qt::WA_ShowWithoutActivating);
      window->setFixedSize(kViewWidth, kViewHeight);
      window->setWindowOpacity(kNearlyClear);
      window->move(kFarAway, kFarAway);
    }
    if (window != nullptr) {
      window->setPage(pg);
      if (!window->isVisible()) {
        window->show();
        window->move(kFarAway, kFarAway);
      }
    }
    // Without a view nothing else marks the page visible, and the engine treats a hidden page as
    // being in the background. OffscreenLive asks for it even with a window.
    if (window == nullptr || mode == Mode::OffscreenLive) pg->setVisible(true);
    pg->setLifecycleState(QWebEnginePage::LifecycleState::Active);

    auto ev = std::make_shared<PageEvaler>(pg);
    auto sess = SessionOf(prof);
    hiddenPage* oldPage = page;
    QWebEngineProfile* oldProfile = profile;
    page = pg;
    profile = prof;
    {
      // Both are replaced under one lock, so an operation on another thread finds either the old
      // page's object or the new one's, not a half-made state.
      std::lock_guard lock(mu);
      evaler = std::move(ev);
      session = std::move(sess);
    }
    // Deleted last: the window has already taken the new page, and page and profile already point
    // to the new objects. The page goes before its profile, as Qt requires.
    delete oldPage;
    delete oldProfile;
    return true;
  }

  // The UI thread.
  void teardown() {
    // The window goes first, while its page still exists, then the page, then the profile it
    // depends on. The core has no destructor that does this, so each built core needs one
    // teardown() on the UI thread.
    delete window;
    window = nullptr;
    delete page;
    page = nullptr;
    delete profile;
    profile = nullptr;
    std::lock_guard lock(mu);
    evaler.reset();
    session.reset();
  }
};

bool hiddenPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
  if (!isMainFrame) return true;  // what frames fetch is held by the address guard
  auto c = core_.lock();
  if (!c) return false;
  // Returning false cancels the navigation. The refusal is reported first, through the callback
  // given to Guard(), so the caller learns which host was refused.
  if (auto refusal = c->checkTop(url)) {
    c->refuse(*refusal);
    return false;
  }
  return true;
}

void addressGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const std::string host = info.requestUrl().host(QUrl::FullyEncoded).toStdString();
  // A URL without a host, such as a data: URL, gives the fence no address to check.
  if (host.empty()) return;
  base::Error refusal = fence_->Check(host);
  if (!refusal) return;
  info.block(true);
  // A refused image or frame is blocked silently; only a refused top-level page is reported, as
  // that is what the caller asked for.
  if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame) return;
  if (auto c = core_.lock()) c->refuse(refusal);
}

class windowView final : public View, public CookieView, public GuardedView {
 public:
  explicit windowView(std::shared_ptr<viewCore> core) : core_(std::move(core)) {}
  ~windowView() override { Close(); }

  // Only the first call has an effect, so the destructor may follow an explicit Close(). Callbacks
  // and guard are dropped at once, but the engine objects are deleted later on the UI thread, and
  // LiveViews() falls only then. The closure holds the core, which therefore outlives this view.
  void Close() override {
    {
      std::lock_guard lock(core_->mu);
      if (core_->closed) return;
      core_->closed = true;
      core_->loads.clear();
      core_->gones.clear();
      core_->guard = 0;
      core_->allow = nullptr;
      core_->refused = nullptr;
    }
    auto core = core_;
    if (!postToUI([core] {
          core->teardown();
          gLiveViews--;
        })) {
      // With no application left nothing can run the teardown, so only the count is put right.
      gLiveViews--;
    }
  }

  base::Result<base::Json> EvalContext(const base::Context& ctx, const std::string& script) override {
    std::shared_ptr<PageEvaler> ev;
    {
      std::lock_guard lock(core_->mu);
      // The evaler is copied out and used without the lock; a long script does not hold up Close()
      // or the UI thread. The copy stays valid when Wipe() replaces the member meanwhile.
      if (!core_->closed) ev = core_->evaler;
    }
    if (!ev) return base::Fail(ErrWindowGone);
    auto r = ev->EvalContext(ctx, script);
    // Callers know only the window, so a page lost during the script is reported like a closed
    // view.
    if (!r && base::Is(r.error(), ErrPageGone)) return base::Fail(ErrWindowGone);
    return r;
  }

  // Success means only that the load was queued. Its outcome comes through OnLoad(), and a refusal
  // by the guard through the callback of Guard(), so subscribe to both first.
  base::Error LoadURL(std::string_view address) override {
    {
      std::lock_guard lock(core_->mu);
      if (core_->closed) return ErrWindowGone;
    }
    auto core = core_;
    QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
    if (!postToUI([core, url] {
          if (core->page != nullptr) core->page->load(url);
        })) {
      return ErrWindowGone;
    }
    return {};
  }

  Unsubscribe OnGone(std::function<void(std::string)> fn) override {
    std::lock_guard lock(core_->mu);
    std::uint64_t id = core_->next++;
    core_->gones.emplace(id, std::move(fn));
    // The returned function holds the core, not the view, so it can be called after the view is
    // destroyed; erasing a number that is already gone does nothing.
    return [core = core_, id] {
      std::lock_guard lock(core->mu);
      core->gones.erase(id);
    };
  }

  Unsubscribe OnLoad(std::function<void(base::Error)> fn) override {
    std::lock_guard lock(core_->mu);
    std::uint64_t id = core_->next++;
    core_->loads.emplace(id, std::move(fn));
    return [core = core_, id] {
      std::lock_guard lock(core->mu);
      core->loads.erase(id);
    };
  }

  base::Error SetCookies(const std::vector<model::Cookie>& cookies) override {
    std::shared_ptr<Session> s;
    {
      std::lock_guard lock(core_->mu);
      if (!core_->closed) s = core_->session;
    }
    if (!s) return ErrWindowGone;
    Data store(s);
    for (const model::Cookie& c : cookies) {
      // Stops at the first failure; if the third of five cookies fails, the first two stay set and
      // the last two are not tried.
      if (base::Error err = store.Set(ToWebCookie(c))) return err;
    }
    return {};
  }

  // The engine cannot clear a page's storage, so the view moves onto a fresh profile and page.
  base::Error Wipe() override {
    {
      std::lock_guard lock(core_->mu);
      if (core_->closed) return ErrWindowGone;
    }
    auto core = core_;
    // Script, user agent, fence, callbacks and guard live in the core and carry over to the new
    // page; cookies, storage and the loaded document do not. After a timeout the rebuild can still
    // happen later, which is why the closure holds the core.
    return runOnUI([core] {
      if (core->page != nullptr) core->build();
    });
  }

  // There is one guard at a time, and a new call replaces the one before.
  Unsubscribe Guard(rules::HostTest allow, std::function<void(base::Error)> refused) override {
    std::lock_guard lock(core_->mu);
    std::uint64_t id = core_->next++;
    core_->guard = id;
    core_->allow = std::move(allow);
    core_->refused = std::move(refused);
    return [core = core_, id] {
      std::lock_guard lock(core->mu);
      // An outdated handle must not remove a newer guard: if guard 3 was replaced by guard 4,
      // calling the function returned for 3 changes nothing.
      if (core->guard != id) return;
      core->guard = 0;
      core->allow = nullptr;
      core->refused = nullptr;
    };
  }

 private:
  std::shared_ptr<viewCore> core_;
};

}  // namespace

int LiveViews() { return gLiveViews.load(); }

// Each call of the returned factory builds one view with a core, profile and page of its own; the
// fence is shared among them. It may be called from any thread and blocks until the UI thread has
// built the view or kUIWait has passed.
ViewFactory EngineViews(std::string userAgent, Mode mode, std::shared_ptr<plugins::Fence> fence) {
  return [userAgent = std::move(userAgent), mode, fence = std::move(fence)](
             const std::string& script) -> base::Result<std::unique_ptr<View>> {
    // A plain QCoreApplication is not enough, since pages need the GUI part of Qt.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
      return base::Fail(ErrNoApplication);
    }
    auto core = std::make_shared<viewCore>(script, userAgent, mode, fence);
    // Shared rather than on the stack, as the closure may write it after this function has
    // returned on a timeout.
    auto ok = std::make_shared<std::atomic<bool>>(false);
    base::Error err = runOnUI([core, ok] {
      if (!core->build()) return;
      bool drop;
      {
        std::lock_guard lock(core->mu);
        core->built = true;
        // Setting built and reading abandoned under one lock settles who cleans up after a
        // timeout. If the maker gave up first, this closure sees abandoned and tears down; if the
        // build came first, the maker sees built and posts the teardown. Exactly one of them does
        // it.
        drop = core->abandoned;
      }
      gLiveViews++;
      if (drop) {
        core->teardown();
        gLiveViews--;
        return;
      }
      *ok = true;
    });
    if (err) {
      std::lock_guard lock(core->mu);
      core->abandoned = true;
      if (core->built) {
        // Queued behind the building closure, so the count has gone up before it is taken down
        // here.
        postToUI([core] {
          core->teardown();
          gLiveViews--;
        });
      }
      return base::Fail(err);
    }
    if (!*ok) return base::Fail(ErrNoWindow);
    return std::unique_ptr<View>(new windowView(core));
  };
}

}  // namespace wendloft::browser
