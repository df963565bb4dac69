// The harness over the small rules plugin in testdata/files: the case file, the fixture site,
// the judgement of resolve cases, match examples, the route check and the report.
#include "ext/exttest/exttest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "base/context.h"
#include "ext/exttest/site.h"
#include "ext/exttest/transport.h"
#include "ext/sandbox/engine.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "test_paths.h"

namespace wendloft::exttest {
namespace {

namespace fs = std::filesystem;

// The script engine starts on first use and must be stopped before the process exits.
class EngineEnv : public ::testing::Environment {
 public:
  // Runs once before the first test of the program, not per test, so script rows and rules rows
  // share one engine and no test may stop it itself.
  void SetUp() override { sandbox::StartEngine(); }
  void TearDown() override { sandbox::StopEngine(); }
};
// The initializer runs before main, so the environment is registered by the time the tests start.
// The test framework takes ownership of the object and deletes it, so nothing here may free it.
// The pointer exists just to give the registration a place at namespace scope.
[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new EngineEnv);

// Each failure equals its wanted text, or begins with it when the wanted text ends in "*".
bool SameFailures(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  // The length test comes first because the loop indexes want by the positions of got; it also
  // makes a surplus or a lacking failure a mismatch.
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i) {
    const std::string& w = want[i];
    // With the wanted text "ext.failed*" the star is cut and "ext.failed map[...]" passes as a
    // prefix match; without a star the texts must be equal. A failure that really ends in a star
    // therefore can't be wanted exactly.
    if (w.ends_with("*") ? !got[i].starts_with(w.substr(0, w.size() - 1)) : got[i] != w) return false;
  }
  return true;
}

const std::string kPluginDir = std::string(WL_EXTTEST_TESTDATA) + "/files";

// A copy of the test plugin in a temporary folder, so that a test may change its files.
struct PluginCopy {
  PluginCopy() {
    // The plugin goes one level below the temporary folder, not straight into it. That leaves room
    // beside the plugin for an "outside" folder, which the symlink tests need as a target that is
    // in the temporary folder but not in the plugin.
    fs::copy(kPluginDir, dir.Path() / "files", fs::copy_options::recursive);
    root = (dir.Path() / "files").string();
  }
  // Replaces a file that exists and creates the folders of a new one. Since a Plugin holds its
  // case file already decoded, a changed cases.json takes effect only in a Plugin loaded after the
  // write.
  void write(const std::string& rel, std::string_view bytes) const {
    fs::create_directories(fs::path(root) / fs::path(rel).parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // load right after it sees the full content. Binary mode keeps sizes exact, which the fixture
    // size limit test depends on.
    std::ofstream(fs::path(root) / rel, std::ios::binary) << bytes;
  }
  // A fatal assertion can't be used in a function that returns a value, so a failed load is
  // recorded here and an empty Plugin is returned. Its Manifest is null, which is why callers
  // assert p.Manifest before they go on.
  Plugin load() const {
    auto p = Load(root, false);
    EXPECT_TRUE(p) << (p ? "" : p.error().Text());
    return p ? std::move(*p) : Plugin{};
  }

  wendloft::testing::TempDir dir;
  std::string root;
};

// Flattens outcomes to lines such as "album / coverage: skip", so that one comparison checks the
// number, the order and the status of a run and prints readable text when it differs.
std::vector<std::string> Statuses(const std::vector<Result>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.Handler + " / " + r.Name + ": " + r.Status);
  return out;
}

// --- the case file

TEST(CaseFile, DecodesEveryKey) {
  // The words after the closing brace are no JSON on purpose: decoding must stop at the end of the
  // first value and not reject them.
  auto f = DecodeCases(R"({
    "routes": {"POST https://a.example/x": {"file": "x.json", "type": "t", "status": 302, "location": "/y", "headers": {"a": "1"}}},
    "cases": [{"name": "n", "handler": "h", "input": "i", "settings": {"s": "v"}, "platform": "windows/amd64",
               "options": {"q": ["1", "2"]}, "want": [{"url": "u", "meta": {}, "media": {"title": "t", "qualities": [720]}}],
               "want_options": [], "want_choices": {"q": {"default": ["1"]}}, "error": "e", "error_detail": "d",
               "requests": [], "forced": true, "offline": true}],
    "programs": {"p": [{"match": ["-v"], "code": 2}]},
    "engine_cases": [{"name": "e", "job": {"state": {"b": 1, "a": [true]}},
                      "exchanges": [{"match": "GET /", "times": 1, "body_json": {"ok": true}}],
                      "want_state": null, "want_progress": {"size": 5}}]
  } and whatever follows the first value)");
  ASSERT_TRUE(f) << f.error().Text();
  const Route& r = f->Routes.at("POST https://a.example/x");
  EXPECT_EQ(r.Status, 302);
  EXPECT_EQ(r.Headers.at("a"), "1");
  const Case& c = f->Cases.at(0);
  EXPECT_EQ(c.Options.at("q"), (std::vector<std::string>{"1", "2"}));
  // The map must be present before the next line dereferences it. An absent "meta" would leave the
  // optional empty, and the judge treats the two differently: {} does not match a resource without
  // metadata.
  ASSERT_TRUE(c.Want.at(0).Meta);
  EXPECT_TRUE(c.Want[0].Meta->empty()) << "an empty object is kept apart from an absent one";
  EXPECT_FALSE(c.Want[0].Header);
  EXPECT_EQ(c.Want[0].Media->Qualities, (std::vector<std::int64_t>{720}));
  EXPECT_FALSE(c.Want[0].Media->Subtitles);
  // An empty list has to survive as a present one, because "requests": [] demands that nothing is
  // fetched while a missing key checks nothing. Losing the difference would turn a strict case
  // into one that can't fail on its fetches.
  ASSERT_TRUE(c.Requests);
  EXPECT_TRUE(c.Requests->empty());
  ASSERT_TRUE(c.WantOptions);
  EXPECT_FALSE(c.WantChoices.at("q").Values);
  EXPECT_EQ(f->Programs.at("p").at(0).Code, 2);
  const EngineCase& e = f->EngineCases.at(0);
  // The state is kept as compact text with sorted keys: {"b": 1, "a": [true]} comes out as
  // {"a":[true],"b":1}. Spacing and key order in the case file thus don't show in the stored text.
  EXPECT_EQ(e.Job.State, R"({"a":[true],"b":1})");
  EXPECT_EQ(e.Exchanges.at(0).BodyJSON, R"({"ok":true})");
  // The optional holds the four letters null and is not empty, so a case can state that it wants a
  // null state, which is different from stating no state.
  EXPECT_EQ(e.WantState, "null") << "a null want_state is present";
  EXPECT_EQ(e.WantProgress->Size, 5);
  EXPECT_FALSE(e.WantProgress->Downloaded);
}

