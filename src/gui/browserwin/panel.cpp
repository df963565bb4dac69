/*
 * Works out what the panel shows and applies its ticks, as free functions over a Window and the
 * groups currently shown. Ticks are kept in the window by URL, not by row, so they survive a
 * rebuild of the groups and a change of filter. Nothing here redraws; the caller does so after a
 * change.
 */
#include "gui/browserwin/panel.h"

#include "browser/address.h"
#include "i18n/i18n.h"

namespace wendloft::browserwin {

std::vector<row> panelRows(const std::vector<Group>& groups) {
  std::vector<row> out;
  for (const Group& g : groups) {
    out.push_back({.kind = g.Kind, .n = static_cast<int>(g.Items.size())});
    // Points at the element inside groups, so the rows are valid only while that vector lives and
    // stays unchanged.
    for (const browser::Resource& r : g.Items) out.push_back({.kind = g.Kind, .res = &r});
  }
  return out;
}

bool pageHint(const Window& w) {
  const browser::Info& info = w.snap().Info;
  return (!info.MSE.empty() || info.CrossOriginFrames > 0) && browser::Downloadable(w.snap().PageURL);
}

std::vector<browser::Resource> chosen(const Window& w, const std::vector<Group>& groups) {
  std::vector<browser::Resource> out;
  const auto& ticks = w.selected();
  // Walks the groups rather than the ticks: this gives display order and leaves out ticked
  // resources that the filter hides.
  for (const Group& g : groups) {
    for (const browser::Resource& r : g.Items) {
      if (ticks.contains(r.URL)) out.push_back(r);
    }
  }
  return out;
}

std::string displayName(const browser::Resource& r) { return r.Name.empty() ? SourceHost(r) : r.Name; }

std::string rowNote(const browser::Resource& r) {
  std::string note = SourceHost(r);
  if (r.Size > 0) note += " \u00b7 " + i18n::Bytes(r.Size);
  return note;
}

emptyText empty(const Window& w) {
  // The filter is blamed only if there are resources it could be hiding; otherwise the panel says
  // that nothing was found.
  if (!w.filter.empty() && w.Counted() > 0) return {i18n::T("browser.empty.filtered", {{"Query", w.filter}}), {}};
  return {i18n::T("browser.empty.title"), i18n::T("browser.empty.body")};
}

void tick(Window& w, const std::string& url, bool on) {
  if (on) {
    w.selected().insert(url);
  } else {
    w.selected().erase(url);
  }
}

void selectAll(Window& w, const std::vector<Group>& groups) {
  for (const Group& g : groups) {
    for (const browser::Resource& r : g.Items) {
      if (!r.Weak) w.selected().insert(r.URL);
    }
  }
}

void selectNone(Window& w) { w.selected().clear(); }

void copyLink(Window& w, const std::string& url) {
  if (w.Host != nullptr) w.Host->CopyText(url);
  w.notify(i18n::T("browser.toast.copied"));
}

}  // namespace wendloft::browserwin
