// The program's folders and the system's preferred languages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/env.h"

namespace wendloft::platform {

struct Dirs {
  std::string Data;       // the data folder
  std::string Cache;      // the cache folder
  std::string Logs;       // the logs folder
  std::string Downloads;  // the default save folder

  // Creates the data, cache and logs folders in that order, with their missing
  // parents, and sets each to owner-only (0700) even when it existed. The first
  // failure is returned and the later folders are not attempted. Downloads is
  // neither created nor changed.
  base::Error Make() const;
};

// The folders of the application `app` ("Wendloft", "Wendloft Dev") by the
// XDG base-directory rules:
//   Data      $XDG_DATA_HOME/<app>        (default ~/.local/share/<app>)
//   Cache     $XDG_CACHE_HOME/<app>       (default ~/.cache/<app>)
//   Logs      $XDG_STATE_HOME/<app>/logs  (default ~/.local/state/<app>/logs)
//   Downloads ~/Downloads
// A relative XDG value is ignored. The home folder is $HOME, which must be an absolute
// path: a folder that cannot be named is an error naming the variables that are missing,
// never a folder relative to the working one.
base::Result<Dirs> DefaultDirs(std::string_view app, const Getenv& env = ProcessEnv);

// The user's home folder: $HOME, else the user's entry in the password database.
base::Result<std::string> HomeDir(const Getenv& env = ProcessEnv);

// The user's preferred languages as language tags ("en-US", "zh-CN"), most
// preferred first, from LANGUAGE (a ":" list), then the first of LC_ALL,
// LC_MESSAGES and LANG. Codesets and modifiers are dropped, "C" and "POSIX"
// left out, repeats removed. May be empty. When that first locale is "C" or
// "POSIX" (no translation), only "en": LANGUAGE is not read then.
std::vector<std::string> Languages(const Getenv& env = ProcessEnv);

// Whether a locale name is "C" or "POSIX", with or without a codeset or modifier
// ("C.UTF-8"): the locale of no translation.
bool Untranslated(std::string_view locale);

}  // namespace wendloft::platform