TEST(CaseFile, RefusesWhatTheFormatDoesNotName) {
  struct Case {
    std::string name;
    std::string json;
    std::string want;  // a part of the message
  };
  // The wanted parts pin down how paths are written: list positions are plain numbers between
  // dots, as in engine_cases.0.exchanges.0. An unknown key is reported with the path of the object
  // that holds it, a wrong type with the path of the value itself.
  const std::vector<Case> cases = {
      {"a key at the top", R"({"route": {}})", R"(unknown key "route")"},
      {"a key inside a route", R"({"routes": {"https://a/": {"file": "x", "mime": "y"}}})", R"(unknown key "mime" in routes.https://a/)"},
      {"a key inside an exchange", R"({"engine_cases": [{"exchanges": [{"match": "GET", "reply": 1}]}]})",
       R"(unknown key "reply" in engine_cases.0.exchanges.0)"},
      {"a key inside a wanted resource", R"({"cases": [{"want": [{"link": "x"}]}]})", R"(unknown key "link" in cases.0.want.0)"},
      {"a key inside media", R"({"cases": [{"want": [{"media": {"length": 1}}]}]})", "cases.0.want.0.media"},
      {"a key inside a program route", R"({"programs": {"p": [{"exit": 1}]}})", "programs.p.0"},
      {"a text for a number", R"({"engine_cases": [{"exchanges": [{"times": "1"}]}]})",
       "engine_cases.0.exchanges.0.times is string, want an integer"},
      {"a fraction for a size", R"({"cases": [{"want": [{"size": 1.5}]}]})", "cases.0.want.0.size is number, want an integer"},
      {"a number for a text", R"({"cases": [{"name": 3}]})", "cases.0.name is number, want a string"},
      {"a text for a list", R"({"cases": [{"requests": "https://a/"}]})", "cases.0.requests is string, want an array"},
      {"a number in a header map", R"({"routes": {"https://a/": {"headers": {"x": 1}}}})", "routes.https://a/.headers.x"},
      {"a list for the file", "[]", "the file is array, want an object"},
      {"broken JSON", R"({"cases": [)", "json: "},
  };
  for (const auto& c : cases) {
    auto f = DecodeCases(c.json);
    ASSERT_FALSE(f) << c.name;
    // A part of the message is enough here, so the rows stay valid when the wording around the
    // path changes. The broken JSON row relies on this, since the parser's own text follows "json:
    // ".
    EXPECT_NE(f.error().Text().find(c.want), std::string::npos) << c.name << ": " << f.error().Text();
  }
}

TEST(Loading, FailuresNameWhatDidNotLoad) {
  struct Case {
    std::string name;
    std::function<void(PluginCopy&)> change;
    std::string prefix;
  };
  // The prefix tells which stage refused the folder. Errors of the case file's content carry two
  // prefixes, the file's name and then the decoder's "json: ", while a case file that isn't there
  // gets a sentence of its own.
  const std::vector<Case> cases = {
      {"no case file", [](PluginCopy& p) { fs::remove(fs::path(p.root) / "testdata/cases.json"); },
       "a plugin needs testdata/cases.json: "},
      {"an unknown key inside an exchange",
       [](PluginCopy& p) { p.write("testdata/cases.json", R"({"engine_cases": [{"exchanges": [{"answer": ""}]}]})"); },
       R"(testdata/cases.json: json: unknown key "answer")"},
      {"a wrong type", [](PluginCopy& p) { p.write("testdata/cases.json", R"({"cases": [{"forced": "yes"}]})"); },
       "testdata/cases.json: json: cases.0.forced is string, want a bool"},
      {"a broken manifest", [](PluginCopy& p) { p.write("manifest.json", "{"); }, "manifest: "},
      {"broken rules", [](PluginCopy& p) { p.write("rules.yaml", "handlers: {album: {steps: 3}}"); }, "rules: "},
  };
  for (const auto& c : cases) {
    // A new copy per row keeps the changes apart; with a shared one, the removed case file of the
    // first row would still be missing when a later row expects another failure.
    PluginCopy p;
    c.change(p);
    auto got = Load(p.root, false);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Text().starts_with(c.prefix)) << c.name << ": " << got.error().Text();
  }
}

// --- a whole run

TEST(Run, TheTestPluginPassesOffline) {
  PluginCopy copy;
  Plugin p = copy.load();
  ASSERT_TRUE(p.Manifest);
  auto results = p.RunAll(base::Background(), Options{});
  for (const auto& r : results) {
    EXPECT_NE(r.Status, "fail") << r.Handler << " / " << r.Name << ": " << (r.Failures.empty() ? "" : r.Failures[0]);
  }
  // The order is part of the contract: resolve cases as the file lists them, then the match
  // examples by handler, with the links that must match before those that must not. No coverage
  // line appears because both handlers have a case.
  EXPECT_EQ(Statuses(results),
            (std::vector<std::string>{"album / an album: pass", "album / an album as tar: pass", "single / a file: pass",
                                      "album / match: https://files.example.com/album/x: pass",
                                      "album / no match: https://files.example.com/file/x: pass",
                                      "single / match: https://files.example.com/file/x: pass"}));
  // A GET is recorded as the bare URL without its method, the same form that keys a route and that
  // a case writes in "requests". The URL is the one the plugin asked for, not the loopback address
  // that answered.
  EXPECT_EQ(results[0].Fetched, std::vector<std::string>{"https://files.example.com/album/autumn"});

  Report rep = MakeReport(p, false, results);
  // The ordered JSON type keeps the keys as they were written. The library's default type sorts
  // them, and the comparison of the key order below would then say nothing about the report.
  auto j = nlohmann::ordered_json::parse(ReportJSON(rep));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"plugin", "version", "live", "passed", "failed", "skipped", "results"}));
  EXPECT_EQ(j["plugin"], "acme.files");
  EXPECT_EQ(j["version"], "1.2.0");
  // Three resolve cases and three match examples: an example counts as an outcome of its own, with
  // the same weight in the totals as a case.
  EXPECT_EQ(j["passed"], 6);
  EXPECT_EQ(j["failed"], 0);
  const auto& first = j["results"][0];
  std::vector<std::string> rkeys;
  for (const auto& [k, v] : first.items()) rkeys.push_back(k);
  // The first outcome has a fetched URL, as checked above, and yet no key for it shows up here:
  // the fetched list stays internal to the harness.
  EXPECT_EQ(rkeys, (std::vector<std::string>{"handler", "name", "status", "ms"}))
      << "failures, note and logs are left out when empty";
}

