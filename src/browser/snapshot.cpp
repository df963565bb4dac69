// The raw snapshot the page script returns, its parsing into Snapshot records, and the JSON
// forms of the records.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/ascii.h"
#include "base/format.h"
#include "base/json_codec.h"
#include "base/url.h"
#include "base/utf8.h"
#include "browser/sniffer.h"
#include "browser/sniffer_internal.h"

namespace wendloft::browser {

namespace {

// One candidate as the page recorded it.
struct rawItem {
  std::string u{};    // address as recorded
  std::string k{};    // kind
  std::string ct{};   // content type
  std::int64_t sz = 0;
  std::string via{};
  std::int64_t at = 0;  // Unix milliseconds when first recorded
  std::int64_t w = 0;
  std::int64_t h = 0;
  std::string t{};      // hint text
  std::int64_t fr = 0;  // 0 top document, 1 looked-into frame, 2 reported by a frame
  std::string fu{};     // address of the reporting frame
};

struct rawInfo {
  std::vector<std::string> mse{};
  std::int64_t workers = 0;
  std::int64_t xoFrames = 0;
  std::int64_t frames = 0;
  std::int64_t relayed = 0;
};

struct rawSnapshot {
  std::int64_t v = 0;
  std::string url{};
  std::string title{};
  std::string ready{};
  std::int64_t seq = 0;
  std::int64_t idle = 0;  // milliseconds
  std::int64_t pending = 0;
  std::int64_t dropped = 0;
  rawInfo info{};
  std::vector<rawItem> items{};
};

// The mirror of Snapshot with Idle in nanoseconds, for its JSON form.
struct snapshotJSON {
  std::string PageURL{};
  std::string Title{};
  std::string Ready{};
  std::int64_t Seq = 0;
  std::int64_t Idle = 0;
  std::int64_t Pending = 0;
  std::int64_t Dropped = 0;
  browser::Info Info{};
  std::vector<Resource> Resources{};
};

const std::vector<std::string_view>& reportedKinds() {
  static const std::vector<std::string_view> kinds = {KindPage,   KindAudio,    KindImage,  KindVideo,
                                                      KindStream, KindArchive, KindDocument};
  return kinds;
}

int clampInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

base::Duration millis(std::int64_t ms) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  if (ms <= 0) return base::Duration{0};
  return std::chrono::milliseconds(std::min(ms, kMax));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at text[i] (the backslash), or -1.
int escapedUnit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t j = i + 2; j < i + 6; j++) {
    int d = hexDigit(text[j]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Pages may hold strings with unpaired surrogates (a title cut in the middle of an emoji),
// which the page's JSON writer escapes one by one; the reader takes each such escape as
// U+FFFD instead of refusing the whole text. Empty when nothing needed a change.
std::optional<std::string> repairSurrogates(std::string_view text) {
  std::optional<std::string> out;
  size_t copied = 0;  // text[0, copied) is in out
  bool in_string = false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    int unit = escapedUnit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      i++;  // an ordinary escape (or a broken one, which the parser reports)
      continue;
    }
    if (unit <= 0xDBFF) {
      int next = escapedUnit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;  // a whole pair
        continue;
      }
    }
    if (!out) {
      out.emplace();
      out->reserve(text.size());
    }
    out->append(text.substr(copied, i - copied));
    out->append("\\ufffd");
    copied = i + 6;
    i += 5;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

// s cut to at most n bytes, not inside a character.
std::string_view cutBytes(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) end--;
  return s.substr(0, end);
}

}  // namespace

}  // namespace wendloft::browser

