// Test support: the browser window with identities (the default one, "Work" and "Home",
// "Work" active) over the kit's identity list, for the screens and the chip's tests.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QQuickItem>
#include <QQuickView>

#include <memory>

#include "gui/browserwin/fake_profiles.h"
#include "gui/browserwin/panel_samples.h"
#include "gui/browserwin/profile.h"
#include "gui/testing/items.h"
#include "i18n/i18n.h"

namespace wendloft::browserwin {

// Owns the identities of a sample window; made after the window, so that it goes after it.
class SampleIdentities final : public QObject {
 public:
  explicit SampleIdentities(QObject* parent) : QObject(parent) {
    kit.list->DefaultName = [] { return i18n::T("browser.profile.default"); };
  }
  fake::KitProfiles kit;
};

inline fake::KitProfiles& GiveIdentities(QQuickItem& root, SampleWindow& s) {
  auto* ids = new SampleIdentities(&root);
  auto work = ids->kit.list->Add("Work");
  (void)ids->kit.list->Add("Home");
  if (work) ids->kit.active = work->ID;
  s.w.Profiles = std::shared_ptr<ProfileHost>(&ids->kit, [](ProfileHost*) {});
  s.bridge->redraw();
  return ids->kit;
}

inline SampleWindow* ShowIdentities(QQuickItem& root) {
  SampleWindow* s = ShowPanelWith(root, PanelSnapshot());
  GiveIdentities(root, *s);
  return s;
}

// The chip's menu, opened.
inline void OpenIdentityMenu(QQuickView& view) {
  if (QQuickItem* chip = guitest::FindItem(view.rootObject(), "profile")) QMetaObject::invokeMethod(chip, "openMenu");
}

// The dialog of a new identity, confirmed without a name.
inline SampleWindow* ShowIdentityDialog(QQuickItem& root) {
  SampleWindow* s = ShowIdentities(root);
  openProfileDialog(s->w, "add");
  runProfileDialog(s->w);
  s->bridge->redraw();
  return s;
}

}  // namespace wendloft::browserwin
