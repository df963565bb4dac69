// The whole cookie list of a profile's cookie service, stored cookies included (the engine's
// store reports changes only): a hidden blank page of the profile with the engine's developer
// tools on it, whose protocol lists the service's cookies ("Network.getAllCookies"), asked
// from the tools' page. Inside the engine's side of the kit; UI thread.
#pragma once

#include <QNetworkCookie>
#include <QObject>

#include <chrono>
#include <functional>
#include <vector>

#include "base/error.h"

class QQmlEngine;
class QQuickItem;
class QQuickWebEngineProfile;
class QTimer;

namespace wendloft::browser {

// How often the tools' page is asked, and how long it waits before it asks its protocol again.
inline constexpr std::chrono::milliseconds kListPoll{150};
inline constexpr std::chrono::milliseconds kListAskRepeat{1000};

class CookieListing final : public QObject {
 public:
  using Done = std::function<void(base::Result<std::vector<QNetworkCookie>>)>;

  // Starts listing the profile's cookies; done is called once, on the UI thread, with the
  // cookies or the failure (the limit passed, the views could not be made, a bad answer),
  // unless the listing is deleted first. The listing deletes itself later once done ran.
  static CookieListing* Start(QQmlEngine& engine, QQuickWebEngineProfile* profile, std::chrono::milliseconds limit,
                              Done done);
  // Deletes the views, then the tools' own profile; done is not called any more.
  ~CookieListing() override;

 private:
  CookieListing() = default;
  void poll();
  void finish(base::Result<std::vector<QNetworkCookie>> r);

  QQuickItem* item_ = nullptr;                 // owned: the page and the tools' page
  QQuickWebEngineProfile* tools_ = nullptr;    // owned: the tools' page's profile, off the record
  QTimer* timer_ = nullptr;
  std::chrono::steady_clock::time_point until_{};
  Done done_;
};

}  // namespace wendloft::browser
