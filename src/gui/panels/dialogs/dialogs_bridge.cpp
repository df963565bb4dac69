/*
 * Carries three dialogs between Qt Quick and the view model: a task's start time, an archive's
 * password and a cookie-import question. A read asks the dialog's rule first and fills its map
 * only when the rule says show. A write changes the model and then calls touched, which reports to
 * the shared ModelBridge. When that bridge signals a new revision, apply closes what has to close,
 * and changed then tells QML to read the maps again.
 */
#include "gui/panels/dialogs/dialogs_bridge.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QVariantList>

#include <chrono>
#include <memory>

#include "i18n/i18n.h"

namespace wendloft::dialogs {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The question a dialog showed, as QML holds it: it neither keeps the question alive nor
// matches another question made later at the same address.
using Shown = std::weak_ptr<viewmodel::ImportAsk>;

}  // namespace

DialogsBridge::DialogsBridge(bridge::ModelBridge* vm, components::ToastQueue* toasts, QObject* parent)
    : QObject(parent), vm_(vm), toasts_(toasts) {
  if (vm_) {
    // apply has to run before changed is emitted, so that QML reading a map on the signal no
    // longer finds a dialog that this revision closed. With this as context, the connection ends
    // with the bridge.
    connect(vm_, &bridge::ModelBridge::revisionChanged, this, [this] {
      apply();
      emit changed();
    });
    apply();
  }
}

DialogsBridge* DialogsBridge::create(QQmlEngine* qml, QJSEngine* js) {
  auto* b = new DialogsBridge(bridge::ModelBridge::create(qml, js), components::ToastQueue::of(*qml));
  // The bridge is made without a parent, so the JavaScript engine is named as its owner and
  // deletes it.
  QJSEngine::setObjectOwnership(b, QJSEngine::JavaScriptOwnership);
  return b;
}

Toast DialogsBridge::toast() const {
  // The lambda holds its own QPointer to the queue and not this, so it may outlive the bridge;
  // once the queue is gone, the text is dropped.
  return [toasts = toasts_](const std::string& text) {
    if (toasts) toasts->show(QString::fromStdString(text));
  };
}

void DialogsBridge::apply() {
  // Both are called for the fields they clear, and their results are ignored. The import question
  // needs no such step, as cookieImport reads it from the front of Imports.
  if (viewmodel::Model* m = model()) {
    ShowSchedule(*m);
    ShowPassword(*m);
  }
}

void DialogsBridge::touched() {
  if (vm_) vm_->changed();
}

// --- the start-time dialog

QVariantMap DialogsBridge::schedule() const {
  viewmodel::Model* m = model();
  if (m == nullptr || ScheduleRule(*m) != Rule::kShow) return {{"shown", false}};
  const base::LocalTime at = base::ToLocal(m->ScheduleClock);
  const base::Time now = m->Clock ? m->Clock() : std::chrono::system_clock::now();
  // Where the catalog puts AM and PM: before the time in some languages.
  const std::string sample = i18n::T("time.clock12", {{"Time", "T"}, {"Period", "P"}});
  // T and P stand in for the time and the period: a text "T P" has P at 2 and T at 0, so
  // periodFirst is false, while "P T" makes it true.
  return {
      {"shown", true},
      {"name", Q(m->Task(m->Scheduling).first.Name)},
      {"hour", at.hour},
      {"minute", at.minute},
      {"twelveHour", TwelveHour()},
      {"periodFirst", sample.find('P') < sample.find('T')},
      {"line", Q(ScheduleLine(m->ScheduleClock, now))},
  };
}

void DialogsBridge::setScheduleTime(int hour, int minute) {
  if (viewmodel::Model* m = model()) {
    SetScheduleTime(*m, hour, minute);
    touched();
  }
}

void DialogsBridge::confirmSchedule() {
  if (viewmodel::Model* m = model()) {
    ConfirmSchedule(*m, toast());
    touched();
  }
}

void DialogsBridge::cancelSchedule() {
  if (viewmodel::Model* m = model()) {
    CloseSchedule(*m);
    touched();
  }
}

