// The official index: reading it with its entity tag, the cache file, the catalogue view,
// and installs from the index or a link.
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/format.h"
#include "base/time.h"
#include "base/url.h"
#include "base/utf8.h"
#include "core/plugins/catalog_client.h"
#include "core/plugins/manager.h"
#include "core/plugins/manager_internal.h"
#include "ext/catalog/catalog.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::plugins {

using namespace std::chrono_literals;

// The state of the official index, one per manager.
struct catalogState {
  std::mutex fetch;  // held for the whole of one read
  std::mutex mu;     // guards the rest
  std::shared_ptr<const catalog::Index> idx{};
  std::string from{};
  std::string etag{};
  base::Time checked{};
  base::Time failed{};
  base::Error err{};
  struct {
    std::string key;
    std::string data;
    base::Time at{};
  } dl{};
};

namespace {

constexpr std::string_view kCategories[] = {"media", "software", "files", "remote", "other"};

base::Error unavailableIndex(std::string detail, base::Error cause = {}) {
  return model::Errorf(model::code::kExtCatalogUnavailable, {{"Detail", std::move(detail)}}, std::move(cause));
}

base::Error badPackage(std::string detail, base::Error cause = {}) {
  return model::Errorf(model::code::kExtBadPackage, {{"Detail", std::move(detail)}}, std::move(cause));
}

// The failure's text without the method and address the client puts in front.
std::string shortErr(const base::Error& err) {
  std::string t = err.Text();
  if (t.starts_with("Get \"")) {
    if (auto at = t.find("\": ", 5); at != std::string::npos) return t.substr(at + 3);
  }
  return t;
}

std::string statusLine(const CatalogReply& r) {
  return r.reason.empty() ? std::to_string(r.status) : std::to_string(r.status) + " " + r.reason;
}

std::string hexSum(std::string_view bytes) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), sum, &n, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; i++) {
    out += digits[sum[i] >> 4];
    out += digits[sum[i] & 15];
  }
  return out;
}

}  // namespace

std::optional<catalogCache> parseCatalogCache(std::string_view text, std::string_view address) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto url = j.find("url");
  auto index = j.find("index");
  if (url == j.end() || !url->is_string() || index == j.end() || url->get<std::string>() != address) return std::nullopt;
  catalogCache c;
  if (auto e = j.find("etag"); e != j.end()) {
    if (!e->is_string()) return std::nullopt;
    c.etag = e->get<std::string>();
  }
  if (auto t = j.find("checkedAt"); t != j.end()) {
    if (!t->is_string()) return std::nullopt;
    auto at = base::ParseRFC3339(t->get<std::string>());
    if (!at) return std::nullopt;
    c.checked = *at;
  }
  auto idx = catalog::Parse(index->dump());
  if (!idx) return std::nullopt;
  auto u = base::ParseURL(url->get<std::string>());
  if (!u) return std::nullopt;
  c.url = u->String();
  c.idx = std::move(*idx);
  return c;
}

std::string Manager::catalogURL() const { return opts_.CatalogURL.empty() ? std::string(kDefaultCatalogURL) : opts_.CatalogURL; }

void Manager::openCatalog() {
  cat_ = std::make_shared<catalogState>();
  catalog_ = opts_.CatalogClient ? opts_.CatalogClient : newCatalogClient({.Proxy = opts_.Proxy});
  loadCatalogCache();
}

void Manager::loadCatalogCache() {
  if (opts_.CatalogCache.empty()) return;
  auto text = base::ReadFile(opts_.CatalogCache, catalog::kMaxIndexBytes * 2 + 65536);
  if (!text) {
    if (!std::filesystem::exists(opts_.CatalogCache)) return;
    logx::Default().Warn("reading the kept list of official plugins", {logx::Err(text.error())});
    return;
  }
  auto c = parseCatalogCache(*text, catalogURL());
  if (!c) return;
  std::lock_guard lock(cat_->mu);
  cat_->idx = std::make_shared<const catalog::Index>(std::move(c->idx));
  cat_->from = c->url;
  cat_->etag = c->etag;
  cat_->checked = c->checked;
}

void Manager::saveCatalogCacheLocked(std::string_view bytes) {
  if (opts_.CatalogCache.empty()) return;
  nlohmann::json index = nlohmann::json::parse(bytes, nullptr, false);
  nlohmann::ordered_json j;
  j["url"] = catalogURL();
  if (!cat_->etag.empty()) j["etag"] = cat_->etag;
  j["checkedAt"] = base::FormatRFC3339(cat_->checked);
  j["index"] = index;
  base::Error err;
  const std::filesystem::path dir = std::filesystem::path(opts_.CatalogCache).parent_path();
  if (!dir.empty()) err = base::MakeDirs(dir.string(), 0755);
  if (!err) err = base::WriteFileAtomic(opts_.CatalogCache, j.dump(), 0600);
  if (err) logx::Default().Warn("keeping the list of official plugins", {logx::Err(err)});
}

