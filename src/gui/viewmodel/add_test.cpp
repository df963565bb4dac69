// The add dialog against the demo node, with a recording client around it that tells which
// operation ran with which fields.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "gui/viewmodel/fixture_test.h"
#include "logx/capture.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::viewmodel {
namespace {

using Header = std::map<std::string, std::string>;

constexpr std::string_view kZip = "https://example.com/a.zip";
constexpr std::string_view kPlaylist = "https://www.youtube.com/playlist?list=PL1";

const model::Cookie kSid{.Name = "sid", .Value = "s3cr3t-cookie", .Domain = "example.com", .Path = "/"};

std::string codeOf(const base::Error& err) { return std::string(model::CodeOf(err)); }

std::vector<std::string> cookieNames(const std::vector<model::Cookie>& cs) {
  std::vector<std::string> out{};
  for (const auto& c : cs) out.push_back(c.Name);
  return out;
}

// A desktop that counts the add windows it was asked to show.
class CountingDesktop final : public Desktop {
 public:
  void CheckForUpdates() override {}
  void ChooseFolder(const std::string&, PathAnswer) override {}
  void ChoosePlugin(PathAnswer) override {}
  void ChooseTorrents() override {}
  void ConfirmRemove(const std::vector<model::Task>&, RemoveAnswer) override {}
  void CopySecret(const std::string&) override {}
  void CopyText(const std::string&) override {}
  void DownloadOnMetered() override {}
  void ExportDiagnostics() override {}
  void ImportLinks() override {}
  void OpenFile(const std::string&) override {}
  void OpenSettings() override {}
  void OpenURL(const std::string&) override {}
  void ShowAddWindow() override { ++shown; }
  void ShowInFolder(const std::string&) override {}
  void ShowLogs() override {}
  int shown = 0;
};

class AddTest : public ::testing::Test, public Dialog {};

// --- reading the draft

struct DraftCase {
  std::string name{};
  std::string draft{};
  std::optional<std::vector<std::string>> lines{};
  std::string input{};
  std::string code{};          // of Submit; empty for success
  std::vector<std::string> ops{};  // the node's calls of Submit
  std::int64_t count = 1;          // tasks added on success
};

class DraftTest : public ::testing::TestWithParam<DraftCase>, public Dialog {};

TEST_P(DraftTest, ReadsTheDraftAndSubmitsWhatItFound) {
  const DraftCase& c = GetParam();
  m.OpenAddWith(c.draft);
  EXPECT_EQ(m.Lines, c.lines);
  EXPECT_EQ(m.Batch.has_value(), c.lines.has_value());
  EXPECT_EQ(ModelAccess::input(m), c.input);
  rec->Clear();

  const std::size_t before = m.Tasks.size();
  Submitted r = m.Submit(base::Background());
  EXPECT_EQ(codeOf(r.Err), c.code);
  EXPECT_EQ(rec->Ops(), c.ops);
  if (c.code.empty()) {
    EXPECT_EQ(r.Count, c.count);
    EXPECT_EQ(r.Task.Input, c.lines ? c.lines->front() : c.input);
    EXPECT_EQ(m.Tasks.size(), before + static_cast<std::size_t>(c.count));
    EXPECT_FALSE(m.Adding);
  } else {
    EXPECT_EQ(r.Count, 0);
    EXPECT_TRUE(m.Adding);  // nothing changes on a failure
    EXPECT_EQ(m.Draft, c.draft);
  }
}

const std::vector<std::string> kTwo = {"https://example.com/a.zip", "https://example.com/b.zip"};

INSTANTIATE_TEST_SUITE_P(
    Drafts, DraftTest,
    ::testing::Values(
        DraftCase{"one link among words", "  get https://example.com/a.zip now\n", std::nullopt, std::string(kZip), "",
                  {"Add"}},
        DraftCase{"a link repeated after a comment", "https://example.com/a.zip\n# mirror below\nsee https://example.com/a.zip",
                  std::nullopt, std::string(kZip), "", {"Add"}},
        DraftCase{"two links", "https://example.com/a.zip and https://example.com/b.zip", kTwo,
                  "https://example.com/a.zip and https://example.com/b.zip", "", {"SubmitBatch"}, 2},
        DraftCase{"a pattern of two", "https://example.com/[a-b].zip", kTwo, "https://example.com/[a-b].zip", "",
                  {"SubmitBatch"}, 2},
        DraftCase{"a pattern over the limit", "https://example.com/f[1-20000].bin", std::vector<std::string>{},
                  "https://example.com/f[1-20000].bin", "input.empty", {}},
        DraftCase{"blank", " \n\t ", std::nullopt, "", "input.empty", {}},
        DraftCase{"words nobody takes", "no link in here", std::nullopt, "no link in here", "handler.none", {}},
        DraftCase{"a link nobody takes", "https://exa%zzmple.com/a.zip", std::nullopt, "https://exa%zzmple.com/a.zip",
                  "handler.none", {}}),
    [](const auto& info) { return TestName(info.param.name); });

TEST(Parse, FindsLinksLineByLine) {
  Parsed p = parse(
      "https://example.com/a.zip\n"
      "# https://example.com/skipped.zip\n"
      "  plain words  \n"
      "again https://example.com/a.zip and https://example.com/v[1-3].mp4\n"
      "https://example.com/f[1-20000].bin\n"
      "\n"
      "https://example.com/f[1-20000].bin\n");
  EXPECT_EQ(p.links, (std::vector<std::string>{"https://example.com/a.zip", "https://example.com/v1.mp4",
                                               "https://example.com/v2.mp4", "https://example.com/v3.mp4"}));
  EXPECT_EQ(p.invalid, std::vector<std::string>{"plain words"});
  EXPECT_EQ(p.tooMany, (std::vector<std::string>{"https://example.com/f[1-20000].bin",
                                                 "https://example.com/f[1-20000].bin"}));
  EXPECT_EQ(p.expanded, 2);
  EXPECT_EQ(ofOne({{.ID = "builtin/direct"}, {.ID = "builtin/advanced"}, {.ID = "x/y"}}).size(), 2u);
}

// --- choosing the method

TEST_F(AddTest, MoveSelectionShowsTheListFirstWhenChoosingAutomatically) {
  struct Case {
    bool autoChoose{};
    std::vector<int> steps{};
    bool show{};
    int selected{};
  };
  for (const Case& c : std::vector<Case>{{false, {}, true, 0},
                                         {false, {1}, true, 1},
                                         {false, {-1}, true, 4},
                                         {false, {1, 1, 1, 1, 1}, true, 0},
                                         {true, {}, false, 0},
                                         {true, {1}, true, 0},
                                         {true, {1, 1}, true, 1},
                                         {true, {1, -1, -1}, true, 3}}) {
    SCOPED_TRACE(::testing::Message() << "auto " << c.autoChoose << ", " << c.steps.size() << " steps");
    store([&](config::Settings& s) { s.AutoChoose = c.autoChoose; });
    m.OpenAddWith(kVideo);
    ASSERT_EQ(m.Candidates.size(), 5u);
    for (int step : c.steps) m.MoveSelection(step);
    EXPECT_EQ(m.ShowMethods, c.show);
    EXPECT_EQ(m.Selected, c.selected);
  }
  m.OpenAddWith("no link");
  m.MoveSelection(1);
  EXPECT_EQ(m.Selected, 0);
}

TEST_F(AddTest, WhichMethodsNeedAChoice) {
  struct Case {
    std::string draft{};
    std::string method{};
    bool needs{};
    bool advanced{};
  };
  for (const Case& c : std::vector<Case>{{std::string(kVideo), "ext.yt/video", false, false},
                                         {std::string(kVideo), std::string(kVideoMethod), true, false},
                                         {std::string(kVideo), "builtin/advanced", true, true},
                                         {"https://example.com/a.zip https://example.com/b.zip", "builtin/advanced",
                                          false, false}}) {
    SCOPED_TRACE(c.draft + " with " + c.method);
    type(c.draft);
    ASSERT_TRUE(select(c.method));
    EXPECT_EQ(m.NeedsChoice(), c.needs);
    EXPECT_EQ(m.Advanced(), c.advanced);
  }
}

TEST_F(AddTest, ChoosingTheAdvancedMethodResolvesNothing) {
  type(kZip);
  ASSERT_TRUE(select("builtin/advanced"));
  rec->Clear();
  m.Choose();
  EXPECT_TRUE(m.Configuring());
  EXPECT_FALSE(m.Resolving);
  EXPECT_TRUE(rec->Ops().empty());
  m.Choosing = false;
  EXPECT_FALSE(m.Configuring());
}

TEST_F(AddTest, RememberedMethodSetsTheRememberBox) {
  struct Case {
    std::string stored{};  // remembered for youtube.com
    bool want{};
  };
  for (const Case& c : std::vector<Case>{{"", false}, {std::string(kVideoMethod), true}, {"nobody/video", false}}) {
    SCOPED_TRACE(c.stored);
    store([&](config::Settings& s) {
      s.Methods.clear();
      if (!c.stored.empty()) s.Methods["youtube.com"] = c.stored;
    });
    type(kVideo);
    EXPECT_EQ(m.Remember, c.want);
  }
  type("https://example.com/a.zip https://www.youtube.com/watch?v=abc");  // a batch has no site
  EXPECT_FALSE(m.Remember);
  EXPECT_EQ(m.Site(), "");
}

// --- what reaches the node

struct PathCase {
  std::string name{};
  std::function<void(Dialog&)> steps{};
  std::string op{};  // "Add" or "Submit"
  std::string input{};
  std::string engine{};
  Header header{};
  std::vector<std::string> cookies{};
};

class PathTest : public ::testing::TestWithParam<PathCase>, public Dialog {};

TEST_P(PathTest, SendsTheFieldsOfItsPath) {
  const PathCase& c = GetParam();
  c.steps(*this);
  rec->Clear();
  Submitted r = m.Submit(base::Background());
  ASSERT_FALSE(r.Err) << r.Err.Text();
  Recording::Call call = only(c.op);
  if (c.op == "Add") {
    EXPECT_EQ(call.input, c.input);
    EXPECT_EQ(call.handler, "builtin/direct");
    return;
  }
  EXPECT_EQ(call.sub.Input, c.input);
  EXPECT_EQ(call.sub.Engine, c.engine);
  EXPECT_EQ(call.sub.Header, c.header);
  EXPECT_EQ(cookieNames(call.sub.Cookies), c.cookies);
  EXPECT_TRUE(call.sub.Origin.empty());
}

void carrying(Dialog& d) {
  d.m.OpenAddCarrying(kZip, {{"Referer", "https://example.com/"}}, {kSid});
}
void advanced(Dialog& d) { ASSERT_TRUE(d.select("builtin/advanced")); }

const Header kReferer = {{"Referer", "https://example.com/"}};

INSTANTIATE_TEST_SUITE_P(
    Paths, PathTest,
    ::testing::Values(
        PathCase{"plain", [](Dialog& d) { d.type(kZip); }, "Add", std::string(kZip)},
        PathCase{"a chosen engine",
                 [](Dialog& d) {
                   d.type(kZip);
                   d.m.ChooseEngine(kAria2);
                 },
                 "Submit", std::string(kZip), std::string(kAria2)},
        PathCase{"the built-in engine",
                 [](Dialog& d) {
                   d.type(kZip);
                   d.m.ChooseEngine("builtin");
                 },
                 "Submit", std::string(kZip), "builtin"},
        PathCase{"carried", carrying, "Submit", std::string(kZip), "", kReferer, {"sid"}},
        PathCase{"carried, another path on the same host",
                 [](Dialog& d) {
                   carrying(d);
                   d.type("https://EXAMPLE.com:8443/b.zip");
                 },
                 "Submit", "https://EXAMPLE.com:8443/b.zip", "", kReferer, {"sid"}},
        PathCase{"carried, the link moved to another host",
                 [](Dialog& d) {
                   carrying(d);
                   d.type("https://other.org/a.zip");
                 },
                 "Add", "https://other.org/a.zip"},
        PathCase{"advanced, carried cookies go as cookies",
                 [](Dialog& d) {
                   carrying(d);
                   advanced(d);
                 },
                 "Submit", std::string(kZip), "", kReferer, {"sid"}},
        PathCase{"advanced, carried, the link moved to another host",
                 [](Dialog& d) {
                   carrying(d);
                   d.type("https://other.org/a.zip");
                   advanced(d);
                 },
                 "Submit", "https://other.org/a.zip", "", kReferer, {}},
        PathCase{"advanced, a Cookie header of the user's own",
                 [](Dialog& d) {
                   carrying(d);
                   advanced(d);
                   d.m.HeaderRows.at(0).Value = "mine=1";
                 },
                 "Submit", std::string(kZip), "", {{"Cookie", "mine=1"}, {"Referer", "https://example.com/"}}, {}},
        PathCase{"advanced, the Cookie header taken out",
                 [](Dialog& d) {
                   carrying(d);
                   advanced(d);
                   d.m.HeaderRows.erase(d.m.HeaderRows.begin());
                 },
                 "Submit", std::string(kZip), "", kReferer, {}},
        PathCase{"advanced without anything carried",
                 [](Dialog& d) {
                   d.type(kZip);
                   advanced(d);
                 },
                 "Submit", std::string(kZip)}),
    [](const auto& info) { return TestName(info.param.name); });

TEST_F(AddTest, TheAdvancedMethodSendsItsSettings) {
  struct Case {
    int proxy{};
    std::optional<model::Proxy> want{};
  };
  const auto custom = model::Proxy{.Mode = "custom", .URL = "http://127.0.0.1:8080"};
  for (const Case& c : std::vector<Case>{{-1, std::nullopt},
                                         {0, std::nullopt},
                                         {1, model::Proxy{.Mode = "system"}},
                                         {2, model::Proxy{.Mode = "none"}},
                                         {3, custom},
                                         {9, custom}}) {
    SCOPED_TRACE(c.proxy);
    m.OpenAddWith(kZip);
    ASSERT_TRUE(select("builtin/advanced"));
    m.Threads = 8;
    m.Proxy = c.proxy;
    m.ProxyURL = "  http://127.0.0.1:8080 \n";
    m.SetSaveDir("/data/films");
    m.HeaderAsText = true;
    m.Header = "user-agent: Wend/1\n\nx-token:  abc ";
    rec->Clear();
    Submitted r = m.Submit(base::Background());
    ASSERT_FALSE(r.Err) << r.Err.Text();
    model::Submission sub = only("Submit").sub;
    EXPECT_EQ(sub.Handler, "builtin/advanced");
    EXPECT_EQ(sub.Connections, 8);
    EXPECT_EQ(sub.Proxy, c.want);
    EXPECT_EQ(sub.SaveDir, "/data/films");
    EXPECT_EQ(sub.Header, (Header{{"User-Agent", "Wend/1"}, {"X-Token", "abc"}}));
    EXPECT_TRUE(m.HeaderAsText);  // kept for the next time
    EXPECT_EQ(m.Threads, 0);
    EXPECT_EQ(m.SaveDir, "");
  }
}

TEST_F(AddTest, ABadHeaderStopsTheAdvancedMethod) {
  struct Case {
    bool asText{};
    std::string text{};
    std::vector<HeaderRow> rows{};
    std::string bad{};  // empty: the headers are read
    Header want{};
  };
  for (const Case& c : std::vector<Case>{
           {true, "X-A: 1\nno colon here", {}, "no colon here"},
           {true, "x-a: 1\n\n  X-A : 2  \r", {}, "", {{"X-A", "2"}}},
           {true, "bad name: 1", {}, "bad name: 1"},
           {true, "  : value", {}, ": value"},
           {true, "", {}, "", {}},
           {false, "", {{"X-A: 1", ""}}, "", {{"X-A", "1"}}},
           {false, "", {{" referer ", " https://a/ "}, {" ", ""}, {"REFERER", "https://b/"}}, "", {{"Referer", "https://b/"}}},
           {false, "", {{"bad name", "v"}}, "bad name: v"},
           {false, "", {{"", "lonely value"}}, ": lonely value"},
           {false, "", {{"X:A", "1"}}, "X:A: 1"},
           // A line of a colon alone is refused by both editors, under the same name.
           {true, " : ", {}, ":"},
           {false, "", HeaderRowsOf(" : "), ":"},
           {false, "", {{"bad name", ""}}, "bad name"},
       }) {
    SCOPED_TRACE(c.asText ? c.text : c.rows.front().Name);
    m.OpenAddWith(kZip);
    ASSERT_TRUE(select("builtin/advanced"));
    m.HeaderAsText = c.asText;
    m.Header = c.text;
    m.HeaderRows = c.rows;
    auto got = ModelAccess::headers(m);
    if (c.bad.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
      continue;
    }
    ASSERT_FALSE(got);
    rec->Clear();
    Submitted r = m.Submit(base::Background());
    EXPECT_EQ(codeOf(r.Err), "task.bad_header");
    EXPECT_EQ(model::ErrorOf(r.Err).value().Params.at("Name").Text(), c.bad);
    EXPECT_TRUE(rec->Ops().empty());
    EXPECT_TRUE(m.Adding);
  }
}

TEST(HeaderText, ParsesAndWritesTheEditorsForms) {
  struct Case {
    std::string text{};
    int bad{};
  };
  for (const Case& c : std::vector<Case>{{"A: 1", 0}, {"A: 1\n\nbroken", 3}, {"\n\n", 0}, {"A 1: x", 1}, {"A:", 0}}) {
    auto [header, bad] = ParseHeader(c.text);
    EXPECT_EQ(bad, c.bad) << c.text;
    EXPECT_EQ(header.has_value(), c.bad == 0) << c.text;
  }
  EXPECT_EQ(HeaderText({{"b", "2"}, {"A", "1"}}), "A: 1\nb: 2");

  auto rows = HeaderRowsOf("  X-A :  1 \n\nlonely\nRange: bytes=0-: x");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Name, "X-A");
  EXPECT_EQ(rows[0].Value, "1");
  EXPECT_EQ(rows[1].Name, "lonely");
  EXPECT_EQ(rows[1].Value, "");
  EXPECT_EQ(rows[2].Value, "bytes=0-: x");
  rows.push_back({" ", " "});
  rows.push_back({"Y: 2", ""});
  EXPECT_EQ(HeaderRowsText(rows), "X-A: 1\nlonely: \nRange: bytes=0-: x\nY: 2");

