// The Browser Extension, Command Line and About panes without Qt: the texts they show (the
// shortened connection code, the token hint, the identity menu, the notes) and their
// actions on the page. Everything runs on the settings window's UI thread.
//
//   for (const HostRow& r : hostRows(page)) ...   // reads the browsers while none are known
//   registerBrowsers(page);                        // page.hosts and page.hostNote follow
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gui/settings/page.h"

namespace wendloft::settings {

// A connection code's token part up to this many bytes shows whole; a longer one shows its
// first and last kCodeEnds bytes.
inline constexpr std::size_t kWholeToken = 20;
inline constexpr std::size_t kCodeEnds = 8;
// The bytes of the token its row shows.
inline constexpr std::size_t kTokenShown = 6;

// The code up to its last ':', then the token part whole, or its ends around "…".
std::string shortCode(std::string_view code);
// The token row's hint: the token's first bytes and "…", then what a reset means.
std::string tokenHint(std::string_view token);

// One item of the identity menu.
struct IdentityItem {
  std::string ID;
  std::string Label;
  bool Checked = false;
  bool operator==(const IdentityItem&) const = default;
};
struct IdentityMenu {
  // The current identity's label: the last option with its ID, else the ID itself.
  std::string Label;
  std::vector<IdentityItem> Items;
  bool operator==(const IdentityMenu&) const = default;
};
IdentityMenu identityMenu(const std::vector<Identity>& options, std::string_view current);
// The page's identity menu; empty without Identity.
IdentityMenu identityMenu(const Page& page);
// Stores the identity whose cookies plugins receive; nothing without Identity.
void setPluginIdentity(Page& page, const std::string& id);

// The note after a diagnostics export: the written file's name, or the error.
std::string diagnosticsNote(std::string_view path, const base::Error& err);

// One installed browser under "Browsers Found".
struct HostRow {
  std::string Name;
  std::string Hint;    // the family's text
  bool Connected = false;
  std::string Status;  // "Connected" or "Not connected"
  bool operator==(const HostRow&) const = default;
};
// The installed browsers in their order; reads Browsers first while page.hosts is empty.
std::vector<HostRow> hostRows(Page& page);
// Registers the host with the browsers: page.hosts becomes the statuses given, failed or
// not, and page.hostNote the outcome.
void registerBrowsers(Page& page);
// Links wend into a command folder; page.cliNote the outcome.
void installCLI(Page& page);

// The Local Connection group's note: why the chosen port is not in use; empty when it is.
std::string localProblem(const Page& page);
// Stores the port (truncated to a whole number) and restarts the server on it.
void setPort(Page& page, double port);
// A new API token; a failure keeps the old one and shows in the error line.
void resetToken(Page& page);

// The automatic-update switch: the draft and the preference.
void setAutoUpdate(Page& page, bool on);

// Whether the node keeps its secrets in the encrypted file (asks Overview each time).
bool secretsInFile(const Page& page);
// Starts a diagnostics export unless one runs or there is none to start; page.diagNote
// follows when it ends. Gives whether one started.
bool exportDiagnostics(Page& page);

}  // namespace wendloft::settings
