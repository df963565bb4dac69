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
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/time.h"
#include "client/client.h"
#include "gui/viewmodel/desktop.h"
#include "gui/viewmodel/records.h"
#include "model/batch.h"
#include "model/cookie.h"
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

// A list of the tasks of the last refresh, held by reference: it reads like a vector of
// tasks, and stays valid until the next refresh replaces the tasks it points at.
class TaskList {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = model::Task;
    using difference_type = std::ptrdiff_t;
    using pointer = const model::Task*;
    using reference = const model::Task&;

    iterator() = default;
    explicit iterator(std::vector<const model::Task*>::const_iterator it) : it_(it) {}
    reference operator*() const { return **it_; }
    pointer operator->() const { return *it_; }
    reference operator[](difference_type n) const { return *it_[n]; }
    iterator& operator++() { ++it_; return *this; }
    iterator operator++(int) { return iterator(it_++); }
    iterator& operator--() { --it_; return *this; }
    iterator operator--(int) { return iterator(it_--); }
    iterator& operator+=(difference_type n) { it_ += n; return *this; }
    iterator& operator-=(difference_type n) { it_ -= n; return *this; }
    friend iterator operator+(iterator a, difference_type n) { return a += n; }
    friend iterator operator+(difference_type n, iterator a) { return a += n; }
    friend iterator operator-(iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) { return a.it_ - b.it_; }
    friend bool operator==(const iterator& a, const iterator& b) { return a.it_ == b.it_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.it_ <=> b.it_; }

   private:
    std::vector<const model::Task*>::const_iterator it_{};
  };
  using const_iterator = iterator;
  using value_type = model::Task;

  TaskList() = default;
  explicit TaskList(std::vector<const model::Task*> tasks) : p_(std::move(tasks)) {}

  iterator begin() const { return iterator(p_.begin()); }
  iterator end() const { return iterator(p_.end()); }
  std::size_t size() const { return p_.size(); }
  bool empty() const { return p_.empty(); }
  const model::Task& operator[](std::size_t i) const { return *p_[i]; }
  const model::Task& front() const { return *p_.front(); }
  const model::Task& back() const { return *p_.back(); }

 private:
  std::vector<const model::Task*> p_{};
};

// The cached result of Found for one normalised query.
struct found {
  std::string query{};
  TaskList tasks{};
};

// Pages of the main window.
inline constexpr int kPageDownloads = 0;
inline constexpr int kPagePlugins = 1;
inline constexpr int kPageDevices = 2;
inline constexpr int kPageSearch = 3;

// The advanced method: the direct download with the add dialog's own settings. It never
// resolves and is offered for a single link only.
inline constexpr std::string_view kAdvancedHandler = "builtin/advanced";

// The engine choice for the built-in engine of the link's protocol.
inline constexpr std::string_view kBuiltinEngine = "builtin";

// Proxy choices of the advanced method (Model::Proxy).
inline constexpr int kProxyChoiceRules = 0;   // none sent: the settings' proxy rules apply
inline constexpr int kProxyChoiceSystem = 1;  // mode "system"
inline constexpr int kProxyChoiceNone = 2;    // mode "none"
inline constexpr int kProxyChoiceCustom = 3;  // mode "custom" with ProxyURL

// How long the add dialog's background resolution may take.
inline constexpr std::chrono::seconds kResolveTimeout{120};

// What parse finds in pasted or typed text.
struct Parsed {
  std::vector<std::string> links{};    // expanded, each once, in order of first appearance
  std::vector<std::string> invalid{};  // trimmed lines without a link
  std::vector<std::string> tooMany{};  // links whose pattern expands too far, unexpanded
  std::int64_t expanded = 0;           // links the patterns added beyond one per pattern
};

// The links of a text, line by line: blank lines and lines beginning with "#" are skipped,
// each link's numbered patterns are expanded.
Parsed parse(std::string_view text);

// The handlers without the advanced method.
std::vector<model::Handler> ofOne(const std::vector<model::Handler>& handlers);

// The name of a batch's own folder made at the time: "Batch 2026-03-05 14.07.09" in local
// time, in the current language.
std::string BatchFolderName(base::Time t);

