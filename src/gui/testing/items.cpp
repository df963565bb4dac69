#include "gui/testing/items.h"

namespace wendloft::guitest {

QQuickItem* FindItem(QQuickItem* root, const QString& name) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == name) return root;
  const auto children = root->childItems();
  for (QQuickItem* child : children) {
    if (QQuickItem* found = FindItem(child, name)) return found;
  }
  return nullptr;
}

}  // namespace wendloft::guitest
