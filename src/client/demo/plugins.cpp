// The demo's installed plugins: the samples, the download methods, the two sample packages
// every install yields, and the changes to one plugin and its cookie grants.
#include "client/demo/plugins.h"

#include <algorithm>

#include "client/demo/demo.h"
#include "model/codes.h"
#include "plugins/plugins.h"

namespace wendloft::demo {

namespace {

using Strings = std::vector<std::string>;

constexpr std::string_view kYtdlpSource = "https://github.com/yt-dlp/yt-dlp/releases";
constexpr std::string_view kYtdlpSHA256 = "3f9c1e7a52b8d04c6e1f2a9b7d3c5e8f0a4b6c2d9e1f3a5b7c8d0e2f4a6b8c1d";
constexpr std::string_view kPackageFingerprint = "c71d4e9a0b3f5826";
// Package bytes that begin with this yield the sample package that runs a program.
constexpr std::string_view kExecPrefix = "exec";

// std::string does not convert from string_view implicitly, so the designated initialisers below
// need this explicit step.
std::string str(std::string_view s) { return std::string(s); }
// For "example.com" this gives "*.example.com".
std::string subdomains(std::string_view domain) { return "*." + str(domain); }

// Enabled here is the method's own flag. handlerInfos combines it with the plugin's flag and with
// off_, so true does not yet mean that the method is offered.
model::ExtensionHandler handler(std::string id, std::string name, Strings tags) {
  return {.ID = std::move(id), .Name = std::move(name), .Tags = std::move(tags), .Enabled = true};
}

// Eight parameters in a row share one type, so two swapped arguments still compile; check the
// order at each call. The record starts enabled and active, and callers overwrite what differs.
model::Extension sample(std::string_view id, std::string_view name, std::string_view description,
                        std::string_view version, std::string_view kind, std::string_view source,
                        std::string_view badge, std::string_view author, base::Time installed) {
  return {.ID = str(id),
          .Name = str(name),
          .Description = str(description),
          .Version = str(version),
          .Kind = str(kind),
          .Source = str(source),
          .Badge = str(badge),
          .Author = str(author),
          .Enabled = true,
          .Status = str(model::kExtActive),
          .InstalledAt = installed};
}

// The sample package the bytes yield.
model::Extension samplePackage(std::string_view bytes) {
  // Both sample packages share this kind and source, since the second one is made by changing the
  // first.
  const std::string rules(model::kExtensionRules), community(model::kSourceCommunity);
  model::Extension e{.ID = "ext.pages",
                     .Name = "Page Images",
                     .Description = "Images and files of web pages",
                     .Version = "1.1.0",
                     .Kind = rules,
                     .Source = community,
                     .Badge = community,
                     .Author = "pagesmith",
                     .Fingerprint = str(kPackageFingerprint),
                     .Enabled = true,
                     .Status = str(model::kExtActive),
                     .Handlers = {handler("ext.pages/images", "Page images", {"images"})},
                     .Declared = {.Network = {"*"}},
                     .Settings = {{.Key = "min_size",
                                   .Type = str(model::kSettingNumber),
                                   .Label = "Smallest image, in KB",
                                   .Default = "50"}}};
  // Only the leading bytes matter: "exec-1" gives ext.grab, while "exe" and "abc" give ext.pages.
  // The fields not assigned below, such as the author, the fingerprint and the min_size setting,
  // carry over to ext.grab.
  if (!bytes.starts_with(kExecPrefix)) return e;
  e.ID = "ext.grab";
  e.Name = "Media Grabber";
  e.Description = "Saves streams with yt-dlp";
  e.Version = "0.4.0";
  e.Handlers = {handler("ext.grab/stream", "Media stream", {"streams"})};
  // Assigning a whole new value also drops the "*" network entry of the first package, so ext.grab
  // asks for its two host patterns and not for every site.
  e.Declared = {.Network = {subdomains(kMediaSite), "cdn." + str(kMediaSite)},
                .Cookies = {str(kMediaSite)},
                .Exec = {"yt-dlp"}};
  // Version and Ready are left at their defaults, unlike the program entries of the shipped plugin
  // in demoPlugins.
  e.Programs = {{.Name = "yt-dlp", .Source = str(kYtdlpSource), .SHA256 = str(kYtdlpSHA256)}};
  return e;
}

base::Error pluginNotFound(std::string_view id) { return model::Errorf(model::code::kExtNotFound, {{"ID", id}}); }
// The refusal for plugins marked Bundled, which can be neither rolled back nor uninstalled.
base::Error shipped(std::string_view id) { return model::Errorf(model::code::kExtBundled, {{"ID", id}}); }
base::Error emptyPackage() { return model::Errorf(model::code::kExtBadPackage, {{"Detail", "empty"}}); }

}  // namespace

// --- the samples

std::vector<model::Extension> demoPlugins(base::Time now) {
  using std::chrono::days;
  // Owned strings, because model::Extension fields and sample's string_view parameters can both
  // take them.
  const std::string official(model::kSourceOfficial), reviewed(model::kSourceReviewed),
      community(model::kSourceCommunity), script(model::kExtensionScript), rules(model::kExtensionRules);

  auto ytdlp = sample("official.yt-dlp", "Video sites (yt-dlp)",
                      "Download the video, the audio or the subtitles of a page on YouTube, Bilibili, Vimeo, X, "
                      "TikTok and other video sites.",
                      "1.0.0", script, official, official, "Wendloft", now - days(30));
  // This flag is what makes RollbackExtension and UninstallExtension refuse the plugin.
  ytdlp.Bundled = true;
  // An empty string if the icon cannot be found or read; the plugin is listed all the same.
  ytdlp.Icon = bundledIcon(ytdlp.ID);
  ytdlp.Handlers = {handler("official.yt-dlp/video", "Video download (yt-dlp)", {"quality", "subtitles", "audio_tracks"})};
  ytdlp.Declared = {.Network = {"*"},
                    .Cookies = {str(kYouTubeMain), str(kBiliMain), str(kVimeoMain)},
                    .Exec = {"yt-dlp", "ffmpeg"}};
  // Must follow the assignment to Declared, as it copies the value of that moment. The other
  // samples rely on the same order. The three cookie domains become three rows in CookieGrants.
  ytdlp.Granted = ytdlp.Declared;
  ytdlp.Programs = {
      {.Name = "yt-dlp",
       .Source = str(kYtdlpSource),
       .SHA256 = str(kYtdlpSHA256),
       .Version = "2026.09.27",
       .Ready = true,
       .Follows = true},
      {.Name = "ffmpeg", .Version = "7.1.2", .Ready = true, .Optional = true},
  };

  auto yt = sample("ext.yt", "YT Pro", "YouTube videos, up to 4K, with subtitles", "2.3.0", script, reviewed,
                   reviewed, "YT Pro Team", now - days(9));
  // Makes one rollback possible: 2.3.0 goes back to 2.2.1, and a second attempt finds no earlier
  // version.
  yt.PreviousVersion = "2.2.1";
  yt.Fingerprint = "a3f29c41d7e08b56";
  yt.Handlers = {handler("ext.yt/video", "YouTube Video", {"4K", "Subtitles"})};
  yt.Declared = {.Network = {subdomains(kYouTubeMain), subdomains(kYouTubeVideo)}, .Cookies = {str(kYouTubeMain)}};
  yt.Granted = yt.Declared;
  // Covers the states a setting can be in: a value that differs from its default, a default with
  // no value, and a password that holds the mask in place of a secret.
  yt.Settings = {
      {.Key = "quality",
       .Type = str(model::kSettingSelect),
       .Label = "Preferred quality",
       .Default = "2160",
       .Options = {{"2160", "4K"}, {"1080", "1080p"}, {"720", "720p"}},
       .Value = "1080"},
      {.Key = "subtitles", .Type = str(model::kSettingBool), .Label = "Download subtitles", .Default = "true"},
      {.Key = "api_key",
       .Type = str(model::kSettingPassword),
       .Label = "API key",
       .Description = "Only needed for age-restricted videos",
       .Value = str(kMask)},
  };

  auto bili = sample("ext.bili", "BiliWend", "Bilibili videos and danmaku", "1.4.2", rules, community, community,
                     "bili-fan", now - days(3));
  bili.Fingerprint = "5c8e1f07b2a94d3e";
  bili.Handlers = {handler("ext.bili/video", "Bilibili Video", {"4K", "Danmaku"})};
  // No cookies are declared, so this plugin adds no row to CookieGrants.
  bili.Declared = {.Network = {subdomains(kBiliMain), subdomains(kBiliVideo)}};
  bili.Granted = bili.Declared;
  bili.Settings = {
      {.Key = "danmaku", .Type = str(model::kSettingBool), .Label = "Save danmaku", .Value = "true"},
      {.Key = "parts", .Type = str(model::kSettingNumber), .Label = "Parts to fetch", .Default = "1"},
  };

  auto list = sample("ext.yt-list", "TubeKit", "YouTube playlists", "0.9.0", rules, community, community, "tubekit",
                     now - days(20));
  // Enabled and Status are set together, the same pair that SetExtensionEnabled keeps in step.
  list.Enabled = false;
  list.Status = str(model::kExtDisabled);
  list.Fingerprint = "9e04b7c3a1f6d825";
  list.Handlers = {handler("ext.yt-list/video", "YouTube Video", {"Playlists"})};
  list.Declared = {.Network = {subdomains(kYouTubeMain)}};
  list.Granted = list.Declared;

  auto news = sample("ext.news", "News Pages", "Images of news articles", "1.0.0", rules, str(model::kSourceUnsigned),
                     community, "someone", now - days(40));
  // Enabled stays true, but the failed status decides: handlerInfos skips the plugin, and
  // switching it on or off does not clear the status.
  news.Status = str(model::kExtFailedStatus);
  news.Error = model::Error{.Code = str(model::code::kExtBadPackage),
                            .Params = {{"Detail", "rules.yaml: line 12: unknown step"}}};
  news.Declared = {.Network = {"*"}};
  news.Granted = news.Declared;

  // The order here is the order of the returned list. The moves fill the initialiser list, from
  // which the vector then copies its elements.
  return {std::move(ytdlp), std::move(yt), std::move(bili), std::move(list), std::move(news)};
}

// Entries run from newest to oldest, and new ones must be placed accordingly, because the readers
// below take them from the front without sorting.
std::vector<model::CookieUse> demoCookieUses(base::Time now) {
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  const std::string yt(kYouTubeMain), bili(kBiliMain), fetch(model::kPurposeFetch), exec(model::kPurposeExec);
  // Task t7 has two entries two seconds apart; the exec use is the later one and therefore stands
  // first. The import entry names no plugin, so a query for an installed plugin does not return
  // it.
  return {
      {.Time = now - minutes(3), .Plugin = "ext.yt", .Domain = yt, .Purpose = exec, .Source = "task", .Task = "t7"},
      {.Time = now - minutes(3) - seconds(2),
       .Plugin = "ext.yt",
       .Domain = yt,
       .Purpose = fetch,
       .Source = "task",
       .Task = "t7"},
      {.Time = now - minutes(40),
       .Plugin = str(kShippedPlugin),
       .Domain = bili,
       .Purpose = fetch,
       .Source = "browser:default"},
      {.Time = now - hours(2), .Plugin = "ext.yt", .Domain = yt, .Purpose = fetch, .Source = "task", .Task = "t2"},
      {.Time = now - hours(5), .Domain = bili, .Purpose = str(model::kPurposeImport), .Source = "import:chrome"},
      {.Time = now - hours(26), .Plugin = "ext.yt", .Domain = yt, .Purpose = exec, .Source = "task", .Task = "t9"},
  };
}

// The methods that need no plugin. Name and Provider are left unset, and Required on
// builtin/direct is what stops SetHandlerEnabled from turning it off.
std::vector<model::HandlerInfo> builtinHandlers() {
  struct Row {
    std::string_view id;
    Strings tags;
    bool required;
  };
  const Row rows[] = {
      {"builtin/direct", {"multithread", "resume"}, true},
      {"builtin/advanced", {"threads", "proxy", "headers"}, false},
      {"builtin/bt", {"dht", "select_files"}, false},
      {"builtin/stream", {"merge"}, false},
  };
  std::vector<model::HandlerInfo> out;
  for (const auto& r : rows) {
    out.push_back({.Handler = {.ID = str(r.id), .Badge = str(model::kBadgeOfficial), .Tags = r.tags},
                   .Owner = "builtin",
                   .Builtin = true,
                   .Enabled = true,
                   .Required = r.required});
  }
  return out;
}

// Finds the name's position in BundledNames and uses the same position in Bundled(), so both lists
// must keep the same order. Each failure ends in an empty string, so a caller cannot tell an
// unknown ID from an unreadable icon.
std::string bundledIcon(std::string_view id) {
  const auto& names = plugins::BundledNames;
  const auto at = std::ranges::find(names, id);
  if (at == std::end(names)) return {};
  const auto trees = plugins::Bundled();
  const auto i = static_cast<size_t>(at - std::begin(names));
  // Guards the index in case there are fewer trees than names.
  if (i >= trees.size()) return {};
  auto icon = trees[i]->Read("icon.svg", manifest::kMaxIconBytes);
  return icon ? std::move(*icon) : std::string();
}

model::Extension cloneExtension(const model::Extension& e) { return e; }

// --- the download methods

std::vector<model::HandlerInfo> Client::handlerInfos() const {
  // The caller must hold mu_, as plugins_ and off_ are read here without a lock. Built-in methods
  // come first, then those of the plugins in their stored order.
  auto out = builtinHandlers();
  for (const auto& p : plugins_) {
    // A plugin that failed contributes no methods, so SetHandlerEnabled reports their IDs as
    // unknown.
    if (p.Status == model::kExtFailedStatus) continue;
    for (const auto& h : p.Handlers) {
      // Both flags must be on. In the samples, the method of ext.yt-list is enabled but its plugin
      // is not, so it is listed as disabled.
      out.push_back({.Handler = {.ID = h.ID, .Name = h.Name, .Provider = p.Name, .Badge = p.Badge, .Tags = h.Tags},
                     .Owner = p.ID,
                     .Enabled = h.Enabled && p.Enabled});
    }
  }
  // Runs last so that a method the user switched off stays off whatever the flags above say,
  // built-in methods included.
  for (auto& info : out)
    if (std::ranges::find(off_, info.Handler.ID) != off_.end()) info.Enabled = false;
  return out;
}

std::vector<model::HandlerInfo> Client::Handlers() {
  std::lock_guard lock(mu_);
  return handlerInfos();
}

// Records the choice in off_ and leaves the plugin's own flags alone. Switching on a method whose
// plugin is disabled therefore succeeds, yet the method is still listed as disabled.
base::Error Client::SetHandlerEnabled(std::string_view handler_id, bool on) {
  {
    std::lock_guard lock(mu_);
    const auto infos = handlerInfos();
    auto it = std::ranges::find(infos, handler_id, [](const model::HandlerInfo& i) { return i.Handler.ID; });
    if (it == infos.end()) return model::Errorf(model::code::kHandlerNone, {{"Handler", handler_id}});
    // Only switching off is refused; switching a required method on is accepted and changes
    // nothing.
    if (!on && it->Required) return model::Errorf(model::code::kHandlerRequired, {{"ID", handler_id}});
    // Removing the ID first keeps it in off_ at most once, however often the method is switched
    // off.
    std::erase(off_, handler_id);
    if (!on) off_.emplace_back(handler_id);
  }
  // Called after the block has released mu_, so whatever it runs does not run under this lock. The
  // other changing methods here follow the same pattern.
  notify();
  return {};
}

// --- packages

int Client::indexOfPlugin(std::string_view id) const {
  // Returns -1 for an unknown ID. The index holds only while the caller keeps mu_, since an
  // uninstall shifts the entries behind the one removed.
  auto it = std::ranges::find(plugins_, id, &model::Extension::ID);
  return it == plugins_.end() ? -1 : static_cast<int>(it - plugins_.begin());
}

// UpdateAvailable is worked out for each copy and never written to the stored record, so a caller
// sees the state at the time of the call.
model::Extension Client::handOut(const model::Extension& e) const {
  auto copy = cloneExtension(e);
  copy.UpdateAvailable = updateOf(e);
  return copy;
}

// Adds a new plugin at the end or replaces an installed one in place, so its position in the list
// is kept. The caller must hold mu_. On replacement the new record wins in full: setting values
// and revoked cookies of the old one are not carried over.
model::Extension Client::putPlugin(model::Extension record) {
  const int at = indexOfPlugin(record.ID);
  if (at < 0) {
    plugins_.push_back(std::move(record));
    return handOut(plugins_.back());
  }
  auto& stored = plugins_[static_cast<size_t>(at)];
  // Has to come before the move below, which overwrites the version being saved. Installing the
  // same package twice leaves both versions equal, for example 1.1.0 and 1.1.0.
  record.PreviousVersion = stored.Version;
  stored = std::move(record);
  return handOut(stored);
}

// Describes the package without changing plugins_; the caller must hold mu_ for the lookup. For a
// plugin not yet installed, Ask equals Declared, so everything it declares is put to the user.
model::ExtensionPreview Client::demoPackage(std::string_view bytes) const {
  const auto pkg = samplePackage(bytes);
  model::ExtensionPreview p{.ID = pkg.ID,
                            .Name = pkg.Name,
                            .Description = pkg.Description,
                            .Version = pkg.Version,
                            .Kind = pkg.Kind,
                            .Source = pkg.Source,
                            .Badge = pkg.Badge,
                            .Author = pkg.Author,
                            .Fingerprint = pkg.Fingerprint,
                            .Handlers = pkg.Handlers,
                            .Declared = pkg.Declared,
                            .Ask = pkg.Declared,
                            .Programs = pkg.Programs};
  // With ext.pages already installed, the preview has Update set, InstalledVersion "1.1.0" and an
  // empty Ask, so no permission is asked for again.
  if (const int at = indexOfPlugin(p.ID); at >= 0) {
    p.Update = true;
    p.InstalledVersion = plugins_[static_cast<size_t>(at)].Version;
    p.Ask = {};
  }
  return p;
}

base::Result<model::ExtensionPreview> Client::PreviewExtension(const base::Context&, std::string_view package) {
  // Checked before the lock, as it needs no shared state. Without it, empty bytes would yield
  // ext.pages, because they do not start with the exec prefix.
  if (package.empty()) return base::Fail(emptyPackage());
  std::lock_guard lock(mu_);
  return demoPackage(package);
}

// Builds the same sample that the preview showed for these bytes. The grants come from the caller
// and not from the package's Declared, and an existing plugin with this ID is replaced through
// putPlugin.
base::Result<model::Extension> Client::InstallExtension(const base::Context&, std::string_view package,
                                                        const model::ExtensionPermissions& granted) {
  if (package.empty()) return base::Fail(emptyPackage());
  const base::Time now = clock_.Now();
  // Declared outside the block so that the copy outlives the lock and can be returned after
  // notify.
  model::Extension out;
  {
    std::lock_guard lock(mu_);
    auto record = samplePackage(package);
    record.Granted = granted;
    record.InstalledAt = now;
    out = putPlugin(std::move(record));
  }
  notify();
  return out;
}

// --- changes to one plugin

base::Result<model::Extension> Client::changePlugin(std::string_view id,
                                                    const std::function<base::Error(model::Extension&)>& change) {
  // The shared path for changes to one plugin: find it, run the callback on the stored record
  // under mu_, copy the result, and notify once the lock is gone. An unknown ID or an error from
  // the callback returns early, without a notification.
  model::Extension out;
  {
    std::lock_guard lock(mu_);
    const int at = indexOfPlugin(id);
    if (at < 0) return base::Fail(pluginNotFound(id));
    auto& stored = plugins_[static_cast<size_t>(at)];
    // The callback edits the stored record directly and nothing is undone on error, so it must
    // finish its checks before its first write.
    if (auto err = change(stored)) return base::Fail(err);
    out = handOut(stored);
  }
  notify();
  return out;
}

std::vector<model::Extension> Client::Extensions() {
  std::lock_guard lock(mu_);
  std::vector<model::Extension> out;
  out.reserve(plugins_.size());
  // Goes through handOut so that each entry carries a current UpdateAvailable.
  for (const auto& p : plugins_) out.push_back(handOut(p));
  return out;
}

base::Error Client::SetExtensionEnabled(std::string_view plugin_id, bool on) {
  auto r = changePlugin(plugin_id, [on](model::Extension& e) {
    e.Enabled = on;
    // A failed plugin keeps its failed status. Switching ext.news off sets Enabled to false but
    // leaves the status and its error visible.
    if (e.Status != model::kExtFailedStatus) e.Status = str(on ? model::kExtActive : model::kExtDisabled);
    return base::Error{};
  });
  // Drops the copy that changePlugin returns, since callers of this method only need to know
  // whether it worked.
  return r ? base::Error{} : r.error();
}

base::Result<model::Extension> Client::RollbackExtension(std::string_view plugin_id) {
  return changePlugin(plugin_id, [](model::Extension& e) {
    // Tested first, so a bundled plugin gets this error whether or not it has an earlier version.
    if (e.Bundled) return shipped(e.ID);
    if (e.PreviousVersion.empty()) return pluginNotFound(e.ID);
    // Takes the earlier version and empties the field in one step, so only one step back is
    // possible. Handlers, permissions and settings stay as they are.
    e.Version = std::exchange(e.PreviousVersion, {});
    return base::Error{};
  });
}

base::Result<model::Extension> Client::RevokeExtensionCookies(std::string_view plugin_id, std::string_view domain) {
  return changePlugin(plugin_id, [domain](model::Extension& e) {
    // The domain must match a granted entry exactly. The grant itself stays in place and the
    // domain is added to RevokedCookies, which lets AllowExtensionCookies restore it later.
    if (std::ranges::find(e.Granted.Cookies, domain) == e.Granted.Cookies.end())
      return model::Errorf(model::code::kAPIBadRequest);
    // Revoking twice succeeds and still stores the domain once.
    if (std::ranges::find(e.RevokedCookies, domain) == e.RevokedCookies.end()) e.RevokedCookies.emplace_back(domain);
    return base::Error{};
  });
}

base::Result<model::Extension> Client::AllowExtensionCookies(std::string_view plugin_id, std::string_view domain) {
  return changePlugin(plugin_id, [domain](model::Extension& e) {
    // Only a revoked domain can be allowed again, so a second call for the same domain is refused,
    // unlike a repeated revoke.
    if (std::ranges::find(e.RevokedCookies, domain) == e.RevokedCookies.end())
      return model::Errorf(model::code::kAPIBadRequest);
    std::erase(e.RevokedCookies, domain);
    return base::Error{};
  });
}

base::Error Client::SetExtensionSettings(std::string_view plugin_id, const std::map<std::string, std::string>& values) {
  auto r = changePlugin(plugin_id, [&values](model::Extension& e) {
    // Works on a copy so that the call applies in full or not at all. For ext.bili, {"danmaku":
    // "false", "zoom": "1"} changes danmaku in the copy, then fails on the unknown key, and the
    // stored settings stay untouched.
    auto settings = e.Settings;
    for (const auto& [key, value] : values) {
      auto s = std::ranges::find(settings, key, &model::ExtensionSetting::Key);
      if (s == settings.end()) return model::Errorf(model::code::kSettingsInvalid);
      // An empty value clears the setting whatever its type, which is why it is handled before the
      // type checks.
      if (value.empty()) {
        s->Value.clear();
        continue;
      }
      if (s->Type == model::kSettingPassword) {
        // The mask keeps what is stored; the demo keeps no secret, so any other value reads
        // as the mask from now on.
        if (value != kMask) s->Value = str(kMask);
        continue;
      }
      // The value must equal the Value of one of the options; a single unlisted one refuses the
      // whole call.
      if (s->Type == model::kSettingSelect &&
          std::ranges::find(s->Options, value, &model::ExtensionOption::Value) == s->Options.end())
        return model::Errorf(model::code::kSettingsInvalid);
      // Only these two spellings pass, so "True" or "1" is refused.
      if (s->Type == model::kSettingBool && value != "true" && value != "false")
        return model::Errorf(model::code::kSettingsInvalid);
      s->Value = value;
    }
    // Reached once every value has been accepted; this is the single write to the stored plugin.
    e.Settings = std::move(settings);
    return base::Error{};
  });
  return r ? base::Error{} : r.error();
}

base::Error Client::UninstallExtension(std::string_view plugin_id) {
  {
    std::lock_guard lock(mu_);
    const int at = indexOfPlugin(plugin_id);
    if (at < 0) return pluginNotFound(plugin_id);
    // Tested after the lookup, so an unknown ID is reported as not found and not as bundled.
    if (plugins_[static_cast<size_t>(at)].Bundled) return shipped(plugin_id);
    // Later plugins move up by one and keep their order. The index is still valid because the lock
    // has been held since the lookup.
    plugins_.erase(plugins_.begin() + at);
  }
  notify();
  return {};
}

// --- cookie grants and uses

base::Result<std::vector<model::CookieGrant>> Client::CookieGrants() {
  std::lock_guard lock(mu_);
  std::vector<model::CookieGrant> out;
  // Builds the rows from the plugin records on each call, so an uninstalled plugin's grants
  // disappear with it. The samples give four rows: one for ext.yt and three for official.yt-dlp.
  for (const auto& p : plugins_) {
    for (const auto& d : p.Granted.Cookies) {
      // A revoked domain keeps its row and changes only its state; the time shown remains that of
      // the installation.
      const bool revoked = std::ranges::find(p.RevokedCookies, d) != p.RevokedCookies.end();
      out.push_back({.Plugin = p.ID,
                     .Name = p.Name,
                     .Domain = d,
                     .State = revoked ? "revoked" : "granted",
                     .From = "install",
                     .At = p.InstalledAt});
    }
  }
  // Orders by plugin ID and then by domain, so the result does not depend on the order of
  // installation.
  std::ranges::stable_sort(out, [](const model::CookieGrant& a, const model::CookieGrant& b) {
    return std::tie(a.Plugin, a.Domain) < std::tie(b.Plugin, b.Domain);
  });
  return out;
}

base::Result<std::vector<model::CookieUse>> Client::CookieUses(int limit) {
  // Zero and negative limits select the default, which also keeps the cast to size_t below from
  // turning a negative number into a huge one.
  if (limit <= 0) limit = kDefaultUses;
  std::lock_guard lock(mu_);
  // Caps the count at what exists, so the end iterator stays within uses_: six entries and a limit
  // of 100 give six.
  const auto n = std::min(uses_.size(), static_cast<size_t>(limit));
  return std::vector<model::CookieUse>(uses_.begin(), uses_.begin() + static_cast<std::ptrdiff_t>(n));
}

base::Result<std::vector<model::CookieUse>> Client::ExtensionCookieUses(std::string_view plugin_id, int limit) {
  if (limit <= 0) limit = kDefaultUses;
  std::lock_guard lock(mu_);
  // Tells an unknown plugin from one without any uses, which gets an empty list. The uses of an
  // uninstalled plugin thus no longer show here, though CookieUses still returns them.
  if (indexOfPlugin(plugin_id) < 0) return base::Fail(pluginNotFound(plugin_id));
  std::vector<model::CookieUse> out;
  for (const auto& u : uses_) {
    // The limit counts matching entries, not those scanned. With the sample uses, ext.yt and a
    // limit of 2 return the two entries of task t7.
    if (out.size() >= static_cast<size_t>(limit)) break;
    if (u.Plugin == plugin_id) out.push_back(u);
  }
  return out;
}

}  // namespace wendloft::demo
