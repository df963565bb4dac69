/*
 * Builds the window's menus as plain MenuItem values. An item that does something carries either a
 * Click callback or a Role string for the view to carry out; separators and the menu bar's titles
 * carry neither. For the page's menu, viewEntries gives the first part and AddToContextMenu
 * appends to the same vector, with browser::ContextEntries deciding what is offered. Labels are
 * looked up while an item is built, so a menu must be built again to follow a change of language.
 */
#include "gui/browserwin/menus.h"

#include "base/url.h"
#include "i18n/i18n.h"

namespace wendloft::browserwin {

namespace {

MenuItem action(std::string id, std::string_view key, std::string accel, std::function<void()> click) {
  return {.ID = std::move(id), .Label = i18n::T(key), .Accel = std::move(accel), .Click = std::move(click)};
}

// The role string doubles as the ID, so a role may appear only once in a menu if IDs are to stay
// unique. Click stays empty, and callers must test it before running it.
MenuItem role(std::string_view role, std::string_view key) {
  return {.ID = std::string(role), .Label = i18n::T(key), .Role = std::string(role)};
}

}  // namespace

std::vector<MenuItem> menuBar(const MenuActions& a) {
  MenuItem file{.ID = "file", .Label = i18n::T("menu.file")};
  file.Submenu = {action("location", "browser.menu.location", "CmdOrCtrl+L", a.FocusAddress), MenuItem::Line(),
                  action("close", "menu.role.close", "CmdOrCtrl+W", a.Close)};
  MenuItem edit{.ID = "edit", .Label = i18n::T("menu.edit")};
  edit.Submenu = {role("undo", "menu.role.undo"),          role("redo", "menu.role.redo"), MenuItem::Line(),
                  role("cut", "menu.role.cut"),            role("copy", "menu.role.copy"),
                  role("paste", "menu.role.paste"),        role("selectAll", "menu.role.select_all")};
  MenuItem view{.ID = "view", .Label = i18n::T("menu.view")};
  view.Submenu = {action("reload", "browser.reload", "CmdOrCtrl+R", a.Reload),
                  action("stop", "browser.stop", "", a.Stop),
                  MenuItem::Line(),
                  action("back", "browser.back", "Alt+Left", a.Back),
                  action("forward", "browser.forward", "Alt+Right", a.Forward),
                  MenuItem::Line(),
                  action("panel", "browser.panel.toggle", "", a.TogglePanel),
                  MenuItem::Line(),
                  role("togglefullscreen", "menu.role.fullscreen")};
  return {file, edit, view};
}

std::string shortcut(std::string_view accel) {
  std::string out(accel);
  constexpr std::string_view kCmd = "CmdOrCtrl";
  if (out.starts_with(kCmd)) out.replace(0, kCmd.size(), "Ctrl");
  return out;
}

std::vector<MenuItem> viewEntries(const ContextTarget& t) {
  std::vector<MenuItem> out;
  // Puts the line before a group and only when something is already there, so the menu never
  // starts or ends with a separator, whichever groups are left out.
  auto group = [&out](std::vector<MenuItem> items) {
    if (!out.empty()) out.push_back(MenuItem::Line());
    for (auto& i : items) out.push_back(std::move(i));
  };
  if (!t.Link.empty())
    group({role("openLink", "browser.context.open_link"), role("copyLink", "browser.context.copy_link")});
  if (!t.Image.empty())
    group({role("copyImage", "browser.context.copy_image"), role("copyImageAddress", "browser.context.copy_image_address")});
  if (!t.Media.empty()) group({role("copyMedia", "browser.context.copy_media")});
  // Editable wins over Selection: the editing group already holds "copy", and adding the
  // selection's group as well would list it twice.
  if (t.Editable) {
    group({role("undo", "menu.role.undo"), role("redo", "menu.role.redo")});
    group({role("cut", "menu.role.cut"), role("copy", "menu.role.copy"), role("paste", "menu.role.paste")});
    group({role("selectAll", "menu.role.select_all")});
  } else if (t.Selection) {
    group({role("copy", "menu.role.copy")});
  }
  // Reached only when nothing above matched, as on plain page background, so the result is never
  // empty.
  if (out.empty())
    group({role("back", "browser.back"), role("forward", "browser.forward"), role("reload", "browser.reload")});
  return out;
}

std::string entryLabel(std::string_view kind) {
  if (kind == browser::EntryLink) return i18n::T("browser.menu.link");
  if (kind == browser::EntryImage) return i18n::T("browser.menu.image");
  if (kind == browser::EntryMedia) return i18n::T("browser.menu.media");
  return i18n::T("browser.menu.page");
}

std::vector<MenuItem> ContextItems(const std::vector<browser::Entry>& entries, const DownloadFn& download) {
  if (entries.empty()) return {};
  std::vector<MenuItem> out{MenuItem::Line()};
  for (const browser::Entry& e : entries) {
    // The callback holds its own copies of download and the entry, because it runs after this
    // loop's reference is gone and perhaps after the caller's vector is too.
    out.push_back({.ID = "wendloft." + e.Kind, .Label = entryLabel(e.Kind), .Click = [download, e] {
                     if (download) download(e.Kind, e.URL);
                   }});
  }
  return out;
}

void AddToContextMenu(std::vector<MenuItem>& menu, const ContextTarget& t, const std::string& pageURL,
                      const DownloadFn& download) {
  auto items = ContextItems(browser::ContextEntries(t.Link, t.Image, t.Media, pageURL, t.Editable), download);
  for (auto& i : items) menu.push_back(std::move(i));
}

std::string nameOfURL(std::string_view url) {
  auto u = base::ParseURL(url);
  if (!u) return {};
  // Stops at one character so that a root path stays "/" for the test below. "/a/docs///" shrinks
  // to "/a/docs", whose last element is "docs"; "//" shrinks to "/" and gives no name.
  std::string path = u->Path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return {};
  if (path == "/") return {};
  const auto slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == ".") return {};
  auto decoded = base::PathUnescape(last);
  // An element that PathUnescape rejects is returned as it stands, so a stray percent sign doesn't
  // cost the file its name.
  return decoded ? *decoded : last;
}

}  // namespace wendloft::browserwin
