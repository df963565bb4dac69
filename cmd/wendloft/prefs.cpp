/*
 * Keeps the preferences as one record in memory, guarded by a mutex and mirrored in a JSON file.
 * Load decodes the file over the defaults and fills in what is missing; after that getters copy
 * values out under the lock, and setters change the record and write the whole file before letting
 * the lock go. Callbacks run only once the lock is released, so they may call back into the
 * object. Automatic updates and start at login are not in the record: they pass straight to the
 * hooks given at loading.
 */
#include "prefs.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/file.h"
#include "base/json.h"
#include "base/path.h"
#include "identity.h"
#include "logx/log.h"

namespace wendloft::desktop {

namespace {

// The file is small; anything much larger is not ours.
constexpr size_t kMaxPrefsFile = 4 << 20;
constexpr int kTokenBytes = 32;

using Json = base::Json;

// Turns the library's exception for a wrong type into false. The assignment happens only after the
// conversion succeeded, so out keeps its value on failure.
template <class T>
bool take(const Json& j, T& out) {
  try {
    out = j.get<T>();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// An integer that fits an int; anything else is a decoding error of that key.
bool takeInt(const Json& j, int& out) {
  // Unsigned goes first because the library counts unsigned values as integers too. Read as int64,
  // 18446744073709551615 would become -1 and pass the range check below; here it is refused, while
  // 51770 passes.
  if (j.is_number_unsigned()) {
    const auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
    out = static_cast<int>(u);
    return true;
  }
  // A null is accepted and leaves out alone. Text, booleans and fractions are refused, even 80.0,
  // which a plain conversion would cut to an int without complaint.
  if (!j.is_number_integer()) return j.is_null();
  const auto i = j.get<std::int64_t>();
  if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) return false;
  out = static_cast<int>(i);
  return true;
}

// The list is built aside and moved in at the end, so one bad entry refuses the whole list and
// keeps the old one. A null list empties it, but a null id or name counts as a bad entry. Missing
// ids or names stay empty, and other keys are ignored.
bool takeProfiles(const Json& j, std::vector<BrowserProfile>& out) {
  if (!j.is_array()) return j.is_null() ? (out.clear(), true) : false;
  std::vector<BrowserProfile> list;
  for (const auto& e : j) {
    if (!e.is_object()) return false;
    BrowserProfile p;
    for (const auto& [k, val] : e.items()) {
      const std::string key = base::ToLowerASCII(k);
      if (key == "id" && !take(val, p.ID)) return false;
      if (key == "name" && !take(val, p.Name)) return false;
    }
    list.push_back(std::move(p));
  }
  out = std::move(list);
  return true;
}

// A null forgets the position. A coordinate that is missing counts as 0, so {"x": 12} gives (12,
// 0), and out changes only when the whole object was good.
bool takePoint(const Json& j, std::optional<Point>& out) {
  if (j.is_null()) {
    out.reset();
    return true;
  }
  if (!j.is_object()) return false;
  Point p;
  for (const auto& [k, val] : j.items()) {
    const std::string key = base::ToLowerASCII(k);
    // The extra integer test is needed because takeInt accepts null, which would pass here as 0.
    if (key == "x" && !(val.is_number_integer() && takeInt(val, p.X))) return false;
    if (key == "y" && !(val.is_number_integer() && takeInt(val, p.Y))) return false;
  }
  out = p;
  return true;
}

// Checks the JSON type before converting, so a mismatch normally ends here without an exception.
template <class T>
bool takeTyped(const Json& j, T& out) {
  if (j.is_null()) return true;  // null leaves the value as it is
  if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return false;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return false;
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!j.is_array()) return false;
    // One element that is not text refuses the whole list: ["a", 5] leaves the earlier sites in
    // place.
    for (const auto& e : j) {
      if (!e.is_string()) return false;
    }
  }
  return take(j, out);
}

}  // namespace

