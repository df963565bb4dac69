// The scheduler owns every task of the node while the node runs: one ordered queue,
// the entries with their resolved resources and running transfers, and one writer
// thread through which every task record and resume state reaches the task store.
//
// One mutex guards the queue and every entry. Store writes are queued under it, in
// the order of the changes they record, and carried out by the writer; engine calls,
// resolutions and store reads are made outside it. Events are published under it
// (publishing never blocks).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/boxed.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "base/time.h"
#include "engine/engine.h"
#include "core/event/bus.h"
#include "postproc/postproc.h"
#include "model/resource.h"
#include "model/task.h"
#include "store/store.h"

namespace wendloft::vault {
class Vault;
}

namespace wendloft::scheduler {

// Hold bits: while any is set nothing is started.
using Hold = std::uint8_t;
inline constexpr Hold HoldSuspended = 1;  // the system sleeps
inline constexpr Hold HoldMetered = 2;    // the network is metered

// Why a transfer was stopped: its context is cancelled with one of these, and its end
// is classified by which one it carries.
inline const base::Error errPaused = base::New("scheduler: paused");
inline const base::Error errRequeued = base::New("scheduler: back in the queue");
inline const base::Error errHeld = base::New("scheduler: the transfers are held");
inline const base::Error errRestart = base::New("scheduler: starting again, as it was asked");
inline const base::Error errRemoved = base::New("scheduler: removed");
inline const base::Error errShuttingDown = base::New("scheduler: shutting down");

// Write operations that may wait for the writer; a change made while the queue is
// full waits for room.
inline constexpr std::size_t kWrites = 1024;
// The time each write operation is given.
inline constexpr std::chrono::seconds kWriteTimeout{30};
// The most records stored in one transaction.
inline constexpr std::size_t kSaveGroup = 256;
// Signature checks that may run at once.
inline constexpr std::size_t kSigning = 2;
// Speed samples kept per task.
inline constexpr std::size_t kHistory = 60;

// The defaults New fills in.
inline constexpr std::int64_t kMaxActive = 3;
inline constexpr std::chrono::seconds kSampleEvery{1};
inline constexpr std::chrono::seconds kCheckpointEvery{5};
inline constexpr std::int64_t kCheckpointBytes = 64 << 20;
inline constexpr int kRetries = 3;
// 10 s, 40 s, 160 s, ... for retry n = 1, 2, 3, ...
std::chrono::nanoseconds DefaultRetryDelay(int n);

// Whether a task's failure is worth an automatic retry: "net.failed", or "http.status"
// whose Status (an integer or a floating-point number) is 408, 429 or 500 and above.
bool Transient(const std::optional<model::Error>& err);

// Whether path lies strictly inside folder, by lexical processing.
bool inside(std::string_view path, std::string_view folder);

using Engines = std::map<std::string, std::shared_ptr<engine::Engine>, std::less<>>;

// A task added without resources, resolved when its turn comes: the task as the
// resolution fills it in and its resources.
struct Resolved {
  model::Task Task{};
  std::vector<model::Resource> Resources{};
};

struct Options {
  store::Store* Store = nullptr;  // required
  vault::Vault* Vault = nullptr;  // none: records are written as they are
  event::Bus* Bus = nullptr;      // none: a bus of the scheduler's own
  scheduler::Engines Engines{};
  // The engine a plugin serves under an "ext:" name, or null.
  std::function<std::shared_ptr<engine::Engine>(std::string_view name)> Plugins{};
  postproc::Pipeline Post{};
  std::int64_t MaxActive = 0;  // 0 or less: kMaxActive
  std::int64_t Connections = 0;  // for jobs whose resource asks for none; 0 lets the engine choose
  std::chrono::nanoseconds SampleEvery{};
  std::chrono::nanoseconds CheckpointEvery{};
  std::int64_t CheckpointBytes = 0;
  int Retries = 0;  // exactly 0: kRetries; negative: no automatic retries
  std::function<std::chrono::nanoseconds(int n)> RetryDelay{};
  // None: tasks without resources are refused.
  std::function<base::Result<Resolved>(const base::Context& ctx, const model::Task& task)> Resolve{};
  // The installer-signature check of a finished file; none: no checks.
  std::function<std::optional<model::Signature>(const base::Context& ctx, const std::string& path)> Sign{};
  // Whether a finished file gets a check; none: every file while Sign is set.
  std::function<bool(const std::string& path)> Signs{};
  // Asked again at each start, just before the engine makes or opens the task's file:
  // whether the task may still save into its folder (a folder that was inside the save
  // folder at submission may lead elsewhere by now). An error fails the task; none: every
  // folder may.
  std::function<base::Error(const model::Task& task)> CheckDir{};
  // Told once the work has ended: the last transfer under way has ended with its
  // post-processing, or a task was removed while none runs (what they held has been freed
  // by then). Called outside the scheduler's lock, possibly many times in a row; none:
  // nobody is told.
  std::function<void()> Settled{};
  base::Clock* Clock = nullptr;  // none: the real clock; must outlive the scheduler
};

struct Counts {
  std::int64_t Speed = 0;
  std::int64_t Running = 0;  // queued (not scheduled ahead) and downloading
  std::int64_t Active = 0;   // downloading
  std::int64_t Paused = 0;
};

// One running transfer.
struct run {
  base::Context ctx;      // a child of the scheduler's
  base::CancelFunc cancel;  // cancels it with a cause value
  base::Signal done;      // set once the transfer's thread has handled its end
  std::shared_ptr<engine::Transfer> tr;  // none until the engine has started it
};

// An answer to a password prompt.
struct postAnswer {
  std::string password{};
  bool skip = false;
};

// A pending password prompt: its answer queue holds one answer.
struct postWait {
  std::shared_ptr<base::Queue<postAnswer>> answer = std::make_shared<base::Queue<postAnswer>>(1);
};

// The shortest time between two announced progress reports of one task.
inline constexpr std::chrono::milliseconds kPostAnnounceEvery{250};

// One task in the queue. Thousands of them wait at a time, so what only a started task
// has is kept on the heap, a pointer's size while absent.
struct entry {
  model::Task t{};  // the stored fields and the live figures, speed samples (History) included
  std::int64_t seq = 0;  // the queue key: lower comes first
  std::vector<model::Resource> res{};  // empty: unresolved; the first is the one transferred
  std::shared_ptr<scheduler::run> run{};
  int retries = 0;  // automatic retries used
  bool kinded = false;  // the torrent's files were chosen by kind
  base::Boxed<base::Timer> retry{};  // the pending automatic retry
  std::shared_ptr<postWait> post{};  // the pending password prompt
  base::Boxed<base::CancelFunc> postCancel{};  // stops the running post-processing
  base::Boxed<store::Progress> saved{};  // the last resume state taken in this process
};

class Scheduler;

// What the steps of one post-processing run report through: progress and password
// prompts, which reach the task only while its entry is still the task's.
class reporter final : public postproc::Reporter {
 public:
  reporter(Scheduler& s, std::shared_ptr<entry> e) : s_(s), e_(std::move(e)) {}
  void Progress(std::string_view step, std::string_view name, std::int64_t done, std::int64_t total) override;
  base::Result<postproc::PasswordAnswer> Password(const base::Context& ctx, std::string_view step,
                                                  std::string_view name, bool wrong) override;

