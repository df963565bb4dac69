/*
 * Presents the plugins page of the view model to QML as properties, maps and keyed lists, and
 * turns the user's actions into model calls. One PluginsBridge exists per QML engine, kept in an
 * engine property by create. When the main bridge signals a new revision, follow refreshes the
 * lists, raises its own revision and starts loads that are due. Most actions go the other way:
 * they change the model and then call changed() on the main bridge. Methods that need the model
 * check main_ first, while followMarket and announce rely on follow having done so.
 */
#include "gui/pages/plugins/bridge.h"

#include <QJSEngine>
#include <QMetaObject>
#include <QQmlEngine>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include "gui/components/widgets.h"
#include "gui/pages/plugins/detail.h"
#include "gui/pages/plugins/market.h"
#include "gui/pages/plugins/permissions.h"
#include "gui/pages/plugins/svg.h"
#include "gui/pages/plugins/widgets.h"
#include "gui/theme/theme_bridge.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"

namespace wendloft::pages::plugins {
namespace {

// The engine property that holds its Plugins.
constexpr char kEngineKey[] = "wendloftPlugins";

// Takes the length from the view, so the text need not end in a null character.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toStdString(); }
QString ToneOf(Tone t) { return Q(components::ToneName(t)); }

// A clock set in the model wins over the system clock, which lets the texts about elapsed time be
// computed for a fixed moment.
base::Time Now(const viewmodel::Model& m) { return m.Clock ? m.Clock() : std::chrono::system_clock::now(); }

const char* StateName(MarketState s) {
  switch (s) {
    case MarketState::kLoading:
      return "loading";
    case MarketState::kError:
      return "error";
    case MarketState::kEntries:
      return "entries";
    // Leaves the switch for the return below, which also gives a value outside the enum a defined
    // name.
    case MarketState::kEmpty:
      break;
  }
  return "empty";
}

// The common part of a permission line; permissions() adds the program itself where the line is
// about one.
QVariantMap LineMap(const PermLine& l) {
  return QVariantMap{{"text", Q(l.Text)}, {"granted", l.Granted}, {"danger", l.Danger}};
}

}  // namespace

void Page::setOnRow(bool on) {
  // Signals real changes only, so a binding that writes the same value back does not go round in
  // circles.
  if (onRow_ == on) return;
  onRow_ = on;
  emit onRowChanged();
}

// Joins the plugin with the state of the page: busy, selected and updateDisabled depend on the
// page, so the map goes stale when that changes even if the plugin did not. A missing prepare
// fraction becomes -1, which keeps it apart from a real 0.
QVariantMap PluginMap(const model::Extension& e, const viewmodel::Plugins& page) {
  const CardText text = CardTextOf(e);
  const std::optional<double> fraction = PreparingFraction(e);
  return QVariantMap{
      {"id", Q(e.ID)},
      {"name", Q(e.Name)},
      {"description", Q(e.Description)},
      {"version", Q(e.Version)},
      {"icon", IconSource(e.Icon)},
      {"badge", Q(e.Badge)},
      {"source", Q(e.Source)},
      {"bundled", e.Bundled},
      {"official", e.Badge == model::kBadgeOfficial},
      {"unsigned", e.Source == model::kSourceUnsigned},
      {"enabled", e.Enabled},
      {"status", Q(e.Status)},
      {"update", Q(e.UpdateAvailable)},
      {"hasSettings", !e.Settings.empty()},
      {"missing", MissingSetting(e)},
      {"text", Q(text.Text)},
      {"textTone", ToneOf(text.Color)},
      {"busy", page.Busy.contains(e.ID)},
      {"selected", page.Detail == e.ID},
      {"updateDisabled", UpdateDisabled(page, e.ID)},
      {"switchLabel", Q(i18n::T("plugins.switch", {{"Name", e.Name}}))},
      {"settingsLabel", Q(i18n::T("plugins.card.settings", {{"Name", e.Name}}))},
      {"prepareText", Q(PrepareText(e))},
      {"prepareFraction", fraction ? *fraction : -1.0},
  };
}

QVariantMap EntryMap(const model::CatalogEntry& e, const viewmodel::Plugins& page) {
  // Being installed is tested before being incompatible. An entry that is both, with no update,
  // gets "installed" and not "incompatible"; one that is neither keeps "install".
  QString foot = "install";
  if (e.Installed) {
    foot = e.Update ? "update" : "installed";
  } else if (e.Incompatible) {
    foot = "incompatible";
  }
  // An install already open disables the install button on all cards, in line with installEntry,
  // which ignores the call then.
  const bool sheet = page.Install != nullptr;
  return QVariantMap{
      {"id", Q(e.ID)},
      {"name", Q(e.Name)},
      {"description", Q(e.Description)},
      {"version", Q(e.Version)},
      {"icon", IconSource(e.Icon)},
      {"installed", e.Installed},
      {"update", e.Update},
      {"summary", Q(PermissionSummary(e))},
      {"foot", foot},
      {"incompatibleText", Q(IncompatibleText(e))},
      {"installLabel", Q(i18n::T("plugins.official.install.label", {{"Name", e.Name}}))},
      {"selected", e.Installed && page.Detail == e.ID},
      {"headDisabled", e.Incompatible && !e.Installed},
      {"installDisabled", sheet},
  };
}

// QML keeps this map and hands it back to programStatus and programInfo, where ProgramFromMap
// reads it. The keys of the two functions have to match.
QVariantMap ProgramMap(const model::ExtensionProgram& p) {
  return QVariantMap{
      {"name", Q(p.Name)},           {"source", Q(p.Source)},       {"sha256", Q(p.SHA256)},
      {"version", Q(p.Version)},     {"ready", p.Ready},            {"follows", p.Follows},
      {"optional", p.Optional},      {"preparing", p.Preparing},    {"failed", p.Failed},
  };
}

// The reverse of ProgramMap. A key that is missing from the map reads as an empty string or false,
// without an error.
model::ExtensionProgram ProgramFromMap(const QVariantMap& map) {
  return {.Name = S(map.value("name").toString()),
          .Source = S(map.value("source").toString()),
          .SHA256 = S(map.value("sha256").toString()),
          .Version = S(map.value("version").toString()),
          .Ready = map.value("ready").toBool(),
          .Follows = map.value("follows").toBool(),
          .Optional = map.value("optional").toBool(),
          .Preparing = map.value("preparing").toBool(),
          .Failed = map.value("failed").toBool()};
}

// The names given to each list are its columns, and the rows built in follow, followMarket and
// shelf's callers list their values in the same order. Changing one side means changing the other.
PluginsBridge::PluginsBridge(bridge::ModelBridge& main, components::ToastQueue* toasts, QObject* parent)
    : QObject(parent),
      main_(&main),
      installed_(new listmodel::KeyedListModel({"name", "plugin"}, this)),
      chips_(new listmodel::KeyedListModel({"category", "title", "total", "chosen"}, this)),
      shelves_(new listmodel::KeyedListModel({"title", "total", "heading"}, this)),
      toasts_(toasts) {
  // The lists are children of the bridge. Without this, the QML engine could take them for its own
  // and collect them while they are still in use.
  for (QObject* list : {static_cast<QObject*>(installed_), static_cast<QObject*>(chips_), static_cast<QObject*>(shelves_)})
    QJSEngine::setObjectOwnership(list, QJSEngine::CppOwnership);
  // From here on each new revision of the main bridge runs follow.
  connect(&main, &bridge::ModelBridge::revisionChanged, this, &PluginsBridge::follow);
  // The first load waits for the event loop, so that whoever made the page can set up first.
  QMetaObject::invokeMethod(this, &PluginsBridge::follow, Qt::QueuedConnection);
}

PluginsBridge* PluginsBridge::create(QQmlEngine* qml, QJSEngine* js) {
  // Runs on each call, before the lookup, so also when the bridge already exists.
  AddIconProvider(*qml);
  auto* held = qobject_cast<PluginsBridge*>(qml->property(kEngineKey).value<QObject*>());
  if (held == nullptr) {
    bridge::ModelBridge* main = bridge::ModelBridge::create(qml, js);
    // Without a main bridge there is no model to show, and nothing is stored, so a later call can
    // try again.
    if (main == nullptr) return nullptr;
    // The engine is the parent, so the bridge lives as long as the engine and is deleted with it.
    held = new PluginsBridge(*main, components::ToastQueue::of(*qml), qml);
    qml->setProperty(kEngineKey, QVariant::fromValue<QObject*>(held));
  }
  // The parent already takes care of deletion, so the QML side must not do it as well.
  QJSEngine::setObjectOwnership(held, QJSEngine::CppOwnership);
  return held;
}

// The order matters: the detail and the tab are settled first, the lists are built from that
// state, and the revision rises once they are up to date. Loads come last, so the page shows what
// it has before asking for more.
void PluginsBridge::follow() {
  if (main_ == nullptr) return;
  viewmodel::Model& m = model();
  FollowDetail(m.Plugins);
  // Called for what it does to the page's state; the tab it returns is not needed here.
  if (auto [e, ok] = m.Plugins.Plugin(m.Plugins.Detail); ok) (void)ShownTab(m.Plugins, e);
  QList<listmodel::KeyedRow> rows;
  rows.reserve(static_cast<qsizetype>(m.Plugins.Extensions.size()));
  for (const model::Extension& e : m.Plugins.Extensions) rows.push_back({Q(e.ID), {Q(e.Name), PluginMap(e, m.Plugins)}});
  // Rows are keyed by plugin id, which lets the list match them with those it already holds.
  installed_->Update(std::move(rows));
  // The catalog is loaded and messages are announced just while the page is shown. Until then,
  // problems and finished work stay in the model.
  if (shown_) {
    m.LoadCatalog();
    (void)ClearVanishedCategory(m.Plugins);
    announce();
  }
  // Comes after the category has been settled above, so chips and shelves are built for the
  // category that remains.
  followMarket();
  // Raised after the lists, so bindings that read again on this signal meet the new rows.
  ++revision_;
  emit revisionChanged();
  // The lists load at first, and when stale at once or once the gap between two loads has passed.
  if (m.Plugins.Loaded && !m.PluginsPending()) return;
  // Reached on the first load, or when a reload is pending. If it is still pending afterwards, the
  // call came too soon after the last load and the timer below tries again.
  m.LoadPlugins();
  if (!m.PluginsPending() || retry_) return;
  // One timer at a time: several revisions within the gap all find the flag set and add none.
  retry_ = true;
  // With the bridge as its context, the callback is dropped if the bridge is deleted before the
  // timer fires.
  QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(viewmodel::kPluginsGap), this, [this] {
    // Cleared before changed(), so that a follow it leads to can start the next timer if the load
    // is still pending.
    retry_ = false;
    if (main_ != nullptr) main_->changed();
  });
}

