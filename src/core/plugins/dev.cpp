// Development plugins: loaded from a folder of the user's, never from the store.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/file.h"
#include "base/format.h"
#include "base/tree.h"
#include "core/plugins/manager.h"
#include "core/plugins/manager_internal.h"
#include "core/plugins/traces.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::plugins {

// Runs a plugin straight from a folder on this machine: the path is checked, the manifest is read,
// and applyLocked installs an entry marked by its devState. Loading the same ID again builds a new
// devState with fresh grants but carries over the enabled switch and the key-value store, while
// reloadDevLocked keeps the whole devState and rereads only the folder. Unloading takes the entry
// out, then drops its traces, password secrets, values and stored data. The functions ending in
// Locked use entries_ without taking mu_, so their caller must hold it.
manifest::Permissions devGrants(const manifest::Manifest& m, bool allowExec, bool allowCookies) {
  manifest::Permissions g;
  g.Network = m.Permissions.Network;
  g.NetworkFrom = m.Permissions.NetworkFrom;
  g.Browser = m.Permissions.Browser;
  if (allowExec) g.Exec = m.Permissions.Exec;
  if (allowCookies) g.Cookies = m.Permissions.Cookies;
  return g;
}

base::Result<std::string> LocalDir(std::string_view dir) {
  auto refuse = [&](std::string_view shown, std::string_view reason) {
    return base::Fail(model::Errorf(model::code::kAPIBadRequest, {},
                                    base::Errorf("plugins: the folder %q %s", shown, reason)));
  };
  // stat takes a C string and would stop at a NUL, checking another path than the one returned.
  if (dir.empty() || dir.find('\0') != std::string_view::npos) return refuse(dir, "is not a path");
  if (!dir.starts_with('/')) return refuse(dir, "is not an absolute path");
  // Tested on the raw text, because lexically_normal may fold the two slashes into one.
  if (dir.starts_with("//")) return refuse(dir, "is not on this machine");
  std::string clean = std::filesystem::path(dir).lexically_normal().string();
  // "/a/./b//" normalises to "/a/b/" and ends as "/a/b"; the size test keeps "/" whole.
  if (clean.size() > 1 && clean.ends_with('/')) clean.pop_back();
  struct stat st {};
  if (::stat(clean.c_str(), &st) != 0) {
    base::Error err = base::PathError("stat", clean, errno);
    return base::Fail(model::Errorf(model::code::kExtBadPackage, {{"Detail", err.Text()}}, err));
  }
  if (!S_ISDIR(st.st_mode)) return refuse(clean, "is not a folder");
  return clean;
}

base::Result<model::Extension> Manager::LoadDev(const model::DevRequest& req) {
  auto dir = LocalDir(req.Dir);
  if (!dir) return base::Fail(dir.error());
  auto man = manifest::Load(base::DirTree(*dir), false);
  if (!man) {
    // An error that already carries a model code passes unchanged; others are wrapped as a bad
    // package.
    if (model::ErrorOf(man.error())) return base::Fail(man.error());
    return base::Fail(model::Errorf(model::code::kExtBadPackage, {{"Detail", man.error().Text()}}, man.error()));
  }
  const std::string id = man->ID;
  std::unique_lock lock(mu_);
  if (store_->Get(id)) {
    unlock(lock);
    return base::Fail(model::Errorf(
        model::code::kExtBadPackage,
        {{"Detail", base::Sprintf("the plugin %s is installed; give the development plugin an ID of its own", id)}}));
  }
  auto dev = std::make_shared<devState>();
  dev->dir = *dir;
  dev->at = clock().Now();
  dev->granted = devGrants(*man, req.AllowExec, req.AllowCookies);
  std::shared_ptr<entry> cur;
  // Only the switch and the store are inherited. The grants come from this request, so loading
  // again without AllowExec takes Exec away.
  if (auto it = entries_.find(id); it != entries_.end() && it->second->dev) {
    cur = it->second;
    dev->enabled = cur->dev->enabled;
    dev->kv = cur->dev->kv;
  } else {
    // Counted only for a new ID, so a plugin already loaded can be loaded again at the limit.
    int n = 0;
    for (const auto& [_, e] : entries_) n += e->dev ? 1 : 0;
    if (n >= kMaxDevPlugins) {
      unlock(lock);
      return base::Fail(model::Errorf(model::code::kAPIBadRequest, {},
                                      base::New("plugins: too many development plugins")));
    }
    dev->kv = std::make_shared<kv::KV>();
  }
  loadInputs in;
  in.version = man->Version;
  in.man = std::move(*man);
  in.dir = dev->dir;
  in.enabled = dev->enabled;
  in.granted = dev->granted;
  in.badge = "dev";
  in.dev = dev;
  // cur is null on a first load.
  applyLocked(id, std::move(cur), std::move(in));
  pruneLocked();
  auto view = devViewLocked(language(), id, *entries_.at(id));
  unlock(lock);
  return view;
}

void Manager::reloadDevLocked(const std::string& id) {
  auto it = entries_.find(id);
  if (it == entries_.end() || !it->second->dev) return;
  std::shared_ptr<entry> cur = it->second;
  std::shared_ptr<devState> dev = cur->dev;
  loadInputs in;
  if (auto man = manifest::Load(base::DirTree(dev->dir), false)) {
    in.version = man->Version;
    in.man = std::move(*man);
  } else {
    // A manifest that fails to load is still applied, as manErr with no man or version.
    in.manErr = man.error();
  }
  in.dir = dev->dir;
  in.enabled = dev->enabled;
  in.granted = dev->granted;
  in.badge = "dev";
  in.dev = dev;
  applyLocked(id, std::move(cur), std::move(in));
}

void Manager::unloadDevLocked(const std::string& id) {
  auto it = entries_.find(id);
  if (it == entries_.end() || !it->second->dev) return;
  // This copy keeps the entry alive after the erase, as the steps below still need its manifest
  // and store.
  std::shared_ptr<entry> e = it->second;
  entries_.erase(it);
  reg_->Unregister(id);
  setEnginesLocked(e.get(), nullptr);
  e->close();
  traces_->drop(id);
  if (e->man && opts_.Secrets) {
    for (const manifest::Setting& s : e->man->Settings) {
      // Secrets are keyed like "ext/acme.r/token". Failures here are ignored so that the rest is
      // still removed.
      if (s.Type == "password") (void)opts_.Secrets->Delete("ext/" + id + "/" + s.Key);
    }
  }
  if (opts_.Values) (void)opts_.Values->Set(id, {});
  if (e->dev->kv) (void)e->dev->kv->Remove();
  pruneLocked();
}

}  // namespace wendloft::plugins
