// The field table of Proxy, for records that embed its fields ("mode", "url") in their own object.
// Include only in .cpp files (it pulls in the full JSON header).
#pragma once

#include "base/json_codec.h"
#include "model/resource.h"

namespace wendloft::base {
template <>
struct JsonFields<model::Proxy> {
  static constexpr std::string_view kName = "Proxy";
  static auto Fields() {
    using T = model::Proxy;
    return std::tuple(Field("mode", &T::Mode), Field("url", &T::URL, Omit::kEmpty));
  }
};
}  // namespace wendloft::base
