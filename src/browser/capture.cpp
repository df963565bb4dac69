/*
 * Cancels the downloads a web page starts and reports each with its page's address, user agent and
 * cookies. CaptureWith ties a shared CaptureHook to the page's address changes and its profile's
 * downloads. Download reads what it needs from the request and the page first, then leaves the
 * cookie listing and the report to a detached thread. The mutex guards only the last known
 * address.
 */
#include "browser/capture.h"

#include <QObject>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <thread>
#include <utility>

#include "base/utf8.h"
#include "browser/cookies.h"

namespace wendloft::browser {

CaptureHook::CaptureHook(std::function<PageInfo()> info, CaptureOptions opts, std::function<void(Capture)> fn)
    : info_(std::move(info)), opts_(std::move(opts)), fn_(std::move(fn)) {
  if (info_) at_ = info_().URL;
}

void CaptureHook::Navigated(std::string url) {
  std::lock_guard lock(mu_);
  at_ = std::move(url);
}

void CaptureHook::Download(QWebEngineDownloadRequest* download) {
  if (download == nullptr || download->state() != QWebEngineDownloadRequest::DownloadRequested) return;
  const std::string url = download->url().toString(QUrl::FullyEncoded).toStdString();
  if (opts_.Skip && opts_.Skip(url)) return;
  const PageInfo page = info_ ? info_() : PageInfo{};
  Capture c{.URL = url,
            .Name = download->suggestedFileName().toStdString(),
            .Referer = std::string(base::TrimSpace(page.URL)),
            .UserAgent = page.UserAgent,
            .User = opts_.User && opts_.User(url)};
  {
    std::lock_guard lock(mu_);
    // The last navigated address replaces the one read from the page, unless it is empty or an
    // "about:" page.
    if (!at_.empty() && !at_.starts_with("about:")) c.Referer = at_;
  }
  download->cancel();
  // The thread owns copies of the store pointer and the callback, so it does not depend on the
  // hook's lifetime.
  std::thread([c = std::move(c), store = opts_.Cookies, fn = fn_]() mutable {
    // When the cookies cannot be read, the capture is still reported, without them.
    if (auto cookies = CookiesFor(store.get(), c.URL)) c.Cookies = std::move(*cookies);
    if (fn) fn(std::move(c));
  }).detach();
}

std::function<void()> CaptureWith(QWebEnginePage* page, CaptureOptions opts, std::function<void(Capture)> fn) {
  // The default store is made on the UI thread, not on the task that reads it.
  if (!opts.Cookies) opts.Cookies = DefaultStore();
  auto hook = std::make_shared<CaptureHook>(
      [page] {
        return PageInfo{.URL = page->url().toString(QUrl::FullyEncoded).toStdString(),
                        .UserAgent = page->profile()->httpUserAgent().toStdString()};
      },
      std::move(opts), std::move(fn));
  auto nav = QObject::connect(page, &QWebEnginePage::urlChanged, page, [hook](const QUrl& url) {
    hook->Navigated(url.toString(QUrl::FullyEncoded).toStdString());
  });
  auto dl = QObject::connect(page->profile(), &QWebEngineProfile::downloadRequested, page,
                             [hook, page](QWebEngineDownloadRequest* d) {
                               // Pages can share a profile, so other pages' downloads are passed
                               // over.
                               if (d->page() == page) hook->Download(d);
                             });
  return [nav, dl] {
    QObject::disconnect(nav);
    QObject::disconnect(dl);
  };
}

}  // namespace wendloft::browser
