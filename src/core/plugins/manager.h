// The plugin manager: turns installed and development plugins into download methods of the
// handler registry and engines of the scheduler, and shows them to front ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/tree.h"
#include "base/url.h"
#include "core/cookiegrant/cookiegrant.h"
#include "engine/engine.h"
#include "core/handler/handler.h"
#include "core/plugins/cookies.h"
#include "core/plugins/net.h"
#include "ext/installed/installed.h"
#include "ext/manifest/manifest.h"
#include "ext/pkg/pkg.h"
#include "ext/rules/rules.h"
#include "ext/script/jobs.h"
#include "model/cookie.h"
#include "model/extension.h"
#include "model/node.h"
#include "secret/secret.h"

namespace wendloft::script {
class Extractor;
class Programs;
}
namespace wendloft::kv {
class KV;
}
// Plugin programs.
namespace wendloft::toolchain {
class Manager;
class Programs;
}  // namespace wendloft::toolchain
namespace wendloft::base {
class TimerQueue;
}
// The official index.
namespace wendloft::catalog {
struct Entry;
}

namespace wendloft::exec {
class Manager;
}

namespace wendloft::plugins {

// The platform key of the program's own builds in manifests' download tables.
inline constexpr std::string_view kPlatform = "linux-amd64";

// The folders and the file of plugins in the data folder.
inline constexpr std::string_view kStoreFolder = "extensions";
inline constexpr std::string_view kStorageFolder = "extensions-data";
inline constexpr std::string_view kBinFolder = "extensions-bin";
inline constexpr std::string_view kRunFolder = "extensions-run";
inline constexpr std::string_view kCatalogFile = "extensions-catalog.json";

// The stored setting values of plugins that are not passwords.
class Values {
 public:
  virtual ~Values() = default;
  // A copy of the plugin's values; empty when there are none.
  virtual std::map<std::string, std::string> Get(std::string_view plugin) = 0;
  // Replaces the plugin's values (an empty map removes them); durable when it returns none.
  virtual base::Error Set(std::string_view plugin, const std::map<std::string, std::string>& values) = 0;
};

// The cookie grants, their audit and the gate over both.
struct CookieAccess {
  std::shared_ptr<cookiegrant::Grants> Grants{};
  std::shared_ptr<cookiegrant::Audit> Audit{};
  std::shared_ptr<cookiegrant::Gate> Gate{};
};

class CatalogClient;
struct reaper;
struct changeHook;
class prep;
class progs;

// A program file already on disk, offered as one of a plugin's declared programs.
struct Adoption {
  std::string Plugin{};
  std::string Program{};
  std::string Version{};  // may be empty
  std::string Path{};
};

// The official index: its built-in address; how long a read stays fresh; how long a
// failed read is not tried again unforced; the core loop's first read and its period;
// how long a fetched package serves the install after its preview.
inline constexpr std::string_view kDefaultCatalogURL = "https://unknown.invalid/ext/index.json";
inline constexpr std::chrono::hours kCatalogFresh{6};
inline constexpr std::chrono::minutes kCatalogRetry{5};
inline constexpr std::chrono::seconds kCatalogFirstRead{20};
inline constexpr std::chrono::hours kCatalogEvery{24};
inline constexpr std::chrono::minutes kKeptFor{15};

// A predicate over protocols: whether a task of that protocol lost its engine.
using ProtocolTest = std::function<bool(std::string_view protocol)>;

struct Options {
  std::string Dir{};  // the installed-plugin store
  std::string AppVersion{};
  pkg::Trust Trust{};
  handler::Registry* Handlers = nullptr;  // outlives the manager; none: one of the manager's own
  std::shared_ptr<secret::Store> Secrets{};
  std::shared_ptr<plugins::Values> Values{};
  std::function<std::string()> Language{};  // none: "en"
  std::string UserAgent{};
  ProxyFunc Proxy{};
  std::string StorageDir{};  // empty: key-value stores in memory
  std::shared_ptr<rules::Renderer> Renderer{};
  bool AllowLoopback = false;
  std::map<std::string, std::string> Hosts{};
  std::vector<std::shared_ptr<const base::FileTree>> Bundled{};
  std::string BinDir{};
  std::string RunDir{};
  std::function<std::int64_t()> GlobalLimit{};
  std::function<void(ProtocolTest)> EnginesGone{};
  std::function<void()> OnChange{};
  std::optional<CookieAccess> Cookies{};  // none: grants and audit in memory
  std::string CatalogURL{};
  std::string CatalogCache{};
  std::function<bool()> Debug{};
  base::Clock* Now = nullptr;  // none: the real clock
  // Plugin programs: the tool manager (none: no shared tools and no program store), files to
  // adopt when opening, and the hook told of each adopted one.
  std::shared_ptr<toolchain::Manager> Tools{};
  std::vector<Adoption> Adopt{};
  std::function<void(const Adoption&)> Adopted{};
  // The official index: the client of the index and of its packages (none: one over
  // libcurl with the option Proxy).
  std::shared_ptr<plugins::CatalogClient> CatalogClient{};
};

// The options with the five places of plugins in the data folder.
Options FoldersIn(const std::string& dataDir, Options o = {});

class Manager;

struct methodEnv;
struct jobState;

// One plugin engine: serves the protocols its manifest lists while its plugin's script runs.
// Each job runs the script's "start" on a thread of its own (engine.cpp).
class PluginEngine final : public engine::Engine,
                           public engine::Remover,
                           public std::enable_shared_from_this<PluginEngine> {
 public:
  PluginEngine(std::shared_ptr<const methodEnv> env, std::shared_ptr<const manifest::Manifest> man,
               std::shared_ptr<script::Extractor> script, manifest::Permissions granted, std::string id);
  const std::string& ID() const { return id_; }
  // "ext:" + plugin ID + "/" + engine ID.
  std::string Name() const override { return name_; }
  const manifest::Manifest& Manifest() const { return *man_; }
  // The manifest's engine of this ID.
  const manifest::Engine* Declared() const;

  base::Result<std::shared_ptr<engine::Transfer>> Start(const base::Context& ctx, const engine::Job& job) override;
  base::Error RemoveTask(const base::Context& ctx, const engine::Job& job, bool deleteFiles) override;

  // Takes over the old engine's running jobs (and those it took over); they are stopped
  // together with this one.
  void Inherit(std::shared_ptr<PluginEngine> old);
  // Cancels its running jobs and those it took over; refuses new ones. Idempotent.
  void Stop();
  bool Stopped() const;
  // Jobs that have not ended.
  std::size_t Live() const;

 private:
  base::Result<script::EngineJob> jobOf(const engine::Job& job) const;
  base::Context scope(const base::Context& ctx, const engine::Job& job) const;
  void run(std::shared_ptr<jobState> js, script::EngineJob sjob);
  void settle(jobState& js, base::Result<script::EngineResult> res) const;
  void pauseRemote(jobState& js) const;
  base::Error engineOff() const;

  std::shared_ptr<const methodEnv> env_;
  std::shared_ptr<const manifest::Manifest> man_;
  std::shared_ptr<script::Extractor> script_;
  manifest::Permissions granted_;
  std::string id_, name_;
  mutable std::mutex mu_;
  bool stopped_ = false;
  std::vector<std::shared_ptr<jobState>> live_;
  std::vector<std::shared_ptr<PluginEngine>> older_;
};

struct entry;
struct managerSeams;
struct catalogState;
struct methodEnv;
class traceStore;

class Manager {
 public:
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Re-reads the plugin from the store and applies it: loads, reloads or drops it.
  void Reload(std::string_view id);
  // Stops every engine and closes every plugin; the registry and the engine map stay.
  void Close();
  // The engine serving the protocol, or null.
  std::shared_ptr<PluginEngine> Engine(std::string_view protocol) const;
  // Whether a loaded plugin's manifest declares the handler, whatever the plugin's state.
  bool HasHandler(std::string_view id) const;

