// The size and place of the program's windows, kept under a state key each in
// "window-state.json" of the data folder.
#pragma once

#include <map>
#include <optional>
#include <string>

class QWindow;

namespace wendloft::desktop {

struct Placement {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const Placement&) const = default;
};

class WindowState {
 public:
  // Reads the file in the folder; a missing or unreadable file keeps nothing. An empty
  // folder keeps the state in memory only.
  explicit WindowState(std::string folder);

  std::optional<Placement> Get(const std::string& key) const;
  // Stores the placement and writes the file (through a temporary file and a rename).
  void Set(const std::string& key, const Placement& p);

  // Gives the window its kept placement, moved inside a screen when it no longer fits one;
  // without one, centres it over `over` (on its screen), or on the primary screen. Keeps its
  // placement from now on whenever it is moved, resized or hidden. Keeps the position only
  // when sized is false.
  void Follow(QWindow& window, const std::string& key, bool sized = true, const QWindow* over = nullptr);

 private:
  void write() const;

  std::string path_;
  std::map<std::string, Placement> kept_;
};

}  // namespace wendloft::desktop
