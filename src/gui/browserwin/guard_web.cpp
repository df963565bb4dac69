/*
 * Connects a QML web view to the rules for its page. A small QML object listens to the view's
 * signals and either refuses a request itself or passes it to a PageHooks slot. The slot turns the
 * Qt request into plain values, asks the guards and gives the answer back on the same request.
 * Actions go the other way, from act through the same QML object to the view.
 */
#include "gui/browserwin/guard_web.h"

#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSslCertificate>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineNavigationRequest>
#include <QWebEnginePage>

#include <algorithm>
#include <map>
#include <utility>

namespace wendloft::browserwin {

namespace {

// The view's signals, handed to the hooks; what needs no decision is refused here.
constexpr const char* kHooksQml = R"(import QtQuick
import QtWebEngine
Connections {
    property QtObject hooks
    function onNewWindowRequested(request) { hooks.newWindow(request) }
    function onNavigationRequested(request) { hooks.navigation(request) }
    function onFeaturePermissionRequested(origin, feature) { target.grantFeaturePermission(origin, feature, false) }
    function onFileSystemAccessRequested(request) { request.reject() }
    function onRegisterProtocolHandlerRequested(request) { request.reject() }
    function onSelectClientCertificate(selection) { selection.selectNone() }
    function onAuthenticationDialogRequested(request) { request.accepted = true; hooks.signIn(request) }
    function onCertificateError(error) { hooks.certificate(error) }
    function onContextMenuRequested(request) { request.accepted = true; hooks.contextMenu(request) }
    function act(action) { target.triggerWebAction(action) }
}
)";

// The fully encoded form, so the rules see percent-encoded ASCII and not the prettified text Qt
// can show.
std::string text(const QUrl& u) { return u.toString(QUrl::FullyEncoded).toStdString(); }

// Maps the role names of menu entries and buttons to web actions; -1 marks a name that has none,
// which act ignores.
int webAction(const std::string& role) {
  static const std::map<std::string, QWebEnginePage::WebAction> actions = {
      {"back", QWebEnginePage::Back},
      {"forward", QWebEnginePage::Forward},
      {"reload", QWebEnginePage::Reload},
      {"stop", QWebEnginePage::Stop},
      {"undo", QWebEnginePage::Undo},
      {"redo", QWebEnginePage::Redo},
      {"cut", QWebEnginePage::Cut},
      {"copy", QWebEnginePage::Copy},
      {"paste", QWebEnginePage::Paste},
      {"selectAll", QWebEnginePage::SelectAll},
      {"openLink", QWebEnginePage::OpenLinkInThisWindow},
      {"copyLink", QWebEnginePage::CopyLinkToClipboard},
      {"copyImage", QWebEnginePage::CopyImageToClipboard},
      {"copyImageAddress", QWebEnginePage::CopyImageUrlToClipboard},
      {"copyMedia", QWebEnginePage::CopyMediaUrlToClipboard},
  };
  auto it = actions.find(role);
  return it == actions.end() ? -1 : static_cast<int>(it->second);
}

// An empty address means the new window was refused, and the current page must then stay as it is.
void load(QQuickItem* view, const std::string& url) {
  if (view != nullptr && !url.empty()) view->setProperty("url", QUrl(QString::fromStdString(url)));
}

}  // namespace

// The hooks become a child of the view and go with it. A view without a QML engine, or a component
// that cannot be created, leaves connections_ unset, and act then does nothing.
PageHooks::PageHooks(QQuickItem* view, guards g) : QObject(view), view_(view), g_(std::move(g)) {
  QQmlEngine* engine = qmlEngine(view);
  if (engine == nullptr) return;
  QQmlComponent component(engine);
  component.setData(kHooksQml, QUrl("qrc:/wendloft/browser/hooks.qml"));
  // Creation is split in two so that hooks and target are set before the object is completed;
  // completed without a target, Connections would listen to its parent instead of the view.
  QObject* made = component.beginCreate(engine->rootContext());
  if (made == nullptr) return;
  // The caller of beginCreate owns the object, so it is tied to these hooks and deleted with them.
  made->setParent(this);
  made->setProperty("hooks", QVariant::fromValue<QObject*>(this));
  made->setProperty("target", QVariant::fromValue<QObject*>(view));
  component.completeCreate();
  connections_ = made;
}

// The request comes as a plain QObject, so its values are read by property name.
void PageHooks::newWindow(QObject* request) {
  if (request == nullptr) return;
  const std::string url = text(request->property("requestedUrl").toUrl());
  const bool user = request->property("userInitiated").toBool();
  // Never a new window: an allowed one loads here.
  load(view_, browserwin::newWindow(g_, url, user));
}

