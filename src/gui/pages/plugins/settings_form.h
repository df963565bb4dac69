// The form of a plugin's Settings tab, Qt-free: the fields the user edits, kept across redraws
// while the node's copy of the settings changes, and what differs from the stored values.
//
//   SettingsForm form;
//   form.Sync(plugin);                       // at the start of every redraw of the tab
//   form.fields->at("quality").choice = "720p";
//   model.SaveSettings(plugin.ID, form.Changes(plugin.Settings));
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/extension.h"

namespace wendloft::pages::plugins {

// One setting being edited; the control of the setting's type edits one member.
struct Field {
  std::string text{};    // text, link and password settings; a password's only as typed here
  double num = 0;        // number settings
  bool on = false;       // switch settings
  std::string choice{};  // the label of the chosen option
  bool changing = false;  // the user is replacing a stored password
};

// The type of a link setting (the model names the others).
inline constexpr std::string_view kSettingURL = "url";

// Setting key → new value, for the settings that differ from their current text.
using SettingChanges = std::map<std::string, std::string>;

// The text with surrounding white space removed, read as a decimal number: 0 when it is not
// one, infinity of its sign when it is beyond a double's range.
double Number(std::string_view text);
// Plain decimal notation without exponent, with the fewest digits that read back the same.
std::string NumberText(double n);
// The stored value, or the default when none is stored.
std::string CurrentText(const model::ExtensionSetting& s);
// A password setting has a stored value (the node reports it masked).
bool PasswordStored(const model::ExtensionSetting& s);

struct SettingsForm {
  std::string id{};                            // the plugin the form was built for
  std::vector<model::ExtensionSetting> base{};  // its settings as they were then
  std::optional<std::map<std::string, Field>> fields{};  // none before the first build

  // Rebuilds the form for the plugin, unless it was built for it and either its settings are
  // unchanged or the user has edits against them.
  void Sync(const model::Extension& e);
  // The setting's field from its current text, replacing any earlier one.
  void Fill(const model::ExtensionSetting& s);
  // What differs, for the settings that have a field.
  SettingChanges Changes(const std::vector<model::ExtensionSetting>& settings) const;
  // The field of the key; null when there is none.
  Field* Find(std::string_view key);
  // After a save: no password is being typed any more.
  void Saved(const std::vector<model::ExtensionSetting>& settings);
};

}  // namespace wendloft::pages::plugins