namespace wendloft::base {

template <>
struct JsonFields<browser::rawItem> {
  static constexpr std::string_view kName = "rawItem";
  static auto Fields() {
    return std::tuple(Field("u", &browser::rawItem::u), Field("k", &browser::rawItem::k), Field("ct", &browser::rawItem::ct),
                      Field("sz", &browser::rawItem::sz), Field("via", &browser::rawItem::via),
                      Field("at", &browser::rawItem::at), Field("w", &browser::rawItem::w), Field("h", &browser::rawItem::h),
                      Field("t", &browser::rawItem::t), Field("fr", &browser::rawItem::fr), Field("fu", &browser::rawItem::fu));
  }
};

template <>
struct JsonFields<browser::rawInfo> {
  static constexpr std::string_view kName = "rawInfo";
  static auto Fields() {
    return std::tuple(Field("mse", &browser::rawInfo::mse), Field("workers", &browser::rawInfo::workers),
                      Field("xoFrames", &browser::rawInfo::xoFrames), Field("frames", &browser::rawInfo::frames),
                      Field("relayed", &browser::rawInfo::relayed));
  }
};

template <>
struct JsonFields<browser::rawSnapshot> {
  static constexpr std::string_view kName = "rawSnapshot";
  static auto Fields() {
    return std::tuple(Field("v", &browser::rawSnapshot::v), Field("url", &browser::rawSnapshot::url),
                      Field("title", &browser::rawSnapshot::title), Field("ready", &browser::rawSnapshot::ready),
                      Field("seq", &browser::rawSnapshot::seq), Field("idle", &browser::rawSnapshot::idle),
                      Field("pending", &browser::rawSnapshot::pending), Field("dropped", &browser::rawSnapshot::dropped),
                      Field("info", &browser::rawSnapshot::info), Field("items", &browser::rawSnapshot::items));
  }
};

template <>
struct JsonFields<browser::Resource> {
  static constexpr std::string_view kName = "Resource";
  static auto Fields() {
    
    return std::tuple(Field("url", &browser::Resource::URL), Field("kind", &browser::Resource::Kind),
                      Field("name", &browser::Resource::Name, Omit::kEmpty),
                      Field("content_type", &browser::Resource::ContentType, Omit::kEmpty),
                      Field("size", &browser::Resource::Size, Omit::kEmpty), Field("via", &browser::Resource::Via),
                      Field("weak", &browser::Resource::Weak, Omit::kEmpty),
                      Field("width", &browser::Resource::Width, Omit::kEmpty),
                      Field("height", &browser::Resource::Height, Omit::kEmpty),
                      Field("in_frame", &browser::Resource::InFrame, Omit::kEmpty),
                      Field("frame", &browser::Resource::Frame, Omit::kEmpty), Field("seen", &browser::Resource::Seen));
  }
};

template <>
struct JsonFields<browser::Info> {
  static constexpr std::string_view kName = "Info";
  static auto Fields() {
    
    return std::tuple(Field("blobs", &browser::Info::Blobs, Omit::kEmpty), Field("mse", &browser::Info::MSE, Omit::kEmpty),
                      Field("workers", &browser::Info::Workers, Omit::kEmpty),
                      Field("frames", &browser::Info::Frames, Omit::kEmpty),
                      Field("cross_origin_frames", &browser::Info::CrossOriginFrames, Omit::kEmpty),
                      Field("relayed", &browser::Info::Relayed, Omit::kEmpty));
  }
};

template <>
struct JsonFields<browser::snapshotJSON> {
  static constexpr std::string_view kName = "Snapshot";
  static auto Fields() {
    
    return std::tuple(Field("page_url", &browser::snapshotJSON::PageURL),
                      Field("title", &browser::snapshotJSON::Title, Omit::kEmpty),
                      Field("ready", &browser::snapshotJSON::Ready), Field("seq", &browser::snapshotJSON::Seq),
                      Field("idle", &browser::snapshotJSON::Idle), Field("pending", &browser::snapshotJSON::Pending),
                      Field("dropped", &browser::snapshotJSON::Dropped, Omit::kEmpty),
                      Field("info", &browser::snapshotJSON::Info), Field("resources", &browser::snapshotJSON::Resources));
  }
};

}  // namespace wendloft::base

