// The General, Downloads, Speed and Network panes as Qt Quick reads them: Basics reads the
// page of its SettingsBridge afresh at every revision and forwards the panes' controls to
// basic_panes.h, then redraws. Typing in a text field changes no other row, so it redraws
// nothing.
//
//   Basics { id: basics; page: root.page }
//   SwitchRow { checked: basics.notify; onToggled: on => basics.setNotify(on) }
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "gui/settings/bridge.h"

namespace wendloft::listmodel {
class KeyedListModel;
}

namespace wendloft::settings {

class BasicsBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Basics)
  Q_PROPERTY(wendloft::settings::SettingsBridge* page READ page WRITE setPage NOTIFY changed)
  // The rows that need the desktop program's preferences.
  Q_PROPERTY(bool prefsShown READ prefsShown NOTIFY changed)
  Q_PROPERTY(int look READ look NOTIFY changed)
  Q_PROPERTY(int lang READ lang NOTIFY changed)
  Q_PROPERTY(bool login READ login NOTIFY changed)
  Q_PROPERTY(bool awake READ awake NOTIFY changed)
  Q_PROPERTY(bool notify READ notify NOTIFY changed)
  Q_PROPERTY(bool capsule READ capsule NOTIFY changed)
  Q_PROPERTY(QString capsuleHint READ capsuleHint NOTIFY changed)
  Q_PROPERTY(bool stats READ stats NOTIFY changed)
  Q_PROPERTY(QString saveDir READ saveDir NOTIFY changed)
  Q_PROPERTY(bool verifySignatures READ verifySignatures NOTIFY changed)
  Q_PROPERTY(bool clip READ clip NOTIFY changed)
  Q_PROPERTY(QString sites READ sites NOTIFY changed)
  Q_PROPERTY(int autoChoose READ autoChoose NOTIFY changed)
  // The remembered methods in the sites' byte order, keyed by site: site, name.
  Q_PROPERTY(QObject* methods READ methods CONSTANT)
  Q_PROPERTY(bool noMethods READ noMethods NOTIFY changed)
  Q_PROPERTY(bool pluginDebug READ pluginDebug NOTIFY changed)
  Q_PROPERTY(int maxActive READ maxActive NOTIFY changed)
  Q_PROPERTY(int custom READ custom NOTIFY changed)
  Q_PROPERTY(double conns READ conns NOTIFY changed)
  Q_PROPERTY(bool limitOn READ limitOn NOTIFY changed)
  Q_PROPERTY(double limitMB READ limitMB NOTIFY changed)
  Q_PROPERTY(int proxy READ proxy NOTIFY changed)
  Q_PROPERTY(bool customProxy READ customProxy NOTIFY changed)
  Q_PROPERTY(QString proxyURL READ proxyURL NOTIFY changed)
  Q_PROPERTY(bool metered READ metered NOTIFY changed)
  Q_PROPERTY(int btPort READ btPort NOTIFY changed)
  Q_PROPERTY(int seed READ seed NOTIFY changed)

 public:
  explicit BasicsBridge(QObject* parent = nullptr);

  SettingsBridge* page() const { return bridge_; }
  void setPage(SettingsBridge* page);

  bool prefsShown() const;
  int look() const;
  int lang() const;
  bool login() const;
  bool awake() const;
  bool notify() const;
  bool capsule() const;
  QString capsuleHint() const;
  bool stats() const;
  QString saveDir() const;
  bool verifySignatures() const;
  bool clip() const;
  QString sites() const;
  int autoChoose() const;
  QObject* methods() const;
  bool noMethods() const;
  bool pluginDebug() const;
  int maxActive() const;
  int custom() const;
  double conns() const;
  bool limitOn() const;
  double limitMB() const;
  int proxy() const;
  bool customProxy() const;
  QString proxyURL() const;
  bool metered() const;
  int btPort() const;
  int seed() const;

  Q_INVOKABLE void setLook(int at);
  Q_INVOKABLE void setLang(int at);
  Q_INVOKABLE void setLogin(bool on);
  Q_INVOKABLE void setAwake(bool on);
  Q_INVOKABLE void setNotify(bool on);
  Q_INVOKABLE void setCapsule(bool on);
  Q_INVOKABLE void setStats(bool on);
  Q_INVOKABLE void chooseSaveDir();
  Q_INVOKABLE void setVerifySignatures(bool on);
  Q_INVOKABLE void setClip(bool on);
  Q_INVOKABLE void typeSites(const QString& text);
  Q_INVOKABLE void setAutoChoose(int at);
  Q_INVOKABLE void forget(const QString& site);
  Q_INVOKABLE void setPluginDebug(bool on);
  Q_INVOKABLE void setMaxActive(double value);
  Q_INVOKABLE void setCustom(int at);
  Q_INVOKABLE void setConns(double value);
  Q_INVOKABLE void setLimitOn(bool on);
  Q_INVOKABLE void setLimitMB(double mb);
  Q_INVOKABLE void setProxy(int at);
  Q_INVOKABLE void typeProxyURL(const QString& text);
  Q_INVOKABLE void submitProxyURL();
  Q_INVOKABLE void setMetered(bool on);
  Q_INVOKABLE void setBTPort(double value);
  Q_INVOKABLE void setSeed(double value);

 signals:
  void changed();

 private:
  // The page, or null before one is set or once it is gone.
  Page* p() const { return bridge_ ? &bridge_->page() : nullptr; }
  // Runs the action on the page, then the window redraws.
  template <class F>
  void act(F&& f);
  // Reads the page again: the methods' rows, then every property.
  void refresh();

  QPointer<SettingsBridge> bridge_;
  listmodel::KeyedListModel* methods_;
};

}  // namespace wendloft::settings
