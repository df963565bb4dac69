/*
 * Checks the chart, segment bar, lane and piece grid functions against numbers worked out by hand.
 * Tests that need a task start from a small downloading one and set only the fields they look at.
 * Time enters as an explicit frame time, eased value or millisecond count, so no clock is read and
 * results repeat. Most tests walk a table of cases and stream the case into the failure message.
 * The fixture picks the language first, because the expected texts are English.
 */
#include "gui/viz/viz.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "gui/viz/fixture_test.h"
#include "i18n/i18n.h"

namespace wendloft::viz {
namespace {

using std::chrono::milliseconds;

using namespace testdata;

class VizTest : public ::testing::Test {
 protected:
  // Runs before each test, so a language left behind by another test cannot change the expected
  // texts.
  void SetUp() override { i18n::SetLanguage("en"); }
};

// Fields not set here keep the defaults of model::Task, so a test must fill in the history, size
// or segments it relies on. With SampledAt at kSample, a frame time is simply kSample plus an
// offset.
model::Task Downloading() {
  model::Task t;
  t.Status = "downloading";
  t.SampledAt = kSample;
  return t;
}

TEST_F(VizTest, EasedRisesOverTheSecondAfterASample) {
  struct Case {
    int after_ms;
    double eased;
  };
  // A frame before the sample is held at 0 and one long after it at 1; between them the value is
  // the elapsed share, so 250 ms of 1000 give 0.25.
  const Case cases[] = {{-300, 0}, {0, 0}, {250, 0.25}, {500, 0.5}, {1000, 1}, {4000, 1}};
  const model::Task t = Downloading();
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Eased(kSample + milliseconds(c.after_ms), t), c.eased) << c.after_ms;
  }
  // The frame time survives its trip through QML's milliseconds.
  EXPECT_DOUBLE_EQ(Eased(FromMillis(Millis(kSample + milliseconds(500))), t), 0.5);
}

TEST_F(VizTest, ChartPointsSlideOneStepOverASecond) {
  // The width makes one step exactly 590 / 59 = 10, with the right edge at 600. The three still
  // points then lie at x = 590, 600 and 610.
  const Rect box{10, 20, 590, 64};
  const double step = 590.0 / 59;
  model::Task t = Downloading();
  t.History = {0, 50, 100};

  // Not live: the newest sample one step past the right edge, whatever the time.
  const Chart still = ChartOf(t, box, 0.5, false);
  ASSERT_EQ(still.points.size(), 3u);
  EXPECT_DOUBLE_EQ(still.step, step);
  EXPECT_FALSE(still.halo);
  EXPECT_DOUBLE_EQ(still.points[2].x, box.Right() + step);
  EXPECT_DOUBLE_EQ(still.points[1].x, box.Right());
  EXPECT_DOUBLE_EQ(still.points[0].x, box.Right() - step);
  // The peak reaches 1 / 1.15 of the height; a sample of 0 lies on the bottom.
  EXPECT_NEAR(still.points[2].y, box.Bottom() - box.h / 1.15, 1e-9);
  // Half the peak: 84 - 0.5 * 64 / 1.15 is about 56.2. The peak itself lies at about 28.3, which
  // leaves some 8 pixels free below the box's top at 20.
  EXPECT_NEAR(still.points[1].y, box.Bottom() - 0.5 * box.h / 1.15, 1e-9);
  EXPECT_DOUBLE_EQ(still.points[0].y, box.Bottom());

  // Live: half a second on, every point has moved half a step left; a second on, the newest
  // sits on the edge.
  const Chart arrived = ChartOf(t, box, 0, true);
  const Chart half = ChartOf(t, box, 0.5, true);
  const Chart full = ChartOf(t, box, 1, true);
  EXPECT_TRUE(half.halo);
  for (size_t i = 0; i < 3; ++i) {
    // A live chart at eased 0 coincides with the still one, so only the advance of the second
    // moves the line.
    EXPECT_DOUBLE_EQ(arrived.points[i].x, still.points[i].x) << i;
    EXPECT_NEAR(half.points[i].x, arrived.points[i].x - step / 2, 1e-9) << i;
    // The slide is horizontal only; a change in height here would make the line wobble between
    // samples.
    EXPECT_DOUBLE_EQ(half.points[i].y, arrived.points[i].y) << i;
  }
  EXPECT_NEAR(full.points[2].x, box.Right(), 1e-9);
}

