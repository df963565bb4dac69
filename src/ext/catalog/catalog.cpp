/*
 * Decodes the index JSON into checked entries, writes it back, and answers lookups on it. The
 * JsonFields tables tie JSON keys to members for the conversions that Parse and Marshal call.
 * Parse tests the byte limit, decodes, tests the schema, then validates the entries in order, and
 * the first failure ends it. Marshal and Find check nothing, so an Index filled by hand may write
 * text that Parse refuses. Text and Resolve keep no state, and Validate uses Text to judge an
 * entry's name.
 */
#include "ext/catalog/catalog.h"

#include <algorithm>
#include <set>

#include "base/ascii.h"
#include "base/format.h"
#include "base/json_codec.h"
#include "base/utf8.h"
#include "ext/manifest/version.h"

namespace wendloft::base {

template <>
struct JsonFields<catalog::Handler> {
  static constexpr std::string_view kName = "Handler";
  static auto Fields() {
    using R = catalog::Handler;
    return std::tuple(Field("id", &R::ID), Field("name", &R::Name));
  }
};

template <>
struct JsonFields<catalog::Entry> {
  static constexpr std::string_view kName = "Entry";
  static auto Fields() {
    using R = catalog::Entry;
    // Fields marked with E are left out of the written JSON when empty. Reading does not insist on
    // the unmarked ones: without "url" the member stays empty, and Validate reports it.
    constexpr auto E = Omit::kEmpty;
    return std::tuple(Field("id", &R::ID), Field("version", &R::Version), Field("minAppVersion", &R::MinAppVersion, E),
                      Field("kind", &R::Kind), Field("url", &R::URL), Field("sha256", &R::SHA256),
                      Field("size", &R::Size), Field("author", &R::Author, E), Field("icon", &R::Icon, E),
                      Field("name", &R::Name), Field("description", &R::Description, E),
                      Field("handlers", &R::Handlers, E), Field("permissions", &R::Permissions, E),
                      Field("category", &R::Category, E));
  }
};

template <>
struct JsonFields<catalog::Index> {
  static constexpr std::string_view kName = "Index";
  static auto Fields() {
    using R = catalog::Index;
    return std::tuple(Field("schema", &R::Schema), Field("generatedAt", &R::GeneratedAt),
                      Field("plugins", &R::Plugins));
  }
};

}  // namespace wendloft::base

