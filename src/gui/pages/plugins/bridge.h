// The plugin pages as Qt Quick reads them: the singleton Plugins of the module
// Wendloft.Pages.Plugins over the plugins-page state of the view model, and the page record
// Page. The singleton keeps no state of its own: the installed plugins are a keyed list
// model over Extensions (rows keyed by plugin ID, updated in place), and revision follows
// the main bridge's, so that bindings reading the model through functions ask again.
//
//   import Wendloft.Pages.Plugins
//   Installed { page: Page {} }
//   Text { text: Plugins.statusText("active") }
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "gui/bridge/model_bridge.h"
#include "gui/listmodel/keyed_list_model.h"
#include "model/extension.h"

class QQmlEngine;
class QJSEngine;

namespace wendloft::pages::plugins {

// The settings form that the detail drawer edits; empty while no drawer edits one.
struct SettingsForm {};

// The Plugins page's record, held by the window that shows the page.
class Page : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The pointer is over a plugin card (the drawer does not close on a press that lands on one).
  Q_PROPERTY(bool overCard READ onRow WRITE setOnRow NOTIFY onRowChanged)

 public:
  explicit Page(QObject* parent = nullptr) : QObject(parent) {}

  SettingsForm form{};

  bool onRow() const { return onRow_; }
  void setOnRow(bool on);

 signals:
  void onRowChanged();

 private:
  bool onRow_ = false;
};

// The fields of an installed plugin that the cards and shared widgets read, with what the
// card decides from the page state: "id", "name", "description", "version", "icon" (an image
// source, empty without a picture), "badge", "source", "bundled", "official", "unsigned",
// "enabled", "status", "update", "hasSettings", "missing", "text", "textTone", "busy",
// "selected", "updateDisabled", "switchLabel", "settingsLabel", "prepareText" and
// "prepareFraction" (-1 without a bar).
QVariantMap PluginMap(const model::Extension& e, const viewmodel::Plugins& page);
// The fields of a program that programStatus reads: "name", "version", "ready", "follows",
// "optional", "preparing" and "failed".
QVariantMap ProgramMap(const model::ExtensionProgram& p);
model::ExtensionProgram ProgramFromMap(const QVariantMap& map);

class PluginsBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Plugins)
  QML_SINGLETON
  Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
  Q_PROPERTY(bool loaded READ loaded NOTIFY revisionChanged)
  Q_PROPERTY(QString detail READ detail WRITE setDetail NOTIFY revisionChanged)
  Q_PROPERTY(int detailTab READ detailTab NOTIFY revisionChanged)
  Q_PROPERTY(bool installOpen READ installOpen NOTIFY revisionChanged)
  Q_PROPERTY(QObject* installed READ installedList CONSTANT)

 public:
  // Follows the view model's bridge from now on; the plugin lists load once events run.
  explicit PluginsBridge(bridge::ModelBridge& main, QObject* parent = nullptr);

  // The engine's instance over its ViewModel; also adds the icon provider to the engine.
  static PluginsBridge* create(QQmlEngine* qml, QJSEngine* js);

  int revision() const { return revision_; }
  bool loaded() const;
  QString detail() const;
  void setDetail(const QString& id);
  int detailTab() const;
  bool installOpen() const;
  listmodel::KeyedListModel* installed() { return installed_; }
  QObject* installedList() { return installed_; }

  // Readers of the model: the revision argument is there for bindings to follow.
  // The listed plugin's map (PluginMap); empty when it is not listed.
  Q_INVOKABLE QVariantMap plugin(int revision, const QString& id) const;
  // The plugin's programs (ProgramMap each), in order.
  Q_INVOKABLE QVariantList programs(int revision, const QString& id) const;
  // A program's status row: "text", "tone", "result", "button", "buttonText" and "enabled".
  Q_INVOKABLE QVariantMap programStatus(int revision, const QVariantMap& program) const;
  Q_INVOKABLE bool updateDisabled(int revision, const QString& id) const;

  // Pure helpers.
  Q_INVOKABLE QColor tileColor(const QString& id) const;
  Q_INVOKABLE QString initial(const QString& name) const;
  // The image source of icon text; empty when it has no picture.
  Q_INVOKABLE QString iconSource(const QString& svg) const;
  // The name of the Theme property that colours a plugin status.
  Q_INVOKABLE QString statusTone(const QString& status) const;
  Q_INVOKABLE QString statusText(const QString& status) const;
  Q_INVOKABLE QString shortened(const QString& text) const;
  Q_INVOKABLE int columns(double width) const;
  Q_INVOKABLE QString updateText(const QString& version) const;
  Q_INVOKABLE QString updateLabel(const QString& name, const QString& version) const;
  // A message of the catalog without parameters.
  Q_INVOKABLE QString text(const QString& key) const;

  // Operations.
  Q_INVOKABLE void load();
  Q_INVOKABLE void setPlugin(const QString& id, bool on);
  Q_INVOKABLE void updateProgram(const QString& name, const QString& shown);
  // The install sheet on the repository's package of the plugin, as its update.
  Q_INVOKABLE void openInstallFrom(const QString& id);
  Q_INVOKABLE void showSettings(const QString& id);

 signals:
  void revisionChanged();

 private:
  // The rows and revision after the model changed; reloads stale lists when due.
  void follow();
  viewmodel::Model& model() const { return main_->model(); }

  QPointer<bridge::ModelBridge> main_;
  listmodel::KeyedListModel* installed_;
  int revision_ = 0;
  bool retry_ = false;  // a reload is queued for when the gap has passed
};

}  // namespace wendloft::pages::plugins
