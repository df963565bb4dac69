// The command table as Qt Quick reads it: the singleton Commands of the module
// Wendloft.Commands, over the engine's ViewModel. It keeps no state of its own: its lists
// are read again after every change of the model and of the language, and tell only when
// their rows differ.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "gui/bridge/model_bridge.h"

class QQmlEngine;
class QJSEngine;

namespace wendloft::commands {

class CommandsBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Commands)
  QML_SINGLETON
  // [[{id, label, keys}]]: the main window's More menu, [search] first, after Offer; label
  // in the current language, keys empty without an accelerator.
  Q_PROPERTY(QVariantList moreGroups READ moreGroups NOTIFY moreGroupsChanged)
  // [{id, sequence}]: the in-window shortcuts the model offers now.
  Q_PROPERTY(QVariantList shortcuts READ shortcuts NOTIFY shortcutsChanged)
  // The title bar's menu: [{name, kind, id, role, label, keys, items}], kind "menu",
  // "command", "role" or "separator"; items the rows of a menu.
  Q_PROPERTY(QVariantList menu READ menu NOTIFY menuChanged)

 public:
  explicit CommandsBridge(bridge::ModelBridge* vm, QObject* parent = nullptr);
  // The instance over the engine's ViewModel.
  static CommandsBridge* create(QQmlEngine* qml, QJSEngine* js);

  QVariantList moreGroups() const { return groups_; }
  QVariantList shortcuts() const { return shortcuts_; }
  QVariantList menu() const { return menu_; }

  // The key label of an accelerator.
  Q_INVOKABLE QString keys(const QString& accel) const;
  // The key label of a command's accelerator; empty for an unknown command.
  Q_INVOKABLE QString commandKeys(const QString& id) const;
  // Runs the command on the model; nothing for an unknown command or one not offered now.
  Q_INVOKABLE void run(const QString& id);

 signals:
  void moreGroupsChanged();
  void shortcutsChanged();
  void menuChanged();

 private:
  void update();

  QPointer<bridge::ModelBridge> vm_;
  QVariantList groups_;
  QVariantList shortcuts_;
  QVariantList menu_;
};

}  // namespace wendloft::commands
