// The fixed text forms of manifests, compiled once and shared read-only by every thread.
#pragma once

#include <re2/re2.h>

#include <string_view>

namespace wendloft::manifest {

// "en", "zh-CN": two or three letters, then parts of "-" and two to eight letters or digits.
const RE2& languageTagForm();

// Whether the whole text has the form.
inline bool fullMatch(std::string_view text, const RE2& form) { return RE2::FullMatch(text, form); }

}  // namespace wendloft::manifest
