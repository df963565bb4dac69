// The Download rules pane: drafts of the node's routing rules kept beside the page's copy,
// the engines a rule can send to, and the edits, each of which ends in applyRoutes (the
// drafts turned into rules, then the page's write).
//
//   loadRoutes(page);                        // the engines and one draft per stored rule
//   addRoute(page);                          // "r1" to the first engine, written
//   typeRouteDomains(page, 0, "A.com; b.com");
//   routeDomainsFocus(page, 0, false, false); // left: stores "a.com", "b.com"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/node.h"
#include "model/route.h"

namespace wendloft::settings {

struct Page;

// What the user types or picks for one rule; the rule's name, switch, protocols and kinds
// are edited in the page's copy itself.
struct routeDraft {
  std::string domains{};  // the sites as typed
  double minMB = 0;
  double maxMB = 0;
  std::string target{};      // the ID of the chosen entry of routeTargets
  bool editing = false;      // the sites field had the focus
  bool nameEditing = false;  // the name field had the focus

  bool operator==(const routeDraft&) const = default;
};

// The entries a rule's engine select offers, as parallel lists.
struct routeChoices {
  std::vector<std::string> IDs;
  std::vector<std::string> Texts;
};

inline constexpr std::string_view kBuiltinTarget = "builtin";

// The built-in engines, then each loaded engine, then the current target when it is
// neither ("… (not installed)").
routeChoices routeTargets(const Page& page, std::string_view current);
// The rule as the pane edits it: sites joined with ", ", sizes in MB, its target when the
// select offers it, else the built-in entry.
routeDraft draftOfRule(const Page& page, const model::RouteRule& rule);
// The engines from the node and the drafts from the page's copy.
void loadRoutes(Page& page);
// The drafts rebuilt from the page's copy over the engines already loaded.
void draftRoutes(Page& page);
// The rules to store: the page's copy with the drafts' sites, sizes and targets.
std::vector<model::RouteRule> routeRules(const Page& page);
// The drafts into the page's copy, then the page's write.
void applyRoutes(Page& page);
// The ID a new rule gets among these: "r" and the count after them, "x" added while taken.
std::string newRouteID(const std::vector<model::RouteRule>& rules);

// Swaps rules i and i + d (d is -1 or +1) and applies; false past either end.
bool moveRoute(Page& page, std::size_t i, int d);
// Appends a rule to the first engine (or the built-in ones), marks it for the focus and
// applies; false at the limit.
bool addRoute(Page& page);
bool removeRoute(Page& page, std::size_t i);
// The rule's name as typed; nothing is written.
bool typeRouteName(Page& page, std::size_t i, std::string text);
bool typeRouteDomains(Page& page, std::size_t i, std::string text);
// The field's focus now and whether Return was pressed: applies once the user has finished
// with it.
bool routeNameFocus(Page& page, std::size_t i, bool focused, bool submitted);
bool routeDomainsFocus(Page& page, std::size_t i, bool focused, bool submitted);
bool setRouteOn(Page& page, std::size_t i, bool on);
// Checking appends the protocol or kind, unchecking drops every equal entry; applies.
bool setRouteProtocol(Page& page, std::size_t i, std::string_view protocol, bool on);
bool setRouteKind(Page& page, std::size_t i, std::string_view kind, bool on);
// max false: the smallest size; true: the largest. In MB; applies.
bool setRouteSize(Page& page, std::size_t i, bool max, double mb);
// The entry at that position of routeTargets for the rule's target; applies.
bool setRouteTarget(Page& page, std::size_t i, std::size_t entry);
// Whether the rule's target is neither the built-in engines nor a loaded engine.
bool routeSkipped(const Page& page, std::size_t i);
// Whether the rule's name field takes the focus now: once, for the rule just added last.
bool takeRouteFocus(Page& page, std::size_t i);

}  // namespace wendloft::settings
