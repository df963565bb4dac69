/*
 * Keeps the rules being edited as drafts beside the stored settings and converts between the two.
 * loadRuleDrafts fills the drafts from the record, typing changes only a draft, and finishing a
 * field, changing a mode or removing a rule calls page.apply. ruleOf decides which drafts count as
 * rules, for both loading and writing, so an unfinished one is held back from the settings but not
 * lost.
 */
#include "gui/settings/proxy_rules.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "gui/settings/editors.h"
#include "gui/settings/page.h"

namespace wendloft::settings {

namespace {

constexpr int kModes = static_cast<int>(std::size(ruleModes));

// The pointer is good only until page.rules changes, so callers finish with the draft before
// page.apply.
ruleDraft* draftAt(Page& page, std::size_t at) { return at < page.rules.size() ? &page.rules[at] : nullptr; }

// The address without the stand-in for a stored password. The node forgets the password of
// a rule stored without an address, so the field must not show one when Custom comes back.
std::string withoutMask(const std::string& url) {
  constexpr std::string_view kMask = ":********@";
  const auto scheme = url.find("://");
  const auto from = scheme == std::string::npos ? 0 : scheme + 3;
  // The search for '@' ends with the host part, so one in a path or query is not taken for the end
  // of the password.
  const auto end = url.find_first_of("/?#", from);
  const auto at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < from || at + 1 < kMask.size()) return url;
  const auto mask = at + 1 - kMask.size();
  if (mask < from || url.compare(mask, kMask.size(), kMask) != 0) return url;
  return url.substr(0, mask) + url.substr(at);
}

// The rule a draft stands for; none while it has no domain, or is custom without an address.
std::optional<config::ProxyRule> ruleOf(const ruleDraft& d) {
  config::ProxyRule r;
  r.Domain = config::Domain(d.domain);
  r.Proxy.Mode = std::string(ruleModes[std::clamp(d.mode, 0, kModes - 1)]);
  if (r.Proxy.Mode == "custom") r.Proxy.URL = d.url;
  if (r.Domain.empty() || (r.Proxy.Mode == "custom" && r.Proxy.URL.empty())) return std::nullopt;
  return r;
}

}  // namespace

void loadRuleDrafts(Page& page) {
  // Drafts that are no rule yet (being typed) stay, after the stored ones.
  std::vector<ruleDraft> typing;
  // Collected before the clear below. Drafts "a.com", an empty one and "b.com" come back as
  // "a.com", "b.com" and the empty one, once the first two are stored.
  for (const ruleDraft& d : page.rules) {
    if (!ruleOf(d)) typing.push_back(d);
  }
  page.rules.clear();
  if (typing.empty()) page.ruleAdded = false;
  for (const config::ProxyRule& r : page.s.ProxyRules) {
    const auto it = std::ranges::find(ruleModes, r.Proxy.Mode);
    page.rules.push_back(ruleDraft{.domain = r.Domain,
                                   .url = r.Proxy.URL,
                                   .mode = it == std::end(ruleModes) ? 0 : static_cast<int>(it - std::begin(ruleModes))});
  }
  page.rules.insert(page.rules.end(), typing.begin(), typing.end());
}

std::vector<config::ProxyRule> proxyRules(const Page& page) {
  std::vector<config::ProxyRule> out;
  for (const ruleDraft& d : page.rules) {
    if (auto r = ruleOf(d)) out.push_back(std::move(*r));
  }
  return out;
}

bool addRule(Page& page) {
  if (page.rules.size() >= kMaxRuleDrafts) return false;
  page.rules.push_back(ruleDraft{});
  page.ruleAdded = true;
  return true;
}

bool removeRule(Page& page, std::size_t at) {
  if (at >= page.rules.size()) return false;
  page.rules.erase(page.rules.begin() + static_cast<std::ptrdiff_t>(at));
  page.apply();
  return true;
}

bool setRuleMode(Page& page, std::size_t at, int mode) {
  ruleDraft* d = draftAt(page, at);
  if (!d || mode < 0 || mode >= kModes || d->mode == mode) return false;
  // Must run before the mode changes, as it asks whether the draft is leaving custom.
  if (ruleModes[d->mode] == "custom") d->url = withoutMask(d->url);
  d->mode = mode;
  page.apply();
  return true;
}

bool typeRuleDomain(Page& page, std::size_t at, std::string text) {
  ruleDraft* d = draftAt(page, at);
  if (!d) return false;
  d->domain = std::move(text);
  return true;
}

bool typeRuleURL(Page& page, std::size_t at, std::string text) {
  ruleDraft* d = draftAt(page, at);
  if (!d) return false;
  d->url = std::move(text);
  return true;
}

bool ruleDomainFocus(Page& page, std::size_t at, bool focused, bool submitted) {
  ruleDraft* d = draftAt(page, at);
  if (!d || !left(submitted, focused, d->editing)) return false;
  // ruleOf normalises the stored domain anyway; this changes the draft, so that the field shows
  // the same form.
  d->domain = config::Domain(d->domain);
  page.apply();
  return true;
}

bool ruleURLFocus(Page& page, std::size_t at, bool focused, bool submitted) {
  ruleDraft* d = draftAt(page, at);
  if (!d || !left(submitted, focused, d->editingURL)) return false;
  page.apply();
  return true;
}

bool takeRuleFocus(Page& page, std::size_t at) {
  // The flag is cleared on the first take, so later draws don't pull the focus back. The test for
  // empty comes before size() - 1, which would wrap.
  if (!page.ruleAdded || page.rules.empty() || at != page.rules.size() - 1) return false;
  page.ruleAdded = false;
  return true;
}

}  // namespace wendloft::settings
