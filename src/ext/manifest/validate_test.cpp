/*
 * Checks which problems a manifest's validation reports, their exact words and their order. Most
 * tests hand Check a table whose rows hold a label, a lambda that changes one thing in a manifest,
 * and the list of problems expected, an empty list meaning that the change is accepted. Patterns
 * calls checkPattern directly, and the last test spoils several groups of fields at once to fix
 * how their problems are joined. The problem texts are written out here, so rewording one in the
 * checker means rewording it here too.
 */
#include <gtest/gtest.h>

#include "ext/manifest/checker.h"
#include "ext/manifest/manifest.h"
#include "ext/manifest/test_support.h"

namespace wendloft::manifest {
namespace {

using test::Case;
using test::Check;
using test::Repeat;
using test::Valid;

// Already carries its "id: " prefix, so it stands for a complete problem, both in the id rows and
// as the first line in EveryGroupInOrder.
constexpr const char* kBadID =
    "id: not a plugin id: lowercase letters, digits and hyphens in dot-separated parts, as official.yt-dlp (at most 64 "
    "characters)";
// Has no field prefix, unlike kBadID, because icon, rules and main share this path rule; a row
// puts the field's name in front.
constexpr const char* kBadPath = "not a relative path inside the plugin: no leading /, no .., slashes only";

// Checks the starting point itself. EveryGroupInOrder spoils the same Valid() manifest, so a
// problem already present here would turn up there as an extra line.
TEST(Validate, ValidManifestHasNoProblems) {
  const Manifest m = Valid();
  EXPECT_TRUE(m.validate(false).empty());
  // Validate reports through a base::Error, which tests false when there is nothing to report,
  // while validate gives the bare collection of problems.
  EXPECT_FALSE(m.Validate({}));
}

// The length rows sit on both sides of a limit: 31 + 1 + 32 = 64 bytes of id pass and 32 + 1 + 32
// = 65 do not. Names and descriptions are counted in characters, so 120 CJK characters pass
// although they take 360 bytes in UTF-8. A malformed official id gets the format problem alone,
// without the one about the signature. A blank plugin name counts as missing, but a blank author
// name is accepted.
TEST(Validate, Identity) {
  // A language listed three times gives one problem, not two. Locales are compared exactly, so
  // "EN" and "en" are no repeat, and the repeat is reported ahead of the bad entry at index 0. The
  // trailing true in one row goes with the official signature, which makes official.tool
  // acceptable.
  Check({
      {"single part", [](Manifest& m) { m.ID = "acme"; }, {kBadID}},
      {"upper case", [](Manifest& m) { m.ID = "Acme.tool"; }, {kBadID}},
      {"two dots", [](Manifest& m) { m.ID = "acme..tool"; }, {kBadID}},
      {"trailing hyphen", [](Manifest& m) { m.ID = "acme.tool-"; }, {kBadID}},
      {"64 bytes", [](Manifest& m) { m.ID = std::string(31, 'a') + "." + std::string(32, 'b'); }, {}},
      {"65 bytes", [](Manifest& m) { m.ID = std::string(32, 'a') + "." + std::string(32, 'b'); }, {kBadID}},
      {"empty", [](Manifest& m) { m.ID = ""; }, {"id: required"}},
      {"official without the signature", [](Manifest& m) { m.ID = "official.tool"; },
       {"id: official. is for the plugins that carry the official signature"}},
      {"official with it", [](Manifest& m) { m.ID = "official.tool"; }, {}, true},
      {"malformed official", [](Manifest& m) { m.ID = "official.Tool"; }, {kBadID}},
      {"blank name", [](Manifest& m) { m.Name = "   "; }, {"name: required"}},
      {"name of 120", [](Manifest& m) { m.Name = std::string(120, 'n'); }, {}},
      {"name of 121", [](Manifest& m) { m.Name = std::string(121, 'n'); }, {"name: too long: at most 120 characters"}},
      {"name of 120 CJK", [](Manifest& m) { m.Name = Repeat("\u540D", 120); }, {}},
      {"description of 480", [](Manifest& m) { m.Description = std::string(480, 'd'); }, {}},
      {"description of 481", [](Manifest& m) { m.Description = std::string(481, 'd'); }, {"description: too long"}},
      {"description of 480 CJK", [](Manifest& m) { m.Description = Repeat("\u8BF4", 480); }, {}},
      {"version with v", [](Manifest& m) { m.Version = "v1.2.3"; }, {"version: not a semantic version, as 1.2.3"}},
      {"no version", [](Manifest& m) { m.Version = ""; }, {"version: required"}},
      {"minimum version", [](Manifest& m) { m.MinAppVersion = "1.0"; },
       {"minAppVersion: not a semantic version, as 1.2.3"}},
      {"no author", [](Manifest& m) { m.Author.Name = ""; }, {"author.name: required"}},
      {"blank author", [](Manifest& m) { m.Author.Name = " "; }, {}},
      {"locales repeated", [](Manifest& m) { m.Locales = {"en", "en", "en"}; }, {"locales: \"en\" is listed twice"}},
      {"locales repeated before entries", [](Manifest& m) { m.Locales = {"english", "zh-CN", "EN", "zh-CN", "en"}; },
       {"locales: \"zh-CN\" is listed twice", "locales[0]: not a language tag, as en or zh-CN"}},
      {"icon in upper case", [](Manifest& m) { m.Icon = "art/Icon.SVG"; }, {}},
      {"icon of another kind", [](Manifest& m) { m.Icon = "icon.png"; }, {"icon: not a .svg file"}},
      {"icon outside", [](Manifest& m) { m.Icon = "/icon.svg"; }, {std::string("icon: ") + kBadPath}},
      {"no kind", [](Manifest& m) { m.Kind = ""; }, {"kind: required: \"rules\" or \"script\""}},
      {"unknown kind", [](Manifest& m) {
         m.Kind = "Script";
         // With no main either, the unknown kind is still the one problem expected: which file a
         // plugin must have depends on its kind, so an unknown kind brings no "main: required"
         // along.
         m.Main = "";
       }, {"kind: unknown kind \"Script\": \"rules\" or \"script\""}},
      {"nothing added", [](Manifest& m) { m.Handlers.clear(); },
       {"handlers: the plugin adds nothing: it needs a handler or an engine"}},
  });
}

// Extensions are matched without regard to case, so rules.YML and src/main.TS pass. A bad path
// hides the extension check: "lib/" has no .js or .ts ending either, yet the path problem alone is
// expected. An empty field likewise gives "required" and nothing about its path or extension.
TEST(Validate, RulesAndMainFiles) {
  // Turns the manifest into a rules plugin. Main is emptied by default because a script in a rules
  // plugin is a problem of its own. The strings are captured by value since the inner lambda
  // outlives this call's parameters.
  auto rules = [](std::string file, std::string main = "") {
    return [file, main](Manifest& m) {
      m.Kind = "rules";
      m.Rules = file;
      m.Main = main;
    };
  };
  // Leaves Kind as it is, so the rows that use it are checked as a script plugin, which takes .js
  // or .ts.
  auto main = [](std::string file) { return [file](Manifest& m) { m.Main = file; }; };
  Check({
      {".YML", rules("rules.YML"), {}},
      {".json", rules("lib/rules.json"), {}},
      {"leading ./", rules("./rules.yaml"), {std::string("rules: ") + kBadPath}},
      {".txt", rules("rules.txt"), {"rules: not a .yaml or .yml or .json file"}},
      {"no rules file", rules(""), {"rules: required"}},
      {"with a script", rules("rules.yaml", "main.js"), {"main: a rules plugin has no script"}},
      {"no extension", rules("rules"), {"rules: not a .yaml or .yml or .json file"}},
      {"no main", main(""), {"main: required"}},
      {"double slash", main("lib//a.js"), {std::string("main: ") + kBadPath}},
      {"trailing slash", main("lib/"), {std::string("main: ") + kBadPath}},
      {"climbs back", main("a/../b.js"), {std::string("main: ") + kBadPath}},
      {"climbs out", main("../b.js"), {std::string("main: ") + kBadPath}},
      {"backslash", main("lib\\a.js"), {std::string("main: ") + kBadPath}},
      {".ts", main("src/main.TS"), {}},
      {"python", main("main.py"), {"main: not a .js or .ts file"}},
      {"script with rules", [](Manifest& m) { m.Rules = "rules.yaml"; }, {"rules: a script plugin has no rules file"}},
  });
}

TEST(Validate, Handlers) {
  // Replaces the whole match rule, so a row has just the domains, patterns and protocols it names.
  // Rows without domains or patterns pass an empty specificity, because "site" demands one of the
  // two and would add a problem of its own.
  auto rule = [](Rule r, std::string specificity = "site") {
    return [r, specificity](Manifest& m) {
      m.Handlers[0].Rule = r;
      m.Handlers[0].Specificity = specificity;
    };
  };
  Check({
      {"two handlers video", [](Manifest& m) { m.Handlers.push_back(m.Handlers[0]); },
       {"handlers[1].id: \"video\" is used by another handler"}},
      {"malformed ids are never repeats", [](Manifest& m) {
         // Spoiled before the copy is made, so both handlers carry "Video". Two format problems
         // and no repeat are expected, as a malformed id is not compared with the others.
         m.Handlers[0].ID = "Video";
         m.Handlers.push_back(m.Handlers[0]);
       }, {"handlers[0].id: not a handler id: lowercase letters, digits and hyphens",
           "handlers[1].id: not a handler id: lowercase letters, digits and hyphens"}},
      {"id of 40", [](Manifest& m) { m.Handlers[0].ID = std::string(40, 'v'); }, {}},
      {"id of 41", [](Manifest& m) { m.Handlers[0].ID = std::string(41, 'v'); },
       {"handlers[0].id: not a handler id: lowercase letters, digits and hyphens"}},
      {"no id, no name", [](Manifest& m) {
         // Both fields are cleared to show that a missing id does not stop the check of the name.
         m.Handlers[0].ID = "";
         m.Handlers[0].Name = "";
       }, {"handlers[0].id: required", "handlers[0].name: required"}},
      {"takes nothing", rule({}, ""), {"handlers[0].match: takes nothing: it needs domains, patterns or protocols"}},
      {"domains differing in case", rule({.Domains = {"example.com", "EXAMPLE.com"}}),
       {"handlers[0].match.domains: \"example.com\" is listed twice"}},
      {"not a domain", rule({.Domains = {"example.com", "localhost"}}), {"handlers[0].match.domains[1]: not a domain"}},
      {"protocols only", rule({.Protocols = {"magnet"}}, ""), {}},
      {"domain without specificity", rule({.Domains = {"example.com"}, .Protocols = {"magnet"}}, ""),
       {"handlers[0].specificity: required: \"site\" or \"generic\""}},
      {"unknown specificity", rule({.Domains = {"example.com"}}, "Site"),
       {"handlers[0].specificity: unknown specificity \"Site\": \"site\" or \"generic\""}},
      {"site without a site", rule({.Protocols = {"magnet"}}, "site"),
       {"handlers[0].specificity: a site handler needs match.domains or match.patterns"}},
      {"site pattern of any site", rule({.Patterns = {"https://*/*"}}),
       {"handlers[0].match.patterns[0]: a site handler's pattern must name the site"}},
      {"generic pattern of any site", rule({.Patterns = {"https://*/*"}}, "generic"), {}},
      {"site pattern of subdomains", rule({.Patterns = {"https://*.example.com/*"}}), {}},
      {"exclude of anything", rule({.Domains = {"example.com"}, .Exclude = {"*://*/*"}}), {}},
      {"patterns repeated exactly", rule({.Patterns = {"https://a.example.com/*", "https://A.example.com/*",
                                                       "https://a.example.com/*"}}),
       {"handlers[0].match.patterns: \"https://a.example.com/*\" is listed twice"}},
      {"bad exclude", rule({.Domains = {"example.com"}, .Exclude = {"example.com/live", "https://x.com/", "https://x.com/"}}),
       {"handlers[0].match.exclude[0]: not a URL pattern: it starts with a scheme and ://, as https://example.com/*",
        "handlers[0].match.exclude: \"https://x.com/\" is listed twice"}},
      {"exclude without domains or patterns", rule({.Exclude = {"https://example.com/*"}, .Protocols = {"https"}}, ""),
       {"handlers[0].match.exclude: only narrows match.domains and match.patterns, and the handler has neither"}},
      {"HTTP and http", rule({.Protocols = {"HTTP", "http"}}, ""), {"handlers[0].match.protocols: \"http\" is listed twice"}},
      {"1http", rule({.Protocols = {"1http"}}, ""),
       {"handlers[0].match.protocols[0]: not a protocol: a URL scheme, as magnet or ftp"}},
      {"capabilities", [](Manifest& m) { m.Handlers[0].Capabilities = {" ", "SHA-256", "Batch", "SHA-256"}; },
       {"handlers[0].capabilities[0]: empty", "handlers[0].capabilities: \"SHA-256\" is listed twice"}},
  });
}

// The port check looks at the characters and not the range, so 99999999999999 passes and 80a does
// not; "*" is also a port. Hosts may hold letters beyond ASCII, as in bücher.de, but no underscore
// and no empty part, which also rules out a trailing dot. The path can be missing when a query
// follows the host.
TEST(Validate, Patterns) {
  struct {
    const char* pattern;
    bool site;
    const char* want;  // "" passes
  } cases[] = {
      {"example.com/*", false, "not a URL pattern: it starts with a scheme and ://, as https://example.com/*"},
      {"://example.com/*", false, "not a URL pattern: it starts with a scheme and ://, as https://example.com/*"},
      {"ht tp://example.com/*", false, "not a URL pattern: bad scheme"},
      {"1ttp://example.com/*", false, "not a URL pattern: bad scheme"},
      {"*://example.com/*", false, ""},
      {"https://user@example.com/*", false, "not a URL pattern: no user info"},
      {"https://example.com:80a/*", false, "not a URL pattern: bad port"},
      {"https://example.com:*/*", false, ""},
      {"https://example.com:99999999999999/*", false, ""},
      {"https://.example.com/*", false, "not a URL pattern: bad host"},
      {"https://example..com/*", false, "not a URL pattern: bad host"},
      {"https://example.com./*", false, "not a URL pattern: bad host"},
      {"https://a_b.example.com/*", false, "not a URL pattern: bad host"},
      {"https:///path", false, "not a URL pattern: bad host"},
      {"https://[::1]/*", false, "not a URL pattern: bad port"},
      {"https://bücher.de/*", true, ""},
      {"https://example.com?q=*", true, ""},
      {"https://*.*/*", true, "a site handler's pattern must name the site"},
      {"https://*.*/*", false, ""},
  };
  // checkPattern gives no value when the pattern is fine, and value_or turns that into the empty
  // string the table uses for a pass. The pattern is printed on failure because the rows have no
  // label.
  for (const auto& c : cases) EXPECT_EQ(checkPattern(c.pattern, c.site).value_or(""), c.want) << c.pattern;
}

// Called with a key alone, this gives an option whose key is the one thing that can be wrong. An
// empty kind is treated as single, and a toggle must be given {} for its values, since the default
// "a" and "b" would be a problem there.
HandlerOption Opt(std::string key, std::string kind = "", std::vector<std::string> values = {"a", "b"},
                  std::vector<std::string> def = {}) {
  // Designated initializers must follow the order in which HandlerOption declares its members, or
  // this does not compile.
  HandlerOption o{.Key = std::move(key), .Label = "Label", .Kind = std::move(kind), .Default = std::move(def)};
  for (auto& v : values) o.Values.push_back({.Value = v});
  return o;
}

// Covers the limits on options and the rules that depend on their kind. A toggle takes one
// default, "true" or "false", and no values; a single option takes one default and a multi option
// several.
TEST(Validate, Options) {
  auto options = [](std::vector<HandlerOption> list) {
    // Replaces the whole list, so the index in an expected problem is the position in the row's
    // own list.
    return [list](Manifest& m) { m.Handlers[0].Options = list; };
  };
  std::vector<HandlerOption> sixteen, seventeen;
  for (int i = 0; i < 16; i++) sixteen.push_back(Opt("o" + std::to_string(i)));
  seventeen = sixteen;
  // The sixteen keys o0 to o15 fill the limit exactly. The seventeenth has a bad key on purpose:
  // its problem at index 16 shows that options past the limit are still checked.
  seventeen.push_back(Opt("Bad"));
  const std::string p = "handlers[0].options";
  // One option can give several problems, in a fixed order. The defaults "x", "a", "y" against the
  // single value "a" give one problem for "x", one for "y", then one for the count. For the
  // unknown kind "radio" the problems of the values come first, and the default "zzz" is not
  // reported. A repeated key or value is reported at its later position.
  Check({
      {"16 options", options(sixteen), {}},
      {"17 options, all tested", options(seventeen),
       {p + ": at most 16 options",
        p + "[16].key: not an option key: lower case letters, digits, - and _, from a letter (at most 40)"}},
      {"keys", options({Opt("q"), Opt("q"), Opt("_q"), Opt(std::string(40, 'k')), Opt(std::string(41, 'k'))}),
       {p + "[1].key: \"q\" is used by another option",
        p + "[2].key: not an option key: lower case letters, digits, - and _, from a letter (at most 40)",
        p + "[4].key: not an option key: lower case letters, digits, - and _, from a letter (at most 40)"}},
      {"no label", [](Manifest& m) {
         m.Handlers[0].Options = {Opt("q")};
         // Opt fills in a label, so it has to be cleared after the option is built.
         m.Handlers[0].Options[0].Label = "";
       }, {p + "[0].label: required"}},
      {"toggles", options({Opt("t1", "toggle", {}, {"true"}), Opt("t2", "toggle", {}, {"yes"}),
                           Opt("t3", "toggle", {}, {"true", "false"}), Opt("t4", "toggle", {"on"}), Opt("t5", "toggle", {})}),
       {p + "[1].default: true or false for a toggle", p + "[2].default: true or false for a toggle",
        p + "[3].values: a toggle has none"}},
      {"single with two defaults", options({Opt("s", "", {"a", "b"}, {"a", "b"})}),
       {p + "[0].default: one value for a single option"}},
      {"multi with two defaults", options({Opt("m", "multi", {"a", "b"}, {"a", "b"})}), {}},
      {"default not among the values", options({Opt("s", "single", {"a"}, {"x", "a", "y"})}),
       {p + "[0].default: \"x\" is not one of the values", p + "[0].default: \"y\" is not one of the values",
        p + "[0].default: one value for a single option"}},
      {"no values", options({Opt("s", "single", {})}), {p + "[0].values: need 1 to 200"}},
      {"radio", options({Opt("r", "radio", {"", "a", "a"}, {"zzz"})}),
       {p + "[0].values[0].value: required, at most 200 bytes", p + "[0].values[2].value: \"a\" is used by another value",
        p + "[0].kind: unknown kind \"radio\": single, multi or toggle"}},
      {"values of 200 and 201 bytes", options({Opt("v", "", {std::string(200, 'v'), std::string(201, 'w')})}),
       {p + "[0].values[1].value: required, at most 200 bytes"}},
  });
  // Puts the expression on an otherwise valid option. The lengths around the limit are 1 + 198 + 1
  // = 200 bytes and 1 + 200 = 201; the longer one has an unclosed parenthesis, so compiling it
  // would give a different problem from the one expected.
  auto pattern = [](std::string re) {
    return [re](Manifest& m) {
      m.Handlers[0].Options = {Opt("q")};
      m.Handlers[0].Options[0].Pattern = re;
    };
  };
  // 200 bytes that compile; 201 bytes that would not, and are never compiled.
  Check({
      {"pattern of 200 bytes", pattern("^" + std::string(198, 'a') + "$"), {}},
      {"pattern of 201 bytes", pattern("(" + std::string(200, 'a')), {p + "[0].pattern: too long: at most 200 bytes"}},
      {"pattern (", pattern("("), {p + "[0].pattern: not a regular expression: missing ): ("}},
  });
}

// Eight changes, one problem each, so a missing, doubled or misplaced line shows at once. The
// problems run from the identity fields through locales, icon and main to the handler's match rule
// and then its options.
TEST(Validate, EveryGroupInOrder) {
  Manifest m = Valid();
  m.ID = "Acme";
  m.Name = "";
  m.Version = "1";
  m.Locales = {"en", "en"};
  m.Icon = "icon.png";
  m.Main = "main.py";
  // Sets the protocols alone and keeps the rest of the baseline's rule, so that the bad protocol
  // is the rule's one problem.
  m.Handlers[0].Rule.Protocols = {"1x"};
  m.Handlers[0].Options = {Opt("Q")};
  base::Error err = m.Validate({});
  // The text is the problems joined by line breaks, with none after the last.
  EXPECT_EQ(err.Text(),
            std::string(kBadID) + "\n"
            "name: required\n"
            "version: not a semantic version, as 1.2.3\n"
            "locales: \"en\" is listed twice\n"
            "icon: not a .svg file\n"
            "main: not a .js or .ts file\n"
            "handlers[0].match.protocols[0]: not a protocol: a URL scheme, as magnet or ftp\n"
            "handlers[0].options[0].key: not an option key: lower case letters, digits, - and _, from a letter (at most 40)");
  // As looks for the concrete Errors type behind the general base::Error and may give null, so the
  // assertion has to come before List is read.
  const auto* all = base::As<Errors>(err);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->List.size(), 8u);
  // The same eight problems must also be reachable one by one through the general error interface,
  // without knowing the Errors type.
  EXPECT_EQ(err.Unwrap().Joined().size(), 8u);
}

}  // namespace
}  // namespace wendloft::manifest
