/*
 * Opens and drives the one browser window. Opening an address reuses the current session or builds
 * a new one: window, bridge and callbacks first, then a web view attached for the chosen identity.
 * Attaching starts the hooks, the download capture and a thread that polls the page; detaching
 * undoes this and joins the thread before page and view go, and a change of identity is a detach
 * followed by an attach. Page evaluations block a worker while the UI thread runs the script and
 * signals the answer back. Identity changes reach the session as steps queued to the UI thread.
 */
#include "gui/browserwin/launcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

#include <chrono>
#include <cstdio>
#include <future>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/format.h"
#include "base/sync.h"
#include "base/utf8.h"
#include "browser/page_evaler.h"
#include "browser/sessions.h"
#include "browser/store.h"
#include "gui/browserwin/blank.h"
#include "gui/browserwin/capture_quick.h"
#include "gui/browserwin/menus.h"
#include "gui/browserwin/session.h"
#include "i18n/i18n.h"

namespace wendloft::browserwin {

namespace {

using namespace std::chrono_literals;

// How long Delete waits for the UI thread to move the window off the identity.
constexpr auto kDeleteWait = 5s;

constexpr const char* kSeparator = " \u2014 ";

// The web view: the page, its evaluations answered through a signal, and the sniffer's
// script added in every frame.
constexpr const char* kPageQml = R"(import QtQuick
import QtWebEngine
WebEngineView {
    id: view
    objectName: "web"
    signal evaluated(int id, var result)
    // A download that the profile starts for this view.
    signal downloadAsked(var download)
    Connections {
        target: view.profile
        function onDownloadRequested(download) { if (download.view === view) view.downloadAsked(download) }
    }
    function evaluate(id, script) { view.runJavaScript(script, function (r) { view.evaluated(id, r) }) }
    function addScript(source) {
        let s = WebEngine.script()
        s.name = "wendloft-sniffer"
        s.sourceCode = source
        s.injectionPoint = WebEngineScript.DocumentCreation
        s.worldId = WebEngineScript.MainWorld
        s.runsOnSubFrames = true
        view.userScripts.insert(s)
    }
}
)";

// Fully encoded, so that the text stays a valid address: a space in the path comes out as "%20".
std::string urlText(const QVariant& v) { return v.toUrl().toString(QUrl::FullyEncoded).toStdString(); }

// The sniffer's poll of one page.
class SnifferSource final : public Source {
 public:
  SnifferSource(std::shared_ptr<browser::Sniffer> sniffer, std::shared_ptr<browser::Evaler> page)
      : sniffer_(std::move(sniffer)), page_(std::move(page)) {}
  base::Result<browser::Snapshot> Poll(const base::Context& ctx) override { return sniffer_->Poll(ctx, *page_); }

 private:
  std::shared_ptr<browser::Sniffer> sniffer_;
  std::shared_ptr<browser::Evaler> page_;
};

// Keeps the page alive for the watch while the session may drop it.
class SharedEvaler final : public browser::Evaler {
 public:
  explicit SharedEvaler(QuickPage* page) : page_(page) {}
  base::Result<base::Json> EvalContext(const base::Context& ctx, const std::string& script) override {
    return page_->EvalContext(ctx, script);
  }

 private:
  // Not owned. Session::detach() joins the watch thread before it destroys the page, so a poll
  // under way still finds it.
  QuickPage* page_;
};

}  // namespace

// The page.

QuickPage::QuickPage(QQuickItem* view, QQuickWebEngineProfile* profile) : view_(view), profile_(profile) {
  // Connected by text, because the signal is declared in the QML source and has no C++ member to
  // point to.
  connect(view, SIGNAL(evaluated(int, QVariant)), this, SLOT(evaluated(int, QVariant)));
}

QuickPage::~QuickPage() { Close(); }

bool QuickPage::CanGoBack() const { return view_ && view_->property("canGoBack").toBool(); }
bool QuickPage::CanGoForward() const { return view_ && view_->property("canGoForward").toBool(); }
bool QuickPage::IsLoading() const { return view_ && view_->property("loading").toBool(); }
void QuickPage::GoBack() {
  if (view_) QMetaObject::invokeMethod(view_, "goBack");
}
void QuickPage::GoForward() {
  if (view_) QMetaObject::invokeMethod(view_, "goForward");
}
void QuickPage::Reload() {
  if (view_) QMetaObject::invokeMethod(view_, "reload");
}
void QuickPage::Stop() {
  if (view_) QMetaObject::invokeMethod(view_, "stop");
}

