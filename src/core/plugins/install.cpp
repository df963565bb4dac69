// Installs, updates, switching, rollback and removal of plugins.
#include <algorithm>
#include <filesystem>

#include "base/format.h"

#include "base/tree.h"
#include "core/plugins/manager.h"
#include "core/plugins/manager_internal.h"
#include "core/plugins/traces.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::plugins {

namespace {

// Carries out the requests that change which plugins are present: preview, install, enable, roll
// back and uninstall. A change goes to the store first, then syncLocked rebuilds the live entry
// from what the store now holds, so the two agree. Plugins loaded for development are handled from
// entries_ alone, which is why install, enable and uninstall look for them before touching the
// store. mu_ is held across a change and released through unlock(lock), which also stops the
// engines that the change retired.
manifest::Permissions fromModel(const model::ExtensionPermissions& p) {
  return manifest::Permissions{
      .Network = p.Network, .Cookies = p.Cookies, .Browser = p.Browser, .Exec = p.Exec, .NetworkFrom = p.NetworkFrom};
}

// Appends to what out already holds and skips keys it has, so two releases that both declare
// "token" yield it once.
void addPasswords(const manifest::Manifest& m, std::vector<std::string>& out) {
  for (const manifest::Setting& s : m.Settings) {
    if (s.Type == "password" && std::find(out.begin(), out.end(), s.Key) == out.end()) out.push_back(s.Key);
  }
}

}  // namespace

// Both the public Preview and install start here, so the reserved builtin ID is refused on either
// path before the store is written.
base::Result<installed::Preview> Manager::preview(std::string_view bytes) const {
  auto p = pkg::OpenBytes(bytes);
  if (!p) return base::Fail(p.error());
  auto pv = store_->Preview(*p, {});
  if (!pv) return base::Fail(pv.error());
  if (pv->Manifest.ID == handler::kBuiltinOwner) {
    return base::Fail(model::Errorf(model::code::kExtBadPackage, {{"Detail", "the id builtin is the app's own"}}));
  }
  return pv;
}

base::Result<model::ExtensionPreview> Manager::Preview(std::string_view bytes) const {
  auto pv = preview(bytes);
  if (!pv) return base::Fail(pv.error());
  const manifest::Manifest& m = pv->Manifest;
  const std::string lang = language();
  model::ExtensionPreview out;
  out.ID = m.ID;
  out.Version = m.Version;
  out.Kind = m.Kind;
  out.Name = m.Text(lang, "name");
  out.Description = m.Text(lang, "description");
  out.Icon = m.IconBytes.value_or("");
  out.Source = pv->Source;
  out.Badge = pv->Badge;
  out.Fingerprint = pv->Fingerprint;
  out.Author = m.Author.Name;
  if (pv->Installed) {
    out.Update = true;
    out.InstalledVersion = pv->Installed->Current.Version;
  }
  for (const manifest::Handler& h : m.Handlers) {
    const std::string gid = m.GlobalID(h);
    out.Handlers.push_back({.ID = gid,
                            .Name = m.Text(lang, "handlers." + h.ID + ".name"),
                            .Tags = h.Capabilities,
                            .Enabled = reg_->Enabled(gid)});
  }
  out.Declared = toModel(m.Permissions);
  // Declared is all the manifest wants, Ask only what is not granted yet: with example.com granted
  // and cdn.example.com added by an update, Ask lists just cdn.example.com.
  out.Ask = toModel(pv->Ask);
  out.Programs = programInfo(m);
  return out;
}

base::Result<std::string> Manager::Install(std::string_view bytes, const model::ExtensionPermissions& granted) {
  return install(bytes, {}, fromModel(granted));
}

// The check, when given, sees the preview before mu_ is taken and before the store is written. Its
// error is returned as it is, with nothing changed.
base::Result<std::string> Manager::install(std::string_view bytes, const previewCheck& check,
                                           const manifest::Permissions& granted) {
  auto pv = preview(bytes);
  if (!pv) return base::Fail(pv.error());
  if (check) {
    if (base::Error err = check(*pv)) return base::Fail(err);
  }
  // preview() hands back only its findings, so the package is opened again for the store.
  auto p = pkg::OpenBytes(bytes);
  if (!p) return base::Fail(p.error());
  const std::string id = pv->Manifest.ID;
  std::unique_lock lock(mu_);
  // A development plugin never shares its ID with an installed one.
  if (auto it = entries_.find(id); it != entries_.end() && it->second->dev) {
    unlock(lock);
    return base::Fail(model::Errorf(
        model::code::kExtBadPackage,
        {{"Detail", base::Sprintf("the plugin %s is loaded for development; remove it first", id)}}));
  }
  manifest::Permissions copy = granted;
  auto r = store_->Install(*p, copy, {});
  if (!r) {
    unlock(lock);
    return base::Fail(r.error());
  }
  syncLocked(id);
  pruneLocked();
  unlock(lock);
  return id;
}

