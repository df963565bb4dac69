// The demo node on a fixed clock behind a recording client, and a model over it; what the
// package keeps to itself, read for the tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "client/demo/demo.h"
#include "gui/viewmodel/gui_thread_test.h"
#include "gui/viewmodel/recording_test.h"
#include "gui/viewmodel/viewmodel.h"
#include "model/submission.h"
#include "testing/fake_clock.h"

namespace wendloft::viewmodel {

struct ModelAccess {
  static bool stale(const Model& m) { return m.Plugins.stale; }
  static void setStale(Model& m, bool on) { m.Plugins.stale = on; }
  static base::Time now(const Model& m) { return m.now(); }
  static const std::string& input(const Model& m) { return m.input; }
  static const std::optional<carried>& carriedOf(const Model& m) { return m.carried; }
  static const std::optional<carriedBatch>& carriedBatchOf(const Model& m) { return m.carriedBatch; }
  static bool carry(const Model& m) { return m.carry(); }
  static base::Result<std::map<std::string, std::string>> headers(const Model& m) { return m.headers(); }
  static model::Selection selection(const Model& m) { return m.selection(); }
  static void startPicks(Model& m, const std::string& handler) { m.startPicks(handler); }
  static std::optional<model::Selection> remembered(const Model& m, std::string_view handler, std::string_view site) {
    return m.remembered(handler, site);
  }
  static std::string rememberedKey(const Model& m, std::string_view handler) { return m.rememberedKey(handler); }
  static void rememberPicks(Model& m, const std::string& handler, const model::Selection& picks) {
    m.rememberPicks(handler, picks);
  }
  static void remember(Model& m, const std::string& handler) { m.remember(handler); }
  static void background(Model& m, Job job) { m.background(std::move(job)); }
  static void setTimers(Model& m, Ticker ticker) { m.timers = std::move(ticker); }
  static const std::string& lastClip(const Model& m) { return m.lastClip; }
  static void finish(ImportAsk& ask, bool yes) { ask.finish(yes); }
  static bool answered(const ImportAsk& ask) { return ask.answered; }
  static bool loading(const Model& m) { return m.Plugins.loading; }
  static bool catalogStale(const Model& m) { return m.Plugins.catalogStale; }
  static base::Time loadedAt(const Model& m) { return m.Plugins.loadedAt; }
  static std::shared_ptr<const std::string> data(const Install& in) { return in.data; }
  // Whether a plugin load, check, operation or sheet job is still to hand back its step.
  static bool pluginJobs(const Model& m) {
    const viewmodel::Plugins& p = m.Plugins;
    return p.loading || p.catalogLoading || p.Checking || p.debugLoading || !p.Busy.empty() ||
           !p.ProgramBusy.empty() || !p.cookieLoading.empty() ||
           (p.Install && (p.Install->Reading || p.Install->Installing));
  }
};

namespace {

inline const base::Time kStart = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours(9);

template <class Tasks>
std::vector<std::string> IDs(const Tasks& tasks) {
  std::vector<std::string> out;
  for (const model::Task& t : tasks) out.push_back(t.ID);
  return out;
}

inline std::string TestName(std::string n) {
  for (char& c : n) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
}

// The demo node on a fixed clock and a model over it (through a recording client), refreshed
// once. The samples: t1-t3 downloading, t4 paused, t5 queued, t6-t9 completed (finished
// 12 min, 2 h, 5 h and 26 h before the start), t10 failed; none has a creation time.
struct Fixture {
  Fixture() {
    m.Client = rec;
    m.Refresh();
  }

  void tweak(std::string_view id, const std::function<void(model::Task&)>& change) {
    EXPECT_FALSE(demo->Tweak(id, change)) << id;
  }
  std::string add(std::string_view link) {
    auto t = demo->Add(base::Background(), link, "builtin/direct");
    EXPECT_TRUE(t.has_value()) << link;
    return t ? t->ID : "";
  }
  // A batch of the links; the IDs of its tasks.
  std::vector<std::string> batch(const std::vector<std::string>& links) {
    model::BatchSubmission sub;
    sub.Items.emplace();
    for (const auto& l : links) sub.Items->push_back(model::Submission{.Input = l, .Handler = "builtin/direct"});
    auto r = demo->SubmitBatch(base::Background(), sub);
    EXPECT_TRUE(r.has_value());
    if (!r || !r->Tasks) return {};
    return IDs(*r->Tasks);
  }

  testing::FakeClock clock{kStart};
  std::shared_ptr<demo::Client> demo = demo::New(clock, 7);
  std::shared_ptr<Recording> rec = std::make_shared<Recording>(demo);
  Model m;
};



inline constexpr std::string_view kVideo = "https://www.youtube.com/watch?v=abc";
inline constexpr std::string_view kVideoMethod = "official.yt-dlp/video";
inline constexpr std::string_view kAria2 = "ext:official.aria2/remote";

inline std::vector<std::string> handlerIDs(const std::vector<model::Handler>& hs) {
  std::vector<std::string> out;
  for (const auto& h : hs) out.push_back(h.ID);
  return out;
}

// The add dialog's steps as a user takes them.
struct Dialog : Fixture {
  void type(std::string_view text) {
    m.Draft = std::string(text);
    m.DraftChanged();
  }
  // Selects the method; false when it is not offered.
  bool select(std::string_view id) {
    auto ids = handlerIDs(m.Candidates);
    auto it = std::ranges::find(ids, id);
    if (it == ids.end()) return false;
    m.Selected = static_cast<int>(it - ids.begin());
    return true;
  }
  // Changes the node's settings as another window would.
  void store(const std::function<void(config::Settings&)>& change) {
    auto s = demo->Settings();
    change(s);
    ASSERT_FALSE(demo->SetSettings(s));
  }
  // The video method's resolution of the link, as the choosing layer makes it.
  void resolve(std::string_view link) {
    m.OpenAddWith(link);
    ASSERT_TRUE(select(kVideoMethod));
    m.Choose();
    ASSERT_TRUE(m.Resolved) << m.ResolveErr.Text();
  }
  // The one call besides settings writes the node was asked for since the last clear.
  Recording::Call only(std::string_view op) {
    auto calls = rec->Calls();
    std::erase_if(calls, [](const Recording::Call& c) { return c.op == "SetSettings"; });
    EXPECT_EQ(calls.size(), 1u);
    if (calls.empty()) return {};
    EXPECT_EQ(calls.front().op, op);
    return calls.front();
  }
  int settingsWrites() const {
    auto ops = rec->Ops();
    return static_cast<int>(std::ranges::count(ops, "SetSettings"));
  }
};

}  // namespace
}  // namespace wendloft::viewmodel
