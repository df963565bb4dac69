// Test support: a Client that hands every call to another one and records which of the
// calls the add dialog, the task actions and the plugins page make ran with which arguments,
// and how often the task list was read. Calls may come from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"

namespace wendloft::viewmodel {

class Recording final : public client::Client {
 public:
  explicit Recording(std::shared_ptr<client::Client> c) : inner(std::move(c)) {}

  // One call: its name ("Add", "Submit", "SubmitBatch", "SetSettings", "ResolveOptions", a task
  // action such as "Pause", "Remove", "PauseAll", or a plugin call such as "Extensions", "Catalog",
  // "SetExtensionEnabled", "InstallExtension") and what it was given.
  struct Call {
    std::string op{};
    std::string input{};    // Add and ResolveOptions; PostPassword: the password
    std::string handler{};  // Add and ResolveOptions
    model::Submission sub{};  // Submit
    config::Settings settings{};  // SetSettings
    std::string task{};     // task actions
    bool flag = false;      // Confirm: the answer; Remove: the files go too
    base::Time at{};        // ScheduleStart
    std::string id{};       // plugin calls: the plugin, method or program
    std::string domain{};   // RevokeExtensionCookies
    model::ExtensionPermissions granted{};  // the installs
    model::ExtensionSource source{};        // PreviewExtensionFrom, InstallExtensionFrom
    model::BatchSubmission batch{};  // SubmitBatch
    std::map<std::string, std::string> values{};  // SetExtensionSettings
    std::vector<model::PushChannel> channels{};  // SetPushChannels; TestPushChannel: the one channel
  };

  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The names of the calls in order.
  std::vector<std::string> Ops() const {
    std::vector<std::string> out{};
    for (const auto& c : Calls()) out.push_back(c.op);
    return out;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
    lists_ = 0;
    asked_.clear();
  }
  // How often Tasks was called since the last clear: once by every refresh.
  int Lists() const {
    std::lock_guard lock(mu_);
    return lists_;
  }
  // The inputs Candidates was asked about since the last clear, in order (kept apart from
  // Calls: the add dialog asks on every edit).
  std::vector<std::string> Asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }
  // Every later SetSettings is refused with this error (none: passed on).
  void RefuseSettings(base::Error err) {
    std::lock_guard lock(mu_);
    refuse_ = std::move(err);
  }
  // Every later call of the plugin or push operation (by its name in Call) fails with this error
  // (none: passed on again).
  void Refuse(std::string op, base::Error err) {
    std::lock_guard lock(mu_);
    if (err) {
      refused_[std::move(op)] = std::move(err);
    } else {
      refused_.erase(op);
    }
  }
  // Runs at each Catalog; an answer it gives replaces the inner client's.
  using CatalogHook = std::function<std::optional<base::Result<model::Catalog>>(bool force)>;
  void OnCatalog(CatalogHook fn) {
    std::lock_guard lock(mu_);
    on_catalog_ = std::move(fn);
  }
  // Runs at each Extensions on the caller's thread and answers in place of the inner client
  // with what it makes of the inner client's list.
  using ExtensionsHook = std::function<std::vector<model::Extension>(std::vector<model::Extension>)>;
  void OnExtensions(ExtensionsHook fn) {
    std::lock_guard lock(mu_);
    on_extensions_ = std::move(fn);
  }
  // Runs at each ResolveOptions on the caller's thread with its context; an answer it gives
  // replaces the inner client's.
  using ResolveHook = std::function<std::optional<base::Result<model::Resolution>>(const base::Context&)>;
  void OnResolve(ResolveHook fn) {
    std::lock_guard lock(mu_);
    on_resolve_ = std::move(fn);
  }

  // Answers each PreviewExtension with what it gives for the package's bytes in place of the
  // inner client.
  using PreviewHook = std::function<base::Result<model::ExtensionPreview>(std::string_view package)>;
  void OnPreview(PreviewHook fn) {
    std::lock_guard lock(mu_);
    on_preview_ = std::move(fn);
  }

