/*
 * Ties each transfer picture to the model, the theme and the frame clock, and leaves the painting
 * itself to the functions of paint.h. A reload stores the task and the clock's time, emits the
 * signals that QML bindings follow and asks for a repaint; Qt later calls paint(), which hands the
 * stored state to the derived item's draw(). Frames between two reloads move only the time. The
 * model is first looked up in componentComplete(), so nothing is read before that.
 */
#include "gui/viz/pictures.h"

#include <QPainter>
#include <QQmlEngine>

#include "gui/bridge/model_bridge.h"
#include "gui/theme/theme_bridge.h"
#include "gui/viz/paint.h"
#include "gui/viz/viz.h"
#include "i18n/i18n.h"

namespace wendloft::viz {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString T(const char* key) { return Q(i18n::T(key)); }

}  // namespace

TaskPicture::TaskPicture(QQuickItem* parent)
    : QQuickPaintedItem(parent), colours_(theme::Apply(theme::LightBase())) {
  // The light colours are only a starting value; componentComplete() replaces them when the engine
  // has a theme bridge.
  setAntialiasing(true);
}

void TaskPicture::setTaskId(const QString& id) {
  if (id == id_) return;
  id_ = id;
  // Before completion there is no model to ask, so the ID is only stored and componentComplete()
  // reads the task with it. taskChanged comes from reload().
  if (isComponentComplete()) reload();
}

void TaskPicture::setTime(double ms) {
  if (ms == time_) return;
  time_ = ms;
  emit timeChanged();
  update();
}

void TaskPicture::frame(double ms) {
  setTime(ms);
  // setTime() returns early on an equal time, so this call is what repaints while the clock stands
  // still.
  update();
}

void TaskPicture::componentComplete() {
  QQuickPaintedItem::componentComplete();
  QQmlEngine* engine = qmlEngine(this);
  if (engine != nullptr) {
    if (theme::ThemeBridge* theme = theme::ThemeBridge::of(*engine)) {
      colours_ = theme->tokens();
      // The item is the connection's context, so Qt drops the lambda when the item is destroyed.
      // The captured pointer is the sender itself and therefore valid whenever the lambda runs.
      connect(theme, &theme::ThemeBridge::changed, this, [this, theme] {
        colours_ = theme->tokens();
        update();
      });
    }
    model_ = bridge::ModelBridge::create(engine, nullptr);
    if (model_ != nullptr) connect(model_, &bridge::ModelBridge::revisionChanged, this, &TaskPicture::reload);
  }
  // Also runs without an engine or a model, and then leaves an empty task.
  reload();
}

void TaskPicture::reload() {
  task_ = model_ != nullptr ? model_->model().Task(id_.toStdString()).first : model::Task{};
  // The frame of a model change is painted at the clock's time; the frame animation moves it
  // on from there while the picture is live.
  if (model_ != nullptr) time_ = model_->now();
  emit taskChanged();
  emit timeChanged();
  update();
}

void TaskPicture::paint(QPainter* painter) {
  draw(*painter, QRectF(0, 0, width(), height()), colours_);
  // Counted before the signal, so a binding on `paints` reads the new number.
  ++paints_;
  emit painted();
}

// --- the speed chart

bool SpeedBox::animating() const { return ChartAnimates(task()); }
QString SpeedBox::title() const { return T("detail.speed.title"); }
QString SpeedBox::note() const { return Q(SpeedNote(task())); }

void SpeedBox::draw(QPainter& p, const QRectF& box, const theme::Tokens& colours) {
  PaintSpeedChart(p, box, task(), colours, FromMillis(time()));
}

// --- the segment bar

int SegmentBox::lanes() const { return LaneCount(task()); }
bool SegmentBox::animating() const { return Live(task()); }
QString SegmentBox::title() const { return T("detail.segments.title"); }
QString SegmentBox::note() const { return Q(SegmentNote(task())); }

QStringList SegmentBox::legend() const {
  return {T("detail.segments.legend.active"), T("detail.segments.legend.done"), T("detail.segments.legend.pending")};
}

void SegmentBox::draw(QPainter& p, const QRectF& box, const theme::Tokens& colours) {
  PaintSegmentBar(p, box, task(), colours, FromMillis(time()));
}

// --- a lane

void LaneBox::setConnection(int c) {
  if (c == connection_) return;
  connection_ = c;
  // The label, status and animating properties share this signal and depend on the connection. The
  // whole task is already held, so no reload is needed.
  emit taskChanged();
  update();
}

QString LaneBox::label() const { return Q(LaneLabel(connection_)); }
QString LaneBox::status() const { return Q(LaneStatus(task(), connection_)); }
bool LaneBox::animating() const { return LaneAnimates(task(), connection_); }

void LaneBox::draw(QPainter& p, const QRectF& box, const theme::Tokens& colours) {
  PaintLane(p, box, task(), connection_, colours, FromMillis(time()));
}

// --- the piece grid

PieceBox::PieceBox(QQuickItem* parent) : TaskPicture(parent), width_(kDrawerWidth) {
  // The grid's height and row count follow the number of cells, so a newly read task has to renew
  // them too.
  connect(this, &TaskPicture::taskChanged, this, &PieceBox::layoutChanged);
}

void PieceBox::setLayoutWidth(double w) {
  if (w == width_) return;
  width_ = w;
  // Of the layout values only gridHeight uses this width; draw() paints at the item's own width,
  // so the two must agree for the grid to fill its height.
  emit layoutChanged();
}

double PieceBox::gridHeight() const { return GridHeight(task().Pieces.size(), width_); }
int PieceBox::rows() const { return static_cast<int>(Rows(task().Pieces.size())); }
bool PieceBox::animating() const { return Live(task()); }
QString PieceBox::title() const { return T("detail.pieces.title"); }
QString PieceBox::note() const { return Q(PieceNote(task())); }

QStringList PieceBox::legend() const {
  return {T("detail.pieces.legend.have"), T("detail.pieces.legend.active"), T("detail.pieces.legend.missing")};
}

void PieceBox::draw(QPainter& p, const QRectF& box, const theme::Tokens& colours) {
  PaintPieceGrid(p, box, task(), colours, FromMillis(time()));
}

}  // namespace wendloft::viz