base::Error Manager::readIndex(const base::Context& ctx) {
  const std::string address = catalogURL();
  auto u = base::ParseURL(address);
  if (!u || u->Host.empty()) return unavailableIndex("the address of the index is not one", u ? base::Error() : u.error());
  if (u->Scheme != "https") return unavailableIndex("the index is read over https only");
  CatalogRequest req{.url = u->String(), .cap = static_cast<std::int64_t>(catalog::kMaxIndexBytes), .timeout = 30s};
  if (!opts_.UserAgent.empty()) req.headers["User-Agent"] = opts_.UserAgent;
  req.headers["Accept"] = "application/json";
  {
    std::lock_guard lock(cat_->mu);
    if (cat_->idx && !cat_->etag.empty()) req.headers["If-None-Match"] = cat_->etag;
  }
  auto r = catalog_->Get(ctx, req);
  if (!r) return unavailableIndex(shortErr(r.error()), r.error());
  const base::Time t = clock().Now();
  if (r->status == 304) {
    std::lock_guard lock(cat_->mu);
    if (!cat_->idx) return unavailableIndex("the server said the index did not change, which there is no copy of");
    cat_->checked = t;
    cat_->err = {};
    cat_->failed = {};
    if (auto text = cat_->idx->Marshal()) saveCatalogCacheLocked(*text);
    return {};
  }
  if (r->status != 200) return unavailableIndex(statusLine(*r));
  auto idx = catalog::Parse(r->body);
  if (!idx) return unavailableIndex(idx.error().Text(), idx.error());
  std::lock_guard lock(cat_->mu);
  cat_->idx = std::make_shared<const catalog::Index>(std::move(*idx));
  cat_->from = r->url;
  cat_->etag = r->etag;
  cat_->checked = t;
  cat_->err = {};
  cat_->failed = {};
  saveCatalogCacheLocked(r->body);
  return {};
}

std::pair<model::Catalog, base::Error> Manager::Catalog(const base::Context& ctx, bool force) {
  bool due = false;
  std::shared_ptr<const catalog::Index> old;
  {
    std::lock_guard fetch(cat_->fetch);
    {
      std::lock_guard lock(cat_->mu);
      const base::Time t = clock().Now();
      due = force || !cat_->idx || t - cat_->checked >= kCatalogFresh;
      if (due && !force && cat_->err && t - cat_->failed < kCatalogRetry) due = false;
      old = cat_->idx;
    }
    if (due) {
      if (base::Error err = readIndex(ctx)) {
        {
          std::lock_guard lock(cat_->mu);
          cat_->err = err;
          cat_->failed = clock().Now();
        }
        logx::Default().Warn("reading the list of official plugins", {logx::Err(err)});
      }
    }
  }
  model::Catalog view = catalogView();
  bool changedIdx = false;
  {
    std::lock_guard lock(cat_->mu);
    changedIdx = cat_->idx != old;
  }
  if (due && changedIdx) changed();
  base::Error err;
  if (base::IsZero(view.CheckedAt) && view.Error) err = view.Error->AsError();
  return {std::move(view), err};
}

std::pair<model::Catalog, base::Error> Manager::CheckUpdates(const base::Context& ctx) { return Catalog(ctx, true); }

model::Catalog Manager::catalogView() const {
  std::shared_ptr<const catalog::Index> idx;
  model::Catalog out;
  {
    std::lock_guard lock(cat_->mu);
    idx = cat_->idx;
    out.CheckedAt = cat_->checked;
    if (cat_->err) out.Error = model::ErrorOf(cat_->err);
  }
  out.Entries = std::vector<model::CatalogEntry>{};
  if (!idx) return out;
  const std::string lang = language();
  std::map<std::string, installed::Plugin> have;
  for (installed::Plugin& p : store_->List()) have.emplace(p.ID, std::move(p));
  for (const catalog::Entry& e : idx->Plugins) {
    if (bundled_.contains(e.ID)) continue;
    model::CatalogEntry c;
    c.ID = e.ID;
    c.Name = catalog::Text(e.Name, lang);
    c.Description = catalog::Text(e.Description, lang);
    c.Version = e.Version;
    c.Icon = e.Icon;
    c.Kind = e.Kind;
    c.Author = e.Author;
    c.MinAppVersion = e.MinAppVersion;
    c.Size = e.Size;
    for (const catalog::Handler& h : e.Handlers) {
      std::string name = catalog::Text(h.Name, lang);
      if (!name.empty()) c.Handlers.push_back(std::move(name));
    }
    c.Declared = toModel(e.Permissions);
    c.Category = std::find(std::begin(kCategories), std::end(kCategories), e.Category) != std::end(kCategories)
                     ? e.Category
                     : "other";
    c.Incompatible = !e.Compatible(opts_.AppVersion);
    if (auto it = have.find(e.ID); it != have.end()) {
      c.Installed = true;
      c.InstalledVersion = it->second.Current.Version;
      c.Update = e.Newer(it->second.Current.Version) && !c.Incompatible &&
                 it->second.Current.Source == pkg::kSourceOfficial;
    }
    out.Entries->push_back(std::move(c));
  }
  std::sort(out.Entries->begin(), out.Entries->end(),
            [](const model::CatalogEntry& a, const model::CatalogEntry& b) { return a.ID < b.ID; });
  return out;
}