  base::Result<model::Task> Add(const base::Context& ctx, std::string_view input,
                                std::string_view handler_id) override {
    record({.op = "Add", .input = std::string(input), .handler = std::string(handler_id)});
    return inner->Add(ctx, input, handler_id);
  }
  base::Result<model::Task> Submit(const base::Context& ctx, const model::Submission& sub) override {
    record({.op = "Submit", .sub = sub});
    return inner->Submit(ctx, sub);
  }
  base::Error SetSettings(const config::Settings& settings) override {
    base::Error refuse{};
    {
      std::lock_guard lock(mu_);
      calls_.push_back({.op = "SetSettings", .settings = settings});
      refuse = refuse_;
    }
    if (refuse) return refuse;
    return inner->SetSettings(settings);
  }
  base::Result<model::Resolution> ResolveOptions(const base::Context& ctx, std::string_view input,
                                                 std::string_view handler_id,
                                                 const model::Selection& selection) override {
    ResolveHook hook{};
    {
      std::lock_guard lock(mu_);
      calls_.push_back({.op = "ResolveOptions", .input = std::string(input), .handler = std::string(handler_id)});
      hook = on_resolve_;
    }
    if (hook) {
      if (auto answer = hook(ctx)) return std::move(*answer);
    }
    return inner->ResolveOptions(ctx, input, handler_id, selection);
  }

  // Runs at each SubmitBatch; an answer it gives replaces the inner client's.
  using BatchHook = std::function<std::optional<base::Result<model::BatchResult>>(const model::BatchSubmission&)>;
  void OnSubmitBatch(BatchHook fn) {
    std::lock_guard lock(mu_);
    on_batch_ = std::move(fn);
  }

