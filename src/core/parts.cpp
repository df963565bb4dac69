#include "core/parts.h"

#include <unistd.h>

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

// The executable file of that name in a folder of PATH.
std::string lookPath(std::string_view name) {
  const char* path = ::getenv("PATH");
  if (!path) return {};
  std::string_view rest = path;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (dir.empty()) dir = ".";
    const std::string file = dir + "/" + std::string(name);
    if (::access(file.c_str(), X_OK) == 0) return file;
  }
  return {};
}

bool validToolName(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\.") == std::string_view::npos;
}

class tools final : public ToolManager {
 public:
  explicit tools(std::string dir) : dir_(std::move(dir)) {}

  ToolStatus Find(std::string_view tool) override {
    ToolStatus st{.Tool = std::string(tool)};
    if (validToolName(tool)) {
      const std::string folder = dir_ + "/" + std::string(tool);
      auto marker = base::ReadFile(folder + "/current", 4096);
      if (marker) {
        const std::string version(base::TrimSpace(*marker));
        const std::string program = folder + "/" + version + "/" + std::string(tool);
        if (!version.empty() && version.find('/') == std::string::npos && ::access(program.c_str(), F_OK) == 0) {
          st.Path = program;
          st.Version = version;
          st.Managed = true;
          return st;
        }
      }
    }
    st.Path = lookPath(tool);
    return st;
  }

  base::Error Forget(std::string_view tool) override {
    if (!validToolName(tool)) return base::Errorf("toolchain: %q is not a tool", tool);
    return base::RemoveAll(dir_ + "/" + std::string(tool));
  }

 private:
  std::string dir_;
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

std::shared_ptr<ToolManager> NewTools(std::string dir) { return std::make_shared<tools>(std::move(dir)); }

base::Result<std::shared_ptr<PluginManager>> OpenPluginStandIn(const PluginOptions& opts) {
  if (auto err = base::MakeDirs(opts.Dir, 0700)) return base::Fail(err);
  return std::make_shared<pluginStandIn>();
}

}  // namespace wendloft::core
