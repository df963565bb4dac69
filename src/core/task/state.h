// The one table of status moves a task may make.
#pragma once

#include <string_view>

#include "base/error.h"

namespace wendloft::task {

// Whether a task may move from one status to another. A refused move is the
// coded error "task.bad_state" naming both statuses in From and To; a status
// outside the table refuses every move, as does a move to the same status.
base::Error Check(std::string_view from, std::string_view to);

}  // namespace wendloft::task
