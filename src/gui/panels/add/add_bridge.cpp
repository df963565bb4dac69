#include "gui/panels/add/add_bridge.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJSEngine>
#include <QMimeData>
#include <QQmlEngine>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include "base/context.h"
#include "base/utf8.h"
#include "gui/components/texts_bridge.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"

namespace wendloft::panels {
namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QStringList List(const std::vector<std::string>& v) {
  QStringList out;
  for (const std::string& s : v) out.push_back(Q(s));
  return out;
}

}  // namespace

AddBridge::AddBridge(bridge::ModelBridge* vm, components::ToastQueue* toasts, QObject* parent)
    : QObject(parent), vm_(vm), toasts_(toasts) {
  if (vm_) connect(vm_, &bridge::ModelBridge::revisionChanged, this, &AddBridge::changed);
  auto* texts = new components::TextCatalog(this);
  connect(texts, &components::TextCatalog::revisionChanged, this, &AddBridge::changed);
}

AddBridge* AddBridge::create(QQmlEngine* qml, QJSEngine* js) {
  auto* b = new AddBridge(bridge::ModelBridge::create(qml, js), components::ToastQueue::of(*qml));
  QJSEngine::setObjectOwnership(b, QJSEngine::JavaScriptOwnership);
  return b;
}

void AddBridge::touched() {
  if (vm_) {
    vm_->changed();
  } else {
    emit changed();
  }
}

bool AddBridge::adding() const { return model() && model()->Adding; }
QString AddBridge::draft() const { return model() ? Q(model()->Draft) : QString(); }
bool AddBridge::batch() const { return model() && model()->Lines.has_value(); }
QString AddBridge::layer() const { return model() ? Q(LayerOf(*model())) : QString(); }
QString AddBridge::hintText() const { return model() ? Q(hint(*model())) : QString(); }

QVariantList AddBridge::chips() const {
  QVariantList out;
  if (!model()) return out;
  for (const KeyChip& c : keyChips(*model())) out.push_back(QVariantMap{{"glyph", Q(c.glyph)}, {"label", Q(i18n::T(c.label))}});
  return out;
}

QVariantList AddBridge::candidates() const {
  QVariantList out;
  if (!model()) return out;
  for (const model::Handler& h : model()->Candidates) {
    const std::string name = present::HandlerName(h), provider = present::Provider(h);
    QStringList tags;
    for (const std::string& t : h.Tags) tags.push_back(Q(present::Tag(t, h)));
    out.push_back(QVariantMap{{"id", Q(h.ID)},
                              {"name", Q(name)},
                              {"provider", Q(provider)},
                              {"label", Q(name + " · " + provider)},
                              {"badge", Q(h.Badge)},
                              {"tags", tags}});
  }
  return out;
}

int AddBridge::selected() const { return model() ? model()->Selected : 0; }

bool AddBridge::methodsShown() const {
  const viewmodel::Model* m = model();
  return m && !m->Choosing && !m->Lines && m->Candidates.size() > 1 && m->ShowMethods;
}

QString AddBridge::rememberLabel() const {
  if (!model()) return {};
  const std::string site = model()->Site();
  return site.empty() ? QString() : Q(i18n::T("add.remember", {{"Site", site}}));
}

bool AddBridge::remember() const { return model() && model()->Remember; }

void AddBridge::setRemember(bool on) {
  if (!model() || model()->Remember == on) return;
  model()->Remember = on;
  touched();
}

bool AddBridge::choosing() const { return model() && model()->Choosing; }
bool AddBridge::configuring() const { return model() && model()->Configuring(); }
bool AddBridge::resolving() const { return model() && model()->Resolving; }

QString AddBridge::resolveError() const {
  if (!model() || !model()->ResolveErr) return {};
  return Q(present::Error(model()->ResolveErr));
}

bool AddBridge::resolved() const { return model() && model()->Resolved.has_value(); }

QString AddBridge::title() const {
  if (!model() || !model()->Resolved) return {};
  return Q(heading(*model()->Resolved).title);
}

QString AddBridge::subtitle() const {
  if (!model() || !model()->Resolved) return {};
  return Q(heading(*model()->Resolved).subtitle);
}

QVariantList AddBridge::options() const {
  QVariantList out;
  viewmodel::Model* m = model();
  if (!m) return out;
  const ModelPicker p(*m);
  for (const OptionRow& r : optionRows(m->Options, p)) {
    QVariantList on;
    for (bool b : r.on) on.push_back(b);
    out.push_back(QVariantMap{{"key", Q(r.key)},
                              {"text", Q(r.text)},
                              {"control", Q(r.control)},
                              {"entries", List(r.entries)},
                              {"on", on},
                              {"checked", r.checked},
                              {"index", r.index},
                              {"label", Q(i18n::T("add.option.switch", {{"Name", r.text}}))}});
  }
  return out;
}