void PluginsBridge::followMarket() {
  const viewmodel::Plugins& p = model().Plugins;
  QList<listmodel::KeyedRow> chips;
  for (const Chip& c : Chips(p))
    chips.push_back({Q(c.Key), {Q(c.Category), Q(c.Label), static_cast<qlonglong>(c.Count), c.Selected}});
  chips_->Update(std::move(chips));
  QList<listmodel::KeyedRow> shelves;
  for (const viewmodel::Shelf& shelf : p.Shelves()) {
    const QString category = Q(shelf.Category);
    // The last value, heading, is true while no category is chosen. With one chosen, the shelf
    // appears without its heading.
    shelves.push_back({category,
                       {Q(CategoryLabel(shelf.Category)), static_cast<qlonglong>(shelf.Entries.size()), p.Category.empty()}});
    QList<listmodel::KeyedRow> cards;
    for (const model::CatalogEntry& e : shelf.Entries) cards.push_back({Q(e.ID), {Q(e.Name), EntryMap(e, p)}});
    // Cards are filled before the shelves are updated below, so a new shelf already has its cards
    // when QML creates it. The cast is needed because shelf() returns a plain QObject for QML.
    qobject_cast<listmodel::KeyedListModel*>(this->shelf(category))->Update(std::move(cards));
  }
  shelves_->Update(std::move(shelves));
}

