#include "gui/tasklist/tasklist.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "base/format.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"

namespace wendloft::tasklist {
namespace {

using model::Task;

// The item IDs that carry a value after their prefix.
constexpr std::string_view kRetryWith = "retry_with:";
constexpr std::string_view kLimit = "limit:";

bool is(const Task& t, std::string_view status) { return t.Status == status; }

bool waitsForPassword(const Task& t) {
  return is(t, model::kStatusPostProcessing) && t.Post && t.Post->Phase == model::kPostPassword;
}

bool invalidSignature(const Task& t) { return t.Signature && t.Signature->Status == model::kSignatureInvalid; }

std::string percentOf(double fraction) {
  const double f = std::clamp(fraction, 0.0, 1.0);
  return base::Sprintf("%d%%", static_cast<std::int64_t>(std::trunc(f * 100)));
}

MenuItem action(std::string id, std::string_view key) {
  return MenuItem{.Kind = MenuItem::kAction, .ID = std::move(id), .Label = i18n::T(key)};
}

MenuItem separator() { return MenuItem{.Kind = MenuItem::kSeparator}; }

void report(const base::Error& err, const Toast& toast) {
  if (err && toast) toast(present::Error(err));
}

// Torrents have no limit of their own in the menu.
bool limitable(const Task& t) {
  if (is(t, model::kStatusCompleted)) return false;
  if (t.HandlerID.ends_with("/bt")) return false;
  return t.Source != "magnet" && t.Source != "torrent";
}

std::vector<MenuItem> limitItems(const Task& t) {
  std::vector<MenuItem> out;
  for (std::int64_t limit : kLimits) {
    out.push_back(MenuItem{.Kind = MenuItem::kCheck,
                           .ID = std::string(kLimit) + std::to_string(limit),
                           .Label = limit == 0 ? i18n::T("speed.limit.none") : i18n::Speed(limit),
                           .Checked = t.Limit == limit});
  }
  return out;
}

std::vector<MenuItem> handlerItems(std::string_view prefix, const std::vector<model::Handler>& handlers) {
  std::vector<MenuItem> out;
  for (const model::Handler& h : handlers) {
    out.push_back(MenuItem{.Kind = MenuItem::kAction, .ID = std::string(prefix) + h.ID, .Label = present::HandlerName(h)});
  }
  return out;
}

}  // namespace

// --- task rows

double Fraction(const Task& task) {
  if (is(task, model::kStatusPostProcessing) && task.Post) {
    if (task.Post->Total <= 0) return 1;
    return std::min(1.0, static_cast<double>(task.Post->Done) / static_cast<double>(task.Post->Total));
  }
  if (task.Size <= 0) return 0;
  return std::min(1.0, static_cast<double>(task.Downloaded) / static_cast<double>(task.Size));
}

std::string Percent(const Task& task) { return percentOf(Fraction(task)); }

Figures RowFigures(const Task& task, bool hovered) {
  if (is(task, model::kStatusFailed)) return {.Buttons = {{"toggle", "Retry", "action.retry", true}}};
  if (is(task, model::kStatusPaused)) return {.Buttons = {{"toggle", "Play", "action.resume", true}}};
  if (is(task, model::kStatusCompleted)) {
    if (hovered) return {.Buttons = {{"open", "External", "action.open"}, {"reveal", "Folder", "action.reveal"}}};
    return {.Text = i18n::Bytes(task.Size)};
  }
  if (is(task, model::kStatusPendingConfirm)) {
    return {.Buttons = {{"start", "Play", "action.start", true}, {"reject", "Cross", "action.reject"}}};
  }
  if (waitsForPassword(task)) return {.Buttons = {{"password", "Lock", "action.enter_password", true}}};
  if (is(task, model::kStatusPostProcessing)) return {.Text = Percent(task)};
  if (hovered) return {.Buttons = {{"toggle", "Pause", "action.pause"}}};
  return {.Text = Percent(task)};
}

components::Tone MetaTone(const Task& task) {
  if (is(task, model::kStatusFailed) || invalidSignature(task)) return components::Tone::kDanger;
  if (waitsForPassword(task)) return components::Tone::kWarning;
  return components::Tone::kMuted;
}

std::string Tooltip(const Task& task) {
  return i18n::T("task.tooltip", {{"Source", present::Source(task)},
                                  {"Handler", present::TaskHandler(task)},
                                  {"Origin", i18n::T("origin." + task.Origin)}});
}

bool Scheduled(const Task& task, base::Time now) {
  return is(task, model::kStatusQueued) && task.StartAt && now < *task.StartAt;
}

std::vector<MenuItem> Menu(viewmodel::Model& m, const Task& task, base::Time now) {
  std::vector<MenuItem> out;
  if (is(task, model::kStatusPendingConfirm)) {
    out.push_back(action("start", "action.start"));
    out.push_back(action("reject", "action.reject"));
    out.push_back(separator());
  }
  if (waitsForPassword(task)) {
    out.push_back(action("password", "action.enter_password"));
  } else if (is(task, model::kStatusCompleted)) {
    out.push_back(action("open", "action.open"));
  } else if (is(task, model::kStatusDownloading) || is(task, model::kStatusQueued)) {
    out.push_back(action("pause", "action.pause"));
  } else if (is(task, model::kStatusFailed)) {
    out.push_back(action("retry", "action.retry"));
    if (auto others = m.Alternatives(task); !others.empty()) {
      out.push_back(MenuItem{.Kind = MenuItem::kSubmenu,
                             .Label = i18n::T("action.retry_with"),
                             .Items = handlerItems(kRetryWith, others)});
    }
  } else if (is(task, model::kStatusPaused)) {
    out.push_back(action("resume", "action.resume"));
  }
  out.push_back(action("reveal", "action.reveal"));
  out.push_back(action("copy_link", "action.copy_link"));
  const bool scheduled = Scheduled(task, now);
  if (is(task, model::kStatusQueued) && !scheduled) out.push_back(action("move_to_top", "action.move_to_top"));
  if (is(task, model::kStatusQueued) || is(task, model::kStatusPaused) || is(task, model::kStatusFailed)) {
    if (scheduled) {
      out.push_back(action("reschedule", "action.reschedule"));
      out.push_back(action("unschedule", "action.unschedule"));
    } else {
      out.push_back(action("schedule", "action.schedule"));
    }
  }
  if (limitable(task)) {
    out.push_back(MenuItem{.Kind = MenuItem::kSubmenu, .Label = i18n::T("action.limit"), .Items = limitItems(task)});
  }
  if (is(task, model::kStatusCompleted)) out.push_back(action("download_again", "action.download_again"));
  out.push_back(separator());
  out.push_back(action("remove", "action.remove"));
  return out;
}

void Choose(viewmodel::Model& m, const std::string& task_id, std::string_view item, const Toast& toast) {
  if (item == "start" || item == "reject") {
    confirm(m, task_id, item == "start", toast);
  } else if (item == "toggle" || item == "pause" || item == "retry" || item == "resume" || item == "download_again") {
    toggle(m, task_id, toast);
  } else if (item == "password") {
    m.OpenPassword(task_id);
  } else if (item == "open") {
    m.Open(task_id);
  } else if (item == "reveal") {
    m.Reveal(task_id);
  } else if (item == "copy_link") {
    if (!m.Task(task_id).second) return;
    m.CopyLink(task_id);
    if (toast) toast(i18n::T("toast.link_copied"));
  } else if (item == "move_to_top") {
    report(m.MoveToTop(task_id), toast);
  } else if (item == "schedule" || item == "reschedule") {
    if (auto [t, ok] = m.Task(task_id); ok) m.OpenSchedule(t);
  } else if (item == "unschedule") {
    report(m.ScheduleStart(task_id, base::kZeroTime), toast);
  } else if (item.starts_with(kRetryWith)) {
    report(m.RetryWith(task_id, item.substr(kRetryWith.size())), toast);
  } else if (item.starts_with(kLimit)) {
    const std::string_view digits = item.substr(kLimit.size());
    std::int64_t limit = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), limit);
    if (ec != std::errc{} || end != digits.data() + digits.size() || limit < 0) return;
    report(m.SetTaskLimit(task_id, limit), toast);
  } else if (item == "remove") {
    m.Remove({task_id}, [toast](base::Error err) { report(err, toast); });
  }
}

