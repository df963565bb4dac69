// The route card of the New Download panel, Qt-free: which engine takes the single link, why,
// and the chips that override it for this task; and the engine text of a task that exists.
//
//   const panels::RouteCardView card = panels::routeCard(m);  // title, reason, chips
//   m.ChooseEngine(card.chips[2].value);                      // the first plugin engine
//   std::string text = panels::engineOf(m, task);             // "official.aria2 · by the rule …"
#pragma once

#include <string>
#include <vector>

#include "gui/viewmodel/viewmodel.h"
#include "model/task.h"

namespace wendloft::panels {

// One choice chip of the card.
struct RouteChip {
  std::string key{};    // "route-rules", "route-builtin", "route-engine0", ...
  std::string label{};
  std::string value{};  // what ChooseEngine takes
  bool on = false;
  bool operator==(const RouteChip&) const = default;
};

struct RouteCardView {
  std::string title{};
  std::string reason{};  // empty: no reason line
  bool change = false;  // the button that unfolds the chips shows
  std::vector<RouteChip> chips{};  // shown only while RouteOpen
};

// The card as the model stands.
RouteCardView routeCard(const viewmodel::Model& m);

// The engine text of a task: its plugin engine's plugin (named when installed) with the rule
// that routed it, else the display name of the built-in engine of its method.
std::string engineOf(const viewmodel::Model& m, const model::Task& t);

}  // namespace wendloft::panels
