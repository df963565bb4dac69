#include "core/task/state.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "model/codes.h"
#include "model/error.h"
#include "model/task.h"

namespace wendloft::task {
namespace {

struct Moves {
  std::string_view from;
  std::initializer_list<std::string_view> to;
};

// Constant data, read by any thread without a lock.
const std::array<Moves, 7>& Table() {
  static const std::array<Moves, 7> table{{
      {model::kStatusPendingConfirm, {model::kStatusQueued, model::kStatusFailed}},
      {model::kStatusQueued, {model::kStatusDownloading, model::kStatusPaused, model::kStatusFailed}},
      {model::kStatusDownloading,
       {model::kStatusPaused, model::kStatusQueued, model::kStatusPostProcessing,
        model::kStatusCompleted, model::kStatusFailed}},
      {model::kStatusPaused, {model::kStatusQueued}},
      {model::kStatusPostProcessing,
       {model::kStatusCompleted, model::kStatusFailed, model::kStatusQueued}},
      {model::kStatusFailed, {model::kStatusQueued}},
      {model::kStatusCompleted, {model::kStatusQueued}},
  }};
  return table;
}

}  // namespace

base::Error Check(std::string_view from, std::string_view to) {
  const auto& table = Table();
  auto row = std::find_if(table.begin(), table.end(), [&](const Moves& m) { return m.from == from; });
  if (row != table.end() && std::find(row->to.begin(), row->to.end(), to) != row->to.end()) {
    return {};
  }
  return model::Errorf(model::code::kTaskBadState,
                       {{"From", std::string(from)}, {"To", std::string(to)}});
}

}  // namespace wendloft::task
