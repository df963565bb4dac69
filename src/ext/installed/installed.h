// The installed-plugin store: one folder per plugin holding its current release and the one
// before it, and a state file saying which releases exist, which is current, whether the
// plugin is switched on and what the user granted it. Installing plans a package first:
// verified, signed, for this program, by the same author and of a higher version.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/time.h"
#include "base/tree.h"
#include "ext/manifest/manifest.h"
#include "ext/pkg/pkg.h"

namespace wendloft::installed {

// The state file's name in the root.
inline constexpr std::string_view kStateFile = "state.json";
// The prefix of the folders that releases are unpacked into.
inline constexpr std::string_view kTempPrefix = ".tmp-";

// Every reading failure of the state file but a newer version.
inline const base::Error ErrStateUnreadable = base::New("the state file does not read");

struct Release {
  std::string Version{};
  pkg::Source Source{};
  std::string Badge{};
  std::string Author{};  // the signing key's fingerprint; empty when unsigned or shipped
  manifest::Permissions Granted{};
  base::Time InstalledAt{};
  bool Bundled = false;  // came with the program
};

struct Plugin {
  std::string ID{};
  bool Enabled = false;
  Release Current{};
  std::optional<Release> Previous{};
};

struct Options {
  std::string AppVersion{};
  pkg::Trust Trust{};
  base::Clock* Now = nullptr;  // the real clock when none
};

struct InstallOptions {
  bool Force = false;          // an older version, another author unless official
  bool AllowUnsigned = false;  // a package without a signature
};

// What a package would bring.
struct Preview {
  manifest::Manifest Manifest{};
  pkg::Source Source{};
  std::string Badge{};
  std::string Fingerprint{};
  std::optional<Plugin> Installed{};
  manifest::Permissions Ask{};  // what the user is asked for
};

class Store {
 public:
  // Every installed plugin in ID order.
  std::vector<Plugin> List() const;
  base::Result<Plugin> Get(std::string_view id) const;
  // The folder of the current release.
  base::Result<std::string> Dir(std::string_view id) const;
  // The manifest of the current release.
  base::Result<manifest::Manifest> Manifest(std::string_view id) const;
  base::Error SetEnabled(std::string_view id, bool on);
  // Swaps the current and the previous release.
  base::Result<Plugin> Rollback(std::string_view id);
  base::Error Uninstall(std::string_view id);

  base::Result<installed::Preview> Preview(const pkg::Package& p, InstallOptions opts);
  // Installs a new plugin or a new release of an installed one.
  base::Result<Plugin> Install(const pkg::Package& p, const manifest::Permissions& granted, InstallOptions opts);
  // Installs a new release of an installed plugin; ask receives the plan's Ask, also when
  // the install fails after planning.
  base::Result<Plugin> Update(const pkg::Package& p, const manifest::Permissions& granted, InstallOptions opts,
                              manifest::Permissions* ask = nullptr);

  // Installs or updates the plugins shipped with the program; the IDs installed, and the
  // failures joined.
  std::pair<std::vector<std::string>, base::Error> SyncBundled(
      const std::vector<std::shared_ptr<const base::FileTree>>& trees);

  const std::string& Root() const { return root_; }

 private:
  friend base::Result<std::unique_ptr<Store>> Open(std::string root, Options opts);
  using Table = std::map<std::string, Plugin, std::less<>>;

  Store(std::string root, Options opts) : root_(std::move(root)), opts_(std::move(opts)) {}

  std::string statePath() const;
  base::Time now() const;
  base::Error commit(const std::vector<Plugin>& changed, const std::vector<std::string>& removed);
  void tidy(bool strict);
  void tidyVersions(const Plugin& p);
  base::Result<installed::Preview> plan(const pkg::Package& p, InstallOptions opts);
  base::Result<Plugin> install(const pkg::Package& p, const installed::Preview& plan, bool shipped,
                               const manifest::Permissions& granted);
  base::Result<std::optional<std::string>> syncOne(const base::FileTree& tree);

  std::string root_;
  Options opts_;
  mutable std::mutex mu_;
  Table plugins_;
};

// Opens and repairs the store in root.
base::Result<std::unique_ptr<Store>> Open(std::string root, Options opts);

// The state file's version and entries. A missing file is version 1 with none.
struct State {
  int Version = 1;
  std::vector<Plugin> Plugins{};
};
base::Result<State> readState(const std::string& path);
base::Error writeState(const std::string& path, int version, const std::vector<Plugin>& plugins);
// The state file's text.
std::string encodeState(int version, const std::vector<Plugin>& plugins);

// Writes the package's files (and SIGNATURE when signed) under dir.
base::Error unpack(const pkg::Package& p, const std::string& dir);

// What asked holds that allowing does not cover.
manifest::Permissions Diff(const manifest::Permissions& asked, const manifest::Permissions& allowing);
bool allowsHost(const std::vector<std::string>& patterns, std::string_view host);

// The plugin ID of each shipped tree that has one.
std::vector<std::string> BundleIDs(const std::vector<std::shared_ptr<const base::FileTree>>& trees);
// The files of a shipped tree to pack: path -> bytes.
base::Result<std::map<std::string, std::string>> bundleFiles(const base::FileTree& tree);

}  // namespace wendloft::installed
