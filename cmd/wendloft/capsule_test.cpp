// The capsule's host over the demo client, given displays, a fake clock and a window that
// records what it is told: when it shows, where it sits, the pointer rules and the saved
// position.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "capsule.h"
#include "client/demo/demo.h"
#include "testing/fake_clock.h"

namespace wendloft::desktop {
namespace {

using namespace std::chrono_literals;

const base::Time kNow = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours(9);

// A 1280 x 800 display at the origin with a 30-pixel panel along its bottom.
Display Screen(int x = 0, int y = 0, int w = 1280, int h = 800, int panel = 0, bool primary = true) {
  // The panel shortens only the work area: 800 high with a panel of 30 leaves 770 for Work, while
  // Area keeps the full 800.
  return {.Area = {x, y, w, h}, .Work = {x, y, w, h - panel}, .Primary = primary};
}

// Keeps what the host last told it and never calls back. A test plays a drag by writing bounds
// itself and then calling Capsule::moved().
struct Window : CapsuleWindow {
  void Show() override { shown = true; }
  void Hide() override { shown = false; }
  void SetBounds(const Box& b) override {
    bounds = b;
    // Counted even for an equal box, which is how a forced placement shows.
    ++sets;
  }
  Box Bounds() const override { return bounds; }
  void Redraw() override { ++redraws; }
  void Watch(std::uint64_t w) override { watch = w; }
  void Unwatch() override { watch = 0; }

  bool shown = false;
  Box bounds{};
  int sets = 0;
  int redraws = 0;
  std::uint64_t watch = 0;
};

// Wires a Capsule to fields that the tests change as they go: the options read them through this
// at each call, so a new display list or switch counts from the next step on. Posted steps wait in
// posted_ until Drain. The capsule is declared after the clock, the model and the queue and is
// therefore destroyed before them. win_ and state_ point into the current capsule and go stale
// with it.
class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    demo_ = std::make_shared<demo::Client>(clock_, 7);
    m_.Client = demo_;
    // The capsule reads its tasks from the model, so the model must be filled before the first
    // update().
    m_.Refresh();
  }
  Capsule& Make() {
    capsule_ = std::make_unique<Capsule>(CapsuleOptions{
        .Model = &m_,
        .Enabled = [this] { return enabled_; },
        .SavedAt = [this] { return saved_; },
        .SaveAt = [this](Point p) { saves_.push_back(p); },
        .Displays = [this] { return displays_; },
        .Make = [this](mini::CapsuleState& st, int w, int h) -> std::unique_ptr<CapsuleWindow> {
          // Counted before the refusal below, so that a test can see how often a window was asked
          // for in vain.
          ++made_;
          made_size_ = {w, h};
          state_ = &st;
          if (!windows_) return nullptr;
          auto win = std::make_unique<Window>();
          win_ = win.get();
          return win;
        },
        .Post = [this](std::function<void()> step) { posted_.push_back(std::move(step)); },
        .Clock = &clock_,
        .Quitting = [this] { return quitting_; },
    });
    return *capsule_;
  }
  void Drain() {
    while (!posted_.empty()) {
      // Taken off the queue before it runs, since a step may post another; the loop runs those
      // too.
      auto step = std::move(posted_.front());
      posted_.pop_front();
      step();
    }
  }
  void Set(const std::string& id, const char* status) {
    // A false result means the change was accepted. Only the demo client changes here; the model
    // sees it at its next Refresh.
    ASSERT_FALSE(demo_->Tweak(id, [status](model::Task& t) { t.Status = status; }));
  }
  // The demo changed: the model refreshes and the host follows, as the start-up has it.
  void Refresh() {
    m_.Refresh();
    capsule_->update();
  }
  // A pointer tick of the current watch; the clock moves on by a tick first.
  void Tick(Point at, bool advance = true) {
    // Moving the clock can fire the shrink timer, whose posted step then runs in the Drain below,
    // after the pointer has been handled.
    if (advance) clock_.Advance(kPointerTick);
    capsule_->pointer(at, capsule_->watching());
    Drain();
  }
  // Thirty pixels above the bottom edge is inside the pill, which spans 12 to 68 pixels above it,
  // and inside the open card too, as that grows upwards from the same edge.
  Point OnCard() const { return {win_->bounds.X + 100, win_->bounds.Bottom() - 30}; }
  Point Off() const { return {win_->bounds.X - 50, win_->bounds.Y - 50}; }

