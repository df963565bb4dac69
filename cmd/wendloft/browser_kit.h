// The built-in browser's kit as the desktop program builds it: the identities, the hidden
// page renderer that rules plugins render with, and the cookie source through which plugins
// get the chosen identity's cookies; the settings window's identity and site operations over
// it; and the one-time copy of the web engine's shared cookies into the default identity.
// None of it exists when the machine has no usable web engine.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "browser/cookies.h"
#include "browser/profiles.h"
#include "browser/render.h"
#include "browser/sites.h"
#include "browser/store.h"
#include "browser/views.h"
#include "core/plugins/fence.h"
#include "gui/settings/page.h"
#include "prefs.h"
#include "secret/secret.h"

namespace wendloft::browser {
class Sessions;
}

namespace wendloft::desktop {

// The environment variable that chooses how hidden pages are made.
inline constexpr std::string_view kRenderModeVar = "WEND_RENDER_MODE";
// Why a web engine is not usable, or none: its helper program is missing, or the program
// runs as root with the engine's sandbox on (the engine refuses to start then).
base::Error webViewProblem();
// The render mode of a value of WEND_RENDER_MODE (null: unset): "offscreen" 1,
// "offscreen-live" 3, anything else 0.
browser::Mode renderMode(const char* value);

struct KitOptions {
  std::string Storage{};  // the identities' session folders
  std::string Cache{};    // their caches
  // Whether a web engine is usable; empty: webViewProblem() is none.
  std::function<bool()> Available{};
  // The engine's shared cookie store, copied once into the default identity; empty: the
  // engine's default profile.
  std::function<std::shared_ptr<const browser::CookieLister>()> Shared{};
  // Lets hidden pages reach the local machine (tests on loopback servers).
  bool AllowLoopback = false;
  // The program's secret store, where the browser window remembers sign-ins per identity:
  // clearing or deleting an identity forgets them. Absent (demo mode): nothing to forget.
  std::shared_ptr<secret::Store> Secrets{};
  // How the hidden pages' fence resolves names; empty: the system's resolver (tests give the
  // names their web engine maps).
  plugins::HostLookup RenderLookup{};
};

class BrowserKit {
 public:
  BrowserKit(const BrowserKit&) = delete;
  BrowserKit& operator=(const BrowserKit&) = delete;
  ~BrowserKit();

  std::shared_ptr<browser::Profiles> profiles;
  std::shared_ptr<browser::Renderer> renderer;
  std::shared_ptr<browser::CookieSource> source;
  std::shared_ptr<browser::Sessions> sessions;
  browser::Mode mode = browser::Mode::Windowed;

  // The identity plugins get cookies of: the stored one while it exists, else "default".
  std::string pluginProfile() const;
  // Stores the identity plugins get cookies of; one not held stores "default".
  void setPluginProfile(std::string_view id);
  // The cookie store of an identity's session; an identity not held stands for "default".
  std::shared_ptr<browser::Store> storeOf(std::string_view id) const;
  // Ends the renderer (while quitting).
  void close();
  // The one-time copy of the shared cookies into the default identity: done once it
  // succeeded ("browser_migrated"); a failure is logged and tried again at the next start.
  void migrate(Prefs& p);

 private:
  friend std::shared_ptr<BrowserKit> newBrowserKit(std::shared_ptr<Prefs> prefs, KitOptions opts);
  BrowserKit() = default;

  std::shared_ptr<Prefs> prefs_;
  std::function<std::shared_ptr<const browser::CookieLister>()> shared_;
};

// The kit over the preferences' identities; none without a usable web engine or when its
// folders cannot be made (logged). On the UI thread.
std::shared_ptr<BrowserKit> newBrowserKit(std::shared_ptr<Prefs> prefs, KitOptions opts);

// The settings window's view of the identities.
class identities final : public settings::Identities {
 public:
  explicit identities(std::shared_ptr<BrowserKit> kit) : kit_(std::move(kit)) {}
  std::vector<settings::Identity> Options() const override;
  std::string Plugins() const override;
  void SetPlugins(const std::string& id) override;

 private:
  std::shared_ptr<BrowserKit> kit_;
};

// The settings window's per-identity cookie sites. Off the UI thread.
class siteStores final : public settings::Sites {
 public:
  explicit siteStores(std::shared_ptr<BrowserKit> kit) : kit_(std::move(kit)) {}
  // Clears all data of an identity; "browser: no such profile" for one not held.
  base::Error ClearAll(const std::string& id) override;
  // Deletes the identity's cookies of the domain's site; "browser: no such profile" for an
  // identity not held, so that a stale window never clears another identity's sign-in.
  base::Error ClearSite(const std::string& id, const std::string& domain) override;
  // The identity's sites with their cookie counts, most first; an identity not held
  // stands for "default".
  base::Result<std::vector<browser::Site>> Sites(const std::string& id);
  // Sites as the settings window lists them.
  base::Result<std::vector<settings::Site>> SitesOf(const std::string& id) override;

 private:
  std::shared_ptr<BrowserKit> kit_;
};

}  // namespace wendloft::desktop
