/*
 * Holds the rules for switching, naming, clearing and deleting browser identities, as plain
 * functions over the window's state. The menu is worked out afresh from the identity host on each
 * call, and a choice either switches at once or fills w.dlg, which stands for the open dialog
 * while its kind is set. Confirming copies that state to a background task and posts the outcome
 * back, where w.dlg is either reset or given an error line. Without a host there is no menu and
 * the actions do nothing.
 */
#include "gui/browserwin/profile.h"

#include "browser/profiles.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"

namespace wendloft::browserwin {

// The private identity takes its label from the catalog; the host is asked for the others.
activeProfile active(const Window& w) {
  if (w.Profiles == nullptr) return {std::string(browser::kDefaultProfile), {}};
  const std::string id = w.Profiles->Active();
  if (id == browser::kIncognito) return {id, i18n::T("browser.profile.incognito")};
  return {id, w.Profiles->Label(id)};
}

bool privateMode(const Window& w) { return active(w).id == browser::kIncognito; }

std::vector<profileItem> profileMenu(const Window& w) {
  std::vector<profileItem> out;
  if (w.Profiles == nullptr) return out;
  const activeProfile a = active(w);
  const bool priv = a.id == browser::kIncognito;
  // With two identities the entries are 0 and 1 for them, 2 a line, 3 private, 4 a line, then 5
  // add, 6 rename, 7 clear and 8 delete. ProfileBridge::choose() picks by these positions.
  for (const browser::Profile& p : w.Profiles->List())
    out.push_back({.kind = "profile", .id = p.ID, .label = w.Profiles->Label(p.ID), .checked = p.ID == a.id});
  out.push_back({.kind = "-"});
  out.push_back({.kind = "private", .checked = priv});
  out.push_back({.kind = "-"});
  out.push_back({.kind = "add"});
  out.push_back({.kind = "rename", .enabled = !priv});
  out.push_back({.kind = "clear", .enabled = !priv});
  out.push_back({.kind = "delete", .enabled = !priv && a.id != browser::kDefaultProfile});
  return out;
}

void chooseProfile(Window& w, const std::string& id) {
  if (w.Profiles == nullptr || id == active(w).id) return;
  w.Profiles->Switch(id);
}

void choosePrivate(Window& w) {
  if (w.Profiles == nullptr || privateMode(w)) return;
  w.Profiles->Switch(std::string(browser::kIncognito));
}

// Repeats the conditions of the menu's enabled flags, so a kind that isn't allowed leaves w.dlg as
// it was. Keep the two in step.
void openProfileDialog(Window& w, std::string_view kind) {
  if (w.Profiles == nullptr) return;
  const activeProfile a = active(w);
  const bool priv = a.id == browser::kIncognito;
  if (kind == "add") {
    w.dlg = {.kind = "add"};
  } else if (kind == "rename" && !priv) {
    w.dlg = {.kind = "rename", .id = a.id, .name = a.label};
  } else if (kind == "clear" && !priv) {
    w.dlg = {.kind = "clear", .id = a.id};
  } else if (kind == "delete" && !priv && a.id != browser::kDefaultProfile) {
    w.dlg = {.kind = "delete", .id = a.id};
  }
}

void closeProfileDialog(Window& w) { w.dlg = {}; }

profileDialogText profileDialogTexts(const Window& w) {
  if (w.Profiles == nullptr || w.dlg.kind.empty()) return {};
  const std::string label = w.Profiles->Label(w.dlg.id);
  const std::string& k = w.dlg.kind;
  if (k == "add")
    return {i18n::T("browser.profile.add.title"), i18n::T("browser.profile.add.body"), i18n::T("browser.profile.add.ok"),
            true};
  if (k == "rename") return {i18n::T("browser.profile.rename.title"), {}, i18n::T("browser.profile.rename.ok"), true};
  if (k == "clear")
    return {i18n::T("browser.profile.clear.title", {{"Name", label}}), i18n::T("browser.profile.clear.body"),
            i18n::T("browser.profile.clear.ok")};
  if (k == "delete")
    return {i18n::T("browser.profile.delete.title", {{"Name", label}}), i18n::T("browser.profile.delete.body"),
            i18n::T("browser.profile.delete.ok"), false, true};
  return {};
}

// The busy flag is set before the task starts, so a second confirm can't run the operation twice.
void runProfileDialog(Window& w) {
  if (w.Profiles == nullptr || w.dlg.kind.empty() || w.dlg.busy) return;
  // The task works on this copy, since w.dlg may change while it runs.
  const profileDialog d = w.dlg;
  w.dlg.busy = true;
  w.dlg.err.clear();
  // Read before the operation, because the toast names an identity that a deletion has removed by
  // then.
  const std::string label = w.Profiles->Label(d.id);
  w.spawn([host = w.Profiles, d, label, back = w.postBack(), &w] {
    base::Error err;
    if (d.kind == "add") {
      err = host->Add(d.name);
    } else if (d.kind == "clear") {
      err = host->Clear(d.id);
    } else if (d.kind == "delete") {
      err = host->Delete(d.id);
    } else if (d.kind == "rename") {
      err = host->Rename(d.id, d.name);
    }
    back([&w, err, kind = d.kind, label] {
      // Only this posted part touches the window. On failure the kind and the typed name stay, so
      // the dialog remains open for another try.
      if (err) {
        w.dlg.busy = false;
        w.dlg.err = profileError(err);
        return;
      }
      w.dlg = {};
      if (kind == "clear") w.notify(i18n::T("browser.profile.cleared", {{"Name", label}}));
      if (kind == "delete") w.notify(i18n::T("browser.profile.deleted", {{"Name", label}}));
    });
  });
}

std::string profileError(const base::Error& err) {
  if (base::Is(err, browser::ErrProfileNeedsName)) return i18n::T("browser.profile.err.empty");
  if (base::Is(err, browser::ErrProfileNameTooLong))
    return i18n::T("browser.profile.err.long", {{"Max", static_cast<std::int64_t>(browser::kMaxProfileName)}});
  if (base::Is(err, browser::ErrProfileNameTaken)) return i18n::T("browser.profile.err.taken");
  if (base::Is(err, browser::ErrDefaultProfileKept)) return i18n::T("browser.profile.err.default");
  // The fallback for errors that aren't about names or the default identity, such as a store that
  // can't be wiped.
  return i18n::T("browser.profile.err.failed", {{"Reason", present::Error(err)}});
}

}  // namespace wendloft::browserwin
