/*
 * Turns the text a user submits into a download resource, or refuses it with "handler.none". For
 * each method, Match and Resolve rest on the same recogniser, so an input that matches also
 * resolves; BTOff is the exception, as it inherits BT's Match but fails every Resolve with its
 * stored reason. The recognisers work on text and return nullopt for what they do not take, which
 * one() turns into the error. Register hands the methods to the registry as one group.
 * LocalTorrent and CheckLocalTorrent work on a resource already resolved, and the latter looks at
 * the disk.
 */
#include "core/handler/builtin/builtin.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/ascii.h"
#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/url.h"
#include "base/utf8.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/kind.h"

namespace wendloft::builtin {
namespace {

model::Handler describe(std::string_view id, std::vector<std::string> tags) {
  return model::Handler{.ID = std::string(id), .Badge = std::string(model::kBadgeOfficial), .Tags = std::move(tags)};
}

base::Error noMethod(std::string_view id) {
  return model::Errorf(model::code::kHandlerNone, {{"Handler", std::string(id)}});
}

// Bridges a recogniser to Resolve: nullopt becomes "handler.none" naming the method, anything else
// a list of exactly one resource.
base::Result<std::vector<model::Resource>> one(std::optional<model::Resource> r, std::string_view id) {
  if (!r) return base::Fail(noMethod(id));
  return std::vector<model::Resource>{std::move(*r)};
}

bool webScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

bool hasBreak(std::string_view s) { return s.find_first_of(" \t\n") != std::string_view::npos; }

// The part of a path after its last "/" or "\".
std::string_view lastName(std::string_view path) {
  // Both separators count, whichever comes last: "a\b/c.torrent" gives "c.torrent".
  const size_t i = path.find_last_of("/\\");
  return i == std::string_view::npos ? path : path.substr(i + 1);
}

// The match is exact in case, so callers pass the extension as it stands in the name, not a
// lowered copy: "linux.TORRENT" with ".TORRENT" gives "linux".
std::string withoutExt(std::string_view name, std::string_view ext) {
  if (!ext.empty() && name.ends_with(ext)) name.remove_suffix(ext.size());
  return std::string(name);
}

// A web link without its fragment.
std::optional<base::URL> httpURL(std::string_view input) {
  input = base::TrimSpace(input);
  // Runs after trimming, so blanks around a link are accepted while one inside it refuses the
  // input.
  if (hasBreak(input)) return std::nullopt;
  auto u = base::ParseURL(input);
  if (!u || u->Host.empty() || !webScheme(u->Scheme)) return std::nullopt;
  // Both forms of the fragment have to go, or String() could still write one of them.
  u->Fragment.clear();
  u->RawFragment.clear();
  return std::move(*u);
}

std::optional<model::Resource> directOf(std::string_view input) {
  auto u = httpURL(input);
  if (!u) return std::nullopt;
  return model::Resource{.URL = u->String(), .Protocol = std::string(model::kProtocolHTTP)};
}

std::optional<model::Resource> streamOf(std::string_view input) {
  auto u = httpURL(input);
  if (!u) return std::nullopt;
  // Taken from the path alone, so "/list?format=.m3u8" is no stream. The original spelling is kept
  // beside the lowered one because withoutExt needs it to cut "playlist.M3U8".
  const std::string ext = base::Ext(u->Path);
  const std::string lower = base::ToLowerASCII(ext);
  std::string_view protocol;
  if (lower == ".mpd") {
    protocol = model::kProtocolDASH;
  } else if (lower == ".m3u8") {
    protocol = model::kProtocolHLS;
  } else {
    return std::nullopt;
  }
  std::string stem = withoutExt(base::Base(u->Path), ext);
  if (stem.empty() || stem == "." || stem == "index" || stem == "master" || stem == "playlist" ||
      stem == "manifest") {
    // Hostname rather than Host, so that the port of "example.com:8443" stays out of the file
    // name.
    stem = u->Hostname();
    if (stem.starts_with("www.")) stem.erase(0, 4);
  }
  return model::Resource{.URL = u->String(), .Protocol = std::string(protocol), .Filename = stem + ".mp4"};
}

std::optional<base::URL> ftpURL(std::string_view input) {
  input = base::TrimSpace(input);
  if (hasBreak(input)) return std::nullopt;
  auto u = base::ParseURL(input);
  if (!u || u->Host.empty()) return std::nullopt;
  if (u->Scheme != "ftp" && u->Scheme != "ftps" && u->Scheme != "sftp") return std::nullopt;
  const std::string name = base::Base(u->Path);
  // The link must name a file. The test on the trailing slash refuses "/pub/", whose last element
  // alone could pass for a file name.
  if (name == "/" || name == "." || u->Path.ends_with('/')) return std::nullopt;
  return std::move(*u);
}

std::optional<model::Resource> ftpOf(std::string_view input) {
  auto u = ftpURL(input);
  if (!u) return std::nullopt;
  // The three schemes share one protocol; the URL keeps its scheme, and its fragment too, unlike a
  // web link.
  return model::Resource{
      .URL = u->String(), .Protocol = std::string(model::kProtocolFTP), .Filename = base::Base(u->Path)};
}

// On this machine a local path is absolute when it begins with "/".
bool absoluteLocal(std::string_view path) { return base::IsAbs(path); }

std::optional<model::Resource> btResource(std::string_view input) {
  input = base::TrimSpace(input);
  // Spaces inside are let through here, unlike in httpURL, since a local path such as "/srv/My
  // Files/a.b.torrent" may hold them. A web link with a space still fails below: httpURL refuses
  // it and it is not an absolute path.
  if (input.empty() || input.find_first_of("\n\t") != std::string_view::npos) return std::nullopt;
  // Used for recognising only; the resource is built from the input as written, because paths
  // depend on case.
  const std::string lower = base::ToLowerASCII(input);
  if (lower.starts_with("magnet:?")) {
    auto u = base::ParseURL(input);
    if (!u) return std::nullopt;
    const base::Values q = u->Query();
    // Get yields the first "xt", so a link whose first one is "urn:sha1:" is refused even when a
    // BitTorrent hash follows.
    const std::string xt = q.Get("xt");
    if (!xt.starts_with("urn:btih:") && !xt.starts_with("urn:btmh:")) return std::nullopt;
    return model::Resource{
        .URL = std::string(input), .Protocol = std::string(model::kProtocolMagnet), .Filename = q.Get("dn")};
  }
  // Without a "?" find returns npos and substr keeps the whole text. "linux.TORRENT?id=5" passes,
  // "get?name=linux.torrent" does not.
  const std::string_view before_query = std::string_view(lower).substr(0, lower.find('?'));
  if (!before_query.ends_with(".torrent")) return std::nullopt;
  model::Resource r{.Protocol = std::string(model::kProtocolBT)};
  // The web is tried first; what httpURL refuses must then be an absolute local path.
  if (auto u = httpURL(input)) {
    r.URL = u->String();
    r.Filename = withoutExt(lastName(u->Path), base::Ext(u->Path));
    return r;
  }
  std::string_view path = input;
  if (path.starts_with("file://")) path.remove_prefix(7);
  if (!absoluteLocal(path)) return std::nullopt;
  const std::string_view name = lastName(path);
  r.URL = std::string(path);
  r.Filename = withoutExt(name, base::Ext(name));
  return r;
}

std::optional<handler::Precision> when(bool ok, handler::Precision p) {
  return ok ? std::optional<handler::Precision>(p) : std::nullopt;
}

}  // namespace

model::Handler Direct::Info() const { return describe(kDirectID, {"multithread", "resume"}); }

std::optional<handler::Precision> Direct::Match(std::string_view input) const {
  return when(httpURL(input).has_value(), handler::kPrecisionAny);
}

base::Result<std::vector<model::Resource>> Direct::Resolve(const base::Context&, const handler::Request& req) const {
  return one(directOf(req.Input), kDirectID);
}

model::Handler Advanced::Info() const { return describe(kAdvancedID, {"threads", "proxy", "headers"}); }

base::Result<std::vector<model::Resource>> Advanced::Resolve(const base::Context&,
                                                             const handler::Request& req) const {
  return one(directOf(req.Input), kAdvancedID);
}

model::Handler Stream::Info() const { return describe(kStreamID, {"multithread", "merge"}); }

std::optional<handler::Precision> Stream::Match(std::string_view input) const {
  // The higher precision puts this method ahead of the plain web downloads, which match the same
  // link.
  return when(streamOf(input).has_value(), handler::kPrecisionScheme);
}

base::Result<std::vector<model::Resource>> Stream::Resolve(const base::Context&, const handler::Request& req) const {
  return one(streamOf(req.Input), kStreamID);
}

model::Handler FTP::Info() const { return describe(kFTPID, {"resume"}); }

std::optional<handler::Precision> FTP::Match(std::string_view input) const {
  return when(ftpURL(input).has_value(), handler::kPrecisionScheme);
}

base::Result<std::vector<model::Resource>> FTP::Resolve(const base::Context&, const handler::Request& req) const {
  return one(ftpOf(req.Input), kFTPID);
}

model::Handler BT::Info() const { return describe(kBTID, {"dht", "select_files"}); }

std::optional<handler::Precision> BT::Match(std::string_view input) const {
  return when(btResource(input).has_value(), handler::kPrecisionScheme);
}

base::Result<std::vector<model::Resource>> BT::Resolve(const base::Context&, const handler::Request& req) const {
  return one(btResource(req.Input), kBTID);
}

std::vector<model::Option> BT::Declare() const {
  model::Option o{.Key = "kinds", .Code = "add.kinds", .Kind = std::string(model::kOptionMulti)};
  for (std::string_view kind : model::FileKinds()) {
    // Not offered, yet CheckSelection accepts it, since it is still one of the file kinds.
    if (kind == model::kKindTorrent) continue;
    o.Values.push_back({.Value = std::string(kind), .Code = "folder." + std::string(kind)});
  }
  return {std::move(o)};
}

base::Error BT::CheckSelection(const model::Selection& sel) const {
  // Stops at the first unknown kind. Picks under other keys are not looked at, and "Detail"
  // carries the option's key, not the bad value.
  for (const auto& kind : sel.Values("kinds")) {
    if (!model::IsFileKind(kind)) return model::Errorf(model::code::kTaskBadOption, {{"Detail", "kinds"}});
  }
  return {};
}

base::Result<std::vector<model::Resource>> BTOff::Resolve(const base::Context&, const handler::Request&) const {
  // A reason that already has a code goes out unchanged; one without is wrapped as the cause of an
  // internal error, so the caller gets a code either way.
  if (!model::CodeOf(why_).empty()) return base::Fail(why_);
  return base::Fail(model::Errorf(model::code::kInternal, {}, base::Errorf("BitTorrent is off: %w", why_)));
}

std::vector<std::shared_ptr<const handler::Handler>> Methods(bool bt, const base::Error& bt_off) {
  // The order counts: Direct and Advanced match the same links with equal precision, and Direct is
  // expected to come first.
  std::vector<std::shared_ptr<const handler::Handler>> hs = {
      std::make_shared<Direct>(), std::make_shared<Advanced>(), std::make_shared<Stream>(), std::make_shared<FTP>()};
  // BT and BTOff share one ID, so at most one of them is added. With neither, magnet links have no
  // method and web torrents fall to the web downloads.
  if (bt) hs.push_back(std::make_shared<BT>());
  else if (bt_off) hs.push_back(std::make_shared<BTOff>(bt_off));
  return hs;
}

base::Error Register(handler::Registry& reg, bool bt, const base::Error& bt_off) {
  return reg.RegisterGroup(handler::kBuiltinOwner, Methods(bt, bt_off));
}

std::optional<std::string> LocalTorrent(const model::Resource& r) {
  if (r.Protocol != model::kProtocolBT) return std::nullopt;
  // Text that does not parse as a URL is treated as a path, as is anything with a scheme other
  // than http or https.
  if (auto u = base::ParseURL(r.URL); u && webScheme(u->Scheme)) return std::nullopt;
  std::string_view path = r.URL;
  if (path.starts_with("file://")) path.remove_prefix(7);
  return std::string(path);
}

base::Error CheckLocalTorrent(const model::Resource& r, std::string_view origin) {
  auto path = LocalTorrent(r);
  if (!path) return {};
  // Only the user at this machine may point a download at one of its files.
  if (origin != "gui" && origin != "cli") return model::Errorf(model::code::kHandlerNone);
  // c_str() ends at the first NUL, so stat would look at a shorter path than the one given. Such a
  // path skips stat and ends in the error at the bottom.
  if (path->find('\0') == std::string::npos) {
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
      return model::Errorf(model::code::kBTBadTorrent, {}, base::PathError("stat", *path, errno));
    }
    // stat follows symbolic links, so a link to a regular file passes. Folders and devices fall
    // through to the error below.
    if (S_ISREG(st.st_mode)) return {};
  }
  return model::Errorf(model::code::kBTBadTorrent, {}, base::Errorf("builtin: %q is not a file", *path));
}

}  // namespace wendloft::builtin
