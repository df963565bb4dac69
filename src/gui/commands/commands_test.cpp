/*
 * Tests the command tables and what is built from them: shortcuts, menus, the jump list, command
 * line arguments and the Linux desktop entry. The plain tests compare tables and text forms with
 * literal lists, so adding, renaming or reordering a command means editing those lists too. The
 * Model fixture runs commands against a demo client and a desktop that records requests, then
 * checks the page, the task counts or the last request. Menus are flattened to indented lines
 * before they are compared. The catalog language is shared by the whole process, so the fixture
 * sets English before and after each of its tests.
 */
#include "gui/commands/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/demo/demo.h"
#include "gui/viewmodel/desktop_test.h"
#include "i18n/i18n.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace wendloft::commands {
namespace {

using Strings = std::vector<std::string>;

// Reduces the pointers to their IDs in the same order, so that a mismatch prints names and not
// addresses. The list must hold no null pointers.
Strings IDs(const std::vector<const Command*>& list) {
  Strings out;
  for (const Command* c : list) out.push_back(c->ID);
  return out;
}

TEST(Table, CommandsInTheirOrderWithShortcutsThatMatchTheirAccelerators) {
  Strings ids;
  for (const Command& c : Table()) ids.push_back(c.ID);
  // Vectors compare element by element, so a command that moved fails here just as a missing one
  // does.
  EXPECT_EQ(ids, (Strings{"new", "open-torrent", "import-links", "resume-all", "pause-all", "clear-completed", "settings",
                          "check-updates", "diagnostics", "feedback", "search", "browser"}));
  ids.clear();
  for (const Command& c : Pages()) ids.push_back(c.ID);
  EXPECT_EQ(ids, (Strings{"page-downloads", "page-extensions", "page-devices", "page-search"}));

  // The in-window shortcut is the accelerator's key with its modifiers.
  auto shortcut = [](const Command& c) {
    // A command without a key must have an empty Accel, whatever its modifiers say.
    if (c.Key == 0) return std::string();
    std::string s = (c.Mods & kCmdOrCtrl) ? "CmdOrCtrl+" : "";
    if (c.Mods & kShift) s += "Shift+";
    // Key is read as a character code: '4' with kCmdOrCtrl gives "CmdOrCtrl+4", the accelerator of
    // page-search.
    return s + static_cast<char>(c.Key);
  };
  // The loop variable is a copy of what Table() and Pages() return, so the address check below
  // holds only while that is a view of the commands and not a container that copies them.
  for (const auto list : {Table(), Pages()}) {
    for (const Command& c : list) {
      EXPECT_EQ(shortcut(c), c.Accel) << c.ID;
      // Find must return the table's own element, not an equal copy. Two commands with the same ID
      // would fail too, since one address cannot match both.
      EXPECT_EQ(Find(c.ID), &c) << c.ID;
      EXPECT_FALSE(i18n::T(c.Label).empty()) << c.ID;
      // A lookup that gives back the label key itself counts as a missing text.
      EXPECT_NE(i18n::T(c.Label), c.Label) << c.ID << ": no catalog text";
    }
  }
  EXPECT_EQ(Find("nothing"), nullptr);
  EXPECT_EQ(Find("page-search")->Accel, "CmdOrCtrl+4");
  EXPECT_EQ(Find("browser")->Keys(), "Ctrl+Shift+B");
  EXPECT_EQ(Find("import-links")->Keys(), "");
}

TEST(Table, FixedLists) {
  Strings groups;
  // A "|" opens each group, so the flat list also fixes where one group ends and the next begins.
  for (const auto& g : MoreGroups()) {
    groups.push_back("|");
    for (const Command* c : g) groups.push_back(c->ID);
  }
  EXPECT_EQ(groups, (Strings{"|", "open-torrent", "import-links", "browser", "|", "clear-completed", "|", "feedback",
                             "settings"}));
  EXPECT_EQ(IDs(JumpCommands()), (Strings{"new", "resume-all", "pause-all"}));
  // This list has an order of its own: browser is third here but last in Table(). Commands without
  // a key, such as import-links, do not appear.
  EXPECT_EQ(IDs(Shortcuts()), (Strings{"new", "open-torrent", "browser", "resume-all", "pause-all", "settings", "search",
                                       "page-downloads", "page-extensions", "page-devices", "page-search"}));
}

// The Windows form keeps the modifiers in the order written and turns CmdOrCtrl into Ctrl without
// merging it with a Ctrl already there, so one row shows Ctrl twice. A letter key is upper-cased
// in both forms. In "CmdOrCtrl++" the last plus is the key itself, so it must survive the
// splitting.
TEST(Keys, WindowsAndMacForms) {
  struct Case {
    const char* accel;
    const char* windows;
    const char* mac;
  } cases[] = {
      {"CmdOrCtrl+N", "Ctrl+N", "⌘N"},
      {"CmdOrCtrl+Shift+R", "Ctrl+Shift+R", "⇧⌘R"},
      {"CmdOrCtrl+,", "Ctrl+,", "⌘,"},
      {"CmdOrCtrl+f", "Ctrl+F", "⌘F"},
      // The Mac symbols come in their fixed order, whatever the order written.
      {"CmdOrCtrl+Alt+Shift+Ctrl+K", "Ctrl+Alt+Shift+Ctrl+K", "⌃⌥⇧⌘K"},
      {"Shift+CmdOrCtrl+1", "Shift+Ctrl+1", "⇧⌘1"},
      {"CmdOrCtrl++", "Ctrl++", "⌘+"},
      {"F5", "F5", "F5"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // Without a second argument the result must equal the Windows form, the same as with false.
    EXPECT_EQ(keys(c.accel), c.windows) << c.accel;
    EXPECT_EQ(keys(c.accel, false), c.windows) << c.accel;
    EXPECT_EQ(keys(c.accel, true), c.mac) << c.accel;
  }
}

// The search goes on past arguments that name no accepted command: with bogus, new and pause-all
// the first is skipped and new is returned. The value must match exactly, so upper case or a
// trailing space gives null, and it must stand in the same argument as "--command=".
TEST(FromArgs, TakesTheFirstJumpListCommand) {
  struct Case {
    Strings args;
    const char* want;  // null: none
  } cases[] = {
      {{}, nullptr},
      {{"--command=pause-all"}, "pause-all"},
      {{"--command=resume-all"}, "resume-all"},
      {{"--command=new"}, "new"},
      // Commands outside the jump list are not taken from a command line.
      {{"--command=settings"}, nullptr},
      {{"--command=browser"}, nullptr},
      {{"--command="}, nullptr},
      {{"--command=", "--command=pause-all"}, "pause-all"},
      {{"--command=bogus", "--command=new", "--command=pause-all"}, "new"},
      {{"magnet:?xt=urn:btih:abc", "--background", "--command=resume-all"}, "resume-all"},
      {{"--command", "pause-all"}, nullptr},
      {{"--command=PAUSE-ALL"}, nullptr},
      {{"--command=pause-all "}, nullptr},
  };
  for (const auto& c : cases) {
    // The rows have no names, so a failure is labelled with its arguments.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Command* got = FromArgs(c.args);
    if (c.want == nullptr) {
      // The streamed part is evaluated only when the check fails, and then got is not null, so
      // reading its ID is valid.
      EXPECT_EQ(got, nullptr) << got->ID;
    } else {
      // An ASSERT is needed because the next line dereferences got; it ends the test and leaves
      // the remaining rows unchecked.
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->ID, c.want);
    }
  }
}

// A view model over the demo client with a desktop that records what it is asked.
struct Model : ::testing::Test {
  // Declared before the demo client because members are initialised in the order of their
  // declaration and demo::New takes the clock.
  testing::FakeClock clock{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours(9)};
  std::shared_ptr<demo::Client> demo = demo::New(clock, 7);
  std::shared_ptr<viewmodel::RecordingDesktop> desktop = std::make_shared<viewmodel::RecordingDesktop>();
  viewmodel::Model m;
  // What the runner was handed, run at once.
  int runs = 0;
  // The call is synchronous, so a test can check the model right after Click(), and the counter
  // tells whether an item went through the runner at all.
  Runner run = [this](const std::function<void()>& fn) {
    ++runs;
    fn();
  };