TEST(Run, WithoutCasesOnlyCoverageAndMatches) {
  PluginCopy copy;
  // The examples are for a handler the plugin doesn't have, and there are no cases, so one file
  // gives both kinds of outcome: a skip for a handler without a case and a failure for a
  // misspelled handler name.
  copy.write("testdata/cases.json", R"({"match": {"nothing": {"yes": ["https://files.example.com/album/x"]}}})");
  Plugin p = copy.load();
  ASSERT_TRUE(p.Manifest);
  auto results = p.RunAll(base::Background(), Options{});
  // An unknown handler gives a single outcome named plain "match", not one per link, since there
  // is no handler to try the links on. Missing coverage is a skip, so it doesn't fail a run by
  // itself.
  EXPECT_EQ(Statuses(results), (std::vector<std::string>{"album / coverage: skip", "single / coverage: skip",
                                                          "nothing / match: fail"}));
  EXPECT_EQ(results[0].Note, "the handler has no case in testdata/cases.json");
  EXPECT_EQ(results[2].Failures, std::vector<std::string>{"match examples for nothing, which is no handler"});

  Report rep = MakeReport(p, false, results);
  EXPECT_EQ(rep.Skipped, 2);
  EXPECT_EQ(rep.Failed, 1);
  // A failure shows its time and a skip doesn't. The time is 0 ms because this outcome was made
  // without running a case. Notes and failures share the indent of six spaces under the outcome's
  // line.
  EXPECT_EQ(ReportLines(rep),
            "SKIP  album / coverage\n"
            "      the handler has no case in testdata/cases.json\n"
            "SKIP  single / coverage\n"
            "      the handler has no case in testdata/cases.json\n"
            "FAIL  nothing / match  (0 ms)\n"
            "      match examples for nothing, which is no handler\n");
}

TEST(Run, MatchExamplesThatFail) {
  PluginCopy copy;
  copy.write("testdata/cases.json",
             R"({"match": {"album": {"yes": ["https://files.example.com/file/1"], "no": ["https://files.example.com/album/2"]}}})");
  Plugin p = copy.load();
  ASSERT_TRUE(p.Manifest);
  // Needs no context and no fixture site, as matching looks just at the link. The link is in the
  // outcome's name, so the failure text doesn't repeat it.
  auto m = p.Matches();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].Name, "match: https://files.example.com/file/1");
  EXPECT_EQ(m[0].Failures, std::vector<std::string>{"should match, and does not"});
  EXPECT_EQ(m[1].Name, "no match: https://files.example.com/album/2");
  EXPECT_EQ(m[1].Failures, std::vector<std::string>{"should not match, and does"});
}

// --- judging one resolve case

struct JudgeCase {
  std::string name;
  // Gets a freshly built case that would pass or fail in a known way and alters what the row is
  // about, so the reported failures can be put down to that one change.
  std::function<void(Case&)> change;
  std::vector<std::string> failures;  // empty: the case passes
};

