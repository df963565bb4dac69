// The Browser Extension, Command Line and About panes as Qt Quick reads them: Integrations
// reads the page of its SettingsBridge afresh at every revision (the code, the port, the
// token and the secret store are asked each time) and forwards the panes' actions to
// integrations.h, then redraws.
//
//   Integrations { id: links; page: root.page }
//   Text { text: links.shortCode }
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "gui/settings/bridge.h"

namespace wendloft::settings {

class IntegrationsBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Integrations)
  Q_PROPERTY(wendloft::settings::SettingsBridge* page READ page WRITE setPage NOTIFY changed)
  // What the panes show, by the services the desktop program passed.
  Q_PROPERTY(bool identityShown READ identityShown NOTIFY changed)
  Q_PROPERTY(bool browsersShown READ browsersShown NOTIFY changed)
  Q_PROPERTY(bool localShown READ localShown NOTIFY changed)
  Q_PROPERTY(bool installShown READ installShown NOTIFY changed)
  Q_PROPERTY(bool updatesShown READ updatesShown NOTIFY changed)
  Q_PROPERTY(bool prefsShown READ prefsShown NOTIFY changed)
  Q_PROPERTY(bool autoUpdateShown READ autoUpdateShown NOTIFY changed)
  Q_PROPERTY(bool logsShown READ logsShown NOTIFY changed)
  Q_PROPERTY(bool exportShown READ exportShown NOTIFY changed)
  // The identity menu: the current label, then [{id, label, checked}] in the options' order.
  Q_PROPERTY(QString identityLabel READ identityLabel NOTIFY changed)
  Q_PROPERTY(QVariantList identities READ identities NOTIFY changed)
  Q_PROPERTY(QString extensionDir READ extensionDir NOTIFY changed)
  Q_PROPERTY(QString code READ code NOTIFY changed)
  Q_PROPERTY(QString shortCode READ shortCode NOTIFY changed)
  // The installed browsers: [{name, hint, connected, status}].
  Q_PROPERTY(QVariantList hosts READ hosts NOTIFY changed)
  Q_PROPERTY(QString hostNote READ hostNote NOTIFY changed)
  Q_PROPERTY(QString cliNote READ cliNote NOTIFY changed)
  Q_PROPERTY(QString localProblem READ localProblem NOTIFY changed)
  Q_PROPERTY(int chosenPort READ chosenPort NOTIFY changed)
  Q_PROPERTY(QString tokenHint READ tokenHint NOTIFY changed)
  Q_PROPERTY(QString version READ version NOTIFY changed)
  Q_PROPERTY(QString copyright READ copyright NOTIFY changed)
  Q_PROPERTY(bool autoUpdate READ autoUpdate NOTIFY changed)
  Q_PROPERTY(bool secretsInFile READ secretsInFile NOTIFY changed)
  Q_PROPERTY(bool exporting READ exporting NOTIFY changed)
  Q_PROPERTY(QString diagNote READ diagNote NOTIFY changed)

 public:
  explicit IntegrationsBridge(QObject* parent = nullptr) : QObject(parent) {}

  SettingsBridge* page() const { return bridge_; }
  void setPage(SettingsBridge* page);

  bool identityShown() const;
  bool browsersShown() const;
  bool localShown() const;
  bool installShown() const;
  bool updatesShown() const;
  bool prefsShown() const;
  // The automatic-update switch: preferences with an updater behind them.
  bool autoUpdateShown() const;
  bool logsShown() const;
  bool exportShown() const;
  QString identityLabel() const;
  QVariantList identities() const;
  QString extensionDir() const;
  QString code() const;
  QString shortCode() const;
  QVariantList hosts();
  QString hostNote() const;
  QString cliNote() const;
  QString localProblem() const;
  int chosenPort() const;
  QString tokenHint() const;
  QString version() const;
  QString copyright() const;
  bool autoUpdate() const;
  bool secretsInFile() const;
  bool exporting() const;
  QString diagNote() const;

  Q_INVOKABLE void setIdentity(const QString& id);
  // Opens the extension's page in the system's browser.
  Q_INVOKABLE void openExtensionPage();
  Q_INVOKABLE void registerBrowsers();
  Q_INVOKABLE void installCLI();
  Q_INVOKABLE void setPort(double port);
  Q_INVOKABLE void resetToken();
  Q_INVOKABLE void checkForUpdates();
  Q_INVOKABLE void setAutoUpdate(bool on);
  Q_INVOKABLE void showLogs();
  Q_INVOKABLE void exportDiagnostics();

 signals:
  void changed();

 private:
  // The page, or null before one is set or once it is gone.
  Page* p() const { return bridge_ ? &bridge_->page() : nullptr; }
  // After an action: the window redraws.
  void redraw();

  QPointer<SettingsBridge> bridge_;
};

}  // namespace wendloft::settings
