// The Sites & Authorizations pane without Qt: the built-in browser's sign-ins per identity
// with their clear sheet, the plugins' cookie grants, and the recent uses of cookies with
// their two filters. The pane's state is the page's auth; it changes on the UI thread only.
// Site reads and clears run off it through Page::later, and only their follow-ups touch the
// state; the node's calls run on the UI thread.
//
//   enterSites(page);                     // each time the pane is shown
//   for (const LoginGroup& g : logins(page)) ...
//   askClear(page, "default", "example.com");
//   clearSite(page, page.auth.ask);       // the sheet's Clear
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "model/cookie.h"

namespace wendloft::settings {

struct Page;

// A site that keeps cookies in an identity, with how many.
struct Site {
  std::string Domain{};
  int Cookies = 0;
  bool operator==(const Site&) const = default;
};

// The built-in browser's per-identity cookie sites, as the desktop program provides them.
// Called off the UI thread.
class Sites {
 public:
  virtual ~Sites() = default;
  // The sites that keep cookies in the identity, with their counts.
  virtual base::Result<std::vector<Site>> SitesOf(const std::string& id) = 0;
  // Deletes every cookie of the site from the identity.
  virtual base::Error ClearSite(const std::string& id, const std::string& domain) = 0;
  // Clears all the identity's data (sign-ins, cookies, caches); the identity stays.
  virtual base::Error ClearAll(const std::string& id) = 0;
};

// One identity's site list.
struct profileSites {
  bool loading = false;  // a read is under way
  bool loaded = false;   // a read has finished at least once
  std::string err{};     // the last read's error text
  std::vector<Site> sites{};
  bool all = false;  // every site shown, not only the first ones
};

// A clear waiting for its confirmation, or under way.
struct siteAsk {
  std::string profile{};
  std::string domain{};  // empty: the whole identity
  bool busy = false;
  std::string err{};
};

// The plugin filter's value for the user's own imports: no plugin ID starts with a NUL.
inline constexpr std::string_view kYou{"\0you", 4};
// The newest cookie uses loaded.
inline constexpr int kUsesLoaded = 500;
// The sites an identity shows until it is unfolded.
inline constexpr std::size_t kSitesFolded = 6;
// The uses shown at most.
inline constexpr std::size_t kUseRows = 30;

struct sitesState {
  // Per identity ID; made on the first entry and kept for the page's life.
  std::shared_ptr<std::map<std::string, std::shared_ptr<profileSites>>> by{};
  std::shared_ptr<siteAsk> ask{};
  std::vector<model::CookieGrant> grants{};
  std::vector<model::CookieUse> uses{};  // newest first
  std::map<std::string, std::string> names{};  // plugin ID -> name
  std::string err{};    // above the grants
  std::string toast{};  // shown once
  std::string plugin{};  // the uses' plugin filter: empty, kYou or a plugin ID
  std::string domain{};  // the uses' site filter as typed
  // The moment the uses' ages are told from; the system clock when empty.
  std::function<base::Time()> now{};
};

// Entering the pane: the plugin names, the grants and uses, and every identity's sites read
// again (the lists read before stay shown meanwhile).
void enterSites(Page& page);
// The grants and the newest uses from the node; a failing call leaves its list empty.
void loadGrants(Page& page);
// Reads the identity's sites in the background unless a read of it is under way.
void loadSites(Page& page, const std::string& id);

// The identity's name as the pane shows it: its label, or its ID when no identity has it.
std::string profileName(const Page& page, const std::string& id);

// --- the sign-ins

struct SiteRow {
  std::string Domain{};
  std::string Hint{};  // "3 cookies"
  bool operator==(const SiteRow&) const = default;
};
struct LoginGroup {
  std::string ID{};
  std::string Label{};
  std::string Title{};    // the label, and "· Used by plugins" on the plugins' identity
  std::string Summary{};  // the count, "Reading…" or the read's error
  std::vector<SiteRow> Sites{};  // those shown
  bool Folds = false;            // more sites than fold: the more button shows
  std::string MoreText{};
  bool None = false;  // read without error, and no site
  bool operator==(const LoginGroup&) const = default;
};
// One group per identity in their order; an identity not read yet is read. Empty without
// Identity or Sites.
std::vector<LoginGroup> logins(Page& page);
// Shows every site of the identity, or the first ones again.
void flipAll(Page& page, const std::string& id);

// --- the clear sheet

// Asks to clear a site of the identity, or the whole identity for an empty domain.
void askClear(Page& page, const std::string& id, const std::string& domain);
// The sheet closed: the request it showed is dropped while it is still the page's.
void closeSheet(Page& page, const std::shared_ptr<siteAsk>& shown);
// Clears what the request names in the background; the follow-up closes the sheet with a
// toast and reads the identity again, or leaves the error on the request.
void clearSite(Page& page, const std::shared_ptr<siteAsk>& ask);

struct ClearSheet {
  bool Shown = false;
  std::string Title{};
  std::string Body{};
  std::string Err{};
  bool Busy = false;
  bool operator==(const ClearSheet&) const = default;
};
ClearSheet siteSheet(const Page& page);
// The toast to show once; empties it.
std::string takeToast(Page& page);

// --- the grants

struct GrantRow {
  std::string Key{};  // "grant-<plugin>-<domain>"
  std::string Domain{};
  std::string Name{};  // the plugin's name, or its ID
  bool Revoked = false;
  std::string Tag{};
  std::string ButtonKey{};  // "allow-…" or "revoke-…"
  std::string Button{};
  std::string ButtonLabel{};
  bool operator==(const GrantRow&) const = default;
};
std::vector<GrantRow> grantsTable(const Page& page);
// Allows (or revokes) the grant at index, then loads the grants and uses again; a refusal
// shows above the grants.
void changeGrant(Page& page, std::size_t index, bool allow);

// --- the recent uses

// The display name of a plugin filter value.
std::string filterName(const sitesState& s, std::string_view value);
struct FilterChoice {
  std::string Value{};
  std::string Label{};
  bool Checked = false;
  bool operator==(const FilterChoice&) const = default;
};
// All plugins, the plugins of the loaded uses in byte order, then You when a use has no
// plugin.
std::vector<FilterChoice> filterChoices(const sitesState& s);

struct UseRow {
  std::string Domain{};
  std::string Line{};  // who · purpose · sources
  std::string Ago{};
  std::string Tip{};  // the local time
  bool operator==(const UseRow&) const = default;
};
struct UseList {
  std::vector<UseRow> Rows{};
  std::string Empty{};  // when no row: none matches, or nothing written down
  std::string More{};   // the passing uses beyond the rows
};
UseList useList(const sitesState& s, base::Time now);
// The moment in the local time zone: "2026-03-02 09:05:07".
std::string localStamp(base::Time t);
// The moment ages are told from.
base::Time sitesNow(const sitesState& s);

}  // namespace wendloft::settings
