#include "gui/panels/detail/detail_bridge.h"

#include <QJSEngine>
#include <QQmlEngine>

#include <chrono>
#include <optional>

#include "gui/components/texts_bridge.h"
#include "gui/components/widgets_bridge.h"
#include "gui/panels/add/route.h"
#include "i18n/i18n.h"

namespace wendloft::panels {
namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Stores the value and tells of it, unless it is what the field holds.
template <typename T>
void set(T& field, const T& value, void (DetailBridge::*signal)(), DetailBridge* bridge) {
  if (field == value) return;
  field = value;
  emit(bridge->*signal)();
}

}  // namespace

DetailBridge::DetailBridge(bridge::ModelBridge* vm, components::ToastQueue* toasts, QObject* parent)
    : QObject(parent), vm_(vm), toasts_(toasts) {
  if (vm_) connect(vm_, &bridge::ModelBridge::revisionChanged, this, &DetailBridge::rebuild);
  auto* texts = new components::TextCatalog(this);
  connect(texts, &components::TextCatalog::revisionChanged, this, &DetailBridge::rebuild);
  rebuild();
}

DetailBridge* DetailBridge::create(QQmlEngine* qml, QJSEngine* js) {
  auto* b = new DetailBridge(bridge::ModelBridge::create(qml, js), components::ToastQueue::of(*qml));
  QJSEngine::setObjectOwnership(b, QJSEngine::JavaScriptOwnership);
  return b;
}

DetailToast DetailBridge::toast() const {
  return [toasts = toasts_](const std::string& text) {
    if (toasts) toasts->show(QString::fromStdString(text));
  };
}

void DetailBridge::touched() {
  if (vm_) vm_->changed();
}

void DetailBridge::rebuild() {
  viewmodel::Model* m = model();
  if (m == nullptr) return;
  const bool named = !m->Detail.empty();
  auto [t, ok] = Shown(*m);
  if (named && !ok) {
    // The task is gone: the drawer closed; the other views hear of it after this revision.
    QMetaObject::invokeMethod(this, &DetailBridge::touched, Qt::QueuedConnection);
  }
  open_ = ok;
  if (!ok) {
    emit changed();
    return;
  }
  const base::Time now = m->Clock ? m->Clock() : std::chrono::system_clock::now();
  // One read of the node's settings for this revision, and only when the proxy row needs it.
  std::optional<config::Settings> settings;
  const std::string proxy = proxyOf(t, [&] {
    if (!settings) settings = m->Client ? m->Client->Settings() : config::Settings{};
    return *settings;
  });

  id_ = Q(t.ID);
  const QVariantMap task{
      {"name", Q(t.Name)},
      {"kind", Q(t.Kind)},
      {"trusted", t.Trusted},
      {"source", Q(SourceLine(t))},
      {"percent", Percent(t)},
      {"status", Q(t.Status)},
      {"completed", t.Status == model::kStatusCompleted},
      {"amounts", Q(Amounts(t))},
      {"bar", components::TaskMap(t)},
      {"torrent", IsTorrent(t)},
      {"chart", t.History.size() > 1},
  };
  QVariantList tiles;
  for (const Tile& tile : Tiles(t)) {
    tiles.push_back(QVariantMap{{"key", Q(tile.key)}, {"label", Q(i18n::T(tile.label))}, {"value", Q(tile.value)}});
  }
  QVariantList info;
  for (const InfoRow& r : infoRows(t, engineOf(*m, t), proxy, now)) {
    std::string key = r.label;
    if (key.starts_with("detail.info.")) key = key.substr(12);
    info.push_back(QVariantMap{{"key", Q(key)},
                                {"label", Q(i18n::T(r.label))},
                                {"value", Q(r.value)},
                                {"tone", Q(r.tone)},
                                {"tooltip", Q(r.tooltip)},
                                {"link", r.link}});
  }
  QVariantList headers;
  for (const HeaderLine& h : headerLines(t)) {
    headers.push_back(QVariantMap{{"name", Q(h.name)}, {"value", Q(h.value)}, {"secret", h.secret}});
  }
  QVariantList actions;
  for (const Action& a : actionsOf(t)) {
    actions.push_back(QVariantMap{
        {"key", Q(a.key)}, {"label", Q(i18n::T(a.label))}, {"primary", a.primary}, {"grow", a.grow}});
  }
  const FilesView fv = filesOf(t);
  QVariantList rows;
  for (const FileRow& f : fv.rows) {
    rows.push_back(QVariantMap{{"key", Q(f.key)},
                               {"index", f.index},
                               {"path", Q(f.path)},
                               {"size", Q(f.size)},
                               {"selected", f.selected}});
  }
  const QVariantMap files{{"shown", fv.shown}, {"note", Q(fv.note)}, {"all", fv.all}, {"rows", rows}, {"more", Q(fv.more)}};
  const SwarmView sv = swarmOf(t);
  QVariantList figures;
  for (const SwarmRow& r : sv.rows) figures.push_back(QVariantMap{{"label", Q(i18n::T(r.label))}, {"value", Q(r.value)}});
  const QVariantMap swarm{{"shown", sv.shown}, {"rows", figures}, {"hint", Q(sv.hint)}};
  set(task_, task, &DetailBridge::taskChanged, this);
  set(tiles_, tiles, &DetailBridge::tilesChanged, this);
  set(info_, info, &DetailBridge::infoChanged, this);
  set(headers_, headers, &DetailBridge::headersChanged, this);
  set(actions_, actions, &DetailBridge::actionsChanged, this);
  set(files_, files, &DetailBridge::filesChanged, this);
  set(swarm_, swarm, &DetailBridge::swarmChanged, this);
  emit changed();
}

void DetailBridge::close() {
  viewmodel::Model* m = model();
  if (m == nullptr || m->Detail.empty()) return;
  m->Detail.clear();
  touched();
}

bool DetailBridge::escape() {
  viewmodel::Model* m = model();
  if (m == nullptr || !Escape(*m)) return false;
  touched();
  return true;
}

void DetailBridge::pressOutside() {
  viewmodel::Model* m = model();
  if (m != nullptr && PressOutside(*m)) touched();
}

void DetailBridge::act(const QString& key) {
  viewmodel::Model* m = model();
  if (m == nullptr || m->Detail.empty()) return;
  const std::string id = m->Detail;
  if (key == "open") {
    m->Open(id);
  } else if (key == "reveal") {
    m->Reveal(id);
  } else if (key == "toggle") {
    toggle(*m, id, toast());
  } else if (key == "copy") {
    copyLink(*m, id, toast());
  } else {
    return;
  }
  touched();
}

void DetailBridge::copyFullLink() {
  viewmodel::Model* m = model();
  if (m == nullptr || m->Detail.empty()) return;
  panels::copyFullLink(*m, m->Detail, toast());
}

void DetailBridge::selectAll(bool on) {
  viewmodel::Model* m = model();
  if (m == nullptr || m->Detail.empty()) return;
  selectFiles(*m, m->Detail, selectionOfAll(on), toast());
  touched();
}

void DetailBridge::selectFile(int index, bool on) {
  viewmodel::Model* m = model();
  if (m == nullptr || m->Detail.empty()) return;
  auto [t, ok] = m->Task(m->Detail);
  if (!ok) return;
  selectFiles(*m, t.ID, selectionAfter(t, index, on), toast());
  touched();
}

}  // namespace wendloft::panels
