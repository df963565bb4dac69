// Test support: a Client that hands every call to another one, except that the tools it
// reports and the preparations it runs can be set by the test; a gate that holds a
// preparation until the test lets it go on; and a desktop that answers the folder dialog as
// told and records what it was asked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client.h"
#include "gui/viewmodel/desktop.h"

namespace wendloft::welcome {

// Lets a test script the two client calls it cares about while the rest reach the wrapped client.
// A test fills the overrides with SetTools and SetUpdate; Tools and UpdateTool look at them on
// each call and fall back to the inner client when none is set. A scripted preparation can stop at
// a Gate, so the test reads the screen at a known point and then allows the next step. The
// overrides and the gate's count are locked because the test and a preparation may run on
// different threads. The desktop fake has no waiting: it answers inside the call and keeps lists
// for the test to compare.
class ForwardingClient : public client::Client {
 public:
  using Cancel = client::Cancel;
  using ProgressFunc = client::ProgressFunc;
  explicit ForwardingClient(std::shared_ptr<client::Client> c) : inner(std::move(c)) {}

  // From here to UninstallExtension the calls pass straight through without taking mu, so tasks,
  // settings and extensions live in the inner client alone. A setting written through this object
  // can be read back from the inner one.
  base::Result<model::Task> Add(const base::Context& ctx, std::string_view input, std::string_view handler_id) override { return inner->Add(ctx, input, handler_id); }
  base::Result<model::Extension> AllowExtensionCookies(std::string_view plugin_id, std::string_view domain) override { return inner->AllowExtensionCookies(plugin_id, domain); }
  std::optional<model::Batch> Batch(std::string_view batch_id) override { return inner->Batch(batch_id); }
  std::vector<model::Batch> Batches() override { return inner->Batches(); }
  std::vector<model::Handler> Candidates(std::string_view input) override { return inner->Candidates(input); }
  base::Result<model::Catalog> Catalog(const base::Context& ctx, bool force) override { return inner->Catalog(ctx, force); }
  base::Error Confirm(std::string_view task_id, bool yes) override { return inner->Confirm(task_id, yes); }
  base::Result<std::vector<model::CookieGrant>> CookieGrants() override { return inner->CookieGrants(); }
  base::Result<std::vector<model::CookieUse>> CookieUses(int limit) override { return inner->CookieUses(limit); }
  std::vector<model::EngineInfo> Engines() override { return inner->Engines(); }
  base::Result<std::vector<model::CookieUse>> ExtensionCookieUses(std::string_view plugin_id, int limit) override { return inner->ExtensionCookieUses(plugin_id, limit); }
  base::Result<std::vector<model::ExtensionTrace>> ExtensionDebug(const base::Context& ctx, std::string_view plugin_id) override { return inner->ExtensionDebug(ctx, plugin_id); }
  std::vector<model::Extension> Extensions() override { return inner->Extensions(); }
  std::vector<model::HandlerInfo> Handlers() override { return inner->Handlers(); }
  base::Result<model::Extension> InstallExtension(const base::Context& ctx, std::string_view package, const model::ExtensionPermissions& granted) override { return inner->InstallExtension(ctx, package, granted); }
  base::Result<model::Extension> InstallExtensionFrom(const base::Context& ctx, const model::ExtensionSource& source, const model::ExtensionPermissions& granted) override { return inner->InstallExtensionFrom(ctx, source, granted); }
  base::Result<model::Extension> LoadDevExtension(const base::Context& ctx, const model::DevRequest& req) override { return inner->LoadDevExtension(ctx, req); }
  base::Error MoveToTop(std::string_view task_id) override { return inner->MoveToTop(task_id); }
  model::Overview Overview() override { return inner->Overview(); }
  base::Error Pause(std::string_view task_id) override { return inner->Pause(task_id); }
  void PauseAll() override { return inner->PauseAll(); }
  base::Error PostPassword(std::string_view task_id, std::string_view password) override { return inner->PostPassword(task_id, password); }
  base::Error PostSkip(std::string_view task_id) override { return inner->PostSkip(task_id); }
  base::Result<model::ExtensionPreview> PreviewExtension(const base::Context& ctx, std::string_view package) override { return inner->PreviewExtension(ctx, package); }
  base::Result<model::ExtensionPreview> PreviewExtensionFrom(const base::Context& ctx, const model::ExtensionSource& source) override { return inner->PreviewExtensionFrom(ctx, source); }
  std::vector<model::PushChannel> PushChannels() override { return inner->PushChannels(); }
  base::Error Remove(std::string_view task_id, bool delete_files) override { return inner->Remove(task_id, delete_files); }
  base::Result<std::vector<model::Resource>> Resolve(const base::Context& ctx, std::string_view input, std::string_view handler_id) override { return inner->Resolve(ctx, input, handler_id); }
  base::Result<model::Resolution> ResolveOptions(const base::Context& ctx, std::string_view input, std::string_view handler_id, const model::Selection& selection) override { return inner->ResolveOptions(ctx, input, handler_id, selection); }
  base::Error Resume(std::string_view task_id) override { return inner->Resume(task_id); }
  void ResumeAll() override { return inner->ResumeAll(); }
  base::Error RetryWith(std::string_view task_id, std::string_view handler_id) override { return inner->RetryWith(task_id, handler_id); }
  base::Result<model::Extension> RevokeExtensionCookies(std::string_view plugin_id, std::string_view domain) override { return inner->RevokeExtensionCookies(plugin_id, domain); }
  base::Result<model::Extension> RollbackExtension(std::string_view plugin_id) override { return inner->RollbackExtension(plugin_id); }
  model::RouteResult RoutePreview(std::string_view input, const std::optional<model::Resource>& resource) override { return inner->RoutePreview(input, resource); }
  base::Error ScheduleStart(std::string_view task_id, base::Time at) override { return inner->ScheduleStart(task_id, at); }
  base::Error SelectFiles(std::string_view task_id, const std::optional<std::vector<int>>& indexes) override { return inner->SelectFiles(task_id, indexes); }
  base::Error SetExtensionEnabled(std::string_view plugin_id, bool on) override { return inner->SetExtensionEnabled(plugin_id, on); }
  base::Error SetExtensionSettings(std::string_view plugin_id, const std::map<std::string, std::string>& values) override { return inner->SetExtensionSettings(plugin_id, values); }
  base::Error SetHandlerEnabled(std::string_view handler_id, bool on) override { return inner->SetHandlerEnabled(handler_id, on); }
  base::Error SetPushChannels(const std::vector<model::PushChannel>& channels) override { return inner->SetPushChannels(channels); }
  base::Error SetSettings(const config::Settings& settings) override { return inner->SetSettings(settings); }
  void SetSpeedLimit(std::int64_t limit) override { return inner->SetSpeedLimit(limit); }
  base::Error SetTaskLimit(std::string_view task_id, std::int64_t limit) override { return inner->SetTaskLimit(task_id, limit); }
  config::Settings Settings() override { return inner->Settings(); }
  base::Result<model::Task> Submit(const base::Context& ctx, const model::Submission& sub) override { return inner->Submit(ctx, sub); }
  base::Result<model::BatchResult> SubmitBatch(const base::Context& ctx, const model::BatchSubmission& sub) override { return inner->SubmitBatch(ctx, sub); }
  // Subscribers are held by the inner client. SetTools only stores its value and tells nobody, so
  // a test that changes the tools after a screen is up needs something else to announce the
  // change.
  Cancel Subscribe(std::function<void()> fn) override { return inner->Subscribe(fn); }
  std::optional<model::Task> Task(std::string_view task_id) override { return inner->Task(task_id); }
  std::vector<model::Task> Tasks() override { return inner->Tasks(); }
  base::Error TestPushChannel(const base::Context& ctx, const model::PushChannel& channel) override { return inner->TestPushChannel(ctx, channel); }
  base::Error UninstallExtension(std::string_view plugin_id) override { return inner->UninstallExtension(plugin_id); }