base::Error QuickPage::LoadURL(const std::string& url) {
  if (!view_) return ErrNoPage;
  // On the next turn of the event loop: a view made just now takes no address yet.
  QPointer<QQuickItem> view = view_;
  QMetaObject::invokeMethod(
      view_,
      [view, u = QUrl(QString::fromStdString(url))] {
        // The view may have been deleted between the call and this turn, hence the check on the
        // tracked pointer.
        if (view) view->setProperty("url", u);
      },
      Qt::QueuedConnection);
  // No error means that the address was queued, not that the page loaded.
  return {};
}

std::string QuickPage::URL() const { return view_ ? urlText(view_->property("url")) : std::string(); }

std::string QuickPage::UserAgent() const { return profile_ ? profile_->httpUserAgent().toStdString() : std::string(); }

void QuickPage::LoadHTML(const std::string& html, const std::string& base) {
  if (!view_) return;
  QMetaObject::invokeMethod(view_, "loadHtml", Q_ARG(QString, QString::fromStdString(html)),
                            Q_ARG(QUrl, QUrl(QString::fromStdString(base))));
}

// Posts the script to the page's thread and blocks until evaluated() brings the answer, the page
// closes or ctx ends. Not for the UI thread: the queued step and its answer need that thread's
// event loop, which would stand still during the wait.
base::Result<base::Json> QuickPage::EvalContext(const base::Context& ctx, const std::string& script) {
  auto call = std::make_shared<Call>();
  int id;
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Fail(ErrNoPage);
    id = ++next_;
    // Entered before the script is posted, so that the answer finds its call however fast it
    // comes.
    calls_[id] = call;
  }
  QPointer<QQuickItem> view = view_;
  QMetaObject::invokeMethod(
      this,
      [view, id, script = QString::fromStdString(script)] {
        // With the view gone nothing is run and no answer comes; the waiting call then ends
        // through Close() or ctx.
        if (view) QMetaObject::invokeMethod(view, "evaluate", Q_ARG(QVariant, id), Q_ARG(QVariant, script));
      },
      Qt::QueuedConnection);
  std::unique_lock lock(mu_);
  const bool answered = base::detail::WaitOrDone(lock, cv_, ctx, [&] { return call->done || closed_; });
  // Taken out under the lock on success and on failure alike, so an answer that comes too late
  // finds no entry and is dropped in evaluated().
  calls_.erase(id);
  if (!answered) return base::Fail(ctx.Cause());
  // Awake without an answer means that the page closed. An answer that arrived before the closing
  // is still returned below.
  if (!call->done) return base::Fail(ErrNoPage);
  return call->result;
}

// Runs on the page's thread. The id leads back to the waiting call, since several evaluations can
// be under way and may finish in another order than they began.
void QuickPage::evaluated(int id, const QVariant& result) {
  base::Json value = browser::JSONOfVariant(result);
  std::lock_guard lock(mu_);
  auto it = calls_.find(id);
  if (it == calls_.end()) return;
  it->second->done = true;
  it->second->result = std::move(value);
  // Calls share one condition variable, so all are woken and each looks at its own done flag.
  cv_.notify_all();
}

// Final: calls waiting now return ErrNoPage, and so do later ones.
void QuickPage::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

// The session.

Session::Session(Launcher& launcher) : l_(launcher) {
  // Clearing the window's identity closes its profile: the view goes first, and comes back
  // on the emptied identity with the page it showed.
  if (l_.Sessions) {
    unwatch_ = l_.Sessions->Watch({.Closing = [this](const std::string& id) { letGo(id); },
                                   .Cleared = [this](const std::string& id) { takeBack(id); }});
  }
}

Session::~Session() {
  // First, so that the closing or clearing of an identity no longer calls into a session that is
  // being taken down.
  if (unwatch_) unwatch_();
  detach();
  if (native_) native_->removeEventFilter(this);
  bridge_.reset();
}