void PageHooks::navigation(QObject* request) {
  auto* r = qobject_cast<QWebEngineNavigationRequest*>(request);
  if (r == nullptr) return;
  bool user = false;
  // Clicks, typed addresses, forms, history steps and reloads count as the user's. Redirects and
  // the remaining kinds do not, so they leave the blocked pop-ups in place.
  switch (r->navigationType()) {
    case QWebEngineNavigationRequest::LinkClickedNavigation:
    case QWebEngineNavigationRequest::TypedNavigation:
    case QWebEngineNavigationRequest::FormSubmittedNavigation:
    case QWebEngineNavigationRequest::BackForwardNavigation:
    case QWebEngineNavigationRequest::ReloadNavigation:
      user = true;
      break;
    default:
      break;
  }
  std::string url = text(r->url());
  // Only the program starts typed navigations; a page cannot.
  if (blank_ && r->isMainFrame() && r->navigationType() == QWebEngineNavigationRequest::TypedNavigation &&
      url.starts_with("data:text/html")) {
    // The flag serves one navigation. The program's own blank page arrives as a data address,
    // which the rules would refuse, so it is judged as about:blank, and that is also the address
    // Navigating is told.
    blank_ = false;
    url = "about:blank";
  }
  // Only a refusal is passed on; a request left alone goes ahead.
  if (!browserwin::navigation(g_, url, user, r->isMainFrame())) r->reject();
}

// The QML side has already marked the request accepted, which keeps the web view's own dialog
// away, so an answer has to be given here on both paths.
void PageHooks::signIn(QObject* request) {
  if (request == nullptr) return;
  Credentials answer;
  if (g_.Auth) {
    const QUrl url = request->property("url").toUrl();
    // AuthenticationTypeProxy
    const bool proxy = request->property("type").toInt() == 1;
    Challenge c{.Host = proxy ? request->property("proxyHost").toString().toStdString() : url.host().toStdString(),
                .Port = proxy ? 0 : std::max(url.port(), 0),
                .Realm = request->property("realm").toString().toStdString(),
                .Proxy = proxy,
                .Protocol = url.scheme().toStdString()};
    answer = g_.Auth->Handle(c);
  }
  // Empty credentials mean no sign-in: there is no Auth, or it had nothing to offer. The request
  // is then cancelled.
  if (answer.empty()) {
    QMetaObject::invokeMethod(request, "dialogReject");
  } else {
    QMetaObject::invokeMethod(request, "dialogAccept", Q_ARG(QString, QString::fromStdString(answer.User)),
                              Q_ARG(QString, QString::fromStdString(answer.Password)));
  }
}

void PageHooks::certificate(const QVariant& error) {
  // Not default-constructible: read in place.
  if (error.metaType() != QMetaType::fromType<QWebEngineCertificateError>()) return;
  // The variant is constant while accepting and rejecting are not, so the decision is made through
  // a copy.
  QWebEngineCertificateError e = *static_cast<const QWebEngineCertificateError*>(error.constData());
  bool go = false;
  if (g_.Certs) {
    QByteArray der;
    const auto chain = e.certificateChain();
    // The chain starts with the site's own certificate, and that one is fingerprinted. An empty
    // chain leaves no bytes, which Handle does not let through.
    if (!chain.isEmpty()) der = chain.first().toDer();
    go = g_.Certs->Handle(e.url().host().toStdString(), text(e.url()), e.description().toStdString(),
                          std::string_view(der.constData(), static_cast<std::size_t>(der.size())), e.isOverridable());
  }
  // The web view's verdict is checked again here, so a fault it will not pass is rejected whatever
  // Certs answered. Without Certs, go stays false and every fault is rejected.
  if (go && e.isOverridable()) {
    e.acceptCertificate();
  } else {
    e.rejectCertificate();
  }
}

void PageHooks::contextMenu(QObject* request) {
  auto* r = qobject_cast<QWebEngineContextMenuRequest*>(request);
  // With no Context set, no menu appears at all, as the QML side has already suppressed the
  // built-in one.
  if (r == nullptr || !Context) return;
  // Link is empty when the click was not on one. Image and Media are filled from the same address,
  // chosen by media type, so at most one of them is set.
  ContextTarget t{.Link = text(r->linkUrl()),
                  .Editable = r->isContentEditable(),
                  .Selection = !r->selectedText().isEmpty()};
  switch (r->mediaType()) {
    case QWebEngineContextMenuRequest::MediaTypeImage:
      t.Image = text(r->mediaUrl());
      break;
    case QWebEngineContextMenuRequest::MediaTypeVideo:
    case QWebEngineContextMenuRequest::MediaTypeAudio:
      t.Media = text(r->mediaUrl());
      break;
    default:
      break;
  }
  Context(t, QPointF(r->position()));
}

void PageHooks::act(const std::string& role) {
  const int action = webAction(role);
  // An unknown role and missing QML hooks both end here without an error.
  if (action < 0 || !connections_) return;
  // An untyped parameter of a QML function is a QVariant to the meta-object system, so the number
  // must be passed as one for the call to be found.
  QMetaObject::invokeMethod(connections_, "act", Q_ARG(QVariant, action));
}

// The view owns the hooks returned, so the caller must not delete them or use them after the view
// is gone.
PageHooks* guard(QQuickItem* view, guards g) { return new PageHooks(view, std::move(g)); }

// The view's type is not known here, so its script method is called by name. The download starts
// inside the page and so carries the page's own session.
void retry(QQuickItem* view, const std::string& url) {
  if (view == nullptr) return;
  QMetaObject::invokeMethod(view, "runJavaScript", Q_ARG(QString, QString::fromStdString(retryScript(url))));
}

}  // namespace wendloft::browserwin
