// The demo's plugin catalogue, made from the official plugins built into the program:
// entries, update badges, and previews and installs by catalogue ID or by link.
#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "client/demo/demo.h"
#include "client/demo/plugins.h"
#include "ext/manifest/version.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "plugins/plugins.h"

namespace wendloft::demo {

namespace {

// Goes out as the Detail of a bad-package error, and the tests compare it word for word.
constexpr std::string_view kHTTPSOnly = "packages are downloaded over https only";
// What a package link stands for: any bytes give the sample package without a program.
constexpr std::string_view kLinkedPackage = "package";
// The names categoryOf lets through. The match is exact and case-sensitive.
constexpr std::string_view kCategories[] = {"media", "software", "files", "remote", "other"};
constexpr std::string_view kOtherCategory = "other";

// Both parts are filled once, in officialRepo. officialManifest hands out pointers into the
// vector, so it must not change after that.
struct Official {
  std::vector<manifest::Manifest> manifests;
  std::map<std::string, std::string> categories;
};

// The function-local static is built on the first call, and the language makes that initialisation
// thread-safe, so readers need no lock of their own.
const Official& officialRepo() {
  static const Official o = [] {
    Official out;
    for (const auto& tree : plugins::Repository()) {
      // The loader gets the copy from withEntries, in which the files named by "main" and "rules"
      // exist. A manifest that does not load is left out without an error.
      auto m = manifest::Load(*withEntries(*tree), true);
      if (m) out.manifests.push_back(std::move(*m));
    }
    // catalogLocked walks the manifests in this order, so sorting here is what sorts the catalogue
    // by ID.
    std::ranges::sort(out.manifests, {}, &manifest::Manifest::ID);
    out.categories = plugins::Categories();
    return out;
  }();
  return o;
}

// Builds the text key from the handler's own ID: "latest" is looked up as "handlers.latest.name".
std::string handlerText(const manifest::Manifest& m, std::string_view language, const manifest::Handler& h) {
  return m.Text(language, "handlers." + h.ID + ".name");
}

// What the manifest's list holds that the granted one does not, in the manifest's order.
std::vector<std::string> beyond(const std::vector<std::string>& declared, const std::vector<std::string>& granted) {
  // With {a, b, c} declared and {b} granted the result is {a, c}. Values are compared as plain
  // text, so a granted "*" does not cover a declared "a".
  std::vector<std::string> out;
  for (const auto& v : declared)
    if (std::ranges::find(granted, v) == granted.end()) out.push_back(v);
  return out;
}

// Whether the link names a package over https (the scheme in any case).
bool httpsLink(std::string_view link) { return base::ToLowerASCII(link).starts_with("https://"); }

// Shared by the preview and the install, so both refuse a link with the same code and detail.
base::Error plainLink() { return model::Errorf(model::code::kExtBadPackage, {{"Detail", kHTTPSOnly}}); }

}  // namespace

// --- the official repository

std::shared_ptr<const base::FileTree> withEntries(const base::FileTree& tree) {
  // Collects path and bytes for a new tree; the source tree is not changed.
  std::map<std::string, std::string> files;
  // A folder that cannot be listed ends the walk; what was read by then stays.
  (void)base::WalkTree(tree, ".", [&](const std::string& path, const base::TreeEntry& entry) {
    // Folders get no entry of their own, since the file paths already carry them.
    if (entry.Dir) return base::Error{};
    auto bytes = tree.Read(path, std::numeric_limits<size_t>::max());
    // A file that cannot be read stays in the copy as an empty one, so its path is still there.
    files[path] = bytes ? std::move(*bytes) : std::string();
    return base::Error{};
  });
  if (auto it = files.find("manifest.json"); it != files.end()) {
    // With exceptions switched off, bad JSON gives a discarded value, which is not an object, so
    // the files stay as they were read.
    const auto j = nlohmann::json::parse(it->second, nullptr, false);
    if (j.is_object()) {
      for (const auto& [key, value] : j.items()) {
        if (!base::EqualFoldASCII(key, "main") && !base::EqualFoldASCII(key, "rules")) continue;
        // This assigns rather than inserts: a "rules" entry naming an existing "icon.svg" leaves
        // that file in the copy with no bytes.
        if (value.is_string() && !value.get<std::string>().empty()) files[value.get<std::string>()] = "";
      }
    }
  }
  return std::make_shared<base::MapTree>(std::move(files));
}

const std::vector<manifest::Manifest>& repository() { return officialRepo().manifests; }

// Null when no built-in manifest has the ID. Otherwise the pointer leads into the static
// repository, so it may be kept after the call.
const manifest::Manifest* officialManifest(std::string_view id) {
  const auto& all = repository();
  auto it = std::ranges::find(all, id, &manifest::Manifest::ID);
  return it == all.end() ? nullptr : &*it;
}

std::string categoryOf(std::string_view id) { return categoryOf(officialRepo().categories, id); }

// An ID missing from the table and a category outside kCategories both end as "other". "Media"
// does too, because of its capital letter.
std::string categoryOf(const std::map<std::string, std::string>& table, std::string_view id) {
  auto it = table.find(std::string(id));
  if (it == table.end() || std::ranges::find(kCategories, it->second) == std::end(kCategories))
    return std::string(kOtherCategory);
  return it->second;
}

model::ExtensionPermissions permissionsOf(const manifest::Permissions& p) {
  return {.Network = p.Network, .Cookies = p.Cookies, .Browser = p.Browser, .Exec = p.Exec, .NetworkFrom = p.NetworkFrom};
}

// The handlers carry global IDs, such as "official.github-releases/latest", and all start enabled.
std::vector<model::ExtensionHandler> handlersOf(const manifest::Manifest& m, std::string_view language) {
  std::vector<model::ExtensionHandler> out;
  for (const auto& h : m.Handlers)
    out.push_back({.ID = m.GlobalID(h), .Name = handlerText(m, language, h), .Tags = h.Capabilities, .Enabled = true});
  return out;
}

// The version is a separate argument, so a record can claim an older one than the manifest has.
// Texts are resolved in the language current at this call and stored, so a later change of
// language does not alter the record.
model::Extension officialPlugin(const manifest::Manifest& m, std::string_view version, base::Time installed,
                                const model::ExtensionPermissions& granted) {
  const std::string language = i18n::Language();
  return {.ID = m.ID,
          .Name = m.Text(language, "name"),
          .Description = m.Text(language, "description"),
          .Version = std::string(version),
          .Icon = m.IconBytes.value_or(""),
          .Kind = m.Kind,
          .Source = std::string(model::kSourceOfficial),
          .Badge = std::string(model::kBadgeOfficial),
          .Author = m.Author.Name,
          .Fingerprint = std::string(kOfficialFingerprint),
          .Enabled = true,
          .Status = std::string(model::kExtActive),
          .Handlers = handlersOf(m, language),
          .Declared = permissionsOf(m.Permissions),
          .Granted = granted,
          .InstalledAt = installed};
}

// Gives an empty list when the outdated plugin has no manifest, and buildSamples then adds
// nothing.
std::vector<model::Extension> demoOfficialUpdate(base::Time now) {
  const auto* m = officialManifest(kOutdatedPlugin);
  if (m == nullptr) return {};
  auto granted = permissionsOf(m->Permissions);
  // Holding back the last declared network entry gives the update preview something to ask for.
  // The check is needed because pop_back on an empty vector is undefined.
  if (!granted.Network.empty()) granted.Network.pop_back();
  return {officialPlugin(*m, kOutdatedVersion, now - std::chrono::days(12), granted)};
}

// Returns the newer version, or empty text when there is nothing to offer. Bundled records and
// those from another source are ruled out before the ID is looked up.
std::string updateOf(const model::Extension& e) {
  if (e.Bundled || e.Source != model::kSourceOfficial) return {};
  const auto* m = officialManifest(e.ID);
  if (m == nullptr) return {};
  auto [order, valid] = manifest::CompareVersions(m->Version, e.Version);
  // An installed version that cannot be compared counts as no update, and so does one equal to or
  // above the manifest's.
  return valid && order > 0 ? m->Version : std::string();
}

// --- the catalogue

model::Catalog Client::catalogLocked() const {
  // The caller must hold mu_, because plugins_ and catalogAt_ are read below. Texts follow the
  // language current at each call.
  const std::string language = i18n::Language();
  std::vector<model::CatalogEntry> entries;
  for (const auto& m : repository()) {
    if (m.ID == kShippedPlugin) continue;
    // The size is computed from the length of the ID, not measured: the 14 characters of
    // "official.aria2" give 14 * 211 + 6144 = 9098.
    model::CatalogEntry e{.ID = m.ID,
                          .Name = m.Text(language, "name"),
                          .Description = m.Text(language, "description"),
                          .Version = m.Version,
                          .Icon = m.IconBytes.value_or(""),
                          .Kind = m.Kind,
                          .Author = m.Author.Name,
                          .MinAppVersion = m.MinAppVersion,
                          .Size = static_cast<std::int64_t>(m.ID.size()) * kEntrySizePerByte + kEntrySizeBase,
                          .Declared = permissionsOf(m.Permissions),
                          .Category = categoryOf(m.ID)};
    for (const auto& h : m.Handlers) e.Handlers.push_back(handlerText(m, language, h));
    // A negative index means the plugin is not installed, and the three installed fields then keep
    // their defaults.
    if (const int at = indexOfPlugin(m.ID); at >= 0) {
      e.Installed = true;
      e.InstalledVersion = plugins_[static_cast<size_t>(at)].Version;
      auto [order, valid] = manifest::CompareVersions(m.Version, e.InstalledVersion);
      e.Update = valid && order > 0;
    }
    entries.push_back(std::move(e));
  }
  return {.Entries = std::move(entries), .CheckedAt = catalogAt_};
}

base::Result<model::Catalog> Client::Catalog(const base::Context&, bool force) {
  const base::Time now = clock_.Now();
  std::lock_guard lock(mu_);
  // Forcing moves just the time of the check. The entries are rebuilt on each call either way.
  if (force) catalogAt_ = now;
  return catalogLocked();
}

// Takes no lock itself; both callers hold mu_. The shipped plugin is refused with the same error
// as an unknown ID, in line with its absence from the catalogue.
base::Result<model::ExtensionPreview> Client::previewOfficial(std::string_view id) const {
  const auto* m = id == kShippedPlugin ? nullptr : officialManifest(id);
  if (m == nullptr) return base::Fail(model::Errorf(model::code::kExtCatalogUnknown, {{"ID", id}}));
  const std::string language = i18n::Language();
  model::ExtensionPreview p{.ID = m->ID,
                            .Name = m->Text(language, "name"),
                            .Description = m->Text(language, "description"),
                            .Version = m->Version,
                            .Icon = m->IconBytes.value_or(""),
                            .Kind = m->Kind,
                            .Source = std::string(model::kSourceOfficial),
                            .Badge = std::string(model::kBadgeOfficial),
                            .Author = m->Author.Name,
                            .Fingerprint = std::string(kOfficialFingerprint),
                            .Handlers = handlersOf(*m, language),
                            .Declared = permissionsOf(m->Permissions),
                            .Ask = permissionsOf(m->Permissions)};
  // For a plugin not yet installed, Ask stays equal to Declared. For an installed one it is cut
  // down to what is still lacking.
  if (const int at = indexOfPlugin(m->ID); at >= 0) {
    const auto& installed = plugins_[static_cast<size_t>(at)];
    const auto& granted = installed.Granted;
    p.Update = true;
    p.InstalledVersion = installed.Version;
    // The lists are compared field by field with beyond. Browser is a flag, so it is asked for
    // when declared and not yet granted.
    p.Ask = {.Network = beyond(p.Declared.Network, granted.Network),
             .Cookies = beyond(p.Declared.Cookies, granted.Cookies),
             .Browser = p.Declared.Browser && !granted.Browser,
             .Exec = beyond(p.Declared.Exec, granted.Exec),
             .NetworkFrom = beyond(p.Declared.NetworkFrom, granted.NetworkFrom)};
  }
  return p;
}

base::Result<model::ExtensionPreview> Client::PreviewExtensionFrom(const base::Context& ctx,
                                                                   const model::ExtensionSource& source) {
  // A link takes precedence: when URL is set, the ID beside it is not read.
  if (!source.URL.empty()) {
    if (!httpsLink(source.URL)) return base::Fail(plainLink());
    return PreviewExtension(ctx, kLinkedPackage);
  }
  std::lock_guard lock(mu_);
  return previewOfficial(source.ID);
}

base::Result<model::Extension> Client::InstallExtensionFrom(const base::Context& ctx,
                                                            const model::ExtensionSource& source,
                                                            const model::ExtensionPermissions& granted) {
  if (!source.URL.empty()) {
    if (!httpsLink(source.URL)) return base::Fail(plainLink());
    return InstallExtension(ctx, kLinkedPackage, granted);
  }
  const base::Time now = clock_.Now();
  model::Extension out;
  {
    // One lock covers both the check and the store, so the plugin list cannot change between them.
    std::lock_guard lock(mu_);
    auto preview = previewOfficial(source.ID);
    if (!preview) return base::Fail(preview.error());
    // Not null here, since previewOfficial has just found the same ID.
    const auto* m = officialManifest(source.ID);
    out = putPlugin(officialPlugin(*m, m->Version, now, granted));
  }
  // notify locks mu_ itself and runs callbacks, so it comes after the block that releases the
  // lock. A refused install returns earlier and tells nobody.
  notify();
  return out;
}

}  // namespace wendloft::demo
