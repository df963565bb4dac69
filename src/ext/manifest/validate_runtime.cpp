// Manifest validation of what a plugin does besides resolving links: its engines, the programs
// it ships, its permissions with the shared tools it needs, and its settings.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <span>

#include "base/format.h"
#include "base/url.h"
#include "base/utf8.h"
#include "ext/manifest/checker.h"
#include "ext/manifest/forms.h"
#include "ext/manifest/hosts.h"

namespace wendloft::manifest {

namespace {

// The fixed lists, in the order messages show them.
constexpr std::string_view kRoutableProtocols[] = {"http", "ftp", "bt", "magnet"};
// One list with two uses: a name here is refused as a key of binaries, and a name outside it is
// refused in requires.
constexpr std::string_view kSharedTools[] = {"ffmpeg"};
constexpr std::string_view kPlatformSystems[] = {"darwin", "linux", "windows"};
constexpr std::string_view kPlatformArchitectures[] = {"amd64", "arm64", "386", "arm"};
constexpr std::string_view kArchiveKinds[] = {"zip", "tar.gz", "tar.xz"};
constexpr std::string_view kUpdateKinds[] = {"github-release", "codeberg-release"};
constexpr std::string_view kSettingTypes[] = {"text", "url", "number", "bool", "select", "password"};

// The match is exact and case-sensitive, so "HTTP" or an empty text is not found in these lists.
bool listed(std::span<const std::string_view> list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// "a, b, c".
std::string joined(std::span<const std::string_view> list) {
  std::string out;
  // The separator goes in once something is already written, which works because the first entry
  // of each list is not empty.
  for (std::string_view v : list) out.append(out.empty() ? "" : ", ").append(v);
  return out;
}

// "a, b or c", each quoted when asked.
std::string oneOf(std::span<const std::string_view> list, bool quoted) {
  std::string out;
  for (size_t i = 0; i < list.size(); i++) {
    // The last entry gets " or " in place of the comma, so three entries read "a, b or c" and two
    // read "a or b".
    if (i > 0) out += i + 1 == list.size() ? " or " : ", ";
    out += quoted ? base::Quote(list[i]) : std::string(list[i]);
  }
  return out;
}

// The limit is inclusive and counts bytes; it is tested first, so an overlong text is refused
// without running the pattern.
bool wordOf(std::string_view s) { return s.size() <= kMaxWordBytes && fullMatch(s, wordForm()); }

// A default that counts: present, not null, and not the empty text.
bool typedDefault(const Setting& s) {
  // The order matters: get_ref throws on a value that is not a string, so is_string must come
  // before it. A default of false or 0 counts as typed.
  return s.Default && !s.Default->is_null() && !(s.Default->is_string() && s.Default->get_ref<const std::string&>().empty());
}

// Tests one build of a program, with path naming that build in the messages. Each field is judged
// by itself, so a missing URL does not hide a bad sum.
void checkDownload(checker& c, const std::string& path, const Download& d) {
  if (d.URL.empty()) {
    c.add(path + ".url", "required");
  } else {
    auto u = base::ParseURL(d.URL);
    if (!u || u->Scheme != "https" || u->Host.empty()) c.add(path + ".url", "not an https URL");
  }
  if (d.SHA256.empty()) c.add(path + ".sha256", "required: a program is checked before it is run");
  else if (!fullMatch(d.SHA256, sha256Form())) c.add(path + ".sha256", "not a SHA-256: 64 hex digits");
  if (!d.Archive.empty() && !listed(kArchiveKinds, d.Archive))
    c.add(path + ".archive", base::Sprintf("unknown archive %q: %s", d.Archive, joined(kArchiveKinds)));
  // The path is judged by the archive: a known kind needs a relative path, no archive allows no
  // path, and an unknown kind leaves the path untested. So "rar" with "/x" gives the archive
  // message alone.
  if (listed(kArchiveKinds, d.Archive)) c.relPath(path + ".path-in-archive", d.PathInArchive);
  else if (d.Archive.empty() && !d.PathInArchive.empty()) c.add(path + ".path-in-archive", "there is no archive");
}

}  // namespace

// Adds a message for each problem and goes on, so that a wrong kind of plugin still has its
// engines tested one by one.
void checkEngines(const Manifest& m, checker& c) {
  if (!m.Engines.empty() && m.Kind != "script") c.add("engines", "only a script plugin can add an engine");
  // The beginning shared by all protocols the plugin may own, as "ext:acme.tool/" for the plugin
  // acme.tool.
  const std::string prefix = m.EngineProtocol("");
  // This set and the map below hold views into the strings of m, which must stay unchanged while
  // they are in use.
  std::set<std::string_view> ids;
  std::map<std::string_view, std::string_view> owner;  // protocol -> the last earlier engine listing it
  for (size_t i = 0; i < m.Engines.size(); i++) {
    const Engine& e = m.Engines[i];
    const std::string p = at("engines", i);
    // An id enters the set only once its form is right, so a malformed id used twice gets the form
    // message both times and not the one about reuse.
    if (e.ID.empty()) c.add(p + ".id", "required");
    else if (!wordOf(e.ID)) c.add(p + ".id", "not an engine id: lowercase letters, digits and hyphens");
    else if (!ids.insert(e.ID).second) c.add(p + ".id", base::Sprintf("%q is used by another engine", e.ID));

    if (e.Protocols.empty()) c.add(p + ".protocols", "required: the protocols the engine transfers");
    // Without a plugin id there is no prefix to hold a protocol against, so the loop does not run
    // and just the repeats are reported.
    for (size_t j = 0; j < e.Protocols.size() && !m.ID.empty(); j++) {
      const std::string& proto = e.Protocols[j];
      const std::string path = at(p + ".protocols", j);
      // The tests go from general to particular and the first that fails gives the message: "http"
      // lacks "ext:", "ext:other.tool/fetch" has another plugin's prefix, and
      // "ext:acme.tool/Fetch" has a bad name after its own.
      if (!proto.starts_with("ext:")) {
        c.add(path, base::Sprintf("not one of the plugin's own protocols: an engine takes %q followed by the plugin's "
                                  "id and a name, as %q; the built-in protocols (http, bt, media\u2026) are not for "
                                  "plugins",
                                  "ext:", prefix + "name"));
      } else if (!proto.starts_with(prefix)) {
        c.add(path, base::Sprintf("belongs to another plugin: it must start with %q", prefix));
      } else if (!wordOf(std::string_view(proto).substr(prefix.size()))) {
        c.add(path, base::Sprintf("not a protocol name: lowercase letters, digits and hyphens after %q", prefix));
      } else if (auto taken = owner.find(proto); taken != owner.end()) {
        c.add(path, base::Sprintf("%q is taken by the engine %q", proto, taken->second));
      }
    }
    c.repeats(p + ".protocols", e.Protocols);
    // Entered after the engine's own protocols are tested, so one it lists twice is a repeat and
    // not taken by itself. Assignment replaces the earlier owner: if engines one, two and three
    // share a protocol, the message for three names two.
    for (const std::string& proto : e.Protocols) owner[proto] = e.ID;

    // Runs even when the plugin has no id, since these entries are held against a fixed list.
    for (size_t j = 0; j < e.Accepts.size(); j++)
      if (!listed(kRoutableProtocols, e.Accepts[j]))
        c.add(at(p + ".accepts", j),
              base::Sprintf("not a protocol a task can be routed from: %s", joined(kRoutableProtocols)));
    c.repeats(p + ".accepts", e.Accepts);
  }
}

// The caller says through official whether the plugin may carry update rules; the other tests are
// the same for both.
void checkBinaries(const Manifest& m, checker& c, bool official) {
  // std::map: programs and builds in ascending byte order, whatever the JSON text's order.
  for (const auto& [name, bin] : m.Binaries) {
    const std::string b = at("binaries", name);
    if (!wordOf(name)) c.add(b, "not a program name: lowercase letters, digits and hyphens");
    if (listed(kSharedTools, name)) c.add(b, base::Sprintf("%s is a shared tool: name it in requires instead", name));
    // A version of blanks alone counts as missing.
    if (base::TrimSpace(bin.Version).empty()) c.add(b + ".version", "required");
    if (bin.Platforms.empty()) c.add(b + ".platforms", "required: at least one build");
    for (const auto& [key, build] : bin.Platforms) {
      const std::string pl = at(b + ".platforms", key);
      // The key is split at its first hyphen: "darwin-386" gives "darwin" and "386". Each half is
      // looked up by itself, so any listed system goes with any listed architecture, while
      // "linux-arm-v7" fails because "arm-v7" is not listed.
      const size_t dash = key.find('-');
      if (dash == std::string::npos || !listed(kPlatformSystems, std::string_view(key).substr(0, dash)) ||
          !listed(kPlatformArchitectures, std::string_view(key).substr(dash + 1)))
        c.add(pl, base::Sprintf("not a platform: <goos>-<goarch>, as darwin-arm64 (os: %s; arch: %s)",
                                joined(kPlatformSystems), joined(kPlatformArchitectures)));
      // The build is tested even under a bad key, so both kinds of problem show in one pass.
      checkDownload(c, pl, build);
    }
    if (!bin.Update) continue;
    if (!official) {
      c.add(b + ".update", "only official plugins may update their programs");
      // One message is enough here; the fields of an update that is not allowed are left untested.
      continue;
    }
    const Update& u = *bin.Update;
    if (!listed(kUpdateKinds, u.Kind))
      c.add(b + ".update.kind", base::Sprintf("unknown kind %q: %s", u.Kind, oneOf(kUpdateKinds, true)));
    if (!fullMatch(u.Repo, repositoryForm()))
      c.add(b + ".update.repo", "not a GitHub or Codeberg repository: owner/name");
    // A plain file name is wanted, so a slash of either kind gets the same message as an empty
    // text: "dir/SHA256SUMS" is refused.
    if (u.Sums.empty() || u.Sums.find_first_of("/\\") != std::string::npos)
      c.add(b + ".update.sums", "required: the name of the release file that holds the SHA-256 sums");
  }
}

void checkPermissions(const Manifest& m, checker& c) {
  const Permissions& p = m.Permissions;
  for (size_t i = 0; i < p.Network.size(); i++)
    if (!validNetworkGlob(p.Network[i]))
      c.add(at("permissions.network", i),
            base::Sprintf("not a host: %s, *.%s or *", kExampleDomain, kExampleDomain));
  // Compared in lower case, so "API.example.com" and "api.EXAMPLE.com" count as the same host, and
  // the message shows the lowered form.
  c.repeats("permissions.network", lowerAll(p.Network));
  for (size_t i = 0; i < p.Cookies.size(); i++) {
    if (!validDomain(p.Cookies[i])) c.add(at("permissions.cookies", i), "not a domain");
    else if (publicSuffix(p.Cookies[i]))
      c.add(at("permissions.cookies", i), "a public suffix, which many sites share: name the site's own domain");
  }
  c.repeats("permissions.cookies", lowerAll(p.Cookies));

  // Holds every name in requires, even empty or unknown ones. The exec test below searches it, so
  // an unknown tool is reported under requires and not a second time under exec.
  std::vector<std::string> tools;
  for (size_t i = 0; i < m.Requires.size(); i++) {
    const std::string& name = m.Requires[i].Name;
    tools.push_back(name);
    if (name.empty()) c.add(at("requires", i) + ".name", "required");
    else if (!listed(kSharedTools, name))
      c.add(at("requires", i), base::Sprintf("unknown shared tool %q: %s", name, joined(kSharedTools)));
  }
  c.repeats("requires", tools);

  for (size_t i = 0; i < p.Exec.size(); i++) {
    const std::string& e = p.Exec[i];
    if (!m.Binaries.contains(e) && std::find(tools.begin(), tools.end(), e) == tools.end())
      c.add(at("permissions.exec", i), base::Sprintf("%q is in neither binaries nor requires", e));
  }
  c.repeats("permissions.exec", p.Exec);

  if (!p.NetworkFrom.empty() && m.Kind == "rules")
    c.add("permissions.networkFrom", "a rules plugin has no code to use an address: a script plugin");
  // The entries are tested for a rules plugin too, in addition to the message above.
  for (size_t i = 0; i < p.NetworkFrom.size(); i++) {
    const std::string& key = p.NetworkFrom[i];
    const std::string path = at("permissions.networkFrom", i);
    // Takes the first setting with the key; if two share it, the first one's type and default
    // decide.
    auto s = std::find_if(m.Settings.begin(), m.Settings.end(), [&](const Setting& x) { return x.Key == key; });
    if (s == m.Settings.end()) c.add(path, base::Sprintf("%q is no setting of the plugin", key));
    else if (s->Type != "url" && s->Type != "text")
      c.add(path, base::Sprintf("the setting %q is of type %q: an address is typed in a url or text setting", key, s->Type));
    else if (typedDefault(*s))
      c.add(path, base::Sprintf("the setting %q has a default: only what the user types grants an address", key));
  }
  c.repeats("permissions.networkFrom", p.NetworkFrom);
}

// Tests each setting's key, label, description and options first, then its default by the rules of
// its type.
void checkSettings(const Manifest& m, checker& c) {
  std::set<std::string_view> keys;
  for (size_t i = 0; i < m.Settings.size(); i++) {
    const Setting& s = m.Settings[i];
    const std::string p = at("settings", i);
    if (s.Key.empty()) c.add(p + ".key", "required");
    else if (s.Key.size() > kMaxWordBytes || !fullMatch(s.Key, settingKeyForm()))
      c.add(p + ".key", "not a setting key: a letter, then letters, digits, _ and -");
    else if (!keys.insert(s.Key).second)
      c.add(p + ".key", base::Sprintf("%q is used by another setting", s.Key));
    c.name(p + ".label", s.Label);
    // Counted in characters and not in bytes, so text outside ASCII gets the same room.
    if (base::RuneCount(s.Description) > kMaxDescriptionChars) c.add(p + ".description", "too long");
    // Stands before the type tests, so options under a missing or unknown type are reported as
    // well.
    if (!s.Options.empty() && s.Type != "select") c.add(p + ".options", "only a select has options");
    if (s.Type.empty()) {
      c.add(p + ".type", "required: " + oneOf(kSettingTypes, false));
      continue;
    }
    if (!listed(kSettingTypes, s.Type)) {
      c.add(p + ".type", base::Sprintf("unknown type %q: %s", s.Type, oneOf(kSettingTypes, false)));
      // Without a known type there is no rule to judge the default by, so the rest is skipped.
      continue;
    }
    // A JSON null is treated as no default at all, so the tests below need to ask just whether def
    // is set.
    const base::Json* def = s.Default && !s.Default->is_null() ? s.Default.get() : nullptr;
    const std::string d = p + ".default";
    if (s.Type == "text" || s.Type == "url") {
      // A default that is not a string ends in this branch, which is why the next one can use
      // get_ref. An empty url default passes without being parsed.
      if (def && !def->is_string()) c.add(d, "not a string");
      else if (s.Type == "url" && def && !def->get_ref<const std::string&>().empty() &&
               !ParseAddress(def->get_ref<const std::string&>()))
        c.add(d, "not an address");
    } else if (s.Type == "number") {
      if (def && !def->is_number()) c.add(d, "not a number");
    } else if (s.Type == "bool") {
      if (def && !def->is_boolean()) c.add(d, "not a bool");
    } else if (s.Type == "select") {
      if (s.Options.empty()) c.add(p + ".options", "a select needs options");
      std::set<std::string_view> values;
      for (size_t k = 0; k < s.Options.size(); k++) {
        const std::string& v = s.Options[k].Value;
        const std::string vp = at(p + ".options", k) + ".value";
        // Empty values stay out of the set, so two of them are both "required" and neither is a
        // repeat.
        if (v.empty()) c.add(vp, "required");
        else if (!values.insert(v).second) c.add(vp, base::Sprintf("%q is used by another option", v));
      }
      // is_string must come before the search, as the lambda's get_ref throws on other types. A
      // default of 1 is therefore simply not among the options.
      const bool among = def && def->is_string() &&
                         std::any_of(s.Options.begin(), s.Options.end(),
                                     [&](const Option& o) { return o.Value == def->get_ref<const std::string&>(); });
      if (def && !among) c.add(d, "not one of the options");
    } else if (s.Type == "password") {
      // Even an empty string is refused here, unlike for text and url.
      if (def) c.add(d, "a password has no default");
    }
  }
}

}  // namespace wendloft::manifest
