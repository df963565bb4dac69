#include "core/parts.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/file.h"
#include "base/format.h"
#include "base/utf8.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::core {

namespace {

class handlerStandIn final : public HandlerRegistry {
 public:
  base::Error Alias(std::string_view from, std::string_view to) override {
    std::lock_guard lock(mu_);
    // A second call with the same from replaces the earlier target; to is stored without checking
    // that such a method exists.
    aliases_[std::string(from)] = std::string(to);
    return {};
  }
  base::Error SetDisabled(const std::vector<std::string>& ids) override {
    std::lock_guard lock(mu_);
    // Replaces the whole list instead of adding to it: after {"a", "b"} and then {"c"}, just "c"
    // is disabled.
    disabled_ = ids;
    return {};
  }
  std::vector<std::string> Disabled() const override {
    std::lock_guard lock(mu_);
    // The copy is made while the lock is still held, so a concurrent SetDisabled cannot change the
    // list halfway through.
    return disabled_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> aliases_;
  std::vector<std::string> disabled_;
};

class pluginStandIn final : public PluginManager {
 public:
  void Close() override {}
  int UpdatePrograms(const base::Context&) override { return 0; }
  // An empty catalogue counts as success, forced or not, so callers need no special case for a
  // missing manager.
  base::Result<model::Catalog> Catalog(const base::Context&, bool) override { return model::Catalog{}; }
  std::vector<model::Tool> Tools(std::string_view) override { return {}; }
  base::Error UpdateProgram(const base::Context&, std::string_view plugin, std::string_view,
                            const ProgressFunc&) override {
    return model::Errorf(model::code::kExtNotFound, {{"ID", std::string(plugin)}});
  }
  std::shared_ptr<engine::Engine> Engine(std::string_view) override { return nullptr; }
  std::vector<model::EngineInfo> Engines() override { return {}; }
};

base::Error notFound(std::string_view id) {
  return model::Errorf(model::code::kExtNotFound, {{"ID", std::string(id)}});
}

}  // namespace

// Default for schedulers that do not override it, and it never succeeds: the lookup through Task
// only decides whether the caller hears of an unknown ID or of a task in the wrong state.
base::Error Scheduler::AnswerPost(std::string_view id, std::string_view, bool) {
  auto t = Task(id);
  if (!t) return model::Errorf(model::code::kTaskNotFound, {{"ID", std::string(id)}});
  return model::Errorf(model::code::kTaskBadState, {{"From", t->Status}, {"To", "password"}});
}

base::Error pluginsUnavailable() {
  return model::Errorf(model::code::kExtFailed, {{"Detail", "plugins cannot be installed in this build"}});
}

std::vector<model::Extension> PluginManager::Extensions() { return {}; }
base::Result<model::Extension> PluginManager::Extension(std::string_view id) { return base::Fail(notFound(id)); }
base::Result<model::ExtensionPreview> PluginManager::Preview(const std::string&) {
  return base::Fail(pluginsUnavailable());
}
base::Result<std::string> PluginManager::Install(const std::string&, const model::ExtensionPermissions&) {
  return base::Fail(pluginsUnavailable());
}
base::Result<model::ExtensionPreview> PluginManager::PreviewFrom(const base::Context&, const model::ExtensionSource&) {
  return base::Fail(pluginsUnavailable());
}
base::Result<std::string> PluginManager::InstallFrom(const base::Context&, const model::ExtensionSource&,
                                                     const model::ExtensionPermissions&) {
  return base::Fail(pluginsUnavailable());
}
base::Result<model::Extension> PluginManager::LoadDev(const model::DevRequest&) {
  return base::Fail(pluginsUnavailable());
}
base::Result<std::vector<model::ExtensionTrace>> PluginManager::Debug(std::string_view id) {
  return base::Fail(notFound(id));
}
// The flag is ignored, so switching off an unknown plugin fails just as switching it on does.
base::Error PluginManager::SetEnabled(std::string_view id, bool) { return notFound(id); }
base::Error PluginManager::Rollback(std::string_view id) { return notFound(id); }
base::Error PluginManager::Uninstall(std::string_view id) { return notFound(id); }
base::Error PluginManager::SetSettings(std::string_view id, const std::map<std::string, std::string>&) {
  return notFound(id);
}
bool PluginManager::HasHandler(std::string_view) { return false; }
std::vector<model::CookieGrant> PluginManager::CookieGrants() { return {}; }
base::Error PluginManager::AllowCookies(std::string_view id, std::string_view) { return notFound(id); }
base::Error PluginManager::RevokeCookies(std::string_view id, std::string_view) { return notFound(id); }

std::unique_ptr<HandlerRegistry> NewHandlerStandIn() { return std::make_unique<handlerStandIn>(); }

std::shared_ptr<ToolManager> NewTools(std::string dir, std::shared_ptr<httpdl::Client> http) {
  return toolchain::Manager::New(toolchain::Config{
      .dir = std::move(dir),
      .http = std::move(http),
      .sources = toolchain::DefaultSources(),
      .mirror = std::string(toolchain::kMirror),
      .ytdlp = std::string(toolchain::kYtDlpRepo),
      .github = std::string(toolchain::kGitHub),
      .codeberg = std::string(toolchain::kCodeberg),
      .stall = toolchain::kStall,
  });
}

base::Result<std::shared_ptr<PluginManager>> OpenPluginStandIn(const PluginOptions& opts) {
  // Mode 0700 keeps the folder to its owner. A failure here is returned and no manager is created.
  if (auto err = base::MakeDirs(opts.Dir, 0700)) return base::Fail(err);
  return std::make_shared<pluginStandIn>();
}

}  // namespace wendloft::core
