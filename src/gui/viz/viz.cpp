/*
 * Computes what the transfer pictures show, without a painter: geometry, fills, pulses and texts
 * from a task, a box and a time. Eased() turns the frame time into the progress since the last
 * sample, from 0 to 1, and the chart, the segments and the lanes use it to glide between two
 * samples. The pulses take the absolute time in milliseconds instead, so a new sample does not
 * restart them. Nothing is kept between calls.
 */
#include "gui/viz/viz.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

#include "base/format.h"
#include "i18n/i18n.h"

namespace wendloft::viz {

// floor, unlike a plain cast, also keeps the remainder at 0 or above for times before 1970. The
// sum is still a double, which for present-day times has steps of about 0.24 microseconds.
double Millis(base::Time t) {
  const auto since = t.time_since_epoch();
  const auto whole = std::chrono::floor<std::chrono::milliseconds>(since);
  return static_cast<double>(whole.count()) + std::chrono::duration<double, std::milli>(since - whole).count();
}

base::Time FromMillis(double ms) {
  // Whole milliseconds apart from the fraction: nanoseconds since 1970 do not fit a double's
  // precision.
  const double whole = std::floor(ms);
  // For 1234.5 this is 500000 ns, added to 1234 whole milliseconds.
  const auto fraction = std::chrono::nanoseconds(std::llround((ms - whole) * 1e6));
  return base::Time(std::chrono::duration_cast<base::Time::duration>(
      std::chrono::milliseconds(static_cast<std::int64_t>(whole)) + fraction));
}

double Eased(base::Time frame, const model::Task& task) {
  // A frame 500 ms after the sample gives 0.5. A frame before the sample gives 0, and from one
  // second on the value stays 1, so a late sample lets the picture rest instead of running ahead.
  const double seconds = std::chrono::duration<double>(frame - task.SampledAt).count();
  return std::clamp(seconds, 0.0, 1.0);
}

bool Live(const model::Task& task) { return task.Status == model::kStatusDownloading; }

// --- the speed chart

std::int64_t Peak(const model::Task& task) {
  // On an empty range max_element returns the end, which must not be dereferenced.
  if (task.History.empty()) return 0;
  return *std::ranges::max_element(task.History);
}

std::string SpeedNote(const model::Task& task) {
  return i18n::T("detail.speed.peak", {{"Speed", i18n::Speed(Peak(task))}});
}

Chart ChartOf(const model::Task& task, Rect box, double eased, bool live) {
  Chart chart;
  // The extra 15 % keeps the peak below the top: in a box 64 high it lies at 64 - 64 / 1.15, about
  // 8.3.
  const double top = static_cast<double>(Peak(task)) * 1.15;
  const auto n = static_cast<double>(task.History.size());
  if (top <= 0 || task.History.size() < 2) return chart;
  chart.step = box.w / kChartSpan;
  chart.halo = live;
  const double shift = live ? eased * chart.step : 0;
  chart.points.reserve(task.History.size());
  for (std::size_t i = 0; i < task.History.size(); ++i) {
    // With i = n - 1 the newest sample starts one step beyond the right edge and the one before it
    // on the edge. A live chart slides left by up to one step, so at eased 1 the newest reaches
    // the edge, just where the next sample's chart starts it. The sum is done in doubles because n
    // - 2 - i is -1 here and would wrap around unsigned.
    const double x = box.Right() - (n - 2 - static_cast<double>(i)) * chart.step - shift;
    const double y = box.Bottom() - static_cast<double>(task.History[i]) / top * box.h;
    chart.points.push_back({x, y});
  }
  return chart;
}

// Swings between 0 and 0.25, once in about 1.13 seconds.
double HaloOpacity(double millis) { return 0.25 * (0.5 + 0.5 * std::sin(millis / 180)); }

// The same conditions under which ChartOf() returns points, so an empty chart asks for no frames.
bool ChartAnimates(const model::Task& task) { return Live(task) && Peak(task) > 0 && task.History.size() >= 2; }

// --- the segment bar

std::string SegmentNote(const model::Task& task) {
  const auto segments = static_cast<std::int64_t>(task.Segments.size());
  if (task.Status == model::kStatusCompleted) return i18n::T("detail.segments.merged", {{"Count", segments}});
  return i18n::T("detail.segments.note", {{"Segments", segments}, {"Threads", task.Threads}});
}

int LaneCount(const model::Task& task) {
  if (task.Status == model::kStatusCompleted) return 0;
  // Clamped before the cast, so a negative count gives no lanes and a huge one cannot overflow the
  // int.
  return static_cast<int>(std::clamp<std::int64_t>(task.Threads, 0, INT_MAX));
}

std::vector<SegmentPaint> SegmentsOf(const model::Task& task, Rect box, double eased, double millis) {
  std::vector<SegmentPaint> out;
  // An unknown size gives no scale to place segments on, and k would divide by zero.
  if (task.Size <= 0) return out;
  const double k = box.w / static_cast<double>(task.Size);
  const bool live = Live(task);
  const bool paused = task.Status == model::kStatusPaused;
  out.reserve(task.Segments.size());
  for (const model::Segment& s : task.Segments) {
    SegmentPaint p;
    const double x = box.x + static_cast<double>(s.Start) * k;
    // Glides from the previous count to the current one, both relative to the segment's start.
    // With 100 KiB before, 200 KiB now and eased 0.5 it is 150 KiB, or 150 pixels at one pixel per
    // KiB.
    const double done = static_cast<double>(s.Prev) + static_cast<double>(s.Done - s.Prev) * eased;
    // A count below zero draws nothing rather than a part reaching backwards.
    const double w = std::max(0.0, done * k);
    p.done = {x, box.y, w, box.h};
    // Paused comes first, so it mutes segments that still have a thread.
    p.fill = paused ? Fill::kPaused : (s.Thread > 0 ? Fill::kActive : Fill::kIdle);
    // Shimmers only while something is left to do: once the done part fills the segment there is
    // no working edge.
    if (live && s.Thread > 0 && static_cast<double>(s.End - s.Start) * k > w) {
      const double edge = x + w;
      // Runs between 0.1 and 1. The thread number shifts the phase, so different connections do
      // not pulse in step.
      const double intensity = 0.55 + 0.45 * std::sin(static_cast<double>(s.Thread) + millis / 220);
      p.shimmer = Shimmer{.glow = {edge - 18, box.y, 18, box.h}, .edge = {edge - 1.5, box.y, 1.5, box.h},
                          .intensity = intensity};
    }
    // Centred on the boundary, 0.75 to either side; a segment starting at 0 has no neighbour
    // before it.
    if (s.Start > 0) p.divider = Rect{x - 0.75, box.y, 1.5, box.h};
    out.push_back(p);
  }
  return out;
}

// --- a lane

const model::Segment* LaneSegment(const model::Task& task, std::int64_t connection) {
  // Searched from the back, so the last entry wins when a connection appears in several segments.
  // The pointer leads into the task and is valid only as long as its segments are unchanged.
  for (auto it = task.Segments.rbegin(); it != task.Segments.rend(); ++it) {
    if (it->Thread == connection) return &*it;
  }
  return nullptr;
}

bool LaneLive(const model::Task& task, std::int64_t connection) {
  return Live(task) && LaneSegment(task, connection) != nullptr;
}

std::string LaneLabel(std::int64_t connection) { return base::Sprintf("#%02d", connection); }

std::string LaneStatus(const model::Task& task, std::int64_t connection) {
  const model::Segment* s = LaneSegment(task, connection);
  if (s == nullptr) return i18n::T("detail.lane.idle");
  if (Live(task)) {
    // Nothing done and no speed yet counts as taking over, rather than as a speed of zero.
    if (s->Done == 0 && s->Speed == 0) return i18n::T("detail.lane.takeover");
    return i18n::Speed(s->Speed);
  }
  return i18n::T("detail.lane.left", {{"Size", i18n::Bytes(std::max<std::int64_t>(0, s->Remaining()))}});
}

std::optional<Rect> LaneFill(const model::Task& task, std::int64_t connection, Rect box, double eased) {
  const model::Segment* s = LaneSegment(task, connection);
  // Also keeps the division below away from a zero length.
  if (s == nullptr || s->Len() <= 0) return std::nullopt;
  const double done = static_cast<double>(s->Prev) + eased * static_cast<double>(s->Done - s->Prev);
  // Measured against the segment's own length, not the task's size: 500 of 1000 done fills 100
  // pixels of a lane 200 wide.
  const double w = std::clamp(done * box.w / static_cast<double>(s->Len()), 0.0, box.w);
  return Rect{box.x, box.y, w, box.h};
}

bool LaneAnimates(const model::Task& task, std::int64_t connection) {
  const model::Segment* s = LaneSegment(task, connection);
  // Asks for frames only where LaneFill() has a rectangle to move.
  return Live(task) && s != nullptr && s->Len() > 0;
}

// --- the piece grid

PieceCounts CountsOf(const model::Task& task) {
  // A total of 0 falls back to the cells: those marked as had are added to PiecesHave, and the
  // number of cells becomes the total.
  if (task.PiecesTotal != 0) return {task.PiecesHave, task.PiecesTotal};
  const auto had = std::ranges::count(task.Pieces.cells, model::kPieceHave);
  return {task.PiecesHave + had, static_cast<std::int64_t>(task.Pieces.size())};
}

std::string PieceNote(const model::Task& task) {
  const PieceCounts c = CountsOf(task);
  return i18n::T("detail.pieces.note", {{"Have", c.have}, {"Total", c.total}, {"Count", task.Connections}});
}

double CellSize(double width) { return (width - (kCellsPerRow - 1) * kCellGap) / kCellsPerRow; }

std::int64_t Rows(std::size_t cells) {
  // Rounds up: 37 cells at 24 to a row give 60 / 24 = 2 rows, and 24 cells give 47 / 24 = 1.
  return static_cast<std::int64_t>((cells + kCellsPerRow - 1) / kCellsPerRow);
}

double GridHeight(std::size_t cells, double width) {
  // The formula below takes off the gap after the last row, so without this an empty grid would
  // get a negative height.
  if (cells == 0) return 0;
  return static_cast<double>(Rows(cells)) * (CellSize(width) + kCellGap) - kCellGap;
}

Rect CellRect(std::size_t i, Rect box) {
  const double cell = CellSize(box.w);
  // At 24 to a row, cell 36 lands in column 12 of row 1, both counted from 0.
  const auto column = static_cast<double>(i % kCellsPerRow);
  const auto row = static_cast<double>(i / kCellsPerRow);
  return {box.x + column * (cell + kCellGap), box.y + row * (cell + kCellGap), cell, cell};
}

double CellPulse(std::size_t i, double millis) {
  // Stays between 0.25 and 0.75, so an active cell never vanishes. The index shifts the phase, so
  // neighbours pulse one after another.
  return 0.25 + 0.5 * (0.5 + 0.5 * std::sin(static_cast<double>(i) + millis / 200));
}

}  // namespace wendloft::viz
