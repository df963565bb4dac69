// A recording node client around the demo client, and an identity's cookie list, for the
// browser window's tests.
#pragma once

#include <QNetworkCookie>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/demo/demo.h"
#include "gui/browserwin/send.h"
#include "model/codes.h"

namespace wendloft::browserwin::fake {

// The demo client behind a record of every call, the thread it came on and the inputs it is
// told to refuse (as the node refuses a link it does not know).
class Recorder final : public clientAPI {
 public:
  explicit Recorder(base::Clock& clock) : demo_(clock, 7) {}

  std::set<std::string> refuse;
  bool empty = false;  // a batch answered with neither tasks nor failures

  base::Result<model::Task> Submit(const base::Context& ctx, const model::Submission& sub) override {
    note(sub);
    if (refuse.contains(sub.Input)) return base::Fail(model::Errorf(model::code::kHandlerNone));
    return demo_.Submit(ctx, sub);
  }
  base::Result<model::BatchResult> SubmitBatch(const base::Context& ctx, const model::BatchSubmission& sub) override {
    model::BatchSubmission taken = sub;
    std::vector<model::Failure> failed;
    taken.Items.emplace();
    for (const model::Submission& s : sub.Items.value_or(std::vector<model::Submission>{})) {
      note(s);
      if (refuse.contains(s.Input)) {
        failed.push_back({.Input = s.Input, .Error = model::Error{.Code = std::string(model::code::kHandlerNone)}});
      } else {
        taken.Items->push_back(s);
      }
    }
    {
      std::lock_guard lock(mu_);
      batches_.push_back(sub);
    }
    if (empty) return model::BatchResult{};
    model::BatchResult r;
    if (!taken.Items->empty()) {
      auto made = demo_.SubmitBatch(ctx, taken);
      if (!made) return made;
      r = std::move(*made);
    }
    if (!failed.empty()) r.Failed = failed;
    return r;
  }

  std::vector<model::Submission> submitted() const {
    std::lock_guard lock(mu_);
    return subs_;
  }
  std::vector<model::BatchSubmission> batches() const {
    std::lock_guard lock(mu_);
    return batches_;
  }
  std::set<std::thread::id> threads() const {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  void note(const model::Submission& s) {
    std::lock_guard lock(mu_);
    subs_.push_back(s);
    threads_.insert(std::this_thread::get_id());
  }

  demo::Client demo_;
  mutable std::mutex mu_;
  std::vector<model::Submission> subs_;
  std::vector<model::BatchSubmission> batches_;
  std::set<std::thread::id> threads_;
};

// An identity's cookie list.
class Jar final : public browser::CookieLister {
 public:
  std::vector<QNetworkCookie> cookies;
  bool fail = false;
  base::Result<std::vector<QNetworkCookie>> List(std::string_view) const override {
    if (fail) return base::Fail(base::New("jar: not listed"));
    return cookies;
  }
};

}  // namespace wendloft::browserwin::fake
