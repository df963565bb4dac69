// The promise job queue of a runtime. Built without RTTI, as the engine is: the class derives
// from one of the engine's.
#include <js/Promise.h>
#include <js/RootingAPI.h>
#include <js/Utility.h>
#include <jsapi.h>

#include <deque>
#include <memory>
#include <utility>

#include "ext/sandbox/js_engine.h"

namespace wendloft::sandbox::js {
namespace {

using Job = std::unique_ptr<JS::PersistentRooted<JSObject*>>;

class Jobs final : public JS::JobQueue {
 public:
  JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }

  bool enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                         JS::HandleObject) override {
    queue_.push_back(std::make_unique<JS::PersistentRooted<JSObject*>>(cx, job));
    return true;
  }

  void runJobs(JSContext* cx) override { (void)Drain(cx); }
  bool empty() const override { return queue_.empty(); }

  // Runs jobs until none is left; false when one failed (an exception is pending, or the
  // run was interrupted). Jobs queued meanwhile run too.
  bool Drain(JSContext* cx) {
    while (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      JS::RootedObject fn(cx, *job);
      job.reset();
      JS::RootedValue rval(cx);
      if (!JS::Call(cx, JS::UndefinedHandleValue, fn, JS::HandleValueArray::empty(), &rval)) return false;
    }
    return true;
  }

  void Clear() { queue_.clear(); }

 private:
  class Saved final : public SavedJobQueue {
   public:
    explicit Saved(Jobs* q) : q_(q), saved_(std::move(q->queue_)) { q->queue_.clear(); }
    ~Saved() override { q_->queue_ = std::move(saved_); }

   private:
    Jobs* q_;
    std::deque<Job> saved_;
  };

  ::js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext* cx) override {
    auto saved = ::js::MakeUnique<Saved>(this);
    if (!saved) JS_ReportOutOfMemory(cx);
    return saved;
  }

  std::deque<Job> queue_;
};

}  // namespace

JS::JobQueue* NewJobQueue() { return new Jobs(); }
bool DrainJobs(JS::JobQueue* q, JSContext* cx) { return static_cast<Jobs*>(q)->Drain(cx); }
bool JobsEmpty(JS::JobQueue* q) { return static_cast<Jobs*>(q)->empty(); }
void ClearJobs(JS::JobQueue* q) { static_cast<Jobs*>(q)->Clear(); }
void DeleteJobQueue(JS::JobQueue* q) { delete static_cast<Jobs*>(q); }

}  // namespace wendloft::sandbox::js
