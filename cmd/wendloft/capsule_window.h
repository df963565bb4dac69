// The capsule's window on X11: a transparent frameless tool window over the card, on top of
// the others and on every workspace, that never takes the focus and refuses to close while
// the program runs. It reads the pointer every 70 ms while watched, moves with drags (by
// the window manager, else by the pointer's travel) and tells its host of moves and of
// display changes. Off X11 there is none.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "capsule.h"

class QQmlEngine;
class QQuickView;

namespace wendloft::desktop {

struct CapsuleWindowOptions {
  QQmlEngine* Engine = nullptr;
  // The host that takes the pointer's ticks, the moves and the display changes; may be
  // none while it is being made.
  std::function<Capsule*()> Host{};
  std::function<bool()> Quitting{};
};

// The window over the state, hidden, of the given size; none off X11.
std::unique_ptr<CapsuleWindow> MakeCapsuleWindow(const CapsuleWindowOptions& options, mini::CapsuleState& state,
                                                 int width, int height);
// The view of a window that MakeCapsuleWindow made.
QQuickView* CapsuleView(CapsuleWindow& window);
// The displays as the windowing system has them, the primary one marked.
std::vector<Display> Displays();
// The system's time with timers that fire on the UI thread (Qt's), for the capsule's close,
// shrink and save: nothing of the capsule runs on another thread. Use on the UI thread.
base::Clock& UIClock();

}  // namespace wendloft::desktop