  testing::FakeClock clock_{kNow};
  std::shared_ptr<demo::Client> demo_;
  viewmodel::Model m_;
  bool enabled_ = true;
  bool quitting_ = false;
  bool windows_ = true;
  std::optional<Point> saved_;
  std::vector<Point> saves_;
  std::vector<Display> displays_{Screen()};
  std::deque<std::function<void()>> posted_;
  std::unique_ptr<Capsule> capsule_;
  Window* win_ = nullptr;
  mini::CapsuleState* state_ = nullptr;
  int made_ = 0;
  std::pair<int, int> made_size_{};
};

TEST_F(Host, FirstShowSitsFourPixelsInsideTheWorkAreasCorner) {
  // Without a usable anchor the corner is four pixels inside the work area: 1280 - 4 - 348 = 928
  // and 800 - 4 - 80 = 716. A saved anchor is the corner itself: 700 - 348 = 352 and 500 - 80 =
  // 420. The anchor at 1000,790 covers the pixel 999,789, below a work area that ends at 770, so
  // the default corner is used.
  struct Case {
    const char* name;
    std::vector<Display> displays;
    std::optional<Point> saved;
    Box want;
  } cases[] = {
      {"one display", {Screen()}, {}, {928, 716, 348, 80}},
      {"a panel below", {Screen(0, 0, 1280, 800, 30)}, {}, {928, 686, 348, 80}},
      {"the primary is the second", {Screen(0, 0, 1920, 1080, 0, false), Screen(1920, 0, 1280, 800, 40)}, {},
       {2848, 676, 348, 80}},
      {"saved on the display", {Screen()}, Point{700, 500}, {352, 420, 348, 80}},
      {"saved on a second display", {Screen(), Screen(1280, 0, 1024, 768, 0, false)}, Point{2000, 300},
       {1652, 220, 348, 80}},
      {"saved on a display since detached", {Screen()}, Point{2000, 300}, {928, 716, 348, 80}},
      {"saved on the panel", {Screen(0, 0, 1280, 800, 30)}, Point{1000, 790}, {928, 686, 348, 80}},
      {"saved by the left edge: pushed back in", {Screen()}, Point{100, 60}, {0, 0, 348, 80}},
      {"no display", {}, {}, {0, 0, 0, 0}},
  };
  // A capsule makes its window once, so each case needs a new one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    displays_ = c.displays;
    saved_ = c.saved;
    Capsule& capsule = Make();
    capsule.update();
    ASSERT_NE(win_, nullptr);
    EXPECT_EQ(win_->bounds, c.want);
    EXPECT_EQ(capsule.placed(), c.want);
    EXPECT_TRUE(win_->shown);
    // The size asked for is the pill's 56 pixels plus a margin of 12 on either side, whatever the
    // displays are.
    EXPECT_EQ(made_size_, std::make_pair(348, 80));
    EXPECT_TRUE(state_->Still);
    EXPECT_NE(win_->watch, 0u);
  }
}

TEST_F(Host, FitIsTheWholeRowsTheWorkAreaHolds) {
  // A row takes 56 pixels after 127 are set aside: 295 leaves 168, exactly three rows, and 294
  // leaves 167, only two. At 100 nothing is left, and the lower bound of one row holds.
  struct Case {
    int height;
    int fit;
  } cases[] = {{300, 3}, {295, 3}, {294, 2}, {239, 2}, {238, 1}, {100, 1}, {800, 12}};
  for (const Case& c : cases) {
    displays_ = {Screen(0, 0, 1280, c.height)};
    Make().update();
    EXPECT_EQ(capsule_->state().Fit, c.fit) << c.height;
  }
}