  struct RowCase {
    HeaderRow row{};
    bool empty{};
    bool bad{};
  };
  for (const RowCase& c : std::vector<RowCase>{{{" ", "\t"}, true, false},
                                               {{"X-A: 1", ""}, false, false},
                                               {{"X-A: 1", "2"}, false, true},
                                               {{"X A", "1"}, false, true},
                                               {{"", "1"}, false, true},
                                               {{"Accept", ""}, false, false}}) {
    EXPECT_EQ(c.row.Empty(), c.empty) << c.row.Name;
    EXPECT_EQ(c.row.Bad(), c.bad) << c.row.Name;
  }
}

TEST_F(AddTest, SwitchingTheHeadersEditorCarriesTheHeadersOver) {
  m.HeaderRows = {{"X-A: 1", ""}, {"", ""}, {"Referer", "https://a/"}};
  m.SetHeaderAsText(false);  // already rows: nothing
  EXPECT_EQ(m.Header, "");
  m.SetHeaderAsText(true);
  EXPECT_EQ(m.Header, "X-A: 1\nReferer: https://a/");
  m.Header += "\nAccept: */*";
  m.SetHeaderAsText(false);
  ASSERT_EQ(m.HeaderRows.size(), 3u);
  EXPECT_EQ(m.HeaderRows[2].Name, "Accept");
  EXPECT_EQ(m.HeaderRows[2].Value, "*/*");
  EXPECT_FALSE(m.HeaderAsText);
}

