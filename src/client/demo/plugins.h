// The demo's plugins inside the package: the sample plugins and cookie uses, the built-in
// download methods, and the official repository that the catalogue is made from.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "base/tree.h"
#include "ext/manifest/manifest.h"
#include "model/cookie.h"
#include "model/extension.h"
#include "model/option.h"

namespace wendloft::demo {

// The sites of the samples, one domain each wherever a sample names them.
inline constexpr std::string_view kYouTubeMain = "youtube.com";
inline constexpr std::string_view kYouTubeVideo = "googlevideo.com";
inline constexpr std::string_view kBiliMain = "bilibili.com";
inline constexpr std::string_view kBiliVideo = "bilivideo.com";
inline constexpr std::string_view kVimeoMain = "vimeo.com";
inline constexpr std::string_view kMediaSite = "example.com";

// The one fingerprint of every official plugin the demo installs.
inline constexpr std::string_view kOfficialFingerprint = "6d2f8a41c09e7b35";
// The shipped plugin, which the catalogue leaves out.
inline constexpr std::string_view kShippedPlugin = "official.yt-dlp";
// The outdated official plugin and the version it is installed at.
inline constexpr std::string_view kOutdatedPlugin = "official.github-releases";
inline constexpr std::string_view kOutdatedVersion = "0.9.0";
// A catalogue entry's size: the ID's length times this, plus kEntrySizeBase.
inline constexpr std::int64_t kEntrySizePerByte = 211;
inline constexpr std::int64_t kEntrySizeBase = 6144;
// The cookie uses handed out when a call asks for none or fewer.
inline constexpr int kDefaultUses = 100;

// The five sample plugins, installed before now.
std::vector<model::Extension> demoPlugins(base::Time now);
// The six sample cookie uses, newest first.
std::vector<model::CookieUse> demoCookieUses(base::Time now);
// The built-in download methods in their order.
std::vector<model::HandlerInfo> builtinHandlers();
// The icon of a shipped plugin; empty for any other ID or when it cannot be read.
std::string bundledIcon(std::string_view id);
// A copy of the record; a copy shares nothing with the record it came from.
model::Extension cloneExtension(const model::Extension& e);

// A tree's files copied into memory, with an empty file under the manifest's main and rules
// names, which the embedded trees leave out.
std::shared_ptr<const base::FileTree> withEntries(const base::FileTree& tree);
// The official manifests that load, by ID; built on first use.
const std::vector<manifest::Manifest>& repository();
// The manifest of that ID in the repository, or null.
const manifest::Manifest* officialManifest(std::string_view id);
// The catalogue category of a plugin: the table's, when it is a known one, else "other".
std::string categoryOf(const std::map<std::string, std::string>& table, std::string_view id);
// The same over the table built into the program.
std::string categoryOf(std::string_view id);
// A manifest's permissions as front ends see them.
model::ExtensionPermissions permissionsOf(const manifest::Permissions& p);
// The manifest's handlers as an installed plugin lists them, texts in the language.
std::vector<model::ExtensionHandler> handlersOf(const manifest::Manifest& m, std::string_view language);
// An installed official plugin made from its manifest, texts in the current language.
model::Extension officialPlugin(const manifest::Manifest& m, std::string_view version, base::Time installed,
                                const model::ExtensionPermissions& granted);
// The installed official plugin with an update waiting; none when the repository lacks it.
std::vector<model::Extension> demoOfficialUpdate(base::Time now);
// The newer version the repository has for an installed official plugin, or empty.
std::string updateOf(const model::Extension& e);

}  // namespace wendloft::demo
