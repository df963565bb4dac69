// The downloads page as Qt Quick reads it: the singleton DownloadsLogic of the module
// Wendloft.Pages.Downloads, over the engine's ViewModel. Its list "entries" is keyed by the
// entries' keys and updated in place after every change of the view model, so that rows keep
// their hover and the list its scroll position across refreshes.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "gui/bridge/model_bridge.h"
#include "gui/components/toasts.h"
#include "gui/listmodel/keyed_list_model.h"
#include "gui/pages/downloads/downloads.h"

class QQmlEngine;
class QJSEngine;

namespace wendloft::downloads {

// The roles of an entry after "key": "type" ("header", "section", "batch" or "task"),
// "title" (a section's title, localised), "count", "sec", "inside", "last", "row" (a task's
// or batch's row map) and "buttons" (a section's [{key, icon, label, danger}]).
QList<QByteArray> EntryRoles();

class DownloadsBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(DownloadsLogic)
  QML_SINGLETON
  Q_PROPERTY(QObject* entries READ entriesList CONSTANT)
  Q_PROPERTY(QString summary READ summary NOTIFY changed)
  // The list holds nothing but the header.
  Q_PROPERTY(bool empty READ isEmpty NOTIFY changed)
  Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
  Q_PROPERTY(QString emptyHint READ emptyHint NOTIFY changed)
  Q_PROPERTY(QString kindLabel READ kindLabel NOTIFY changed)
  // [{kind, label, checked}]: "All Types" first.
  Q_PROPERTY(QVariantList kinds READ kinds NOTIFY changed)
  // The filter control's labels in the order of the filter numbers.
  Q_PROPERTY(QStringList filters READ filters NOTIFY changed)
  // The section of the line under the pointer; 0 for none (the header, or outside the list).
  Q_PROPERTY(int hover READ hover WRITE setHover NOTIFY hoverChanged)

 public:
  DownloadsBridge(bridge::ModelBridge* vm, components::ToastQueue* toasts, QObject* parent = nullptr);
  static DownloadsBridge* create(QQmlEngine* qml, QJSEngine* js);

  listmodel::KeyedListModel* entries() { return entries_; }
  QObject* entriesList() { return entries_; }
  QString summary() const;
  bool isEmpty() const { return page_.entries.size() <= 1; }
  QString emptyTitle() const;
  QString emptyHint() const;
  QString kindLabel() const;
  QVariantList kinds() const;
  QStringList filters() const;
  int hover() const { return page_.hover; }
  void setHover(int sec);

  // Runs a section header's button.
  Q_INVOKABLE void sectionAction(const QString& section_key, const QString& button);
  Q_INVOKABLE void setKind(const QString& kind);
  Q_INVOKABLE void setFilter(int filter);
  // Lets the held downloads run on the metered network.
  Q_INVOKABLE void downloadAnyway();
  // Lays the list out again (after a change of language).
  Q_INVOKABLE void update();

 signals:
  void changed();
  void hoverChanged();

 private:
  viewmodel::Model* model() const { return vm_ ? &vm_->model() : nullptr; }

  QPointer<bridge::ModelBridge> vm_;
  QPointer<components::ToastQueue> toasts_;
  listmodel::KeyedListModel* entries_;
  Page page_;
};

}  // namespace wendloft::downloads
