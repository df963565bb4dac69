// What the install sheet and the install-from-link sheet decide, Qt-free: the title and source
// line, the body's state, the plugin block's lines, the risk notices, which permissions are
// listed, the programs section's lines and the footer's message and buttons.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/viewmodel/records.h"
#include "model/extension.h"

namespace wendloft::pages::plugins {

// The sheet's title and the line under it.
struct SheetHeader {
  std::string Title{};
  std::string Source{};  // the link, "From the official plugin repository" or the file's name
  bool Mono = false;     // the link or the file name
  std::string Tip{};     // the whole link; empty otherwise
};
SheetHeader SheetHeaderOf(const viewmodel::Install& in);

// The body shows exactly one of these.
inline constexpr std::string_view kBodyReading = "reading";
inline constexpr std::string_view kBodyError = "error";
inline constexpr std::string_view kBodyReview = "review";
std::string_view SheetBody(const viewmodel::Install& in);
// The line beside the spinner: reading a file, or downloading a catalog or linked package.
std::string ReadingText(const viewmodel::Install& in);

// The plugin block's lines.
struct SheetPlugin {
  std::string Version{};      // "0.9.0 → 1.1.0" for an update, else "v" and the version
  std::string Badge{};        // the badge tag; empty for "official"
  bool Official = false;      // the official mark
  std::string Unsigned{};     // "Unsigned" for an unsigned package
  std::string Author{};       // "By …"; empty without an author
  std::string Fingerprint{};  // "Signing key …"; empty without one
  std::string Methods{};      // the handlers' names joined by " · "
};
SheetPlugin SheetPluginOf(const model::ExtensionPreview& p);

// The risk notices' kinds, in order: "ai", "unsigned", "community".
std::vector<std::string> RiskKinds(const model::ExtensionPreview& p);
struct RiskNotice {
  std::string Kind{};
  std::string Title{};
  std::string Body{};
  // A theme colour role ("danger") or a colour ("#8b6cf0").
  std::string Color{};
};
// The colour of a risk kind: the "ai" badge's, the danger role, else the "community" badge's.
std::string RiskColor(std::string_view kind);
std::vector<RiskNotice> RiskNotices(const model::ExtensionPreview& p);

// The permissions section: positions count in the full lists.
struct SheetPermissions {
  std::vector<std::int64_t> NewHosts{};
  std::vector<std::int64_t> NewCookies{};
  bool BrowserNew = false;
  bool AddressNew = false;
  bool Kept = false;        // something was granted to the installed version
  std::string Heading{};
  std::string None{};       // the line when nothing new is listed; empty otherwise
  bool KeptNote = false;    // an update that keeps permissions
  bool NewTag = false;      // every listed permission is tagged "New"
};
SheetPermissions SheetPermissionsOf(const viewmodel::Install& in);

// The programs section: the positions of the programs listed and the refused line.
struct SheetPrograms {
  bool Shown = false;
  std::vector<std::int64_t> Listed{};
  bool AI = false;        // the AI warning line
  std::string Refused{};  // empty when every listed program is allowed
};
SheetPrograms SheetProgramsOf(const viewmodel::Install& in);

// The footer's message and buttons.
struct SheetFooter {
  std::string Needed{};  // "Tick the confirmation above to install"; empty otherwise
  std::string Cancel{};  // "Close" or "Cancel"
  bool CancelEnabled = false;
  bool Confirm = false;  // the primary button is shown
  std::string ConfirmText{};
  bool ConfirmEnabled = false;
};
SheetFooter SheetFooterOf(const viewmodel::Install& in);

// The link sheet's danger line shows: some text that is not an https link.
bool LinkInvalid(std::string_view text);

}  // namespace wendloft::pages::plugins
