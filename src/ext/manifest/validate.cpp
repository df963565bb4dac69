// Manifest validation: the collector's shared rules, the identity fields, the handlers and
// their options, and the order of the whole step.
#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/path.h"
#include "base/utf8.h"
#include "ext/manifest/checker.h"
#include "ext/manifest/forms.h"
#include "ext/manifest/hosts.h"
#include "ext/manifest/version.h"

namespace wendloft::manifest {

namespace {

constexpr size_t kMaxIDBytes = 64;
// Counted in characters with RuneCount, unlike the byte limits around it, so a name in a non-Latin
// script gets the same room.
constexpr size_t kMaxNameChars = 120;
constexpr size_t kMaxOptions = 16;
constexpr size_t kMaxOptionPatternBytes = 200;
constexpr size_t kMaxOptionValueBytes = 200;
constexpr size_t kMaxOptionValues = 200;

// The dot is part of the prefix, so an id such as "officially.x" is not reserved.
constexpr std::string_view kOfficialPrefix = "official.";

}  // namespace

std::string at(std::string_view path, size_t i) { return base::Sprintf("%s[%d]", path, i); }
// The key is quoted, which tells a name from a position: path["key"] against path[0].
std::string at(std::string_view path, std::string_view key) { return base::Sprintf("%s[%q]", path, key); }

// ---- shared rules ----

void checker::repeats(std::string_view path, const std::vector<std::string>& values) {
  // A value is reported once however often it recurs, and in the order the repeats turn up rather
  // than sorted: a, b, b, a, b gives b, then a. The views point into values, which outlives them.
  std::set<std::string_view> seen, twice;
  std::vector<std::string_view> order;
  for (const std::string& v : values) {
    if (seen.insert(v).second) continue;
    if (twice.insert(v).second) order.push_back(v);
  }
  for (std::string_view v : order) add(std::string(path), base::Sprintf("%q is listed twice", v));
}

// A name of nothing but white space counts as missing. The length is taken from the untrimmed
// value.
void checker::name(std::string_view path, std::string_view value) {
  if (base::TrimSpace(value).empty()) add(std::string(path), "required");
  else if (base::RuneCount(value) > kMaxNameChars)
    add(std::string(path), base::Sprintf("too long: at most %d characters", kMaxNameChars));
}

// An empty version is an error only where one is required; a version that is given must parse in
// either case.
void checker::version(std::string_view path, std::string_view value, bool required) {
  if (value.empty()) {
    if (required) add(std::string(path), "required");
    return;
  }
  if (!parseSemver(value)) add(std::string(path), "not a semantic version, as 1.2.3");
}

// Adds at most one error and returns whether the path passed, so that a caller can stop there. The
// value must already equal its cleaned form; ".." and a leading "../" are tested separately
// because a path can climb out of the plugin without being changed by the cleaning.
bool checker::relPath(std::string_view path, std::string_view value) {
  if (value.empty()) {
    add(std::string(path), "required");
    return false;
  }
  if (value.find('\\') != std::string_view::npos || value.starts_with('/') || value != base::Clean(value) ||
      value == ".." || value.starts_with("../")) {
    add(std::string(path), "not a relative path inside the plugin: no leading /, no .., slashes only");
    return false;
  }
  return true;
}

// The extension is lowered before the comparison, so "MAIN.JS" passes for ".js" and the entries in
// exts must be lower case. A bad path ends the check, which keeps it to one error for the field.
void checker::file(std::string_view path, std::string_view value, std::initializer_list<std::string_view> exts) {
  if (value.empty()) {
    add(std::string(path), "required");
    return;
  }
  if (!relPath(path, value)) return;
  const std::string ext = lowerText(base::Ext(value));
  if (std::find(exts.begin(), exts.end(), ext) != exts.end()) return;
  std::string allowed;
  for (std::string_view e : exts) allowed.append(allowed.empty() ? "" : " or ").append(e);
  add(std::string(path), base::Sprintf("not a %s file", allowed));
}

void checker::protocols(std::string_view path, const std::vector<std::string>& list) {
  for (size_t j = 0; j < list.size(); j++)
    if (!fullMatch(list[j], schemeForm())) add(at(path, j), "not a protocol: a URL scheme, as magnet or ftp");
  // Compared in lower case because Match ignores the case of protocols: "HTTP" and "http" are the
  // same entry twice.
  repeats(path, lowerAll(list));
}

// Returns the message of the first rule broken, or nullopt for a good pattern. The caller adds the
// path. With site set, the host must also contain something besides "*" and ".".
std::optional<std::string> checkPattern(std::string_view pattern, bool site) {
  const size_t sep = pattern.find("://");
  if (sep == std::string_view::npos || sep == 0)
    return base::Sprintf("not a URL pattern: it starts with a scheme and ://, as https://%s/*", kExampleDomain);
  const std::string_view scheme = pattern.substr(0, sep);
  if (scheme != "*" && !fullMatch(scheme, schemeForm())) return "not a URL pattern: bad scheme";
  std::string_view authority = pattern.substr(sep + 3);
  // The authority ends where normURL ends it, so the host checked here is the part that matching
  // compares.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return "not a URL pattern: no user info";
  // Cuts at the first colon, so an IPv6 literal cannot pass: "[::1]" becomes host "[" and port
  // ":1]", which is not made of digits.
  const size_t colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  const std::string_view port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
  if (!port.empty() && port != "*" &&
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return "not a URL pattern: bad port";
  // Non-ASCII bytes are let through, since matching converts such hosts with normHost. The cast
  // matters where char is signed: a byte such as 0xC3 would otherwise be negative and count as
  // ASCII.
  const bool bad_char = std::any_of(host.begin(), host.end(), [](char c) {
    const bool ascii = static_cast<unsigned char>(c) < 0x80;
    return ascii && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '*');
  });
  if (host.empty() || host.find("..") != std::string_view::npos || host.starts_with('.') || host.ends_with('.') ||
      bad_char)
    return "not a URL pattern: bad host";
  // "*" and "*.*" consist of nothing else and are refused for a site handler; "*.example.com"
  // passes.
  if (site && host.find_first_not_of("*.") == std::string_view::npos)
    return "a site handler's pattern must name the site";
  return std::nullopt;
}

// Collects errors for all options instead of stopping at the first. The rules for key, label,
// pattern and single values hold for each kind; those for the list of values and the default
// depend on the kind and come last.
void checker::handlerOptions(std::string_view path, const std::vector<HandlerOption>& options) {
  if (options.size() > kMaxOptions) add(std::string(path), base::Sprintf("at most %d options", kMaxOptions));
  std::set<std::string_view> keys;
  for (size_t k = 0; k < options.size(); k++) {
    const HandlerOption& o = options[k];
    const std::string q = at(path, k);
    // A malformed key is not entered in the set, so two equal bad keys are each reported for their
    // form and not as duplicates.
    if (!fullMatch(o.Key, optionKeyForm()))
      add(q + ".key", "not an option key: lower case letters, digits, - and _, from a letter (at most 40)");
    else if (!keys.insert(o.Key).second)
      add(q + ".key", base::Sprintf("%q is used by another option", o.Key));
    name(q + ".label", o.Label);
    if (!o.Pattern.empty()) {
      // The length is tested first, so an overlong pattern is never compiled.
      if (o.Pattern.size() > kMaxOptionPatternBytes) {
        add(q + ".pattern", base::Sprintf("too long: at most %d bytes", kMaxOptionPatternBytes));
      } else {
        RE2::Options ro;
        // RE2 logs patterns it cannot parse by default; here the error goes into the list instead.
        ro.set_log_errors(false);
        RE2 re(o.Pattern, ro);
        if (!re.ok()) add(q + ".pattern", "not a regular expression: " + re.error());
      }
    }
    // The set is new for each option, so two options may share a value.
    std::set<std::string_view> values;
    for (size_t m = 0; m < o.Values.size(); m++) {
      const std::string& v = o.Values[m].Value;
      const std::string vpath = at(q + ".values", m) + ".value";
      if (v.empty() || v.size() > kMaxOptionValueBytes)
        add(vpath, base::Sprintf("required, at most %d bytes", kMaxOptionValueBytes));
      else if (!values.insert(v).second)
        add(vpath, base::Sprintf("%q is used by another value", v));
    }
    if (!o.Kind.empty() && o.Kind != "single" && o.Kind != "multi" && o.Kind != "toggle") {
      add(q + ".kind", base::Sprintf("unknown kind %q: single, multi or toggle", o.Kind));
      // Without a known kind there is no telling which rules apply to the values and the default,
      // so the rest is skipped.
      continue;
    }
    if (o.Kind == "toggle") {
      if (!o.Values.empty()) add(q + ".values", "a toggle has none");
      // A toggle's default is either absent or exactly one entry, spelled "true" or "false".
      if (!(o.Default.empty() || (o.Default.size() == 1 && (o.Default[0] == "true" || o.Default[0] == "false"))))
        add(q + ".default", "true or false for a toggle");
      continue;
    }
    if (o.Values.empty() || o.Values.size() > kMaxOptionValues)
      add(q + ".values", base::Sprintf("need 1 to %d", kMaxOptionValues));
    for (const std::string& d : o.Default) {
      const bool listed =
          std::any_of(o.Values.begin(), o.Values.end(), [&](const HandlerOptionValue& v) { return v.Value == d; });
      if (!listed) add(q + ".default", base::Sprintf("%q is not one of the values", d));
    }
    // An empty kind gets here too and is held to the same limit as "single".
    if (o.Kind != "multi" && o.Default.size() > 1) add(q + ".default", "one value for a single option");
  }
}

// ---- record-level tests ----

namespace {

void checkIdentity(const Manifest& m, bool official, checker& c) {
  // The tests form one chain, so an id gets at most one error, and the reserved prefix is looked
  // at only once the form is right.
  if (m.ID.empty()) c.add("id", "required");
  else if (m.ID.size() > kMaxIDBytes || !fullMatch(m.ID, pluginIDForm()))
    c.add("id",
          "not a plugin id: lowercase letters, digits and hyphens in dot-separated parts, as official.yt-dlp (at most "
          "64 characters)");
  else if (m.ID.starts_with(kOfficialPrefix) && !official)
    c.add("id", "official. is for the plugins that carry the official signature");
  c.name("name", m.Name);
  if (base::RuneCount(m.Description) > kMaxDescriptionChars) c.add("description", "too long");
  c.version("version", m.Version, true);
  c.version("minAppVersion", m.MinAppVersion, false);
  if (m.Author.Name.empty()) c.add("author.name", "required");

  c.repeats("locales", m.Locales);
  for (size_t i = 0; i < m.Locales.size(); i++)
    if (!fullMatch(m.Locales[i], languageTagForm())) c.add(at("locales", i), "not a language tag, as en or zh-CN");

  if (!m.Icon.empty()) c.file("icon", m.Icon, {".svg"});

  // The kind decides which file is needed: "rules" wants Rules and no Main, "script" the reverse.
  // With a missing or unknown kind neither field is checked.
  if (m.Kind.empty()) {
    c.add("kind", base::Sprintf("required: %q or %q", "rules", "script"));
  } else if (m.Kind == "rules") {
    c.file("rules", m.Rules, {".yaml", ".yml", ".json"});
    if (!m.Main.empty()) c.add("main", "a rules plugin has no script");
  } else if (m.Kind == "script") {
    c.file("main", m.Main, {".js", ".ts"});
    if (!m.Rules.empty()) c.add("rules", "a script plugin has no rules file");
  } else {
    c.add("kind", base::Sprintf("unknown kind %q: %q or %q", m.Kind, "rules", "script"));
  }

  // Either one is enough: a plugin may bring engines and no handlers.
  if (m.Handlers.empty() && m.Engines.empty())
    c.add("handlers", "the plugin adds nothing: it needs a handler or an engine");
}

void checkHandlers(const Manifest& m, checker& c) {
  // Holds the well-formed ids seen so far; the second handler with the same id gets the error, not
  // the first.
  std::set<std::string_view> ids;
  for (size_t i = 0; i < m.Handlers.size(); i++) {
    const Handler& h = m.Handlers[i];
    const Rule& r = h.Rule;
    const std::string p = at("handlers", i);
    if (h.ID.empty()) c.add(p + ".id", "required");
    else if (h.ID.size() > kMaxWordBytes || !fullMatch(h.ID, wordForm()))
      c.add(p + ".id", "not a handler id: lowercase letters, digits and hyphens");
    else if (!ids.insert(h.ID).second)
      c.add(p + ".id", base::Sprintf("%q is used by another handler", h.ID));
    c.name(p + ".name", h.Name);

    // The same test as in Handler::Match, so what is called a site rule here is treated as one
    // when links are matched.
    const bool by_site = !r.Domains.empty() || !r.Patterns.empty();
    if (!by_site && r.Protocols.empty()) c.add(p + ".match", "takes nothing: it needs domains, patterns or protocols");
    for (size_t j = 0; j < r.Domains.size(); j++)
      if (!validDomain(r.Domains[j])) c.add(at(p + ".match.domains", j), "not a domain");
    // Domains are compared without case, but patterns below as written, because case matters in
    // the path of a link.
    c.repeats(p + ".match.domains", lowerAll(r.Domains));
    for (size_t j = 0; j < r.Patterns.size(); j++)
      if (auto msg = checkPattern(r.Patterns[j], h.Specificity == "site")) c.add(at(p + ".match.patterns", j), *msg);
    c.repeats(p + ".match.patterns", r.Patterns);
    // Exclusions are checked without the site rule: they only take links away, so "*" as the host
    // is allowed even for a site handler.
    for (size_t j = 0; j < r.Exclude.size(); j++)
      if (auto msg = checkPattern(r.Exclude[j], false)) c.add(at(p + ".match.exclude", j), *msg);
    c.repeats(p + ".match.exclude", r.Exclude);
    if (!r.Exclude.empty() && !by_site)
      c.add(p + ".match.exclude", "only narrows match.domains and match.patterns, and the handler has neither");
    c.protocols(p + ".match.protocols", r.Protocols);

    const std::string& s = h.Specificity;
    if (!s.empty() && s != "site" && s != "generic")
      c.add(p + ".specificity", base::Sprintf("unknown specificity %q: %q or %q", s, "site", "generic"));
    // A rule with domains or patterns must state "site" or "generic". A rule of protocols alone
    // may leave the specificity empty or say "generic", but not "site". An unknown word gets only
    // the error above.
    if (s == "site" && !by_site) c.add(p + ".specificity", "a site handler needs match.domains or match.patterns");
    if (s.empty() && by_site) c.add(p + ".specificity", base::Sprintf("required: %q or %q", "site", "generic"));

    for (size_t j = 0; j < h.Capabilities.size(); j++)
      if (base::TrimSpace(h.Capabilities[j]).empty()) c.add(at(p + ".capabilities", j), "empty");
    c.repeats(p + ".capabilities", h.Capabilities);
    c.handlerOptions(p + ".options", h.Options);
  }
}

}  // namespace

// Each group runs whatever the earlier ones found, so one call reports all problems. The order of
// the calls is the order of the errors, which the table runner in the tests compares exactly. An
// empty list means no rule objected.
std::vector<FieldError> Manifest::validate(bool official) const {
  checker c;
  checkIdentity(*this, official, c);
  checkHandlers(*this, c);
  checkEngines(*this, c);
  checkBinaries(*this, c, official);
  checkPermissions(*this, c);
  checkSettings(*this, c);
  // A member of a local is not moved implicitly on return; without std::move the list would be
  // copied.
  return std::move(c.errs);
}

}  // namespace wendloft::manifest
