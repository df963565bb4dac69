/*
 * Exposes the view model's clipboard offer to QML and passes the banner's hover and button actions
 * back. Both properties are computed on each read, so changed() is all QML needs to refresh them.
 * It fires when the model's revision moves and when the text catalog's does, because the sentence
 * is translated.
 */
#include "gui/panels/clip/clip_bridge.h"

#include <QJSEngine>
#include <QQmlEngine>

#include "gui/components/texts_bridge.h"
#include "gui/panels/clip/clip.h"

namespace wendloft::clip {

ClipBridge::ClipBridge(bridge::ModelBridge* vm, QObject* parent) : QObject(parent), vm_(vm) {
  if (vm_) connect(vm_, &bridge::ModelBridge::revisionChanged, this, &ClipBridge::changed);
  auto* texts = new components::TextCatalog(this);
  connect(texts, &components::TextCatalog::revisionChanged, this, &ClipBridge::changed);
}

ClipBridge* ClipBridge::create(QQmlEngine* qml, QJSEngine* js) {
  auto* b = new ClipBridge(bridge::ModelBridge::create(qml, js));
  // The object is created without a parent, so the QML engine's garbage collector has to own it.
  QJSEngine::setObjectOwnership(b, QJSEngine::JavaScriptOwnership);
  return b;
}

bool ClipBridge::shown() const {
  viewmodel::Model* m = model();
  return m != nullptr && m->Clip.has_value();
}

QString ClipBridge::sentence() const {
  viewmodel::Model* m = model();
  if (m == nullptr || !m->Clip) return {};
  return QString::fromStdString(Sentence(*m->Clip));
}

void ClipBridge::hover(bool over) {
  if (viewmodel::Model* m = model()) m->HoverClip(over);
}

void ClipBridge::accept() {
  viewmodel::Model* m = model();
  if (m == nullptr) return;
  m->AcceptClip();
  touched();
}

void ClipBridge::dismiss() {
  viewmodel::Model* m = model();
  if (m == nullptr) return;
  m->DismissClip();
  touched();
}

void ClipBridge::touched() {
  if (vm_) vm_->changed();
}

}  // namespace wendloft::clip