TEST_F(AddTest, TheSettingsFolderHoweverWrittenIsStoredAsEmpty) {
  for (auto [folder, want] : std::vector<std::pair<std::string, std::string>>{
           {"/home/demo/Downloads/", ""},
           {"/home/demo//Downloads/./", ""},
           {"/home/demo/x/../Downloads", ""},
           {"/home/demo/Downloads/films", "/home/demo/Downloads/films"},
           {"/home/demo/Other/", "/home/demo/Other/"},
           {"", ""}}) {
    m.SetSaveDir(folder);
    EXPECT_EQ(m.SaveDir, want) << folder;
  }
}

// --- opening and closing

TEST_F(AddTest, OpeningEmptiesTheDialogAndShowsTheWindow) {
  auto desk = std::make_shared<CountingDesktop>();
  m.Desktop = desk;
  m.Page = kPageSearch;
  m.OpenAddCarrying(kZip, {{"Referer", "https://example.com/"}}, {kSid});
  EXPECT_EQ(desk->shown, 1);
  EXPECT_EQ(m.Page, kPageDownloads);
  EXPECT_TRUE(m.Adding);
  EXPECT_EQ(m.Header, "Cookie: sid=s3cr3t-cookie\nReferer: https://example.com/");
  ASSERT_EQ(m.HeaderRows.size(), 2u);
  EXPECT_EQ(m.HeaderRows[0].Name, "Cookie");
  ASSERT_TRUE(ModelAccess::carriedOf(m));
  EXPECT_EQ(ModelAccess::carriedOf(m)->cookie, "sid=s3cr3t-cookie");
  EXPECT_EQ(ModelAccess::carriedOf(m)->input, kZip);

  m.Threads = 4;
  m.Proxy = 2;
  m.SaveDir = "/x";
  m.HeaderAsText = true;
  m.CloseAdd();
  EXPECT_FALSE(m.Adding);
  EXPECT_EQ(m.Draft, kZip);  // kept until the next opening

  m.OpenAdd();
  EXPECT_EQ(desk->shown, 2);
  EXPECT_EQ(m.Draft, "");
  EXPECT_EQ(m.Threads, 0);
  EXPECT_EQ(m.Proxy, 0);
  EXPECT_EQ(m.SaveDir, "");
  EXPECT_EQ(m.Header, "");
  EXPECT_TRUE(m.HeaderRows.empty());
  EXPECT_FALSE(ModelAccess::carriedOf(m));
  EXPECT_TRUE(m.HeaderAsText);

  // Cookies of another site make no Cookie line; nothing carried, nothing kept.
  m.OpenAddCarrying("https://other.org/a.zip", {}, {kSid});
  EXPECT_EQ(m.Header, "");
  ASSERT_TRUE(ModelAccess::carriedOf(m));
  EXPECT_FALSE(ModelAccess::carriedOf(m)->header);
  m.OpenAddCarrying(kZip, {}, {});
  EXPECT_FALSE(ModelAccess::carriedOf(m));

  m.OpenBatchCarrying(kTwo, {{"Referer", "https://example.com/"}}, {kSid});
  EXPECT_EQ(m.Lines, kTwo);
  EXPECT_FALSE(ModelAccess::carriedOf(m));
  ASSERT_TRUE(ModelAccess::carriedBatchOf(m));
  EXPECT_EQ(ModelAccess::carriedBatchOf(m)->header, kReferer);
  EXPECT_EQ(cookieNames(ModelAccess::carriedBatchOf(m)->cookies), std::vector<std::string>{"sid"});
  EXPECT_FALSE(ModelAccess::carry(m));  // a batch never takes the single link's data
}