void toggle(viewmodel::Model& m, std::string_view id, const Toast& toast) { report(m.Toggle(id), toast); }

void confirm(viewmodel::Model& m, std::string_view id, bool accept, const Toast& toast) {
  report(m.Confirm(id, accept), toast);
}

void Click(viewmodel::Model& m, std::string_view id) { m.ToggleDetail(id); }

Opened DoubleClick(viewmodel::Model& m, std::string_view id) {
  auto [t, ok] = m.Task(id);
  if (!ok || !is(t, model::kStatusCompleted)) return Opened::kNothing;
  m.Detail = t.ID;
  if (invalidSignature(t)) return Opened::kAsk;
  m.Open(id);
  return Opened::kOpened;
}

void OpenAnyway(viewmodel::Model& m, std::string_view id) { m.Open(id); }

// --- batch rows

std::string_view Status(const model::Batch& batch) {
  if (batch.Running > 0) return model::kStatusDownloading;
  if (batch.Done()) return batch.Failed > 0 ? model::kStatusFailed : model::kStatusCompleted;
  if (batch.Pending > 0) return model::kStatusPendingConfirm;
  return model::kStatusPaused;
}

std::string BatchPercent(const model::Batch& batch) { return percentOf(batch.Progress); }

Figures BatchFigures(const model::Batch& batch, bool hovered) {
  if (batch.Failed > 0 && batch.Running == 0) {
    return {.Buttons = {{"retry", "Retry", "batch.retry_failed", true}}};
  }
  if (!hovered) {
    if (Status(batch) == model::kStatusCompleted) return {.Text = i18n::Bytes(batch.Size)};
    return {.Text = BatchPercent(batch)};
  }
  if (batch.Running > 0) return {.Buttons = {{"pause", "Pause", "batch.pause"}}};
  if (batch.Paused > 0) return {.Buttons = {{"resume", "Play", "batch.resume", true}}};
  return {};
}