  // Refresh() comes last so that it runs with the client, the desktop and the clock in place.
  // Browser stays unset; tests that need a launcher add one.
  void SetUp() override {
    i18n::SetLanguage("en");
    m.Client = demo;
    m.Desktop = desktop;
    m.Clock = [this] { return clock.Now(); };
    m.Refresh();
  }
  // Runs even after a failed assertion in the test body, so a test that switched to Chinese does
  // not pass that on to the next.
  void TearDown() override { i18n::SetLanguage("en"); }
  // Looks at the last request only. The operation and its argument are joined by a space, so a
  // request without an argument ends in one, as in "ShowAddWindow ". With no request the result is
  // empty.
  std::string Asked() { return desktop->asked.empty() ? "" : desktop->asked.back().op + " " + desktop->asked.back().arg; }
  // Counts in the client and not in the model, so the number does not depend on the model having
  // been refreshed. Each comparison adds 0 or 1.
  int count(std::string_view status) {
    int n = 0;
    for (const auto& t : demo->Tasks()) n += t.Status == status;
    return n;
  }
  int running() { return count("downloading"); }
};

TEST_F(Model, CommandsActOnTheModelAndTheDesktop) {
  struct Case {
    const char* id;
    const char* asked;  // the desktop's last request after it
    int page;           // -1: unchanged
  } cases[] = {
      {"open-torrent", "ChooseTorrents ", -1},
      {"import-links", "ImportLinks ", -1},
      {"settings", "OpenSettings ", -1},
      {"check-updates", "CheckForUpdates ", -1},
      {"diagnostics", "ExportDiagnostics ", -1},
      {"feedback", "OpenURL https://github.com/wendloft/wendloft/issues", -1},
      {"search", "", 3},
      {"page-extensions", "", 1},
      {"page-devices", "", 2},
      {"page-search", "", 3},
      {"page-downloads", "", 0},
  };
  for (const auto& c : cases) {
    // Cleared for each row, or a command that asks the desktop for nothing would be judged by the
    // request of the row before.
    desktop->asked.clear();
    // A known start page: a row with -1 expects to find 1 again afterwards, while the row for
    // search expects 3.
    m.Page = 1;
    Find(c.id)->Run(m);
    EXPECT_EQ(Asked(), c.asked) << c.id;
    EXPECT_EQ(m.Page, c.page < 0 ? 1 : c.page) << c.id;
  }

  Find("new")->Run(m);
  EXPECT_TRUE(m.Adding);
  EXPECT_EQ(Asked(), "ShowAddWindow ");

  // Without a running task the check after pause-all would pass even if the command did nothing.
  ASSERT_GT(running(), 0);
  Find("pause-all")->Run(m);
  EXPECT_EQ(running(), 0);
  // This figure comes from the model, where running() asks the client, so it goes stale if the
  // command does not refresh.
  EXPECT_EQ(m.Overview.Running, 0) << "the model refreshed";
  ASSERT_GT(count("paused"), 0);
  Find("resume-all")->Run(m);
  EXPECT_EQ(count("paused"), 0);

  // The fixture sets no launcher, so the command gets one before it runs.
  auto browser = std::make_shared<viewmodel::RecordingBrowser>();
  m.Browser = browser;
  Find("browser")->Run(m);
  EXPECT_EQ(browser->opened, Strings{""});
}

TEST_F(Model, OfferDropsTheBrowserWithoutALauncher) {
  EXPECT_FALSE(Find("browser")->Available(m));
  EXPECT_TRUE(Find("new")->Available(m));
  // Offer keeps the order of the list it is given and drops the commands whose Available is false
  // for this model.
  EXPECT_EQ(IDs(Offer(m, Shortcuts())), (Strings{"new", "open-torrent", "resume-all", "pause-all", "settings", "search",
                                                 "page-downloads", "page-extensions", "page-devices", "page-search"}));
  EXPECT_EQ(IDs(Offer(m, MoreGroups()[0])), (Strings{"open-torrent", "import-links"}));
  // When the only command is unavailable the result is an empty list, with nothing in its place.
  EXPECT_TRUE(Offer(m, {Find("browser")}).empty());

  // Availability is asked anew at each call: the same group that gave two commands above gives
  // three once a launcher is set.
  m.Browser = std::make_shared<viewmodel::RecordingBrowser>();
  EXPECT_EQ(IDs(Offer(m, MoreGroups()[0])), (Strings{"open-torrent", "import-links", "browser"}));
}

// A menu as lines: "name label keys", submenus indented, separators "-".
void Lines(const std::vector<MenuItem>& items, Strings& out, const std::string& indent = "") {
  for (const MenuItem& it : items) {
    if (it.Separator) {
      out.push_back(indent + "-");
      continue;
    }
    // The name is the first one set of ID, role and key: a command shows as "settings", an item
    // with a role as "(quit)", a top menu as "menu.file".
    std::string line = indent + (it.ID.empty() ? (it.Role.empty() ? it.Key : "(" + it.Role + ")") : it.ID);
    if (!it.Label.empty()) line += " " + it.Label;
    // Called without the Mac flag, so the expected trees show Ctrl even inside the application
    // menu.
    if (!it.Accel.empty()) line += " " + keys(it.Accel);
    out.push_back(line);
    // Children follow their parent directly, two spaces deeper. An item without a submenu adds
    // nothing.
    Lines(it.Submenu, out, indent + "  ");
  }
}
Strings Lines(const std::vector<MenuItem>& items) {
  Strings out;
  Lines(items, out);
  return out;
}

TEST_F(Model, MenuBarTree) {
  // No launcher is set here, so File has no browser line. View holds the search command in place
  // of page-search; both lead to page 3.
  const Strings want = {
      "(appMenu)",
      "  (about) About Wendloft",
      "  check-updates Check for Updates…",
      "  -",
      "  settings Settings… Ctrl+,",
      "  -",
      "  (services) Services",
      "  -",
      "  (hide) Hide Wendloft",
      "  (hideOthers) Hide Others",
      "  (unhide) Show All",
      "  -",
      "  (quit) Quit Wendloft",
      "menu.file File",
      "  new New Download… Ctrl+N",
      "  open-torrent Open Torrent File… Ctrl+O",
      "  import-links Import Link List…",
      "  -",
      "  (close) Close Window",
      "menu.edit Edit",
      "  (undo) Undo",
      "  (redo) Redo",
      "  -",
      "  (cut) Cut",
      "  (copy) Copy",
      "  (paste) Paste",
      "  (selectAll) Select All",
      "menu.tasks Tasks",
      "  resume-all Start All Ctrl+Shift+R",
      "  pause-all Pause All Ctrl+Shift+P",
      "  -",
      "  clear-completed Clear Completed Tasks",
      "menu.view View",
      "  page-downloads Downloads Ctrl+1",
      "  page-extensions Plugins Ctrl+2",
      "  page-devices Devices Ctrl+3",
      "  search Search Ctrl+F",
      "  -",
      "  (togglefullscreen) Enter Full Screen",
      "(window) Window",
      "  (minimize) Minimize",
      "  (zoom) Zoom",
      "  -",
      "  (front) Bring All to Front",
      "(help) Help",
      "  feedback Send Feedback",
      "  diagnostics Export Diagnostics",
  };
  EXPECT_EQ(Lines(MenuBar(m, run)), want);

  // With a browser launcher at the time it is built, File offers the browser too.
  m.Browser = std::make_shared<viewmodel::RecordingBrowser>();
  const auto bar = MenuBar(m, run);
  // Index 1 is File, since the application menu comes first.
  EXPECT_EQ(Lines(bar[1].Submenu), (Strings{"new New Download… Ctrl+N", "open-torrent Open Torrent File… Ctrl+O",
                                            "import-links Import Link List…",
                                            "browser Open Built-in Browser Ctrl+Shift+B", "-", "(close) Close Window"}));
}

TEST_F(Model, MenuItemsRunThroughTheRunner) {
  auto bar = MenuBar(m, run);
  // The indexes follow the tree in MenuBarTree: 3 is Tasks, after the application menu, File and
  // Edit, and 1 is its second item. The ID check stops the test if the tree shifts, before a wrong
  // item is clicked. The reference points into bar, which must outlive it.
  const MenuItem& pause = bar[3].Submenu[1];
  ASSERT_EQ(pause.ID, "pause-all");
  ASSERT_GT(running(), 0);
  pause.Click();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(running(), 0);

  // A runner that keeps the action runs nothing until it is called.
  std::function<void()> held;
  const MenuItem view = item(m, [&](std::function<void()> fn) { held = std::move(fn); }, *Find("page-devices"));
  view.Click();
  // Click() only handed the action over, so the page is still the starting 0; calling held() moves
  // it to 2.
  EXPECT_EQ(m.Page, 0);
  ASSERT_TRUE(held);
  held();
  EXPECT_EQ(m.Page, 2);
}

TEST_F(Model, TheUpdaterItemTakesTheCatalogText) {
  int checked = 0;
  // The label differs from the catalog text on purpose of the check below, and the ID stays empty,
  // so the item is recognised by its role.
  MenuItem updater{.Role = "updater", .Label = "check now", .Click = [&] { ++checked; }};
  auto bar = MenuBar(m, run, updater);
  // The place that check-updates has in the default tree, right after the about item.
  const MenuItem& it = bar[0].Submenu[1];
  EXPECT_EQ(it.Role, "updater");
  EXPECT_EQ(it.Label, "Check for Updates…");
  it.Click();
  EXPECT_EQ(checked, 1);
  // The updater keeps its own Click, which is called directly and not through the runner.
  EXPECT_EQ(runs, 0);
}

TEST_F(Model, TitleMenuLeavesOutWhatMeansNothingHere) {
  // The application menu is dissolved: about, services and the hide items are gone, while the
  // update check, settings and quit move to the end at the top level, each after a separator. The
  // window menu loses its last item together with the separator before it, so no submenu ends in a
  // separator.
  EXPECT_EQ(Lines(TitleMenu(MenuBar(m, run))),
            (Strings{
                "menu.file File",
                "  new New Download… Ctrl+N",
                "  open-torrent Open Torrent File… Ctrl+O",
                "  import-links Import Link List…",
                "  -",
                "  (close) Close Window",
                "menu.edit Edit",
                "  (undo) Undo",
                "  (redo) Redo",
                "  -",
                "  (cut) Cut",
                "  (copy) Copy",
                "  (paste) Paste",
                "  (selectAll) Select All",
                "menu.tasks Tasks",
                "  resume-all Start All Ctrl+Shift+R",
                "  pause-all Pause All Ctrl+Shift+P",
                "  -",
                "  clear-completed Clear Completed Tasks",
                "menu.view View",
                "  page-downloads Downloads Ctrl+1",
                "  page-extensions Plugins Ctrl+2",
                "  page-devices Devices Ctrl+3",
                "  search Search Ctrl+F",
                "  -",
                "  (togglefullscreen) Enter Full Screen",
                "(window) Window",
                "  (minimize) Minimize",
                "  (zoom) Zoom",
                "(help) Help",
                "  feedback Send Feedback",
                "  diagnostics Export Diagnostics",
                "-",
                "check-updates Check for Updates…",
                "-",
                "settings Settings… Ctrl+,",
                "-",
                "(quit) Quit Wendloft",
            }));
}

TEST_F(Model, DockMenuAndJumpList) {
  EXPECT_EQ(Lines(DockMenu(m, run)),
            (Strings{"new New Download… Ctrl+N", "-", "resume-all Start All Ctrl+Shift+R", "pause-all Pause All Ctrl+Shift+P"}));
  Strings tasks;
  // The arguments are printed in the form that FromArgs reads, so a change to either side has to
  // be made in both.
  for (const JumpTask& t : JumpList()) tasks.push_back(t.ID + " " + t.Title + " " + ::testing::PrintToString(t.Args));
  EXPECT_EQ(tasks, (Strings{R"(new New Download… { "--command=new" })", R"(resume-all Start All { "--command=resume-all" })",
                            R"(pause-all Pause All { "--command=pause-all" })"}));
}

TEST_F(Model, MenusAndJumpListFollowTheLanguage) {
  i18n::SetLanguage("zh-CN");
  // The language is switched before the menus are built, so the labels are looked up in Chinese.
  const auto bar = TitleMenu(MenuBar(m, run));
  EXPECT_EQ(bar[0].Label, "文件");
  EXPECT_EQ(bar[0].Submenu[0].Label, "新建下载…");
  EXPECT_EQ(bar.back().Label, "退出 Wendloft");
  // Index 2 is pause-all, the last of the three jump list tasks.
  EXPECT_EQ(JumpList()[2].Title, "全部暂停");
}

// Gives the permission bits with the file type masked off. A failed stat gives 0, so a missing
// file fails a comparison with 0644.
unsigned Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(DesktopEntry, WrittenIntoTheDataFolderAndReadBack) {
  testing::TempDir dir;
  const std::string data = dir.Join("data").string();
  // Stands in for the process environment, so the entry lands in the temporary folder and not in
  // the user's own data folder.
  auto env = [&](const std::string& name) { return name == "XDG_DATA_HOME" ? data : std::string(); };
  i18n::SetLanguage("en");
  auto path = WriteDesktopEntry("/opt/Wendloft/wendloft", true, env);
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  EXPECT_EQ(*path, data + "/applications/wendloft.desktop");
  EXPECT_EQ(Mode(*path), 0644u);
  // The whole file is compared, so the order of keys and the blank lines count. Only the main Exec
  // line takes %U, the URLs handed over by the launcher; the actions carry a --command argument in
  // its place. An unreadable file becomes an empty string and fails here.
  EXPECT_EQ(testing::ReadFile(*path).value_or(""),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Wendloft\n"
            "Exec=/opt/Wendloft/wendloft %U\n"
            "Icon=wendloft\n"
            "Terminal=false\n"
            "Categories=Network;FileTransfer;\n"
            "MimeType=x-scheme-handler/magnet;application/x-bittorrent;\n"
            "Actions=new;resume-all;pause-all;\n"
            "\n[Desktop Action new]\nName=New Download…\nExec=/opt/Wendloft/wendloft --command=new\n"
            "\n[Desktop Action resume-all]\nName=Start All\nExec=/opt/Wendloft/wendloft --command=resume-all\n"
            "\n[Desktop Action pause-all]\nName=Pause All\nExec=/opt/Wendloft/wendloft --command=pause-all\n");

  // Rewritten after a change of language; nothing is left beside it.
  i18n::SetLanguage("zh-CN");
  ASSERT_TRUE(WriteDesktopEntry("/opt/Wendloft/wendloft", true, env).has_value());
  i18n::SetLanguage("en");
  const std::string zh = testing::ReadFile(*path).value_or("");
  EXPECT_NE(zh.find("[Desktop Action pause-all]\nName=全部暂停\nExec=/opt/Wendloft/wendloft --command=pause-all\n"),
            std::string::npos)
      << zh;
  EXPECT_NE(zh.find("Name=新建下载…\n"), std::string::npos) << zh;
  std::vector<std::string> names;
  // Lists the real folder, so a temporary file left behind by the second write would show up as an
  // extra name.
  for (const auto& e : std::filesystem::directory_iterator(data + "/applications")) names.push_back(e.path().filename());
  EXPECT_EQ(names, Strings{"wendloft.desktop"});
}

TEST(DesktopEntry, DevelopmentBuildsQuotedPathsAndTheHomeFolder) {
  testing::TempDir dir;
  const std::string home = dir.Path().string();
  // A relative data home is not taken: the default under the home folder is.
  auto env = [&](const std::string& name) {
    if (name == "HOME") return home;
    return name == "XDG_DATA_HOME" ? std::string("relative/data") : std::string();
  };
  // False selects the development file name and title. The space in the path calls for quotes,
  // which enclose the path alone and leave %U or the argument outside.
  auto path = WriteDesktopEntry("/home/a b/wendloft", false, env);
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  EXPECT_EQ(*path, home + "/.local/share/applications/wendloft-dev.desktop");
  const std::string text = testing::ReadFile(*path).value_or("");
  EXPECT_NE(text.find("Name=Wendloft Dev\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Exec=\"/home/a b/wendloft\" %U\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Exec=\"/home/a b/wendloft\" --command=pause-all\n"), std::string::npos) << text;

  // A path that cannot stand in an entry writes nothing.
  auto bad = WriteDesktopEntry("/opt/wend\nloft", true, env);
  EXPECT_FALSE(bad.has_value());
  // The refused call passed true, so its file would be wendloft.desktop, a different name from the
  // development entry already written above.
  EXPECT_FALSE(std::filesystem::exists(home + "/.local/share/applications/wendloft.desktop"));
}

}  // namespace
}  // namespace wendloft::commands
