// Bringing the stored queue back at start, and the background checks it restarts.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/scheduler/scheduler.h"
#include "core/vault/vault.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::scheduler {

bool Transient(const std::optional<model::Error>& err) {
  if (!err) return false;
  if (err->Code == model::code::kNetFailed) return true;
  if (err->Code != model::code::kHTTPStatus) return false;
  auto it = err->Params.find("Status");
  if (it == err->Params.end()) return false;
  double status = 0;
  if (it->second.IsInt()) {
    status = static_cast<double>(it->second.Int());
  } else if (it->second.IsText()) {
    return false;
  } else {
    // A number with a fraction or an exponent, kept as its JSON text.
    const std::string& text = it->second.Text();
    char* end = nullptr;
    status = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') return false;
  }
  return status == 408 || status == 429 || status >= 500;
}

bool Scheduler::recoverSecrets(const base::Context& ctx, store::Record& r) {
  vault::Vault* v = opts_.Vault;
  if (!v) return false;
  const std::string& id = r.Task.ID;
  if (r.Sealed) {
    vault::UnsealResult u = v->Unseal(id, r.Task.Input, r.Resources);
    if (u.err) {
      logx::Warn("a task's secrets are not in the credential store", {{"task", id}, logx::Err(u.err)});
      return false;
    }
    r.Task.Input = std::move(u.values.input);
    r.Resources = std::move(u.values.resources);
    return false;
  }
  if (!v->Holds(r.Task.Input, r.Resources)) return false;
  // Written before secrets were sealed: move them out now.
  vault::SealResult s = v->Seal(id, r.Task.Input, r.Resources);
  base::Error err = s.err;
  if (!err) err = v->Check(id, r.Task.Input, r.Resources);
  if (err) {
    logx::Error("moving a task's secrets out of the database; they stay there for now",
                {{"task", id}, logx::Err(err)});
    return false;
  }
  store::Record blank = r;
  blank.Task.Input = std::move(s.values.input);
  blank.Resources = std::move(s.values.resources);
  blank.Sealed = s.sealed;
  if (auto werr = opts_.Store->SaveTask(ctx, blank)) {
    logx::Error("blanking a task's secrets in the database", {{"task", id}, logx::Err(werr)});
    return false;
  }
  r.Sealed = true;
  return true;
}

base::Error Scheduler::Restore(const base::Context& ctx) {
  // Each record becomes its entry as it is read; nothing is queued unless all of them are.
  std::vector<std::shared_ptr<entry>> read;
  bool moved = false;
  base::Error err = opts_.Store->EachTask(ctx, [&](store::Record& r) {
    moved = recoverSecrets(ctx, r) || moved;
    auto e = std::make_shared<entry>();
    e->t = std::move(r.Task);
    e->seq = r.Seq;
    e->res = std::move(r.Resources);
    e->t.Unresolved = e->res.empty();
    e->t.History.clear();
    read.push_back(std::move(e));
  });
  if (err) return err;
  if (moved) {
    if (auto perr = opts_.Store->Purge(ctx))
      logx::Warn("purging the database of secrets moved out of it", {logx::Err(perr)});
  }
  // The store's order: by seq, then by creation; records equal in both keep the table's.
  auto before = [](const std::shared_ptr<entry>& a, const std::shared_ptr<entry>& b) {
    return a->seq != b->seq ? a->seq < b->seq : a->t.CreatedAt < b->t.CreatedAt;
  };
  if (!std::is_sorted(read.begin(), read.end(), before)) std::stable_sort(read.begin(), read.end(), before);

  // Which post-processing tasks still have their file, looked up before the lock.
  std::vector<bool> fileThere(read.size());
  for (size_t i = 0; i < read.size(); ++i) {
    const model::Task& t = read[i]->t;
    std::error_code ec;
    fileThere[i] = t.Status == model::kStatusPostProcessing && !t.Path.empty() && std::filesystem::exists(t.Path, ec);
  }

  std::lock_guard lock(mu_);
  const base::Time now = clock_.Now();
  order_.reserve(order_.size() + read.size());
  for (size_t i = 0; i < read.size(); ++i) {
    std::shared_ptr<entry>& e = read[i];
    model::Task& t = e->t;
    // Changes made in memory only: the task's next stored change writes them.
    if (t.Status == model::kStatusFailed) {
      if (Transient(t.Err) && opts_.Retries > 0) {
        e->retries = 1;
        const auto delay = opts_.RetryDelay(1);
        t.RetryAt = now + std::chrono::duration_cast<base::Time::duration>(delay);
        armRetry(*e, delay);
      }
    } else if (t.Status == model::kStatusCompleted && t.Signature &&
               t.Signature->Status == model::kSignatureChecking) {
      if (opts_.Sign && t.FinishedAt) {
        sign(t.Path, t.ID, *t.FinishedAt);
      } else {
        t.Signature.reset();
      }
    } else if (t.Status == model::kStatusDownloading) {
      t.Status = std::string(model::kStatusQueued);
    } else if (t.Status == model::kStatusPostProcessing && !fileThere[i]) {
      // Its file is gone: fetched again.
      t.Status = std::string(model::kStatusQueued);
    }
    index(e);
    order_.push_back(e);
    if (t.Status == model::kStatusPostProcessing) {
      // Its steps run again from the first, once the queue is in place.
      ++working_;
      wg_.Go([this, e] {
        postprocess(e);
        doneWorking();
      });
    }
  }
  sort();
  schedule();
  return {};
}

void Scheduler::sign(std::string path, std::string id, base::Time finished) {
  wg_.Go([this, path = std::move(path), id = std::move(id), finished] {
    if (signing_.Push(ctx_, char{0})) return;  // the scheduler closed first
    std::optional<model::Signature> sig = opts_.Sign(ctx_, path);
    (void)signing_.TryPop();
    if (ctx_.Done().IsSet()) return;  // the stored "checking" makes the next start check again
    std::lock_guard lock(mu_);
    entry* e = find(id);
    if (!e || e->t.Status != model::kStatusCompleted || e->t.Path != path || e->t.FinishedAt != finished) return;
    if (!sig && !e->t.Signature) return;
    e->t.Signature = std::move(sig);
    changed(*e);
  });
}

}  // namespace wendloft::scheduler
