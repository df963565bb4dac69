#include "ext/manifest/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "base/file.h"
#include "base/json_codec.h"
#include "testing/temp_dir.h"

namespace wendloft::manifest {
namespace {

using Files = std::map<std::string, std::string>;

// A valid script plugin; cases change it.
base::Json ValidJSON() {
  return base::Json::parse(R"({
    "$schema": "https://example.com/manifest.schema.json",
    "id": "acme.tool", "name": "Acme", "version": "1.0.0", "kind": "script", "main": "main.js",
    "author": "Acme Ltd",
    "handlers": [{"id": "video", "name": "Video", "specificity": "site",
                  "match": {"domains": ["example.com"]}}]
  })");
}

Files ValidFiles(const base::Json& manifest = ValidJSON()) {
  return {{"manifest.json", manifest.dump()}, {"main.js", "export default {}"}};
}

// Loads the same files from memory and from a folder; both must give the same answer.
base::Result<Manifest> LoadBoth(const Files& files, bool official = false) {
  base::MapTree mem(files);
  auto from_mem = Load(mem, official);
  testing::TempDir dir;
  for (const auto& [name, bytes] : files) dir.WriteFile(name, bytes);
  base::DirTree disk(dir.Path().string());
  auto from_disk = Load(disk, official);
  EXPECT_EQ(from_mem.has_value(), from_disk.has_value());
  if (!from_mem && !from_disk) {
    EXPECT_EQ(from_mem.error().Text(), from_disk.error().Text());
  }
  return from_mem;
}

std::string ErrorText(const base::Result<Manifest>& r) { return r ? "" : r.error().Text(); }

TEST(Load, TreesGiveTheExactProblems) {
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  auto padded = [&](size_t size) {
    std::string text = ValidJSON().dump();
    text.resize(size, ' ');
    return text;
  };
  auto with = [](std::function<void(base::Json&)> change, Files extra = {}) {
    base::Json j = ValidJSON();
    change(j);
    Files files = ValidFiles(j);
    for (auto& [k, v] : extra) files[k] = v;
    return files;
  };
  struct {
    const char* name;
    Files files;
    std::string want;  // "" when it loads
  } cases[] = {
      {"manifest of 1 MiB", {{"manifest.json", padded(1 << 20)}, {"main.js", ""}}, ""},
      {"manifest over 1 MiB", {{"manifest.json", padded((1 << 20) + 1)}, {"main.js", ""}}, "manifest.json: too large"},
      {"no manifest", {{"main.js", ""}}, "open manifest.json: no such file or directory"},
      {"missing main", with([](base::Json& j) { j["main"] = "main.ts"; }), "main: main.ts is not in the plugin"},
      {"main is a folder", with([](base::Json& j) { j["main"] = "lib.js"; }, {{"lib.js/a.js", ""}}),
       "main: lib.js is not in the plugin"},
      {"icon of 64 KiB", with([](base::Json& j) { j["icon"] = "icon.svg"; }, {{"icon.svg", svg + std::string(65536 - svg.size(), ' ')}}), ""},
      {"icon over 64 KiB", with([](base::Json& j) { j["icon"] = "icon.svg"; }, {{"icon.svg", svg + std::string(65537 - svg.size(), ' ')}}),
       "icon: icon.svg is larger than 64 KiB"},
      {"icon over 1 MiB", with([](base::Json& j) { j["icon"] = "icon.svg"; }, {{"icon.svg", std::string((1 << 20) + 1, ' ')}}),
       "icon: icon.svg: too large"},
      {"icon not SVG", with([](base::Json& j) { j["icon"] = "icon.svg"; }, {{"icon.svg", "<png>"}}),
       "icon: icon.svg is not an SVG document"},
      {"icon missing", with([](base::Json& j) { j["icon"] = "icon.svg"; }), "icon: icon.svg is not in the plugin"},
      {"other files in locales", with([](base::Json&) {}, {{"locales/readme.txt", "x"}, {"locales/en.json/x", "{}"}}), ""},
      {"locale not named for a language", with([](base::Json&) {}, {{"locales/english.json", "{}"}}),
       "locales/english.json: not named for a language, as en.json or zh-CN.json"},
      {"declared locale without its file", with([](base::Json& j) { j["locales"] = {"fr"}; }),
       "locales[0]: there is no locales/fr.json"},
      {"declared locale with its file", with([](base::Json& j) { j["locales"] = {"zh-CN"}; }, {{"locales/zh-cn.json", "{}"}}), ""},
      {"locale of numbers", with([](base::Json&) {}, {{"locales/en.json", R"({"name": 5})"}}),
       "locales/en.json: should be an object of strings: json: cannot unmarshal number 5 into value of type string"},
      {"several at once",
       with([](base::Json& j) {
         j["main"] = "main.ts";
         j["icon"] = "icon.svg";
         j["locales"] = {"en", "fr"};
       }, {{"icon.svg", "GIF89a"}, {"locales/en.json", "{}"}, {"locales/english.json", "{}"}}),
       "main: main.ts is not in the plugin\n"
       "icon: icon.svg is not an SVG document\n"
       "locales/english.json: not named for a language, as en.json or zh-CN.json\n"
       "locales[1]: there is no locales/fr.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = LoadBoth(c.files);
    EXPECT_EQ(ErrorText(got), c.want);
  }
}

// Every part of a manifest, each valid (an update of a program needs the official rules).
TEST(Load, AManifestValidUnderEveryRule) {
  const Files files = {
      {"manifest.json", R"({"id":"acme.tool","name":"Acme","description":"Downloads from Acme.","version":"1.0.0","minAppVersion":"0.9.0","type":"extractor",
 "kind":"script","main":"main.js","author":{"name":"Acme Ltd","url":"https://example.com","email":"dev@example.com"},"icon":"icon.svg","locales":["en","zh-CN"],
 "handlers":[{"id":"video","name":"Video","specificity":"site","match":{"domains":["example.com"],"patterns":["https://*.example.org/watch*"],"exclude":["https://example.com/live/*"]},
   "capabilities":["SHA-256","Batch"],"choose":true,
   "options":[{"key":"quality","label":"Quality","kind":"single","values":[{"value":"best","label":"Best"},{"value":"720p"}],"default":["best"],"hideWhen":{"audio":["true"]},"reresolve":true},
              {"key":"audio","label":"Audio only","kind":"toggle","default":["false"]},
              {"key":"langs","label":"Languages","kind":"multi","values":[{"value":"en"},{"value":"zh"}],"default":["en","zh"],"pattern":"^[a-z]{2}$"}]},
   {"id":"magnet","name":"Magnet","match":{"protocols":["magnet"]}}],
 "engines":[{"id":"fetch","protocols":["ext:acme.tool/fetch"],"accepts":["http","magnet"],"remote":true}],
 "binaries":{"tool":{"version":"1.2.3","platforms":{"linux-amd64":{"url":"https://example.com/tool.tar.gz","sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","archive":"tar.gz","path-in-archive":"bin/tool"},
                                                   "windows-arm64":{"url":"https://example.com/tool.exe","sha256":"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"}},
                     "update":{"kind":"github-release","repo":"acme/tool","sums":"SHA256SUMS"}}},
 "requires":[{"name":"ffmpeg","optional":true}],
 "permissions":{"network":["*.example.com","api.example.org"],"cookies":["example.com"],"browser":true,"exec":["tool","ffmpeg"],"networkFrom":["server"]},
 "settings":[{"key":"server","type":"url","label":"Server","description":"Where your own service listens."},
             {"key":"mode","type":"select","label":"Mode","options":[{"value":"a","label":"A"},{"value":"b"}],"default":"a"},
             {"key":"apiKey","type":"password","label":"Key","required":true},{"key":"count","type":"number","label":"Count","default":5},
             {"key":"verbose","type":"bool","label":"Verbose","default":false},{"key":"name","type":"text","label":"Name","default":"me"}]})"},
      {"main.js", "export default {}"},
      {"icon.svg", "<svg/>"},
      {"locales/en.json", R"({"name": "Acme"})"},
      {"locales/zh-CN.json", R"({"name": "Acme ZH"})"},
  };
  auto got = LoadBoth(files, true);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Handlers.size(), 2u);
  EXPECT_EQ(got->Settings.size(), 6u);
  EXPECT_EQ(got->Text("zh-CN", "name"), "Acme ZH");
  EXPECT_EQ(ErrorText(LoadBoth(files, false)),
            "binaries[\"tool\"].update: only official plugins may update their programs");
}

