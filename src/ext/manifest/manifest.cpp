/*
 * Turns a plugin's file tree into a checked Manifest. Load reads manifest.json, decodes it through
 * the field tables below, validates the result and then looks in the tree for the script, rules,
 * icon and language files it names. A file that cannot be read or decoded ends the load at once;
 * later problems are gathered, so that the plugin's author sees them together. Each problem is a
 * FieldError with the path of its field, and NewErrors binds them into one error. The remaining
 * methods answer questions about a manifest already in memory.
 */
#include "ext/manifest/manifest.h"
#include "ext/manifest/icon.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/file.h"
#include "base/format.h"
#include "base/json_codec.h"
#include "ext/manifest/forms.h"
#include "ext/manifest/version.h"

namespace wendloft::manifest {

// An author is an object or a bare string, the name alone.
base::Json ToJSON(const Author& v);
void FromJSON(const base::Json& j, Author& v, base::JsonDecoder& d);
// A requirement is a bare string, the name, unless it is optional.
base::Json ToJSON(const Require& v);
void FromJSON(const base::Json& j, Require& v, base::JsonDecoder& d);

}  // namespace wendloft::manifest

namespace wendloft::base {

// Describes one struct to the JSON codec. The table's entries are expanded inside Fields(), which
// is why they can use R for the struct and E for the omit mark; a table without E, such as
// Update's, needs the maybe_unused. The specialisation has to stand in the codec's namespace, so
// the manifest namespace is closed before the tables and opened again after them.
#define WL_FIELDS(T, ...)                               \
  template <>                                           \
  struct JsonFields<manifest::T> {                      \
    static constexpr std::string_view kName = #T;       \
    static auto Fields() {                              \
      using R = manifest::T;                            \
      [[maybe_unused]] constexpr auto E = Omit::kEmpty; \
      return std::tuple(__VA_ARGS__);                   \
    }                                                   \
  };

// The strings are the keys of manifest.json and need not follow the members: "match" fills Rule
// and "path-in-archive" fills PathInArchive. A member can be renamed freely, but a changed string
// changes the file format.
WL_FIELDS(Author, Field("name", &R::Name), Field("url", &R::URL, E), Field("email", &R::Email, E))
WL_FIELDS(Rule, Field("domains", &R::Domains, E), Field("patterns", &R::Patterns, E),
          Field("exclude", &R::Exclude, E), Field("protocols", &R::Protocols, E))
WL_FIELDS(HandlerOptionValue, Field("value", &R::Value), Field("label", &R::Label, E))
WL_FIELDS(HandlerOption, Field("key", &R::Key), Field("label", &R::Label), Field("kind", &R::Kind, E),
          Field("values", &R::Values, E), Field("default", &R::Default, E), Field("hideWhen", &R::HideWhen, E),
          Field("pattern", &R::Pattern, E), Field("reresolve", &R::Reresolve, E))
WL_FIELDS(Handler, Field("id", &R::ID), Field("name", &R::Name), Field("match", &R::Rule),
          Field("specificity", &R::Specificity, E), Field("capabilities", &R::Capabilities, E),
          Field("choose", &R::Choose, E), Field("options", &R::Options, E))
WL_FIELDS(Engine, Field("id", &R::ID), Field("protocols", &R::Protocols), Field("accepts", &R::Accepts, E),
          Field("remote", &R::Remote, E))
WL_FIELDS(Download, Field("url", &R::URL), Field("sha256", &R::SHA256), Field("archive", &R::Archive, E),
          Field("path-in-archive", &R::PathInArchive, E))
WL_FIELDS(Update, Field("kind", &R::Kind), Field("repo", &R::Repo), Field("sums", &R::Sums))
WL_FIELDS(Binary, Field("version", &R::Version), Field("platforms", &R::Platforms), Field("update", &R::Update, E))
WL_FIELDS(Require, Field("name", &R::Name), Field("optional", &R::Optional, E))
WL_FIELDS(Permissions, Field("network", &R::Network, E), Field("cookies", &R::Cookies, E),
          Field("browser", &R::Browser, E), Field("exec", &R::Exec, E), Field("networkFrom", &R::NetworkFrom, E))
WL_FIELDS(Option, Field("value", &R::Value), Field("label", &R::Label, E))
WL_FIELDS(Setting, Field("key", &R::Key), Field("type", &R::Type), Field("label", &R::Label),
          Field("description", &R::Description, E), Field("default", &R::Default, E),
          Field("required", &R::Required, E), Field("options", &R::Options, E))
WL_FIELDS(Manifest, Field("id", &R::ID), Field("name", &R::Name), Field("description", &R::Description, E),
          Field("version", &R::Version), Field("icon", &R::Icon, E), Field("kind", &R::Kind),
          Field("type", &R::Type, E), Field("main", &R::Main, E), Field("rules", &R::Rules, E),
          Field("minAppVersion", &R::MinAppVersion, E), Field("author", &R::Author),
          Field("handlers", &R::Handlers, E), Field("engines", &R::Engines, E),
          Field("binaries", &R::Binaries, E), Field("requires", &R::Requires, E),
          Field("permissions", &R::Permissions, E), Field("settings", &R::Settings, E),
          Field("locales", &R::Locales, E))

#undef WL_FIELDS

}  // namespace wendloft::base

