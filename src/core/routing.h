// Which engine downloads each resource: the built-in engine of its protocol unless
// the user's routing rules or the submission name an engine that a plugin provides.
// Intake routes every resource it hands to the scheduler; front ends preview where a
// link would go. No state: every call reads the rules and the plugin engines afresh.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/node.h"
#include "model/resource.h"
#include "model/route.h"

namespace wendloft::core {

// The plugin engines that routing may send resources to.
using EngineList = std::function<std::vector<model::EngineInfo>()>;

// The decision for one resource.
struct Routed {
  std::string Engine{};  // a plugin engine's ID; empty for the built-in engine
  std::string Rule{};    // the ID of the rule that decided; empty when none did
};

// Routes one resource. asked: the engine a submission names ("builtin", a plugin
// engine's ID, or empty to follow the rules); a named engine that is not listed or
// does not take the resource's protocol fails with "engine.unavailable" {Protocol}.
base::Result<Routed> routeOne(std::span<const model::RouteRule> rules, std::span<const model::EngineInfo> engines,
                              std::string_view asked, const model::Resource& r);

// Routes every resource in place: clears Engine, Route and Remote, then sets Engine
// and Route. The engines are fetched once, and only when there is a rule or an engine
// is asked. The first failure ends routing.
base::Error routeAll(std::span<const model::RouteRule> rules, const EngineList& engines,
                     std::vector<model::Resource>& resources, std::string_view asked);

// A resource for an input text, with only URL and Protocol set; empty when no
// protocol fits.
model::Resource resourceOfInput(std::string_view input);

// Where a link or resource would go; empty for one that rules never route.
model::RouteResult routePreview(std::span<const model::RouteRule> rules, const EngineList& engines,
                                std::string_view input, const model::Resource* resource);

}  // namespace wendloft::core
