/*
 * Paints speed samples as a line over a fading area, with a dot on the newest sample. Sparkline
 * passes its stored samples to drawSpeeds(), which gets the points from Spark() and works on
 * whichever painter it is given. New samples only request a repaint; the drawing happens when Qt
 * calls paint().
 */
#include "gui/mini/speeds.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QPen>

#include "gui/mini/card.h"
#include "gui/theme/theme_bridge.h"

namespace wendloft::mini {
namespace {

QColor Accent(double k) { return theme::ToQColor(theme::Fade(theme::Brand, k)); }

}  // namespace

void drawSpeeds(QPainter& p, const std::vector<std::int64_t>& samples, double x, double y, double w, double h,
                double fill) {
  const std::vector<SparkPoint> pts = Spark(samples, x, y, w, h);
  if (pts.empty()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath line(QPointF(pts.front().x, pts.front().y));
  // The area starts at the bottom left and ends at the bottom right, so closing it runs along the
  // baseline.
  QPainterPath area(QPointF(x, y + h));
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (i > 0) line.lineTo(pts[i].x, pts[i].y);
    area.lineTo(pts[i].x, pts[i].y);
  }
  area.lineTo(x + w, y + h);
  area.closeSubpath();
  QLinearGradient fade(QPointF(x, y), QPointF(x, y + h));
  fade.setColorAt(0, Accent(fill));
  fade.setColorAt(1, Accent(0));
  // The area is filled first so that the line and the dot lie on top of it.
  p.fillPath(area, fade);
  QPen pen(Accent(1), 1.6);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.strokePath(line, pen);
  p.setPen(Qt::NoPen);
  p.setBrush(Accent(1));
  p.drawRoundedRect(QRectF(pts.back().x - 3, pts.back().y - 3, 6, 6), 3, 3);
  p.restore();
}

Sparkline::Sparkline(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void Sparkline::setSamples(const QVariantList& samples) {
  // Setting an equal list again causes neither a signal nor a repaint.
  if (samples == samples_) return;
  samples_ = samples;
  emit samplesChanged();
  update();
}

void Sparkline::paint(QPainter* painter) {
  std::vector<std::int64_t> s;
  s.reserve(static_cast<std::size_t>(samples_.size()));
  for (const QVariant& v : samples_) s.push_back(v.toLongLong());
  drawSpeeds(*painter, s, 0, 0, width(), height(), 0.32);
}

}  // namespace wendloft::mini