namespace wendloft::manifest {

// Writes the record form in every case, so an author read from a bare string does not come back as
// one.
base::Json ToJSON(const Author& v) { return base::EncodeRecord(v); }

// A bare string replaces the whole author, so no URL or email from before survives. Any other kind
// than string or object is reported to the decoder and leaves v as it was.
void FromJSON(const base::Json& j, Author& v, base::JsonDecoder& d) {
  if (j.is_string()) {
    v = Author{.Name = j.get<std::string>()};
    return;
  }
  if (!j.is_object()) {
    d.TypeError(j, "Author", base::JsonKind::kObject);
    return;
  }
  base::DecodeRecord(j, v, d);
}

// A requirement that is not optional loses nothing as a bare name: {"name": "x", "optional":
// false} is written as "x", and reading "x" gives the same requirement.
base::Json ToJSON(const Require& v) {
  if (!v.Optional) return v.Name;
  return base::EncodeRecord(v);
}

// The short form sets the name alone and leaves Optional at its default, which also clears a value
// v held before.
void FromJSON(const base::Json& j, Require& v, base::JsonDecoder& d) {
  if (j.is_string()) {
    v = Require{.Name = j.get<std::string>()};
    return;
  }
  if (!j.is_object()) {
    d.TypeError(j, "Require", base::JsonKind::kObject);
    return;
  }
  base::DecodeRecord(j, v, d);
}

WL_JSON_DEFINE(Manifest)
WL_JSON_DEFINE(Permissions)

// ---- errors ----

std::string FieldError::Text() const { return Path.empty() ? Msg : Path + ": " + Msg; }

// One problem to a line, with no newline after the last.
std::string Errors::Text() const {
  std::string out;
  for (const FieldError& fe : List) {
    if (!out.empty()) out += '\n';
    out += fe.Text();
  }
  return out;
}

// The text is taken first, because the move into the payload empties fe.
base::Error NewFieldError(FieldError fe) {
  std::string text = fe.Text();
  return base::WithPayload(std::move(text), std::make_shared<FieldError>(std::move(fe)));
}

// An empty list gives the empty error, which stands for success; Validate relies on this.
// Otherwise the whole list is the payload and each problem is also joined in as an error of its
// own. Both the members and the text are made before what they are made from is moved away.
base::Error NewErrors(std::vector<FieldError> list) {
  if (list.empty()) return {};
  std::vector<base::Error> members;
  members.reserve(list.size());
  for (const FieldError& fe : list) members.push_back(NewFieldError(fe));
  auto all = std::make_shared<Errors>();
  all->List = std::move(list);
  std::string text = all->Text();
  return base::WithPayload(std::move(text), std::move(all), base::Join(std::move(members)));
}

// ---- small queries ----

bool Permissions::IsZero() const {
  // A new field of Permissions has to be tested here as well, or a manifest asking for that alone
  // would count as asking for nothing.
  return Network.empty() && Cookies.empty() && !Browser && Exec.empty() && NetworkFrom.empty();
}

// Judges the manifest by its own contents; whether the files it names exist is checked in Load,
// which has the tree.
base::Error Manifest::Validate(const manifest::Options& options) const {
  return NewErrors(validate(options.Official));
}

// The pointer leads into Requires and lasts until that list changes or the manifest goes away;
// null when the name is not required.
const Require* Manifest::Requirement(std::string_view name) const {
  for (const Require& r : Requires)
    if (r.Name == name) return &r;
  return nullptr;
}

// Builds the name without looking whether such an engine is declared: ID "foo" and name "bar" give
// "ext:foo/bar".
std::string Manifest::EngineProtocol(std::string_view name) const {
  return "ext:" + ID + "/" + std::string(name);
}

std::string Manifest::GlobalID(const Handler& h) const { return ID + "/" + h.ID; }

// Compares the full "plugin/handler" form, so a handler's bare id finds nothing. The pointer is
// into Handlers and lasts no longer than that list.
const Handler* Manifest::FindHandler(std::string_view global_id) const {
  for (const Handler& h : Handlers)
    if (GlobalID(h) == global_id) return &h;
  return nullptr;
}

// No minimum suits any program, while a minimum or a program version that does not parse suits
// none. With a minimum of 1.2.0, "v1.3.0" loses its "v", compares as greater and passes.
bool Manifest::Compatible(std::string_view program_version) const {
  if (MinAppVersion.empty()) return true;
  auto min = parseSemver(MinAppVersion);
  if (!min) return false;
  if (program_version.starts_with('v')) program_version.remove_prefix(1);
  auto have = parseSemver(program_version);
  return have && compareSemver(*have, *min) >= 0;
}

// ---- loading ----

namespace {

// A file of the tree, at most kMaxFileBytes of it.
base::Result<std::string> readFile(const base::FileTree& tree, std::string_view path) {
  // The size error is replaced by one that names the path and no longer matches ErrTooLarge; other
  // errors pass through unchanged.
  auto bytes = tree.Read(path, kMaxFileBytes);
  if (!bytes && base::Is(bytes.error(), base::ErrTooLarge))
    return base::Fail(base::Errorf("%s: too large", path));
  return bytes;
}

// The decoder's dotted path with list indices in brackets: handlers.0.choose becomes
// handlers[0].choose.
std::string bracketPath(std::string_view dotted) {
  // Takes one part per round: "handlers" is copied, "0" becomes "[0]" and "choose" gets its dot
  // back. An empty path stays empty, and FieldError then shows the message alone.
  std::string out;
  size_t start = 0;
  for (bool first = true;; first = false) {
    const size_t dot = dotted.find('.', start);
    const std::string_view part =
        dotted.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The length is tested before the conversion, so stoull never meets a number it cannot hold;
    // ten digits are enough for the largest 32-bit index, 4294967295.
    const bool index = !part.empty() && part.size() <= 10 &&
                       std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                       std::stoull(std::string(part)) <= std::numeric_limits<std::uint32_t>::max();
    // The first part is copied as it is, even if it is all digits, since there is no list before
    // it to index.
    if (first) out += part;
    else if (index) out.append("[").append(part).append("]");
    else out.append(".").append(part);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Words for the author of a plugin in place of type names; only a kind without such words falls
// back to the decoder's name for the type.
std::string expectedKind(const base::JsonTypeError& te) {
  switch (te.Want) {
    case base::JsonKind::kArray: return "a list";
    case base::JsonKind::kObject: return "an object";
    case base::JsonKind::kString: return "a string";
    case base::JsonKind::kBool: return "true or false";
    case base::JsonKind::kOther: break;
  }
  return "a " + te.WantType;
}

// Decodes manifest.json into m; the one problem when it does not decode.
std::optional<FieldError> decode(std::string_view bytes, Manifest& m) {
  if (bytes.size() > kMaxFileBytes) return FieldError("", "the manifest is too large");
  auto j = base::ParseJSON(bytes);
  if (!j) {
    if (const auto* syntax = base::As<base::JsonSyntaxError>(j.error()))
      return FieldError("", base::Sprintf("not JSON: %v (at byte %d)", syntax->Message, syntax->Byte));
    return FieldError("", "not a manifest: " + j.error().Text());
  }
  base::JsonDecoder d;
  base::DecodeRecord(*j, m, d);
  // Only the first problem is told, and m may be partly filled by then, so the caller must not use
  // it after a failure.
  if (!d.first()) return std::nullopt;
  if (const auto* te = base::As<base::JsonTypeError>(d.first()))
    return FieldError(bracketPath(te->Field), "should be " + expectedKind(*te) + ", got " + te->Got);
  return FieldError("", "not a manifest: " + d.first().Text());
}

// Whether the tree has a file (not a folder) at the path.
bool hasFile(const base::FileTree& tree, std::string_view path) {
  // A failed Stat counts as no file, whatever its cause.
  auto entry = tree.Stat(path);
  return entry && !entry->Dir;
}

// Returns what the plugin's author should mend. Markup that the sanitiser refuses is not among it:
// IconBytes, emptied at the start, just stays empty and the plugin still loads.
std::optional<FieldError> loadIcon(const base::FileTree& tree, Manifest& m) {
  m.IconBytes.reset();
  const std::string& path = m.Icon;
  if (!hasFile(tree, path)) return FieldError("icon", base::Sprintf("%s is not in the plugin", path));
  auto bytes = readFile(tree, path);
  if (!bytes) return FieldError("icon", bytes.error().Text());
  if (bytes->size() > kMaxIconBytes)
    return FieldError("icon", base::Sprintf("%s is larger than %d KiB", path, kMaxIconBytes / 1024));
  // Tells a file of another kind from an SVG that cannot be cleaned: the first is reported, the
  // second passes silently.
  if (bytes->find("<svg") == std::string::npos)
    return FieldError("icon", base::Sprintf("%s is not an SVG document", path));
  // Only what the icon draws from itself is kept; an icon that cannot be mended is dropped and
  // the plugin shows its initial tile.
  if (auto clean = SanitizeIcon(*bytes)) m.IconBytes = std::move(*clean);
  return std::nullopt;
}

constexpr std::string_view kLocalesDir = "locales";
constexpr std::string_view kLocaleExt = ".json";

// Checks both directions: a language file must be well named and readable, and a language listed
// in the manifest must have its file. Files for languages that are not listed are loaded too. A
// bad file adds its problem and the loop goes on to the next.
void loadLocales(const base::FileTree& tree, Manifest& m, std::vector<FieldError>& errs) {
  m.LocaleTexts.clear();
  auto entries = tree.List(kLocalesDir);
  // A plugin without the folder is fine as long as it lists no languages.
  if (!entries && !base::Is(entries.error(), base::ErrNotExist))
    errs.emplace_back(std::string(kLocalesDir), entries.error().Text());
  if (entries) {
    for (const base::TreeEntry& e : *entries) {
      if (e.Dir || !e.Name.ends_with(kLocaleExt)) continue;
      const std::string path = std::string(kLocalesDir) + "/" + e.Name;
      const std::string_view tag = std::string_view(e.Name).substr(0, e.Name.size() - kLocaleExt.size());
      if (!fullMatch(tag, languageTagForm())) {
        errs.emplace_back(path, "not named for a language, as en.json or zh-CN.json");
        continue;
      }
      auto bytes = readFile(tree, path);
      if (!bytes) {
        errs.emplace_back(path, bytes.error().Text());
        continue;
      }
      std::map<std::string, std::string> texts;
      if (base::Error err = base::DecodeJSONText(*bytes, texts)) {
        errs.emplace_back(path, "should be an object of strings: " + err.Text());
        continue;
      }
      // Stored under the normalised tag because the lookup below normalises too; of two files
      // whose tags normalise alike, the later one read stays.
      m.LocaleTexts[NormalizeLanguage(tag)] = std::move(texts);
    }
  }
  for (size_t i = 0; i < m.Locales.size(); i++) {
    const std::string& tag = m.Locales[i];
    if (!fullMatch(tag, languageTagForm()) || m.LocaleTexts.contains(NormalizeLanguage(tag))) continue;
    errs.emplace_back(base::Sprintf("%s[%d]", kLocalesDir, i), base::Sprintf("there is no %s/%s.json", kLocalesDir, tag));
  }
}

}  // namespace

// The order matters: validation needs a fully decoded manifest, and the file checks need its
// findings so as not to report a field twice.
base::Result<Manifest> Load(const base::FileTree& tree, bool official) {
  auto bytes = readFile(tree, "manifest.json");
  if (!bytes) return base::Fail(bytes.error());
  Manifest m;
  if (auto fe = decode(*bytes, m)) return base::Fail(NewErrors({std::move(*fe)}));

  std::vector<FieldError> errs = m.validate(official);
  // Sees the list as it grows, since it holds errs by reference. A path that validation has
  // already refused is not looked up in the tree.
  auto filed = [&](std::string_view path) {
    return std::any_of(errs.begin(), errs.end(), [&](const FieldError& fe) { return fe.Path == path; });
  };
  for (const auto& [path, value] : {std::pair<std::string_view, const std::string*>{"main", &m.Main},
                                    std::pair<std::string_view, const std::string*>{"rules", &m.Rules}}) {
    // An empty value names no file, so there is nothing to look for; whether it may be empty is
    // not decided here.
    if (value->empty() || filed(path)) continue;
    if (!hasFile(tree, *value)) errs.emplace_back(std::string(path), base::Sprintf("%s is not in the plugin", *value));
  }
  if (!m.Icon.empty() && !filed("icon")) {
    if (auto fe = loadIcon(tree, m)) errs.push_back(std::move(*fe));
  }
  loadLocales(tree, m, errs);
  // One problem is enough to refuse the plugin, so a Manifest that Load returns has passed all the
  // checks above.
  if (!errs.empty()) return base::Fail(NewErrors(std::move(errs)));
  return m;
}

}  // namespace wendloft::manifest
