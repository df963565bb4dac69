// Routing rules: the user's rules that send matching downloads to an engine.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "model/kind.h"

namespace wendloft::model {

inline constexpr size_t kMaxRouteRules = 100;
inline constexpr size_t kMaxRouteDomains = 50;
inline constexpr size_t kMaxRouteID = 64;
inline constexpr size_t kMaxRouteName = 80;
inline constexpr size_t kMaxRouteTarget = 200;

// The protocols a rule may name, in this order: "http", "ftp", "bt", "magnet".
std::span<const std::string_view> RouteProtocols();

// The conditions of a rule; an empty list or a zero size sets none.
struct RouteMatch {
  std::vector<std::string> Protocols{};
  std::vector<std::string> Domains{};  // sites that SiteHost accepts
  std::int64_t MinSize = 0;
  std::int64_t MaxSize = 0;
  std::vector<FileKind> Kinds{};

  // No condition at all: the rule applies to every download.
  bool Empty() const;
};

struct RouteRule {
  std::string ID{};
  std::string Name{};
  RouteMatch Match{};
  std::string Target{};  // an engine ID ("ext:" + plugin ID + "/" + engine name)
  bool Off = false;

  // The first problem of the rule.
  base::Error Check() const;
};

// Which engine a download would take, as a routing preview tells it.
struct RouteResult {
  std::string Protocol{};
  std::string Engine{};
  std::string Name{};
  std::string Rule{};
  std::string RuleName{};
};

// The first problem of a rule list.
base::Error CheckRouteRules(std::span<const RouteRule> rules);

WL_JSON_DECLARE(RouteMatch);
WL_JSON_DECLARE(RouteRule);
WL_JSON_DECLARE(RouteResult);

}  // namespace wendloft::model
