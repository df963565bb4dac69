// The proxies by domain editor: drafts of the rules kept in the page, so that half-typed
// rules survive between writes; every write of the page turns them into ProxyRules.
// Leaving a field, pressing Return, changing a mode or removing a rule writes at once.
//
//   addRule(page);                                   // an empty Direct rule, nothing written
//   typeRuleDomain(page, 0, "Example.COM");
//   ruleDomainFocus(page, 0, false, false);          // left: "example.com", then apply
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "config/settings.h"

namespace wendloft::settings {

struct Page;

// One rule as the user edits it.
struct ruleDraft {
  std::string domain{};  // as typed; its normal form once the field is left
  std::string url{};     // as typed; kept while the mode is not custom
  int mode = 0;          // index in ruleModes: 0 none (Direct), 1 system, 2 custom
  bool editing = false;     // the domain field had the focus (memory of left)
  bool editingURL = false;  // the address field had the focus

  bool operator==(const ruleDraft&) const = default;
};

// The add button does nothing once this many drafts exist.
inline constexpr std::size_t kMaxRuleDrafts = 100;

// The drafts from the page's copy, one per stored rule in order; a mode outside ruleModes is
// Direct. Drafts that are no rule yet (a domain still empty) are kept after them.
void loadRuleDrafts(Page& page);
// The drafts as rules for the settings: the domain in its normal form, the address as typed
// for "custom" only; a rule without a domain, or custom without an address, is left out.
std::vector<config::ProxyRule> proxyRules(const Page& page);

// Appends an empty Direct draft and marks it for the focus; writes nothing. False at the limit.
bool addRule(Page& page);
// Takes the draft out (those after it move up) and applies.
bool removeRule(Page& page, std::size_t at);
// A new mode (0 to 2) and apply.
bool setRuleMode(Page& page, std::size_t at, int mode);
// The text of a field as typed; nothing is written.
bool typeRuleDomain(Page& page, std::size_t at, std::string text);
bool typeRuleURL(Page& page, std::size_t at, std::string text);
// The field's focus now, and whether Return was pressed: when the user has just finished
// with it, the domain becomes its normal form and the settings are written. Gives whether
// they were.
bool ruleDomainFocus(Page& page, std::size_t at, bool focused, bool submitted);
bool ruleURLFocus(Page& page, std::size_t at, bool focused, bool submitted);
// Whether the draft's domain field takes the focus now: once, for the rule just added last.
bool takeRuleFocus(Page& page, std::size_t at);

}  // namespace wendloft::settings
