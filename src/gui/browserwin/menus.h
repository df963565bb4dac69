// The browser window's menus: its menu bar (File, Edit, View) and its page's context menu,
// which holds the web view's usual entries followed by the entries that hand a link, an
// image, a video or the page to the node.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/address.h"

namespace wendloft::browserwin {

// One item of a menu. Role names a standard action the view carries out itself (on the
// focused field, else on the page): "undo", "redo", "cut", "copy", "paste", "selectAll",
// "togglefullscreen", and in context menus "back", "forward", "reload", "openLink",
// "copyLink", "copyImage", "copyImageAddress", "copyMedia".
struct MenuItem {
  std::string ID{};     // the element key; "wendloft." + kind for the entries to the node
  std::string Label{};  // in the current language
  std::string Type{};   // "separator" for a line
  std::string Role{};
  std::string Accel{};  // "CmdOrCtrl+L": Control here
  std::vector<MenuItem> Submenu{};
  std::function<void()> Click{};

  static MenuItem Line() { return {.Type = "separator"}; }
};

// Sends an entry to the node: its kind and URL.
using DownloadFn = std::function<void(const std::string& kind, const std::string& url)>;

// What the menu bar's items do; each runs on the UI thread, on the page of the moment.
struct MenuActions {
  std::function<void()> FocusAddress{};
  std::function<void()> Close{};
  std::function<void()> Reload{};
  std::function<void()> Stop{};
  std::function<void()> Back{};
  std::function<void()> Forward{};
  std::function<void()> TogglePanel{};
};

// File, Edit and View, every item always enabled.
std::vector<MenuItem> menuBar(const MenuActions& a);
// The key sequence of an accelerator here: "CmdOrCtrl" is Control.
std::string shortcut(std::string_view accel);

// What lies under the pointer when the page opens its context menu.
struct ContextTarget {
  std::string Link{};
  std::string Image{};
  std::string Media{};
  bool Editable = false;
  bool Selection = false;  // text is selected
};

// The web view's usual entries for the target.
std::vector<MenuItem> viewEntries(const ContextTarget& t);
// The label of an entry's kind.
std::string entryLabel(std::string_view kind);
// A separator and one item per entry ("wendloft." + kind), each calling download; none for
// no entries.
std::vector<MenuItem> ContextItems(const std::vector<browser::Entry>& entries, const DownloadFn& download);
// Appends the entries of the target on the page to the menu.
void AddToContextMenu(std::vector<MenuItem>& menu, const ContextTarget& t, const std::string& pageURL,
                      const DownloadFn& download);
// The file name a URL's last path element gives, escapes decoded; empty for none.
std::string nameOfURL(std::string_view url);

}  // namespace wendloft::browserwin
