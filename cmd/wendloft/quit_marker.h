// The quit marker: a file that a quitting instance keeps fresh until it has ended, so
// that a new start waits for it instead of racing it for the data folder.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/time.h"
#include "platform/env.h"

namespace wendloft::desktop {

inline constexpr std::string_view kQuitMarker = "wendloft-quitting";
// A marker older than this is left over from an instance that did not remove it.
inline constexpr std::chrono::seconds kQuitFresh{2};
inline constexpr std::chrono::milliseconds kQuitRefresh{250};
inline constexpr std::chrono::seconds kQuitWait{30};
inline constexpr std::chrono::milliseconds kQuitPoll{100};

// The marker's path: "wendloft-quitting" ("-dev" appended in development builds) in
// XDG_RUNTIME_DIR when it is set, else in the data folder.
std::string quitMarker(bool packaged, const std::string& dataDir, const platform::Getenv& env = platform::ProcessEnv);

// The marker's text: the time in RFC 3339 with up to nine fractional digits.
std::string QuitStamp(base::Time t);

// Writes the marker (0600) and keeps rewriting it every 250 ms on a thread of its own;
// the returned remover stops the thread, waits for it and deletes the marker. Write
// failures are ignored.
std::function<void()> markQuitting(const std::string& path);

// Whether the marker exists and was written less than 2 seconds before now.
bool isQuitting(const std::string& path, base::Time now);

// Waits while the marker is fresh, at most limit, looking every poll; whether it waited.
bool waitForQuit(const std::string& path, std::chrono::nanoseconds limit, std::chrono::nanoseconds poll = kQuitPoll);

}  // namespace wendloft::desktop