QString AddBridge::rememberPicksLabel() const {
  if (!model() || model()->Options.empty()) return {};
  const std::string site = model()->Site();
  return site.empty() ? QString() : Q(i18n::T("add.remember_picks", {{"Site", site}}));
}

bool AddBridge::rememberPicks() const { return model() && model()->RememberPicks; }

void AddBridge::setRememberPicks(bool on) {
  if (!model() || model()->RememberPicks == on) return;
  model()->RememberPicks = on;
  touched();
}

bool AddBridge::submitEnabled() const { return model() && panels::submitEnabled(*model()); }
bool AddBridge::browser() const { return model() && model()->Browser != nullptr; }
bool AddBridge::routeShown() const { return model() && model()->RouteShown(); }

void AddBridge::setDraft(const QString& text) {
  viewmodel::Model* m = model();
  if (!m) return;
  std::string t = text.toStdString();
  if (t == m->Draft) return;
  m->Draft = std::move(t);
  m->DraftChanged();
  touched();
}

bool AddBridge::paste(const QString& text) {
  viewmodel::Model* m = model();
  if (!m) return false;
  auto next = pasted(m->Draft, text.toStdString());
  if (!next) return false;
  m->Draft = std::move(*next);
  m->DraftChanged();
  touched();
  return true;
}

bool AddBridge::pasteClipboard() {
  const QClipboard* clip = QGuiApplication::clipboard();
  const QMimeData* data = clip ? clip->mimeData() : nullptr;
  if (data == nullptr || !data->hasText()) return false;
  const QString text = data->text();
  // UTF-16 units: a byte count is at least as large.
  if (static_cast<std::size_t>(text.size()) > kMaxPaste) return false;
  return paste(text);
}

void AddBridge::submit() {
  viewmodel::Model* m = model();
  if (!m) return;
  const std::string toast = panels::submit(base::Background(), *m);
  if (!toast.empty() && toasts_) toasts_->show(Q(toast));
  touched();
}

void AddBridge::pickMethod(int index) {
  viewmodel::Model* m = model();
  if (!m || index < 0 || static_cast<std::size_t>(index) >= m->Candidates.size()) return;
  m->Selected = index;
  submit();
}

void AddBridge::moveSelection(int step) {
  viewmodel::Model* m = model();
  if (!m) return;
  m->MoveSelection(step);
  touched();
}

void AddBridge::toggleChip(const QString& key, int index) {
  viewmodel::Model* m = model();
  if (!m) return;
  ModelPicker p(*m);
  panels::toggleChip(m->Options, p, key.toStdString(), index);
  touched();
}

void AddBridge::flip(const QString& key, bool on) {
  viewmodel::Model* m = model();
  if (!m) return;
  ModelPicker p(*m);
  panels::flip(p, key.toStdString(), on);
  touched();
}

void AddBridge::chooseIndex(const QString& key, int index) {
  viewmodel::Model* m = model();
  if (!m) return;
  ModelPicker p(*m);
  panels::choose(m->Options, p, key.toStdString(), index);
  touched();
}

void AddBridge::chooseEntry(const QString& key, const QString& text) {
  viewmodel::Model* m = model();
  if (!m) return;
  ModelPicker p(*m);
  const std::string k = key.toStdString();
  for (const OptionRow& r : optionRows(m->Options, p)) {
    if (r.key != k) continue;
    panels::choose(m->Options, p, k, entryIndex(r, text.toStdString()));
    break;
  }
  touched();
}

void AddBridge::openBrowser() {
  viewmodel::Model* m = model();
  if (!m) return;
  const std::string address(base::TrimSpace(m->Draft));
  m->Adding = false;
  m->OpenBrowser(address);
  touched();
}

void AddBridge::close() {
  viewmodel::Model* m = model();
  if (!m || !m->Adding) return;
  m->CloseAdd();
  touched();
}

void AddStateObject::setBatchScroll(double y) {
  if (st_.batch == y) return;
  st_.batch = y;
  emit batchScrollChanged();
}

bool AddStateObject::begin(const QString& layer, bool follows_height, double window_height) {
  const bool was = st_.holding;
  const bool hidden = BeginFrame(st_, layer.toStdString(), follows_height, window_height);
  if (was != st_.holding) emit holdingChanged();
  return hidden;
}

void FrameTick::request() {
  if (ticking_) {
    // Polishing again now would run in this same frame: the next frame asks.
    if (again_) return;
    again_ = true;
    QTimer::singleShot(0, this, [this] {
      again_ = false;
      polish();
    });
    return;
  }
  polish();
}

void FrameTick::updatePolish() {
  ticking_ = true;
  emit tick();
  ticking_ = false;
}

bool AddStateObject::end(double h) { return EndFrame(st_, static_cast<float>(h)); }

}  // namespace wendloft::panels
