/*
 * Keeps the table of installed plugins in memory, with the state file and the release folders as
 * its copy on disk. Open reads the state, drops entries whose folders are gone and tidies away
 * what no entry names. Later changes go through commit, which writes the file before it replaces
 * the table. The public methods below take the store's mutex, while commit and the tidy helpers
 * take none.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "ext/installed/installed.h"
#include "ext/manifest/version.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::installed {

namespace {

// "^[a-z0-9][a-z0-9.-]*$"
bool pluginNamed(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    // A dot or a dash may not come first, so a .tmp- folder does not match.
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (i > 0 && (c == '.' || c == '-'));
    if (!ok) return false;
  }
  return true;
}

bool validID(std::string_view id) { return pluginNamed(id) && id.find("..") == std::string_view::npos; }

// A version that can name a folder: every installed one is a strict semantic version.
bool validVersion(std::string_view v) { return manifest::parseSemver(v).has_value(); }

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct entryName {
  std::string name;
  bool dir;
};

// The entries of a folder in listing order; none when it cannot be listed.
std::optional<std::vector<entryName>> listDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return std::nullopt;
  std::vector<entryName> out;
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    // Links are not followed: a link to a folder counts as no folder, so tidy does not take it for
    // a plugin's.
    bool dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    out.push_back({std::string(n), dir});
  }
  ::closedir(d);
  return out;
}

base::Error notFound(std::string_view id) { return model::Errorf(model::code::kExtNotFound, {{"ID", std::string(id)}}); }

base::Error bundled(std::string_view id) {
  return model::Errorf(model::code::kExtBundled, {{"ID", std::string(id)}}, base::New("the plugin comes with the app"));
}

// A folder below the root for a plugin ID and a version from the table.
base::Result<std::string> releaseDir(const std::string& root, std::string_view id, std::string_view version) {
  auto dir = base::SafeJoin(root, id);
  if (!dir) return dir;
  return base::SafeJoin(*dir, version);
}

}  // namespace

base::Result<std::unique_ptr<Store>> Open(std::string root, Options opts) {
  auto fail = [](const base::Error& e) { return base::Fail(base::Errorf("open the plugin store: %w", e)); };
  if (base::Error err = base::MakeDirs(root, 0700)) return fail(err);
  // The constructor is private and Open is a friend, so std::make_unique could not call it.
  std::unique_ptr<Store> s(new Store(std::move(root), std::move(opts)));
  const std::string path = s->statePath();
  bool damaged = false, changed = false;
  State st;
  if (auto r = readState(path)) {
    st = std::move(*r);
  } else if (base::Is(r.error(), ErrStateUnreadable)) {
    if (base::Error err = base::Rename(path, path + ".bad")) return fail(err);
    damaged = true;
  } else {
    return fail(r.error());
  }
  for (Plugin& p : st.Plugins) {
    // The name checks come before the path is built: a version such as ../../x could otherwise
    // name an existing folder outside the store. The folder of a dropped entry counts as stray in
    // tidy below.
    if (!validID(p.ID) || !validVersion(p.Current.Version) || !isDir(base::Join(s->root_, p.ID, p.Current.Version))) {
      changed = true;
      continue;
    }
    if (p.Previous && (!validVersion(p.Previous->Version) || !isDir(base::Join(s->root_, p.ID, p.Previous->Version)))) {
      p.Previous.reset();
      changed = true;
    }
    std::string id = p.ID;
    s->plugins_.emplace(std::move(id), std::move(p));
  }
  // An intact store, or a new one, is opened without writing.
  if (changed || damaged) {
    if (base::Error err = writeState(path, 1, s->List())) return fail(err);
  }
  // After a damaged state the table is empty and every plugin folder would look stray, so only the
  // temporary ones go then.
  s->tidy(!damaged);
  return s;
}

std::string Store::statePath() const { return base::Join(root_, kStateFile); }

base::Time Store::now() const { return (opts_.Now ? *opts_.Now : base::RealClock()).Now(); }

void Store::tidy(bool strict) {
  auto list = listDir(root_);
  if (!list) return;
  for (const entryName& e : *list) {
    std::string path = base::Join(root_, e.name);
    if (e.name.starts_with(kTempPrefix)) {
      (void)base::RemoveAll(path);
      continue;
    }
    // The name state.json passes pluginNamed too; the folder test is what keeps that file from
    // being removed here.
    if (!strict || !e.dir || !pluginNamed(e.name)) continue;
    auto it = plugins_.find(e.name);
    if (it == plugins_.end()) {
      (void)base::RemoveAll(path);
      continue;
    }
    tidyVersions(it->second);
  }
}

void Store::tidyVersions(const Plugin& p) {
  auto dir = base::SafeJoin(root_, p.ID);
  if (!dir) return;
  auto list = listDir(*dir);
  if (!list) return;
  for (const entryName& e : *list) {
    // Whatever else lies in the plugin's folder goes, loose files included.
    if (e.name == p.Current.Version || (p.Previous && e.name == p.Previous->Version)) continue;
    (void)base::RemoveAll(base::Join(*dir, e.name));
  }
}

// Takes no lock itself: SetEnabled, Rollback and Uninstall already hold mu_, which is not
// recursive. The change is made on a copy that becomes the table only after the file is written,
// so a failed write leaves memory as it was.
base::Error Store::commit(const std::vector<Plugin>& changed, const std::vector<std::string>& removed) {
  Table next = plugins_;
  for (const Plugin& p : changed) next[p.ID] = p;
  for (const std::string& id : removed) next.erase(id);
  std::vector<Plugin> list;
  list.reserve(next.size());
  for (const auto& [_, p] : next) list.push_back(p);
  if (base::Error err = writeState(statePath(), 1, list)) return base::Errorf("save the plugin state: %w", err);
  plugins_ = std::move(next);
  return {};
}

std::vector<Plugin> Store::List() const {
  std::lock_guard lock(mu_);
  std::vector<Plugin> out;
  out.reserve(plugins_.size());
  for (const auto& [_, p] : plugins_) out.push_back(p);
  return out;
}

base::Result<Plugin> Store::Get(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = plugins_.find(id);
  if (it == plugins_.end()) return base::Fail(notFound(id));
  return it->second;
}

base::Result<std::string> Store::Dir(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = plugins_.find(id);
  if (it == plugins_.end()) return base::Fail(notFound(id));
  return releaseDir(root_, id, it->second.Current.Version);
}

base::Result<manifest::Manifest> Store::Manifest(std::string_view id) const {
  std::string dir;
  bool official = false;
  {
    // The lock covers the lookup but not the reading of the manifest, so slow reading does not
    // hold up other calls. The folder may therefore be gone by the time Load runs.
    std::lock_guard lock(mu_);
    auto it = plugins_.find(id);
    if (it == plugins_.end()) return base::Fail(notFound(id));
    auto d = releaseDir(root_, id, it->second.Current.Version);
    if (!d) return base::Fail(base::Errorf("load plugin %s: %w", id, d.error()));
    dir = std::move(*d);
    official = it->second.Current.Source == pkg::kSourceOfficial;
  }
  auto m = manifest::Load(base::DirTree(dir), official);
  if (!m) return base::Fail(base::Errorf("load plugin %s: %w", id, m.error()));
  return m;
}

base::Error Store::SetEnabled(std::string_view id, bool on) {
  std::lock_guard lock(mu_);
  auto it = plugins_.find(id);
  if (it == plugins_.end()) return notFound(id);
  // Setting the same state again does not touch the file.
  if (it->second.Enabled == on) return {};
  Plugin p = it->second;
  p.Enabled = on;
  return commit({p}, {});
}

base::Result<Plugin> Store::Rollback(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = plugins_.find(id);
  if (it == plugins_.end()) return base::Fail(notFound(id));
  const Plugin& old = it->second;
  if (old.Current.Bundled) return base::Fail(bundled(id));
  // The folder is looked at again, since it may have gone after Open checked it. Having no earlier
  // release is reported like an unknown plugin.
  if (!old.Previous || !isDir(base::Join(root_, old.ID, old.Previous->Version))) return base::Fail(notFound(id));
  Plugin p = old;
  // The two releases trade places, so a second call undoes the first: 1.1.0 with 1.0.0 behind it
  // becomes 1.0.0 with 1.1.0 behind it, and back.
  p.Current = *old.Previous;
  p.Previous = old.Current;
  if (base::Error err = commit({p}, {})) return base::Fail(err);
  return p;
}

base::Error Store::Uninstall(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = plugins_.find(id);
  if (it == plugins_.end()) return notFound(id);
  if (it->second.Current.Bundled) return bundled(id);
  // Copied because commit replaces the table that the iterator points into.
  std::string key = it->first;
  // State first: if removing the folder fails, the next Open finds it without an entry and tidies
  // it away.
  if (base::Error err = commit({}, {key})) return err;
  auto dir = base::SafeJoin(root_, key);
  base::Error err = dir ? base::RemoveAll(*dir) : dir.error();
  if (err) return base::Errorf("remove plugin %s: %w", key, err);
  return {};
}

base::Error unpack(const pkg::Package& p, const std::string& dir) {
  for (const std::string& name : p.Files()) {
    // The Windows rules hold on every platform, so names such as c:/x and nul.txt are refused on
    // Linux too.
    if (!base::IsLocalWindows(name)) return base::Errorf("%q is not a path inside the plugin", name);
    auto path = base::SafeJoin(dir, name);
    if (!path) return base::Errorf("%q is not a path inside the plugin", name);
    if (base::Error err = base::MakeDirs(base::Dir(*path), 0755)) return err;
    auto data = p.Read(name);
    if (base::Error err = base::WriteFile(*path, data.value_or(""), 0644)) return err;
  }
  if (auto sig = p.Signature()) {
    if (base::Error err = base::WriteFile(base::Join(dir, pkg::kSignatureName), *sig, 0644)) return err;
  }
  return {};
}

}  // namespace wendloft::installed
