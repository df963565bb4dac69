// The capsule's sparkline painted: a function the Sparkline item calls in its paint step and
// tests call on a QImage.
//
//   QImage image(72, 24, QImage::Format_ARGB32_Premultiplied);
//   QPainter p(&image);
//   mini::drawSpeeds(p, samples, 0, 0, 72, 24, 0.32);
#pragma once

#include <QPainter>
#include <QQuickPaintedItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <vector>

namespace wendloft::mini {

// The area under the samples filled with the accent from fill strength fading to nothing,
// the line in the accent and a dot on the newest; nothing for fewer than two samples or
// none above 0.
void drawSpeeds(QPainter& p, const std::vector<std::int64_t>& samples, double x, double y, double w, double h,
                double fill);

// The sparkline box of the open card.
class Sparkline : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  // Speeds, oldest first.
  Q_PROPERTY(QVariantList samples READ samples WRITE setSamples NOTIFY samplesChanged)

 public:
  explicit Sparkline(QQuickItem* parent = nullptr);
  QVariantList samples() const { return samples_; }
  void setSamples(const QVariantList& samples);
  void paint(QPainter* painter) override;

 signals:
  void samplesChanged();

 private:
  QVariantList samples_;
};

}  // namespace wendloft::mini
