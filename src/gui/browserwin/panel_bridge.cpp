/*
 * Turns a window's state into properties and list rows for Qt Quick, and the view's calls into
 * changes of that window. Data flows one way: an action changes the Window, done asks its bridge
 * to redraw, and the bridge's changed signal leads to refresh, which recomputes the rows and
 * properties. The groups from the last refresh are kept, since selecting and sending work on what
 * is listed.
 */
#include "gui/browserwin/panel_bridge.h"

#include <algorithm>

#include "gui/browserwin/panel.h"
#include "gui/listmodel/keyed_list_model.h"

namespace wendloft::browserwin {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The order of these names is the order of the values in each row that refresh builds; change both
// together.
PanelBridge::PanelBridge(QObject* parent)
    : QObject(parent),
      rows_(new listmodel::KeyedListModel({"title", "kind", "count", "url", "name", "note", "weak", "checked"}, this)) {}

QObject* PanelBridge::rows() const { return rows_; }

void PanelBridge::setWindow(WindowBridge* b) {
  if (b == b_) return;
  // Without this the previous window's redraws would go on triggering refresh here.
  if (b_) disconnect(b_, nullptr, this, nullptr);
  b_ = b;
  if (b_) connect(b_, &WindowBridge::changed, this, &PanelBridge::refresh);
  refresh();
  emit windowChanged();
}

void PanelBridge::refresh() {
  if (!b_) {
    groups_.clear();
    rows_->Update({});
    emit changed();
    return;
  }
  const Window& w = b_->window();
  // Must come before panelRows, whose rows point into groups_. The loop copies what it needs into
  // Qt strings, so no such pointer outlives it.
  groups_ = Groups(w.snap().Resources, w.filter);
  QList<listmodel::KeyedRow> list;
  int i = 0;
  for (const row& r : panelRows(groups_)) {
    const QString key = QString::number(i++);
    if (r.res == nullptr) {
      list.push_back({key, {true, q(r.kind), r.n, QString(), QString(), QString(), false, false}});
      continue;
    }
    list.push_back({key,
                    {false, q(r.kind), 0, q(r.res->URL), q(displayName(*r.res)), q(rowNote(*r.res)), r.res->Weak,
                     w.selected().contains(r.res->URL)}});
  }
  rows_->Update(std::move(list));
  found_ = static_cast<int>(w.Counted());
  chosen_ = static_cast<int>(browserwin::chosen(w, groups_).size());
  hint_ = pageHint(w);
  const emptyText e = empty(w);
  emptyTitle_ = q(e.title);
  emptyBody_ = q(e.body);
  emit changed();
}

void PanelBridge::done() {
  if (b_) b_->redraw();
}

QString PanelBridge::filter() const { return b_ ? q(b_->window().filter) : QString(); }

void PanelBridge::setFilter(const QString& text) {
  // Setting the same text again is ignored, which spares a redraw when a bound text field writes
  // back the value it was just given.
  if (!b_ || text.toStdString() == b_->window().filter) return;
  b_->window().filter = text.toStdString();
  done();
}

void PanelBridge::tick(const QString& url, bool on) {
  if (!b_) return;
  // The namespace is needed in these calls because the member of the same name hides the free
  // function.
  browserwin::tick(b_->window(), url.toStdString(), on);
  done();
}

void PanelBridge::selectAll() {
  if (!b_) return;
  browserwin::selectAll(b_->window(), groups_);
  done();
}

void PanelBridge::selectNone() {
  if (!b_) return;
  browserwin::selectNone(b_->window());
  done();
}

void PanelBridge::downloadSelected() {
  if (!b_) return;
  b_->window().Send(browserwin::chosen(b_->window(), groups_));
  done();
}

void PanelBridge::download(const QString& url) {
  if (!b_) return;
  const std::string u = url.toStdString();
  for (const Group& g : groups_) {
    // Looks the resource up among the listed ones, since Send takes whole resources and the view
    // passes only a URL. The first match is sent; with no match nothing is, but the redraw still
    // follows.
    auto it = std::find_if(g.Items.begin(), g.Items.end(), [&](const browser::Resource& r) { return r.URL == u; });
    if (it != g.Items.end()) {
      b_->window().Send({*it});
      break;
    }
  }
  done();
}

void PanelBridge::copy(const QString& url) {
  if (!b_) return;
  copyLink(b_->window(), url.toStdString());
  done();
}

void PanelBridge::sendPage() {
  if (!b_) return;
  b_->window().SendPage();
  done();
}

}  // namespace wendloft::browserwin
