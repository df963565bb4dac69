// What the plugin market and the Plugins page decide, Qt-free: the one-line permission
// summary of a catalog entry, the market's state, the category chips with their counts and
// the check status, the header's summary, the update count and the texts of finished
// operations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "gui/viewmodel/records.h"
#include "model/extension.h"

namespace wendloft::pages::plugins {

// "Reaches … · uses cookies · uses the built-in browser · runs programs"; empty for an entry
// that declares nothing.
std::string PermissionSummary(const model::CatalogEntry& e);

// What the market tab shows.
enum class MarketState { kLoading, kError, kEntries, kEmpty };
MarketState MarketStateOf(const viewmodel::Plugins& p);
// "Could not read the list of official plugins: " and the error's sentence.
std::string MarketError(const viewmodel::Plugins& p);

// One category chip; the first is "All".
struct Chip {
  std::string Key{};       // "category-all" or "category-" + the category
  std::string Category{};  // empty for "All"
  std::string Label{};
  std::int64_t Count = 0;
  bool Selected = false;
};
// The chips over the whole catalog (the search not applied), categories without entries left
// out. A chosen category the catalog no longer has counts as no choice.
std::vector<Chip> Chips(const viewmodel::Plugins& p);
// Clears the chosen category when a catalog with entries has none in it; whether it did.
bool ClearVanishedCategory(viewmodel::Plugins& p);
// "Checking…", "Checked 3 hr ago", "Not checked yet" or nothing.
std::string CheckStatus(const viewmodel::Plugins& p, base::Time now);
// The label of a category's chip and shelf.
std::string CategoryLabel(std::string_view category);
// The notice when the market has no shelf: "No plugins match …" for a search, else the
// empty-repository sentence.
std::string NoShelfText(const viewmodel::Plugins& p);

// The header's line for the tab shown.
std::string Summary(const viewmodel::Plugins& p);
// "Needs Wendloft …" of an incompatible entry.
std::string IncompatibleText(const model::CatalogEntry& e);

// The toast of a finished operation.
std::string DoneText(const viewmodel::PluginDone& d);

}  // namespace wendloft::pages::plugins
