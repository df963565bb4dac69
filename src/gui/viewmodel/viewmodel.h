// The view model: the one object through which the desktop program's windows see and change
// the node. It keeps copies of what the node hands out and the interface state that outlives
// a frame. It has no lock: every field is read and written on the UI thread, and work done
// elsewhere comes back through a post function.
//
//   viewmodel::Model m;
//   m.Client = node;
//   m.Refresh();
//   auto stop = m.Watch(post);  // refreshes at most every 100 ms after node changes
//   for (const model::Task& t : m.Shown(1, "video")) ...
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/time.h"
#include "client/client.h"
#include "gui/viewmodel/desktop.h"
#include "gui/viewmodel/records.h"
#include "model/batch.h"
#include "model/node.h"
#include "model/option.h"
#include "model/resource.h"
#include "model/route.h"
#include "model/selection.h"
#include "model/task.h"

namespace wendloft::bridge {
class ModelBridge;
}

namespace wendloft::viewmodel {

// Takes a function and runs it later on the UI thread.
using PostFunc = std::function<void(std::function<void()>)>;

// The shortest gap Watch leaves between two of its refreshes.
inline constexpr std::chrono::milliseconds kRefreshGap{100};

// Where the refresh throttle of Watch reads time and starts its timers.
struct Ticker {
  // A monotonic reading.
  std::function<std::chrono::steady_clock::time_point()> Now;
  // Calls fn once, after d, on any thread; fn only hands work to a post function.
  std::function<void(std::chrono::nanoseconds d, std::function<void()> fn)> After;
};

// The ticker of a clock: its monotonic reading and its timers.
Ticker ClockTicker(base::Clock& clock);

// Filter numbers of Shown.
inline constexpr int kFilterAll = 0;
inline constexpr int kFilterActive = 1;     // neither completed nor failed
inline constexpr int kFilterCompleted = 2;
inline constexpr int kFilterFailed = 3;
inline constexpr int kFilterPending = 4;    // awaiting confirmation
inline constexpr int kFilterRunning = 5;    // neither completed, failed nor awaiting confirmation

// Whether a task of the status passes the filter (any number not listed keeps every task).
bool Passes(int filter, std::string_view status);

// The key of a cached Shown list.
struct view {
  int filter = 0;
  model::FileKind kind{};
  auto operator<=>(const view&) const = default;
};

// The cached result of Found for one normalised query.
struct found {
  std::string query{};
  std::vector<model::Task> tasks{};
};

// Pages of the main window.
inline constexpr int kPageDownloads = 0;
inline constexpr int kPagePlugins = 1;
inline constexpr int kPageDevices = 2;
inline constexpr int kPageSearch = 3;

class Model {
 public:
  Model() = default;
  // Watch and posted work hold the model's address.
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // --- fields, in their documented order

  std::shared_ptr<client::Client> Client{};
  std::shared_ptr<viewmodel::Desktop> Desktop = std::make_shared<NoDesktop>();
  std::shared_ptr<BrowserLauncher> Browser{};  // null without a web view
  std::vector<model::Task> Tasks{};            // as of the last refresh, in the node's order
  model::Overview Overview{};
  bool MeteredHold = false;  // downloads held on a metered network
  std::map<std::string, model::Batch> Batches{};
  std::map<std::string, bool> OpenBatches{};  // batch rows the user expanded

 private:
  std::map<std::string, model::Batch> batchMeta{};
  std::map<view, std::vector<model::Task>> shown{};
  std::optional<viewmodel::found> found{};

 public:
  viewmodel::Plugins Plugins{};
  int Page = kPageDownloads;
  int Filter = kFilterAll;
  model::FileKind Kind{};  // empty: every kind
  std::string Query{};     // the search page's text
  std::string Detail{};    // the task whose detail drawer is open
  bool OnRow = false;      // the pointer is over a task row in the frame being built
  std::string Scheduling{};
  base::Time ScheduleClock{};
  std::string Passwording{};
  std::string Password{};
  std::deque<std::shared_ptr<ImportAsk>> Imports{};  // oldest first
  bool Adding = false;
  std::string Draft{};
  std::optional<std::vector<std::string>> Lines{};  // set only while the draft is a batch

 private:
  std::string input{};

 public:
  std::optional<BatchDraft> Batch{};
  bool BatchFolder = false;
  bool BatchPaused = false;
  bool BatchScheduled = false;
  base::Time BatchAt{};
  std::vector<model::Handler> Candidates{};
  int Selected = 0;
  bool Remember = false;
  bool ShowMethods = false;

 private:
  std::map<std::string, std::vector<model::Handler>> cands{};

 public:
  std::string SaveDir{};
  int Threads = 0;
  int Proxy = 0;
  std::string ProxyURL{};
  std::vector<HeaderRow> HeaderRows{};
  std::string Header{};
  bool HeaderAsText = false;

 private:
  std::optional<viewmodel::carried> carried{};
  std::optional<viewmodel::carriedBatch> carriedBatch{};

 public:
  bool Choosing = false;
  bool Resolving = false;
  std::optional<model::Resource> Resolved{};
  base::Error ResolveErr{};  // empty: none
  std::vector<model::Option> Options{};
  model::Selection Picks{};
  bool RememberPicks = false;
  model::RouteResult Route{};
  std::vector<model::EngineInfo> Engines{};
  std::string EngineChoice{};
  bool RouteOpen = false;
  std::optional<ClipOffer> Clip{};

 private:
  std::string lastClip{};

 public:
  std::function<base::Time()> Clock{};  // empty: the system clock
  PostFunc Post{};                      // empty: no background work

  // --- operations

  // Reloads the tasks, totals and batches, marks the plugin lists stale, drops the cached
  // lists and closes the drawer of a task that is gone.
  void Refresh();
  // Follows the node's changes: each change hands a refresh to post, at most one per
  // kRefreshGap by the system's monotonic clock. The result ends it; afterwards nothing more is
  // handed to post and steps already handed do nothing.
  client::Cancel Watch(PostFunc post);
  // The same on another ticker.
  client::Cancel Watch(PostFunc post, Ticker ticker);
  // The cached task with the ID; an empty task and false when none.
  std::pair<model::Task, bool> Task(std::string_view id) const;
  // The cached tasks that pass the filter and, when kind is not empty, have that file kind,
  // in display order. The list stays valid until the next refresh.
  const std::vector<model::Task>& Shown(int filter, const model::FileKind& kind);
  // The search page's result for Query, in display order.
  const std::vector<model::Task>& Found();
  // Opens the task's drawer, or closes it when it is the one open.
  void ToggleDetail(std::string_view id);

 private:
  friend struct ModelAccess;
  friend class bridge::ModelBridge;

  // Clock when set, else the system time.
  base::Time now() const;
  // Rebuilds Batches from the tasks, fetching the node's batch records when a new one shows up.
  void refreshBatches();
};

}  // namespace wendloft::viewmodel
