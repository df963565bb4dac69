// The plugin trees built into the program: the plugins that ship with it, installed at every
// start, and the descriptions of the official repository's plugins with their categories.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/tree.h"

namespace wendloft::plugins {

// The folder names of the shipped plugins, in order.
inline constexpr std::string_view BundledNames[] = {"official.yt-dlp"};

using Trees = std::vector<std::shared_ptr<const base::FileTree>>;

// One tree per shipped plugin, in the order of BundledNames.
Trees Bundled();
// Official plugin ID -> category.
std::map<std::string, std::string> Categories();
// One tree per official plugin of the repository, by folder name.
Trees Repository();

}  // namespace wendloft::plugins
