/*
 * Builds the route card for the New Download panel and the engine text shown for an existing task.
 * routeCard takes the engine in effect from EngineNow, explains it as the user's own choice or as
 * the matching rule, and marks one chip per possible override. engineOf works from what the task
 * itself recorded, and reads the settings just to name the rule. Neither function changes the
 * model.
 */
#include "gui/panels/add/route.h"

#include <algorithm>

#include "config/settings.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"
#include "model/resource.h"

namespace wendloft::panels {

RouteCardView routeCard(const viewmodel::Model& m) {
  RouteCardView out;
  const auto [id, name] = m.EngineNow();
  out.title = i18n::T("add.route", {{"Engine", id.empty() ? i18n::T("add.route.builtin") : name}});
  // A choice made by hand hides the rule's reason, even when a rule matches as well.
  if (!m.EngineChoice.empty()) {
    out.reason = i18n::T("add.route.chosen");
  } else if (!m.Route.Rule.empty()) {
    out.reason = i18n::T("add.route.rule", {{"Rule", m.Route.RuleName}});
  }
  auto engine = std::ranges::find(m.Engines, id, &model::EngineInfo::ID);
  // An empty id stands for the built-in engine, so it gets no remote note.
  if (!id.empty() && engine != m.Engines.end() && engine->Remote) {
    if (!out.reason.empty()) out.reason += " · ";
    out.reason += i18n::T("add.route.remote");
  }
  const std::vector<model::EngineInfo> choices = m.RouteChoices();
  // A standing choice keeps the button even with no engines to offer, so that it can still be
  // undone.
  out.change = !choices.empty() || !m.EngineChoice.empty();
  out.chips.push_back({.key = "route-rules", .label = i18n::T("add.route.rules"), .on = m.EngineChoice.empty()});
  out.chips.push_back({.key = "route-builtin",
                       .label = i18n::T("add.route.builtin"),
                       .value = std::string(viewmodel::kBuiltinEngine),
                       .on = m.EngineChoice == viewmodel::kBuiltinEngine});
  for (std::size_t i = 0; i < choices.size(); ++i) {
    out.chips.push_back({.key = "route-engine" + std::to_string(i),
                         .label = choices[i].Name,
                         .value = choices[i].ID,
                         .on = m.EngineChoice == choices[i].ID});
  }
  return out;
}

std::string engineOf(const viewmodel::Model& m, const model::Task& t) {
  if (t.Engine.empty()) return present::Engine(t);
  std::string out = t.Engine;
  if (auto [plugin, ok] = model::PluginOf(t.Engine); ok) {
    out = plugin;
    auto ext = std::ranges::find(m.Plugins.Extensions, plugin, &model::Extension::ID);
    if (ext != m.Plugins.Extensions.end() && !ext->Name.empty()) out = ext->Name;
  }
  if (!t.Route.empty() && m.Client) {
    const config::Settings s = m.Client->Settings();
    // A rule that is no longer in the settings leaves just the engine name.
    auto rule = std::ranges::find(s.Routes, t.Route.str(), &model::RouteRule::ID);
    if (rule != s.Routes.end()) {
      const std::string name = rule->Name.empty() ? i18n::T("settings.routes.name", {{"N", rule->ID}}) : rule->Name;
      out += " · " + i18n::T("task.route", {{"Rule", name}});
    }
  }
  return out;
}

}  // namespace wendloft::panels