 private:
  Scheduler& s_;
  std::shared_ptr<entry> e_;
  base::Time last_{};  // the last announced progress; zero at the start
};

// Applies the defaults and starts the writer.
std::unique_ptr<Scheduler> New(Options opts);

class Scheduler {
 public:
  // Closes the scheduler unless Close ran.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Loads the stored queue; once, before any other operation. A store that cannot
  // list its tasks fails it and nothing is loaded.
  base::Error Restore(const base::Context& ctx);
  // Queues a new task: "handler.none" without resources and without a resolver,
  // "internal" (cause errShuttingDown) after Close. The task's view.
  base::Result<model::Task> Add(model::Task t, std::vector<model::Resource> res);
  // Queues new tasks in order, each as Add does, under one hold of the lock, so that no
  // reader sees a part of them; one result per task.
  std::vector<base::Result<model::Task>> AddAll(std::vector<std::pair<model::Task, std::vector<model::Resource>>> tasks);

  // Deep copies, in queue order; callers may keep and change them.
  std::vector<model::Task> Tasks();
  // Calls fn with each task as it is held (its stored fields and live figures, not the
  // view's parts of its resource), in queue order, under the queue's lock: nothing is
  // copied, and fn must not call the scheduler.
  void Each(const std::function<void(const model::Task&)>& fn);
  // Calls fn with each task's view, as Tasks gives it, in queue order, under the queue's
  // lock. The views are made in one record reused from task to task: fn may change it, but
  // must not keep it nor call the scheduler.
  void EachView(const std::function<void(model::Task&)>& fn);
  std::optional<model::Task> Task(std::string_view id);
  scheduler::Counts Counts();

