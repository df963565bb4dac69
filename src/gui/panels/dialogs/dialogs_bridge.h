// The small dialogs as Qt Quick reads them: the singleton Dialogs of the module
// Wendloft.Panels.Dialogs, over the engine's ViewModel; failures go to the engine's Toasts.
// It keeps no state: each dialog is a map read afresh whenever revision moves, and after
// every change of the view model the dialogs whose rule says so are closed.
//
//   import Wendloft.Panels.Dialogs
//   readonly property var state: Dialogs.revision >= 0 ? Dialogs.schedule() : ({})
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include "gui/bridge/model_bridge.h"
#include "gui/components/toasts.h"
#include "gui/panels/dialogs/dialogs.h"

class QQmlEngine;
class QJSEngine;

namespace wendloft::dialogs {

class DialogsBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Dialogs)
  QML_SINGLETON
  Q_PROPERTY(int revision READ revision NOTIFY changed)

 public:
  DialogsBridge(bridge::ModelBridge* vm, components::ToastQueue* toasts, QObject* parent = nullptr);
  static DialogsBridge* create(QQmlEngine* qml, QJSEngine* js);

  int revision() const { return vm_ ? vm_->revision() : 0; }

  // {shown, name, hour (0 to 23), minute, twelveHour, periodFirst, line}.
  Q_INVOKABLE QVariantMap schedule() const;
  Q_INVOKABLE void setScheduleTime(int hour, int minute);
  Q_INVOKABLE void confirmSchedule();
  Q_INVOKABLE void cancelSchedule();
  // The 12-hour reading of a 24-hour hour: {hour, pm}; and back.
  Q_INVOKABLE QVariantMap hour12(int hour24) const;
  Q_INVOKABLE int hour24(int hour12, bool pm) const;
  // The field's number after a typed digit: {value, waiting}.
  Q_INVOKABLE QVariantMap typeDigit(int value, bool waiting, int digit, int lo, int hi) const;
  Q_INVOKABLE int step(int value, int step, int lo, int hi) const;

  // {shown, hint, wrong, text}.
  Q_INVOKABLE QVariantMap password() const;
  Q_INVOKABLE void setPassword(const QString& text);
  Q_INVOKABLE void submitPassword();
  Q_INVOKABLE void skipPassword();
  Q_INVOKABLE void cancelPassword();

  // {shown, question (what the answers below take back), title, count, body, chooser,
  // identities (labels), profile, identity}.
  Q_INVOKABLE QVariantMap cookieImport() const;
  // Each acts on the question that the dialog showed, if it is still the first.
  Q_INVOKABLE void chooseIdentity(const QVariant& question, int index);
  Q_INVOKABLE void allowImport(const QVariant& question);
  Q_INVOKABLE void refuseImport(const QVariant& question);

  // Where failures go; the engine's queue.
  Toast toast() const;

 signals:
  void changed();

 private:
  viewmodel::Model* model() const { return vm_ ? &vm_->model() : nullptr; }
  // Closes what the rules close after the view model changed.
  void apply();
  // Brings every view up to date after a change made here.
  void touched();
  // Runs act with the question the dialog showed (none once it is gone), then touched.
  void answer(const QVariant& question,
              const std::function<void(viewmodel::Model&, const viewmodel::ImportAsk*)>& act);

  QPointer<bridge::ModelBridge> vm_;
  QPointer<components::ToastQueue> toasts_;
};

}  // namespace wendloft::dialogs
