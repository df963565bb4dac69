// The coded error by which a rules run reports a failure to the plugin's author.
#pragma once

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

}  // namespace wendloft::rules