  // Commands. An ID that is not in the queue: "task.not_found"; a command that does
  // not fit the task's status: "task.bad_state" naming both; nothing changes then.
  base::Error Pause(std::string_view id);
  base::Error Resume(std::string_view id);
  // Pauses every downloading task and every queued one that is due.
  void PauseAll();
  // Resumes every paused task.
  void ResumeAll();
  base::Error MoveToTop(std::string_view id);
  // Sets the task's start time (queued, paused and failed tasks; the last two go back
  // to the queue), or with the zero time lifts it (every status).
  base::Error ScheduleStart(std::string_view id, base::Time at);
  // The task's own limit in bytes per second, 0 (or less) for none; not for completed
  // tasks nor built-in torrents. A running transfer takes it live or starts again.
  base::Error SetLimit(std::string_view id, std::int64_t limit);
  // Pauses the downloading and queued tasks whose engine passes the test, with the
  // error "ext.engine_off".
  void PauseProtocols(const std::function<bool(std::string_view protocol)>& gone);
  // Yes queues a task waiting for confirmation (any other status is refused and stays
  // as it is); no removes it without deleting files.
  base::Error Confirm(std::string_view id, bool yes);
  // Removes the task from the queue, the store and the bus; stops its transfer first.
  // Its partial file always goes; its finished file when delete_files is set.
  base::Error Remove(std::string_view id, bool delete_files);
  // Gives a failed task to another download method: its download so far goes and it
  // is queued to be resolved anew. Refused without a resolver.
  base::Error Reassign(std::string_view id, std::string_view handler_id);
  // Chooses the files of a built-in torrent task: none for every file, an empty list
  // for none. A completed torrent with a chosen file unfinished goes back to the queue.
  base::Error SelectFiles(std::string_view id, std::optional<std::vector<int>> indexes);
  // Answers the password prompt a task's post-processing waits on: "task.not_found"
  // for an ID not in the queue, "task.bad_state" (To "password") with no prompt
  // waiting. An answer offered while an earlier one is still untaken is dropped.
  base::Error AnswerPost(std::string_view id, std::string_view password, bool skip);
  // The limit of running transfers (at least 1); those beyond it go back to the queue.
  void SetMaxActive(std::int64_t n);
  // The connection count of jobs started later whose resource asks for none.
  void SetConnections(std::int64_t n);

  // Holds: while any bit is set nothing is started.
  void Hold(scheduler::Hold bits);
  void Release(scheduler::Hold bits);
  void Suspend() { Hold(HoldSuspended); }
  // Drops the sleep hold and retries at once the failed tasks that wait for a retry.
  void Wake();
  // Retries at once the failed tasks that wait for a retry.
  void NetworkChanged();

  // Stops the timers and the scheduler's threads, then waits until the writer has
  // carried out every write queued before. Later changes are not stored and Add is
  // refused. Later calls do nothing.
  void Close();

 private:
  friend std::unique_ptr<Scheduler> New(Options opts);
  friend class reporter;
  explicit Scheduler(Options opts);

  using writeOp = std::function<void(const base::Context&)>;
  // A queued write: task records to store, or any other operation. Records queued one
  // after another are stored together, up to kSaveGroup to a transaction.
  struct storeOp {
    writeOp op{};
    std::vector<store::Record> saves{};  // empty: op is the write
  };

  // Threads the scheduler starts for its work; Close waits for them.
  class workers {
   public:
    void Go(std::function<void()> fn);
    void Wait();

   private:
    std::mutex mu_;
    std::map<std::uint64_t, std::jthread> threads_;
    std::vector<std::uint64_t> ended_;  // threads that have returned, to be joined
    std::uint64_t next_ = 0;
  };

  // --- With mu_ held.
  // Queues the write of the entry's record (a snapshot taken now).
  void persist(const entry& e);
  // The entry's record as it is stored: without the live figures.
  static store::Record recordOf(const entry& e);
  // Queues a write operation; dropped once the writer's queue is closed.
  void queueWrite(writeOp op);
  void queueWrite(storeOp w);
  // Adds a new task; the caller schedules when it is queued. With later set, the caller
  // queues its record, in place of a write of its own.
  const entry& add(model::Task t, std::vector<model::Resource> res, bool later = false);
  void publish(event::Kind kind, std::string_view id);
  // Persists the entry and announces TaskChanged.
  void changed(const entry& e);
  // Changes the status through the task-state table; a refusal leaves it.
  base::Error set(entry& e, std::string_view status);
  void sort();
  // Starts due queued tasks in queue order up to the active limit, then sets the
  // alarm for the earliest start still ahead.
  void schedule();
  void setAlarm(base::Time now, std::optional<base::Time> next);
  void stopAlarm();
  // Makes the task downloading and starts its transfer thread.
  void start(const std::shared_ptr<entry>& e);
  // Whether the entry is still the one its task ID maps to.
  bool current(const entry& e) const;
  // Announces a sample: stored when it changed the task's metadata.
  void sample(entry& e, const engine::Progress& p);
  // The end of a transfer by its cause and result; may run post-processing after
  // releasing the lock, which the caller holds on entry.
  void finish(const std::shared_ptr<entry>& e, const std::shared_ptr<scheduler::run>& r, const std::string& path,
              const base::Error& err);
  // Fails the task; a transient failure gets an automatic retry while any are left.
  void fail(entry& e, const base::Error& err);
  // What completion sets: the finish time, no error, no secrets, no resume state.
  void completed(entry& e);
  // Completes a task whose download a remote engine made.
  void completeRemote(entry& e);
  model::Task view(const entry& e) const;
  // The same into t, whose storage is reused.
  void viewInto(const entry& e, model::Task& t) const;
  entry* find(std::string_view id);
  // Chooses a torrent's files by the kinds picked in its options, once; true when the
  // record changed and must be stored.
  bool chooseKinds(entry& e);
  base::Error pause(entry& e);
  base::Error resume(entry& e);
  void stopRetry(entry& e);
  void retryNow();
  // Sets the entry's retry timer to resume it after d.
  void armRetry(entry& e, std::chrono::nanoseconds d);

