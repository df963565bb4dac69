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
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] != '\0') {
    return std::string(found->pw_dir);
  }
  return base::Fail(base::New("platform: $HOME is not set and the user has no home folder"));
}

namespace {

// The XDG variable when it names an absolute folder, else home joined with the default.
std::string XdgDir(const Getenv& env, const char* name, const std::string& home, std::string_view fallback) {
  std::string v = env(name);
  if (!v.empty() && v[0] == '/') return v;
  return base::Join(home, fallback);
}

}  // namespace

base::Error Dirs::Make() const {
  for (const std::string* dir : {&Data, &Cache, &Logs}) {
    if (auto err = base::MakeDirs(*dir, kPrivateDir)) return err;
    if (chmod(dir->c_str(), kPrivateDir) != 0) return base::PathError("chmod", *dir, errno);
  }
  return {};
}

base::Result<Dirs> DefaultDirs(std::string_view app, const Getenv& env) {
  auto home = HomeDir(env);
  if (!home) return base::Fail(home.error());
  Dirs d;
  d.Data = base::Join(XdgDir(env, "XDG_DATA_HOME", *home, ".local/share"), app);
  d.Cache = base::Join(XdgDir(env, "XDG_CACHE_HOME", *home, ".cache"), app);
  d.Logs = base::Join(XdgDir(env, "XDG_STATE_HOME", *home, ".local/state"), app, "logs");
  d.Downloads = base::Join(*home, "Downloads");
  return d;
}

std::vector<std::string> Languages(const Getenv& env) {
  std::vector<std::string> names;
  std::string list = env("LANGUAGE");
  for (size_t start = 0; start <= list.size();) {
    const size_t end = std::min(list.find(':', start), list.size());
    names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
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
    if (std::find(tags.begin(), tags.end(), name) == tags.end()) tags.push_back(name);
  }
  return tags;
}

}  // namespace wendloft::platform