TEST_F(AddTest, ASuccessfulSubmissionClosesAndEmptiesTheDialog) {
  m.OpenAddCarrying(kZip, {{"Referer", "https://example.com/"}}, {kSid});
  m.Filter = kFilterFailed;
  m.Kind = "video";
  m.Page = kPagePlugins;
  m.HeaderAsText = true;
  m.ChooseEngine(kAria2);
  Submitted r = m.Submit(base::Background());
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_FALSE(m.Adding);
  EXPECT_EQ(m.Draft, "");
  EXPECT_EQ(m.Filter, kFilterAll);
  EXPECT_EQ(m.Kind, "");
  EXPECT_EQ(m.Page, kPageDownloads);
  EXPECT_EQ(m.Header, "");
  EXPECT_EQ(m.EngineChoice, "");
  EXPECT_EQ(m.Route.Protocol, "");
  EXPECT_FALSE(ModelAccess::carriedOf(m));
  EXPECT_TRUE(m.HeaderAsText);
  EXPECT_TRUE(m.Task(r.Task.ID).second);  // refreshed
}

// --- the choosing layer

TEST_F(AddTest, ChoosingResolvesAndSubmitsTheResource) {
  m.OpenAddWith(kVideo);
  ASSERT_TRUE(select(kVideoMethod));
  ASSERT_TRUE(m.NeedsChoice());
  rec->Clear();
  m.Choose();
  EXPECT_TRUE(m.Choosing);
  EXPECT_FALSE(m.Resolving);
  ASSERT_TRUE(m.Resolved) << m.ResolveErr.Text();
  EXPECT_EQ(m.Resolved->Filename, "Big Buck Bunny.mp4");
  ASSERT_FALSE(m.Options.empty());
  EXPECT_EQ(m.Options.front().Key, "quality");
  Recording::Call resolve = only("ResolveOptions");
  EXPECT_EQ(resolve.input, kVideo);
  EXPECT_EQ(resolve.handler, kVideoMethod);

  m.Pick("quality", {"720"});
  m.ChooseEngine(kAria2);
  rec->Clear();
  auto t = m.SubmitChosen(base::Background());
  ASSERT_TRUE(t) << t.error().Text();
  model::Submission sub = only("Submit").sub;
  ASSERT_TRUE(sub.Resource);
  EXPECT_EQ(sub.Resource->URL, kVideo);
  EXPECT_EQ(sub.Input, "");
  EXPECT_EQ(sub.Handler, kVideoMethod);
  EXPECT_EQ(sub.Name, "Big Buck Bunny.mp4");
  EXPECT_EQ(sub.Options, (model::Selection{{"quality", {"720"}}}));
  EXPECT_EQ(sub.Engine, kAria2);
  EXPECT_TRUE(sub.SaveDir.empty());
  EXPECT_FALSE(sub.Proxy);
  EXPECT_FALSE(m.Adding);
  EXPECT_FALSE(m.Resolved);

  // Nothing resolved: nothing to submit.
  rec->Clear();
  EXPECT_EQ(codeOf(m.SubmitChosen(base::Background()).error()), "input.empty");
  EXPECT_TRUE(rec->Ops().empty());
}

