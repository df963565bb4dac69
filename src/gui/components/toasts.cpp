/*
 * Keeps one queue of short notices per QML engine; show() adds a note and starts the timer that
 * dismisses it, and itemsChanged reports each change.
 */
#include "gui/components/toasts.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QTimer>
#include <QVariantMap>

namespace wendloft::components {
namespace {

// The engine property that holds its queue.
constexpr char kEngineKey[] = "wendloftToasts";

}  // namespace

ToastQueue* ToastQueue::of(QQmlEngine& engine) {
  auto* q = qobject_cast<ToastQueue*>(engine.property(kEngineKey).value<QObject*>());
  if (q == nullptr) {
    // The engine is the parent and deletes the queue with itself.
    q = new ToastQueue(&engine);
    engine.setProperty(kEngineKey, QVariant::fromValue<QObject*>(q));
  }
  return q;
}

ToastQueue* ToastQueue::create(QQmlEngine* qml, QJSEngine*) {
  ToastQueue* q = of(*qml);
  // Keeps the QML engine from collecting an object that C++ callers of of() share.
  QJSEngine::setObjectOwnership(q, QJSEngine::CppOwnership);
  return q;
}

QVariantList ToastQueue::items() const {
  QVariantList out;
  for (const Note& n : notes_) out.push_back(QVariantMap{{"id", n.id}, {"text", n.text}, {"action", n.action}});
  return out;
}

QStringList ToastQueue::texts() const {
  QStringList out;
  for (const Note& n : notes_) out.push_back(n.text);
  return out;
}

int ToastQueue::show(const QString& text, const QString& action) {
  // Empty text adds nothing, emits nothing and returns 0.
  if (text.isEmpty()) return 0;
  const int id = ++next_;
  notes_.push_back({id, text, action});
  while (notes_.size() > kMax) notes_.pop_front();
  // Works by id, since positions shift when old notes are dropped. If the note is already gone,
  // dismiss() removes nothing and stays silent.
  QTimer::singleShot(kShowMs, this, [this, id] { dismiss(id); });
  emit itemsChanged();
  return id;
}

void ToastQueue::dismiss(int id) {
  const auto n = notes_.removeIf([id](const Note& note) { return note.id == id; });
  if (n > 0) emit itemsChanged();
}

}  // namespace wendloft::components