  // Every installed and development plugin, by ID.
  std::vector<model::Extension> Extensions() const;
  base::Result<model::Extension> Extension(std::string_view id) const;

  // Cookie grants: revoke a domain granted at install, give a revoked one back; both answer
  // the plugin's view.
  base::Result<model::Extension> RevokeCookies(std::string_view id, std::string_view domain);
  base::Result<model::Extension> AllowCookies(std::string_view id, std::string_view domain);
  // Every plugin's grants, by plugin, then domain.
  std::vector<model::CookieGrant> CookieGrants() const;
  // Audited hand-outs, newest first: of one installed plugin, or of all.
  base::Result<std::vector<model::CookieUse>> CookieUses(std::string_view id, std::int64_t count) const;
  base::Result<std::vector<model::CookieUse>> AllCookieUses(std::int64_t count) const;
  // Records a sign-in state imported from a browser; the bare storage error.
  base::Error RecordCookieImport(std::string_view browser, std::string_view domain);

  // The newest traces of a loaded plugin's resolves, newest first.
  base::Result<std::vector<model::ExtensionTrace>> Debug(std::string_view id) const;
  // One entry per engine of each loaded plugin, by ID.
  std::vector<model::EngineInfo> Engines() const;

  // Checks and stores a plugin's setting values; passwords go to the secret store.
  base::Error SetSettings(std::string_view id, const std::map<std::string, std::string>& values);

