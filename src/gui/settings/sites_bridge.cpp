/*
 * Presents the logins, grants and recorded uses of the settings page to the view as Qt strings,
 * lists and maps, and hands the view's actions to the pane's functions. It keeps no copy of that
 * data: each getter builds its answer again from the page behind p() and gives an empty or false
 * value when there is none. Actions change the page and then call redraw(), which goes through the
 * page's bridge; that bridge's revisionChanged signal is in turn passed on as this object's
 * changed().
 */
#include "gui/settings/sites_bridge.h"

#include <QVariantMap>

#include "gui/settings/sites_pane.h"

namespace wendloft::settings {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void SitesBridge::setPage(SettingsBridge* page) {
  if (bridge_ == page) return;
  // The old bridge must be disconnected first. Otherwise its revisions would go on announcing
  // changes here, and setting it again later would connect it twice.
  if (bridge_) disconnect(bridge_, nullptr, this, nullptr);
  bridge_ = page;
  if (bridge_) connect(bridge_, &SettingsBridge::revisionChanged, this, &SitesBridge::changed);
  emit changed();
}

void SitesBridge::redraw() {
  if (bridge_) bridge_->changed();
}

bool SitesBridge::loginsShown() const { return p() && p()->Identity && p()->Sites; }

QVariantList SitesBridge::logins() {
  QVariantList out;
  if (!p()) return out;
  // The qualifier is needed because the member of the same name hides the pane's free function.
  // The same holds for flipAll, askClear, closeSheet, changeGrant and takeToast below.
  for (const LoginGroup& g : settings::logins(*p())) {
    QVariantList sites;
    for (const SiteRow& s : g.Sites) sites.push_back(QVariantMap{{"domain", q(s.Domain)}, {"hint", q(s.Hint)}});
    out.push_back(QVariantMap{{"id", q(g.ID)},
                              {"label", q(g.Label)},
                              {"title", q(g.Title)},
                              {"summary", q(g.Summary)},
                              {"sites", sites},
                              {"folds", g.Folds},
                              {"more", q(g.MoreText)},
                              {"none", g.None}});
  }
  return out;
}

// The sheet's properties each compute the sheet again, so they agree as long as the page doesn't
// change between the reads.
bool SitesBridge::sheetShown() const { return p() && siteSheet(*p()).Shown; }
QString SitesBridge::sheetTitle() const { return p() ? q(siteSheet(*p()).Title) : QString(); }
QString SitesBridge::sheetBody() const { return p() ? q(siteSheet(*p()).Body) : QString(); }
QString SitesBridge::sheetError() const { return p() ? q(siteSheet(*p()).Err) : QString(); }
bool SitesBridge::sheetBusy() const { return p() && siteSheet(*p()).Busy; }
QString SitesBridge::grantsError() const { return p() ? q(p()->auth.err) : QString(); }

QVariantList SitesBridge::grants() const {
  QVariantList out;
  if (!p()) return out;
  for (const GrantRow& g : grantsTable(*p())) {
    out.push_back(QVariantMap{{"key", q(g.Key)},
                              {"domain", q(g.Domain)},
                              {"name", q(g.Name)},
                              {"revoked", g.Revoked},
                              {"tag", q(g.Tag)},
                              {"button", q(g.Button)},
                              {"buttonKey", q(g.ButtonKey)},
                              {"buttonLabel", q(g.ButtonLabel)}});
  }
  return out;
}

// The page stores the chosen filter's value; the name shown is looked up from it on each read.
QString SitesBridge::pluginName() const { return p() ? q(filterName(p()->auth, p()->auth.plugin)) : QString(); }

QVariantList SitesBridge::pluginChoices() const {
  QVariantList out;
  if (!p()) return out;
  for (const FilterChoice& c : filterChoices(p()->auth)) {
    out.push_back(QVariantMap{{"value", q(c.Value)}, {"label", q(c.Label)}, {"checked", c.Checked}});
  }
  return out;
}

QString SitesBridge::domain() const { return p() ? q(p()->auth.domain) : QString(); }

QVariantList SitesBridge::uses() const {
  QVariantList out;
  if (!p()) return out;
  // The rows, the empty text and the "more" text come from separate useList calls, each with its
  // own sitesNow, so the view can read any of them alone.
  for (const UseRow& u : useList(p()->auth, sitesNow(p()->auth)).Rows) {
    out.push_back(QVariantMap{{"domain", q(u.Domain)}, {"line", q(u.Line)}, {"ago", q(u.Ago)}, {"tip", q(u.Tip)}});
  }
  return out;
}

QString SitesBridge::usesEmpty() const { return p() ? q(useList(p()->auth, sitesNow(p()->auth)).Empty) : QString(); }
QString SitesBridge::usesMore() const { return p() ? q(useList(p()->auth, sitesNow(p()->auth)).More) : QString(); }

void SitesBridge::flipAll(const QString& id) {
  if (!p()) return;
  settings::flipAll(*p(), id.toStdString());
  redraw();
}

void SitesBridge::askClear(const QString& id, const QString& domain) {
  if (!p()) return;
  settings::askClear(*p(), id.toStdString(), domain.toStdString());
  redraw();
}

void SitesBridge::closeSheet() {
  // Without an open question there is nothing to close, so a repeated close does nothing and
  // causes no redraw. confirmClear has the same guard.
  if (!p() || !p()->auth.ask) return;
  settings::closeSheet(*p(), p()->auth.ask);
  redraw();
}

void SitesBridge::confirmClear() {
  if (!p() || !p()->auth.ask) return;
  clearSite(*p(), p()->auth.ask);
  redraw();
}

void SitesBridge::changeGrant(int index, bool allow) {
  // A negative index has to stop here, because the cast to size_t would turn -1 into a huge
  // position.
  if (!p() || index < 0) return;
  settings::changeGrant(*p(), static_cast<std::size_t>(index), allow);
  redraw();
}

void SitesBridge::setPlugin(const QString& value) {
  if (!p()) return;
  // The filter is written straight into the page's state. The redraw makes the view read the
  // choices, the name and the list of uses again.
  p()->auth.plugin = value.toStdString();
  redraw();
}

void SitesBridge::setDomain(const QString& text) {
  if (!p()) return;
  p()->auth.domain = text.toStdString();
  redraw();
}

QString SitesBridge::takeToast() { return p() ? q(settings::takeToast(*p())) : QString(); }

}  // namespace wendloft::settings