TEST_F(VizTest, ChartPaintsNothingWithoutALine) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> history;
    std::string note;
    bool animates;
  };
  // A line needs at least two samples and a peak above 0. The note does not: a single sample of
  // 2048 still reads 2048 / 1024 = 2.0 KB/s.
  const Case cases[] = {
      {"no samples", {}, "Peak 0 B/s", false},
      {"one sample", {2048}, "Peak 2.0 KB/s", false},
      {"all zero", {0, 0, 0, 0}, "Peak 0 B/s", false},
      {"two samples", {0, 1536}, "Peak 1.5 KB/s", true},
  };
  for (const auto& c : cases) {
    model::Task t = Downloading();
    t.History = c.history;
    // The column "animates" serves twice: with live passed as true, points exist in just the cases
    // where the chart asks for frames. ChartOf learns of live from its argument, while
    // ChartAnimates reads the task's status, which is why pausing below stops it.
    EXPECT_EQ(ChartOf(t, {0, 0, 340, 64}, 0.5, true).points.empty(), !c.animates) << c.name;
    EXPECT_EQ(SpeedNote(t), c.note) << c.name;
    EXPECT_EQ(ChartAnimates(t), c.animates) << c.name;
    t.Status = "paused";
    EXPECT_FALSE(ChartAnimates(t)) << c.name;
  }
  // The halo pulses within a quarter of the brand colour.
  for (double ms : {0.0, 141.4, 282.7, 1e12}) {
    // With a pulse of about 1.13 s, 282.7 ms is a quarter of it and 141.4 ms an eighth; 1e12 has
    // the size of a real Unix time in milliseconds.
    EXPECT_GE(HaloOpacity(ms), 0) << ms;
    EXPECT_LE(HaloOpacity(ms), 0.25) << ms;
  }
}

TEST_F(VizTest, SegmentDoneWidthFollowsTheSample) {
  // One pixel per KiB.
  const Rect box{0, 0, 1024, kBarHeight};
  model::Task t = Downloading();
  t.Size = 1024 * kKiB;
  t.Segments = {Seg(0, 512 * kKiB, 100 * kKiB, 200 * kKiB, 1)};
  struct Case {
    int after_ms;
    double width;
  };
  // The done part grows from 100 KiB to 200 KiB over the second, so 500 ms give 100 + 0.5 * 100 =
  // 150 pixels. After the second it waits at 200 and does not run on.
  const Case cases[] = {{0, 100}, {500, 150}, {1000, 200}, {3000, 200}};
  for (const auto& c : cases) {
    const base::Time frame = kSample + milliseconds(c.after_ms);
    auto parts = SegmentsOf(t, box, Eased(frame, t), Millis(frame));
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_DOUBLE_EQ(parts[0].done.w, c.width) << c.after_ms;
    // Rect compares its doubles exactly, with no tolerance. That works here because these widths
    // have exact binary values.
    EXPECT_EQ(parts[0].done, (Rect{0, 0, c.width, kBarHeight})) << c.after_ms;
    // The shimmer ends at the working edge.
    ASSERT_TRUE(parts[0].shimmer) << c.after_ms;
    // At a width of 100 the glow covers 82 to 100 and the edge 98.5 to 100: both end where the
    // done part ends.
    EXPECT_EQ(parts[0].shimmer->glow, (Rect{c.width - 18, 0, 18, kBarHeight})) << c.after_ms;
    EXPECT_EQ(parts[0].shimmer->edge, (Rect{c.width - 1.5, 0, 1.5, kBarHeight})) << c.after_ms;
    EXPECT_FALSE(parts[0].divider) << c.after_ms;
  }
}

