// The state file: reading it leniently, writing it byte for byte the same way.
#include <set>

#include "base/file.h"
#include "base/format.h"
#include "base/json_codec.h"
#include "ext/installed/installed.h"

namespace wendloft::base {

template <>
struct JsonFields<installed::Release> {
  static constexpr std::string_view kName = "Release";
  static auto Fields() {
    using R = installed::Release;
    // An empty author and a false bundled are left out of the text. The other keys are written
    // even when empty, so a release with nothing granted still shows "granted": {}.
    return std::tuple(Field("version", &R::Version), Field("source", &R::Source), Field("badge", &R::Badge),
                      Field("author", &R::Author, Omit::kEmpty), Field("granted", &R::Granted),
                      Field("installedAt", &R::InstalledAt), Field("bundled", &R::Bundled, Omit::kEmpty));
  }
};

template <>
struct JsonFields<installed::Plugin> {
  static constexpr std::string_view kName = "Plugin";
  static auto Fields() {
    using R = installed::Plugin;
    return std::tuple(Field("id", &R::ID), Field("enabled", &R::Enabled), Field("current", &R::Current),
                      Field("previous", &R::Previous, Omit::kEmpty));
  }
};

template <>
struct JsonFields<installed::State> {
  static constexpr std::string_view kName = "state";
  static auto Fields() {
    using R = installed::State;
    return std::tuple(Field("version", &R::Version), Field("plugins", &R::Plugins));
  }
};

}  // namespace wendloft::base

namespace wendloft::installed {

// The most bytes of a state file read.
constexpr size_t kMaxStateBytes = 64 << 20;

base::Result<State> readState(const std::string& path) {
  auto text = base::ReadFile(path, kMaxStateBytes);
  if (!text) {
    // No file yet means the defaults. Other read failures go back without ErrStateUnreadable, so
    // Open fails instead of setting the file aside.
    if (base::Is(text.error(), base::ErrNotExist)) return State{};
    return base::Fail(text.error());
  }
  State st;
  // A text without the version key stays at 0, which passes the check below just as 1 does.
  st.Version = 0;
  base::Error err;
  auto j = base::ParseJSON(*text);
  if (!j) err = j.error();
  else err = base::DecodeRecordAtomic(*j, st);
  // Wrapping both lets base::Is find the sentinel, which Open tests for, as well as the cause.
  if (err) return base::Fail(base::WrapMany(ErrStateUnreadable.Text() + ": " + err.Text(), {ErrStateUnreadable, err}));
  // Not wrapped in ErrStateUnreadable, so that Open leaves a newer file in place rather than
  // renaming it to .bad and starting empty.
  if (st.Version > 1)
    return base::Fail(base::Errorf("%s is of version %d, which is newer than this app reads", path, st.Version));
  std::set<std::string, std::less<>> seen;
  for (const Plugin& p : st.Plugins) {
    // One bad entry refuses the whole file; insert gives false in second when the ID was already
    // seen.
    if (p.ID.empty() || p.Current.Version.empty() || !seen.insert(p.ID).second)
      return base::Fail(base::Errorf("%w: plugin %q", ErrStateUnreadable, p.ID));
  }
  return st;
}

std::string encodeState(int version, const std::vector<Plugin>& plugins) {
  base::Json j = base::Json::object();
  j["version"] = version;
  if (plugins.empty()) {
    // An empty list is written as null, not as [].
    j["plugins"] = nullptr;
  } else {
    base::Json list = base::Json::array();
    for (const Plugin& p : plugins) list.push_back(base::EncodeJSON(p));
    j["plugins"] = std::move(list);
  }
  return base::DumpJSON(j, 2);
}

base::Error writeState(const std::string& path, int version, const std::vector<Plugin>& plugins) {
  return base::WriteFileAtomic(path, encodeState(version, plugins), 0600);
}

}  // namespace wendloft::installed
