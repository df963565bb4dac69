// DASH manifests (MPD): the XML model, the choice of representations and their
// segments from templates, timelines and lists.
#include <libxml/parser.h>
#include <libxml/globals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <re2/re2.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/utf8.h"
#include "engine/stream/manifest.h"

namespace wendloft::stream {
namespace {

void ignore(void*, const char*, ...) {}

// Encoding conversions report through libxml2's generic handler, which the parse options do
// not reach; this thread's handler is silenced while a manifest is read.
class silenced {
 public:
  silenced() : saved_(xmlGenericError), savedCtx_(xmlGenericErrorContext) { xmlSetGenericErrorFunc(nullptr, ignore); }
  ~silenced() { xmlSetGenericErrorFunc(savedCtx_, saved_); }
  silenced(const silenced&) = delete;
  silenced& operator=(const silenced&) = delete;

 private:
  xmlGenericErrorFunc saved_;
  void* savedCtx_;
};

// The most bytes of segment URLs one track may hold.
constexpr std::int64_t kMaxTrackURLBytes = 128 << 20;
// The widest padding a template identifier gets.
constexpr int kMaxWidth = 64;

const RE2& templatePattern() {
  static const RE2 re(R"(\$(RepresentationID|Number|Time|Bandwidth)(%0(\d+)d)?\$|\$\$)");
  return re;
}

const RE2& durationPattern() {
  static const RE2 re(
      R"(^P(?:(\d+(?:\.\d+)?)D)?(?:T(?:(\d+(?:\.\d+)?)H)?(?:(\d+(?:\.\d+)?)M)?(?:(\d+(?:\.\d+)?)S)?)?$)");
  return re;
}

// The element's own text: its text and CDATA children (entity references are
// never expanded).
std::string textOf(const xmlNode* n) {
  std::string out;
  for (const xmlNode* c = n->children; c; c = c->next)
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
      out += reinterpret_cast<const char*>(c->content);
  return out;
}

bool named(const xmlNode* n, std::string_view name) {
  return n->type == XML_ELEMENT_NODE && n->name && std::string_view(reinterpret_cast<const char*>(n->name)) == name;
}

// Reads the model's attributes; the first malformed number is kept as the failure.
class reader {
 public:
  base::Error err;

  // The attribute's value, absent when the element has none. Only text children
  // count: entity references stay unexpanded.
  std::optional<std::string> attr(const xmlNode* n, std::string_view name) {
    for (const xmlAttr* a = n->properties; a; a = a->next) {
      if (!a->name || std::string_view(reinterpret_cast<const char*>(a->name)) != name) continue;
      std::string out;
      for (const xmlNode* c = a->children; c; c = c->next)
        if (c->type == XML_TEXT_NODE && c->content) out += reinterpret_cast<const char*>(c->content);
      return out;
    }
    return std::nullopt;
  }
  std::string text(const xmlNode* n, std::string_view name) { return attr(n, name).value_or(""); }

  // A whole number; an empty one is 0.
  std::optional<std::int64_t> number(const xmlNode* n, std::string_view name) {
    auto v = attr(n, name);
    if (!v) return std::nullopt;
    std::string_view s = base::TrimSpace(*v);
    if (s.empty()) return 0;
    if (s.front() == '+') s.remove_prefix(1);
    std::int64_t out = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) {
      if (!err) err = base::Errorf("attribute %s: %q is not a whole number", name, *v);
      return 0;
    }
    return out;
  }
  std::int64_t int64(const xmlNode* n, std::string_view name) { return number(n, name).value_or(0); }
  int int32(const xmlNode* n, std::string_view name) {
    std::int64_t v = int64(n, name);
    if (v < INT_MIN || v > INT_MAX) {
      if (!err) err = base::Errorf("attribute %s: %d is out of range", name, v);
      return 0;
    }
    return static_cast<int>(v);
  }

  mpdTemplate tmpl(const xmlNode* n) {
    mpdTemplate t{.Media = text(n, "media"),
                  .Initialization = text(n, "initialization"),
                  .StartNumber = number(n, "startNumber"),
                  .Timescale = int64(n, "timescale"),
                  .Duration = int64(n, "duration")};
    for (const xmlNode* c = n->children; c; c = c->next) {
      if (!named(c, "SegmentTimeline") || t.Timeline) continue;
      t.Timeline.emplace();
      for (const xmlNode* s = c->children; s; s = s->next)
        if (named(s, "S")) t.Timeline->push_back({.t = number(s, "t"), .d = int64(s, "d"), .r = int64(s, "r")});
    }
    return t;
  }