TEST_F(VizTest, SegmentFillsShimmerAndDividers) {
  const Rect box{20, 5, 400, kBarHeight};
  // Pixels per byte: 0.1. The segment that starts at 1000 is therefore painted from 20 + 100 =
  // 120.
  const double k = 400.0 / 4000;
  const std::vector<model::Segment> segments = {
      Seg(0, 1000, 500, 500, 2),       // working
      Seg(1000, 2000, 1000, 1000, 0),  // done, nobody on it
      Seg(2000, 3000, 1000, 1000, 3),  // full while its connection still holds it
      Seg(3000, 4000, -50, -50, 0),    // a count below zero
  };
  struct Case {
    const char* status;
    Fill fills[4];
    bool shimmer[4];
  };
  // Pausing overrides the colour of each segment. In the other statuses the colour depends on
  // whether a connection is set, even when queued or completed, while the shimmer also needs the
  // downloading status and a segment that is not full.
  const Case cases[] = {
      {"downloading",
       {Fill::kActive, Fill::kIdle, Fill::kActive, Fill::kIdle},
       {true, false, false, false}},
      {"paused", {Fill::kPaused, Fill::kPaused, Fill::kPaused, Fill::kPaused}, {false, false, false, false}},
      {"queued", {Fill::kActive, Fill::kIdle, Fill::kActive, Fill::kIdle}, {false, false, false, false}},
      {"completed", {Fill::kActive, Fill::kIdle, Fill::kActive, Fill::kIdle}, {false, false, false, false}},
  };
  for (const auto& c : cases) {
    model::Task t = Downloading();
    t.Status = c.status;
    t.Size = 4000;
    t.Segments = segments;
    auto parts = SegmentsOf(t, box, 1, 0);
    ASSERT_EQ(parts.size(), 4u) << c.status;
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(parts[i].fill, c.fills[i]) << c.status << " " << i;
      EXPECT_EQ(parts[i].shimmer.has_value(), c.shimmer[i]) << c.status << " " << i;
      const double x = box.x + static_cast<double>(segments[i].Start) * k;
      EXPECT_DOUBLE_EQ(parts[i].done.x, x) << c.status << " " << i;
      if (i == 0) {
        EXPECT_FALSE(parts[i].divider) << c.status;
      } else {
        ASSERT_TRUE(parts[i].divider) << c.status << " " << i;
        // The divider is centred on the segment's start: for a start at 120 it covers 119.25 to
        // 120.75.
        EXPECT_EQ(*parts[i].divider, (Rect{x - 0.75, box.y, 1.5, kBarHeight})) << c.status << " " << i;
      }
    }
    // A done count of -50 would come out as -5 pixels; the width is held at 0.
    EXPECT_DOUBLE_EQ(parts[3].done.w, 0) << c.status;
  }
  // The shimmer's brightness moves with the connection's phase, within 0.1 and 1.
  model::Task t = Downloading();
  t.Size = 4000;
  t.Segments = segments;
  for (double ms : {0.0, 345.6, 1e12 + 7}) {
    auto parts = SegmentsOf(t, box, 1, ms);
    ASSERT_TRUE(parts[0].shimmer);
    // The connection number shifts the phase, so lanes do not flash together. For connection 2 at
    // 0 ms this is 0.55 + 0.45 * sin(2), about 0.96; 345.6 ms is a quarter of the full period.
    EXPECT_NEAR(parts[0].shimmer->intensity, 0.55 + 0.45 * std::sin(2 + ms / 220), 1e-12);
    // The slack allows for rounding, since 0.55 - 0.45 need not be exactly 0.1 in doubles.
    EXPECT_GE(parts[0].shimmer->intensity, 0.1 - 1e-12);
  }
}

TEST_F(VizTest, AnOpenSizePaintsOnlyTheTrack) {
  for (std::int64_t size : {0, -1}) {
    model::Task t = Downloading();
    t.Size = size;
    // The segment itself is a valid one, so the empty result can come only from the size. Without
    // a positive size there is no scale from bytes to pixels.
    t.Segments = {Seg(0, 100, 0, 50, 1)};
    EXPECT_TRUE(SegmentsOf(t, {0, 0, 340, kBarHeight}, 1, 0).empty()) << size;
  }
}

