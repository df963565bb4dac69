/*
 * Turns the state of an install (viewmodel::Install and the preview inside it) into plain structs
 * of translated text, flags and list positions. Each function reads its argument and returns a new
 * value, with no state kept between calls, so the order of calls is free, but a result goes stale
 * as soon as the install changes. The bridge calls them when it builds the sheet's map and copies
 * the results into it. Positions count in the full lists of the Install, so a result must be used
 * together with the same Install it came from.
 */
#include "gui/pages/plugins/sheets.h"

#include <algorithm>

#include "base/path.h"
#include "gui/components/widgets.h"
#include "gui/viewmodel/viewmodel.h"
#include "i18n/i18n.h"
#include "model/option.h"

namespace wendloft::pages::plugins {
namespace {

// Gives a hex colour when the badge has one, else the role name "muted", so callers must accept
// both forms.
std::string BadgeHex(std::string_view badge) {
  const auto c = components::BadgeColor(badge);
  return c ? theme::Hex(*c) : std::string("muted");
}

}  // namespace

// A link wins over a catalog ID, and the file name is used only when the source has neither. The
// update title depends on the preview, so it can appear only once the preview is there.
SheetHeader SheetHeaderOf(const viewmodel::Install& in) {
  SheetHeader h;
  h.Title = i18n::T(in.Preview.Update ? "plugins.install.title.update" : "plugins.install.title");
  if (!in.Source.URL.empty()) {
    h.Source = in.Source.URL;
    h.Mono = true;
    h.Tip = in.Source.URL;
  } else if (!in.Source.ID.empty()) {
    h.Source = i18n::T("plugins.install.from_official");
  } else {
    h.Source = base::Base(in.Path);
    h.Mono = true;
  }
  return h;
}

std::string_view SheetBody(const viewmodel::Install& in) {
  // Reading is tested before Err, so the sheet shows the spinner as long as a read runs.
  if (in.Reading) return kBodyReading;
  if (in.Err) return kBodyError;
  return kBodyReview;
}

std::string ReadingText(const viewmodel::Install& in) {
  const bool file = in.Source.ID.empty() && in.Source.URL.empty();
  return i18n::T(file ? "plugins.install.reading" : "plugins.install.fetching");
}

SheetPlugin SheetPluginOf(const model::ExtensionPreview& p) {
  SheetPlugin out;
  out.Version = p.Update ? i18n::T("plugins.install.update_from", {{"From", p.InstalledVersion}, {"To", p.Version}})
                         : "v" + p.Version;
  out.Official = p.Badge == model::kBadgeOfficial;
  // An official plugin gets the mark instead of a tag, so the badge stays empty and is not shown
  // twice.
  if (!out.Official) out.Badge = p.Badge;
  if (p.Source == model::kSourceUnsigned) out.Unsigned = i18n::T("plugins.source.unsigned");
  if (!p.Author.empty()) out.Author = i18n::T("plugins.install.author", {{"Author", p.Author}});
  if (!p.Fingerprint.empty()) out.Fingerprint = i18n::T("plugins.install.fingerprint", {{"Fingerprint", p.Fingerprint}});
  for (const model::ExtensionHandler& h : p.Handlers) {
    if (!out.Methods.empty()) out.Methods += " · ";
    out.Methods += h.Name;
  }
  return out;
}

// "ai" comes from the badge and the other two from the source, so "ai" can join either of them,
// but "unsigned" and "community" exclude each other: at most two notices.
std::vector<std::string> RiskKinds(const model::ExtensionPreview& p) {
  std::vector<std::string> out;
  if (p.Badge == model::kBadgeAI) out.emplace_back("ai");
  if (p.Source == model::kSourceUnsigned) out.emplace_back("unsigned");
  if (p.Source == model::kSourceCommunity) out.emplace_back("community");
  return out;
}

std::string RiskColor(std::string_view kind) {
  if (kind == "ai") return BadgeHex(model::kBadgeAI);
  if (kind == "unsigned") return "danger";
  // Reached for "community" and also for a kind not handled above.
  return BadgeHex(model::kBadgeCommunity);
}

std::vector<RiskNotice> RiskNotices(const model::ExtensionPreview& p) {
  std::vector<RiskNotice> out;
  for (const std::string& kind : RiskKinds(p)) {
    // The kind is part of the text keys: "ai" reads "plugins.risk.ai.title" and
    // "plugins.risk.ai.body". A new kind needs both texts.
    out.push_back({.Kind = kind,
                   .Title = i18n::T("plugins.risk." + kind + ".title"),
                   .Body = i18n::T("plugins.risk." + kind + ".body"),
                   .Color = RiskColor(kind)});
  }
  return out;
}

SheetPermissions SheetPermissionsOf(const viewmodel::Install& in) {
  SheetPermissions s;
  // Sorts one list into kept and new. Of three hosts with only the second Known, the output is {0,
  // 2} and Kept becomes true.
  const auto fresh = [&s](const std::vector<viewmodel::Choice>& list, std::vector<std::int64_t>& out) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].Known) {
        s.Kept = true;
      } else {
        out.push_back(static_cast<std::int64_t>(i));
      }
    }
  };
  fresh(in.Hosts, s.NewHosts);
  fresh(in.Cookies, s.NewCookies);
  const auto single = [&s](const viewmodel::Choice& c) {
    // A choice without a name was not asked for, so it counts neither as new nor as kept.
    if (c.Name.empty()) return false;
    if (c.Known) s.Kept = true;
    return !c.Known;
  };
  s.BrowserNew = single(in.Browser);
  s.AddressNew = single(in.Address);
  const bool update = in.Preview.Update;
  s.Heading = i18n::T(update ? "plugins.install.permissions.new" : "plugins.install.permissions");
  // Must come after all four checks above, which fill the lists, the two flags and Kept.
  if (s.NewHosts.empty() && s.NewCookies.empty() && !s.BrowserNew && !s.AddressNew) {
    // "Nothing new" is said only when an update keeps something; an update that asks for nothing
    // gets the plain line.
    s.None = i18n::T(update && s.Kept ? "plugins.install.permissions.none_new" : "plugins.install.permissions.none");
  }
  s.KeptNote = update && s.Kept;
  s.NewTag = update;
  return s;
}

