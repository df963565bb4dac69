/*
 * Offers the identity chip, its menu and its dialog to the interface as Qt properties and calls.
 * It keeps no copy of the state: the getters read the window on each call, and actions go to the
 * functions of profile.h and then through done(), which redraws the window's bridge. That bridge's
 * changed signal is passed on as this one's, so readers ask again.
 */
#include "gui/browserwin/profile_bridge.h"

#include <QVariantMap>

#include "gui/browserwin/profile.h"

namespace wendloft::browserwin {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

ProfileBridge::ProfileBridge(QObject* parent) : QObject(parent) {}

// The old bridge is disconnected first; otherwise its changes would still be reported here after
// the swap. Null is allowed and leaves nothing shown.
void ProfileBridge::setWindow(WindowBridge* b) {
  if (b == b_) return;
  if (b_) disconnect(b_, nullptr, this, nullptr);
  b_ = b;
  if (b_) connect(b_, &WindowBridge::changed, this, &ProfileBridge::changed);
  emit windowChanged();
  emit changed();
}

bool ProfileBridge::shown() const { return w() != nullptr && w()->Profiles != nullptr; }
QString ProfileBridge::label() const { return shown() ? q(active(*w()).label) : QString(); }
bool ProfileBridge::isPrivate() const { return shown() && privateMode(*w()); }

QVariantList ProfileBridge::menu() const {
  QVariantList out;
  if (!shown()) return out;
  for (const profileItem& i : profileMenu(*w())) {
    out.push_back(QVariantMap{{"kind", q(i.kind)},
                              {"id", q(i.id)},
                              {"label", q(i.label)},
                              {"checked", i.checked},
                              {"enabled", i.enabled}});
  }
  return out;
}

// Empty without an identity host, even if the window's dialog state is set, so no dialog opens
// then.
QString ProfileBridge::dialog() const { return shown() ? q(w()->dlg.kind) : QString(); }
QString ProfileBridge::title() const { return shown() ? q(profileDialogTexts(*w()).title) : QString(); }
QString ProfileBridge::body() const { return shown() ? q(profileDialogTexts(*w()).body) : QString(); }
QString ProfileBridge::ok() const { return shown() ? q(profileDialogTexts(*w()).ok) : QString(); }
bool ProfileBridge::named() const { return shown() && profileDialogTexts(*w()).named; }
bool ProfileBridge::danger() const { return shown() && profileDialogTexts(*w()).danger; }
QString ProfileBridge::name() const { return w() ? q(w()->dlg.name) : QString(); }
QString ProfileBridge::error() const { return w() ? q(w()->dlg.err) : QString(); }
bool ProfileBridge::busy() const { return w() != nullptr && w()->dlg.busy; }

void ProfileBridge::setName(const QString& text) {
  // An unchanged text ends here, so a field that writes back what it was just given doesn't cause
  // another redraw.
  if (!w() || text.toStdString() == w()->dlg.name) return;
  w()->dlg.name = text.toStdString();
  done();
}

void ProfileBridge::done() {
  if (b_) b_->redraw();
}

// The index counts the entries of profileMenu(), lines included, and the menu is built again here,
// so the enabled flag is the current one. Lines and disabled entries do nothing.
void ProfileBridge::choose(int index) {
  if (!shown()) return;
  const std::vector<profileItem> items = profileMenu(*w());
  if (index < 0 || index >= static_cast<int>(items.size())) return;
  const profileItem& i = items[static_cast<std::size_t>(index)];
  if (!i.enabled) return;
  if (i.kind == "profile") {
    chooseProfile(*w(), i.id);
  } else if (i.kind == "private") {
    choosePrivate(*w());
  } else if (i.kind != "-") {
    openProfileDialog(*w(), i.kind);
  }
  done();
}

void ProfileBridge::cancel() {
  if (!w()) return;
  closeProfileDialog(*w());
  done();
}

// Returns while the operation is still running; the redraw shows the busy state.
void ProfileBridge::confirm() {
  if (!w()) return;
  runProfileDialog(*w());
  done();
}

}  // namespace wendloft::browserwin
