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
  QString chip() const;
  bool limitsShown() const { return limitsShown_; }
  void setLimitsShown(bool shown);
  QVariantList limits() const { return limits_; }

  Q_INVOKABLE double nodeRoom(double window_width, double group_width, double inset) const;
  // The local files among dropped URLs open what they hold; false when there is none.
  Q_INVOKABLE bool dropFiles(const QList<QUrl>& urls);
  // Dropped data of one format; false when it holds nothing but white space.
  Q_INVOKABLE bool dropText(const QString& text);
  // The formats a drop's data is read in, in order.
  Q_INVOKABLE QStringList dropFormats() const;

 signals:
  void changed();
  void limitsChanged();

 private:
  // Reads the model again; the limits tell only when their rows differ, so that the open
  // popover keeps its rows (and the row under the pointer) across the model's refreshes.
  void update();
  QVariantList readLimits() const;

  QPointer<bridge::ModelBridge> vm_;
  bool limitsShown_ = false;
  // What the limits said last.
  QVariantList limits_;
};

}  // namespace wendloft::frame
