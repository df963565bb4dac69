/*
 * Turns the JSON value a plugin's handler returned into a resource::Result, or into an error at
 * the first fault found. Converter::result takes either accepted shape and hands the list to
 * items, which calls item for each entry; an options list goes through options and option, then
 * through model::CheckOptions as a whole. The inner functions give plain errors that name a field.
 * Their callers add the index, and items and result add the "ext.failed" code, so an error reads
 * from the outside in, as in "resource 1: url: ...". A failed conversion returns no partial
 * result.
 */
#include "ext/script/convert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/utf8.h"

namespace wendloft::script {

namespace {

using base::Json;

// Request headers the runtime sets, in lower case; a plugin may not set them.
constexpr std::string_view kRuntimeHeaders[] = {"host",       "content-length",      "cookie",
                                               "connection", "transfer-encoding",   "upgrade",
                                               "proxy-authorization", "te", "trailer"};

// Matched exactly and in lower case. "https" is not a protocol here: an https link takes "http".
constexpr std::string_view kProtocols[] = {"http", "bt", "magnet", "hls", "dash", "ftp"};

// Compares whole words with case, so "SHA256" does not match "sha256".
bool oneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

// Keys come from the plugin and may be of any length; this bounds what they add to a message. A
// key of 50 letters shows as its first 40 and "...".
std::string cut(std::string_view key) { return resource::Excerpt(key, kKeyExcerpt); }

// A key absent or holding null.
const Json* field(const Json& o, std::string_view key) {
  // The pointer leads into o, so it holds only while o lives unchanged. Callers that read through
  // here treat null as if the key were not given; those that call find directly see the null and
  // can refuse it.
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

// The characters HTTP allows in a header name. The ranges are spelled out so that the locale has
// no say and bytes above ASCII fail.
bool tokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// all_of is true for an empty range, so an empty name has to be refused separately.
bool token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), tokenChar); }

// The length 3 is needed: built from the bare literal, the view would end at the NUL and not
// search for it. A line break in a value would end the header and start another.
bool headerValue(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

bool hex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// A whole number of bytes from 0 to kMaxSize, read without going through a double where the
// value is an integer.
std::optional<std::int64_t> size(const Json& v) {
  // Unsigned goes first because is_number_integer is true for unsigned values too. The bound is
  // compared before the cast: 9223372036854775808 (2^63) would otherwise turn negative as an
  // int64.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(kMaxSize)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0 || i > kMaxSize) return std::nullopt;
    return i;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // isfinite precedes the other tests to drop NaN and infinity; the floor test drops fractions
    // such as 1.5. kMaxSize is a power of two, so it is exact as a double and the cast below
    // cannot overflow.
    if (!std::isfinite(d) || d != std::floor(d) || d < 0 || d > static_cast<double>(kMaxSize)) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Trims first, so outer blanks do not use up the limit, and repairs UTF-8 last, so a character
// split at the limit leaves no stray byte. The "..." of a shortened text comes on top of
// kMaxMediaText.
std::string mediaText(std::string_view s) {
  return base::ToValidUTF8(resource::Excerpt(base::TrimSpace(s), kMaxMediaText), "");
}

// Every key of o is among the allowed; else the first one that is not.
std::optional<std::string> unknownKey(const Json& o, std::initializer_list<std::string_view> allowed) {
  // Makes a misspelt field an error instead of a silently ignored one. The key is returned as a
  // copy, which stays valid after the loop.
  for (const auto& [k, _] : o.items()) {
    if (!oneOf(k, allowed)) return k;
  }
  return std::nullopt;
}

// Fills out as it goes: when a later element is not a string, out keeps the earlier ones, so a
// caller must not use it after false.
bool texts(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  out.clear();
  for (const auto& e : v) {
    if (!e.is_string()) return false;
    out.push_back(e.get<std::string>());
  }
  return true;
}

}  // namespace

std::optional<double> number(const Json& v) {
  // The signedness picks the type to read, so values above the int64 range do not wrap. Integers
  // beyond 2^53 may be rounded by the conversion to double.
  if (v.is_number_integer()) return v.is_number_unsigned() ? static_cast<double>(v.get<std::uint64_t>())
                                                           : static_cast<double>(v.get<std::int64_t>());
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d)) return d;
  }
  return std::nullopt;
}

