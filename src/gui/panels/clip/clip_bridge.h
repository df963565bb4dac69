// The clipboard banner as Qt Quick reads it: the singleton ClipLogic of the module
// Wendloft.Panels.Clip, over the engine's ViewModel. It keeps no state: the offer is the view
// model's, read afresh whenever its revision moves.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "gui/bridge/model_bridge.h"

class QQmlEngine;
class QJSEngine;

namespace wendloft::clip {

class ClipBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ClipLogic)
  QML_SINGLETON
  // An offer is on show.
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(QString sentence READ sentence NOTIFY changed)

 public:
  explicit ClipBridge(bridge::ModelBridge* vm, QObject* parent = nullptr);
  static ClipBridge* create(QQmlEngine* qml, QJSEngine* js);

  bool shown() const;
  QString sentence() const;
  // The pointer is over the banner, or not.
  Q_INVOKABLE void hover(bool over);
  // "Add": the add dialog with the offered links.
  Q_INVOKABLE void accept();
  // "Ignore".
  Q_INVOKABLE void dismiss();

 signals:
  void changed();

 private:
  viewmodel::Model* model() const { return vm_ ? &vm_->model() : nullptr; }
  void touched();

  QPointer<bridge::ModelBridge> vm_;
};

}  // namespace wendloft::clip
