// What a plugin's permissions show, Qt-free: the wording of a host pattern, the declared
// permissions in their groups with what was granted, the cookie domains with their Revoke
// state, the latest cookie uses, a program's facts and the verdict under an address setting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "gui/components/widgets.h"
#include "model/cookie.h"
#include "model/extension.h"

namespace wendloft::pages::plugins {

using components::Tone;

// "*" as "Any website", "*.example.com" as that domain and its subdomains, else the pattern.
std::string HostText(std::string_view pattern);

// One line of a group: a check mark when granted, else an × and "Not allowed".
struct PermLine {
  std::string Text{};
  bool Granted = false;
  bool Danger = false;  // the text in the danger colour
};

// A declared cookie domain: granted (Revoke offered), revoked, or not granted.
struct CookieLine {
  std::string Domain{};
  bool Granted = false;  // granted and not revoked
  bool Revoked = false;
  std::string Mark{};    // "Revoked" or "Not allowed"; empty while granted
};

// A declared program: its line, and the record its status and facts come from (only the
// name when the plugin's program list lacks it).
struct ProgramEntry {
  PermLine Line{};
  model::ExtensionProgram Program{};
};

inline constexpr std::string_view kGroupNetwork = "network";
inline constexpr std::string_view kGroupCookies = "cookies";
inline constexpr std::string_view kGroupBrowser = "browser";
inline constexpr std::string_view kGroupAddress = "address";
inline constexpr std::string_view kGroupExec = "exec";

struct PermGroup {
  std::string Kind{};   // one of the kGroup names
  std::string Title{};
  std::vector<PermLine> Lines{};          // network, browser, address
  std::vector<CookieLine> Cookies{};      // cookies
  std::vector<ProgramEntry> Programs{};   // exec
  std::string Hint{};                     // under the lines; may be empty
};

// The Permissions section: nothing declared, or the groups of what is, in order.
struct PermissionList {
  bool None = false;
  std::vector<PermGroup> Groups{};
};
PermissionList Permissions(const model::Extension& e);

// The cookie uses shown: at most this many rows, then a line for the rest.
inline constexpr std::size_t kCookieRows = 8;

struct CookieUseRow {
  std::string Domain{};
  std::string Purpose{};  // the purpose, then " · " and the sources when some were recorded
  std::string Ago{};
  std::string Tip{};      // "Task …" when the use belongs to a task
};
struct CookieUseList {
  std::vector<CookieUseRow> Rows{};
  std::int64_t More = 0;  // uses beyond the rows
  std::string MoreText{};
};
CookieUseList CookieUses(const std::vector<model::CookieUse>& uses, base::Time now);

// A program's facts: where it comes from and its digest, or the shared-tool sentence.
struct ProgramFacts {
  bool Shared = false;        // no source and no digest
  std::string Source{};       // "From …"; empty without a source
  std::string Digest{};       // the whole digest
  std::string ShortDigest{};  // 12 + "…" + 8 of a long digest
  std::string SharedText{};
};
ProgramFacts ProgramInfo(const model::ExtensionProgram& p);

// The verdict under an address setting, given the text typed in its field.
struct ReachVerdict {
  std::string Text{};
  std::string Icon{};  // "Warning" or "Check"
  Tone Color = Tone::kMuted;
};
ReachVerdict ReachLine(const model::Extension& e, const model::ExtensionSetting& s, std::string_view typed);

}  // namespace wendloft::pages::plugins
