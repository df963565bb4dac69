/*
 * Builds a single list of user commands on first use and derives from it the menus, shortcut
 * lists, jump list and desktop entry. Rows hold catalog keys rather than texts, and i18n::T is
 * asked when a menu or task is built, so a result keeps the language of that moment and has to be
 * built again after a change. The shared lists hold pointers into the static list, while menu
 * items also refer to the caller's model, which must outlive them. For the title bar, MenuBar's
 * result goes through TitleMenu, which prunes and flattens it.
 */
#include "gui/commands/commands.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/file.h"
#include "base/path.h"
#include "i18n/i18n.h"
#include "platform/autostart.h"
#include "platform/dirs.h"

#ifndef WL_ISSUES_URL
// The build may define another address beforehand; the feedback command opens whichever is set.
#define WL_ISSUES_URL "https://github.com/wendloft/wendloft/issues"
#endif

namespace wendloft::commands {
namespace {

using viewmodel::Model;

constexpr std::uint8_t kCtrlShift = kCmdOrCtrl | kShift;

// The page number yields both the digit key and the accelerator: page 0 gets '1' and
// "CmdOrCtrl+1". The sum stays a digit for pages 0 to 8 only. Run captures the number by value, so
// the command doesn't depend on this call's arguments.
Command Page(std::string id, std::string label, int page) {
  const char digit = static_cast<char>('1' + page);
  return {std::move(id), std::move(label), kCmdOrCtrl, static_cast<KeyCode>(digit), std::string("CmdOrCtrl+") + digit,
          [page](Model& m) { m.Page = page; }};
}

// The table and the page commands in one list: pointers into it stay valid for good.
const std::vector<Command>& All() {
  static const std::vector<Command> all = [] {
    // Mods with Key and Accel state the same shortcut twice, the first pair for the toolkit's key
    // sequence and the second for labels and menus, so they must be changed together.
    std::vector<Command> v = {
        {"new", "cmd.new", kCmdOrCtrl, 'N', "CmdOrCtrl+N", [](Model& m) { m.OpenAdd(); }},
        {"open-torrent", "more.open_torrent", kCmdOrCtrl, 'O', "CmdOrCtrl+O", [](Model& m) { m.Desktop->ChooseTorrents(); }},
        {"import-links", "more.import_links", 0, 0, "", [](Model& m) { m.Desktop->ImportLinks(); }},
        {"resume-all", "speed.resume_all", kCtrlShift, 'R', "CmdOrCtrl+Shift+R", [](Model& m) { m.ResumeAll(); }},
        {"pause-all", "speed.pause_all", kCtrlShift, 'P', "CmdOrCtrl+Shift+P", [](Model& m) { m.PauseAll(); }},
        {"clear-completed", "more.clear_completed", 0, 0, "", [](Model& m) { m.ClearCompleted(); }},
        {"settings", "more.settings", kCmdOrCtrl, ',', "CmdOrCtrl+,", [](Model& m) { m.Desktop->OpenSettings(); }},
        {"check-updates", "more.check_updates", 0, 0, "", [](Model& m) { m.Desktop->CheckForUpdates(); }},
        {"diagnostics", "more.diagnostics", 0, 0, "", [](Model& m) { m.Desktop->ExportDiagnostics(); }},
        {"feedback", "more.feedback", 0, 0, "", [](Model& m) { m.Desktop->OpenURL(WL_ISSUES_URL); }},
        {"search", "cmd.find", kCmdOrCtrl, 'F', "CmdOrCtrl+F", [](Model& m) { m.Page = viewmodel::kPageSearch; }},
        {"browser", "cmd.browser", kCtrlShift, 'B', "CmdOrCtrl+Shift+B", [](Model& m) { m.OpenBrowser(""); },
         [](const Model& m) { return m.BrowserAvailable(); }},
    };
    // Page commands go behind the table's rows, because Table() and Pages() split the list by
    // position.
    v.push_back(Page("page-downloads", "nav.downloads", viewmodel::kPageDownloads));
    v.push_back(Page("page-extensions", "nav.extensions", viewmodel::kPagePlugins));
    v.push_back(Page("page-devices", "nav.devices", viewmodel::kPageDevices));
    v.push_back(Page("page-search", "nav.search", viewmodel::kPageSearch));
    return v;
  }();
  return all;
}

// Must equal the number of rows in the initializer of All(). With 12, Table() ends at "browser"
// and Pages() starts at "page-downloads"; a row added without raising it would push "browser" into
// Pages().
constexpr std::size_t kTableSize = 12;

// The ID has to be one from All(): the result goes into lists whose entries Offer and JumpList
// dereference without a null test.
const Command* Must(std::string_view id) { return Find(id); }

// A role item with its catalog text.
MenuItem Role(std::string role, std::string_view label = {}) {
  // Without a label both Key and Label stay empty, as for "appMenu", and the catalog isn't asked.
  return {.Role = std::move(role), .Key = std::string(label), .Label = label.empty() ? std::string() : i18n::T(label)};
}

// A plain submenu's head.
MenuItem Plain(std::string_view label) { return {.Key = std::string(label), .Label = i18n::T(label)}; }

// Values of a desktop entry: the string escapes.
std::string EntryValue(std::string_view s) {
  // Each character is read once from the input and its escape goes to a separate string, so the
  // backslash written for a newline isn't escaped again. A raw newline would end the entry's line
  // early.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string Command::Keys() const { return keys(Accel); }

std::span<const Command> Table() { return std::span(All()).first(kTableSize); }

std::span<const Command> Pages() { return std::span(All()).subspan(kTableSize); }

// The pointer leads into the static list, so callers may keep it.
const Command* Find(std::string_view id) {
  for (const Command& c : All()) {
    if (c.ID == id) return &c;
  }
  return nullptr;
}

const std::vector<std::vector<const Command*>>& MoreGroups() {
  static const std::vector<std::vector<const Command*>> groups = {
      {Must("open-torrent"), Must("import-links"), Must("browser")},
      {Must("clear-completed")},
      {Must("feedback"), Must("settings")},
  };
  return groups;
}

const std::vector<const Command*>& JumpCommands() {
  static const std::vector<const Command*> list = {Must("new"), Must("resume-all"), Must("pause-all")};
  return list;
}

const std::vector<const Command*>& Shortcuts() {
  static const std::vector<const Command*> list = {
      Must("new"),      Must("open-torrent"), Must("browser"),         Must("resume-all"),   Must("pause-all"),
      Must("settings"), Must("search"),       Must("page-downloads"), Must("page-extensions"), Must("page-devices"),
      Must("page-search")};
  return list;
}

// Availability is asked at the time of the call, so the result is a snapshot. Only "browser" sets
// Offered; the other commands pass whatever the model's state.
std::vector<const Command*> Offer(const Model& m, const std::vector<const Command*>& list) {
  std::vector<const Command*> out;
  for (const Command* c : list) {
    if (c->Available(m)) out.push_back(c);
  }
  return out;
}

std::string keys(std::string_view accel, bool mac) {
  if (accel.empty()) return "";
  // The last part is the key, so that "CmdOrCtrl++" keeps its plus.
  const std::size_t cut = accel.size() > 1 ? accel.rfind('+', accel.size() - 2) : std::string_view::npos;
  // The search for the cut starts one character before the end. In "CmdOrCtrl++" it finds the plus
  // at index 9, which leaves "+" as the key and "CmdOrCtrl" as the modifiers. With no cut, as in
  // "F", the whole accelerator is the key.
  const std::string key = base::ToUpperASCII(cut == std::string_view::npos ? accel : accel.substr(cut + 1));
  std::vector<std::string_view> mods;
  for (std::string_view rest = cut == std::string_view::npos ? std::string_view() : accel.substr(0, cut);
       !rest.empty();) {
    // Takes one modifier per round: "CmdOrCtrl+Shift" gives "CmdOrCtrl", then "Shift", and the
    // part without a plus ends the loop.
    const std::size_t plus = rest.find('+');
    mods.push_back(rest.substr(0, plus));
    rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
  }
  std::string out;
  if (mac) {
    constexpr std::pair<std::string_view, std::string_view> kSymbols[] = {
        {"Ctrl", "⌃"}, {"Alt", "⌥"}, {"Shift", "⇧"}, {"CmdOrCtrl", "⌘"}};
    // The order of the symbols comes from kSymbols, not from the accelerator, so
    // "CmdOrCtrl+Shift+R" puts ⇧ before ⌘. A modifier that isn't in kSymbols is dropped here,
    // while the other form keeps it as written.
    for (const auto& [mod, symbol] : kSymbols) {
      if (std::ranges::find(mods, mod) != mods.end()) out += symbol;
    }
    return out + key;
  }
  for (std::string_view mod : mods) {
    out += mod == "CmdOrCtrl" ? std::string_view("Ctrl") : mod;
    out += '+';
  }
  return out + key;
}

const Command* FromArgs(const std::vector<std::string>& args) {
  constexpr std::string_view kPrefix = "--command=";
  for (const std::string& a : args) {
    if (!a.starts_with(kPrefix)) continue;
    const std::string_view id = std::string_view(a).substr(kPrefix.size());
    // Looks only through the jump commands, not All(): "--command=settings" names a real command
    // and is still passed over.
    for (const Command* c : JumpCommands()) {
      if (c->ID == id) return c;
    }
  }
  return nullptr;
}

// Click doesn't run the command itself but passes a closure to run, which decides when and where
// it executes. The item keeps its own copy of run, yet only a reference to m and a pointer to c,
// so both must outlive it; commands from All() do. Whether the command is offered isn't checked
// here.
MenuItem item(Model& m, const Runner& run, const Command& c) {
  return {.ID = c.ID,
          .Key = c.Label,
          .Label = i18n::T(c.Label),
          .Accel = c.Accel,
          .Click = [&m, run, c = &c] { run([&m, c] { c->Run(m); }); }};
}

std::vector<MenuItem> MenuBar(Model& m, const Runner& run, std::optional<MenuItem> checkUpdates) {
  auto cmd = [&](std::string_view id) { return item(m, run, *Find(id)); };
  const auto line = MenuItem::Line;
  MenuItem updates = checkUpdates ? std::move(*checkUpdates) : cmd("check-updates");
  // An updater's item keeps its other fields, such as Click, but takes the same catalog text as
  // the command it replaces.
  updates.Key = "more.check_updates";
  updates.Label = i18n::T(updates.Key);

  MenuItem app = Role("appMenu");
  app.Submenu = {Role("about", "more.about"), std::move(updates), line(), cmd("settings"), line(),
                 Role("services", "menu.role.services"), line(), Role("hide", "menu.role.hide"),
                 Role("hideOthers", "menu.role.hide_others"), Role("unhide", "menu.role.unhide"), line(),
                 Role("quit", "menu.role.quit")};

  MenuItem file = Plain("menu.file");
  file.Submenu = {cmd("new"), cmd("open-torrent"), cmd("import-links")};
  // Read once while the bar is built, so the entry appears or goes only when the bar is built
  // again.
  if (Find("browser")->Available(m)) file.Submenu.push_back(cmd("browser"));
  file.Submenu.push_back(line());
  file.Submenu.push_back(Role("close", "menu.role.close"));

  MenuItem edit = Plain("menu.edit");
  edit.Submenu = {Role("undo", "menu.role.undo"), Role("redo", "menu.role.redo"), line(),
                  Role("cut", "menu.role.cut"),   Role("copy", "menu.role.copy"), Role("paste", "menu.role.paste"),
                  Role("selectAll", "menu.role.select_all")};

  MenuItem tasks = Plain("menu.tasks");
  tasks.Submenu = {cmd("resume-all"), cmd("pause-all"), line(), cmd("clear-completed")};

  MenuItem view = Plain("menu.view");
  view.Submenu = {cmd("page-downloads"), cmd("page-extensions"), cmd("page-devices"), cmd("search"), line(),
                  Role("togglefullscreen", "menu.role.fullscreen")};

  MenuItem window = Role("window", "menu.window");
  window.Submenu = {Role("minimize", "menu.role.minimize"), Role("zoom", "menu.role.zoom"), line(),
                    Role("front", "menu.role.front")};

  MenuItem help = Role("help", "menu.help");
  help.Submenu = {cmd("feedback"), cmd("diagnostics")};

  std::vector<MenuItem> bar;
  // The order here is the order on the bar. The menus are moved out, so their submenus must be
  // complete by now.
  for (MenuItem* top : {&app, &file, &edit, &tasks, &view, &window, &help}) bar.push_back(std::move(*top));
  return bar;
}

std::vector<MenuItem> DockMenu(Model& m, const Runner& run) {
  return {item(m, run, *Find("new")), MenuItem::Line(), item(m, run, *Find("resume-all")),
          item(m, run, *Find("pause-all"))};
}

namespace {

// Filters the items at every depth. Commands and separators have an empty Role and so never match
// kLeftOut. In MenuBar's application menu, about, services and the three hide roles go, which
// leaves updates, line, settings, line, quit.
std::vector<MenuItem> LeaveOut(std::vector<MenuItem> items) {
  constexpr std::string_view kLeftOut[] = {"about", "services", "hide", "hideOthers", "unhide", "front"};
  std::vector<MenuItem> out;
  for (MenuItem& it : items) {
    if (std::ranges::find(kLeftOut, it.Role) != std::end(kLeftOut)) continue;
    if (!it.Submenu.empty()) it.Submenu = LeaveOut(std::move(it.Submenu));
    // Compares with the last item kept, not the last one read, so separators that become
    // neighbours once the roles between them are gone collapse into one.
    if (it.Separator && (out.empty() || out.back().Separator)) continue;
    out.push_back(std::move(it));
  }
  // At most one separator can be left at the end, since doubled ones were skipped above. In the
  // Window menu this removes the line that stood before "front".
  if (!out.empty() && out.back().Separator) out.pop_back();
  return out;
}

}  // namespace

std::vector<MenuItem> TitleMenu(std::vector<MenuItem> bar) {
  std::vector<MenuItem> out;
  std::vector<MenuItem> app;
  for (MenuItem& it : LeaveOut(std::move(bar))) {
    // The application menu loses its head, which has no label, and its items are set aside until
    // the other menus are in place. The result runs from File to Help, then a line, then updates,
    // line, settings, line, quit.
    if (it.Role == "appMenu") {
      app = std::move(it.Submenu);
    } else {
      out.push_back(std::move(it));
    }
  }
  if (!app.empty()) {
    out.push_back(MenuItem::Line());
    for (MenuItem& it : app) out.push_back(std::move(it));
  }
  return out;
}

std::vector<JumpTask> JumpList() {
  std::vector<JumpTask> out;
  // The argument is the form FromArgs reads back, so "--command=new" leads a new start to the same
  // command. No model is asked, which suits these three commands because none sets Offered.
  for (const Command* c : JumpCommands()) out.push_back({c->ID, i18n::T(c->Label), {"--command=" + c->ID}});
  return out;
}

// Text is returned only when the program and each argument pass ExecArg; the first failure returns
// its error instead of a partial entry.
base::Result<std::string> DesktopEntry(std::string_view program, bool packaged) {
  auto exec = platform::ExecArg(program);
  if (!exec) return base::Fail(exec.error());
  std::string text = "[Desktop Entry]\nType=Application\nName=" + std::string(packaged ? "Wendloft" : "Wendloft Dev") +
                     "\nExec=" + *exec +
                     " %U\nIcon=wendloft\nTerminal=false\nCategories=Network;FileTransfer;\n"
                     "MimeType=x-scheme-handler/magnet;application/x-bittorrent;\nActions=";
  const std::vector<JumpTask> tasks = JumpList();
  // The IDs listed under Actions, "new;resume-all;pause-all;", must match the names of the groups
  // written below, so both loops read the same tasks.
  for (const JumpTask& t : tasks) text += t.ID + ";";
  text += "\n";
  for (const JumpTask& t : tasks) {
    std::string line = *exec;
    for (const std::string& a : t.Args) {
      auto q = platform::ExecArg(a);
      if (!q) return base::Fail(q.error());
      line += " " + *q;
    }
    // Only the title goes through EntryValue, as it is catalog text; the Exec line is made of
    // arguments ExecArg has already prepared. It has no %U, since an action takes no links or
    // files.
    text += "\n[Desktop Action " + t.ID + "]\nName=" + EntryValue(t.Title) + "\nExec=" + line + "\n";
  }
  return text;
}

base::Result<std::string> WriteDesktopEntry(std::string_view program, bool packaged, const platform::Getenv& env) {
  std::string data = env("XDG_DATA_HOME");
  // An empty or relative XDG_DATA_HOME is ignored in favour of .local/share under the home
  // directory. The test for empty comes first so that data[0] is there to read.
  if (data.empty() || data[0] != '/') {
    auto home = platform::HomeDir(env);
    if (!home) return base::Fail(home.error());
    data = base::Join(*home, ".local", "share");
  }
  // The text is made before anything is touched on disk, so a program path that ExecArg refuses
  // leaves no directory or file behind.
  auto text = DesktopEntry(program, packaged);
  if (!text) return base::Fail(text.error());
  const std::string path = base::Join(data, "applications", packaged ? "wendloft.desktop" : "wendloft-dev.desktop");
  if (auto err = base::MakeDirs(base::Dir(path), 0755)) return base::Fail(err);
  if (auto err = base::WriteFileAtomic(path, *text, 0644)) return base::Fail(err);
  return path;
}

}  // namespace wendloft::commands