TEST_F(AddTest, AnOptionThatResolvesAgainSendsTheLink) {
  rec->OnResolve([](const base::Context&) -> std::optional<base::Result<model::Resolution>> {
    model::Resolution r{.Resources = std::vector<model::Resource>{{.URL = "https://cdn.example.com/v.mp4"}}};
    r.Options = {{.Key = "part", .Kind = "single", .Values = {{.Value = "1"}, {.Value = "2"}}, .Default = {"1"},
                  .Reresolve = true}};
    return r;
  });
  m.OpenAddCarrying(kVideo, {{"Referer", "https://www.youtube.com/"}}, {});
  ASSERT_TRUE(select(kVideoMethod));
  m.Choose();
  ASSERT_TRUE(m.Resolved);
  rec->Clear();
  ASSERT_TRUE(m.SubmitChosen(base::Background()));
  model::Submission sub = only("Submit").sub;
  EXPECT_FALSE(sub.Resource);
  EXPECT_EQ(sub.Input, kVideo);
  EXPECT_EQ(sub.Name, "");
  EXPECT_EQ(sub.Options, (model::Selection{{"part", {"1"}}}));
  EXPECT_EQ(sub.Header, (Header{{"Referer", "https://www.youtube.com/"}}));
}

TEST_F(AddTest, WhatAResolutionEndsIn) {
  using Answer = std::optional<base::Result<model::Resolution>>;
  struct Case {
    std::string name{};
    Answer answer{};
    std::string err{};
    bool resolved{};
  };
  const model::Resource one{.URL = std::string(kVideo)};
  for (const Case& c : std::vector<Case>{
           {"no resource", model::Resolution{.Resources = std::vector<model::Resource>{}}, "handler.none", false},
           {"no list", model::Resolution{}, "handler.none", false},
           {"a failure", base::Fail(model::Errorf("ext.failed", {{"Detail", "gone"}})), "ext.failed", false},
           {"one resource", model::Resolution{.Resources = std::vector<model::Resource>{one}}, "", true}}) {
    SCOPED_TRACE(c.name);
    rec->OnResolve([&](const base::Context&) { return c.answer; });
    m.OpenAddWith(kVideo);
    ASSERT_TRUE(select(kVideoMethod));
    m.Choose();
    EXPECT_FALSE(m.Resolving);
    EXPECT_TRUE(m.Choosing);
    EXPECT_EQ(codeOf(m.ResolveErr), c.err);
    EXPECT_EQ(m.Resolved.has_value(), c.resolved);
  }
}