// Request headers as the text editor holds them: a map (later lines replacing earlier ones
// of the same name, names in canonical form) and 0, or none and the number, counting from 1
// with blank lines included, of the first line that is not "Name: value".
std::pair<std::optional<std::map<std::string, std::string>>, int> ParseHeader(std::string_view text);
// The headers sorted by name, one "Name: value" a line.
std::string HeaderText(const std::map<std::string, std::string>& header);
// One row a non-blank line, split at its first ":" (a line without one is all name).
std::vector<HeaderRow> HeaderRowsOf(std::string_view text);
// The rows that are not empty, after Split, one "Name: value" a line.
std::string HeaderRowsText(const std::vector<HeaderRow>& rows);

// The next moment after now at the clock's hour and minute (local time), second 0: today's
// when it is still to come, else tomorrow's.
base::Time NextAt(base::Time clock, base::Time now);
// The start of the hour after now: what the start-time dialog proposes.
base::Time DefaultStart(base::Time now);

// Clipboard text longer than this is not looked at.
inline constexpr std::size_t kMaxClipText = 16 * 1024 * 1024;
// How long a clipboard offer shows.
inline constexpr std::chrono::seconds kClipShow{8};
// How long an offer stays at least after the pointer leaves it.
inline constexpr std::chrono::seconds kClipLinger{3};

// The plugins page: the shortest gap between two list reloads while changes keep coming, and
// between two loads of one plugin's cookie uses (or of traces a plugin already has).
inline constexpr std::chrono::seconds kPluginsGap{1};
inline constexpr std::chrono::seconds kCookieUsesGap{5};
inline constexpr std::chrono::seconds kTracesGap{1};
// How many of a plugin's latest cookie uses are loaded.
inline constexpr int kCookieUsesShown = 20;
// How long the node may take for a catalog load or check, the traces, a program update.
inline constexpr std::chrono::seconds kCatalogTimeout{60};
inline constexpr std::chrono::seconds kTracesTimeout{10};
inline constexpr std::chrono::seconds kProgramTimeout{600};
// The same for a package's preview (the node downloads a package from the repository or a
// link first) and its installation.
inline constexpr std::chrono::seconds kPreviewTimeout{60};
inline constexpr std::chrono::seconds kPreviewFromTimeout{360};
inline constexpr std::chrono::seconds kInstallTimeout{120};
// The largest package file read.
inline constexpr std::size_t kMaxPackage = 64 * 1024 * 1024;
// The extension of package files.
inline constexpr std::string_view kPackageExt = ".wendext";
// The operation key of a download method's switch: this and the method's ID.
inline constexpr std::string_view kMethodKey = "method:";
// The market's categories in shelf order; any other category counts as the last.
inline constexpr std::string_view kMarketCategories[] = {"media", "software", "files", "remote", "other"};
inline constexpr std::string_view kOtherCategory = "other";

// Whether the path's file name ends in the package extension, in any case.
bool IsPackage(std::string_view path);
// Whether the text, trimmed, is longer than "https://" and begins with it in any case.
bool IsHTTPS(std::string_view text);
// The package file's bytes; "ext.bad_package" when it cannot be read or holds more than
// kMaxPackage bytes (found without reading it whole).
base::Result<std::string> readPackage(const std::string& path);
// A ready sheet: the preview's declared permissions and programs as choices, new ones
// against what the preview asks anew.
Install newInstall(std::string path, model::ExtensionSource source, std::string target,
                   model::ExtensionPreview preview, std::shared_ptr<const std::string> bytes);

// A background job: it runs away from the UI thread with a context that ends when the model
// goes, reads nothing of the model but its Client, and returns the step (may be empty) that
// applies its result to the model on the UI thread.
using Job = std::function<std::function<void()>(const base::Context& ctx)>;

struct jobs;

// What submitting the add dialog gave: the first new task, how many were added, and the
// error. A batch may have added some tasks and still carry an error.
struct Submitted {
  model::Task Task{};
  std::int64_t Count = 0;
  base::Error Err{};
};

class Model {
 public:
  Model();
  // Ends the context of the background jobs and waits for them; steps still queued do nothing.
  // Destroyed on the UI thread.
  ~Model();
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
  std::map<view, TaskList> shown{};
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
  // in display order. The list, and the tasks it points at, stay valid until the next
  // refresh.
  const TaskList& Shown(int filter, const model::FileKind& kind);
  // The search page's result for Query, in display order; valid as long as Shown's.
  const TaskList& Found();
  // Opens the task's drawer, or closes it when it is the one open.
  void ToggleDetail(std::string_view id);

  // --- the add dialog

