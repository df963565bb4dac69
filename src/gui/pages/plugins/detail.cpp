/*
 * Turns a plugin record and the page's state into plain values for the drawer to draw, and decides
 * when the drawer resets or closes. An empty Detail means closed, so both ways of closing pass the
 * same block check and then clear that field. The functions that take the page by plain reference
 * change only Detail, DetailFor and DetailTab; the others read and return fresh values. Texts are
 * translated here, while colours and icons leave as names.
 */
#include "gui/pages/plugins/detail.h"

#include <cstdio>

#include "gui/pages/plugins/widgets.h"
#include "gui/present/present.h"
#include "gui/viewmodel/viewmodel.h"
#include "i18n/i18n.h"

namespace wendloft::pages::plugins {
namespace {

std::string Key(std::string_view prefix, std::string_view rest) { return std::string(prefix) + std::string(rest); }

}  // namespace

// DetailFor remembers which plugin the tab was last reset for, so repeated calls keep the tab the
// user picked. Closing counts as a change too: once this has run with an empty Detail, opening the
// same plugin again starts on tab 0.
void FollowDetail(viewmodel::Plugins& p) {
  if (p.Detail == p.DetailFor) return;
  p.DetailFor = p.Detail;
  p.DetailTab = 0;
}

bool DetailBlocked(const viewmodel::Plugins& p) { return p.Install != nullptr || !p.Uninstalling.empty(); }

bool EscapeDetail(viewmodel::Plugins& p) {
  // False means nothing was changed, which lets the caller skip its redraw.
  if (p.Detail.empty() || DetailBlocked(p)) return false;
  p.Detail.clear();
  return true;
}

bool PressOutsideDetail(viewmodel::Plugins& p, bool on_card) {
  // A press on a card leaves Detail alone so that the card can switch the drawer to its own
  // plugin.
  if (p.Detail.empty() || on_card || DetailBlocked(p)) return false;
  p.Detail.clear();
  return true;
}

// Writes as well as reads: a plugin without settings puts the stored tab back to 0, so the page
// state agrees with what is drawn.
int ShownTab(viewmodel::Plugins& p, const model::Extension& e) {
  if (e.Settings.empty()) p.DetailTab = 0;
  return p.DetailTab;
}

// The checks are independent and their order is the order on screen. A development plugin that
// failed and lacks a setting gets "failed", "missing" and "dev", in that order.
std::vector<Notice> Notices(const model::Extension& e) {
  std::vector<Notice> out;
  // The status alone is not enough: the body is the error's sentence, so without an error no box
  // is added.
  if (e.Status == model::kExtFailedStatus && e.Error) {
    out.push_back({.Key = "failed",
                   .Icon = "Warning",
                   .Title = i18n::T("plugins.failed.title"),
                   .Body = present::Error(e.Error),
                   .Color = "danger"});
  }
  if (MissingSetting(e)) {
    out.push_back({.Key = "missing",
                   .Icon = "Warning",
                   .Title = i18n::T("plugins.settings.missing.title"),
                   .Body = i18n::T("plugins.settings.missing.body"),
                   .Color = "warning"});
  }
  if (e.Dev) {
    out.push_back({.Key = "dev",
                   .Icon = "Puzzle",
                   .Title = i18n::T("plugins.dev.title"),
                   .Body = i18n::T("plugins.dev.body"),
                   .Color = "brand"});
  }
  if (e.Status == model::kExtPreparing) {
    out.push_back({.Key = "prepare", .Title = PrepareText(e), .Color = "brand"});
  }
  if (!e.UpdateAvailable.empty()) {
    out.push_back({.Key = "update",
                   .Icon = "ArrowDown",
                   .Title = i18n::T("plugins.update.available"),
                   .Body = i18n::T("plugins.update.available.body", {{"Version", e.UpdateAvailable}}),
                   .Color = "brand"});
  }
  return out;
}

// A fact without a value gets no line, except the version, which is added for every plugin.
std::vector<InfoLine> InfoLines(const model::Extension& e, base::Time now, std::string_view home) {
  std::vector<InfoLine> out;
  if (!e.Source.empty()) {
    // The stored word completes the text key, so each source needs a text under "plugins.source.";
    // Kind below works the same way.
    out.push_back({.Key = "source",
                   .Label = i18n::T("plugins.info.source"),
                   .Value = i18n::T(Key("plugins.source.", e.Source))});
  }
  if (!e.Author.empty())
    out.push_back({.Key = "author", .Label = i18n::T("plugins.info.author"), .Value = e.Author, .Lines = 2});
  if (!e.Fingerprint.empty()) {
    out.push_back({.Key = "fingerprint",
                   .Label = i18n::T("plugins.info.fingerprint"),
                   .Value = e.Fingerprint,
                   .Tip = i18n::T("plugins.info.fingerprint.hint"),
                   .Mono = true,
                   .Lines = 2});
  }
  // With a previous version kept, both go into one value: 2.3.0 after 2.2.1 reads "2.3.0 (previous
  // 2.2.1)".
  out.push_back({.Key = "version",
                 .Label = i18n::T("plugins.info.version"),
                 .Value = e.PreviousVersion.empty()
                              ? e.Version
                              : i18n::T("plugins.info.version.previous",
                                        {{"Version", e.Version}, {"Previous", e.PreviousVersion}})});
  if (!e.Kind.empty()) {
    out.push_back({.Key = "kind",
                   .Label = i18n::T("plugins.info.kind"),
                   .Value = i18n::T(Key("plugins.kind.", e.Kind)),
                   .Selectable = false});
  }
  if (!e.DevDir.empty()) {
    // The value may be shortened for display, so the tip keeps the full path.
    out.push_back({.Key = "folder",
                   .Label = i18n::T("plugins.info.folder"),
                   .Value = present::Path(e.DevDir, home),
                   .Tip = e.DevDir,
                   .Mono = true,
                   .Lines = 2});
  }
  // A zero time means no moment was recorded, and subtracting it from now would give a meaningless
  // age.
  if (!base::IsZero(e.InstalledAt)) {
    out.push_back({.Key = "installed",
                   .Label = i18n::T(e.Dev ? "plugins.info.loaded" : "plugins.info.installed"),
                   .Value = i18n::Ago(now - e.InstalledAt),
                   .Selectable = false});
  }
  return out;
}

std::vector<MethodRow> MethodRows(const model::Extension& e, const viewmodel::Plugins& p) {
  std::vector<MethodRow> out;
  for (const model::ExtensionHandler& h : e.Handlers) {
    // Carries just the method's ID and its plugin's badge for present::Tag to work with.
    const model::Handler record{.ID = h.ID, .Badge = e.Badge};
    std::string tags;
    for (const std::string& tag : h.Tags) {
      if (!tags.empty()) tags += " · ";
      tags += present::Tag(tag, record);
    }
    // Busy is looked up under a prefixed method ID, apart from the plain plugin ID that Actions
    // uses. A running roll-back therefore blocks the action bar but not the method switches.
    out.push_back({.ID = h.ID,
                   .Name = h.Name,
                   .Tags = std::move(tags),
                   .Enabled = h.Enabled,
                   .Busy = p.Busy.contains(Key(viewmodel::kMethodKey, h.ID)),
                   .SwitchLabel = i18n::T("plugins.switch", {{"Name", h.Name}})});
  }
  return out;
}

ActionBar Actions(const model::Extension& e, const viewmodel::Plugins& p) {
  ActionBar bar{.Busy = p.Busy.contains(e.ID)};
  // Returns early, so an update or a previous version on a development plugin adds no further
  // buttons.
  if (e.Dev) {
    bar.Unload = true;
    return bar;
  }
  if (!e.UpdateAvailable.empty()) {
    bar.UpdateNow = true;
    bar.UpdateLabel = UpdateLabel(e.Name, e.UpdateAvailable);
  }
  // A bundled plugin can be neither rolled back nor uninstalled, though it can still be offered an
  // update.
  if (!e.PreviousVersion.empty() && !e.Bundled) {
    bar.Rollback = true;
    bar.RollbackText = i18n::T("plugins.rollback", {{"Version", e.PreviousVersion}});
  }
  bar.Uninstall = !e.Bundled;
  return bar;
}

bool DebugShown(const model::Extension& e, const viewmodel::Plugins& p) { return e.Dev || p.DebugOn; }

// A level not named here, "info" included, gets the plain text colour.
std::string LevelColor(std::string_view level) {
  if (level == "warn" || level == "debug") return "muted";
  if (level == "error") return "danger";
  return "text";
}

std::string RequestLine(const model::ExtensionRequest& r) {
  const std::string status = r.Status == 0 ? r.Error : std::to_string(r.Status);
  return r.Method + " " + r.URL + "  →  " + status + "  " + std::to_string(r.Millis) + " ms";
}

// The key joins plugin and position so that cards of different plugins stay apart: position 1 of
// ext.yt gives "trace-ext.yt-1".
TraceCard Trace(std::string_view plugin_id, std::int64_t position, const model::ExtensionTrace& t) {
  TraceCard card{.Key = "trace-" + std::string(plugin_id) + "-" + std::to_string(position)};
  const base::LocalTime at = base::ToLocal(t.At);
  // The clock text takes 8 characters and a terminator, which fits in 16 bytes; snprintf cuts off
  // whatever would not.
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", at.hour, at.minute, at.second);
  card.Time = clock;
  if (t.Error) {
    card.Summary = {.Text = present::Error(t.Error), .Color = "danger"};
  } else {
    card.Summary = {.Text = i18n::T("plugins.debug.items", {{"Count", t.Items}}), .Color = "success"};
  }
  card.Millis = i18n::T("plugins.debug.ms", {{"Ms", t.Millis}});
  card.Input = t.Input;
  for (const model::ExtensionLog& l : t.Logs) card.Logs.push_back({.Text = l.Level + "  " + l.Message, .Color = LevelColor(l.Level)});
  for (const model::ExtensionRequest& r : t.Fetched) {
    // Status 0 marks a request that got no answer and counts as a failure like 400 and above: 404
    // is "danger", 304 is "text".
    card.Requests.push_back({.Text = RequestLine(r), .Color = r.Status == 0 || r.Status >= 400 ? "danger" : "text"});
  }
  if (t.Dropped > 0) card.Dropped = i18n::T("plugins.debug.dropped", {{"Count", t.Dropped}});
  return card;
}

}  // namespace wendloft::pages::plugins