std::optional<std::string> metaText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return std::string(v.get<bool>() ? "true" : "false");
  // Integers are printed as integers, since going through number would round those beyond 2^53.
  // Only floating-point values get as far as the number call below.
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (auto d = number(v)) {
    if (*d == 0) return std::string("0");  // -0 too
    // Fixed notation writes out every zero: the largest double has 309 digits and the smallest
    // ones need over 320 places after the point, so 400 is enough. to_chars writes no terminating
    // NUL, hence the string built from two pointers.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed);
    if (r.ec == std::errc()) return std::string(buf, r.ptr);
  }
  return std::nullopt;
}

base::Result<model::Media> mediaOf(const Json& v) {
  if (!v.is_object()) return base::Fail(base::New("must be an object like { title, duration, uploader }"));
  if (auto k = unknownKey(v, {"title", "duration", "uploader"})) {
    return base::Fail(base::Errorf("unknown field %q", cut(*k)));
  }
  model::Media m;
  // Each field may be left out and then keeps its default. Since find is used here and not field,
  // a null title or duration is an error.
  for (std::string_view key : {"title", "duration", "uploader"}) {
    auto it = v.find(key);
    if (it == v.end()) continue;
    if (key == "duration") {
      auto d = number(*it);
      if (!d || *d < 0 || *d > kMaxDuration) return base::Fail(base::New("duration: must be seconds"));
      m.Duration = *d;
      continue;
    }
    if (!it->is_string()) return base::Fail(base::Errorf("%s: must be a string", key));
    (key == "title" ? m.Title : m.Uploader) = mediaText(it->get<std::string>());
  }
  return m;
}

