/*
 * Pairs the JSON member names of three records with their data members and takes plugin protocol
 * strings apart. The field tables sit in the base namespace because a template has to be
 * specialized in a namespace that encloses it. They also come ahead of the WL_JSON_DEFINE lines,
 * since a specialization must be declared before the first use that would instantiate it.
 */
#include "model/resource.h"

#include "base/json_codec.h"
#include "model/proxy_fields.h"

namespace wendloft::base {

template <>
struct JsonFields<model::Checksum> {
  static constexpr std::string_view kName = "Checksum";
  static auto Fields() {
    using T = model::Checksum;
    return std::tuple(Field("algo", &T::Algo), Field("value", &T::Value));
  }
};
template <>
struct JsonFields<model::Media> {
  static constexpr std::string_view kName = "Media";
  static auto Fields() {
    using T = model::Media;
    return std::tuple(Field("title", &T::Title), Field("duration", &T::Duration, Omit::kEmpty),
                      Field("uploader", &T::Uploader, Omit::kEmpty),
                      Field("qualities", &T::Qualities, Omit::kEmpty),
                      Field("subtitles", &T::Subtitles, Omit::kEmpty));
  }
};
template <>
struct JsonFields<model::Resource> {
  static constexpr std::string_view kName = "Resource";
  static auto Fields() {
    using T = model::Resource;
    // Only url and protocol lack Omit::kEmpty, so these two are written even when they hold
    // nothing.
    return std::tuple(
        Field("url", &T::URL), Field("protocol", &T::Protocol), Field("filename", &T::Filename, Omit::kEmpty),
        Field("size", &T::Size, Omit::kEmpty), Field("header", &T::Header, Omit::kEmpty),
        Field("checksum", &T::Checksum, Omit::kEmpty), Field("select", &T::Select, Omit::kEmpty),
        Field("quality", &T::Quality, Omit::kEmpty), Field("subtitles", &T::Subtitles, Omit::kEmpty),
        Field("audio_only", &T::AudioOnly, Omit::kEmpty), Field("audio_format", &T::AudioFormat, Omit::kEmpty),
        Field("media", &T::Media, Omit::kEmpty), Field("playlist", &T::Playlist, Omit::kEmpty),
        Field("cookies", &T::Cookies, Omit::kEmpty), Field("connections", &T::Connections, Omit::kEmpty),
        Field("proxy", &T::Proxy, Omit::kEmpty), Field("meta", &T::Meta, Omit::kEmpty),
        Field("engine", &T::Engine, Omit::kEmpty), Field("route", &T::Route, Omit::kEmpty),
        Field("remote", &T::Remote, Omit::kEmpty));
  }
};

}  // namespace wendloft::base

namespace wendloft::model {

WL_JSON_DEFINE(Proxy)
WL_JSON_DEFINE(Checksum)
WL_JSON_DEFINE(Media)
WL_JSON_DEFINE(Resource)

std::pair<std::string, bool> PluginOf(std::string_view protocol) {
  if (!protocol.starts_with(kProtocolExtPrefix)) return {"", false};
  std::string_view rest = protocol.substr(kProtocolExtPrefix.size());
  // Without a slash, find gives npos and substr takes the whole rest, so "ext:abc" yields {"abc",
  // false}, while "ext:abc/dl" yields {"abc", true} and "ext:/dl" yields {"", false}. Test the
  // flag, not the ID, to know that both were there. Nothing after the slash is looked at, so
  // "ext:abc/" also gives true.
  auto slash = rest.find('/');
  std::string id(rest.substr(0, slash));
  return {id, slash != std::string_view::npos && !id.empty()};
}

}  // namespace wendloft::model
