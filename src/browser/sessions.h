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
  // Makes the folders (owner-only) and removes the folders of sessions cleared before; the
  // engine's sessions open at the first call below (Engine(): the web engine is loaded then).
  static base::Result<std::shared_ptr<Sessions>> Open(std::string storage, std::string cache);
  // After every page of the profiles has gone; the profiles are deleted on the UI thread,
  // which runs its events until the last cache clearing of each had its time
  // (kCacheClearSettle).
  virtual ~Sessions() = default;

  // The profile of an identity, opened on first use; null for a text that is no identity id.
  // UI thread only.
  virtual QQuickWebEngineProfile* Profile(std::string_view id) = 0;
  // As Profile, for a page that loads at once and so opens the profile's cookie service:
  // opened without a cache clearing, during which a page's load never ends.
  virtual QQuickWebEngineProfile* ProfileForPage(std::string_view id) = 0;
  // The cookie store of an identity, from any thread.
  virtual base::Result<std::shared_ptr<Store>> StoreOf(std::string_view id) = 0;
  // Clears all browsing data of an identity, from any thread.
  virtual base::Error Clear(std::string_view id) = 0;
};

// The marker beside a session's folder that asks for its storage to be removed.
inline constexpr std::string_view kClearedSuffix = ".cleared";

// Removes the storage and the cache of the named session when its marker is there. Its
// cookie database stays: the cookies were deleted when it was cleared, so any cookie in it
// now was set afterwards, and a sign-in made since then is kept.
void RemoveIfCleared(const std::string& storage, const std::string& cache, const std::string& name);

// The engine's sessions over folders that Open made (the engine's side of Open).
base::Result<std::shared_ptr<Sessions>> OpenEngineSessions(std::string storage, std::string cache);

}  // namespace wendloft::browser
