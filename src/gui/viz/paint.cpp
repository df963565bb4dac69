/*
 * Paints a task's speed chart, segment bar, connection lanes and piece grid with QPainter. The
 * geometry comes from the viz functions, which work on Rect and Point; the code here converts to
 * and from Qt's types, picks colours and decides what lies on top. Animation depends on the frame
 * time passed in, not on a clock read here. Each painter puts its changes to the QPainter between
 * save and restore, so the caller's state comes back unchanged.
 */
#include "gui/viz/paint.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPen>

#include "gui/theme/theme_bridge.h"
#include "gui/viz/viz.h"

namespace wendloft::viz {
namespace {

QColor At(theme::Color c, double k) { return theme::ToQColor(theme::Fade(c, k)); }
QColor White(double opacity) { return At(theme::Color{255, 255, 255, 255}, opacity); }

Rect R(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }
QRectF Q(const Rect& r) { return {r.x, r.y, r.w, r.h}; }

QColor FillColour(Fill fill, const theme::Tokens& colours) {
  switch (fill) {
    case Fill::kActive: return theme::ToQColor(theme::Brand);
    case Fill::kIdle: return At(theme::Brand, 0.55);
    case Fill::kPaused: return At(colours.muted, 0.6);
  }
  // Reached only by a value outside the enum's cases. With no default label, a compiler can still
  // warn when a new Fill is not handled.
  return theme::ToQColor(theme::Brand);
}

// Leaves its pen and brush set, so call it between save and restore. drawEllipse takes radii,
// hence the halving.
void Disc(QPainter& p, Point centre, double diameter, const QColor& colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(QPointF(centre.x, centre.y), diameter / 2, diameter / 2);
}

}  // namespace

void PaintSpeedChart(QPainter& p, const QRectF& box, const model::Task& task, const theme::Tokens& colours,
                     base::Time frame) {
  const Chart chart = ChartOf(task, R(box), Eased(frame, task), Live(task));
  // Nothing has been saved yet, so returning here is balanced; the base line is left out as well.
  if (chart.points.empty()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipRect(box);

  const Point first = chart.points.front();
  const Point newest = chart.points.back();
  QPainterPath line(QPointF(first.x, first.y));
  // Starts on the bottom edge below the first point and comes back to it below the newest, so the
  // fill closes along the bottom.
  QPainterPath area(QPointF(first.x, box.bottom()));
  for (std::size_t i = 0; i < chart.points.size(); ++i) {
    const Point at = chart.points[i];
    if (i > 0) line.lineTo(at.x, at.y);
    area.lineTo(at.x, at.y);
  }
  area.lineTo(newest.x, box.bottom());
  area.closeSubpath();
  QLinearGradient fade(box.topLeft(), box.bottomLeft());
  fade.setColorAt(0, At(theme::Brand, 0.32));
  fade.setColorAt(1, At(theme::Brand, 0));
  p.fillPath(area, fade);

  QPen pen(theme::ToQColor(theme::Brand), 1.6);
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  p.strokePath(line, pen);

  // Drawn before the dot, which then covers its middle.
  if (chart.halo) Disc(p, newest, 12, At(theme::Brand, HaloOpacity(Millis(frame))));
  Disc(p, newest, 6, theme::ToQColor(theme::Brand));
  p.restore();

  // The restore above dropped the clip and the antialiasing hint, so the hint is set again for the
  // base line.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(theme::ToQColor(colours.border), 1));
  // A pen 1 wide is centred on its line: with a bottom of 40 it runs at 39.5 and covers 39 to 40,
  // inside the box.
  p.drawLine(QPointF(box.left(), box.bottom() - 0.5), QPointF(box.right(), box.bottom() - 0.5));
  p.restore();
}

void PaintSegmentBar(QPainter& p, const QRectF& box, const model::Task& task, const theme::Tokens& colours,
                     base::Time frame) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(At(colours.text, 0.07));
  p.drawRoundedRect(box, kBarRadius, kBarRadius);

  const std::vector<SegmentPaint> segments = SegmentsOf(task, R(box), Eased(frame, task), Millis(frame));
  if (!segments.empty()) {
    QPainterPath clip;
    clip.addRoundedRect(box, kBarRadius, kBarRadius);
    // The fills below are square rectangles; the clip gives them the track's round ends.
    p.setClipPath(clip);
    const QColor divider = At(colours.window, 0.9);
    for (const SegmentPaint& s : segments) {
      p.fillRect(Q(s.done), FillColour(s.fill, colours));
      if (s.shimmer) {
        const QRectF glow = Q(s.shimmer->glow);
        QLinearGradient light(glow.topLeft(), glow.topRight());
        light.setColorAt(0, White(0));
        // The glow brightens from left to right, and the edge goes on top. An intensity of 0.5
        // gives 0.35 here and 0.45 for the edge.
        light.setColorAt(1, White(0.7 * s.shimmer->intensity));
        p.fillRect(glow, light);
        p.fillRect(Q(s.shimmer->edge), White(0.9 * s.shimmer->intensity));
      }
      if (s.divider) p.fillRect(Q(*s.divider), divider);
    }
  }
  p.restore();
}

void PaintLane(QPainter& p, const QRectF& box, const model::Task& task, std::int64_t connection,
               const theme::Tokens& colours, base::Time frame) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(At(colours.text, 0.07));
  p.drawRoundedRect(box, kLaneRadius, kLaneRadius);
  // Without a fill only the empty track shows.
  if (auto fill = LaneFill(task, connection, R(box), Eased(frame, task))) {
    p.setBrush(LaneLive(task, connection) ? theme::ToQColor(theme::Brand) : At(colours.muted, 0.6));
    p.drawRoundedRect(Q(*fill), kLaneRadius, kLaneRadius);
  }
  p.restore();
}

void PaintPieceGrid(QPainter& p, const QRectF& box, const model::Task& task, const theme::Tokens& colours,
                    base::Time frame) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QColor have = theme::ToQColor(theme::Brand);
  const QColor missing = At(colours.text, 0.08);
  // Taken once, so the active cells pulse by the same time and differ only by index.
  const double millis = Millis(frame);
  const Rect grid = R(box);
  for (std::size_t i = 0; i < task.Pieces.size(); ++i) {
    const model::Piece state = task.Pieces.cells[i];
    if (state == model::kPieceHave) {
      p.setBrush(have);
    } else if (state == model::kPieceActive) {
      p.setBrush(At(theme::Brand, CellPulse(i, millis)));
    } else {
      p.setBrush(missing);
    }
    p.drawRoundedRect(Q(CellRect(i, grid)), kCellRadius, kCellRadius);
  }
  p.restore();
}

}  // namespace wendloft::viz
