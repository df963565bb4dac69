// Opening and closing the manager, and the one routine every change of a plugin passes:
// re-read it from the store and apply it.
#include "core/plugins/manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "base/file.h"
#include "base/format.h"
#include "base/url.h"
#include "core/plugins/manager_internal.h"
#include "core/plugins/method.h"
#include "core/plugins/settings.h"
#include "core/plugins/traces.h"
#include "core/plugins/web_client.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::plugins {

namespace {

// Builds the manager and keeps its live state in step with the store. syncLocked reads what the
// store has for one ID and applyLocked turns it into an entry, registers its handlers and
// publishes its engines. Two locks split the state: mu_ guards the entries and is taken first,
// while emu_ guards only the protocol table, so engine lookups need not wait for a plugin to load.
// Engines that lose their place are parked in gone_ during a change and stopped by unlock() once
// mu_ is free. An entry whose load failed stays listed with its error.
bool samePermissions(const manifest::Permissions& a, const manifest::Permissions& b) {
  return a.Network == b.Network && a.Cookies == b.Cookies && a.Browser == b.Browser && a.Exec == b.Exec &&
         a.NetworkFrom == b.NetworkFrom;
}

// The plugin part of an "ext:" protocol: the text between "ext:" and the next "/".
std::string_view pluginOf(std::string_view protocol) {
  if (!protocol.starts_with("ext:")) return {};
  protocol.remove_prefix(4);
  return protocol.substr(0, protocol.find('/'));
}

std::string join(const std::string& dir, std::string_view name) {
  return (std::filesystem::path(dir) / std::string(name)).string();
}

// The proxy of the address as text; empty for a direct connection.
std::string proxyText(const ProxyFunc& proxy, std::string_view address) {
  if (!proxy) return {};
  auto u = base::ParseURL(address);
  if (!u || u->Hostname().empty()) return {};
  auto p = proxy(*u);
  if (!p || !*p) return {};
  return (*p)->String();
}

}  // namespace

model::ExtensionPermissions toModel(const manifest::Permissions& p) {
  return model::ExtensionPermissions{
      .Network = p.Network, .Cookies = p.Cookies, .Browser = p.Browser, .Exec = p.Exec, .NetworkFrom = p.NetworkFrom};
}

// Overwrites these five paths whatever o held before and passes the other options through.
Options FoldersIn(const std::string& dataDir, Options o) {
  o.Dir = join(dataDir, kStoreFolder);
  o.StorageDir = join(dataDir, kStorageFolder);
  o.BinDir = join(dataDir, kBinFolder);
  o.RunDir = join(dataDir, kRunFolder);
  o.CatalogCache = join(dataDir, kCatalogFile);
  return o;
}

// Makes an ID fit for a file name: "acme.tool" stays as it is and "a/b:c" becomes "a_b_c". It
// works byte by byte, so a letter of two UTF-8 bytes turns into two underscores.
std::string storageName(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (unsigned char c : id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    out += keep ? static_cast<char>(c) : '_';
  }
  return out;
}

// The script goes first, since it uses the client that is closed after it. Members are reset as
// they are closed, so a second call does nothing, and neither does a call on an entry whose parts
// were moved to its successor. Engines are not touched here.
void entry::close() {
  if (script) script->Close();
  script.reset();
  if (prep) prep->cancel();
  prep.reset();
  if (client) client->CloseIdleConnections();
  client.reset();
}

Manager::Manager() = default;

Manager::~Manager() { Close(); }

base::Result<std::unique_ptr<Manager>> Open(Options opts) { return openManager(std::move(opts), {}); }

