/*
 * Shows the view model's search results to Qt Quick. A new revision of the view model or of the
 * text catalog runs update(), which rebuilds the header and the result rows, hands them to the
 * keyed list and then emits changed(), so that bound properties are read again. Edits go the other
 * way: setQuery() and clear() act on the view model.
 */
#include "gui/pages/search/search_bridge.h"

#include <QJSEngine>
#include <QQmlEngine>

#include <chrono>

#include "gui/components/texts_bridge.h"
#include "gui/pages/search/search.h"
#include "gui/tasklist/tasklist_bridge.h"

namespace wendloft::search {

QList<QByteArray> LineRoles() { return {"type", "row", "last"}; }

SearchBridge::SearchBridge(bridge::ModelBridge* vm, QObject* parent)
    : QObject(parent), vm_(vm), rows_(new listmodel::KeyedListModel(LineRoles(), this)) {
  // The list is a child of this bridge, so the JavaScript garbage collector must not delete it.
  QJSEngine::setObjectOwnership(rows_, QJSEngine::CppOwnership);
  if (vm_) connect(vm_, &bridge::ModelBridge::revisionChanged, this, &SearchBridge::update);
  auto* texts = new components::TextCatalog(this);
  connect(texts, &components::TextCatalog::revisionChanged, this, &SearchBridge::update);
  update();
}

SearchBridge* SearchBridge::create(QQmlEngine* qml, QJSEngine* js) {
  auto* b = new SearchBridge(bridge::ModelBridge::create(qml, js));
  QJSEngine::setObjectOwnership(b, QJSEngine::JavaScriptOwnership);
  return b;
}

void SearchBridge::update() {
  viewmodel::Model* m = model();
  if (m == nullptr) return;
  const viewmodel::TaskList& found = m->Found();
  const base::Time now = m->Clock ? m->Clock() : std::chrono::system_clock::now();
  QList<listmodel::KeyedRow> rows;
  rows.reserve(static_cast<qsizetype>(found.size()) + 1);
  rows.push_back({"header", {"header", QVariant(), false}});
  for (std::size_t i = 0; i < found.size(); ++i) {
    // With three results only i = 2 is marked last; with none the header stands alone.
    rows.push_back({QString::fromStdString(found[i].ID),
                    {"task", tasklist::RowMap(found[i], now), i + 1 == found.size()}});
  }
  // The count and the rows are replaced before changed() goes out, so a handler sees both new.
  count_ = static_cast<int>(found.size());
  rows_->Update(std::move(rows));
  emit changed();
}

QString SearchBridge::query() const {
  viewmodel::Model* m = model();
  return m ? QString::fromStdString(m->Query) : QString();
}

QString SearchBridge::line() const {
  viewmodel::Model* m = model();
  return m ? QString::fromStdString(Line(m->Query, static_cast<std::size_t>(count_))) : QString();
}

void SearchBridge::setQuery(const QString& text) {
  if (vm_ && vm_->query() != text) vm_->setQuery(text);
}

void SearchBridge::clear() {
  viewmodel::Model* m = model();
  if (m == nullptr) return;
  Clear(*m);
  // Clear() gets only the model, so the change has to be announced here.
  if (vm_) vm_->changed();
}

}  // namespace wendloft::search