components::Tone BatchTone(const model::Batch& batch) {
  return batch.Failed > 0 ? components::Tone::kDanger : components::Tone::kMuted;
}

model::Task BarTask(const model::Batch& batch) {
  model::Task t;
  t.ID = batch.ID;
  t.Status = std::string(Status(batch));
  t.Size = 10000;
  t.Downloaded = static_cast<std::int64_t>(std::trunc(10000 * std::clamp(batch.Progress, 0.0, 1.0)));
  return t;
}

std::string BatchName(const model::Batch& batch, bool open, base::Time now) {
  return present::BatchTitle(batch, now) + " · " + i18n::T(open ? "batch.hide" : "batch.show");
}

std::vector<MenuItem> BatchMenu(viewmodel::Model& m, const model::Batch& batch) {
  std::vector<MenuItem> out;
  if (batch.Running > 0) out.push_back(action("pause", "batch.pause"));
  if (batch.Paused > 0) out.push_back(action("resume", "batch.resume"));
  if (batch.Failed > 0) {
    out.push_back(action("retry", "batch.retry_failed"));
    if (auto others = m.FailedAlternatives(batch.ID); !others.empty()) {
      out.push_back(MenuItem{.Kind = MenuItem::kSubmenu,
                             .Label = i18n::T("batch.retry_failed_with"),
                             .Items = handlerItems(kRetryWith, others)});
    }
  }
  out.push_back(separator());
  out.push_back(action("remove", "batch.remove"));
  return out;
}

void ChooseBatch(viewmodel::Model& m, const std::string& batch_id, std::string_view item, const Toast& toast) {
  auto retried = [&](std::int64_t n) {
    if (n > 0 && toast) toast(i18n::T("toast.batch_retried", {{"Count", n}}));
  };
  if (item == "pause") {
    m.PauseBatch(batch_id);
  } else if (item == "resume") {
    m.ResumeBatch(batch_id);
  } else if (item == "retry") {
    retryFailed(m, batch_id, toast);
  } else if (item.starts_with(kRetryWith)) {
    retried(m.RetryFailedWith(batch_id, item.substr(kRetryWith.size())));
  } else if (item == "remove") {
    m.RemoveBatch(batch_id, [toast](base::Error err) { report(err, toast); });
  }
}

void ToggleBatch(viewmodel::Model& m, std::string_view batch_id) {
  const std::string id(batch_id);
  if (IsOpen(m, id)) {
    m.OpenBatches.erase(id);
  } else {
    m.OpenBatches[id] = true;
  }
}

bool IsOpen(const viewmodel::Model& m, std::string_view batch_id) {
  auto it = m.OpenBatches.find(std::string(batch_id));
  return it != m.OpenBatches.end() && it->second;
}

void retryFailed(viewmodel::Model& m, std::string_view batch_id, const Toast& toast) {
  const std::int64_t n = m.RetryFailed(batch_id);
  if (n > 0 && toast) toast(i18n::T("toast.batch_retried", {{"Count", n}}));
}

}  // namespace wendloft::tasklist