base::Result<std::unique_ptr<Manager>> openManager(Options opts, managerSeams seams) {
  // The store is opened before opts is moved into the manager below, as it reads its folder,
  // version and trust from there.
  auto store = installed::Open(opts.Dir, {.AppVersion = opts.AppVersion, .Trust = opts.Trust, .Now = opts.Now});
  if (!store) return base::Fail(store.error());

  std::unique_ptr<Manager> m(new Manager());
  m->opts_ = std::move(opts);
  m->store_ = std::move(*store);
  m->seams_ = std::make_unique<managerSeams>(std::move(seams));
  for (const std::string& id : installed::BundleIDs(m->opts_.Bundled)) m->bundled_[id] = true;
  // A registry passed in is borrowed and must outlive the manager; otherwise the manager owns one,
  // and reg_ points to whichever is in use.
  if (m->opts_.Handlers) {
    m->reg_ = m->opts_.Handlers;
  } else {
    m->ownRegistry_ = std::make_unique<handler::Registry>();
    m->reg_ = m->ownRegistry_.get();
  }

  // Runs before the loading loop at the end, so plugins installed or updated here are loaded with
  // the rest. A failure is only logged: the app still opens with the plugins the store has.
  if (!m->opts_.Bundled.empty()) {
    auto [ids, err] = m->store_->SyncBundled(m->opts_.Bundled);
    if (err) logx::Default().Error("the plugins that come with the app", {logx::Err(err)});
    if (!ids.empty()) {
      std::string list;
      for (const std::string& id : ids) list += (list.empty() ? "" : ",") + id;
      logx::Default().Info("installed the plugins that come with the app", {logx::Attr("plugins", logx::Value(list))});
    }
  }

  if (m->opts_.Cookies) {
    m->cookies_ = *m->opts_.Cookies;
  } else {
    auto grants = cookiegrant::NewGrants();
    if (!grants) return base::Fail(grants.error());
    m->cookies_.Grants = std::move(*grants);
    m->cookies_.Audit = std::make_shared<cookiegrant::Audit>(std::make_shared<cookiegrant::Memory>());
  }
  // Built last because it needs the grants and the audit, whether they came from the caller or
  // from the fallback above.
  if (!m->cookies_.Gate) m->cookies_.Gate = std::make_shared<cookiegrant::Gate>(m->cookies_.Grants, m->cookies_.Audit);

  ClientOptions co;
  co.Proxy = m->opts_.Proxy;
  co.AllowLoopback = m->opts_.AllowLoopback;
  co.Hosts = m->opts_.Hosts;
  // The closure holds the gate by shared pointer, so a client that is still in use keeps it alive.
  co.Cookies = [gate = m->cookies_.Gate](const base::Context& ctx, const base::URL& url) {
    return cookieHeader(*gate, ctx, url);
  };
  co.UserAddress = userAddress;
  co.UserJar = userJars().hook();
  // Kept as a template: loadScript copies it for plugins that need a client of their own. The copy
  // has to be taken before co is moved.
  m->clientOpts_ = co;
  m->client_ = newClient(std::move(co), m->seams_->net);

  auto env = std::make_shared<methodEnv>();
  // Falls back to "en" both when no language function is set and when it answers an empty string.
  env->language = [lang = m->opts_.Language] {
    std::string l = lang ? lang() : "";
    return l.empty() ? std::string("en") : l;
  };
  env->debug = m->opts_.Debug;
  env->renderer = m->opts_.Renderer;
  env->userAgent = m->opts_.UserAgent;
  env->values = m->opts_.Values;
  env->secrets = m->opts_.Secrets;
  env->client = m->client_;
  env->gate = m->cookies_.Gate;
  env->globalLimit = m->opts_.GlobalLimit;
  env->clock = m->opts_.Now;
  m->traces_ = std::make_shared<traceStore>();
  env->newTrace = withRunTrace;
  // Captures the trace store itself and not the manager, so a method that still holds the
  // environment can record its run without reaching back into the manager.
  env->finishTrace = [traces = m->traces_](const base::Context& traced, std::string_view plugin, base::Time start,
                                           std::string_view handler, std::string_view input, std::int64_t items,
                                           const base::Error& err) {
    auto rec = runTraceOf(traced);
    traces->add(std::string(plugin),
                finishTrace(rec.get(), start, base::RealClock().Now(), handler, input, items, err));
  };
  m->env_ = std::move(env);

  if (!m->opts_.RunDir.empty()) {
    const std::string work = join(m->opts_.RunDir, "work");
    // Leftovers of an earlier run are deleted first. The chmod follows because the mode given when
    // a folder is made is narrowed by the process umask.
    base::Error err = base::RemoveAll(work);
    if (!err) err = base::MakeDirs(work, 0700);
    if (!err && ::chmod(work.c_str(), 0700) != 0) err = base::PathError("chmod", work, errno);
    if (err) {
      logx::Default().Warn("making the working folder of plugin programs", {logx::Err(err)});
    } else {
      // Set only when all the steps worked; after a failure tmp_ stays as it was and opening goes
      // on.
      m->tmp_ = work;
    }
  }

  // The process manager, the working folder and the program store have to be ready before the loop
  // below, because loading a script hands them to it.
  m->procs_ = exec::NewManager();
  m->openCatalog();   // the official index's client and cache
  m->openPrograms();  // the program store and adoption
  std::unique_lock lock(m->mu_);
  for (const installed::Plugin& p : m->store_->List()) m->syncLocked(p.ID);
  m->pruneLocked();
  lock.unlock();
  return m;
}

