// The records the view model keeps for the add dialog, batch drafts, clipboard offers,
// cookie-import questions and the plugins page. The methods that work on them live beside
// the Model operations that use them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "model/cookie.h"
#include "model/extension.h"
#include "model/option.h"
#include "model/selection.h"

namespace wendloft::viewmodel {

// Option picks over a method's options, shared by the add dialog and the batch groups. The
// picks hold only what the user picked; defaults are merged in when they are read.
namespace picks {
// The defaults of every option that has one, under the picks (a picked key wins, even empty).
model::Selection Effective(const std::vector<model::Option>& options, const model::Selection& picks);
// The picks of the key, else the default of the option with the key, else none.
std::optional<std::vector<std::string>> Picked(const std::vector<model::Option>& options,
                                               const model::Selection& picks, std::string_view key);
// Sets the picks of the key; no values brings its default back.
void Pick(model::Selection& picks, std::string_view key, std::vector<std::string> values);
// Adds the value to the key's picks, or takes it out; an emptied pick stays empty.
void Toggle(const std::vector<model::Option>& options, model::Selection& picks, std::string_view key,
            std::string_view value);
// Sets a toggle to "true" or "false".
void Switch(model::Selection& picks, std::string_view key, bool on);
// Whether the option shows under the picks and defaults.
bool Shown(const std::vector<model::Option>& options, const model::Selection& picks, const model::Option& option);
}  // namespace picks

// One row of the headers editor.
struct HeaderRow {
  std::string Name{};
  std::string Value{};

  // Both the trimmed name and the trimmed value are empty.
  bool Empty() const;
  // Name and value trimmed; a whole header typed into the name box ("X-A: 1" with an empty
  // value) is split at its first ":".
  HeaderRow Split() const;
  // Not empty, and the name after Split is empty or holds a space, a tab or ":".
  bool Bad() const;
};

// The request header and cookies that came with a single link from the browser.
struct carried {
  std::string input{};  // the link they came with
  std::optional<std::map<std::string, std::string>> header{};
  std::vector<model::Cookie> cookies{};
  std::string cookie{};  // the Cookie header made from cookies for input
};

// The same for links sent together.
struct carriedBatch {
  std::optional<std::map<std::string, std::string>> header{};
  std::vector<model::Cookie> cookies{};
};

// One link of a batch draft.
struct DraftLink {
  std::string URL{};
  bool On = false;      // the link is to be added
  bool Exists = false;  // a task with this input is already listed
};

// The links of a batch draft that one download method takes.
struct LinkGroup {
  std::string Key{};                       // ID of the best method of the group's first link
  std::vector<model::Handler> Choices{};   // the methods for that link, best first
  std::int64_t Chosen = 0;                 // index into Choices
  std::vector<DraftLink> Links{};          // in the order found
  bool Closed = false;                     // folded in the view
  model::Selection Picks{};                // option picks for the chosen method

  // The chosen method; null when Chosen is out of range.
  const model::Handler* Handler() const;
  // How many of the links are switched on.
  std::int64_t On() const;
  // The chosen method's options; none without one.
  const std::vector<model::Option>& Options() const;
  // The picks of the key, else the default of the chosen method's option with the key, else
  // none.
  std::optional<std::vector<std::string>> Picked(std::string_view key) const;
  // Sets the picks of the key; no values brings its default back.
  void Pick(std::string_view key, std::vector<std::string> values);
  // Adds the value to the key's picks, or takes it out; an emptied pick stays empty.
  void PickToggle(std::string_view key, std::string_view value);
  // Sets a toggle to "true" or "false".
  void PickSwitch(std::string_view key, bool on);
  // Whether the option shows under the current picks and defaults.
  bool OptionShown(const model::Option& option) const;
  // Chooses another method, which drops the picks; the same one keeps them.
  void SetMethod(std::int64_t index);
};

// Links of the add panel worked on together.
struct BatchDraft {
  std::vector<std::shared_ptr<LinkGroup>> Groups{};
  std::vector<std::string> Invalid{};  // lines without a link, then links no method takes
  std::vector<std::string> TooMany{};  // links whose pattern expands too far, unexpanded
  std::int64_t Expanded = 0;           // links added by patterns beyond one per pattern
  std::int64_t Existing = 0;           // links already in the task list

  // The links switched on, over all groups.
  std::int64_t Count() const;
  // All links of all groups.
  std::int64_t Total() const;
};

// The clipboard offer on show.
struct ClipOffer {
  std::vector<std::string> Links{};
  base::Time Until{};    // when the offer goes
  bool Hovered = false;  // the pointer is over the banner
};

// An identity of the built-in browser that cookies may go into.
struct ImportProfile {
  std::string ID{};
  std::string Label{};
};

// A cookie-import question waiting for the user.
struct ImportAsk {
  std::string Browser{};  // empty when the request names none
  std::string Domain{};
  std::int64_t Cookies = 0;
  std::vector<ImportProfile> Profiles{};
  std::int64_t Profile = 0;  // index into Profiles
  // Gets the chosen identity's ID and the answer.
  std::function<void(const std::string& profile, bool yes)> Done{};