TEST_F(Host, PointerOpensAtOnceAndClosesAfterItStaysOffThenShrinks) {
  Capsule& capsule = Make();
  capsule.update();
  const Box pill = win_->bounds;
  const int redraws = win_->redraws;
  Tick(OnCard());
  EXPECT_TRUE(capsule.state().Open);
  // Three rows of 56 plus 73 make a card of 241, and the margins bring the window to 265. Its
  // bottom stays at 796, so its top goes to 531.
  EXPECT_EQ(win_->bounds, (Box{928, 531, 348, 265})) << "grown upwards for three rows";
  EXPECT_EQ(win_->redraws, redraws + 1);

  // A brief excursion keeps it open; the count starts again on the way back.
  for (int i = 0; i < 4; ++i) Tick(Off());
  // Back on the card, the moment it was left is forgotten. The four ticks that follow see the
  // pointer off at 0, 70, 140 and 210 ms of a new count.
  Tick(OnCard());
  for (int i = 0; i < 4; ++i) Tick(Off());
  EXPECT_TRUE(capsule.state().Open) << "off for 210 ms";
  // The first tick 280 ms after the pointer was first seen off closes it.
  Tick(Off());
  EXPECT_FALSE(capsule.state().Open);
  EXPECT_EQ(win_->bounds.H, 265) << "the window keeps its size while the card eases shut";
  // The shrink timer started in the tick that closed the card, so its 420 ms run from here.
  clock_.Advance(419ms);
  Drain();
  EXPECT_EQ(win_->bounds.H, 265);
  clock_.Advance(1ms);
  Drain();
  EXPECT_EQ(win_->bounds, pill);

  // Off a closed card nothing happens; a tick of an ended watch is dropped.
  const int sets = win_->sets;
  Tick(Off());
  // The position is on the card, so only the old watch number can keep it shut.
  capsule.pointer(OnCard(), capsule.watching() - 1);
  EXPECT_FALSE(capsule.state().Open);
  EXPECT_EQ(win_->sets, sets);
}

TEST_F(Host, ReopeningBeforeTheShrinkKeepsTheCardsSize) {
  Capsule& capsule = Make();
  capsule.update();
  Tick(OnCard());
  Tick(Off());
  // With the tick before, that is five: the first notes the time and the fifth comes 280 ms later.
  for (int i = 0; i < 4; ++i) Tick(Off());
  ASSERT_FALSE(capsule.state().Open);
  clock_.Advance(200ms);
  // The clock stays at 200 ms of the shrink's 420, so the timer is still pending when the card
  // opens and is stopped there.
  Tick(OnCard(), false);
  ASSERT_TRUE(capsule.state().Open);
  clock_.Advance(1s);
  Drain();
  EXPECT_EQ(win_->bounds.H, 265);
}

TEST_F(Host, MoreRowGivesEveryTaskARowWhileOpen) {
  for (const char* id : {"t4", "t5", "t6", "t7"}) Set(id, "downloading");
  // Only the model is refreshed, as the fixture's own Refresh would call a capsule that is not
  // made yet.
  m_.Refresh();
  Capsule& capsule = Make();
  capsule.update();
  state_->More();  // closed: nothing
  Drain();
  EXPECT_FALSE(capsule.state().All);
  Tick(OnCard());
  EXPECT_EQ(win_->bounds.H, 383 + 24);
  state_->More();
  EXPECT_FALSE(capsule.state().All) << "posted";
  Drain();
  EXPECT_TRUE(capsule.state().All);
  // Seven rows of 56 plus 73 and the margins' 24 make 489, measured up from the bottom edge at
  // 796.
  EXPECT_EQ(win_->bounds, (Box{928, 796 - 489, 348, 489}));
  // Closing clears it.
  for (int i = 0; i < 6; ++i) Tick(Off());
  // The fifth of the six ticks closed the card, and All is cleared together with Open.
  EXPECT_FALSE(capsule.state().All);
}

TEST_F(Host, DragSavesTheCornerOnce300msAfterTheLastMove) {
  Capsule& capsule = Make();
  capsule.update();
  // The host's own placements, reported back as moves, never save.
  capsule.moved();
  Tick(OnCard());
  // The bounds equal the box the host placed, so moved() returns before it starts a timer.
  capsule.moved();
  clock_.Advance(1s);
  EXPECT_TRUE(saves_.empty());

  // The moves are 200 ms apart, less than the 300 ms delay, so each one stops the save of the one
  // before. After the loop 200 ms have passed since the last, which leaves the 99 and 1 below.
  for (int x : {800, 700, 600}) {
    win_->bounds.X = x;
    win_->bounds.Y -= 10;
    capsule.moved();
    clock_.Advance(200ms);
  }
  EXPECT_TRUE(saves_.empty());
  clock_.Advance(99ms);
  EXPECT_TRUE(saves_.empty());
  clock_.Advance(1ms);
  ASSERT_EQ(saves_.size(), 1u);
  // The right edge is 600 + 348 = 948; what is saved is the bottom right corner.
  EXPECT_EQ(saves_[0], (Point{948, win_->bounds.Bottom()}));
  EXPECT_EQ(capsule.placed(), win_->bounds);
  clock_.Advance(2s);
  EXPECT_EQ(saves_.size(), 1u);
}

