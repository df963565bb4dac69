/*
 * Moves closures onto the application object's thread as queued Qt calls and lets other threads
 * wait for them. On that thread runOnUI calls directly, since waiting there would block the very
 * loop that must run the closure. spinUntil is the wait for code already on that thread: it keeps
 * events flowing between checks.
 */
#include "browser/ui_internal.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace wendloft::browser {

namespace {

struct uiCall {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

}  // namespace

bool onUIThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

bool postToUI(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  return QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

base::Error runOnUI(std::function<void()> fn, base::Duration bound) {
  if (QCoreApplication::instance() == nullptr) return ErrNoApplication;
  if (onUIThread()) {
    fn();
    return {};
  }
  // Shared with the closure, which may run and signal after the waiting caller has timed out.
  auto call = std::make_shared<uiCall>();
  bool posted = postToUI([call, fn = std::move(fn)] {
    fn();
    {
      std::lock_guard lock(call->mu);
      call->done = true;
    }
    call->cv.notify_all();
  });
  if (!posted) return ErrNoApplication;
  std::unique_lock lock(call->mu);
  if (!call->cv.wait_for(lock, bound, [&] { return call->done; })) return ErrUIBusy;
  return {};
}

bool spinUntil(const std::function<bool()>& done, base::Duration bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    QEventLoop loop;
    // Wakes the loop after 10 ms, so done() is asked again even when no event arrives.
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

}  // namespace wendloft::browser
