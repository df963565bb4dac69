// The search page as Qt Quick reads it: the singleton SearchLogic of the module
// Wendloft.Pages.Search, over the engine's ViewModel. Its list "rows" holds the header, keyed
// "header", then one row per result keyed by the task's ID, updated in place after every
// change of the view model.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "gui/bridge/model_bridge.h"
#include "gui/listmodel/keyed_list_model.h"

class QQmlEngine;
class QJSEngine;

namespace wendloft::search {

// The roles of a line after "key": "type" ("header" or "task"), "row" (a task's row map) and
// "last" (the last result: no divider).
QList<QByteArray> LineRoles();

class SearchBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(SearchLogic)
  QML_SINGLETON
  Q_PROPERTY(QObject* rows READ rowsList CONSTANT)
  Q_PROPERTY(QString query READ query NOTIFY changed)
  // The line under the field.
  Q_PROPERTY(QString line READ line NOTIFY changed)
  Q_PROPERTY(int count READ count NOTIFY changed)

 public:
  explicit SearchBridge(bridge::ModelBridge* vm, QObject* parent = nullptr);
  static SearchBridge* create(QQmlEngine* qml, QJSEngine* js);

  QObject* rowsList() { return rows_; }
  listmodel::KeyedListModel* rows() { return rows_; }
  QString query() const;
  QString line() const;
  int count() const { return count_; }
  Q_INVOKABLE void setQuery(const QString& text);
  Q_INVOKABLE void clear();
  // Lays the list out again.
  Q_INVOKABLE void update();

 signals:
  void changed();

 private:
  viewmodel::Model* model() const { return vm_ ? &vm_->model() : nullptr; }

  QPointer<bridge::ModelBridge> vm_;
  listmodel::KeyedListModel* rows_;
  int count_ = 0;
};

}  // namespace wendloft::search