TEST(Load, ProblemsComeAsErrorsOfFieldErrors) {
  base::Json j = ValidJSON();
  j["main"] = "main.ts";
  j["locales"] = {"fr"};
  auto got = LoadBoth(ValidFiles(j));
  ASSERT_FALSE(got);
  const auto* all = base::As<Errors>(got.error());
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->List.size(), 2u);
  EXPECT_EQ(all->List[1], FieldError("locales[0]", "there is no locales/fr.json"));
  // Each member is an error of its own, found through the joined list.
  const auto& members = got.error().Unwrap().Joined();
  ASSERT_EQ(members.size(), 2u);
  ASSERT_NE(base::As<FieldError>(members[0]), nullptr);
  EXPECT_EQ(base::As<FieldError>(members[0])->Path, "main");
  EXPECT_EQ(members[0].Text(), "main: main.ts is not in the plugin");
  EXPECT_EQ(base::As<FieldError>(got.error())->Path, "main") << "the first member";

  // Reading problems of manifest.json are plain errors.
  Files big = ValidFiles();
  big["manifest.json"].resize((1 << 20) + 1, ' ');
  auto too_large = LoadBoth(big);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(base::As<Errors>(too_large.error()), nullptr);
  auto missing = LoadBoth({{"main.js", ""}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist));
}

