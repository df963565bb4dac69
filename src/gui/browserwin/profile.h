// The window's own management of identities without Qt: the chip's label, its menu, the
// naming and confirmation dialog and the run of its operation on a background task.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gui/browserwin/window.h"

namespace wendloft::browserwin {

// The active identity: its id and label ("default" and an empty label without a host).
struct activeProfile {
  std::string id;
  std::string label;
};
activeProfile active(const Window& w);
// The window works in the private identity.
bool privateMode(const Window& w);

// One item of the chip's menu, in order: an identity ("profile"), a line ("-"), the private
// window ("private"), and the dialogs' items ("add", "rename", "clear", "delete").
struct profileItem {
  std::string kind{};
  std::string id{};     // for "profile"
  std::string label{};  // for "profile"; the others are the catalog's
  bool checked = false;
  bool enabled = true;
};
std::vector<profileItem> profileMenu(const Window& w);

// A menu choice: another identity, the private window, or a dialog of its kind.
void chooseProfile(Window& w, const std::string& id);
void choosePrivate(Window& w);
void openProfileDialog(Window& w, std::string_view kind);
// Cancel, or any dismissal of the dialog.
void closeProfileDialog(Window& w);

// The open dialog's texts; empty title when none shows.
struct profileDialogText {
  std::string title;
  std::string body;
  std::string ok;
  bool named = false;   // it has the name field
  bool danger = false;  // the confirm button is drawn in the danger colour
};
profileDialogText profileDialogTexts(const Window& w);

// Confirms the dialog: its operation on a background task, the outcome posted back. Nothing
// while busy or closed.
void runProfileDialog(Window& w);
// The dialog's line for an error of the identities.
std::string profileError(const base::Error& err);

}  // namespace wendloft::browserwin
