// The capture of a Quick web view's downloads: the view reports each download its profile
// starts for it (downloadAsked) and every change of address; both go to one capture hook.
#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <memory>

#include "browser/capture.h"

class QQuickItem;
class QQuickWebEngineProfile;

namespace wendloft::browserwin {

class CaptureRelay final : public QObject {
  Q_OBJECT

 public:
  CaptureRelay(QQuickItem* view, QQuickWebEngineProfile* profile, browser::CaptureOptions opts,
               std::function<void(browser::Capture)> fn);

 public slots:
  void urlChanged();
  void downloadAsked(const QVariant& download);

 private:
  QPointer<QQuickItem> view_;
  std::shared_ptr<browser::CaptureHook> hook_;
};

// Installs the capture on the view's downloads and navigations; the result removes it. UI
// thread. A download the capture leaves alone is the view's to save.
std::function<void()> CaptureWith(QQuickItem* view, QQuickWebEngineProfile* profile, browser::CaptureOptions opts,
                                  std::function<void(browser::Capture)> fn);

}  // namespace wendloft::browserwin