std::string Manager::language() const { return env_->language(); }

// An engine appears in engines_ once per protocol, so the pointers are collected without repeats.
// They are copied under the lock and read after it is released.
std::vector<model::EngineInfo> Manager::Engines() const {
  std::vector<std::shared_ptr<PluginEngine>> engines;
  {
    std::shared_lock lock(emu_);
    for (const auto& [proto, eng] : engines_) {
      if (std::find(engines.begin(), engines.end(), eng) == engines.end()) engines.push_back(eng);
    }
  }
  const std::string lang = language();
  std::vector<model::EngineInfo> out;
  for (const auto& eng : engines) {
    const manifest::Engine* me = eng->Declared();
    if (!me || me->Protocols.empty() || me->Accepts.empty()) continue;
    out.push_back({.ID = me->Protocols.front(),
                   .Plugin = eng->Manifest().ID,
                   .Name = eng->Manifest().Text(lang, "name"),
                   .Accepts = me->Accepts,
                   .Remote = me->Remote});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
  return out;
}

// Unknown IDs fail here, so an empty list means a known plugin with no recorded runs. The lock
// covers only the lookup, not the reading of the traces.
base::Result<std::vector<model::ExtensionTrace>> Manager::Debug(std::string_view id) const {
  {
    std::lock_guard lock(mu_);
    if (!entries_.contains(id)) return base::Fail(model::Errorf(model::code::kExtNotFound, {{"ID", std::string(id)}}));
  }
  return traces_->list(id);
}

void Manager::Reload(std::string_view id) {
  std::unique_lock lock(mu_);
  syncLocked(std::string(id));
  unlock(lock);
}

// The flag makes a second call return at once, so the destructor may follow an explicit Close. The
// null checks matter when opening failed halfway and the destructor runs on a manager without a
// client or processes.
void Manager::Close() {
  std::unique_lock lock(mu_);
  if (closed_) return;
  closed_ = true;
  for (auto& [id, e] : entries_) {
    for (auto& eng : e->engines) eng->Stop();
    e->close();
  }
  lock.unlock();
  if (client_) client_->CloseIdleConnections();
  if (procs_) procs_->Shutdown();
  closePrograms();
}

std::shared_ptr<PluginEngine> Manager::Engine(std::string_view protocol) const {
  std::shared_lock lock(emu_);
  auto it = engines_.find(protocol);
  return it == engines_.end() ? nullptr : it->second;
}

// For "acme.tool/video" the slash is at 9, so the entry looked up is "acme.tool", while
// FindHandler gets the whole ID. An ID without a slash is false, and so is one whose manifest did
// not load.
bool Manager::HasHandler(std::string_view id) const {
  const auto slash = id.find('/');
  if (slash == std::string_view::npos) return false;
  std::lock_guard lock(mu_);
  auto it = entries_.find(id.substr(0, slash));
  return it != entries_.end() && it->second->man && it->second->man->FindHandler(id) != nullptr;
}

// Call with mu_ held, after the store has changed. It brings one ID in line with the store
// whatever happened there: install, update, switch, rollback or removal.
void Manager::syncLocked(const std::string& id) {
  std::shared_ptr<entry> cur;
  if (auto it = entries_.find(id); it != entries_.end()) cur = it->second;
  auto p = store_->Get(id);
  // No longer in the store: the entry, its handlers and its protocols go. The builtin ID is left
  // registered, because it names the app's own methods.
  if (!p) {
    entries_.erase(id);
    if (id != handler::kBuiltinOwner) reg_->Unregister(id);
    if (cur) {
      setEnginesLocked(cur.get(), nullptr);
      cur->close();
    }
    return;
  }
  loadInputs in;
  if (auto man = store_->Manifest(id)) {
    in.man = std::move(*man);
  } else {
    // A manifest that does not load is no reason to stop; applyLocked turns the error into an
    // entry that reports it.
    in.manErr = man.error();
  }
  if (auto dir = store_->Dir(id)) in.dir = std::move(*dir);
  in.enabled = p->Enabled;
  in.version = p->Current.Version;
  in.granted = p->Current.Granted;
  in.badge = p->Current.Badge;
  in.official = p->Current.Source == pkg::kSourceOfficial;
  applyLocked(id, std::move(cur), std::move(in));
}

// Builds the new entry beside the old one, swaps it in, then updates the registry and the engines.
// Call with mu_ held. cur may be null for a plugin seen for the first time, and in.man is used up
// here.
void Manager::applyLocked(const std::string& id, std::shared_ptr<entry> cur, loadInputs in) {
  auto e = std::make_shared<entry>();
  e->dev = in.dev;
  const bool builtin = id == handler::kBuiltinOwner;
  if (builtin) {
    e->err = loadError(base::Errorf("%q is the name of the methods that come with the app", id));
  } else if (!in.man) {
    e->err = loadError(in.manErr ? in.manErr : base::New("no manifest"));
  } else {
    e->man = std::make_shared<const manifest::Manifest>(std::move(*in.man));
    e->official = in.official;
    // Rules are loaded even when the plugin is switched off, so their errors still show. A script
    // is loaded only when it is enabled, as loading it sets up a running extractor.
    if (e->man->Kind == "rules") {
      auto r = rules::Load(base::DirTree(in.dir), e->man);
      if (r) {
        e->rules = std::make_shared<const rules::Rules>(std::move(*r));
      } else {
        e->err = loadError(r.error());
      }
    } else if (e->man->Kind == "script" && in.enabled) {
      e->version = in.version;
      e->granted = in.granted;
      // A running script is kept when nothing it was loaded with has changed: same version, same
      // permissions, no development copy on either side and no failed preparation. Enabling 1.1.0
      // when it is already enabled keeps it; an update to 1.2.0 or one more granted host loads a
      // new one.
      const bool carry = cur && cur->script && !cur->dev && !in.dev && cur->version == in.version &&
                         samePermissions(cur->granted, in.granted) && (!cur->prep || !cur->prep->state().err);
      if (carry) {
        e->script = std::move(cur->script);
        e->prep = std::move(cur->prep);
        e->client = std::move(cur->client);
        e->ports = std::move(cur->ports);
        e->engines = std::move(cur->engines);
        // The old entry must own none of the carried parts, or the close() further down would shut
        // the script that now belongs to the new entry.
        cur->script.reset();
        cur->prep.reset();
        cur->client.reset();
        cur->ports.reset();
        cur->engines.clear();
      } else if (auto s = loadScript(*e, in)) {  // may give the entry its own client
        e->script = std::move(*s);
      } else {
        e->err = loadError(s.error());
      }
    }
  }
  entries_[id] = e;
  if (cur) cur->close();

  std::vector<std::shared_ptr<const handler::Handler>> made;
  if (!e->err && in.enabled && (e->rules || e->script)) {
    for (const manifest::Handler& h : e->man->Handlers) {
      made.push_back(newMethod({.env = env_,
                                .man = e->man,
                                .h = h,
                                .badge = in.badge,
                                .rules = e->rules,
                                .script = e->script,
                                .granted = in.granted,
                                .dev = in.dev != nullptr}));
    }
  }
  if (!builtin) {
    if (!made.empty()) {
      // Replace puts in the whole set for the ID. If the registry refuses it, the entry takes the
      // error and the list is emptied, so the next step unregisters the plugin and does not leave
      // old handlers behind.
      if (base::Error err = reg_->Replace(id, made)) {
        e->err = loadError(err);
        made.clear();
      }
    }
    if (made.empty()) reg_->Unregister(id);
  }

  if (e->err || !in.enabled || !e->script) {
    // Carried engines that may not stay are stopped once the lock is released.
    for (auto& eng : e->engines) gone_.push_back(std::move(eng));
    e->engines.clear();
  } else if (e->engines.empty()) {
    // Reached with a script but no carried engines, so one is made for each engine the manifest
    // declares.
    for (const manifest::Engine& me : e->man->Engines) {
      e->engines.push_back(std::make_shared<PluginEngine>(env_, e->man, e->script, in.granted, me.ID));
    }
  }
  setEnginesLocked(cur.get(), e.get());

  if (e->err) {
    logx::Default().Warn("a plugin did not load", {logx::Attr("plugin", logx::Value(id)), logx::Err(e->err)});
  }
}

// Takes plugin old's protocols out of the table and enters those of next, under one hold of emu_,
// so a lookup never sees the state in between. Either side may be null: no old for a first load,
// no next for a removal.
void Manager::setEnginesLocked(const entry* old, const entry* next) {
  std::unique_lock lock(emu_);
  if (old && old->man) {
    const std::string& pid = old->man->ID;
    std::erase_if(engines_, [&](const auto& kv) { return pluginOf(kv.first) == pid; });
    for (const auto& oe : old->engines) {
      const bool kept = next && std::find(next->engines.begin(), next->engines.end(), oe) != next->engines.end();
      if (kept) continue;
      // A replaced engine passes its state to the new one with the same ID through Inherit.
      // Without such an heir it is parked in gone_ for unlock() to stop.
      std::shared_ptr<PluginEngine> heir;
      if (next) {
        for (const auto& ne : next->engines) {
          if (ne->ID() == oe->ID()) heir = ne;
        }
      }
      if (heir) {
        heir->Inherit(oe);
      } else {
        gone_.push_back(oe);
      }
    }
  }
  if (next && next->man) {
    for (const auto& ne : next->engines) {
      for (const manifest::Engine& me : next->man->Engines) {
        if (me.ID != ne->ID()) continue;
        for (const std::string& proto : me.Protocols) engines_[proto] = ne;
      }
    }
  }
}

// Ends a change. gone_ is emptied while mu_ is still held, and the callback and the stopping run
// after its release, so they do not block other calls and may use the manager themselves.
void Manager::unlock(std::unique_lock<std::mutex>& lock) {
  std::vector<std::shared_ptr<PluginEngine>> gone;
  gone.swap(gone_);
  lock.unlock();
  if (gone.empty()) return;
  if (opts_.EnginesGone) {
    // The predicate tells whether a protocol has just lost its engine. It is false while any
    // engine serves the protocol, so one that another engine took over does not count, and true
    // only if a retired engine declared it.
    opts_.EnginesGone([this, gone](std::string_view protocol) {
      {
        std::shared_lock r(emu_);
        if (engines_.contains(protocol)) return false;
      }
      for (const auto& g : gone) {
        for (const manifest::Engine& me : g->Manifest().Engines) {
          if (me.ID == g->ID() && std::find(me.Protocols.begin(), me.Protocols.end(), protocol) != me.Protocols.end()) {
            return true;
          }
        }
      }
      return false;
    });
  }
  for (const auto& g : gone) g->Stop();
}

// Keeps one object per ID, so a reloaded script goes on with the same storage. stores_ has no lock
// of its own; callers hold mu_. Without a storage folder the path is empty.
std::shared_ptr<kv::KV> Manager::storage(const std::string& id) {
  if (auto it = stores_.find(id); it != stores_.end()) return it->second;
  auto s = std::make_shared<kv::KV>(opts_.StorageDir.empty() ? std::string()
                                                              : join(opts_.StorageDir, storageName(id) + ".json"));
  stores_[id] = s;
  return s;
}

base::Result<std::shared_ptr<script::Extractor>> Manager::loadScript(entry& e, const loadInputs& in) {
  std::string main = e.man->Main;
  // The manifest writes paths with "/", which is turned into the platform's separator before the
  // file is opened.
  std::replace(main.begin(), main.end(), '/', static_cast<char>(std::filesystem::path::preferred_separator));
  auto source = base::ReadFile(join(in.dir, main), manifest::kMaxFileBytes);
  if (!source) return base::Fail(source.error());
  std::shared_ptr<Client> client = client_;
  // Plugins allowed to run programs get their own client. Its loopback rule asks this entry's
  // ports, so a port opened for one plugin is not opened for the others on the shared client.
  if (!in.granted.Exec.empty()) {
    // Its own client, which also reaches the plugin's own services on loopback.
    e.ports = std::make_shared<script::Ports>();
    ClientOptions co = clientOpts_;
    co.AllowLocalPort = [ports = e.ports](int port) { return ports->Has(port); };
    e.client = newClient(std::move(co), seams_->net);
    client = e.client;
  }
  script::LoadOptions lo;
  lo.Manifest = *e.man;
  lo.Source = std::move(*source);
  // Holds its own copy of the permissions, so the script is bound to what was granted when it was
  // loaded. A change of permissions needs a new load, which is why applyLocked compares them.
  lo.Allow = [granted = in.granted](std::string_view host) { return granted.AllowsHost(host); };
  lo.AllowAddr = allowAddr;
  if (in.granted.Browser && opts_.Renderer) {
    // A renderer that can take cookies is wrapped together with the gate; any other is passed on
    // as it is.
    if (auto cr = std::dynamic_pointer_cast<CookieRenderer>(opts_.Renderer)) {
      lo.Renderer = std::make_shared<signedRenderer>(cr, cookies_.Gate);
    } else {
      lo.Renderer = opts_.Renderer;
    }
  }
  lo.Browser = in.granted.Browser;
  // A development plugin may bring its own storage, which then takes the place of the one kept
  // under its ID.
  lo.KV = in.dev && in.dev->kv ? in.dev->kv : storage(e.man->ID);
  lo.UserAgent = opts_.UserAgent;
  lo.Ports = e.ports;
  lo.Language = env_->language;
  lo.Exec = in.granted.Exec;
  lo.Programs = programsFor(e, in);
  lo.ProxyFor = [proxy = opts_.Proxy](std::string_view link) { return proxyText(proxy, link); };
  lo.TempDir = tmp_;
  lo.Procs = procs_.get();
  lo.Cookies = [gate = cookies_.Gate](const base::Context& ctx, std::string_view link) {
    return execCookies(*gate, ctx, link);
  };
  // Lets a test stand in for the real loader, with the same client and options.
  if (seams_->loadScript) return seams_->loadScript(WebClient(client), std::move(lo));
  return script::Extractor::Load(WebClient(client), std::move(lo));
}

// An error that already carries a model code keeps it. Any other becomes a bad-package error with
// its text as the detail and the original as the cause.
base::Error Manager::loadError(const base::Error& err) {
  if (model::ErrorOf(err)) return err;
  return model::Errorf(model::code::kExtBadPackage, {{"Detail", err.Text()}}, err);
}

std::string Manager::proxyOf(std::string_view address) const { return proxyText(opts_.Proxy, address); }

}  // namespace wendloft::plugins
