// The plugins page over the demo node: a model whose jobs hand their steps to a queue the test
// runs, on the demo's fake clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "gui/viewmodel/fixture_test.h"
#include "model/error.h"

namespace wendloft::viewmodel {
namespace {

struct PluginsPage : ::testing::Test, Fixture {
  PluginsPage() {
    m.Post = ui.Post();
    m.Clock = [this] { return clock.Now(); };
  }

  // Runs posted steps until no plugin job is left to hand one back; false when a step did not
  // come within a minute.
  bool settle() {
    while (ModelAccess::pluginJobs(m) || ui.Size() > 0) {
      if (!ui.RunNext()) return false;
    }
    return true;
  }
  // The lists, loaded.
  void load() {
    m.LoadPlugins();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(m.Plugins.Loaded);
  }
  // How many calls of the node operation were recorded since the last clear.
  int calls(std::string_view op) const {
    auto ops = rec->Ops();
    return static_cast<int>(std::ranges::count(ops, op));
  }
  // The recorded calls of the operation.
  std::vector<Recording::Call> callsOf(std::string_view op) const {
    auto all = rec->Calls();
    std::erase_if(all, [&](const Recording::Call& c) { return c.op != op; });
    return all;
  }
  const model::Extension* shown(std::string_view id) const {
    auto it = std::ranges::find(m.Plugins.Extensions, id, &model::Extension::ID);
    return it == m.Plugins.Extensions.end() ? nullptr : &*it;
  }

  UIThread ui;
};

inline std::vector<std::string> Codes(const std::vector<base::Error>& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) out.push_back(model::CodeOf(e));
  return out;
}

// The Detail of an "ext.bad_package" failure; empty for any other.
inline std::string DetailOf(const base::Error& err) {
  auto coded = model::ErrorOf(err);
  if (!coded || coded->Code != "ext.bad_package") return {};
  auto it = coded->Params.find("Detail");
  return it == coded->Params.end() ? std::string() : it->second.String();
}

}  // namespace
}  // namespace wendloft::viewmodel