  // An override that holds an empty list is an answer of its own, "no tools", and doesn't fall
  // through to the inner client; only an unset one does.
  std::vector<model::Tool> Tools() override {
    // The lock lasts to the end of the method, so the list is copied out whole even if SetTools
    // runs at the same time. It is also held during the inner call, which therefore must not come
    // back into this object on the same thread.
    std::lock_guard lock(mu);
    if (tools) return *tools;
    return inner->Tools();
  }
  // Takes a copy of the scripted function under the lock and runs it after the lock is released.
  // The function may block at a gate for long, or call SetTools itself; with mu still held, the
  // first would stall Tools and the second would lock the same mutex twice.
  std::pair<model::Tool, base::Error> UpdateTool(const base::Context& ctx, std::string_view name,
                                                 const ProgressFunc& progress) override {
    std::function<std::pair<model::Tool, base::Error>(const base::Context&, std::string_view, const ProgressFunc&)> fn;
    {
      std::lock_guard lock(mu);
      // Counted before the work starts, so a preparation that is still running, fails or is
      // cancelled counts too.
      ++updates;
      fn = update;
    }
    // Calling an empty std::function throws, so an unset override has to be told apart here.
    if (fn) return fn(ctx, name, progress);
    return inner->UpdateTool(ctx, name, progress);
  }

