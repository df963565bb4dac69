/*
 * Decides when the capsule's window is made, shown, placed and hidden. update() compares the tasks
 * and the switches with what is on screen and runs create, place and watch as needed; pointer
 * ticks enter at pointer() and window moves at moved(). The methods share the card's state, the
 * last box set and a watch number that tells a current tick from a stale one. Timer callbacks
 * touch no member directly: the shrink comes back through Post and the save works on copies.
 */
#include "capsule.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "logx/log.h"

namespace wendloft::desktop {
namespace {

// The rows of the open card that fit in a work area: its height less the card's chrome, the
// margins and a little air, in whole rows.
constexpr int kFitChrome = 127;

// How far a point lies outside a box (0 inside), squared.
long long Distance(const Box& b, Point p) {
  // The right and bottom edges lie outside the box, hence the + 1: with X 0 and W 1280, a point at
  // 1279 gives 0 and one at 1280 gives 1.
  const long long dx = p.X < b.X ? b.X - p.X : (p.X >= b.Right() ? p.X - b.Right() + 1 : 0);
  const long long dy = p.Y < b.Y ? b.Y - p.Y : (p.Y >= b.Bottom() ? p.Y - b.Bottom() + 1 : 0);
  return dx * dx + dy * dy;
}

// The display nearest to a point; null without displays.
const Display* Nearest(const std::vector<Display>& displays, Point p) {
  const Display* best = nullptr;
  long long far = LLONG_MAX;
  for (const Display& d : displays) {
    const long long dist = Distance(d.Area, p);
    // A tie keeps the earlier display. The result points into the caller's vector, which must
    // outlive it.
    if (dist < far) {
      far = dist;
      best = &d;
    }
  }
  return best;
}

// The point one pixel up and left of an anchor: the last pixel the window covers.
Point Inside(Point anchor) { return {anchor.X - 1, anchor.Y - 1}; }

}  // namespace

Capsule::Capsule(CapsuleOptions options) : o_(std::move(options)) {}

Capsule::~Capsule() {
  saving_.Stop();
  shrinking_.Stop();
  if (win_) win_->Unwatch();
}

void Capsule::post(std::function<void(Capsule&)> fn) {
  std::weak_ptr<Capsule*> weak = alive_;
  o_.Post([weak, fn = std::move(fn)] {
    if (auto alive = weak.lock()) fn(**alive);
  });
}

void Capsule::update() {
  if (o_.Quitting && o_.Quitting()) return;
  const std::vector<model::Task> tasks = mini::CapsuleTasks(*o_.Model);
  if (!o_.Enabled() || gone_ || tasks.empty()) {
    hide();
    return;
  }
  const int n = static_cast<int>(tasks.size());
  if (!win_) {
    if (noWindow_) return;
    create(n);
    if (!win_) return;
  }
  if (n != n_) {
    n_ = n;
    place(false);
  }
  // Placed by force before it appears, because hide() leaves the window at its old box, which may
  // be that of the open card.
  if (!shown_) {
    place(true);
    win_->Show();
    shown_ = true;
    watch();
  }
  std::string key = mini::CapsuleShows(tasks);
  if (key != shows_) {
    shows_ = std::move(key);
    win_->Redraw();
  }
}

void Capsule::settingChanged() {
  if (o_.Enabled()) gone_ = false;
  update();
}

void Capsule::dismiss() {
  gone_ = true;
  update();
}

void Capsule::showAll() {
  if (!win_ || !st_.Open) return;
  st_.All = true;
  place(false);
  win_->Redraw();
}

void Capsule::hide() {
  if (!shown_) return;
  shown_ = false;
  st_.Open = false;
  st_.All = false;
  left_.reset();
  shows_.clear();
  // Ticks of the ended watch may still arrive; the raised number makes pointer() drop them.
  ++stop_;
  shrinking_.Stop();
  win_->Unwatch();
  win_->Hide();
}

void Capsule::create(int n) {
  n_ = n;
  st_.Dismiss = [this] { post([](Capsule& c) { c.dismiss(); }); };
  st_.More = [this] { post([](Capsule& c) { c.showAll(); }); };
  st_.Still = true;
  const auto [w, h] = st_.Size(n);
  win_ = o_.Make ? o_.Make(st_, w, h) : nullptr;
  if (!win_) {
    noWindow_ = true;
    logx::Info("no capsule window on this display");
  }
}

Point Capsule::corner() const {
  const std::vector<Display> displays = o_.Displays();
  // A drag outranks the saved anchor. An anchor off the work area is passed over, not forgotten,
  // so it counts again once its display is back.
  const std::optional<Point> saved = dragged_ ? dragged_ : (o_.SavedAt ? o_.SavedAt() : std::nullopt);
  if (saved) {
    const Display* d = Nearest(displays, Inside(*saved));
    if (d != nullptr && d->Work.Contains(Inside(*saved))) return *saved;
  }
  const Display* primary = nullptr;
  for (const Display& d : displays) {
    if (d.Primary) {
      primary = &d;
      break;
    }
  }
  if (primary == nullptr && !displays.empty()) primary = &displays.front();
  if (primary == nullptr) return {};
  return {primary->Work.Right() - 4, primary->Work.Bottom() - 4};
}

int Capsule::contentHeight() const { return st_.Open && n_ > 0 ? st_.openHeight(n_) : mini::kPillHeight; }

void Capsule::place(bool force) {
  if (!win_) return;
  const std::vector<Display> displays = o_.Displays();
  const Point anchor = corner();
  const Display* d = Nearest(displays, Inside(anchor));
  if (d == nullptr) return;
  const Box& work = d->Work;
  st_.Fit = std::max(1, (work.H - kFitChrome) / mini::kRowHeight);
  const int w = mini::kWindowWidth;
  const int h = contentHeight() + 2 * mini::kMargin;
  // The lower bound is applied last: in a work area smaller than the window, the top left corner
  // stays visible and the rest runs over.
  const int x = std::max(work.X, std::min(work.Right() - w, anchor.X - w));
  const int y = std::max(work.Y, std::min(work.Bottom() - h, anchor.Y - h));
  const Box b{x, y, w, h};
  if (b == placed_ && !force) return;
  // Recorded before the window is told, so that moved() takes the report of this very box for the
  // host's own placement and not for a drag.
  placed_ = b;
  win_->SetBounds(b);
}

void Capsule::moved() {
  if (!win_) return;
  const Box b = win_->Bounds();
  if (b == placed_) return;
  placed_ = b;
  dragged_ = Point{b.Right(), b.Bottom()};
  saving_.Stop();
  saving_ = o_.Clock->AfterFunc(kSaveAfter, [save = o_.SaveAt, at = *dragged_] {
    if (save) save(at);
  });
}

void Capsule::watch() {
  ++stop_;
  win_->Watch(stop_);
}

void Capsule::pointer(Point at, std::uint64_t watch) {
  if (watch != stop_ || !shown_) return;
  const int h = contentHeight();
  // Measured up from the window's bottom, so the closed card is found even while the window is
  // still tall. For the box 928,716 348x80 with a pill of 56 and a margin of 12, it is 940,728
  // 324x56.
  const Box card{placed_.X + mini::kMargin, placed_.Bottom() - mini::kMargin - h, placed_.W - 2 * mini::kMargin, h};
  if (card.Contains(at)) {
    left_.reset();
    if (!st_.Open) {
      st_.Open = true;
      shrinking_.Stop();
      place(false);
      win_->Redraw();
    }
    return;
  }
  if (!st_.Open) return;
  const auto now = o_.Clock->Steady();
  if (!left_) {
    left_ = now;
    return;
  }
  if (now - *left_ < kCloseAfter) return;
  st_.Open = false;
  st_.All = false;
  left_.reset();
  win_->Redraw();
  // The card eases shut in the window as it is; then the window shrinks to the pill.
  std::weak_ptr<Capsule*> weak = alive_;
  shrinking_.Stop();
  shrinking_ = o_.Clock->AfterFunc(kShrinkAfter, [post = o_.Post, weak] {
    post([weak] {
      auto alive = weak.lock();
      if (!alive) return;
      Capsule& c = **alive;
      // The card may have been opened again between the timer firing and this step.
      if (!c.st_.Open) c.place(false);
    });
  });
}

void Capsule::displaysChanged() {
  post([](Capsule& c) { c.place(true); });
}

}  // namespace wendloft::desktop
