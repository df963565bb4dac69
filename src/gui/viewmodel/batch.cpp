// Batches: the add panel's draft of several links grouped by the method that takes them,
// its submission as one batch, and the actions on batches already listed.
#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/utf8.h"
#include "gui/viewmodel/viewmodel.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/site.h"

namespace wendloft::viewmodel {
namespace {

// Options returns a reference, so a group without a valid choice needs a lasting empty list to
// refer to.
const std::vector<model::Option> kNoOptions{};

bool statusIs(const model::Task& t, std::string_view status) { return t.Status == status; }

}  // namespace

// --- the records

std::int64_t BatchDraft::Count() const {
  std::int64_t n = 0;
  for (const auto& g : Groups) n += g->On();
  return n;
}

std::int64_t BatchDraft::Total() const {
  std::int64_t n = 0;
  // Counts links switched off too, but not those in Invalid, which belong to no group.
  for (const auto& g : Groups) n += static_cast<std::int64_t>(g->Links.size());
  return n;
}

const model::Handler* LinkGroup::Handler() const {
  // The sign is tested before the cast, as a negative index would turn into a huge unsigned one.
  if (Chosen < 0 || static_cast<std::size_t>(Chosen) >= Choices.size()) return nullptr;
  return &Choices[static_cast<std::size_t>(Chosen)];
}

std::int64_t LinkGroup::On() const { return std::ranges::count_if(Links, &DraftLink::On); }

const std::vector<model::Option>& LinkGroup::Options() const {
  const model::Handler* h = Handler();
  return h ? h->Options : kNoOptions;
}

std::optional<std::vector<std::string>> LinkGroup::Picked(std::string_view key) const {
  return picks::Picked(Options(), Picks, key);
}

void LinkGroup::Pick(std::string_view key, std::vector<std::string> values) {
  picks::Pick(Picks, key, std::move(values));
}

void LinkGroup::PickToggle(std::string_view key, std::string_view value) {
  picks::Toggle(Options(), Picks, key, value);
}

void LinkGroup::PickSwitch(std::string_view key, bool on) { picks::Switch(Picks, key, on); }

bool LinkGroup::OptionShown(const model::Option& option) const { return picks::Shown(Options(), Picks, option); }

void LinkGroup::SetMethod(std::int64_t index) {
  // Choosing the current method again keeps its picks. The index is not checked here: Handler
  // returns null for one out of range, and submitBatch then refuses the group if it has links on.
  if (index == Chosen) return;
  Chosen = index;
  Picks.clear();  // picks belong to the method they were made for
}

std::string BatchFolderName(base::Time t) {
  const base::LocalTime l = base::ToLocal(t);
  // Dots stand in for colons, which Windows does not allow in file names: 09:07:02 becomes
  // 09.07.02. Two batches named within the same second get the same name.
  return i18n::T("add.batch.folder_name",
                 {{"Time", base::Sprintf("%04d-%02d-%02d %02d.%02d.%02d", l.year, l.month, l.day, l.hour,
                                         l.minute, l.second)}});
}

// --- the draft

const std::vector<model::Handler>& Model::candidates(const std::string& link) {
  // Each link is looked up once and the answer kept, an empty one included, so drafting again
  // after an edit asks the client about new links only.
  if (auto it = cands.find(link); it != cands.end()) return it->second;
  return cands.emplace(link, ofOne(Client->Candidates(link))).first->second;
}

// Builds a new draft beside the current one and returns it, leaving Batch as it is. Links are
// grouped by their first handler: if three links have first handlers A, B and A, the result is
// group A with two links and group B with one.
std::optional<BatchDraft> Model::draftBatch(const Parsed& parsed) {
  // What the current draft carries over: per link its switch, per group its choices.
  std::map<std::string, bool, std::less<>> wasOn;
  // These point into the groups of Batch, which therefore must not be replaced before this method
  // is done.
  std::map<std::string, const LinkGroup*, std::less<>> wasGroup;
  if (Batch) {
    for (const auto& g : Batch->Groups) {
      wasGroup.emplace(g->Key, g.get());
      for (const DraftLink& l : g->Links) wasOn.emplace(l.URL, l.On);
    }
  }
  std::set<std::string, std::less<>> listed;
  // Trimmed, because a match below needs the listed input to equal the parsed link exactly.
  for (const model::Task& t : Tasks) listed.emplace(base::TrimSpace(t.Input));

  BatchDraft d{.Invalid = parsed.invalid, .TooMany = parsed.tooMany, .Expanded = parsed.expanded};
  std::map<std::string, LinkGroup*, std::less<>> byKey;
  for (const std::string& link : parsed.links) {
    const std::vector<model::Handler>& handlers = candidates(link);
    if (handlers.empty()) {
      d.Invalid.push_back(link);
      continue;
    }
    const std::string& key = handlers.front().ID;
    // A reference to the map's entry: null for a new key, and filled below so that later links
    // with the same key join this group. The group's Choices stay those of its first link.
    LinkGroup*& group = byKey[key];
    if (!group) {
      auto g = std::make_shared<LinkGroup>(LinkGroup{.Key = key, .Choices = handlers});
      if (auto old = wasGroup.find(key); old != wasGroup.end()) {
        g->Closed = old->second->Closed;
        const model::Handler* chosen = old->second->Handler();
        // Looked up by ID because the position may differ in the new list: a method that was at 2
        // may now be at 1. If it is no longer offered, its picks are dropped with it.
        auto again = chosen ? std::ranges::find(g->Choices, chosen->ID, &model::Handler::ID) : g->Choices.end();
        if (again != g->Choices.end()) {
          g->Chosen = again - g->Choices.begin();
          g->Picks = old->second->Picks;
        }
      } else if (auto picks = remembered(key, model::SiteOf(link))) {
        g->Picks = model::Fit(handlers.front().Options, *picks);
      }
      // Moving the shared pointer does not move the group, so this address stays good.
      group = g.get();
      d.Groups.push_back(std::move(g));
    }
    DraftLink l{.URL = link, .Exists = listed.contains(link)};
    if (l.Exists) ++d.Existing;
    auto on = wasOn.find(link);
    // A switch from the current draft wins. Otherwise a link starts on unless it is already in the
    // list, so a listed link that was turned on stays on when the draft is rebuilt.
    l.On = on != wasOn.end() ? on->second : !l.Exists;
    group->Links.push_back(std::move(l));
  }
  return d;
}

void Model::SetLink(std::int64_t group, std::int64_t link, bool on) {
  if (!Batch || group < 0 || static_cast<std::size_t>(group) >= Batch->Groups.size()) return;
  std::vector<DraftLink>& links = Batch->Groups[static_cast<std::size_t>(group)]->Links;
  if (link < 0 || static_cast<std::size_t>(link) >= links.size()) return;
  links[static_cast<std::size_t>(link)].On = on;
}

// --- submitting

Submitted Model::submitBatch(const base::Context& ctx) {
  if (!Batch || Batch->Count() == 0) return {.Err = model::Errorf(model::code::kInputEmpty)};
  // A group whose choice the view set out of range has no method to send its links with.
  if (std::ranges::any_of(Batch->Groups, [](const auto& g) { return g->On() > 0 && !g->Handler(); }))
    return {.Err = model::Errorf(model::code::kHandlerNone)};

  // Read once, so that the start time and the folder name come from the same moment.
  const base::Time at = now();
  model::BatchSubmission sub{.Paused = BatchPaused};
  if (BatchScheduled) {
    sub.StartAt = NextAt(BatchAt, at);
    sub.Paused = false;  // a scheduled batch waits for its time, not for the user
  }
  if (BatchFolder) sub.Folder = BatchFolderName(at);
  // Items is optional; it must hold a list before anything is pushed.
  sub.Items.emplace();
  for (const auto& g : Batch->Groups) {
    const model::Handler* h = g->Handler();
    // Must come before h is used: the check above lets a group with nothing on pass without a
    // handler.
    if (g->On() == 0) continue;
    // Worked out once per group, as its links share one method and one set of picks.
    const model::Selection picks = model::Visible(h->Options, g->Picks);
    for (const DraftLink& l : g->Links) {
      if (!l.On) continue;
      model::Submission item{.Input = l.URL, .Handler = h->ID, .Options = picks};
      if (carriedBatch) {
        item.Header = carriedBatch->header.value_or(std::map<std::string, std::string>{});
        item.Cookies = carriedBatch->cookies;
      }
      sub.Items->push_back(std::move(item));
    }
  }
  auto r = Client->SubmitBatch(ctx, sub);
  // The call as a whole failed: nothing counts as added and the draft stays for another try.
  if (!r) return {.Err = r.error()};

  base::Error err{};
  // A batch can succeed in part. Only the first failure is reported: with three tasks made and two
  // links refused, Count is 3 and Err holds the first refusal.
  if (r->Failed && !r->Failed->empty()) {
    const model::Failure& f = r->Failed->front();
    err = f.Error ? f.Error->AsError() : model::Errorf(model::code::kInternal);
  }
  if (!r->Tasks || r->Tasks->empty()) return {.Err = std::move(err)};

  // Read before the first task is moved from below, since its BatchID is the fallback.
  std::string id = r->Batch.ID.empty() ? r->Tasks->front().BatchID : r->Batch.ID;
  if (!id.empty()) OpenBatches.insert_or_assign(std::move(id), true);
  const auto count = static_cast<std::int64_t>(r->Tasks->size());
  model::Task first = std::move(r->Tasks->front());
  added();
  return {.Task = std::move(first), .Count = count, .Err = std::move(err)};
}

// --- batches in the list

std::vector<model::Task> Model::BatchTasks(std::string_view batch_id) const {
  std::vector<model::Task> out;
  // Tasks outside a batch would match an empty ID, and the batch actions would then reach them.
  if (batch_id.empty()) return out;
  std::ranges::copy_if(Tasks, std::back_inserter(out), [&](const model::Task& t) { return t.BatchID == batch_id; });
  return out;
}

void Model::PauseBatch(std::string_view batch_id) {
  for (const model::Task& t : BatchTasks(batch_id)) {
    // Errors are dropped; the Refresh after the loop shows what each task really became.
    if (statusIs(t, model::kStatusDownloading) || statusIs(t, model::kStatusQueued)) (void)Client->Pause(t.ID);
  }
  Refresh();
}

void Model::ResumeBatch(std::string_view batch_id) {
  for (const model::Task& t : BatchTasks(batch_id)) {
    if (statusIs(t, model::kStatusPaused)) (void)Client->Resume(t.ID);
  }
  Refresh();
}

std::int64_t Model::RetryFailed(std::string_view batch_id) {
  std::int64_t n = 0;
  for (const model::Task& t : BatchTasks(batch_id)) {
    // Counts the tasks whose Resume gave no error: three failed tasks with one refused give 2.
    if (statusIs(t, model::kStatusFailed) && !Client->Resume(t.ID)) ++n;
  }
  Refresh();
  return n;
}

void Model::RemoveBatch(std::string_view batch_id, std::function<void(base::Error)> done) {
  std::vector<std::string> ids;
  for (const model::Task& t : BatchTasks(batch_id)) ids.push_back(t.ID);
  // An empty or unknown batch ends here, and done is not called.
  if (ids.empty()) return;
  // Remove calls back on the UI thread only while the model is still there.
  Remove(ids, [this, id = std::string(batch_id), done = std::move(done)](base::Error err) {
    // Forgotten whether or not err is set. The ID was copied into the callback because the view
    // may be gone by the time it runs.
    OpenBatches.erase(id);
    if (done) done(std::move(err));
  });
}

std::vector<model::Handler> Model::Alternatives(const model::Task& task) {
  std::vector<model::Handler> out = ofOne(Client->Candidates(task.Input));
  // The handler the task already has is no alternative.
  std::erase_if(out, [&](const model::Handler& h) { return h.ID == task.HandlerID; });
  return out;
}

base::Error Model::RetryWith(std::string_view task_id, std::string_view handler_id) {
  base::Error err = Client->RetryWith(task_id, handler_id);
  Refresh();
  return err;
}

std::vector<model::Handler> Model::FailedAlternatives(std::string_view batch_id) {
  for (const model::Task& t : BatchTasks(batch_id)) {
    // The first failed task answers for the whole batch, though others may have failed with a
    // different handler.
    if (statusIs(t, model::kStatusFailed)) return Alternatives(t);
  }
  return {};
}

std::int64_t Model::RetryFailedWith(std::string_view batch_id, std::string_view handler_id) {
  std::int64_t n = 0;
  for (const model::Task& t : BatchTasks(batch_id)) {
    // Tasks already on this handler are skipped without a call and not counted; the rest count
    // only if the client gives no error.
    if (statusIs(t, model::kStatusFailed) && t.HandlerID != handler_id && !Client->RetryWith(t.ID, handler_id)) ++n;
  }
  Refresh();
  return n;
}

}  // namespace wendloft::viewmodel