std::string Manager::updateFor(const std::string& id, const installed::Plugin& p) const {
  if (bundled_.contains(id) || p.Current.Source != pkg::kSourceOfficial || !cat_) return {};
  std::shared_ptr<const catalog::Index> idx;
  {
    std::lock_guard lock(cat_->mu);
    idx = cat_->idx;
  }
  if (!idx) return {};
  for (const catalog::Entry& e : idx->Plugins) {
    if (e.ID != id) continue;
    if (!e.Newer(p.Current.Version) || !e.Compatible(opts_.AppVersion)) return {};
    return e.Version;
  }
  return {};
}

void Manager::RunCatalogLoop(const base::Context& ctx, std::chrono::nanoseconds delay) {
  if (delay <= 0ns) delay = kCatalogFirstRead;
  if (clock().Sleep(ctx, delay)) return;
  (void)Catalog(ctx, false);
  while (!clock().Sleep(ctx, kCatalogEvery)) (void)Catalog(ctx, true);
}

// ---- installs from the index or a link ----

std::optional<std::string> Manager::kept(const std::string& key) {
  std::lock_guard lock(cat_->mu);
  if (cat_->dl.key != key || clock().Now() - cat_->dl.at >= kKeptFor) return std::nullopt;
  std::string data = std::move(cat_->dl.data);
  cat_->dl.key.clear();
  cat_->dl.data.clear();
  return data;
}

void Manager::keep(const std::string& key, std::string data) {
  std::lock_guard lock(cat_->mu);
  cat_->dl.key = key;
  cat_->dl.data = std::move(data);
  cat_->dl.at = clock().Now();
}

base::Result<std::string> Manager::download(const base::Context& ctx, const base::URL& u, std::int64_t limit) {
  if (u.Scheme != "https") return base::Fail(badPackage("packages are downloaded over https only: " + u.Redacted()));
  CatalogRequest req{.url = u.String(), .cap = limit, .timeout = std::chrono::minutes(5)};
  if (!opts_.UserAgent.empty()) req.headers["User-Agent"] = opts_.UserAgent;
  auto r = catalog_->Get(ctx, req);
  if (!r) return base::Fail(badPackage("could not get the package: " + shortErr(r.error()), r.error()));
  if (r->status != 200) return base::Fail(badPackage("could not get the package: " + statusLine(*r)));
  if (static_cast<std::int64_t>(r->body.size()) > limit) return base::Fail(badPackage("the package is too large"));
  return std::move(r->body);
}

base::Result<std::pair<catalog::Entry, std::string>> Manager::indexEntry(const base::Context& ctx, const std::string& id) {
  bool held = false;
  {
    std::lock_guard lock(cat_->mu);
    held = cat_->idx != nullptr;
  }
  if (!held) {
    auto [view, err] = Catalog(ctx, false);
    if (err) return base::Fail(err);
  }
  std::lock_guard lock(cat_->mu);
  if (cat_->idx && !bundled_.contains(id)) {
    for (const catalog::Entry& e : cat_->idx->Plugins) {
      if (e.ID == id) return std::pair{e, cat_->from};
    }
  }
  return base::Fail(model::Errorf(model::code::kExtCatalogUnknown, {{"ID", id}}));
}