// Values equal to their defaults are left out, and decoding over a fresh PrefValues brings them
// back. The appearance is the exception and is written even when empty. A new field needs a line
// here and one in DecodePrefs, or it is lost at the next start.
std::string EncodePrefs(const PrefValues& v) {
  Json j = Json::object();
  j["appearance"] = v.Appearance;
  if (!v.Language.empty()) j["language"] = v.Language;
  auto flag = [&](const char* key, bool b) {
    if (b) j[key] = true;
  };
  flag("no_notify", v.NoNotify);
  flag("no_keep_awake", v.NoKeepAwake);
  flag("no_clipboard", v.NoClipboard);
  flag("no_capsule", v.NoCapsule);
  flag("no_metered_pause", v.NoMeteredPause);
  flag("no_analytics", v.NoAnalytics);
  flag("no_browser_panel", v.NoBrowserPanel);
  if (!v.BrowserProfiles.empty()) {
    Json list = Json::array();
    for (const auto& p : v.BrowserProfiles) {
      Json e = Json::object();
      e["id"] = p.ID;
      if (!p.Name.empty()) e["name"] = p.Name;
      list.push_back(std::move(e));
    }
    j["browser_profiles"] = std::move(list);
  }
  if (!v.BrowserProfileID.empty()) j["browser_profile"] = v.BrowserProfileID;
  if (!v.PluginProfile.empty()) j["plugin_profile"] = v.PluginProfile;
  flag("browser_migrated", v.BrowserMigrated);
  flag("capsule", v.Capsule);
  // The names are upper case here; takePoint lowers them before comparing, so both spellings are
  // read.
  if (v.CapsuleAt) j["capsule_at"] = Json{{"X", v.CapsuleAt->X}, {"Y", v.CapsuleAt->Y}};
  if (!v.ClipboardSites.empty()) j["clipboard_sites"] = v.ClipboardSites;
  if (v.APIPort != 0) j["api_port"] = v.APIPort;
  if (!v.APIToken.empty()) j["api_token"] = v.APIToken;
  flag("no_mcp_http", v.NoMCPHTTP);
  if (!v.MCPToken.empty()) j["mcp_token"] = v.MCPToken;
  // Written even when false, since Load treats a missing key differently from a stored false.
  if (v.Welcomed) j["welcomed"] = *v.Welcomed;
  return base::DumpJSON(j, 2);
}

// Works on a copy, so v changes only once the text proved to be an object. The helpers' results
// are dropped on purpose: with an api_port of 99999999999 the port keeps its earlier value and the
// other keys still load.
base::Error DecodePrefs(std::string_view text, PrefValues& v) {
  auto parsed = base::ParseJSON(text);
  if (!parsed) return parsed.error();
  if (!parsed->is_object()) return base::New("prefs: not a JSON object");
  PrefValues out = v;
  // Keys in file order; a later spelling of the same key wins.
  for (const auto& [k, val] : parsed->items()) {
    const std::string key = base::ToLowerASCII(k);
    if (key == "appearance") takeTyped(val, out.Appearance);
    else if (key == "language") takeTyped(val, out.Language);
    else if (key == "no_notify") takeTyped(val, out.NoNotify);
    else if (key == "no_keep_awake") takeTyped(val, out.NoKeepAwake);
    else if (key == "no_clipboard") takeTyped(val, out.NoClipboard);
    else if (key == "no_capsule") takeTyped(val, out.NoCapsule);
    else if (key == "no_metered_pause") takeTyped(val, out.NoMeteredPause);
    else if (key == "no_analytics") takeTyped(val, out.NoAnalytics);
    else if (key == "no_browser_panel") takeTyped(val, out.NoBrowserPanel);
    else if (key == "browser_profiles") takeProfiles(val, out.BrowserProfiles);
    else if (key == "browser_profile") takeTyped(val, out.BrowserProfileID);
    else if (key == "plugin_profile") takeTyped(val, out.PluginProfile);
    else if (key == "browser_migrated") takeTyped(val, out.BrowserMigrated);
    else if (key == "capsule") takeTyped(val, out.Capsule);
    else if (key == "capsule_at") takePoint(val, out.CapsuleAt);
    else if (key == "clipboard_sites") takeTyped(val, out.ClipboardSites);
    else if (key == "api_port") takeInt(val, out.APIPort);
    else if (key == "api_token") takeTyped(val, out.APIToken);
    else if (key == "no_mcp_http") takeTyped(val, out.NoMCPHTTP);
    else if (key == "mcp_token") takeTyped(val, out.MCPToken);
    else if (key == "welcomed") {
      // Any value but true or false leaves Welcomed unset, and Load then decides it.
      bool b = false;
      if (val.is_boolean() && take(val, b)) out.Welcomed = b;
    }
  }
  v = std::move(out);
  return {};
}

std::string ThemeSource(std::string_view appearance) {
  if (appearance == "dark" || appearance == "light") return std::string(appearance);
  return "system";
}