// Checks the shape of one option only; whether kind, values and default make sense together is
// left to model::CheckOptions, which options calls. After an error out may be partly filled and
// should be dropped.
base::Error option(const Json& v, model::Option& out) {
  if (!v.is_object()) return base::New("must be an object like { key, label, values }");
  if (auto k = unknownKey(v, {"key", "label", "kind", "values", "default", "hideWhen", "reresolve", "pattern"})) {
    return base::Errorf("unknown field %q", cut(*k));
  }
  out = model::Option{};
  auto key = v.find("key");
  if (key == v.end() || !key->is_string()) return base::New("key: must be a string");
  out.Key = key->get<std::string>();
  auto label = v.find("label");
  if (label == v.end() || !label->is_string() || label->get<std::string>().empty()) {
    return base::New("label: must be a non-empty string");
  }
  out.Label = label->get<std::string>();
  if (const Json* k = field(v, "kind")) {
    // A kind that is not a string becomes empty instead of failing here, and is left for the list
    // check to judge. Absent or null means single.
    out.Kind = k->is_string() ? k->get<std::string>() : std::string();
  } else {
    out.Kind = std::string(model::kOptionSingle);
  }
  out.Reresolve = true;
  if (const Json* r = field(v, "reresolve")) {
    if (!r->is_boolean()) return base::New("reresolve: must be true or false");
    out.Reresolve = r->get<bool>();
  }
  if (const Json* p = field(v, "pattern")) {
    if (!p->is_string()) return base::New("pattern: must be a string");
    out.Pattern = p->get<std::string>();
  }
  if (const Json* vs = field(v, "values")) {
    if (!vs->is_array()) return base::New("values: must be an array");
    for (size_t i = 0; i < vs->size(); i++) {
      const Json& e = (*vs)[i];
      model::OptionValue ov;
      if (e.is_string()) {
        // A bare string is both value and label: "720p" gives Value "720p" and Label "720p".
        ov.Value = ov.Label = e.get<std::string>();
      } else if (e.is_object()) {
        if (auto k = unknownKey(e, {"value", "label", "detail"})) {
          return base::Errorf("values[%d]: unknown field %q", i, cut(*k));
        }
        // A missing or non-string member reads as empty text and raises no error at this point.
        auto text = [&](std::string_view name) {
          auto it = e.find(name);
          return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        ov.Value = text("value");
        ov.Label = text("label");
        ov.Detail = text("detail");
      } else {
        return base::Errorf("values[%d]: must be a string or { value, label }", i);
      }
      out.Values.push_back(std::move(ov));
    }
  }
  if (const Json* d = field(v, "default")) {
    // Default is a list whatever form was given: "720p" becomes {"720p"} and true becomes
    // {"true"}. Numbers are refused, alone or inside an array.
    if (d->is_string()) {
      out.Default = {d->get<std::string>()};
    } else if (d->is_boolean()) {
      out.Default = {d->get<bool>() ? "true" : "false"};
    } else if (d->is_array()) {
      if (!texts(*d, out.Default)) return base::New("default: must be a value, or an array of them");
    } else {
      return base::New("default: must be a value, an array of them, or true or false");
    }
  }
  if (const Json* h = field(v, "hideWhen")) {
    if (!h->is_object()) return base::New("hideWhen: must be an object of option keys to arrays of values");
    for (const auto& [k, list] : h->items()) {
      std::vector<std::string> vals;
      if (!texts(list, vals)) return base::Errorf("hideWhen.%s: must be an array of values", cut(k));
      // A key with an empty list is dropped: {"a":["x"],"b":[]} leaves only a.
      if (!vals.empty()) out.HideWhen[k] = std::move(vals);
    }
  }
  return {};
}

base::Result<std::vector<model::Option>> options(const Json& v) {
  std::vector<model::Option> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return base::Fail(base::New("must be an array of options"));
  for (size_t i = 0; i < v.size(); i++) {
    model::Option o;
    // %w keeps the entry's own error attached under the index, which counts from 0.
    if (auto err = option(v[i], o)) return base::Fail(base::Errorf("options[%d]: %w", i, err));
    out.push_back(std::move(o));
  }
  // Runs after every entry has converted, so a fault in a single entry is reported before one that
  // concerns the list.
  if (auto err = model::CheckOptions(out)) return base::Fail(err);
  return out;
}

base::Result<resource::Result> Converter::result(const Json& v, std::string_view page) const {
  resource::Result out;
  if (v.is_object()) {
    if (auto k = unknownKey(v, {"resources", "options"})) {
      return base::Fail(failed("unknown field %q in what the handler returned; it has resources and options", cut(*k)));
    }
    auto res = v.find("resources");
    if (res == v.end() || !res->is_array()) {
      return base::Fail(failed("the handler must return resources: an array like [{ url, filename }]"));
    }
    // Errors from items already carry their code and pass through unchanged, while those from
    // options are plain and get wrapped below. Resources are converted first, so their fault wins
    // over one in the options.
    auto its = items(*res, page);
    if (!its) return base::Fail(its.error());
    out.Items = std::move(*its);
    if (auto opts = v.find("options"); opts != v.end()) {
      auto os = options(*opts);
      if (!os) return base::Fail(failed("options: %v", os.error()));
      out.Options = std::move(*os);
    }
    return out;
  }
  if (v.is_array()) {
    auto its = items(v, page);
    if (!its) return base::Fail(its.error());
    out.Items = std::move(*its);
    return out;
  }
  return base::Fail(failed("the handler must return an array of resources, or { resources, options }"));
}

base::Result<std::vector<resource::Item>> Converter::items(const Json& list, std::string_view page) const {
  if (list.empty()) return base::Fail(failed("the handler found nothing to download"));
  // Tested before any entry is converted, so an oversized list costs no work and reports the
  // limit, not a fault in some entry. A list of exactly Items entries passes.
  if (static_cast<std::int64_t>(list.size()) > Items) return base::Fail(limit("items"));
  auto parsed = base::ParseURL(page);
  // base points into parsed, which must outlive the loop. A page that does not parse gives null:
  // absolute links still convert, relative ones fail.
  const base::URL* base = parsed ? &*parsed : nullptr;
  std::vector<resource::Item> out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); i++) {
    resource::Item it;
    if (auto err = item(list[i], base, it)) return base::Fail(failed("resource %d: %v", i, err));
    out.push_back(std::move(it));
  }
  return out;
}

