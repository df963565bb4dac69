// The task detail drawer as Qt Quick reads it: the singleton DetailLogic of the module
// Wendloft.Panels.Detail, over the engine's ViewModel; failures and notes go to the engine's
// Toasts. What it shows is rebuilt from the view model at every revision (the node's settings,
// for the proxy row, are asked at most once per revision) and after a change of language.
//
//   import Wendloft.Panels.Detail
//   Detail { anchors.fill: parent; page: ViewModel.page }
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "gui/bridge/model_bridge.h"
#include "gui/components/toasts.h"
#include "gui/panels/detail/detail.h"

class QQmlEngine;
class QJSEngine;

namespace wendloft::panels {

class DetailBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(DetailLogic)
  QML_SINGLETON
  // A task is shown.
  Q_PROPERTY(bool open READ open NOTIFY changed)
  // The task shown last; it stays while the drawer slides away.
  Q_PROPERTY(QString taskId READ taskId NOTIFY changed)
  // {name, kind, trusted, source, percent, status, completed, amounts, bar (the widgets' task
  // map), torrent, chart}.
  Q_PROPERTY(QVariantMap task READ task NOTIFY taskChanged)
  // [{key, label, value}] of the figure tiles.
  Q_PROPERTY(QVariantList tiles READ tiles NOTIFY tilesChanged)
  // [{key, label, value, tone, tooltip, link}] of the Info rows.
  Q_PROPERTY(QVariantList info READ info NOTIFY infoChanged)
  // [{name, value, secret}] of the request headers.
  Q_PROPERTY(QVariantList headers READ headers NOTIFY headersChanged)
  // [{key, label, primary, grow}] of the action bar, before "More".
  Q_PROPERTY(QVariantList actions READ actions NOTIFY actionsChanged)
  // {shown, note, all, rows: [{key, index, path, size, selected}], more}.
  Q_PROPERTY(QVariantMap files READ files NOTIFY filesChanged)
  // {shown, rows: [{label, value}], hint}.
  Q_PROPERTY(QVariantMap swarm READ swarm NOTIFY swarmChanged)

 public:
  DetailBridge(bridge::ModelBridge* vm, components::ToastQueue* toasts, QObject* parent = nullptr);
  static DetailBridge* create(QQmlEngine* qml, QJSEngine* js);

  bool open() const { return open_; }
  QString taskId() const { return id_; }
  QVariantMap task() const { return task_; }
  QVariantList tiles() const { return tiles_; }
  QVariantList info() const { return info_; }
  QVariantList headers() const { return headers_; }
  QVariantList actions() const { return actions_; }
  QVariantMap files() const { return files_; }
  QVariantMap swarm() const { return swarm_; }

  // The close button.
  Q_INVOKABLE void close();
  // Escape; true when the drawer closed.
  Q_INVOKABLE bool escape();
  // A press outside the drawer.
  Q_INVOKABLE void pressOutside();
  // A button of the action bar by its key.
  Q_INVOKABLE void act(const QString& key);
  // The Link row's copy button.
  Q_INVOKABLE void copyFullLink();
  Q_INVOKABLE void selectAll(bool on);
  Q_INVOKABLE void selectFile(int index, bool on);

 signals:
  // Each list tells of a change only when it holds something new, so that rows the user
  // works in (a selection, a hover) stay while the task moves on.
  void changed();
  void taskChanged();
  void tilesChanged();
  void infoChanged();
  void headersChanged();
  void actionsChanged();
  void filesChanged();
  void swarmChanged();

 private:
  viewmodel::Model* model() const { return vm_ ? &vm_->model() : nullptr; }
  DetailToast toast() const;
  // Reads the drawer's task from the model again.
  void rebuild();
  // Brings the views up to date after a change of the model.
  void touched();

  QPointer<bridge::ModelBridge> vm_;
  QPointer<components::ToastQueue> toasts_;
  // What the drawer shows, as of the last rebuild.
  bool open_ = false;
  QString id_;
  QVariantMap task_;
  QVariantList tiles_, info_, headers_, actions_;
  QVariantMap files_, swarm_;
};

}  // namespace wendloft::panels