TEST_F(VizTest, SegmentNoteAndLanes) {
  model::Task t = Downloading();
  t.Segments.resize(8);
  t.Threads = 16;
  EXPECT_EQ(SegmentNote(t), "8 segments · 16 threads");
  // Lanes follow the thread count, not the eight segments.
  EXPECT_EQ(LaneCount(t), 16);
  t.Status = "paused";
  EXPECT_EQ(LaneCount(t), 16);
  t.Status = "completed";
  EXPECT_EQ(SegmentNote(t), "8 segments merged");
  EXPECT_EQ(LaneCount(t), 0);
  t.Segments.resize(1);
  EXPECT_EQ(SegmentNote(t), "1 segment merged");
  t.Status = "queued";
  // The status is queued here, so the 0 comes from holding a negative count and not from the
  // completed case.
  t.Threads = -2;
  EXPECT_EQ(LaneCount(t), 0);
}

TEST_F(VizTest, LaneLabelsAndStates) {
  struct Label {
    std::int64_t connection;
    const char* text;
  };
  // Labels are padded to two digits, and a longer number such as 120 is kept whole.
  for (const auto& l : {Label{3, "#03"}, Label{1, "#01"}, Label{16, "#16"}, Label{120, "#120"}}) {
    EXPECT_EQ(LaneLabel(l.connection), l.text);
  }

  model::Task t = Downloading();
  t.Segments = {
      Seg(0, 4 * kKiB, kKiB, 2 * kKiB, 1, 3 * 1024 * kKiB),  // replaced by the later segment of 1
      Seg(4 * kKiB, 8 * kKiB, 0, 0, 2),                     // just handed over
      Seg(8 * kKiB, 16 * kKiB, kKiB, 2 * kKiB, 1, 1536),
      Seg(16 * kKiB, 16 * kKiB, 0, 0, 4, 100),  // of no length
  };
  struct Case {
    const char* status;
    std::int64_t connection;
    const char* text;
    bool live;
    bool animates;
  };
  // Connection 1 has two segments and the later one counts: 1536 / 1024 = 1.5 KB/s while live, and
  // 8 - 2 = 6 KiB left when paused. Connection 2 has no speed yet, so it is "Taking over".
  // Connection 4 is live, but its segment has no length, so there is nothing to animate.
  const Case cases[] = {
      {"downloading", 1, "1.5 KB/s", true, true},
      {"downloading", 2, "Taking over", true, true},
      {"downloading", 3, "Idle", false, false},
      {"downloading", 4, "100 B/s", true, false},
      {"paused", 1, "6.0 KB to go", false, false},
      {"paused", 2, "4.0 KB to go", false, false},
      {"paused", 3, "Idle", false, false},
      {"queued", 2, "4.0 KB to go", false, false},
  };
  for (const auto& c : cases) {
    t.Status = c.status;
    EXPECT_EQ(LaneStatus(t, c.connection), c.text) << c.status << " " << c.connection;
    EXPECT_EQ(LaneLive(t, c.connection), c.live) << c.status << " " << c.connection;
    EXPECT_EQ(LaneAnimates(t, c.connection), c.animates) << c.status << " " << c.connection;
  }
  ASSERT_NE(LaneSegment(t, 1), nullptr);
  // A search that stopped at the first match would give the segment that starts at 0.
  EXPECT_EQ(LaneSegment(t, 1)->Start, 8 * kKiB);
  EXPECT_EQ(LaneSegment(t, 0), nullptr);
}

TEST_F(VizTest, LaneFillIsTheSegmentsShare) {
  const Rect box{36, 0, 200, kLaneHeight};
  model::Task t = Downloading();
  t.Segments = {Seg(0, 1000, 200, 600, 1), Seg(1000, 1000, 0, 0, 2), Seg(1000, 2000, 900, 1400, 3)};
  struct Case {
    std::int64_t connection;
    double eased;
    std::optional<double> width;
  };
  // The width is the done share of the segment's own range: 200 / 1000 of 200 pixels is 40, and
  // halfway to 600 it is 400 / 1000, or 80. For connection 3, 1400 of 1000 would be 280 pixels, so
  // it is cut to 200.
  const Case cases[] = {
      {1, 0, 40}, {1, 0.5, 80}, {1, 1, 120},
      {2, 1, std::nullopt},  // of no length
      {4, 1, std::nullopt},  // no segment
      {3, 1, 200},           // more than the range: held at the track's end
  };
  for (const auto& c : cases) {
    auto fill = LaneFill(t, c.connection, box, c.eased);
    ASSERT_EQ(fill.has_value(), c.width.has_value()) << c.connection << " " << c.eased;
    if (fill) {
      EXPECT_EQ(*fill, (Rect{36, 0, *c.width, kLaneHeight})) << c.connection << " " << c.eased;
    }
  }
}