TEST(Load, KeepsIconAndTexts) {
  Files files = ValidFiles();
  files["locales/en.json"] = R"({"name": "Acme EN"})";
  files["locales/zh-CN.json"] = R"({"name": "Acme ZH"})";
  auto got = LoadBoth(files);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_FALSE(got->IconSVG());
  EXPECT_EQ(got->Languages(), (std::vector<std::string>{"en", "zh-cn"}));
  EXPECT_EQ(got->Text("zh_CN", "name"), "Acme ZH");
  // Never written to JSON.
  EXPECT_FALSE(base::DumpJSON(ToJSON(*got)).contains("Acme ZH"));

  base::Json j = ValidJSON();
  j["icon"] = "art/icon.svg";
  files = ValidFiles(j);
  files["art/icon.svg"] = "<svg/>";
  got = LoadBoth(files);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(got->IconSVG());
  EXPECT_EQ(*got->IconSVG(), "<svg/>");
  EXPECT_TRUE(got->Languages().empty());
  EXPECT_EQ(got->Text("en", "name"), "Acme");

  // What refers outside the icon is removed; an icon that cannot be mended is dropped.
  files["art/icon.svg"] = "<svg><image href='/etc/passwd'/><rect/></svg>";
  got = LoadBoth(files);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(got->IconSVG());
  EXPECT_EQ(*got->IconSVG(), "<svg><image/><rect/></svg>");
  files["art/icon.svg"] = "<!DOCTYPE svg [<!ENTITY e SYSTEM '/etc/passwd'>]><svg>&e;</svg>";
  got = LoadBoth(files);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_FALSE(got->IconSVG()) << "the plugin loads, with its initial tile";
}

// One decoding problem: the path of the member and what was wrong.
TEST(Decode, WrongTypesAndBadJSON) {
  struct {
    const char* json;
    const char* want;
  } cases[] = {
      {R"({"handlers": [{"choose": "yes"}]})", "handlers[0].choose: should be true or false, got string"},
      {R"({"handlers": [{}, {"options": [{}, {}, {"kind": 1}]}]})", "handlers[1].options[2].kind: should be a string, got number"},
      {R"({"handlers": [{"options": [{"hideWhen": {"a": "b"}}]}]})", "handlers[0].options[0].hideWhen.a: should be a list, got string"},
      {R"({"locales": "en"})", "locales: should be a list, got string"},
      {R"({"id": 5})", "id: should be a string, got number"},
      {R"({"author": 7})", "author: should be an object, got number"},
      {R"({"requires": ["ffmpeg", true]})", "requires[1]: should be an object, got bool"},
      {R"({"binaries": {"tool": {"platforms": {"linux-amd64": {"sha256": []}}}}})",
       "binaries.tool.platforms.linux-amd64.sha256: should be a string, got array"},
      {R"({"binaries": {"7": 1}})", "binaries[7]: should be an object, got number"},
      {R"({"permissions": []})", "permissions: should be an object, got array"},
      {"[]", "should be an object, got array"},
      {R"({"id": })", "(at byte 8)"},
      {"", "(at byte 1)"},
      {R"({"size": 1e400})", "not a manifest: json: "},
  };
  for (const auto& c : cases) {
    auto got = LoadBoth({{"manifest.json", c.json}});
    ASSERT_FALSE(got) << c.json;
    const auto* all = base::As<Errors>(got.error());
    ASSERT_NE(all, nullptr) << got.error().Text();
    ASSERT_EQ(all->List.size(), 1u) << got.error().Text();
    const std::string text = got.error().Text();
    if (std::string_view(c.want).starts_with("(at byte")) {
      EXPECT_TRUE(text.starts_with("not JSON: ") && text.ends_with(c.want)) << text;
      EXPECT_FALSE(text.contains("[json.exception")) << text;
    } else if (std::string_view(c.want).starts_with("not a manifest")) {
      EXPECT_TRUE(text.starts_with(c.want)) << text;
    } else {
      EXPECT_EQ(text, c.want) << c.json;
    }
  }
}

