// The identity chip and dialog as Qt Quick reads them: ProfileLogic over a window's bridge,
// read afresh at every redraw of the window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "gui/browserwin/bridge.h"

namespace wendloft::browserwin {

class ProfileBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ProfileLogic)
  Q_PROPERTY(wendloft::browserwin::WindowBridge* window READ window WRITE setWindow NOTIFY windowChanged)
  // Whether the window offers identities at all.
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(QString label READ label NOTIFY changed)
  Q_PROPERTY(bool isPrivate READ isPrivate NOTIFY changed)
  // [{kind, id, label, checked, enabled}] in the menu's order; kind "-" is a line.
  Q_PROPERTY(QVariantList menu READ menu NOTIFY changed)
  Q_PROPERTY(QString dialog READ dialog NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(QString ok READ ok NOTIFY changed)
  Q_PROPERTY(bool named READ named NOTIFY changed)
  Q_PROPERTY(bool danger READ danger NOTIFY changed)
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

 public:
  explicit ProfileBridge(QObject* parent = nullptr);

  WindowBridge* window() const { return b_; }
  void setWindow(WindowBridge* b);
  bool shown() const;
  QString label() const;
  bool isPrivate() const;
  QVariantList menu() const;
  QString dialog() const;
  QString title() const;
  QString body() const;
  QString ok() const;
  bool named() const;
  bool danger() const;
  QString name() const;
  void setName(const QString& text);
  QString error() const;
  bool busy() const;

  // A menu item by its place in menu.
  Q_INVOKABLE void choose(int index);
  Q_INVOKABLE void cancel();
  Q_INVOKABLE void confirm();

 signals:
  void windowChanged();
  void changed();

 private:
  Window* w() const { return b_ ? &b_->window() : nullptr; }
  void done();

  QPointer<WindowBridge> b_;
};

}  // namespace wendloft::browserwin
