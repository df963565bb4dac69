// What the search page says, Qt-free: the line under the field. The query is Query of the
// view model and the results its Found list; SearchBridge lays them out for Qt Quick.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "gui/viewmodel/viewmodel.h"

namespace wendloft::search {

// The hint for an empty query, the count of the results, or that nothing matches the query
// as typed (spaces included).
std::string Line(std::string_view query, std::size_t found);
// Empties the query.
void Clear(viewmodel::Model& m);

}  // namespace wendloft::search