TEST_F(AddTest, AResolutionOfSeveralResourcesMakesABatchDraft) {
  m.OpenAddWith(kPlaylist);
  ASSERT_TRUE(select(kVideoMethod));
  m.Choose();
  EXPECT_EQ(m.Draft,
            "https://www.youtube.com/watch?v=part1\nhttps://www.youtube.com/watch?v=part2\n"
            "https://www.youtube.com/watch?v=part3");
  ASSERT_TRUE(m.Lines);
  EXPECT_EQ(m.Lines->size(), 3u);
  EXPECT_FALSE(m.Choosing);
  EXPECT_FALSE(m.Resolved);
  EXPECT_FALSE(m.RouteShown());
  // One group, with the method that resolved the playlist chosen.
  ASSERT_TRUE(m.Batch);
  ASSERT_EQ(m.Batch->Groups.size(), 1u);
  ASSERT_TRUE(m.Batch->Groups[0]->Handler());
  EXPECT_EQ(m.Batch->Groups[0]->Handler()->ID, kVideoMethod);
  EXPECT_EQ(m.Batch->Count(), 3);
}

TEST_F(AddTest, ABackgroundResolutionLandsOnlyOnItsOwnDraft) {
  struct Case {
    std::string name{};
    std::function<void(Dialog&)> meanwhile{};
    bool lands{};
  };
  for (const Case& c : std::vector<Case>{
           {"nothing changed", [](Dialog&) {}, true},
           {"the link edited", [](Dialog& d) { d.type("https://www.youtube.com/watch?v=other"); }, false},
           {"the layer closed", [](Dialog& d) { d.m.Choosing = false; }, false},
           {"another method chosen",
            [](Dialog& d) {
              d.m.Choosing = false;
              ASSERT_TRUE(d.select("builtin/advanced"));
              d.m.Choose();
            },
            false}}) {
    SCOPED_TRACE(c.name);
    UIThread ui{};
    m.Post = ui.Post();
    m.OpenAddWith(kVideo);
    ASSERT_TRUE(select(kVideoMethod));
    m.Choose();
    EXPECT_TRUE(m.Resolving);
    EXPECT_FALSE(m.Resolved);
    c.meanwhile(*this);
    const std::string draft = m.Draft;
    ASSERT_TRUE(ui.RunNext()) << "the resolution never came back";
    EXPECT_EQ(m.Resolved.has_value(), c.lands);
    EXPECT_EQ(m.Options.empty(), !c.lands);
    EXPECT_FALSE(m.ResolveErr);
    EXPECT_EQ(m.Draft, draft);
    m.Post = nullptr;
  }
}