TEST_F(Host, PlacementsAfterADragKeepItsCornerBeforeTheSaveLands) {
  Capsule& capsule = Make();
  capsule.update();
  // The pill is 80 high, so this puts the dragged corner at 848,380.
  win_->bounds.X = 500;
  win_->bounds.Y = 300;
  capsule.moved();
  clock_.Advance(100ms);
  Tick(OnCard());  // opens: grows upwards from the dragged corner, not the old one
  EXPECT_EQ(win_->bounds, (Box{500, 380 - 265, 348, 265}));
  EXPECT_TRUE(saves_.empty());
  // With the 100 ms above and the tick's 70, this passes the 300 ms delay of the save.
  clock_.Advance(200ms);
  EXPECT_EQ(saves_, (std::vector<Point>{{848, 380}}));
  // saved_ is still empty here, so it is the corner remembered from the drag that holds the window
  // in place.
  capsule.displaysChanged();
  Drain();
  EXPECT_EQ(win_->bounds, (Box{500, 380 - 265, 348, 265}));
}

TEST_F(Host, DismissAndTheSwitchHideAndShowIt) {
  Capsule& capsule = Make();
  capsule.update();
  ASSERT_TRUE(win_->shown);
  state_->Dismiss();
  EXPECT_TRUE(win_->shown) << "posted";
  Drain();
  EXPECT_FALSE(win_->shown);
  EXPECT_TRUE(capsule.gone());
  EXPECT_EQ(win_->watch, 0u);
  Refresh();
  EXPECT_FALSE(win_->shown) << "tasks keep running";

  enabled_ = false;
  capsule.settingChanged();
  EXPECT_FALSE(win_->shown);
  // Switching off does not undo a dismissal; only settingChanged() with the switch on does.
  EXPECT_TRUE(capsule.gone());
  enabled_ = true;
  capsule.settingChanged();
  EXPECT_TRUE(win_->shown);
  EXPECT_FALSE(capsule.gone());
  enabled_ = false;
  Refresh();
  EXPECT_FALSE(win_->shown);
  EXPECT_EQ(made_, 1) << "the window is made once";
}

TEST_F(Host, LastTaskEndingHidesAndResetsTheCard) {
  Capsule& capsule = Make();
  capsule.update();
  Tick(OnCard());
  ASSERT_TRUE(capsule.state().Open);
  const std::uint64_t watch = capsule.watching();
  for (const char* id : {"t1", "t2", "t3"}) Set(id, "paused");
  Refresh();
  EXPECT_FALSE(win_->shown);
  EXPECT_FALSE(capsule.state().Open);
  EXPECT_FALSE(capsule.state().All);
  // This tick fails twice over: its watch number is old and the capsule is hidden.
  capsule.pointer(OnCard(), watch);
  EXPECT_FALSE(capsule.state().Open) << "a tick posted before the hide";

  Set("t2", "downloading");
  Refresh();
  EXPECT_TRUE(win_->shown);
  // Hiding left the window at the open card's size; showing it again places it as a pill.
  EXPECT_EQ(win_->bounds, (Box{928, 716, 348, 80}));
  EXPECT_NE(capsule.watching(), watch);
}

TEST_F(Host, RedrawsOnlyWhenWhatItShowsChanges) {
  Capsule& capsule = Make();
  capsule.update();
  const int redraws = win_->redraws;
  // The remembered key starts empty, so the first update draws once.
  EXPECT_EQ(redraws, 1);
  Refresh();
  Refresh();
  EXPECT_EQ(win_->redraws, redraws);
  ASSERT_FALSE(demo_->Tweak("t1", [](model::Task& t) { t.Downloaded = t.Size / 10; }));
  Refresh();
  EXPECT_EQ(win_->redraws, redraws + 1);
  // A fourth task makes the pill's window no bigger, but the open card's.
  Tick(OnCard());
  Set("t4", "downloading");
  Refresh();
  // The new count alone makes the host place again while the card is open: four rows give 321.
  EXPECT_EQ(win_->bounds.H, 56 * 4 + 73 + 24);
}

