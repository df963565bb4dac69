/*
 * Finds the text of a character reference by its name: XML's own five are answered directly, other
 * names by a binary search in kEntities, which must stay sorted by byte order for the search to
 * hit.
 */
#include <algorithm>
#include <cstring>

#include "ext/script/xml/entities.h"

namespace wendloft::xml {

std::optional<std::string_view> LookupEntity(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "apos") return "'";
  if (name == "quot") return "\"";
  const Entity* end = kEntities + kEntityCount;
  const Entity* it = std::lower_bound(kEntities, end, name,
                                      [](const Entity& e, std::string_view n) { return std::string_view(e.Name) < n; });
  if (it == end || std::string_view(it->Name) != name) return std::nullopt;
  return std::string_view(it->Text);
}

}  // namespace wendloft::xml