// --- remembering the method

TEST_F(AddTest, RememberKeepsTheSitesMethod) {
  struct Case {
    std::string name{};
    std::string stored{};  // for example.com; empty: none
    bool remember{};
    std::string want{};
    int writes{};
  };
  for (const Case& c : std::vector<Case>{{"set", "", true, "builtin/direct", 1},
                                         {"already set", "builtin/direct", true, "builtin/direct", 0},
                                         {"replaced", "builtin/advanced", true, "builtin/direct", 1},
                                         {"forgotten", "builtin/direct", false, "", 1},
                                         {"nothing to forget", "", false, "", 0}}) {
    SCOPED_TRACE(c.name);
    store([&](config::Settings& s) {
      s.Methods = {{"other.org", "builtin/advanced"}};
      if (!c.stored.empty()) s.Methods["example.com"] = c.stored;
    });
    m.OpenAddWith("https://www.example.com:8080/a.zip");
    ASSERT_TRUE(select("builtin/direct"));
    m.Remember = c.remember;
    rec->Clear();
    ASSERT_FALSE(m.Submit(base::Background()).Err);
    EXPECT_EQ(settingsWrites(), c.writes);
    auto methods = demo->Settings().Methods;
    EXPECT_EQ(methods.contains("example.com") ? methods.at("example.com") : "", c.want);
    EXPECT_EQ(methods.at("other.org"), "builtin/advanced");
  }
}