// Problems are shown before finished work. Without a toast queue both are still taken from the
// page, and their texts go nowhere.
void PluginsBridge::announce() {
  viewmodel::Plugins& p = model().Plugins;
  for (const base::Error& err : p.TakeProblems()) {
    if (toasts_ != nullptr) toasts_->show(Q(present::Error(err)));
  }
  for (const viewmodel::PluginDone& d : p.TakeDone()) {
    if (toasts_ != nullptr) toasts_->show(Q(DoneText(d)));
  }
}

// Makes the list of a category on first request, whether that comes from QML or from followMarket,
// and returns the same one afterwards. Lists are not removed when a category vanishes, so a
// pointer held by QML stays valid.
QObject* PluginsBridge::shelf(const QString& category) {
  auto it = cards_.find(category);
  if (it != cards_.end()) return it->second;
  auto* list = new listmodel::KeyedListModel({"name", "entry"}, this);
  QJSEngine::setObjectOwnership(list, QJSEngine::CppOwnership);
  cards_.emplace(category, list);
  return list;
}

void PluginsBridge::setShown(bool on) {
  if (shown_ == on) return;
  shown_ = on;
  emit shownChanged();
  // Catches up at once with the catalog and the messages held back while hidden, without waiting
  // for the next revision.
  if (on) follow();
}