void Session::redraw() {
  if (bridge_) bridge_->redraw();
}

void Session::setTitle() {
  if (native_) native_->setTitle(QString::fromStdString(title()));
}

// The page's title, or the browser's own while the page has none, with the identity added unless
// it is the default: "Docs" under "Work" becomes "Docs — Work", under the default it stays "Docs".
// The identity is empty until the first attach.
std::string Session::title() const {
  std::string t = pageTitle_.empty() ? i18n::T("browser.title") : pageTitle_;
  if (identity_ == browser::kIncognito) return t + kSeparator + i18n::T("browser.profile.incognito");
  if (identity_ == browser::kDefaultProfile || identity_.empty()) return t;
  return t + kSeparator + l_.profiles()->Label(identity_);
}

// Builds the view for the identity and connects everything that follows it. The members are set
// only once profile and view exist, so a failure leaves the session as detach() left it, without a
// page. Loading an address is left to the caller.
base::Error Session::attach(const std::string& id) {
  auto sniffer = std::shared_ptr<browser::Sniffer>(browser::NewSniffer());
  QQuickWebEngineProfile* profile = nullptr;
  QQuickWebEngineProfile* fresh = nullptr;
  if (id == browser::kIncognito) {
    // A profile made without a storage name is off the record. Each private attach makes its own,
    // so nothing carries over from the one before.
    fresh = new QQuickWebEngineProfile();
    profile = fresh;
  } else if (l_.Sessions) {
    profile = l_.Sessions->ProfileForPage(id);
  }
  if (profile == nullptr) return ErrNoWebSession;

  QQuickItem* area = native_ && native_->rootObject()
                         ? native_->rootObject()->property("pageArea").value<QQuickItem*>()
                         : nullptr;
  QQmlComponent component(native_->engine());
  component.setData(kPageQml, QUrl("qrc:/wendloft/browser/page.qml"));
  // Creation is split in two: the profile and the parents are set between beginCreate() and
  // completeCreate(), so the view is completed with the right profile in place.
  QObject* made = component.beginCreate(native_->engine()->rootContext());
  auto* view = qobject_cast<QQuickItem*>(made);
  if (view == nullptr) {
    delete made;
    delete fresh;
    return base::Errorf("browser: could not make a web view: %s", component.errorString().toStdString());
  }
  view->setProperty("profile", QVariant::fromValue(profile));
  view->setParentItem(area);
  // The item parent puts the view in the scene; the object parent owns it.
  view->setParent(area);
  component.completeCreate();
  if (area != nullptr) {
    view->setSize(area->size());
    // Nothing in the QML binds this view's size, so it follows the area by hand. With the view as
    // the context, the connection ends when the view does.
    connect(area, &QQuickItem::widthChanged, view, [view, area] { view->setWidth(area->width()); });
    connect(area, &QQuickItem::heightChanged, view, [view, area] { view->setHeight(area->height()); });
  }
  // Before any address is loaded: a script injected at document creation reaches only documents
  // made after it was added.
  QMetaObject::invokeMethod(view, "addScript", Q_ARG(QVariant, QString::fromStdString(sniffer->Script())));

  QPointer<Session> self(this);
  auto certs = certs_;
  hooks_ = guard(view, {.Popups = popups_,
                        .Auth = auth_,
                        .Certs = certs_,
                        .Changed = [self] {
                          if (self) self->later();
                        },
                        .Navigating = [certs](const std::string& url) { certs->Going(url); }});
  hooks_->Context = [self](const ContextTarget& t, QPointF at) {
    if (self) self->context(t, at);
  };
  auth_->SetIdentity(id);

  view_ = view;
  // Set only for a private identity. The session owns this profile and detach() deletes it; the
  // others belong to Sessions.
  private_ = fresh;
  identity_ = id;
  page_ = std::make_unique<QuickPage>(view, profile);
  // The empty deleter leaves ownership with page_, so w_.Web must be cleared before page_ is
  // reset, as detach() does.
  w_.Web = std::shared_ptr<Web>(page_.get(), [](Web*) {});
  w_.Draw = true;
  std::shared_ptr<const browser::CookieLister> cookies;
  if (fresh != nullptr) {
    // A private profile is not known to Sessions, so its cookies are read straight from the
    // profile. For a kept identity without a store the lister stays null.
    cookies = std::make_shared<browser::Data>(browser::SessionOf(fresh, "", true));
  } else if (auto store = l_.Sessions->StoreOf(id)) {
    cookies = *store;
  }
  w_.Cookies = cookies;
  // The node refused a download: the page saves it itself, once.
  w_.Fallback = [allowed = allowances_, v = QPointer<QQuickItem>(view)](const std::string& url) {
    // Allowed before the page starts over, because the restarted download passes the same capture.
    // First click: the capture takes it and the node refuses it; the restart finds the allowance
    // in Skip and is saved by the view; the next click goes to the node again.
    allowed->allow(url);
    retry(v, url);
  };

  connect(view, SIGNAL(urlChanged()), this, SLOT(urlChanged()));
  connect(view, SIGNAL(loadingChanged(QWebEngineLoadingInfo)), this, SLOT(loadingChanged(QWebEngineLoadingInfo)));
  connect(view, SIGNAL(titleChanged()), this, SLOT(titleChanged()));

  // Page downloads go to the node; what it cannot take is left to the view.
  // A download the page starts by itself waits for the user on the bar.
  unhook_ = CaptureWith(view, profile,
                        {.Cookies = cookies,
                         .Skip = [allowed = allowances_](const std::string& url) { return skipCapture(*allowed, url); },
                         .User = [gate = w_.Downloads](const std::string& url) { return gate && gate->Take(url); }},
                        w_.Captured());

  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Kept so that detach() can end the watch. The thread uses this session directly and must be
  // joined before the session goes.
  stopWatch_ = cancel;
  auto source = std::make_shared<SnifferSource>(sniffer, std::make_shared<SharedEvaler>(page_.get()));
  // The thread reads visibility from a shared flag, which eventFilter() keeps up to date, rather
  // than asking the window, which belongs to the UI thread.
  watch_ = std::thread([this, ctx = ctx, source, visible = visible_] {
    w_.Watch(ctx, source, kWatchPeriod, [visible] { return visible->load(); });
  });

  // The last page's title must not stand beside the new identity until the new page reports its
  // own.
  pageTitle_.clear();
  setTitle();
  redraw();
  return {};
}

