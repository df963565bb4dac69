// The capsule's host: when its window exists and shows, where it sits and how big it is, the
// pointer watch that opens and closes the card, and the position the user dragged it to. The
// rules run over displays, a clock and a window the caller hands in; capsule_window.h gives
// the real window.
//
//   Capsule capsule({.Model = &model, .Enabled = ..., .SavedAt = ..., .SaveAt = ...,
//                    .Displays = ..., .Make = ..., .Post = ..., .Clock = &base::RealClock()});
//   capsule.update();   // after every view-model refresh
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/mini/capsule.h"
#include "gui/viewmodel/viewmodel.h"
#include "prefs.h"

namespace wendloft::desktop {

// A rectangle in screen pixels; the right and bottom edges are outside it.
struct Box {
  int X = 0, Y = 0, W = 0, H = 0;
  int Right() const { return X + W; }
  int Bottom() const { return Y + H; }
  bool Contains(Point p) const { return p.X >= X && p.X < Right() && p.Y >= Y && p.Y < Bottom(); }
  bool operator==(const Box&) const = default;
};

// One display: all of it, and its work area (less the panels).
struct Display {
  Box Area;
  Box Work;
  bool Primary = false;
};

// The pointer is read this often while the capsule shows.
inline constexpr std::chrono::milliseconds kPointerTick{70};
// The card closes once the pointer has been off it this long...
inline constexpr std::chrono::milliseconds kCloseAfter{280};
// ... and the window shrinks to the pill this much later, when the card has eased shut.
inline constexpr std::chrono::milliseconds kShrinkAfter{420};
// A new position is saved this long after the last move.
inline constexpr std::chrono::milliseconds kSaveAfter{300};

// The capsule's window as the host drives it.
class CapsuleWindow {
 public:
  virtual ~CapsuleWindow() = default;
  // Shows it without taking the focus.
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void SetBounds(const Box& b) = 0;
  virtual Box Bounds() const = 0;
  // Draws the card again from the state and the tasks.
  virtual void Redraw() = 0;
  // Reads the pointer every kPointerTick and hands it to Capsule::pointer with this watch,
  // until the next Watch or Unwatch.
  virtual void Watch(std::uint64_t watch) = 0;
  virtual void Unwatch() = 0;
};

struct CapsuleOptions {
  viewmodel::Model* Model = nullptr;
  // The mini window is switched on; the saved anchor; saves one (on the clock's timer).
  std::function<bool()> Enabled{};
  std::function<std::optional<Point>()> SavedAt{};
  std::function<void(Point)> SaveAt{};
  std::function<std::vector<Display>()> Displays{};
  // The window over the state, hidden, of the given size; none where there can be none.
  std::function<std::unique_ptr<CapsuleWindow>(mini::CapsuleState& state, int width, int height)> Make{};
  // Runs a step later on the UI thread; any thread.
  viewmodel::PostFunc Post{};
  // Monotonic readings and the timers of the close, the shrink and the save; the timers may
  // fire on a thread of their own.
  base::Clock* Clock = nullptr;
  std::function<bool()> Quitting{};
};

class Capsule {
 public:
  explicit Capsule(CapsuleOptions options);
  // Stops the pending timers; steps already posted do nothing.
  ~Capsule();
  Capsule(const Capsule&) = delete;
  Capsule& operator=(const Capsule&) = delete;

  // Brings the capsule in line with the tasks and the switches.
  void update();
  // The mini window was switched on or off in the settings.
  void settingChanged();
  // The view's close button: hidden until switched on again or the next start.
  void dismiss();
  // The view's "more" row: every task gets a row while the card is open.
  void showAll();
  // The window moved, by the user or the system.
  void moved();
  // A tick of the pointer watch at a screen position.
  void pointer(Point at, std::uint64_t watch);
  // Displays came, went or changed: a forced placement, posted.
  void displaysChanged();

  const mini::CapsuleState& state() const { return st_; }
  bool shown() const { return shown_; }
  bool gone() const { return gone_; }
  Box placed() const { return placed_; }
  // The watch that ticks may carry; 0 before the first.
  std::uint64_t watching() const { return stop_; }

 private:
  void hide();
  void create(int n);
  // The point the window's bottom-right corner sits at.
  Point corner() const;
  void place(bool force);
  void watch();
  int contentHeight() const;
  // Runs fn on the UI thread later, unless the capsule is gone by then.
  void post(std::function<void(Capsule&)> fn);

  CapsuleOptions o_;
  // The window reads the state to its end.
  mini::CapsuleState st_;
  std::unique_ptr<CapsuleWindow> win_;
  bool shown_ = false;
  bool gone_ = false;
  bool noWindow_ = false;
  Box placed_{};
  int n_ = 0;
  std::uint64_t stop_ = 0;
  std::optional<std::chrono::steady_clock::time_point> left_{};
  // Where the user last put the window's corner: the anchor from the move on, before the
  // save lands too.
  std::optional<Point> dragged_{};
  base::Timer saving_{};
  base::Timer shrinking_{};
  std::string shows_;
  // Posted steps and timers hold this; it goes with the capsule.
  std::shared_ptr<Capsule*> alive_ = std::make_shared<Capsule*>(this);
};

}  // namespace wendloft::desktop
