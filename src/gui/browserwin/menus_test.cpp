// The browser window's menus read through their items: the menu bar's table, the context
// menu's usual entries and the entries to the node, and the names links are sent with.
#include "gui/browserwin/menus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/i18n.h"

namespace wendloft::browserwin {
namespace {

// "label|accel|role" per item, "-" for a separator.
std::vector<std::string> rows(const MenuItem& menu) {
  std::vector<std::string> out;
  // Compares Type rather than an empty label to find separators, so an item that lost its label
  // would still show up as a row of its own.
  for (const MenuItem& i : menu.Submenu)
    out.push_back(i.Type == "separator" ? "-" : i.Label + "|" + i.Accel + "|" + i.Role);
  return out;
}

TEST(MenuBar, FileEditAndViewHoldTheirItemsInOrderAndEachActionRuns) {
  i18n::SetLanguage("en");
  std::vector<std::string> ran;
  // The inner lambda outlives the call that makes it, so it copies what; ran is taken by reference
  // because every callback must append to the same list.
  auto note = [&ran](std::string what) { return [&ran, what] { ran.push_back(what); }; };
  auto bar = menuBar({.FocusAddress = note("focus"),
                      .Close = note("close"),
                      .Reload = note("reload"),
                      .Stop = note("stop"),
                      .Back = note("back"),
                      .Forward = note("forward"),
                      .TogglePanel = note("panel")});
  ASSERT_EQ(bar.size(), 3u);
  EXPECT_EQ(bar[0].Label, "File");
  EXPECT_EQ(rows(bar[0]), (std::vector<std::string>{"Go to Address Bar|CmdOrCtrl+L|", "-", "Close Window|CmdOrCtrl+W|"}));
  EXPECT_EQ(bar[1].Label, "Edit");
  EXPECT_EQ(rows(bar[1]), (std::vector<std::string>{"Undo||undo", "Redo||redo", "-", "Cut||cut", "Copy||copy",
                                                    "Paste||paste", "Select All||selectAll"}));
  EXPECT_EQ(bar[2].Label, "View");
  EXPECT_EQ(rows(bar[2]),
            (std::vector<std::string>{"Reload|CmdOrCtrl+R|", "Stop||", "-", "Back|Alt+Left|", "Forward|Alt+Right|", "-",
                                      "Show or hide the resource panel||", "-", "Enter Full Screen||togglefullscreen"}));
  // Runs the callbacks in menu order, which is why the expected list reads from File to View. Role
  // items and separators have an empty Click, and calling an empty std::function would throw.
  for (const MenuItem& m : bar)
    for (const MenuItem& i : m.Submenu)
      if (i.Click) i.Click();
  EXPECT_EQ(ran, (std::vector<std::string>{"focus", "close", "reload", "stop", "back", "forward", "panel"}));
  // Only the "CmdOrCtrl" prefix is rewritten; an accelerator without it comes back unchanged.
  EXPECT_EQ(shortcut("CmdOrCtrl+L"), "Ctrl+L");
  EXPECT_EQ(shortcut("Alt+Left"), "Alt+Left");
}

TEST(ContextMenu, TheEntriesToTheNodeComeAfterTheViewsOwnAndCallTheDownload) {
  i18n::SetLanguage("en");
  std::vector<std::string> sent;
  DownloadFn download = [&sent](const std::string& kind, const std::string& url) { sent.push_back(kind + " " + url); };
  const std::string page = "https://h.example/films/";
  struct Case {
    std::string name;
    ContextTarget t;
    std::vector<std::string> ours;  // "id|label"
  };
  // The expected lists cover only what is appended. An image that is also the link's target gets
  // no entry of its own, a blob address can't be handed over and leaves just the page entry, and
  // an editable target gets nothing even with a link under it.
  const std::vector<Case> cases = {
      {"a file link",
       {.Link = "https://h.example/f/report.zip"},
       {"wendloft.link|Download Link with Wendloft", "wendloft.page|Download Video on This Page with Wendloft"}},
      {"an image link to the same image",
       {.Link = "https://h.example/i.png", .Image = "https://h.example/i.png"},
       {"wendloft.link|Download Link with Wendloft", "wendloft.page|Download Video on This Page with Wendloft"}},
      {"a video",
       {.Media = "https://h.example/v.mp4"},
       {"wendloft.media|Download Video with Wendloft", "wendloft.page|Download Video on This Page with Wendloft"}},
      {"a text field", {.Link = "https://h.example/f.zip", .Editable = true}, {}},
      {"a blob video", {.Media = "blob:https://h.example/1"}, {"wendloft.page|Download Video on This Page with Wendloft"}},
  };
  for (const Case& c : cases) {
    std::vector<MenuItem> menu = viewEntries(c.t);
    // The count before appending is also the index where the separator must land. For the file
    // link it is 2 (open and copy), so the separator is at 2, the two entries are at 3 and 4, and
    // the size is 2 + 1 + 2 = 5.
    const std::size_t own = menu.size();
    ASSERT_GT(own, 0u) << c.name;
    AddToContextMenu(menu, c.t, page, download);
    // With no entries even the separator must be missing, or the menu would end in a line; hence
    // the check for an unchanged size instead of one more.
    if (c.ours.empty()) {
      EXPECT_EQ(menu.size(), own) << c.name << ": nothing added";
      continue;
    }
    ASSERT_EQ(menu.size(), own + 1 + c.ours.size()) << c.name;
    EXPECT_EQ(menu[own].Type, "separator") << c.name;
    for (std::size_t i = 0; i < c.ours.size(); i++)
      EXPECT_EQ(menu[own + 1 + i].ID + "|" + menu[own + 1 + i].Label, c.ours[i]) << c.name;
  }
  EXPECT_TRUE(ContextItems({}, download).empty());
  auto items = ContextItems({{.Kind = "image", .URL = "https://h.example/i.png"}, {.Kind = "page", .URL = page}}, download);
  ASSERT_EQ(items.size(), 3u);
  // Clicked in reverse order, so the result shows that each item sends its own entry and not one
  // shared by the loop that built them. Index 0 is the separator and has no callback.
  items[2].Click();
  items[1].Click();
  EXPECT_EQ(sent, (std::vector<std::string>{"page " + page, "image https://h.example/i.png"}));
  EXPECT_EQ(items[1].Label, "Download Image with Wendloft");
}

TEST(ContextMenu, TheViewsOwnEntriesFollowTheTarget) {
  i18n::SetLanguage("en");
  auto roles = [](const ContextTarget& t) {
    std::string out;
    // Each role is followed by a space, the last one too, so the expected strings all end in one.
    for (const MenuItem& i : viewEntries(t)) out += (i.Type == "separator" ? std::string("-") : i.Role) + " ";
    return out;
  };
  // An empty target falls back to navigation. Any other target here replaces those three entries
  // instead of adding to them.
  EXPECT_EQ(roles({}), "back forward reload ");
  EXPECT_EQ(roles({.Selection = true}), "copy ");
  EXPECT_EQ(roles({.Editable = true}), "undo redo - cut copy paste - selectAll ");
  // Link and image are independent groups, so both appear with one line between them; the editable
  // and selection groups exclude each other.
  EXPECT_EQ(roles({.Link = "https://h/x", .Image = "https://h/i.png"}), "openLink copyLink - copyImage copyImageAddress ");
  EXPECT_EQ(roles({.Media = "https://h/v.mp4"}), "copyMedia ");
}

TEST(NameOfURL, TheLastPathElementDecodedOnce) {
  struct Case {
    std::string url, name;
  };
  // The cases without a name reach the empty result by different ways: no path at all, a bare
  // root, a path of slashes that shrinks to the root, a lone dot, and text with no usable URL.
  // "f.zip?x=1#y" shows that query and fragment are no part of the name.
  for (const Case& c : std::vector<Case>{{"https://h.example/a/docs/", "docs"},
                                         {"https://h.example/a/docs///", "docs"},
                                         {"https://h.example/my%20file.zip", "my file.zip"},
                                         {"https://h.example/a%2520b.zip", "a b.zip"},
                                         {"https://h.example/100%25.txt", "100%.txt"},
                                         {"https://h.example/f.zip?x=1#y", "f.zip"},
                                         {"https://h.example", ""},
                                         {"https://h.example/", ""},
                                         {"https://h.example/.", ""},
                                         {"https://h.example//", ""},
                                         {"%zz", ""}})
    EXPECT_EQ(nameOfURL(c.url), c.name) << c.url;
}

}  // namespace
}  // namespace wendloft::browserwin
