// The Sites & Authorizations pane as Qt Quick reads it: SitesView reads the page of its
// SettingsBridge afresh at every revision and forwards the pane's actions to sites_pane.h,
// then redraws.
//
//   SitesView { id: sites; page: root.page }
//   Repeater { model: sites.logins }
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "gui/settings/bridge.h"

namespace wendloft::settings {

class SitesBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(SitesView)
  Q_PROPERTY(wendloft::settings::SettingsBridge* page READ page WRITE setPage NOTIFY changed)
  // Whether the built-in browser's sign-ins show.
  Q_PROPERTY(bool loginsShown READ loginsShown NOTIFY changed)
  // [{id, label, title, summary, sites: [{domain, hint}], folds, more, none}]
  Q_PROPERTY(QVariantList logins READ logins NOTIFY changed)
  Q_PROPERTY(bool sheetShown READ sheetShown NOTIFY changed)
  Q_PROPERTY(QString sheetTitle READ sheetTitle NOTIFY changed)
  Q_PROPERTY(QString sheetBody READ sheetBody NOTIFY changed)
  Q_PROPERTY(QString sheetError READ sheetError NOTIFY changed)
  Q_PROPERTY(bool sheetBusy READ sheetBusy NOTIFY changed)
  Q_PROPERTY(QString grantsError READ grantsError NOTIFY changed)
  // [{key, domain, name, revoked, tag, button, buttonKey, buttonLabel}] in the node's order.
  Q_PROPERTY(QVariantList grants READ grants NOTIFY changed)
  // The uses' plugin filter: its name, and [{value, label, checked}].
  Q_PROPERTY(QString pluginName READ pluginName NOTIFY changed)
  Q_PROPERTY(QVariantList pluginChoices READ pluginChoices NOTIFY changed)
  Q_PROPERTY(QString domain READ domain NOTIFY changed)
  // [{domain, line, ago, tip}], then the empty line or the more line.
  Q_PROPERTY(QVariantList uses READ uses NOTIFY changed)
  Q_PROPERTY(QString usesEmpty READ usesEmpty NOTIFY changed)
  Q_PROPERTY(QString usesMore READ usesMore NOTIFY changed)

 public:
  explicit SitesBridge(QObject* parent = nullptr) : QObject(parent) {}

  SettingsBridge* page() const { return bridge_; }
  void setPage(SettingsBridge* page);

  bool loginsShown() const;
  QVariantList logins();
  bool sheetShown() const;
  QString sheetTitle() const;
  QString sheetBody() const;
  QString sheetError() const;
  bool sheetBusy() const;
  QString grantsError() const;
  QVariantList grants() const;
  QString pluginName() const;
  QVariantList pluginChoices() const;
  QString domain() const;
  QVariantList uses() const;
  QString usesEmpty() const;
  QString usesMore() const;

  Q_INVOKABLE void flipAll(const QString& id);
  // A clear button: the whole identity for an empty domain.
  Q_INVOKABLE void askClear(const QString& id, const QString& domain);
  // The sheet closed by Cancel or by its own dismissal.
  Q_INVOKABLE void closeSheet();
  Q_INVOKABLE void confirmClear();
  Q_INVOKABLE void changeGrant(int index, bool allow);
  Q_INVOKABLE void setPlugin(const QString& value);
  Q_INVOKABLE void setDomain(const QString& text);
  // The toast to show once, then none.
  Q_INVOKABLE QString takeToast();

 signals:
  void changed();

 private:
  Page* p() const { return bridge_ ? &bridge_->page() : nullptr; }
  void redraw();

  QPointer<SettingsBridge> bridge_;
};

}  // namespace wendloft::settings
