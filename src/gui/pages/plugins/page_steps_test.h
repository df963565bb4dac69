// Test support for the plugin pages' window tests: reading items, holding the steps that
// background jobs hand back to the view model, and the demo's record of a plugin.
#pragma once

#include <QQuickItem>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "client/demo/demo.h"
#include "gui/viewmodel/viewmodel.h"

namespace wendloft::pages::plugins::pagetest {

inline std::string Text(QQuickItem* item, const char* prop = "text") {
  return item == nullptr ? std::string("<none>") : item->property(prop).toString().toStdString();
}
inline bool Shows(QQuickItem* item) { return item != nullptr && item->isVisible(); }

// The steps that background jobs hand back, held until the test lets them through.
struct HeldSteps {
  std::mutex mu;
  std::vector<std::function<void()>> steps;
};

// From now on the model's posted steps wait in the result; the model's post is kept in saved.
inline std::shared_ptr<HeldSteps> HoldSteps(viewmodel::Model& m, viewmodel::PostFunc& saved) {
  auto held = std::make_shared<HeldSteps>();
  saved = m.Post;
  m.Post = [held](std::function<void()> step) {
    std::lock_guard lock(held->mu);
    held->steps.push_back(std::move(step));
  };
  return held;
}

// Gives the model its post back and lets the held steps through it, in order.
inline void ReleaseSteps(viewmodel::Model& m, const viewmodel::PostFunc& saved, HeldSteps& held) {
  m.Post = saved;
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lock(held.mu);
    steps.swap(held.steps);
  }
  for (auto& step : steps) saved(std::move(step));
}

// The demo's record of the plugin; an empty one when it is not installed.
inline model::Extension DemoExtension(demo::Client& demo, std::string_view id) {
  for (model::Extension& e : demo.Extensions()) {
    if (e.ID == id) return e;
  }
  return {};
}

}  // namespace wendloft::pages::plugins::pagetest
