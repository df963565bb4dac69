/*
 * Builds the default table of download sources, looked up by tool and then by platform, as in
 * "linux/amd64", and gives Status its JSON form. Small helpers derive the version, URL and key of
 * each source from an asset name or a site path.
 */
#include <string>

#include "base/json_codec.h"
#include "toolchain/manager.h"

namespace wendloft::base {
template <>
struct JsonFields<toolchain::Status> {
  static constexpr std::string_view kName = "Status";
  static auto Fields() {
    using T = toolchain::Status;
    return std::tuple(Field("tool", &T::Tool), Field("path", &T::Path, Omit::kEmpty),
                      Field("version", &T::Version, Omit::kEmpty), Field("managed", &T::Managed));
  }
};
}  // namespace wendloft::base

namespace wendloft::toolchain {
namespace {

// The version goes into the URL, the key and the Version field alike, so changing it here moves
// all three together.
Source ytdlpSource(std::string_view asset) {
  const std::string version = "2026.08.19";
  return Source{
      .Version = version,
      .URL = std::string(kYtDlpRepo) + "/releases/download/" + version + "/" + std::string(asset),
      .SHA256 = std::string(kUnpinned),
      .Name = std::string(asset),
      .Zip = false,
      .Key = "yt-dlp/" + version + "/" + std::string(asset),
      .Program = std::string(kYtDlp),
  };
}

Source projectSource(std::string_view asset) {
  // Asset and checksum list share this base so that both come from the same release. The link
  // follows the latest one, so the source names a sums file instead of a digest.
  const std::string base = std::string(kFFmpegProject) + "/releases/latest/download/";
  return Source{
      .Version = "9.0",
      .URL = base + std::string(asset),
      .SumsURL = base + "checksums.sha256",
      .Name = std::string(asset),
      .Zip = true,
      .Key = "ffmpeg/zelk/9.0/" + std::string(asset),
  };
}

}  // namespace

WL_JSON_DEFINE(Status)

Source buildSiteSource(std::string_view path, std::string_view digest) {
  // The version is what follows the last underscore: "macos/arm64/1789931890_9.0.2" gives "9.0.2".
  // Without an underscore the whole path is the version.
  const std::size_t us = path.rfind('_');
  return Source{
      .Version = std::string(us == std::string_view::npos ? path : path.substr(us + 1)),
      .URL = std::string(kFFmpegSite) + "/download/" + std::string(path) + "/ffmpeg.zip",
      .SHA256 = std::string(digest),
      .Zip = true,
      .Key = "ffmpeg/" + std::string(path) + "/ffmpeg.zip",
  };
}

Sources DefaultSources() {
  Sources s;
  auto& y = s[std::string(kYtDlp)];
  y["darwin/arm64"] = ytdlpSource("yt-dlp_macos");
  // Both macOS architectures use one asset and therefore one key.
  y["darwin/amd64"] = ytdlpSource("yt-dlp_macos");
  y["windows/amd64"] = ytdlpSource("yt-dlp.exe");
  y["windows/arm64"] = ytdlpSource("yt-dlp_arm64.exe");
  y["linux/amd64"] = ytdlpSource("yt-dlp_linux");
  y["linux/arm64"] = ytdlpSource("yt-dlp_linux_aarch64");
  auto& f = s[std::string(kFFmpeg)];
  f["darwin/arm64"] = buildSiteSource("macos/arm64/1789931890_9.0.2", kUnpinned);
  f["darwin/amd64"] = buildSiteSource("macos/amd64/1789931006_9.0.2", kUnpinned);
  f["linux/amd64"] = buildSiteSource("linux/amd64/1789931100_9.0.2", kUnpinned);
  f["linux/arm64"] = buildSiteSource("linux/arm64/1789931697_9.0.2", kUnpinned);
  // The asset names carry 9.0 as well, so they must change together with the version and key in
  // projectSource.
  f["windows/amd64"] = projectSource("ffmpeg-n9.0-latest-win64-lgpl-9.0.zip");
  f["windows/arm64"] = projectSource("ffmpeg-n9.0-latest-winarm64-lgpl-9.0.zip");
  return s;
}

}  // namespace wendloft::toolchain