int PluginsBridge::tab() const { return main_ != nullptr ? model().Plugins.Tab : 0; }

void PluginsBridge::setTab(int tab) {
  // Setting the present tab ends here, so a binding that writes its own value back causes no new
  // revision.
  if (main_ == nullptr || model().Plugins.Tab == tab) return;
  model().Plugins.Tab = tab;
  main_->changed();
}

QString PluginsBridge::search() const { return main_ != nullptr ? Q(model().Plugins.Search) : QString(); }

void PluginsBridge::setSearch(const QString& text) {
  if (main_ == nullptr || Q(model().Plugins.Search) == text) return;
  model().Plugins.Search = S(text);
  main_->changed();
}

QString PluginsBridge::category() const { return main_ != nullptr ? Q(model().Plugins.Category) : QString(); }

void PluginsBridge::setCategory(const QString& category) {
  // An empty category is a valid value and stands for all shelves.
  if (main_ == nullptr || Q(model().Plugins.Category) == category) return;
  model().Plugins.Category = S(category);
  main_->changed();
}

bool PluginsBridge::checking() const { return main_ != nullptr && model().Plugins.Checking; }

QString PluginsBridge::summary() const { return main_ != nullptr ? Q(Summary(model().Plugins)) : QString(); }

int PluginsBridge::updates() const { return main_ != nullptr ? static_cast<int>(model().Plugins.Updates()) : 0; }

QString PluginsBridge::updatesLabel() const {
  return Q(i18n::T("plugins.summary.updates", {{"Count", static_cast<std::int64_t>(updates())}}));
}

QString PluginsBridge::marketState() const {
  // Without a model the market counts as loading, which promises less than "empty" or "error"
  // would.
  return main_ != nullptr ? QString(StateName(MarketStateOf(model().Plugins))) : QString("loading");
}

QString PluginsBridge::marketError() const { return main_ != nullptr ? Q(MarketError(model().Plugins)) : QString(); }