TEST_F(VizTest, PieceGridRowsAndCells) {
  // 24 cells have 23 gaps between them: (340 - 23 * 2) / 24 = 12.25.
  EXPECT_DOUBLE_EQ(CellSize(kDrawerWidth), 12.25);
  struct Case {
    std::size_t cells;
    std::int64_t rows;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {24, 1}, {25, 2}, {37, 2}, {192, 8}, {400, 17}};
  for (const auto& c : cases) {
    EXPECT_EQ(Rows(c.cells), c.rows) << c.cells;
    // Each row takes 12.25 + 2 = 14.25, and the last has no gap below it: 25 cells need 2 * 14.25
    // - 2 = 26.5.
    const double height = c.cells == 0 ? 0 : static_cast<double>(c.rows) * 14.25 - 2;
    EXPECT_DOUBLE_EQ(GridHeight(c.cells, kDrawerWidth), height) << c.cells;
  }
  // Cell 37 of the drawer's grid: the second row, the fourteenth column.
  const Rect box{20, 100, kDrawerWidth, GridHeight(37, kDrawerWidth)};
  EXPECT_EQ(CellRect(0, box), (Rect{20, 100, 12.25, 12.25}));
  // Index 36 is row 36 / 24 = 1 and column 36 % 24 = 12, both counted from 0.
  EXPECT_EQ(CellRect(36, box), (Rect{20 + 12 * 14.25, 100 + 14.25, 12.25, 12.25}));
  EXPECT_DOUBLE_EQ(CellRect(36, box).Bottom(), box.Bottom());
  // The size comes from the painted width.
  EXPECT_DOUBLE_EQ(CellRect(1, {0, 0, 478, 20}).w, 18);
  // Here the side is (478 - 46) / 24 = 18, and the gap of 2 puts the second cell at 20.
  EXPECT_DOUBLE_EQ(CellRect(1, {0, 0, 478, 20}).x, 20);
}

TEST_F(VizTest, PieceCountsAndNote) {
  struct Case {
    const char* name;
    std::vector<model::Piece> cells;
    std::int64_t have, total, connections;
    PieceCounts counts;
    const char* note;
  };
  const Case cases[] = {
      {"counted from the cells", {2, 2, 1, 0}, 0, 0, 42, {2, 4}, "2 / 4 · 42 peers"},
      {"the node's counts", {2, 2, 1, 0}, 1500, 3000, 1, {1500, 3000}, "1500 / 3000 · 1 peer"},
      {"nothing yet", {}, 0, 0, 0, {0, 0}, "0 / 0 · 0 peers"},
      {"have without a total", {2, 0}, 3, 0, 2, {4, 2}, "4 / 2 · 2 peers"},
  };
  for (const auto& c : cases) {
    model::Task t = Downloading();
    t.Pieces.cells = c.cells;
    t.PiecesHave = c.have;
    t.PiecesTotal = c.total;
    t.Connections = c.connections;
    EXPECT_EQ(CountsOf(t), c.counts) << c.name;
    EXPECT_EQ(PieceNote(t), c.note) << c.name;
  }
}

TEST_F(VizTest, DownloadingCellsPulseAsAWave) {
  // The last time is as large as a real one. At 200 ms a radian its phase is near 9e9, where
  // doubles lie about 2e-6 apart, so the comparison below needs a wider tolerance than the other
  // tests.
  for (double ms : {0.0, 120.0, 1'772'442'000'123.0}) {
    for (std::size_t i : {0u, 1u, 57u, 399u}) {
      const double v = CellPulse(i, ms);
      EXPECT_GE(v, 0.25) << i;
      EXPECT_LE(v, 0.75) << i;
      // One cell on is 200 ms on: a radian of the pulse.
      EXPECT_NEAR(CellPulse(i + 1, ms), CellPulse(i, ms + 200), 1e-5) << i << " " << ms;
    }
  }
}

}  // namespace
}  // namespace wendloft::viz
