// The desktop program's own preferences: prefs.json in the data folder, one record
// that every part of the program reads and changes through its accessors. Every
// change is written back at once. Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace wendloft::desktop {

inline constexpr std::string_view kPrefsFile = "prefs.json";
inline constexpr int kDefaultAPIPort = 51770;

// One identity of the built-in browser.
struct BrowserProfile {
  std::string ID;
  std::string Name;
  bool operator==(const BrowserProfile&) const = default;
};

// A screen position in pixels.
struct Point {
  int X = 0;
  int Y = 0;
  bool operator==(const Point&) const = default;
};

// The stored values, one field a key of the file.
struct PrefValues {
  std::string Appearance;  // "appearance"
  std::string Language;    // "language"
  bool NoNotify = false;
  bool NoKeepAwake = false;
  bool NoClipboard = false;
  bool NoCapsule = false;
  bool NoMeteredPause = false;
  bool NoAnalytics = false;
  bool NoBrowserPanel = false;
  std::vector<BrowserProfile> BrowserProfiles;
  std::string BrowserProfileID;  // "browser_profile"
  std::string PluginProfile;
  bool BrowserMigrated = false;
  bool Capsule = false;
  std::optional<Point> CapsuleAt;
  std::vector<std::string> ClipboardSites;
  int APIPort = 0;
  std::string APIToken;
  bool NoMCPHTTP = false;
  std::string MCPToken;
  std::optional<bool> Welcomed;
};

// The file's text: two-space indentation, no line feed after the closing brace.
std::string EncodePrefs(const PrefValues& v);
// Decodes what it can: keys without regard to case, unknown keys ignored, a key of the
// wrong type skipped. A text that is not a JSON object gives the error and leaves v as it was.
base::Error DecodePrefs(std::string_view text, PrefValues& v);

// Where the program's framework applies what the preferences choose. Each may be empty.
struct PrefsHooks {
  std::function<void(const std::string& appearance)> theme{};   // "dark", "light" or "system"
  std::function<void(const std::string& language)> locale{};    // the interface language tag
  // The framework's start-at-login registration.
  std::function<bool()> openAtLogin{};
  std::function<base::Error(bool on)> setOpenAtLogin{};
  // The updater's own setting for automatic checks.
  std::function<bool()> autoUpdate{};
  std::function<void(bool on)> setAutoUpdate{};
};

class Prefs {
 public:
  // Loads prefs.json from dir; never fails (see the file's rules in prefs.cpp).
  static std::shared_ptr<Prefs> Load(const std::string& dir, PrefsHooks hooks = {});

  const std::string& Path() const { return path_; }

  // The settings window's preferences.
  bool Analytics() const;
  std::string Appearance() const;
  // Whether the framework has an updater (its hooks are set); none on Linux.
  bool Updater() const { return hooks_.autoUpdate != nullptr; }
  bool AutoUpdate() const;
  bool Capsule() const;
  std::vector<std::string> ClipboardSites() const;
  bool ClipboardWatch() const;
  bool KeepAwake() const;
  std::string Language() const;
  bool MeteredPause() const;
  bool Notify() const;
  bool OpenAtLogin() const;
  void SetAnalytics(bool on);
  void SetAppearance(const std::string& appearance);
  void SetAutoUpdate(bool on);
  void SetCapsule(bool on);
  void SetClipboardSites(const std::vector<std::string>& sites);
  void SetClipboardWatch(bool on);
  void SetKeepAwake(bool on);
  void SetLanguage(const std::string& tag);
  void SetMeteredPause(bool on);
  void SetNotify(bool on);
  base::Error SetOpenAtLogin(bool on);

  // The browser window's preferences.
  bool BrowserPanel() const;
  std::string BrowserProfile() const;
  void SetBrowserPanel(bool on);
  void SetBrowserProfile(const std::string& id);

  // The program's own.
  bool Welcomed() const;
  void SetWelcomed();
  bool MCPHTTP() const;
  void SetMCPHTTP(bool on);
  int APIPort() const;  // 51770 while none is set
  void SetAPIPort(int port);  // 0 returns to the default
  std::string APIToken() const;
  std::string MCPToken() const;
  // A fresh token, written to the file before it is given; when the file cannot be
  // written the old token stays in force and the error is returned.
  base::Result<std::string> ResetAPIToken();
  base::Result<std::string> ResetMCPToken();
  std::optional<Point> CapsuleAt() const;
  void SetCapsuleAt(Point p);
  bool BrowserMigrated() const;
  void SetBrowserMigrated();
  std::string PluginProfile() const;
  void SetPluginProfile(const std::string& id);
  std::vector<desktop::BrowserProfile> browserProfiles() const;
  // Also empties "browser_profile" and "plugin_profile" when their identity left the list.
  void setBrowserProfiles(const std::vector<desktop::BrowserProfile>& list);

  // Hooks called after the mini window or the metered pause is switched, outside the lock.
  void SetCapsuleChanged(std::function<void()> fn);
  void SetMeteredChanged(std::function<void()> fn);

  // A copy of the stored values.
  PrefValues Values() const;

 private:
  Prefs(std::string path, PrefsHooks hooks) : path_(std::move(path)), hooks_(std::move(hooks)) {}
  // With mu_ held: writes the file; the failure is logged and returned.
  base::Error save();
  template <class F>
  void change(F&& f);
  base::Result<std::string> resetToken(std::string PrefValues::*field);

  std::string path_;
  PrefsHooks hooks_;
  mutable std::mutex mu_;
  std::function<void()> capsuleChanged_;
  std::function<void()> meteredChanged_;
  PrefValues v_;
};

// What the framework's theme source is set to for an appearance.
std::string ThemeSource(std::string_view appearance);

}  // namespace wendloft::desktop