base::Result<std::pair<std::string, catalog::Entry>> Manager::fromCatalog(const base::Context& ctx, const std::string& id,
                                                                          bool useKept) {
  auto ent = indexEntry(ctx, id);
  if (!ent) return base::Fail(ent.error());
  const catalog::Entry& e = ent->first;
  if (!e.Compatible(opts_.AppVersion)) {
    return base::Fail(model::Errorf(model::code::kExtIncompatible, {{"Need", e.MinAppVersion}}));
  }
  if (auto p = store_->Get(id)) {
    if (!e.Newer(p->Current.Version) && e.Version != p->Current.Version) {
      return base::Fail(badPackage(
          base::Sprintf("the repository has %s, which is older than the installed %s", e.Version, p->Current.Version)));
    }
  }
  const std::string key = "catalog:" + id + ":" + e.SHA256;
  if (useKept) {
    if (auto data = kept(key)) return std::pair{std::move(*data), e};
  }
  auto base = base::ParseURL(ent->second);
  if (!base) return base::Fail(badPackage(base.error().Text(), base.error()));
  auto where = catalog::Resolve(*base, e.URL);
  if (!where) return base::Fail(badPackage(where.error().Text(), where.error()));
  auto u = base::ParseURL(*where);
  if (!u) return base::Fail(badPackage(u.error().Text(), u.error()));
  const std::int64_t limit = std::min<std::int64_t>(e.Size, catalog::kMaxPackageBytes);
  auto data = download(ctx, *u, limit);
  if (!data) return base::Fail(data.error());
  if (static_cast<std::int64_t>(data->size()) != e.Size || hexSum(*data) != e.SHA256) {
    return base::Fail(badPackage("the package is not the file the index lists (its checksum differs)"));
  }
  return std::pair{std::move(*data), e};
}

base::Result<std::string> Manager::fromURL(const base::Context& ctx, std::string_view link, bool useKept) {
  const std::string_view trimmed = base::TrimSpace(link);
  auto u = base::ParseURL(trimmed);
  if (!u || u->Host.empty()) {
    return base::Fail(badPackage("not a link: " + hidePassword(link), u ? base::Error() : u.error()));
  }
  if (useKept) {
    if (auto data = kept("url:" + u->String())) return std::move(*data);
  }
  return download(ctx, *u, catalog::kMaxPackageBytes);
}

namespace {

base::Error officialCheck(const installed::Preview& p, const catalog::Entry& e) {
  if (p.Source != pkg::kSourceOfficial) {
    return model::Errorf(model::code::kExtBadSignature, {},
                         base::New("the package of the official repository is not signed with the official key"));
  }
  if (p.Manifest.ID != e.ID || p.Manifest.Version != e.Version) {
    return badPackage(base::Sprintf("the package is %s %s, not the %s %s the index lists", p.Manifest.ID,
                                    p.Manifest.Version, e.ID, e.Version));
  }
  return {};
}

base::Error checkSource(const model::ExtensionSource& src) {
  if (src.ID.empty() == src.URL.empty()) {
    return model::Errorf(model::code::kAPIBadRequest, {}, base::New("plugins: a source is an id or a link"));
  }
  return {};
}

}  // namespace

base::Result<model::ExtensionPreview> Manager::PreviewFrom(const base::Context& ctx, const model::ExtensionSource& src) {
  if (base::Error err = checkSource(src)) return base::Fail(err);
  if (!src.ID.empty()) {
    auto got = fromCatalog(ctx, src.ID, false);
    if (!got) return base::Fail(got.error());
    auto pv = preview(got->first);
    if (!pv) return base::Fail(pv.error());
    if (base::Error err = officialCheck(*pv, got->second)) return base::Fail(err);
    auto view = Preview(got->first);
    if (!view) return base::Fail(view.error());
    keep("catalog:" + src.ID + ":" + got->second.SHA256, std::move(got->first));
    return view;
  }
  auto data = fromURL(ctx, src.URL, false);
  if (!data) return base::Fail(data.error());
  auto view = Preview(*data);
  if (!view) return base::Fail(view.error());
  keep("url:" + std::string(base::TrimSpace(src.URL)), std::move(*data));
  return view;
}

base::Result<std::string> Manager::InstallFrom(const base::Context& ctx, const model::ExtensionSource& src,
                                               const model::ExtensionPermissions& granted) {
  if (base::Error err = checkSource(src)) return base::Fail(err);
  const manifest::Permissions g{.Network = granted.Network,
                                .Cookies = granted.Cookies,
                                .Browser = granted.Browser,
                                .Exec = granted.Exec,
                                .NetworkFrom = granted.NetworkFrom};
  if (!src.ID.empty()) {
    auto got = fromCatalog(ctx, src.ID, true);
    if (!got) return base::Fail(got.error());
    const catalog::Entry e = got->second;
    return install(got->first, [e](const installed::Preview& p) { return officialCheck(p, e); }, g);
  }
  auto data = fromURL(ctx, src.URL, true);
  if (!data) return base::Fail(data.error());
  return install(*data, {}, g);
}

}  // namespace wendloft::plugins
