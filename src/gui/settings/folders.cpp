/*
 * Builds a map of translated folder names over the file kinds and compares a stored map with it,
 * entry for entry, language by language; only a full match is replaced and written back through
 * the client's settings.
 */
#include "gui/settings/folders.h"

#include <string>

#include "i18n/i18n.h"

namespace wendloft::settings {

namespace {

FolderMap defaultsIn(const std::string* lang) {
  FolderMap out;
  for (std::string_view kind : model::FileKinds()) {
    const std::string key = "folder." + std::string(kind);
    out.emplace(std::string(kind), lang ? i18n::TIn(*lang, key) : i18n::T(key));
  }
  return out;
}

}  // namespace

FolderMap DefaultFolders() { return defaultsIn(nullptr); }

std::pair<FolderMap, bool> FollowLanguage(const FolderMap& folders) {
  FolderMap current = DefaultFolders();
  // Must come before the loop: the current language may itself be among the supported ones, and
  // matching it there would report a change and cause a needless write.
  if (folders.empty() || folders == current) return {folders, false};
  for (const std::string& lang : i18n::Supported()) {
    if (folders == defaultsIn(&lang)) return {std::move(current), true};
  }
  return {folders, false};
}

base::Error LocalizeFolders(client::Client& c) {
  config::Settings s = c.Settings();
  auto [folders, changed] = FollowLanguage(s.Folders);
  if (!changed) return {};
  s.Folders = std::move(folders);
  return c.SetSettings(s);
}

}  // namespace wendloft::settings