class JudgeTest : public ::testing::Test {
 protected:
  // The written case file has routes and no cases: the tests build their cases in code and hand
  // them to RunCase. Both files must be written before the load, which decodes the routes once.
  void SetUp() override {
    copy.write("testdata/missing.html", "<html><body>no title</body></html>");
    // The route "gone" records a 404 with no file. It differs from a URL without a route, which
    // the plugin also sees as a 404 but which adds a failure of its own for the missing recording.
    copy.write("testdata/cases.json", R"({"routes": {
      "https://files.example.com/album/autumn": {"file": "album.html"},
      "https://files.example.com/album/gone": {"status": 404},
      "https://files.example.com/album/untitled": {"file": "missing.html"},
      "https://files.example.com/file/report": {"file": "single.json"}}})");
    p = copy.load();
    ASSERT_TRUE(p.Manifest);
  }
  // Matches what the album page gives with the default option: two resources, named one.zip and
  // two.zip, both with the album's title as metadata. Tests that pick another format must change
  // the wanted names too.
  Case album() {
    Case c{.Name = "album", .Handler = "album", .Input = "https://files.example.com/album/autumn"};
    for (auto n : {"one", "two"}) {
      c.Want.push_back(Want{.URL = std::string("https://cdn.example.com/a/") + n, .Filename = std::string(n) + ".zip",
                            .Meta = StringMap{{"album", "Autumn"}}});
    }
    return c;
  }
  Case single() {
    // Protocol is left empty and must be taken as "http". Meta and Header stay absent, which here
    // means that the resource has none, so the case passes unchanged.
    return Case{.Name = "single",
                .Handler = "single",
                .Input = "https://files.example.com/file/report",
                .Want = {Want{.URL = "https://cdn.example.com/s/report.pdf", .Size = 2048}}};
  }

  PluginCopy copy;
  Plugin p;
};

TEST_F(JudgeTest, Cases) {
  // The dump form of the single handler's resource. An absent map is written as null and the empty
  // protocol as "http", so got and want lines in a failure can be compared by eye, key by key.
  const std::string oneLine =
      R"({"url":"https://cdn.example.com/s/report.pdf","protocol":"http","filename":"","size":2048,"header":null,)"
      R"("checksum":null,"meta":null,"media":null,"playlist":false})";
  // Some rows give two failures because judging goes on after the first. An unrecorded fetch is
  // reported first, followed by the http.not_found that its 404 caused. A handler mismatch doesn't
  // stop the resolution either, so the album page still reaches the JSON step. A wrong count, in
  // contrast, dumps what came and compares no pairs.
  const std::vector<JudgeCase> cases = {
      {"a resource without protocol counts as http", [](Case&) {}, {}},
      {"meta {} is not a resource without metadata", [](Case& c) { c.Want[0].Meta = StringMap{}; },
       {"resource 0:\n got  " + oneLine + "\n want " +
        R"({"url":"https://cdn.example.com/s/report.pdf","protocol":"http","filename":"","size":2048,"header":null,)"
        R"("checksum":null,"meta":{},"media":null,"playlist":false})"}},
      {"a wrong count dumps what came", [](Case& c) { c.Want.push_back(c.Want[0]); },
       {"1 resources, want 2:\n" + oneLine + "\n"}},
      {"requests [] wants no fetch", [](Case& c) { c.Requests = std::vector<std::string>{}; },
       {"fetched [https://files.example.com/file/report], want []"}},
      {"requests absent checks nothing", [](Case& c) { c.Requests.reset(); }, {}},
      {"the requests in order", [](Case& c) { c.Requests = std::vector<std::string>{"https://files.example.com/file/report"}; },
       {}},
      {"an unrecorded fetch", [](Case& c) { c.Input = "https://files.example.com/file/other"; },
       {"the plugin fetched https://files.example.com/file/other, which has no recorded response",
        "http.not_found map[]"}},
      {"an input the handler does not match", [](Case& c) { c.Input = "https://files.example.com/album/autumn"; },
       {"handler single does not match its own input https://files.example.com/album/autumn",
        "ext.failed map[Detail:handlers.single.steps[0].fetch: the page is not JSON*"}},
      {"forced takes any input", [](Case& c) {
         c.Input = "https://files.example.com/album/autumn";
         c.Forced = true;
         c.Want.clear();
       }, {"0 resources, want 0"}},
      {"no such handler", [](Case& c) { c.Handler = "video"; }, {R"(the plugin has no handler "video")"}},
  };
  for (const auto& jc : cases) {
    Case c = single();
    jc.change(c);
    Result r = p.RunCase(base::Background(), c, Options{});
    // This row is picked out by its name, so the text here and in the table must change together.
    // It is judged by the checks in this block and not by its list of failures.
    if (jc.name == "forced takes any input") {
      // The album page gives two items to a handler that reads JSON: only the resolution's own
      // failure, no mismatch.
      EXPECT_EQ(r.Status, "fail") << jc.name;
      // A mismatch text begins with "handler", while a failed resolution begins with its error
      // code, as in "ext.failed map[...]". The prefix is therefore enough to show that Forced
      // suppressed the match check.
      EXPECT_TRUE(std::ranges::none_of(r.Failures, [](const std::string& f) { return f.starts_with("handler"); }))
          << jc.name;
      continue;
    }
    // A plain equality check can't be used because one row ends in a star to leave out the JSON
    // parser's own words. The failures are printed by hand, as a boolean check would not show
    // them.
    EXPECT_TRUE(SameFailures(r.Failures, jc.failures)) << jc.name << ": " << ::testing::PrintToString(r.Failures);
    EXPECT_EQ(r.Status, jc.failures.empty() ? "pass" : "fail") << jc.name;
  }
}

TEST_F(JudgeTest, OptionsAndChoices) {
  // Wanted options are compared as an ordered list. For a choice, values and default are judged
  // separately, so one option can give two failures, values first. An option that isn't offered
  // gives one failure, even when the wanted values are an empty list.
  const std::vector<JudgeCase> cases = {
      {"the options in order", [](Case& c) { c.WantOptions = std::vector<std::string>{"format"}; }, {}},
      {"other options", [](Case& c) { c.WantOptions = std::vector<std::string>{"quality", "format"}; },
       {"options [format], want [quality format]"}},
      {"an option that is not offered", [](Case& c) { c.WantChoices["quality"] = Choice{.Values = std::vector<std::string>{}}; },
       {"no option quality, which the case wants choices of"}},
      {"values and default that differ",
       [](Case& c) {
         c.WantChoices["format"] = Choice{.Values = std::vector<std::string>{"zip"}, .Default = std::vector<std::string>{"tar"}};
       },
       {"option format offers [zip tar], want [zip]", "option format defaults to [zip], want [tar]"}},
      {"a pick reaches the resolution",
       [](Case& c) {
         c.Options = {{"format", {"tar"}}};
         // The picked format ends up in the file name. For "one.zip", seven characters long, the
         // three from position 4 are replaced, which gives "one.tar"; if the pick were ignored,
         // the names would differ and the case would fail.
         for (auto& w : c.Want) w.Filename.replace(w.Filename.size() - 3, 3, "tar");
       },
       {}},
  };
  for (const auto& jc : cases) {
    Case c = album();
    jc.change(c);
    Result r = p.RunCase(base::Background(), c, Options{});
    EXPECT_EQ(r.Failures, jc.failures) << jc.name;
  }
}

