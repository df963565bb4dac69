/*
 * Settles the fields a submission leaves open: an absolute save folder, a verdict on a resource, a
 * name with its kind and source, and an ID. Refusals go back as coded errors with parameters, so
 * callers can tell them apart without reading text. A "media" resource must go through
 * canonicalResource before checkResource, which knows no engine for that protocol. describe joins
 * nameOf and sourceOf and sets the name first, since the kind of a non-torrent is read from it.
 */
#include <openssl/rand.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "base/ascii.h"
#include "base/format.h"
#include "base/path.h"
#include "base/url.h"
#include "config/settings.h"
#include "core/intake.h"
#include "core/submitted.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/kind.h"

namespace wendloft::core {
namespace {

// A HOME that is unset or empty falls through to the password database. Both sources are C memory
// that a later call may change, so the text is copied at once.
std::optional<std::string> homeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return std::nullopt;
}

base::Error badDir(const std::string& dir, base::Error cause = {}) {
  return model::Errorf(model::code::kTaskSaveDir, {{"Dir", dir}}, std::move(cause));
}

// The URL parses, has a host, and its scheme is one of those given.
bool webURL(std::string_view text, std::initializer_list<std::string_view> schemes) {
  auto u = base::ParseURL(text);
  if (!u || u->Host.empty()) return false;
  for (auto s : schemes)
    if (u->Scheme == s) return true;
  return false;
}

}  // namespace

base::Result<std::string> saveDir(std::string_view settings_dir, std::string_view wanted, std::string_view origin) {
  if (wanted.empty()) return std::string(settings_dir);
  std::string dir(wanted);
  if (dir.starts_with("~/")) {
    // substr(1) drops the "~" and keeps the slash, so "~/music" under /home/u becomes
    // /home/u/music.
    if (auto home = homeDir()) dir = *home + dir.substr(1);
  }
  std::string abs;
  if (base::IsAbs(dir)) {
    // Folding ".." here means the check below and the Dir of a refusal both see the real path:
    // "/srv/a/../b/" is judged as "/srv/b".
    abs = base::Clean(dir);
  } else {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec) return base::Fail(badDir(dir, base::Errorf("%s", ec.message())));
    abs = base::Join(cwd.string(), dir);
  }
  if (origin == model::kOriginGUI) return abs;
  // Both as written and with their links resolved: a link inside the download folder
  // may lead anywhere.
  if (!config::Within(settings_dir, abs)) return base::Fail(badDir(abs));
  return abs;
}

base::Error checkResource(const model::Resource& r, const std::function<bool(std::string_view)>& plugin_engine) {
  // Comes before the protocol, so bad connections or a bad proxy are reported even when no engine
  // would take the resource.
  if (auto err = checkOptions(r.Connections, r.Proxy)) return err;
  const std::string& p = r.Protocol;
  bool ok = false;
  if (p == model::kProtocolBT) {
    ok = !r.URL.empty();
  } else if (p == model::kProtocolFTP) {
    ok = webURL(r.URL, {"ftp", "ftps", "sftp"});
  } else if (p == model::kProtocolHTTP || p == model::kProtocolHLS || p == model::kProtocolDASH) {
    ok = webURL(r.URL, {"http", "https"});
  } else if (p == model::kProtocolMagnet) {
    ok = r.URL.starts_with("magnet:?");
  } else if (p.starts_with(model::kProtocolExtPrefix) && model::PluginOf(p).second && plugin_engine &&
             plugin_engine(p)) {
    // An empty plugin_engine is tested before it is called, which would throw; every "ext:"
    // protocol then ends in the engine error below.
    ok = webURL(r.URL, {"http", "https", "ftp", "ftps", "sftp"});
  } else {
    return model::Errorf(model::code::kEngineUnavailable, {{"Protocol", p}});
  }
  return ok ? base::Error{} : model::Errorf(model::code::kHandlerNone);
}

std::pair<model::Resource, std::optional<model::Selection>> canonicalResource(model::Resource r) {
  if (r.Protocol != kMediaProtocol) return {std::move(r), std::nullopt};
  r.Protocol = std::string(kVideoProtocol);
  // The choice must be taken before the fields are cleared; afterwards the selection alone carries
  // it.
  model::Choice c{.Quality = r.Quality, .Subtitles = r.Subtitles, .AudioOnly = r.AudioOnly,
                  .AudioFormat = r.AudioFormat};
  r.Quality = 0;
  r.Subtitles.clear();
  r.AudioOnly = false;
  r.AudioFormat.clear();
  return {std::move(r), c.Selection()};
}

std::string nameOf(std::string_view link) {
  if (link.starts_with("magnet:?")) {
    auto [q, err] = base::ParseQuery(link.substr(8));
    std::string xt = q.Get("xt");
    if (xt.starts_with("urn:btih:")) xt.erase(0, 9);
    // Eight characters of the hash are enough to show; without an "xt" the name is just "magnet:".
    return "magnet:" + xt.substr(0, 8);
  }
  auto u = base::ParseURL(link);
  if (!u) return std::string(link);
  const std::string elem = base::Base(u->Path);
  if (elem == "/" || elem == ".") return u->Hostname();
  return elem;
}

std::string sourceOf(const model::Resource& r) {
  if (r.Protocol == model::kProtocolMagnet) return "magnet";
  if (r.Protocol == model::kProtocolBT && !r.URL.starts_with("http")) return "torrent";
  auto u = base::ParseURL(r.URL);
  if (!u) return {};
  std::string host = u->Hostname();
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

void describe(model::Task& t, const model::Resource& first) {
  t.Name = first.Filename.empty() ? nameOf(first.URL) : first.Filename;
  t.Kind = first.Protocol == model::kProtocolBT || first.Protocol == model::kProtocolMagnet
               ? std::string(model::kKindTorrent)
               : model::KindOf(t.Name);
  t.Source = sourceOf(first);
  t.Size = first.Size;
}

std::string newID(base::Time now) {
  std::uint64_t ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  std::string b36;
  do {
    // Digits come out lowest first, so each goes in front: 71 gives "z", then "1z". The do loop
    // makes 0 one digit, not none.
    b36.insert(b36.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[ms % 36]);
    ms /= 36;
  } while (ms > 0);
  unsigned char b[4];
  if (RAND_bytes(b, sizeof b) != 1) {
    // The random source does not fail on a working system; a seeded generator then.
    thread_local std::mt19937 gen{std::random_device{}()};
    for (auto& c : b) c = static_cast<unsigned char>(gen());
  }
  return "t" + b36 + base::Sprintf("%02x%02x%02x%02x", unsigned{b[0]}, unsigned{b[1]}, unsigned{b[2]}, unsigned{b[3]});
}

}  // namespace wendloft::core
