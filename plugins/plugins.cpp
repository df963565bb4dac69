/*
 * Turns the files embedded in the program into one in-memory tree per plugin folder, and reads the
 * category table. Bundled and Repository both group the flat file lists through byFolder. Missing
 * folders or malformed categories end the program, as they are part of the build.
 */
#include "plugins/plugins.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

#include "embed/plugins_bundled.h"
#include "embed/plugins_repository.h"

namespace wendloft::plugins {

namespace {

using Files = std::map<std::string, std::map<std::string, std::string>>;  // folder -> path -> bytes

// The embedded files grouped by their first folder; files at the top are left out.
Files byFolder(std::span<const embed::File> files, std::string_view leave_out = {}) {
  Files out;
  for (const embed::File& f : files) {
    std::string_view name = f.name;
    size_t slash = name.find('/');
    if (slash == std::string_view::npos) continue;
    std::string rest(name.substr(slash + 1));
    // Compares the whole path below the folder: leaving out "main.ts" drops "a/main.ts" but keeps
    // "a/lib/main.ts".
    if (rest == leave_out) continue;
    out[std::string(name.substr(0, slash))][rest] = std::string(f.data);
  }
  return out;
}

[[noreturn]] void broken(std::string_view what) {
  std::fprintf(stderr, "wendloft: the plugins built into the program are broken: %.*s\n", static_cast<int>(what.size()),
               what.data());
  std::abort();
}

}  // namespace

Trees Bundled() {
  Files folders = byFolder(embed::plugins_bundled());
  Trees out;
  // The trees follow the order of BundledNames, which callers can index by; embedded folders not
  // named there are ignored.
  for (std::string_view name : BundledNames) {
    auto it = folders.find(std::string(name));
    if (it == folders.end()) broken(name);
    out.push_back(std::make_shared<base::MapTree>(it->second));
  }
  return out;
}

std::map<std::string, std::string> Categories() {
  for (const embed::File& f : embed::plugins_repository()) {
    if (f.name != "categories.json") continue;
    // With exceptions off, a syntax error yields a discarded value, which the object check below
    // also catches.
    auto j = nlohmann::json::parse(f.data, nullptr, false);
    if (!j.is_object()) broken("categories.json");
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : j.items()) {
      if (!v.is_string()) broken("categories.json");
      out[k] = v.get<std::string>();
    }
    return out;
  }
  broken("categories.json");
}

Trees Repository() {
  // A shipped plugin replaces a repository folder of the same name whole; their files are not
  // merged. The trees come out sorted by folder name.
  Files folders = byFolder(embed::plugins_repository());
  // The shipped plugins stand in the repository too, without their entry module.
  for (auto& [name, files] : byFolder(embed::plugins_bundled(), "main.ts")) folders[name] = std::move(files);
  Trees out;
  for (auto& [_, files] : folders) out.push_back(std::make_shared<base::MapTree>(std::move(files)));
  return out;
}

}  // namespace wendloft::plugins
