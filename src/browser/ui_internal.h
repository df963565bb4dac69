// Work on the UI thread (the thread of the application object), where every web engine
// object of the kit lives; inside the package.
#pragma once

#include <chrono>
#include <functional>

#include "base/error.h"
#include "base/time.h"

namespace wendloft::browser {

// How long a call waits for the UI thread to run what it posted.
inline constexpr std::chrono::seconds kUIWait{30};

inline const base::Error ErrNoApplication = base::New("browser: no system web view");
inline const base::Error ErrUIBusy = base::New("browser: the UI thread did not answer in time");

// Whether the calling thread is the UI thread.
bool onUIThread();
// Runs fn on the UI thread and waits until it has run, at most bound; on the UI thread it
// runs at once. After ErrUIBusy fn may still run later: it must hold what it uses.
base::Error runOnUI(std::function<void()> fn, base::Duration bound = kUIWait);
// Posts fn to the UI thread; false without an application.
bool postToUI(std::function<void()> fn);
// On the UI thread: runs its events until done() holds or the bound has passed; true when
// it holds.
bool spinUntil(const std::function<bool()>& done, base::Duration bound);

}  // namespace wendloft::browser
