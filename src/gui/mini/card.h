// What the capsule's card shows, without Qt: the pill's second line, the open header's
// summary, the combined speed history, the pill's rotation at a wall time, the rotation dots'
// colour blend and the sparkline's geometry. The card's QML and drawSpeeds only walk these.
//
//   mini::Turn turn = mini::Rotate(unixMs, tasks.size(), still);
//   tasks[turn.current] ... next frame at turn.nextMs
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/task.h"

namespace wendloft::mini {

// The pill shows each task this long.
inline constexpr std::int64_t kSlotMs = 4000;
// The old line slides out and the new one in over this much of each slot.
inline constexpr std::int64_t kSlideMs = 300;
// How far a sliding line travels.
inline constexpr double kSlideRise = 22;

// The pill's second line: percent, then the speed and time left, or the status's name.
std::string progress(const model::Task& task);
// The open header's line: "3 downloading", and the longest time left among the tasks.
std::string summary(const std::vector<model::Task>& tasks);
// The tasks' speed samples added up with their newest samples aligned, oldest first.
std::vector<std::int64_t> history(const std::vector<model::Task>& tasks);
// The share a task's progress edge covers, 0 to 1.
double edge(const model::Task& task);

// The pill at a wall time.
struct Turn {
  int current = 0;      // the task shown
  int previous = -1;    // the task sliding out; -1 when none
  double p = 1;         // how far the slide has come, 0 to 1 (eased)
  std::int64_t nextMs = 0;  // the start of the next slot; 0 when the pill does not turn
  bool sliding = false;     // frames are wanted until the slide ends
};
Turn Rotate(std::int64_t unix_ms, int n, bool still);

// The rotation indicator: dots below this many tasks, "3/9" from it on.
inline constexpr int kDotsBelow = 7;
// "3/9": the current position counted from 1, and the count.
std::string Position(int current, int n);
// How far a dot of the width has turned from its plain colour to the accent, 0 to 1.
double DotBlend(double width);

// The sparkline's points in the box, oldest first; none (nothing is painted) for fewer than
// two samples or none above 0. The highest sample reaches 1/1.1 of the height.
struct SparkPoint {
  double x = 0, y = 0;
  bool operator==(const SparkPoint&) const = default;
};
std::vector<SparkPoint> Spark(const std::vector<std::int64_t>& samples, double x, double y, double w, double h);

}  // namespace wendloft::mini
