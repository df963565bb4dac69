// The task drawer's decisions over the demo node on a fixed clock: which task it shows and
// when it closes, the percentage and tiles, the Info rows and the proxy text, the request
// headers, the action bar, and a torrent's files and swarm.
#include "gui/panels/detail/detail.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/viewmodel/fixture_test.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"

namespace wendloft::panels {
namespace {

using namespace std::chrono_literals;
using Selection = std::optional<std::vector<int>>;

constexpr std::int64_t kMiB = 1'048'576;

// Records what the drawer hands the desktop.
class Desk final : public viewmodel::Desktop {
 public:
  void CheckForUpdates() override {}
  void ChooseFolder(const std::string&, viewmodel::PathAnswer) override {}
  void ChoosePlugin(viewmodel::PathAnswer) override {}
  void ChooseTorrents() override {}
  void ConfirmRemove(const std::vector<model::Task>&, viewmodel::RemoveAnswer) override {}
  void CopySecret(const std::string& text) override { secrets.push_back(text); }
  void CopyText(const std::string& text) override { texts.push_back(text); }
  void DownloadOnMetered() override {}
  void ExportDiagnostics() override {}
  void ImportLinks() override {}
  void OpenFile(const std::string&) override {}
  void OpenSettings() override {}
  void OpenURL(const std::string&) override {}
  void ShowAddWindow() override {}
  void ShowInFolder(const std::string&) override {}
  void ShowLogs() override {}

  std::vector<std::string> secrets, texts;
};

struct Drawer : viewmodel::Fixture, ::testing::Test {
  Drawer() {
    i18n::SetLanguage("en");
    m.Desktop = desk;
    m.Clock = [this] { return clock.Now(); };
  }
  ~Drawer() override { i18n::SetLanguage(""); }

  model::Task task(std::string_view id) {
    m.Refresh();
    auto [t, ok] = m.Task(id);
    EXPECT_TRUE(ok) << id;
    return t;
  }
  // The node's settings changed as the settings window would.
  void store(const std::function<void(config::Settings&)>& change) {
    auto s = demo->Settings();
    change(s);
    ASSERT_FALSE(demo->SetSettings(s));
  }
  std::vector<InfoRow> rows(std::string_view id) {
    const model::Task t = task(id);
    return infoRows(t, "engine", proxyOf(m, t), clock.Now());
  }
  static std::vector<std::string> labels(const std::vector<InfoRow>& rows) {
    std::vector<std::string> out;
    for (const InfoRow& r : rows) out.push_back(r.label);
    return out;
  }
  static const InfoRow* row(const std::vector<InfoRow>& rows, std::string_view label) {
    auto it = std::ranges::find(rows, label, &InfoRow::label);
    return it == rows.end() ? nullptr : &*it;
  }
  DetailToast toaster() {
    return [this](const std::string& text) { toasts.push_back(text); };
  }