TEST_F(JudgeTest, ErrorCodeAndDetail) {
  // The base case still wants two album resources, yet the first row passes with none: once an
  // error is wanted, its code and detail decide and resources and options are not looked at. The
  // row with the option "x" shows the same for options.
  const std::vector<JudgeCase> cases = {
      {"the code", [](Case& c) { c.Error = "http.not_found"; }, {}},
      {"another code", [](Case& c) { c.Error = "http.forbidden"; },
       {"error http.not_found map[], want code http.forbidden"}},
      {"wanted and not failing",
       [](Case& c) {
         c.Input = "https://files.example.com/album/autumn";
         c.Error = "http.not_found";
       },
       {"error no error, want code http.not_found"}},
      {"an error case judges nothing else",
       [](Case& c) {
         c.Error = "http.not_found";
         c.WantOptions = std::vector<std::string>{"x"};
         c.Want.clear();
       },
       {}},
      {"a failure without a wanted error is its text", [](Case&) {}, {"http.not_found map[]"}},
  };
  for (const auto& jc : cases) {
    Case c = album();
    // Set before the row's change runs, because one row puts the working album address back to get
    // a resolution that succeeds where an error is wanted.
    c.Input = "https://files.example.com/album/gone";
    jc.change(c);
    Result r = p.RunCase(base::Background(), c, Options{});
    EXPECT_EQ(r.Failures, jc.failures) << jc.name;
  }

  // A failure with a detail: the page has no title to select.
  Case c = album();
  c.Input = "https://files.example.com/album/untitled";
  // The first run wants no error and so yields the full failure text. It proves that the error has
  // a detail and serves as the message if the detail checks below don't hold.
  Result plain = p.RunCase(base::Background(), c, Options{});
  ASSERT_EQ(plain.Failures.size(), 1u);
  ASSERT_TRUE(plain.Failures[0].starts_with("ext.failed map[Detail:")) << plain.Failures[0];
  c.Error = "ext.failed";
  // The wanted detail is a substring to be found in the real one, not the whole text, and it is
  // checked in addition to the code.
  c.ErrorDetail = "album";
  EXPECT_EQ(p.RunCase(base::Background(), c, Options{}).Failures, std::vector<std::string>{}) << plain.Failures[0];
  c.ErrorDetail = "not in the detail";
  Result r = p.RunCase(base::Background(), c, Options{});
  ASSERT_EQ(r.Failures.size(), 1u);
  // The failure quotes the plugin's real detail in the middle. Checking just the start and the end
  // keeps the test independent of the rules engine's wording.
  EXPECT_TRUE(r.Failures[0].starts_with("error detail \"")) << r.Failures[0];
  EXPECT_TRUE(r.Failures[0].ends_with(R"(", want it to contain "not in the detail")")) << r.Failures[0];
}

// --- the fixture site

struct Answer {
  int status = 0;
  std::string type;
  std::string body;
  std::string location;
};

// Sends one request through the client that a plugin would get, so the tests see the site as a
// plugin does. Redirects are not followed at this level: a 302 comes back as the answer with its
// Location.
Answer Ask(Site& s, std::string method, std::string url) {
  web::Request req;
  req.Method = std::move(method);
  req.URL = base::ParseURL(url).value();
  struct sink final : web::Sink {
    base::Error Head(const web::ResponseHead& h) override {
      a.status = h.Status;
      a.type = h.Get("Content-Type");
      a.location = h.Get("Location");
      asked = h.URL.String();
      return {};
    }
    base::Error Body(std::string_view b) override {
      // Appends because a body may come in several pieces; an assignment would keep just the last
      // one.
      a.body += b;
      return {};
    }
    Answer a;
    std::string asked;
  } out;
  base::Error err = s.Client()->Do(base::Background(), req, out);
  // Statuses such as 404 and 500 are answers and not errors of the exchange, so this must hold for
  // the failing routes as well.
  EXPECT_FALSE(err) << err.Text();
  // The request really goes to the loopback interface. The response must still name the address
  // the plugin asked for, or a script would resolve relative links against the wrong host.
  EXPECT_EQ(out.asked, url) << "the answer names the URL asked for";
  return out.a;
}

TEST(FixtureSite, AnswersFromTheRoutes) {
  PluginCopy copy;
  // The upper-case extension is deliberate: types are looked up by exact case, so data.JSON is
  // served as HTML while single.json gets the JSON type.
  copy.write("testdata/data.JSON", R"({"a":1})");
  copy.write("testdata/feed.rss", "<rss/>");
  copy.write("testdata/blob.bin", "xyz");
  fs::create_directories(copy.dir.Path() / "outside");
  std::ofstream(copy.dir.Path() / "outside/secret") << "do not serve";
  // The link's name is harmless and lies inside testdata, but its target doesn't. A check of the
  // name alone would let it through, so this route shows that the target counts too.
  fs::create_symlink(copy.dir.Path() / "outside/secret", fs::path(copy.root) / "testdata/link");
  copy.write("testdata/cases.json", R"({"routes": {
    "https://files.example.com/data": {"file": "data.JSON"},
    "https://files.example.com/feed": {"file": "feed.rss"},
    "https://files.example.com/blob": {"file": "blob.bin", "headers": {"x-extra": "1"}},
    "https://files.example.com/typed": {"file": "single.json", "type": "text/plain"},
    "https://files.example.com/own": {"file": "single.json", "headers": {"content-type": "image/png"}},
    "https://files.example.com/moved": {"status": 302, "location": "/elsewhere", "file": "not-there.html"},
    "https://files.example.com/empty": {"status": 204},
    "https://files.example.com/json": {"file": "single.json"},
    "POST https://files.example.com/form": {"file": "single.json"},
    "https://files.example.com/up": {"file": "../manifest.json"},
    "https://files.example.com/abs": {"file": "/etc/hostname"},
    "https://files.example.com/link": {"file": "link"},
    "https://files.example.com/missing": {"file": "missing.html"}}})");
  Plugin p = copy.load();
  ASSERT_TRUE(p.Manifest);
  auto site = Site::Start(p);
  ASSERT_TRUE(site) << site.error().Text();
  Site& s = **site;

  struct Case {
    std::string method;
    std::string url;
    int status;
    std::string type;
    std::string body;  // "*": not compared
  };
  const std::string html = "text/html; charset=utf-8";
  const std::string text = "text/plain; charset=utf-8";
  const std::string json = R"({"link": "https://cdn.example.com/s/report.pdf", "size": 2048})" "\n";
  // The rows' order matters, as the checks after the loop index the recorded requests by position.
  // A type given by the route or by its own headers wins over the extension. The redirect names a
  // file that doesn't exist and still answers, so its file isn't read. A route without a method
  // answers GET but not POST, and a POST route doesn't answer GET.
  const std::vector<Case> cases = {
      {"GET", "https://files.example.com/data", 200, html, R"({"a":1})"},
      {"GET", "https://files.example.com/feed", 200, "application/xml; charset=utf-8", "<rss/>"},
      {"GET", "https://files.example.com/blob", 200, "application/octet-stream", "xyz"},
      {"GET", "https://files.example.com/typed", 200, "text/plain", json},
      {"GET", "https://files.example.com/own", 200, "image/png", json},
      {"GET", "https://files.example.com/moved", 302, "", ""},
      {"GET", "https://files.example.com/empty", 204, html, ""},
      {"GET", "https://files.example.com/json", 200, "application/json; charset=utf-8", json},
      {"POST", "https://files.example.com/json", 404, text, "404 page not found"},
      {"POST", "https://files.example.com/form", 200, "application/json; charset=utf-8", json},
      {"GET", "https://files.example.com/form", 404, text, "404 page not found"},
      {"GET", "https://files.example.com/up", 500, text, "the fixture does not read"},
      {"GET", "https://files.example.com/abs", 500, text, "the fixture does not read"},
      {"GET", "https://files.example.com/link", 500, text, "the fixture does not read"},
      {"GET", "https://files.example.com/missing", 500, text, "the fixture does not read"},
  };
  for (const auto& c : cases) {
    Answer a = Ask(s, c.method, c.url);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.url;
    EXPECT_EQ(a.type, c.type) << c.method << " " << c.url;
    EXPECT_EQ(a.body, c.body) << c.method << " " << c.url;
  }
  EXPECT_EQ(Ask(s, "GET", "https://files.example.com/moved").location, "/elsewhere");

  std::vector<std::string> unrecorded = s.Unrecorded();
  // Two requests had no route and four had a route whose file couldn't be read. Both kinds land in
  // one list: the first as the bare key, the second with the reason in parentheses after it.
  ASSERT_EQ(unrecorded.size(), 6u);
  EXPECT_EQ(unrecorded[0], "POST https://files.example.com/json");
  EXPECT_EQ(unrecorded[1], "https://files.example.com/form");
  EXPECT_TRUE(unrecorded[2].starts_with("https://files.example.com/up (unsafe path")) << unrecorded[2];
  EXPECT_TRUE(unrecorded[3].starts_with("https://files.example.com/abs (unsafe path")) << unrecorded[3];
  EXPECT_TRUE(unrecorded[4].starts_with("https://files.example.com/link (unsafe path")) << unrecorded[4];
  EXPECT_TRUE(unrecorded[5].starts_with("https://files.example.com/missing (")) << unrecorded[5];
  auto fetched = s.Fetched();
  // The table has 15 rows, and the extra request for the Location above makes 16. Requests without
  // a usable recording are counted too, and repeated ones are not merged.
  EXPECT_EQ(fetched.size(), cases.size() + 1);
  EXPECT_EQ(fetched[8], "POST https://files.example.com/json");
  EXPECT_EQ(fetched[10], "https://files.example.com/form") << "a GET key never carries GET";
  s.Close();
}