  // The engine of a name: a built-in one, else the plugin manager's; null when none.
  std::shared_ptr<engine::Engine> engine(std::string_view name) const;
  // Drops a removed task's download at an engine that keeps downloads of its own.
  void removeRemote(entry& e, const std::shared_ptr<engine::Engine>& eng, const std::shared_ptr<scheduler::run>& r,
                    bool delete_files);

  // --- On the transfer thread, without mu_.
  // The path the engine last reported and the transfer's error.
  std::pair<std::string, base::Error> transfer(const std::shared_ptr<entry>& e, const std::shared_ptr<scheduler::run>& r);
  // Resolves a task added without resources.
  base::Error resolve(const std::shared_ptr<entry>& e, const std::shared_ptr<scheduler::run>& r);
  // Takes the transfer's resume state and queues its write.
  void checkpoint(const std::shared_ptr<entry>& e, const std::string& engineName, engine::Transfer& tr);
  // Runs the pipeline over the finished file, then completes the task.
  void postprocess(const std::shared_ptr<entry>& e);

  // Timer action: resumes a failed task whose retry came due.
  // Ends one transfer thread or post-processing run; the last one tells Settled.
  void doneWorking();
  // Tells Settled when nothing works.
  void settleIfIdle();
  void retry(const std::string& id);
  // Checks the installer signature of a completed task on a thread of its own and
  // stores the result unless the task changed meanwhile.
  void sign(std::string path, std::string id, base::Time finished);
  // The writer loop.
  void write();
  // Seals and stores records in one transaction.
  void save(const base::Context& ctx, std::vector<store::Record>& records);
  // Moves a stored record's secrets back in (sealed) or out of the database (older
  // records); true when they left the database now.
  bool recoverSecrets(const base::Context& ctx, store::Record& r);

  Options opts_;  // after defaults; only Connections changes later (under mu_)
  base::Clock& clock_;
  std::unique_ptr<event::Bus> ownBus_;  // when none was given
  event::Bus* bus_;
  base::Context ctx_;  // cancelled by Close; every transfer's and check's context derives from it
  base::CancelFunc cancel_;
  workers wg_;
  base::Queue<storeOp> writes_{kWrites};
  base::Queue<char> signing_{kSigning};  // a token per running signature check

  std::mutex mu_;  // over everything below and every entry
  // Keyed by the entry's own task ID, which never changes once it is here: no copy of the ID.
  struct byID {
    using is_transparent = void;
    static std::string_view id(const std::shared_ptr<entry>& e) { return e->t.ID; }
    static std::string_view id(std::string_view s) { return s; }
    bool operator()(const auto& a, const auto& b) const { return id(a) < id(b); }
  };
  std::set<std::shared_ptr<entry>, byID> tasks_;
  void index(const std::shared_ptr<entry>& e);  // replaces an entry of the same ID
  std::vector<std::shared_ptr<entry>> order_;  // by seq ascending: the queue
  std::int64_t maxActive_ = 0;
  bool closed_ = false;
  scheduler::Hold held_ = 0;
  std::optional<base::Timer> alarm_;
  bool stored_ = false;  // the writer's queue is closed; later writes are dropped
  // Timer actions armed and neither run nor stopped; Close waits for them.
  std::int64_t timers_ = 0;
  // Transfer threads and post-processing runs under way.
  std::int64_t working_ = 0;
  std::condition_variable timersDone_;

  std::jthread writer_;  // last: it uses the fields above
};

}  // namespace wendloft::scheduler
