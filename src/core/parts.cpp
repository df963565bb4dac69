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
    aliases_[std::string(from)] = std::string(to);
    return {};
  }
  base::Error SetDisabled(const std::vector<std::string>& ids) override {
    std::lock_guard lock(mu_);
    disabled_ = ids;
    return {};
  }
  std::vector<std::string> Disabled() const override {
    std::lock_guard lock(mu_);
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
  base::Result<model::Catalog> Catalog(const base::Context&, bool) override { return model::Catalog{}; }
  std::vector<model::Tool> Tools(std::string_view) override { return {}; }
  base::Error UpdateProgram(const base::Context&, std::string_view plugin, std::string_view,
                            const ProgressFunc&) override {
    return model::Errorf(model::code::kExtNotFound, {{"ID", std::string(plugin)}});
  }
  std::shared_ptr<engine::Engine> Engine(std::string_view) override { return nullptr; }
  std::vector<model::EngineInfo> Engines() override { return {}; }
};

}  // namespace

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
  if (auto err = base::MakeDirs(opts.Dir, 0700)) return base::Fail(err);
  return std::make_shared<pluginStandIn>();
}

}  // namespace wendloft::core
