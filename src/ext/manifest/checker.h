// The collector of one manifest validation and the rules many fields share (inside the
// package). Every test files its problem under the member's path and carries on.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ext/manifest/manifest.h"

namespace wendloft::manifest {

// The most bytes of a handler, engine, program or protocol name and of a setting key.
inline constexpr size_t kMaxWordBytes = 40;
// The most characters of a description.
inline constexpr size_t kMaxDescriptionChars = 480;
// The domain that messages show as an example.
inline constexpr std::string_view kExampleDomain = "example.com";

// A list element's path: path + "[i]".
std::string at(std::string_view path, size_t i);
// A map entry's path: path + "[" + the quoted key + "]".
std::string at(std::string_view path, std::string_view key);

class checker {
 public:
  void add(std::string path, std::string msg) { errs.emplace_back(std::move(path), std::move(msg)); }

  // One "%q is listed twice" under the list's path for each value met again, in the order of
  // their first repetition.
  void repeats(std::string_view path, const std::vector<std::string>& values);
  // Display names and labels: not blank, at most 120 characters.
  void name(std::string_view path, std::string_view value);
  // A semantic version by the strict parse; empty passes unless required.
  void version(std::string_view path, std::string_view value, bool required);
  // A relative path inside the plugin; whether it passed.
  bool relPath(std::string_view path, std::string_view value);
  // A file inside the plugin with one of the extensions (lower case, with the ".").
  void file(std::string_view path, std::string_view value, std::initializer_list<std::string_view> exts);
  // The protocols a handler takes: URL schemes, none twice in lower case.
  void protocols(std::string_view path, const std::vector<std::string>& list);
  // The options of one handler.
  void handlerOptions(std::string_view path, const std::vector<HandlerOption>& options);

  std::vector<FieldError> errs;
};

// The problem of a match or exclude pattern, or none; site: the handler names a site.
std::optional<std::string> checkPattern(std::string_view pattern, bool site);

// The tests after the handlers, in the order they run.
void checkEngines(const Manifest& m, checker& c);
void checkBinaries(const Manifest& m, checker& c, bool official);
void checkPermissions(const Manifest& m, checker& c);
void checkSettings(const Manifest& m, checker& c);

}  // namespace wendloft::manifest
