/*
 * Passes a Quick web view's address changes and downloads to one capture hook. CaptureWith makes
 * the relay, connects it to the view's signals and returns the function that deletes it. The hook
 * sees each download first; one it leaves untouched is accepted here.
 */
#include "gui/browserwin/capture_quick.h"

#include <QQuickItem>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

#include "browser/store.h"

namespace wendloft::browserwin {

namespace {

std::string urlOf(const QQuickItem* view) {
  return view ? view->property("url").toUrl().toString(QUrl::FullyEncoded).toStdString() : std::string();
}

}  // namespace

CaptureRelay::CaptureRelay(QQuickItem* view, QQuickWebEngineProfile* profile, browser::CaptureOptions opts,
                           std::function<void(browser::Capture)> fn)
    : view_(view) {
  // The default store is made here, on the UI thread, not on the task that reads it.
  if (!opts.Cookies) opts.Cookies = browser::DefaultStore();
  // The hook asks for the page later, when view or profile may be gone; these pointers then read
  // null and the page information has empty strings.
  QPointer<QQuickItem> v(view);
  QPointer<QQuickWebEngineProfile> p(profile);
  hook_ = std::make_shared<browser::CaptureHook>(
      [v, p] {
        return browser::PageInfo{.URL = urlOf(v.data()),
                                 .UserAgent = p ? p->httpUserAgent().toStdString() : std::string()};
      },
      std::move(opts), std::move(fn));
}

void CaptureRelay::urlChanged() { hook_->Navigated(urlOf(view_.data())); }

void CaptureRelay::downloadAsked(const QVariant& download) {
  auto* d = qobject_cast<QWebEngineDownloadRequest*>(download.value<QObject*>());
  if (d == nullptr) return;
  hook_->Download(d);
  // Left alone: the view saves it, as a browser would.
  if (d->state() == QWebEngineDownloadRequest::DownloadRequested) d->accept();
}

std::function<void()> CaptureWith(QQuickItem* view, QQuickWebEngineProfile* profile, browser::CaptureOptions opts,
                                  std::function<void(browser::Capture)> fn) {
  if (view == nullptr) return [] {};
  auto* relay = new CaptureRelay(view, profile, std::move(opts), std::move(fn));
  // Connected by signature text, matched at run time, because QQuickItem itself declares neither
  // of these signals.
  QObject::connect(view, SIGNAL(urlChanged()), relay, SLOT(urlChanged()));
  QObject::connect(view, SIGNAL(downloadAsked(QVariant)), relay, SLOT(downloadAsked(QVariant)));
  // Becomes null once the relay is deleted, so calling the result twice does no harm.
  QPointer<CaptureRelay> r(relay);
  return [r] { delete r.data(); };
}

}  // namespace wendloft::browserwin