// For a development plugin the switch sits in its dev record and a reload applies it; the store is
// not asked.
base::Error Manager::SetEnabled(std::string_view id, bool on) {
  const std::string pid(id);
  std::unique_lock lock(mu_);
  if (auto it = entries_.find(pid); it != entries_.end() && it->second->dev) {
    it->second->dev->enabled = on;
    reloadDevLocked(pid);
    unlock(lock);
    return {};
  }
  if (base::Error err = store_->SetEnabled(pid, on)) {
    unlock(lock);
    return err;
  }
  syncLocked(pid);
  unlock(lock);
  return {};
}

base::Error Manager::Rollback(std::string_view id) {
  const std::string pid(id);
  std::unique_lock lock(mu_);
  if (auto r = store_->Rollback(pid); !r) {
    unlock(lock);
    return r.error();
  }
  syncLocked(pid);
  pruneLocked();
  unlock(lock);
  return {};
}

std::vector<std::string> Manager::passwordKeys(const installed::Plugin& p) const {
  std::vector<std::string> out;
  if (auto it = entries_.find(p.ID); it != entries_.end() && it->second->man) addPasswords(*it->second->man, out);
  if (p.Previous) {
    if (auto dir = store_->Dir(p.ID)) {
      // Releases lie side by side in folders named by version: if the current one is in
      // acme.tool/1.1.0 and the previous version is 1.0.0, this gives acme.tool/1.0.0.
      const std::string prev = (std::filesystem::path(*dir).parent_path() / p.Previous->Version).string();
      if (auto m = manifest::Load(base::DirTree(prev), p.Previous->Source == pkg::kSourceOfficial)) addPasswords(*m, out);
    }
  }
  return out;
}

base::Error Manager::Uninstall(std::string_view id) {
  const std::string pid(id);
  std::unique_lock lock(mu_);
  if (auto it = entries_.find(pid); it != entries_.end() && it->second->dev) {
    unloadDevLocked(pid);
    unlock(lock);
    return {};
  }
  // Holds for a bundled ID even after an update replaced the shipped release. A bundled ID the
  // store does not have falls through to the store's own error below.
  if (bundled_.contains(pid) && store_->Get(pid)) {
    unlock(lock);
    return model::Errorf(model::code::kExtBundled, {{"ID", pid}}, base::New("the plugin comes with the app"));
  }
  auto p = store_->Get(pid);
  if (!p) {
    unlock(lock);
    return p.error();
  }
  // Collected before the store forgets the plugin, because the keys come from its manifests, the
  // previous release's included.
  const std::vector<std::string> keys = passwordKeys(*p);
  if (base::Error err = store_->Uninstall(pid)) {
    unlock(lock);
    return err;
  }
  syncLocked(pid);
  pruneLocked();
  traces_->drop(pid);

  // The plugin is already gone from the store here, so later failures are gathered and logged
  // instead of returned, and one failing step does not keep the next from running.
  std::vector<base::Error> errs;
  if (base::Error err = storage(pid)->Remove()) errs.push_back(err);
  // Drops the cached object, so a later install under the same ID gets a new one from storage().
  stores_.erase(pid);
  if (opts_.Secrets) {
    for (const std::string& k : keys) {
      if (base::Error err = opts_.Secrets->Delete("ext/" + pid + "/" + k)) errs.push_back(err);
    }
  }
  if (cookies_.Grants) {
    if (base::Error err = cookies_.Grants->Forget(pid)) errs.push_back(err);
  }
  if (!errs.empty()) {
    std::string text;
    for (const base::Error& e : errs) text += (text.empty() ? "" : "; ") + e.Text();
    logx::Default().Error("deleting the passwords of a plugin that was uninstalled",
                          {logx::Attr("plugin", logx::Value(pid)), logx::Err(base::WrapMany(text, errs))});
  }
  unlock(lock);
  return {};
}

}  // namespace wendloft::plugins