  // Opens it on an empty draft, the advanced settings and carried data emptied, and shows
  // the add window.
  void OpenAdd();
  // Opens it on the text.
  void OpenAddWith(std::string_view text);
  // Opens it on a link that came from the browser with a request header and cookies; the
  // headers editor starts from them, the cookies as a Cookie header.
  void OpenAddCarrying(std::string_view link, const std::map<std::string, std::string>& header,
                       const std::vector<model::Cookie>& cookies);
  // Opens it on links sent together from the browser with a header and cookies for all.
  void OpenBatchCarrying(const std::vector<std::string>& links, const std::map<std::string, std::string>& header,
                         const std::vector<model::Cookie>& cookies);
  // Closes it; the draft and the choices stay until the next OpenAdd.
  void CloseAdd();
  // Reads Draft again; the view calls it after every edit.
  void DraftChanged();
  // The single link's site; empty for a batch.
  std::string Site() const;
  // While the method list is hidden, only shows it; else moves the selection by step,
  // wrapping around at both ends.
  void MoveSelection(int step);
  // A single link whose selected method wants its options chosen, or is the advanced one.
  bool NeedsChoice() const;
  // A single link with the advanced method selected.
  bool Advanced() const;
  // The choosing layer shows the advanced settings.
  bool Configuring() const;
  // Opens the choosing layer for the selected method and resolves the link; with Post set
  // the resolution runs in the background and its result comes back through Post.
  void Choose();
  // Submits the resolved link with the picks; the new task.
  base::Result<model::Task> SubmitChosen(const base::Context& ctx);
  // Submits the draft.
  Submitted Submit(const base::Context& ctx);
  // The advanced save folder; the settings' own folder, however written, is stored as empty.
  void SetSaveDir(std::string_view folder);
  // Switches the headers editor between text and rows, carrying the headers over.
  void SetHeaderAsText(bool on);

  // --- option picks and the route preview

  // The picks of the key, else the default of the first option with the key, else none.
  std::optional<std::vector<std::string>> Picked(std::string_view key) const;
  // Sets the picks of the key; no values brings its default back.
  void Pick(std::string_view key, std::vector<std::string> values);
  // Adds the value to the key's picks, or takes it out; an emptied pick stays empty.
  void PickToggle(std::string_view key, std::string_view value);
  // Sets a toggle to "true" or "false".
  void PickSwitch(std::string_view key, bool on);
  // Whether the option shows under the current picks and defaults.
  bool OptionShown(const model::Option& option) const;
  // The engines that take the route's protocol, in the node's order.
  std::vector<model::EngineInfo> RouteChoices() const;
  // Whether the route preview is shown.
  bool RouteShown() const;
  // The ID and name of the engine in use; two empty strings for the built-in engine.
  std::pair<std::string, std::string> EngineNow() const;
  // Chooses the engine ("builtin", an engine ID, or empty for the route's) and closes the
  // chooser.
  void ChooseEngine(std::string_view engine_id);

  // --- batches: the draft of several links, and batches already listed

  // Switches a link of Batch on or off; nothing without a draft or for indexes out of range.
  void SetLink(std::int64_t group, std::int64_t link, bool on);
  // The batch's cached tasks in list order.
  std::vector<model::Task> BatchTasks(std::string_view batch_id) const;
  // Pauses the batch's downloading and queued tasks; errors of single tasks are ignored.
  void PauseBatch(std::string_view batch_id);
  // Resumes the batch's paused tasks; errors of single tasks are ignored.
  void ResumeBatch(std::string_view batch_id);
  // Resumes the batch's failed tasks; how many resumed.
  std::int64_t RetryFailed(std::string_view batch_id);
  // Asks the desktop to confirm, then removes the batch's tasks, forgets that its row was
  // expanded and calls done, when given, with the first error. Nothing happens for a batch
  // without listed tasks or when the user cancels.
  void RemoveBatch(std::string_view batch_id, std::function<void(base::Error)> done);
  // The other methods for the task's input, in the node's order.
  std::vector<model::Handler> Alternatives(const model::Task& task);
  // Retries a failed task with another method.
  base::Error RetryWith(std::string_view task_id, std::string_view handler_id);
  // Alternatives of the batch's first failed task; none when nothing failed.
  std::vector<model::Handler> FailedAlternatives(std::string_view batch_id);
  // Retries each failed task of the batch that did not use the method with it; how many
  // retried.
  std::int64_t RetryFailedWith(std::string_view batch_id, std::string_view handler_id);

  // --- task actions; each that calls the node refreshes once and returns the node's error