  std::shared_ptr<Desk> desk = std::make_shared<Desk>();
  std::vector<std::string> toasts;
};

// --- the task shown and closing

TEST_F(Drawer, ShowsACopyOfTheTaskAndClosesWhenItIsGone) {
  m.Detail = "t3";
  auto [t, ok] = Shown(m);
  ASSERT_TRUE(ok);
  EXPECT_EQ(t.Name, "ubuntu-26.04-desktop-amd64.iso");

  ASSERT_FALSE(demo->Remove("t3", false));
  m.Tasks.erase(std::ranges::find(m.Tasks, std::string("t3"), &model::Task::ID));
  EXPECT_FALSE(Shown(m).second);
  EXPECT_EQ(m.Detail, "");
  EXPECT_FALSE(Shown(m).second);  // none open
}

TEST_F(Drawer, EscapeAndPressesCloseUnlessThePanelOrARowHasThem) {
  struct Case {
    const char* name;
    bool adding, onRow;
    std::function<bool(viewmodel::Model&)> act;
    bool closes;
  };
  const Case cases[] = {
      {"escape", false, false, Escape, true},
      {"escape with the add panel open", true, false, Escape, false},
      {"a press on the page", false, false, PressOutside, true},
      {"a press on a task row", false, true, PressOutside, false},
      {"a press on the page with the add panel open", true, false, PressOutside, true},
  };
  for (const Case& c : cases) {
    m.Detail = "t1";
    m.Adding = c.adding;
    m.OnRow = c.onRow;
    EXPECT_EQ(c.act(m), c.closes) << c.name;
    EXPECT_EQ(m.Detail, c.closes ? "" : "t1") << c.name;
  }
  m.Detail.clear();
  m.Adding = m.OnRow = false;
  EXPECT_FALSE(Escape(m));
}

// --- header and status

TEST_F(Drawer, PercentIsTheWholePartOfTheShareDone) {
  struct Case {
    const char* name;
    std::int64_t downloaded, size;
    const char* status;
    std::optional<model::PostState> post;
    int percent;
  };
  const Case cases[] = {
      {"99.9 % reads 99", 999, 1000, "downloading", {}, 99},
      {"29 of 100 is not 28", 29, 100, "downloading", {}, 29},
      {"no size", 5 * kMiB, 0, "downloading", {}, 0},
      {"more than the size", 12, 10, "downloading", {}, 100},
      {"all of it", 6, 6, "completed", {}, 100},
      {"post-processing counts its steps", 10, 10, "post_processing", model::PostState{.Done = 1, .Total = 4}, 25},
      {"post-processing without a total", 10, 10, "post_processing", model::PostState{.Done = 0, .Total = 0}, 100},
      {"a post state after post-processing", 3, 10, "paused", model::PostState{.Done = 1, .Total = 4}, 30},
  };
  for (const Case& c : cases) {
    model::Task t{.Status = c.status, .Size = c.size, .Downloaded = c.downloaded};
    t.Post = c.post;
    EXPECT_EQ(Percent(t), c.percent) << c.name;
  }
}

TEST_F(Drawer, TheThirdTileCountsPeersForATorrentAndWorkingThreadsOtherwise) {
  EXPECT_EQ(Tiles(task("t3"))[2], (Tile{"peers", "detail.figure.peers", "42"}));
  const model::Task t1 = task("t1");
  EXPECT_EQ(Tiles(t1)[2].key, "threads");
  EXPECT_EQ(Tiles(t1)[2].value, std::to_string(t1.ActiveThreads()));
  EXPECT_GT(t1.ActiveThreads(), 0);
  EXPECT_EQ(Tiles(t1)[0].value, i18n::Speed(t1.Speed));

  struct Case {
    const char* name;
    model::Task task;
    bool torrent;
    std::vector<std::string> values;
  };
  const std::vector<model::Segment> working{{.Start = 0, .End = 10, .Thread = 1}, {.Start = 10, .End = 20, .Thread = 0}};
  const Case cases[] = {
      {"downloading", {.Status = "downloading", .Size = 100 * kMiB, .Downloaded = 40 * kMiB, .Speed = 2 * kMiB,
                       .Segments = working},
       false, {i18n::Speed(2 * kMiB), i18n::Duration(30s), "1"}},
      {"paused", {.Status = "paused", .Size = 100 * kMiB, .Speed = 2 * kMiB, .Segments = working}, false,
       {"—", "—", "0"}},
      {"no size", {.Status = "downloading", .Size = 0, .Speed = 2 * kMiB}, false, {i18n::Speed(2 * kMiB), "—", "0"}},
      {"a torrent by its kind", {.Kind = "torrent", .Status = "queued", .Connections = 7}, true, {"—", "—", "7"}},
      {"a torrent by its method", {.HandlerID = "builtin/bt", .Status = "downloading"}, true, {"—", "—", "0"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTorrent(c.task), c.torrent) << c.name;
    std::vector<std::string> values;
    for (const Tile& tile : Tiles(c.task)) values.push_back(tile.value);
    EXPECT_EQ(values, c.values) << c.name;
  }
  model::Task pieces{.Status = "downloading"};
  pieces.Pieces.cells = {model::kPieceHave};
  EXPECT_TRUE(IsTorrent(pieces));
}

TEST_F(Drawer, TheHeaderNamesTheSourceThenTheMethod) {
  EXPECT_EQ(SourceLine(task("t1")), "code.visualstudio.com · " + present::TaskHandler(task("t1")));
  EXPECT_TRUE(SourceLine(task("t3")).starts_with("Magnet link · ")) << SourceLine(task("t3"));
  EXPECT_EQ(Amounts(task("t6")), i18n::Bytes(671'088'640) + " / " + i18n::Bytes(671'088'640));
}

// --- Info

TEST_F(Drawer, AQueuedTaskListsItsRowsInTheTablesOrder) {
  store([](config::Settings& s) {
    s.ProxyRules = {{.Domain = "figma.com", .Proxy = {.Mode = "custom", .URL = "http://10.0.0.2:3128"}}};
  });
  tweak("t5", [&](model::Task& t) {
    t.Limit = 2 * kMiB;
    t.StartAt = clock.Now() + 2h;
  });
  auto r = rows("t5");
  EXPECT_EQ(labels(r), (std::vector<std::string>{"detail.info.url", "detail.info.handler", "detail.info.source",
                                                 "detail.info.origin", "detail.info.engine", "detail.info.limit",
                                                 "detail.info.start_at", "detail.info.proxy", "detail.info.saved_to",
                                                 "detail.info.check"}));
  EXPECT_EQ(row(r, "detail.info.limit")->value, i18n::Speed(2 * kMiB));
  EXPECT_EQ(row(r, "detail.info.start_at")->value, i18n::At(clock.Now() + 2h, clock.Now()));
  EXPECT_EQ(row(r, "detail.info.proxy")->value, "http://10.0.0.2:3128 (rule for figma.com)");
  EXPECT_EQ(row(r, "detail.info.origin")->value, "Added by you");
  EXPECT_EQ(row(r, "detail.info.engine")->value, "engine");
  EXPECT_EQ(row(r, "detail.info.check")->value, "Checked once downloaded");
  EXPECT_EQ(row(r, "detail.info.saved_to")->value, present::Path(task("t5").Path));

  // A start that has passed shows no row; a remote machine takes the saved-to row's place.
  tweak("t5", [&](model::Task& t) {
    t.StartAt = clock.Now() - 1min;
    t.Remote = "nas.local";
  });
  r = rows("t5");
  EXPECT_EQ(row(r, "detail.info.start_at"), nullptr);
  EXPECT_EQ(row(r, "detail.info.saved_to"), nullptr);
  ASSERT_NE(row(r, "detail.info.remote"), nullptr);
  EXPECT_EQ(row(r, "detail.info.remote")->value, "nas.local");
  EXPECT_EQ(labels(r).end()[-2], "detail.info.remote");
}

TEST_F(Drawer, ExtractedFilesComeBeforeTheCheckAndTakeTheRemoteRowsPlace) {
  tweak("t9", [](model::Task& t) { t.Extracted = {"/srv/papers/a.pdf", "/srv/papers/b.pdf"}; });
  auto r = rows("t9");
  EXPECT_EQ(labels(r).end()[-3], "detail.info.saved_to");
  EXPECT_EQ(labels(r).end()[-2], "detail.info.extracted");
  EXPECT_EQ(row(r, "detail.info.extracted")->value, "/srv/papers/a.pdf, /srv/papers/b.pdf");
  EXPECT_EQ(row(r, "detail.info.check")->value, "Complete, as on the server");

  tweak("t9", [](model::Task& t) { t.Remote = "nas.local"; });
  r = rows("t9");
  EXPECT_NE(row(r, "detail.info.saved_to"), nullptr);
  EXPECT_EQ(row(r, "detail.info.extracted"), nullptr);
  EXPECT_EQ(labels(r).end()[-2], "detail.info.remote");
}

TEST_F(Drawer, TheLinkRowHidesSecretsAndItsButtonCopiesTheWholeLink) {
  const model::Task t1 = task("t1");
  auto r = rows("t1");
  ASSERT_EQ(r.front().label, "detail.info.url");
  EXPECT_TRUE(r.front().link);
  EXPECT_EQ(r.front().value.find("Lr7tW2qX9bN4"), std::string::npos) << r.front().value;
  EXPECT_NE(r.front().value.find("sig=redacted"), std::string::npos) << r.front().value;
  EXPECT_NE(r.front().value.find("vscode.cdn.visualstudio-download.net"), std::string::npos);

  copyFullLink(m, "t1", toaster());
  EXPECT_EQ(desk->secrets, std::vector<std::string>{t1.URL});
  EXPECT_TRUE(desk->texts.empty());
  EXPECT_EQ(toasts, std::vector<std::string>{"Link copied"});

  // A magnet link has no URL: the input shows; a task that is gone copies nothing.
  EXPECT_EQ(rows("t3").front().value, task("t3").Input);
  copyFullLink(m, "t404", toaster());
  EXPECT_EQ(desk->secrets.size(), 1u);

  // The action bar's Copy Link hands over the input.
  copyLink(m, "t1", toaster());
  EXPECT_EQ(desk->texts, std::vector<std::string>{t1.Input});
  EXPECT_EQ(toasts.back(), "Link copied");
}

TEST_F(Drawer, TheSignatureRowTakesItsStatussColourAndReason) {
  struct Case {
    const char* status;
    const char* tone;
  };
  for (const Case& c : {Case{"valid", "success"}, Case{"invalid", "danger"}, Case{"unknown", "muted"},
                        Case{"checking", "muted"}, Case{"unsigned", "muted"}, Case{"odd", "text"}}) {
    model::Task t = task("t6");
    t.Signature = model::Signature{.Status = c.status, .Reason = "cert revoked"};
    const auto r = infoRows(t, "", "", clock.Now());
    ASSERT_EQ(r.back().label, "detail.info.signature") << c.status;
    EXPECT_EQ(r.back().tone, c.tone) << c.status;
    EXPECT_EQ(r.back().tooltip, "cert revoked");
    EXPECT_EQ(r.back().value, present::Signature(*t.Signature));
  }
  EXPECT_EQ(rows("t5").back().label, "detail.info.check");
}

TEST_F(Drawer, TheProxyRowSaysWhichProxyAppliesAndWhy) {
  struct Case {
    const char* name;
    std::string url;
    std::optional<model::Proxy> own;
    model::Proxy settings;
    std::vector<config::ProxyRule> rules;
    std::string text;
    bool asks;  // the settings are read
  };
  const model::Proxy none{.Mode = "none"}, system{.Mode = "system"};
  const Case cases[] = {
      {"an own custom proxy, password hidden", "https://a.example/f.zip",
       model::Proxy{.Mode = "custom", .URL = "http://bob:hunter2@10.1.1.1:8080"}, system,
       {{.Domain = "a.example", .Proxy = none}}, "http://bob:xxxxx@10.1.1.1:8080", false},
      {"an own custom proxy that does not parse", "https://a.example/f.zip",
       model::Proxy{.Mode = "custom", .URL = "::nope"}, none, {}, "::nope", false},
      {"an own system proxy", "https://a.example/f.zip", model::Proxy{.Mode = "system"}, none, {}, "System proxy",
       false},
      {"an own direct choice", "https://a.example/f.zip", model::Proxy{.Mode = "none"}, system, {}, "", false},
      {"settings system, no rule", "https://a.example/f.zip", {}, system, {},
       "System proxy (as in Settings)", true},
      {"settings custom, no rule", "https://a.example/f.zip", {},
       model::Proxy{.Mode = "custom", .URL = "socks5://amy:pw@127.0.0.1:1080"}, {},
       "socks5://amy:xxxxx@127.0.0.1:1080 (as in Settings)", true},
      {"a direct rule of a parent domain", "https://cdn.dl.example.org:8443/x", {}, system,
       {{.Domain = "example.org", .Proxy = none}}, "Direct (rule for example.org)", true},
      {"the longest rule wins", "https://cdn.dl.example.org/x", {}, none,
       {{.Domain = "example.org", .Proxy = none}, {.Domain = "dl.example.org", .Proxy = system}},
       "System proxy (rule for dl.example.org)", true},
      {"a rule of another domain", "https://example.org.evil.net/x", {}, none,
       {{.Domain = "example.org", .Proxy = system}}, "", true},
      {"settings none, no rule", "https://a.example/f.zip", {}, none, {}, "", true},
      {"a link that does not parse finds no rule", "http://[::1/x", {}, system,
       {{.Domain = "::1", .Proxy = none}}, "System proxy (as in Settings)", true},
      {"no URL", "", {}, system, {}, "", false},
  };
  for (const Case& c : cases) {
    model::Task t{.ID = "t", .URL = c.url};
    t.Proxy = c.own;
    int asked = 0;
    const std::string text = proxyOf(t, [&] {
      ++asked;
      config::Settings s = config::Defaults("/tmp");
      s.Proxy = c.settings;
      s.ProxyRules = c.rules;
      return s;
    });
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(asked, c.asks ? 1 : 0) << c.name;
  }
}

TEST_F(Drawer, TheProxyRowFollowsTheNodesSettings) {
  // t6 on docker.com, without a proxy of its own.
  store([](config::Settings& s) { s.Proxy = {.Mode = "system"}; });
  EXPECT_EQ(row(rows("t6"), "detail.info.proxy")->value, "System proxy (as in Settings)");
  store([](config::Settings& s) { s.ProxyRules = {{.Domain = "docker.com", .Proxy = {.Mode = "none"}}}; });
  EXPECT_EQ(row(rows("t6"), "detail.info.proxy")->value, "Direct (rule for docker.com)");
  store([](config::Settings& s) {
    s.Proxy = {.Mode = "none"};
    s.ProxyRules.clear();
  });
  EXPECT_EQ(row(rows("t6"), "detail.info.proxy"), nullptr);
  // t1 carries its own.
  EXPECT_EQ(row(rows("t1"), "detail.info.proxy")->value, "socks5://127.0.0.1:7890");
}

// --- request headers

TEST_F(Drawer, HeadersShowByNameWithSecretOnesMasked) {
  const auto lines = headerLines(task("t1"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (HeaderLine{"Cookie", "********", true}));
  EXPECT_EQ(lines[1].name, "Referer");
  EXPECT_EQ(lines[1].value, "https://code.visualstudio.com/download");
  EXPECT_EQ(lines[2].name, "User-Agent");
  EXPECT_FALSE(lines[2].secret);

  model::Task t;
  t.Header = {{"X-Api-Key", "k1"}, {"Authorization", "Bearer abc"}, {"Accept", "*/*"}, {"X-Auth-Token", "t"},
              {"Keyword", "kept"}, {"accept-language", "en"}};
  std::vector<std::string> shown;
  for (const HeaderLine& h : headerLines(t)) shown.push_back(h.name + "=" + h.value);
  EXPECT_EQ(shown, (std::vector<std::string>{"Accept=*/*", "Authorization=********", "Keyword=kept",
                                             "X-Api-Key=********", "X-Auth-Token=********", "accept-language=en"}));
  EXPECT_TRUE(headerLines(task("t6")).empty());
}

// --- actions

TEST_F(Drawer, TheActionBarFollowsTheStatus) {
  struct Case {
    const char* status;
    std::vector<Action> actions;
  };
  const Action copyShare{"copy", "action.copy_link", false, true};
  const Case cases[] = {
      {"completed",
       {{"open", "action.open", true, true}, {"reveal", "action.reveal", false, false},
        {"copy", "action.copy_link", false, false}}},
      {"failed", {{"toggle", "action.retry", true, true}, copyShare}},
      {"paused", {{"toggle", "action.resume", true, true}, copyShare}},
      {"queued", {{"toggle", "action.pause", false, true}, copyShare}},
      {"downloading", {{"toggle", "action.pause", false, true}, copyShare}},
      {"post_processing", {{"toggle", "action.pause", false, true}, copyShare}},
  };
  for (const Case& c : cases) EXPECT_EQ(actionsOf(model::Task{.Status = c.status}), c.actions) << c.status;
  EXPECT_EQ(i18n::T("action.reveal"), "Show in Folder");
}

TEST_F(Drawer, ToggleActsOnTheNodeAndToastsItsError) {
  toggle(m, "t4", toaster());
  EXPECT_TRUE(model::Running(task("t4").Status)) << task("t4").Status;
  toggle(m, "t4", toaster());
  EXPECT_EQ(task("t4").Status, "paused");
  EXPECT_TRUE(toasts.empty());
  toggle(m, "t404", toaster());
  EXPECT_EQ(toasts, std::vector<std::string>{"No such task"});
}

// --- the torrent's files

TEST_F(Drawer, TheFileListCountsWhatIsChosen) {
  FilesView v = filesOf(task("t3"));
  ASSERT_TRUE(v.shown);
  EXPECT_EQ(v.note, "3 / 3 chosen · " + i18n::Bytes(task("t3").Size));
  EXPECT_EQ(v.note, "3 / 3 chosen · 5.8 GB");
  EXPECT_TRUE(v.all);
  ASSERT_EQ(v.rows.size(), 3u);
  EXPECT_EQ(v.rows[1], (FileRow{"file1", 1, "SHA256SUMS", i18n::Bytes(2'048), true}));
  EXPECT_EQ(v.more, "");

  model::Task t;
  t.Files = {{.Path = "a.bin", .Size = 1 << 30, .Done = 256 * kMiB, .Selected = true},
             {.Path = "b.bin", .Size = 1 << 30, .Done = 256 * kMiB, .Selected = false},
             {.Path = "c.bin", .Size = 1 << 30, .Done = 1 << 30, .Selected = true},
             {.Path = "d.bin", .Size = 0, .Done = 0, .Selected = true},
             {.Path = "e.bin", .Size = 5 * kMiB, .Done = 0, .Selected = false}};
  v = filesOf(t);
  EXPECT_EQ(v.note, "3 / 5 chosen · " + i18n::Bytes(2LL << 30));
  EXPECT_FALSE(v.all);
  std::vector<std::string> sizes;
  for (const FileRow& f : v.rows) sizes.push_back(f.size);
  EXPECT_EQ(sizes, (std::vector<std::string>{"25% · 1.0 GB", "1.0 GB", "1.0 GB", i18n::Bytes(0), i18n::Bytes(5 * kMiB)}));

  t.Files.resize(1);
  EXPECT_FALSE(filesOf(t).shown);
  t.Files.clear();
  EXPECT_FALSE(filesOf(t).shown);
}

TEST_F(Drawer, BeyondTwoHundredFilesTheRestAreCounted) {
  struct Case {
    std::size_t files;
    std::size_t rows;
    const char* more;
  };
  for (const Case& c : {Case{250, 200, "50 more files not listed"}, Case{201, 200, "1 more file not listed"},
                        Case{200, 200, ""}}) {
    model::Task t;
    for (std::size_t i = 0; i < c.files; ++i) t.Files.push_back({.Path = "f" + std::to_string(i), .Size = 10});
    const FilesView v = filesOf(t);
    EXPECT_EQ(v.rows.size(), c.rows) << c.files;
    EXPECT_EQ(v.rows.back().key, "file" + std::to_string(c.rows - 1));
    EXPECT_EQ(v.more, c.more) << c.files;
  }
}

TEST_F(Drawer, ATickBuildsTheSelectionOfEveryFileChosenAfterIt) {
  model::Task t;
  for (int i = 0; i < 4; ++i) t.Files.push_back({.Path = "f", .Selected = i != 3});
  struct Case {
    const char* name;
    int index;
    bool on;
    Selection want;
  };
  const Case cases[] = {
      {"untick one", 1, false, std::vector<int>{0, 2}},
      {"tick the last unchosen", 3, true, std::nullopt},
      {"tick one already chosen", 0, true, std::vector<int>{0, 1, 2}},
      {"an index out of range", 9, true, std::vector<int>{0, 1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(selectionAfter(t, c.index, c.on), c.want) << c.name;
  for (auto& f : t.Files) f.Selected = false;
  EXPECT_EQ(selectionAfter(t, 2, false), std::vector<int>{});
  EXPECT_EQ(selectionOfAll(true), std::nullopt);
  EXPECT_EQ(selectionOfAll(false), std::vector<int>{});

  // Files past the listed ones keep their state.
  model::Task big;
  for (int i = 0; i < 205; ++i) big.Files.push_back({.Path = "f", .Selected = i == 203});
  EXPECT_EQ(selectionAfter(big, 0, true), (std::vector<int>{0, 203}));
}

TEST_F(Drawer, SelectionsReachTheNodeAndErrorsAreToasts) {
  auto ticks = [&] {
    std::vector<bool> out;
    for (const auto& f : task("t3").Files) out.push_back(f.Selected);
    return out;
  };
  selectFiles(m, "t3", selectionAfter(task("t3"), 1, false), toaster());
  EXPECT_EQ(ticks(), (std::vector<bool>{true, false, true}));
  EXPECT_FALSE(filesOf(task("t3")).all);
  selectFiles(m, "t3", selectionAfter(task("t3"), 1, true), toaster());
  EXPECT_EQ(ticks(), (std::vector<bool>{true, true, true}));
  selectFiles(m, "t3", selectionOfAll(false), toaster());
  EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(toasts.empty());
  selectFiles(m, "t404", std::nullopt, toaster());
  EXPECT_EQ(toasts, std::vector<std::string>{"No such task"});
}

// --- the swarm

TEST_F(Drawer, TheSwarmShowsItsFiguresAndOneHint) {
  SwarmView v = swarmOf(task("t3"));
  ASSERT_TRUE(v.shown);
  EXPECT_EQ(v.rows, (std::vector<SwarmRow>{{"detail.swarm.dht", "214"},
                                           {"detail.swarm.known", "386"},
                                           {"detail.swarm.connected", "42 (31 seeding)"},
                                           {"detail.swarm.sources", "tracker 23 · DHT 15 · PEX 4"},
                                           {"detail.swarm.port", "51735"}}));
  EXPECT_EQ(v.hint, "");

  struct Case {
    const char* name;
    const char* status;
    model::Swarm swarm;
    std::string hint;
  };
  const Case cases[] = {
      {"fake addresses while peers are connected", "downloading",
       {.DHTNodes = 10, .Connected = 5, .FakeIP = true, .Port = 6881}, "detail.swarm.fake_ip"},
      {"fake addresses while paused", "paused", {.FakeIP = true, .Port = 6881}, "detail.swarm.fake_ip"},
      {"nobody while downloading", "downloading", {.Port = 6881}, "detail.swarm.blocked"},
      {"nobody while paused", "paused", {.Port = 6881}, ""},
      {"DHT nodes but no peers", "downloading", {.DHTNodes = 3, .Port = 6881}, ""},
  };
  for (const Case& c : cases) {
    model::Task t{.Status = c.status};
    t.Swarm = c.swarm;
    const std::string want = c.hint.empty() ? "" : i18n::T(c.hint, {{"Port", 6881}});
    EXPECT_EQ(swarmOf(t).hint, want) << c.name;
  }
  EXPECT_NE(i18n::T("detail.swarm.blocked", {{"Port", 6881}}).find("port 6881"), std::string::npos);
  EXPECT_FALSE(swarmOf(task("t1")).shown);
}

}  // namespace
}  // namespace wendloft::panels
