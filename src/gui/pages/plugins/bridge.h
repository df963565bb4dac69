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

#include <map>

#include "gui/bridge/model_bridge.h"
#include "gui/components/toasts.h"
#include "gui/listmodel/keyed_list_model.h"
#include "gui/pages/plugins/settings_form.h"
#include "model/extension.h"

class QQmlEngine;
class QJSEngine;

namespace wendloft::pages::plugins {

// The Plugins page's record, held by the window that shows the page.
class Page : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The pointer is over a plugin card (the drawer does not close on a press that lands on one).
  Q_PROPERTY(bool overCard READ onRow WRITE setOnRow NOTIFY onRowChanged)
  // Moves on every edit of the settings form, for bindings that read it.
  Q_PROPERTY(int formRevision READ formRevision NOTIFY formChanged)

 public:
  explicit Page(QObject* parent = nullptr) : QObject(parent) {}

  // The Settings tab's form, one for the whole page; it outlives the drawer.
  SettingsForm form{};

  bool onRow() const { return onRow_; }
  void setOnRow(bool on);
  int formRevision() const { return formRevision_; }
  // The form was edited.
  void touch();

 signals:
  void onRowChanged();
  void formChanged();

 private:
  bool onRow_ = false;
  int formRevision_ = 0;
};

// The fields of an installed plugin that the cards and shared widgets read, with what the
// card decides from the page state: "id", "name", "description", "version", "icon" (an image
// source, empty without a picture), "badge", "source", "bundled", "official", "unsigned",
// "enabled", "status", "update", "hasSettings", "missing", "text", "textTone", "busy",
// "selected", "updateDisabled", "switchLabel", "settingsLabel", "prepareText" and
// "prepareFraction" (-1 without a bar).
QVariantMap PluginMap(const model::Extension& e, const viewmodel::Plugins& page);
// The fields of a catalog entry that a market card reads, with what the card decides from the
// page state: "id", "name", "description", "version", "icon", "installed", "update",
// "summary" (the permission summary), "foot" ("update", "installed", "incompatible" or
// "install"), "incompatibleText", "installLabel", "selected", "headDisabled" and
// "installDisabled".
QVariantMap EntryMap(const model::CatalogEntry& e, const viewmodel::Plugins& page);
// The fields of a program that programStatus and programInfo read: "name", "source",
// "sha256", "version", "ready", "follows", "optional", "preparing" and "failed".
QVariantMap ProgramMap(const model::ExtensionProgram& p);
model::ExtensionProgram ProgramFromMap(const QVariantMap& map);

class PluginsBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Plugins)
  QML_SINGLETON
  Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
  Q_PROPERTY(bool loaded READ loaded NOTIFY revisionChanged)
  Q_PROPERTY(QString detail READ detail WRITE setDetail NOTIFY revisionChanged)
  Q_PROPERTY(int detailTab READ detailTab WRITE setDetailTab NOTIFY revisionChanged)
  // An install sheet or the uninstall alert is open over the drawer.
  Q_PROPERTY(bool detailBlocked READ detailBlocked NOTIFY revisionChanged)
  // The plugin whose uninstall alert is open; empty when none.
  Q_PROPERTY(QString uninstalling READ uninstalling NOTIFY revisionChanged)
  // The Debug section is expanded (one flag for every plugin).
  Q_PROPERTY(bool debugOpen READ debugOpen WRITE setDebugOpen NOTIFY revisionChanged)
  Q_PROPERTY(bool installOpen READ installOpen NOTIFY revisionChanged)
  // An install is running: the install sheet ignores a dismissal.
  Q_PROPERTY(bool installing READ installing NOTIFY revisionChanged)
  // The install-from-link sheet and its text, as typed.
  Q_PROPERTY(bool linkOpen READ linkOpen NOTIFY revisionChanged)
  Q_PROPERTY(QString link READ link WRITE setLink NOTIFY revisionChanged)
  // The text is an https link (Continue and Enter go on).
  Q_PROPERTY(bool linkValid READ linkValid NOTIFY revisionChanged)
  // Some text that is not an https link: the danger line shows.
  Q_PROPERTY(bool linkInvalid READ linkInvalid NOTIFY revisionChanged)
  Q_PROPERTY(QObject* installed READ installedList CONSTANT)
  Q_PROPERTY(int installedCount READ installedCount NOTIFY revisionChanged)
  // The page shows: the catalog loads and the queued problems and notes become toasts.
  Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
  // 0 Installed, 1 Plugin Market.
  Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY revisionChanged)
  Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY revisionChanged)
  // The market's chosen category; empty for all.
  Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY revisionChanged)
  Q_PROPERTY(bool checking READ checking NOTIFY revisionChanged)
  Q_PROPERTY(QString summary READ summary NOTIFY revisionChanged)
  // How many installed plugins have an update.
  Q_PROPERTY(int updates READ updates NOTIFY revisionChanged)
  Q_PROPERTY(QString updatesLabel READ updatesLabel NOTIFY revisionChanged)
  // "loading", "error", "entries" or "empty".
  Q_PROPERTY(QString marketState READ marketState NOTIFY revisionChanged)
  Q_PROPERTY(QString marketError READ marketError NOTIFY revisionChanged)
  Q_PROPERTY(QString checkStatus READ checkStatus NOTIFY revisionChanged)
  // The notice when no shelf shows.
  Q_PROPERTY(QString noShelfText READ noShelfText NOTIFY revisionChanged)
  // Rows keyed by chip key: "category", "title", "total", "chosen".
  Q_PROPERTY(QObject* chips READ chipList CONSTANT)
  // Rows keyed by category: "title", "total", "heading" (no category is chosen).
  Q_PROPERTY(QObject* shelves READ shelfList CONSTANT)

 public:
  // Follows the view model's bridge from now on; the plugin lists load once events run.
  explicit PluginsBridge(bridge::ModelBridge& main, components::ToastQueue* toasts = nullptr,
                         QObject* parent = nullptr);

  // The engine's instance over its ViewModel; also adds the icon provider to the engine.
  static PluginsBridge* create(QQmlEngine* qml, QJSEngine* js);

  int revision() const { return revision_; }
  bool loaded() const;
  QString detail() const;
  void setDetail(const QString& id);
  int detailTab() const;
  void setDetailTab(int tab);
  bool detailBlocked() const;
  QString uninstalling() const;
  bool debugOpen() const;
  void setDebugOpen(bool on);
  bool installOpen() const;
  bool installing() const;
  bool linkOpen() const;
  QString link() const;
  void setLink(const QString& text);
  bool linkValid() const;
  bool linkInvalid() const;
  listmodel::KeyedListModel* installed() { return installed_; }
  QObject* installedList() { return installed_; }
  int installedCount() const { return installed_->count(); }

  // Readers of the model: the revision argument is there for bindings to follow.
  // The listed plugin's map (PluginMap); empty when it is not listed.
  Q_INVOKABLE QVariantMap plugin(int revision, const QString& id) const;
  // The plugin's programs (ProgramMap each), in order.
  Q_INVOKABLE QVariantList programs(int revision, const QString& id) const;
  // A program's status row: "text", "tone", "result", "button", "buttonText" and "enabled".
  Q_INVOKABLE QVariantMap programStatus(int revision, const QVariantMap& program) const;
  Q_INVOKABLE bool updateDisabled(int revision, const QString& id) const;
  // An operation on the plugin runs.
  Q_INVOKABLE bool busy(int revision, const QString& id) const;
  // The Permissions section: "none", and "groups", each with "kind", "title", "hint",
  // "lines" ([{text, granted, danger}]), "cookies" ([{domain, granted, revoked, mark,
  // revokeLabel}]) and "programs" ([{text, granted, program}]).
  Q_INVOKABLE QVariantMap permissions(int revision, const QString& id) const;
  // Whether the plugin declares a cookie domain (its recent uses show).
  Q_INVOKABLE bool declaresCookies(int revision, const QString& id) const;
  // The loaded cookie uses: "rows" ([{domain, purpose, ago, tip}]), "more" and "moreText".
  Q_INVOKABLE QVariantMap cookieUses(int revision, const QString& id) const;
  // A program's facts: "shared", "source", "digest", "shortDigest", "sharedText".
  Q_INVOKABLE QVariantMap programInfo(const QVariantMap& program) const;
  // The verdict under the plugin's address setting for the typed text: "text", "icon", "tone".
  Q_INVOKABLE QVariantMap reachLine(int revision, const QString& id, const QString& key, const QString& typed) const;
  // The market shelf's cards: rows keyed by plugin ID, "name" and "entry" (EntryMap).
  Q_INVOKABLE QObject* shelf(const QString& category);

  // The drawer of the plugin: "found" (it is listed), "id", "name", "version", "icon",
  // "badge", "official", "bundled", "status", "enabled", "hasSettings", "missing", "tab" (the
  // tab shown), "notices" ([{key, icon, title, body, color}]), "preparing", "prepareText",
  // "prepareFraction", "description", "info" ([{key, label, value, tip, mono, lines,
  // selectable}]), "methods" ([{id, name, tags, enabled, busy, switchLabel}]), "methodsNote",
  // "actions" ({unload, updateNow, updateLabel, rollback, rollbackText, uninstall, busy}) and
  // "debug" (the Debug section shows).
  Q_INVOKABLE QVariantMap detailOf(int revision, const QString& id) const;
  // The plugin's traces as cards: "key", "time", "summary", "summaryColor", "millis", "input",
  // "logs" and "requests" ([{text, color}]) and "dropped"; "count" and "cards" in a map.
  Q_INVOKABLE QVariantMap traces(int revision, const QString& id) const;
  // The install sheet: "open", "title", "source", "sourceMono", "sourceTip", "body"
  // ("reading", "error" or "review"), "readingText", "error", "failure", "plugin" ({id, name,
  // icon, description, version, badge, official, unsigned, author, fingerprint}), "methods",
  // "risks" ([{kind, title, body, color}]), "perms" ({heading, none, hosts and cookies
  // ([{key, index, label, on}]), browser, address (each {on} or none), keptNote, newTag}),
  // "programs" ({shown, ai, refused, list ([{key, allowKey, index, label, allow,
  // program}])}), "understood" and "footer" ({needed, cancel, cancelEnabled, confirm,
  // confirmText, confirmEnabled}).
  Q_INVOKABLE QVariantMap installSheet(int revision) const;
  // A checkbox of the sheet: "host" or "cookie" with its position, "browser", "address",
  // "allow" with the program's position, or "understood".
  Q_INVOKABLE void setSheetChoice(const QString& kind, int index, bool on);
  // Cancel and a dismissal: closes the sheet unless an install runs.
  Q_INVOKABLE void closeInstall();
  Q_INVOKABLE void install();
  Q_INVOKABLE void closeLink();
  // Continue and Enter: the install sheet on the trimmed link; nothing for an invalid one.
  Q_INVOKABLE void installLink();
  // The uninstall alert: "title" and "message"; empty when no alert is open. An alert whose
  // plugin is gone closes itself.
  Q_INVOKABLE QVariantMap uninstallAlert(int revision);

  // The Settings tab: brings the page's form up to date with the plugin, then one row per
  // setting with a field: "key", "type", "label", "description", "required", "network",
  // "element" (the control's key), "options" (labels), "choiceIndex", "text" (never a
  // password's), "on", "stored" (a password is stored), "changing" and "typed" (a password
  // has been typed).
  Q_INVOKABLE QVariantList settingRows(Page* page, int revision, int formRevision, const QString& id) const;
  // Whether the form differs from the plugin's current settings.
  Q_INVOKABLE bool settingsChanged(Page* page, int revision, int formRevision, const QString& id) const;
  Q_INVOKABLE void setFieldText(Page* page, const QString& key, const QString& text);
  // A number field's text: what it reads as is kept with it.
  Q_INVOKABLE void setFieldNumber(Page* page, const QString& key, const QString& text);
  Q_INVOKABLE void setFieldOn(Page* page, const QString& key, bool on);
  Q_INVOKABLE void setFieldChoice(Page* page, const QString& key, const QString& label);
  // Change (true) and Cancel (false) of a stored password; either empties what was typed.
  Q_INVOKABLE void changePassword(Page* page, const QString& key, bool on);
  // Hands the changes to the node; the passwords typed are forgotten at once.
  Q_INVOKABLE void saveSettings(Page* page, const QString& id);
  // Deletes the stored password at once.
  Q_INVOKABLE void clearPassword(const QString& id, const QString& key);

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
  Q_INVOKABLE void checkUpdates();
  // A package file chosen in the desktop's picker opens the install sheet; a cancelled
  // choice does nothing.
  Q_INVOKABLE void chooseFile();
  // The install-from-link sheet on an empty field.
  Q_INVOKABLE void openLink();
  // A market card's head: the drawer of an installed plugin, else the install sheet.
  Q_INVOKABLE void openEntry(const QString& id);
  // The install sheet on the repository's package.
  Q_INVOKABLE void installEntry(const QString& id);
  Q_INVOKABLE void loadCookieUses(const QString& id);
  Q_INVOKABLE void revokeCookies(const QString& id, const QString& domain);
  // Puts the whole digest on the clipboard and says so.
  Q_INVOKABLE void copyDigest(const QString& digest);

  // The drawer.
  // Escape without modifiers: closes the drawer unless something is open over it.
  Q_INVOKABLE void escapeDetail();
  // A press outside the drawer: closes it unless it landed on a card or something is open
  // over it.
  Q_INVOKABLE void pressOutside(bool onCard);
  Q_INVOKABLE void setMethod(const QString& id, bool on);
  Q_INVOKABLE void rollback(const QString& id);
  // Removes a development plugin at once.
  Q_INVOKABLE void unload(const QString& id);
  // A package file chosen in the desktop's picker opens the sheet as the plugin's update.
  Q_INVOKABLE void updateFromFile(const QString& id);
  Q_INVOKABLE void askUninstall(const QString& id);
  Q_INVOKABLE void cancelUninstall();
  Q_INVOKABLE void confirmUninstall();
  // Asks the node for the plugin's traces when due.
  Q_INVOKABLE void loadDebug(const QString& id);

  bool shown() const { return shown_; }
  void setShown(bool on);
  int tab() const;
  void setTab(int tab);
  QString search() const;
  void setSearch(const QString& text);
  QString category() const;
  void setCategory(const QString& category);
  bool checking() const;
  QString summary() const;
  int updates() const;
  QString updatesLabel() const;
  QString marketState() const;
  QString marketError() const;
  QString checkStatus() const;
  QString noShelfText() const;
  QObject* chipList() { return chips_; }
  QObject* shelfList() { return shelves_; }

 signals:
  void revisionChanged();
  void shownChanged();

 private:
  // The rows and revision after the model changed; reloads stale lists when due.
  void follow();
  viewmodel::Model& model() const { return main_->model(); }

  QPointer<bridge::ModelBridge> main_;
  // The market's rows after the model changed.
  void followMarket();
  // Shows the queued problems and finished operations as toasts.
  void announce();

  listmodel::KeyedListModel* installed_;
  listmodel::KeyedListModel* chips_;
  listmodel::KeyedListModel* shelves_;
  std::map<QString, listmodel::KeyedListModel*> cards_;
  QPointer<components::ToastQueue> toasts_;
  bool shown_ = false;
  int revision_ = 0;
  bool retry_ = false;  // a reload is queued for when the gap has passed
};

}  // namespace wendloft::pages::plugins
