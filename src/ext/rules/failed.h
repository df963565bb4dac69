// The coded error by which a rules run reports a failure to the plugin's author.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/format.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::rules {

// "ext.failed" with the formatted text as its Detail and no cause.
template <class... A>
base::Error failed(std::string_view format, const A&... args) {
  return model::Errorf(model::code::kExtFailed, {{"Detail", base::Sprintf(format, args...)}});
}

// "ext.limit" with the limit that was reached ("time", "items", "size", ...).
inline base::Error limit(std::string_view which) {
  return model::Errorf(model::code::kExtLimit, {{"Limit", which}});
}

// Takes n bytes from the budget of stored text (null: no budget); false once it is spent.
inline bool takeBytes(std::int64_t* budget, size_t n) {
  if (!budget) return true;
  *budget -= static_cast<std::int64_t>(n);
  return *budget >= 0;
}

}  // namespace wendloft::rules