  // Plugin programs: updates every declared program of the official plugins that follows
  // releases (how many were updated); makes one program of one plugin present and up to
  // date; the plugin's programs for front ends.
  int UpdatePrograms(const base::Context& ctx);
  base::Error UpdateProgram(const base::Context& ctx, std::string_view id, std::string_view name,
                            std::function<void(std::int64_t done, std::int64_t total)> progress = {});
  std::vector<model::Tool> Tools(std::string_view id) const;

  // Installs and removals: what a package would bring; installs or updates it with the
  // granted permissions (its ID); switches a plugin; goes back to its previous release;
  // removes it with what the node kept for it.
  base::Result<model::ExtensionPreview> Preview(std::string_view bytes) const;
  base::Result<std::string> Install(std::string_view bytes, const model::ExtensionPermissions& granted);
  base::Error SetEnabled(std::string_view id, bool on);
  base::Error Rollback(std::string_view id);
  base::Error Uninstall(std::string_view id);

  // The official index: the catalogue, read again when due (forced: always); the error
  // result only while no index was ever held. The core's loop: a read without force after
  // the delay (20 s when none), then a forced one every 24 hours, until ctx ends.
  std::pair<model::Catalog, base::Error> Catalog(const base::Context& ctx, bool force);
  std::pair<model::Catalog, base::Error> CheckUpdates(const base::Context& ctx);
  void RunCatalogLoop(const base::Context& ctx, std::chrono::nanoseconds delay = {});
  // Previews and installs from an index ID or an https link.
  base::Result<model::ExtensionPreview> PreviewFrom(const base::Context& ctx, const model::ExtensionSource& src);
  base::Result<std::string> InstallFrom(const base::Context& ctx, const model::ExtensionSource& src,
                                        const model::ExtensionPermissions& granted);

  // Development plugins: loads (or loads again) the plugin in the request's folder.
  base::Result<model::Extension> LoadDev(const model::DevRequest& req);

  // The store of installed plugins.
  installed::Store& Store() const { return *store_; }
  const CookieAccess& Cookies() const { return cookies_; }
  const std::shared_ptr<Client>& HTTPClient() const { return client_; }

 private:
  friend base::Result<std::unique_ptr<Manager>> openManager(Options opts, managerSeams seams);
  friend class method;
  friend struct entry;

  struct loadInputs;
  Manager();

  void syncLocked(const std::string& id);
  void pruneLocked();
  void applyLocked(const std::string& id, std::shared_ptr<entry> cur, loadInputs in);
  void setEnginesLocked(const entry* old, const entry* next);
  void unlock(std::unique_lock<std::mutex>& lock);
  std::shared_ptr<kv::KV> storage(const std::string& id);
  base::Result<std::shared_ptr<script::Extractor>> loadScript(entry& e, const loadInputs& in);
  static base::Error loadError(const base::Error& err);
  std::string proxyOf(std::string_view address) const;
  std::string language() const;
  base::Result<std::vector<model::CookieUse>> uses(std::string_view id, std::int64_t count) const;

  model::Extension describeLocked(const std::string& lang, const installed::Plugin& p) const;
  void fillLocked(const entry* e, const std::string& lang, model::Extension& view) const;
  model::Extension devViewLocked(const std::string& lang, const std::string& id, const entry& e) const;
  std::vector<model::ExtensionProgram> programState(const std::string& id, const entry& e,
                                                    std::vector<model::ExtensionProgram> progs) const;

  Options opts_;
  // The runner of plugin programs; outlives every loaded script (declared before them).
  std::shared_ptr<exec::Manager> procs_;
  std::unique_ptr<installed::Store> store_;
  std::shared_ptr<Client> client_;
  ClientOptions clientOpts_;  // of client_
  CookieAccess cookies_;
  std::string tmp_;
  std::map<std::string, bool, std::less<>> bundled_;
  std::unique_ptr<handler::Registry> ownRegistry_;
  handler::Registry* reg_ = nullptr;
  std::unique_ptr<managerSeams> seams_;
  std::shared_ptr<methodEnv> env_;
  std::shared_ptr<traceStore> traces_;

