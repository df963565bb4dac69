// What a task downloads: the resource a handler resolved, with its protocol and proxy.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "model/cookie.h"

namespace wendloft::model {

// "http", "ftp", "bt", "magnet", "hls", "dash", or "ext:" + plugin ID + "/" + engine name.
using Protocol = std::string;

inline constexpr std::string_view kProtocolHTTP = "http";
inline constexpr std::string_view kProtocolFTP = "ftp";
inline constexpr std::string_view kProtocolBT = "bt";
inline constexpr std::string_view kProtocolMagnet = "magnet";
inline constexpr std::string_view kProtocolHLS = "hls";
inline constexpr std::string_view kProtocolDASH = "dash";
inline constexpr std::string_view kProtocolExtPrefix = "ext:";

// For "ext:" + ID + "/" + name: the ID, and true when a "/" follows a non-empty ID.
// Other values give an empty ID and false.
std::pair<std::string, bool> PluginOf(std::string_view protocol);

// "none", "system" or "custom".
using ProxyMode = std::string;

inline constexpr std::string_view kProxyNone = "none";
inline constexpr std::string_view kProxySystem = "system";
inline constexpr std::string_view kProxyCustom = "custom";

struct Proxy {
  ProxyMode Mode{};
  std::string URL{};  // the custom proxy's link; may carry a user name and password

  bool operator==(const Proxy&) const = default;
};

struct Checksum {
  std::string Algo{};
  std::string Value{};
};

// What a resolver found out about a video.
struct Media {
  std::string Title{};
  double Duration = 0;  // seconds
  std::string Uploader{};
  std::vector<std::int64_t> Qualities{};  // picture heights, tallest first
  std::vector<std::string> Subtitles{};
};

struct Resource {
  std::string URL{};
  model::Protocol Protocol{};
  std::string Filename{};
  std::int64_t Size = 0;
  std::map<std::string, std::string> Header{};
  std::optional<model::Checksum> Checksum{};
  // Member file indexes to download (BitTorrent): absent means every file, an empty
  // list none; written as absent or as the list, so the two stay apart when stored.
  std::optional<std::vector<std::int64_t>> Select{};
  std::int64_t Quality = 0;
  std::vector<std::string> Subtitles{};
  bool AudioOnly = false;
  std::string AudioFormat{};
  std::optional<model::Media> Media{};
  bool Playlist = false;
  std::vector<Cookie> Cookies{};
  std::int64_t Connections = 0;
  std::optional<model::Proxy> Proxy{};
  std::map<std::string, std::string> Meta{};
  std::string Engine{};  // chosen by routing; empty for the protocol's own
  std::string Route{};
  std::string Remote{};

  // The key under which the engine is looked up: Engine when set, else Protocol.
  const std::string& EngineProtocol() const { return Engine.empty() ? Protocol : Engine; }
};

WL_JSON_DECLARE(Proxy);
WL_JSON_DECLARE(Checksum);
WL_JSON_DECLARE(Media);
WL_JSON_DECLARE(Resource);

}  // namespace wendloft::model
