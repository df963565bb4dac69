// The tray: the program's icon in the desktop's notification area (a StatusNotifier item on
// Linux) with its menu: new download, pause or resume everything, open the main window,
// quit. A click on the icon brings the main window forward. UI thread only; the program
// needs a QApplication (the menu is a widget).
//
//   auto tray = tray::Tray::New(model, window);
//   tray->Refresh();  // after every view-model refresh and every change of language
#pragma once

#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWindow>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "gui/tray/entries.h"
#include "gui/viewmodel/viewmodel.h"

class QAction;

namespace wendloft::tray {

// The icon's ID, its logo's size in points and the scale it is drawn at.
inline constexpr std::string_view kIconID = "main";
inline constexpr int kIconPoints = 16;
inline constexpr int kIconScale = 2;

// The logo as the tray shows it: kIconPoints square at kIconScale, on a transparent ground.
QImage IconImage();

// The tray menu: one action per entry, found by its entry ID as objectName. Refresh
// relabels it from the model's totals.
class Menu {
 public:
  // Showing and focusing the main window, and the redraw after an action, go to win; quit
  // ends the program (empty: the application's quit).
  Menu(viewmodel::Model& m, QWindow* win, std::function<void()> quit = {});
  ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  void Refresh();
  QMenu* Widget() { return &menu_; }
  // The action of the entry ID; null for an unknown one.
  QAction* Action(std::string_view id) const;
  // Shows the main window and gives it focus, posted to the UI thread.
  void ShowWindow();

 private:
  // Runs fn later on the UI thread through the model's Post, which brings the windows up to
  // date; without one, then asks the main window for a redraw.
  void post(std::function<void()> fn);

  viewmodel::Model& m_;
  QPointer<QWindow> win_;
  QMenu menu_;
  std::map<std::string, QAction*, std::less<>> actions_{};
};

class Tray {
 public:
  // Builds the menu and the icon, then refreshes. Without a tray on this desktop the
  // failure is logged and the tray has no icon: every call then does nothing. Quit ends the
  // program (empty: the application's quit).
  static std::unique_ptr<Tray> New(viewmodel::Model& m, QWindow* win, std::function<void()> quit = {});
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Brings the tooltip and the menu up to date.
  void Refresh();
  // The icon; null without one.
  QSystemTrayIcon* Icon() const { return icon_.get(); }
  // Shows the main window and gives it focus.
  void show();
  // Closes the tray's own panel; this tray opens none.
  void Close() {}

 private:
  Tray(viewmodel::Model& m, QWindow* win, std::function<void()> quit);

  viewmodel::Model& m_;
  Menu menu_;
  std::unique_ptr<QSystemTrayIcon> icon_{};
};

}  // namespace wendloft::tray
