// The built-in blank page: the hint to start browsing, in the current language, centred.
#pragma once

#include <string>
#include <string_view>

namespace wendloft::browserwin {

// The text with &, <, >, ' and " written as character entities.
std::string escapeHTML(std::string_view text);
// An HTML document of the hint that follows the system's colour scheme.
std::string blankPage();

}  // namespace wendloft::browserwin
