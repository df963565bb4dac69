// The plugin manager of the data folder behind the node's plugin interface.
#include <memory>
#include <utility>

#include "core/builtin_parts.h"
#include "core/cookiegrant/cookiegrant.h"
#include "core/plugins/manager.h"
#include "ext/pkg/pkg.h"

namespace wendloft::core {

namespace {

// The plugin values kept in the node's settings.
class nodeValues final : public plugins::Values {
 public:
  // Copies both functions, so this object does not depend on the PluginOptions outliving the call
  // that built it.
  explicit nodeValues(const PluginOptions& o) : get_(o.GetValues), set_(o.SetValues) {}
  std::map<std::string, std::string> Get(std::string_view plugin) override {
    // Calling an empty std::function throws, so a missing getter reads as no values.
    if (!get_) return {};
    // A plugin without an entry and one with an empty map look the same to the caller.
    return get_(plugin).value_or(std::map<std::string, std::string>{});
  }
  base::Error Set(std::string_view plugin, const std::map<std::string, std::string>& values) override {
    // Unlike Get, a missing setter is an error: the caller must learn that the values were not
    // kept.
    if (!set_) return base::New("plugins: no values store");
    return set_(plugin, values);
  }

 private:
  // Taking the types from PluginOptions keeps these members in step when a signature there
  // changes.
  decltype(PluginOptions::GetValues) get_;
  decltype(PluginOptions::SetValues) set_;
};

// Adapter that owns a plugins::Manager and forwards each call to it. Just Catalog and the two
// cookie methods reshape the answer to fit the interface.
class realPlugins final : public PluginManager {
 public:
  explicit realPlugins(std::unique_ptr<plugins::Manager> m) : m_(std::move(m)) {}

  void Close() override { m_->Close(); }
  int UpdatePrograms(const base::Context& ctx) override { return m_->UpdatePrograms(ctx); }
  base::Result<model::Catalog> Catalog(const base::Context& ctx, bool force) override {
    // The manager gives a catalogue and an error together, while a Result holds one or the other.
    // With err set and cat.Error empty the call fails; with both set it succeeds and the caller
    // finds the error in cat.Error.
    auto [cat, err] = m_->Catalog(ctx, force);
    // A failed read of the index travels inside the catalogue, next to what was last read.
    if (err && !cat.Error) return base::Fail(err);
    return cat;
  }
  std::vector<model::Tool> Tools(std::string_view plugin) override { return m_->Tools(plugin); }
  base::Error UpdateProgram(const base::Context& ctx, std::string_view plugin, std::string_view program,
                            const ProgressFunc& progress) override {
    return m_->UpdateProgram(ctx, plugin, program, progress);
  }
  std::shared_ptr<engine::Engine> Engine(std::string_view name) override { return m_->Engine(name); }
  std::vector<model::EngineInfo> Engines() override { return m_->Engines(); }

  std::vector<model::Extension> Extensions() override { return m_->Extensions(); }
  base::Result<model::Extension> Extension(std::string_view id) override { return m_->Extension(id); }
  base::Result<model::ExtensionPreview> Preview(const std::string& package) override { return m_->Preview(package); }
  base::Result<std::string> Install(const std::string& package, const model::ExtensionPermissions& granted) override {
    return m_->Install(package, granted);
  }
  base::Result<model::ExtensionPreview> PreviewFrom(const base::Context& ctx,
                                                    const model::ExtensionSource& source) override {
    return m_->PreviewFrom(ctx, source);
  }
  base::Result<std::string> InstallFrom(const base::Context& ctx, const model::ExtensionSource& source,
                                        const model::ExtensionPermissions& granted) override {
    return m_->InstallFrom(ctx, source, granted);
  }
  base::Result<model::Extension> LoadDev(const model::DevRequest& req) override { return m_->LoadDev(req); }
  base::Result<std::vector<model::ExtensionTrace>> Debug(std::string_view id) override { return m_->Debug(id); }
  base::Error SetEnabled(std::string_view id, bool on) override { return m_->SetEnabled(id, on); }
  base::Error Rollback(std::string_view id) override { return m_->Rollback(id); }
  base::Error Uninstall(std::string_view id) override { return m_->Uninstall(id); }
  base::Error SetSettings(std::string_view id, const std::map<std::string, std::string>& values) override {
    return m_->SetSettings(id, values);
  }
  bool HasHandler(std::string_view id) override { return m_->HasHandler(id); }
  std::vector<model::CookieGrant> CookieGrants() override { return m_->CookieGrants(); }
  base::Error AllowCookies(std::string_view id, std::string_view domain) override {
    auto v = m_->AllowCookies(id, domain);
    // The interface wants a plain Error, so success becomes an empty one; error() is read only
    // when the result holds no value.
    return v ? base::Error{} : v.error();
  }
  base::Error RevokeCookies(std::string_view id, std::string_view domain) override {
    auto v = m_->RevokeCookies(id, domain);
    return v ? base::Error{} : v.error();
  }

