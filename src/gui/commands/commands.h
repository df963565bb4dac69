// The desktop program's user commands: one table that feeds the title-bar menu, the jump
// list, the desktop entry's actions, the command found in a command line, the in-window
// shortcuts and the main window's More menu. Qt-free; the Qt Quick side reads it through
// the Commands singleton of Wendloft.Commands.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gui/viewmodel/viewmodel.h"
#include "platform/env.h"

namespace wendloft::commands {

// Modifiers of an in-window shortcut.
enum Mod : std::uint8_t {
  kCmdOrCtrl = 1 << 0,  // Ctrl here, Command on a Mac
  kShift = 1 << 1,
};
// A shortcut's key in the toolkit's key codes: for letters, digits and the comma these are
// their upper-case ASCII codes.
using KeyCode = std::uint16_t;

// One user command.
struct Command {
  std::string ID{};     // stable; also the jump list's and the command line's argument
  std::string Label{};  // catalog key of its text
  std::uint8_t Mods = 0;
  KeyCode Key = 0;      // 0: no shortcut
  std::string Accel{};  // "CmdOrCtrl+N"; empty without one
  std::function<void(viewmodel::Model&)> Run{};
  std::function<bool(const viewmodel::Model&)> Offered{};  // empty: always

  bool Available(const viewmodel::Model& m) const { return !Offered || Offered(m); }
  // The accelerator's key label.
  std::string Keys() const;
};

// The command table, in its order.
std::span<const Command> Table();
// The page commands: page-downloads, page-extensions, page-devices and page-search.
std::span<const Command> Pages();
// A command of the table or a page command by ID; null for an unknown ID.
const Command* Find(std::string_view id);

// The More menu's command groups: [open-torrent, import-links, browser], [clear-completed],
// [feedback, settings].
const std::vector<std::vector<const Command*>>& MoreGroups();
// The commands the jump list and the command line may name: new, resume-all, pause-all.
const std::vector<const Command*>& JumpCommands();
// The in-window shortcuts: new, open-torrent, browser, resume-all, pause-all, settings,
// search, then the four page commands.
const std::vector<const Command*>& Shortcuts();

// The list without the commands the model does not offer now, order kept.
std::vector<const Command*> Offer(const viewmodel::Model& m, const std::vector<const Command*>& list);

// Whether key labels take the Mac form here.
inline constexpr bool kMacKeys = false;
// The key label of an accelerator: "CmdOrCtrl+Shift+R" gives "Ctrl+Shift+R", or "⇧⌘R" in
// the Mac form; empty for none.
std::string keys(std::string_view accel, bool mac = kMacKeys);

// The first "--command=" argument whose ID names a jump-list command; arguments with the
// prefix and another ID are passed over. args leave out the program path.
const Command* FromArgs(const std::vector<std::string>& args);

// Hands a command's action to the caller, which runs it on the UI thread.
using Runner = std::function<void(std::function<void()>)>;

// One item of a menu: a command, a role the window system carries out, a separator or a
// submenu. Roles: "appMenu", "about", "services", "hide", "hideOthers", "unhide", "quit",
// "close", "undo", "redo", "cut", "copy", "paste", "selectAll", "togglefullscreen",
// "window", "minimize", "zoom", "front", "help".
struct MenuItem {
  std::string ID{};     // the command's; empty for the others
  std::string Role{};   // empty for commands, separators and plain submenus
  std::string Key{};    // catalog key of the label; empty without one
  std::string Label{};  // the text in the current language
  std::string Accel{};
  bool Separator = false;
  std::function<void()> Click{};  // a command's: hands its action to the runner
  std::vector<MenuItem> Submenu{};

  static MenuItem Line() { return {.Separator = true}; }
};

// A menu item that runs the command on the model through run.
MenuItem item(viewmodel::Model& m, const Runner& run, const Command& c);
// The application menu bar, built in the current language: the application menu, File,
// Edit, Tasks, View, Window and Help. checkUpdates is the updater's own item, when there is
// one; else the check-updates command stands there.
std::vector<MenuItem> MenuBar(viewmodel::Model& m, const Runner& run, std::optional<MenuItem> checkUpdates = {});
// The dock's menu: new, a separator, resume-all, pause-all.
std::vector<MenuItem> DockMenu(viewmodel::Model& m, const Runner& run);
// The menu bar as a window without a system title bar offers it from the title bar: the
// roles that mean nothing here (about, services, hide, hide others, show all, bring all to
// front) left out with the separators that leaves at an end or doubled, and what remains of
// the application menu after the other menus, under a separator.
std::vector<MenuItem> TitleMenu(std::vector<MenuItem> bar);

// One task of the jump list: a start of the program with Args.
struct JumpTask {
  std::string ID{};
  std::string Title{};  // in the current language
  std::vector<std::string> Args{};
};
std::vector<JumpTask> JumpList();

// The program's desktop entry: it opens links and torrent files and offers the jump list's
// tasks as actions, in the current language. "<data home>/applications/wendloft.desktop"
// ("wendloft-dev.desktop" for development builds), mode 0644, written through a temporary
// file and a rename. Returns the path written.
base::Result<std::string> WriteDesktopEntry(std::string_view program, bool packaged,
                                            const platform::Getenv& env = platform::ProcessEnv);
// The entry's text.
base::Result<std::string> DesktopEntry(std::string_view program, bool packaged);

}  // namespace wendloft::commands
