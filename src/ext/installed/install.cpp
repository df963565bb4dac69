// Install and update planning: what a package may replace, and the install step.
#include <stdlib.h>

#include "base/ascii.h"
#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "ext/installed/installed.h"
#include "ext/manifest/version.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::installed {

namespace {

// The detail serves twice: as the parameter of the coded message and as the text of the wrapped
// error.
base::Error badPackage(const std::string& detail) {
  return model::Errorf(model::code::kExtBadPackage, {{"Detail", detail}}, base::New(detail));
}

// Decides whether a package may take the place of an installed plugin. Official over official and
// reviewed over reviewed pass whatever the fingerprint; other sources need the same source and the
// same fingerprint. Force lifts this, except that an official plugin can only be replaced by an
// official package.
base::Error checkAuthor(const pkg::Verified& v, bool force, const Plugin& installed) {
  const Release& cur = installed.Current;
  if (cur.Source == v.Source && (v.Source == pkg::kSourceOfficial || v.Source == pkg::kSourceReviewed)) return {};
  if (cur.Source == v.Source && cur.Author == v.Fingerprint) return {};
  if (force && cur.Source != pkg::kSourceOfficial) return {};
  return model::Errorf(model::code::kExtAuthorChanged, {{"ID", installed.ID}},
                       base::Errorf("installed: %s %q, package: %s %q", cur.Source, cur.Author, v.Source,
                                    v.Fingerprint));
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

bool allowsHost(const std::vector<std::string>& patterns, std::string_view host) {
  std::string h = base::ToLowerASCII(host);
  for (const std::string& raw : patterns) {
    std::string p = base::ToLowerASCII(raw);
    if (p == "*" || p == h) return true;
    // Dropping only the star keeps the dot: "*.example.com" covers "a.example.com", but neither
    // "example.com" nor "badexample.com".
    if (p.starts_with("*.") && h.ends_with(std::string_view(p).substr(1))) return true;
  }
  return false;
}

// Returns the part of asked that allowing does not cover; a zero result means fully covered. The
// order of the arguments matters: plan uses it to find what the user still has to grant, install
// to refuse grants beyond the manifest.
manifest::Permissions Diff(const manifest::Permissions& asked, const manifest::Permissions& allowing) {
  manifest::Permissions out;
  for (const std::string& h : asked.Network)
    if (!allowsHost(allowing.Network, h)) out.Network.push_back(h);
  for (const std::string& d : asked.Cookies) {
    bool covered = false;
    // Cookie domains must match whole, apart from ASCII case; wildcards count only for network
    // hosts.
    for (const std::string& a : allowing.Cookies) covered = covered || base::EqualFoldASCII(a, d);
    if (!covered) out.Cookies.push_back(d);
  }
  out.Browser = asked.Browser && !allowing.Browser;
  for (const std::string& e : asked.Exec)
    if (!contains(allowing.Exec, e)) out.Exec.push_back(e);
  for (const std::string& k : asked.NetworkFrom)
    if (!contains(allowing.NetworkFrom, k)) out.NetworkFrom.push_back(k);
  return out;
}

// Works out what installing the package would mean, without changing the store. It reads plugins_,
// so the caller must hold mu_. Trust and compatibility are settled first, then the rules for
// replacing an installed plugin.
base::Result<installed::Preview> Store::plan(const pkg::Package& p, InstallOptions opts) {
  auto v = pkg::Check(p, opts_.Trust);
  if (!v) return base::Fail(v.error());
  if (v->Source == pkg::kSourceUnsigned && !opts.AllowUnsigned)
    return base::Fail(model::Errorf(model::code::kExtBadSignature, {}, base::New("the package is not signed")));
  const manifest::Manifest& m = v->Manifest;
  if (!m.Compatible(opts_.AppVersion))
    return base::Fail(model::Errorf(model::code::kExtIncompatible, {{"Need", m.MinAppVersion}},
                                    base::Errorf("%s needs app %s, this is %q", m.ID, m.MinAppVersion,
                                                 opts_.AppVersion)));
  installed::Preview out;
  out.Source = v->Source;
  out.Badge = pkg::Badge(v->Source);
  out.Fingerprint = v->Fingerprint;
  // The manifest is moved out here, and m refers to the one left behind, so everything below must
  // use out.Manifest.
  out.Manifest = std::move(v->Manifest);
  auto it = plugins_.find(out.Manifest.ID);
  if (it == plugins_.end()) {
    // Nothing was granted before, so all declared permissions have to be asked for.
    out.Ask = out.Manifest.Permissions;
    return out;
  }
  const Plugin& installed = it->second;
  pkg::Verified mine{.Source = out.Source, .Fingerprint = out.Fingerprint};
  if (base::Error err = checkAuthor(mine, opts.Force, installed)) return base::Fail(err);
  auto [cmp, ok] = manifest::CompareVersions(out.Manifest.Version, installed.Current.Version);
  if (!ok) return base::Fail(badPackage("the version is not a semantic version"));
  // Applies even with Force, which opens the way to older versions only.
  if (cmp == 0)
    return base::Fail(badPackage("version " + out.Manifest.Version + " is already installed; raise the version to update"));
  if (cmp < 0 && !opts.Force)
    return base::Fail(badPackage("version " + out.Manifest.Version + " is older than the installed " +
                                 installed.Current.Version + "; use rollback to go back"));
  out.Installed = installed;
  // Asks only for what goes beyond the current grants: with "a.com" granted and "a.com" and
  // "b.com" declared, only "b.com" is left.
  out.Ask = Diff(out.Manifest.Permissions, installed.Current.Granted);
  return out;
}

// Carries out a plan: unpack into a temporary folder, move it into place, then commit the record.
// The callers hold mu_ from planning to the end, so the plan still fits the store.
base::Result<Plugin> Store::install(const pkg::Package& p, const installed::Preview& plan, bool shipped,
                                    const manifest::Permissions& granted) {
  const manifest::Manifest& m = plan.Manifest;
  // Checked before anything touches the disk, so a refused grant leaves nothing to clean up.
  if (!Diff(granted, m.Permissions).IsZero())
    return base::Fail(model::Errorf(model::code::kAPIBadRequest, {},
                                    base::New("the permissions granted are more than the plugin declares")));
  auto fail = [&](const base::Error& e) { return base::Fail(base::Errorf("install %s: %w", m.ID, e)); };
  // mkdtemp writes the final name over the X's, so it needs a buffer it may change. The folder
  // lies under root_, like its destination, because a rename cannot cross file systems.
  std::string tmpl = base::Join(root_, std::string(kTempPrefix) + "XXXXXX");
  if (::mkdtemp(tmpl.data()) == nullptr) return fail(base::PathError("mkdtemp", tmpl, errno));
  const std::string tmp = tmpl;
  auto pluginDir = base::SafeJoin(root_, m.ID);
  base::Result<std::string> versionDir = pluginDir ? base::SafeJoin(*pluginDir, m.Version) : pluginDir;
  base::Error err = versionDir ? unpack(p, tmp) : versionDir.error();
  // Each step runs only if those before it succeeded. That also guards the dereferences:
  // versionDir holds a value only when pluginDir does.
  if (!err) err = base::MakeDirs(*pluginDir, 0755);
  // A leftover folder of the same version has to go first, since a folder cannot be renamed onto
  // one that is not empty.
  if (!err) err = base::RemoveAll(*versionDir);
  if (!err) err = base::Rename(tmp, *versionDir);
  if (err) {
    (void)base::RemoveAll(tmp);
    return fail(err);
  }
  Plugin rec;
  rec.ID = m.ID;
  // An update keeps the user's switch; a first install starts switched on.
  rec.Enabled = plan.Installed ? plan.Installed->Enabled : true;
  // The grants are stored as passed and not merged with those of the replaced release, so a caller
  // must pass the full set.
  rec.Current = Release{.Version = m.Version,
                        .Source = plan.Source,
                        .Badge = plan.Badge,
                        .Author = plan.Fingerprint,
                        .Granted = granted,
                        .InstalledAt = now(),
                        .Bundled = shipped};
  if (plan.Installed) rec.Previous = plan.Installed->Current;
  if (base::Error cerr = commit({rec}, {})) {
    (void)base::RemoveAll(*versionDir);
    return base::Fail(cerr);
  }
  tidyVersions(rec);
  return rec;
}

base::Result<installed::Preview> Store::Preview(const pkg::Package& p, InstallOptions opts) {
  std::lock_guard lock(mu_);
  return plan(p, opts);
}

// Planning and installing share one lock, so the store cannot change between the two. An already
// installed plugin is accepted too, within the rules of plan.
base::Result<Plugin> Store::Install(const pkg::Package& p, const manifest::Permissions& granted, InstallOptions opts) {
  std::lock_guard lock(mu_);
  auto pl = plan(p, opts);
  if (!pl) return base::Fail(pl.error());
  return install(p, *pl, false, granted);
}

base::Result<Plugin> Store::Update(const pkg::Package& p, const manifest::Permissions& granted, InstallOptions opts,
                                   manifest::Permissions* ask) {
  std::lock_guard lock(mu_);
  auto pl = plan(p, opts);
  if (!pl) return base::Fail(pl.error());
  // Set before the remaining checks, so the caller learns what to ask for even when the update is
  // then refused. If planning itself fails, ask stays untouched.
  if (ask) *ask = pl->Ask;
  if (!pl->Installed) return base::Fail(model::Errorf(model::code::kExtNotFound, {{"ID", pl->Manifest.ID}}));
  return install(p, *pl, false, granted);
}

}  // namespace wendloft::installed
