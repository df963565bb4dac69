// The program's own download methods: direct and advanced web downloads, HLS and
// DASH streams, FTP-family links, and BitTorrent (magnet links and torrent files).
//
// Each recognises its inputs by looking at the text alone (no network, no disk) and
// resolves an input into exactly one resource whose protocol names the engine family
// that downloads it. The methods hold no state; any thread may call them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/handler/handler.h"
#include "model/resource.h"

namespace wendloft::builtin {

inline constexpr std::string_view kDirectID = "builtin/direct";
inline constexpr std::string_view kAdvancedID = "builtin/advanced";
inline constexpr std::string_view kStreamID = "builtin/stream";
inline constexpr std::string_view kFTPID = "builtin/ftp";
inline constexpr std::string_view kBTID = "builtin/bt";

// Any web link, as one "http" resource without its fragment.
class Direct : public handler::Handler, public handler::Essential {
 public:
  model::Handler Info() const override;
  std::optional<handler::Precision> Match(std::string_view input) const override;
  base::Result<std::vector<model::Resource>> Resolve(const base::Context& ctx,
                                                     const handler::Request& req) const override;
  bool IsEssential() const override { return true; }
};

// Downloads as Direct does; its tags name what the advanced panel offers for it
// (connection count, proxy, request headers), which reach the task by the submission.
class Advanced : public handler::Handler, public handler::Essential {
 public:
  model::Handler Info() const override;
  std::optional<handler::Precision> Match(std::string_view input) const override { return direct_.Match(input); }
  base::Result<std::vector<model::Resource>> Resolve(const base::Context& ctx,
                                                     const handler::Request& req) const override;
  bool IsEssential() const override { return direct_.IsEssential(); }

 private:
  Direct direct_;
};

// A web link to an ".m3u8" (HLS) or ".mpd" (DASH) playlist.
class Stream : public handler::Handler {
 public:
  model::Handler Info() const override;
  std::optional<handler::Precision> Match(std::string_view input) const override;
  base::Result<std::vector<model::Resource>> Resolve(const base::Context& ctx,
                                                     const handler::Request& req) const override;
};

// An ftp, ftps or sftp link to a file.
class FTP : public handler::Handler {
 public:
  model::Handler Info() const override;
  std::optional<handler::Precision> Match(std::string_view input) const override;
  base::Result<std::vector<model::Resource>> Resolve(const base::Context& ctx,
                                                     const handler::Request& req) const override;
};

// A magnet link with a BitTorrent info hash, or a ".torrent" file on the web or on
// this machine. Offers the file kinds to download as its option "kinds".
class BT : public handler::Handler, public handler::Declarer, public handler::Validator {
 public:
  model::Handler Info() const override;
  std::optional<handler::Precision> Match(std::string_view input) const override;
  base::Result<std::vector<model::Resource>> Resolve(const base::Context& ctx,
                                                     const handler::Request& req) const override;
  std::vector<model::Option> Declare() const override;
  // Every picked kind must be one of the file kinds ("task.bad_option" {Detail: "kinds"}).
  base::Error CheckSelection(const model::Selection& sel) const override;
};

// BitTorrent while its engine is off: it knows the links and fails each with the
// reason the engine did not start ("bt.port" when no port could be had).
class BTOff final : public BT {
 public:
  explicit BTOff(base::Error why) : why_(std::move(why)) {}
  base::Result<std::vector<model::Resource>> Resolve(const base::Context& ctx,
                                                     const handler::Request& req) const override;

 private:
  base::Error why_;
};

// The methods in registration order; BT only when the BitTorrent engine runs.
// bt_off: why the BitTorrent engine could not start; BitTorrent links then meet a
// method that answers with it, rather than no method at all.
std::vector<std::shared_ptr<const handler::Handler>> Methods(bool bt, const base::Error& bt_off = {});
// Registers Methods(bt, bt_off) as the group "builtin".
base::Error Register(handler::Registry& reg, bool bt, const base::Error& bt_off = {});

// The file path of a resource that names a torrent file on this machine; none for any
// other resource (a magnet link, a torrent on the web, another protocol).
std::optional<std::string> LocalTorrent(const model::Resource& r);
// A torrent file on this machine is taken only from the program's own window and
// command line ("gui", "cli"; "handler.none" for any other origin) and only when the
// path names a regular file ("bt.bad_torrent"). Other resources pass.
base::Error CheckLocalTorrent(const model::Resource& r, std::string_view origin);

}  // namespace wendloft::builtin
