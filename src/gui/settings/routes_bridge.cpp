/*
 * Carries calls from Qt Quick to the rule functions of the pane and turns the page's rules into
 * rows for the view. Each call fetches the current page and does nothing without one. Functions
 * that report a change are followed by wrote(), while typed text goes into the page without it
 * until the field is left. refresh() builds the rows from two parallel lists, the rules and their
 * drafts.
 */
#include "gui/settings/routes_bridge.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "gui/listmodel/keyed_list_model.h"
#include "gui/settings/routes_pane.h"
#include "i18n/i18n.h"
#include "model/kind.h"

namespace wendloft::settings {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A negative index becomes the largest size_t, which fails every range check in the pane's
// functions, so they need no check of their own for it.
std::size_t at(int i) { return i < 0 ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(i); }

template <class List>
QStringList strings(const List& list) {
  // Each length is passed on, so the entries need no terminating zero.
  QStringList out;
  for (const auto& s : list) out.push_back(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())));
  return out;
}

}  // namespace

// The order of these names must match the order of the values in refresh(), as each value is
// placed by position.
RoutesEditor::RoutesEditor(QObject* parent)
    : EditorBase({"name", "placeholder", "on", "protocols", "kinds", "domains", "minMB", "maxMB", "targets", "target",
                  "skipped", "up", "down"},
                 parent) {}

bool RoutesEditor::empty() const {
  const Page* p = record();
  return p == nullptr || p->s.Routes.empty();
}

// False without a page, so it does not report missing engines before there is a page to read them
// from.
bool RoutesEditor::noEngines() const {
  const Page* p = record();
  return p != nullptr && p->engines.empty();
}

QStringList RoutesEditor::protocols() const { return strings(model::RouteProtocols()); }

QStringList RoutesEditor::kinds() const { return strings(model::FileKinds()); }

void RoutesEditor::add() {
  if (Page* p = record(); p && addRoute(*p)) wrote();
}

void RoutesEditor::remove(int i) {
  if (Page* p = record(); p && removeRoute(*p, at(i))) wrote();
}

void RoutesEditor::move(int i, int by) {
  if (Page* p = record(); p && moveRoute(*p, at(i), by)) wrote();
}

void RoutesEditor::typeName(int i, const QString& text) {
  // No wrote() here: the text is kept but not applied until nameFocus() sees the edit end.
  if (Page* p = record(); p) typeRouteName(*p, at(i), text.toStdString());
}

void RoutesEditor::typeDomains(int i, const QString& text) {
  if (Page* p = record(); p) typeRouteDomains(*p, at(i), text.toStdString());
}

void RoutesEditor::nameFocus(int i, bool focused, bool submitted) {
  if (Page* p = record(); p && routeNameFocus(*p, at(i), focused, submitted)) wrote();
}

void RoutesEditor::domainsFocus(int i, bool focused, bool submitted) {
  if (Page* p = record(); p && routeDomainsFocus(*p, at(i), focused, submitted)) wrote();
}

void RoutesEditor::setOn(int i, bool on) {
  if (Page* p = record(); p && setRouteOn(*p, at(i), on)) wrote();
}

void RoutesEditor::setProtocol(int i, const QString& protocol, bool on) {
  if (Page* p = record(); p && setRouteProtocol(*p, at(i), protocol.toStdString(), on)) wrote();
}

void RoutesEditor::setKind(int i, const QString& kind, bool on) {
  if (Page* p = record(); p && setRouteKind(*p, at(i), kind.toStdString(), on)) wrote();
}

void RoutesEditor::setSize(int i, bool max, double mb) {
  if (Page* p = record(); p && setRouteSize(*p, at(i), max, mb)) wrote();
}

void RoutesEditor::setTarget(int i, int entry) {
  // Both the rule and the entry are positions; the entry counts in the target list that refresh()
  // gave this row.
  if (Page* p = record(); p && setRouteTarget(*p, at(i), at(entry))) wrote();
}

bool RoutesEditor::takeFocus(int i) {
  Page* p = record();
  return p != nullptr && takeRouteFocus(*p, at(i));
}

void RoutesEditor::refresh() {
  QList<listmodel::KeyedRow> rows;
  if (const Page* p = record()) {
    // Only positions that have both a rule and a draft become rows.
    const std::size_t n = std::min(p->s.Routes.size(), p->routes.size());
    for (std::size_t i = 0; i < n; ++i) {
      const model::RouteRule& r = p->s.Routes[i];
      // Domains and sizes come from the draft, so a row shows what was typed and not its parsed
      // form.
      const routeDraft& d = p->routes[i];
      const routeChoices choices = routeTargets(*p, r.Target);
      // Entry 0, the built-in engines, stays chosen when the draft's target is not in the list.
      int chosen = 0;
      for (std::size_t k = 0; k < choices.IDs.size(); ++k) {
        if (choices.IDs[k] == d.target) chosen = static_cast<int>(k);
      }
      // Keyed by position, not by rule ID. The placeholder counts from 1, so "route0" reads as
      // rule 1, and up and down are off at the ends of the list.
      rows.push_back({QStringLiteral("route%1").arg(i),
                      {Q(r.Name), Q(i18n::T("settings.routes.name", {{"N", static_cast<std::int64_t>(i + 1)}})), !r.Off,
                       strings(r.Match.Protocols), strings(r.Match.Kinds), Q(d.domains), d.minMB, d.maxMB,
                       strings(choices.Texts), chosen, routeSkipped(*p, i), i > 0, i + 1 < n}});
    }
  }
  rows_->Update(std::move(rows));
  emit changed();
}

}  // namespace wendloft::settings
