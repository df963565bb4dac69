#include "gui/tasklist/tasklist_bridge.h"

#include <QJSEngine>
#include <QQmlEngine>

#include "gui/components/widgets.h"
#include "gui/components/widgets_bridge.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"

namespace wendloft::tasklist {
namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QVariantMap FiguresMap(const Figures& f) {
  QVariantList buttons;
  for (const Button& b : f.Buttons) {
    buttons.push_back(QVariantMap{
        {"key", Q(b.Key)}, {"icon", Q(b.Icon)}, {"label", Q(i18n::T(b.Label))}, {"accent", b.Accent}});
  }
  return QVariantMap{{"text", Q(f.Text)}, {"buttons", buttons}};
}

QString MenuType(MenuItem::Type t) {
  switch (t) {
    case MenuItem::kAction: return "action";
    case MenuItem::kCheck: return "check";
    case MenuItem::kSeparator: return "separator";
    case MenuItem::kSubmenu: return "submenu";
  }
  return "action";
}

}  // namespace

QVariantMap RowMap(const model::Task& task, base::Time now) {
  return QVariantMap{
      {"id", Q(task.ID)},
      {"name", Q(task.Name)},
      {"kind", Q(task.Kind)},
      {"status", Q(task.Status)},
      {"trusted", task.Trusted},
      {"tooltip", Q(Tooltip(task))},
      {"meta", Q(present::Meta(task, now))},
      {"tone", Q(components::ToneName(MetaTone(task)))},
      {"completed", task.Status == model::kStatusCompleted},
      {"bar", components::TaskMap(task)},
      {"figures", FiguresMap(RowFigures(task, false))},
      {"hoverFigures", FiguresMap(RowFigures(task, true))},
  };
}

QVariantMap BatchMap(const model::Batch& batch, bool open, base::Time now) {
  const std::string_view status = Status(batch);
  return QVariantMap{
      {"id", Q(batch.ID)},
      {"name", Q(BatchName(batch, open, now))},
      {"title", Q(present::BatchTitle(batch, now))},
      {"meta", Q(present::BatchMeta(batch))},
      {"tone", Q(components::ToneName(BatchTone(batch)))},
      {"open", open},
      {"status", Q(status)},
      {"completed", status == model::kStatusCompleted},
      {"bar", components::TaskMap(BarTask(batch))},
      {"figures", FiguresMap(BatchFigures(batch, false))},
      {"hoverFigures", FiguresMap(BatchFigures(batch, true))},
  };
}

QVariantList MenuList(const std::vector<MenuItem>& items) {
  QVariantList out;
  for (const MenuItem& i : items) {
    out.push_back(QVariantMap{{"type", MenuType(i.Kind)},
                              {"id", Q(i.ID)},
                              {"label", Q(i.Label)},
                              {"checked", i.Checked},
                              {"items", MenuList(i.Items)}});
  }
  return out;
}

TaskListBridge::TaskListBridge(bridge::ModelBridge* vm, components::ToastQueue* toasts, QObject* parent)
    : QObject(parent), vm_(vm), toasts_(toasts) {}

TaskListBridge* TaskListBridge::create(QQmlEngine* qml, QJSEngine* js) {
  auto* b = new TaskListBridge(bridge::ModelBridge::create(qml, js), components::ToastQueue::of(*qml));
  QJSEngine::setObjectOwnership(b, QJSEngine::JavaScriptOwnership);
  return b;
}

Toast TaskListBridge::toast() const {
  return [toasts = toasts_](const std::string& text) {
    if (toasts) toasts->show(QString::fromStdString(text));
  };
}

void TaskListBridge::changed() {
  if (vm_) vm_->changed();
}

QVariantList TaskListBridge::menu(const QString& id) {
  viewmodel::Model* m = model();
  if (m == nullptr) return {};
  auto [t, ok] = m->Task(id.toStdString());
  if (!ok) return {};
  return MenuList(Menu(*m, t, m->Clock ? m->Clock() : std::chrono::system_clock::now()));
}

void TaskListBridge::choose(const QString& id, const QString& item) {
  if (viewmodel::Model* m = model()) {
    Choose(*m, id.toStdString(), item.toStdString(), toast());
    changed();
  }
}

void TaskListBridge::click(const QString& id) {
  if (viewmodel::Model* m = model()) {
    Click(*m, id.toStdString());
    changed();
  }
}

bool TaskListBridge::doubleClick(const QString& id) {
  viewmodel::Model* m = model();
  if (m == nullptr) return false;
  const Opened r = DoubleClick(*m, id.toStdString());
  changed();
  return r == Opened::kAsk;
}

void TaskListBridge::openAnyway(const QString& id) {
  if (viewmodel::Model* m = model()) OpenAnyway(*m, id.toStdString());
}

void TaskListBridge::setOnRow(const QString& id, bool on) {
  if (on) {
    over_ = id;
  } else if (over_ == id) {
    over_.clear();
  } else {
    return;
  }
  if (viewmodel::Model* m = model()) m->OnRow = on;
}

QVariantList TaskListBridge::batchMenu(const QString& batch_id) {
  viewmodel::Model* m = model();
  if (m == nullptr) return {};
  auto it = m->Batches.find(batch_id.toStdString());
  if (it == m->Batches.end()) return {};
  return MenuList(BatchMenu(*m, it->second));
}

void TaskListBridge::chooseBatch(const QString& batch_id, const QString& item) {
  if (viewmodel::Model* m = model()) {
    ChooseBatch(*m, batch_id.toStdString(), item.toStdString(), toast());
    changed();
  }
}

void TaskListBridge::toggleBatch(const QString& batch_id) {
  if (viewmodel::Model* m = model()) {
    ToggleBatch(*m, batch_id.toStdString());
    changed();
  }
}

}  // namespace wendloft::tasklist
