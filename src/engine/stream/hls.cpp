// HLS master and media playlists, and the reading of a whole stream.
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/utf8.h"
#include "engine/stream/manifest.h"

namespace wendloft::stream {
namespace {

// Digits only; anything else (a sign, a fraction, an overflow) reads as 0.
std::int64_t decimal(std::string_view s) {
  // Callers cannot tell a written 0 from text that could not be read; a missing bandwidth, height
  // or offset also counts as 0.
  if (s.empty()) return 0;
  for (char c : s)
    if (c < '0' || c > '9') return 0;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The digits were checked above, so what fails here is a value over 2^63 - 1, such as
  // 9223372036854775808.
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

// Calls fn with each line, trimmed; a line over kMaxLine fails.
template <class Fn>
base::Error eachLine(std::string_view text, Fn fn) {
  // A newline at the very end does not produce an extra empty line, but empty lines within the
  // text do reach fn.
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Measured before trimming, so spaces count towards the limit. Lines before the long one have
    // already been handed to fn.
    if (line.size() > kMaxLine) return base::New("stream: a playlist line over 8 MiB");
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first error from fn ends the reading and is returned unchanged.
    if (base::Error e = fn(base::TrimSpace(line))) return e;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return {};
}

// The line must begin with the tag: substr throws if the line is shorter than it.
std::string_view after(std::string_view line, std::string_view tag) { return line.substr(tag.size()); }

// A missing attribute and an empty one look the same to callers.
std::string get(const std::map<std::string, std::string, std::less<>>& a, std::string_view name) {
  auto it = a.find(name);
  return it == a.end() ? std::string() : it->second;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The IV attribute as 16 bytes; none when it is empty.
base::Result<std::optional<std::string>> readIV(const std::string& attr) {
  std::string_view s = attr;
  if (s.starts_with("0x")) s.remove_prefix(2);
  if (s.starts_with("0X")) s.remove_prefix(2);
  // No IV is not an error; such segments are decrypted with their sequence number instead.
  if (s.empty()) return std::optional<std::string>();
  if (s.size() > 32) return base::Fail(base::Errorf("stream: IV %q", attr));
  // Short values are filled with zeros on the left, as for a number: 0x1F becomes fifteen zero
  // bytes and then 1F.
  std::string hex(32 - s.size(), '0');
  hex += s;
  std::string iv(16, '\0');
  for (std::size_t i = 0; i < 16; i++) {
    int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return base::Fail(base::Errorf("stream: IV %q", attr));
    iv[i] = static_cast<char>(hi << 4 | lo);
  }
  return std::optional<std::string>(std::move(iv));
}

}  // namespace

// Reads NAME=value pairs from left to right. Commas inside quotes belong to the value, so
// URI="a,b",IV=0x1 gives URI as a,b and IV as 0x1. Every pass removes at least an equals sign, so
// the loop ends on any input.
std::map<std::string, std::string, std::less<>> attrs(std::string_view text) {
  std::map<std::string, std::string, std::less<>> out;
  while (true) {
    std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) break;
    std::string name(base::TrimSpace(text.substr(0, eq)));
    text.remove_prefix(eq + 1);
    std::string value;
    if (text.starts_with('"')) {
      std::size_t close = text.find('"', 1);
      // An unclosed quote takes the rest of the line as its value.
      if (close == std::string_view::npos) {
        out[name] = std::string(text.substr(1));
        break;
      }
      value = std::string(text.substr(1, close - 1));
      text.remove_prefix(close + 1);
    } else {
      std::size_t comma = text.find(',');
      value = std::string(text.substr(0, comma));
      // The comma is left in place, so that the step shared with quoted values removes it.
      text = comma == std::string_view::npos ? std::string_view() : text.substr(comma);
    }
    if (text.starts_with(',')) text.remove_prefix(1);
    // A repeated name keeps its last value.
    out[name] = std::move(value);
  }
  return out;
}

// A reference that does not parse is returned trimmed but unresolved, without an error.
std::string resolve(const base::URL& base, std::string_view ref) {
  std::string_view r = base::TrimSpace(ref);
  auto u = base.Parse(r);
  if (!u) return std::string(r);
  return u->String();
}

// Each reference is resolved against the result of the one before: from /v/manifest.mpd, "media/"
// and then "vid/" lead to /v/media/vid/. Empty references and those that do not parse are passed
// over.
base::URL join(const base::URL& base, const std::vector<std::string>& refs) {
  base::URL u = base;
  for (const std::string& ref : refs) {
    std::string_view r = base::TrimSpace(ref);
    if (r.empty()) continue;
    if (auto next = u.Parse(r)) u = std::move(*next);
  }
  return u;
}

base::Result<master> parseMaster(std::string_view text, const base::URL& base) {
  master m;
  // The stream described by the last EXT-X-STREAM-INF, waiting for its address. Comments and blank
  // lines in between do not cancel it, and an address with no such tag before it is ignored.
  std::optional<variant> pending;
  base::Error err = eachLine(text, [&](std::string_view line) -> base::Error {
    static constexpr std::string_view kStream = "#EXT-X-STREAM-INF:", kMedia = "#EXT-X-MEDIA:";
    if (line.starts_with(kStream)) {
      auto a = attrs(after(line, kStream));
      variant v;
      v.audio = get(a, "AUDIO");
      std::string bw = get(a, "AVERAGE-BANDWIDTH");
      // The peak bandwidth serves only where no average is given.
      if (bw.empty()) bw = get(a, "BANDWIDTH");
      v.bandwidth = decimal(bw);
      std::string res = get(a, "RESOLUTION");
      // Only the part behind the x counts: 1920x1080 gives a height of 1080.
      if (std::size_t x = res.find('x'); x != std::string::npos) {
        std::int64_t h = decimal(std::string_view(res).substr(x + 1));
        // A height that does not fit an int becomes 0 instead of being cut to some other number.
        v.height = h > std::numeric_limits<int>::max() ? 0 : static_cast<int>(h);
      }
      pending = std::move(v);
    } else if (line.starts_with(kMedia)) {
      auto a = attrs(after(line, kMedia));
      // An audio entry without a URI names no playlist to fetch, so it is not recorded.
      if (get(a, "TYPE") == "AUDIO" && !get(a, "URI").empty())
        m.renditions.push_back(
            {.group = get(a, "GROUP-ID"), .uri = resolve(base, get(a, "URI")), .def = get(a, "DEFAULT") == "YES"});
    } else if (line.empty() || line.starts_with('#')) {
    } else if (pending) {
      pending->uri = resolve(base, line);
      m.variants.push_back(std::move(*pending));
      pending.reset();
    }
    return {};
  });
  if (err) return base::Fail(err);
  // Guarantees at least one variant, which pick relies on.
  if (m.variants.empty()) return base::Fail(base::New("stream: a master playlist without streams"));
  return m;
}

// Takes the tallest variant within the limit, and by bandwidth among equals. With heights 720,
// 1080 and 2160, a quality of 1080 gives 1080, 0 gives 2160, and 480 falls back to 720. There must
// be at least one variant. The result points into variants, so the master has to outlive it.
const variant& master::pick(std::int64_t quality) const {
  const variant* best = nullptr;
  for (const variant& v : variants) {
    // Zero or less means no limit. A variant of unknown height, 0, passes any limit but loses to
    // every taller one that fits.
    if (quality > 0 && v.height > quality) continue;
    if (!best || v.height > best->height || (v.height == best->height && v.bandwidth > best->bandwidth)) best = &v;
  }
  if (best) return *best;
  // All variants are above the limit, so the shortest comes nearest to it; the first of equals is
  // kept.
  best = &variants.front();
  for (const variant& v : variants)
    if (v.height < best->height) best = &v;
  return *best;
}

base::Result<media> parseMedia(std::string_view text, const base::URL& base) {
  media out;
  std::int64_t seq = 0;
  // The key in force. Segments up to the next key line share this one object.
  std::shared_ptr<const key> current;
  std::optional<byteRange> range;
  std::int64_t next = 0;  // the default offset of a range without one
  bool expect = false, ended = false;

  // "length[@offset]"
  auto readRange = [&next](std::string_view s) -> base::Result<byteRange> {
    byteRange r;
    std::size_t at = s.find('@');
    r.length = decimal(base::TrimSpace(s.substr(0, at)));
    // Without an offset the range starts where the previous one ended: "10@0" followed by "10"
    // covers bytes 10 to 19.
    r.offset = at == std::string_view::npos ? next : decimal(base::TrimSpace(s.substr(at + 1)));
    // Written as a subtraction because offset + length could itself overflow. Neither is negative,
    // since decimal accepts digits only.
    if (r.offset > std::numeric_limits<std::int64_t>::max() - r.length)
      return base::Fail(base::Errorf("stream: the byte range %q", s));
    next = r.offset + r.length;
    return r;
  };

  base::Error err = eachLine(text, [&](std::string_view line) -> base::Error {
    static constexpr std::string_view kSeq = "#EXT-X-MEDIA-SEQUENCE:", kKey = "#EXT-X-KEY:", kMap = "#EXT-X-MAP:",
                                      kRange = "#EXT-X-BYTERANGE:", kInf = "#EXTINF:";
    if (line.starts_with(kSeq)) {
      seq = decimal(after(line, kSeq));
    } else if (line.starts_with(kKey)) {
      auto a = attrs(after(line, kKey));
      std::string method = get(a, "METHOD"), format = get(a, "KEYFORMAT");
      // Lifts the encryption for the segments that follow; those already read keep their key.
      if (method.empty() || method == "NONE") {
        current.reset();
      } else if (method == "AES-128" && (format.empty() || format == "identity")) {
        auto iv = readIV(get(a, "IV"));
        if (!iv) return iv.error();
        current = std::make_shared<const key>(key{.uri = resolve(base, get(a, "URI")), .iv = std::move(*iv)});
      } else {
        // Any other method or key format refuses the whole playlist, even if earlier segments were
        // readable.
        return ErrDRM;
      }
    } else if (line.starts_with(kMap)) {
      auto a = attrs(after(line, kMap));
      segment init{.uri = resolve(base, get(a, "URI"))};
      if (std::string br = get(a, "BYTERANGE"); !br.empty()) {
        auto r = readRange(br);
        if (!r) return r.error();
        init.offset = r->offset;
        init.length = r->length;
      }
      out.init = std::move(init);
    } else if (line.starts_with(kRange)) {
      auto r = readRange(after(line, kRange));
      if (!r) return r.error();
      // Held until the next segment address, which may come after other tags.
      range = *r;
    } else if (line.starts_with(kInf)) {
      // The duration is not read; the tag only announces that an address follows.
      expect = true;
    } else if (line == "#EXT-X-ENDLIST") {
      ended = true;
    } else if (line.empty() || line.starts_with('#')) {
    } else if (expect) {
      // Tested before adding, so a playlist of exactly kMaxSegments is accepted.
      if (static_cast<std::int64_t>(out.segments.size()) >= kMaxSegments)
        return base::Errorf("stream: a track of more than %d segments", kMaxSegments);
      segment s{.uri = resolve(base, line), .key = current, .seq = seq};
      if (range) {
        s.offset = range->offset;
        s.length = range->length;
      }
      out.segments.push_back(std::move(s));
      // A range applies to one segment only, whereas the key stays in force.
      range.reset();
      // The addition is done unsigned because a playlist may start at 2^63 - 1, where adding to
      // the signed value would be undefined.
      seq = static_cast<std::int64_t>(static_cast<std::uint64_t>(seq) + 1);
      expect = false;
    }
    return {};
  });
  if (err) return base::Fail(err);
  // Checked after all lines, so a playlist that is both protected and without an end is reported
  // as protected.
  if (!ended) return base::Fail(ErrLive);
  if (out.segments.empty()) return base::Fail(base::New("stream: a playlist without segments"));
  return out;
}

// Fetches the first text, decides from it what kind of stream this is, and returns its tracks with
// the video first. Any text that cannot be fetched or parsed fails the whole plan.
base::Result<std::vector<track>> plan(const base::Context& ctx, const textFunc& text, const model::Resource& res) {
  auto first = text(ctx, res.URL);
  if (!first) return base::Fail(first.error());
  // An MPD is also recognised by its content, whatever protocol the resource names.
  if (res.Protocol == model::kProtocolDASH || first->body.find("<MPD") != std::string::npos) {
    // References resolve against the address that came back with the text, not the one asked for.
    auto tracks = parseDASH(first->body, first->url, res.Quality);
    if (!tracks) return base::Fail(tracks.error());
    return tracks;
  }
  auto mediaTrack = [](media m, std::string source) {
    return track{.init = std::move(m.init), .segments = std::move(m.segments), .source = std::move(source)};
  };
  // Without stream entries this is already a media playlist and makes the only track.
  if (first->body.find("#EXT-X-STREAM-INF") == std::string::npos) {
    auto m = parseMedia(first->body, first->url);
    if (!m) return base::Fail(m.error());
    return std::vector<track>{mediaTrack(std::move(*m), first->url.String())};
  }
  auto m = parseMaster(first->body, first->url);
  if (!m) return base::Fail(m.error());
  // v points into m, which therefore has to stay alive and unmoved until the function returns.
  const variant& v = m->pick(res.Quality);
  const rendition* audio = nullptr;
  // Within the variant's audio group the first default entry wins; without one, the first entry of
  // the group.
  for (const rendition& r : m->renditions) {
    if (r.group != v.audio) continue;
    if (r.def) {
      audio = &r;
      break;
    }
    if (!audio) audio = &r;
  }
  std::vector<std::string> lists{v.uri};
  // An audio entry that names the variant's own playlist would only fetch the same segments twice.
  if (audio && audio->uri != v.uri) lists.push_back(audio->uri);
  std::vector<track> out;
  for (const std::string& uri : lists) {
    auto body = text(ctx, uri);
    if (!body) return base::Fail(body.error());
    auto media = parseMedia(body->body, body->url);
    if (!media) return base::Fail(media.error());
    // The playlist address is kept as the track's source, which differs between variants even when
    // their segment counts agree.
    out.push_back(mediaTrack(std::move(*media), uri));
  }
  return out;
}

}  // namespace wendloft::stream