  // Pauses a running task, resumes any other; "task.not_found" for a task not cached.
  base::Error Toggle(std::string_view id);
  // Pauses each running task of the list.
  base::Error PauseTasks(const std::vector<std::string>& ids);
  // Resumes each paused or failed task of the list.
  base::Error ResumeTasks(const std::vector<std::string>& ids);
  // Answers each task of the list that awaits confirmation.
  base::Error ConfirmTasks(const std::vector<std::string>& ids, bool accept);
  // Pauses everything while something runs, else resumes everything.
  void PauseOrResumeAll();
  void PauseAll();
  void ResumeAll();
  // The node's speed limit in bytes per second; 0 for none.
  void SetSpeedLimit(std::int64_t limit);
  base::Error SetTaskLimit(std::string_view id, std::int64_t limit);
  // Puts the task first in the queue.
  base::Error MoveToTop(std::string_view id);
  // Which files of a torrent to download; none for all.
  base::Error SelectFiles(std::string_view id, const std::optional<std::vector<int>>& indexes);
  // Answers the task's confirmation; a rejected task's drawer closes.
  base::Error Confirm(std::string_view id, bool accept);
  // Opens a completed task's file.
  void Open(std::string_view id);
  // Shows the task's file (its partial file while unfinished) or, without a path, its folder.
  void Reveal(std::string_view id);
  // Copies the task's input.
  void CopyLink(std::string_view id);
  // Asks the desktop to confirm, then removes the cached tasks of the list (with their files
  // when the user says so) and calls done, when given, with the first error. Nothing happens
  // when the user cancels.
  void Remove(const std::vector<std::string>& ids, std::function<void(base::Error)> done);
  // Removes every completed task, keeping its files, without asking; errors are ignored.
  void ClearCompleted();
  // Opens the start-time dialog for the task.
  void OpenSchedule(const model::Task& task);
  // Starts the task at the next moment of the clock's time of day; the zero time takes the
  // scheduled start away.
  base::Error ScheduleStart(std::string_view id, base::Time clock);
  // Opens the archive-password dialog for the task.
  void OpenPassword(std::string_view id);
  base::Error PostPassword(std::string_view id, std::string_view password);
  // Answers the task's password question with skip.
  base::Error PostSkip(std::string_view id);

  // --- the clipboard offer, cookie-import questions and the built-in browser

  // Looks at new clipboard text; may put an offer on show. sites: the user's clipboard sites,
  // whose links are offered even when they name no file.
  void OfferClipboard(std::string_view text, const std::vector<std::string>& sites);
  // The pointer entered (true) or left (false) the banner.
  void HoverClip(bool over);
  // Takes the offer away when it is due and not hovered (for use without Post).
  void ExpireClip();
  // Opens the add dialog with the offer's links, one a line.
  void AcceptClip();
  void DismissClip();
  // Queues the question.
  void AskImport(std::shared_ptr<ImportAsk> ask);
  // Finishes the first question with the answer.
  void AnswerImport(bool yes);
  // Takes a queued question away unanswered; its Done is never called.
  void WithdrawImport(const std::shared_ptr<ImportAsk>& ask);
  bool BrowserAvailable() const;
  // Opens the built-in browser at the address (may be empty).
  void OpenBrowser(std::string_view address);

  // --- the plugins page; failures go to Plugins.Problems, node calls run in the background

  // Reloads the plugin and method lists when due; the page calls it whenever it is built.
  void LoadPlugins();
  // The lists are stale and no load runs.
  bool PluginsPending() const;
  // Loads the catalog when it was never loaded or is stale, unless a load runs.
  void LoadCatalog();
  // Asks the node to look for plugin updates now; ignored while a check runs.
  void CheckUpdates();
  void SetPlugin(std::string_view id, bool on);
  void SetMethod(std::string_view handler_id, bool on);
  void SaveSettings(std::string_view id, const std::map<std::string, std::string>& values);
  void Rollback(std::string_view id);
  void Uninstall(std::string_view id);
  // Loads the plugin's recent resolve traces when due.
  void LoadDebug(std::string_view id);
  // Loads the plugin's latest cookie uses when due.
  void LoadCookieUses(std::string_view id);
  void RevokeCookies(std::string_view id, std::string_view domain);
  // Prepares or updates a program that a plugin declares; shown is the version shown now.
  void UpdateProgram(std::string_view name, std::string_view shown);

  // --- the install sheet

