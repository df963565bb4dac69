/*
 * Carries a viewmodel::Model to QML and brings QML's actions back to it. Setters and actions
 * change the model directly and then call changed(), which refills the task lists and raises the
 * revision. Work from other threads enters through the model's Post, is queued onto the bridge's
 * thread and ends in the same changed(). Attach stores the bridge in the engine, where create()
 * finds it when QML first uses the singleton. The Target shared with Post is the one piece that
 * may outlive the bridge, so that late posts find it gone.
 */
#include "gui/bridge/model_bridge.h"

#include <QJSEngine>
#include <QMetaObject>
#include <QQmlEngine>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "gui/components/widgets_bridge.h"
#include "gui/present/present.h"

namespace wendloft::bridge {
namespace {

// The engine property that holds its ViewModel.
constexpr char kEngineKey[] = "wendloftViewModel";

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The cast cuts off fractions of a millisecond.
qlonglong Millis(base::Time t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::unique_ptr<viewmodel::Model> Start(std::shared_ptr<client::Client> node) {
  auto m = std::make_unique<viewmodel::Model>();
  m->Client = std::move(node);
  m->Desktop = std::make_shared<viewmodel::NoDesktop>();
  m->Refresh();
  return m;
}

// The order is a contract with rows(), which fills its values by position: a role added, removed
// or moved here needs the same change there.
QList<QByteArray> TaskRoles() {
  return {"name", "kind", "status", "source", "size", "downloaded", "speed", "fraction", "batch", "meta", "task"};
}

ModelBridge::ModelBridge(viewmodel::Model& model, QObject* parent)
    : QObject(parent), model_(model), found_(new listmodel::KeyedListModel(TaskRoles(), this)) {
  // The parent given above already owns the list; CppOwnership keeps the JavaScript engine from
  // claiming it too when QML reads it.
  QJSEngine::setObjectOwnership(found_, QJSEngine::CppOwnership);
  target_->bridge = this;
  // The lambda holds a share of the target and not this, so a copy kept by a job thread still has
  // a valid mutex to lock after the bridge is destroyed.
  model_.Post = [target = target_](std::function<void()> fn) {
    // Under the lock: once the bridge has gone nothing is posted, and what was posted
    // before is dropped with the bridge's events.
    std::lock_guard lock(target->mu);
    if (target->bridge != nullptr) target->bridge->Post(std::move(fn));
  };
  changed();
}

ModelBridge::~ModelBridge() {
  // The watch ends first, while the bridge can still take what it posts. stop_ is empty when Watch
  // was never called.
  if (stop_) stop_();
  model_.Post = nullptr;
  // Waits for a post in progress on another thread, which therefore still queues onto a live
  // bridge; later ones find nullptr.
  std::lock_guard lock(target_->mu);
  target_->bridge = nullptr;
}

ModelBridge* ModelBridge::create(QQmlEngine* qml, QJSEngine*) {
  // Without a prior Attach the property is unset, the cast gives nullptr and QML gets no
  // ViewModel.
  auto* b = qobject_cast<ModelBridge*>(qml->property(kEngineKey).value<QObject*>());
  // The engine would otherwise own what a singleton factory returns and delete it on shutdown,
  // though the bridge is owned by C++.
  if (b != nullptr) QJSEngine::setObjectOwnership(b, QJSEngine::CppOwnership);
  return b;
}

void ModelBridge::Attach(QQmlEngine& engine) { engine.setProperty(kEngineKey, QVariant::fromValue<QObject*>(this)); }

void ModelBridge::Post(std::function<void()> fn) {
  // Queued even when called on the bridge's own thread, so fn never runs inside the caller. With
  // this as the context, calls still waiting are dropped when the bridge is destroyed.
  QMetaObject::invokeMethod(
      this,
      [this, fn = std::move(fn)] {
        fn();
        changed();
      },
      Qt::QueuedConnection);
}

void ModelBridge::Watch() {
  // Timers start on this object's thread; the node's thread only queues the start.
  Watch(viewmodel::Ticker{
      .Now = [] { return std::chrono::steady_clock::now(); },
      .After =
          [this](std::chrono::nanoseconds d, std::function<void()> fn) {
            // Rounded up so that the timer is not set shorter than asked: 1200000 ns becomes 2 ms,
            // not 1.
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(d);
            QMetaObject::invokeMethod(
                this, [this, ms, fn = std::move(fn)] { QTimer::singleShot(ms, this, fn); }, Qt::QueuedConnection);
          },
  });
}

void ModelBridge::Watch(viewmodel::Ticker ticker) {
  // A second watch would overwrite stop_ and leave the first with nothing to end it.
  if (stop_) return;
  stop_ = model_.Watch([this](std::function<void()> fn) { Post(std::move(fn)); }, std::move(ticker));
}

// Like the setters below, this does not compare with the old value: setting the same page again
// still updates the lists and raises the revision.
void ModelBridge::setPage(int page) {
  model_.Page = page;
  changed();
}

void ModelBridge::setFilter(int filter) {
  model_.Filter = filter;
  changed();
}

void ModelBridge::setKind(const QString& kind) {
  model_.Kind = kind.toStdString();
  changed();
}

void ModelBridge::setQuery(const QString& query) {
  model_.Query = query.toStdString();
  changed();
}

void ModelBridge::setDetail(const QString& id) {
  model_.Detail = id.toStdString();
  changed();
}

QVariantMap ModelBridge::overview() const {
  const model::Overview& o = model_.Overview;
  QVariantMap m{
      {"nodeName", Q(o.NodeName)},
      {"speed", static_cast<qlonglong>(o.Speed)},
      {"running", static_cast<qlonglong>(o.Running)},
      {"active", static_cast<qlonglong>(o.Active)},
      {"paused", static_cast<qlonglong>(o.Paused)},
      {"freeSpace", static_cast<qlonglong>(o.FreeSpace)},
      {"speedLimit", static_cast<qlonglong>(o.SpeedLimit)},
      {"secretStore", Q(o.SecretStore)},
  };
  // The key is missing when the limit has no end, so QML reads undefined and not a time of 0.
  if (o.SpeedLimitUntil) m.insert("speedLimitUntil", Millis(*o.SpeedLimitUntil));
  return m;
}

// One list is made for each pair of filter and kind and stays until the bridge goes. A binding
// that asks again gets the same object, so its view keeps its rows, but each pair asked for adds
// work to every changed().
listmodel::KeyedListModel* ModelBridge::tasks(int filter, const QString& kind) {
  auto key = std::make_pair(filter, kind);
  auto it = lists_.find(key);
  if (it != lists_.end()) return it->second;
  auto* list = new listmodel::KeyedListModel(TaskRoles(), this);
  QJSEngine::setObjectOwnership(list, QJSEngine::CppOwnership);
  list->Update(rows(model_.Shown(filter, kind.toStdString())));
  lists_.emplace(key, list);
  return list;
}

QVariantMap ModelBridge::task(const QString& id) const {
  auto [t, ok] = model_.Task(id.toStdString());
  return ok ? components::TaskMap(t) : QVariantMap{};
}

double ModelBridge::now() const { return static_cast<double>(Millis(model_.now())); }

QVariantMap ModelBridge::batch(const QString& id) const {
  auto it = model_.Batches.find(id.toStdString());
  if (it == model_.Batches.end()) return {};
  const model::Batch& b = it->second;
  // For "open", contains() comes before at(), which throws on a missing key; a batch not in
  // OpenBatches reads as closed.
  return QVariantMap{
      {"id", Q(b.ID)},
      {"origin", Q(b.Origin)},
      {"createdAt", Millis(b.CreatedAt)},
      {"saveDir", Q(b.SaveDir)},
      {"total", static_cast<qlonglong>(b.Total)},
      {"completed", static_cast<qlonglong>(b.Completed)},
      {"failed", static_cast<qlonglong>(b.Failed)},
      {"running", static_cast<qlonglong>(b.Running)},
      {"paused", static_cast<qlonglong>(b.Paused)},
      {"pending", static_cast<qlonglong>(b.Pending)},
      {"size", static_cast<qlonglong>(b.Size)},
      {"downloaded", static_cast<qlonglong>(b.Downloaded)},
      {"speed", static_cast<qlonglong>(b.Speed)},
      {"progress", b.Progress},
      {"open", model_.OpenBatches.contains(b.ID) && model_.OpenBatches.at(b.ID)},
  };
}

void ModelBridge::toggleDetail(const QString& id) {
  model_.ToggleDetail(id.toStdString());
  changed();
}

void ModelBridge::refresh() {
  model_.Refresh();
  changed();
}

void ModelBridge::openAdd() {
  model_.OpenAdd();
  changed();
}

void ModelBridge::openAddWith(const QString& text) {
  model_.OpenAddWith(text.toStdString());
  changed();
}

void ModelBridge::resumeAll() {
  model_.ResumeAll();
  changed();
}

void ModelBridge::pauseAll() {
  model_.PauseAll();
  changed();
}

void ModelBridge::setSpeedLimit(double limit) {
  // Negative limits become 0, and so does NaN, because max returns its first argument when the
  // comparison is false. Fractions round to the nearest byte: 3145728.4 gives 3145728.
  model_.SetSpeedLimit(static_cast<std::int64_t>(std::llround(std::max(0.0, limit))));
  changed();
}

void ModelBridge::openInstall(const QString& path, const QString& target) {
  model_.OpenInstall(path.toStdString(), target.toStdString());
  changed();
}

void ModelBridge::changed() {
  // The lists come before the signal, so bindings that wake on the revision read fresh rows. If a
  // handler asks for a new list during the loop, the std::map keeps its iterators valid.
  for (auto& [key, list] : lists_) list->Update(rows(model_.Shown(key.first, key.second.toStdString())));
  found_->Update(rows(model_.Found()));
  ++revision_;
  emit revisionChanged();
}

QList<listmodel::KeyedRow> ModelBridge::rows(const viewmodel::TaskList& tasks) const {
  // Read once, so that the status lines of all rows in one update are reckoned from the same
  // moment.
  const base::Time now = model_.now();
  QList<listmodel::KeyedRow> out;
  out.reserve(static_cast<qsizetype>(tasks.size()));
  for (const model::Task& t : tasks) {
    // The values stand in the order of TaskRoles(), after the key.
    out.push_back({Q(t.ID),
                   {Q(t.Name), Q(t.Kind), Q(t.Status), Q(present::Source(t)), static_cast<qlonglong>(t.Size),
                    static_cast<qlonglong>(t.Downloaded), static_cast<qlonglong>(t.Speed), t.Fraction(), Q(t.BatchID),
                    Q(present::Meta(t, now)), components::TaskMap(t)}});
  }
  return out;
}

}  // namespace wendloft::bridge
