// Confirmation of a task that waits for the user, and removal of a task with or
// without its downloaded files.
#include <filesystem>
#include <utility>

#include "base/file.h"
#include "base/path.h"
#include "core/scheduler/scheduler.h"
#include "core/vault/vault.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::scheduler {
namespace {

namespace fs = std::filesystem;

// The time a plugin engine is given to drop a removed task's download.
constexpr std::chrono::seconds kRemoveRemoteTimeout{20};

base::Error missingTask(std::string_view id) {
  return model::Errorf(model::code::kTaskNotFound, {{"ID", std::string(id)}});
}

bool inPlaceTorrent(const std::vector<model::Resource>& res) {
  if (res.empty()) return false;
  const model::Resource& r = res.front();
  return (r.Protocol == "bt" || r.Protocol == "magnet") && r.Engine.empty();
}

// Whether path lies strictly inside folder once symbolic links are followed: its
// folder's links and the save folder's, not a link at path itself (deleting one
// deletes only the link).
bool insideResolved(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return false;
  std::error_code ec;
  const fs::path p(path);
  const fs::path parent = fs::weakly_canonical(p.parent_path().empty() ? fs::path(".") : p.parent_path(), ec);
  if (ec) return false;
  const fs::path dir = fs::weakly_canonical(fs::path(folder), ec);
  if (ec) return false;
  return inside(path, folder) && inside((parent / p.filename()).string(), dir.string());
}

}  // namespace

bool inside(std::string_view path, std::string_view folder) {
  auto rel = base::Rel(base::Clean(folder), base::Clean(path));
  if (!rel) return false;
  return *rel != "." && *rel != ".." && !rel->starts_with("../") && !base::IsAbs(*rel);
}

base::Error Scheduler::Confirm(std::string_view id, bool yes) {
  if (yes) {
    std::lock_guard lock(mu_);
    entry* e = find(id);
    if (!e) return missingTask(id);
    // Only a waiting task: queuing a running or finished one would fetch it again.
    if (e->t.Status != model::kStatusPendingConfirm) {
      return model::Errorf(model::code::kTaskBadState, {{"From", e->t.Status}, {"To", std::string(model::kStatusQueued)}});
    }
    if (auto err = set(*e, model::kStatusQueued)) return err;
    changed(*e);
    schedule();
    return {};
  }
  {
    std::lock_guard lock(mu_);
    entry* e = find(id);
    if (!e) return missingTask(id);
    if (e->t.Status != model::kStatusPendingConfirm) {
      return model::Errorf(model::code::kTaskBadState, {{"From", e->t.Status}, {"To", "rejected"}});
    }
  }
  return Remove(id, false);
}

base::Error Scheduler::Remove(std::string_view id, bool delete_files) {
  // The entry and its run go before this (they are declared after it): the work may have
  // ended with what they held.
  struct settle {
    Scheduler& s;
    ~settle() { s.settleIfIdle(); }
  } settled{*this};
  std::shared_ptr<entry> e;
  std::shared_ptr<scheduler::run> r;
  {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return missingTask(id);
    e = *it;
    tasks_.erase(it);
    std::erase(order_, e);
    if (e->postCancel) (*e->postCancel)(errRemoved);
    stopRetry(*e);
    r = e->run;
    if (r) r->cancel(errRemoved);
  }
  if (r) r->done.Wait();

  std::vector<model::Resource> res;
  {
    std::lock_guard lock(mu_);
    res = e->res;
  }
  if (!res.empty()) {
    if (auto eng = engine(res.front().EngineProtocol())) {
      if (auto* f = dynamic_cast<engine::Forgetter*>(eng.get())) f->Forget(res.front());
      removeRemote(*e, eng, r, delete_files);
    }
  }

  std::string path, saveDir;
  bool torrent = false, completed = false;
  {
    std::lock_guard lock(mu_);
    torrent = inPlaceTorrent(e->res);
    path = e->t.Path;
    completed = e->t.Status == model::kStatusCompleted;
    saveDir = e->t.SaveDir;
    store::Store* db = opts_.Store;
    vault::Vault* v = opts_.Vault;
    queueWrite([db, v, tid = e->t.ID](const base::Context& ctx) {
      if (auto err = db->DeleteTask(ctx, tid)) logx::Error("deleting a task", {{"task", tid}, logx::Err(err)});
      if (v) {
        if (auto err = v->Forget(tid)) logx::Error("deleting a task's secrets", {{"task", tid}, logx::Err(err)});
      }
    });
    publish(event::Kind::TaskRemoved, e->t.ID);
    schedule();
  }
  if (path.empty()) return {};
  std::error_code ec;
  if (!torrent) {
    fs::remove(path + ".wendpart", ec);
    // A finished file goes only from inside the save folder.
    if (delete_files && completed && insideResolved(path, saveDir)) {
      if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory)
        return model::Errorf(model::code::kDiskWrite, {}, base::PathError("remove", path, ec.value()));
    }
    return {};
  }
  if (delete_files && insideResolved(path, saveDir)) {
    fs::remove_all(path, ec);
    if (ec) return model::Errorf(model::code::kDiskWrite, {}, base::PathError("remove", path, ec.value()));
  }
  return {};
}

void Scheduler::removeRemote(entry& e, const std::shared_ptr<engine::Engine>& eng,
                             const std::shared_ptr<scheduler::run>& r, bool delete_files) {
  auto* remover = dynamic_cast<engine::Remover*>(eng.get());
  model::Resource first;
  model::Task t;
  std::optional<store::Progress> saved;
  std::shared_ptr<engine::Transfer> tr;
  {
    std::lock_guard lock(mu_);
    if (!remover || e.res.empty() || e.t.Status == model::kStatusCompleted) return;
    first = e.res.front();
    t = e.t;
    saved = e.saved;
    if (r) tr = r->tr;
  }
  std::string state;
  if (tr) {
    if (auto cp = tr->Checkpoint()) state = std::move(*cp);
  } else if (saved) {
    state = saved->State;
  } else if (auto p = opts_.Store->LoadProgress(ctx_, t.ID); p && *p) {
    state = (*p)->State;
  }
  auto [ctx, cancel] = base::WithTimeout(base::WithoutCancel(ctx_), kRemoveRemoteTimeout);
  engine::Job job{.TaskID = t.ID, .Resource = first, .Dir = t.SaveDir, .State = state, .Options = t.Options};
  if (auto err = remover->RemoveTask(ctx, job, delete_files)) {
    logx::Warn("removing a task's download from the engine that ran it", {{"task", t.ID}, logx::Err(err)});
  }
  cancel();
}

}  // namespace wendloft::scheduler
