// The names of the kind folders after the interface language: a folder map that still
// holds some language's default names follows the current language; one the user edited
// stays. An empty map is the node's "no folder names stored".
#pragma once

#include <map>
#include <utility>

#include "base/error.h"
#include "client/client.h"
#include "model/kind.h"

namespace wendloft::settings {

using FolderMap = std::map<model::FileKind, std::string>;

// Every kind's default folder name in the current language.
FolderMap DefaultFolders();
// The map to store and whether it differs from the one given: another language's defaults
// become the current language's; an empty map, the current defaults and any other map stay.
std::pair<FolderMap, bool> FollowLanguage(const FolderMap& folders);
// Renames the node's folder map after the current language; writes nothing when it stays.
// Gives the node's refusal unchanged.
base::Error LocalizeFolders(client::Client& c);

}  // namespace wendloft::settings
