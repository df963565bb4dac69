/*
 * Works out what the capsule lists and how large it is, from the tasks and the flags in
 * CapsuleState. The sizes build on each other: rows decides more, both decide openHeight, and
 * Height and Size follow from that. CapsuleShows joins the texts of percent and how into one key,
 * so a change in either also changes the key.
 */
#include "gui/mini/capsule.h"

#include <algorithm>
#include <chrono>

#include "gui/present/present.h"
#include "i18n/i18n.h"

namespace wendloft::mini {
namespace {

// The whole percent of part in whole, part kept within 0 and whole; whole above 0. Integer
// arithmetic: 29 of 100 is 29, where 0.29 * 100 in floating point truncates to 28.
std::int64_t wholePercent(std::int64_t part, std::int64_t whole) {
  const std::int64_t p = std::clamp<std::int64_t>(part, 0, whole);
  // The product is taken in 128 bits, since a byte count above about 9.2e16 times 100 would
  // overflow 64 bits.
  return static_cast<std::int64_t>(static_cast<__int128>(p) * 100 / whole);
}

// The time left at the task's speed, never below 0.
base::Duration left(const model::Task& t) {
  auto [d, known] = t.Remaining();
  return known ? std::max(d, std::chrono::nanoseconds(0)) : std::chrono::nanoseconds(0);
}

}  // namespace

// For 9 tasks: 5 rows without a limit, 4 with Fit 4, and 7 with All and Fit 7. No tasks still give
// 1.
int CapsuleState::rows(int n) const {
  const int m = All ? n : std::min(n, kMostRows);
  const int r = Fit > 0 && Fit < m ? Fit : m;
  return std::max(r, 1);
}

// With All set there is no such row, even where Fit keeps some tasks out of the list.
bool CapsuleState::more(int n) const { return !All && rows(n) < n; }

// Nine tasks without All or a limit give 56 * 5 + 73 + 30 = 383, and a window 407 high.
int CapsuleState::openHeight(int n) const {
  return kRowHeight * rows(n) + kOpenChrome + (more(n) ? kMoreHeight : 0);
}

int CapsuleState::Height(int n) const { return Open && n > 0 ? openHeight(n) : kPillHeight; }

std::pair<int, int> CapsuleState::Size(int n) const { return {kWindowWidth, Height(n) + 2 * kMargin}; }

void CapsuleState::shape(float height, const std::vector<mini::Shape>& list) {
  // Returns before anything is recorded, so a Shape set later still gets the current shapes.
  if (!Shape) return;
  if (height == shapedAt && list == shapes) return;
  shapes = list;
  shapedAt = height;
  Shape(height, list);
}

std::vector<model::Task> CapsuleTasks(viewmodel::Model& m) {
  std::vector<model::Task> out;
  for (const model::Task& t : m.Shown(viewmodel::kFilterActive, "")) {
    if (t.Status == model::kStatusDownloading || t.Status == model::kStatusPostProcessing) out.push_back(t);
  }
  return out;
}

std::string CapsuleShows(const std::vector<model::Task>& tasks) {
  std::string out;
  for (const model::Task& t : tasks) {
    for (const std::string& part : {t.ID, t.Name, std::string(t.Status), percent(t), how(t)}) {
      out += part;
      // The zero byte keeps neighbouring parts apart; without it "ab" and "c" would give the same
      // key as "a" and "bc".
      out.push_back('\0');
    }
  }
  return out;
}

std::string percent(const model::Task& task) {
  if (task.Size <= 0) return {};
  std::int64_t pc = wholePercent(task.Downloaded, task.Size);
  // Post-processing counts its own progress in place of the download's, and as 100 when it has no
  // total. Without Post the download's share stays.
  if (task.Status == model::kStatusPostProcessing && task.Post) {
    pc = task.Post->Total > 0 ? wholePercent(task.Post->Done, task.Post->Total) : 100;
  }
  return std::to_string(pc) + "%";
}

std::string how(const model::Task& task) {
  if (task.Status == model::kStatusFailed && task.Err) return present::Error(task.Err);
  if (task.Status == model::kStatusDownloading) {
    std::string out = i18n::Speed(task.Speed);
    if (task.Speed > 0 && task.Size > 0) out += " · " + i18n::Duration(left(task));
    return out;
  }
  return i18n::T("status." + std::string(task.Status));
}

}  // namespace wendloft::mini
