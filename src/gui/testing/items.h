// Finding and driving Qt Quick items in tests and screens.
#pragma once

#include <QQuickItem>
#include <QString>

#include <functional>

namespace wendloft::guitest {

// The first item under root (root included, depth first through the visual children) whose
// objectName is name; null when none.
QQuickItem* FindItem(QQuickItem* root, const QString& name);

// Runs the GUI thread's events, deferred deletes included, until done holds; false after 60 s.
bool WaitFor(const std::function<bool()>& done);

}  // namespace wendloft::guitest
