// Batch intake: links added together become unresolved tasks of one batch; what
// they carry until they are resolved, their resolution when the scheduler starts
// them, the batch table with its sums, and the retry with another method.
#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/url.h"
#include "core/builtin_parts.h"
#include "core/handler/builtin/builtin.h"
#include "core/handler/handler.h"
#include "core/intake.h"
#include "core/node.h"
#include "core/submitted.h"
#include "base/utf8.h"
#include "logx/log.h"
#include "model/batch_sums.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/kind.h"
#include "store/store.h"

namespace wendloft::core {

namespace {

// The longest batch folder name, in bytes.
constexpr std::size_t kMaxFolder = 200;

// A batch folder must be a single path component, so dot names and both kinds of slash are
// refused. The caller trims the name first, so one made of spaces arrives here empty. The size
// counts bytes: 200 still passes, 201 does not.
bool badFolder(std::string_view f) {
  return f.empty() || f == "." || f == ".." || f.find('/') != std::string_view::npos ||
         f.find('\\') != std::string_view::npos || f.size() > kMaxFolder;
}

}  // namespace

// An error is returned only for what concerns the whole batch: its folder, an empty list, a record
// that can't be stored. A bad item lands in Failed instead and leaves the others alone. The folder
// is tested before the items, so a bad folder wins over an empty list.
base::Result<model::BatchResult> Core::SubmitBatch(const base::Context& ctx, const model::BatchSubmission& sub) {
  const config::Settings s = liveSettings();
  const std::string origin = sub.Origin.empty() ? std::string(model::kOriginGUI) : sub.Origin;
  auto dir = saveDir(s.SaveDir, sub.SaveDir, origin);
  if (!dir) return base::Fail(dir.error());
  std::string folder = *dir;
  if (!sub.Folder.empty()) {
    const std::string_view f = base::TrimSpace(sub.Folder);
    // The error names the folder as it was given, before trimming.
    if (badFolder(f)) return base::Fail(model::Errorf(model::code::kTaskSaveDir, {{"Dir", sub.Folder}}));
    folder = (std::filesystem::path(folder) / std::string(f)).string();
    // The folder may be a link that leads out of the download folder.
    if (auto inside = saveDir(s.SaveDir, folder, origin); !inside) return base::Fail(inside.error());
  }
  if (!sub.Items || sub.Items->empty()) return base::Fail(model::Errorf(model::code::kInputEmpty));

  model::Batch b{.ID = newID(now_->Now()), .Origin = origin, .CreatedAt = now_->Now(), .SaveDir = folder};
  // The store comes first: if it refuses the record, neither the table in memory nor the scheduler
  // has seen the batch yet.
  if (auto err = store_->SaveBatch(ctx, b)) return base::Fail(model::Errorf(model::code::kInternal, {}, err));
  {
    std::lock_guard lock(bmu_);
    batches_[b.ID] = b;
  }

  model::BatchResult out{.Tasks = std::vector<model::Task>{}, .Failed = std::vector<model::Failure>{}};
  // Every link is checked first, then the tasks are queued together.
  std::set<std::string> seen;
  // One slot per item, empty for an accepted one. The second pass needs it to report in the order
  // of the input, as ready holds the accepted items only.
  std::vector<base::Error> refused(sub.Items->size());
  std::vector<std::pair<model::Task, std::vector<model::Resource>>> ready;
  ready.reserve(sub.Items->size());
  for (size_t i = 0; i < sub.Items->size(); ++i) {
    auto t = batchItem((*sub.Items)[i], b, sub, s, seen);
    if (t) {
      ready.push_back(std::move(*t));
    } else {
      refused[i] = t.error();
    }
  }
  // The IDs are copied before ready is moved into the scheduler. They are needed below to drop
  // what a task carries when the scheduler refuses it.
  std::vector<std::string> ids;
  ids.reserve(ready.size());
  for (const auto& r : ready) ids.push_back(r.first.ID);
  std::vector<base::Result<model::Task>> added = sched_->AddAll(std::move(ready));
  out.Tasks->reserve(added.size());
  // Walks the scheduler's answers, which must stand in the order of ready, one for each entry.
  // With items A, bad, B, refused[1] is set, added[0] belongs to A and added[1] to B, so next
  // moves only on accepted items.
  size_t next = 0;
  for (size_t i = 0; i < sub.Items->size(); ++i) {
    const model::Submission& item = (*sub.Items)[i];
    base::Error err = refused[i];
    if (!err) {
      auto& got = added[next];
      if (got) {
        out.Tasks->push_back(std::move(*got));
        ++next;
        continue;
      }
      err = got.error();
      forgetCarried(ids[next]);
      ++next;
    }
    out.Failed->push_back(
        model::Failure{.Input = item.Resource ? item.Resource->URL : item.Input, .Error = model::Coded(err)});
  }
  // A batch without a single task is removed again and out.Batch keeps its default, empty ID.
  // Otherwise the batch is read back, now with the sums of its tasks.
  if (out.Tasks->empty()) {
    forgetBatch(b.ID);
  } else if (auto got = Batch(b.ID)) {
    out.Batch = std::move(*got);
  }
  return out;
}

// Checks one item and builds its task. A ready resource is resolved here; a link gets no resources
// and waits for resolveLater. Entering seen and carrying come after the checks, so a refused item
// leaves no trace and does not turn a later good one into a duplicate.
base::Result<std::pair<model::Task, std::vector<model::Resource>>> Core::batchItem(
    const model::Submission& item, const model::Batch& batch, const model::BatchSubmission& sub,
    const config::Settings& s, std::set<std::string>& seen) {
  auto sel = selectionOf(item);
  if (!sel) return base::Fail(sel.error());
  if (auto err = checkHeader(item.Header)) return base::Fail(err);
  if (auto err = checkCookies(item.Cookies)) return base::Fail(err);
  handler::Registry& reg = registry();
  model::Task t{
      .ID = newID(now_->Now()),
      .HandlerID = reg.Canonical(item.Handler),
      .Origin = batch.Origin,
      .SaveDir = batch.SaveDir,
      .CreatedAt = now_->Now(),
      .BatchID = batch.ID,
      .Options = *sel,
      .StartAt = sub.StartAt,
  };

  std::vector<model::Resource> res;
  if (item.Resource) {
    auto [r, own] = canonicalResource(*item.Resource);
    // Options that came with the resource count only if the item chose none itself.
    if (sel->Empty() && own) *sel = std::move(*own);
    if (auto err = checkResource(r, [this](std::string_view p) { return ext_->Engine(p) != nullptr; }))
      return base::Fail(err);
    // Files of this machine are for the user at it only.
    if (auto err = builtin::CheckLocalTorrent(r, batch.Origin)) return base::Fail(err);
    if (!item.Name.empty()) r.Filename = item.Name;
    t.Input = r.URL;
    res.push_back(std::move(r));
    applyHeader(res, item.Header, t.Input);
    applyCookies(res, item.Cookies, t.Input);
    if (auto err = route(res, item.Engine)) return base::Fail(err);
    if (t.HandlerID.empty()) t.HandlerID = std::string(kResourceHandler);
    if (auto err = reg.Check(t.HandlerID, *sel)) return base::Fail(err);
    // Gives a selection for each resource; the first is the task's own.
    std::vector<model::Selection> sels = applySelection(reg, t.HandlerID, res, *sel);
    t.Options = sels.front();
    describe(t, res.front());
  } else {
    t.Input = std::string(base::TrimSpace(item.Input));
    if (t.Input.empty()) return base::Fail(model::Errorf(model::code::kInputEmpty));
    const auto cands = Candidates(t.Input);
    if (cands.empty()) return base::Fail(model::Errorf(model::code::kHandlerNone));
    // Without a named method the first candidate is taken. A named one must be among the
    // candidates, so an FTP method for an http link is refused.
    if (t.HandlerID.empty()) {
      t.HandlerID = cands.front().ID;
    } else if (std::none_of(cands.begin(), cands.end(), [&](const model::Handler& h) { return h.ID == t.HandlerID; })) {
      return base::Fail(model::Errorf(model::code::kHandlerNone));
    }
    if (auto err = reg.Check(t.HandlerID, *sel)) return base::Fail(err);
    t.Name = item.Name.empty() ? nameOf(t.Input) : item.Name;
    t.Kind = model::KindOf(t.Name);
    t.Source = sourceOf(model::Resource{.URL = t.Input});
  }

  // The key uses the final method and the trimmed link. The same link under two methods is
  // therefore no duplicate, while naming the default method for one item and none for the other
  // is.
  if (!seen.insert(t.HandlerID + " " + t.Input).second)
    return base::Fail(model::Errorf(model::code::kInputDuplicate));

  // Waiting for confirmation goes before pausing. A paused submission with a start time keeps the
  // default status, since StartAt is already set on the task.
  if (t.Origin == model::kOriginMCP && !s.TrustAgents) {
    t.Status = std::string(model::kStatusPendingConfirm);
  } else if (sub.Paused && !sub.StartAt) {
    t.Status = std::string(model::kStatusPaused);
  }
  // A ready resource has had its headers, cookies and engine applied above, so only links need
  // them kept.
  if (!item.Resource) carry(t.ID, t.Input, item.Header, item.Cookies, item.Engine);
  return std::pair{std::move(t), std::move(res)};
}

std::map<std::string, model::Batch> Core::sumBatches() {
  model::BatchSums sums;
  sched_->EachTask([&sums](const model::Task& t) { sums.Add(t); });
  return std::move(sums).Done();
}

// The sums are made before bmu_ is taken, so the scheduler is not called under that lock. Batches
// without tasks have no sums and are left out.
std::vector<model::Batch> Core::Batches() {
  const auto sums = sumBatches();
  std::vector<model::Batch> out;
  {
    std::lock_guard lock(bmu_);
    for (const auto& [id, b] : batches_) {
      auto it = sums.find(id);
      if (it != sums.end()) out.push_back(b.With(it->second));
    }
    std::sort(out.begin(), out.end(), [](const model::Batch& a, const model::Batch& b) {
      // The ID breaks ties, so batches made at the same moment keep a fixed order.
      return a.CreatedAt != b.CreatedAt ? a.CreatedAt < b.CreatedAt : a.ID < b.ID;
    });
  }
  return out;
}

// Empty for an unknown ID and also for a known batch that has no task left.
std::optional<model::Batch> Core::Batch(std::string_view id) {
  model::Batch b;
  {
    std::lock_guard lock(bmu_);
    auto it = batches_.find(id);
    if (it == batches_.end()) return std::nullopt;
    b = it->second;
  }
  const auto sums = sumBatches();
  auto it = sums.find(b.ID);
  if (it == sums.end()) return std::nullopt;
  return b.With(it->second);
}

// Removes the batch from memory and store. The deletion runs on a context of its own, so a
// cancelled submission can't stop it, and its result is ignored.
void Core::forgetBatch(const std::string& id) {
  {
    std::lock_guard lock(bmu_);
    if (auto it = batches_.find(id); it != batches_.end()) batches_.erase(it);
  }
  (void)store_->DeleteBatch(base::WithoutCancel(base::Background()), id);
}

// Keeps only cookies that apply to the link's host, and none if the link does not parse. If
// nothing remains to keep, no entry is made.
void Core::carry(const std::string& id, std::string_view input, const std::map<std::string, std::string>& header,
                 const std::vector<model::Cookie>& cookies, std::string_view engine) {
  std::vector<model::Cookie> chosen;
  if (auto u = base::ParseURL(input)) {
    const std::string host = u->Hostname();
    for (const auto& c : cookies)
      if (c.AppliesTo(host)) chosen.push_back(c);
  }
  if (header.empty() && chosen.empty() && engine.empty()) return;
  std::lock_guard lock(cmu_);
  carrying_[id] = carried{.header = header, .cookies = std::move(chosen), .engine = std::string(engine)};
}

// Returns a copy and leaves the entry in place, so a failed resolution can be tried again with the
// same values.
Core::carried Core::carriedOf(std::string_view id) {
  std::lock_guard lock(cmu_);
  auto it = carrying_.find(id);
  return it == carrying_.end() ? carried{} : it->second;
}

void Core::forgetCarried(std::string_view id) {
  std::lock_guard lock(cmu_);
  if (auto it = carrying_.find(id); it != carrying_.end()) carrying_.erase(it);
}

// Holds a resolution slot from here until return. The order matters: resolve, check the resources
// against the task's origin, and only then let go of what the item carried.
base::Result<scheduler::Resolved> Core::resolveLater(const base::Context& ctx, const model::Task& task) {
  auto release = resolving_.acquire(ctx, task.Input);
  if (!release) return base::Fail(release.error());
  // Gives the slot back on every way out, including the early error returns.
  struct giveBack {
    std::function<void()> fn;
    ~giveBack() { fn(); }
  } back{std::move(*release)};

  const carried c = carriedOf(task.ID);
  handler::Registry& reg = registry();
  auto got = reg.ResolveResult(
      ctx, task.HandlerID,
      handler::Request{.Input = task.Input, .TaskID = task.ID, .Cookies = c.cookies, .Options = task.Options});
  if (!got) return base::Fail(got.error());
  std::vector<model::Resource> res;
  if (got->Resources) res = std::move(*got->Resources);
  if (res.empty()) return base::Fail(model::Errorf(model::code::kHandlerNone));
  // Files of this machine are for the user at it only.
  for (const auto& r : res) {
    if (auto err = builtin::CheckLocalTorrent(r, task.Origin)) return base::Fail(err);
  }
  forgetCarried(task.ID);
  applyHeader(res, c.header, task.Input);
  applyCookies(res, c.cookies, task.Input);
  if (auto err = route(res, c.engine)) return base::Fail(err);
  std::vector<model::Selection> sels = applySelection(reg, task.HandlerID, res, task.Options);

  model::Task t = task;
  t.Options = sels.front();
  // The first playlist entry stays with this task and the others become tasks of their own. The
  // batch is ensured before addMore gets t, so that they can join it.
  if (res.size() > 1 && res.front().Playlist) {
    ensureBatch(t);
    std::vector<model::Resource> more(std::make_move_iterator(res.begin() + 1), std::make_move_iterator(res.end()));
    std::vector<model::Selection> moreSels(sels.begin() + 1, sels.end());
    // Cuts off the entries that were moved from.
    res.resize(1);
    addMore(std::move(more), moreSels, t);
  }
  describe(t, res.front());
  return scheduler::Resolved{.Task = std::move(t), .Resources = std::move(res)};
}

// The method is compared by its exact ID with the candidates for the task's link. If it is not
// among them, the task is left as it was.
base::Error Core::RetryWith(std::string_view id, std::string_view handler_id) {
  auto t = sched_->Task(id);
  if (!t) return model::Errorf(model::code::kTaskNotFound, {{"ID", std::string(id)}});
  bool candidate = false;
  for (const auto& h : Candidates(t->Input))
    if (h.ID == handler_id) candidate = true;
  if (!candidate) return model::Errorf(model::code::kHandlerNone);
  return sched_->Reassign(id, handler_id);
}

}  // namespace wendloft::core