  base::Result<model::Extension> AllowExtensionCookies(std::string_view plugin_id, std::string_view domain) override { return inner->AllowExtensionCookies(plugin_id, domain); }
  std::optional<model::Batch> Batch(std::string_view batch_id) override { return inner->Batch(batch_id); }
  std::vector<model::Batch> Batches() override { return inner->Batches(); }
  std::vector<model::Handler> Candidates(std::string_view input) override {
    {
      std::lock_guard lock(mu_);
      asked_.emplace_back(input);
    }
    return inner->Candidates(input);
  }
  base::Result<model::Catalog> Catalog(const base::Context& ctx, bool force) override {
    CatalogHook hook{};
    {
      std::lock_guard lock(mu_);
      calls_.push_back({.op = "Catalog", .flag = force});
      hook = on_catalog_;
    }
    if (hook) {
      if (auto answer = hook(force)) return std::move(*answer);
    }
    return inner->Catalog(ctx, force);
  }
  base::Error Confirm(std::string_view task_id, bool yes) override {
    record({.op = "Confirm", .task = std::string(task_id), .flag = yes});
    return inner->Confirm(task_id, yes);
  }
  base::Result<std::vector<model::CookieGrant>> CookieGrants() override { return inner->CookieGrants(); }
  base::Result<std::vector<model::CookieUse>> CookieUses(int limit) override { return inner->CookieUses(limit); }
  std::vector<model::EngineInfo> Engines() override { return inner->Engines(); }
  base::Result<std::vector<model::CookieUse>> ExtensionCookieUses(std::string_view plugin_id, int limit) override {
    if (auto err = plugin({.op = "ExtensionCookieUses", .id = std::string(plugin_id)})) return base::Fail(err);
    return inner->ExtensionCookieUses(plugin_id, limit);
  }
  base::Result<std::vector<model::ExtensionTrace>> ExtensionDebug(const base::Context& ctx, std::string_view plugin_id) override {
    if (auto err = plugin({.op = "ExtensionDebug", .id = std::string(plugin_id)})) return base::Fail(err);
    return inner->ExtensionDebug(ctx, plugin_id);
  }
  std::vector<model::Extension> Extensions() override {
    record({.op = "Extensions"});
    ExtensionsHook hook;
    {
      std::lock_guard lock(mu_);
      hook = on_extensions_;
    }
    return hook ? hook(inner->Extensions()) : inner->Extensions();
  }
  std::vector<model::HandlerInfo> Handlers() override { return inner->Handlers(); }
  base::Result<model::Extension> InstallExtension(const base::Context& ctx, std::string_view package, const model::ExtensionPermissions& granted) override {
    if (auto err = plugin({.op = "InstallExtension", .granted = granted})) return base::Fail(err);
    return inner->InstallExtension(ctx, package, granted);
  }
  base::Result<model::Extension> InstallExtensionFrom(const base::Context& ctx, const model::ExtensionSource& source, const model::ExtensionPermissions& granted) override {
    if (auto err = plugin({.op = "InstallExtensionFrom", .granted = granted, .source = source})) return base::Fail(err);
    return inner->InstallExtensionFrom(ctx, source, granted);
  }
  base::Result<model::Extension> LoadDevExtension(const base::Context& ctx, const model::DevRequest& req) override { return inner->LoadDevExtension(ctx, req); }
  base::Error MoveToTop(std::string_view task_id) override {
    record({.op = "MoveToTop", .task = std::string(task_id)});
    return inner->MoveToTop(task_id);
  }
  model::Overview Overview() override { return inner->Overview(); }
  base::Error Pause(std::string_view task_id) override {
    record({.op = "Pause", .task = std::string(task_id)});
    return inner->Pause(task_id);
  }
  void PauseAll() override {
    record({.op = "PauseAll"});
    inner->PauseAll();
  }
  base::Error PostPassword(std::string_view task_id, std::string_view password) override {
    record({.op = "PostPassword", .input = std::string(password), .task = std::string(task_id)});
    return inner->PostPassword(task_id, password);
  }
  base::Error PostSkip(std::string_view task_id) override {
    record({.op = "PostSkip", .task = std::string(task_id)});
    return inner->PostSkip(task_id);
  }
  base::Result<model::ExtensionPreview> PreviewExtension(const base::Context& ctx, std::string_view package) override {
    if (auto err = plugin({.op = "PreviewExtension"})) return base::Fail(err);
    PreviewHook hook;
    {
      std::lock_guard lock(mu_);
      hook = on_preview_;
    }
    if (hook) return hook(package);
    return inner->PreviewExtension(ctx, package);
  }
  base::Result<model::ExtensionPreview> PreviewExtensionFrom(const base::Context& ctx, const model::ExtensionSource& source) override {
    if (auto err = plugin({.op = "PreviewExtensionFrom", .source = source})) return base::Fail(err);
    return inner->PreviewExtensionFrom(ctx, source);
  }
  std::vector<model::PushChannel> PushChannels() override { return inner->PushChannels(); }
  base::Error Remove(std::string_view task_id, bool delete_files) override {
    record({.op = "Remove", .task = std::string(task_id), .flag = delete_files});
    return inner->Remove(task_id, delete_files);
  }
  base::Result<std::vector<model::Resource>> Resolve(const base::Context& ctx, std::string_view input, std::string_view handler_id) override { return inner->Resolve(ctx, input, handler_id); }
  base::Error Resume(std::string_view task_id) override {
    record({.op = "Resume", .task = std::string(task_id)});
    return inner->Resume(task_id);
  }
  void ResumeAll() override {
    record({.op = "ResumeAll"});
    inner->ResumeAll();
  }
  base::Error RetryWith(std::string_view task_id, std::string_view handler_id) override {
    record({.op = "RetryWith", .handler = std::string(handler_id), .task = std::string(task_id)});
    return inner->RetryWith(task_id, handler_id);
  }
  base::Result<model::Extension> RevokeExtensionCookies(std::string_view plugin_id, std::string_view domain) override {
    if (auto err = plugin({.op = "RevokeExtensionCookies", .id = std::string(plugin_id), .domain = std::string(domain)}))
      return base::Fail(err);
    return inner->RevokeExtensionCookies(plugin_id, domain);
  }
  base::Result<model::Extension> RollbackExtension(std::string_view plugin_id) override {
    if (auto err = plugin({.op = "RollbackExtension", .id = std::string(plugin_id)})) return base::Fail(err);
    return inner->RollbackExtension(plugin_id);
  }
  model::RouteResult RoutePreview(std::string_view input, const std::optional<model::Resource>& resource) override { return inner->RoutePreview(input, resource); }
  base::Error ScheduleStart(std::string_view task_id, base::Time at) override {
    record({.op = "ScheduleStart", .task = std::string(task_id), .at = at});
    return inner->ScheduleStart(task_id, at);
  }
  base::Error SelectFiles(std::string_view task_id, const std::optional<std::vector<int>>& indexes) override { return inner->SelectFiles(task_id, indexes); }
  base::Error SetExtensionEnabled(std::string_view plugin_id, bool on) override {
    if (auto err = plugin({.op = "SetExtensionEnabled", .flag = on, .id = std::string(plugin_id)})) return err;
    return inner->SetExtensionEnabled(plugin_id, on);
  }
  base::Error SetExtensionSettings(std::string_view plugin_id, const std::map<std::string, std::string>& values) override {
    if (auto err = plugin({.op = "SetExtensionSettings", .id = std::string(plugin_id), .values = values})) return err;
    return inner->SetExtensionSettings(plugin_id, values);
  }
  base::Error SetHandlerEnabled(std::string_view handler_id, bool on) override {
    if (auto err = plugin({.op = "SetHandlerEnabled", .flag = on, .id = std::string(handler_id)})) return err;
    return inner->SetHandlerEnabled(handler_id, on);
  }
  base::Error SetPushChannels(const std::vector<model::PushChannel>& channels) override {
    if (auto err = plugin({.op = "SetPushChannels", .channels = channels})) return err;
    return inner->SetPushChannels(channels);
  }
  void SetSpeedLimit(std::int64_t limit) override { return inner->SetSpeedLimit(limit); }
  base::Error SetTaskLimit(std::string_view task_id, std::int64_t limit) override { return inner->SetTaskLimit(task_id, limit); }
  config::Settings Settings() override { return inner->Settings(); }
  base::Result<model::BatchResult> SubmitBatch(const base::Context& ctx, const model::BatchSubmission& sub) override {
    BatchHook hook{};
    {
      std::lock_guard lock(mu_);
      calls_.push_back({.op = "SubmitBatch", .batch = sub});
      hook = on_batch_;
    }
    if (hook) {
      if (auto answer = hook(sub)) return std::move(*answer);
    }
    return inner->SubmitBatch(ctx, sub);
  }
  client::Cancel Subscribe(std::function<void()> fn) override { return inner->Subscribe(fn); }
  std::optional<model::Task> Task(std::string_view task_id) override { return inner->Task(task_id); }
  std::vector<model::Task> Tasks() override {
    {
      std::lock_guard lock(mu_);
      ++lists_;
    }
    return inner->Tasks();
  }
  base::Error TestPushChannel(const base::Context& ctx, const model::PushChannel& channel) override {
    if (auto err = plugin({.op = "TestPushChannel", .channels = {channel}})) return err;
    return inner->TestPushChannel(ctx, channel);
  }
  std::vector<model::Tool> Tools() override { return inner->Tools(); }
  base::Error UninstallExtension(std::string_view plugin_id) override {
    if (auto err = plugin({.op = "UninstallExtension", .id = std::string(plugin_id)})) return err;
    return inner->UninstallExtension(plugin_id);
  }
  std::pair<model::Tool, base::Error> UpdateTool(const base::Context& ctx, std::string_view name, const client::ProgressFunc& progress) override {
    if (auto err = plugin({.op = "UpdateTool", .id = std::string(name)})) return {model::Tool{}, err};
    return inner->UpdateTool(ctx, name, progress);
  }

 private:
  void record(Call c) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(c));
  }
  // Records a plugin call; the error it is to fail with, if any.
  base::Error plugin(Call c) {
    std::lock_guard lock(mu_);
    auto refused = refused_.find(c.op);
    base::Error err = refused == refused_.end() ? base::Error{} : refused->second;
    calls_.push_back(std::move(c));
    return err;
  }

  std::shared_ptr<client::Client> inner{};
  mutable std::mutex mu_{};
  std::vector<Call> calls_{};
  base::Error refuse_{};
  int lists_ = 0;
  std::vector<std::string> asked_{};
  ResolveHook on_resolve_{};
  CatalogHook on_catalog_{};
  ExtensionsHook on_extensions_{};
  PreviewHook on_preview_{};
  std::map<std::string, base::Error> refused_{};
  BatchHook on_batch_{};
};

}  // namespace wendloft::viewmodel
