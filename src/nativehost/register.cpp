// The host manifests in the browsers' own folders under the home folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "nativehost/nativehost.h"

namespace wendloft::nativehost {

namespace {

// The fixed part of a browser's entry. Both paths are relative, and Browsers puts the home folder
// in front of them.
struct BrowserRow {
  std::string_view name;
  std::string_view family;
  std::string_view root;  // under the home folder
  std::string_view dir;   // under root
};

// The order of these rows is the order of the results of Browsers, Check and Register, so callers
// can match their entries by index.
constexpr BrowserRow kBrowsers[] = {
    {"Google Chrome", kChromium, ".config/google-chrome", "NativeMessagingHosts"},
    {"Chromium", kChromium, ".config/chromium", "NativeMessagingHosts"},
    {"Microsoft Edge", kChromium, ".config/microsoft-edge", "NativeMessagingHosts"},
    {"Brave", kChromium, ".config/BraveSoftware/Brave-Browser", "NativeMessagingHosts"},
    {"Vivaldi", kChromium, ".config/vivaldi", "NativeMessagingHosts"},
    {"Firefox", kFirefox, ".mozilla", "native-messaging-hosts"},
    {"LibreWolf", kFirefox, ".librewolf", "native-messaging-hosts"},
    {"Waterfox", kFirefox, ".waterfox", "native-messaging-hosts"},
};

// Adds a slash only where one is missing: "/home/u/" and ".mozilla" give "/home/u/.mozilla". An
// empty first part adds none, so the result stays relative.
std::string join(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() != '/') out += '/';
  out += b;
  return out;
}

// Used both to write a manifest and to judge one, so a change to the identifiers makes the
// manifests already on disk outdated and Register rewrites them. Empty for any other family.
std::vector<std::string> origins(std::string_view family) {
  std::vector<std::string> out;
  if (family == kChromium) {
    for (auto id : kChromiumExtensionIDs) out.push_back("chrome-extension://" + std::string(id) + "/");
  }
  return out;
}

std::vector<std::string> extensions(std::string_view family) {
  if (family == kFirefox) return {std::string(kFirefoxAddonID)};
  return {};
}

bool installed(const Browser& b) {
  std::error_code ec;
  // The error_code form makes a missing or unreadable folder count as not installed instead of
  // throwing.
  return !b.Root.empty() && std::filesystem::is_directory(b.Root, ec);
}

// The folders a browser's manifest goes to: Dir, then Also.
std::vector<std::string> folders(const Browser& b) {
  std::vector<std::string> out;
  if (!b.Dir.empty()) out.push_back(b.Dir);
  for (const auto& d : b.Also) {
    if (!d.empty()) out.push_back(d);
  }
  return out;
}

bool registered(const Browser& b, std::string_view host_path) {
  auto dirs = folders(b);
  // Without this check a browser with no folders would pass the loop below and count as
  // registered.
  if (dirs.empty()) return false;
  for (const auto& d : dirs) {
    if (!registeredAt(join(d, std::string(kHostName) + ".json"), b.Family, host_path)) return false;
  }
  return true;
}

// A list member of the manifest: absent or null reads as empty; anything but a list of
// texts is no list.
std::optional<std::vector<std::string>> texts(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  // encode leaves out a list that would be empty, so an absent member has to equal an empty list
  // when registeredAt compares them.
  if (it == m.end() || it->is_null()) return std::vector<std::string>{};
  if (!it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

base::Error fileError(std::string_view what, const std::string& path) {
  // Reads errno, so it must run straight after the failed call, before any cleanup that could
  // change it.
  return base::Errorf("nativehost: %s %s: %s", what, path, std::strerror(errno));
}

// Makes the folder and any missing parents, each 0755.
base::Error makeFolders(const std::filesystem::path& dir) {
  std::error_code ec;
  // A folder that already exists is left alone, its mode included.
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    // Parents come first, since mkdir makes only the last part of a path.
    if (auto err = makeFolders(dir.parent_path())) return err;
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return fileError("making", dir.string());
  // mkdir's mode is cut down by the umask: with 0077 the folder would come out as 0700.
  if (::chmod(dir.c_str(), 0755) != 0) return fileError("setting the mode of", dir.string());
  return {};
}

}  // namespace

std::vector<Browser> Browsers(std::string_view home) {
  std::vector<Browser> out;
  for (const auto& row : kBrowsers) {
    Browser b{.Name = std::string(row.name), .Family = std::string(row.family)};
    // Without a home folder Root and Dir stay empty, which makes installed and registered answer
    // false. Joining would give paths relative to the working folder.
    if (!home.empty()) {
      b.Root = join(home, row.root);
      b.Dir = join(b.Root, row.dir);
    }
    out.push_back(std::move(b));
  }
  return out;
}

std::string manifestPath(const Browser& b) {
  if (b.Dir.empty()) return {};
  return join(b.Dir, std::string(kHostName) + ".json");
}

std::string encode(std::string_view family, std::string_view host_path) {
  base::Json m = base::Json::object();
  m["name"] = kHostName;
  m["description"] = "Wendloft";
  m["path"] = host_path;
  m["type"] = "stdio";
  // Only the list of the browser's own family is written; for the other one the helper returns
  // nothing.
  if (auto o = origins(family); !o.empty()) m["allowed_origins"] = o;
  if (auto e = extensions(family); !e.empty()) m["allowed_extensions"] = e;
  return base::DumpJSON(m, 2) + "\n";
}

// Compares what the manifest means, not its bytes: spacing, key order and unknown members don't
// matter, and the description and type only have to be texts.
bool registeredAt(const std::string& path, std::string_view family, std::string_view host_path) {
  // An absent "path" reads as an empty text below, so an empty host path could otherwise match a
  // manifest that names no program.
  if (path.empty() || host_path.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, text that isn't JSON comes back as a discarded value.
  auto m = nlohmann::json::parse(text.str(), nullptr, false);
  if (m.is_discarded() || !m.is_object()) return false;
  auto str = [&](const char* key) -> std::optional<std::string> {
    auto it = m.find(key);
    if (it == m.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // A member of the wrong type makes the file unreadable as a manifest.
  for (const char* key : {"name", "description", "path", "type"}) {
    if (!str(key)) return false;
  }
  auto o = texts(m, "allowed_origins");
  auto e = texts(m, "allowed_extensions");
  if (!o || !e) return false;
  // The loop above has checked these keys, so str holds a value here. The lists must match in
  // order as well, so swapped origins count as outdated.
  return *str("path") == host_path && *str("name") == kHostName && *o == origins(family) && *e == extensions(family);
}

base::Error writeManifest(const std::string& path, const std::string& text) {
  const std::filesystem::path target(path);
  if (auto err = makeFolders(target.parent_path())) return err;
  // The temporary file lies in the target's own folder, because a rename replaces a file in one
  // step only within one file system.
  const std::string tmp = path + ".tmp";
  // O_TRUNC empties a file left by an interrupted run, and O_NOFOLLOW refuses a symbolic link
  // under that name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fileError("creating", tmp);
  auto failed = [&](std::string_view what) {
    // The error is built first, as close and unlink may overwrite errno.
    base::Error err = fileError(what, tmp);
    ::close(fd);
    ::unlink(tmp.c_str());
    return err;
  };
  // The mode given to open is reduced by the umask and ignored for a file that already exists.
  if (::fchmod(fd, 0644) != 0) return failed("setting the mode of");
  std::string_view rest = text;
  // write may take only part of the text, so the rest is offered again until nothing is left.
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed("writing");
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The content has to be on disk before the rename; otherwise a crash could leave the final name
  // on an empty or partial file.
  if (::fsync(fd) != 0) return failed("flushing");
  if (::close(fd) != 0) {
    // The failed helper is no use here, as it would close the descriptor a second time.
    base::Error err = fileError("closing", tmp);
    ::unlink(tmp.c_str());
    return err;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    base::Error err = fileError("renaming", tmp);
    ::unlink(tmp.c_str());
    return err;
  }
  return {};
}

std::vector<Status> Check(std::string_view home, std::string_view host_path) {
  std::vector<Status> out;
  for (auto& b : Browsers(home)) {
    Status s{.Browser = std::move(b)};
    s.Installed = installed(s.Browser);
    s.Registered = registered(s.Browser, host_path);
    out.push_back(std::move(s));
  }
  return out;
}

std::pair<std::vector<Status>, base::Error> Register(std::string_view home, std::string_view host_path) {
  // Taken before the arguments are checked, so the early error returns also carry a status for
  // each browser.
  auto statuses = Check(home, host_path);
  // The manifest names the program a browser runs: never register without a home
  // folder of the user's own, nor a program path that depends on the working folder.
  if (home.empty()) return {std::move(statuses), base::New("nativehost: no home folder")};
  if (!host_path.starts_with('/')) {
    return {std::move(statuses), base::Errorf("nativehost: the host program's path %q is not absolute", host_path)};
  }
  base::Error first;
  for (auto& s : statuses) {
    if (!s.Installed || s.Registered) continue;
    base::Error err;
    for (const auto& d : folders(s.Browser)) {
      const std::string path = join(d, std::string(kHostName) + ".json");
      // Among several folders only those that aren't current are written.
      if (registeredAt(path, s.Browser.Family, host_path)) continue;
      err = writeManifest(path, encode(s.Browser.Family, host_path));
      if (err) break;
    }
    if (err) {
      // The first error is kept for the caller, and the remaining browsers still get their turn.
      if (!first) first = err;
      continue;
    }
    // Reached only when each folder was current or has just been written; the files aren't read
    // again.
    s.Registered = true;
  }
  return {std::move(statuses), first};
}

}  // namespace wendloft::nativehost
