// Test support: a node held in memory behind the service interface, with the task
// operations the routes call and a record of what they were given. Safe from many
// request threads.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::api {

// One mutex guards the tasks, the settings, the prepared batch result, the cap and the record of
// calls. It is not recursive, so a method that works on a task either takes it and uses Find, or
// leaves the locking to Act. Methods with a fixed answer take no lock. Several actions are
// recorded without changing the task, so a test should check the record for those and not the
// status.
class FakeClient : public client::Client {
 public:
  // What the routes handed in, for the tests to look at.
  struct Calls {
    // Submissions and batches are recorded before they are checked, so refused ones appear here
    // too. The other lists get their entry after a method's checks have passed.
    std::vector<model::Submission> submits;
    std::vector<model::BatchSubmission> batches;
    std::vector<std::pair<std::string, bool>> removes;
    std::vector<config::Settings> set_settings;
    std::vector<std::int64_t> speed_limits;
    std::vector<std::string> actions;  // "pause id", "limit id 100", ...
  };

  // IDs are not checked for duplicates; Find returns the first match.
  void AddTask(model::Task t) {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(t));
  }
  void SetSettingsRecord(config::Settings s) {
    std::lock_guard lock(mu_);
    settings_ = std::move(s);
  }
  // The next SubmitBatch answers this.
  void SetBatchResult(model::BatchResult r) {
    // SubmitBatch does not clear this, so later calls get the same answer until it is replaced.
    std::lock_guard lock(mu_);
    batch_result_ = std::move(r);
  }
  // SetSettings refuses a record whose MaxActive is above this with "settings.invalid".
  void SetMaxActiveCap(std::int64_t cap) {
    std::lock_guard lock(mu_);
    // The cap itself is still accepted: with 8, a MaxActive of 8 passes and 9 is refused.
    cap_ = cap;
  }
  // Returns a copy made under the lock, so a test can inspect it while requests go on adding
  // entries.
  Calls calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  config::Settings stored() const {
    std::lock_guard lock(mu_);
    return settings_;
  }

  base::Result<model::Task> Add(const base::Context&, std::string_view, std::string_view) override { return Unsupported(); }
  base::Result<model::Extension> AllowExtensionCookies(std::string_view, std::string_view) override { return Unsupported(); }
  std::optional<model::Batch> Batch(std::string_view id) override {
    // The one batch that exists; any other ID is answered as not found.
    if (id == "b1") return model::Batch{.ID = "b1", .Total = 2};
    return std::nullopt;
  }
  std::vector<model::Batch> Batches() override { return {}; }
  std::vector<model::Handler> Candidates(std::string_view input) override {
    if (input.empty()) return {};
    // The input comes back as the name, so a test can see that it arrived unchanged.
    return {model::Handler{.ID = "builtin/direct", .Name = std::string(input)}};
  }
  base::Result<model::Catalog> Catalog(const base::Context&, bool) override { return Unsupported(); }
  base::Error Confirm(std::string_view id, bool yes) override {
    std::lock_guard lock(mu_);
    auto* t = Find(id);
    if (!t) return NotFound(id);
    // Both answers, yes and no, need a task that waits for confirmation. A refused call leaves
    // neither a record nor a change.
    if (t->Status != model::kStatusPendingConfirm)
      return model::Errorf(model::code::kTaskBadState, {{"From", t->Status}, {"To", "queued"}});
    calls_.actions.push_back("confirm " + std::string(id) + (yes ? " yes" : " no"));
    if (yes) t->Status = model::kStatusQueued;
    else std::erase_if(tasks_, [&](const model::Task& x) { return x.ID == id; });
    return {};
  }
  base::Result<std::vector<model::CookieGrant>> CookieGrants() override { return Unsupported(); }
  base::Result<std::vector<model::CookieUse>> CookieUses(int) override { return Unsupported(); }
  std::vector<model::EngineInfo> Engines() override { return {}; }
  base::Result<std::vector<model::CookieUse>> ExtensionCookieUses(std::string_view, int) override { return Unsupported(); }
  base::Result<std::vector<model::ExtensionTrace>> ExtensionDebug(const base::Context&, std::string_view) override {
    return Unsupported();
  }
  std::vector<model::Extension> Extensions() override { return {}; }
  std::vector<model::HandlerInfo> Handlers() override { return {}; }
  base::Result<model::Extension> InstallExtension(const base::Context&, std::string_view,
                                                  const model::ExtensionPermissions&) override {
    return Unsupported();
  }
  base::Result<model::Extension> InstallExtensionFrom(const base::Context&, const model::ExtensionSource&,
                                                      const model::ExtensionPermissions&) override {
    return Unsupported();
  }
  base::Result<model::Extension> LoadDevExtension(const base::Context&, const model::DevRequest&) override {
    return Unsupported();
  }
  // Records "top" with the ID; the order of the tasks stays as it was.
  base::Error MoveToTop(std::string_view id) override { return Act("top", id); }
  model::Overview Overview() override { return model::Overview{.NodeName = "test-node", .FreeSpace = 12345}; }
  base::Error Pause(std::string_view id) override {
    std::lock_guard lock(mu_);
    auto* t = Find(id);
    if (!t) return NotFound(id);
    // A task that is not running is refused with its current status as From, and nothing is
    // recorded.
    if (!model::Running(t->Status))
      return model::Errorf(model::code::kTaskBadState, {{"From", t->Status}, {"To", "paused"}});
    t->Status = model::kStatusPaused;
    calls_.actions.push_back("pause " + std::string(id));
    return {};
  }
  void PauseAll() override {
    std::lock_guard lock(mu_);
    // Records the call alone; the tasks keep their status.
    calls_.actions.push_back("pause-all");
  }
  base::Error PostPassword(std::string_view id, std::string_view pw) override {
    // Checked before the lookup, so an empty password for an unknown task is a bad request and not
    // a missing task.
    if (pw.empty()) return model::Errorf(model::code::kAPIBadRequest);
    return Act("post-password", id, std::string(pw));
  }
  base::Error PostSkip(std::string_view id) override { return Act("post-skip", id); }
  base::Result<model::ExtensionPreview> PreviewExtension(const base::Context&, std::string_view) override {
    return Unsupported();
  }
  base::Result<model::ExtensionPreview> PreviewExtensionFrom(const base::Context&, const model::ExtensionSource&) override {
    return Unsupported();
  }
  std::vector<model::PushChannel> PushChannels() override { return {}; }
  base::Error Remove(std::string_view id, bool files) override {
    std::lock_guard lock(mu_);
    if (!Find(id)) return NotFound(id);
    // The files flag has no effect here beyond this record.
    calls_.removes.emplace_back(std::string(id), files);
    std::erase_if(tasks_, [&](const model::Task& x) { return x.ID == id; });
    return {};
  }
  base::Result<std::vector<model::Resource>> Resolve(const base::Context&, std::string_view input,
                                                     std::string_view) override {
    if (input.empty()) return base::Fail(model::Errorf(model::code::kInputEmpty));
    // Gives tests a success with an empty list, as distinct from the error for an empty input.
    if (input == "nothing") return std::vector<model::Resource>{};
    return std::vector<model::Resource>{model::Resource{.URL = std::string(input)}};
  }
  base::Result<model::Resolution> ResolveOptions(const base::Context&, std::string_view input, std::string_view,
                                                 const model::Selection& sel) override {
    if (input.empty()) return base::Fail(model::Errorf(model::code::kInputEmpty));
    model::Resolution r;
    // The "pick" choice is returned as the filename, which shows that the selection came through
    // the route.
    r.Resources = std::vector<model::Resource>{model::Resource{.URL = std::string(input), .Filename = sel.First("pick")}};
    return r;
  }
  // Records the call without touching the status, so a task that Pause has paused still reads as
  // paused afterwards.
  base::Error Resume(std::string_view id) override { return Act("resume", id); }
  void ResumeAll() override {
    std::lock_guard lock(mu_);
    calls_.actions.push_back("resume-all");
  }
  base::Error RetryWith(std::string_view id, std::string_view handler) override {
    // Like an empty password, an empty handler is refused before the task is looked up.
    if (handler.empty()) return model::Errorf(model::code::kHandlerNone, {{"Handler", ""}});
    return Act("retry", id, std::string(handler));
  }
  base::Result<model::Extension> RevokeExtensionCookies(std::string_view, std::string_view) override { return Unsupported(); }
  base::Result<model::Extension> RollbackExtension(std::string_view) override { return Unsupported(); }
  model::RouteResult RoutePreview(std::string_view input, const std::optional<model::Resource>& res) override {
    // Protocol reveals whether the route passed a resource: "resource" with one, "http" without.
    return model::RouteResult{.Protocol = res ? "resource" : "http", .Engine = "http", .Name = std::string(input)};
  }
  base::Error ScheduleStart(std::string_view id, base::Time at) override {
    std::lock_guard lock(mu_);
    auto* t = Find(id);
    if (!t) return NotFound(id);
    // A zero time clears the planned start. Both cases leave the same "schedule" entry, so only
    // the task's StartAt tells them apart.
    if (base::IsZero(at)) t->StartAt.reset();
    else t->StartAt = at;
    calls_.actions.push_back("schedule " + std::string(id));
    return {};
  }
  base::Error SelectFiles(std::string_view id, const std::optional<std::vector<int>>& idx) override {
    // No list means all files and is recorded as "all", while an empty list is recorded as "0".
    // The indexes 0 and 2 for task t1 give "files t1 2": the number of files, not which ones.
    std::string what = idx ? std::to_string(idx->size()) : "all";
    return Act("files", id, what);
  }
  base::Error SetExtensionEnabled(std::string_view, bool) override { return Unsupported(); }
  base::Error SetExtensionSettings(std::string_view, const std::map<std::string, std::string>&) override {
    return Unsupported();
  }
  base::Error SetHandlerEnabled(std::string_view, bool) override { return Unsupported(); }
  base::Error SetPushChannels(const std::vector<model::PushChannel>&) override { return Unsupported(); }
  base::Error SetSettings(const config::Settings& s) override {
    std::lock_guard lock(mu_);
    // The check comes before both writes, so a refused record changes neither the stored settings
    // nor the list of calls.
    if (s.MaxActive > cap_) return model::Errorf(model::code::kSettingsInvalid, {}, base::New("config: max_active"));
    calls_.set_settings.push_back(s);
    settings_ = s;
    return {};
  }
  void SetSpeedLimit(std::int64_t limit) override {
    std::lock_guard lock(mu_);
    calls_.speed_limits.push_back(limit);
  }
  base::Error SetTaskLimit(std::string_view id, std::int64_t limit) override {
    return Act("limit", id, std::to_string(limit));
  }
  config::Settings Settings() override {
    std::lock_guard lock(mu_);
    return settings_;
  }
  base::Result<model::Task> Submit(const base::Context&, const model::Submission& sub) override {
    std::lock_guard lock(mu_);
    calls_.submits.push_back(sub);
    // An empty input is accepted when a resource comes with it.
    if (sub.Input.empty() && !sub.Resource) return base::Fail(model::Errorf(model::code::kInputEmpty));
    // This error is made without a code, which lets a test see how the API answers a failure it
    // cannot classify.
    if (sub.Input == "boom") return base::Fail(base::New("disk on fire"));
    // The ID comes from the number of tasks held now: t1 when there are none, t3 when there are
    // two.
    model::Task t{.ID = "t" + std::to_string(tasks_.size() + 1), .Input = sub.Input, .Origin = sub.Origin,
                  .Status = std::string(model::kStatusQueued)};
    tasks_.push_back(t);
    return t;
  }
  base::Result<model::BatchResult> SubmitBatch(const base::Context&, const model::BatchSubmission& sub) override {
    std::lock_guard lock(mu_);
    calls_.batches.push_back(sub);
    // A missing list and an empty one are refused alike.
    if (!sub.Items || sub.Items->empty()) return base::Fail(model::Errorf(model::code::kInputEmpty));
    return batch_result_;
  }
  client::Cancel Subscribe(std::function<void()>) override {
    // The callback is dropped and the cancel does nothing, so this class announces no changes. A
    // test that needs them uses a subclass that overrides Subscribe.
    return [] {};
  }
  std::optional<model::Task> Task(std::string_view id) override {
    std::lock_guard lock(mu_);
    // Returns a copy, because a pointer into tasks_ is good only while the lock is held.
    if (auto* t = Find(id)) return *t;
    return std::nullopt;
  }
  std::vector<model::Task> Tasks() override {
    std::lock_guard lock(mu_);
    return tasks_;
  }
  base::Error TestPushChannel(const base::Context&, const model::PushChannel&) override { return Unsupported(); }
  std::vector<model::Tool> Tools() override { return {}; }
  base::Error UninstallExtension(std::string_view) override { return Unsupported(); }
  std::pair<model::Tool, base::Error> UpdateTool(const base::Context&, std::string_view,
                                                 const client::ProgressFunc&) override {
    // A pair cannot be built from Unsupported in one step, so the error is named directly beside
    // an empty tool.
    return {{}, Unsupported::Err()};
  }

 private:
  // The failure of every operation that these routes never call.
  struct Unsupported {
    static base::Error Err() { return base::New("fake client: not used by these routes"); }
    // The two conversions let a method write the same return Unsupported() whether it answers a
    // plain error or a Result of some type.
    operator base::Error() const { return Err(); }
    template <class T>
    operator base::Result<T>() const {
      return base::Fail(Err());
    }
  };
  static base::Error NotFound(std::string_view id) {
    return model::Errorf(model::code::kTaskNotFound, {{"ID", std::string(id)}});
  }
  // Takes no lock, so the caller must hold mu_. The pointer stays valid until tasks_ is next
  // changed; null means there is no such task.
  model::Task* Find(std::string_view id) {
    for (auto& t : tasks_)
      if (t.ID == id) return &t;
    return nullptr;
  }
  // Shared body of the operations that need an existing task and merely leave a record. It takes
  // the lock itself, so calling it with mu_ held would deadlock. An empty arg adds no trailing
  // space: "top t1", but "limit t1 100".
  base::Error Act(std::string name, std::string_view id, std::string arg = {}) {
    std::lock_guard lock(mu_);
    if (!Find(id)) return NotFound(id);
    calls_.actions.push_back(name + " " + std::string(id) + (arg.empty() ? "" : " " + arg));
    return {};
  }

  // Mutable so that the const readers calls and stored can lock it.
  mutable std::mutex mu_;
  std::vector<model::Task> tasks_;
  config::Settings settings_;
  model::BatchResult batch_result_;
  std::int64_t cap_ = 1000;
  Calls calls_;
};

}  // namespace wendloft::api
