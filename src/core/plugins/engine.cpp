#include <algorithm>

#include "core/plugins/manager.h"
#include "ext/script/extractor.h"

namespace wendloft::plugins {

PluginEngine::PluginEngine(std::shared_ptr<const manifest::Manifest> man, std::shared_ptr<script::Extractor> script,
                           manifest::Permissions granted, std::string id)
    : man_(std::move(man)), script_(std::move(script)), granted_(std::move(granted)), id_(std::move(id)) {
  name_ = "ext:" + man_->ID + "/" + id_;
}

model::EngineInfo PluginEngine::Info() const {
  model::EngineInfo info{.ID = name_, .Plugin = man_->ID, .Name = id_};
  for (const manifest::Engine& e : man_->Engines) {
    if (e.ID == id_) {
      info.Accepts = e.Accepts;
      info.Remote = e.Remote;
    }
  }
  return info;
}

void PluginEngine::Inherit(std::shared_ptr<PluginEngine> old) {
  if (!old || old.get() == this) return;
  std::lock_guard lock(mu_);
  inherited_.push_back(std::move(old));
}

void PluginEngine::Stop() {
  std::vector<std::shared_ptr<PluginEngine>> inherited;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    inherited.swap(inherited_);
  }
  for (auto& e : inherited) e->Stop();
}

bool PluginEngine::Stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

}  // namespace wendloft::plugins