 private:
  friend class Model;
  friend struct ModelAccess;
  // Only the first call counts: marks the question answered and calls Done with the ID of
  // the chosen identity (empty when Profile is out of range) and the answer.
  void finish(bool yes);
  bool answered = false;  // finished or withdrawn
};

// One completed plugin operation for the page to announce once.
struct PluginDone {
  std::string Kind{};  // "installed", "updated", "rolled_back", "removed", "checked" or "updates"
  std::string Name{};  // the plugin's name; empty for the two check kinds
  std::int64_t Count = 0;  // "updates": how many plugins have one
};

// One shelf of the plugin market.
struct Shelf {
  std::string Category{};
  std::vector<model::CatalogEntry> Entries{};
};

// The outcome of a program update.
struct ProgramResult {
  base::Error Err{};
  std::string Version{};  // what the node reports afterwards
  bool Latest = false;    // no error, and still the version shown before: nothing newer
};

// One permission of the install sheet.
struct Choice {
  std::string Name{};  // a host, a cookie domain, "browser" or "address"; empty: not declared
  bool On = false;     // the user grants it; a new permission starts on
  bool Known = false;  // the installed version has it already; granted as before
};

// One program of the install sheet: the preview's record of it, and the user's answer.
struct ProgramChoice : model::ExtensionProgram {
  bool Allow = false;  // the user allows it; starts off
  bool Known = false;  // the installed version may run it already
};

// The install sheet: a package from a file, the official repository or a link, its preview
// and the choices made from it. Replaced, never reused, when another sheet opens; each
// background result checks that its sheet is still the open one.
struct Install {
  std::string Path{};                // the package file; empty for the repository or a link
  model::ExtensionSource Source{};   // the repository ID or the link; both empty for a file
  std::string Target{};              // the installed plugin this updates; empty: a new install
  bool Reading = false;              // the package is being read or previewed
  base::Error Err{};                 // why it cannot be installed
  model::ExtensionPreview Preview{};
  std::vector<Choice> Hosts{};
  std::vector<Choice> Cookies{};
  Choice Browser{};
  Choice Address{};
  std::vector<ProgramChoice> Programs{};
  bool Understood = false;  // the risk notice for new programs was acknowledged
  bool Installing = false;
  base::Error Failure{};    // why the last install call failed

  // Not reading, no error, and the preview names a plugin.
  bool Ready() const;
  // Some program is not known.
  bool AsksPrograms() const;
  // The programs neither known nor allowed, in order.
  std::vector<std::string> Refused() const;
  // Ready, not installing, and every program known or the notice acknowledged.
  bool CanInstall() const;
  // The permissions to install with: what is known plus what was granted.
  model::ExtensionPermissions Granted() const;

 private:
  friend class Model;
  friend struct ModelAccess;
  friend Install newInstall(std::string path, model::ExtensionSource source, std::string target,
                            model::ExtensionPreview preview, std::shared_ptr<const std::string> bytes);
  std::shared_ptr<const std::string> data{};  // the package file's bytes, for the install call
};

// The plugins page's model: the node's plugins, methods and catalog as last loaded, and the
// page's own state. Written on the UI thread only, through Model's plugin operations.
struct Plugins {
  std::vector<model::Extension> Extensions{};
  std::vector<model::HandlerInfo> Handlers{};
  bool Loaded = false;       // both lists were loaded at least once
  std::string Detail{};      // the plugin whose drawer is open; empty: closed
  std::string Uninstalling{};  // the plugin whose uninstall confirmation is open
  int DetailTab = 0;         // 0 details, 1 settings
  std::string DetailFor{};   // the plugin DetailTab was chosen for
  std::shared_ptr<viewmodel::Install> Install{};  // the install sheet, or none
  int Tab = 0;               // 0 installed, 1 market
  std::string Search{};      // the market's search text
  std::string Category{};    // the market's category; empty: all
  model::Catalog Catalog{};
  bool CatalogLoaded = false;  // a catalog load or check has finished
  base::Error CatalogErr{};    // of the last catalog load or check
  bool Checking = false;       // an update check runs
  bool LinkOpen = false;       // the install-from-link sheet is open
  std::string Link{};          // its text
  std::map<std::string, bool> Busy{};         // keys of the running plugin operations
  std::map<std::string, bool> ProgramBusy{};  // programs whose update runs
  std::map<std::string, ProgramResult> Programs{};
  std::vector<base::Error> Problems{};  // oldest first
  std::vector<PluginDone> Done{};       // oldest first
  bool DebugOn = false;    // the node's plugin debug setting as of the last list load
  bool DebugOpen = false;  // the trace section is open
  std::map<std::string, std::vector<model::ExtensionTrace>> Traces{};
  std::map<std::string, std::vector<model::CookieUse>> CookieUses{};

  // The catalog entries that hold every word of Search, in catalog order.
  std::vector<model::CatalogEntry> Market() const;
  // Market by category in shelf order, only Category's when one is chosen; no empty shelves.
  std::vector<Shelf> Shelves() const;
  // The number of catalog entries per category, search not applied.
  std::map<std::string, std::int64_t> Counts() const;
  // The listed plugin with the ID, and whether there is one.
  std::pair<model::Extension, bool> Plugin(std::string_view id) const;
  // How many listed plugins have an update.
  std::int64_t Updates() const;
  // Opens the plugin's drawer on its settings.
  void ShowSettings(std::string_view id);
  // The pending problems (or completed operations); the list is emptied.
  std::vector<base::Error> TakeProblems();
  std::vector<PluginDone> TakeDone();

 private:
  friend class Model;
  friend struct ModelAccess;
  base::Time debugAt{};  // when the last trace load finished
  bool debugLoading = false;
  bool stale = false;    // the lists want a reload
  bool loading = false;  // a list load runs
  base::Time loadedAt{};  // when the last list load finished; zero: the next load is due
  bool catalogStale = false;
  bool catalogLoading = false;
  std::map<std::string, base::Time> cookieAt{};
  std::map<std::string, bool> cookieLoading{};
};

}  // namespace wendloft::viewmodel
