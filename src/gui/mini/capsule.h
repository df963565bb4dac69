// The capsule of the mini window without Qt: which tasks it shows, the key from which its
// host decides to redraw, the state that host and view share, the heights of the closed and
// open card with the window's size, and the figures shown per task.
//
//   std::vector<model::Task> tasks = mini::CapsuleTasks(model);
//   mini::CapsuleState st;
//   st.Open = true;
//   auto [w, h] = st.Size(tasks.size());   // 348 x (openHeight + 24)
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gui/viewmodel/viewmodel.h"
#include "model/task.h"

namespace wendloft::mini {

// The card keeps this margin inside its window on every side.
inline constexpr int kMargin = 12;
inline constexpr int kCardWidth = 324;
inline constexpr int kWindowWidth = kCardWidth + 2 * kMargin;
// The closed card (the pill).
inline constexpr int kPillHeight = 56;
// The open card: the header, the divider and the list's inset above and below.
inline constexpr int kHeaderHeight = 60;
inline constexpr int kOpenChrome = kHeaderHeight + 1 + 6 + 6;
inline constexpr int kRowHeight = 56;
inline constexpr int kMoreHeight = 30;
// Rows the open card lists unless it shows all.
inline constexpr int kMostRows = 5;

// One visible region of the mini window, in window coordinates.
struct Shape {
  float X = 0, Y = 0, W = 0, H = 0;
  float Radius = 0;
  float Shows = 0;  // the card's current height, as H
  bool operator==(const Shape&) const = default;
};

// What hosts of mini views hand them; the capsule itself calls none of these.
struct Actions {
  std::function<void(const std::string& id)> Show{};
  std::function<void()> Add{};
  std::function<void()> Settings{};
  std::function<void()> Quit{};
};

// Owned by the host for the life of the mini window; the view reads it on every frame.
class CapsuleState {
 public:
  bool Open = false;  // the task list rather than the pill; the host's
  bool All = false;   // every task gets a row; cleared by the host when the card closes
  int Fit = 0;        // rows that fit on the screen; 0 or less: no limit
  bool Still = false; // the view's own animations are off
  std::function<void()> Dismiss{};
  std::function<void()> More{};
  std::function<void(float height, const std::vector<Shape>& shapes)> Shape{};

  // Rows the open card lists for n tasks: at most five unless All, at most Fit, at least 1.
  int rows(int n) const;
  // The "more" row shows.
  bool more(int n) const;
  // The open card's height for n tasks.
  int openHeight(int n) const;
  // The card's current height: open with tasks, else the pill's.
  int Height(int n) const;
  // The window's size.
  std::pair<int, int> Size(int n) const;
  // Hands the shapes to Shape when they or the height differ from what it was last given.
  void shape(float height, const std::vector<mini::Shape>& list);

 private:
  std::vector<mini::Shape> shapes{};
  float shapedAt = 0;
};

// The tasks the capsule shows: the active list's downloading and post-processing tasks, in
// its order (newest group first).
std::vector<model::Task> CapsuleTasks(viewmodel::Model& m);
// The change key of what the capsule shows for the tasks: ID, name, status, percent and how,
// each followed by a zero byte; empty for none.
std::string CapsuleShows(const std::vector<model::Task>& tasks);

// "45%": the share done, truncated; empty when the size is not known.
std::string percent(const model::Task& task);
// The error's sentence for a failed task, the speed and time left while downloading, else
// the status's name.
std::string how(const model::Task& task);

}  // namespace wendloft::mini