namespace wendloft::browser {

WL_JSON_DEFINE(Resource)
WL_JSON_DEFINE(Info)

base::Json ToJSON(const Snapshot& v) {
  snapshotJSON m{v.PageURL, v.Title, v.Ready, v.Seq, v.Idle.count(), v.Pending, v.Dropped, v.Info, v.Resources};
  return base::EncodeRecord(m);
}

void FromJSON(const base::Json& j, Snapshot& v, base::JsonDecoder& d) {
  snapshotJSON m{v.PageURL, v.Title, v.Ready, v.Seq, v.Idle.count(), v.Pending, v.Dropped, v.Info, v.Resources};
  base::DecodeRecord(j, m, d);
  v = Snapshot{std::move(m.PageURL), std::move(m.Title), std::move(m.Ready), m.Seq, base::Duration{m.Idle},
               m.Pending, m.Dropped, std::move(m.Info), std::move(m.Resources)};
}

base::Error FromJSON(const base::Json& j, Snapshot& v) {
  base::JsonDecoder d;
  Snapshot tmp = v;
  FromJSON(j, tmp, d);
  if (d.first()) return d.first();
  v = std::move(tmp);
  return {};
}

std::string nameOf(std::string_view address, std::string_view hint) {
  if (auto u = base::ParseURL(address)) {
    std::string path = u->EscapedPath();
    std::string_view p = path;
    std::string_view last;
    if (p.empty()) {
      last = ".";
    } else {
      while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
      last = p == "/" ? p : p.substr(p.rfind('/') + 1);
    }
    if (!last.empty() && last != "." && last != "/") {
      if (auto decoded = base::PathUnescape(last)) return *decoded;
      return std::string(last);
    }
  }
  return std::string(cutBytes(base::TrimSpace(hint), kMaxNameBytes));
}

base::Result<Snapshot> ParseSnapshot(std::string_view raw) {
  if (raw.size() > kMaxSnapshotBytes) return base::Fail(ErrSnapshotTooLarge);
  std::optional<std::string> repaired = repairSurrogates(raw);
  if (repaired) raw = *repaired;

  rawSnapshot r;
  auto j = base::ParseJSON(raw);
  if (!j) return base::Fail(base::Errorf("browser: reading snapshot: %w", j.error()));
  {
    base::JsonDecoder d;
    base::DecodeRecord(*j, r, d);
    if (d.first()) return base::Fail(base::Errorf("browser: reading snapshot: %w", d.first()));
  }
  if (r.v != 1) return base::Fail(base::Errorf("browser: snapshot version %d", r.v));

  Snapshot s;
  s.PageURL = std::move(r.url);
  s.Title = std::move(r.title);
  s.Ready = std::move(r.ready);
  s.Seq = r.seq;
  s.Idle = millis(r.idle);
  s.Pending = std::max<std::int64_t>(r.pending, 0);
  s.Dropped = r.dropped;
  s.Info.MSE = std::move(r.info.mse);
  s.Info.Workers = clampInt(r.info.workers);
  s.Info.Frames = clampInt(r.info.frames);
  s.Info.Relayed = clampInt(r.info.relayed);
  s.Info.CrossOriginFrames = clampInt(r.info.xoFrames);

  std::unordered_set<std::string> seen;
  for (rawItem& it : r.items) {
    if (base::ToLowerASCII(it.u.substr(0, 5)) == "blob:") {
      if (s.Info.Blobs.size() < kMaxBlobs && !seen.contains(it.u)) {
        seen.insert(it.u);
        s.Info.Blobs.push_back(it.u);
      }
      continue;
    }
    std::string address = Normalize(s.PageURL, it.u);
    if (address.empty() || seen.contains(address)) continue;
    Kind kind;
    if (std::ranges::find(reportedKinds(), std::string_view(it.k)) != reportedKinds().end()) kind = it.k;
    else if (kind = KindOfURL(address); kind.empty()) kind = KindOfType(it.ct);
    if (kind.empty()) continue;
    // A playlist is a stream whatever the page called it.
    if (KindOfURL(address) == KindStream) kind = KindStream;
    seen.insert(address);

    Resource res;
    res.Name = nameOf(address, it.t);
    res.URL = std::move(address);
    res.Kind = std::move(kind);
    res.ContentType = std::move(it.ct);
    res.Via = std::move(it.via);
    res.Width = clampInt(it.w);
    res.Height = clampInt(it.h);
    res.InFrame = it.fr != 0;
    res.Size = std::max<std::int64_t>(it.sz, 0);
    res.Weak = res.Via == "anchor";
    if (!it.fu.empty()) res.Frame = Normalize(s.PageURL, it.fu);
    if (it.at > 0) res.Seen = base::FromUnixMilli(it.at);
    s.Resources.push_back(std::move(res));
  }
  return s;
}

}  // namespace wendloft::browser
