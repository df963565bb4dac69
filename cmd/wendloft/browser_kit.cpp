/*
 * Decides whether the web engine can run, then builds the browser kit and ties its parts together
 * with callbacks. Identities are read from the preferences and written back to them, while cookies
 * live in the sessions. Plugins reach both through the cookie source, which asks the kit for the
 * chosen identity. Most calls first resolve an identity's ID, so a stale one falls back to the
 * default; clearing a site refuses it instead. newBrowserKit must run first, since the other
 * operations use the pointers it fills without checking them.
 */
#include "browser_kit.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QString>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "base/format.h"
#include "browser/sessions.h"
#include "gui/browserwin/auth.h"
#include "i18n/i18n.h"
#include "logx/log.h"

namespace wendloft::desktop {

namespace {

constexpr std::string_view kEngineHelper = "QtWebEngineProcess";

bool executable(const std::filesystem::path& p) {
  std::error_code ec;
  // A folder can carry the execute bit too, so the regular file test comes first. With the error
  // code passed in, a missing path gives false instead of an exception.
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// Where the engine looks for its helper: the path the environment names, else Qt's folder
// of helper programs, else the program's own folder.
bool engineHelperInstalled() {
  // A path set here decides alone: if it names no executable file, the answer is false even when
  // Qt's own folder holds the helper. An empty value counts as unset.
  if (const char* set = std::getenv("QTWEBENGINE_PROCESS_PATH"); set != nullptr && *set != '\0') {
    return executable(set);
  }
  const std::string libexec = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath).toStdString();
  if (!libexec.empty() && executable(std::filesystem::path(libexec) / kEngineHelper)) return true;
  std::error_code ec;
  // On Linux this link names the running program, whatever the working directory is. If it cannot
  // be read, the helper counts as missing.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return !ec && executable(self.parent_path() / kEngineHelper);
}

// Whether the environment switches the engine's sandbox off.
bool sandboxOff() {
  const char* off = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
  // An empty value or "0" leaves the sandbox on; other values, such as "1", switch it off.
  if (off != nullptr && *off != '\0' && std::string_view(off) != "0") return true;
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  // The variable can hold several flags, so the text is searched: "--disable-gpu --no-sandbox"
  // matches.
  return flags != nullptr && std::string_view(flags).find("--no-sandbox") != std::string_view::npos;
}

std::vector<browser::Profile> toKit(const std::vector<BrowserProfile>& list) {
  std::vector<browser::Profile> out;
  out.reserve(list.size());
  for (const auto& p : list) out.push_back({.ID = p.ID, .Name = p.Name});
  return out;
}

std::vector<BrowserProfile> toPrefs(const std::vector<browser::Profile>& list) {
  std::vector<BrowserProfile> out;
  out.reserve(list.size());
  for (const auto& p : list) out.push_back({.ID = p.ID, .Name = p.Name});
  return out;
}

// Whether the engine's default profile keeps cookies on disk, in its storage under the
// program's data location. Without its cookie file there is nothing to copy.
bool sharedCookiesStored() {
  // Qt derives this folder from the application's names, so they must be set before this runs for
  // the right folder to be checked.
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  return !dir.isEmpty() && QFileInfo::exists(dir + QStringLiteral("/QtWebEngine/Default/Cookies"));
}

}  // namespace

base::Error webViewProblem() {
  if (!engineHelperInstalled()) return base::Errorf("browser: the web engine's %s is not installed", kEngineHelper);
  if (::geteuid() == 0 && !sandboxOff()) return base::New("browser: the web engine does not run as root with its sandbox");
  return {};
}

// A string view must not be built from a null pointer, so an unset variable is passed on as empty
// text.
browser::Mode renderMode(const char* value) { return browser::ModeOf(value == nullptr ? "" : value); }

BrowserKit::~BrowserKit() = default;

std::string BrowserKit::pluginProfile() const { return profiles->Resolve(prefs_->PluginProfile()); }

// The ID is resolved before it is stored, so the preference never receives an unknown one from
// here.
void BrowserKit::setPluginProfile(std::string_view id) { prefs_->SetPluginProfile(profiles->Resolve(id)); }

// Null when the session cannot give a store; the error itself is dropped, so callers must check
// the pointer.
std::shared_ptr<browser::Store> BrowserKit::storeOf(std::string_view id) const {
  auto s = sessions->StoreOf(profiles->Resolve(id));
  return s ? *s : nullptr;
}

void BrowserKit::close() { renderer->Close(); }

// The flag is set only at the end, so an early return leaves the copy to be tried again. With
// nothing stored, c stays empty and the migration still counts as done, with 0 copied.
void BrowserKit::migrate(Prefs& p) {
  if (p.BrowserMigrated()) return;
  browser::Copied c;
  // With nothing stored there is nothing to copy, and the engine is not loaded for it.
  if (shared_ || sharedCookiesStored()) {
    auto to = sessions->StoreOf(browser::kDefaultProfile);
    if (!to) {
      c.Err = to.error();
    } else {
      std::shared_ptr<const browser::CookieLister> from = shared_ ? shared_() : browser::DefaultStore();
      // A missing source becomes an error here, which keeps the flag unset. Cookies that fail
      // singly are only counted in Failed and do not hold the flag back.
      c = from ? browser::CopyCookies(*from, **to) : browser::Copied{.Err = browser::ErrNoCookieStore};
    }
  }
  if (c.Err) {
    logx::Warn("copying the browser's cookies to the default identity", {logx::Err(c.Err)});
    return;
  }
  logx::Info("the browser's cookies copied to the default identity",
             {{"copied", static_cast<std::int64_t>(c.Copied)}, {"failed", static_cast<std::int64_t>(c.Failed)}});
  p.SetBrowserMigrated();
}

std::shared_ptr<BrowserKit> newBrowserKit(std::shared_ptr<Prefs> prefs, KitOptions opts) {
  const bool available = opts.Available ? opts.Available() : !webViewProblem();
  if (!available) return nullptr;
  auto sessions = browser::Sessions::Open(opts.Storage, opts.Cache);
  if (!sessions) {
    logx::Warn("the built-in browser", {logx::Err(sessions.error())});
    return nullptr;
  }
  // The constructor is private and open only to this friend function, so std::make_shared cannot
  // be used.
  std::shared_ptr<BrowserKit> kit(new BrowserKit());
  kit->prefs_ = prefs;
  kit->shared_ = std::move(opts.Shared);
  // Must be set before the profiles are made: their clearing callback takes a weak pointer to it,
  // and one taken from an empty pointer could never be locked.
  kit->sessions = std::move(*sessions);
  kit->profiles = browser::NewProfiles(
      toKit(prefs->browserProfiles()),
      [prefs](std::vector<browser::Profile> list) { prefs->setBrowserProfiles(toPrefs(list)); },
      // An identity's remembered sign-ins go with its data.
      [s = std::weak_ptr<browser::Sessions>(kit->sessions), secrets = opts.Secrets](const std::string& id) {
        auto sessions = s.lock();
        if (!sessions) return browser::ErrNoCookieStore;
        if (secrets) {
          // Sign-ins go first: if forgetting them fails, the error returns before the session's
          // data is touched.
          if (base::Error err = browserwin::ForgetSignIns(*secrets, id)) return err;
        }
        return sessions->Clear(id);
      });
  // A function instead of fixed text, so the name is translated at each call.
  kit->profiles->DefaultName = [] { return i18n::T("browser.profile.default"); };

  // The name is a string view, which promises no closing zero byte, while getenv needs one; hence
  // the temporary string.
  const char* mode = std::getenv(std::string(kRenderModeVar).c_str());
  kit->mode = renderMode(mode);
  browser::Options ro = browser::DefaultOptions();
  ro.UIThread = browser::OnUIThread;
  kit->renderer = std::make_shared<browser::Renderer>(ro, browser::WindowViews("", kit->mode,
                                             plugins::FenceOptions{.AllowLoopback = opts.AllowLoopback,
                                                                   .Lookup = opts.RenderLookup}));

  auto source = std::make_shared<browser::CookieSource>();
  // The kit owns the source, so a strong pointer in the source's callbacks would form a cycle and
  // neither would be freed. Once the kit is gone, the callbacks answer with the default identity
  // and the bare ID.
  std::weak_ptr<BrowserKit> weak = kit;
  source->Profile = [weak] {
    auto k = weak.lock();
    return k ? k->pluginProfile() : std::string(browser::kDefaultProfile);
  };
  // The default identity is "default" to plugins whatever the user named it.
  source->Label = [weak](std::string_view id) {
    auto k = weak.lock();
    if (id == browser::kDefaultProfile || !k) return std::string(id);
    return k->profiles->Label(id);
  };
  source->Sessions = kit->sessions;
  kit->source = std::move(source);
  return kit;
}

// --- the settings window's operations

std::vector<settings::Identity> identities::Options() const {
  std::vector<settings::Identity> out;
  for (const auto& p : kit_->profiles->List()) out.push_back({.ID = p.ID, .Label = kit_->profiles->Label(p.ID)});
  return out;
}

std::string identities::Plugins() const { return kit_->pluginProfile(); }

void identities::SetPlugins(const std::string& id) { kit_->setPluginProfile(id); }

// Goes through the profiles and not straight to the sessions, because the callback they were given
// also forgets the remembered sign-ins.
base::Error siteStores::ClearAll(const std::string& id) { return kit_->profiles->Clear(id); }

base::Error siteStores::ClearSite(const std::string& id, const std::string& domain) {
  // Has is asked instead of Resolve, which would turn a deleted identity into the default one and
  // clear the wrong cookies.
  if (!kit_->profiles->Has(id)) return browser::ErrNoProfile;
  auto store = kit_->sessions->StoreOf(id);
  if (!store) return store.error();
  return browser::ClearSite(**store, domain).Err;
}

base::Result<std::vector<browser::Site>> siteStores::Sites(const std::string& id) {
  auto store = kit_->sessions->StoreOf(kit_->profiles->Resolve(id));
  if (!store) return base::Fail(store.error());
  return browser::Sites(**store);
}

// Converts the browser's site type to the settings window's own, keeping the order Sites gives.
base::Result<std::vector<settings::Site>> siteStores::SitesOf(const std::string& id) {
  auto sites = Sites(id);
  if (!sites) return base::Fail(sites.error());
  std::vector<settings::Site> out;
  for (const browser::Site& s : *sites) out.push_back({.Domain = s.Domain, .Cookies = s.Cookies});
  return out;
}

}  // namespace wendloft::desktop
