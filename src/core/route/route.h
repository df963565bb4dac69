// The user's routing rules: what a resource looks like to them, whether a rule's
// conditions hold, which rule decides, and a rule's description. No state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/kind.h"
#include "model/resource.h"
#include "model/route.h"

namespace wendloft::route {

// The target that names the built-in engine of a resource's protocol.
inline constexpr std::string_view kBuiltin = "builtin";

// What rules are matched against. An empty Protocol: rules never apply.
struct Subject {
  std::string Protocol{};  // "http", "ftp", "bt" or "magnet"
  std::string Site{};      // the host in site form; empty for magnet links and local files
  std::int64_t Size = 0;   // bytes; 0 when unknown
  model::FileKind Kind{};

  bool operator==(const Subject&) const = default;
};

// The subject of a resource. Streams and plugin protocols have an empty subject.
Subject SubjectOf(const model::Resource& r);
// Whether every condition of the rule holds for the subject. Size bounds are
// inclusive and never hold for an unknown size.
bool Match(const Subject& s, const model::RouteMatch& m);
// Whether the site is one of the domains or below one of them.
bool inDomains(const std::vector<std::string>& domains, std::string_view site);

// Whether a target can take the subject now.
using Available = std::function<bool(std::string_view target)>;

struct Decision {
  const model::RouteRule* Rule = nullptr;  // points into the rules given
  std::size_t Index = 0;
};

// The first rule that is on, matches and whose target is "builtin" or available
// (every target is when available is empty); none for an empty subject.
std::optional<Decision> Decide(std::span<const model::RouteRule> rules, const Available& available,
                               const Subject& s);

// The rule's name, else its conditions ("http/ftp, example.com, video, size >= 1000"),
// else "everything".
std::string Describe(const model::RouteRule& r);

}  // namespace wendloft::route