namespace wendloft::catalog {

// These follow the specialisations above because a template cannot be specialised after a use has
// instantiated it.
WL_JSON_DEFINE(Handler)
WL_JSON_DEFINE(Entry)
WL_JSON_DEFINE(Index)

namespace {

// "^[a-z0-9][a-z0-9._-]{0,63}$" and "official." at the start.
bool officialID(std::string_view id) {
  // The prefix takes 9 of the 64 characters, which leaves at most 55 for the rest.
  if (id.empty() || id.size() > 64 || !id.starts_with("official.")) return false;
  for (size_t i = 0; i < id.size(); i++) {
    char c = id[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (i > 0 && (c == '.' || c == '_' || c == '-'));
    if (!ok) return false;
  }
  return true;
}

// Compares the text with itself just for the flag that says whether it could be read; the order it
// yields is dropped.
bool semver(std::string_view v) { return manifest::CompareVersions(v, v).second; }

// Refusing upper case gives each sum a single spelling, so equal sums are equal strings.
bool lowerHex64(std::string_view s) {
  if (s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Returns the first fault found, or an empty error. The ID comes first because every later message
// quotes it.
base::Error Entry::Validate() const {
  if (!officialID(ID)) return base::Errorf("catalog: %q is not the id of an official plugin", ID);
  auto fail = [&](const std::string& text) { return base::Errorf("catalog: %s: %s", ID, text); };
  if (!semver(Version)) return fail(base::Sprintf("version %q is not a semantic version", Version));
  if (!MinAppVersion.empty() && !semver(MinAppVersion))
    return fail(base::Sprintf("minAppVersion %q is not a semantic version", MinAppVersion));
  if (Kind != "rules" && Kind != "script") return fail(base::Sprintf("kind %q is neither rules nor script", Kind));
  if (URL.empty()) return fail("no url");
  if (!lowerHex64(SHA256)) return fail("sha256 is not 64 hex digits");
  // A missing size stays 0 and is refused here.
  if (Size < 1 || Size > kMaxPackageBytes) return fail(base::Sprintf("size %d is not a package's", Size));
  if (Icon.size() > kMaxIconBytes) return fail(base::Sprintf("the icon is %d bytes, over %d", Icon.size(), kMaxIconBytes));
  // Text falls back to other languages, so a name given only in zh-CN passes; this fails when
  // every text is empty.
  if (Text(Name, "en").empty()) return fail("no name");
  return {};
}

bool Entry::Compatible(std::string_view app_version) const {
  if (MinAppVersion.empty()) return true;
  // If either version cannot be read, ok is false and the entry counts as incompatible.
  auto [cmp, ok] = manifest::CompareVersions(app_version, MinAppVersion);
  return ok && cmp >= 0;
}

bool Entry::Newer(std::string_view version) const {
  auto [cmp, ok] = manifest::CompareVersions(Version, version);
  return ok && cmp > 0;
}

base::Result<std::string> Index::Marshal() const {
  // Sorting a copy leaves the caller's order of entries alone.
  Index copy = *this;
  std::stable_sort(copy.Plugins.begin(), copy.Plugins.end(), [](const Entry& a, const Entry& b) { return a.ID < b.ID; });
  return base::DumpJSON(ToJSON(copy), 2) + "\n";
}

std::pair<Entry, bool> Index::Find(std::string_view id) const {
  for (const Entry& e : Plugins)
    if (e.ID == id) return {e, true};
  return {Entry{}, false};
}

std::string Index::Describe() const {
  std::string out;
  for (const Entry& e : Plugins)
    out += base::Sprintf("%s %s  %d bytes  %s\n", e.ID, e.Version, e.Size, std::string_view(e.SHA256).substr(0, 12));
  return out;
}

base::Result<Index> Parse(std::string_view bytes) {
  if (bytes.size() > kMaxIndexBytes) return base::Fail(base::Errorf("catalog: the index is over %d bytes", kMaxIndexBytes));
  Index idx;
  auto j = base::ParseJSON(bytes);
  base::Error err = j ? FromJSON(*j, idx) : j.error();
  if (err) return base::Fail(base::Errorf("catalog: the index does not read: %w", err));
  // Tested before the entries, so a newer index gives ErrNewerSchema and not a complaint about an
  // entry. A missing schema stays 0 and fails on the next line.
  if (idx.Schema > 1) return base::Fail(ErrNewerSchema);
  if (idx.Schema <= 0) return base::Fail(base::New("catalog: the index has no schema"));
  std::set<std::string, std::less<>> seen;
  for (const Entry& e : idx.Plugins) {
    // Validation precedes the duplicate test, so a repeated ID with a fault of its own reports
    // that fault.
    if (base::Error verr = e.Validate()) return base::Fail(verr);
    if (!seen.insert(e.ID).second) return base::Fail(base::Errorf("catalog: %s is listed twice", e.ID));
  }
  return idx;
}

base::Result<std::string> Resolve(const base::URL& index, std::string_view ref) {
  auto r = index.Parse(ref);
  if (!r) return base::Fail(base::Errorf("catalog: the package address %q: %w", ref, r.error()));
  const base::URL& out = *r;
  if (out.Host.empty()) return base::Fail(base::Errorf("catalog: the package address %q has no host", ref));
  return out.String();
}

std::string norm(std::string_view tag) {
  std::string out(base::TrimSpace(tag));
  for (char& c : out) c = c == '_' ? '-' : base::ToLowerASCII(c);
  return out;
}

std::string Text(const Texts& table, std::string_view language) {
  if (table.empty()) return {};
  std::map<std::string, std::string> texts;  // normalised key -> text, in byte order
  // Keys that normalise alike keep the first in byte order: "zh-CN" wins over "zh_CN". Skipped
  // empty texts cannot block a fallback.
  for (const auto& [k, v] : table)
    if (!v.empty()) texts.try_emplace(norm(k), v);
  std::string lang = norm(language);
  // Drops one part at a time: "zh-hant-tw", "zh-hant", "zh".
  for (std::string t = lang; !t.empty();) {
    if (auto it = texts.find(t); it != texts.end()) return it->second;
    size_t dash = t.rfind('-');
    if (dash == std::string::npos) break;
    t.resize(dash);
  }
  std::string base = lang.substr(0, lang.find('-'));
  if (!base.empty()) {
    // Accepts a sibling region, so "zh-tw" can get the text of "zh-cn".
    for (const auto& [k, v] : texts)
      if (k.substr(0, k.find('-')) == base) return v;
  }
  if (auto it = texts.find("en"); it != texts.end()) return it->second;
  if (!texts.empty()) return texts.begin()->second;
  return {};
}

}  // namespace wendloft::catalog
