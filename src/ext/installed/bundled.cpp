// The plugins that ship inside the program: packed from their file trees and installed as
// official releases when the store holds none, an older one or another shipped one.
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/format.h"
#include "base/json.h"
#include "base/path.h"
#include "ext/installed/installed.h"
#include "ext/manifest/version.h"
#include "logx/log.h"

namespace wendloft::installed {

namespace {

// The most bytes read of one shipped file; the package rules hold the real limit.
constexpr size_t kMaxBundledFile = 64 << 20;

// Walks the tree depth first and fills out with paths relative to its root, such as
// "locales/en.json". The first list or read error ends the whole walk, leaving out partly filled,
// so callers must drop it on failure.
base::Error collect(const base::FileTree& tree, const std::string& dir, std::map<std::string, std::string>& out) {
  auto list = tree.List(dir);
  if (!list) return list.error();
  for (const base::TreeEntry& e : *list) {
    std::string path = dir == "." ? e.Name : dir + "/" + e.Name;
    // Tested before the entry's type, so a development folder is skipped with all it holds.
    if (pkg::DevOnly(path)) continue;
    if (e.Dir) {
      if (base::Error err = collect(tree, path, out)) return err;
      continue;
    }
    if (e.Irregular || e.Name == ".DS_Store") continue;
    auto data = tree.Read(path, kMaxBundledFile);
    if (!data) return data.error();
    out.emplace(std::move(path), std::move(*data));
  }
  return {};
}

}  // namespace

// A tree that yields no files after the filtering is an error, not an empty package.
base::Result<std::map<std::string, std::string>> bundleFiles(const base::FileTree& tree) {
  std::map<std::string, std::string> files;
  if (base::Error err = collect(tree, ".", files)) return base::Fail(base::Errorf("bundled plugin: %w", err));
  if (files.empty()) return base::Fail(base::New("bundled plugin: no files"));
  return files;
}

// Has three outcomes: an ID when a release was installed, an empty optional when the store's
// release stays, and an error. It reads plugins_ and calls install, so the caller must hold mu_.
base::Result<std::optional<std::string>> Store::syncOne(const base::FileTree& tree) {
  auto files = bundleFiles(tree);
  if (!files) return base::Fail(files.error());
  auto bytes = pkg::Build(*files);
  if (!bytes) return base::Fail(base::Errorf("bundled plugin: %w", bytes.error()));
  // The package just built is opened again from its bytes, so shipped files meet the same package
  // rules as any other.
  auto p = pkg::OpenBytes(*bytes);
  if (!p) return base::Fail(base::Errorf("bundled plugin: %w", p.error()));
  auto m = manifest::Load(*p->FS(), true);
  if (!m) return base::Fail(base::Errorf("bundled plugin: %w", m.error()));
  if (!m->Compatible(opts_.AppVersion))
    return base::Fail(
        base::Errorf("bundled plugin %s needs app %s, this is %q", m->ID, m->MinAppVersion, opts_.AppVersion));
  installed::Preview plan;
  plan.Source = std::string(pkg::kSourceOfficial);
  plan.Badge = pkg::Badge(pkg::kSourceOfficial);
  plan.Manifest = *m;
  if (auto it = plugins_.find(m->ID); it != plugins_.end()) {
    const Plugin& have = it->second;
    auto [cmp, ok] = manifest::CompareVersions(m->Version, have.Current.Version);
    if (!ok) return base::Fail(base::Errorf("bundled plugin %s: the version is not a semantic version", m->ID));
    // Equal versions leave the store untouched, which keeps later starts from reinstalling.
    if (cmp == 0) return std::optional<std::string>();
    // An older shipped release yields to a newer one only if that came from a package. If the
    // newer one was shipped too, the program's own wins: 1.0.4 bundled goes to 1.0.3, 1.0.4 from a
    // package stays.
    if (cmp < 0 && !have.Current.Bundled) return std::optional<std::string>();
    // Lets install keep the on/off switch and record the current release as the previous one.
    plan.Installed = have;
  }
  // Grants exactly what the manifest declares; nobody is asked.
  auto rec = install(*p, plan, true, m->Permissions);
  if (!rec) return base::Fail(base::Errorf("bundled plugin %s: %w", m->ID, rec.error()));
  return std::optional<std::string>(m->ID);
}

// Installs tree by tree under one lock. A failing tree is logged and collected but does not stop
// the rest, so the IDs and the error can both be non-empty.
std::pair<std::vector<std::string>, base::Error> Store::SyncBundled(
    const std::vector<std::shared_ptr<const base::FileTree>>& trees) {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  std::vector<base::Error> failures;
  for (const auto& tree : trees) {
    auto r = tree ? syncOne(*tree) : base::Result<std::optional<std::string>>(base::Fail(base::New("bundled plugin: no files")));
    if (!r) {
      logx::Error("installing a plugin that comes with the app", {logx::Err(r.error())});
      failures.push_back(r.error());
      continue;
    }
    if (*r) ids.push_back(**r);
  }
  return {std::move(ids), base::Join(std::move(failures))};
}

// Reads only the manifests, not the store, and leaves out trees whose ID cannot be read instead of
// reporting them.
std::vector<std::string> BundleIDs(const std::vector<std::shared_ptr<const base::FileTree>>& trees) {
  std::vector<std::string> ids;
  for (const auto& tree : trees) {
    if (!tree) continue;
    auto text = tree->Read("manifest.json", manifest::kMaxFileBytes);
    if (!text) continue;
    auto j = base::ParseJSON(*text);
    if (!j || !j->is_object()) continue;
    std::string id;
    bool readable = true;
    for (const auto& [k, v] : j->items()) {
      // Key names match in any ASCII case and the last match wins, so {"ID": "acme.one", "id":
      // "acme.two"} gives "acme.two". A null is ignored, but another non-string value rules the
      // tree out even beside a good ID.
      if (base::ToLowerASCII(k) != "id" || v.is_null()) continue;
      if (!v.is_string()) readable = false;
      else id = v.get<std::string>();
    }
    if (readable && !id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

}  // namespace wendloft::installed