  mpdList list(const xmlNode* n) {
    mpdList l;
    for (const xmlNode* c = n->children; c; c = c->next) {
      if (named(c, "Initialization") && !l.Init) l.Init = mpdURL{.media = text(c, "sourceURL"), .range = text(c, "range")};
      if (named(c, "SegmentURL")) l.URLs.push_back({.media = text(c, "media"), .range = text(c, "mediaRange")});
    }
    return l;
  }

  // BaseURL, SegmentTemplate, SegmentList and ContentProtection children.
  template <class T>
  void common(const xmlNode* n, T& out) {
    bool base = false;
    for (const xmlNode* c = n->children; c; c = c->next) {
      if (named(c, "BaseURL") && !base) {
        out.BaseURL = textOf(c);
        base = true;
      } else if (named(c, "SegmentTemplate") && !out.Template) {
        out.Template = tmpl(c);
      } else if (named(c, "SegmentList") && !out.List) {
        out.List = list(c);
      } else if (named(c, "ContentProtection")) {
        out.Protection++;
      }
    }
  }

  mpdDoc doc(const xmlNode* root) {
    mpdDoc d{.Type = text(root, "type"), .Duration = text(root, "mediaPresentationDuration")};
    bool base = false;
    for (const xmlNode* p = root->children; p; p = p->next) {
      if (named(p, "BaseURL") && !base) {
        d.BaseURL = textOf(p);
        base = true;
      }
      if (!named(p, "Period")) continue;
      mpdPeriod period{.Duration = text(p, "duration")};
      bool pbase = false;
      for (const xmlNode* a = p->children; a; a = a->next) {
        if (named(a, "BaseURL") && !pbase) {
          period.BaseURL = textOf(a);
          pbase = true;
        }
        if (!named(a, "AdaptationSet")) continue;
        mpdAdaptation set{.MimeType = text(a, "mimeType"), .ContentType = text(a, "contentType")};
        common(a, set);
        for (const xmlNode* r = a->children; r; r = r->next) {
          if (!named(r, "Representation")) continue;
          mpdRepresentation rep{.ID = text(r, "id"),
                                .Bandwidth = int64(r, "bandwidth"),
                                .Height = int32(r, "height"),
                                .MimeType = text(r, "mimeType")};
          common(r, rep);
          set.Reps.push_back(std::move(rep));
        }
        period.Sets.push_back(std::move(set));
      }
      d.Periods.push_back(std::move(period));
    }
    return d;
  }
};

// x + y and x * y in two's complement, without the undefined overflow.
std::int64_t wrapAdd(std::int64_t x, std::int64_t y) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(y));
}
std::int64_t wrapMul(std::int64_t x, std::int64_t y) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(y));
}

base::Error tooMany() { return base::Errorf("stream: a track of more than %d segments", kMaxSegments); }

// Collects a track's segments within the bounds.
struct collector {
  media out;
  std::int64_t bytes = 0;

  base::Error add(segment s) {
    if (static_cast<std::int64_t>(out.segments.size()) >= kMaxSegments) return tooMany();
    bytes += static_cast<std::int64_t>(s.uri.size());
    if (bytes > kMaxTrackURLBytes) return base::New("stream: a track whose segment links are too long");
    out.segments.push_back(std::move(s));
    return {};
  }
};

}  // namespace

double seconds(std::string_view text) {
  std::string_view s = base::TrimSpace(text);
  re2::StringPiece g[4];
  if (!RE2::FullMatch(re2::StringPiece(s.data(), s.size()), durationPattern(), &g[0], &g[1], &g[2], &g[3])) return 0;
  static constexpr double kUnit[4] = {86400, 3600, 60, 1};
  double total = 0;
  for (int i = 0; i < 4; i++) {
    if (g[i].empty()) continue;
    double v = 0;
    std::from_chars(g[i].data(), g[i].data() + g[i].size(), v);
    total += v * kUnit[i];
  }
  return total;
}

