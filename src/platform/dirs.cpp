/*
 * Works out the program's folders and the user's languages from environment variables read through
 * the Getenv passed in. DefaultDirs only names folders, and Dirs::Make creates them later. HomeDir
 * may fall back to the password database, but DefaultDirs does not use it: there a missing or
 * relative $HOME can be an error.
 */
#include "platform/dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"

namespace wendloft::platform {
namespace {

constexpr mode_t kPrivateDir = 0700;

}  // namespace

base::Result<std::string> HomeDir(const Getenv& env) {
  if (std::string home = env("HOME"); !home.empty()) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with found left null, so both are tested. pw_dir points into
  // buf and has to be copied out before buf is gone.
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] != '\0') {
    return std::string(found->pw_dir);
  }
  return base::Fail(base::New("platform: $HOME is not set and the user has no home folder"));
}

namespace {

// The XDG variable when it names an absolute folder, else $HOME joined with the default.
base::Result<std::string> XdgDir(const Getenv& env, const char* name, std::string_view fallback) {
  std::string v = env(name);
  if (!v.empty() && v[0] == '/') return v;
  std::string home = env("HOME");
  if (!home.empty() && home[0] == '/') return base::Join(home, fallback);
  return base::Fail(base::Errorf("platform: neither $%s nor $HOME is set to an absolute folder", name));
}

}  // namespace

base::Error Dirs::Make() const {
  for (const std::string* dir : {&Data, &Cache, &Logs}) {
    if (auto err = base::MakeDirs(*dir, kPrivateDir)) return err;
    // Sets the mode of a folder that was there before, such as one with 0755, and does not depend
    // on the umask.
    if (chmod(dir->c_str(), kPrivateDir) != 0) return base::PathError("chmod", *dir, errno);
  }
  return {};
}

base::Result<Dirs> DefaultDirs(std::string_view app, const Getenv& env) {
  auto data = XdgDir(env, "XDG_DATA_HOME", ".local/share");
  if (!data) return base::Fail(data.error());
  auto cache = XdgDir(env, "XDG_CACHE_HOME", ".cache");
  if (!cache) return base::Fail(cache.error());
  auto state = XdgDir(env, "XDG_STATE_HOME", ".local/state");
  if (!state) return base::Fail(state.error());
  // Needed even when all three XDG variables are set, because Downloads hangs directly off the
  // home folder.
  const std::string home = env("HOME");
  if (home.empty() || home[0] != '/') return base::Fail(base::New("platform: $HOME is not set to an absolute folder"));
  Dirs d;
  d.Data = base::Join(*data, app);
  d.Cache = base::Join(*cache, app);
  d.Logs = base::Join(*state, app, "logs");
  d.Downloads = base::Join(home, "Downloads");
  return d;
}

bool Untranslated(std::string_view locale) {
  // Without a codeset or modifier the search gives npos, and substr then keeps the whole name.
  locale = locale.substr(0, locale.find_first_of(".@"));
  return locale == "C" || locale == "POSIX";
}

std::vector<std::string> Languages(const Getenv& env) {
  // Only the first variable that is set decides: LC_ALL=fr_FR with LANG=C is still a translated
  // locale.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (std::string v = env(var); !v.empty()) {
      if (Untranslated(v)) return {"en"};
      break;
    }
  }
  std::vector<std::string> names;
  std::string list = env("LANGUAGE");
  // For "de_DE:en_GB:en" (14 characters) the pieces start at 0, 6 and 12; the next start, 15, ends
  // the loop. An empty list yields one empty name, which is skipped below.
  for (size_t start = 0; start <= list.size();) {
    const size_t end = std::min(list.find(':', start), list.size());
    names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  // The locale goes after the LANGUAGE list, so it ranks as the least preferred.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (std::string v = env(var); !v.empty()) {
      names.push_back(v);
      break;
    }
  }
  std::vector<std::string> tags;
  for (std::string name : names) {
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") continue;
    std::replace(name.begin(), name.end(), '_', '-');
    // Compared after the codeset is cut and "_" replaced, so de_DE and de_DE.UTF-8 count as one
    // tag, which keeps its earlier place.
    if (std::find(tags.begin(), tags.end(), name) == tags.end()) tags.push_back(name);
  }
  return tags;
}

}  // namespace wendloft::platform