QVariantMap DialogsBridge::hour12(int hour24) const {
  const Hour12 h = ToHour12(hour24);
  return {{"hour", h.hour}, {"pm", h.pm}};
}

int DialogsBridge::hour24(int hour12, bool pm) const { return ToHour24(Hour12{.hour = hour12, .pm = pm}); }

QVariantMap DialogsBridge::typeDigit(int value, bool waiting, int digit, int lo, int hi) const {
  const Typed t = TypeDigit(Typed{.value = value, .waiting = waiting}, digit, lo, hi);
  return {{"value", t.value}, {"waiting", t.waiting}};
}

int DialogsBridge::step(int value, int step, int lo, int hi) const { return Step(value, step, lo, hi); }

// --- the archive-password dialog

QVariantMap DialogsBridge::password() const {
  viewmodel::Model* m = model();
  // The hidden map has text too, so a field bound to it gets an empty string and not undefined.
  if (m == nullptr || PasswordRule(*m) != Rule::kShow) return {{"shown", false}, {"text", QString()}};
  return {
      {"shown", true},
      {"hint", Q(PasswordHint(*m))},
      {"wrong", PasswordWrong(*m)},
      {"text", Q(m->Password)},
  };
}

void DialogsBridge::setPassword(const QString& text) {
  if (viewmodel::Model* m = model()) {
    // An edit that arrives once the dialog is hidden or closed is dropped, so it can't put text
    // back into Password.
    if (PasswordRule(*m) != Rule::kShow) return;
    m->Password = text.toStdString();
    touched();
  }
}

void DialogsBridge::submitPassword() {
  if (viewmodel::Model* m = model()) {
    SubmitPassword(*m, toast());
    touched();
  }
}

void DialogsBridge::skipPassword() {
  if (viewmodel::Model* m = model()) {
    SkipPassword(*m, toast());
    touched();
  }
}

void DialogsBridge::cancelPassword() {
  if (viewmodel::Model* m = model()) {
    ClosePassword(*m);
    touched();
  }
}

// --- the cookie-import question

QVariantMap DialogsBridge::cookieImport() const {
  viewmodel::Model* m = model();
  if (m == nullptr || ImportRule(*m) != Rule::kShow) return {{"shown", false}};
  const std::shared_ptr<viewmodel::ImportAsk>& ask = m->Imports.front();
  QVariantList identities;
  for (const viewmodel::ImportProfile& p : ask->Profiles) identities.push_back(Q(p.Label));
  return {
      {"shown", true},
      {"question", QVariant::fromValue(Shown(ask))},
      {"title", Q(ImportTitle(*ask))},
      {"count", Q(ImportCount(*ask))},
      {"body", Q(ImportBody(*ask))},
      {"chooser", ChoosesIdentity(*ask)},
      {"identities", identities},
      {"profile", static_cast<int>(ask->Profile)},
      {"identity", Q(IdentityLabel(*ask))},
  };
}

void DialogsBridge::chooseIdentity(const QVariant& question, int index) {
  answer(question, [index](viewmodel::Model& m, const viewmodel::ImportAsk* shown) { ChooseIdentity(m, shown, index); });
}

void DialogsBridge::allowImport(const QVariant& question) { answer(question, AllowImport); }

void DialogsBridge::refuseImport(const QVariant& question) { answer(question, RefuseImport); }

void DialogsBridge::answer(const QVariant& question,
                           const std::function<void(viewmodel::Model&, const viewmodel::ImportAsk*)>& act) {
  viewmodel::Model* m = model();
  // A value from QML that can't be read as a Shown, such as undefined, ends here with nothing run
  // or reported.
  if (m == nullptr || !question.canConvert<Shown>()) return;
  // Held while it is compared, so that the address cannot be reused meanwhile.
  const std::shared_ptr<viewmodel::ImportAsk> shown = question.value<Shown>().lock();
  // The pointer is null once the question is gone; act still runs, and must take null as matching
  // no question.
  act(*m, shown.get());
  touched();
}

}  // namespace wendloft::dialogs
