/*
 * Turns tasks, speed samples and a wall time into the texts and numbers that the card draws. The
 * functions keep no state and read no clock, so they can be called in any order; the texts depend
 * on the language set in i18n. progress() and summary() both ask timeLeft() only when speed and
 * size are above 0, and history() yields a series that Spark() can lay out.
 */
#include "gui/mini/card.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "gui/mini/capsule.h"
#include "i18n/i18n.h"

namespace wendloft::mini {
namespace {

// An unknown time and a negative one both become 0, which summary() takes as no time to show.
base::Duration timeLeft(const model::Task& t) {
  auto [d, known] = t.Remaining();
  return known ? std::max(d, std::chrono::nanoseconds(0)) : std::chrono::nanoseconds(0);
}

}  // namespace

std::string progress(const model::Task& task) {
  std::vector<std::string> parts;
  // percent() is empty for an unknown size; skipping it keeps the line from starting with a
  // separator.
  if (std::string pc = percent(task); !pc.empty()) parts.push_back(std::move(pc));
  if (task.Status == model::kStatusDownloading) {
    parts.push_back(i18n::Speed(task.Speed));
    if (task.Speed > 0 && task.Size > 0)
      parts.push_back(i18n::T("mini.capsule.left", {{"Time", i18n::Duration(timeLeft(task))}}));
  } else {
    parts.push_back(i18n::T("status." + std::string(task.Status)));
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " · ") + p;
  return out;
}

std::string summary(const std::vector<model::Task>& tasks) {
  std::string out = i18n::T("mini.capsule.title", {{"Count", static_cast<std::int64_t>(tasks.size())}});
  base::Duration longest{0};
  for (const model::Task& t : tasks) {
    if (t.Speed > 0 && t.Size > 0) longest = std::max(longest, timeLeft(t));
  }
  if (longest > base::Duration(0)) out += " · " + i18n::T("mini.capsule.left", {{"Time", i18n::Duration(longest)}});
  return out;
}

std::vector<std::int64_t> history(const std::vector<model::Task>& tasks) {
  std::size_t longest = 0;
  for (const model::Task& t : tasks) longest = std::max(longest, t.History.size());
  std::vector<std::int64_t> out(longest, 0);
  for (const model::Task& t : tasks) {
    // Newest samples aligned: the task's last sample adds to the result's last.
    const std::size_t shift = longest - t.History.size();
    for (std::size_t i = 0; i < t.History.size(); ++i) out[shift + i] += t.History[i];
  }
  return out;
}

double edge(const model::Task& task) { return task.Fraction(); }

Turn Rotate(std::int64_t unix_ms, int n, bool still) {
  Turn turn;
  if (n < 2) return turn;
  // Times before 1970 count from the slot that holds them.
  std::int64_t slot = unix_ms / kSlotMs;
  // Integer division rounds toward zero, so -1 ms would land in slot 0 instead of slot -1. A time
  // of -4000 divides evenly and needs no correction.
  if (unix_ms < 0 && unix_ms % kSlotMs != 0) --slot;
  // The remainder of a negative slot is negative, so n is added: slot -1 of 3 gives (-1 + 3) % 3 =
  // 2.
  turn.current = static_cast<int>(((slot % n) + n) % n);
  turn.nextMs = (slot + 1) * kSlotMs;
  const std::int64_t elapsed = unix_ms - slot * kSlotMs;
  if (elapsed < kSlideMs && !still) {
    const double t = static_cast<double>(elapsed) / static_cast<double>(kSlideMs);
    const double u = 1 - t;
    turn.p = 1 - u * u * u;
    turn.previous = (turn.current + n - 1) % n;
    turn.sliding = true;
  }
  return turn;
}

std::string Position(int current, int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d/%d", current + 1, n);
  return buf;
}

double DotBlend(double width) { return std::clamp((width - 5) / 7, 0.0, 1.0); }

std::vector<SparkPoint> Spark(const std::vector<std::int64_t>& samples, double x, double y, double w, double h) {
  std::int64_t peak = 0;
  for (std::int64_t s : samples) peak = std::max(peak, s);
  // Both conditions guard divisions below: a peak of 0 would make scale 0, and a single sample
  // would make the divisor of step 0.
  if (peak <= 0 || samples.size() < 2) return {};
  const double scale = 1.1 * static_cast<double>(peak);
  const double step = w / static_cast<double>(samples.size() - 1);
  std::vector<SparkPoint> out;
  out.reserve(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // y grows downward, so the sample's height is taken off the bottom edge, y + h.
    out.push_back({x + static_cast<double>(i) * step, y + h - static_cast<double>(samples[i]) / scale * h});
  }
  return out;
}

}  // namespace wendloft::mini