void Session::letGo(const std::string& id) {
  if (identity_ != id || !view_) return;
  // Read now, since detach() destroys the page; takeBack() loads it again.
  held_ = page_ ? page_->URL() : std::string();
  // Deletes the view at once: the profile closes after this returns, and a deferred deletion would
  // leave the view on it.
  detach(true);
}

void Session::takeBack(const std::string& id) {
  // Nothing to do if the window has moved to another identity, already has a view again, or is
  // closing after a failure.
  if (identity_ != id || view_ || gone_) return;
  const std::string was = std::exchange(held_, std::string());
  popups_->Dismiss();
  auth_->Forget();
  w_.SetSnapshot({});
  if (base::Error err = attach(id)) {
    fail(err);
    // Launcher::Open() looks at this and builds a new window instead of using the one about to
    // close.
    gone_ = true;
    if (native_) {
      QQuickView* n = native_.get();
      QMetaObject::invokeMethod(n, [n] { n->close(); }, Qt::QueuedConnection);
    }
    return;
  }
  if (browser::Navigable(was) && was != "about:blank") {
    w_.setAddr(was);
    certs_->Going(was);
    (void)page_->LoadURL(was);
  } else {
    blank();
  }
  redraw();
}

// Takes the page down in a fixed order: capture off, watch ended, the window's references cleared,
// then page, view and private profile. With now set the view is gone on return; otherwise it is
// deleted on a later turn, so that a call begun in one of its own signals can still unwind.
void Session::detach(bool now) {
  if (unhook_) unhook_();
  unhook_ = {};
  stopWatch_();
  // Cancelling and closing both come before the join. The UI thread blocks in join(), so an
  // evaluation still waiting for that thread's answer could not end otherwise.
  if (page_) page_->Close();
  if (watch_.joinable()) watch_.join();
  stopWatch_ = {};
  w_.Web = nullptr;
  w_.Draw = false;
  w_.Fallback = {};
  hooks_ = nullptr;
  page_.reset();
  if (view_) {
    // Out of the scene at once, even when the deletion itself waits.
    view_->setParentItem(nullptr);
    if (now) {
      delete view_.data();
    } else {
      view_->deleteLater();
    }
  }
  view_ = nullptr;
  if (private_ != nullptr) {
    private_->deleteLater();  // after the view, which goes first
    private_ = nullptr;
  }
}