base::Error Converter::item(const Json& v, const base::URL* page, resource::Item& out) const {
  if (!v.is_object()) return base::New("must be an object like { url, filename }");
  if (auto k = unknownKey(v, {"url", "protocol", "filename", "size", "headers", "checksum", "playlist", "media",
                              "meta"})) {
    return base::Errorf("unknown field %q", cut(*k));
  }
  out = resource::Item{};
  model::Resource& r = out.Resource;

  auto url = v.find("url");
  // get_ref is needed because text is a view: get would return a temporary string and leave the
  // view dangling. Absent, null, non-string and blank links all end in the same message.
  std::string_view text = url != v.end() && url->is_string() ? base::TrimSpace(url->get_ref<const std::string&>())
                                                              : std::string_view();
  if (text.empty()) return base::New("url: must be a non-empty string");
  auto link = resource::URL(page, text);
  if (!link) return base::Errorf("url: %w", link.error());
  r.URL = std::move(*link);

  std::string proto;
  if (const Json* p = field(v, "protocol")) {
    // is_string comes first because get<std::string> throws on another type. The name must match
    // exactly, either a built-in protocol or one in Protos.
    if (!p->is_string() || p->get<std::string>().empty() ||
        (std::find(std::begin(kProtocols), std::end(kProtocols), p->get<std::string>()) == std::end(kProtocols) &&
         !Protos.contains(p->get<std::string>()))) {
      return base::New(
          "protocol: should be http, bt, magnet, hls, dash or ftp, or the protocol of one of the plugin's engines");
    }
    proto = p->get<std::string>();
  }
  auto parsed = base::ParseURL(r.URL);
  // The protocol follows from the resolved link together with the plugin's choice, which is empty
  // if none was given: a link ending in .m3u8 then becomes "hls".
  r.Protocol = parsed ? resource::ProtocolOf(*parsed, proto) : proto;

  if (const Json* f = field(v, "filename")) {
    if (!f->is_string()) return base::New("filename: must be a string");
    r.Filename = resource::Filename(f->get<std::string>());
  }
  if (const Json* s = field(v, "size")) {
    auto n = size(*s);
    if (!n) return base::New("size: must be a size in bytes");
    r.Size = *n;
  }
  if (const Json* h = field(v, "headers")) {
    if (!h->is_object() || h->size() > kMaxHeaders) {
      return base::Errorf("headers: must be an object of at most %d strings", kMaxHeaders);
    }
    for (const auto& [name, val] : h->items()) {
      if (!token(name) || !val.is_string() || !headerValue(val.get_ref<const std::string&>())) {
        return base::Errorf("headers.%s: not a header", cut(name));
      }
      // Lower case serves the comparison only, so "Cookie" and "PROXY-AUTHORIZATION" are caught
      // while an accepted name is stored as written.
      std::string lower = base::ToLowerASCII(name);
      if (std::find(std::begin(kRuntimeHeaders), std::end(kRuntimeHeaders), lower) != std::end(kRuntimeHeaders)) {
        return base::Errorf("headers.%s: the runtime sets this header; a plugin may not", cut(name));
      }
      // An empty value must still pass the checks above, but the header is then left out.
      if (!val.get_ref<const std::string&>().empty()) r.Header[name] = val.get<std::string>();
    }
  }
  if (const Json* c = field(v, "checksum")) {
    // Every checksum fault gives this one message. Unlike the other objects, this one is not
    // searched for unknown keys.
    auto bad = [] { return base::New("checksum: must be { algo: 'md5' | 'sha1' | 'sha256', value: <hex> }"); };
    if (!c->is_object()) return bad();
    auto algo = c->find("algo");
    auto value = c->find("value");
    if (algo == c->end() || !algo->is_string() || !oneOf(algo->get<std::string>(), {"md5", "sha1", "sha256"})) {
      return bad();
    }
    if (value == c->end() || !value->is_string() || !hex(value->get<std::string>())) return bad();
    // The digits are stored in lower case, "ABcd" as "abcd"; the algorithm had to be in lower case
    // already.
    r.Checksum = model::Checksum{algo->get<std::string>(), base::ToLowerASCII(value->get<std::string>())};
  }
  if (const Json* p = field(v, "playlist")) {
    if (!p->is_boolean()) return base::New("playlist: must be true or false");
    r.Playlist = p->get<bool>();
  }
  if (const Json* m = field(v, "media")) {
    auto media = mediaOf(*m);
    if (!media) return base::Errorf("media: %w", media.error());
    r.Media = std::move(*media);
  }
  if (const Json* m = field(v, "meta")) {
    if (!m->is_object() || m->size() > kMaxMeta) {
      return base::Errorf("meta: must be an object of at most %d values", kMaxMeta);
    }
    for (const auto& [k, val] : m->items()) {
      auto t = metaText(val);
      // Null has no text form, so a null meta value is an error and not an absent one.
      if (!t) return base::Errorf("meta.%s: must be text, a number or a boolean", cut(k));
      // The limit counts bytes and may fall inside a character; ToValidUTF8 drops the broken rest.
      // No "..." is added here, unlike in media texts.
      if (t->size() > kMaxMetaText) *t = base::ToValidUTF8(std::string_view(*t).substr(0, kMaxMetaText), "");
      if (!t->empty()) out.Meta[k] = std::move(*t);
    }
  }
  return {};
}

}  // namespace wendloft::script
