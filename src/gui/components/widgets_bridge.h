// The shared widgets' decisions as Qt Quick reads them: the singleton Widgets of the module
// Wendloft.Components. Tasks travel as maps made by TaskMap.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "model/task.h"

namespace wendloft::components {

// The fields of a task that the widgets read: "id", "name", "kind", "status", "size",
// "downloaded" and, with a post-processing state, "postPhase", "postDone" and "postTotal".
QVariantMap TaskMap(const model::Task& task);
// The task those fields describe (what TaskMap leaves out stays empty).
model::Task TaskFromMap(const QVariantMap& map);

class WidgetsBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Widgets)
  QML_SINGLETON

 public:
  explicit WidgetsBridge(QObject* parent = nullptr) : QObject(parent) {}

  // The name of the Theme property that fills the task's bar. The task is a map of its row; any
  // other value (a row on its way out) reads as an empty task.
  Q_INVOKABLE QString barTone(const QVariant& task) const;
  Q_INVOKABLE double barFraction(const QVariant& task) const;
  // The name of the Theme property that colours a status pill.
  Q_INVOKABLE QString statusTone(const QString& status) const;
  Q_INVOKABLE QString statusText(const QString& status) const;
  Q_INVOKABLE bool badgeKnown(const QString& badge) const;
  // Transparent for a badge without a colour.
  Q_INVOKABLE QColor badgeColor(const QString& badge) const;
  Q_INVOKABLE QString badgeLabel(const QString& badge) const;
};

}  // namespace wendloft::components