// The step is empty on purpose; it is posted for the redraw that comes with it.
void Session::later() { w_.post([] {}); }

void Session::context(const ContextTarget& t, QPointF at) {
  std::vector<MenuItem> items = viewEntries(t);
  // Our entries go after the view's own. On a file link the ids run openLink, copyLink, an empty
  // one for the separator, wendloft.link, wendloft.page, so index 3 is the link to the node.
  AddToContextMenu(items, t, page_ ? page_->URL() : std::string(), Download);
  if (bridge_) bridge_->prompts()->showContext(std::move(items), at);
}

void Session::urlChanged() {
  // A detached view can still signal until its deferred deletion. By then view_ is null or the
  // next view, so the address is read from view_ and not from the sender.
  if (!view_) return;
  const std::string url = urlText(view_->property("url"));
  w_.Navigated(url);
  redraw();
}

void Session::loadingChanged(const QWebEngineLoadingInfo& info) {
  // Counts loads that ended, whether they succeeded, failed or were stopped: the start adds
  // nothing, the end adds one.
  if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus) loads_++;
  redraw();
}

void Session::titleChanged() {
  if (!view_) return;
  // Trimmed, so that a title of blanks counts as none and title() falls back to the browser's own.
  pageTitle_ = std::string(base::TrimSpace(view_->property("title").toString().toStdString()));
  setTitle();
}

void Session::front() {
  if (!native_) return;
  // Raising alone does not bring back a minimized window.
  if (native_->windowStates() & Qt::WindowMinimized) native_->showNormal();
  native_->show();
  native_->raise();
  native_->requestActivate();
}

void Session::blank() {
  // Announced before the load: the navigation hook refuses data addresses, and this HTML reaches
  // it as one.
  if (hooks_) hooks_->expectBlank();
  if (page_) page_->LoadHTML(blankPage(), "about:blank");
}

void Session::load(const std::string& address) {
  if (base::TrimSpace(address).empty()) {
    blank();
    return;
  }
  base::Error err = w_.Load(address);
  if (!err) {
    redraw();
    return;
  }
  // Only a refused scheme gets a notice, but whatever the error the window ends on the blank page.
  if (base::Is(err, browser::ErrSchemeNotAllowed)) w_.notify(i18n::T("browser.bad_scheme"));
  blank();
  redraw();
}

void Session::fail(const base::Error& err) {
  const std::string title = i18n::T("browser.title");
  if (l_.Alert) {
    l_.Alert(title, err.Text());
  } else {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), err.Text().c_str());
  }
}

// Moves the window to another identity and takes the address along. An id that is no longer listed
// becomes the default one; a failed attach closes the window.
void Session::swap(std::string id) {
  auto list = l_.profiles();
  if (id != browser::kIncognito && !list->Has(id)) id = std::string(browser::kDefaultProfile);
  // Choosing the current identity again does nothing, except for the private one, which starts
  // over with a new profile.
  if (id == identity_ && id != browser::kIncognito) return;
  const std::string was = page_ ? page_->URL() : std::string();
  detach();
  // Pop-ups, held downloads, sign-ins, certificate decisions and the sniffer's findings belong to
  // the identity being left and must not show under the next.
  popups_->Dismiss();
  w_.DismissDownloads();
  auth_->Forget();
  certs_->Forget();
  w_.SetSnapshot({});
  if (base::Error err = attach(id)) {
    fail(err);
    gone_ = true;
    if (native_) {
      QQuickView* n = native_.get();
      QMetaObject::invokeMethod(n, [n] { n->close(); }, Qt::QueuedConnection);
    }
    return;
  }
  // Stored only after the attach succeeded, and never for the private identity, so the next window
  // opens on one that is kept.
  if (l_.Prefs != nullptr && id != browser::kIncognito) l_.Prefs->SetBrowserProfile(id);
  // A blank page goes through blank() instead, which announces itself to the navigation hook.
  if (browser::Navigable(was) && was != "about:blank") {
    w_.setAddr(was);
    certs_->Going(was);
    (void)page_->LoadURL(was);
  } else {
    blank();
  }
  redraw();
}

