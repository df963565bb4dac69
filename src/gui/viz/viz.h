// The transfer pictures of the task drawer, Qt-free: the speed chart, the segment bar with
// one lane per connection, and the piece grid. Everything is computed from a task and the
// frame time; nothing is kept between frames. The painting (paint.h) only walks what these
// functions give, and the texts around the boxes come from here too.
//
//   double e = viz::Eased(frame, task);               // 0 at the sample, 1 a second later
//   viz::Chart c = viz::ChartOf(task, box, e, live);  // the line's points, or none
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "model/task.h"

namespace wendloft::viz {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  double Right() const { return x + w; }
  double Bottom() const { return y + h; }
  bool operator==(const Rect&) const = default;
};

// The frame time in Unix milliseconds, with its fraction: the clock of every pulse.
double Millis(base::Time t);
// The frame time of Unix milliseconds.
base::Time FromMillis(double ms);

// How far the second after the task's latest sample has advanced at the frame time: 0 when
// the sample arrives, rising linearly to 1 a second later and staying there.
double Eased(base::Time frame, const model::Task& task);
// The task is downloading: its pictures move.
bool Live(const model::Task& task);

// --- the speed chart

inline constexpr double kChartHeight = 64;
// Sixty samples span the box.
inline constexpr int kChartSpan = 59;

// The largest sample; 0 without samples.
std::int64_t Peak(const model::Task& task);
// "Peak 18 MB/s".
std::string SpeedNote(const model::Task& task);

struct Chart {
  std::vector<Point> points;  // oldest first; empty: nothing is painted, not even the base line
  double step = 0;            // the horizontal distance between two samples
  bool halo = false;          // live: the newest sample pulses
};
// The chart in the box: each sample one step apart, the newest one step past the right edge
// as it arrives, sliding onto the edge over the second that follows while live.
Chart ChartOf(const model::Task& task, Rect box, double eased, bool live);
// The opacity of the newest sample's halo at the frame time: a pulse of about 1.13 s.
double HaloOpacity(double millis);
// The chart asks for every frame: live with a line to paint.
bool ChartAnimates(const model::Task& task);

// --- the segment bar

inline constexpr double kBarHeight = 22;
inline constexpr double kBarRadius = 6;

// "8 segments · 16 threads", or "8 segments merged" once completed.
std::string SegmentNote(const model::Task& task);
// The lanes under the bar: one per connection, none once completed.
int LaneCount(const model::Task& task);

// How a segment's done part is filled.
enum class Fill {
  kActive,  // a connection works on it: the brand colour
  kIdle,    // none does: the brand colour at 55 %
  kPaused,  // the task is paused: the muted colour at 60 %
};

struct Shimmer {
  Rect glow;         // 18 wide, ending at the working edge: clear to white
  Rect edge;         // 1.5 wide, ending at the working edge
  double intensity;  // 0.1 to 1: the glow's white reaches 0.7 of it, the edge 0.9
};

struct SegmentPaint {
  Rect done;
  Fill fill = Fill::kActive;
  std::optional<Shimmer> shimmer;  // live, with a connection, not yet full
  std::optional<Rect> divider;     // the segment does not start the file
};
// The segments over the bar in list order; none while the size is open.
std::vector<SegmentPaint> SegmentsOf(const model::Task& task, Rect box, double eased, double millis);

// --- a lane

inline constexpr double kLaneHeight = 4;
inline constexpr double kLaneRadius = 2;

// The last segment the connection works on; null when none does.
const model::Segment* LaneSegment(const model::Task& task, std::int64_t connection);
// Downloading, with a segment.
bool LaneLive(const model::Task& task, std::int64_t connection);
// "#03".
std::string LaneLabel(std::int64_t connection);
// "Idle", "Taking over", the segment's speed, or "12 MB to go".
std::string LaneStatus(const model::Task& task, std::int64_t connection);
// The done part from the box's left edge, held within it; none without a segment of some length.
std::optional<Rect> LaneFill(const model::Task& task, std::int64_t connection, Rect box, double eased);
// The lane asks for every frame: live, its segment of some length.
bool LaneAnimates(const model::Task& task, std::int64_t connection);

// --- the piece grid

inline constexpr int kCellsPerRow = 24;
inline constexpr double kCellGap = 2;
inline constexpr double kCellRadius = 2.5;
// The width the drawer lays the grid out for.
inline constexpr double kDrawerWidth = 340;

struct PieceCounts {
  std::int64_t have = 0, total = 0;
  bool operator==(const PieceCounts&) const = default;
};
// The torrent's piece counts; before the node reports them, the cells' own.
PieceCounts CountsOf(const model::Task& task);
// "2 / 4 · 42 peers".
std::string PieceNote(const model::Task& task);
// The side of a cell in a grid of the width.
double CellSize(double width);
// Rows of 24 cells.
std::int64_t Rows(std::size_t cells);
// The grid's height at the width; 0 without cells.
double GridHeight(std::size_t cells, double width);
// Cell i of a grid in the box, its side taken from the box's width.
Rect CellRect(std::size_t i, Rect box);
// The opacity of a downloading cell: between 0.25 and 0.75, its phase one radian past the cell before.
double CellPulse(std::size_t i, double millis);

}  // namespace wendloft::viz