SheetPrograms SheetProgramsOf(const viewmodel::Install& in) {
  SheetPrograms s;
  s.Shown = in.AsksPrograms();
  for (std::size_t i = 0; i < in.Programs.size(); ++i) {
    // Known programs are left out, yet the positions still count them, so they can index
    // in.Programs.
    if (!in.Programs[i].Known) s.Listed.push_back(static_cast<std::int64_t>(i));
  }
  s.AI = in.Preview.Badge == model::kBadgeAI;
  std::string names;
  for (const std::string& n : in.Refused()) {
    if (!names.empty()) names += ", ";
    names += n;
  }
  if (!names.empty()) s.Refused = i18n::T("plugins.exec.refused", {{"Names", names}});
  return s;
}

SheetFooter SheetFooterOf(const viewmodel::Install& in) {
  SheetFooter f;
  if (in.Ready() && in.AsksPrograms() && !in.Understood) f.Needed = i18n::T("plugins.exec.needed");
  // Once reading is over, an error or a preview without an ID leaves nothing to cancel, so the
  // button says "Close".
  const bool closes = !in.Reading && (in.Err || in.Preview.ID.empty());
  f.Cancel = i18n::T(closes ? "action.close" : "plugins.install.cancel");
  f.CancelEnabled = !in.Installing;
  // Installing is tested on its own, so the button stays up with its progress text whatever
  // Ready() returns meanwhile.
  f.Confirm = in.Ready() || in.Installing;
  f.ConfirmText = i18n::T(in.Installing         ? "plugins.install.installing"
                          : in.Preview.Update ? "plugins.install.confirm.update"
                                              : "plugins.install.confirm");
  f.ConfirmEnabled = in.CanInstall();
  return f;
}

// An empty field gives no warning, so a sheet just opened looks neutral; blanks alone do count as
// invalid text.
bool LinkInvalid(std::string_view text) { return !text.empty() && !viewmodel::IsHTTPS(text); }

}  // namespace wendloft::pages::plugins