TEST_F(AddTest, RememberingWritesOverWhatChangedMeanwhile) {
  m.OpenAddWith(kVideo);
  ASSERT_TRUE(select(kVideoMethod));
  m.Choose();
  ASSERT_TRUE(m.Resolved);
  m.Remember = true;
  m.RememberPicks = true;
  m.Pick("quality", {"720"});
  // Another window changes the settings while the dialog is open.
  store([](config::Settings& s) {
    s.MaxActive = 9;
    s.Methods["other.org"] = "builtin/direct";
    s.Choices["builtin/bt|other.org"] = model::Selection{{"kinds", {"video"}}};
  });
  ASSERT_TRUE(m.SubmitChosen(base::Background()));
  EXPECT_EQ(settingsWrites(), 2);
  const config::Settings s = demo->Settings();
  EXPECT_EQ(s.MaxActive, 9);
  EXPECT_EQ(s.Methods.at("other.org"), "builtin/direct");
  EXPECT_EQ(s.Methods.at("youtube.com"), kVideoMethod);
  EXPECT_EQ(s.Choices.at("builtin/bt|other.org"), (model::Selection{{"kinds", {"video"}}}));
  EXPECT_EQ(s.Choices.at(std::string(kVideoMethod) + "|youtube.com"), (model::Selection{{"quality", {"720"}}}));
}

TEST_F(AddTest, ARefusedWriteIsLoggedWithoutTheCarriedSecrets) {
  logx::CaptureDefault logs{};
  rec->RefuseSettings(model::Errorf(model::code::kSettingsInvalid));
  m.OpenAddCarrying(kVideo, {{"Authorization", "Bearer t0ken-value"}},
                    {{.Name = "sid", .Value = "s3cr3t-cookie", .Domain = "youtube.com"}});
  ASSERT_TRUE(select(kVideoMethod));
  m.Remember = true;
  m.Choose();
  ASSERT_TRUE(m.Resolved);
  m.RememberPicks = true;
  m.Pick("quality", {"720"});
  auto t = m.SubmitChosen(base::Background());
  ASSERT_TRUE(t) << t.error().Text();  // the submission stands
  auto calls = rec->Calls();
  auto submit = std::ranges::find(calls, "Submit", &Recording::Call::op);
  ASSERT_NE(submit, calls.end());
  EXPECT_EQ(cookieNames(submit->sub.Cookies), std::vector<std::string>{"sid"});
  const std::string text = logs.Text();
  EXPECT_NE(text.find("storing the remembered method failed"), std::string::npos) << text;
  EXPECT_NE(text.find("storing the remembered options failed"), std::string::npos) << text;
  EXPECT_NE(text.find("settings.invalid"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  EXPECT_EQ(text.find("t0ken"), std::string::npos) << text;
  EXPECT_FALSE(demo->Settings().Methods.contains("youtube.com"));
}

}  // namespace
}  // namespace wendloft::viewmodel
