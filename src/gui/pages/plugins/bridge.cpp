#include "gui/pages/plugins/bridge.h"

#include <QJSEngine>
#include <QMetaObject>
#include <QQmlEngine>
#include <QTimer>

#include <chrono>

#include "gui/components/widgets.h"
#include "gui/pages/plugins/svg.h"
#include "gui/pages/plugins/widgets.h"
#include "gui/theme/theme_bridge.h"
#include "i18n/i18n.h"

namespace wendloft::pages::plugins {
namespace {

// The engine property that holds its Plugins.
constexpr char kEngineKey[] = "wendloftPlugins";

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toStdString(); }
QString ToneOf(Tone t) { return Q(components::ToneName(t)); }

}  // namespace

void Page::setOnRow(bool on) {
  if (onRow_ == on) return;
  onRow_ = on;
  emit onRowChanged();
}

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

QVariantMap ProgramMap(const model::ExtensionProgram& p) {
  return QVariantMap{
      {"name", Q(p.Name)},           {"version", Q(p.Version)},     {"ready", p.Ready},
      {"follows", p.Follows},        {"optional", p.Optional},      {"preparing", p.Preparing},
      {"failed", p.Failed},
  };
}

model::ExtensionProgram ProgramFromMap(const QVariantMap& map) {
  return {.Name = S(map.value("name").toString()),
          .Version = S(map.value("version").toString()),
          .Ready = map.value("ready").toBool(),
          .Follows = map.value("follows").toBool(),
          .Optional = map.value("optional").toBool(),
          .Preparing = map.value("preparing").toBool(),
          .Failed = map.value("failed").toBool()};
}

PluginsBridge::PluginsBridge(bridge::ModelBridge& main, QObject* parent)
    : QObject(parent), main_(&main), installed_(new listmodel::KeyedListModel({"name", "plugin"}, this)) {
  QJSEngine::setObjectOwnership(installed_, QJSEngine::CppOwnership);
  connect(&main, &bridge::ModelBridge::revisionChanged, this, &PluginsBridge::follow);
  // The first load waits for the event loop, so that whoever made the page can set up first.
  QMetaObject::invokeMethod(this, &PluginsBridge::follow, Qt::QueuedConnection);
}

PluginsBridge* PluginsBridge::create(QQmlEngine* qml, QJSEngine* js) {
  AddIconProvider(*qml);
  auto* held = qobject_cast<PluginsBridge*>(qml->property(kEngineKey).value<QObject*>());
  if (held == nullptr) {
    bridge::ModelBridge* main = bridge::ModelBridge::create(qml, js);
    if (main == nullptr) return nullptr;
    held = new PluginsBridge(*main, qml);
    qml->setProperty(kEngineKey, QVariant::fromValue<QObject*>(held));
  }
  QJSEngine::setObjectOwnership(held, QJSEngine::CppOwnership);
  return held;
}

void PluginsBridge::follow() {
  if (main_ == nullptr) return;
  viewmodel::Model& m = model();
  QList<listmodel::KeyedRow> rows;
  rows.reserve(static_cast<qsizetype>(m.Plugins.Extensions.size()));
  for (const model::Extension& e : m.Plugins.Extensions) rows.push_back({Q(e.ID), {Q(e.Name), PluginMap(e, m.Plugins)}});
  installed_->Update(std::move(rows));
  ++revision_;
  emit revisionChanged();
  // The lists load at first, and when stale at once or once the gap between two loads has passed.
  if (m.Plugins.Loaded && !m.PluginsPending()) return;
  m.LoadPlugins();
  if (!m.PluginsPending() || retry_) return;
  retry_ = true;
  QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(viewmodel::kPluginsGap), this, [this] {
    retry_ = false;
    if (main_ != nullptr) main_->changed();
  });
}

bool PluginsBridge::loaded() const { return main_ != nullptr && model().Plugins.Loaded; }

QString PluginsBridge::detail() const { return main_ != nullptr ? Q(model().Plugins.Detail) : QString(); }

void PluginsBridge::setDetail(const QString& id) {
  if (main_ == nullptr) return;
  model().Plugins.Detail = S(id);
  main_->changed();
}

int PluginsBridge::detailTab() const { return main_ != nullptr ? model().Plugins.DetailTab : 0; }

bool PluginsBridge::installOpen() const { return main_ != nullptr && model().Plugins.Install != nullptr; }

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

QVariantMap PluginsBridge::programStatus(int, const QVariantMap& program) const {
  if (main_ == nullptr) return {};
  const viewmodel::Plugins& page = model().Plugins;
  const model::ExtensionProgram p = ProgramFromMap(program);
  auto busy = page.ProgramBusy.find(p.Name);
  auto result = page.Programs.find(p.Name);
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
  return main_ == nullptr || UpdateDisabled(model().Plugins, S(id));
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

}  // namespace wendloft::pages::plugins
