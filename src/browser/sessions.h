// The persistent web sessions of the identities: one engine profile per identity, named
// "browser-" and the identity's id, shared by the browser window, the cookie source, the
// sign-in import and the settings window, opened on first use and kept for the run.
//
// Clearing an identity drops its cookies and cache at once; the rest of its storage goes
// when its profile is next opened (the next run: the engine cannot clear it while open).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "browser/store.h"

class QQuickWebEngineProfile;

namespace wendloft::browser {

class Sessions {
 public:
  // On the UI thread. Profiles keep their storage in folders under storage and their caches
  // under cache (both made, owner-only); the folders of sessions cleared before are removed
  // first.
  static base::Result<std::shared_ptr<Sessions>> Open(std::string storage, std::string cache);
  // After every page of the profiles has gone; the profiles are deleted on the UI thread,
  // which runs its events until the last cache clearing of each had its time
  // (kCacheClearSettle).
  ~Sessions();
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // The profile of an identity, opened on first use; null for a text that is no identity id.
  // UI thread only.
  QQuickWebEngineProfile* Profile(std::string_view id);
  // As Profile, for a page that loads at once and so opens the profile's cookie service:
  // opened without a cache clearing, during which a page's load never ends.
  QQuickWebEngineProfile* ProfileForPage(std::string_view id);
  // The cookie store of an identity, from any thread.
  base::Result<std::shared_ptr<Store>> StoreOf(std::string_view id);
  // Clears all browsing data of an identity, from any thread.
  base::Error Clear(std::string_view id);

  struct state;

 private:
  explicit Sessions(std::shared_ptr<state> st) : st_(std::move(st)) {}
  base::Result<std::shared_ptr<Session>> sessionOf(std::string_view id);

  std::shared_ptr<state> st_;
};

}  // namespace wendloft::browser