// Loading: a file that can be read counts as read even when it is not JSON (the
// defaults then stand); missing tokens are made; "welcomed" missing becomes whether
// the file was read, so a first start shows the wizard and an older file does not.
// The file is written back only when something was added.
std::shared_ptr<Prefs> Prefs::Load(const std::string& dir, PrefsHooks hooks) {
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<Prefs> p(new Prefs(base::Join(dir, kPrefsFile), std::move(hooks)));
  auto text = base::ReadFile(p->path_, kMaxPrefsFile);
  if (text) (void)DecodePrefs(*text, p->v_);
  auto& v = p->v_;
  // Does not count as a change: the filled-in value reaches the file with the next save.
  if (v.Appearance.empty()) v.Appearance = "system";
  bool changed = false;
  // Both tokens are drawn even when one is missing, but a token already present is kept. If either
  // draw fails neither is set, and the next start tries again.
  if (v.APIToken.empty() || v.MCPToken.empty()) {
    auto a = randomHex(kTokenBytes);
    auto b = randomHex(kTokenBytes);
    if (a && b) {
      if (v.APIToken.empty()) v.APIToken = *a;
      if (v.MCPToken.empty()) v.MCPToken = *b;
      changed = true;
    } else {
      logx::Error("making the tokens", {logx::Err(a ? b.error() : a.error())});
    }
  }
  if (!v.Welcomed) {
    v.Welcomed = text.has_value();
    changed = true;
  }
  if (changed) {
    // Nobody else can hold the object yet; the lock keeps save's rule that mu_ is held.
    std::lock_guard lock(p->mu_);
    (void)p->save();
  }
  return p;
}

// Mode 0600 lets only the owner read the file, as it holds both tokens in plain text.
base::Error Prefs::save() {
  // Through a temporary file and a rename: a torn write must not lose the tokens.
  auto err = base::WriteFileAtomic(path_, EncodePrefs(v_), 0600);
  if (err) logx::Warn("saving the preferences", {logx::Err(err)});
  return err;
}

// Change and write share one lock, so the file receives changes in the order they were made. The
// function passed in must not call an accessor of Prefs: the mutex is not recursive and the thread
// would block on itself. If the write fails, the new value still holds in memory and goes out with
// the next successful save, which writes the whole record.
template <class F>
void Prefs::change(F&& f) {
  std::lock_guard lock(mu_);
  f(v_);
  (void)save();
}

// The returned copy is made before the lock is released, so getters must return by value, not by
// reference.
#define WL_GET(expr)           \
  std::lock_guard lock(mu_);   \
  return expr

// Switches are stored negated so that a missing key means on: an empty file gives true here.
// Setters negate again.
bool Prefs::Analytics() const { WL_GET(!v_.NoAnalytics); }
std::string Prefs::Appearance() const { WL_GET(v_.Appearance); }
// Answers from NoCapsule alone; the "capsule" key has no say here.
bool Prefs::Capsule() const { WL_GET(!v_.NoCapsule); }
std::vector<std::string> Prefs::ClipboardSites() const { WL_GET(v_.ClipboardSites); }
bool Prefs::ClipboardWatch() const { WL_GET(!v_.NoClipboard); }
bool Prefs::KeepAwake() const { WL_GET(!v_.NoKeepAwake); }
std::string Prefs::Language() const { WL_GET(v_.Language); }
bool Prefs::MeteredPause() const { WL_GET(!v_.NoMeteredPause); }
bool Prefs::Notify() const { WL_GET(!v_.NoNotify); }
bool Prefs::BrowserPanel() const { WL_GET(!v_.NoBrowserPanel); }
std::string Prefs::BrowserProfile() const { WL_GET(v_.BrowserProfileID); }
bool Prefs::Welcomed() const { WL_GET(v_.Welcomed.value_or(false)); }
bool Prefs::MCPHTTP() const { WL_GET(!v_.NoMCPHTTP); }
int Prefs::APIPort() const { WL_GET(v_.APIPort == 0 ? kDefaultAPIPort : v_.APIPort); }
std::string Prefs::APIToken() const { WL_GET(v_.APIToken); }
std::string Prefs::MCPToken() const { WL_GET(v_.MCPToken); }
std::optional<Point> Prefs::CapsuleAt() const { WL_GET(v_.CapsuleAt); }
bool Prefs::BrowserMigrated() const { WL_GET(v_.BrowserMigrated); }
std::string Prefs::PluginProfile() const { WL_GET(v_.PluginProfile); }
std::vector<desktop::BrowserProfile> Prefs::browserProfiles() const { WL_GET(v_.BrowserProfiles); }
PrefValues Prefs::Values() const { WL_GET(v_); }

#undef WL_GET

