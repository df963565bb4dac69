#include "gui/viz/paint.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gui/theme/theme_bridge.h"
#include "gui/viz/fixture_test.h"
#include "gui/viz/viz.h"

namespace wendloft::viz {
namespace {

using std::chrono::milliseconds;

using namespace testdata;

// The colour of src laid over the opaque dst.
QColor Over(const QColor& dst, const QColor& src) {
  const double a = src.alphaF();
  auto mix = [a](int d, int s) { return static_cast<int>(std::lround(d * (1 - a) + s * a)); };
  return QColor(mix(dst.red(), src.red()), mix(dst.green(), src.green()), mix(dst.blue(), src.blue()));
}

QColor Faded(theme::Color c, double k) { return theme::ToQColor(theme::Fade(c, k)); }

// Each channel within tolerance of the expected one.
::testing::AssertionResult Near(const QColor& got, const QColor& want, int tolerance = 3) {
  if (std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
      std::abs(got.blue() - want.blue()) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << got.name().toStdString() << " is not near " << want.name().toStdString();
}

class PaintTest : public ::testing::TestWithParam<bool> {
 protected:
  PaintTest() : colours_(theme::Apply(GetParam() ? theme::DarkBase() : theme::LightBase())) {}

  // An image of the size on the window colour, painted by fn over its whole area.
  QImage Paint(int w, int h, const std::function<void(QPainter&, const QRectF&)>& fn) const {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(window());
    QPainter p(&image);
    fn(p, QRectF(0, 0, w, h));
    p.end();
    return image;
  }
  QColor At(const QImage& image, int x, int y) const { return QColor(image.pixel(x, y)); }

  QColor window() const { return theme::ToQColor(colours_.window); }
  QColor brand() const { return theme::ToQColor(theme::Brand); }
  // The empty track of the segment bar and the lanes.
  QColor track() const { return Over(window(), Faded(colours_.text, 0.07)); }

  theme::Tokens colours_;
};

model::Task SegmentTask(std::string status) {
  model::Task t;
  t.Status = std::move(status);
  t.SampledAt = kSample;
  t.Size = 1024 * kKiB;  // one pixel per KiB on a bar 1024 wide
  t.Segments = {Seg(0, 512 * kKiB, 100 * kKiB, 200 * kKiB, 1), Seg(512 * kKiB, 1024 * kKiB, 512 * kKiB, 512 * kKiB, 0)};
  return t;
}

TEST_P(PaintTest, SegmentDoneEdgeMovesWithTheSample) {
  const model::Task t = SegmentTask("downloading");
  struct Case {
    int after_ms;
    int edge;  // the done part's right end in pixels
  };
  for (const Case c : {Case{500, 150}, Case{1000, 200}, Case{2500, 200}}) {
    QImage image = Paint(1024, 22, [&](QPainter& p, const QRectF& box) {
      PaintSegmentBar(p, box, t, colours_, kSample + milliseconds(c.after_ms));
    });
    // Done before the shimmer, brightened at the working edge, the track right after it.
    EXPECT_TRUE(Near(At(image, c.edge - 30, 11), brand())) << c.after_ms;
    const QColor lit = At(image, c.edge - 1, 11);
    EXPECT_GT(lit.red(), brand().red() + 10) << c.after_ms << " " << lit.name().toStdString();
    EXPECT_TRUE(Near(At(image, c.edge + 2, 11), track())) << c.after_ms;
    // A segment nobody works on, at 55 %; the bar's corners stay clear.
    EXPECT_TRUE(Near(At(image, 700, 11), Over(track(), Faded(theme::Brand, 0.55)))) << c.after_ms;
    EXPECT_TRUE(Near(At(image, 0, 0), window())) << c.after_ms;
    EXPECT_TRUE(Near(At(image, 1023, 21), window())) << c.after_ms;
  }
}

TEST_P(PaintTest, PausedSegmentsAreMutedWithoutShimmer) {
  model::Task t = SegmentTask("paused");
  for (auto& s : t.Segments) s.Prev = s.Done;
  QImage image = Paint(1024, 22, [&](QPainter& p, const QRectF& box) {
    PaintSegmentBar(p, box, t, colours_, kSample + milliseconds(300));
  });
  const QColor muted = Over(track(), Faded(colours_.muted, 0.6));
  EXPECT_TRUE(Near(At(image, 100, 11), muted));
  EXPECT_TRUE(Near(At(image, 198, 11), muted));
  EXPECT_TRUE(Near(At(image, 700, 11), muted));
  EXPECT_TRUE(Near(At(image, 202, 11), track()));
}

TEST_P(PaintTest, AnOpenSizeLeavesTheEmptyTrack) {
  model::Task t = SegmentTask("downloading");
  t.Size = 0;
  QImage image = Paint(340, 22, [&](QPainter& p, const QRectF& box) { PaintSegmentBar(p, box, t, colours_, kSample); });
  for (int x : {8, 30, 170, 331}) EXPECT_TRUE(Near(At(image, x, 11), track())) << x;
  EXPECT_TRUE(Near(At(image, 0, 0), window()));
}

// Sixty samples: a flat half of the peak, then the peak as the newest. The box is 590 wide,
// so a step is 10 pixels; the flat part lies at y 36.2 and the peak at 8.3.
model::Task ChartTask(std::string status) {
  model::Task t;
  t.Status = std::move(status);
  t.SampledAt = kSample;
  t.History.assign(59, 512 * kKiB);
  t.History.push_back(1024 * kKiB);
  return t;
}

TEST_P(PaintTest, ChartLineAreaAndBaseLine) {
  const model::Task t = ChartTask("paused");
  QImage image = Paint(590, 64, [&](QPainter& p, const QRectF& box) {
    PaintSpeedChart(p, box, t, colours_, kSample + milliseconds(500));
  });
  EXPECT_TRUE(Near(At(image, 300, 36), brand(), 24));
  EXPECT_TRUE(Near(At(image, 300, 63), theme::ToQColor(colours_.border)));
  // Under the line the fill fades towards the bottom.
  EXPECT_TRUE(Near(At(image, 300, 50), Over(window(), Faded(theme::Brand, 0.32 * (1 - 50.5 / 64))), 4));
  EXPECT_TRUE(Near(At(image, 300, 20), window()));
  // Not live: the newest sample lies beyond the edge, cut off with its dot.
  EXPECT_TRUE(Near(At(image, 588, 8), window()));
}

TEST_P(PaintTest, LiveChartSlidesTheNewestOntoTheEdge) {
  const model::Task t = ChartTask("downloading");
  auto paint = [&](int after_ms) {
    return Paint(590, 64, [&](QPainter& p, const QRectF& box) {
      PaintSpeedChart(p, box, t, colours_, kSample + milliseconds(after_ms));
    });
  };
  // Half a second on the newest sample is half a step past the edge, a second on its dot
  // sits on the edge.
  EXPECT_TRUE(Near(At(paint(500), 588, 8), window()));
  EXPECT_TRUE(Near(At(paint(1000), 588, 8), brand()));
  EXPECT_TRUE(Near(At(paint(1000), 300, 63), theme::ToQColor(colours_.border)));
}

TEST_P(PaintTest, AChartOfZerosPaintsNothing) {
  model::Task t = ChartTask("downloading");
  t.History.assign(60, 0);
  const QImage blank = Paint(340, 64, [](QPainter&, const QRectF&) {});
  for (int after_ms : {0, 500, 1000}) {
    QImage image = Paint(340, 64, [&](QPainter& p, const QRectF& box) {
      PaintSpeedChart(p, box, t, colours_, kSample + milliseconds(after_ms));
    });
    EXPECT_EQ(image, blank) << after_ms;
  }
}

TEST_P(PaintTest, LaneFillByState) {
  model::Task t;
  t.SampledAt = kSample;
  t.Segments = {Seg(0, 1000, 500, 500, 1)};
  struct Case {
    const char* status;
    std::int64_t connection;
    QColor half;  // the colour at a quarter of the lane
  };
  const Case cases[] = {
      {"downloading", 1, brand()},
      {"paused", 1, Over(track(), Faded(colours_.muted, 0.6))},
      {"downloading", 2, track()},
  };
  for (const auto& c : cases) {
    t.Status = c.status;
    QImage image = Paint(200, 4, [&](QPainter& p, const QRectF& box) {
      PaintLane(p, box, t, c.connection, colours_, kSample + milliseconds(1000));
    });
    EXPECT_TRUE(Near(At(image, 50, 2), c.half)) << c.status << " " << c.connection;
    EXPECT_TRUE(Near(At(image, 150, 2), track())) << c.status << " " << c.connection;
  }
}

TEST_P(PaintTest, PieceCellsByState) {
  model::Task t;
  t.Status = "downloading";
  t.Pieces.cells.assign(37, model::kPieceMissing);
  t.Pieces.cells[0] = model::kPieceHave;
  t.Pieces.cells[2] = model::kPieceActive;
  const base::Time frame = kSample + milliseconds(321);
  const int height = static_cast<int>(std::ceil(GridHeight(37, kDrawerWidth)));
  QImage image = Paint(340, height, [&](QPainter& p, const QRectF& box) {
    PaintPieceGrid(p, QRectF(box.x(), box.y(), box.width(), GridHeight(37, kDrawerWidth)), t, colours_, frame);
  });
  const QColor missing = Over(window(), Faded(colours_.text, 0.08));
  EXPECT_TRUE(Near(At(image, 6, 6), brand()));
  EXPECT_TRUE(Near(At(image, 20, 6), missing));
  EXPECT_TRUE(Near(At(image, 34, 6), Over(window(), Faded(theme::Brand, CellPulse(2, Millis(frame))))));
  // The gap between cells, the last cell on the second row and the space after it.
  EXPECT_TRUE(Near(At(image, 13, 6), window()));
  EXPECT_TRUE(Near(At(image, 177, 20), missing));
  EXPECT_TRUE(Near(At(image, 300, 20), window()));
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, PaintTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Dark") : std::string("Light"); });

}  // namespace
}  // namespace wendloft::viz