byteRange mediaRange(std::string_view text) {
  std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return {};
  auto num = [](std::string_view s, std::int64_t& v) {
    if (s.empty()) return false;
    for (char c : s)
      if (c < '0' || c > '9') return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
  };
  std::int64_t a = 0, b = 0;
  if (!num(text.substr(0, dash), a) || !num(text.substr(dash + 1), b) || b < a) return {};
  if (b - a == std::numeric_limits<std::int64_t>::max()) return {};
  return {.offset = a, .length = b - a + 1};
}

std::string kindOf(std::string_view mime) { return std::string(mime.substr(0, mime.find('/'))); }

bool better(const mpdRepresentation& cand, const mpdRepresentation* cur, std::int64_t quality) {
  if (!cur) return true;
  auto fits = [quality](const mpdRepresentation& r) { return quality == 0 || r.Height <= quality; };
  bool cf = fits(cand), uf = fits(*cur);
  if (cf != uf) return cf;
  if (!cf) return cand.Height < cur->Height;
  return cand.Height > cur->Height || (cand.Height == cur->Height && cand.Bandwidth > cur->Bandwidth);
}

std::string expandTemplate(std::string_view tmpl, const mpdRepresentation& rep, std::int64_t number,
                           std::int64_t time) {
  std::string out;
  re2::StringPiece in(tmpl.data(), tmpl.size());
  re2::StringPiece m[4];
  std::size_t pos = 0;
  while (pos <= tmpl.size() && templatePattern().Match(in, pos, tmpl.size(), RE2::UNANCHORED, m, 4)) {
    std::size_t start = static_cast<std::size_t>(m[0].data() - tmpl.data());
    out.append(tmpl.substr(pos, start - pos));
    pos = start + m[0].size();
    if (m[0] == "$$") {
      out += '$';
      continue;
    }
    std::string_view id(m[1].data(), m[1].size());
    if (id == "RepresentationID") {
      out += rep.ID;
      continue;
    }
    std::int64_t v = id == "Number" ? number : id == "Time" ? time : rep.Bandwidth;
    std::string digits = std::to_string(v);
    if (!m[3].empty()) {
      int width = 0;
      auto [p, ec] = std::from_chars(m[3].data(), m[3].data() + m[3].size(), width);
      if (ec != std::errc() || width > kMaxWidth) width = kMaxWidth;
      if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    }
    out += digits;
  }
  if (pos < tmpl.size()) out.append(tmpl.substr(pos));
  return out;
}

base::Result<mpdDoc> decodeMPD(std::string_view text) {
  auto fail = [](const base::Error& cause) { return base::Fail(base::Errorf("stream: the MPD: %w", cause)); };
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return fail(base::New("too large"));
  const silenced quiet;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return fail(base::New("out of memory"));
  // No network, no DTD loading, no entity substitution, no messages on stderr.
  const int opts = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, nullptr, opts);
  base::Error err;
  if (!doc || !ctxt->wellFormed) {
    const xmlError* e = &ctxt->lastError;
    std::string msg = e->message ? std::string(base::TrimSpace(e->message)) : "not well-formed";
    err = base::Errorf("line %d: %s", e->line, msg);
  }
  mpdDoc out;
  if (!err) {
    const xmlNode* root = xmlDocGetRootElement(doc);
    if (!root) {
      err = base::New("no root element");
    } else {
      reader r;
      out = r.doc(root);
      err = r.err;
    }
  }
  if (doc) xmlFreeDoc(doc);
  xmlFreeParserCtxt(ctxt);
  if (err) return fail(err);
  return out;
}

