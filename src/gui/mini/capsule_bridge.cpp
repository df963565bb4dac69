/*
 * Feeds the capsule's Qt Quick card from the view model and passes its actions back. redraw is the
 * centre: it copies the capsule's tasks into tasks_, brings both keyed lists up to date and emits
 * changed, on which the properties are read again. Most getters work on that copy and on the state
 * st_ points to, so they stay as they were until the next redraw. Pausing goes to the model itself
 * and then through touched, which tells the model bridge that something changed.
 */
#include "gui/mini/capsule_bridge.h"

#include <QJSEngine>
#include <QQmlEngine>

#include "gui/components/texts_bridge.h"
#include "gui/components/widgets_bridge.h"
#include "gui/mini/card.h"
#include "i18n/i18n.h"

namespace wendloft::mini {
namespace {

// The engine property that holds its bridge.
constexpr char kEngineKey[] = "wendloftCapsule";

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Among the tasks that CapsuleTasks returns, this holds for those downloading and not for those in
// post-processing.
bool Pausable(const model::Task& t) {
  return t.Status == model::kStatusDownloading || t.Status == model::kStatusQueued;
}

}  // namespace

// The role names given to the two lists must stay in the order in which redraw fills in the
// values, since the lists match them by position. The rows hold finished texts, so a new revision
// of the text catalog needs a redraw too.
CapsuleBridge::CapsuleBridge(QQmlEngine* engine, QObject* parent)
    : QObject(parent),
      engine_(engine),
      rows_(new listmodel::KeyedListModel({"name", "kind", "percent", "how", "pausable", "task"}, this)),
      edges_(new listmodel::KeyedListModel({"kind", "edge"}, this)) {
  auto* texts = new components::TextCatalog(this);
  connect(texts, &components::TextCatalog::revisionChanged, this, &CapsuleBridge::redraw);
  if (bridge::ModelBridge* m = vm()) {
    connect(m, &bridge::ModelBridge::revisionChanged, this, [this] {
      // Tested when the signal arrives, so attach can switch between following the model and
      // waiting for the host without touching the connection.
      if (!hosted_) redraw();
    });
  }
  redraw();
}

// The bridge is a child of the engine and is stored in one of its properties, so later calls find
// the same object and it goes when the engine does.
CapsuleBridge* CapsuleBridge::of(QQmlEngine& engine) {
  auto* b = qobject_cast<CapsuleBridge*>(engine.property(kEngineKey).value<QObject*>());
  if (b == nullptr) {
    b = new CapsuleBridge(&engine, &engine);
    engine.setProperty(kEngineKey, QVariant::fromValue<QObject*>(b));
  }
  return b;
}

CapsuleBridge* CapsuleBridge::create(QQmlEngine* qml, QJSEngine*) {
  CapsuleBridge* b = of(*qml);
  // The engine already owns the bridge as its parent; this keeps the QML side from deleting it as
  // well.
  QJSEngine::setObjectOwnership(b, QJSEngine::CppOwnership);
  return b;
}

// Null goes back to the bridge's own state. Only the pointer is kept, so a host must attach null
// or another state before its own goes away.
void CapsuleBridge::attach(CapsuleState* state) {
  st_ = state != nullptr ? state : &own_;
  hosted_ = state != nullptr;
  redraw();
}

bridge::ModelBridge* CapsuleBridge::vm() const {
  return engine_ ? bridge::ModelBridge::create(engine_, engine_) : nullptr;
}

void CapsuleBridge::redraw() {
  bridge::ModelBridge* m = vm();
  tasks_ = m ? CapsuleTasks(m->model()) : std::vector<model::Task>{};
  QList<listmodel::KeyedRow> out;
  // rows() is at least 1 even without tasks, so count() bounds the loop. Both read tasks_, which
  // must be filled before this line.
  const int listed = std::min(rows(), count());
  for (int i = 0; i < listed; ++i) {
    const model::Task& t = tasks_[static_cast<std::size_t>(i)];
    out.push_back({Q(t.ID),
                   {Q(t.Name), Q(t.Kind), Q(percent(t)), Q(how(t)), Pausable(t), components::TaskMap(t)}});
  }
  rows_->Update(std::move(out));
  QList<listmodel::KeyedRow> edges;
  // Every task gets an edge, also those beyond the listed rows.
  for (const model::Task& t : tasks_) edges.push_back({Q(t.ID), {Q(t.Kind), edge(t)}});
  edges_->Update(std::move(edges));
  // Comes last, so that handlers find tasks_ and both lists from the same reading.
  emit changed();
}

QString CapsuleBridge::summary() const { return Q(mini::summary(tasks_)); }

QVariantList CapsuleBridge::history() const {
  QVariantList out;
  for (std::int64_t s : mini::history(tasks_)) out.push_back(static_cast<qlonglong>(s));
  return out;
}

double CapsuleBridge::speed() const {
  std::int64_t sum = 0;
  // A negative speed counts as 0 and does not lower the sum.
  for (const model::Task& t : tasks_) sum += std::max<std::int64_t>(t.Speed, 0);
  return static_cast<double>(sum);
}

// Asks the model's overview directly and not tasks_, so it covers more than the tasks shown here.
bool CapsuleBridge::running() const {
  bridge::ModelBridge* m = vm();
  return m && m->model().Overview.Running != 0;
}

QVariantMap CapsuleBridge::task(int index) const {
  if (index < 0 || index >= count()) return {};
  const model::Task& t = tasks_[static_cast<std::size_t>(index)];
  return {{"id", Q(t.ID)},
          {"name", Q(t.Name)},
          {"kind", Q(t.Kind)},
          {"progress", Q(progress(t))},
          {"edge", edge(t)}};
}

// Times cross to QML as double, because Unix milliseconds do not fit a 32-bit int.
QVariantMap CapsuleBridge::turn(double ms, int n, bool still) const {
  const Turn t = Rotate(static_cast<std::int64_t>(ms), n, still);
  return {{"current", t.current},
          {"previous", t.previous},
          {"p", t.p},
          {"nextMs", static_cast<double>(t.nextMs)},
          {"sliding", t.sliding}};
}

QString CapsuleBridge::position(int current) const { return Q(Position(current, count())); }

double CapsuleBridge::dotBlend(double width) const { return DotBlend(width); }

QVariantMap CapsuleBridge::speedParts(double bytesPerSecond) const {
  const auto bps = static_cast<std::int64_t>(bytesPerSecond);
  const i18n::SpeedText parts = i18n::SpeedParts(bps);
  return {{"number", Q(parts.number)},
          {"unit", Q(parts.unit)},
          {"label", Q(i18n::T("mini.capsule.speed", {{"Speed", i18n::Speed(bps)}}))}};
}

// Measures from the window's bottom edge, where the card keeps its margin: h 407 and e 383 give Y
// 12, while e 56 in the same window gives Y 339. The radius goes from 28 when closed to 18 when
// fully open. Without tasks the list stays empty.
void CapsuleBridge::reportShape(double h, double e, double c) {
  std::vector<Shape> list;
  if (count() > 0) {
    const auto he = static_cast<float>(e);
    list.push_back(Shape{.X = kMargin,
                         .Y = static_cast<float>(h) - kMargin - he,
                         .W = kCardWidth,
                         .H = he,
                         .Radius = static_cast<float>(28 - 10 * c),
                         .Shows = he});
  }
  // Repeats are dropped there, so the view may report on every frame.
  st_->shape(static_cast<float>(h), list);
}

void CapsuleBridge::dismiss() {
  if (st_->Dismiss) st_->Dismiss();
}

// A host with More decides by itself what happens, and All is left alone here. Otherwise the flag
// is set and redraw fills in the added rows, up to Fit.
void CapsuleBridge::showMore() {
  if (st_->More) {
    st_->More();
    return;
  }
  st_->All = true;
  redraw();
}

void CapsuleBridge::pause(const QString& id) {
  bridge::ModelBridge* m = vm();
  if (!m) return;
  // A failed pause is not reported here: the next refresh shows the task as it is.
  (void)m->model().Toggle(id.toStdString());
  // Runs whether or not the toggle worked, so the views return to the task's real status in either
  // case.
  touched();
}

void CapsuleBridge::pauseOrResumeAll() {
  bridge::ModelBridge* m = vm();
  if (!m) return;
  m->model().PauseOrResumeAll();
  touched();
}

void CapsuleBridge::touched() {
  if (bridge::ModelBridge* m = vm()) m->changed();
}

}  // namespace wendloft::mini
