// The main window's toast queue: short informational notes that views show on failures and
// finished actions. QML reads it as the singleton Toasts of Wendloft.Components and draws it
// with ToastStack; C++ views reach the same queue through ToastQueue::of(engine).
//
//   components::ToastQueue::of(engine)->show("Link copied");
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace wendloft::components {

class ToastQueue : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Toasts)
  QML_SINGLETON
  // [{id, text, action}], oldest first; action is the label of the toast's button, or empty.
  Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)

 public:
  // How long a toast shows, and how many show at once (a new one pushes the oldest out).
  static constexpr int kShowMs = 4000;
  static constexpr int kMax = 3;

  // Not default-constructible, so that QML takes the engine's queue from create.
  explicit ToastQueue(QObject* parent) : QObject(parent) {}

  // The engine's queue, made on first use and owned by the engine.
  static ToastQueue* of(QQmlEngine& engine);
  static ToastQueue* create(QQmlEngine* qml, QJSEngine* js);

  QVariantList items() const;
  // The texts on show, oldest first.
  QStringList texts() const;
  // Shows the text, with a button labelled action when that is not empty; its id, or 0 for
  // an empty text, which is ignored.
  Q_INVOKABLE int show(const QString& text, const QString& action = {});
  Q_INVOKABLE void dismiss(int id);

 signals:
  void itemsChanged();

 private:
  struct Note {
    int id;
    QString text;
    QString action;
  };
  QList<Note> notes_;
  int next_ = 0;
};

}  // namespace wendloft::components
