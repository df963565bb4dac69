// Small text helpers shared by the model's rules (Unicode-aware where names may be non-ASCII).
#pragma once

#include <string>
#include <string_view>

namespace wendloft::model {

// s with every character mapped to lower case (simple case mapping).
std::string ToLower(std::string_view s);
// Whether s holds any of the bytes in set.
bool ContainsAny(std::string_view s, std::string_view set);

}  // namespace wendloft::model