 private:
  std::unique_ptr<plugins::Manager> m_;
};

}  // namespace

base::Result<std::shared_ptr<PluginManager>> NewPlugins(const PluginOptions& o) {
  auto* real = dynamic_cast<RealHandlers*>(o.Handlers);
  // Designated initializers must follow the order in which plugins::Options declares its fields,
  // so a new entry has to go in its matching place. The two value functions travel as one
  // nodeValues object, and a null Trust selects the built-in anchors. Cookies, Adopt and Adopted
  // need a condition or a conversion and are filled in afterwards.
  plugins::Options po{
      .Dir = o.Dir,
      .AppVersion = o.AppVersion,
      .Trust = o.Trust ? *o.Trust : pkg::BuiltinTrust(),
      .Handlers = real ? &real->Registry() : nullptr,
      .Secrets = o.Secrets,
      .Values = std::make_shared<nodeValues>(o),
      .Language = o.Language,
      .UserAgent = o.UserAgent,
      .Proxy = o.Proxy,
      .StorageDir = o.StorageDir,
      .Renderer = o.Renderer,
      .AllowLoopback = o.AllowLoopback,
      .Hosts = o.Hosts,
      .Bundled = o.Bundled,
      .BinDir = o.BinDir,
      .RunDir = o.RunDir,
      .GlobalLimit = o.GlobalLimit,
      .EnginesGone = o.EnginesGone,
      .OnChange = o.OnChange,
      .CatalogURL = o.CatalogURL,
      .CatalogCache = o.CatalogCache,
      .Debug = o.Debug,
      .Tools = o.Tools,
      .CatalogClient = o.CatalogClient,
  };
  // The gate decides: without it, Grants and Audit are not passed on even when they are set.
  if (o.Cookies) po.Cookies = plugins::CookieAccess{.Grants = o.Grants, .Audit = o.Audit, .Gate = o.Cookies};
  // core::Adoption and plugins::Adoption are separate types, so each entry is copied field by
  // field.
  for (const auto& a : o.Adopt)
    po.Adopt.push_back(plugins::Adoption{.Plugin = a.Plugin, .Program = a.Program, .Version = a.Version, .Path = a.Path});
  // An empty hook is left unset instead of wrapped, since the lambda would look callable and then
  // throw when run. The hook is captured by value because the manager may call it after o is gone.
  if (o.Adopted)
    po.Adopted = [hook = o.Adopted](const plugins::Adoption& a) {
      // Unqualified Adoption here is the one from core, the type that the node's hook takes.
      hook(Adoption{.Plugin = a.Plugin, .Program = a.Program, .Version = a.Version, .Path = a.Path});
    };
  // All options must be in place by now, as po is moved into Open and not touched again.
  auto m = plugins::Open(std::move(po));
  if (!m) return base::Fail(m.error());
  // Moves the opened manager out of the result into the adapter, which becomes its sole owner; the
  // node shares the adapter and sees just the PluginManager interface.
  return std::shared_ptr<PluginManager>(std::make_shared<realPlugins>(std::move(*m)));
}

}  // namespace wendloft::core