  // Opens the sheet on a package file; target: the plugin it updates, or empty.
  void OpenInstall(std::string_view path, std::string_view target);
  // Opens the sheet on a repository ID or a link, and closes the link sheet.
  void OpenInstallFrom(const model::ExtensionSource& source, std::string_view target);
  // Opens the install-from-link sheet on an empty text.
  void OpenLink();
  void CloseLink();
  // Opens the install sheet on the typed link when it is an HTTPS one; else nothing.
  void InstallLink();
  // Closes the sheet unless it is installing.
  void CloseInstall();
  // Installs what the sheet shows, with the permissions it grants.
  void Install();

 private:
  friend struct ModelAccess;
  friend class bridge::ModelBridge;

  // Clock when set, else the system time.
  base::Time now() const;
  // Rebuilds Batches from the tasks, fetching the node's batch records when a new one shows up.
  void refreshBatches();

  // The add dialog.
  // The resolution's result for the link and handler, unless the layer closed or moved on.
  void applyResolved(const std::string& link, const std::string& handler_id, base::Result<model::Resolution> r);
  // The batch draft of parse's results, carrying the current draft's choices over.
  std::optional<BatchDraft> draftBatch(const Parsed& parsed);
  // The methods for one link of a batch, without the advanced one; asked once per link and
  // kept in cands until the dialog is reset after an add.
  const std::vector<model::Handler>& candidates(const std::string& link);
  // Submits the batch draft.
  Submitted submitBatch(const base::Context& ctx);
  // Whether the carried header and cookies go with the link: a single link on their host.
  bool carry() const;
  // The headers editor read: the headers, or "task.bad_header" naming the bad line or row.
  base::Result<std::map<std::string, std::string>> headers() const;
  // The cookies the advanced method sends: the carried ones, when the Cookie header read is
  // still the one they made (it is then taken out of header) and the link is on their host.
  std::vector<model::Cookie> carriedCookies(std::map<std::string, std::string>& header) const;
  // Remembers, or forgets, the method for the single link's site.
  void remember(const std::string& handler_id);
  // Closes and empties the dialog after a successful submission, then refreshes.
  void added();

  // Option picks.
  // The picks sent: defaults merged with Picks, visible options only.
  model::Selection selection() const;
  // Picks for a fresh resolution: the remembered ones that still fit, if any.
  void startPicks(const std::string& handler_id);
  // The picks remembered for the handler and site; none when either is empty.
  std::optional<model::Selection> remembered(std::string_view handler_id, std::string_view site) const;
  // The key of the single link's remembered picks; empty for a batch or a link without a site.
  std::string rememberedKey(std::string_view handler_id) const;
  // Remembers, or forgets, the submitted picks for the handler and site.
  void rememberPicks(const std::string& handler_id, const model::Selection& picks);
  // Engines and the node's route for the single link.
  void refreshRoute();

  // Background work.
  // Runs the job on a thread of its own and hands its step to Post; without Post both run
  // at once.
  void background(Job job);
  // Hands the step to Post after the delay, on timers; nothing without Post.
  void later(std::chrono::nanoseconds delay, std::function<void()> step);
  // Tells, in a step run later on the UI thread, whether the model is still there.
  std::function<bool()> lifeline() const;

  // Task actions.
  // Runs the action on each cached task of the list in its order, then refreshes once; the
  // first error.
  base::Error each(const std::vector<std::string>& ids, const std::function<base::Error(const model::Task&)>& action);

  // The clipboard offer.
  // Whether the one link alone is worth an offer.
  bool worth(const std::string& link, const std::vector<std::string>& sites) const;
  // Takes the offer of these links away once it is due, checking again after the delay.
  void expireCheck(std::vector<std::string> links, std::chrono::nanoseconds delay);

  // The plugins page.
  // Runs one plugin operation unless one with the key runs: afterwards a failure goes to
  // Problems, success runs done, and the lists are reloaded at once.
  void busy(std::string key, std::function<base::Error()> op, std::function<void()> done = {});
  // The listed plugin's name (may be empty), or the ID when it is not listed.
  std::string pluginName(std::string_view id) const;
  // Makes the next LoadPlugins reload at once.
  void reloadPlugins();
  // The preview's outcome for the sheet, unless another sheet replaced it.
  void previewed(const std::shared_ptr<viewmodel::Install>& sheet, base::Result<model::ExtensionPreview> preview,
                 std::shared_ptr<const std::string> bytes);

  std::shared_ptr<viewmodel::jobs> jobs{};
  Ticker timers = ClockTicker(base::RealClock());  // the clipboard offer's
};

}  // namespace wendloft::viewmodel
