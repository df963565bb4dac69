// Downloads that a page starts, taken away from the web view and reported as a Capture with
// the page's address, user agent and the matching cookies of its store.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "browser/address.h"
#include "browser/store.h"

class QWebEngineDownloadRequest;
class QWebEnginePage;

namespace wendloft::browser {

struct CaptureOptions {
  // The page's cookie store; absent: the web engine's default store.
  std::shared_ptr<const CookieLister> Cookies{};
  // Given the download's address: true leaves the download to the web view. May be absent.
  std::function<bool(const std::string& url)> Skip{};
  // Asked with its address as a download that is not skipped starts (UI thread): whether it
  // follows the user's own gesture (Capture's User). Absent: none does.
  std::function<bool(const std::string& url)> User{};
};

// What a capture needs of a page.
struct PageInfo {
  std::string URL{};
  std::string UserAgent{};
};

// The capture of one page's downloads, fed by whatever shows the page. fn gets each capture
// on a background task and must carry it to the UI thread itself.
class CaptureHook {
 public:
  // info is read on the UI thread when a download starts.
  CaptureHook(std::function<PageInfo()> info, CaptureOptions opts, std::function<void(Capture)> fn);

  // The page's new address (any thread).
  void Navigated(std::string url);
  // A download the page started (UI thread): left alone when skipped, else cancelled and
  // reported once its cookies have been read.
  void Download(QWebEngineDownloadRequest* download);

 private:
  const std::function<PageInfo()> info_;
  const CaptureOptions opts_;
  const std::function<void(Capture)> fn_;
  std::mutex mu_;
  std::string at_;  // guarded by mu_: the page's address as of its last navigation
};

// Installs the capture on the page's downloads (those of its profile that the page started)
// and navigations; the result removes it. UI thread.
std::function<void()> CaptureWith(QWebEnginePage* page, CaptureOptions opts, std::function<void(Capture)> fn);

}  // namespace wendloft::browser