  mutable std::mutex mu_;
  bool closed_ = false;
  std::map<std::string, std::shared_ptr<entry>, std::less<>> entries_;
  std::map<std::string, std::shared_ptr<kv::KV>, std::less<>> stores_;
  std::vector<std::shared_ptr<PluginEngine>> gone_;

  // Plugin programs.
  friend class progs;
  friend class prep;
  std::shared_ptr<toolchain::Programs> programs_;  // none without Tools or BinDir
  std::shared_ptr<base::TimerQueue> timers_;       // runs the delayed reloads and retries
  std::shared_ptr<changeHook> hook_;               // OnChange for threads that may outlive the manager
  std::shared_ptr<reaper> reaper_;                      // preparation threads that were cancelled
  base::Clock& clock() const;
  void openPrograms();
  void closePrograms();
  void adopt(const std::vector<Adoption>& list);
  bool adoptOne(const Adoption& a);
  // System copies of declared programs: the file on the tool manager's search path, and the
  // version its "--version" printed, read once per file (systemVersion may run the program).
  base::Result<std::string> systemPath(std::string_view name) const;
  std::string systemVersion(const base::Context& ctx, std::string_view name, const std::string& path) const;
  std::optional<std::string> knownVersion(const std::string& path) const;  // none: not read yet
  struct seenVersion {
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::string version{};
  };
  mutable std::mutex versionsMu_;  // guards versions_; taken after mu_
  mutable std::map<std::string, seenVersion> versions_;
  std::shared_ptr<script::Programs> programsFor(entry& e, const loadInputs& in);
  void changed();
  void after(std::chrono::nanoseconds d, std::function<void()> fn);
  void retryLater(const std::string& id, std::shared_ptr<prep> pr);
  void reloadLocked(const std::string& id);
  void reloadDevLocked(const std::string& id);

  // Installs and removals.
  friend struct managerAccess;  // the tests' way to the check of install
  using previewCheck = std::function<base::Error(const installed::Preview&)>;
  base::Result<installed::Preview> preview(std::string_view bytes) const;
  base::Result<std::string> install(std::string_view bytes, const previewCheck& check,
                                    const manifest::Permissions& granted);
  std::vector<std::string> passwordKeys(const installed::Plugin& p) const;
  void unloadDevLocked(const std::string& id);

  // The official index.
  std::shared_ptr<catalogState> cat_;
  std::shared_ptr<plugins::CatalogClient> catalog_;
  std::string catalogURL() const;
  void openCatalog();
  void loadCatalogCache();
  void saveCatalogCacheLocked(std::string_view bytes);
  base::Error readIndex(const base::Context& ctx);
  model::Catalog catalogView() const;
  std::string updateFor(const std::string& id, const installed::Plugin& p) const;
  std::optional<std::string> kept(const std::string& key);
  void keep(const std::string& key, std::string data);
  base::Result<std::string> download(const base::Context& ctx, const base::URL& u, std::int64_t limit);
  base::Result<std::pair<catalog::Entry, std::string>> indexEntry(const base::Context& ctx, const std::string& id);
  base::Result<std::pair<std::string, catalog::Entry>> fromCatalog(const base::Context& ctx, const std::string& id,
                                                                   bool useKept);
  base::Result<std::string> fromURL(const base::Context& ctx, std::string_view link, bool useKept);

  mutable std::shared_mutex emu_;
  std::map<std::string, std::shared_ptr<PluginEngine>, std::less<>> engines_;
};

// Opens the store at the option Dir and loads every plugin in it.
base::Result<std::unique_ptr<Manager>> Open(Options opts);

// At most this many development plugins are loaded at once.
inline constexpr int kMaxDevPlugins = 16;
// The cleaned absolute local folder, or why it cannot hold a development plugin.
base::Result<std::string> LocalDir(std::string_view dir);

// The program descriptions of a manifest's programs, without state.
std::vector<model::ExtensionProgram> programInfo(const manifest::Manifest& m);

// The plugin ID with every character but ASCII letters, digits, "-", "." and "_" turned
// into "_": its key-value file is this name and ".json".
std::string storageName(std::string_view id);

}  // namespace wendloft::plugins
