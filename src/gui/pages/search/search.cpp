#include "gui/pages/search/search.h"

#include <cstdint>

#include "i18n/i18n.h"

namespace wendloft::search {

std::string Line(std::string_view query, std::size_t found) {
  if (query.empty()) return i18n::T("search.hint");
  if (found > 0) return i18n::T("search.count", {{"Count", static_cast<std::int64_t>(found)}});
  return i18n::T("search.none", {{"Query", std::string(query)}});
}

void Clear(viewmodel::Model& m) { m.Query.clear(); }

}  // namespace wendloft::search
