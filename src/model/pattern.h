// Patterns that plugins supply: RE2 (linear time), Perl-style syntax.
#pragma once

#include <string_view>

#include "base/error.h"

namespace wendloft::model {

// The compiler's error for a pattern that does not compile ("error parsing regexp: ..."); none otherwise.
base::Error PatternError(std::string_view pattern);
// Whether the whole value matches the pattern; false when the pattern does not compile.
bool MatchesWhole(std::string_view pattern, std::string_view value);

}  // namespace wendloft::model