QString PluginsBridge::checkStatus() const {
  return main_ != nullptr ? Q(CheckStatus(model().Plugins, Now(model()))) : QString();
}

QString PluginsBridge::noShelfText() const { return main_ != nullptr ? Q(NoShelfText(model().Plugins)) : QString(); }

bool PluginsBridge::loaded() const { return main_ != nullptr && model().Plugins.Loaded; }

QString PluginsBridge::detail() const { return main_ != nullptr ? Q(model().Plugins.Detail) : QString(); }

// Has no check for an equal value, unlike setTab: choosing the same plugin again still calls
// changed().
void PluginsBridge::setDetail(const QString& id) {
  if (main_ == nullptr) return;
  model().Plugins.Detail = S(id);
  main_->changed();
}

bool PluginsBridge::installOpen() const { return main_ != nullptr && model().Plugins.Install != nullptr; }

// The int is not read. A QML binding that passes the revision there is evaluated again when it
// rises, which a plain call with an id would not be. An unknown id gives an empty map.
QVariantMap PluginsBridge::plugin(int, const QString& id) const {
  if (main_ == nullptr) return {};
  auto [e, ok] = model().Plugins.Plugin(S(id));
  return ok ? PluginMap(e, model().Plugins) : QVariantMap{};
}

QVariantList PluginsBridge::programs(int, const QString& id) const {
  QVariantList out;
  if (main_ == nullptr) return out;
  auto [e, ok] = model().Plugins.Plugin(S(id));
  for (const model::ExtensionProgram& p : e.Programs) out.push_back(ProgramMap(p));
  return out;
}

// Looks up progress and result by the program's name, not by plugin, so two plugins that use the
// same program show the same status.
QVariantMap PluginsBridge::programStatus(int, const QVariantMap& program) const {
  if (main_ == nullptr) return {};
  const viewmodel::Plugins& page = model().Plugins;
  const model::ExtensionProgram p = ProgramFromMap(program);
  auto busy = page.ProgramBusy.find(p.Name);
  auto result = page.Programs.find(p.Name);
  // An entry in ProgramBusy counts just when its value is true. A null result tells ProgramStatus
  // that none has been recorded for this program.
  const ProgramLine line = ProgramStatus(p, busy != page.ProgramBusy.end() && busy->second,
                                         result == page.Programs.end() ? nullptr : &result->second);
  return QVariantMap{
      {"text", Q(line.Text)},
      {"tone", ToneOf(line.Color)},
      {"result", Q(line.Result)},
      {"button", line.Button},
      {"buttonText", Q(line.ButtonText)},
      {"enabled", line.Enabled},
  };
}

bool PluginsBridge::updateDisabled(int, const QString& id) const {
  // Without a model the answer is true, so the button stays disabled.
  return main_ == nullptr || UpdateDisabled(model().Plugins, S(id));
}

bool PluginsBridge::busy(int, const QString& id) const {
  return main_ != nullptr && model().Plugins.Busy.contains(S(id));
}

// Builds the tree QML repeats over: groups, and in each its plain lines, cookies and programs. A
// plugin that is not found gives an empty map, without even the "none" key.
QVariantMap PluginsBridge::permissions(int, const QString& id) const {
  if (main_ == nullptr) return {};
  auto [e, ok] = model().Plugins.Plugin(S(id));
  if (!ok) return {};
  const PermissionList list = Permissions(e);
  QVariantList groups;
  for (const PermGroup& g : list.Groups) {
    QVariantList lines, cookies, programs;
    for (const PermLine& l : g.Lines) lines.push_back(LineMap(l));
    for (const CookieLine& c : g.Cookies) {
      cookies.push_back(QVariantMap{
          {"domain", Q(c.Domain)},
          {"granted", c.Granted},
          {"revoked", c.Revoked},
          {"mark", Q(c.Mark)},
          {"revokeLabel", Q(i18n::T("plugins.cookies.revoke.label", {{"Domain", c.Domain}}))},
      });
    }
    for (const ProgramEntry& pe : g.Programs) {
      QVariantMap line = LineMap(pe.Line);
      // Carries the whole program along, so QML can pass it on to programStatus and programInfo.
      line.insert("program", ProgramMap(pe.Program));
      programs.push_back(line);
    }
    groups.push_back(QVariantMap{{"kind", Q(g.Kind)},
                                 {"title", Q(g.Title)},
                                 {"hint", Q(g.Hint)},
                                 {"lines", lines},
                                 {"cookies", cookies},
                                 {"programs", programs}});
  }
  return QVariantMap{{"none", list.None}, {"groups", groups}};
}