TEST_F(Host, DisplayChangesPlaceAgainEvenWhereNothingMoved) {
  Capsule& capsule = Make();
  capsule.update();
  const int sets = win_->sets;
  capsule.displaysChanged();
  EXPECT_EQ(win_->sets, sets);
  Drain();
  // The box is the same as before, and only the forced placement sets it again.
  EXPECT_EQ(win_->sets, sets + 1);
  displays_ = {Screen(0, 0, 1024, 768)};
  capsule.displaysChanged();
  Drain();
  EXPECT_EQ(win_->bounds, (Box{672, 684, 348, 80}));
}

TEST_F(Host, NothingWhileQuittingOrWithoutAWindow) {
  quitting_ = true;
  Make().update();
  EXPECT_EQ(made_, 0);
  quitting_ = false;
  windows_ = false;
  // A refused window is remembered for the life of a capsule, so the refusal is tried on a new
  // one.
  Capsule& capsule = Make();
  capsule.update();
  capsule.update();
  EXPECT_EQ(made_, 1) << "asked once";
  EXPECT_FALSE(capsule.shown());
  capsule.displaysChanged();
  Drain();
  // No watch ever started, so both numbers are 0 and match; the tick is dropped because nothing is
  // shown.
  capsule.pointer({0, 0}, capsule.watching());
}

TEST_F(Host, PostedStepsOfAGoneCapsuleDoNothing) {
  Make().update();
  state_->Dismiss();
  Tick(OnCard(), false);
  capsule_.reset();
  Drain();
  clock_.Advance(1s);
  Drain();
  EXPECT_TRUE(saves_.empty());
}

// On the real clock the close, the shrink and the save come from the clock's thread: the
// shrink is handed to the UI thread (here the test's), the save goes to the preferences.
TEST_F(Host, RealClockTimersHandTheirWorkOver) {
  // Guards the two queues, which the clock's thread fills while the test's thread reads them. The
  // capsule itself is touched by the test's thread alone.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queued;
  std::vector<Point> saved;
  Capsule capsule(CapsuleOptions{
      .Model = &m_,
      .Enabled = [] { return true; },
      .SavedAt = [] { return std::optional<Point>(); },
      .SaveAt =
          [&](Point p) {
            std::lock_guard lock(mu);
            saved.push_back(p);
            cv.notify_all();
          },
      .Displays = [this] { return displays_; },
      .Make = [this](mini::CapsuleState&, int, int) -> std::unique_ptr<CapsuleWindow> {
        auto win = std::make_unique<Window>();
        win_ = win.get();
        return win;
      },
      .Post =
          [&](std::function<void()> step) {
            std::lock_guard lock(mu);
            queued.push_back(std::move(step));
            cv.notify_all();
          },
      .Clock = &base::RealClock(),
  });
  // Runs what was handed over until done holds; at most 10 s.
  auto until = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      std::unique_lock lock(mu);
      if (queued.empty() && !cv.wait_until(lock, deadline, [&] { return !queued.empty(); })) return false;
      auto step = std::move(queued.front());
      queued.pop_front();
      // Released before the step runs, because a step that posts would lock the same mutex again.
      lock.unlock();
      step();
    }
    return true;
  };
  capsule.update();
  capsule.pointer(OnCard(), capsule.watching());
  ASSERT_TRUE(capsule.state().Open);
  // Off the card until it closes, a tick each 70 ms (at most 10 s).
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (capsule.state().Open && std::chrono::steady_clock::now() < deadline) {
    capsule.pointer(Off(), capsule.watching());
    std::this_thread::sleep_for(kPointerTick);
  }
  ASSERT_FALSE(capsule.state().Open);
  // The shrink only happens inside until, which runs the step that the timer handed over.
  ASSERT_TRUE(until([&] { return win_->bounds.H == 80; }));

  win_->bounds.X -= 100;
  capsule.moved();
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !saved.empty(); }));
  EXPECT_EQ(saved.front(), (Point{win_->bounds.Right(), win_->bounds.Bottom()}));
}

}  // namespace
}  // namespace wendloft::desktop