bool Session::eventFilter(QObject* watched, QEvent* e) {
  if (native_ && watched == native_.get()) {
    if (e->type() == QEvent::Close) {
      // Later, and not on the session itself: closing drops it.
      QPointer<Session> self(this);
      // Used only while the session lives; the launcher owns the session, so it is still there
      // then.
      Launcher* l = &l_;
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self, l] {
            if (self) l->closed(self.data());
          },
          Qt::QueuedConnection);
    } else if (e->type() == QEvent::Show || e->type() == QEvent::Hide || e->type() == QEvent::WindowStateChange) {
      // Hidden and minimized count alike as not visible.
      visible_->store(native_->isVisible() && !(native_->windowStates() & Qt::WindowMinimized));
    } else if (e->type() == QEvent::MouseButtonPress) {
      // Remembered until the release, which uses it up. A press on the toolbar let go over the
      // page is therefore no gesture on the page.
      pressOnPage_ = onPage(static_cast<QMouseEvent*>(e)->scenePosition());
    } else if (e->type() == QEvent::MouseButtonRelease) {
      // Pressed on the page and taken by it: the user's own gesture there.
      if (std::exchange(pressOnPage_, false) && focusOnPage()) w_.Downloads->Gesture();
    } else if (e->type() == QEvent::KeyPress) {
      if (userKey(*static_cast<QKeyEvent*>(e)) && focusOnPage()) w_.Downloads->Gesture();
    }
  }
  // The events are only watched; they go on to the window as usual.
  return QObject::eventFilter(watched, e);
}

// Compares in scene coordinates. With the view at (0, 80), a press at (10, 40) lies above the page
// and one at (10, 90) on it.
bool Session::onPage(QPointF at) const {
  if (!view_ || !view_->isVisible()) return false;
  return QRectF(view_->mapToScene(QPointF(0, 0)), view_->size()).contains(at);
}

bool Session::focusOnPage() const {
  QQuickItem* focus = native_ ? native_->activeFocusItem() : nullptr;
  // The focus may sit on an item inside the view rather than on the view itself, so its
  // descendants count too.
  return view_ && focus != nullptr && (focus == view_ || view_->isAncestorOf(focus));
}

// Modifiers alone and Escape are no gesture. Of a key held down only the first press counts, not
// its repeats.
bool Session::userKey(const QKeyEvent& e) {
  switch (e.key()) {
    case Qt::Key_Escape:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_CapsLock:
      return false;
    default:
      return !e.isAutoRepeat();
  }
}

SessionIdentities::SessionIdentities(Launcher& l, Session* s) : l_(l), s_(s) {}

std::string SessionIdentities::Active() const {
  // Once the session is gone, the default identity is reported.
  return s_ ? s_->identity_ : std::string(browser::kDefaultProfile);
}
std::vector<browser::Profile> SessionIdentities::List() const { return l_.profiles()->List(); }
std::string SessionIdentities::Label(const std::string& id) const { return l_.profiles()->Label(id); }
base::Error SessionIdentities::Clear(const std::string& id) { return l_.profiles()->Clear(id); }

// Steps on the session run on the UI thread, and only while it is open.
namespace {
// Queues the step on the application's thread and returns at once, whichever thread calls. The
// session is checked when the step runs, not when it is queued; if it has gone, the step is
// destroyed without running, which Delete() relies on.
void onSession(const QPointer<Session>& s, std::function<void(Session&)> fn) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [s, fn = std::move(fn)] {
        if (s) fn(*s);
      },
      Qt::QueuedConnection);
}
}  // namespace

void SessionIdentities::Switch(const std::string& id) {
  onSession(s_, [id](Session& s) { s.swap(id); });
}

base::Error SessionIdentities::Add(const std::string& name) {
  auto p = l_.profiles()->Add(name);
  if (!p) return p.error();
  Switch(p->ID);
  return {};
}

