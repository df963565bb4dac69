// What the plugin drawer decides, Qt-free: when it follows another plugin, when Escape or a
// press outside closes it, its notices, fact lines, method rows and action bar, whether the
// Debug section shows, and the lines of a trace card.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "gui/viewmodel/records.h"
#include "model/extension.h"

namespace wendloft::pages::plugins {

// A drawer opened on another plugin starts on its Details tab; ShowSettings sets all three
// fields together and keeps its tab.
void FollowDetail(viewmodel::Plugins& p);
// An install sheet or the uninstall alert is open: Escape and outside presses leave the
// drawer alone.
bool DetailBlocked(const viewmodel::Plugins& p);
// Escape without modifiers closes the drawer unless it is blocked; whether it did.
bool EscapeDetail(viewmodel::Plugins& p);
// A press outside the drawer closes it unless it landed on a card or the drawer is blocked;
// whether it did.
bool PressOutsideDetail(viewmodel::Plugins& p, bool on_card);
// The tab shown: Settings only for a plugin with settings (the other is reset to Details).
int ShownTab(viewmodel::Plugins& p, const model::Extension& e);

// A tinted box at the top of the Details tab.
struct Notice {
  std::string Key{};    // "failed", "missing", "dev", "prepare" or "update"
  std::string Icon{};   // a theme icon
  std::string Title{};
  std::string Body{};
  std::string Color{};  // a theme colour role: "danger", "warning" or "brand"
};
// The notices in order. The preparation line stands among them (key "prepare", its sentence
// as the title), drawn as its sentence over the preparation bar.
std::vector<Notice> Notices(const model::Extension& e);

// One fact line: a label and its value.
struct InfoLine {
  std::string Key{};    // "source", "author", "fingerprint", "version", "kind", "folder", "installed"
  std::string Label{};
  std::string Value{};
  std::string Tip{};    // the value's tooltip; may be empty
  bool Mono = false;    // monospace at 11.5
  int Lines = 1;        // at most this many lines
  bool Selectable = true;
};
// home: the home folder that the Folder line shortens to "~".
std::vector<InfoLine> InfoLines(const model::Extension& e, base::Time now, std::string_view home);

struct MethodRow {
  std::string ID{};
  std::string Name{};
  std::string Tags{};         // the tags' texts joined by " · "; may be empty
  bool Enabled = false;
  bool Busy = false;          // its switch waits for the node
  std::string SwitchLabel{};
};
std::vector<MethodRow> MethodRows(const model::Extension& e, const viewmodel::Plugins& p);

// The buttons of the action bar; every one is disabled while Busy.
struct ActionBar {
  bool Unload = false;      // a development plugin has this button alone
  bool UpdateNow = false;
  std::string UpdateLabel{};
  bool Rollback = false;
  std::string RollbackText{};
  bool Uninstall = false;
  bool Busy = false;
};
ActionBar Actions(const model::Extension& e, const viewmodel::Plugins& p);

// The Debug section shows for a development plugin, and for all while debugging is on.
bool DebugShown(const model::Extension& e, const viewmodel::Plugins& p);

// A line of a trace card in a theme colour role: "text", "muted", "danger" or "success".
struct TraceLine {
  std::string Text{};
  std::string Color{};
};
struct TraceCard {
  std::string Key{};      // "trace-" + plugin ID + "-" + position
  std::string Time{};     // hh:mm:ss, local
  TraceLine Summary{};    // the error's sentence, or how many resources came back
  std::string Millis{};
  std::string Input{};
  std::vector<TraceLine> Logs{};
  std::vector<TraceLine> Requests{};
  std::string Dropped{};  // empty when nothing was dropped
};
TraceCard Trace(std::string_view plugin_id, std::int64_t position, const model::ExtensionTrace& t);
// "GET https://…  →  404  90 ms"; the error text in place of a status that never came.
std::string RequestLine(const model::ExtensionRequest& r);
// The colour of a log line's level.
std::string LevelColor(std::string_view level);

}  // namespace wendloft::pages::plugins
