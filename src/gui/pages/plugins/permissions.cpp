/*
 * Turns a plugin's record into plain display structs whose wording is translated here, so the page
 * that draws them has no decisions left to make. Permissions sets the declared permissions against
 * the granted ones and builds a group for each kind that was declared. CookieUses, ProgramInfo and
 * ReachLine do the same for the use log, a single program and an address setting. The functions
 * keep no state between calls and can run in whatever order the page needs.
 */
#include "gui/pages/plugins/permissions.h"

#include <algorithm>

#include "gui/pages/plugins/widgets.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"

namespace wendloft::pages::plugins {
namespace {

// Compares whole strings and expands no wildcards: a grant of "*" does not make Has true for
// "example.com".
bool Has(const std::vector<std::string>& list, std::string_view v) { return std::ranges::find(list, v) != list.end(); }

}  // namespace

std::string HostText(std::string_view pattern) {
  if (pattern == "*") return i18n::T("plugins.perm.any_host");
  // Cuts the two characters of "*.", so "*.example.com" passes "example.com" to the translation.
  if (pattern.starts_with("*.")) return i18n::T("plugins.perm.subdomains", {{"Host", std::string(pattern.substr(2))}});
  return std::string(pattern);
}

PermissionList Permissions(const model::Extension& e) {
  const model::ExtensionPermissions& d = e.Declared;
  const model::ExtensionPermissions& g = e.Granted;
  PermissionList out;
  // The declaration drives the whole list, so a grant without a matching declaration gets no line.
  if (d.Empty()) {
    out.None = true;
    return out;
  }
  if (!d.Network.empty()) {
    PermGroup group{.Kind = std::string(kGroupNetwork), .Title = i18n::T("plugins.perm.network")};
    // The grant is looked up by the raw pattern, since HostText's translated wording would not
    // match it. Only the bare "*" is marked as danger; "*.example.com" is not.
    for (const std::string& host : d.Network)
      group.Lines.push_back({.Text = HostText(host), .Granted = Has(g.Network, host), .Danger = host == "*"});
    out.Groups.push_back(std::move(group));
  }
  if (!d.Cookies.empty()) {
    PermGroup group{.Kind = std::string(kGroupCookies),
                    .Title = i18n::T("plugins.perm.cookies"),
                    .Hint = i18n::T("plugins.perm.cookies.hint")};
    for (const std::string& domain : d.Cookies) {
      // Revocation outranks the grant: a domain found in both lists ends with Granted false,
      // Revoked true and the revoked mark, not the denied one.
      const bool revoked = Has(e.RevokedCookies, domain);
      const bool granted = Has(g.Cookies, domain) && !revoked;
      std::string mark;
      if (revoked) {
        mark = i18n::T("plugins.cookies.revoked");
      } else if (!granted) {
        mark = i18n::T("plugins.perm.denied");
      }
      group.Cookies.push_back({.Domain = domain, .Granted = granted, .Revoked = revoked, .Mark = std::move(mark)});
    }
    out.Groups.push_back(std::move(group));
  }
  if (d.Browser) {
    out.Groups.push_back({.Kind = std::string(kGroupBrowser),
                          .Title = i18n::T("plugins.perm.browser"),
                          .Lines = {{.Text = i18n::T("plugins.perm.browser.use"), .Granted = g.Browser}}});
  }
  if (!d.NetworkFrom.empty()) {
    // One line stands for the whole declaration and counts as granted once a single key is. With
    // two keys declared and one granted it shows as granted, while ReachLine still answers for
    // each key separately.
    out.Groups.push_back({.Kind = std::string(kGroupAddress),
                          .Title = i18n::T("plugins.perm.address"),
                          .Lines = {{.Text = i18n::T("plugins.perm.address.use"), .Granted = !g.NetworkFrom.empty()}},
                          .Hint = i18n::T("plugins.perm.address.hint")});
  }
  if (!d.Exec.empty()) {
    PermGroup group{.Kind = std::string(kGroupExec),
                    .Title = i18n::T("plugins.perm.exec"),
                    .Hint = i18n::T("plugins.perm.exec.warning")};
    for (const std::string& name : d.Exec) {
      // A name missing from the program list still gets its entry, with a record built from the
      // name alone.
      auto it = std::ranges::find(e.Programs, name, &model::ExtensionProgram::Name);
      group.Programs.push_back({.Line = {.Text = name, .Granted = Has(g.Exec, name)},
                                .Program = it != e.Programs.end() ? *it : model::ExtensionProgram{.Name = name}});
    }
    out.Groups.push_back(std::move(group));
  }
  return out;
}

CookieUseList CookieUses(const std::vector<model::CookieUse>& uses, base::Time now) {
  CookieUseList out;
  // Takes the uses in the order given, without sorting. Ten uses make eight rows and a More of 2.
  for (std::size_t i = 0; i < uses.size() && i < kCookieRows; ++i) {
    const model::CookieUse& u = uses[i];
    // The purpose becomes part of the translation key, so a new purpose needs its own text under
    // that prefix.
    CookieUseRow row{.Domain = u.Domain, .Purpose = i18n::T("plugins.cookies.use." + u.Purpose)};
    if (!u.Source.empty()) row.Purpose += " · " + present::CookieSources(u.Source);
    row.Ago = i18n::Ago(now - u.Time);
    if (!u.Task.empty()) row.Tip = i18n::T("plugins.cookies.use.task", {{"Task", u.Task}});
    out.Rows.push_back(std::move(row));
  }
  if (uses.size() > kCookieRows) {
    // The size test above keeps this unsigned subtraction from wrapping round.
    out.More = static_cast<std::int64_t>(uses.size() - kCookieRows);
    out.MoreText = i18n::T("plugins.cookies.uses.more", {{"Count", out.More}});
  }
  return out;
}

ProgramFacts ProgramInfo(const model::ExtensionProgram& p) {
  ProgramFacts out;
  // Both must be empty: a program with a digest but no source goes on to the facts below, with
  // Source left empty.
  if (p.Source.empty() && p.SHA256.empty()) {
    out.Shared = true;
    out.SharedText = i18n::T("plugins.program.shared");
    if (p.Optional) out.SharedText = i18n::T("plugins.program.optional") + " · " + out.SharedText;
    return out;
  }
  if (!p.Source.empty()) out.Source = i18n::T("plugins.program.source", {{"Source", p.Source}});
  out.Digest = p.SHA256;
  out.ShortDigest = Short(p.SHA256);
  return out;
}

// The order of the tests decides the verdict. A missing grant comes first, so it warns even when
// Reach holds an address. The comparison with the typed text comes last and is exact, so a
// trailing space already gives the "changed" verdict.
ReachVerdict ReachLine(const model::Extension& e, const model::ExtensionSetting& s, std::string_view typed) {
  if (!Has(e.Granted.NetworkFrom, s.Key)) return {i18n::T("plugins.settings.reach.denied"), "Warning", Tone::kDanger};
  if (s.Reach.empty()) return {i18n::T("plugins.settings.reach.none"), "Check", Tone::kMuted};
  const std::string& stored = s.Value.empty() ? s.Default : s.Value;
  if (typed != stored)
    return {i18n::T("plugins.settings.reach.changed", {{"Address", s.Reach}}), "Check", Tone::kMuted};
  return {i18n::T("plugins.settings.reach", {{"Address", s.Reach}}), "Check", Tone::kSuccess};
}

}  // namespace wendloft::pages::plugins
