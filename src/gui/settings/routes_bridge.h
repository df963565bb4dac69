// The Download rules pane as Qt Quick reads it: RoutesEditor follows the page of its
// SettingsBridge, with one row per rule keyed by position ("route0", "route1", …), so that
// a row's fields keep their focus while the rules are written.
//
//   RoutesEditor { id: editor; page: root.page }
//   Repeater { model: editor.rows; delegate: RouteRule { ... } }
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "gui/settings/editors_bridge.h"

namespace wendloft::settings {

// Rows: name, placeholder ("Rule N"), on, protocols and kinds (the checked values),
// domains, minMB, maxMB, targets (the select's texts), target (the chosen entry), skipped,
// up, down.
class RoutesEditor : public wendloft::settings::EditorBase {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool empty READ empty NOTIFY changed)
  Q_PROPERTY(bool noEngines READ noEngines NOTIFY changed)
  // The protocols and file kinds in the order of their checkboxes.
  Q_PROPERTY(QStringList protocols READ protocols CONSTANT)
  Q_PROPERTY(QStringList kinds READ kinds CONSTANT)

 public:
  explicit RoutesEditor(QObject* parent = nullptr);
  bool empty() const;
  bool noEngines() const;
  QStringList protocols() const;
  QStringList kinds() const;

  Q_INVOKABLE void add();
  Q_INVOKABLE void remove(int at);
  Q_INVOKABLE void move(int at, int by);
  Q_INVOKABLE void typeName(int at, const QString& text);
  Q_INVOKABLE void typeDomains(int at, const QString& text);
  // The field's focus changed, or Return was pressed in it.
  Q_INVOKABLE void nameFocus(int at, bool focused, bool submitted);
  Q_INVOKABLE void domainsFocus(int at, bool focused, bool submitted);
  Q_INVOKABLE void setOn(int at, bool on);
  Q_INVOKABLE void setProtocol(int at, const QString& protocol, bool on);
  Q_INVOKABLE void setKind(int at, const QString& kind, bool on);
  Q_INVOKABLE void setSize(int at, bool max, double mb);
  Q_INVOKABLE void setTarget(int at, int entry);
  // Whether the rule's name field takes the focus now (once, after an add).
  Q_INVOKABLE bool takeFocus(int at);

 protected:
  void refresh() override;
};

}  // namespace wendloft::settings
