// Reading HLS playlists and DASH manifests into tracks of segments. Private to
// the package (the engine and its tests).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/url.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/resource.h"

namespace wendloft::stream {

// The refusals of live and protected streams.
inline const base::Error ErrLive = model::Errorf(model::code::kStreamLive);
inline const base::Error ErrDRM = model::Errorf(model::code::kStreamDRM);

// The most segments one track may have; a manifest asking for more is refused.
inline constexpr std::int64_t kMaxSegments = 200000;
// The longest playlist line.
inline constexpr std::size_t kMaxLine = 8 << 20;

// An AES-128 key that segments are encrypted with.
struct key {
  std::string uri{};                 // absolute URL of the key
  std::optional<std::string> iv{};   // 16 bytes, or none: derived from the sequence number
};

struct segment {
  std::string uri{};           // absolute URL
  std::int64_t offset = 0;   // first byte of the range
  std::int64_t length = 0;   // bytes in the range; 0: the whole resource
  std::shared_ptr<const stream::key> key{};  // shared by the segments after one key tag
  std::int64_t seq = 0;      // HLS media sequence number; 0 for DASH
};

// What is downloaded and joined into one file.
struct track {
  std::optional<segment> init{};    // fetched first, placed first, never decrypted
  std::vector<segment> segments{};  // media segments in playlist order
  // The playlist or representation the track came from: a resume state made
  // from another rendition does not join with this one.
  std::string source{};
};

// One stream of an HLS master playlist.
struct variant {
  std::string uri{};
  std::int64_t bandwidth = 0;  // bits per second
  int height = 0;              // pixels; 0 when not given
  std::string audio{};           // the audio group it names
};

// One audio rendition of an HLS master playlist.
struct rendition {
  std::string group{};
  std::string uri{};
  bool def = false;  // the group's default
};

struct master {
  std::vector<variant> variants{};
  std::vector<rendition> renditions{};

  // The tallest variant no higher than quality (0 or less: no limit), then the
  // greatest bandwidth, then the earliest; the shortest when none fits.
  const variant& pick(std::int64_t quality) const;
};

// Attribute lists of HLS tags: NAME=VALUE pairs, values quoted or plain.
std::map<std::string, std::string, std::less<>> attrs(std::string_view text);
// The reference resolved against the base; a reference that does not parse
// comes back as it was (surrounding white space removed).
std::string resolve(const base::URL& base, std::string_view ref);
// Each non-empty reference applied in turn, each against the previous result.
base::URL join(const base::URL& base, const std::vector<std::string>& refs);

base::Result<master> parseMaster(std::string_view text, const base::URL& base);
// The initialization segment (if any) and the media segments of a media playlist.
struct media {
  std::optional<segment> init{};
  std::vector<segment> segments{};
};
base::Result<media> parseMedia(std::string_view text, const base::URL& base);

// The MPD model: only the elements and attributes the reader uses.
struct mpdTimelineS {
  std::optional<std::int64_t> t{};
  std::int64_t d = 0;
  std::int64_t r = 0;
};
struct mpdTemplate {
  std::string Media{};
  std::string Initialization{};
  std::optional<std::int64_t> StartNumber{};
  std::int64_t Timescale = 0;
  std::int64_t Duration = 0;
  std::optional<std::vector<mpdTimelineS>> Timeline{};
};
struct mpdURL {
  std::string media{};  // "media", or "sourceURL" for the initialization
  std::string range{};  // "mediaRange", or "range"
};
struct mpdList {
  std::optional<mpdURL> Init{};
  std::vector<mpdURL> URLs{};
};
struct mpdRepresentation {
  std::string ID{};
  std::int64_t Bandwidth = 0;
  int Height = 0;
  std::string MimeType{};
  std::string BaseURL{};
  std::optional<mpdTemplate> Template{};
  std::optional<mpdList> List{};
  int Protection = 0;
};
struct mpdAdaptation {
  std::string MimeType{};
  std::string ContentType{};
  std::string BaseURL{};
  std::optional<mpdTemplate> Template{};
  std::optional<mpdList> List{};
  int Protection = 0;
  std::vector<mpdRepresentation> Reps{};
};
struct mpdPeriod {
  std::string Duration{};
  std::string BaseURL{};
  std::vector<mpdAdaptation> Sets{};
};
struct mpdDoc {
  std::string Type{};
  std::string Duration{};
  std::string BaseURL{};
  std::vector<mpdPeriod> Periods{};
};

// Decodes the manifest's XML (no network, no entities); "stream: the MPD: %w".
base::Result<mpdDoc> decodeMPD(std::string_view text);
// The video track (the tallest fitting representation) and the audio track
// (the highest bandwidth), in that order.
base::Result<std::vector<track>> parseDASH(std::string_view text, const base::URL& base, std::int64_t quality);
base::Result<media> repTrack(const base::URL& base, const mpdAdaptation& set, const mpdRepresentation& rep,
                             double seconds);
// An ISO 8601 duration of days, hours, minutes and seconds; 0 when it is not one.
double seconds(std::string_view text);
struct byteRange {
  std::int64_t offset = 0;
  std::int64_t length = 0;
};
// "a-b" with b not below a; the whole resource otherwise.
byteRange mediaRange(std::string_view text);
// The part of a MIME type before the first "/".
std::string kindOf(std::string_view mime);
// Whether the candidate replaces the current video choice.
bool better(const mpdRepresentation& cand, const mpdRepresentation* cur, std::int64_t quality);
std::string expandTemplate(std::string_view tmpl, const mpdRepresentation& rep, std::int64_t number,
                           std::int64_t time);

// The playlist fetch: the body and the URL as requested.
struct fetched {
  std::string body{};
  base::URL url{};
};
using textFunc = std::function<base::Result<fetched>(const base::Context& ctx, std::string_view url)>;

// Reads the stream at the resource's URL into tracks (video first, then audio).
base::Result<std::vector<track>> plan(const base::Context& ctx, const textFunc& text, const model::Resource& res);

}  // namespace wendloft::stream
