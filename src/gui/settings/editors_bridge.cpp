#include "gui/settings/editors_bridge.h"

#include <utility>

#include "gui/listmodel/keyed_list_model.h"
#include "gui/settings/post_steps.h"
#include "gui/settings/proxy_rules.h"
#include "gui/settings/schedule.h"

namespace wendloft::settings {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::size_t at(int i) { return i < 0 ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(i); }

}  // namespace

// --- shared

EditorBase::EditorBase(QList<QByteArray> roles, QObject* parent)
    : QObject(parent), rows_(new listmodel::KeyedListModel(std::move(roles), this)) {}

QObject* EditorBase::rows() const { return rows_; }

void EditorBase::setPage(SettingsBridge* page) {
  if (page == page_) return;
  QObject::disconnect(follow_);
  page_ = page;
  if (page) follow_ = connect(page, &SettingsBridge::revisionChanged, this, [this] { refresh(); });
  refresh();
  emit pageChanged();
}

void EditorBase::wrote() {
  if (page_) {
    page_->changed();  // the rows follow through the revision
  } else {
    refresh();
  }
}

// --- after-download steps

PostStepsEditor::PostStepsEditor(QObject* parent)
    : EditorBase({"step", "titleKey", "hintKey", "on", "up", "down", "deleteRow"}, parent) {}

bool PostStepsEditor::deleteArchive() const {
  const Page* p = record();
  return p != nullptr && p->s.Extract.DeleteArchive;
}

void PostStepsEditor::flip(const QString& id) {
  if (Page* p = record(); p && flipPostStep(*p, id.toStdString())) wrote();
}

void PostStepsEditor::move(const QString& id, int by) {
  if (Page* p = record(); p && movePostStep(*p, id.toStdString(), by)) wrote();
}

void PostStepsEditor::setDeleteArchive(bool on) {
  if (Page* p = record(); p && settings::setDeleteArchive(*p, on)) wrote();
}

void PostStepsEditor::refresh() {
  QList<listmodel::KeyedRow> rows;
  if (const Page* p = record()) {
    for (const PostRow& r : postRows(p->s)) {
      const StepKeys keys = postStepKeys(r.id);
      rows.push_back({Q(r.key), {Q(r.id), Q(keys.title), Q(keys.hint), r.on, r.up, r.down, r.deleteRow}});
    }
  }
  rows_->Update(std::move(rows));
  emit changed();
}

// --- scheduled speed limits

ScheduleEditor::ScheduleEditor(QObject* parent)
    : EditorBase({"chips", "on", "fromHour", "fromMinute", "toHour", "toMinute", "nextDay", "limit", "unitKey"},
                 parent) {}

bool ScheduleEditor::empty() const {
  const Page* p = record();
  return p == nullptr || p->s.SpeedSchedule.empty();
}

QVariantList ScheduleEditor::week() const {
  QVariantList out;
  for (std::int64_t d : kWeek) out.push_back(static_cast<int>(d));
  return out;
}

bool ScheduleEditor::twelveHour() const { return twelveHourClock(); }

bool ScheduleEditor::periodFirst() const { return settings::periodFirst(); }

void ScheduleEditor::add() {
  if (Page* p = record()) {
    addPeriod(*p);
    wrote();
  }
}

void ScheduleEditor::remove(int i) {
  if (Page* p = record(); p && removePeriod(*p, at(i))) wrote();
}

void ScheduleEditor::toggleDay(int i, int day) {
  if (Page* p = record(); p && settings::toggleDay(*p, at(i), day)) wrote();
}

void ScheduleEditor::setOn(int i, bool on) {
  if (Page* p = record(); p && setPeriodOn(*p, at(i), on)) wrote();
}

void ScheduleEditor::setTime(int i, bool end, int hour, int minute) {
  if (Page* p = record(); p && setPeriodTime(*p, at(i), end, hour, minute)) wrote();
}