bool PluginsBridge::declaresCookies(int, const QString& id) const {
  if (main_ == nullptr) return false;
  auto [e, ok] = model().Plugins.Plugin(S(id));
  // Goes by what the plugin declares, whether or not it has been granted.
  return ok && !e.Declared.Cookies.empty();
}

QVariantMap PluginsBridge::cookieUses(int, const QString& id) const {
  if (main_ == nullptr) return {};
  const viewmodel::Plugins& p = model().Plugins;
  auto it = p.CookieUses.find(S(id));
  // A plugin without recorded uses, for example before loadCookieUses has brought any, gives no
  // rows and a count of 0.
  const CookieUseList list = it == p.CookieUses.end() ? CookieUseList{} : CookieUses(it->second, Now(model()));
  QVariantList rows;
  for (const CookieUseRow& r : list.Rows) {
    rows.push_back(QVariantMap{{"domain", Q(r.Domain)}, {"purpose", Q(r.Purpose)}, {"ago", Q(r.Ago)}, {"tip", Q(r.Tip)}});
  }
  return QVariantMap{{"rows", rows}, {"more", static_cast<qlonglong>(list.More)}, {"moreText", Q(list.MoreText)}};
}

// Works from the given map alone, so it answers even without a model.
QVariantMap PluginsBridge::programInfo(const QVariantMap& program) const {
  const ProgramFacts f = ProgramInfo(ProgramFromMap(program));
  return QVariantMap{{"shared", f.Shared},
                     {"source", Q(f.Source)},
                     {"digest", Q(f.Digest)},
                     {"shortDigest", Q(f.ShortDigest)},
                     {"sharedText", Q(f.SharedText)}};
}

// Judges the text as typed, without storing it, so it can run while the user is still typing. An
// unknown plugin or setting key gives an empty map.
QVariantMap PluginsBridge::reachLine(int, const QString& id, const QString& key, const QString& typed) const {
  if (main_ == nullptr) return {};
  auto [e, ok] = model().Plugins.Plugin(S(id));
  auto setting = std::ranges::find(e.Settings, S(key), &model::ExtensionSetting::Key);
  if (!ok || setting == e.Settings.end()) return {};
  const ReachVerdict v = ReachLine(e, *setting, S(typed));
  return QVariantMap{{"text", Q(v.Text)}, {"icon", Q(v.Icon)}, {"tone", ToneOf(v.Color)}};
}

QColor PluginsBridge::tileColor(const QString& id) const { return theme::ToQColor(TileColor(S(id))); }

QString PluginsBridge::initial(const QString& name) const { return Q(Initial(S(name))); }

QString PluginsBridge::iconSource(const QString& svg) const { return IconSource(S(svg)); }

QString PluginsBridge::statusTone(const QString& status) const { return ToneOf(StatusTone(S(status))); }

QString PluginsBridge::statusText(const QString& status) const { return Q(StatusText(S(status))); }

QString PluginsBridge::shortened(const QString& text) const { return Q(Short(S(text))); }

int PluginsBridge::columns(double width) const { return Columns(width); }

QString PluginsBridge::updateText(const QString& version) const { return Q(UpdateText(S(version))); }