// --- the route check

TEST(RouteCheck, SizesHostsAndNamesOutsideTestdata) {
  PluginCopy copy;
  // The two files sit on either side of the limit: 102400 bytes are let through and 102401 are
  // not.
  copy.write("testdata/exact.bin", std::string(kMaxFixture, 'x'));
  copy.write("testdata/over.bin", std::string(kMaxFixture + 1, 'x'));
  fs::create_directories(copy.dir.Path() / "outside");
  std::ofstream(copy.dir.Path() / "outside/key") << "secret";
  fs::create_symlink(copy.dir.Path() / "outside/key", fs::path(copy.root) / "testdata/key");
  copy.write("testdata/cases.json", R"({"routes": {
    "https://files.example.com/exact": {"file": "exact.bin"},
    "https://files.example.com/over": {"file": "over.bin"},
    "https://evil.example.net/x": {},
    "POST https://cdn.example.com:8443/x": {},
    "https://files.example.com/up": {"file": "../../outside/key"},
    "https://files.example.com/key": {"file": "key"},
    "https://files.example.com/none": {"file": "none.html"},
    "not a url at all": {}}})");
  Plugin p = copy.load();
  ASSERT_TRUE(p.Manifest);
  auto problems = p.CheckRoutes();
  // Eight routes give six problems. The exact file passes, and so does the POST route: its method
  // is taken off before the host is read, the port 8443 doesn't count, and without a file there is
  // no size to check. Problems follow the sorted route keys, so "not a url at all" comes last.
  ASSERT_EQ(problems.size(), 6u) << ::testing::PrintToString(problems);
  EXPECT_EQ(problems[0], "route https://evil.example.net/x: not a host the plugin may reach");
  // The link is refused by the path check before its size matters, though its target is a small
  // file that exists.
  EXPECT_EQ(problems[1], "route https://files.example.com/key: fixture key missing or over 102400 bytes (unsafe path \"key\")");
  EXPECT_TRUE(problems[2].starts_with("route https://files.example.com/none: fixture none.html missing or over 102400 bytes (stat "))
      << problems[2];
  // The file exists and reads without an error, so the place of the reason holds "<nil>"; the size
  // alone is the problem.
  EXPECT_EQ(problems[3], "route https://files.example.com/over: fixture over.bin missing or over 102400 bytes (<nil>)");
  EXPECT_EQ(problems[4],
            "route https://files.example.com/up: fixture ../../outside/key missing or over 102400 bytes (unsafe path \"../../outside/key\")");
  // A key from which no host can be read is reported in the same words as a forbidden host.
  EXPECT_EQ(problems[5], "route not a url at all: not a host the plugin may reach");
}

