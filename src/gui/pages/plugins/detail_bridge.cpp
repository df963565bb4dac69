// The drawer, its settings form and its debug traces as Qt Quick reads them.
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "gui/pages/plugins/bridge.h"
#include "gui/pages/plugins/detail.h"
#include "gui/pages/plugins/svg.h"
#include "gui/pages/plugins/widgets.h"
#include "i18n/i18n.h"

namespace wendloft::pages::plugins {
namespace {

// Passes the length along because a string_view need not end in a null character.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toStdString(); }

// A clock set on the model wins over the system's, so the ages in the drawer can be held to a
// chosen moment.
base::Time Now(const viewmodel::Model& m) { return m.Clock ? m.Clock() : std::chrono::system_clock::now(); }

std::string Home() {
  const char* home = std::getenv("HOME");
  // Building a string from a null pointer is undefined, so an unset HOME becomes an empty string.
  return home != nullptr ? std::string(home) : std::string();
}

QVariantList Lines(const std::vector<TraceLine>& lines) {
  QVariantList out;
  for (const TraceLine& l : lines) out.push_back(QVariantMap{{"text", Q(l.Text)}, {"color", Q(l.Color)}});
  return out;
}

}  // namespace

// The form is a plain C++ object whose edits QML cannot notice. Raising the revision and emitting
// the signal is what makes bindings on it read again, so each setter below that alters a field
// ends here.
void Page::touch() {
  ++formRevision_;
  emit formChanged();
}

// --- the drawer

int PluginsBridge::detailTab() const { return main_ != nullptr ? model().Plugins.DetailTab : 0; }

void PluginsBridge::setDetailTab(int tab) {
  // Setting the tab already shown sends no signal, which keeps a two-way binding from triggering
  // itself.
  if (main_ == nullptr || model().Plugins.DetailTab == tab) return;
  model().Plugins.DetailTab = tab;
  main_->changed();
}

bool PluginsBridge::detailBlocked() const { return main_ != nullptr && DetailBlocked(model().Plugins); }

QString PluginsBridge::uninstalling() const { return main_ != nullptr ? Q(model().Plugins.Uninstalling) : QString(); }

bool PluginsBridge::debugOpen() const { return main_ != nullptr && model().Plugins.DebugOpen; }

void PluginsBridge::setDebugOpen(bool on) {
  if (main_ == nullptr || model().Plugins.DebugOpen == on) return;
  model().Plugins.DebugOpen = on;
  main_->changed();
}

// Builds one snapshot of the whole drawer from the functions in detail.h. When the plugin is
// unknown the map holds only "found", so a reader has to check that entry before using another.
// The unnamed int is ignored here; a binding that passes a changing value through it is evaluated
// again.
QVariantMap PluginsBridge::detailOf(int, const QString& id) const {
  if (main_ == nullptr) return {{"found", false}};
  const viewmodel::Plugins& p = model().Plugins;
  auto [e, ok] = p.Plugin(S(id));
  if (!ok) return {{"found", false}};
  QVariantList notices, info, methods;
  for (const Notice& n : Notices(e)) {
    notices.push_back(QVariantMap{{"key", Q(n.Key)},
                                  {"icon", Q(n.Icon)},
                                  {"title", Q(n.Title)},
                                  {"body", Q(n.Body)},
                                  {"color", Q(n.Color)}});
  }
  for (const InfoLine& l : InfoLines(e, Now(model()), Home())) {
    info.push_back(QVariantMap{{"key", Q(l.Key)},
                               {"label", Q(l.Label)},
                               {"value", Q(l.Value)},
                               {"tip", Q(l.Tip)},
                               {"mono", l.Mono},
                               {"lines", l.Lines},
                               {"selectable", l.Selectable}});
  }
  // Kept in a variable because the rows are used twice: for the list and for the count in
  // "methodsNote".
  const std::vector<MethodRow> rows = MethodRows(e, p);
  for (const MethodRow& m : rows) {
    methods.push_back(QVariantMap{{"id", Q(m.ID)},
                                  {"name", Q(m.Name)},
                                  {"tags", Q(m.Tags)},
                                  {"enabled", m.Enabled},
                                  {"busy", m.Busy},
                                  {"switchLabel", Q(m.SwitchLabel)}});
  }
  const ActionBar bar = Actions(e, p);
  const std::optional<double> fraction = PreparingFraction(e);
  // "tab" follows the same rule as ShownTab but leaves the stored tab untouched, since this is a
  // const read. A "prepareFraction" of -1 says there is no fraction to show, as 0 would be a real
  // one with nothing done yet.
  return QVariantMap{
      {"found", true},
      {"id", Q(e.ID)},
      {"name", Q(e.Name)},
      {"version", Q(e.Version)},
      {"icon", IconSource(e.Icon)},
      {"badge", Q(e.Badge)},
      {"official", e.Badge == model::kBadgeOfficial},
      {"bundled", e.Bundled},
      {"status", Q(e.Status)},
      {"enabled", e.Enabled},
      {"hasSettings", !e.Settings.empty()},
      {"missing", MissingSetting(e)},
      {"tab", e.Settings.empty() ? 0 : p.DetailTab},
      {"notices", notices},
      {"prepareFraction", fraction ? *fraction : -1.0},
      {"description", Q(e.Description)},
      {"info", info},
      {"methods", methods},
      {"methodsNote", QString::number(rows.size())},
      {"actions", QVariantMap{{"unload", bar.Unload},
                              {"updateNow", bar.UpdateNow},
                              {"updateLabel", Q(bar.UpdateLabel)},
                              {"rollback", bar.Rollback},
                              {"rollbackText", Q(bar.RollbackText)},
                              {"uninstall", bar.Uninstall},
                              {"busy", bar.Busy}}},
      {"debug", DebugShown(e, p)},
  };
}

// An unknown plugin, or one without traces, gives a count of 0 and an empty list, so both entries
// are present in every case.
QVariantMap PluginsBridge::traces(int, const QString& id) const {
  if (main_ == nullptr) return {{"count", 0}, {"cards", QVariantList{}}};
  const viewmodel::Plugins& p = model().Plugins;
  QVariantList cards;
  auto it = p.Traces.find(S(id));
  if (it != p.Traces.end()) {
    std::int64_t at = 0;
    for (const model::ExtensionTrace& t : it->second) {
      // Numbers the cards from 0 in stored order, and the number becomes part of the card's key.
      // If older traces were taken from the front, the remaining ones would move to new keys.
      const TraceCard c = Trace(S(id), at++, t);
      cards.push_back(QVariantMap{{"key", Q(c.Key)},
                                  {"time", Q(c.Time)},
                                  {"summary", Q(c.Summary.Text)},
                                  {"summaryColor", Q(c.Summary.Color)},
                                  {"millis", Q(c.Millis)},
                                  {"input", Q(c.Input)},
                                  {"logs", Lines(c.Logs)},
                                  {"requests", Lines(c.Requests)},
                                  {"dropped", Q(c.Dropped)}});
    }
  }
  return QVariantMap{{"count", static_cast<int>(cards.size())}, {"cards", cards}};
}

// An empty map means no alert. It is not const because an alert whose plugin has disappeared
// schedules its own closing here.
QVariantMap PluginsBridge::uninstallAlert(int) {
  if (main_ == nullptr) return {};
  viewmodel::Plugins& p = model().Plugins;
  if (p.Uninstalling.empty()) return {};
  auto [e, ok] = p.Plugin(p.Uninstalling);
  if (!ok) {
    // Closed outside this read: the binding that asked is not read again inside it.
    QMetaObject::invokeMethod(this, [this] {
      // Runs later from the event loop, so everything is looked up afresh: the window may be
      // detached, the alert answered, or another plugin asked about by then. Passing this as the
      // context makes Qt drop the call if the bridge is destroyed first.
      if (main_ == nullptr) return;
      auto& plugins = model().Plugins;
      if (!plugins.Uninstalling.empty() && !plugins.Plugin(plugins.Uninstalling).second) {
        plugins.Uninstalling.clear();
        main_->changed();
      }
    }, Qt::QueuedConnection);
    return {};
  }
  return QVariantMap{{"title", Q(i18n::T("plugins.uninstall.title", {{"Name", e.Name}}))},
                     {"message", Q(i18n::T("plugins.uninstall.message"))}};
}

void PluginsBridge::escapeDetail() {
  if (main_ == nullptr) return;
  // Signals only when the drawer really closed; a blocked or already closed drawer causes no
  // redraw.
  if (EscapeDetail(model().Plugins)) main_->changed();
}

void PluginsBridge::pressOutside(bool onCard) {
  if (main_ == nullptr) return;
  if (PressOutsideDetail(model().Plugins, onCard)) main_->changed();
}

void PluginsBridge::setMethod(const QString& id, bool on) {
  if (main_ == nullptr) return;
  model().SetMethod(S(id), on);
  main_->changed();
}

void PluginsBridge::rollback(const QString& id) {
  // A second press while a job for this plugin runs is dropped, even if it arrives before the
  // button is drawn as disabled.
  if (main_ == nullptr || model().Plugins.Busy.contains(S(id))) return;
  model().Rollback(S(id));
  main_->changed();
}

void PluginsBridge::unload(const QString& id) {
  if (main_ == nullptr || model().Plugins.Busy.contains(S(id))) return;
  // Goes straight to the removal without setting Uninstalling, so a development plugin is unloaded
  // with no alert.
  model().Uninstall(S(id));
  main_->changed();
}

void PluginsBridge::updateFromFile(const QString& id) {
  if (main_ == nullptr) return;
  // The answer may come after this call has returned and the bridge is gone. The QPointer turns
  // null in that case, and the target is held as a copy because the id reference need not live
  // that long.
  model().Desktop->ChoosePlugin([self = QPointer<PluginsBridge>(this), target = S(id)](const std::string& path) {
    if (self == nullptr || self->main_ == nullptr) return;
    // Passing the target opens the sheet as an update of this plugin rather than as a fresh
    // install.
    self->model().OpenInstall(path, target);
    self->main_->changed();
  });
}

// Only records the question. The ID makes uninstallAlert return its texts and blocks Escape and
// outside presses; nothing is removed until confirmUninstall.
void PluginsBridge::askUninstall(const QString& id) {
  if (main_ == nullptr) return;
  model().Plugins.Uninstalling = S(id);
  main_->changed();
}

void PluginsBridge::cancelUninstall() {
  if (main_ == nullptr || model().Plugins.Uninstalling.empty()) return;
  model().Plugins.Uninstalling.clear();
  main_->changed();
}

void PluginsBridge::confirmUninstall() {
  if (main_ == nullptr || model().Plugins.Uninstalling.empty()) return;
  // A copy: Uninstall empties the field it would otherwise read the ID from.
  const std::string id = model().Plugins.Uninstalling;
  model().Uninstall(id);
  main_->changed();
}

void PluginsBridge::loadDebug(const QString& id) {
  // An empty ID, which is what Detail holds while the drawer is closed, loads nothing.
  if (main_ == nullptr || id.isEmpty()) return;
  model().LoadDebug(S(id));
}

// --- the settings form

QVariantList PluginsBridge::settingRows(Page* page, int, int, const QString& id) const {
  QVariantList out;
  if (main_ == nullptr || page == nullptr) return out;
  auto [e, ok] = model().Plugins.Plugin(S(id));
  if (!ok) return out;
  SettingsForm& form = page->form;
  // Has to come before the fields are read, since it brings the form in line with this plugin. The
  // form belongs to the page, so this const method can still update it. The tests expect edits to
  // survive a change of tab but to be dropped when another plugin's settings are shown.
  form.Sync(e);
  for (const model::ExtensionSetting& s : e.Settings) {
    const Field* f = form.Find(s.Key);
    // A setting for which the form holds no field gets no row.
    if (f == nullptr) continue;
    QStringList options;
    int chosen = -1;
    for (const model::ExtensionOption& o : s.Options) {
      // The list's size before the push is the index of the current option. With the labels "720p"
      // and "1080p" and the choice "1080p", the size is 1 at the match, so chosen is 1. Of equal
      // labels the first wins, and -1 means that no option matches.
      if (chosen < 0 && o.Label == f->choice) chosen = static_cast<int>(options.size());
      options.push_back(Q(o.Label));
    }
    const bool password = s.Type == model::kSettingPassword;
    // A password's typed text is not handed to QML: "text" stays empty and "typed" only tells
    // whether something was entered. "stored" is likewise true for passwords alone.
    out.push_back(QVariantMap{
        {"key", Q(s.Key)},
        {"type", Q(s.Type)},
        {"label", Q(s.Label)},
        {"description", Q(s.Description)},
        {"required", s.Required},
        {"network", s.Network},
        {"element", Q("set-" + e.ID + "-" + s.Key)},
        {"options", options},
        {"choiceIndex", chosen},
        {"text", password ? QString() : Q(f->text)},
        {"on", f->on},
        {"stored", password && PasswordStored(s)},
        {"changing", f->changing},
        {"typed", password && !f->text.empty()},
        {"switchLabel", Q(i18n::T("plugins.switch", {{"Name", s.Label}}))},
    });
  }
  return out;
}

bool PluginsBridge::settingsChanged(Page* page, int, int, const QString& id) const {
  if (main_ == nullptr || page == nullptr) return false;
  auto [e, ok] = model().Plugins.Plugin(S(id));
  if (!ok) return false;
  // Synced here as well, because QML may evaluate this binding before settingRows and would
  // otherwise compare another plugin's fields.
  page->form.Sync(e);
  return !page->form.Changes(e.Settings).empty();
}

void PluginsBridge::setFieldText(Page* page, const QString& key, const QString& text) {
  if (page == nullptr) return;
  Field* f = page->form.Find(S(key));
  // Writing back the same text stops here; otherwise each touch could make the field report its
  // text again and start another round.
  if (f == nullptr || f->text == S(text)) return;
  f->text = S(text);
  page->touch();
}

void PluginsBridge::setFieldNumber(Page* page, const QString& key, const QString& text) {
  if (page == nullptr) return;
  Field* f = page->form.Find(S(key));
  if (f == nullptr || f->text == S(text)) return;
  f->text = S(text);
  // The typed text and its parsed number are updated together, so the field keeps showing "1.0" as
  // typed while num follows its value. The tests expect "1.0" against a default of 1 to count as
  // no change.
  f->num = Number(f->text);
  page->touch();
}

void PluginsBridge::setFieldOn(Page* page, const QString& key, bool on) {
  if (page == nullptr) return;
  Field* f = page->form.Find(S(key));
  if (f == nullptr || f->on == on) return;
  f->on = on;
  page->touch();
}

// The choice is kept as a label, not an index; settingRows finds the position again from the
// label.
void PluginsBridge::setFieldChoice(Page* page, const QString& key, const QString& label) {
  if (page == nullptr) return;
  Field* f = page->form.Find(S(key));
  if (f == nullptr || f->choice == S(label)) return;
  f->choice = S(label);
  page->touch();
}

// Serves both Change and Cancel, and clears the text either way: Change starts on an empty field
// and Cancel discards what was typed. There is no early return for an unchanged flag, since the
// text must be cleared even then.
void PluginsBridge::changePassword(Page* page, const QString& key, bool on) {
  if (page == nullptr) return;
  Field* f = page->form.Find(S(key));
  if (f == nullptr) return;
  f->changing = on;
  f->text.clear();
  page->touch();
}

// The order matters: the form is synced, the changes are taken from it and handed to the model,
// and only then is the form told that they were saved. Asking for the changes after Saved could
// miss the edits.
void PluginsBridge::saveSettings(Page* page, const QString& id) {
  if (main_ == nullptr || page == nullptr) return;
  auto [e, ok] = model().Plugins.Plugin(S(id));
  // While a job for this plugin runs nothing is sent, and the edits stay in the form.
  if (!ok || model().Plugins.Busy.contains(e.ID)) return;
  page->form.Sync(e);
  SettingChanges changes = page->form.Changes(e.Settings);
  if (changes.empty()) return;
  model().SaveSettings(e.ID, changes);
  page->form.Saved(e.Settings);
  // Two signals for two audiences: touch refreshes what reads the form, changed what reads the
  // model.
  page->touch();
  main_->changed();
}

// Sends this one key with an empty value at once, for example api_key with "". The form is not
// consulted, so other unsaved edits are not sent along.
void PluginsBridge::clearPassword(const QString& id, const QString& key) {
  if (main_ == nullptr) return;
  model().SaveSettings(S(id), SettingChanges{{S(key), ""}});
  main_->changed();
}

}  // namespace wendloft::pages::plugins
