// Which page downloads go to the node at once: one that follows the user's own gesture on the
// page (a press or a key, used up by the first download after it) goes; one the page starts by
// itself (a script's click, an address it sets, a frame) waits in the page's one list of held
// downloads until the user allows or dismisses them. The list belongs to the site the page
// shows and is bounded; repeats are held once. Every operation may run on any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "browser/address.h"

namespace wendloft::browser {

// How long after a gesture a download still counts as its answer: the server of a clicked
// link may take a while before its answer turns out to be a download.
inline constexpr std::chrono::seconds kGestureLife{10};
// The most downloads held for one page.
inline constexpr std::size_t kMaxHeldDownloads = 64;

class DownloadGate {
 public:
  explicit DownloadGate(base::Clock& clock = base::RealClock());

  // The user pressed or typed on the page.
  void Gesture();
  // The user entered or chose the address for the page: a download of exactly that address is
  // their answer, not the page's (the last address entered counts, once, within the gesture's life).
  void Entered(std::string_view url);
  // A download the page starts, of the address: whether it follows a gesture or is the address
  // entered, which it uses up.
  bool Take(std::string_view url = {});

  // Holds a download the page started by itself; false when it is held already, the list is
  // full, or the page it came from (its Referer) is no longer shown.
  bool Hold(Capture c);
  std::size_t Held() const;
  // The held downloads in the order they came; the list empties.
  std::vector<Capture> Allow();
  void Dismiss();
  // The page shows the address: an address of another site drops the list.
  void Navigated(std::string_view url);

 private:
  base::Clock& clock_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::optional<std::chrono::steady_clock::time_point> gesture_;
  std::string entered_;
  std::chrono::steady_clock::time_point enteredAt_{};
  std::string site_;
  std::vector<Capture> held_;
};

}  // namespace wendloft::browser
