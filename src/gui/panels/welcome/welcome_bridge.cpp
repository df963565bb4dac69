#include "gui/panels/welcome/welcome_bridge.h"

#include <QJSEngine>
#include <QQmlEngine>

#include "gui/components/texts_bridge.h"
#include "i18n/i18n.h"

namespace wendloft::welcome {
namespace {

// The engine property that holds its bridge.
constexpr char kEngineKey[] = "wendloftWelcome";

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

WelcomeBridge::WelcomeBridge(QQmlEngine* engine, QObject* parent) : QObject(parent), engine_(engine) {
  auto* texts = new components::TextCatalog(this);
  connect(texts, &components::TextCatalog::revisionChanged, this, &WelcomeBridge::changed);
}

WelcomeBridge* WelcomeBridge::of(QQmlEngine& engine) {
  auto* b = qobject_cast<WelcomeBridge*>(engine.property(kEngineKey).value<QObject*>());
  if (b == nullptr) {
    b = new WelcomeBridge(&engine, &engine);
    engine.setProperty(kEngineKey, QVariant::fromValue<QObject*>(b));
  }
  return b;
}

WelcomeBridge* WelcomeBridge::create(QQmlEngine* qml, QJSEngine*) {
  WelcomeBridge* b = of(*qml);
  QJSEngine::setObjectOwnership(b, QJSEngine::CppOwnership);
  return b;
}

viewmodel::Model* WelcomeBridge::model() const {
  bridge::ModelBridge* vm = engine_ ? bridge::ModelBridge::create(engine_, engine_) : nullptr;
  return vm ? &vm->model() : nullptr;
}

void WelcomeBridge::show(std::shared_ptr<Welcome> record) {
  record_ = std::move(record);
  if (bridge::ModelBridge* vm = engine_ ? bridge::ModelBridge::create(engine_, engine_) : nullptr) {
    // The tools' states, the folder and the code follow the view model.
    connect(vm, &bridge::ModelBridge::revisionChanged, this, &WelcomeBridge::readTools, Qt::UniqueConnection);
    connect(vm, &bridge::ModelBridge::revisionChanged, this, &WelcomeBridge::changed, Qt::UniqueConnection);
  }
  if (viewmodel::Model* m = model(); m && record_) record_->start(*m);
  emit changed();
}

void WelcomeBridge::touched() {
  bridge::ModelBridge* vm = engine_ ? bridge::ModelBridge::create(engine_, engine_) : nullptr;
  if (vm) vm->changed();
  emit changed();
}

QStringList WelcomeBridge::steps() const {
  QStringList out;
  if (!record_) return out;
  for (const std::string& key : record_->steps) out.push_back(Q(i18n::T(key)));
  return out;
}

QString WelcomeBridge::current() const { return record_ ? Q(record_->current()) : QString(); }

QString WelcomeBridge::folder() const {
  viewmodel::Model* m = model();
  return m ? Q(Folder(*m)) : QString();
}

QString WelcomeBridge::code() const {
  if (!record_) return {};
  const std::string code = record_->code();
  return code.empty() ? QString() : Q(ShortCode(code));
}

QVariantList WelcomeBridge::tools() const {
  QVariantList out;
  if (!record_) return out;
  for (const model::Tool& t : record_->tools) {
    const auto [state, text] = record_->state(t);
    const Figures f = record_->figures(t);
    const bool bar = FigureOf(f.done, f.total) == Figure::kBar;
    out.push_back(QVariantMap{
        {"name", Q(t.Name)},
        {"title", Q(ToolName(t.Name))},
        {"description", Q(ToolDescription(t.Name))},
        {"icon", Q(ToolIcon(t.Name))},
        {"state", state},
        {"status", Q(record_->status(t))},
        {"alarm", record_->alarm(t)},
        {"figure", bar ? "bar" : "spinner"},
        {"fraction", bar ? static_cast<double>(f.done) / static_cast<double>(f.total) : 0.0},
        {"figureText", Q(FigureText(f.done, f.total))},
    });
  }
  return out;
}

void WelcomeBridge::next() {
  if (!record_) return;
  record_->next();
  emit changed();
}

void WelcomeBridge::back() {
  if (!record_) return;
  record_->back();
  emit changed();
}

void WelcomeBridge::skip() {
  if (!record_) return;
  record_->skip();
  touched();
}

void WelcomeBridge::getStarted() {
  if (!record_) return;
  record_->getStarted();
  touched();
}

void WelcomeBridge::chooseFolder() {
  viewmodel::Model* m = model();
  if (m == nullptr) return;
  ChooseFolder(*m, [toasts = QPointer<components::ToastQueue>(engine_ ? components::ToastQueue::of(*engine_) : nullptr)](
                       const std::string& text) {
    if (toasts) toasts->show(QString::fromStdString(text));
  }, [self = QPointer<WelcomeBridge>(this)] {
    if (self) self->touched();
  });
}

void WelcomeBridge::copyCode() {
  viewmodel::Model* m = model();
  if (m == nullptr || !record_) return;
  const std::string code = record_->code();
  if (code.empty()) return;
  m->Desktop->CopySecret(code);
  if (engine_) components::ToastQueue::of(*engine_)->show(Q(i18n::T("toast.code_copied")));
}

void WelcomeBridge::install(const QString& key) {
  viewmodel::Model* m = model();
  if (m == nullptr) return;
  const std::string link = key == "welcome-chrome" ? ChromeStore() : key == "welcome-firefox" ? FirefoxStore() : "";
  if (!link.empty()) m->Desktop->OpenURL(link);
}

void WelcomeBridge::retry(const QString& name) {
  viewmodel::Model* m = model();
  if (m == nullptr || !record_) return;
  record_->retry(*m, name.toStdString());
  touched();
}

void WelcomeBridge::readTools() {
  viewmodel::Model* m = model();
  if (m == nullptr || !record_ || record_->Over() || record_->current() != kStepTools) return;
  record_->readTools(*m);
  emit changed();
}

}  // namespace wendloft::welcome