// --- a script plugin

TEST(Script, ResolvesThroughTheFixtureSiteWithItsLogs) {
  wendloft::testing::TempDir dir;
  // The network permission covers just the host of the pages. The download link points to another
  // host, which is fine because the script returns that link and doesn't fetch it.
  dir.WriteFile("manifest.json", R"({"id": "acme.script", "name": "Script", "version": "2.0.0", "kind": "script",
    "main": "src/main.js", "author": "Acme",
    "handlers": [{"id": "page", "name": "Page", "specificity": "site", "match": {"domains": ["files.example.com"]}}],
    "permissions": {"network": ["files.example.com"]}})");
  dir.WriteFile("src/main.js", R"(export default defineExtractor({ handlers: { page: async (input, ctx) => {
    ctx.log.info("reading", input.url);
    const r = await ctx.fetch(input.url);
    if (!r.ok) ctx.fail("ext.failed", { Detail: "status " + r.status });
    const j = await r.json();
    ctx.log.warn("found", j.link);
    return [{ url: j.link, filename: "report.pdf", size: j.size }];
  } } });)");
  dir.WriteFile("testdata/report.json", R"({"link": "https://cdn.example.com/s/report.pdf", "size": 2048})");
  // The redirect's location is relative and must be resolved against the requested URL, not the
  // loopback one. The list of requests names both steps, so a followed redirect counts as two
  // fetches.
  dir.WriteFile("testdata/cases.json", R"({
    "routes": {"https://files.example.com/moved": {"status": 301, "location": "/p/report"},
               "https://files.example.com/p/report": {"file": "report.json"}},
    "cases": [
      {"name": "through a redirect", "handler": "page", "input": "https://files.example.com/moved",
       "want": [{"url": "https://cdn.example.com/s/report.pdf", "filename": "report.pdf", "size": 2048}],
       "requests": ["https://files.example.com/moved", "https://files.example.com/p/report"]},
      {"name": "a page that is not recorded", "handler": "page", "input": "https://files.example.com/p/none",
       "error": "ext.failed", "error_detail": "status 404"}]})");
  auto p = Load(dir.Path().string(), false);
  ASSERT_TRUE(p) << p.error().Text();
  auto results = p->RunAll(base::Background(), Options{});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].Failures, std::vector<std::string>{});
  // A log line is the level followed by the logged values, joined with spaces.
  EXPECT_EQ(results[0].Logs, (std::vector<std::string>{"info reading https://files.example.com/moved",
                                                       "warn found https://cdn.example.com/s/report.pdf"}));
  // The script fails exactly as the case wants, with "status 404", and the case still fails.
  // Otherwise a forgotten recording could pass for the expected error. A case that is meant to see
  // a 404 needs a route with that status.
  EXPECT_EQ(results[1].Failures,
            std::vector<std::string>{"the plugin fetched https://files.example.com/p/none, which has no recorded response"});

  // A failed outcome shows its log lines in the text report.
  Report rep = MakeReport(*p, false, {results[1]});
  const std::string text = ReportLines(rep);
  EXPECT_NE(text.find("      log info reading https://files.example.com/p/none\n"), std::string::npos) << text;
}

// --- the test command's run