base::Error SessionIdentities::Rename(const std::string& id, const std::string& name) {
  if (base::Error err = l_.profiles()->Rename(id, name)) return err;
  // The label is part of the window's title.
  onSession(s_, [](Session& s) { s.setTitle(); });
  return {};
}

// Moves the window off the identity before the list deletes it, waiting at most kDeleteWait. Meant
// for a worker thread: on the UI thread the queued step could not run during the wait, which would
// then last its full five seconds.
base::Error SessionIdentities::Delete(const std::string& id) {
  if (id == browser::kDefaultProfile) return browser::ErrDefaultProfileKept;
  auto moved = std::make_shared<std::promise<void>>();
  auto done = moved->get_future();
  // Kept by the step and set when it has run, or was dropped with the session.
  std::shared_ptr<void> mark(nullptr, [moved](void*) { moved->set_value(); });
  onSession(s_, [id, mark](Session& s) {
    if (s.identity_ == id) s.swap(std::string(browser::kDefaultProfile));
  });
  // Drops this function's own reference, leaving the step's copy as the last. The deleter runs
  // even for a null pointer, so the promise is set when the step is destroyed; without this line
  // the wait would always time out.
  mark.reset();
  (void)done.wait_for(kDeleteWait);
  return l_.profiles()->Delete(id);
}

// The launcher.

Launcher::Launcher() = default;

Launcher::~Launcher() {
  std::unique_ptr<Session> s;
  {
    std::lock_guard lock(mu_);
    // Taken out under the lock but destroyed after it, so that the teardown does not run with mu_
    // held.
    s = std::move(current_);
  }
}

std::shared_ptr<browser::Profiles> Launcher::profiles() {
  std::lock_guard lock(mu_);
  // A list given from outside wins; otherwise one is made on the first call and kept. It takes
  // Sessions and Secrets as they are at that moment, so both must be set before.
  if (Profiles) return Profiles;
  if (!own_) {
    // Weak, so that the list keeps neither the sessions nor the secrets alive.
    std::weak_ptr<browser::Sessions> sessions = Sessions;
    std::weak_ptr<secret::Store> secrets = Secrets;
    own_ = browser::NewProfiles({}, nullptr, [sessions, secrets](const std::string& id) -> base::Error {
      auto s = sessions.lock();
      if (!s) return ErrNoWebSession;
      if (auto remembered = secrets.lock()) {
        // Remembered sign-ins go first; if that fails, the identity's web data is left as it was
        // and the error is returned.
        if (base::Error err = ForgetSignIns(*remembered, id)) return err;
      }
      return s->Clear(id);
    });
    own_->DefaultName = [] { return i18n::T("browser.profile.default"); };
  }
  return own_;
}

QQuickView* Launcher::window() const {
  std::lock_guard lock(mu_);
  return current_ ? current_->native() : nullptr;
}

Session* Launcher::current() const {
  std::lock_guard lock(mu_);
  return current_.get();
}

void Launcher::Open(const std::string& address) {
  Session* s = nullptr;
  {
    std::lock_guard lock(mu_);
    if (current_ && !current_->gone()) s = current_.get();
  }
  if (s != nullptr) {
    s->front();
    // Opening without an address only brings the window forward and keeps its page.
    if (!base::TrimSpace(address).empty()) s->load(address);
    return;
  }
  // Outside the lock, because create() calls profiles(), which takes mu_ itself.
  std::unique_ptr<Session> made = create();
  if (!made) return;
  s = made.get();
  std::unique_ptr<Session> old;
  {
    std::lock_guard lock(mu_);
    // A session that has given up is replaced here and destroyed at the end of the function, after
    // the lock is released.
    old = std::move(current_);
    current_ = std::move(made);
  }
  s->load(address);
  s->front();
}

