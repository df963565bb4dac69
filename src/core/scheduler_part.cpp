// The node's scheduler: the scheduler package behind the node's Scheduler.
#include <memory>
#include <utility>

#include "core/builtin_parts.h"
#include "core/scheduler/scheduler.h"
#include "model/codes.h"
#include "base/format.h"
#include "model/error.h"

namespace wendloft::core {
namespace {

// Passes each call straight on and adds no state, locking or checks of its own, so ordering,
// errors and thread safety are those of the scheduler behind s_.
class realScheduler final : public Scheduler {
 public:
  explicit realScheduler(std::unique_ptr<scheduler::Scheduler> s) : s_(std::move(s)) {}

  base::Error Restore(const base::Context& ctx) override { return s_->Restore(ctx); }
  // Closes the scheduler but keeps the object, which lives until this wrapper is destroyed.
  void Close() override { s_->Close(); }
  std::vector<model::Task> Tasks() override { return s_->Tasks(); }
  void EachTask(const std::function<void(const model::Task&)>& fn) override { s_->Each(fn); }
  void EachView(const std::function<void(model::Task&)>& fn) override { s_->EachView(fn); }
  std::optional<model::Task> Task(std::string_view id) override { return s_->Task(id); }
  // The return type is qualified because inside this class the plain name Counts means the method.
  core::Counts Counts() override { return s_->Counts(); }
  base::Result<model::Task> Add(model::Task t, std::vector<model::Resource> res) override {
    // Both arguments were taken by value and are moved on, so the resource list is not copied
    // again here.
    return s_->Add(std::move(t), std::move(res));
  }
  std::vector<base::Result<model::Task>> AddAll(
      std::vector<std::pair<model::Task, std::vector<model::Resource>>> tasks) override {
    return s_->AddAll(std::move(tasks));
  }
  base::Error Confirm(std::string_view id, bool yes) override { return s_->Confirm(id, yes); }
  // The interface carries plain bits and the cast does not check them. The caller's values must
  // therefore match those of scheduler::Hold, here and in Release.
  void Hold(std::uint32_t bits) override { s_->Hold(static_cast<scheduler::Hold>(bits)); }
  void Release(std::uint32_t bits) override { s_->Release(static_cast<scheduler::Hold>(bits)); }
  void Wake() override { s_->Wake(); }
  void NetworkChanged() override { s_->NetworkChanged(); }
  base::Error Pause(std::string_view id) override { return s_->Pause(id); }
  base::Error Resume(std::string_view id) override { return s_->Resume(id); }
  void PauseAll() override { s_->PauseAll(); }
  void ResumeAll() override { s_->ResumeAll(); }
  base::Error MoveToTop(std::string_view id) override { return s_->MoveToTop(id); }
  base::Error Remove(std::string_view id, bool delete_files) override { return s_->Remove(id, delete_files); }
  base::Error ScheduleStart(std::string_view id, base::Time at) override { return s_->ScheduleStart(id, at); }
  base::Error SetLimit(std::string_view id, std::int64_t limit) override { return s_->SetLimit(id, limit); }
  base::Error SelectFiles(std::string_view id, const std::optional<std::vector<int>>& indexes) override {
    // Passed on as it is, so nullopt for every file stays distinct from an empty list for none.
    return s_->SelectFiles(id, indexes);
  }
  base::Error Reassign(std::string_view id, std::string_view handler_id) override {
    return s_->Reassign(id, handler_id);
  }
  base::Error AnswerPost(std::string_view id, std::string_view password, bool skip) override {
    return s_->AnswerPost(id, password, skip);
  }
  void SetMaxActive(std::int64_t n) override { s_->SetMaxActive(n); }
  void SetConnections(std::int64_t n) override { s_->SetConnections(n); }
  void PauseProtocols(const std::function<bool(std::string_view)>& gone) override { s_->PauseProtocols(gone); }

 private:
  // Sole owner of the scheduler, which goes when this wrapper does.
  std::unique_ptr<scheduler::Scheduler> s_;
};

}  // namespace

// Callers get the interface alone, as realScheduler is private to this file. The last holder of
// the shared pointer destroys the wrapper and the scheduler with it.
std::shared_ptr<Scheduler> NewScheduler(const SchedulerOptions& opts) {
  return std::make_shared<realScheduler>(scheduler::New(opts));
}

}  // namespace wendloft::core