TEST(TestAll, ExitCodesAndRouteProblems) {
  PluginCopy copy;
  Plugin ok = copy.load();
  ASSERT_TRUE(ok.Manifest);
  Report pass = TestAll(base::Background(), ok, Options{});
  EXPECT_EQ(ExitCode(pass), 0);
  EXPECT_EQ(pass.Failed, 0);

  // A failing case, an engine case and a route to a host the plugin may not reach.
  copy.write("testdata/cases.json", R"({
    "routes": {"https://files.example.com/file/report": {"file": "single.json"}, "https://elsewhere.example.org/": {}},
    "cases": [{"name": "wrong size", "handler": "single", "input": "https://files.example.com/file/report",
               "want": [{"url": "https://cdn.example.com/s/report.pdf", "size": 1}]}],
    "engine_cases": [{"name": "e", "engine": "dl"}]})");
  // The earlier Plugin keeps its decoded case file, so the new one has to be loaded to be seen.
  Plugin bad = copy.load();
  ASSERT_TRUE(bad.Manifest);
  Report fail = TestAll(base::Background(), bad, Options{});
  EXPECT_EQ(ExitCode(fail), 1);
  // Coverage follows the resolve cases, engine cases come after it, and route problems are added
  // last. An engine outcome shows the engine in the handler's place and "engine: " before its
  // name.
  EXPECT_EQ(Statuses(fail.Results),
            (std::vector<std::string>{"single / wrong size: fail", "album / coverage: skip", "dl / engine: e: fail",
                                      "- / routes: fail"}));
  const std::string text = ReportLines(fail);
  EXPECT_NE(text.find("FAIL  single / wrong size  ("), std::string::npos) << text;
  // A failure text of several lines is indented line by line. The "got" line begins with a space
  // of its own, so it has seven where the first line has six.
  EXPECT_NE(text.find("      resource 0:\n       got  {"), std::string::npos) << text;
  EXPECT_NE(text.find("FAIL  - / routes  (0 ms)\n      route https://elsewhere.example.org/: not a host the plugin may reach\n"),
            std::string::npos)
      << text;

  // Live: no engine cases, the route problem still fails the run.
  copy.write("testdata/cases.json", R"({"routes": {"https://elsewhere.example.org/": {}},
    "engine_cases": [{"name": "e", "engine": "dl"}]})");
  Plugin live = copy.load();
  ASSERT_TRUE(live.Manifest);
  // The case file has an engine case, but the live run leaves it out without even a skip. The
  // route check needs no network and still runs, so its problem alone gives exit code 1.
  Report lr = TestAll(base::Background(), live, Options{.Live = true});
  EXPECT_TRUE(lr.Live);
  EXPECT_EQ(ExitCode(lr), 1);
  EXPECT_EQ(Statuses(lr.Results),
            (std::vector<std::string>{"album / coverage: skip", "single / coverage: skip", "- / routes: fail"}));
}

// --- live mode

TEST(Live, JudgesOnlyTheShape) {
  wendloft::testing::HttpServer srv;
  // Start returns an error, so false means that the server is up.
  ASSERT_FALSE(srv.Start());
  srv.Serve("/album", wendloft::testing::Resource{
                          .body = wendloft::testing::Body::Fixed(
                              R"(<h1>Live</h1><a class="file" href="https://cdn.example.com/l/1">1</a>)"),
                          .content_type = "text/html"});
  srv.Serve("/empty", wendloft::testing::Resource{.body = wendloft::testing::Body::Fixed("<h1>Live</h1>"),
                                                   .content_type = "text/html"});
  PluginCopy copy;
  Plugin p = copy.load();
  ASSERT_TRUE(p.Manifest);
  // The server listens on a loopback address that the plugin's own network permission need not
  // name, so the rule is replaced for this test. Comparing the beginning accepts the host with or
  // without a port.
  Options opt{.Live = true, .Allow = [](std::string_view host) { return host.starts_with("127.0.0.1"); }};

  struct Case {
    std::string name;
    // Qualified because the local Case hides the harness's type of the same name.
    exttest::Case c;
    std::string status;
    std::vector<std::string> failures;
    std::string note;
  };
  // The handler doesn't match a loopback address, so the rows set Forced to get past that check;
  // the last one leaves it out and fails on the mismatch alone. The first row passes though it
  // wants no resources and one comes, which shows that live runs don't compare them. Finding
  // nothing is still a failure.
  const std::vector<Case> cases = {
      {"resources with hosts", {.Handler = "album", .Input = srv.URL("/album"), .Forced = true}, "pass", {}, ""},
      {"an offline case", {.Handler = "album", .Input = srv.URL("/album"), .Forced = true, .Offline = true}, "skip", {},
       "a case of handcrafted fixtures is not run against the real site"},
      {"a case that wants an error", {.Handler = "album", .Input = srv.URL("/album"), .Error = "x", .Forced = true}, "skip", {},
       "a case that expects an error is not run against the real site"},
      {"a resolution that finds nothing", {.Handler = "album", .Input = srv.URL("/empty"), .Forced = true}, "fail",
       {"ext.failed map[Detail:the rules found nothing to download]"}, ""},
      {"a failed resolution", {.Handler = "album", .Input = srv.URL("/gone"), .Forced = true}, "fail",
       {"http.not_found map[]"}, ""},
      {"an input the handler does not match", {.Handler = "album", .Input = srv.URL("/album")}, "fail",
       {"handler album does not match its own input " + srv.URL("/album")}, ""},
  };
  for (const auto& c : cases) {
    Result r = p.RunCase(base::Background(), c.c, opt);
    EXPECT_EQ(r.Status, c.status) << c.name;
    EXPECT_EQ(r.Failures, c.failures) << c.name;
    EXPECT_EQ(r.Note, c.note) << c.name;
  }

  // A live run has no engine cases.
  copy.write("testdata/cases.json", R"({"engine_cases": [{"name": "e", "engine": "x"}]})");
  Plugin withEngine = copy.load();
  ASSERT_TRUE(withEngine.Manifest);
  // The coverage lines remain in a live run, so a plugin without resolve cases gives skips and not
  // an empty list.
  EXPECT_EQ(Statuses(withEngine.RunAll(base::Background(), opt)),
            (std::vector<std::string>{"album / coverage: skip", "single / coverage: skip"}));
}

}  // namespace
}  // namespace wendloft::exttest
