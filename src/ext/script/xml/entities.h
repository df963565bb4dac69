// The named character references of HTML, sorted by name (without the ";").
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace wendloft::xml {

struct Entity {
  const char* Name;
  const char* Text;  // UTF-8
};

extern const Entity kEntities[];
extern const std::size_t kEntityCount;

// The text of the named entity: XML's own five and those of HTML.
std::optional<std::string_view> LookupEntity(std::string_view name);

}  // namespace wendloft::xml
