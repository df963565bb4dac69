// The persistent web sessions of the identities: one engine profile per identity, named
// "browser-" and the identity's id, shared by the browser window, the cookie source, the
// sign-in import and the settings window, opened on first use and kept for the run. At its
// opening a profile's cookies are listed whole, the ones stored by earlier runs included.
//
// Clearing an identity removes all its site data (cookies, cache, local storage, databases,
// service workers: its folders): the profile is closed, its pages deleted first, and opens
// again empty at its next use.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "browser/store.h"

class QQuickWebEngineProfile;

namespace wendloft::browser {

// Told on the UI thread while an identity's data is cleared.
struct ProfileWatch {
  // The identity's profile is about to close: every web view of it is deleted before this
  // returns.
  std::function<void(const std::string& id)> Closing{};
  // Its data is gone (or the clearing failed); the profile opens again at its next use.
  std::function<void(const std::string& id)> Cleared{};
};

// How long a clearing waits after a profile has gone before its folders are removed: the
// engine ends its work on the profile's files after that.
inline constexpr std::chrono::seconds kProfileCloseSettle{2};

class Sessions {
 public:
  // Makes the folders (owner-only) and removes the folders of sessions cleared before; the
  // engine's sessions open at the first call below (Engine(): the web engine is loaded then).
  static base::Result<std::shared_ptr<Sessions>> Open(std::string storage, std::string cache);
  // After every page of the profiles has gone (but the sessions' own); the profiles are
  // deleted on the UI thread, which runs its events until the last cache clearing of each had
  // its time (kCacheClearSettle).
  virtual ~Sessions() = default;

  // The profile of an identity, opened on first use (its cookies listed then); null for a text
  // that is no identity id, and while the identity's data is being cleared. UI thread only.
  virtual QQuickWebEngineProfile* Profile(std::string_view id) = 0;
  // As Profile, for a page of the window.
  virtual QQuickWebEngineProfile* ProfileForPage(std::string_view id) = 0;
  // The cookie store of an identity, from any thread.
  virtual base::Result<std::shared_ptr<Store>> StoreOf(std::string_view id) = 0;
  // Removes all site data of an identity, from any thread (not while the UI thread waits
  // for the caller): its profile closes and its folders go; a failure to remove them is the
  // error (they go at the next opening then). The identity's stores stay usable.
  virtual base::Error Clear(std::string_view id) = 0;
  // Watches the clearings; UI thread. The watch ends when the returned function is called
  // (UI thread).
  virtual std::function<void()> Watch(ProfileWatch w) = 0;
};

// The marker beside a session's folder that asks for its storage to be removed, and what a
// clearing writes in it: everything goes, the cookies too.
inline constexpr std::string_view kClearedSuffix = ".cleared";
inline constexpr std::string_view kClearedAll = "all";

// Removes the storage and the cache of the named session when its marker is there. A marker
// that holds kClearedAll is a clearing that did not end: everything goes. An empty one (of
// earlier builds, whose clearing deleted the cookies at once and left the marker until the
// next start) keeps the cookie database: any cookie in it was set afterwards.
void RemoveIfCleared(const std::string& storage, const std::string& cache, const std::string& name);

// The engine's sessions over folders that Open made (the engine's side of Open).
base::Result<std::shared_ptr<Sessions>> OpenEngineSessions(std::string storage, std::string cache);

}  // namespace wendloft::browser