QString PluginsBridge::updateLabel(const QString& name, const QString& version) const {
  return Q(UpdateLabel(S(name), S(version)));
}

QString PluginsBridge::text(const QString& key) const { return Q(i18n::T(S(key))); }

void PluginsBridge::load() {
  if (main_ == nullptr) return;
  model().LoadPlugins();
  main_->changed();
}

void PluginsBridge::setPlugin(const QString& id, bool on) {
  if (main_ == nullptr) return;
  model().SetPlugin(S(id), on);
  main_->changed();
}

void PluginsBridge::updateProgram(const QString& name, const QString& shown) {
  if (main_ == nullptr) return;
  model().UpdateProgram(S(name), S(shown));
  main_->changed();
}

void PluginsBridge::openInstallFrom(const QString& id) {
  if (main_ == nullptr) return;
  model().OpenInstallFrom(model::ExtensionSource{.ID = S(id)}, S(id));
  main_->changed();
}

void PluginsBridge::showSettings(const QString& id) {
  if (main_ == nullptr) return;
  model().Plugins.ShowSettings(S(id));
  main_->changed();
}

void PluginsBridge::checkUpdates() {
  if (main_ == nullptr) return;
  model().CheckUpdates();
  main_->changed();
}

void PluginsBridge::chooseFile() {
  if (main_ == nullptr) return;
  // The choice comes later, when the page may be gone. The callback therefore holds a guarded
  // pointer and tests both it and the main bridge again before touching the model.
  model().Desktop->ChoosePlugin([self = QPointer<PluginsBridge>(this)](const std::string& path) {
    if (self == nullptr || self->main_ == nullptr) return;
    self->model().OpenInstall(path, "");
    self->main_->changed();
  });
}

void PluginsBridge::openLink() {
  if (main_ == nullptr) return;
  model().OpenLink();
  main_->changed();
}

// An installed entry opens its details; another one opens the install, unless one is open already.
// In that last case the click changes nothing in the page.
void PluginsBridge::openEntry(const QString& id) {
  if (main_ == nullptr) return;
  viewmodel::Plugins& p = model().Plugins;
  // A catalog that has not been loaded has no entries, and the id then counts as not installed.
  const bool installed = p.Catalog.Entries && std::ranges::any_of(*p.Catalog.Entries, [&](const model::CatalogEntry& e) {
                           return e.ID == S(id) && e.Installed;
                         });
  if (installed) {
    p.Detail = S(id);
  } else if (p.Install == nullptr) {
    model().OpenInstallFrom(model::ExtensionSource{.ID = S(id)}, "");
  }
  main_->changed();
}

void PluginsBridge::installEntry(const QString& id) {
  if (main_ == nullptr || model().Plugins.Install != nullptr) return;
  model().OpenInstallFrom(model::ExtensionSource{.ID = S(id)}, "");
  main_->changed();
}

// Does not call changed() itself, unlike the neighbouring actions; cookieUses reads what the model
// has stored.
void PluginsBridge::loadCookieUses(const QString& id) {
  if (main_ == nullptr) return;
  model().LoadCookieUses(S(id));
}

void PluginsBridge::revokeCookies(const QString& id, const QString& domain) {
  // Ignored while the plugin is busy, so a second click does not start another revocation on top
  // of running work.
  if (main_ == nullptr || model().Plugins.Busy.contains(S(id))) return;
  model().RevokeCookies(S(id), S(domain));
  main_->changed();
}

void PluginsBridge::copyDigest(const QString& digest) {
  // An empty digest is ignored, which keeps the clipboard as it was and avoids a toast about
  // nothing copied.
  if (main_ == nullptr || digest.isEmpty()) return;
  model().Desktop->CopyText(S(digest));
  if (toasts_ != nullptr) toasts_->show(Q(i18n::T("plugins.program.copied")));
}

}  // namespace wendloft::pages::plugins
