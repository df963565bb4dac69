// The General, Downloads, Speed and Network panes without Qt: what their rows show, made from
// the page afresh at every draw, and what their controls do to it. Preferences go to Prefs
// at once; node settings are edited in the page's copy and written with apply. Everything
// runs on the settings window's UI thread.
//
//   setNotify(page, false);               // the draft, then Prefs->SetNotify(false)
//   typeSites(page, " a.com , ,b.com");   // Prefs->SetClipboardSites({"a.com", "b.com"})
//   for (const MethodRow& r : methodRows(page)) ...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/settings/page.h"

namespace wendloft::settings {

// --- General
// The segment of "look" (an entry of looks) and of "lang" (0 follows the system, else the
// tag of languages before it).
void setLook(Page& page, int at);
void setLang(Page& page, int at);
// A failure puts the switch back and shows an internal error that wraps it.
void setLogin(Page& page, bool on);
void setAwake(Page& page, bool on);
void setNotify(Page& page, bool on);
void setCapsule(Page& page, bool on);
void setStats(Page& page, bool on);
// The hint under the floating card's switch, by where the system puts windows.
std::string capsuleHint(const Page& page);

// --- Downloads
// The save folder as the row shows it, the home folder written "~".
std::string saveDirShown(const Page& page);
// Asks for a folder starting at the save folder; the chosen one is written. Nothing without
// ChooseFolder.
void chooseSaveDir(Page& page);
void setVerifySignatures(Page& page, bool on);
void setClipboard(Page& page, bool on);
// The sites of a typed text: split at commas, trimmed, the empty pieces dropped.
std::vector<std::string> splitSites(std::string_view text);
// The field's text as typed, and its sites to Prefs.
void typeSites(Page& page, const std::string& text);
// The segment of "auto-choose": 1 chooses automatically.
void setAutoChoose(Page& page, int at);

// One remembered method: the site and the method's name.
struct MethodRow {
  std::string Site;
  std::string Name;
  bool operator==(const MethodRow&) const = default;
};
// The remembered sites in byte order, each with its method's name: the handler's name as
// the node lists it, else the name of a method known by its ID alone, else the ID.
std::vector<MethodRow> methodRows(const Page& page);
void forgetMethod(Page& page, const std::string& site);
void setPluginDebug(Page& page, bool on);

// --- Speed
// The number fields' values are truncated to whole numbers where the record holds them.
void setMaxActive(Page& page, double value);
// The segment of "conns-mode": 1 is Custom.
void setCustom(Page& page, int at);
void setConns(Page& page, double value);
void setLimitOn(Page& page, bool on);
void setLimitMB(Page& page, double mb);

// --- Network
// The segment of "proxy" (the positions of proxyModes); choosing "custom" writes nothing
// until an address is given with Return.
void setProxy(Page& page, int at);
// Whether the chosen proxy mode is "custom".
bool customProxy(const Page& page);
// Typing edits the page's copy only; Return writes.
void typeProxyURL(Page& page, const std::string& text);
void submitProxyURL(Page& page);
void setMetered(Page& page, bool on);
// The port shown for the stored one (the default for 0).
std::int64_t btPortShown(const Page& page);
void setBTPort(Page& page, double value);
void setSeed(Page& page, double value);

}  // namespace wendloft::settings
