// An event filter that asks a handler before a window closes.
#pragma once

#include <QEvent>
#include <QObject>

#include <functional>
#include <utility>

namespace wendloft::desktop {

// Calls a handler for a window's close; the close goes ahead when it answers true.
class CloseFilter final : public QObject {
 public:
  CloseFilter(QObject* parent, std::function<bool()> allow) : QObject(parent), allow_(std::move(allow)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Close && !allow_()) {
      e->ignore();
      return true;
    }
    return QObject::eventFilter(watched, e);
  }

 private:
  std::function<bool()> allow_;
};

}  // namespace wendloft::desktop
