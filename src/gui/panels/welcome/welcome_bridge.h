// The welcome wizard as Qt Quick reads it: the singleton WelcomeLogic of the module
// Wendloft.Panels.Welcome, over the engine's ViewModel, the engine's Toasts and the record the
// desktop start-up hands in. Without a record, or once it is over, nothing shows.
//
//   welcome::WelcomeBridge::of(engine)->show(record);  // before or after the window loads
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "gui/bridge/model_bridge.h"
#include "gui/components/toasts.h"
#include "gui/panels/welcome/welcome.h"

class QQmlEngine;
class QJSEngine;

namespace wendloft::welcome {

class WelcomeBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(WelcomeLogic)
  QML_SINGLETON
  // A record is held and not over: the window shows the wizard alone.
  Q_PROPERTY(bool showing READ showing NOTIFY changed)
  // The step labels in order.
  Q_PROPERTY(QStringList steps READ steps NOTIFY changed)
  Q_PROPERTY(int step READ step NOTIFY changed)
  // The current step's key.
  Q_PROPERTY(QString current READ current NOTIFY changed)
  Q_PROPERTY(bool first READ first NOTIFY changed)
  Q_PROPERTY(bool last READ last NOTIFY changed)
  // The save folder as shown.
  Q_PROPERTY(QString folder READ folder NOTIFY changed)
  // The connection code as shown; empty: no code card.
  Q_PROPERTY(QString code READ code NOTIFY changed)
  // [{name, title, description, icon, state, status, alarm, figure ("bar", "spinner"),
  // fraction, figureText}], one per tool.
  Q_PROPERTY(QVariantList tools READ tools NOTIFY changed)
  // Some tool is not available yet.
  Q_PROPERTY(bool later READ later NOTIFY changed)

 public:
  WelcomeBridge(QQmlEngine* engine, QObject* parent);
  // The engine's bridge, made on first use and owned by the engine.
  static WelcomeBridge* of(QQmlEngine& engine);
  static WelcomeBridge* create(QQmlEngine* qml, QJSEngine* js);

  // Shows the wizard of the record; it builds its steps now.
  void show(std::shared_ptr<Welcome> record);
  const std::shared_ptr<Welcome>& record() const { return record_; }

  bool showing() const { return record_ && !record_->Over(); }
  QStringList steps() const;
  int step() const { return record_ ? record_->step : 0; }
  QString current() const;
  bool first() const { return !record_ || record_->first(); }
  bool last() const { return !record_ || record_->last(); }
  QString folder() const;
  QString code() const;
  QVariantList tools() const;
  bool later() const { return record_ && record_->later(); }

  Q_INVOKABLE void next();
  Q_INVOKABLE void back();
  Q_INVOKABLE void skip();
  Q_INVOKABLE void getStarted();
  Q_INVOKABLE void chooseFolder();
  // Copies the whole code as a secret and says so.
  Q_INVOKABLE void copyCode();
  // Opens a store page ("welcome-chrome", "welcome-firefox") in the system's browser.
  Q_INVOKABLE void install(const QString& key);
  Q_INVOKABLE void retry(const QString& name);
  // The video-tools step reads the tools again.
  Q_INVOKABLE void readTools();

 signals:
  void changed();

 private:
  viewmodel::Model* model() const;
  void touched();

  QQmlEngine* engine_;
  std::shared_ptr<Welcome> record_;
};

}  // namespace wendloft::welcome
