// The frame's decisions as Qt Quick reads them: the singleton FrameLogic of the module
// Wendloft.Frame, over the engine's ViewModel. It keeps no state: its properties read the
// view model again after every change of it.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "gui/bridge/model_bridge.h"

class QQmlEngine;
class QJSEngine;

namespace wendloft::frame {

class FrameBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(FrameLogic)
  QML_SINGLETON
  // [{page, label, keys}]: the navigation entries, label a catalog key.
  Q_PROPERTY(QVariantList navigation READ navigation CONSTANT)
  // [[{id, label, keys}]]: the More menu's groups the model offers now.
  Q_PROPERTY(QVariantList moreGroups READ moreGroups NOTIFY moreGroupsChanged)
  // [{id, sequence}]: the frame's own shortcuts.
  Q_PROPERTY(QVariantList shortcuts READ shortcuts CONSTANT)
  // "speed", "idle" or "paused": what the node chip shows after the name.
  Q_PROPERTY(QString chip READ chip NOTIFY changed)
  // The node popover shows: limits follows the model (empty otherwise).
  Q_PROPERTY(bool limitsShown READ limitsShown WRITE setLimitsShown NOTIFY limitsChanged)
  // [{value, key, checked}]: the node popover's limits. While a scheduled limit has an end
  // they come from the node's settings, which are read only while limitsShown is set.
  Q_PROPERTY(QVariantList limits READ limits NOTIFY limitsChanged)

 public:
  explicit FrameBridge(bridge::ModelBridge* vm, QObject* parent = nullptr);
  // The instance over the engine's ViewModel.
  static FrameBridge* create(QQmlEngine* qml, QJSEngine* js);

  QVariantList navigation() const;
  QVariantList moreGroups() const { return groups_; }
  QVariantList shortcuts() const;
  QString chip() const;
  bool limitsShown() const { return limitsShown_; }
  void setLimitsShown(bool shown);
  QVariantList limits() const { return limits_; }

  Q_INVOKABLE double nodeRoom(double window_width, double group_width, double inset) const;
  Q_INVOKABLE QString keys(const QString& accel) const;
  // Runs the row's command on the model; nothing for an unknown or unavailable row.
  Q_INVOKABLE void run(const QString& id);
  // The local files among dropped URLs open what they hold; false when there is none.
  Q_INVOKABLE bool dropFiles(const QList<QUrl>& urls);
  // Dropped data of one format; false when it holds nothing but white space.
  Q_INVOKABLE bool dropText(const QString& text);
  // The formats a drop's data is read in, in order.
  Q_INVOKABLE QStringList dropFormats() const;

 signals:
  void changed();
  void moreGroupsChanged();
  void limitsChanged();

 private:
  // Reads the model again; the lists tell only when their rows differ, so that open menus
  // keep their rows (and the row under the pointer) across the model's refreshes.
  void update();
  QVariantList readGroups() const;
  QVariantList readLimits() const;

  QPointer<bridge::ModelBridge> vm_;
  bool limitsShown_ = false;
  // What the lists said last.
  QVariantList groups_;
  QVariantList limits_;
};

}  // namespace wendloft::frame
