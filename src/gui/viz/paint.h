// The transfer pictures painted: one function per picture, given the painter, the box, the
// task, the theme's colours and the frame time. The items of the module Wendloft.Viz call
// them in their paint step; tests call them on a QImage.
//
//   QImage image(340, 22, QImage::Format_ARGB32_Premultiplied);
//   QPainter p(&image);
//   viz::PaintSegmentBar(p, QRectF(0, 0, 340, 22), task, tokens, frame);
#pragma once

#include <QPainter>
#include <QRectF>

#include <cstdint>

#include "base/time.h"
#include "gui/theme/theme.h"
#include "model/task.h"

namespace wendloft::viz {

// The samples as a filled line with a dot on the newest, and the base line; nothing with
// fewer than two samples or none above 0.
void PaintSpeedChart(QPainter& p, const QRectF& box, const model::Task& task, const theme::Tokens& colours,
                     base::Time frame);
// The track, then every segment's done part, shimmer and divider.
void PaintSegmentBar(QPainter& p, const QRectF& box, const model::Task& task, const theme::Tokens& colours,
                     base::Time frame);
// One connection's track and the done part of its segment.
void PaintLane(QPainter& p, const QRectF& box, const model::Task& task, std::int64_t connection,
               const theme::Tokens& colours, base::Time frame);
// The grid of cells, 24 to a row, sized from the box's width.
void PaintPieceGrid(QPainter& p, const QRectF& box, const model::Task& task, const theme::Tokens& colours,
                    base::Time frame);

}  // namespace wendloft::viz
