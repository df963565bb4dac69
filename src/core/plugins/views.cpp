// What front ends see of plugins.
#include <algorithm>

#include "base/url.h"
#include "core/plugins/cookies.h"
#include "core/plugins/manager.h"
#include "core/plugins/manager_internal.h"
#include "core/plugins/method.h"
#include "core/plugins/programs.h"
#include "core/plugins/settings.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::plugins {

namespace {

std::optional<model::Error> coded(const base::Error& err) {
  if (!err) return std::nullopt;
  if (auto e = model::ErrorOf(err)) return e;
  return model::ErrorOf(model::Errorf(model::code::kInternal, {}, err));
}

// The download of a declared program for this platform, else the first platform's by name.
const manifest::Download* downloadOf(const manifest::Binary& b) {
  if (auto it = b.Platforms.find(std::string(kPlatform)); it != b.Platforms.end()) return &it->second;
  if (!b.Platforms.empty()) return &b.Platforms.begin()->second;
  return nullptr;
}

}  // namespace

void setStatus(model::Extension& view, const statusInputs& in) {
  view.Prepare.reset();
  if (in.loadErr) {
    view.Status = model::kExtFailedStatus;
    view.Error = coded(in.loadErr);
  } else if (!in.enabled) {
    view.Status = model::kExtDisabled;
  } else if (in.prep && !in.prep->running && in.prep->err) {
    view.Status = model::kExtFailedStatus;
    view.Error = coded(in.prep->err);
  } else if (in.prep && in.prep->running) {
    view.Status = model::kExtPreparing;
    view.Prepare = in.prep->step;
  } else if (in.loaded) {
    view.Status = model::kExtActive;
  } else {
    view.Status = model::kExtNoRuntime;
  }
}

std::vector<model::ExtensionProgram> programInfo(const manifest::Manifest& m) {
  std::vector<model::ExtensionProgram> out;
  for (const std::string& name : m.Permissions.Exec) {
    model::ExtensionProgram p;
    p.Name = name;
    if (const manifest::Require* r = m.Requirement(name)) p.Optional = r->Optional;
    if (auto it = m.Binaries.find(name); it != m.Binaries.end()) {
      if (const manifest::Download* d = downloadOf(it->second)) {
        p.SHA256 = d->SHA256;
        if (auto u = base::ParseURL(d->URL)) p.Source = u->Hostname();
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<model::ExtensionProgram> Manager::programState(const std::string&, const entry& e,
                                                           std::vector<model::ExtensionProgram> progs) const {
  if (progs.empty() || !e.man) return progs;
  for (model::ExtensionProgram& p : progs) {
    auto it = e.man->Binaries.find(p.Name);
    if (it == e.man->Binaries.end()) continue;
    auto d = it->second.Platforms.find(std::string(kPlatform));
    if (d == it->second.Platforms.end()) continue;  // never ready on this platform
    if (!e.man->Requirement(p.Name)) {
      const toolchain::Program rec{.SHA256 = d->second.SHA256, .Official = e.official};
      if (systemServed(rec)) {
        // The system's copy: nothing pinned, nothing followed.
        const std::string path = systemPath(p.Name).value_or("");
        p.Source = "system";
        p.SHA256.clear();
        p.Version = knownVersion(path).value_or("");
        p.Ready = !path.empty();
        continue;
      }
    }
    // Without a program store the record itself is in force and no file is known.
    p.Version = it->second.Version;
    p.SHA256 = d->second.SHA256;
    p.Follows = it->second.Update.has_value();
  }
  return progs;
}

model::Extension Manager::describeLocked(const std::string& lang, const installed::Plugin& p) const {
  model::Extension v;
  v.ID = p.ID;
  v.Name = p.ID;
  v.Version = p.Current.Version;
  v.Source = p.Current.Source;
  v.Badge = p.Current.Badge;
  v.Fingerprint = p.Current.Author;
  v.Enabled = p.Enabled;
  v.Bundled = bundled_.contains(p.ID);
  v.Granted = toModel(p.Current.Granted);
  v.InstalledAt = p.Current.InstalledAt;
  if (cookies_.Grants) v.RevokedCookies = revokedCookies(*cookies_.Grants, p.ID, p.Current.Granted.Cookies);
  if (p.Previous) v.PreviousVersion = p.Previous->Version;
  v.UpdateAvailable = updateFor(p.ID, p);
  auto it = entries_.find(p.ID);
  fillLocked(it == entries_.end() ? nullptr : it->second.get(), lang, v);
  return v;
}

void Manager::fillLocked(const entry* e, const std::string& lang, model::Extension& v) const {
  if (!e) return;
  v.Error = coded(e->err);
  if (e->man) {
    const manifest::Manifest& m = *e->man;
    v.Name = m.Text(lang, "name");
    v.Description = m.Text(lang, "description");
    v.Icon = m.IconBytes.value_or("");
    v.Kind = m.Kind;
    v.Author = m.Author.Name;
    v.Declared = toModel(m.Permissions);
    v.Programs = programState(m.ID, *e, programInfo(m));
    manifest::Permissions granted{.Network = v.Granted.Network,
                                  .Cookies = v.Granted.Cookies,
                                  .Browser = v.Granted.Browser,
                                  .Exec = v.Granted.Exec,
                                  .NetworkFrom = v.Granted.NetworkFrom};
    v.Settings = settingsOf(m, lang, granted, opts_.Values.get(), opts_.Secrets.get());
    for (const manifest::Handler& h : m.Handlers) {
      const std::string gid = m.GlobalID(h);
      v.Handlers.push_back({.ID = gid,
                            .Name = m.Text(lang, "handlers." + h.ID + ".name"),
                            .Tags = h.Capabilities,
                            .Enabled = reg_->Enabled(gid)});
    }
  }
  std::optional<prepState> prep;
  if (v.Enabled && e->prep) prep = e->prep->state();
  setStatus(v, {.loadErr = e->err, .enabled = v.Enabled, .prep = prep, .loaded = e->rules || e->script});
}

model::Extension Manager::devViewLocked(const std::string& lang, const std::string& id, const entry& e) const {
  model::Extension v;
  v.ID = id;
  v.Name = id;
  v.Dev = true;
  v.DevDir = e.dev ? e.dev->dir : "";
  v.Source = "dev";
  v.Badge = "dev";
  v.Enabled = !e.dev || e.dev->enabled;
  if (e.dev) v.InstalledAt = e.dev->at;
  if (e.man) v.Version = e.man->Version;
  v.Granted = toModel(e.dev ? e.dev->granted : e.granted);
  fillLocked(&e, lang, v);
  return v;
}

std::vector<model::Extension> Manager::Extensions() const {
  std::lock_guard lock(mu_);
  const std::string lang = language();
  std::vector<model::Extension> out;
  for (const installed::Plugin& p : store_->List()) out.push_back(describeLocked(lang, p));
  for (const auto& [id, e] : entries_) {
    if (e->dev) out.push_back(devViewLocked(lang, id, *e));
  }
  std::sort(out.begin(), out.end(), [](const model::Extension& a, const model::Extension& b) { return a.ID < b.ID; });
  return out;
}

base::Result<model::Extension> Manager::Extension(std::string_view id) const {
  std::lock_guard lock(mu_);
  const std::string lang = language();
  if (auto it = entries_.find(id); it != entries_.end() && it->second->dev) {
    return devViewLocked(lang, it->first, *it->second);
  }
  auto p = store_->Get(id);
  if (!p) return base::Fail(p.error());
  return describeLocked(lang, *p);
}

}  // namespace wendloft::plugins
