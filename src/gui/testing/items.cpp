#include "gui/testing/items.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <chrono>

namespace wendloft::guitest {

QQuickItem* FindItem(QQuickItem* root, const QString& name) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == name) return root;
  const auto children = root->childItems();
  for (QQuickItem* child : children) {
    if (QQuickItem* found = FindItem(child, name)) return found;
  }
  return nullptr;
}

bool WaitFor(const std::function<bool()>& done) {
  QDeadlineTimer deadline(std::chrono::seconds(60));
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(1);
  }
  return true;
}

}  // namespace wendloft::guitest
