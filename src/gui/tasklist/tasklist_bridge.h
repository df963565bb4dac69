// Task rows, batch rows and their menus as Qt Quick reads them: the singleton TaskList of the
// module Wendloft.TaskList, over the engine's ViewModel; failures go to the engine's Toasts.
// Rows travel as maps made by RowMap and BatchMap, which the lists put in their rows.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "base/time.h"
#include "gui/bridge/model_bridge.h"
#include "gui/components/toasts.h"
#include "gui/tasklist/tasklist.h"
#include "model/batch.h"
#include "model/task.h"

class QQmlEngine;
class QJSEngine;

namespace wendloft::tasklist {

// What a task row draws: "id", "name", "kind", "status", "trusted", "tooltip", "meta", "tone"
// (a Theme property), "completed", "bar" (the fields of components::TaskMap), and "figures"
// and "hoverFigures" ({text, buttons: [{key, icon, label, accent}]}).
QVariantMap RowMap(const model::Task& task, base::Time now);
// What a batch row draws: "id", "name" (its accessible name), "title", "meta", "tone", "open",
// "status", "completed", "bar", "figures" and "hoverFigures".
QVariantMap BatchMap(const model::Batch& batch, bool open, base::Time now);
// A menu as [{type: "action"|"check"|"separator"|"submenu", id, label, checked, items}].
QVariantList MenuList(const std::vector<MenuItem>& items);

class TaskListBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(TaskList)
  QML_SINGLETON

 public:
  TaskListBridge(bridge::ModelBridge* vm, components::ToastQueue* toasts, QObject* parent = nullptr);
  static TaskListBridge* create(QQmlEngine* qml, QJSEngine* js);

  // The task's menu, built now; empty for a task the model does not hold.
  Q_INVOKABLE QVariantList menu(const QString& id);
  // Runs a menu item or a row button on the task.
  Q_INVOKABLE void choose(const QString& id, const QString& item);
  Q_INVOKABLE void click(const QString& id);
  // True when the file's signature is invalid and the user is to be asked first.
  Q_INVOKABLE bool doubleClick(const QString& id);
  Q_INVOKABLE void openAnyway(const QString& id);
  // The pointer came onto (on) or left the task's row. Moving between two rows may tell of
  // the new row before the old one: leaving a row only counts while it is the row last entered.
  Q_INVOKABLE void setOnRow(const QString& id, bool on);

  Q_INVOKABLE QVariantList batchMenu(const QString& batch_id);
  Q_INVOKABLE void chooseBatch(const QString& batch_id, const QString& item);
  Q_INVOKABLE void toggleBatch(const QString& batch_id);

  // Where failures go; the engine's queue.
  Toast toast() const;

 private:
  viewmodel::Model* model() const { return vm_ ? &vm_->model() : nullptr; }
  void changed();

  QPointer<bridge::ModelBridge> vm_;
  QPointer<components::ToastQueue> toasts_;
  // The row the pointer entered last, while it is on one.
  QString over_;
};

}  // namespace wendloft::tasklist