void Prefs::SetAnalytics(bool on) {
  change([&](PrefValues& v) { v.NoAnalytics = !on; });
}
// The name is stored as given and narrowed only for the hook: "sepia" is saved as "sepia" while
// the framework is told "system".
void Prefs::SetAppearance(const std::string& appearance) {
  change([&](PrefValues& v) { v.Appearance = appearance; });
  if (hooks_.theme) hooks_.theme(ThemeSource(appearance));
}
// Does not use change, because the hook must be copied under the same lock and called after it. A
// hook that asks Capsule() would otherwise deadlock; this way it sees the new value. It runs even
// when the value was the same before.
void Prefs::SetCapsule(bool on) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    v_.NoCapsule = !on;
    v_.Capsule = on;
    (void)save();
    hook = capsuleChanged_;
  }
  if (hook) hook();
}
void Prefs::SetClipboardSites(const std::vector<std::string>& sites) {
  change([&](PrefValues& v) { v.ClipboardSites = sites; });
}
void Prefs::SetClipboardWatch(bool on) {
  change([&](PrefValues& v) { v.NoClipboard = !on; });
}
void Prefs::SetKeepAwake(bool on) {
  change([&](PrefValues& v) { v.NoKeepAwake = !on; });
}
void Prefs::SetLanguage(const std::string& tag) {
  change([&](PrefValues& v) { v.Language = tag; });
  if (hooks_.locale) hooks_.locale(tag);
}
void Prefs::SetMeteredPause(bool on) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    v_.NoMeteredPause = !on;
    (void)save();
    hook = meteredChanged_;
  }
  if (hook) hook();
}
void Prefs::SetNotify(bool on) {
  change([&](PrefValues& v) { v.NoNotify = !on; });
}
void Prefs::SetBrowserPanel(bool on) {
  change([&](PrefValues& v) { v.NoBrowserPanel = !on; });
}
void Prefs::SetBrowserProfile(const std::string& id) {
  change([&](PrefValues& v) { v.BrowserProfileID = id; });
}
void Prefs::SetWelcomed() {
  change([](PrefValues& v) { v.Welcomed = true; });
}
void Prefs::SetMCPHTTP(bool on) {
  change([&](PrefValues& v) { v.NoMCPHTTP = !on; });
}
void Prefs::SetAPIPort(int port) {
  change([&](PrefValues& v) { v.APIPort = port; });
}
void Prefs::SetCapsuleAt(Point p) {
  change([&](PrefValues& v) { v.CapsuleAt = p; });
}
void Prefs::SetBrowserMigrated() {
  change([](PrefValues& v) { v.BrowserMigrated = true; });
}
void Prefs::SetPluginProfile(const std::string& id) {
  change([&](PrefValues& v) { v.PluginProfile = id; });
}
// The list and the two choices that depend on it change in a single write, so the file never names
// an identity missing from the new list. With a list of "a" and "b", a browser choice of "c" is
// emptied and a plugin choice of "a" stays.
void Prefs::setBrowserProfiles(const std::vector<desktop::BrowserProfile>& list) {
  change([&](PrefValues& v) {
    v.BrowserProfiles = list;
    auto listed = [&](const std::string& id) {
      return std::any_of(list.begin(), list.end(), [&](const desktop::BrowserProfile& p) { return p.ID == id; });
    };
    if (!listed(v.BrowserProfileID)) v.BrowserProfileID.clear();
    if (!listed(v.PluginProfile)) v.PluginProfile.clear();
  });
}

// The hooks are read without the lock because they are set in the constructor and not changed
// afterwards. A missing hook reads as off.
bool Prefs::AutoUpdate() const { return hooks_.autoUpdate && hooks_.autoUpdate(); }
void Prefs::SetAutoUpdate(bool on) {
  if (hooks_.setAutoUpdate) hooks_.setAutoUpdate(on);
}
bool Prefs::OpenAtLogin() const { return hooks_.openAtLogin && hooks_.openAtLogin(); }
base::Error Prefs::SetOpenAtLogin(bool on) {
  if (!hooks_.setOpenAtLogin) return base::New("desktop: no start at login here");
  return hooks_.setOpenAtLogin(on);
}

// Takes the lock because SetCapsule copies this function under it. A call already under way may
// still run the replaced one.
void Prefs::SetCapsuleChanged(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  capsuleChanged_ = std::move(fn);
}
void Prefs::SetMeteredChanged(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  meteredChanged_ = std::move(fn);
}

// Unlike change, this undoes the change when the write fails. Swap, write and undo happen under
// one lock, so no getter can hand out a token that the file does not hold. The member pointer
// picks which of the two tokens is replaced.
base::Result<std::string> Prefs::resetToken(std::string PrefValues::*field) {
  auto fresh = randomHex(kTokenBytes);
  if (!fresh) return base::Fail(fresh.error());
  std::lock_guard lock(mu_);
  std::string old = std::exchange(v_.*field, *fresh);
  if (auto err = save()) {
    v_.*field = std::move(old);
    return base::Fail(err);
  }
  return *fresh;
}

base::Result<std::string> Prefs::ResetAPIToken() { return resetToken(&PrefValues::APIToken); }
base::Result<std::string> Prefs::ResetMCPToken() { return resetToken(&PrefValues::MCPToken); }

}  // namespace wendloft::desktop
