/*
 * Checks the messages that validating a manifest gives for engines, programs, permissions, tools
 * and settings. Most tests are tables passed to Check: each case has a name, a function that
 * changes a manifest, and the messages expected, written as path, colon and text. A last value of
 * true marks a case for an official plugin. The small builders return such functions, or the parts
 * they put in. Two tests work without a table: one compares the order of the error paths, the
 * other calls publicSuffix directly.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json_codec.h"
#include "ext/manifest/hosts.h"
#include "ext/manifest/manifest.h"
#include "ext/manifest/test_support.h"

namespace wendloft::manifest {
namespace {

using test::Check;
using test::Valid;

// The text contains the prefix built from the plugin's id, so it and the next one hold only while
// the manifest under test has the id acme.tool.
const std::string kOwnProtocols =
    "not one of the plugin's own protocols: an engine takes \"ext:\" followed by the plugin's id and a name, as "
    "\"ext:acme.tool/name\"; the built-in protocols (http, bt, media\u2026) are not for plugins";
const std::string kBadProtocolName = "not a protocol name: lowercase letters, digits and hyphens after \"ext:acme.tool/\"";
// Spells out the routable protocols in the order of the validator's list, so a change to that list
// has to be made here too.
const std::string kNotRoutable = "not a protocol a task can be routed from: http, ftp, bt, magnet";

// The returned function owns a copy of the engines, because the argument is gone by the time it is
// called. It replaces just the engines and leaves the rest of the manifest as it was.
std::function<void(Manifest&)> Engines(std::vector<Engine> engines) {
  return [engines](Manifest& m) { m.Engines = engines; };
}

TEST(Validate, Engines) {
  const std::string fetch = "ext:acme.tool/fetch";
  // In the case of foreign protocols, seven entries give six messages: a name of 41 letters is
  // refused and one of 40 passes, which fixes the limit from both sides. In the case of three
  // engines, the third is told of "two", the latest owner, and not of "one".
  Check({
      {"own protocol", Engines({{.ID = "fetch", .Protocols = {fetch}, .Accepts = {"http", "magnet"}}}), {}},
      {"in a rules plugin, still tested", [&](Manifest& m) {
         // The script is taken out and a rules file put in along with the kind, so that the
         // expected messages are about the engine alone.
         m.Kind = "rules";
         m.Main = "";
         m.Rules = "rules.yaml";
         // The capital F and "https" are both wrong while the protocol is right. Together with the
         // kind this makes three messages, which shows that the first does not end the tests.
         m.Engines = {{.ID = "Fetch", .Protocols = {fetch}, .Accepts = {"https"}}};
       }, {"engines: only a script plugin can add an engine",
           "engines[0].id: not an engine id: lowercase letters, digits and hyphens", "engines[0].accepts[0]: " + kNotRoutable}},
      {"protocols of others and built-in ones",
       Engines({{.ID = "fetch",
                 .Protocols = {"ext:other.tool/fetch", "http", "media", "ext:acme.tool/", "ext:acme.tool/Fetch",
                               "ext:acme.tool/" + std::string(41, 'n'), "ext:acme.tool/" + std::string(40, 'n')}}}),
       {"engines[0].protocols[0]: belongs to another plugin: it must start with \"ext:acme.tool/\"",
        "engines[0].protocols[1]: " + kOwnProtocols, "engines[0].protocols[2]: " + kOwnProtocols,
        "engines[0].protocols[3]: " + kBadProtocolName, "engines[0].protocols[4]: " + kBadProtocolName,
        "engines[0].protocols[5]: " + kBadProtocolName}},
      {"taken by an earlier engine", Engines({{.ID = "one", .Protocols = {fetch}}, {.ID = "two", .Protocols = {fetch}},
                                              {.ID = "three", .Protocols = {fetch}}}),
       {"engines[1].protocols[0]: \"ext:acme.tool/fetch\" is taken by the engine \"one\"",
        "engines[2].protocols[0]: \"ext:acme.tool/fetch\" is taken by the engine \"two\""}},
      {"listed twice by one engine", Engines({{.ID = "one", .Protocols = {fetch, fetch}}}),
       {"engines[0].protocols: \"ext:acme.tool/fetch\" is listed twice"}},
      {"accepts", Engines({{.ID = "one", .Protocols = {fetch}, .Accepts = {"https", "HTTP", "bt", "bt"}}}),
       {"engines[0].accepts[0]: " + kNotRoutable, "engines[0].accepts[1]: " + kNotRoutable,
        "engines[0].accepts: \"bt\" is listed twice"}},
      {"ids", Engines({{.ID = "", .Protocols = {fetch}}, {.ID = "two", .Protocols = {"ext:acme.tool/a"}},
                       {.ID = "two", .Protocols = {"ext:acme.tool/b"}}, {.ID = std::string(41, 'e')}}),
       {"engines[0].id: required", "engines[2].id: \"two\" is used by another engine",
        "engines[3].id: not an engine id: lowercase letters, digits and hyphens",
        "engines[3].protocols: required: the protocols the engine transfers"}},
      {"without a plugin id, repeats only", [](Manifest& m) {
         // With an id, "http" would be refused as not the plugin's own. Without one that test is
         // skipped, and the repeat is still found.
         m.ID = "";
         m.Engines = {{.ID = "one", .Protocols = {"http", "http"}}};
       }, {"id: required", "engines[0].protocols: \"http\" is listed twice"}},
      {"engines alone add something", [&](Manifest& m) {
         // With the handlers gone, the empty list of messages shows that an engine is enough for a
         // plugin to have something to add.
         m.Handlers.clear();
         m.Engines = {{.ID = "one", .Protocols = {fetch}}};
       }, {}},
  });
}

// The sixteen hex digits four times over, 64 in all, so dropping one in a case below leaves 63.
const std::string kSum = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Makes the given program the manifest's only one, so each message about a program comes from the
// case itself.
std::function<void(Manifest&)> Program(std::string name, Binary b) {
  return [name, b](Manifest& m) { m.Binaries = {{name, b}}; };
}

// Wraps a download as a program with one build. The version and the default key are valid, so a
// case that changes the download gets messages about the download alone.
Binary Build(Download d, std::string key = "linux-amd64") {
  return Binary{.Version = "1.0", .Platforms = {{key, d}}};
}

TEST(Validate, Programs) {
  // Has neither archive nor path, which is a valid pair; cases that set one without the other
  // break it.
  const Download good{.URL = "https://example.com/tool", .SHA256 = kSum};
  const std::string b = "binaries[\"tool\"]";
  const std::string pl = b + ".platforms[\"linux-amd64\"]";
  const std::string platform =
      "not a platform: <goos>-<goarch>, as darwin-arm64 (os: darwin, linux, windows; arch: amd64, arm64, 386, arm)";
  // Each case changes a fresh copy of the good download, so no change carries over to the next.
  // The parameter is auto because every lambda has a type of its own.
  auto with = [&](auto change) {
    Download d = good;
    change(d);
    return Program("tool", Build(d));
  };
  // Wrong in all three fields of its update. It is used twice: for a plugin that is not official
  // it gives one message about the update as a whole, for an official one it gives three, one for
  // each field.
  Binary update = Build(good);
  update.Update = Update{.Kind = "gitlab-release", .Repo = "acme", .Sums = "dir/SHA256SUMS"};
  Binary good_update = Build(good);
  // The dot in the repository's name is deliberate: it has to be accepted.
  good_update.Update = Update{.Kind = "codeberg-release", .Repo = "acme/tool.v2", .Sums = "SHA256SUMS"};
  Check({
      {"a good program", Program("tool", Build(good)), {}},
      {"ffmpeg", Program("ffmpeg", Build(good)), {"binaries[\"ffmpeg\"]: ffmpeg is a shared tool: name it in requires instead"}},
      {"bad name", Program("Tool", Build(good)),
       {"binaries[\"Tool\"]: not a program name: lowercase letters, digits and hyphens"}},
      {"no version, no builds", Program("tool", Binary{.Version = " "}),
       {b + ".version: required", b + ".platforms: required: at least one build"}},
      {"platform keys", [&](Manifest& m) {
         // Four keys and two messages: "windows" has no hyphen and "windows-x64" an unknown
         // architecture, while "linux-arm" and "darwin-386" pass.
         m.Binaries = {{"tool", Binary{.Version = "1", .Platforms = {{"windows", good}, {"windows-x64", good},
                                                                       {"linux-arm", good}, {"darwin-386", good}}}}};
       }, {b + ".platforms[\"windows\"]: " + platform, b + ".platforms[\"windows-x64\"]: " + platform}},
      {"http", with([](Download& d) { d.URL = "http://example.com/tool"; }), {pl + ".url: not an https URL"}},
      {"HTTPS", with([](Download& d) { d.URL = "HTTPS://example.com/tool"; }), {}},
      {"no host", with([](Download& d) { d.URL = "https:///tool"; }), {pl + ".url: not an https URL"}},
      {"no URL", with([](Download& d) { d.URL = ""; }), {pl + ".url: required"}},
      {"63 digits", with([](Download& d) { d.SHA256.pop_back(); }), {pl + ".sha256: not a SHA-256: 64 hex digits"}},
      {"a g", with([](Download& d) { d.SHA256[0] = 'g'; }), {pl + ".sha256: not a SHA-256: 64 hex digits"}},
      {"upper case", with([](Download& d) { d.SHA256 = "ABCDEF" + d.SHA256.substr(6); }), {}},
      {"no sum", with([](Download& d) { d.SHA256 = ""; }), {pl + ".sha256: required: a program is checked before it is run"}},
      {"rar", with([](Download& d) {
         // The path is wrong as well, but with an unknown archive it is not tested, so one message
         // is expected.
         d.Archive = "rar";
         d.PathInArchive = "/x";
       }), {pl + ".archive: unknown archive \"rar\": zip, tar.gz, tar.xz"}},
      {"zip without a path", with([](Download& d) { d.Archive = "zip"; }), {pl + ".path-in-archive: required"}},
      {"a path without an archive", with([](Download& d) { d.PathInArchive = "bin/tool"; }),
       {pl + ".path-in-archive: there is no archive"}},
      {"a path from /", with([](Download& d) {
         // A known archive this time, so the leading slash is reported.
         d.Archive = "tar.xz";
         d.PathInArchive = "/bin/tool";
       }), {pl + ".path-in-archive: not a relative path inside the plugin: no leading /, no .., slashes only"}},
      {"update without Official", Program("tool", update), {b + ".update: only official plugins may update their programs"}},
      {"update with Official", Program("tool", update),
       {b + ".update.kind: unknown kind \"gitlab-release\": \"github-release\" or \"codeberg-release\"",
        b + ".update.repo: not a GitHub or Codeberg repository: owner/name",
        b + ".update.sums: required: the name of the release file that holds the SHA-256 sums"},
       true},
      {"a good update", Program("tool", good_update), {}, true},
  });
}

// Pins the order of the messages, which must follow the sorted names and not the order in the JSON
// text.
TEST(Validate, ProgramsInByteOrderOfNames) {
  Manifest m = Valid();
  // Names and platforms are written in reverse on purpose. Each empty build gives three errors:
  // its key, the missing url and the missing sha256. With the empty version of "aa" that makes 1 +
  // 3 + 3 + 3 = 10 paths.
  const base::Json programs = base::Json::parse(R"({"binaries": {
      "zz": {"version": "1", "platforms": {"linux-zz": {}}},
      "aa": {"version": "", "platforms": {"linux-b": {}, "linux-a": {}}}}})");
  // A true result would mean that reading failed; the test stops there, as the paths would then
  // say nothing about order.
  ASSERT_FALSE(FromJSON(programs, m));
  std::vector<std::string> paths;
  for (const FieldError& fe : m.validate(false)) paths.push_back(fe.Path);
  // Vectors are compared element by element, so the right paths in another order fail.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "binaries[\"aa\"].version",
                       "binaries[\"aa\"].platforms[\"linux-a\"]", "binaries[\"aa\"].platforms[\"linux-a\"].url",
                       "binaries[\"aa\"].platforms[\"linux-a\"].sha256",
                       "binaries[\"aa\"].platforms[\"linux-b\"]", "binaries[\"aa\"].platforms[\"linux-b\"].url",
                       "binaries[\"aa\"].platforms[\"linux-b\"].sha256",
                       "binaries[\"zz\"].platforms[\"linux-zz\"]", "binaries[\"zz\"].platforms[\"linux-zz\"].url",
                       "binaries[\"zz\"].platforms[\"linux-zz\"].sha256",
                   }));
}

TEST(Validate, PermissionsAndTools) {
  const std::string kNotAHost = "not a host: example.com, *.example.com or *";
  const std::string kSuffix = "a public suffix, which many sites share: name the site's own domain";
  // Replaces all the permissions at once, so those a case does not name are empty.
  auto perms = [](Permissions p) { return [p](Manifest& m) { m.Permissions = p; }; };
  // In the network case "*example.com" fails for want of a dot after the star and "a.*.b.com" for
  // a star in the middle. The two spellings of api.example.com are both valid hosts and are
  // reported just as a repeat. For cookies, "co.uk" and "github.io" have the form of a domain but
  // are refused as suffixes.
  Check({
      {"network", perms({.Network = {"*", "*.example.com", "*example.com", "API.example.com", "api.EXAMPLE.com", "a.*.b.com"}}),
       {"permissions.network[2]: " + kNotAHost, "permissions.network[5]: " + kNotAHost,
        "permissions.network: \"api.example.com\" is listed twice"}},
      {"cookies", perms({.Cookies = {"co.uk", "exa mple.com", "example.co.uk", "github.io", "Example.co.uk"}}),
       {"permissions.cookies[0]: " + kSuffix, "permissions.cookies[1]: not a domain", "permissions.cookies[3]: " + kSuffix,
        "permissions.cookies: \"example.co.uk\" is listed twice"}},
      {"yt-dlp", [](Manifest& m) { m.Requires = {{.Name = "yt-dlp"}}; },
       {"requires[0]: unknown shared tool \"yt-dlp\": ffmpeg"}},
      {"two empty names", [](Manifest& m) { m.Requires = {{}, {.Optional = true}}; },
       {"requires[0].name: required", "requires[1].name: required", "requires: \"\" is listed twice"}},
      {"exec", [](Manifest& m) {
         // Each entry of exec stands for one way through the test: "tool" is found in binaries,
         // "ffmpeg" in requires and "nope" in neither. The second "tool" is found as well, so it
         // counts as a repeat alone.
         m.Binaries = {{"tool", Build({.URL = "https://example.com/t", .SHA256 = kSum})}};
         m.Requires = {{.Name = "ffmpeg"}};
         m.Permissions.Exec = {"tool", "ffmpeg", "nope", "tool"};
       }, {"permissions.exec[2]: \"nope\" is in neither binaries nor requires", "permissions.exec: \"tool\" is listed twice"}},
  });
}

// Builds a setting with a valid label, so that no case gets a label message by accident.
Setting S(std::string key, std::string type, std::optional<base::Json> def = std::nullopt) {
  Setting s{.Key = std::move(key), .Type = std::move(type), .Label = "Label"};
  // Left out, the default stays a null pointer, whereas "" makes a pointer to an empty JSON
  // string. The validator treats the two differently for a password, so cases must choose between
  // them with care.
  if (def) s.Default = std::make_shared<const base::Json>(*def);
  return s;
}

TEST(Validate, NetworkFrom) {
  auto from = [](std::vector<Setting> settings, std::vector<std::string> keys, bool rules = false) {
    // Captures by copy, since the lists passed in are gone when the function runs.
    return [=](Manifest& m) {
      m.Settings = settings;
      m.Permissions.NetworkFrom = keys;
      // Script and rules file change with the kind, so the manifest stays consistent apart from
      // what the case tests.
      if (rules) {
        m.Kind = "rules";
        m.Main = "";
        m.Rules = "rules.json";
      }
    };
  };
  // "host" has an empty default, which does not count as one, so it may grant an address; "backup"
  // and "mode" have real defaults and may not. "count" is there for its type.
  const std::vector<Setting> settings = {S("server", "url"), S("host", "text", ""), S("count", "number"),
                                         S("backup", "url", "http://nas.local:8080"), S("mode", "text", "x")};
  // In the second case "server" is valid at both places, so its only message is the repeat, which
  // comes after those of the single entries.
  Check({
      {"url and an empty text default", from(settings, {"server", "host"}), {}},
      {"each case once", from(settings, {"missing", "count", "backup", "mode", "server", "server"}),
       {"permissions.networkFrom[0]: \"missing\" is no setting of the plugin",
        "permissions.networkFrom[1]: the setting \"count\" is of type \"number\": an address is typed in a url or text setting",
        "permissions.networkFrom[2]: the setting \"backup\" has a default: only what the user types grants an address",
        "permissions.networkFrom[3]: the setting \"mode\" has a default: only what the user types grants an address",
        "permissions.networkFrom: \"server\" is listed twice"}},
      {"a rules plugin, entries still tested", from(settings, {"server", "missing"}, true),
       {"permissions.networkFrom: a rules plugin has no code to use an address: a script plugin",
        "permissions.networkFrom[1]: \"missing\" is no setting of the plugin"}},
  });
}

TEST(Validate, Settings) {
  auto settings = [](std::vector<Setting> list) { return [list](Manifest& m) { m.Settings = list; }; };
  const std::string kTypes = "text, url, number, bool, select or password";
  // Three faults in one setting: the second option has no value, the third repeats "a", and the
  // default "b" is none of them.
  Setting select = S("mode", "select", "b");
  select.Options = {{.Value = "a"}, {.Value = ""}, {.Value = "a"}};
  Setting text_with_options = S("name", "text");
  text_with_options.Options = {{.Value = "a"}};
  Setting long_description = S("about", "text");
  // One letter is one character here, so the length is 481 by either count, and it must be too
  // long.
  long_description.Description = std::string(481, 'd');
  Setting blank_label = S("blank", "bool");
  blank_label.Label = "";
  // Among the keys, "Token" is refused for its capital at the start while "apiKey" passes, so
  // capitals are allowed further on. Among the wrong defaults, "5" and "true" are strings and are
  // not converted, and a select without options gives two messages, one for the options and one
  // for the default that cannot be among them.
  Check({
      {"keys", settings({S("Token", "text"), S(std::string(41, 'k'), "text"), S("apiKey", "text"), S("apiKey", "text"),
                         S("", "text"), S("a-b_c9", "text")}),
       {"settings[0].key: not a setting key: a letter, then letters, digits, _ and -",
        "settings[1].key: not a setting key: a letter, then letters, digits, _ and -",
        "settings[3].key: \"apiKey\" is used by another setting", "settings[4].key: required"}},
      {"labels and descriptions", settings({blank_label, long_description}),
       {"settings[0].label: required", "settings[1].description: too long"}},
      {"types", settings({S("a", ""), S("b", "Text"), S("c", "color")}),
       {"settings[0].type: required: " + kTypes, "settings[1].type: unknown type \"Text\": " + kTypes,
        "settings[2].type: unknown type \"color\": " + kTypes}},
      {"select without options", settings({S("mode", "select")}), {"settings[0].options: a select needs options"}},
      {"text with options", settings({text_with_options}), {"settings[0].options: only a select has options"}},
      {"select options and default", settings({select}),
       {"settings[0].options[1].value: required", "settings[0].options[2].value: \"a\" is used by another option",
        "settings[0].default: not one of the options"}},
      {"defaults of the wrong kind",
       settings({S("n", "number", "5"), S("t", "text", 5), S("b", "bool", "true"), S("p", "password", ""),
                 S("u", "url", "ftp://host"), S("s", "select", 1)}),
       {"settings[0].default: not a number", "settings[1].default: not a string", "settings[2].default: not a bool",
        "settings[3].default: a password has no default", "settings[4].default: not an address",
        "settings[5].options: a select needs options", "settings[5].default: not one of the options"}},
      {"defaults of the right kind",
       settings({S("n", "number", 5.5), S("t", "text", ""), S("b", "bool", false), S("p", "password"),
                 S("u", "url", "nas.local:8080"), S("e", "url", "")}),
       {}},
  });
}

TEST(Hosts, PublicSuffix) {
  // The cases cover more than the listed suffixes: capitals and a final dot make no difference, a
  // lone unknown label such as "zz" counts as a suffix, and a name one label below a suffix, as
  // user.github.io, does not.
  struct {
    const char* domain;
    bool want;
  } cases[] = {
      {"co.uk", true},       {"CO.UK.", true},         {"com", true},
      {"github.io", true},   {"zz", true},             {"example.co.uk", false},
      {"example.com", false}, {"user.github.io", false}, {"bücher.de", false},
  };
  // EXPECT lets the loop go on after a failure, and the domain is printed to show which case it
  // was.
  for (const auto& c : cases) EXPECT_EQ(publicSuffix(c.domain), c.want) << c.domain;
}

}  // namespace
}  // namespace wendloft::manifest
