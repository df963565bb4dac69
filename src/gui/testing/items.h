// Finding and driving Qt Quick items in tests and screens.
#pragma once

#include <QQuickItem>
#include <QString>

namespace wendloft::guitest {

// The first item under root (root included, depth first through the visual children) whose
// objectName is name; null when none.
QQuickItem* FindItem(QQuickItem* root, const QString& name);

}  // namespace wendloft::guitest