std::unique_ptr<Session> Launcher::create() {
  if (Engine == nullptr) return nullptr;
  auto s = std::make_unique<Session>(*this);
  Window& w = s->w_;
  w.Client = ClientAPI(Client);
  w.Host = Host;
  w.Prefs = Prefs;
  s->ids_ = std::make_shared<SessionIdentities>(*this, s.get());
  w.Profiles = s->ids_;
  w.Popups = s->popups_;
  // The pointer to the window state is good for as long as the session, which holds both.
  s->Download = [w = &w](const std::string& kind, const std::string& url) { w->Download(kind, url); };
  // Nothing joins these threads, so a task must hold whatever it uses.
  w.Spawn = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };

  s->native_ = std::make_unique<QQuickView>(Engine, nullptr);
  QQuickView& n = *s->native_;
  n.setTitle(QString::fromStdString(i18n::T("browser.title")));
  n.setResizeMode(QQuickView::SizeRootObjectToView);
  n.resize(1180, 780);
  n.setMinimumSize(QSize(720, 480));
  s->bridge_ = std::make_unique<WindowBridge>(w);
  WindowBridge* bridge = s->bridge_.get();
  w.Post = bridge->poster();

  // Sign-ins and certificate faults; both ask for a redraw on a later turn.
  QPointer<Session> self(s.get());
  auto later = [self] {
    if (self) self->later();
  };
  s->auth_->Secrets = Secrets;
  s->auth_->Changed = later;
  // Goes through w_.Web at the time of the call, so it reaches the present page even after a
  // change of identity.
  s->auth_->Reload = [self] {
    if (self && self->w_.Web) self->w_.Web->Reload();
  };
  s->certs_->Changed = later;
  s->certs_->Retry = [self](const std::string& url) {
    if (self && self->w_.Web) (void)self->w_.Web->LoadURL(url);
  };
  w.Auth = s->auth_;
  w.Certs = s->certs_;

  // The menu bar, hidden until Alt; its page actions follow the page of the moment.
  PromptsBridge* prompts = bridge->prompts();
  auto onPage = [self](void (Web::*step)()) {
    return [self, step] {
      if (self && self->w_.Web) (self->w_.Web.get()->*step)();
    };
  };
  prompts->setMenu(menuBar({.FocusAddress = [self] { if (self) self->w_.FocusAddress(); },
                            .Close = [n = &n] { n->close(); },
                            .Reload = onPage(&Web::Reload),
                            .Stop = onPage(&Web::Stop),
                            .Back = onPage(&Web::GoBack),
                            .Forward = onPage(&Web::GoForward),
                            .TogglePanel = [self] { if (self) self->w_.TogglePanel(); }}));
  prompts->WebAction = [self](const std::string& role) {
    if (self && self->hooks_) self->hooks_->act(role);
  };
  // Owned by the window and deleted with it.
  n.installEventFilter(new AltWatch([prompts = QPointer<PromptsBridge>(prompts)] {
    if (prompts) prompts->toggleMenu();
  }, &n));
  // Before setSource(), which creates the root object and hands it these properties.
  n.setInitialProperties({{"window", QVariant::fromValue<QObject*>(bridge)}});
  n.setSource(QUrl("qrc:/qt/qml/Wendloft/BrowserWindow/BrowserWindow.qml"));
  if (Remember) Remember(n);
  // Installed after the Alt watch and therefore asked first, as Qt runs the latest filter first.
  n.installEventFilter(s.get());

  std::string id(browser::kDefaultProfile);
  if (Prefs != nullptr) {
    const std::string preferred = Prefs->BrowserProfile();
    // The stored identity may have been deleted since; the default one is used then.
    if (profiles()->Has(preferred)) id = preferred;
  }
  // Only after setSource(), since attach() looks up the page area in the root object. On failure
  // the session goes, and its window with it.
  if (base::Error err = s->attach(id)) {
    s->fail(err);
    return nullptr;
  }
  return s;
}

void Launcher::closed(Session* s) {
  std::unique_ptr<Session> gone;
  {
    std::lock_guard lock(mu_);
    // The close was queued, so another session may have taken this one's place by now.
    if (current_.get() != s) return;
    gone = std::move(current_);
  }
  gone->detach();
  // Taken from the session, so that the window outlives it and is deleted on a later turn, clear
  // of its own close event.
  QQuickView* n = gone->native_.release();
  if (n != nullptr) {
    n->removeEventFilter(gone.get());
    n->deleteLater();
  }
}

}  // namespace wendloft::browserwin