  // Sets the tools reported; none: the inner client's.
  void SetTools(std::optional<std::vector<model::Tool>> t) {
    std::lock_guard lock(mu);
    tools = std::move(t);
  }
  // Sets how preparations run; empty: the inner client's.
  void SetUpdate(std::function<std::pair<model::Tool, base::Error>(const base::Context&, std::string_view,
                                                                   const ProgressFunc&)> fn) {
    // Takes effect from the next UpdateTool on; a preparation already under way keeps the copy it
    // took.
    std::lock_guard lock(mu);
    update = std::move(fn);
  }
  // Counts calls made through this object. A scripted function that goes to inner directly adds
  // nothing.
  int Updates() {
    std::lock_guard lock(mu);
    return updates;
  }

  // Public so that a scripted function can finish with the real work. Calling UpdateTool on this
  // object from there would run the same script again, without end.
  std::shared_ptr<client::Client> inner;

 private:
  // Guards the three fields below; inner is set once in the constructor and read without it.
  std::mutex mu;
  // Unset means ask the inner client; set but empty means there are no tools.
  std::optional<std::vector<model::Tool>> tools;
  std::function<std::pair<model::Tool, base::Error>(const base::Context&, std::string_view, const ProgressFunc&)>
      update;
  int updates = 0;
};

// A gate a preparation waits at: the test opens it one step at a time.
class Gate {
 public:
  // Waits until a step is allowed or ctx ends; false when it ended.
  bool Pass(const base::Context& ctx) {
    // A unique_lock, because the wait has to give the mutex up for Allow to get in.
    std::unique_lock lock(mu_);
    // The count is tested before the context, so a step already allowed is taken even if ctx has
    // ended. The loop also covers wakeups that bring no step.
    while (allowed_ == 0) {
      if (ctx.Err()) return false;
      // Nothing signals the condition variable when ctx ends, so the wait is cut into 20 ms slices
      // and a cancelled preparation notices at its next turn round the loop.
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    // Each pass uses up one step under the lock, so two waiters can't share one.
    --allowed_;
    return true;
  }
  // Steps add up and are kept: Allow(2) before anyone waits lets the next two Pass calls through
  // at once, and the third blocks.
  void Allow(int n = 1) {
    {
      std::lock_guard lock(mu_);
      allowed_ += n;
    }
    // Wakes all waiters, after the mutex is free. With one step and two waiters, one takes it and
    // the other finds zero and waits again.
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Starts shut: the first Pass blocks until Allow is called.
  int allowed_ = 0;
};

// A desktop that answers the folder dialog as told and records the secrets copied.
class FolderDesktop final : public viewmodel::Desktop {
 public:
  void CheckForUpdates() override {}
  // Answers before returning, so whatever the caller does with the path has run by the time the
  // call ends. The start folder is noted first, for a cancelled dialog as well.
  void ChooseFolder(const std::string& start, viewmodel::PathAnswer answer) override {
    starts.push_back(start);
    // Cancelling means the answer is never called, not that it is called with an empty path.
    if (!pick.empty()) answer(pick);
  }
  void ChoosePlugin(viewmodel::PathAnswer) override {}
  void ChooseTorrents() override {}
  void ConfirmRemove(const std::vector<model::Task>&, viewmodel::RemoveAnswer) override {}
  // Kept apart from CopyText, which records nothing: text copied the ordinary way leaves this list
  // empty, and a test waiting for a secret fails.
  void CopySecret(const std::string& text) override { secrets.push_back(text); }
  void CopyText(const std::string&) override {}
  void DownloadOnMetered() override {}
  void ExportDiagnostics() override {}
  void ImportLinks() override {}
  void OpenFile(const std::string&) override {}
  void OpenSettings() override {}
  void OpenURL(const std::string& url) override { urls.push_back(url); }
  void ShowAddWindow() override {}
  void ShowInFolder(const std::string&) override {}
  void ShowLogs() override {}

  std::string pick{};  // empty: the dialog is cancelled
  // One entry for each dialog opened, in order. These lists have no lock, so the calls and the
  // test's reads belong on one thread.
  std::vector<std::string> starts{};
  std::vector<std::string> secrets{};
  std::vector<std::string> urls{};
};

}  // namespace wendloft::welcome
