// The fixed text forms of manifests, compiled once and shared read-only by every thread.
#pragma once

#include <re2/re2.h>

#include <string_view>

namespace wendloft::manifest {

// "en", "zh-CN": two or three letters, then parts of "-" and two to eight letters or digits.
const RE2& languageTagForm();
// "official.yt-dlp": two or more dot-separated parts of lower-case words.
const RE2& pluginIDForm();
// "yt-dlp": runs of lower-case letters and digits joined by single hyphens (handler, engine
// and program names).
const RE2& wordForm();
// A URL scheme: a letter, then letters, digits, "+", "." and "-".
const RE2& schemeForm();
// An option key: a lower-case letter, then at most 39 lower-case letters, digits, "_" and "-".
const RE2& optionKeyForm();
// 64 hexadecimal digits of either case.
const RE2& sha256Form();
// "owner/name" of a GitHub or Codeberg repository.
const RE2& repositoryForm();
// A setting key: a lower-case letter, then letters of either case, digits, "_" and "-".
const RE2& settingKeyForm();

// Whether the whole text has the form.
inline bool fullMatch(std::string_view text, const RE2& form) { return RE2::FullMatch(text, form); }

}  // namespace wendloft::manifest