void ScheduleEditor::setLimit(int i, double mb) {
  if (Page* p = record(); p && setPeriodLimit(*p, at(i), mb)) wrote();
}

QVariantMap ScheduleEditor::hour12(int hour24) const {
  const Hour12 h = toHour12(hour24);
  return {{"hour", h.hour}, {"pm", h.pm}};
}

int ScheduleEditor::hour24(int hour12, bool pm) const { return toHour24(Hour12{.hour = hour12, .pm = pm}); }

QVariantMap ScheduleEditor::typeDigit(int value, bool waiting, int digit, int lo, int hi) const {
  const Typed t = settings::typeDigit(Typed{.value = value, .waiting = waiting}, digit, lo, hi);
  return {{"value", t.value}, {"waiting", t.waiting}};
}

int ScheduleEditor::wrap(int value, int step, int lo, int hi) const { return wrapStep(value, step, lo, hi); }

void ScheduleEditor::refresh() {
  QList<listmodel::KeyedRow> rows;
  if (const Page* p = record()) {
    for (std::size_t i = 0; i < p->s.SpeedSchedule.size(); ++i) {
      const config::SpeedPeriod& period = p->s.SpeedSchedule[i];
      QVariantList chips;
      for (std::int64_t d : kWeek) chips.push_back(static_cast<int>(chipOf(period, d)));
      const TimeOfDay from = timeOfDay(period.From), to = timeOfDay(period.To);
      rows.push_back({QStringLiteral("period%1").arg(i),
                      {chips, !period.Off, from.hour, from.minute, to.hour, to.minute, endsNextDay(period),
                       limitMB(period.Limit), Q(limitUnitKey(period.Limit))}});
    }
  }
  rows_->Update(std::move(rows));
  emit changed();
}

// --- proxies by domain

ProxyRulesEditor::ProxyRulesEditor(QObject* parent) : EditorBase({"domain", "url", "mode"}, parent) {}

bool ProxyRulesEditor::empty() const {
  const Page* p = record();
  return p == nullptr || p->rules.empty();
}

void ProxyRulesEditor::add() {
  if (Page* p = record(); p && addRule(*p)) wrote();
}

void ProxyRulesEditor::remove(int i) {
  if (Page* p = record(); p && removeRule(*p, at(i))) wrote();
}

void ProxyRulesEditor::setMode(int i, int mode) {
  if (Page* p = record(); p && setRuleMode(*p, at(i), mode)) wrote();
}

// The rows follow the typing, so that a normal form equal to the text before shows too.
void ProxyRulesEditor::typeDomain(int i, const QString& text) {
  if (Page* p = record(); p && typeRuleDomain(*p, at(i), text.toStdString())) refresh();
}

void ProxyRulesEditor::typeURL(int i, const QString& text) {
  if (Page* p = record(); p && typeRuleURL(*p, at(i), text.toStdString())) refresh();
}

void ProxyRulesEditor::domainFocus(int i, bool focused, bool submitted) {
  if (Page* p = record(); p && ruleDomainFocus(*p, at(i), focused, submitted)) wrote();
}

void ProxyRulesEditor::urlFocus(int i, bool focused, bool submitted) {
  if (Page* p = record(); p && ruleURLFocus(*p, at(i), focused, submitted)) wrote();
}

bool ProxyRulesEditor::takeFocus(int i) {
  Page* p = record();
  return p != nullptr && takeRuleFocus(*p, at(i));
}

void ProxyRulesEditor::refresh() {
  QList<listmodel::KeyedRow> rows;
  if (const Page* p = record()) {
    for (std::size_t i = 0; i < p->rules.size(); ++i) {
      const ruleDraft& d = p->rules[i];
      rows.push_back({QStringLiteral("rule%1").arg(i), {Q(d.domain), Q(d.url), d.mode}});
    }
  }
  rows_->Update(std::move(rows));
  emit changed();
}

}  // namespace wendloft::settings