TEST(Decode, AuthorsAndRequirementsInEitherForm) {
  auto decode = [](std::string_view json) {
    Manifest m;
    EXPECT_FALSE(FromJSON(base::Json::parse(json), m)) << json;
    return m;
  };
  EXPECT_EQ(decode(R"({"author": "Ann"})").Author.Name, "Ann");
  const Manifest object = decode(R"({"author": {"name": "Ann", "url": "https://example.com/ann"}})");
  EXPECT_EQ(object.Author.Name, "Ann");
  EXPECT_EQ(object.Author.URL, "https://example.com/ann");

  const Manifest bare = decode(R"({"requires": ["ffmpeg"]})");
  const Manifest named = decode(R"({"requires": [{"name": "ffmpeg"}]})");
  for (const Manifest* m : {&bare, &named}) {
    ASSERT_EQ(m->Requires.size(), 1u);
    EXPECT_EQ(m->Requires[0].Name, "ffmpeg");
    EXPECT_FALSE(m->Requires[0].Optional);
    EXPECT_EQ(ToJSON(*m)["requires"].dump(), R"(["ffmpeg"])");
  }
  const Manifest optional = decode(R"({"requires": [{"name": "ffmpeg", "optional": true}]})");
  EXPECT_EQ(ToJSON(optional)["requires"].dump(), R"([{"name":"ffmpeg","optional":true}])");
  EXPECT_EQ(optional.Requirement("ffmpeg"), &optional.Requires[0]);
  EXPECT_EQ(optional.Requirement("yt-dlp"), nullptr);
}

TEST(Decode, KeysIgnoreCaseAndEmptyPartsAreLeftOut) {
  Manifest m;
  ASSERT_FALSE(FromJSON(base::Json::parse(R"({
    "ID": "acme.tool", "MinAppVersion": "1.2.0", "author": {"name": "A"},
    "handlers": [{"id": "h", "options": [{"key": "k", "reresolve": false}]}],
    "settings": [{"key": "s", "default": null}, {"key": "t", "default": {"x": [1]}}]
  })"), m));
  EXPECT_EQ(m.ID, "acme.tool");
  EXPECT_EQ(m.MinAppVersion, "1.2.0");
  ASSERT_EQ(m.Settings.size(), 2u);
  EXPECT_FALSE(m.Settings[0].Default) << "null is no default";
  ASSERT_TRUE(m.Settings[1].Default);
  EXPECT_EQ(m.Settings[1].Default->dump(), R"({"x":[1]})");

  const base::Json out = ToJSON(m);
  EXPECT_FALSE(out.contains("permissions"));
  EXPECT_EQ(out["minAppVersion"], "1.2.0");
  EXPECT_EQ(out["handlers"][0]["options"][0].dump(), R"({"key":"k","label":"","reresolve":false})")
      << "a false reresolve differs from none";
  EXPECT_EQ(out["settings"][0].dump(), R"({"key":"s","type":"","label":""})");
  m.Permissions.NetworkFrom = {"server"};
  EXPECT_EQ(ToJSON(m)["permissions"].dump(), R"({"networkFrom":["server"]})");
}

TEST(Manifest, SmallQueries) {
  Manifest m;
  m.ID = "acme.tool";
  m.Handlers = {Handler{.ID = "video"}, Handler{.ID = "audio"}, Handler{.ID = "video"}};
  EXPECT_EQ(m.EngineProtocol("fetch"), "ext:acme.tool/fetch");
  EXPECT_EQ(m.GlobalID(m.Handlers[1]), "acme.tool/audio");
  EXPECT_EQ(m.FindHandler("acme.tool/video"), &m.Handlers[0]);
  EXPECT_EQ(m.FindHandler("acme.tool/Video"), nullptr);
  EXPECT_EQ(m.FindHandler("video"), nullptr);

  struct {
    const char* min;
    const char* program;
    bool want;
  } compat[] = {
      {"", "dev", true},          {"1.2.0", "dev", false},   {"1.2.0", "v1.2.0", true},
      {"1.2.0", "1.10.0", true},  {"1.2.0", "1.1.9", false}, {"1.2.0", "1.2.0-rc.1", false},
      {"v1.2.0", "2.0.0", false}, {"1.2.0", " 1.2.0", false},
  };
  for (const auto& c : compat) {
    m.MinAppVersion = c.min;
    EXPECT_EQ(m.Compatible(c.program), c.want) << c.min << " on " << c.program;
  }
}

}  // namespace
}  // namespace wendloft::manifest