base::Result<media> repTrack(const base::URL& base, const mpdAdaptation& set, const mpdRepresentation& rep,
                             double secs) {
  const base::URL url = join(base, {rep.BaseURL});
  const std::string self = url.String();
  const bool own = rep.Template || rep.List;
  const std::optional<mpdTemplate>& tmpl = own ? rep.Template : set.Template;
  const std::optional<mpdList>& list = own ? rep.List : set.List;
  collector c;
  if (tmpl) {
    if (!tmpl->Initialization.empty())
      c.out.init = segment{.uri = resolve(url, expandTemplate(tmpl->Initialization, rep, 0, 0))};
    std::int64_t number = tmpl->StartNumber.value_or(1);
    if (tmpl->Timeline) {
      std::int64_t time = 0;
      for (const mpdTimelineS& s : *tmpl->Timeline) {
        if (s.t) time = *s.t;
        if (s.r < 0) continue;
        if (s.r >= kMaxSegments - static_cast<std::int64_t>(c.out.segments.size())) return base::Fail(tooMany());
        for (std::int64_t i = 0; i <= s.r; i++) {
          if (base::Error e = c.add(segment{.uri = resolve(url, expandTemplate(tmpl->Media, rep, number, time))}))
            return base::Fail(e);
          number = wrapAdd(number, 1);
          time = wrapAdd(time, s.d);
        }
      }
    } else {
      if (tmpl->Duration <= 0 || secs <= 0) return base::Fail(base::New("stream: a template without a duration"));
      const double scale = tmpl->Timescale < 2 ? 1 : static_cast<double>(tmpl->Timescale);
      const double count = std::ceil(secs * scale / static_cast<double>(tmpl->Duration));
      if (!(count <= static_cast<double>(kMaxSegments))) return base::Fail(tooMany());
      for (std::int64_t i = 0; i < static_cast<std::int64_t>(count); i++) {
        segment s{.uri = resolve(url, expandTemplate(tmpl->Media, rep, wrapAdd(number, i), wrapMul(i, tmpl->Duration)))};
        if (base::Error e = c.add(std::move(s))) return base::Fail(e);
      }
    }
  } else if (list) {
    if (list->Init) {
      byteRange r = mediaRange(list->Init->range);
      c.out.init = segment{.uri = resolve(url, list->Init->media.empty() ? self : list->Init->media),
                           .offset = r.offset,
                           .length = r.length};
    }
    for (const mpdURL& u : list->URLs) {
      byteRange r = mediaRange(u.range);
      if (base::Error e = c.add(segment{.uri = resolve(url, u.media.empty() ? self : u.media),
                                        .offset = r.offset,
                                        .length = r.length}))
        return base::Fail(e);
    }
  } else {
    c.out.segments.push_back(segment{.uri = self});
  }
  if (c.out.segments.empty()) return base::Fail(base::New("stream: a representation without segments"));
  return std::move(c.out);
}

base::Result<std::vector<track>> parseDASH(std::string_view text, const base::URL& base, std::int64_t quality) {
  auto doc = decodeMPD(text);
  if (!doc) return base::Fail(doc.error());
  if (doc->Type == "dynamic") return base::Fail(ErrLive);
  if (doc->Periods.empty()) return base::Fail(base::New("stream: an MPD without periods"));
  const mpdPeriod& period = doc->Periods.front();
  double secs = seconds(period.Duration);
  if (secs == 0) secs = seconds(doc->Duration);
  const base::URL root = join(base, {doc->BaseURL, period.BaseURL});

  struct choice {
    const mpdAdaptation* set = nullptr;
    const mpdRepresentation* rep = nullptr;
  } video, audio;
  for (const mpdAdaptation& set : period.Sets) {
    for (const mpdRepresentation& rep : set.Reps) {
      if (set.Protection > 0 || rep.Protection > 0) return base::Fail(ErrDRM);
      std::string kind = kindOf(!rep.MimeType.empty() ? rep.MimeType : !set.MimeType.empty() ? set.MimeType : set.ContentType);
      if (kind == "audio") {
        if (!audio.rep || audio.rep->Bandwidth < rep.Bandwidth) audio = {&set, &rep};
      } else if (kind == "video") {
        if (better(rep, video.rep, quality)) video = {&set, &rep};
      }
    }
  }
  if (!video.rep && !audio.rep) return base::Fail(base::New("stream: an MPD without video or audio"));
  std::vector<track> out;
  for (const choice& ch : {video, audio}) {
    if (!ch.rep) continue;
    const base::URL setBase = join(root, {ch.set->BaseURL});
    auto m = repTrack(setBase, *ch.set, *ch.rep, secs);
    if (!m) return base::Fail(m.error());
    std::string source = join(setBase, {ch.rep->BaseURL}).String() + "#" + ch.rep->ID;
    out.push_back(track{.init = std::move(m->init), .segments = std::move(m->segments), .source = std::move(source)});
  }
  return out;
}

}  // namespace wendloft::stream
