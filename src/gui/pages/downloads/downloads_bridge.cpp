#include "gui/pages/downloads/downloads_bridge.h"

#include <QJSEngine>
#include <QQmlEngine>

#include <chrono>

#include "gui/components/texts_bridge.h"
#include "gui/tasklist/tasklist_bridge.h"
#include "i18n/i18n.h"

namespace wendloft::downloads {
namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

base::Time Now(const viewmodel::Model& m) { return m.Clock ? m.Clock() : std::chrono::system_clock::now(); }

QString TypeOf(const entry& e) {
  if (e.key == "header") return "header";
  if (!e.title.empty()) return "section";
  if (e.batch) return "batch";
  return "task";
}

QVariantList ButtonsOf(const entry& e) {
  QVariantList out;
  if (e.title.empty()) return out;
  for (const SectionButton& b : sectionButtons(e)) {
    out.push_back(QVariantMap{
        {"key", Q(b.Key)}, {"icon", Q(b.Icon)}, {"label", Q(i18n::T(b.Label))}, {"danger", b.Danger}});
  }
  return out;
}

}  // namespace

QList<QByteArray> EntryRoles() { return {"type", "title", "count", "sec", "inside", "last", "row", "buttons"}; }

DownloadsBridge::DownloadsBridge(bridge::ModelBridge* vm, components::ToastQueue* toasts, QObject* parent)
    : QObject(parent), vm_(vm), toasts_(toasts), entries_(new listmodel::KeyedListModel(EntryRoles(), this)) {
  QJSEngine::setObjectOwnership(entries_, QJSEngine::CppOwnership);
  if (vm_) connect(vm_, &bridge::ModelBridge::revisionChanged, this, &DownloadsBridge::update);
  auto* texts = new components::TextCatalog(this);
  connect(texts, &components::TextCatalog::revisionChanged, this, &DownloadsBridge::update);
  update();
}

DownloadsBridge* DownloadsBridge::create(QQmlEngine* qml, QJSEngine* js) {
  auto* b = new DownloadsBridge(bridge::ModelBridge::create(qml, js), components::ToastQueue::of(*qml));
  QJSEngine::setObjectOwnership(b, QJSEngine::JavaScriptOwnership);
  return b;
}

void DownloadsBridge::update() {
  viewmodel::Model* m = model();
  if (m == nullptr) return;
  page_.layout(*m);
  const base::Time now = Now(*m);
  QList<listmodel::KeyedRow> rows;
  rows.reserve(static_cast<qsizetype>(page_.entries.size()));
  for (const entry& e : page_.entries) {
    QVariant row;
    if (e.batch) {
      row = tasklist::BatchMap(*e.batch, tasklist::IsOpen(*m, e.batch->ID), now);
    } else if (e.key != "header" && e.title.empty()) {
      row = tasklist::RowMap(e.task, now);
    }
    rows.push_back({Q(e.key),
                    {TypeOf(e), e.title.empty() ? QString() : Q(i18n::T(e.title)), static_cast<qlonglong>(e.count),
                     e.sec, e.inside, e.last, row, ButtonsOf(e)}});
  }
  entries_->Update(std::move(rows));
  emit changed();
}

QString DownloadsBridge::summary() const {
  viewmodel::Model* m = model();
  return m ? Q(downloads::summary(m->Overview)) : QString();
}

QString DownloadsBridge::emptyTitle() const {
  viewmodel::Model* m = model();
  return m ? Q(empty(*m).title) : QString();
}

QString DownloadsBridge::emptyHint() const {
  viewmodel::Model* m = model();
  return m ? Q(empty(*m).hint) : QString();
}

QString DownloadsBridge::kindLabel() const {
  viewmodel::Model* m = model();
  return m ? Q(downloads::kindLabel(*m)) : QString();
}

QVariantList DownloadsBridge::kinds() const {
  QVariantList out;
  viewmodel::Model* m = model();
  if (m == nullptr) return out;
  for (const KindItem& k : kindItems(*m)) {
    out.push_back(QVariantMap{{"kind", Q(k.Kind)}, {"label", Q(k.Label)}, {"checked", k.Checked}});
  }
  return out;
}

QStringList DownloadsBridge::filters() const {
  QStringList out;
  for (std::string_view key : kFilters) out.push_back(Q(i18n::T(key)));
  return out;
}

void DownloadsBridge::setHover(int sec) {
  if (page_.hover == sec) return;
  page_.hover = sec;
  emit hoverChanged();
}

void DownloadsBridge::sectionAction(const QString& section_key, const QString& button) {
  viewmodel::Model* m = model();
  if (m == nullptr) return;
  // A section's tasks point into the model's: laid out anew, in case a refresh came since.
  page_.layout(*m);
  for (const entry& e : page_.entries) {
    if (Q(e.key) != section_key || e.title.empty()) continue;
    const entry section = e;  // the action refreshes the model, which lays the page out again
    downloads::sectionAction(*m, section, button.toStdString(), [toasts = toasts_](const std::string& text) {
      if (toasts) toasts->show(QString::fromStdString(text));
    });
    if (vm_) vm_->changed();
    return;
  }
}

void DownloadsBridge::setKind(const QString& kind) {
  if (vm_) vm_->setKind(kind);
}

void DownloadsBridge::setFilter(int filter) {
  if (vm_) vm_->setFilter(filter);
}

void DownloadsBridge::downloadAnyway() {
  viewmodel::Model* m = model();
  if (m == nullptr) return;
  m->Desktop->DownloadOnMetered();
  if (vm_) vm_->changed();
}

}  // namespace wendloft::downloads
